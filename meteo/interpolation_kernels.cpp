/*
 * Computes values at cells and points from 1-based station arrays: inverse-distance means, nearest
 * stations, regional regressions, bilinear meshes and scenario values, plus station searches and
 * spacing in the rotated frame. The functions keep no state, and those that read station values
 * skip the ones below -nodata. An inverse-distance call takes parameters built by
 * MakeIdwParameters, goes through a mode switch and lands in a loop compiled for one weighting and
 * one frame. BilinearValue falls back on that same path where its mesh has no usable corners.
 */
#include "meteo/interpolation_kernels.h"

#include <cmath>
#include <ostream>

namespace quellix {

namespace {

// Inverse-distance weighting; with Stretch the x differences are scaled by b/a (anisotropy frame).
// Weights and weighted values are summed in double in station order, so a cell has the same
// value whether it is computed alone or in a block.
template <Weighting W, bool Stretch>
float WeightedMean(const StationView& s, double x, double y, const IdwParameters& p,
                   double* scratch) {
  const float missing = MissingValue(p.nodata);
  if (s.count < 1) return missing;
  const double limit = p.limit;
  const double ratio = p.ratio;
  const double negativePower = -static_cast<double>(p.power);
  double weightSum = 0;
  double weighted = 0;
  for (int i = 1; i <= s.count; ++i) {
    const double value = s.values[i];
    // With nodata 9999 a value of -9999 still counts and -10000 is skipped. The zero keeps scratch
    // usable as a full list of weights for the stations.
    if (value < -p.nodata) {
      if (scratch != nullptr) scratch[i] = 0;
      continue;
    }
    // Only x is scaled: with a ratio of 0.5, a station 1000 m away along x weighs like one 500 m
    // away.
    const double dx = Stretch ? ratio * (s.x[i] - x) : s.x[i] - x;
    const double dy = s.y[i] - y;
    const double weight = StationWeight<W>(dx * dx + dy * dy, limit, negativePower);
    if (scratch != nullptr) scratch[i] = weight;
    weightSum += weight;
    weighted += weight * value;
  }
  if (weightSum == 0) return missing;
  // Squared weighting with values 10 and 20 at 100 m and 200 m, both in reach: weights 0.0001 and
  // 0.000025, so 0.0015 / 0.000125 = 12.
  return static_cast<float>(weighted / weightSum);
}

// The same for a block of cells: stations outside, cells inside, so that the cells of a block
// share every station load and the inner loop runs on vector registers.
template <Weighting W, bool Stretch>
void WeightedMeans(const StationView& s, const double* x, const double* y, int cells,
                   const IdwParameters& p, float* values) {
  const float missing = MissingValue(p.nodata);
  if (s.count < 1) {
    for (int c = 0; c < cells; ++c) values[c] = missing;
    return;
  }
  const double limit = p.limit;
  const double ratio = p.ratio;
  const double negativePower = -static_cast<double>(p.power);
  // Lanes beyond cells repeat the first cell; their sums are not used.
  double bx[kIdwBlock], by[kIdwBlock];
  // All lanes are computed whatever cells is, which keeps the inner loops at a fixed length. cells
  // must be 1 to kIdwBlock, since the last loop indexes the sums by cell.
  for (int c = 0; c < kIdwBlock; ++c) {
    bx[c] = x[c < cells ? c : 0];
    by[c] = y[c < cells ? c : 0];
  }
  double weightSum[kIdwBlock] = {};
  double weighted[kIdwBlock] = {};
  if constexpr (W == Weighting::Squared) {
    // Pairs of lanes in 16-byte vectors, which every x86-64 and ARM64 machine holds in one
    // register: the same operations as StationWeight, lane by lane, so the same bits.
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    constexpr int kPairs = kIdwBlock / 2;
    Pair cellX[kPairs], cellY[kPairs], weights[kPairs], sums[kPairs];
    const Pair zero = {};
    const Pair one = zero + 1.0;
    // In this mode limit already is the squared maximum distance, so q needs no root: 5000 m gives
    // 25000000, which a station 3000 m and 4000 m off just meets.
    const Pair radius = zero + limit;
    for (int k = 0; k < kPairs; ++k) {
      cellX[k] = Pair{bx[2 * k], bx[2 * k + 1]};
      cellY[k] = Pair{by[2 * k], by[2 * k + 1]};
      weights[k] = zero;
      sums[k] = zero;
    }
    for (int i = 1; i <= s.count; ++i) {
      const double value = s.values[i];
      if (value < -p.nodata) continue;
      const double sx = s.x[i];
      const double sy = s.y[i];
      for (int k = 0; k < kPairs; ++k) {
        const Pair dx = Stretch ? ratio * (sx - cellX[k]) : sx - cellX[k];
        const Pair dy = sy - cellY[k];
        Pair q = dx * dx + dy * dy;
        // A station right at the cell would divide by zero; it takes the squared distance 1 and so
        // the weight 1. The comparison gives a mask, and the choice is made for each lane.
        q = q == zero ? one : q;
        const Pair weight = one / q;
        const Pair reached = q <= radius ? weight : zero;
        weights[k] += reached;
        sums[k] += reached * value;
      }
    }
    for (int k = 0; k < kPairs; ++k) {
      for (int lane = 0; lane < 2; ++lane) {
        weightSum[2 * k + lane] = weights[k][lane];
        weighted[2 * k + lane] = sums[k][lane];
      }
    }
  } else {
    for (int i = 1; i <= s.count; ++i) {
      const double value = s.values[i];
      if (value < -p.nodata) continue;
      const double sx = s.x[i];
      const double sy = s.y[i];
      for (int c = 0; c < kIdwBlock; ++c) {
        const double dx = Stretch ? ratio * (sx - bx[c]) : sx - bx[c];
        const double dy = sy - by[c];
        const double weight = StationWeight<W>(dx * dx + dy * dy, limit, negativePower);
        weightSum[c] += weight;
        weighted[c] += weight * value;
      }
    }
  }
  for (int c = 0; c < cells; ++c) {
    values[c] = weightSum[c] == 0 ? missing : static_cast<float>(weighted[c] / weightSum[c]);
  }
}

template <bool Stretch>
float WeightedMeanByMode(const StationView& s, double x, double y, const IdwParameters& p,
                         double* scratch) {
  switch (p.mode) {
    case kIdwSquaredMode:
      return WeightedMean<Weighting::Squared, Stretch>(s, x, y, p, scratch);
    case kIdwLinearMode:
      return WeightedMean<Weighting::Linear, Stretch>(s, x, y, p, scratch);
    default:
      return WeightedMean<Weighting::General, Stretch>(s, x, y, p, scratch);
  }
}

template <bool Stretch>
void WeightedMeansByMode(const StationView& s, const double* x, const double* y, int cells,
                         const IdwParameters& p, float* values) {
  switch (p.mode) {
    case kIdwSquaredMode:
      return WeightedMeans<Weighting::Squared, Stretch>(s, x, y, cells, p, values);
    case kIdwLinearMode:
      return WeightedMeans<Weighting::Linear, Stretch>(s, x, y, cells, p, values);
    default:
      return WeightedMeans<Weighting::General, Stretch>(s, x, y, cells, p, values);
  }
}

// Region codes are grid values rounded to the nearest integer; a value beyond the int range (a
// nodata value such as -3.4e38) is no region.
int RegionCode(float value) {
  const double rounded = std::floor(static_cast<double>(value) + 0.5);
  return std::fabs(rounded) < 2147483648.0 ? static_cast<int>(rounded) : 0;
}

}  // namespace

int IdwMode(float power) {
  // Any power outside the int range (or NaN) is a general power, neither 1 nor 2.
  const float scaled = std::floor(power * 1000.0f);
  return std::fabs(scaled) < 2147483648.0f ? static_cast<int>(scaled) : 0;
}

// limit changes its meaning with the mode, a squared distance for the squared mode and a plain one
// otherwise, so a changed power needs a new set of parameters, not an edited field.
IdwParameters MakeIdwParameters(float power, float maximumDistance, float ratio, float nodata) {
  IdwParameters p;
  p.mode = IdwMode(power);
  p.power = power;
  p.limit = p.mode == kIdwSquaredMode ? maximumDistance * maximumDistance : maximumDistance;
  p.ratio = ratio;
  p.nodata = nodata;
  return p;
}

float IdwValue(const StationView& stations, double x, double y, const IdwParameters& p,
               double* scratch) {
  return WeightedMeanByMode<false>(stations, x, y, p, scratch);
}

float AnisotropicIdwValue(const StationView& rotatedStations, double xRotated, double yRotated,
                          const IdwParameters& p, double* scratch) {
  return WeightedMeanByMode<true>(rotatedStations, xRotated, yRotated, p, scratch);
}

void IdwValues(const StationView& stations, const double* x, const double* y, int cells,
               const IdwParameters& p, float* values) {
  WeightedMeansByMode<false>(stations, x, y, cells, p, values);
}

void AnisotropicIdwValues(const StationView& rotatedStations, const double* xRotated,
                          const double* yRotated, int cells, const IdwParameters& p,
                          float* values) {
  WeightedMeansByMode<true>(rotatedStations, xRotated, yRotated, cells, p, values);
}

int NearestValidStation(const StationView& stations, double x, double y, float nodata) {
  float best = 1e20f;
  int nearest = 0;
  for (int i = 1; i <= stations.count; ++i) {
    if (stations.values[i] < -nodata) continue;
    const double dx = stations.x[i] - x;
    const double dy = stations.y[i] - y;
    const double q = dx * dx + dy * dy;
    // best is rounded to single precision while q is not, which decides ties. Two stations at q =
    // 25: the later one wins. At q = 16777217 best becomes 16777216, the later one fails the test
    // and the earlier one stays.
    if (q <= best) {
      best = static_cast<float>(q);
      nearest = i;
    }
  }
  return nearest;
}

// The search of NearestValidStation, returning the value; the comparison and the rounding of best
// must stay alike in both for them to pick the same station.
float ThiessenValue(const StationView& stations, double x, double y, float nodata,
                    double* scratch) {
  float best = 1e20f;
  double result = MissingValue(nodata);
  for (int i = 1; i <= stations.count; ++i) {
    const double value = stations.values[i];
    if (value < -nodata) continue;
    const double dx = stations.x[i] - x;
    const double dy = stations.y[i] - y;
    const double q = dx * dx + dy * dy;
    // Here scratch gets squared distances, not weights, and the entries of skipped stations are
    // left as they were.
    if (scratch != nullptr) scratch[i] = q;
    if (q <= best) {
      best = static_cast<float>(q);
      result = value;
    }
  }
  return static_cast<float>(result);
}

float RegressionValue(const RegressionLine* lines, const RegionBlend* blend, int row, int column,
                      double x, double y, double z, float nodata) {
  const float missing = MissingValue(nodata);
  if (blend == nullptr) {
    if (lines[1].a1 < -nodata) return missing;
    return static_cast<float>(RegionRegression(lines[1], x, y, z, nodata));
  }
  if (blend->count <= 0) return 0;
  // A cell without a code borrows row and column of the nearest reference point, and with them its
  // weights and regions; x, y and z stay the cell's own. Among equally near points the first one
  // wins.
  if (RegionCode(blend->regions[0][row][column]) <= 0) {
    double best = 1e20;
    for (int j = 1; j <= blend->count; ++j) {
      const RegionReference& reference = blend->references[j];
      const double dx = reference.x - x;
      const double dy = reference.y - y;
      const double q = dx * dx + dy * dy;
      if (q < best) {
        best = q;
        row = reference.row;
        column = reference.column;
      }
    }
  }
  const int pairs = blend->count < 3 ? blend->count : 3;
  float sum = 0;
  for (int k = 0; k < pairs; ++k) {
    const float weight = blend->weights[k][row][column];
    if (!(weight > 0)) continue;
    const int code = RegionCode(blend->regions[k][row][column]);
    const int region = (code > 0 && code <= blend->largestCode) ? blend->codeToIndex[code] : 0;
    // One weighted region without an index or a valid intercept makes the whole cell missing; the
    // other weights are not scaled up to cover for it.
    if (region < 1 || region > blend->count) return missing;
    const RegressionLine& line = lines[region];
    if (line.a1 < -nodata) return missing;
    // Weights count as they stand and are not divided by their sum: 0.75 and 0.25 with regressions
    // 4 and 8 give 5.
    sum += weight * RegionRegression(line, x, y, z, nodata);
  }
  return sum;
}

float BilinearValue(const StationView& rotatedStations, const std::array<int, 4>& corners,
                    double xRotated, double yRotated, const IdwParameters& p, double* scratch) {
  const StationView& s = rotatedStations;
  int c[4];
  for (int k = 0; k < 4; ++k) {
    c[k] = corners[k];
    if (c[k] < 1 || c[k] > s.count || s.values[c[k]] < -p.nodata) c[k] = 0;
  }
  auto fallback = [&] { return AnisotropicIdwValue(s, xRotated, yRotated, p, scratch); };
  if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) {
    return c[0] > 0 ? static_cast<float>(s.values[c[0]]) : fallback();
  }
  if (c[0] == 0 || c[1] == 0 || c[2] == 0 || c[3] == 0) return fallback();
  const int upperRight = c[0], upperLeft = c[1], lowerLeft = c[2], lowerRight = c[3];
  if (s.x[upperRight] == s.x[upperLeft] || s.y[lowerLeft] == s.y[upperLeft]) return fallback();
  // Only the upper corners and the lower left one set the frame; the lower right gives just its
  // value. With sx 0.25, ty 0.5 and values 10 upper left, 20 upper right, 30 lower left, 40 lower
  // right: 3.75 + 2.5 + 11.25 + 5 = 22.5.
  const double sx = (xRotated - s.x[upperLeft]) / (s.x[upperRight] - s.x[upperLeft]);
  const double ty = (yRotated - s.y[upperLeft]) / (s.y[lowerLeft] - s.y[upperLeft]);
  return static_cast<float>(s.values[upperLeft] * (1 - sx) * (1 - ty) +
                            s.values[upperRight] * sx * (1 - ty) +
                            s.values[lowerLeft] * ty * (1 - sx) + s.values[lowerRight] * sx * ty);
}

// The month grid has precedence; otherwise column 15 of the nearest table row counts. Here both q
// and best are single precision, so of equally near rows the last wins. An empty table gives 0.
float ScenarioValue(const float* const* monthGrid, const float* const* table, int rowCount, int row,
                    int column, double x, double y) {
  if (monthGrid != nullptr) return monthGrid[row][column];
  if (rowCount <= 0) return 0;
  float best = 1e15f;
  float result = 0;
  for (int r = 1; r <= rowCount; ++r) {
    const float dx = static_cast<float>(table[r][1] - x);
    const float dy = static_cast<float>(table[r][2] - y);
    const float q = dx * dx + dy * dy;
    if (q <= best) {
      best = q;
      result = table[r][15];
    }
  }
  return result;
}

// The box is open: with x 100, dx1 -50 and dx2 50, a station at 150 is outside. The lowest station
// number wins, 0 means none.
int FindStationInBox(const double* xRotated, const double* yRotated, int count, double x, double y,
                     double dx1, double dx2, double dy1, double dy2) {
  for (int i = 1; i <= count; ++i) {
    if (x + dx1 < xRotated[i] && xRotated[i] < x + dx2 && y + dy1 < yRotated[i] &&
        yRotated[i] < y + dy2) {
      return i;
    }
  }
  return 0;
}

int AnyStationLeft(const int* flags, int count) {
  for (int i = 1; i <= count; ++i) {
    if (flags[i] != 0) return 1;
  }
  return 0;
}

StationSpacing AverageStationDistance(std::ostream& console, const double* xRotated,
                                      const double* yRotated, int count) {
  StationSpacing spacing;
  spacing.tolerance = 0.25;
  console << "calculating average horizontal and vertical distance to the next station...\n";
  double horizontalSum = 0, verticalSum = 0;
  int horizontalCount = 0, verticalCount = 0;
  for (int i = 1; i <= count; ++i) {
    double east = -9999;
    double north = -9999;
    for (int j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = xRotated[j] - xRotated[i];
      const double dy = yRotated[j] - yRotated[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // Neighbours split at the diagonals: steeper ones count to the north, the rest, an exact
      // diagonal included, to the east. Those to the west and south are ignored, as are stations
      // at the same place.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0 && (d < north || north < -1000)) north = d;
      } else if (dx > 0 && (d < east || east < -1000)) {
        east = d;
      }
    }
    // A station with no eastern neighbour stays out of the mean: at x 0, 100 and 300 in one row,
    // (100 + 200) / 2 = 150.
    if (east > -1000) {
      horizontalSum += east;
      ++horizontalCount;
    }
    if (north > -1000) {
      verticalSum += north;
      ++verticalCount;
    }
  }
  // Without a single pair in a direction the spacing keeps its initial value.
  if (horizontalCount > 0) spacing.horizontal = horizontalSum / horizontalCount;
  if (verticalCount > 0) spacing.vertical = verticalSum / verticalCount;
  console << "avg. horizontal distance: " << spacing.horizontal << " m\n"
          << "avg. vertical   distance: " << spacing.vertical << " m\n";
  return spacing;
}

}  // namespace quellix

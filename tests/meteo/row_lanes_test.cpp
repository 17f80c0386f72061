// The row kernels in lanes against the cell kernels, bit for bit, in every build of the kernels
// this processor runs (baseline SSE2, and AVX2 where it was built and the processor has it):
// runs of 1 to many cells (not multiples of the lane width), one to many stations, stations
// without value, search radii that cut, every weighting, the anisotropy frame, every kind of mesh
// cell, nodes without value and cells without node.
#include "meteo/row_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "meteo/catchment_frame.h"
#include "meteo/spline_1d.h"
#include "meteo/station_weights.h"

namespace quellix {
namespace {

// Feeds the same small inputs to the lane kernels and to their cell-by-cell counterparts, and
// fails where a float differs in a single bit. The kernel tests prepare arrays, loop over the
// tables returned here (the baseline, then AVX2 when its pointer is not null), call one kernel
// through the table and pass its output to ExpectCells with a lambda giving the wanted value of
// one cell. Some of those lambdas also collect a flag while they are called, so the kernel's own
// return value is compared after ExpectCells. The inverse-distance test changes a global and puts
// it back at its end. The last test looks at which table the processor is given.
std::vector<const RowLanes*> Builds() {
  std::vector<const RowLanes*> builds{&BaselineRowLanes()};
  if (Avx2RowLanes() != nullptr) builds.push_back(Avx2RowLanes());
  return builds;
}

// Comparing bytes is stricter than ==: it tells -0.0 from 0.0, and it lets a NaN match a NaN of
// the same bits, which == would reject.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Expects every value of a run to have the bits of the cell kernel's, naming the first that
// does not.
template <typename Expected>
void ExpectCells(const std::string& what, const float* values, int count, Expected&& expected) {
  // Calls expected in rising order of k, once per cell, up to the first mismatch. Lambdas that
  // gather a flag rely on this; after a mismatch their flag may be incomplete, so a second failure
  // on the flag can follow from the first.
  for (int k = 0; k < count; ++k) {
    const float want = expected(k);
    if (!SameBits(values[k], want)) {
      ADD_FAILURE() << what << ", cell " << k << " of " << count << ": " << values[k]
                    << " in lanes, " << want << " by the cell kernel";
      return;
    }
  }
}

// A grid of rows 1..rows, columns 1..columns (1-based rows of pointers, as the model's grids).
struct Grid {
  // Row 0 and column 0 are allocated but serve as filler, so that [r][c] works with 1-based
  // indices. With 7 rows and 23 columns there are 8 * 24 = 192 floats, and row 3 starts at offset
  // 72.
  Grid(int rows, int columns, float value)
      : cells(static_cast<std::size_t>(rows + 1) * (columns + 1), value), rowPointers(rows + 1) {
    for (int r = 0; r <= rows; ++r) rowPointers[r] = cells.data() + r * (columns + 1);
  }
  float* operator[](int row) { return rowPointers[row]; }
  const float* const* rows() const { return rowPointers.data(); }
  std::vector<float> cells;
  // These point into this object's own cells. A copied Grid would still point into the original's
  // cells, so use a grid where it was built.
  std::vector<float*> rowPointers;
};

// Station arrays 1..count as the kernels take them.
struct Stations {
  // The leading 0 in each array fills index 0, so the first station added gets index 1.
  std::vector<double> x{0}, y{0}, values{0};
  void Add(double px, double py, double value) {
    x.push_back(px);
    y.push_back(py);
    values.push_back(value);
  }
  // The count leaves out the filler at index 0. The view borrows the vectors' storage, so it is
  // valid until the next Add, which may reallocate, or until the Stations object ends.
  StationView view() const {
    return StationView{static_cast<int>(x.size()) - 1, x.data(), y.data(), values.data()};
  }
};

// Held as a positive number: a value counts as missing when it is below -kNodata, so -10000 is
// missing while -9999 itself is not.
constexpr float kNodata = 9999;
constexpr float kGridNodata = -9999;

// Rows of catchment cells of every run length from 1 to 19, some rows with holes, on cells of
// 90 m; cell (3, 7) lies on station 2.
struct Catchment {
  static constexpr int kRows = 7, kColumns = 23;
  // The zone starts out as nodata throughout; the constructor then writes 1 into the cells that
  // belong to the catchment.
  Grid x{kRows, kColumns, 0}, y{kRows, kColumns, 0}, zone{kRows, kColumns, kGridNodata};
  // Row extents cover the full width, so the zone grid alone tells where a run ends and a hole
  // begins. Entry 0 is filler, as rows count from 1.
  std::vector<rowextent> extents = std::vector<rowextent>(kRows + 1, rowextent{1, kColumns});
  Catchment() {
    // Up to three run lengths per row, with 0 for no run. Row 4 starts at column 1 and takes 2, 3
    // and 11 cells: columns 1-2, 4-6 and 8-18, with holes at 3 and 7.
    const int lengths[kRows + 1][3] = {{0, 0, 0},  {1, 0, 0}, {19, 0, 0}, {5, 9, 0},
                                       {2, 3, 11}, {8, 0, 0}, {17, 4, 0}, {7, 1, 6}};
    for (int r = 1; r <= kRows; ++r) {
      // Odd rows start at column 2 and even rows at column 1, so runs do not share one starting
      // column.
      int column = 1 + r % 2;
      for (int length : lengths[r]) {
        for (int k = 0; k < length && column <= kColumns; ++k) zone[r][column++] = 1;
        ++column;  // a hole
      }
      for (int c = 1; c <= kColumns; ++c) {
        // The small cross terms skew the grid: x also changes with the row and y with the column,
        // so a kernel that took either as constant along a row would be caught. Cell (4, 1) gets x
        // = 1000 + 90 + 29.2 = 1119.2.
        x[r][c] = static_cast<float>(1000 + 90 * c + 7.3 * r);
        y[r][c] = static_cast<float>(5000 - 90 * r + 3.1 * c);
      }
    }
  }
};

Stations StationsOf(int count, bool gaps) {
  Stations s;
  for (int i = 0; i < count; ++i) {
    // fmod scatters the stations without random numbers, so a failure repeats exactly. x falls in
    // 900..3300 and y in 4300..5200, around the grid. For i = 4, x is 900 + (2853.2 - 2400) =
    // 1353.2; that station has index 5.
    s.Add(900 + std::fmod(i * 713.3, 2400), 4300 + std::fmod(i * 337.9, 900),
          std::sin(i * 1.3) * 15 + 2);
  }
  if (count >= 2) {
    // Cell (3, 7) on station 2.
    Catchment c;
    s.x[2] = c.x[3][7];
    s.y[2] = c.y[3][7];
  }
  if (gaps) {
    // Takes the value from stations 1, 4, 7 and so on. With a single station this leaves none with
    // a value, which covers the case where a cell has nothing to interpolate from.
    for (int i = 1; i <= count; i += 3) s.values[i] = -10000;  // below -N
  }
  return s;
}

TEST(RowLanes, InverseDistanceFromTheKeptWeightsAsIdwValue) {
  Catchment c;
  const CatchmentCells cells(c.zone.rows(), kGridNodata, c.extents, Catchment::kRows,
                             Catchment::kColumns);
  // Built once and shared by the StationWeights made below, since the cells stay the same while
  // stations and parameters vary.
  auto frame = std::make_shared<const CatchmentFrame>(cells, c.x.rows(), c.y.rows());
  struct Case {
    float power, maximumDistance, ratio;
  };
  // A radius of 1e7 reaches every station here, 500 to 900 cuts some off, and 10 excludes nearly
  // all of them. Powers 1, 2, 1.5 and 3 cover different weightings, and a ratio below 1 switches
  // on the anisotropic path.
  const Case cases[] = {{2, 1e7f, 1},   {2, 700, 1}, {2, 500, 0.6f}, {1, 1e7f, 1},
                        {1, 600, 0.5f}, {1.5f, 900, 1}, {3, 1e7f, 0.7f}, {2, 10, 1}};
  // The weights of power 2 kept (as on a small catchment) and formed by the kernel (as on a
  // large one).
  for (const std::size_t keptBytes : {kKeptSquaredWeightBytes, std::size_t{0}}) {
    // A global setting, so it has to be in place before the StationWeights below are constructed.
    keptSquaredWeightBytes = keptBytes;
    for (const RowLanes* lanes : Builds()) {
      for (int stationCount : {1, 2, 3, 8, 13}) {
        for (bool gaps : {false, true}) {
          const Stations s = StationsOf(stationCount, gaps);
          for (const Case& k : cases) {
            const IdwParameters p = MakeIdwParameters(k.power, k.maximumDistance, k.ratio, kNodata);
            // This one flag selects both the frame for the weights and the cell kernel used for
            // comparison; the two have to agree, or different distances would be compared.
            const bool stretch = k.ratio < 1;
            // The stations in the frame the weights are taken in (here the cells' own).
            const StationWeights weights(frame, s.view(), p, stretch);
            const std::string what = std::string(lanes->instructionSet) + ", " +
                                     std::to_string(stationCount) + " stations" +
                                     (gaps ? " with gaps" : "") + ", power " +
                                     std::to_string(k.power) + ", radius " +
                                     std::to_string(k.maximumDistance) + ", ratio " +
                                     std::to_string(k.ratio) +
                                     (keptBytes == 0 ? ", weights formed" : "");
            for (int row = 1; row <= Catchment::kRows; ++row) {
              // Position of the row's first run in the stored weights, counted in blocks. It is
              // carried from run to run below, so the runs must be visited in the order Runs gives
              // them.
              std::size_t block = weights.RowBlock(row);
              for (const CatchmentFrame::Run& run : frame->Runs(row)) {
                std::vector<float> values(static_cast<std::size_t>(run.cells));
                const bool below =
                    lanes->inverseDistance(weights.Kept(), block, run.first, s.values.data(),
                                           kNodata, run.cells, values.data());
                // Rounds up, because a run takes whole blocks even when its last one is partly
                // filled. If kIdwBlock were 8, a run of 19 cells would take (19 + 7) / 8 = 3
                // blocks.
                block += (static_cast<std::size_t>(run.cells) + kIdwBlock - 1) / kIdwBlock;
                bool anyBelow = false;
                ExpectCells(what + ", row " + std::to_string(row), values.data(), run.cells,
                            [&](int cell) {
                              // Cells in a run count from 0, while run.column is the grid column
                              // of its first cell.
                              const double x = c.x[row][run.column + cell];
                              const double y = c.y[row][run.column + cell];
                              const float v =
                                  stretch ? AnisotropicIdwValue(s.view(), x, y, p, nullptr)
                                          : IdwValue(s.view(), x, y, p, nullptr);
                              // Records whether the cell kernel gave a missing value anywhere in
                              // the run, which is what the lane kernel reports through its return
                              // value.
                              anyBelow = anyBelow || v < -kNodata;
                              return v;
                            });
                EXPECT_EQ(below, anyBelow) << what << ", row " << row;
              }
            }
          }
        }
      }
    }
  }
  // Without this, later tests in the same process would run with the changed setting. The checks
  // above are non-fatal, so a mismatch does not skip this line.
  keptSquaredWeightBytes = kKeptSquaredWeightBytes;
}

TEST(RowLanes, RegressionAndItsBlendAsTheCellKernels) {
  std::vector<float> x, y, z, distances;
  for (int k = 0; k < 21; ++k) {
    x.push_back(static_cast<float>(3500 + 113.7 * k));
    y.push_back(static_cast<float>(7200 - 61.3 * k));
    // Across both altitude bounds, and on them.
    z.push_back(k == 4 ? 700.0f : k == 9 ? 900.0f : static_cast<float>(420 + 41.5 * k));
    // Inverse-distance values, some missing.
    distances.push_back(k % 5 == 2 ? -10000.0f : static_cast<float>(std::cos(k) * 8));
  }
  RegressionLine plain;
  plain.a1 = 12.5f, plain.b1 = -0.004f, plain.h1 = 700;
  plain.a2 = 11.0f, plain.b2 = -0.0065f, plain.h2 = 900;
  plain.a3 = 9.5f, plain.b3 = -0.007f;
  plain.trendConstant = -10000;  // no trend
  RegressionLine trend = plain;
  trend.trendConstant = 1.5f, trend.trendX = 1e-4f, trend.trendY = -2e-4f;
  RegressionLine missing = plain;  // a regression below -N everywhere
  missing.a1 = missing.a2 = missing.a3 = -20000;
  // A trend plane far above the intercepts it cancels with: the order of the additions shows in
  // the float result.
  RegressionLine cancelling = trend;
  // Near 3e11 neighbouring doubles are about 6e-5 apart, whereas floats near 11 are about 1e-6
  // apart. A sum taken in another order therefore rounds differently by enough to change the final
  // float.
  cancelling.trendConstant = cancelling.a1 = 3e11f;
  cancelling.a2 = 11.123457f, cancelling.a3 = 9.654321f;
  for (const RowLanes* lanes : Builds()) {
    for (const RegressionLine* line : {&plain, &trend, &missing, &cancelling}) {
      for (bool elevation : {true, false}) {
        for (int count = 1; count <= 21; ++count) {
          // A null altitude array stands for altitude 0, which lies below both bounds; the cell
          // kernel is given 0.0 to match.
          const RegressionCells cells{line, x.data(), y.data(), elevation ? z.data() : nullptr,
                                      kNodata};
          const std::string what = std::string(lanes->instructionSet) + ", " +
                                   std::to_string(count) + " cells" +
                                   (line == &trend ? ", trend" : "") +
                                   (elevation ? "" : ", no elevation");
          auto fitted = [&](int k) {
            return static_cast<float>(RegionRegression(*line, x[k], y[k], elevation ? z[k] : 0.0,
                                                       kNodata));
          };
          std::vector<float> values(static_cast<std::size_t>(count));
          lanes->regression(cells, count, values.data());
          ExpectCells("regression, " + what, values.data(), count, fitted);
          for (float fraction : {0.5f, 0.3f}) {
            // The blend works in place: values holds the inverse-distance values on entry and the
            // blended ones on return. It must be refilled for each fraction, or the second would
            // blend an already blended result.
            values.assign(distances.begin(), distances.begin() + count);
            lanes->blendRegression(cells, fraction, count, values.data());
            ExpectCells("blend, " + what, values.data(), count, [&](int k) {
              return BlendWithRegression(fitted(k), distances[k], fraction, kNodata);
            });
          }
        }
      }
    }
  }
}

TEST(RowLanes, BilinearOfEveryKindOfMeshCell) {
  BilinearCorners bilinear;
  bilinear.kind = BilinearCorners::kBilinear;
  bilinear.upperRight = 4.25, bilinear.upperLeft = -1.5, bilinear.lowerLeft = 7.125,
  bilinear.lowerRight = 2.0 / 3;
  BilinearCorners other = bilinear;
  other.upperRight = -3.3, other.lowerLeft = 0.1;
  BilinearCorners station;
  station.kind = BilinearCorners::kStation;
  station.station = 6.7;
  BilinearCorners fallback;  // kFallback
  BilinearCorners missingGradient = bilinear;
  missingGradient.upperLeft = -30000;  // a value below -N in a corner's gradient
  // Corners whose terms cancel where t is near 1/2 (the last cells): the grouping of the
  // products shows in the float result.
  BilinearCorners cancelling = bilinear;
  // With both upper corners at 1e13 and both lower at -1e13, s drops out and the result is 1e13 *
  // |1 - 2t| in size. At cell 25, t is 0.5 + 9.25e-12, which leaves about 185 of terms near 5e12,
  // so a rounding difference in them reaches the float.
  cancelling.upperLeft = cancelling.upperRight = 1e13;
  cancelling.lowerLeft = cancelling.lowerRight = -1e13;
  // Keys: residuals and gradients (method 6) of the same key.
  const BilinearCorners residuals[] = {bilinear, other, station, fallback, bilinear, cancelling};
  // Pairing by index mixes the kinds: key 1 has interpolated residuals with a station gradient,
  // key 2 the reverse, and key 4 a valid residual with a missing corner in its gradient.
  const BilinearCorners gradients[] = {other,    station,         bilinear,
                                       bilinear, missingGradient, cancelling};
  // Segments of one key of every length, a fallback among them.
  const std::vector<std::int32_t> keys = {0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 0, 1, 1, 1, 1, 1,
                                          4, 4, 4, 4, 4, 2, 0, 0, 5, 5, 5, 5, 5, 5};
  std::vector<double> s, t;
  std::vector<float> z;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    s.push_back(std::fmod(k * 0.137, 1.0));
    // Cells of key 5 get a t just above 1/2, as the cancelling corners need; changing the order of
    // the keys moves these cells along with them.
    t.push_back(keys[k] == 5 ? 0.5 + 3.7e-13 * k : std::fmod(0.9 - k * 0.071, 1.0));
    z.push_back(static_cast<float>(350 + 23.25 * k));
  }
  // Gives the expected value for one set of corners: a station's value is taken as it is, without
  // s and t, and other kinds are interpolated. Fallback cells are filtered out before it is
  // called.
  auto value = [&](const BilinearCorners& corners, std::size_t k) {
    return corners.kind == BilinearCorners::kStation ? static_cast<float>(corners.station)
                                                     : BilinearOfCell(corners, s[k], t[k]);
  };
  for (const RowLanes* lanes : Builds()) {
    for (bool withFallback : {false, true}) {
      // Without the fallback key: the same keys with key 3 replaced.
      std::vector<std::int32_t> runKeys = keys;
      // Cell 8 opens a segment of key 2, so key 3 here puts one fallback cell between segments
      // that the kernel still has to fill.
      runKeys[8] = withFallback ? 3 : 2;
      // Starting at cell 3 as well shifts the segments against the lanes, so key changes fall at
      // other positions within a vector.
      for (int first : {0, 3}) {
        for (int count = 1; first + count <= static_cast<int>(keys.size()); ++count) {
          bool expectFallback = false;
          for (int k = first; k < first + count; ++k) expectFallback |= runKeys[k] == 3;
          const std::string what = std::string(lanes->instructionSet) + ", cells " +
                                   std::to_string(first) + " + " + std::to_string(count);
          BilinearCells cells;
          cells.keys = runKeys.data() + first;
          cells.corners[0] = residuals;
          cells.s = s.data() + first;
          cells.t = t.data() + first;
          cells.nodata = kNodata;
          std::vector<float> values(static_cast<std::size_t>(count));
          EXPECT_EQ(lanes->bilinear(cells, count, values.data()), expectFallback) << what;
          // Cells of a fallback key are left to the caller.
          auto expected = [&](int k) {
            const std::size_t cell = static_cast<std::size_t>(first + k);
            // Returning the lane kernel's own value makes the comparison hold for a fallback cell
            // whatever it contains; its presence is checked through the returned flag instead.
            return runKeys[cell] == 3 ? values[k] : value(residuals[runKeys[cell]], cell);
          };
          ExpectCells("method 5, " + what, values.data(), count, expected);
          // A second set of corners turns the same call into method 6, so this has to come after
          // the method 5 check.
          cells.corners[1] = gradients;
          for (bool elevation : {true, false}) {
            cells.z = elevation ? z.data() + first : nullptr;
            EXPECT_EQ(lanes->bilinear(cells, count, values.data()), expectFallback) << what;
            ExpectCells("method 6, " + what, values.data(), count, [&](int k) {
              const std::size_t cell = static_cast<std::size_t>(first + k);
              const std::int32_t key = runKeys[cell];
              if (key == 3) return values[k];
              const float residual = value(residuals[key], cell);
              const float gradient = value(gradients[key], cell);
              // Tested before the sum, since the sum can hide a missing part: without elevation
              // the gradient is multiplied by 0, and a gradient of -30000 would leave a plausible
              // residual.
              if (residual < -kNodata || gradient < -kNodata) return MissingValue(kNodata);
              // The 0.0 makes the conditional a double, so product and sum are formed in double
              // and narrowed to float once.
              return static_cast<float>(residual + gradient * (elevation ? z[cell] : 0.0));
            });
          }
        }
      }
    }
  }
}

TEST(RowLanes, SplineNodesAndTheCellsTheSurfaceDoesNotReach) {
  // The largest 32-bit value lies beyond any window used here, so the range test alone rejects a
  // cell without node.
  const std::uint32_t none = 0xffffffffu;
  std::vector<float> held, second;
  for (int n = 0; n < 40; ++n) {
    held.push_back(n % 11 == 5 ? -9999.0f : static_cast<float>(std::sin(n) * 9));
    // Node 17 lacks just its gradient: method 7 can use it, while method 8 has to leave the cell
    // to the caller. Missing held values are at nodes 5, 16, 27 and 38.
    second.push_back(n == 17 ? -9999.5f : static_cast<float>(-0.0065 + 0.0001 * n));
  }
  // Neighbouring nodes, a jump, cells without node, the last nodes of the window.
  const std::vector<std::uint32_t> nodes = {0,  1,  2,  3,  4,  6,  7,  8,  9,  10, 12, 13,
                                            14, 15, 16, 17, 18, none, 20, 21, 22, 23, 30,
                                            31, 36, 37, 38, 39};
  std::vector<float> z;
  for (std::size_t k = 0; k < nodes.size(); ++k) z.push_back(static_cast<float>(500 + 17.5 * k));
  // Slightly above the marker, so -9999 and -9999.5 both count as missing while a value at the
  // threshold or higher is valid.
  const double threshold = -9999 + 0.01;
  auto valued = [&](const std::vector<float>& values, std::uint32_t node) {
    // The range test must come first; it keeps a cell without node from indexing past the end.
    return node < values.size() && values[node] >= threshold;
  };
  for (const RowLanes* lanes : Builds()) {
    // Starting at 19 passes the cell without node. Runs of up to 7 cells from there need no
    // fallback, and the eighth reaches node 38, which has no value.
    for (int first : {0, 1, 19}) {
      for (int count = 1; first + count <= static_cast<int>(nodes.size()); ++count) {
        for (bool gradients : {false, true}) {
          const std::string what = std::string(lanes->instructionSet) + ", cells " +
                                   std::to_string(first) + " + " + std::to_string(count) +
                                   (gradients ? ", method 8" : ", method 7");
          SplineCells cells;
          cells.nodes = nodes.data() + first;
          cells.values[0] = held.data();
          // A null second array selects method 7, where the node's value is the result and the
          // altitudes are not needed.
          cells.values[1] = gradients ? second.data() : nullptr;
          cells.nodeCount = held.size();
          cells.threshold = threshold;
          cells.z = z.data() + first;
          std::vector<float> values(static_cast<std::size_t>(count));
          const bool fallback = lanes->spline(cells, count, values.data());
          bool expectFallback = false;
          ExpectCells(what, values.data(), count, [&](int k) {
            const std::uint32_t node = nodes[static_cast<std::size_t>(first + k)];
            if (!valued(held, node) || (gradients && !valued(second, node))) {
              expectFallback = true;
              return values[k];  // left to the caller
            }
            if (!gradients) return held[node];
            return static_cast<float>(held[node] + second[node] *
                                                      static_cast<double>(z[first + k]));
          });
          EXPECT_EQ(fallback, expectFallback) << what;
        }
      }
    }
    // Without a window every cell falls back.
    SplineCells empty;
    empty.nodes = nodes.data();
    float value = 0;
    EXPECT_TRUE(lanes->spline(empty, 1, &value)) << lanes->instructionSet;
  }
}

TEST(RowLanes, NearestStationScalingAndLimits) {
  // 1e-40 is below the smallest normal float, so narrowing it gives a subnormal; a kernel that
  // flushed those to zero would fail. Index 0 is filler, as station 0 means no station.
  const std::vector<double> stationValues = {0, 3.25, -7.5, 1e-40, 12.125};
  const std::vector<std::int32_t> stations = {1, 2, 0, 4, 4, 3, 0, 1, 2};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Contains both limits exactly, values on either side of them, a NaN, for which every ordered
  // comparison is false, and -0.0, whose sign the bit comparison sees.
  const std::vector<float> raw = {-10000, -3, -2.5f, 0, 1, 2.5f, 3, 40, nan, -0.0f, 7};
  ResultLimits limits;
  // The replacements differ from the limits, so a kernel that merely clamped to the limits would
  // be caught.
  limits.lowerLimit = -2.5f, limits.lowerReplacement = -1;
  limits.upperLimit = 2.5f, limits.upperReplacement = 99;
  for (const RowLanes* lanes : Builds()) {
    for (int count = 1; count <= static_cast<int>(stations.size()); ++count) {
      std::vector<float> values(static_cast<std::size_t>(count));
      lanes->nearestStation(stations.data(), stationValues.data(), -10000, count, values.data());
      ExpectCells(std::string(lanes->instructionSet) + ", nearest station", values.data(), count,
                  [&](int k) {
                    const std::int32_t station = stations[k];
                    return station > 0 ? static_cast<float>(stationValues[station]) : -10000.0f;
                  });
    }
    for (float scaling : {1.0f, 0.5f, -2.0f}) {
      for (int count = 1; count <= static_cast<int>(raw.size()); ++count) {
        // Scaling works in place, so each call starts from a fresh copy of the raw values.
        std::vector<float> values(raw.begin(), raw.begin() + count);
        lanes->scaleAndLimit(scaling, limits, count, values.data());
        ExpectCells(std::string(lanes->instructionSet) + ", scaling " + std::to_string(scaling),
                    values.data(), count,
                    [&](int k) { return ScaleAndLimit(raw[k], scaling, limits); });
      }
    }
  }
}

TEST(RowLanes, SplineSpansAsSplineBetween) {
  // A row spline through four mesh columns.
  const double x[] = {0, 1210.5, 2395.25, 3610.0, 4870.75};
  const float y[] = {0, 3.5f, -2.25f, 7.0f, 1.125f};
  double y2[5];
  double scratch[5];
  // Works on indices 1 to 4; scratch is working space for the call. Entry 0 of y2 is not set here,
  // and the brackets below start at 1.
  SplineDerivatives1D(x, y, 1, 4, kNaturalEndSlope, kNaturalEndSlope, y2, scratch);
  const double xmin = 1210.5, spacing = 50;
  // Curvatures far beyond the values, whose two terms cancel: the order of the operations shows
  // in the float result.
  const double curved[] = {0, 3e9, -3e9 + 1, 2e9, -5e8};
  for (const RowLanes* lanes : Builds()) {
    for (int low = 1; low <= 4; ++low) {
      const double* second = low == 4 ? curved : y2;
      // The mesh has three brackets, 1-2, 2-3 and 3-4. The fourth pass uses bracket 1 again with
      // the curved derivatives, so a failure named "bracket 4" refers to that case.
      const int bracket = low == 4 ? 1 : low;
      for (int column : {1, 3, 24}) {
        for (int count = 1; count <= 13; ++count) {
          const int high = bracket + 1;
          // Filled by position, so this list has to follow the order of the fields in SplineSpan:
          // both ends' x, both values, both second derivatives, then the columns' origin, spacing,
          // first column and count.
          SplineSpan span{x[bracket],      x[high], y[bracket], y[high], second[bracket],
                          second[high], xmin,    spacing,    column,  count};
          std::vector<float> values(static_cast<std::size_t>(count));
          lanes->splineSpan(span, values.data());
          ExpectCells(std::string(lanes->instructionSet) + ", bracket " + std::to_string(low) +
                          ", column " + std::to_string(column),
                      values.data(), count, [&](int k) {
                        // Columns count from 1, so column 1 lies at xmin itself. For column 3 and
                        // k = 2 this gives 1210.5 + 4 * 50 = 1410.5.
                        const double t = xmin + (column + k - 1) * spacing;
                        return SplineBetween(x, y, second, bracket, high, t);
                      });
        }
      }
    }
  }
}

TEST(RowLanes, TheProcessorTakesAvx2WhereItHasIt) {
  const RowLanes& chosen = RowLanesOfTheProcessor();
  if (Avx2RowLanes() != nullptr) {
    // Compares addresses: the choice must return the very table that Avx2RowLanes gives out, not
    // an equal copy of it.
    EXPECT_EQ(&chosen, Avx2RowLanes());
    EXPECT_STREQ(chosen.instructionSet, "avx2");
  } else {
    EXPECT_EQ(&chosen, &BaselineRowLanes());
    EXPECT_STREQ(chosen.instructionSet, "sse2");
  }
}

}  // namespace
}  // namespace quellix

/*
 * Computes the value of one cell or one point by the interpolation method of its input. Inverse
 * distances can be formed cell by cell or for a block of cells, and both ways end in the same
 * finishing step, which warns and blends in the regression. Spline and read-grid values arrive
 * already computed and are passed through, combined or replaced by inverse distance. Region lookup
 * decides which regression applies to a cell.
 */
#include "meteo/cell_value.h"

#include <cmath>
#include <ostream>

#include "framework/catchment_cells.h"
#include "meteo/tsplines.h"

namespace quellix {

namespace {

float InverseDistance(const CellInputs& in, const CellPoint& p, double* scratch) {
  return InverseDistanceAtCell(in, p, scratch);
}

// Reports the coordinates the search actually used, which are the rotated ones under anisotropy. A
// null stream turns the warnings off.
void WarnNoStation(std::ostream* warnings, const char* prefix, const CellInputs& in,
                   const CellPoint& p) {
  if (warnings == nullptr) return;
  const double x = in.anisotropic ? p.xRotated : p.x;
  const double y = in.anisotropic ? p.yRotated : p.y;
  // One whole line per cell, whichever thread computes it.
#pragma omp critical(quellix_meteo_warning)
  *warnings << prefix << x << ", y=" << y << " "
            << "no station within the specified search radius!" << "\n";
}

// Four zeros stand for a cell without a mesh cell, the same marking the key table uses for an
// absent corner.
std::array<int, 4> CornersAt(const CellInputs& in, int row, int column) {
  if (in.cornerKeys == nullptr) return {0, 0, 0, 0};
  const std::size_t cell = in.cells->CellOf(row, column);
  if (cell == CatchmentCells::kNoCell) return {0, 0, 0, 0};
  return in.keyCorners[in.cornerKeys[cell]];
}

// Method 6: gradient field times altitude plus residual field; missing when either is missing.
float GradientsAndResiduals(const CellInputs& in, const std::array<int, 4>& corners,
                            const CellPoint& p, double altitude, double* scratch) {
  // File 0 holds the residuals and file 1 the gradients. A residual of 2.5 with a gradient of
  // -0.006 at altitude 500 gives 2.5 - 3 = -0.5.
  const float residual = BilinearValue(in.rotated[0], corners, p.xRotated, p.yRotated, in.idw, scratch);
  const float gradient = BilinearValue(in.rotated[1], corners, p.xRotated, p.yRotated, in.idw, scratch);
  if (residual < -in.nodata || gradient < -in.nodata) return MissingValue(in.nodata);
  return static_cast<float>(residual + gradient * altitude);
}

// Whether the spline of file k gives no value at the cell.
bool SplineFallsBack(const CellInputs& in, int k, const CellPoint& p, float splineValue) {
  // Where marks exist they alone decide; comparing with nodata is the substitute for a file that
  // has none.
  const FallbackMarks* marks = in.splineFallback[k];
  return marks != nullptr ? (*marks)(p.row, p.column) : splineValue == in.gridNodata;
}

float Regression(const CellInputs& in, const CellPoint& p) {
  if (in.regression == nullptr) return MissingValue(in.nodata);
  return RegressionValue(in.regression, in.blend, p.row, p.column, p.x, p.y, p.z, in.nodata);
}

}  // namespace

float InverseDistanceAtCell(const CellInputs& in, const CellPoint& p, double* scratch) {
  return in.anisotropic ? AnisotropicIdwValue(in.rotated[0], p.xRotated, p.yRotated, in.idw, scratch)
                        : IdwValue(in.stations[0], p.x, p.y, in.idw, scratch);
}

// A cell whose region has no regression is missing here, while the blended method keeps its
// inverse distance in that case.
float RegressionCellValue(const CellInputs& in, const CellPoint& p) {
  if (!HasRegression(in, RegionAtCell(in.blend, p.row, p.column, p.x, p.y))) {
    return MissingValue(in.nodata);
  }
  return Regression(in, p);
}

// Interpolates linearly in time between two monthly values, with weights that add up to 1. The
// arrays are indexed by month from 1 to 12.
float ScenarioDayValue(const float* monthlyValues, int day, int month, const int* daysPerMonth) {
  const int m = NormalMonth(month);
  const double current = monthlyValues[m];
  if (day > 15) {
    const double days = daysPerMonth[m];
    // The subscript wraps from December to January, as m = 12 gives 0 + 1.
    const double next = monthlyValues[m % 12 + 1];
    // On day 25 of a 30-day month the next month weighs 10/30 and the current one 20/30, so values
    // of 9 and 6 give 7.
    return static_cast<float>((day - 15) / days * next + (days - day + 15) / days * current);
  }
  const int previousMonth = m == 1 ? 12 : m - 1;
  const double days = daysPerMonth[previousMonth];
  const double previous = monthlyValues[previousMonth];
  // Here the length of the previous month sets the weights: on day 1 after a 31-day month the
  // current month has 16/31 and the previous one 15/31.
  return static_cast<float>((days + day - 16) / days * current + (16 - day) / days * previous);
}

// Returns the index of the region, 1 when there is no blend and 0 when no usable code is found.
// The grid stores codes as floating point, so they are rounded to the nearest integer before use.
int RegionAtCell(const RegionBlend* blend, int row, int column, double x, double y) {
  if (blend == nullptr) return 1;
  auto code = [&](int r, int c) { return static_cast<int>(std::floor(blend->regions[0][r][c] + 0.5)); };
  int cellCode = code(row, column);
  // A cell without a positive code borrows that of the nearest reference point. Squared distances
  // suffice for the ranking, and on a tie the earlier reference stays.
  if (cellCode <= 0) {
    double best = 1e20;
    for (int j = 1; j <= blend->count; ++j) {
      const RegionReference& reference = blend->references[j];
      const double q = (reference.x - x) * (reference.x - x) + (reference.y - y) * (reference.y - y);
      if (q < best) {
        best = q;
        cellCode = code(reference.row, reference.column);
      }
    }
  }
  // Keeps the subscript within the code table, also when the borrowed code is itself not positive.
  if (cellCode <= 0 || cellCode > blend->largestCode) return 0;
  return blend->codeToIndex[cellCode];
}

// Only these two methods start from an inverse distance for every cell. Equal values need no
// search, so they are left to CellValue.
bool TakesDistanceBlocks(const CellInputs& in) {
  return !in.equalValues && (in.method == kMethodIdw || in.method == kMethodIdwRegression);
}

// The caller must pass rotated coordinates when the input is anisotropic and plain ones otherwise;
// nothing here converts them. Each result still has to go through CellValueFromDistance.
void InverseDistances(const CellInputs& in, const double* x, const double* y, int cells,
                      float* values) {
  if (in.anisotropic) {
    AnisotropicIdwValues(in.rotated[0], x, y, cells, in.idw, values);
  } else {
    IdwValues(in.stations[0], x, y, cells, in.idw, values);
  }
}

float CellValueFromDistance(const CellInputs& in, const CellPoint& p, float inverseDistance,
                            std::ostream* warnings) {
  if (in.method == kMethodIdw) {
    if (inverseDistance < -in.nodata) WarnNoStation(warnings, "bei x=", in, p);
    return inverseDistance;
  }
  // The warning comes before the region is looked up, so it is written whether or not a regression
  // can contribute.
  if (inverseDistance < -in.nodata) WarnNoStation(warnings, "x=", in, p);
  if (!HasRegression(in, RegionAtCell(in.blend, p.row, p.column, p.x, p.y))) {
    return inverseDistance;
  }
  return BlendWithRegression(Regression(in, p), inverseDistance, in.idwFraction, in.nodata);
}

// What held means depends on the method: the value of the first spline, or that of the grid that
// was read. The distance, regression, Thiessen and bilinear methods ignore it.
float CellValue(const CellInputs& in, const CellPoint& p, float held, double* scratch,
                std::ostream* warnings) {
  // This comes before the choice of method, so one value shared by the stations overrides every
  // method.
  if (in.equalValues) {
    // No station has a value: inverse distance finds none in reach of any cell.
    if (in.method == kMethodIdw && in.equalValue < -in.nodata) {
      WarnNoStation(warnings, "bei x=", in, p);
    }
    return in.equalValue;
  }
  const float missing = MissingValue(in.nodata);
  switch (in.method) {
    case kMethodIdw:
    case kMethodIdwRegression:
      return CellValueFromDistance(in, p, InverseDistance(in, p, scratch), warnings);
    case kMethodRegression:
      return RegressionCellValue(in, p);
    case kMethodThiessen:
      return ThiessenValue(in.stations[0], p.x, p.y, in.nodata, scratch);
    case kMethodBilinear:
      return BilinearValue(in.rotated[0], CornersAt(in, p.row, p.column), p.xRotated, p.yRotated,
                           in.idw, scratch);
    case kMethodBilinearResiduals:
      return GradientsAndResiduals(in, CornersAt(in, p.row, p.column), p, p.z, scratch);
    case kMethodSpline:
      return SplineFallsBack(in, 0, p, held) ? InverseDistance(in, p, scratch) : held;
    case kMethodSplineResiduals: {
      // Without a second spline the nodata value stands in, which leads to the fallback below
      // unless marks for file 1 decide otherwise.
      const float second = in.secondSpline != nullptr ? in.secondSpline[p.row][p.column] : in.gridNodata;
      // One unusable spline is enough to give up both, because a residual without its gradient, or
      // the reverse, is not a complete value.
      if (SplineFallsBack(in, 0, p, held) || SplineFallsBack(in, 1, p, second)) {
        return InverseDistance(in, p, scratch);
      }
      return static_cast<float>(held + second * p.z);
    }
    case kMethodReadGrid:
      return held;
    default:
      return missing;
  }
}

// Differs from CellValue in several ways: it writes no warnings, does not look at equalValues and
// calls the regression without first checking the region.
float PointValue(const CellInputs& in, const CellPoint& p, double cellAltitude, double cellX,
                 double cellY, double* scratch) {
  switch (in.method) {
    case kMethodIdw:
      return InverseDistance(in, p, scratch);
    case kMethodRegression:
      return Regression(in, p);
    case kMethodIdwRegression:
      return BlendWithRegression(Regression(in, p), InverseDistance(in, p, scratch), in.idwFraction, in.nodata);
    case kMethodThiessen:
      return ThiessenValue(in.stations[0], p.x, p.y, in.nodata, scratch);
    case kMethodBilinear:
      return BilinearValue(in.rotated[0], CornersAt(in, p.row, p.column), p.xRotated, p.yRotated,
                           in.idw, scratch);
    case kMethodBilinearResiduals:
      // The gradient is applied at the altitude of the cell, not at that of the point.
      return GradientsAndResiduals(in, CornersAt(in, p.row, p.column), p, cellAltitude, scratch);
    default:
      // Spline and read-grid inputs have no formula for a single point here, so they take the
      // Thiessen value at the cell's coordinates.
      return ThiessenValue(in.stations[0], cellX, cellY, in.nodata, scratch);
  }
}

}  // namespace quellix

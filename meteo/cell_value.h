// The value of one cell (or one point) of a meteorological input: the result of its interpolation
// method, then the scaling, the four limits and the scenario.
//
// N is the input's nodata value: a value is valid when it is at least -N; -N - 1 is the missing
// value. A method that yields no value gives the missing value, which then passes the scaling,
// limits and scenario like any other value (the limits are the user's way to replace it).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

#include "meteo/interpolation_kernels.h"

namespace quellix {

class CatchmentCells;
class FallbackMarks;

// Interpolation methods of the section's first line.
enum InterpolationMethod : int {
  kMethodIdw = 1,
  kMethodRegression = 2,
  kMethodIdwRegression = 3,
  kMethodThiessen = 4,
  kMethodBilinear = 5,
  kMethodBilinearResiduals = 6,  // gradients and residuals of two station sets, bilinear
  kMethodSpline = 7,
  kMethodSplineResiduals = 8,  // the same with bicubic splines
  kMethodReadGrid = 9,
};

// Methods that read station data files (one, or two for 6 and 8).
constexpr bool IsStationMethod(int method) { return method == 1 || (method >= 3 && method <= 8); }
constexpr int StationFileCount(int method) { return method == 6 || method == 8 ? 2 : 1; }
// The methods whose result is a station value itself when every station reports the same.
constexpr bool TakesEqualValueShortcut(int method) {
  return method == 1 || method == 4 || method == 5 || method == 7;
}

// Lines 14 to 17 of the section, in their order.
struct ResultLimits {
  float lowerLimit = 0;
  float lowerReplacement = 0;  // replaces a result below the lower limit
  float upperLimit = 0;
  float upperReplacement = 0;  // replaces a result above the upper limit
};

// Scaling (single precision), then the limits: below the lower limit the lower replacement,
// otherwise above the upper limit the upper replacement; both tests strict, the replacement not
// tested again.
inline float ScaleAndLimit(float value, float scaling, const ResultLimits& limits) {
  value *= scaling;
  if (value < limits.lowerLimit) return limits.lowerReplacement;
  if (value > limits.upperLimit) return limits.upperReplacement;
  return value;
}

// Scenario methods 1 and 6 add their value, every other method multiplies by it.
inline float ApplyScenario(float value, float scenarioValue, int scenarioMethod) {
  return scenarioMethod == 1 || scenarioMethod == 6 ? value + scenarioValue
                                                    : value * scenarioValue;
}

// Value of a day from twelve monthly values (index 1..12, each valid at mid-month), linear
// between the middles of neighbouring months; daysPerMonth 1..12 (February 28).
float ScenarioDayValue(const float* monthlyValues, int day, int month, const int* daysPerMonth);

// Month 1..12 of any month number (13 is January).
constexpr int NormalMonth(int month) { return ((month - 1) % 12 + 12) % 12 + 1; }

// What the cells of an input need in one step; pointers into the input's state.
struct CellInputs {
  int method = kMethodIdw;
  float nodata = 0;      // N, the input's nodata value
  IdwParameters idw;
  bool anisotropic = false;  // b/a < 1: inverse distance in the rotated frame
  float idwFraction = 0;     // share of inverse distance in method 3
  StationView stations[2];   // coordinates as read
  StationView rotated[2];    // coordinates in the anisotropy frame
  // Set when the method takes the equal-value shortcut and every valid value of station file 1
  // is the same; equalValue is then that value, or -N - 1 when no value is valid.
  bool equalValues = false;
  float equalValue = 0;
  // Methods 2 and 3: the current parameters of regions 1..R; blend null without region grids.
  const RegressionLine* regression = nullptr;
  const RegionBlend* blend = nullptr;
  // Methods 5 and 6: the mesh corners of every catchment cell from station file 1, as the
  // cell's corner key (by the cell's number in cells) into the corners of each key; a cell
  // outside the catchment has none.
  const CatchmentCells* cells = nullptr;
  const std::int32_t* cornerKeys = nullptr;
  const std::array<int, 4>* keyCorners = nullptr;
  float gridNodata = 0;  // G
  const float* const* secondSpline = nullptr;  // method 8: the spline of station file 2
  // Methods 7 and 8: the cells each spline (of file 1, of file 2) does not reach; they take the
  // inverse-distance value. Without marks a spline cell holding G does.
  const FallbackMarks* splineFallback[2] = {nullptr, nullptr};
};

struct CellPoint {
  int row = 0;
  int column = 0;
  double x = 0;  // CoordX, CoordY of the cell (or the point)
  double y = 0;
  double xRotated = 0;  // the same in the anisotropy frame
  double yRotated = 0;
  double z = 0;  // altitude (m)
};

// Methods 2 and 3: region 1..R has a valid first intercept in this step.
inline bool HasRegression(const CellInputs& in, int region) {
  return in.regression != nullptr && region >= 1 && in.regression[region].a1 >= -in.nodata;
}

// Method 3: the regression blended with the inverse-distance value by the fraction f.
inline float BlendWithRegression(float regression, float inverseDistance, float fraction,
                                 float nodata) {
  const bool regressionValid = regression >= -nodata;
  const bool distanceValid = inverseDistance >= -nodata;
  if (regressionValid && distanceValid) {
    return (1 - fraction) * regression + fraction * inverseDistance;
  }
  return regressionValid ? regression : inverseDistance;
}

// Value of a catchment cell by the input's method, before scaling. held is the cell's value in
// the result grid as the step found it (the spline of station file 1 for methods 7 and 8, the
// grid read for 9). warnings: where methods 1 and 3 report a cell without a station in reach
// (method 1 also under the equal-value shortcut when no station has a value), null when the
// warning switch is off. scratch: stations + 1 doubles of the calling thread, or
// null (the kernels then keep no weights).
float CellValue(const CellInputs& in, const CellPoint& cell, float held, double* scratch,
                std::ostream* warnings);

// Methods 1 and 3 without the equal-value shortcut: the row loop computes the inverse-distance
// values of its cells in blocks (InverseDistances, x and y in the frame the method uses: rotated
// when anisotropic) and finishes each cell with CellValueFromDistance; together they give what
// CellValue gives.
bool TakesDistanceBlocks(const CellInputs& in);
void InverseDistances(const CellInputs& in, const double* x, const double* y, int cells,
                      float* values);
float CellValueFromDistance(const CellInputs& in, const CellPoint& cell, float inverseDistance,
                            std::ostream* warnings);

// The inverse-distance value of the cell as methods 1, 3, 7 and 8 take it: in the anisotropy
// frame when b/a < 1.
float InverseDistanceAtCell(const CellInputs& in, const CellPoint& cell, double* scratch);
// Method 2 at a catchment cell: the regression, or -N - 1 where the cell's region has no valid
// first intercept.
float RegressionCellValue(const CellInputs& in, const CellPoint& cell);

// Value at an arbitrary point, before scaling, as the point evaluation defines it: no shortcut,
// no first-intercept test, method 6 with the altitude of the point's cell (cellAltitude), methods
// 7 to 9 the nearest station to the point's cell (cellX, cellY).
float PointValue(const CellInputs& in, const CellPoint& point, double cellAltitude, double cellX,
                 double cellY, double* scratch);

// Region 1..R whose first intercept decides whether methods 2 and 3 have a regression at the
// cell: the region of the cell's code in the first region grid, for a cell without a code there
// the region of the nearest reference point; 1 without region grids, 0 for a code without region.
int RegionAtCell(const RegionBlend* blend, int row, int column, double x, double y);

}  // namespace quellix

// Point interpolation kernels of the meteorological inputs: inverse-distance weighting (plain and
// in the anisotropy frame), nearest station, altitude regression with trend and region blending,
// bilinear interpolation between four mesh stations, the scenario value, and the station search
// of the mesh set-up.
//
// Conventions: station arrays are indexed 1..count (element 0 unused), coordinates in the unit of
// the grid's lower-left reference (metres as a rule). N is the input's nodata value: a value is
// valid when it is at least -N, and -N - 1 is the missing value the kernels give when they find
// nothing. The kernels allocate nothing and keep no state, so they can run per cell inside
// parallel row loops; where a caller wants the station weights or distances it hands in a
// scratch array of count + 1 doubles (one per thread), otherwise null.
#pragma once

#include <array>
#include <cmath>
#include <iosfwd>

namespace quellix {

inline float MissingValue(float nodata) { return -nodata - 1.0f; }

// The stations of one station file as the kernels see them.
struct StationView {
  int count = 0;
  const double* x = nullptr;  // 1..count
  const double* y = nullptr;
  const double* values = nullptr;
};

// Weighting mode of the inverse-distance kernels: floor(1000 x power). 2000 compares squared
// distances (no square root), 1000 uses 1/d, any other mode d^-power.
constexpr int kIdwSquaredMode = 2000;
constexpr int kIdwLinearMode = 1000;

struct IdwParameters {
  int mode = kIdwSquaredMode;
  float power = 2;
  // Search radius; squared when the mode compares squared distances.
  float limit = 0;
  float ratio = 1;  // anisotropy b/a, stretches x differences in the rotated frame
  float nodata = 0;
};

// Weight of a station at squared distance q from the point: 1/q (power 2, q compared with the
// squared radius), 1/d (power 1) or d^-power; 0 beyond the radius. A station on the point counts
// with weight 1, not an infinite one. Written as selects between values computed in every case,
// so that a block of cells runs on vector registers.
enum class Weighting { Squared, Linear, General };
template <Weighting W>
inline double StationWeight(double q, double limit, double negativePower) {
  if constexpr (W == Weighting::Squared) {
    q = q == 0 ? 1.0 : q;
    const double weight = 1.0 / q;
    return q <= limit ? weight : 0.0;
  } else if constexpr (W == Weighting::Linear) {
    q = q == 0 ? 1.0 : q;
    const double d = std::sqrt(q);
    const double weight = 1.0 / d;
    return d <= limit ? weight : 0.0;
  } else {
    q = q <= 0 ? 1.0 : q;
    const double d = std::sqrt(q);
    return d <= limit ? std::pow(d, negativePower) : 0.0;
  }
}

int IdwMode(float power);
// maximumDistance as read from the control file; it is squared whenever the mode compares
// squared distances, whatever the power's digits beyond the third decimal.
IdwParameters MakeIdwParameters(float power, float maximumDistance, float ratio, float nodata);

// Inverse-distance value at (x, y); scratch[i] receives the weight of station i (scratch may be
// null). Weights and weighted values are summed in double in station order.
float IdwValue(const StationView& stations, double x, double y, const IdwParameters& p,
               double* scratch);
// The same on the rotated station coordinates, x differences stretched by b/a.
float AnisotropicIdwValue(const StationView& rotatedStations, double xRotated, double yRotated,
                          const IdwParameters& p, double* scratch);

// Cells per block of the block kernels.
constexpr int kIdwBlock = 8;
// The inverse-distance values of up to kIdwBlock cells at once, bit for bit those of IdwValue
// and AnisotropicIdwValue: x, y and values hold cells (1..kIdwBlock) elements.
void IdwValues(const StationView& stations, const double* x, const double* y, int cells,
               const IdwParameters& p, float* values);
void AnisotropicIdwValues(const StationView& rotatedStations, const double* xRotated,
                          const double* yRotated, int cells, const IdwParameters& p,
                          float* values);

// The nearest valid station (equal distances: the later station, distances compared with the
// best so far rounded to float), 0 when no station is valid.
int NearestValidStation(const StationView& stations, double x, double y, float nodata);

// Value of the nearest valid station (equal distances: the later station); scratch[i] receives
// the squared distance of every valid station (scratch may be null).
float ThiessenValue(const StationView& stations, double x, double y, float nodata,
                    double* scratch);

// One region's parameters of the current regression record: three altitude ranges (below h1,
// h1..h2, above h2) with intercept and gradient each, and an optional trend plane
// c0 + x cx + y cy that replaces the first intercept (c0 below -N: no trend).
struct RegressionLine {
  float a1 = 0, b1 = 0, h1 = 0;
  float a2 = 0, b2 = 0, h2 = 0;
  float a3 = 0, b3 = 0;
  float trendConstant = 0, trendX = 0, trendY = 0;
};

struct RegionReference {
  int row = 0;
  int column = 0;
  double x = 0;
  double y = 0;
};

// The region grids that blend the regressions of up to three regions per cell.
struct RegionBlend {
  int count = 0;  // regression regions
  const float* const* regions[3] = {nullptr, nullptr, nullptr};  // region codes
  const float* const* weights[3] = {nullptr, nullptr, nullptr};
  const int* codeToIndex = nullptr;  // code 0..largestCode -> region 1..count, 0 for none
  int largestCode = 0;
  const RegionReference* references = nullptr;  // 1..count
};

// Regression value of one region at altitude z (m).
inline double RegionRegression(const RegressionLine& line, double x, double y, double z,
                               float nodata) {
  if (line.trendConstant >= -nodata) {
    const double trend = line.trendConstant + x * line.trendX + y * line.trendY;
    if (z > line.h2) return line.a3 + (trend - line.a1) + z * line.b3;
    if (z < line.h1) return trend + z * line.b1;
    return line.a2 + (trend - line.a1) + z * line.b2;
  }
  if (z > line.h2) return line.a3 + z * line.b3;
  if (z < line.h1) return line.a1 + z * line.b1;
  return line.a2 + z * line.b2;
}
// lines: 1..count. Without blend (null) the input has one region. A cell whose first region code
// is 0 or below takes the cell of the nearest region reference point; a region without valid
// first intercept, or a positive code without a region, gives -N - 1.
float RegressionValue(const RegressionLine* lines, const RegionBlend* blend, int row, int column,
                      double x, double y, double z, float nodata);

// Corner stations of the mesh cell around a model cell: upper right, upper left, lower left,
// lower right (0 = none). Rotated coordinates; the fallback is the anisotropic IDW.
float BilinearValue(const StationView& rotatedStations, const std::array<int, 4>& corners,
                    double xRotated, double yRotated, const IdwParameters& p, double* scratch);

// Scenario values: with a month grid (scenario methods 5 and 6) its value at the cell; otherwise
// the current day's value (element 15) of the nearest table row (rows 1..rowCount, elements 1 x
// and 2 y), the later row on equal distance, 0 without rows.
float ScenarioValue(const float* const* monthGrid, const float* const* table, int rowCount, int row,
                    int column, double x, double y);

// First station (in station order) strictly inside the box x+dx1..x+dx2, y+dy1..y+dy2; 0 if none.
int FindStationInBox(const double* xRotated, const double* yRotated, int count, double x, double y,
                     double dx1, double dx2, double dy1, double dy2);
// 1 when any of flags 1..count is not 0.
int AnyStationLeft(const int* flags, int count);

struct StationSpacing {
  double horizontal = -9999;  // mean distance to the nearest station to the east (within 45 deg)
  double vertical = -9999;    // to the nearest station to the north
  double tolerance = 0.25;    // share of the spacing a mesh neighbour may deviate
};
// On the rotated coordinates; prints the three lines of the set-up.
StationSpacing AverageStationDistance(std::ostream& console, const double* xRotated,
                                      const double* yRotated, int count);

}  // namespace quellix

// Wind and snow correction of measured precipitation, and the refit of an altitude regression of
// precipitation to the corrected values.
//
// The factor for a value at temperature T (degC) and wind speed u (m/s) is slope u + constant,
// with the rain pair when T lies above the threshold temperature and the snow pair otherwise
// (gauges catch less in wind, snow still less than rain). A temperature that cannot be had counts
// as rain, a wind speed that cannot be had as calm.
#pragma once

#include <functional>

#include "meteo/interpolation_kernels.h"

namespace quellix {

struct CorrectionConstants {
  double threshold = 0;     // degC
  double rainConstant = 0;  // factor at calm
  double rainSlope = 0;     // factor per m/s
  double snowConstant = 0;
  double snowSlope = 0;
};

// A meteorological input evaluated at a point: x, y in the unit of the grid, z in m. A value
// below -nodata (the input's own nodata value) is missing. An empty function: no such input.
struct PointInput {
  std::function<float(float x, float y, float z)> at;
  float nodata = 0;
};

double CorrectionFactor(const CorrectionConstants& constants, double temperature, double windSpeed);

// T and u at a point as the correction takes them: threshold + 1 for a missing temperature or
// without a temperature input, 0 for a missing wind speed or without a wind input.
double CorrectionTemperature(const CorrectionConstants& constants, const PointInput& temperature,
                             float x, float y, float z);
double CorrectionWindSpeed(const PointInput& wind, float x, float y, float z);

// The factor at a point (the temperature taken before the wind speed).
double FactorAtPoint(const CorrectionConstants& constants, const PointInput& temperature,
                     const PointInput& wind, float x, float y, float z);

// Corrects the station values 1..count in place: first the temperature of every station, then
// its wind speed (into temperatures and windSpeeds, 1..count), then every valid value (at least
// -precipitationNodata) times its factor; missing values stay as they are.
void CorrectStationValues(const CorrectionConstants& constants, const PointInput& temperature,
                          const PointInput& wind, int count, const double* x, const double* y,
                          const double* altitude, float precipitationNodata, double* values,
                          double* temperatures, double* windSpeeds);

// Every valid value of values 1..count is the same (compared as floats), or none is valid: the
// all-equal flag of a station record, to be set again after the correction.
bool AllValidValuesEqual(const double* values, int count, float nodata);

// Least-squares line through the samples y(z) = factor(z) (a + b z) at z = z0, z0 + step, ...
// while z <= zTop (altitudes in m): a and b become its intercept and gradient. Nothing is fitted
// and a, b stay when the step is not a positive finite number or the samples leave the
// denominator N Szz - Sz^2 at 0 (fewer than two sample altitudes). Returns whether it fitted.
bool FitRange(float& a, float& b, double z0, double step, double zTop,
              const std::function<double(double z)>& factor);

// Refits one region's regression lines to the corrected precipitation: range 1 on 0..h1 (or,
// when h1 <= 0 or b1 is 0, range 2 on 0..h2), range 3 on h2..top, 11 samples each, then range 2
// joined to ranges 1 and 3 at h1 and h2 (h1 > 0) or h2 moved to where ranges 2 and 3 meet
// (h1 <= 0 and gradients differing by more than 0.0001). Lines whose a1 is below -nodata are
// left alone; where h2 equals h1 the join keeps range 2 as it is. h1 and the trend never change.
void RefitRegression(RegressionLine& line, float topElevation, float nodata,
                     const std::function<double(double z)>& factor);

}  // namespace quellix

/*
 * Turns gauge readings into corrected precipitation and bends an altitude regression to match.
 * Temperature and wind speed at a point select a factor, with fixed substitutes where either is
 * missing; stations are multiplied by it directly. For the regression, the factor arrives as a
 * function of altitude, and each range is sampled, multiplied and fitted anew by least squares.
 * The ranges are fitted before they are joined, because the join reads the new coefficients.
 */
#include "meteo/precipitation_correction.h"

#include <cmath>

namespace quellix {

namespace {

// Sample altitudes of one refitted range.
constexpr int kRangeIntervals = 10;
// Gradients closer than this (per m) are taken as parallel: ranges 2 and 3 then do not meet.
constexpr double kParallelGradients = 0.0001;

}  // namespace

double CorrectionFactor(const CorrectionConstants& constants, double temperature,
                        double windSpeed) {
  // The comparison is strict, so a temperature exactly at the threshold takes the snow pair.
  if (temperature > constants.threshold) {
    return constants.rainSlope * windSpeed + constants.rainConstant;
  }
  return constants.snowSlope * windSpeed + constants.snowConstant;
}

double CorrectionTemperature(const CorrectionConstants& constants, const PointInput& temperature,
                             float x, float y, float z) {
  // One degree above the threshold is enough to pass the strict comparison in CorrectionFactor, so
  // the rain pair applies.
  if (!temperature.at) return constants.threshold + 1;
  const float value = temperature.at(x, y, z);
  if (value < -temperature.nodata) return constants.threshold + 1;
  return value;
}

double CorrectionWindSpeed(const PointInput& wind, float x, float y, float z) {
  if (!wind.at) return 0;
  const float value = wind.at(x, y, z);
  if (value < -wind.nodata) return 0;
  return value;
}

double FactorAtPoint(const CorrectionConstants& constants, const PointInput& temperature,
                     const PointInput& wind, float x, float y, float z) {
  const double t = CorrectionTemperature(constants, temperature, x, y, z);
  const double u = CorrectionWindSpeed(wind, x, y, z);
  return CorrectionFactor(constants, t, u);
}

// The values are overwritten, so a second call on the same record would apply the factor twice.
// Stations without a precipitation value still get their temperature and wind speed filled in.
void CorrectStationValues(const CorrectionConstants& constants, const PointInput& temperature,
                          const PointInput& wind, int count, const double* x, const double* y,
                          const double* altitude, float precipitationNodata, double* values,
                          double* temperatures, double* windSpeeds) {
  for (int i = 1; i <= count; ++i) {
    temperatures[i] =
        CorrectionTemperature(constants, temperature, static_cast<float>(x[i]),
                              static_cast<float>(y[i]), static_cast<float>(altitude[i]));
  }
  for (int i = 1; i <= count; ++i) {
    windSpeeds[i] = CorrectionWindSpeed(wind, static_cast<float>(x[i]), static_cast<float>(y[i]),
                                        static_cast<float>(altitude[i]));
  }
  for (int i = 1; i <= count; ++i) {
    if (values[i] < -precipitationNodata) continue;
    values[i] *= CorrectionFactor(constants, temperatures[i], windSpeeds[i]);
  }
}

bool AllValidValuesEqual(const double* values, int count, float nodata) {
  bool anyValid = false;
  float smallest = 0;
  float largest = 0;
  for (int i = 1; i <= count; ++i) {
    const float value = static_cast<float>(values[i]);
    // Written as a negation so that NaN is skipped along with the missing values.
    if (!(value >= -nodata)) continue;
    if (!anyValid || value < smallest) smallest = value;
    if (!anyValid || value > largest) largest = value;
    anyValid = true;
  }
  return !anyValid || smallest == largest;
}

bool FitRange(float& a, float& b, double z0, double step, double zTop,
              const std::function<double(double z)>& factor) {
  // A step of zero or an infinite top would keep the sampling loop from ending; a NaN step fails
  // the first test.
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(zTop)) return false;
  double n = 0, sz = 0, szz = 0, sy = 0, szy = 0;
  // z0 + i step rather than a running sum, so that rounding does not drop the top sample.
  for (int i = 0;; ++i) {
    const double z = z0 + i * step;
    if (!(z <= zTop)) break;
    // The old a and b are needed for every sample, so they are replaced only after the loop. With
    // a = 10, b = 0.01 and a factor of 1.2 at all altitudes, the fit gives a = 12 and b = 0.012.
    const double y = factor(z) * (a + b * static_cast<double>(z));
    n += 1;
    sz += z;
    szz += z * z;
    sy += y;
    szy += z * y;
  }
  const double denominator = n * szz - sz * sz;
  if (denominator == 0) return false;
  b = static_cast<float>((n * szy - sy * sz) / denominator);
  // Uses b as already rounded to float, so the intercept suits the gradient that is stored.
  a = static_cast<float>((sy - sz * b) / n);
  return true;
}

void RefitRegression(RegressionLine& line, float topElevation, float nodata,
                     const std::function<double(double z)>& factor) {
  if (line.a1 < -nodata) return;

  if (line.h1 > 0 && line.b1 != 0) {
    FitRange(line.a1, line.b1, 0, line.h1 / static_cast<double>(kRangeIntervals), line.h1, factor);
  } else {
    // An h2 of 0 or less gives a step that FitRange refuses, and range 2 keeps its coefficients.
    FitRange(line.a2, line.b2, 0, line.h2 / static_cast<double>(kRangeIntervals), line.h2, factor);
  }
  if (line.b3 != 0 && topElevation > line.h2) {
    const double step =
        (static_cast<double>(topElevation) - line.h2) / static_cast<double>(kRangeIntervals);
    // Sampling starts at the h2 that came in; h2 is moved, if at all, only at the end.
    FitRange(line.a3, line.b3, line.h2, step, topElevation, factor);
  }

  if (line.h1 > 0) {
    // Range 2 becomes the line from the end of range 1 at h1 to the start of range 3 at h2.
    const double span = static_cast<double>(line.h2) - line.h1;
    if (span == 0) return;
    const double atH1 = line.a1 + static_cast<double>(line.b1) * line.h1;
    const double atH2 = line.a3 + static_cast<double>(line.b3) * line.h2;
    // With a1 = 10, b1 = 0.004, h1 = 500, h2 = 1500 and 20 on range 3 at h2, range 1 ends at 12,
    // so b2 = 8 / 1000 = 0.008 and a2 = 10 - 0.004 * 500 = 8.
    line.b2 = static_cast<float>((atH2 - atH1) / span);
    line.a2 = static_cast<float>(line.a1 + (static_cast<double>(line.b1) - line.b2) * line.h1);
  } else if (std::fabs(static_cast<double>(line.b3) - line.b2) > kParallelGradients) {
    // Solves a2 + b2 h = a3 + b3 h. For a2 = 5, b2 = 0.01, a3 = 8 and b3 = 0.008 this is -3 /
    // -0.002 = 1500 m.
    line.h2 = static_cast<float>((static_cast<double>(line.a2) - line.a3) /
                                 (static_cast<double>(line.b3) - line.b2));
  }
}

}  // namespace quellix

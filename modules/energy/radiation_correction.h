// Direct radiation on sloped cells relative to a horizontal surface, and the temperature
// corrected by that factor: the formulas of one correction step.
#pragma once

#include <algorithm>
#include <cmath>

#include "framework/sun_geometry.h"

namespace quellix {

// Daylight of the sub-interval of the given length around midTime (hours of the day, compared
// with sunrise and sunset as they are, without wrapping round midnight).
struct SubIntervalLight {
  double hoursBeforeSunrise = 0;
  double hoursAfterSunset = 0;
  double nightShare = 1;
  bool night = true;   // night share above 0.95
  double sunTime = 0;  // hours: the middle of the daylit part
};

// sunrise and sunset folded into 0..24; on a day without sunrise or sunset (kind) the whole
// sub-interval is day or night.
SubIntervalLight LightOfSubInterval(double midTime, double hours, double sunrise, double sunset,
                                    DayKind kind);

// Below this sun elevation (radians, about one degree) no beam radiation is counted.
inline constexpr double kLowestBeamElevation = 0.017;

// Beam radiation on a horizontal surface over the daylit part of a sub-interval of the given
// length, Wh/m2 before the cosine of the zenith: solar constant 1367 W/m2 through a clear
// atmosphere of transmissivity 0.86 per air mass, the air mass taken as 0.9 / cos(zenith).
inline float BeamRadiation(double hours, double dayShare, double cosZenith, double elevation) {
  if (elevation <= kLowestBeamElevation) return 0;
  return static_cast<float>(1367 * hours * dayShare * std::pow(0.86, 0.9 / cosZenith));
}

// What the incidence cosine of a cell takes from its slope angle alone, the same for every sun:
// its cosine and sine, from the grid's degrees. The aspect costs one product, taken at the step.
struct SlopeTerms {
  double cosSlope = 1;
  double sinSlope = 0;
};

inline SlopeTerms TermsOfSlope(float slopeDegrees, double radiansPerDegree) {
  const double slope = slopeDegrees * radiansPerDegree;
  return SlopeTerms{std::cos(slope), std::sin(slope)};
}

// The aspect, radians clockwise from north, from the grid's degrees.
inline double AspectRadians(float aspectDegrees, double radiansPerDegree) {
  return aspectDegrees * radiansPerDegree;
}

// What it takes from the sun of a sub-interval alone, the same for every cell.
struct SunTerms {
  double azimuth = 0;  // radians from north, clockwise
  double cosZenith = 1;
  double sinZenith = 0;
};

inline SunTerms TermsOfSun(double azimuth, double zenith) {
  return SunTerms{azimuth, std::cos(zenith), std::sin(zenith)};
}

// IncidenceCosine(aspect, slope, azimuth, zenith) from the two parts: the same products, summed
// in the same order.
inline double IncidenceOnSlope(const SlopeTerms& slope, double aspect, const SunTerms& sun) {
  return slope.cosSlope * sun.cosZenith +
         slope.sinSlope * sun.sinZenith * std::cos(sun.azimuth - aspect);
}

// Share of the beam that reaches a cell of incidence cosine f: nothing on a slope turned away,
// the horizontal share under a cloudy sky (sunshine below 0.1), and at most five times the
// horizontal share on a steep slope facing a low sun.
inline double SlopeShare(double incidence, double cosZenith, bool overcast) {
  if (incidence <= 0) return 0;
  if (overcast) incidence = cosZenith;
  return std::min(incidence, 5 * cosZenith);
}

// ln(0.2): the correction of a factor of 0.2 or less.
inline constexpr double kLowestFactorLog = -1.6094;

// What the temperature correction takes from the factor of a cell, the same until the next
// computed step: the spreading factor times ln(factor), or times ln(0.2) for a factor of 0.2 or
// less. A step that saw no sun has a factor of 0 in every cell and corrects none (the
// temperature stays), so only a step with sun keeps these, one double per cell.
inline double ExposureOfFactor(float factor, float spread) {
  if (factor > 0.2f) return spread * std::log(static_cast<double>(factor));
  return spread * kLowestFactorLog;
}

inline float ExposedTemperature(float temperature, double spreadLog, float sunshine) {
  return static_cast<float>(temperature + spreadLog * sunshine);
}

// Temperature corrected for exposure: raised on slopes that receive more direct radiation than a
// horizontal cell, lowered on the others, in proportion to the sunshine duration (fraction)
// and the spreading factor; unchanged for a factor of 0.2 or less when the step saw no sun
// (sunInStep false).
inline float CorrectedTemperature(float temperature, float factor, float sunshine, float spread,
                                  bool sunInStep) {
  if (!(factor > 0.2f) && !sunInStep) return temperature;
  return ExposedTemperature(temperature, ExposureOfFactor(factor, spread), sunshine);
}

}  // namespace quellix

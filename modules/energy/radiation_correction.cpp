#include "modules/energy/radiation_correction.h"

namespace quellix {

namespace {
// A sub-interval with more night than this counts as night.
constexpr double kNightThreshold = 0.95;
}  // namespace

SubIntervalLight LightOfSubInterval(double midTime, double hours, double sunrise, double sunset,
                                    DayKind kind) {
  const double start = midTime - hours / 2;
  const double end = midTime + hours / 2;
  SubIntervalLight light;
  double nightShare = 0;
  if (kind == DayKind::PolarNight) {
    nightShare = 1;
  } else if (kind == DayKind::Normal) {
    const double before = (start <= sunrise && sunrise < end) ? sunrise - start : 0;
    double after = 0;
    if (sunrise < sunset) {
      if (sunrise < end && end < sunset) {
        after = 0;
      } else if (start < sunset && sunset < end) {
        after = end - sunset;
      } else {
        after = hours;
      }
    } else if (end < sunset) {
      after = 0;
    } else if (start < sunset) {
      after = end - sunset;
    } else if (end < sunrise) {
      after = hours;
    }
    light.hoursBeforeSunrise = before;
    light.hoursAfterSunset = after;
    nightShare = (before + after) / hours;
    if (nightShare > 1) nightShare -= 1;
  }
  if (nightShare <= kNightThreshold) {
    light.night = false;
    light.nightShare = nightShare;
    light.sunTime = midTime + light.hoursBeforeSunrise - nightShare * hours / 2;
  } else {
    light.night = true;
    light.nightShare = 1;
  }
  return light;
}

}  // namespace quellix

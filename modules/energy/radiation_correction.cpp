/*
 * Turns a time window and the day's sunrise and sunset into a night share, a night flag and the
 * time at which to place the sun.
 */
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
    const NightHours night = NightOfWindow(start, end, sunrise, sunset, hours);
    light.hoursBeforeSunrise = night.beforeSunrise;
    light.hoursAfterSunset = night.afterSunset;
    nightShare = (night.beforeSunrise + night.afterSunset) / hours;
    if (nightShare > 1) nightShare -= 1;
  }
  if (nightShare <= kNightThreshold) {
    light.night = false;
    light.nightShare = nightShare;
    // Shifts the midpoint by half the difference of morning and evening night: a window 5 to 7
    // with 1 dark hour before sunrise has share 0.5 and gives 6 + 1 - 0.5 = 6.5.
    light.sunTime = midTime + light.hoursBeforeSunrise - nightShare * hours / 2;
  } else {
    // sunTime stays 0 here, so it means nothing when night is set.
    light.night = true;
    light.nightShare = 1;
  }
  return light;
}

}  // namespace quellix

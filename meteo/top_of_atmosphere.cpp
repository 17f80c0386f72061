#include "meteo/top_of_atmosphere.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

namespace quellix {

namespace {

constexpr double kPi = std::numbers::pi;

double Radians(double degrees) { return degrees * kPi / 180; }

// Sine of an angle in degrees that may be many turns large, reduced first so that no precision is
// lost.
double SineOfDegrees(double degrees) { return std::sin(Radians(std::fmod(degrees, 360.0))); }
double CosineOfDegrees(double degrees) { return std::cos(Radians(std::fmod(degrees, 360.0))); }

// Half the hour angle, radians, during which sin(elevation) = a + b cos(hour angle) stays above
// the sine of the horizon: 0 when the sun never rises above it, pi when it never sets below it.
double HalfDayAbove(double a, double b, double sineOfHorizon) {
  if (a + b <= sineOfHorizon) return 0;
  if (a - b >= sineOfHorizon) return kPi;
  return std::acos(std::clamp((sineOfHorizon - a) / b, -1.0, 1.0));
}

}  // namespace

double DaysFromJ2000Noon(int year, int month, int day) {
  using namespace std::chrono;
  // The calendar repeats every 400 years (146,097 days); the sun's formulas hold within some
  // centuries of 2000.
  const int yearInSpan =
      static_cast<int>(1600 + ((static_cast<long long>(year) - 1600) % 800 + 800) % 800);
  const sys_days date = sys_days{std::chrono::year{yearInSpan} /
                                 std::chrono::month{static_cast<unsigned>(month)} / 1} +
                        days{day - 1};
  return static_cast<double>((date - sys_days{2000y / January / 1}).count());
}

AlmanacSun SunOfInstant(double daysFromJ2000) {
  const double n = daysFromJ2000;
  const double meanLongitude = 280.460 + 0.9856474 * n;  // degrees
  const double meanAnomaly = 357.528 + 0.9856003 * n;    // degrees
  const double eclipticLongitude = meanLongitude + 1.915 * SineOfDegrees(meanAnomaly) +
                                   0.020 * SineOfDegrees(2 * meanAnomaly);
  const double obliquity = 23.439 - 0.0000004 * n;  // degrees
  const double distance = 1.00014 - 0.01671 * CosineOfDegrees(meanAnomaly) -
                          0.00014 * CosineOfDegrees(2 * meanAnomaly);  // AU
  AlmanacSun sun;
  sun.declination =
      std::asin(std::sin(Radians(obliquity)) * SineOfDegrees(eclipticLongitude));
  sun.distanceFactor = 1 / (distance * distance);
  return sun;
}

double TopOfAtmosphereAroundNoon(const AlmanacSun& sun, double latitudeDegrees, double hours) {
  const double latitude = Radians(latitudeDegrees);
  // sin(elevation) = a + b cos(hour angle)
  const double a = std::sin(latitude) * std::sin(sun.declination);
  const double b = std::cos(latitude) * std::cos(sun.declination);
  const double window = hours >= 24 ? kPi : kPi * hours / 24;  // half, hour angle
  const double lift = -std::sin(Radians(kRefractedHorizon));
  const double up = std::min(window, HalfDayAbove(a, b, -lift));
  const double twilight =
      std::min(window, HalfDayAbove(a, b, std::sin(Radians(kTwilightHorizon))));
  // 12 / pi hours per radian of hour angle, over both halves of the window.
  return 24 / kPi *
         (kBoundSolarConstant * sun.distanceFactor * ((a + lift) * up + b * std::sin(up)) +
          kTwilightMargin * twilight);
}

double TopOfAtmosphereOfStep(int year, int month, int day, double latitudeDegrees,
                             int stepMinutes) {
  if (stepMinutes <= 0 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::numeric_limits<double>::infinity();
  }
  const double hours = std::min(stepMinutes, 1440) / 60.0;
  const double noon = DaysFromJ2000Noon(year, month, day);
  double sum = 0;
  const int wholeDays = stepMinutes / 1440 + (stepMinutes % 1440 != 0 ? 1 : 0);
  for (int back = 0; back < wholeDays; ++back) {
    double most = 0;
    for (int quarter = -4; quarter <= 4; ++quarter) {
      const AlmanacSun sun = SunOfInstant(noon - back + quarter / 4.0);
      most = std::max(most, TopOfAtmosphereAroundNoon(sun, latitudeDegrees, hours));
    }
    sum += most;
  }
  return sum;
}

}  // namespace quellix

/*
 * Computes the sun's position and the night share of a model step from date, site and clock time,
 * without keeping any state. Declination and EquationOfTime feed both the sunrise and the position
 * formulas. DaylightFraction takes the times of SunriseSunset, wraps them into one day, lets
 * NightOfWindow count the dark hours of the step's window and turns these into shares. Units
 * change between functions: Declination and SunElevation return degrees, EquationOfTime hours, and
 * SunPosition and IncidenceCosine work with radians.
 */
#include "framework/sun_geometry.h"

#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// Indexed by month 1..12; entry 0 only fills the gap. February has 28 days, so 29 February gets
// the same declination and equation of time as 1 March.
constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

double Radians(double degrees) { return degrees * kSunPi / 180; }

// Rounding can carry a cosine built from sines and cosines a hair beyond +-1.
double ClampCosine(double c) { return std::clamp(c, -1.0, 1.0); }

}  // namespace

// Degrees, from a cosine over the year whose lowest point is 21 December: there n = 334 + 21 + 10
// = 365, a full turn, which gives -23.4. On 21 June n is 182, about half a turn, which gives
// nearly +23.4.
double Declination(int day, int month) {
  int n = day + 10;
  for (int m = 1; m < month; ++m) n += kDaysPerMonth[m];
  // 58.09155423 = 365 / 2pi
  return -23.4 * std::cos(n / 58.09155423);
}

// Hours, interpolated between the month's table entry on day 1 and the next month's entry;
// December therefore reads entry 13.
double EquationOfTime(int day, int month) {
  const double n = kDaysPerMonth[month];
  return ((n - day + 1) / n * kEquationOfTimeMinutes[month] +
          (day - 1) / n * kEquationOfTimeMinutes[month + 1]) /
         60;
}

SunTimes SunriseSunset(int day, int month, double latitudeDegrees, double longitudeDegrees,
                       double referenceMeridianDegrees) {
  const double latitude = std::fmod(latitudeDegrees, 360.0);
  const double longitude = std::fmod(longitudeDegrees, 360.0);
  const double equation = EquationOfTime(day, month);
  const double declination = Declination(day, month);
  // Cosine of the hour angle of sunrise, negated: beyond +1 the sun never sets, below -1 it
  // never rises.
  const double x = std::tan(Radians(latitude)) * std::tan(Radians(declination));
  SunTimes times;
  if (std::fabs(x) > 1) {
    times.kind = x > 0 ? DayKind::PolarDay : DayKind::PolarNight;
    return times;
  }
  // Time from solar midnight to sunrise. At latitude 50 on 21 June x is about 0.516, so this is
  // about 3.93 hours and the sun is up from 3.93 to 20.07 before the shift.
  const double halfNight = x == 0 ? 6 : std::acos(x) * 12 / kSunPi;  // hours
  // Solar to clock time at 15 degrees an hour: a site 7.5 degrees west of the reference meridian
  // sees the sun half an hour later. The results can leave 0..24.
  const double shift = (referenceMeridianDegrees - longitude) / 15 - equation;
  times.sunrise = halfNight + shift;
  times.sunset = 24 - halfNight + shift;
  return times;
}

double SunElevation(int day, int month, double latitudeDegrees, double longitudeDegrees,
                    double referenceMeridianDegrees, double timeHours) {
  const double equation = EquationOfTime(day, month);
  const double declination = Radians(Declination(day, month));
  const double latitude = Radians(latitudeDegrees);
  const double localTime = timeHours + (longitudeDegrees - referenceMeridianDegrees) / 15;
  // Needs no wrapping to one day, since the angle only enters a cosine.
  const double hourAngle = Radians(15 * (12 - (equation + localTime)));
  const double c = ClampCosine(std::sin(latitude) * std::sin(declination) +
                               std::cos(latitude) * std::cos(declination) * std::cos(hourAngle));
  const double zenith = std::acos(c) * kDegreesPerRadian;
  return c >= 0 ? 90 - zenith : zenith - 90;
}

SunDirection SunPosition(int day, int month, double latitudeDegrees, double longitudeDegrees,
                         double referenceMeridianDegrees, double timeHours) {
  const double latitude = Radians(std::fmod(latitudeDegrees, 360.0));
  const double longitude = std::fmod(longitudeDegrees, 360.0);
  const double equation = EquationOfTime(day, month);
  const double declination = Radians(Declination(day, month));
  // Wrapped into 0..24, because the comparison with 12 below tells morning from afternoon; the
  // added 24 keeps small negative sums positive for fmod.
  const double solarTime =
      std::fmod(timeHours + (longitude - referenceMeridianDegrees) / 15 + equation + 24, 24.0);
  const double hourAngle = kSunPi * (12 - solarTime) / 12;
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  const double sinDeclination = std::sin(declination);
  const double cosDeclination = std::cos(declination);
  const double cosHourAngle = std::cos(hourAngle);
  const double v =
      ClampCosine(sinLatitude * sinDeclination + cosLatitude * cosDeclination * cosHourAngle);
  const double w = std::sqrt(1 - v * v);  // cosine of the elevation
  SunDirection sun;
  sun.elevation = kSunPi / 2 - std::acos(v);
  if (w > 0) {
    // Cosine of the azimuth; +-1 when the sun stands due north or due south.
    const double x =
        (sinDeclination * cosLatitude - sinLatitude * cosDeclination * cosHourAngle) / w;
    sun.azimuth = std::acos(ClampCosine(x));
  } else {
    sun.azimuth = 3.14159265359;  // sun in the zenith (or nadir): no direction
  }
  // acos yields only 0..pi, the eastern half seen from north, so afternoon directions are
  // mirrored. At an equinox, with declination 0, solar time 18 gives x = 0 and pi/2, which becomes
  // 3/2 pi, due west.
  if (solarTime > 12) sun.azimuth = 6.28318530718 - sun.azimuth;
  return sun;
}

// Cosine of the angle between two directions, with polar angles measured from the common axis;
// equal directions give 1.
double IncidenceCosine(double azimuth1, double polarAngle1, double azimuth2, double polarAngle2) {
  return std::cos(polarAngle1) * std::cos(polarAngle2) +
         std::sin(polarAngle1) * std::sin(polarAngle2) * std::cos(azimuth2 - azimuth1);
}

NightHours NightOfWindow(double start, double end, double sunrise, double sunset,
                         double nightHours) {
  NightHours hours;
  if (start <= sunrise && end > sunrise) hours.beforeSunrise = sunrise - start;
  // Sunset can come before sunrise on the clock once both are wrapped into one day, so the two
  // orders are handled apart.
  if (sunrise < sunset) {
    if (sunrise < end && end < sunset) {
      hours.afterSunset = 0;
    } else if (start < sunset && sunset < end) {
      hours.afterSunset = end - sunset;
    } else {
      hours.afterSunset = nightHours;
    }
  } else if (end < sunset) {
    hours.afterSunset = 0;
  } else if (start < sunset) {
    hours.afterSunset = end - sunset;
  } else if (end < sunrise) {
    hours.afterSunset = nightHours;
  }
  return hours;
}

DaylightShares DaylightFraction(int day, int month, int stepHour, double latitudeDegrees,
                                double longitudeDegrees, double referenceMeridianDegrees,
                                double intervalMinutes, double minToIntEndHours) {
  const SunTimes times =
      SunriseSunset(day, month, latitudeDegrees, longitudeDegrees, referenceMeridianDegrees);
  const double intervalHours = intervalMinutes / 60;
  const double end = stepHour + minToIntEndHours;
  // For steps longer than a day only the last 24 hours are looked at.
  const double start = intervalMinutes <= 1440 ? end - intervalHours : end - 24;
  const double sunrise = std::fmod(times.sunrise + 24, 24.0);
  const double sunset = std::fmod(times.sunset + 24, 24.0);

  DaylightShares shares;
  shares.sunrise = sunrise;
  shares.sunset = sunset;
  if (times.kind == DayKind::PolarDay) {
    shares.daylightShare = 1;
    return shares;
  }
  if (times.kind == DayKind::PolarNight) {
    shares.hoursBeforeSunrise = static_cast<float>(end - start);
    shares.nightShare = 1;
    shares.nightFlag = 1;
    return shares;
  }

  const NightHours hours = NightOfWindow(start, end, sunrise, sunset, intervalHours);
  const double before = hours.beforeSunrise;
  const double after = hours.afterSunset;
  double night = (before + after) / (intervalMinutes > 1440 ? 24 : intervalHours);
  // With sunset wrapped past midnight the two parts overlap by a day. For a window of 0 to 24,
  // sunset 1 and sunrise 5 they are 5 and 23 hours; 28 / 24 less 1 leaves 4 / 24, the night from 1
  // to 5.
  if (night > 1) night -= 1;

  shares.hoursBeforeSunrise = static_cast<float>(before);
  shares.hoursAfterSunset = static_cast<float>(after);
  // A nearly dark window counts as full night: 23 of 24 hours is 0.958. The hours stored above
  // stay unrounded.
  if (night > 0.95) {
    shares.nightShare = 1;
    shares.daylightShare = 0;
    shares.nightFlag = 1;
  } else {
    shares.nightShare = static_cast<float>(night);
    shares.daylightShare = static_cast<float>(1 - night);
    shares.nightFlag = shares.daylightShare < 0.05 ? 1 : 0;
  }
  return shares;
}

}  // namespace quellix

/*
 * Checks sun geometry functions against independent reference formulas and hand-worked values.
 * Declination and equation of time are compared with a Fourier series and with fixed values,
 * because the reference sun vector takes both from the functions under test: an error there would
 * move both sides of the later comparisons alike. Sunrise, sunset, sun position and daylight
 * shares are then held against that vector or against tables of expected numbers. Units are mixed:
 * latitude, longitude and declination are degrees, directions are radians, and times are clock
 * hours at a zone meridian. The tests share constants and helpers but no changing state.
 */
#include "framework/sun_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quellix {
namespace {

constexpr double kTwoPi = 2 * M_PI;
// Slot 0 is a filler so that months index from 1. February has 28 days, which gives the 365 days
// that the reference series expects.
constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Spencer (1971) Fourier series for day of year n (1..365): declination in degrees and equation
// of time in minutes.
double SpencerDeclination(int n) {
  // The year becomes one circle: n = 1 gives g = 0, and n = 365 stops one day short of a full
  // turn.
  const double g = kTwoPi * (n - 1) / 365;
  return (0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) -
          0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) -
          0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g)) *
         180 / M_PI;
}

double SpencerEquationOfTime(int n) {
  const double g = kTwoPi * (n - 1) / 365;
  return 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                   0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
}

// Sun direction from the hour angle as a vector in east-north-up coordinates, azimuth by atan2:
// a different road to the same geometry, on the model's declination and equation of time.
struct Direction {
  double azimuth;    // radians from north through east, 0..2pi
  double elevation;  // radians
};

Direction IndependentSun(int day, int month, double latitude, double longitude,
                         double meridian, double time) {
  const double delta = Declination(day, month) * M_PI / 180;
  const double phi = latitude * M_PI / 180;
  // The sun runs an hour ahead of the clock for every 15 degrees east of the meridian: at
  // longitude 30 on meridian 15, 11 h becomes 12 h before the equation of time is added.
  const double solarTime = time + (longitude - meridian) / 15 + EquationOfTime(day, month);
  const double hourAngle = (solarTime - 12) * 15 * M_PI / 180;  // positive in the afternoon
  // A positive hour angle means the sun is in the west, hence the minus sign.
  const double east = -std::cos(delta) * std::sin(hourAngle);
  const double north =
      std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(hourAngle);
  const double up =
      std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(hourAngle);
  // With east as the first argument the angle starts at north and grows towards east. A western
  // sun comes out negative, so -pi/2 is turned into 3 pi / 2.
  double azimuth = std::atan2(east, north);
  if (azimuth < 0) azimuth += kTwoPi;
  return {azimuth, std::asin(up)};
}

// Takes the shorter way round the circle: 0.1 and 2 pi - 0.1 are 0.2 apart. A plain difference
// would fail near north, where one side may be almost 0 and the other almost 2 pi.
double AngleBetween(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), kTwoPi);
  return std::min(d, kTwoPi - d);
}

TEST(SunGeometry, DeclinationAndEquationOfTimeFollowSpencer) {
  double worstDeclination = 0;
  double worstEquation = 0;
  int dayOfYear = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= kMonthDays[month]; ++day) {
      ++dayOfYear;
      const double declination = Declination(day, month);
      // EquationOfTime returns hours, while the reference series gives minutes.
      const double equationMinutes = EquationOfTime(day, month) * 60;
      EXPECT_NEAR(declination, SpencerDeclination(dayOfYear), 1.5) << day << "." << month;
      EXPECT_NEAR(equationMinutes, SpencerEquationOfTime(dayOfYear), 2.0) << day << "." << month;
      worstDeclination = std::max(worstDeclination, std::fabs(declination));
      worstEquation = std::max(worstEquation, std::fabs(equationMinutes));
    }
  }
  // Guards the loop itself: with a wrong month length, the day numbers passed to the series would
  // drift from the dates.
  EXPECT_EQ(dayOfYear, 365);
  EXPECT_LE(worstDeclination, 23.4);
  EXPECT_GT(worstEquation, 15.0);  // the November extreme is there
}

TEST(SunGeometry, DeclinationAndEquationOfTimeValues) {
  // The argument is (day of year + 10) / 58.09155423, so 1 January gives 11 and day 355 gives 365,
  // a full turn, where the cosine is 1.
  EXPECT_DOUBLE_EQ(Declination(1, 1), -23.4 * std::cos(11 / 58.09155423));
  EXPECT_NEAR(Declination(1, 1), -22.98, 0.005);
  // Most negative on day of year 355 (21 December).
  EXPECT_DOUBLE_EQ(Declination(21, 12), -23.4);
  EXPECT_GT(Declination(20, 12), -23.4);
  EXPECT_GT(Declination(22, 12), -23.4);

  // On the first of a month no interpolation takes place, so the monthly value, in minutes, must
  // come back exactly once divided by 60.
  EXPECT_DOUBLE_EQ(EquationOfTime(1, 2), -13.6 / 60);
  EXPECT_DOUBLE_EQ(EquationOfTime(1, 12), 11.3 / 60);
  // Interpolated with February of 28 days, and from December towards January's value.
  EXPECT_DOUBLE_EQ(EquationOfTime(15, 2), (14.0 / 28 * -13.6 + 14.0 / 28 * -12.6) / 60);
  EXPECT_NEAR(EquationOfTime(31, 12), (1.0 / 31 * 11.3 + 30.0 / 31 * -3.2) / 60, 1e-12);
  EXPECT_NEAR(EquationOfTime(30, 4), 2.8 / 60, 0.3 / 60);
  // Later cases use 19 April because clock time and solar time then agree on the meridian itself.
  EXPECT_NEAR(EquationOfTime(19, 4), 0, 1e-12);
}

// On the equator the day lasts 12 hours at any declination, so those rows can be worked by hand.
// On 1 February the equation of time of -13.6 minutes makes both times 13.6 minutes later.
TEST(SunGeometry, SunriseAndSunset) {
  struct Case {
    int day, month;
    double latitude, longitude, meridian;
    double sunrise, sunset;  // expected, or NAN to check against the sun elevation
  };
  const std::vector<Case> cases = {
      {19, 4, 0, 15, 15, 6, 18},        // equator, zero equation of time
      {19, 4, 0, 30, 15, 5, 17},        // an hour east of the meridian
      {19, 4, 360, -375, -15, 6, 18},   // latitude and longitude taken modulo 360
      {1, 2, 0, 0, 0, 6 + 13.6 / 60, 18 + 13.6 / 60},
      {21, 6, 50, 10, 15, NAN, NAN},
      {21, 12, 50, 10, 15, NAN, NAN},
      {1, 9, -35, 150, 150, NAN, NAN},
      {10, 10, 65, -20, 0, NAN, NAN},
  };
  for (const auto& c : cases) {
    const SunTimes times = SunriseSunset(c.day, c.month, c.latitude, c.longitude, c.meridian);
    EXPECT_EQ(times.kind, DayKind::Normal);
    if (!std::isnan(c.sunrise)) {
      EXPECT_NEAR(times.sunrise, c.sunrise, 1e-9) << c.latitude;
      EXPECT_NEAR(times.sunset, c.sunset, 1e-9) << c.latitude;
      continue;
    }
    // The sun stands on the horizon at both times, and the day is centred on solar noon.
    const double lon = std::fmod(c.longitude, 360.0);
    EXPECT_NEAR(IndependentSun(c.day, c.month, c.latitude, lon, c.meridian, times.sunrise)
                    .elevation, 0, 1e-7);
    EXPECT_NEAR(IndependentSun(c.day, c.month, c.latitude, lon, c.meridian, times.sunset)
                    .elevation, 0, 1e-7);
    // Clock time at which solar time is 12: longitude 10 on meridian 15 adds 20 minutes, and a
    // positive equation of time brings noon forward.
    const double noon = 12 - EquationOfTime(c.day, c.month) + (c.meridian - lon) / 15;
    EXPECT_NEAR((times.sunrise + times.sunset) / 2, noon, 1e-9);
    // The elevation and midpoint checks would also pass with sunrise and sunset exchanged; this
    // one would not.
    EXPECT_LT(times.sunrise, noon);
  }
}

TEST(SunGeometry, SunriseSunsetInPolarDayAndNight) {
  struct Case {
    int day, month;
    double latitude;
    DayKind kind;
  };
  const std::vector<Case> cases = {
      {21, 6, 80, DayKind::PolarDay},
      {21, 6, -80, DayKind::PolarNight},
      {21, 12, 80, DayKind::PolarNight},
      {21, 12, -75, DayKind::PolarDay},
  };
  for (const auto& c : cases) {
    const SunTimes times = SunriseSunset(c.day, c.month, c.latitude, 10, 15);
    EXPECT_EQ(times.kind, c.kind) << c.latitude << " " << c.month;
    EXPECT_EQ(times.sunrise, -1);
    EXPECT_EQ(times.sunset, -1);
  }
}

TEST(SunGeometry, SunPositionAgreesWithTheVectorForm) {
  struct Case {
    int day, month;
    double latitude, longitude, meridian, time;
  };
  const std::vector<Case> cases = {
      {21, 6, 47, 8, 15, 9.5},     // morning, summer
      {21, 6, 47, 8, 15, 16.25},   // afternoon
      {5, 1, 47, 8, 15, 13},       // winter
      {5, 1, 47, 8, 15, 3},        // night: below the horizon
      {1, 9, -35, 150, 150, 10},   // southern hemisphere
      {1, 9, -35, 150, 150, 15},
      {10, 6, 10, -75, -75, 11},   // tropics, sun in the north
      {10, 6, 10, -75, -75, 14},
      {15, 3, 69, 19, 15, 23.5},   // near midnight
  };
  for (const auto& c : cases) {
    const SunDirection sun =
        SunPosition(c.day, c.month, c.latitude, c.longitude, c.meridian, c.time);
    const Direction reference =
        IndependentSun(c.day, c.month, c.latitude, c.longitude, c.meridian, c.time);
    EXPECT_NEAR(sun.elevation, reference.elevation, 1e-7) << c.latitude << " " << c.time;
    // Compared round the circle because the case near midnight has the sun close to north, where
    // the azimuth jumps between 0 and 2 pi.
    EXPECT_NEAR(AngleBetween(sun.azimuth, reference.azimuth), 0, 1e-7)
        << c.latitude << " " << c.time;
    EXPECT_GE(sun.azimuth, 0);
    EXPECT_LE(sun.azimuth, kTwoPi);
    // Elevation in degrees from the same place and time.
    const double depression = SunElevation(c.day, c.month, c.latitude, c.longitude, c.meridian,
                                           c.time);
    // The expected value is a magnitude, so in the night case the depth below the horizon is
    // compared as a positive number of degrees.
    EXPECT_NEAR(depression, std::fabs(reference.elevation) * 180 / M_PI, 1e-6);
  }
}

TEST(SunGeometry, AzimuthAtSolarNoon) {
  // 19 April: zero equation of time, declination about +10.8 degrees; at the meridian's own
  // longitude 12 h is solar noon.
  struct Case {
    double latitude;
    double azimuth;
  };
  // The sun stands due south at noon where the latitude is above the declination, and due north
  // where it is below: latitude 5 lies under 10.8 and so gives azimuth 0.
  for (const Case& c : {Case{47, M_PI}, Case{-33, 0}, Case{5, 0}, Case{75, M_PI}}) {
    const SunDirection sun = SunPosition(19, 4, c.latitude, 15, 15, 12);
    EXPECT_NEAR(AngleBetween(sun.azimuth, c.azimuth), 0, 1e-6) << c.latitude;
    EXPECT_NEAR(sun.elevation, (90 - std::fabs(c.latitude - Declination(19, 4))) * M_PI / 180,
                1e-7);
  }
  // Sun in the zenith: a finite direction, elevation pi/2.
  const SunDirection zenith = SunPosition(19, 4, Declination(19, 4), 15, 15, 12);
  // In the zenith the horizontal part of the direction vanishes and no azimuth is defined, so the
  // check asks for a finite number and not for a particular one.
  EXPECT_TRUE(std::isfinite(zenith.azimuth));
  EXPECT_NEAR(zenith.elevation, M_PI / 2, 1e-6);
}

// Each direction is an azimuth and an angle from the vertical. The last two cases have negative
// cosines, so the result must not be cut off at 0; the third reduces to cos(0.3 + 0.9), about
// 0.362.
TEST(SunGeometry, IncidenceCosineIsTheDotProductOfUnitVectors) {
  struct Case {
    double azimuth1, angle1, azimuth2, angle2;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, 0.5},       // horizontal surface: cosine of the zenith angle
      {M_PI, 0.5, M_PI, 0.5},
      {M_PI, 0.3, 0, 0.9},  // slope facing away
      {1.2, 0.7, 4.0, 1.4},
      {5.5, 1.5, 2.0, 0.1},
  };
  for (const auto& c : cases) {
    const double x1 = std::sin(c.angle1) * std::sin(c.azimuth1);
    const double y1 = std::sin(c.angle1) * std::cos(c.azimuth1);
    const double z1 = std::cos(c.angle1);
    const double x2 = std::sin(c.angle2) * std::sin(c.azimuth2);
    const double y2 = std::sin(c.angle2) * std::cos(c.azimuth2);
    const double z2 = std::cos(c.angle2);
    EXPECT_NEAR(IncidenceCosine(c.azimuth1, c.angle1, c.azimuth2, c.angle2),
                x1 * x2 + y1 * y2 + z1 * z2, 1e-12);
  }
}

// The step ends at hour + minToIntEndHours and reaches back intervalMinutes: hour 5 with 3 hours
// to the end and 180 minutes covers 5 to 8. With sunrise at 6, one hour of it is dark, a night
// share of 1/3.
struct DaylightCase {
  const char* what;
  int day, month, hour;
  double latitude, longitude, meridian, intervalMinutes, minToIntEndHours;
  float daylight, night, before, after;
  int nightFlag;
};

TEST(SunGeometry, DaylightFractionCases) {
  // Longitude 135 on meridian 15 moves the sun 8 hours ahead, so it rises at 22 and sets at 10 by
  // the clock. The daily row then counts 22 hours before sunrise and 24 - 10 = 14 after sunset. In
  // polar night the dark hours go to the time before sunrise and stop at 24, even for a step of
  // two days.
  const std::vector<DaylightCase> cases = {
      {"equinox day", 19, 4, 24, 0, 15, 15, 1440, 0, 0.5f, 0.5f, 6, 6, 0},
      {"11 to 12", 19, 4, 12, 0, 15, 15, 60, 0, 1, 0, 0, 0, 0},
      {"20 to 21", 19, 4, 21, 0, 15, 15, 60, 0, 0, 1, 0, 1, 1},
      {"5 to 8 by the record start", 19, 4, 5, 0, 15, 15, 180, 3, 2.0f / 3, 1.0f / 3, 1, 0, 0},
      {"17 to 19", 19, 4, 19, 0, 15, 15, 120, 0, 0.5f, 0.5f, 0, 1, 0},
      {"sunset before sunrise", 19, 4, 24, 0, 135, 15, 1440, 0, 0.5f, 0.5f, 22, 14, 0},
      {"day across midnight", 19, 4, 5, 0, 135, 15, 60, 0, 1, 0, 0, 0, 0},
      {"night across noon", 19, 4, 15, 0, 135, 15, 60, 0, 0, 1, 0, 1, 1},
      {"polar day, daily", 21, 6, 24, 80, 15, 15, 1440, 0, 1, 0, 0, 0, 0},
      {"polar day, noon", 21, 6, 12, 80, 15, 15, 60, 0, 1, 0, 0, 0, 0},
      {"polar day, midnight", 21, 6, 1, 80, 15, 15, 60, 0, 1, 0, 0, 0, 0},
      {"polar night, daily", 21, 6, 24, -80, 15, 15, 1440, 0, 0, 1, 24, 0, 1},
      {"polar night, hourly", 21, 12, 12, 80, 15, 15, 60, 0, 0, 1, 1, 0, 1},
      {"polar night, two days", 21, 12, 24, 80, 15, 15, 2880, 0, 0, 1, 24, 0, 1},
  };
  for (const auto& c : cases) {
    const DaylightShares s = DaylightFraction(c.day, c.month, c.hour, c.latitude, c.longitude,
                                              c.meridian, c.intervalMinutes, c.minToIntEndHours);
    EXPECT_NEAR(s.daylightShare, c.daylight, 1e-6) << c.what;
    EXPECT_NEAR(s.nightShare, c.night, 1e-6) << c.what;
    EXPECT_NEAR(s.hoursBeforeSunrise, c.before, 1e-5) << c.what;
    EXPECT_NEAR(s.hoursAfterSunset, c.after, 1e-5) << c.what;
    EXPECT_EQ(s.nightFlag, c.nightFlag) << c.what;
    // Sunrise has to be a time of day in the polar rows too, although SunriseSunset reports -1
    // there.
    EXPECT_GE(s.sunrise, 0) << c.what;
    EXPECT_LT(s.sunrise, 24) << c.what;
  }
}

TEST(SunGeometry, DaylightFractionMatchesTheSunAboveTheHorizon) {
  // Share of the step with the sun up, sampled from the vector form.
  struct Case {
    int day, month, hour;
    double latitude, longitude, meridian, intervalMinutes;
  };
  const std::vector<Case> cases = {
      {21, 6, 24, 50, 10, 15, 1440}, {21, 12, 24, 50, 10, 15, 1440},
      {1, 9, 24, -35, 150, 150, 1440}, {21, 6, 6, 50, 10, 15, 180},
      {21, 6, 21, 50, 10, 15, 180},  {10, 10, 24, 65, -20, 0, 1440},
      {10, 10, 9, 65, -20, 0, 360},
  };
  for (const auto& c : cases) {
    const DaylightShares s =
        DaylightFraction(c.day, c.month, c.hour, c.latitude, c.longitude, c.meridian,
                         c.intervalMinutes, 0);
    const double hours = c.intervalMinutes / 60;
    const int samples = 20000;
    int up = 0;
    for (int i = 0; i < samples; ++i) {
      // Samples sit in the middle of equal slices of the step, so neither end is favoured. One
      // sample is 1/20000 of the step, well inside the tolerance of 1e-3 on the share.
      const double t = c.hour - hours + (i + 0.5) * hours / samples;
      if (IndependentSun(c.day, c.month, c.latitude, c.longitude, c.meridian, t).elevation > 0) {
        ++up;
      }
    }
    const double expected = static_cast<double>(up) / samples;
    // Makes sure the step really contains a sunrise or sunset; a step wholly in light or dark
    // would say little about where the edges lie.
    ASSERT_GT(expected, 0.05);
    ASSERT_LT(expected, 0.95);
    EXPECT_NEAR(s.daylightShare, expected, 1e-3) << c.latitude << " " << c.hour;
    EXPECT_NEAR(s.daylightShare + s.nightShare, 1, 1e-6);
    EXPECT_EQ(s.nightFlag, 0);
  }
}

}  // namespace
}  // namespace quellix

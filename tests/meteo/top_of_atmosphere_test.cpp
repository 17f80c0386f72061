// The bound of the global radiation against an independent sun (tests/meteo/solar_reference.h):
// never below what the top of the atmosphere receives in a step dated on the day, at any latitude,
// date, zone and hour, and no looser than its stated margins for refraction and twilight.
#include "meteo/top_of_atmosphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/meteo/solar_reference.h"

namespace quellix {
namespace {

using testing::JulianDayAtMidnight;
using testing::MinuteSuns;
using testing::ReferenceSunAt;

int DaysInMonth(int year, int month) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month];
}

// Every stride-th day of the year from 1 January, and the solstices and equinoxes.
struct Date {
  int year, month, day;
};
std::vector<Date> DatesOf(int year, int stride) {
  std::vector<Date> dates;
  int count = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= DaysInMonth(year, month); ++day) {
      const bool turn = (day == 20 || day == 21) && month % 3 == 0;
      if (count++ % stride == 0 || turn) dates.push_back({year, month, day});
    }
  }
  return dates;
}

std::vector<double> Latitudes() {
  std::vector<double> latitudes;
  for (int k = -18; k <= 18; ++k) latitudes.push_back(5.0 * k);
  for (double extra : {-67.5, -66.5, 66.5, 67.5}) latitudes.push_back(extra);
  return latitudes;
}

TEST(TopOfAtmosphere, AlmanacSunFollowsTheReferenceSun) {
  double worstDeclination = 0;
  double worstFactor = 0;
  for (int year = 1950; year <= 2050; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); day += 6) {
        const double noon = DaysFromJ2000Noon(year, month, day);
        EXPECT_EQ(noon, JulianDayAtMidnight(year, month, day) + 0.5 - 2451545);
        for (double hour : {0.0, 0.3}) {
          const AlmanacSun sun = SunOfInstant(noon + hour);
          const testing::ReferenceSun reference = ReferenceSunAt(2451545 + noon + hour);
          worstDeclination = std::max(
              worstDeclination, std::fabs(sun.declination * 180 / M_PI - reference.declination));
          worstFactor = std::max(worstFactor,
                                 std::fabs(sun.distanceFactor / reference.distanceFactor - 1));
        }
      }
    }
  }
  EXPECT_LT(worstDeclination, 0.015);  // degrees
  EXPECT_LT(worstFactor, 2e-4);
  // Centuries away; beyond 1600..2399 the date of a year of that span stands in, the calendar
  // drifting from the seasons by some 0.12 days and the perihelion moving by 7 degrees in 400
  // years.
  for (int year : {1601, 1750, 2250, 2399, 1200, 2650}) {
    for (int month = 1; month <= 12; ++month) {
      const double noon = JulianDayAtMidnight(year, month, 15) + 0.5;
      const AlmanacSun sun = SunOfInstant(DaysFromJ2000Noon(year, month, 15));
      EXPECT_NEAR(sun.declination * 180 / M_PI, ReferenceSunAt(noon).declination,
                  year >= 1600 && year < 2400 ? 0.05 : 0.3)
          << "15." << month << "." << year;
    }
  }
  // The true calendar: the leap day, a day beyond the month's end, a year carried into
  // 1600..2399 by whole 400-year cycles.
  EXPECT_EQ(DaysFromJ2000Noon(2000, 1, 1), 0);
  EXPECT_EQ(DaysFromJ2000Noon(2000, 3, 1), 60);
  EXPECT_EQ(DaysFromJ2000Noon(2001, 3, 1), 425);
  EXPECT_EQ(DaysFromJ2000Noon(2001, 2, 29), DaysFromJ2000Noon(2001, 3, 1));
  EXPECT_EQ(DaysFromJ2000Noon(2001, 4, 31), DaysFromJ2000Noon(2001, 5, 1));
  EXPECT_EQ(DaysFromJ2000Noon(1999, 12, 31), -1);
  EXPECT_EQ(DaysFromJ2000Noon(2399, 12, 31) - DaysFromJ2000Noon(1600, 1, 1), 2 * 146097 - 1);
  EXPECT_EQ(DaysFromJ2000Noon(2400, 7, 4), DaysFromJ2000Noon(1600, 7, 4));
  EXPECT_EQ(DaysFromJ2000Noon(1599, 12, 31), DaysFromJ2000Noon(2399, 12, 31));
  EXPECT_EQ(DaysFromJ2000Noon(9999, 12, 31), DaysFromJ2000Noon(1999, 12, 31));
  EXPECT_EQ(DaysFromJ2000Noon(-5, 1, 1), DaysFromJ2000Noon(2395, 1, 1));
  for (int year : {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    const double days = DaysFromJ2000Noon(year, 6, 1);
    EXPECT_GE(days, DaysFromJ2000Noon(1600, 1, 1));
    EXPECT_LE(days, DaysFromJ2000Noon(2399, 12, 31));
  }
}

// What the top of the atmosphere receives, the reference sun moving minute by minute through the
// day: a daily record whose day ends at any full hour from 6 h UT on the date to 18 h UT of the
// next day (zones up to 18 hours either side of UT), a step of two days the same, and a step of
// 10, 60 or 180 minutes at any minute within half an hour of solar noon of the local day at four
// longitudes (the most of such a window lies around noon). The bound of each lies above the
// most of them.
TEST(TopOfAtmosphere, NeverBelowWhatTheSunGives) {
  const std::vector<double> latitudes = Latitudes();
  const double longitudes[] = {-180, -90, 0, 90};
  const int shortSteps[] = {10, 60, 180};
  double closest = 1e300;  // the smallest bound less what it bounds, Wh/m2
  std::string closestAt;
  int datesWithSunUp = 0;
  for (int year : {2000, 2003, 2100}) {
    for (const Date& date : DatesOf(year, 4)) {
      const MinuteSuns suns(date.year, date.month, date.day, 2, 1);
      // Solar noon of the local day at each longitude, minutes from 0:00 UT of the date.
      std::vector<int> noons;
      for (double longitude : longitudes) {
        const int localStart = static_cast<int>(-4 * longitude);
        noons.push_back(suns.SolarNoon(longitude, localStart - 180, localStart + 1440 + 180));
      }
      for (double latitude : latitudes) {
        const std::string where = std::to_string(date.day) + "." + std::to_string(date.month) +
                                  "." + std::to_string(date.year) + " at " +
                                  std::to_string(latitude);
        auto check = [&](int minutes, double received) {
          const double bound =
              TopOfAtmosphereOfStep(date.year, date.month, date.day, latitude, minutes);
          EXPECT_GE(bound, received) << minutes << " minutes on " << where;
          if (received > 0 && bound - received < closest) {
            closest = bound - received;
            closestAt = std::to_string(minutes) + " minutes on " + where;
          }
        };
        const std::vector<double> atGreenwich = suns.TopOfAtmosphereSums(latitude, 0);
        double day = 0;
        double twoDays = 0;
        for (int end = 6 * 60; end <= 42 * 60; end += 60) {
          day = std::max(day, suns.Window(atGreenwich, end - 1440, end));
          twoDays = std::max(twoDays, suns.Window(atGreenwich, end - 2880, end));
        }
        check(1440, day);
        check(2880, twoDays);
        if (day > 0) ++datesWithSunUp;
        for (std::size_t l = 0; l < noons.size(); ++l) {
          // The four hours around noon.
          const int noon = noons[l];
          const MinuteSuns::Place place = MinuteSuns::PlaceAt(latitude, longitudes[l]);
          std::vector<double> sums = {0};
          for (int minute = noon - 240; minute < noon + 240; ++minute) {
            const int k = minute - suns.firstMinute();
            sums.push_back(sums.back() + suns.Factor(k) *
                                             std::max(0.0, suns.ZenithCosine(k, place)) / 60);
          }
          for (int minutes : shortSteps) {
            double most = 0;
            for (int start = noon - minutes - 30; start <= noon + 30; ++start) {
              most = std::max(most, sums[static_cast<std::size_t>(start + minutes - noon + 240)] -
                                        sums[static_cast<std::size_t>(start - noon + 240)]);
            }
            check(minutes, most);
          }
        }
      }
    }
  }
  EXPECT_GT(datesWithSunUp, 5000);
  // A margin is left everywhere: the declination and the zones alone are not what keeps it up.
  EXPECT_GT(closest, 1) << closestAt;
}

// The stated margins computed another way: the reference sun at noon UT of the day before, of
// the date and of the day after, held through a window centred on solar noon and integrated
// over the hour angle, with the sun up from -0.833 degrees and the margin for twilight from -6
// degrees. The bound is the most of these, so no looser than it says.
TEST(TopOfAtmosphere, NoLooserThanItsMargins) {
  const double lift = std::sin(0.833 * M_PI / 180);
  const double twilight = std::sin(-6 * M_PI / 180);
  auto withMargins = [&](double julianDay, double latitude, double hours) {
    const testing::ReferenceSun sun = ReferenceSunAt(julianDay);
    const double phi = latitude * M_PI / 180;
    const double delta = sun.declination * M_PI / 180;
    const int samples = 4000;
    const double half = M_PI * std::min(hours, 24.0) / 24;
    double sum = 0;
    for (int i = 0; i < samples; ++i) {
      const double omega = -half + (i + 0.5) * 2 * half / samples;
      const double sine = std::sin(phi) * std::sin(delta) +
                          std::cos(phi) * std::cos(delta) * std::cos(omega);
      if (sine > -lift) sum += kBoundSolarConstant * sun.distanceFactor * (sine + lift);
      if (sine > twilight) sum += kTwilightMargin;
    }
    return sum * std::min(hours, 24.0) / samples;
  };
  for (int year : {2000, 2003}) {
    for (const Date& date : DatesOf(year, 9)) {
      const double noon = JulianDayAtMidnight(date.year, date.month, date.day) + 0.5;
      for (double latitude : Latitudes()) {
        for (int minutes : {60, 1440}) {
          double most = 0;
          for (int shift : {-1, 0, 1}) {
            most = std::max(most, withMargins(noon + shift, latitude, minutes / 60.0));
          }
          const double bound =
              TopOfAtmosphereOfStep(date.year, date.month, date.day, latitude, minutes);
          EXPECT_NEAR(bound, most, 0.005 * most + 10 * minutes / 1440.0)
              << minutes << " minutes on " << date.day << "." << date.month << "." << date.year
              << " at " << latitude;
        }
      }
    }
  }
  // About 12,300 Wh/m2 in late June at 47 degrees north, 2,930 in December.
  EXPECT_NEAR(TopOfAtmosphereOfStep(2001, 6, 21, 47, 1440), 12300, 50);
  EXPECT_NEAR(TopOfAtmosphereOfStep(2001, 12, 21, 47, 1440), 2930, 20);
}

TEST(TopOfAtmosphere, PolarNightStepsAndDatesThatAreNone) {
  // The sun 13 degrees below the horizon at noon: no sun, no twilight. At 70 degrees it comes
  // within 3.5 degrees of the horizon around noon: the margin alone, for some four hours.
  EXPECT_EQ(TopOfAtmosphereOfStep(2001, 12, 21, 80, 1440), 0);
  EXPECT_EQ(TopOfAtmosphereOfStep(2001, 6, 21, -80, 60), 0);
  const double seventy = TopOfAtmosphereOfStep(2001, 12, 21, 70, 1440);
  EXPECT_GT(seventy, 0);
  EXPECT_LT(seventy, kTwilightMargin * 8);
  // A step of several days is the sum of its days, back over the end of a year and February.
  auto day = [](int y, int m, int d) { return TopOfAtmosphereOfStep(y, m, d, 47, 1440); };
  EXPECT_DOUBLE_EQ(TopOfAtmosphereOfStep(2001, 1, 2, 47, 2880), day(2001, 1, 2) + day(2001, 1, 1));
  EXPECT_DOUBLE_EQ(TopOfAtmosphereOfStep(2001, 1, 1, 47, 2880),
                   day(2001, 1, 1) + day(2000, 12, 31));
  EXPECT_DOUBLE_EQ(TopOfAtmosphereOfStep(2000, 3, 1, 47, 4320),
                   day(2000, 3, 1) + day(2000, 2, 29) + day(2000, 2, 28));
  // Part of a day counts as one.
  EXPECT_DOUBLE_EQ(TopOfAtmosphereOfStep(2001, 1, 2, 47, 2000), day(2001, 1, 2) + day(2001, 1, 1));
  // No step, no date: no bound.
  EXPECT_TRUE(std::isinf(TopOfAtmosphereOfStep(2001, 6, 21, 47, 0)));
  EXPECT_TRUE(std::isinf(TopOfAtmosphereOfStep(2001, 13, 21, 47, 60)));
  EXPECT_TRUE(std::isinf(TopOfAtmosphereOfStep(2001, 6, 0, 47, 60)));
  EXPECT_TRUE(std::isinf(TopOfAtmosphereOfStep(2001, 6, 32, 47, 60)));
}

}  // namespace
}  // namespace quellix

// Station values above what their quantity can be, let through by wide limits: the global
// radiation of a step above what the top of the atmosphere receives on that day at the
// catchment's latitude (a file in kJ/m2), told at the first such value and counted at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "meteo/top_of_atmosphere.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/meteo/solar_reference.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

// Daily global radiation of three stations, Wh/m2, 18 to 23 December 2000: below the 2,920 or
// so of the bound at 47 degrees north (2,550 reach the top of the atmosphere), also at 3.6
// times (kJ/m2) on every day but the 20th (station 3), the 21st (stations 1, 2) and the 23rd
// (station 1).
const std::vector<std::vector<double>> kDecember = {{400, 600, 500}, {700, 300, 650},
                                                    {500, 450, 850}, {900, 880, 100},
                                                    {600, 200, 300}, {1200, 500, 400}};

struct Consoles {
  std::string steps;  // the console of the steps
  std::string end;    // of the end of the run
};

// Runs the records through a global radiation input of the nearest station at the latitude,
// one station for each value of a record.
Consoles RunRadiation(const std::vector<StationRecord>& records, double latitude) {
  TempDir dir;
  MeteoWorld world(2, 2, 1000, 2000, 100);
  world.latitude = static_cast<float>(latitude);
  world.start = records.front().date;
  world.end = records.back().date;
  MeteoSection section;
  section.name = "global_radiation";
  section.method = 4;
  section.stationLines = {"x"};
  section.nodata = "1e9";  // a summer's day in kJ/m2 is no missing value
  std::vector<double> altitudes, x, y;
  for (std::size_t k = 0; k < records.front().values.size(); ++k) {
    altitudes.push_back(500 + 100.0 * k);
    x.push_back(1000 + 100.0 * (k % 2));
    y.push_back(2000 - 100.0 * (k % 3));
  }
  std::ostringstream console;
  auto built =
      BuildInput(world, dir, section, {StationFileText(altitudes, x, y, records)}, &console);
  EXPECT_EQ(built.code, 0) << console.str();
  if (built.code != 0) return {};
  built.input->SetReady(1);
  console.str("");
  for (std::size_t d = 0; d < records.size(); ++d) {
    if (d > 0) built.input->NextStep();
    testing::Step(*built.input);
  }
  Consoles run;
  run.steps = console.str();
  console.str("");
  built.input->FreeMemory();
  run.end = console.str();
  return run;
}

Consoles RunDecember(double factor, double latitude) {
  std::vector<StationRecord> records;
  for (std::size_t d = 0; d < kDecember.size(); ++d) {
    StationRecord record{StepDate{24, 18 + static_cast<int>(d), 12, 2000}, {}};
    for (double value : kDecember[d]) record.values.push_back(value * factor);
    records.push_back(record);
  }
  return RunRadiation(records, latitude);
}

TEST(StationCeiling, DailyRadiationInKilojoulesAboveTheTopOfTheAtmosphere) {
  const double bound20 = TopOfAtmosphereOfStep(2000, 12, 20, 47, 1440);
  const double bound23 = TopOfAtmosphereOfStep(2000, 12, 23, 47, 1440);
  // FAO-56's extraterrestrial radiation of 20 December at 47 degrees north, 9.22 MJ/m2, and the
  // margins for refraction and twilight, some 20 W/m2 each over the 8.5 and 10 hours of sun and
  // twilight.
  EXPECT_GT(bound20, 9.22e6 / 3600 + 300);
  EXPECT_LT(bound20, 9.22e6 / 3600 + 420);
  const Consoles kilojoules = RunDecember(3.6, 47);
  EXPECT_EQ(kilojoules.steps,
            Printf("warning: station 3 of global_radiation gives 3060 on 20.12.2000 hour 24, "
                   "above %g Wh/m2, what the top of the atmosphere receives on that day at "
                   "latitude 47 (a value in kJ/m2 is 3.6 times that in Wh/m2): the cells take it "
                   "as it is\n",
                   bound20));
  EXPECT_EQ(kilojoules.end,
            Printf("warning: 4 station values of global_radiation lay above what the top of the "
                   "atmosphere receives on their day at latitude 47 (Wh/m2), the first at "
                   "station 3 on 20.12.2000 hour 24 (above %g), the farthest out 4320 (above "
                   "%g): the cells took them as they were\n",
                   bound20, bound23));
  // The same values in Wh/m2 run as they are, and so do the kilojoules where the sun stands
  // higher at noon in December.
  EXPECT_EQ(RunDecember(1, 47).steps + RunDecember(1, 47).end, "");
  const Consoles south = RunDecember(3.6, 20);
  EXPECT_EQ(south.steps + south.end, "");
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month];
}

// Honest global radiation of the days from the first on, in daily or hourly records dated in UT
// at longitude 0 (hour 24 ends the day), Wh/m2 times factor: per station its clearness times
// what the reference sun gives the top of the atmosphere in the step, and 10 W/m2 of twilight
// while the sun's centre stands less than 6 degrees below the horizon.
std::vector<StationRecord> HonestRadiation(StepDate first, int days, int stepMinutes,
                                           double latitude, const std::vector<double>& clearness,
                                           double factor) {
  const double twilightEnd = std::sin(-6 * M_PI / 180);
  const auto place = testing::MinuteSuns::PlaceAt(latitude, 0);
  std::vector<StationRecord> records;
  StepDate date = first;
  for (int n = 0; n < days; ++n) {
    const testing::MinuteSuns suns(date.year, date.month, date.day, 0, 0);
    for (int end = stepMinutes; end <= 1440; end += stepMinutes) {
      double top = 0;
      double twilight = 0;
      for (int k = end - stepMinutes; k < end; ++k) {
        const double cosine = suns.ZenithCosine(k, place);
        if (cosine > 0) top += suns.Factor(k) * cosine / 60;
        if (cosine <= 0 && cosine > twilightEnd) twilight += 10.0 / 60;
      }
      StationRecord record{StepDate{end / 60, date.day, date.month, date.year}, {}};
      for (double c : clearness) record.values.push_back((c * top + twilight) * factor);
      records.push_back(record);
    }
    if (++date.day > DaysInMonth(date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
  return records;
}

// Far north and south the sun stands low for weeks before and after the polar night: a clear sky
// there passes as it is, daily and hourly.
TEST(StationCeiling, HonestRadiationOfHighLatitudesRunsAsItIs) {
  for (double latitude : {70.0, 67.5, -70.0}) {
    SCOPED_TRACE(latitude);
    const Consoles daily = RunRadiation(
        HonestRadiation(StepDate{24, 1, 1, 2001}, 365, 1440, latitude, {0.6, 0.75}, 1), latitude);
    EXPECT_EQ(daily.steps + daily.end, "");
  }
  const Consoles hourly = RunRadiation(
      HonestRadiation(StepDate{1, 1, 10, 2001}, 166, 60, 70, {0.6, 0.75}, 1), 70);
  EXPECT_EQ(hourly.steps + hourly.end, "");
}

// A year of daily kJ/m2 at 47 degrees north: every day of the stations of clearness 0.4 and more
// is told, none of the one of 0.2 (0.72 of the top of the atmosphere in kJ/m2).
TEST(StationCeiling, DailyKilojoulesOfAYearAreTold) {
  const std::vector<double> clearness = {0.2, 0.4, 0.6, 0.75};
  const Consoles kilojoules = RunRadiation(
      HonestRadiation(StepDate{24, 1, 1, 2001}, 365, 1440, 47, clearness, 3.6), 47);
  const std::string firstLine = "warning: station 2 of global_radiation gives ";
  EXPECT_EQ(kilojoules.steps.substr(0, firstLine.size()), firstLine) << kilojoules.steps;
  EXPECT_NE(kilojoules.steps.find(" on 01.01.2001 hour 24, above "), std::string::npos);
  const std::string count =
      "warning: 1095 station values of global_radiation lay above what the top of the "
      "atmosphere receives on their day at latitude 47 (Wh/m2), the first at station 2 on "
      "01.01.2001 hour 24 (above ";
  EXPECT_EQ(kilojoules.end.substr(0, count.size()), count) << kilojoules.end;
  const Consoles wattHours = RunRadiation(
      HonestRadiation(StepDate{24, 1, 1, 2001}, 365, 1440, 47, clearness, 1), 47);
  EXPECT_EQ(wattHours.steps + wattHours.end, "");
}

}  // namespace
}  // namespace quellix

// Station values above what their quantity can be, let through by wide limits: the global
// radiation of a step above what the top of the atmosphere receives on that day at the
// catchment's latitude (a file in kJ/m2), told at the first such value and counted at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/sun_geometry.h"
#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

// Daily global radiation of three stations, Wh/m2, 18 to 23 December 2000: below the 2,560 or
// so that reach the top of the atmosphere at 47 degrees north, also at 3.6 times (kJ/m2) on
// every day but the 20th (station 3), the 21st (stations 1, 2) and the 23rd (station 1).
const std::vector<std::vector<double>> kDecember = {{400, 600, 500}, {700, 300, 650},
                                                    {500, 450, 760}, {800, 790, 100},
                                                    {600, 200, 300}, {1200, 500, 400}};

struct Consoles {
  std::string steps;  // the console of the steps
  std::string end;    // of the end of the run
};

Consoles RunDecember(double factor, double latitude) {
  TempDir dir;
  MeteoWorld world(2, 2, 1000, 2000, 100);
  world.latitude = static_cast<float>(latitude);
  world.start = StepDate{24, 18, 12, 2000};
  world.end = StepDate{24, 23, 12, 2000};
  MeteoSection section;
  section.name = "global_radiation";
  section.method = 4;
  section.stationLines = {"x"};
  std::vector<StationRecord> records;
  for (std::size_t d = 0; d < kDecember.size(); ++d) {
    StationRecord record{StepDate{24, 18 + static_cast<int>(d), 12, 2000}, {}};
    for (double value : kDecember[d]) record.values.push_back(value * factor);
    records.push_back(record);
  }
  std::ostringstream console;
  auto built = BuildInput(world, dir, section,
                          {StationFileText({500, 600, 700}, {1000, 1100, 1000},
                                           {2000, 2000, 1900}, records)},
                          &console);
  EXPECT_EQ(built.code, 0) << console.str();
  if (built.code != 0) return {};
  built.input->SetReady(1);
  console.str("");
  for (std::size_t d = 0; d < kDecember.size(); ++d) {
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

TEST(StationCeiling, DailyRadiationInKilojoulesAboveTheTopOfTheAtmosphere) {
  const double bound20 = TopOfAtmosphereOfStep(20, 12, 47, 1440);
  const double bound23 = TopOfAtmosphereOfStep(23, 12, 47, 1440);
  // FAO-56's extraterrestrial radiation of 20 December at 47 degrees north: 9.22 MJ/m2.
  EXPECT_NEAR(bound20, 9.22e6 / 3600, 0.015 * bound20);
  const Consoles kilojoules = RunDecember(3.6, 47);
  EXPECT_EQ(kilojoules.steps,
            Printf("warning: station 3 of global_radiation gives 2736 on 20.12.2000 hour 24, "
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

}  // namespace
}  // namespace quellix

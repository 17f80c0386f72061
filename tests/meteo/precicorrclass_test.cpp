// The precipitation correction with real inputs: the factor of each precipitation station from
// the temperature and wind speed the inputs give at its place, the all-equal flag of the
// corrected record, the refit of the regression lines for methods 2 and 3, and the switches that
// leave everything alone.
#include "meteo/precicorrclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/meteo/reference_tools.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::ResultGrid;
using testing::Step;
using testing::HourAfter;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::RegressionRecord;
using testing::RegressionText;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};
// Threshold 0.5 degC; rain 1.1 + 0.02 u, snow 1.3 + 0.1 u.
const char* kSection = "[precipitation_correction]\n1 do_it\n0.5\n1.1\n0.02\n1.3\n0.1\n";

// Four stations; every input has them at the same places, so the nearest-station value of an
// input at a station is that station's own value.
const std::vector<double> kX = {1050, 1250, 1150, 1350}, kY = {2050, 2050, 2250, 2250};
const std::vector<double> kZ = {500, 600, 700, 800};

std::string Stations(const std::vector<std::vector<double>>& records) {
  std::vector<StationRecord> r;
  for (std::size_t t = 0; t < records.size(); ++t) {
    r.push_back({HourAfter(kStart, static_cast<int>(t)), records[t]});
  }
  return StationFileText(kZ, kX, kY, r);
}

struct CorrectionRun {
  MeteoWorld world{3, 4, 1000, 2000, 100};
  TempDir dir;
  std::vector<std::unique_ptr<meteointerpol>> inputs{1};
  std::vector<std::string> names{""};
  std::ostringstream console;
  std::vector<std::unique_ptr<TempDir>> inputDirs;  // one per input: its files are read on

  meteointerpol& Add(MeteoSection section, const std::vector<std::string>& stationTexts) {
    inputDirs.push_back(std::make_unique<TempDir>());
    auto built = BuildInput(world, *inputDirs.back(), section, stationTexts, &console);
    EXPECT_EQ(built.code, 0) << built.console;
    inputs.push_back(std::move(built.input));
    names.push_back(section.name);
    return *inputs.back();
  }
  meteointerpol& AddStations(const std::string& name, int method,
                             const std::vector<std::vector<double>>& records) {
    MeteoSection section;
    section.name = name;
    section.method = method;
    return Add(section, {Stations(records)});
  }
  std::unique_ptr<precicorrclass> Correction(const std::string& section = kSection) {
    const std::string control = dir.Write("correction.$$$", "[general]\n\n" + section);
    const int count = static_cast<int>(inputs.size()) - 1;
    auto correction = std::make_unique<precicorrclass>(console, &inputs, names, control, 0, count,
                                                       world.regionCount, nullptr, nullptr);
    correction->SetMaxElevation(3000);
    return correction;
  }
};

// Rain or snow by the temperature at each station (above, at, below the threshold), the factor
// by its wind speed; without a temperature input always rain, without a wind input the constant
// of the pair; a missing value stays missing.
TEST(precicorrclass, StationFactorsByTemperatureAndWind) {
  const double rain = 1.1, snow = 1.3;
  struct Case {
    const char* name;
    bool temperature, wind;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"temperature and wind", true, true,
       {10 * (rain + 0.02 * 3), 20 * (snow + 0.1 * 1), 30 * (snow + 0.1 * 5), -10000}},
      {"no temperature input", false, true,
       {10 * (rain + 0.02 * 3), 20 * (rain + 0.02 * 1), 30 * (rain + 0.02 * 5), -10000}},
      {"no wind input", true, false, {10 * rain, 20 * snow, 30 * snow, -10000}},
      {"neither", false, false, {10 * rain, 20 * rain, 30 * rain, -10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorrectionRun run;
    meteointerpol& precipitation =
        run.AddStations("precipitation", 4, {{10, 20, 30, -99999}, {5, 5, 5, 5}});
    // Above, at and below the threshold; the fourth station's is irrelevant (missing value).
    if (c.temperature) run.AddStations("temperature", 4, {{2, 0.5, -4, 9}, {2, 0.5, -4, 9}});
    if (c.wind) run.AddStations("wind_speed", 4, {{3, 1, 5, 2}, {3, 1, 5, 2}});
    auto correction = run.Correction();
    ASSERT_EQ(correction->IsOn(), 1);
    correction->CorrectPrecipitation();
    const double* values = precipitation.StationFileAt(0)->values();
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(values[i], c.expected[i - 1], 1e-9) << "station " << i;
    const double temperatures[] = {2, 0.5, -4, 9};
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(correction->StationTemperatures()[i], c.temperature ? temperatures[i - 1] : 1.5);
    }
  }
}

// Equal values at every station differ once corrected: the record no longer takes the shortcut
// and each cell gets the corrected value of its nearest station.
TEST(precicorrclass, AllEqualFlagOfTheCorrectedRecord) {
  CorrectionRun run;
  meteointerpol& precipitation = run.AddStations("precipitation", 4, {{1, 1, 1, 1}, {5, 5, 5, 5}});
  run.AddStations("temperature", 4, {{2, -4, 2, -4}, {2, -4, 2, -4}});
  auto correction = run.Correction();
  precipitation.NextStep();
  ASSERT_TRUE(precipitation.StationFileAt(0)->allEqual());
  correction->CorrectPrecipitation();
  EXPECT_FALSE(precipitation.StationFileAt(0)->allEqual());
  Step(precipitation);
  float** grid = ResultGrid(run.world, "precipitation");
  // Cell (3, 1) at (1000, 2000) is nearest to station 1 (rain), cell (3, 4) at (1300, 2000) to
  // station 2 (snow).
  EXPECT_FLOAT_EQ(grid[3][1], 5 * 1.1f);
  EXPECT_FLOAT_EQ(grid[3][4], 5 * 1.3f);
}

// do_it 0 changes nothing and writes no notice; without an input named exactly "precipitation"
// the notice goes to "modell.log" and nothing is corrected.
TEST(precicorrclass, SwitchedOffOrWithoutPrecipitation) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "do_it 0" : "no precipitation input");
    CorrectionRun run;
    testing::WorkingDirectory here(run.dir.path());
    meteointerpol& rain = run.AddStations(named ? "precipitation" : "Precipitation", 4,
                                          {{10, 20, 30, 40}});
    auto correction = run.Correction(named ? "[precipitation_correction]\n0\n0.5\n1.1\n0.02\n1.3\n0.1\n"
                                           : kSection);
    EXPECT_EQ(correction->IsOn(), 0);
    correction->CorrectPrecipitation();
    EXPECT_EQ(rain.StationFileAt(0)->values()[2], 20);
    const bool logged = std::filesystem::exists(run.dir.File("modell.log"));
    EXPECT_EQ(logged, !named);
    if (!named) {
      EXPECT_EQ(testing::ReadFile(run.dir.File("modell.log")),
                "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in " +
                    run.dir.File("correction.$$$") + " nicht gefunden wurde!\n\n");
    }
  }
}

// With no wind input and the temperature above the threshold everywhere the factor is the rain
// constant c: lines that join at h1 and h2 come back times c (ranges 1 and 3 against
// numpy.polyfit of their 11 samples), and the cells of the step follow. Method 3 also corrects
// its stations.
TEST(precicorrclass, RefitOfTheRegressionLines) {
  const bool numpy = testing::Available("/usr/bin/python3 -c 'import numpy'");
  RegressionLine line;
  line.a1 = 2, line.b1 = 0.004f, line.h1 = 500;   // 4 at h1
  line.a3 = 1, line.b3 = 0.003f, line.h2 = 1500;  // 5.5 at h2
  line.b2 = 0.0015f, line.a2 = 3.25f;             // joins both
  line.trendConstant = -10000;
  const double c = 1.1;
  for (const int method : {2, 3}) {
    SCOPED_TRACE("method " + std::to_string(method));
    CorrectionRun run;
    MeteoSection section;
    section.name = "precipitation";
    section.method = method;
    section.regressionFiles = {run.dir.Write("rain.reg", RegressionText({{kStart, line}}))};
    std::vector<std::string> stations;
    if (method == 3) stations.push_back(Stations({{10, 20, 30, 40}}));
    meteointerpol& precipitation = run.Add(section, stations);
    run.AddStations("temperature", 4, {{12, 12, 12, 12}});
    auto correction = run.Correction();
    correction->CorrectPrecipitation();

    const RegressionLine& fitted = *precipitation.RegressionLineAt(1);
    const float original[6] = {line.a1, line.b1, line.a2, line.b2, line.a3, line.b3};
    const float got[6] = {fitted.a1, fitted.b1, fitted.a2, fitted.b2, fitted.a3, fitted.b3};
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(got[k], c * original[k], 1e-5 * std::fabs(c * original[k]) + 1e-7) << k;
    }
    EXPECT_EQ(fitted.h1, 500);
    EXPECT_EQ(fitted.h2, 1500);
    if (method == 3) {
      EXPECT_NEAR(precipitation.StationFileAt(0)->values()[3], 33, 1e-9);
    }

    if (numpy) {
      // numpy.polyfit of the 11 samples of range 1 (0..500) and range 3 (1500..3000).
      std::string script = "import numpy\n";
      for (const auto& [z0, zTop, a, b] : {std::tuple{0.0, 500.0, line.a1, line.b1},
                                           std::tuple{1500.0, 3000.0, line.a3, line.b3}}) {
        script += Printf(
            "z = numpy.linspace(%.17g, %.17g, 11)\n"
            "b, a = numpy.polyfit(z, %.17g * (%.17g + %.17g * z), 1)\nprint(repr(a), repr(b))\n",
            z0, zTop, c, static_cast<double>(a), static_cast<double>(b));
      }
      const std::vector<double> fit = testing::PythonNumbers(script);
      ASSERT_EQ(fit.size(), 4u);
      EXPECT_NEAR(fitted.a1, fit[0], 1e-5);
      EXPECT_NEAR(fitted.b1, fit[1], 1e-8);
      EXPECT_NEAR(fitted.a3, fit[2], 1e-5);
      EXPECT_NEAR(fitted.b3, fit[3], 1e-8);
    }

    if (method == 2) {
      Step(precipitation);
      const double z = run.world.elevation[2][3];  // 520 m: range 2
      EXPECT_NEAR(ResultGrid(run.world, "precipitation")[2][3], c * (line.a2 + line.b2 * z), 1e-4);
    }
  }
  if (!numpy) GTEST_SKIP() << "numpy not installed: the lines were checked against c only";
}

}  // namespace
}  // namespace quellix

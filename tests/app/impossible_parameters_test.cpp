// Parameters no catchment can have, written into the example's control file: the set-up ends
// with the code of an unreadable value of that table or section and names the value, its row and
// its column, before the first step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;

using Replacements = std::vector<std::pair<std::string, std::string>>;

// A run of the example in catchment with `from`, which its control file holds once, replaced by
// `to`, and so each pair of further.
testing::RunResult RunWith(const fs::path& catchment, const std::string& from,
                           const std::string& to, const Replacements& further = {}) {
  std::string changed = testing::ReadFile((catchment / "catchment.cntrl").string());
  Replacements all = {{from, to}};
  all.insert(all.end(), further.begin(), further.end());
  for (const auto& [was, is] : all) {
    const std::size_t at = changed.find(was);
    EXPECT_NE(at, std::string::npos) << was;
    EXPECT_EQ(changed.find(was, at + 1), std::string::npos) << was;
    if (at != std::string::npos) changed.replace(at, was.size(), is);
  }
  std::ofstream(catchment / "changed.cntrl") << changed;
  return testing::RunProgram({"changed.cntrl"}, catchment);
}

// The sunshine duration under another name: the evapotranspiration, given the radiation alone,
// derives the sunshine through the clear-sky radiation, which takes the transmission.
const Replacements kRadiationAlone = {
    {"sunshine_duration    a meteorological input", "relative_sunshine    a meteorological input"},
    {"[sunshine_duration]", "[relative_sunshine]"}};

TEST(ImpossibleParameters, EndTheSetUpWithTheCodeOfAnUnreadableValue) {
  struct Case {
    const char* name;
    std::string from;  // a text the control file holds once
    std::string to;
    int code;
    std::string message;
    Replacements further = {};
  };
  const std::vector<Case> cases = {
      {"albedo of the rock", "13 rock 0.3 ", "13 rock 1.5 ", 29,
       "impossible value 1.5 at landuse table code 13, Albedo at fix point 1: it must lie between "
       "0 and 1\nlanduse table code 13: some values couldn't be read\n13 rock 1.5 "},
      {"extinction of the forest canopy", "k_extinct = 0.5;", "k_extinct = -0.5;", 110,
       "impossible value -0.5 at multilayer_landuse_table code 12, k_extinct: it must not be "
       "negative\nmultilayer_landuse_table code 12: some parameters couldn't be read\n"},
      {"field capacity of the loam", "5 loam 22 40 ", "5 loam 130 40 ", 30,
       "impossible value 130 at soil table code 5, FCap: it must lie between 0 and 100\n"
       "soil table code 5: some values couldn't be read\n5 loam 130 40"},
      {"conductivity of the sand", "15 35 0.0002 150", "15 35 -0.0002 150", 30,
       "impossible value -0.0002 at soil table code 3, ksat_topmodel: it must not be negative\n"},
      {"water holding of the snow", "0.1     CWH", "-0.1    CWH", 17,
       "impossible value -0.1 at line 7 of [snow_model], CWH: it must not be negative\n"},
      {"albedo of fresh snow", "0.90    ALBsnow_max", "1.5     ALBsnow_max", 17,
       "impossible value 1.5 at line 16 of [snow_model], ALBsnow_max: it must lie between 0 and "
       "1\n"},
      {"old snow brighter than fresh snow", "0.45    ALBsnow_min", "0.95    ALBsnow_min", 17,
       "impossible value 0.95 at line 15 of [snow_model], ALBsnow_min: it must lie between 0 and "
       "0.9\n"},
      {"transmission above 1", "0.72 0.08                  transmission",
       "1.5 0.08                   transmission", 17,
       "impossible value 1.5 at [evapotranspiration], transmission mean: it must lie between 0 "
       "and 1\n",
       kRadiationAlone},
      {"transmission above 1 on part of the year", "0.72 0.08                  transmission",
       "0.72 0.3                   transmission", 17,
       "impossible value 1.02 at [evapotranspiration], transmission mean + amplitude: it must lie "
       "between 0 and 1\n",
       kRadiationAlone},
      {"macropore share above 1", "0.3     share of the excess through macropores",
       "1.5     share of the excess through macropores", 17,
       "impossible value 1.5 at line 8 of [infiltration_model], macropore share: it must lie "
       "between 0 and 1\n"},
      {"lake volume below 0", "V0 = 1191117 ", "V0 = -5 ", 35,
       "impossible value -5 at reservoir 1, V0: it must lie between 0 and 1e+14\n"},
      {"abstraction share of -100 %", "extern $out//abstraction_4.txt 0.2 0.1 0.08",
       "extern $out//abstraction_4.txt 0.2 -1 0.08", 35,
       "impossible value -1 at abstraction 4, fraction: it must lie between 0 and 1\n"},
      {"rule outflow below 0", "1488896 1.2 1.5 ", "1488896 1.2 -1.5 ", 34,
       "impossible value -1.5 at rule table [abstraction_rule_reservoir_1] row 3, column 2: it "
       "must not be negative\n"},
      {"albedo of the lake", "0.08    albedo of open water", "1.08    albedo of open water", 17,
       "impossible value 1.08 at line 3 of [lake_model], Albedo_OpenWater: it must lie between 0 "
       "and 1\n"},
      {"interception capacity", "0.2     SIdicke", "-0.2    SIdicke", 17,
       "impossible value -0.2 at line 11 of [interception_model], SIdicke: it must not be "
       "negative\n"},
      {"interflow storage", "30      25      10      SHmax", "30      -25     10      SHmax", 10,
       "impossible value -25 at row SHmax of [soil_model], subbasin 3: it must not be negative\n"},
      {"initial deficit", "0.3     0.2     0.1     SDini", "0.3     0.2     -0.1    SDini", 10,
       "impossible value -0.1 at row SDini of [soil_model], subbasin 5: it must not be "
       "negative\n"},
      {"share of snowmelt running off", "0.3     0.4     0.5     QDsnow",
       "1.3     0.4     0.5     QDsnow", 10,
       "impossible value 1.3 at row QDsnow of [soil_model], subbasin 1: it must lie between 0 "
       "and 1\n"},
  };
  testing::TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  // Small and short: without the checks every case runs to its end.
  testing::GenerateExample(catchment, {"40", "30", "8", "20"});
  const std::string stepStarted = "interception_model ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunWith(catchment, c.from, c.to, c.further);
    EXPECT_EQ(result.status, c.code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Program aborted with exit code " + std::to_string(c.code)),
              std::string::npos);
    EXPECT_EQ(result.output.find(stepStarted), std::string::npos);  // no step was done
  }
}

// Values beyond what a plant or a store has that a limit of the model takes run: the vegetation
// grids hold the leaf area, cover and root depth of the day within their limits, and a
// recession constant of the direct runoff below 0.001 h is taken as one hour.
TEST(ImpossibleParameters, ValuesALimitOfTheModelTakesRun) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
  };
  const Case cases[] = {
      {"leaf area of the meadow below 0", "366 2 3 3 2 0.05", "366 -0.5 3 3 -0.5 0.05"},
      {"cover of the forest above 1", "1.2 1.2 1 1 1 1 ", "1.2 1.2 1.4 1.4 1 1 "},
      {"root depth of the forest below 0", "1 1 1 1 0.7 0.7 0.7 0.7 ", "1 1 1 1 -1 0.7 0.7 0.7 "},
      {"direct runoff recession of 0 h", "12      8       6       k_ELS_QD",
       "0       8       6       k_ELS_QD"},
  };
  testing::TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  testing::GenerateExample(catchment, {"12", "9", "4", "5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunWith(catchment, c.from, c.to);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("impossible value"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace quellix

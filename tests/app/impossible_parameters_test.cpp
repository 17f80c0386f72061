// Parameters no catchment can have, written into the example's control file: the set-up ends
// with the code of an unreadable value of that table or section and names the value, its row and
// its column, before the first step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;

TEST(ImpossibleParameters, EndTheSetUpWithTheCodeOfAnUnreadableValue) {
  struct Case {
    const char* name;
    std::string from;  // a text the control file holds once
    std::string to;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"root depth of the forest", "1 1 1 1 0.7 0.7 0.7 0.7 ", "1 1 1 1 -1 0.7 0.7 0.7 ", 29,
       "impossible value -1 at landuse table code 12, RootDepth at fix point 1: it must not be "
       "negative\nlanduse table code 12: some values couldn't be read\n12 forest"},
      {"leaf area of the meadow", "366 2 3 3 2 0.05", "366 2 -5 3 2 0.05", 29,
       "impossible value -5 at landuse table code 11, LAI at fix point 2: it must not be "
       "negative\n"},
      {"albedo of the rock", "13 rock 0.3 ", "13 rock 1.5 ", 29,
       "impossible value 1.5 at landuse table code 13, Albedo at fix point 1: it must lie between "
       "0 and 1\n"},
      {"cover of the forest", "1.2 1.2 1 1 1 1 ", "1.2 1.2 1 1 1.1 1 ", 29,
       "impossible value 1.1 at landuse table code 12, VCF at fix point 3: it must lie between 0 "
       "and 1\n"},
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
  const std::string control = testing::ReadFile((catchment / "catchment.cntrl").string());
  const std::string stepStarted = "interception_model ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t at = control.find(c.from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(control.find(c.from, at + 1), std::string::npos);
    std::string changed = control;
    changed.replace(at, c.from.size(), c.to);
    std::ofstream(catchment / "impossible.cntrl") << changed;
    const auto result = testing::RunProgram({"impossible.cntrl"}, catchment);
    EXPECT_EQ(result.status, c.code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Program aborted with exit code " + std::to_string(c.code)),
              std::string::npos);
    EXPECT_EQ(result.output.find(stepStarted), std::string::npos);  // no step was done
  }
}

}  // namespace
}  // namespace quellix

// The lake settings the evapotranspiration and snow modules read at start-up, and the night
// temperature the radiation correction keeps for long steps, also when it is off.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "modules/energy/expokorrklasse.h"
#include "modules/energy/schneemodellklasse.h"
#include "modules/energy/verdunstungsmodellklasse.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// Marks nodata cells in the test grids and is also the nodata value handed to the modules in
// Arguments.
constexpr float N = -9999;

// Makes the test's grids as the model makes its own.
class GridMaker : public memory_handling {
 public:
  explicit GridMaker(std::ostream& out) : memory_handling(out) {}
};

// googletest builds a new fixture for each test, so a test starts with the zone grid alone in the
// table. Within one test the table is shared, and grids added for one case are still there for the
// next.
class ModuleGrids : public ::testing::Test {
 protected:
  // A 3 x 2 grid whose zone grid (entry 1) has one nodata cell.
  ModuleGrids() {
    // Values run row by row, so the third one puts the nodata cell at row 1, column 3.
    Add("[zone_grid]", {1, 1, N, 1, 1, 1});
  }

  // Rows and columns count from 1 while values counts from 0: row 2, column 1 takes values[3]. The
  // table entry gets just the row pointers; the Matrix kept in grids owns the cells.
  void Add(const std::string& name, const std::vector<float>& values) {
    grids.push_back(maker.matrix(1, 2, 1, 3));
    Matrix<float>& grid = grids.back();
    for (int row = 1; row <= 2; ++row) {
      for (int col = 1; col <= 3; ++col) grid[row][col] = values[(row - 1) * 3 + col - 1];
    }
    const int index = table.FirstFree();
    table[index].grid_data = grid.rows();
    table[index].grid_name = name;
  }

  // The result points into the fixture (console, table, zones, records, extents), so a module
  // built from it must not outlive the test.
  ModuleArguments Arguments(const std::string& control) {
    ModuleArguments a;
    a.console = &out;
    a.controlFileName = folder.Write("run.$$$", control);
    a.reportInterval = 24;
    a.gridTable = &table;
    a.zoneIndex = &zones;
    a.zoneRecords = &records;
    a.rowExtents = &extents;
    a.zoneCount = 1;
    a.largestZoneCode = 1;
    a.ncols = 3;
    a.nrows = 2;
    a.cellsize = 100;
    a.nodata = N;
    a.date = StepDate{24, 31, 12, 2001};
    return a;
  }

  // Reports the int thrown by either the constructor or InitLakeModel, and 0 if neither throws.
  // Each call builds its own module, which is destroyed before the code is returned.
  template <class Module>
  int LakeCode(const std::string& control, const char* section) {
    try {
      Module module(Arguments(control), section);
      module.InitLakeModel("[lake_model]");
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // The search starts at entry 1, which leaves 0 free to mean that no entry has this name.
  int Find(const std::string& name) const {
    for (int index = 1; index < GridTable::kFull; ++index) {
      if (table[index].grid_name == name) return index;
    }
    return 0;
  }

  testing::TempDir folder;
  std::ostringstream out;
  // Must stay declared after out, because members are initialized in declaration order and the
  // maker takes that stream.
  GridMaker maker{out};
  GridTable table;
  std::vector<Matrix<float>> grids;
  zoneindex zones{0, 1};
  std::vector<zonerecord> records = std::vector<zonerecord>(2);
  // Entry 0 is a placeholder, so that rows 1 and 2 are found under their own numbers.
  std::vector<rowextent> extents = {{}, {1, 3}, {1, 3}};
};

// Holds the sections of both modules, so one control text serves either of them.
constexpr const char* kModulesOff = "[evapotranspiration]\n0\n1440\n[snow_model]\n0\n1440\n";
constexpr const char* kPondMessage =
    "\n\n=======================================\n!!!! ERROR !!!! \n\n"
    "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
    "\nboth grids as well as the MAXPOND grid must be present."
    "\n\n=======================================\n\n";

// The control text has no [lake_model] section either, and the code is still 0: the section is not
// needed until a lake grid exists.
TEST_F(ModuleGrids, WithoutLakeGridLakesAreOff) {
  EXPECT_EQ(LakeCode<verdunstungsmodellklasse>(kModulesOff, "evapotranspiration"), 0);
  EXPECT_NE(out.str().find("WARNING --> no LAKE-grid was found in evapotranspiration\n"
                           "Lake modelling is switched off for evapotranspiration.\n"),
            std::string::npos)
      << out.str();
}

TEST_F(ModuleGrids, LakeSettingsOfBothModules) {
  Add("lake_codes", {0, 1, N, 0, 0, 2});
  struct Case {
    const char* lakeSection;
    int evapotranspiration;
    int snow;
    const char* pond;  // ponding grid given, or none
    const char* lastOutput;
  };
  // The order matters, since ponding grids stay in the table: the first two cases must run before
  // one is added. The third has ponding_storage_top alone, the later ones have both names. The
  // last two cases fail for evapotranspiration only; the snow module accepts the same section.
  const std::vector<Case> cases = {
      {"0\n", 0, 0, nullptr, ""},  // switched off: nothing more is read or looked up
      {"1\n2\n0.08\n0.001\n", 28, 28, nullptr, kPondMessage},  // before any ponding grid
      {"1\n2 method\n0.08\n0.001\n", 0, 0, "ponding_storage_top", ""},
      {"1\n1\n0.08\n0.001\n", 0, 0, "ponding_storage", ""},
      {"1\n2\n0.08\n", 17, 0, "ponding_storage",
       "error in control file, z0_OpenWater for evapotranspirationnot found!\n"},
      {"1\n3\n0.08\n0.001\n", 211, 0, "ponding_storage",
       "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in "
       "initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 "
       "(adjust DEM, SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturated, if the "
       "cell is marked as lake and POND is > 0.\n\n=======================================\n\n"},
  };
  for (const Case& c : cases) {
    // Added once only, as several cases name the same grid.
    if (c.pond != nullptr && Find(c.pond) == 0) Add(c.pond, std::vector<float>(6, 5));
    const std::string control = std::string(kModulesOff) + "[lake_model]\n" + c.lakeSection;
    out.str("");
    EXPECT_EQ(LakeCode<verdunstungsmodellklasse>(control, "evapotranspiration"),
              c.evapotranspiration)
        << c.lakeSection << out.str();
    // Compared before the snow module runs, because that module is given the same stream and could
    // add text to its end.
    EXPECT_TRUE(out.str().ends_with(c.lastOutput)) << out.str();
    EXPECT_EQ(LakeCode<schneemodellklasse>(control, "snow_model"), c.snow) << c.lakeSection;
  }
  // The section is required once there is a lake grid.
  EXPECT_EQ(LakeCode<schneemodellklasse>(kModulesOff, "snow_model"), 17);
}

TEST_F(ModuleGrids, NightTemperatureFollowsTheTemperatureForLongSteps) {
  Add("temperature", {1, 2, N, 4, 5, 6});
  for (const char* interval : {"720", "1440"}) {
    expokorrklasse module(Arguments(std::string("[radiation_correction]\n0\n") + interval + "\n"),
                          "radiation_correction");
    const int index = Find("temperature_night");
    if (std::string(interval) == "720") {
      EXPECT_EQ(index, 0);
      continue;
    }
    // Stops the test here on 0, since the index is used to reach the table entry below.
    ASSERT_NE(index, 0);
    EXPECT_EQ(table[index].file_name, "$$temperature_night$$");
    EXPECT_EQ(table[index].write_timing, 0);
    float** night = table[index].grid_data;
    // The temperature here is already 1, so the 0 shows that set-up does not copy it; the copy
    // comes with Step.
    EXPECT_EQ(night[1][1], 0);
    EXPECT_EQ(night[1][3], N);
    // grids[0] is the zone grid, so grids[1] is the temperature. Changing row 2, column 1 from 4
    // to 7 after set-up proves that Step takes the current value.
    grids[1][2][1] = 7;
    module.Step(24, 1, 1, 2001);
    EXPECT_EQ(night[1][1], 1);
    EXPECT_EQ(night[2][1], 7);
    EXPECT_EQ(night[1][3], N);
    module.FreeMemory();
    EXPECT_EQ(Find("temperature_night"), 0);
  }
}

}  // namespace
}  // namespace quellix

/*
 * Drives the control-file object through its set-up states on a small basin of 4 x 3 cells and
 * compares settings, grid table, written files and console text with values worked out by hand.
 * Build writes the control text and the input grids to a temporary directory that is also the
 * working directory, then constructs the object on the fixture's grid table and stream. InitStep
 * advances the set-up by one state per call, and FreeMemory clears the object's grid entries
 * afterwards. Failures arrive as thrown int codes, with the reason in the stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <set>
#include <sstream>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "control/soil_table.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// The expectations below depend on these numbers, for example the interval 24, the field capacity
// 30 of loam and the root depth 0.4 of meadow. Row order counts in the two tables: soil 5 stands
// first and becomes position 1, although 3 is the smaller code. Grid names are relative, so they
// resolve against the working directory.
const std::string kGeneral =
    "$set $interval = 24\n"
    "# general sections\n"
    "[output_interval]\n$interval report interval\n1\n0\n30\n"
    "[output_list]\n2\n3\n8\n"
    "[coordinates]\n47.5\n8.25\n15\n1\n"
    "[meteo_data_count]\n1\n"
    "[meteo_names]\ntemperature\n"
    "[model_time]\n24 start hour\n1\n1\n2001\n24\n31\n12\n2002\n"
    "[radiation_correction]\n1 flow control\n1440\n"
    "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
    "[standard_grids]\n4\nlanduse.asc landuse 0\nsoil.asc soil_types 0\nalbedo.asc albedo 0\n"
    "ice.asc ice_firn 0\n"
    "[variable_grids]\n1\nstorage.grd soil_storage 0 0.5\n0\n0\n"
    "[landuse_table]\n2\n"
    "11 meadow 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 120 240 366 2 2 2 2 0.05 0.05 0.05 0.05 "
    "0.9 0.9 0.9 0.9 0.4 0.4 0.4 0.4\n"
    "12 forest 0.1 90 90 90 90 90 90 90 90 90 90 90 90 1 120 240 366 5 5 5 5 1.2 1.2 1.2 1.2 "
    "1 1 1 1 1.5 1.5 1.5 1.5\n"
    "[soil_table]\n2\n5 loam 30 40 0.00002 400\n3 sand 15 35 0.0002 150\n";

// The grids of kGeneral, in the working directory.
const std::string kHeader =
    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
const std::string kZoneGrid = kHeader + "1 1 2 2\n1 1 2 2\n-9999 1 2 -9999\n";
// The heights form a plane that drops 10 m per cell to the east and 5 m per cell to the north. At
// cell (2, 2) this gives (505 - 485) / 200 = 0.1 and (500 - 490) / 200 = 0.05.
const std::string kElevationModel =
    kHeader + "500 490 480 470\n505 495 485 475\n-9999 500 490 -9999\n";
// Meadow (11) lies on loam (5) and forest (12) on sand (3) in all ten valid cells. The two grids
// therefore become equal once codes turn into table positions, and just two products of root depth
// and field capacity occur.
const std::string kLanduseGrid = kHeader + "11 12 12 11\n11 11 12 12\n-9999 12 11 -9999\n";
const std::string kSoilGrid = kHeader + "5 3 3 5\n5 5 3 3\n-9999 3 5 -9999\n";
// 0.3 differs from the table albedos 0.2 and 0.1, which makes it visible that the set-up
// overwrites this grid from the land-use table.
const std::string kAlbedoGrid =
    kHeader + "0.3 0.3 0.3 0.3\n0.3 0.3 0.3 0.3\n-9999 0.3 0.3 -9999\n";
// Zone 2 is a glacier: ice and firn only.
const std::string kIceGrid =
    kHeader + "-9999 -9999 1 2\n-9999 -9999 1 2\n-9999 -9999 1 -9999\n";

// Exposes what the settings do not hand out.
class ControlObject : public defaultini {
 public:
  ControlObject(int& code, std::ostream& out, const std::string& file, GridTable& table)
      : defaultini(code, out, file, 1, &table) {}
  int EndKey() const { return endKey; }
  const std::string& ControlFileName() const { return controlFileName; }
  void OwnGrids(int count) { owned_grid_count = count; }
  Matrix<float>& EntryGrid(int index) { return entryGrids[static_cast<std::size_t>(index)]; }
};

class StartupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ControlObject> Build(const std::string& text) {
    file = dir.Write("basin.cntrl", text);
    dir.Write("zones.asc", kZoneGrid);
    dir.Write("dem.asc", kElevationModel);
    dir.Write("landuse.asc", kLanduseGrid);
    dir.Write("soil.asc", kSoilGrid);
    dir.Write("albedo.asc", kAlbedoGrid);
    dir.Write("ice.asc", kIceGrid);
    // Starting at -1 shows that the constructor itself stores the 0, since an untouched code would
    // fail the check.
    int code = -1;
    auto object = std::make_unique<ControlObject>(code, out, file, table);
    EXPECT_EQ(code, 0);
    return object;
  }

  // Calls InitStep until done (at most 30 times); returns the number of calls.
  static int RunToDone(defaultini& object) {
    bool done = false;
    int calls = 0;
    // Without the cap a set-up that never reports done would loop forever; now it returns 30 and
    // fails the callers' comparison with 24.
    while (!done && calls < 30) {
      object.InitStep(done);
      ++calls;
    }
    return calls;
  }

  // Order matters: inside needs the path of dir when it is initialised, and is destroyed before
  // dir. The objects under test are locals of the tests, so they die before the table and the
  // stream they were given.
  testing::TempDir dir;
  testing::WorkingDirectory inside{dir.path()};
  std::string file;
  GridTable table;
  std::ostringstream out;
};

TEST_F(StartupTest, ConstructorPrintsItsBuildLine) {
  auto object = Build(kGeneral);
  const std::string text = out.str();
  // The rest of the line varies with the build, so only its start is compared. Searching backwards
  // from position 0 can match at the very beginning or not at all.
  EXPECT_EQ(text.rfind("file defltuzr, compiled at ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(object->ObjectName(), "defaults");
  EXPECT_EQ(object->State(), 0);
}

TEST_F(StartupTest, DoneComesWithTheTwentyFourthCall) {
  auto object = Build(kGeneral);
  bool done = false;
  // The state starts at 0 and rises by one per call, so after call 5 it is 5.
  for (int call = 1; call <= 23; ++call) {
    object->InitStep(done);
    ASSERT_FALSE(done) << "call " << call;
    EXPECT_EQ(object->State(), call);
  }
  object->InitStep(done);
  EXPECT_TRUE(done);
  EXPECT_EQ(object->State(), defaultini::kFinalState + 1);
  // The getter gives 1, while the settings record made from the same control text holds 24 as its
  // reportInterval, so the two cannot stand in for each other.
  EXPECT_EQ(object->GetReportInterval(), 1);
  // After the final state a call does nothing.
  bool again = false;
  // A fresh flag is needed here: done is already true and could not show whether this call sets
  // it.
  object->InitStep(again);
  EXPECT_FALSE(again);
  object->FreeMemory();
}

TEST_F(StartupTest, TheTwentyThirdCallReadsTheCouplingSection) {
  // X is not among the accepted letters I, H, D, M and Y. The control text before the section is
  // complete, so the first 22 calls pass and the code can come from the 23rd alone.
  auto object = Build(kGeneral + "[ExternalCoupling]\n1\nsem\n10\nX\n");
  bool done = false;
  for (int call = 1; call <= 22; ++call) object->InitStep(done);
  // Drops the build line and any text of the earlier states, because the message is expected at
  // position 0.
  out.str("");
  try {
    object->InitStep(done);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 10);
  }
  EXPECT_EQ(out.str().rfind("\n-----------------error------------\nerror reading Coupling Mode", 0),
            0u);
  // The throw leaves the flag unset, so a caller cannot mistake the failed state for a finished
  // set-up.
  EXPECT_FALSE(done);
}

TEST_F(StartupTest, SettingsAfterTheSetUp) {
  auto object = Build(kGeneral);
  ASSERT_EQ(RunToDone(*object), 24);
  const std::string copy = dir.File("basin.$$$");
  EXPECT_EQ(object->ControlFileName(), copy);
  // The copy begins with the first section: the $set line and the comment line are gone, and
  // $interval has become 24.
  EXPECT_EQ(testing::ReadFile(copy).rfind("[output_interval]\n24 report interval\n", 0), 0u);
  // The 30 minutes of [output_interval] come back from this getter in hours, 30 / 60 = 0.5, while
  // the settings record below keeps the 30.
  EXPECT_EQ(object->GetMinToIntEnd(), 0.5f);
  // The key counts 24 hours to a day, 31 days to a month and 12 months to a year: 31 x 24 = 744
  // and 12 x 744 = 8928, here 17883552 in total. Months count as equally long, so keys follow date
  // order but their differences are not elapsed hours.
  EXPECT_EQ(object->EndKey(), 2002 * 8928 + 12 * 744 + 31 * 24 + 24);

  const defaultsettings s = object->GetSettings();
  EXPECT_EQ(s.preprocessedControlFile, copy);
  EXPECT_EQ(s.reportInterval, 24);
  EXPECT_EQ(s.warningSwitch, 1);
  EXPECT_EQ(s.unitSwitch, 0);
  EXPECT_EQ(s.minToIntEnd, 30.0f);
  EXPECT_EQ(s.meteoCount, 1);
  EXPECT_EQ(s.latitude, 47.5f);
  EXPECT_EQ(s.longitude, 8.25f);
  EXPECT_EQ(s.referenceMeridian, 15.0f);
  EXPECT_EQ(s.timeShift, 1.0f);
  // Lists are filled from position 1. Entry 0 is an empty name here and holds the count 2 in the
  // output codes below.
  EXPECT_EQ(s.meteoNames, (std::vector<std::string>{"", "temperature"}));
  EXPECT_EQ(s.outputListCount, 2);
  EXPECT_EQ(s.outputListCodes, (std::vector<int>{2, 3, 8}));
  // Four standard and one variable grid, the cell-size, coordinate, vegetation, soil and
  // terrain grids.
  EXPECT_EQ(s.gridCount, 25);
  EXPECT_NE(s.zoneIndex, nullptr);
  EXPECT_NE(s.zoneRecords, nullptr);
  EXPECT_NE(s.rowExtents, nullptr);
  EXPECT_NE(s.regionRecords, nullptr);
  EXPECT_NE(s.regionIndex, nullptr);
  EXPECT_EQ((std::vector<int>{s.start.hour, s.start.day, s.start.month, s.start.year}),
            (std::vector<int>{24, 1, 1, 2001}));
  EXPECT_EQ((std::vector<int>{s.end.hour, s.end.day, s.end.month, s.end.year}),
            (std::vector<int>{24, 31, 12, 2002}));
  // The control text has no section for either of these tables, and a null pointer marks each as
  // absent.
  EXPECT_EQ(s.irrigationTable, nullptr);
  EXPECT_EQ(s.multilayerTable, nullptr);
  ASSERT_NE(s.landuseTable, nullptr);
  // Two table rows give size 3 because rows count from 1, which lets the converted cell values 1
  // and 2 serve as indices.
  EXPECT_EQ(s.landuseTable->size(), 3u);
  ASSERT_NE(s.soilTable, nullptr);
  EXPECT_EQ(s.soilTable->size(), 3u);
  EXPECT_EQ(object->TopographySwitch(), 1);
  EXPECT_EQ(object->Coupling().mode, 0);
  object->FreeMemory();
}

TEST_F(StartupTest, LaterReadersNameTheCopy) {
  auto object = Build(kGeneral);
  bool done = false;
  object->InitStep(done);
  const std::string copy = dir.File("basin.$$$");
  // basin.cntrl stays in place, so the failure of the second state shows that it opens the copy
  // and not the original.
  std::filesystem::remove(copy);
  out.str("");
  try {
    object->InitStep(done);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_EQ(out.str(), "Fehler beim Oeffnen " + copy + "\n");
}

TEST_F(StartupTest, MissingGeneralSectionStopsTheFirstState) {
  // [output_interval] is complete, so the first state gets as far as looking for [output_list].
  auto object = Build("[output_interval]\n24\n1\n0\n30\n");
  bool done = false;
  out.str("");
  EXPECT_THROW(object->InitStep(done), int);
  EXPECT_TRUE(out.str().ends_with("error in control file, [output_list](EOF)not found!\n"))
      << out.str();
}

TEST_F(StartupTest, ReleaseFreesExactlyItsOwnEntries) {
  auto object = Build(kGeneral);
  ASSERT_EQ(RunToDone(*object), 24);
  // The next entry belongs to a later object (a meteorological input).
  const int later = table.FirstFree();
  // The set-up fills 27 entries: the zone grid, the elevation model and the 25 grids counted in
  // the settings.
  ASSERT_EQ(later, 28);
  Matrix<float> grid = object->matrix(1, 3, 1, 4);
  object->RegisterGrid(later, "temperature", grid.rows(), nullptr, 1, "temperature", 0);
  object->FreeMemory();
  for (int index = 1; index < later; ++index) {
    EXPECT_FALSE(table[index].grid_name.has_value()) << index;
    // Clearing the table entry is not enough; the storage the object holds behind it must be
    // released too.
    EXPECT_TRUE(object->EntryGrid(index).empty()) << index;
  }
  // FreeMemory has to stop before entry 28, or it would take away a grid that the object does not
  // own.
  EXPECT_EQ(table[later].grid_name, "temperature");
  EXPECT_EQ(table[later].grid_data, grid.rows());
}

// The control file of a whole run: every state passes and leaves the grid table in its order,
// with the derived grids written next to their sources and the start values of the vegetation
// in the working directory.
TEST_F(StartupTest, CompleteControlFilePassesEveryState) {
  auto object = Build(kGeneral);
  const auto inputs = std::filesystem::directory_iterator(dir.path());
  std::set<std::string> before;
  // The listing must be complete before the first state runs, since the files of the run are found
  // by their absence from it.
  for (const auto& entry : inputs) before.insert(entry.path().filename().string());
  ASSERT_EQ(RunToDone(*object), 24);
  const defaultsettings settings = object->GetSettings();

  // Positions are part of the expectation, because the checks below address grids by index: 3 is
  // the land use, 23 the soil moisture, 26 and 27 the terrain. The name landuse of the control
  // file appears as landuse1.
  const std::vector<std::string> names = {
      "[zone_grid]", "[elevation_model]", "landuse1", "soil_types", "albedo", "ice_firn",
      "soil_storage", "CellSizeX", "CellSizeY", "RelCellArea", "CoordX", "CoordY",
      "SurfaceEvaporationResistance", "root_depth1", "vegetation_coverage_degree1",
      "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
      "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1",
      "available_soil_moisture", "hydraulic_conductivity", "fillable_porosity", "slope_angle",
      "slope_aspect"};
  std::vector<std::string> found;
  // The walk ends at the first entry without a name, so a gap in the table would shorten the list
  // and fail the comparison.
  for (int index = 1; table[index].grid_name; ++index) {
    found.push_back(*table[index].grid_name);
    EXPECT_NE(table[index].grid_data, nullptr) << index;
  }
  EXPECT_EQ(found, names);
  EXPECT_EQ(settings.gridCount, static_cast<int>(names.size()) - 2);
  EXPECT_EQ(table[3].file_name, "landuse.asc");
  // A derived grid takes the name of its source with another extension, here soil.asc to soil.$fk.
  EXPECT_EQ(table[23].file_name, "soil.$fk");
  EXPECT_EQ(table[27].file_name, "dem.$ex");

  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!before.contains(name)) written.insert(name);
  }
  // VegetationStart1, VegetationStop1 and VegetationDuration1 have table entries but no files, so
  // they are missing from this set.
  EXPECT_EQ(written, (std::set<std::string>{
                         "basin.$$$", "zones.$rca", "zones.$csx", "zones.$csy", "zones.$cx",
                         "zones.$cy", "root_depth1", "vegetation_coverage_degree1",
                         "leaf_area_index1", "SurfaceCanopyResistance1",
                         "SurfaceIntercepResistance1", "SurfaceEvaporationResistance",
                         "RoughnessLength1", "soil.$fk", "soil.$k", "soil.$na", "dem.$sl",
                         "dem.$ex"}));

  auto values = [&](int index) {
    std::vector<float> cells;
    for (int row = 1; row <= 3; ++row) {
      for (int col = 1; col <= 4; ++col) cells.push_back(table[index].grid_data[row][col]);
    }
    return cells;
  };
  constexpr float N = -9999.0f;
  // Codes replaced by table positions: land uses 11, 12 -> 1, 2; soils 5, 3 -> 1, 2.
  EXPECT_EQ(values(3), (std::vector<float>{1, 2, 2, 1, 1, 1, 2, 2, N, 2, 1, N}));
  EXPECT_EQ(values(4), (std::vector<float>{1, 2, 2, 1, 1, 1, 2, 2, N, 2, 1, N}));
  // Root depth 0.4 m (meadow) or 1.5 m (forest) x field capacity 30 % (loam) or 15 % (sand).
  EXPECT_EQ(values(23), (std::vector<float>{120, 225, 225, 120, 120, 120, 225, 225, N, 225, 120,
                                            N}));
  EXPECT_EQ(values(5), (std::vector<float>{0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.1f, 0.1f, N,
                                           0.1f, 0.2f, N}));
  // Around cell (2, 2) the elevation falls 0.1 m per m to the east and 0.05 m per m to the north.
  const double degrees = 180 / std::numbers::pi;
  // The combined gradient is about 0.1118, an angle of about 6.4 degrees.
  EXPECT_NEAR(table[26].grid_data[2][2], std::atan(std::hypot(0.1, 0.05)) * degrees, 1e-4);
  // With the east part first, atan2 measures the downhill direction clockwise from north, about
  // 63.4 degrees; swapped arguments would give 26.6.
  EXPECT_NEAR(table[27].grid_data[2][2], std::atan2(0.1, 0.05) * degrees, 1e-3);
  object->FreeMemory();
}

}  // namespace
}  // namespace quellix

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "control/defaultini.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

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
    "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"
    "[variable_grids]\n0\n";

// The zone grid and the elevation model of kGeneral, in the working directory.
const std::string kZoneGrid =
    "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n1 1\n2 -9999\n";
const std::string kElevationModel =
    "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
    "400 410\n420 -9999\n";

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
    int code = -1;
    auto object = std::make_unique<ControlObject>(code, out, file, table);
    EXPECT_EQ(code, 0);
    return object;
  }

  // Calls InitStep until done (at most 30 times); returns the number of calls.
  static int RunToDone(defaultini& object) {
    bool done = false;
    int calls = 0;
    while (!done && calls < 30) {
      object.InitStep(done);
      ++calls;
    }
    return calls;
  }

  testing::TempDir dir;
  testing::WorkingDirectory inside{dir.path()};
  std::string file;
  GridTable table;
  std::ostringstream out;
};

TEST_F(StartupTest, ConstructorPrintsItsBuildLine) {
  auto object = Build(kGeneral);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("file defltuzr, compiled at ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(object->ObjectName(), "defaults");
  EXPECT_EQ(object->State(), 0);
}

TEST_F(StartupTest, DoneComesWithTheTwentyFourthCall) {
  auto object = Build(kGeneral);
  bool done = false;
  for (int call = 1; call <= 23; ++call) {
    object->InitStep(done);
    ASSERT_FALSE(done) << "call " << call;
    EXPECT_EQ(object->State(), call);
  }
  object->InitStep(done);
  EXPECT_TRUE(done);
  EXPECT_EQ(object->State(), defaultini::kFinalState + 1);
  EXPECT_EQ(object->GetReportInterval(), 1);
  // After the final state a call does nothing.
  bool again = false;
  object->InitStep(again);
  EXPECT_FALSE(again);
  object->FreeMemory();
}

TEST_F(StartupTest, TheTwentyThirdCallReadsTheCouplingSection) {
  auto object = Build(kGeneral + "[ExternalCoupling]\n1\nsem\n10\nX\n");
  bool done = false;
  for (int call = 1; call <= 22; ++call) object->InitStep(done);
  out.str("");
  try {
    object->InitStep(done);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 10);
  }
  EXPECT_EQ(out.str().rfind("\n-----------------error------------\nerror reading Coupling Mode", 0),
            0u);
  EXPECT_FALSE(done);
}

TEST_F(StartupTest, SettingsAfterTheSetUp) {
  auto object = Build(kGeneral);
  ASSERT_EQ(RunToDone(*object), 24);
  const std::string copy = dir.File("basin.$$$");
  EXPECT_EQ(object->ControlFileName(), copy);
  EXPECT_EQ(testing::ReadFile(copy).rfind("[output_interval]\n24 report interval\n", 0), 0u);
  EXPECT_EQ(object->GetMinToIntEnd(), 0.5f);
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
  EXPECT_EQ(s.meteoNames, (std::vector<std::string>{"", "temperature"}));
  EXPECT_EQ(s.outputListCount, 2);
  EXPECT_EQ(s.outputListCodes, (std::vector<int>{2, 3, 8}));
  // The cell-size and coordinate grids derived from the zone grid.
  EXPECT_EQ(s.gridCount, 5);
  EXPECT_NE(s.zoneIndex, nullptr);
  EXPECT_NE(s.zoneRecords, nullptr);
  EXPECT_NE(s.rowExtents, nullptr);
  EXPECT_NE(s.regionRecords, nullptr);
  EXPECT_NE(s.regionIndex, nullptr);
  EXPECT_EQ((std::vector<int>{s.start.hour, s.start.day, s.start.month, s.start.year}),
            (std::vector<int>{24, 1, 1, 2001}));
  EXPECT_EQ((std::vector<int>{s.end.hour, s.end.day, s.end.month, s.end.year}),
            (std::vector<int>{24, 31, 12, 2002}));
  EXPECT_EQ(s.irrigationTable, nullptr);
  EXPECT_EQ(s.multilayerTable, nullptr);
  EXPECT_EQ(object->TopographySwitch(), 1);
  EXPECT_EQ(object->Coupling().mode, 0);
  object->FreeMemory();
}

TEST_F(StartupTest, LaterReadersNameTheCopy) {
  auto object = Build(kGeneral);
  bool done = false;
  object->InitStep(done);
  const std::string copy = dir.File("basin.$$$");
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
  object->OwnGrids(1);
  for (int index = 1; index <= 4; ++index) {
    Matrix<float>& grid = object->EntryGrid(index);
    grid = object->matrix(1, 2, 1, 2);
    object->RegisterGrid(index, "grid.grd", grid.rows(), nullptr, 1, "g" + std::to_string(index), 0);
  }
  object->FreeMemory();
  for (int index = 1; index <= 3; ++index) {
    EXPECT_FALSE(table[index].grid_name.has_value()) << index;
    EXPECT_TRUE(object->EntryGrid(index).empty()) << index;
  }
  // Entry 4 belongs to a later object (a meteorological input).
  EXPECT_EQ(table[4].grid_name, "g4");
  EXPECT_FALSE(object->EntryGrid(4).empty());
}

}  // namespace
}  // namespace quellix

// Construction of a meteorological input: its section, its result grid, its statistics header,
// the station set-up, its date operations and the codes of a bad set-up.
#include "meteo/meteointerpol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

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

// Hour, day, month, year, in that order. The station files below begin at this date, and a newly
// built input has to report it from GetDate before any NextStep.
const StepDate kStart{0, 1, 1, 2000};

// Three stations, records from the start date on, value = 10 * station + step.
std::string ThreeStations(int steps = 3) {
  // Stations count from 1 and steps from 0, so station 2 at step 1 holds 21. Tests can therefore
  // tell from a single value which record is current. The second and third lists below are the x
  // and y coordinates.
  std::vector<StationRecord> records;
  for (int t = 0; t < steps; ++t) {
    records.push_back({testing::HourAfter(kStart, t), {10.0 + t, 20.0 + t, 30.0 + t}});
  }
  return StationFileText({400, 500, 600}, {1050, 1250, 1150}, {2050, 2150, 2350}, records);
}

TEST(meteointerpol, BuildsFromItsSection) {
  TempDir dir;
  MeteoWorld world(3, 4, 1000, 2000, 100, [](int r, int c) { return r == 1 && c == 1; });
  MeteoSection section;
  section.stationLines = {"x AdditionalColumns=0"};
  section.writeCode = 2;
  section.statisticsFile = dir.File("temperature.stat");
  section.statisticsCode = 2001;
  section.power = "2";
  section.maximumDistance = "5000";
  // Read before building, because the constructor takes the first free entry for its result grid
  // and FirstFree would then return another index.
  const int resultIndex = world.table.FirstFree();
  auto built = BuildInput(world, dir, section, {ThreeStations()});
  ASSERT_EQ(built.code, 0) << built.console;
  meteointerpol& input = *built.input;

  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of that line depends on the build and is not compared.
  EXPECT_EQ(built.console.rfind("file meteoint, compiled at ", 0), 0u) << built.console;
  const memorygrid& entry = world.table[resultIndex];
  ASSERT_TRUE(entry.grid_name.has_value());
  EXPECT_EQ(*entry.grid_name, "temperature");
  EXPECT_EQ(entry.file_name, "result.grd");
  EXPECT_EQ(entry.write_timing, 2);
  // Result grids are indexed from 1. Before the first Interpolate every cell holds -9999,
  // including row 1, column 1, which the predicate above singles out.
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(entry.grid_data[r][c], -9999.0f);
  }

  // The description names the maximum distance as read although the radius is kept squared.
  const std::string expected =
      "temperature interpolated with idw from " + dir.File("stations0.txt") +
      ", zones from zones.grd, weighting =  2.0,  maxentf =     5000, control file " +
      dir.File("run.$$$") + ", additional columns: 0";
  // The blanks belong to the expected text: the power "2" appears as 2.0 and the distance "5000"
  // is padded on the left. The same text, followed by "_submodel:", must reach both the second
  // line of the statistics file and the registry.
  EXPECT_EQ(input.Description(), expected);
  const auto lines = testing::SplitLines(testing::ReadFile(dir.File("temperature.stat")));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], expected + "_submodel:");
  // A missing description is compared as an empty string, so the test fails with a message instead
  // of dereferencing a null pointer.
  EXPECT_EQ(world.registry[0].description != nullptr ? *world.registry[0].description : "",
            expected + "_submodel:");

  int h, d, m, y;
  input.GetDate(h, d, m, y);
  EXPECT_EQ((StepDate{h, d, m, y}).key(), kStart.key());
  EXPECT_EQ(input.IsFinished(), 0);
  EXPECT_EQ(input.Method(), 1);
  // The assertion stops the test before the next line would dereference null. Method 1 reads one
  // station line, so the second slot stays null.
  ASSERT_NE(input.StationFileAt(0), nullptr);
  EXPECT_EQ(input.StationFileAt(0)->count(), 3);
  EXPECT_EQ(input.StationFileAt(1), nullptr);
  EXPECT_NE(built.console.find("calculating average horizontal and vertical distance"),
            std::string::npos);

  // FreeMemory clears the name of the result entry, and an entry without a name counts as free
  // again.
  input.FreeMemory();
  EXPECT_FALSE(world.table[resultIndex].grid_name.has_value());
}

// A nodata value beyond the int range (or not a number) is read without undefined conversions.
TEST(meteointerpol, HugeNodataValues) {
  // Each value gets its own directory and world, so a failed build cannot influence the next one.
  for (const char* nodata : {"1e20", "-1e20", "nan"}) {
    TempDir dir;
    MeteoWorld world(3, 4, 1000, 2000, 100, [](int r, int c) { return r == 1 && c == 1; });
    MeteoSection section;
    section.stationLines = {"x AdditionalColumns=0"};
    section.nodata = nodata;
    auto built = BuildInput(world, dir, section, {ThreeStations()});
    // Either outcome passes: the test only requires that building comes back with a code. The
    // input is touched only after code 0.
    if (built.code == 0) built.input->FreeMemory();
    SUCCEED() << nodata << " gave code " << built.code;
  }
}

// Settings of the section that change what the input does, and the codes of bad sections.
TEST(meteointerpol, SectionCodesAndMessages) {
  // One bad or unusual setting: change edits an otherwise usable section, code is the expected
  // result (0 for success), and message is a part of the console text.
  struct Case {
    const char* name;
    std::function<void(MeteoSection&)> change;
    int code;
    // An empty string is found at position 0 of any text, so a case with an empty message checks
    // the code alone.
    std::string message;
  };
  // Scenario text gives the use flag, the method, the row count and then the rows. In "0 0 1 1 1
  // x" the sixth word is not a number, hence column 6. With a count of 2000000000 and one row
  // given, reading has to stop at row 2, column 1. Without rows, method 1 is accepted but method 2
  // is refused. Method 5 names grids instead; two are given, so month 3 is the first one missing.
  // For the splines of two sets only one station text is supplied, so the second line still refers
  // to b.
  const std::vector<Case> cases = {
      {"method 0", [](MeteoSection& s) { s.method = 0; }, 53,
       "error! interpolation method has to range from 1..9 (here: 0)\n"},
      {"method 10", [](MeteoSection& s) { s.method = 10; }, 53, "(here: 10)\n"},
      {"empty station line", [](MeteoSection& s) { s.stationLines = {""}; }, 49,
       "error reading station data file name nr. 0 for interpolation of temperature\n"},
      {"unreadable value", [](MeteoSection& s) { s.scaling = "much"; }, 17,
       "error in control file, scaling factor for temperature"},
      {"section missing", [](MeteoSection& s) { s.name = "rain"; }, 17, "[temperature](EOF)"},
      {"regression file missing", [](MeteoSection& s) { s.method = 2; }, 49,
       "\nerror opening file regression.txt"},
      {"idw and regression, regression file missing", [](MeteoSection& s) { s.method = 3; }, 49,
       "\nerror opening file regression.txt"},
      {"splines on three stations", [](MeteoSection& s) { s.method = 7; }, 70,
       "Error converting the station coordinates into a grid:\n"},
      {"splines of two sets, second file missing",
       [](MeteoSection& s) { s.method = 8; s.stationLines = {"a", "b"}; }, 49, "\nerror opening b\n"},
      {"scenario row unreadable",
       [](MeteoSection& s) { s.scenario = "1\n2\n1\n0 0 1 1 1 x 1 1 1 1 1 1 1 1\n"; }, 48,
       "\nerror! scenario-data row 1, column 6 in temperature: read error!"},
      {"scenario row count far beyond the rows given",
       [](MeteoSection& s) { s.scenario = "1\n2\n2000000000\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n"; },
       48, "\nerror! scenario-data row 2, column 1 in temperature: read error!"},
      {"multiplying scenario without rows", [](MeteoSection& s) { s.scenario = "1\n2\n0\n"; },
       48, "scenario method 2 in temperature multiplies"},
      {"adding scenario without rows", [](MeteoSection& s) { s.scenario = "1\n1\n0\n"; }, 0, ""},
      {"month grid missing", [](MeteoSection& s) { s.scenario = "1\n5\na.grd\nb.grd\n"; }, 17,
       "scenariogrid for month 3 in temperature not found!"},
      {"slope of 90 degrees", [](MeteoSection& s) { s.slope = "90"; s.ratio = "0.5"; }, 54,
       "anisotropy slope has to range from -90 to +90 degree \n"},
      {"ratio 0", [](MeteoSection& s) { s.ratio = "0"; }, 54, "ratio of anisotropy"},
      {"ratio 1.5", [](MeteoSection& s) { s.ratio = "1.5"; }, 54, "ratio of anisotropy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MeteoWorld world(2, 3, 1000, 2000, 100);
    MeteoSection section;
    // Set before the change runs, so that a case can replace the station lines.
    section.stationLines = {"x"};
    c.change(section);
    const int firstFree = world.table.FirstFree();
    // The input is always built as "temperature". Renaming the section to "rain" therefore makes
    // the search run to the end of the control file and give 17.
    auto built = BuildInput(world, dir, section, {ThreeStations()}, nullptr, "temperature");
    EXPECT_EQ(built.code, c.code) << built.console;
    EXPECT_NE(built.console.find(c.message), std::string::npos) << built.console;
    // A failed input leaves no entry pointing at its freed grids.
    if (c.code != 0) {
      EXPECT_EQ(world.table.FirstFree(), firstFree);
    }
  }
}

TEST(meteointerpol, RequiredGrids) {
  struct Case {
    const char* grid;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"RelCellArea", 74, "Quellix no longer works without a RelCellArea-Grid.\n"},
      {"CoordX", 33, "CoordX not found in memory,"},
      {"CoordY", 33, "CoordY not found in memory,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    TempDir dir;
    MeteoWorld world(2, 3, 1000, 2000, 100);
    // Renaming keeps the entry occupied, so the lookup by name fails while the position of the
    // result grid stays the same.
    for (int k = 3; k <= 5; ++k) {
      if (*world.table[k].grid_name == c.grid) world.table[k].grid_name = std::string("other");
    }
    auto built = BuildInput(world, dir, MeteoSection{}, {ThreeStations()});
    EXPECT_EQ(built.code, c.code);
    EXPECT_NE(built.console.find(c.message), std::string::npos) << built.console;
  }
  TempDir dir;
  MeteoWorld world(2, 3, 1000, 2000, 100);
  std::ostringstream out;
  int code = 0;
  // Constructed directly with the path of a control file this test never creates; opening it fails
  // before any section is read.
  auto input = BuildWithCode<meteointerpol>(code, world.Arguments(out, dir.File("none.$$$")),
                                            "temperature");
  EXPECT_EQ(code, 28);
  // The first line holds the compile time and is cut off. Without a newline, npos + 1 wraps to 0
  // and the whole text would be compared.
  EXPECT_EQ(out.str().substr(out.str().find('\n') + 1), "error opening " + dir.File("none.$$$") + "\n");
}

// The rotated coordinate grids need two free grid-table entries.
TEST(meteointerpol, RotatedGridsWithoutFreeEntriesGive12) {
  TempDir dir;
  MeteoWorld world(2, 3, 1000, 2000, 100);
  // Every entry but the last usable one is taken; the result grid takes that one.
  for (int k = 6; k < GridTable::kFull - 1; ++k) world.Register(k, "taken", world.zone, "taken");
  MeteoSection section;
  section.stationLines = {"x"};
  // A ratio below 1 makes the input ask for rotated coordinate grids, which it does after the
  // result grid has taken the last entry.
  section.ratio = "0.5";
  auto built = BuildInput(world, dir, section, {ThreeStations()});
  EXPECT_EQ(built.code, 12);
  EXPECT_NE(built.console.find("no more free grids in memeory, (max. 1000)!\n"), std::string::npos)
      << built.console;
  // The failed constructor must give back the entry it had already taken for the result grid.
  EXPECT_FALSE(world.table[GridTable::kFull - 1].grid_name.has_value());
}

// Method 6 reads two station-file lines; the other methods one, so a second line is taken as
// the first regression file. Each line may name its additional columns.
TEST(meteointerpol, StationLinesAndAdditionalColumns) {
  TempDir dir;
  MeteoWorld world(2, 3, 1000, 2000, 100);
  std::vector<StationRecord> records{{kStart, {1, 2, 3}}};
  // The word "extra" stands between the four date columns and the stations in each header row, and
  // "abc" does so in the data row. With AdditionalColumns=1 that column is skipped.
  std::string withColumn = "t\nY M D H extra 400 500 600\nY M D H extra 1050 1250 1150\n"
                           "Y M D H extra 2050 2150 2350\nn\n2000 1 1 0 abc 1 2 3\n";
  MeteoSection section;
  section.method = 6;
  // The setting is recognised both directly after the file name and behind free text.
  section.stationLines = {"x AdditionalColumns=1 comment", "y   comment AdditionalColumns=0"};
  auto built = BuildInput(world, dir, section,
                          {withColumn, StationFileText({400, 500, 600}, {1050, 1250, 1150},
                                                       {2050, 2150, 2350}, records)});
  ASSERT_EQ(built.code, 0) << built.console;
  EXPECT_EQ(built.input->StationFileAt(0)->additionalColumns(), 1);
  EXPECT_EQ(built.input->StationFileAt(1)->additionalColumns(), 0);
  // Values are indexed from 1, so index 2 is the second station. Its value 2 shows that "abc" did
  // not shift the columns.
  EXPECT_EQ(built.input->StationFileAt(0)->values()[2], 2.0);
  EXPECT_NE(built.input->Description().find("gradients (" + dir.File("stations0.txt") +
                                            ", add. col.: 1) and residuals (" +
                                            dir.File("stations1.txt") + ", add. col.: 0)"),
            std::string::npos)
      << built.input->Description();
  EXPECT_NE(built.console.find("choosing look-up-stations..."), std::string::npos);
}

// Scenario method 3 keeps percentages as factors; x and y of the row stay.
TEST(meteointerpol, ScenarioPercentagesBecomeFactors) {
  TempDir dir;
  MeteoWorld world(1, 1, 1000, 2000, 100);
  MeteoSection section;
  section.stationLines = {"x"};
  // After x and y come twelve monthly percentages: 10 for January gives 1.1, -20 for February
  // gives 0.8 and 50 for December gives 1.5. Text behind the twelfth value is ignored.
  section.scenario = "1  SzenUse\n3  SzenMeth\n1  SzenNum\n"
                     "1000 2000 10 -20 0 0 0 0 0 0 0 0 0 50 rest of the row\n";
  // With one station and one cell the interpolated value is the station's 10, so the result shows
  // the scenario factor directly.
  std::vector<StationRecord> records{{StepDate{0, 1, 1, 2000}, {10}}};
  auto built = BuildInput(world, dir, section,
                          {StationFileText({400}, {1000}, {2000}, records)});
  ASSERT_EQ(built.code, 0) << built.console;
  // On 1 January the day value blends January (1.1) and December (1.5) by 16/31 and 15/31.
  built.input->Interpolate(0, 1, 1, 2000);
  // (17.6 + 22.5) / 31 is about 1.2935, so the cell should hold about 12.935.
  const float expected = 10.0f * static_cast<float>((16.0 * 1.1 + 15.0 * 1.5) / 31);
  EXPECT_FLOAT_EQ(world.table[6].grid_data[1][1], expected);
}

// The date of every step comes from the record; the record at the end date is the last one used.
TEST(meteointerpol, StepsToTheEndDate) {
  TempDir dir;
  MeteoWorld world(1, 2, 1000, 2000, 100);
  // The end must be set before building. The file has records for hours 0 to 5, so the data
  // outlast the end date by three records.
  world.end = testing::HourAfter(kStart, 2);
  auto built = BuildInput(world, dir, MeteoSection{.stationLines = {"x"}}, {ThreeStations(6)});
  ASSERT_EQ(built.code, 0) << built.console;
  meteointerpol& input = *built.input;
  for (int t = 0; t <= 2; ++t) {
    const StepDate expected = testing::HourAfter(kStart, t);
    int h, d, m, y;
    input.GetDate(h, d, m, y);
    EXPECT_EQ((StepDate{h, d, m, y}).key(), expected.key());
    EXPECT_EQ(input.IsFinished(), 0);
    // Interpolate compares the given date with that of the current record, so it gets the date
    // just read from GetDate.
    input.Interpolate(h, d, m, y);
    EXPECT_EQ(input.StationFileAt(0)->values()[1], 10.0 + t);
    input.NextStep();
  }
  // The input is finished only after the step following the end record. That step reads nothing
  // new: the value stays 12, from hour 2, not 13.
  EXPECT_EQ(input.IsFinished(), 1);
  EXPECT_EQ(input.StationFileAt(0)->values()[1], 12.0);

  // SetEndToCurrentDate ends the data after the current step.
  TempDir other;
  MeteoWorld second(1, 2, 1000, 2000, 100);
  auto early = BuildInput(second, other, MeteoSection{.stationLines = {"x"}}, {ThreeStations(6)});
  ASSERT_EQ(early.code, 0);
  early.input->NextStep();
  // One step has been taken, so the current record is hour 1 and its key is returned. The next
  // step then finishes the input and leaves the value at 11, although more records follow.
  EXPECT_EQ(early.input->SetEndToCurrentDate(), testing::HourAfter(kStart, 1).key());
  early.input->NextStep();
  EXPECT_EQ(early.input->IsFinished(), 1);
  EXPECT_EQ(early.input->StationFileAt(0)->values()[1], 11.0);
}

// The record of a step must carry the step's date.
TEST(meteointerpol, RecordOfAnotherDateGives52) {
  TempDir dir;
  MeteoWorld world(1, 2, 1000, 2000, 100);
  auto built = BuildInput(world, dir, MeteoSection{.stationLines = {"x"}}, {ThreeStations()});
  ASSERT_EQ(built.code, 0);
  std::ostringstream out;
  // Redirected after construction, so the stream holds only the error text and can be compared in
  // full.
  built.input->SetConsole(out);
  try {
    // No step has been taken, so the record is still that of hour 0 while hour 1 is requested. The
    // message prints the requested date first and the record's date second.
    built.input->Interpolate(1, 1, 1, 2000);
    FAIL() << "no code";
  } catch (int code) {
    EXPECT_EQ(code, 52);
  }
  const std::string rule(77, '-');
  EXPECT_EQ(out.str(), rule + "\nerror in date columns of temperature\n\nfirst Meteo data set (this "
                              "is the set from which data is get:\n1.1.2000 1. h\n\nbut in "
                              "temperature:\n1.1.2000 0. h\n\n" + rule + "\n");
}

}  // namespace
}  // namespace quellix

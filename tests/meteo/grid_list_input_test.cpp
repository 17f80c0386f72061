// Method 9 of a meteorological input: the grid named by the grid list for each step read into the
// result grid, then scaled and limited; the end of the list; the reader's codes; and the SIGINT
// disposition around the read.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/run_files/interrupt.h"
#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::ResultGrid;
using testing::Step;
using testing::BuiltInput;
using testing::HourAfter;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};

bool Outside(int r, int c) { return r == 3 && c == 4; }

// The value of cell (r, c) in the grid of step t: from -4.5 to 40.5, beyond both limits.
float GridValue(int t, int r, int c) { return 12.0f * t + 3.0f * r - 1.5f * c - 6; }

std::string AsciiGrid(int columns, int t) {
  std::string text = Printf("ncols %d\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                            "NODATA_value -9999\n",
                            columns);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= columns; ++c) {
      text += Printf("%g%s", Outside(r, c) ? -9999.0 : GridValue(t, r, c), c < columns ? " " : "\n");
    }
  }
  return text;
}

// Five lines of text, a row before the start, then one row per step with one additional column.
std::string GridList(const TempDir& dir, int steps) {
  std::string text = "grids of the temperature\nline 2\nline 3\nline 4\nYY MM DD HH source path\n";
  text += "1999 12 31 23 before " + dir.File("none.asc") + "\n";
  for (int t = 0; t < steps; ++t) {
    const StepDate d = HourAfter(kStart, t);
    text += Printf("%d %d %d %d run%d %s comment\n", d.year, d.month, d.day, d.hour, t,
                   dir.File("grid" + std::to_string(t) + ".asc").c_str());
  }
  return text;
}

BuiltInput GridListInput(MeteoWorld& world, const TempDir& dir, const std::string& list,
                         const std::vector<std::string>& limits = {"0", "-1", "30", "99"}) {
  MeteoSection section;
  section.method = 9;
  section.stationLines = {dir.Write("list.txt", list) + " AdditionalColumns=1"};
  section.scaling = "2";
  for (int k = 0; k < 4; ++k) section.limits[k] = limits[static_cast<std::size_t>(k)];
  return BuildInput(world, dir, section, {});
}

// Four steps to the end date of a list of six: each grid times 2, below 0 replaced by -1, above
// 30 by 99; the cell outside the catchment keeps the grid nodata value. The file is open from
// the first step on and closed when the end date is reached.
TEST(GridListInput, KnownGridsThroughScalingAndLimits) {
  MeteoWorld world(3, 4, 1000, 2000, 100, Outside);
  world.end = HourAfter(kStart, 3);
  TempDir dir;
  for (int t = 0; t < 6; ++t) dir.Write("grid" + std::to_string(t) + ".asc", AsciiGrid(4, t));
  auto built = GridListInput(world, dir, GridList(dir, 6));
  ASSERT_EQ(built.code, 0) << built.console;
  EXPECT_NE(built.input->Description().find(
                "temperature read in from grids containing already interpolated data (" +
                dir.File("list.txt") + ", add. col.: 1) zones from zones.grd"),
            std::string::npos)
      << built.input->Description();
  float** grid = ResultGrid(world);
  int steps = 0;
  bool limitsMet[2] = {false, false};
  while (!built.input->IsFinished()) {
    SCOPED_TRACE("step " + std::to_string(steps));
    Step(*built.input);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (Outside(r, c)) {
          EXPECT_EQ(grid[r][c], world.gridNodata);
          continue;
        }
        float expected = GridValue(steps, r, c) * 2;
        if (expected < 0) {
          expected = -1;
          limitsMet[0] = true;
        } else if (expected > 30) {
          expected = 99;
          limitsMet[1] = true;
        }
        EXPECT_EQ(grid[r][c], expected) << r << ", " << c;
      }
    }
    built.input->NextStep();
    ++steps;
    EXPECT_EQ(built.input->GridList()->isOpen(), !built.input->IsFinished());
  }
  EXPECT_EQ(steps, 4);
  EXPECT_TRUE(limitsMet[0] && limitsMet[1]);
  // No reading notice for the grids of the steps.
  EXPECT_EQ(built.stream->str().find("reading " + dir.File("grid1.asc")), std::string::npos);
}

// The list's codes at construction, the grid reader's during a step.
TEST(GridListInput, CodesOfTheListAndOfTheGrids) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> list;  // null: no list file
    bool gridsOfOtherMeasures;
    int buildCode, stepCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list missing", nullptr, false, 49, 0, "\nerror opening file "},
      {"start date not in the list",
       [](const TempDir& dir) { return "1\n2\n3\n4\n5\n1999 1 1 0 x " + dir.File("g.asc") + "\n"; },
       false, 51, 0, " dosnt contain date 1.1.2000, hour 0(feof)!\n"},
      {"grid of the step missing",
       [](const TempDir& dir) { return GridList(dir, 1) + "2000 1 1 1 x " + dir.File("gone.asc") + "\n"; },
       false, 0, 21, " - no retry."},
      {"grid of other measures", [](const TempDir& dir) { return GridList(dir, 2); }, true, 0, 24,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeteoWorld world(3, 4, 1000, 2000, 100, Outside);
    TempDir dir;
    dir.Write("grid0.asc", AsciiGrid(4, 0));
    dir.Write("grid1.asc", AsciiGrid(c.gridsOfOtherMeasures ? 5 : 4, 1));
    BuiltInput built;
    if (c.list) {
      built = GridListInput(world, dir, c.list(dir));
    } else {
      MeteoSection section;
      section.method = 9;
      section.stationLines = {dir.File("list.txt")};
      built = BuildInput(world, dir, section, {});
    }
    ASSERT_EQ(built.code, c.buildCode) << built.console;
    int code = 0;
    if (built.input) {
      built.input->SetRetryPause([] {});
      try {
        Step(*built.input);
        built.input->NextStep();
        Step(*built.input);
      } catch (int thrown) {
        code = thrown;
      }
    }
    EXPECT_EQ(code, c.stepCode);
    const std::string console = built.input ? built.stream->str() : built.console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

void TestHandler(int) {}

void (*CurrentAction())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

// The read ignores SIGINT and then puts back what was in force: the run's handler, or the
// ignoring that the handler itself sets while a Ctrl-C waits for the menu.
TEST(GridListInput, ReadKeepsTheInterruptDisposition) {
  MeteoWorld world(3, 4, 1000, 2000, 100, Outside);
  TempDir dir;
  for (int t = 0; t < 2; ++t) dir.Write("grid" + std::to_string(t) + ".asc", AsciiGrid(4, t));
  auto built = GridListInput(world, dir, GridList(dir, 2));
  ASSERT_EQ(built.code, 0) << built.console;
  SetInterruptHandler(&TestHandler);
  InstallInterruptHandler();
  Step(*built.input);
  EXPECT_EQ(CurrentAction(), &TestHandler);
  built.input->NextStep();
  IgnoreInterrupt();
  Step(*built.input);
  EXPECT_EQ(CurrentAction(), SIG_IGN);
  SetInterruptHandler(nullptr);
  RestoreDefaultInterrupt();
}

}  // namespace
}  // namespace quellix

// A run writes its state and a second run starts from it, for daily, hourly and two-day steps and
// with an inflow below 0: the restart reads back every state file the first run wrote. Where the
// saved state is complete (steps of a day and longer, without the stores the files do not hold)
// the restart goes on as the run that never stopped, to the byte but for the grids that cover
// the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::Day;
using testing::ExampleDay;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

// Every module's step of two days.
std::string TwoDaySteps(std::string control) {
  const std::string daily = "\n1440    time interval in minutes\n";
  for (std::size_t at = control.find(daily); at != std::string::npos;
       at = control.find(daily, at + 1)) {
    control.replace(at + 1, 4, "2880");
  }
  return control;
}

// The example's ZL 2, a treatment plant, turned into a withdrawal of the same size.
std::string NegativeInflow(const std::string& control) {
  const std::string plant = "ZL 2 = constant 0.03 ";
  const std::size_t at = control.find(plant);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return control;
  return std::string(control).replace(at, plant.size(), "ZL 2 = constant -0.03 ");
}

// Keeps every second record (the second, fourth, ... day) of every time series of the example:
// the station, regression and grid-list files, the spring and the observed discharge.
void ThinToTwoDays(const fs::path& catchment) {
  std::vector<fs::path> files = {catchment / "spring.dat", catchment / "observed_discharge.dat"};
  for (const char* folder : {"stations", "grids"}) {
    for (const auto& entry : fs::directory_iterator(catchment / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dat" || extension == ".reg" || extension == ".lst") {
        files.push_back(entry.path());
      }
    }
  }
  for (const fs::path& file : files) {
    std::string text;
    int records = 0;
    for (const std::string& line : SplitLines(ReadFile(file.string()))) {
      int year = 0, month = 0, day = 0, hour = 0;
      const bool dated =
          std::sscanf(line.c_str(), "%d %d %d %d", &year, &month, &day, &hour) == 4 && year > 1000;
      if (dated && ++records % 2 == 1) continue;
      text += line + "\n";
    }
    std::ofstream(file, std::ios::binary) << text;
  }
}

struct Spans {
  int first;   // the first day of the first run (ExampleDay)
  int middle;  // its last day; the restart starts with the next step
  int last;    // the last day of the restart
  int stepDays;
};

TEST(RestartSteps, EveryStepLengthReadsBackItsStateAndContinuesWhereTheStateIsComplete) {
  // Daily runs from 1 January 2001 over halves of 120 days, which end with a month and a
  // multiple of the 5 steps between radiation corrections and of the 30 steps of the summed
  // statistics; two-day steps on the even days over halves of 60 steps.
  const Spans daily{93, 212, 332, 1};
  const Spans twoDays{94, 212, 332, 2};
  // Only the grids of the whole run differ: the largest direct runoff and the evapotranspiration
  // summed over the run.
  const std::set<std::string> wholeRunGrids = {"etr.sum", "etr_Layer_1.sum", "etr_Layer_2.sum",
                                               "peak_flow.grd"};
  struct Case {
    const char* what;
    std::vector<std::string> generator;  // its arguments after the folder
    std::function<std::string(const std::string&)> variant;
    bool thinned;
    std::optional<Spans> spans;  // none: the generator's own runs, no comparison
    // What the first run's state shows: a text of the storage content file (the delay buffer of
    // the withdrawal below 0), and the largest snow-day share of a step of its cover.
    std::string inStorageFile;
    float largestSnowDays;
  };
  const std::string withdrawal = "(tracer/flow index and external inflow)\n-";
  const Case cases[] = {
      {"daily steps", {"12", "9", "4"}, testing::WithoutUnheldStores, false, daily, "", 1},
      {"daily steps with an inflow below 0", {"12", "9", "4"},
       [](const std::string& c) { return NegativeInflow(testing::WithoutUnheldStores(c)); },
       false, daily, withdrawal, 1},
      {"two-day steps", {"12", "9", "4"},
       [](const std::string& c) { return TwoDaySteps(testing::WithoutUnheldStores(c)); }, true,
       twoDays, "", 2},
      // A restart of steps shorter than a day starts again what the files do not hold (the soil
      // moisture before the evapotranspiration, the sunshine of night steps): read back, not
      // compared. The first days of October have no snow.
      {"hourly steps with an inflow below 0", {"12", "9", "4", "3", "60"}, NegativeInflow, false,
       std::nullopt, withdrawal, 0},
  };
  // A case in a function of its own: a failed assertion ends that case, not the table.
  auto check = [&](const Case& c) {
    TempDir folder;
    const fs::path source = folder.path() / "source";
    testing::GenerateExample(source, c.generator);
    if (c.thinned) ThinToTwoDays(source);
    testing::MakeStationValuesExact(source);
    const fs::path whole = folder.path() / "whole";
    const fs::path halves = folder.path() / "halves";
    fs::copy(source, whole, fs::copy_options::recursive);
    fs::copy(source, halves, fs::copy_options::recursive);

    // A control file of the folder run as the case runs it, over [first, last] or, without a
    // first day, over the span the generator gave it.
    auto run = [&](const fs::path& at, const char* control, std::optional<int> first, int last) {
      std::string text = c.variant(ReadFile((at / control).string()));
      if (first) text = testing::WithModelTime(text, ExampleDay(*first), ExampleDay(last));
      std::ofstream(at / "case.cntrl") << text;
      return testing::RunProgram({"case.cntrl"}, at);
    };
    const std::optional<Spans>& s = c.spans;
    auto result = run(halves, "catchment.cntrl", s ? std::optional(s->first) : std::nullopt,
                      s ? s->middle : 0);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string state = ReadFile((halves / "state" / "storage.ftz").string());
    ASSERT_NE(state.find("[routing_model]\n"), std::string::npos);
    ASSERT_NE(state.find("(date of the state: year, month, day, hour)"), std::string::npos);
    EXPECT_NE(state.find(c.inStorageFile), std::string::npos);
    const std::vector<float> snowDays =
        testing::ReadBinaryGridFile((halves / "state" / "days_snow.grd").string()).values;
    ASSERT_FALSE(snowDays.empty());
    EXPECT_EQ(*std::max_element(snowDays.begin(), snowDays.end()), c.largestSnowDays);
    result = run(halves, "catchment_restart.cntrl",
                 s ? std::optional(s->middle + s->stepDays) : std::nullopt, s ? s->last : 0);
    ASSERT_EQ(result.status, 0) << result.output;
    // The state is that of the step before the restart's first: read back without a warning.
    EXPECT_EQ(result.output.find("warning: the state"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("reading state/snow_solid.grd for "), std::string::npos);
    if (!s) return;

    result = run(whole, "catchment.cntrl", s->first, s->last);
    ASSERT_EQ(result.status, 0) << result.output;
    const Day second = ExampleDay(s->middle + s->stepDays);
    std::size_t compared = 0;
    std::set<std::string> differing = testing::DifferingOutputs(
        testing::ReadOutputs(whole, "out"), testing::ReadOutputs(halves, "out_restart"), second,
        &compared, testing::ReadOutputs(halves, "out"));
    std::size_t states = 0;
    for (const std::string& name :
         testing::DifferingOutputs(testing::ReadOutputs(whole, "state"),
                                   testing::ReadOutputs(halves, "state"), second, &states)) {
      differing.insert("state/" + name);
    }
    EXPECT_EQ(differing, wholeRunGrids);
    EXPECT_GT(compared + states, 60u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

}  // namespace
}  // namespace quellix

// The example catchment restarted half way: 240 days in one run, or 120 days, the tear-down, and
// 120 days from the storage content file and the state grids the first run left. Where the saved
// state is complete the second half is the same to the byte; with the example's own settings only
// the outputs of what the files cannot hold differ (the delayed base-flow store and the glacier
// reservoirs).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::Day;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

// The runs start on 1 January 2001, and the first half ends on 30 April: the halves end with a
// month, and the radiation correction (every fifth step) falls on the first day of the second
// half as it does in the run that never stops.
constexpr int kHalf = 120;

// The n-th day from 1 January 2001 (1 = 1 January), inside the example's data.
Day RunDay(int n) { return testing::ExampleDay(92 + n); }

class ExampleRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    testing::GenerateExample(source->path() / "catchment");
    // Station values a float holds: the first day of the second run is read at double precision.
    testing::MakeStationValuesExact(source->path() / "catchment");
  }
  static void TearDownTestSuite() {
    delete source;
    source = nullptr;
  }

  // Runs the example's control file over the whole span in one folder; in another over the
  // first half and its restart control file, which reads the state the first run left in
  // state/, over the second. The control files are changed by variant. firstEndsByData: the
  // first half's control file runs on to the end of the whole span, but the temperature data of
  // that run end with the half's last day.
  void RunWholeAndHalves(const std::function<std::string(const std::string&)>& variant,
                         bool firstEndsByData = false) {
    for (const fs::path& folder : {Whole(), Halves()}) {
      fs::copy(source->path() / "catchment", folder, fs::copy_options::recursive);
    }
    const auto run = [&](const fs::path& folder, const char* control, int first, int last) {
      const std::string text = ReadFile((folder / control).string());
      std::ofstream(folder / "span.cntrl")
          << variant(testing::WithModelTime(text, RunDay(first), RunDay(last)));
      const auto result = testing::RunProgram({"span.cntrl"}, folder);
      EXPECT_EQ(result.status, 0) << control << "\n" << result.output;
      return result.output;
    };
    run(Whole(), "catchment.cntrl", 1, 2 * kHalf);
    if (firstEndsByData) {
      const fs::path temperature = Halves() / "stations" / "temperature.dat";
      const std::string data = ReadFile(temperature.string());
      const Day next = RunDay(kHalf + 1);
      const std::size_t end =
          data.find(Printf("\n%d %02d %02d 24 ", next.year, next.month, next.day));
      ASSERT_NE(end, std::string::npos);
      std::ofstream(temperature, std::ios::binary) << data.substr(0, end + 1);
      firstHalfConsole = run(Halves(), "catchment.cntrl", 1, 2 * kHalf);
      std::ofstream(temperature, std::ios::binary) << data;
    } else {
      firstHalfConsole = run(Halves(), "catchment.cntrl", 1, kHalf);
    }
    ASSERT_FALSE(HasFailure());
    firstHalfStorage = ReadFile((Halves() / "state" / "storage.ftz").string());
    run(Halves(), "catchment_restart.cntrl", kHalf + 1, 2 * kHalf);
    ASSERT_FALSE(HasFailure());
  }
  // What differs between the second half of the whole run and the restarted run: the results
  // (out/ of the one, out_restart/ of the other) and the state at the end (state/ of both).
  std::set<std::string> Differing(std::size_t* compared) const {
    const Day second = RunDay(kHalf + 1);
    std::set<std::string> differing =
        testing::DifferingOutputs(testing::ReadOutputs(Whole(), "out"),
                                  testing::ReadOutputs(Halves(), "out_restart"), second, compared,
                                  testing::ReadOutputs(Halves(), "out"));
    std::size_t states = 0;
    for (const std::string& name :
         testing::DifferingOutputs(testing::ReadOutputs(Whole(), "state"),
                                   testing::ReadOutputs(Halves(), "state"), second, &states)) {
      differing.insert("state/" + name);
    }
    *compared += states;
    return differing;
  }
  fs::path Whole() const { return folder.path() / "whole"; }
  fs::path Halves() const { return folder.path() / "halves"; }

  static TempDir* source;
  TempDir folder;
  std::string firstHalfStorage;
  std::string firstHalfConsole;
};
TempDir* ExampleRestart::source = nullptr;

// Without the stores the files cannot hold, every output of the second half is the same to the
// byte; only the grids of the whole run cover less: the peak-flow grid, the largest direct runoff
// of each run, and the real evapotranspiration summed over it.
TEST_F(ExampleRestart, SecondHalfEqualsTheRunThatNeverStopped) {
  RunWholeAndHalves(testing::WithoutUnheldStores);
  ASSERT_FALSE(HasFatalFailure());
  std::size_t compared = 0;
  EXPECT_EQ(Differing(&compared), std::set<std::string>({"etr.sum", "etr_Layer_1.sum",
                                                         "etr_Layer_2.sum", "peak_flow.grd"}));
  EXPECT_GT(compared, 60u);
  EXPECT_NE(firstHalfStorage.find("[soil_model]\n"), std::string::npos);
}

// A first half whose temperature data end with its last day, though its control file goes on:
// its last step is the end of the run, so its state is that of the half's end, and the restart
// from it on the next day goes on as after a first half that ends by its end date.
TEST_F(ExampleRestart, AFirstHalfWhoseDataEndRestartsAsTheRunThatNeverStopped) {
  RunWholeAndHalves(testing::WithoutUnheldStores, true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(firstHalfConsole.find("\nWARNING --> the data of temperature end here; the run ends, "
                                  "although precipitation, "),
            std::string::npos)
      << firstHalfConsole;
  std::size_t compared = 0;
  EXPECT_EQ(Differing(&compared), std::set<std::string>({"etr.sum", "etr_Layer_1.sum",
                                                         "etr_Layer_2.sum", "peak_flow.grd"}));
  EXPECT_GT(compared, 60u);
  const Day last = RunDay(kHalf);
  EXPECT_TRUE(firstHalfStorage.ends_with(
      Printf("\n%d %d %d 24 (date of the state: year, month, day, hour)\n", last.year, last.month,
             last.day)))
      << firstHalfStorage.substr(firstHalfStorage.size() > 200 ? firstHalfStorage.size() - 200 : 0);
}

// The example's own settings: the delayed base-flow store (method 2) and the glacier reservoirs
// start again from their initial values, so the base flow and the glacier runoff, the totals
// they enter, the routing they feed (the reservoir, the lake's water in the ponding grid) and its
// section of the storage content file differ, and nothing else: the soil and snow states, the
// evapotranspiration and the soil section go on. The water supply, which follows the discharge,
// takes its cap of 0.08 m3/s all through the second half (May to August, the melt), in both.
TEST_F(ExampleRestart, OnlyTheOutputsOfTheUnheldStoresDiffer) {
  RunWholeAndHalves([](const std::string& control) { return control; });
  ASSERT_FALSE(HasFatalFailure());
  std::size_t compared = 0;
  const auto whole = testing::ReadOutputs(Whole(), "state");
  const auto halves = testing::ReadOutputs(Halves(), "state");
  EXPECT_EQ(Differing(&compared),
            std::set<std::string>({"base_flow.sta", "delayed_base_flow.sta", "etr.sum",
                                   "etr_Layer_1.sum", "etr_Layer_2.sum", "glacier_runoff.sta",
                                   "interflow.sta", "peak_flow.grd", "reservoir_1.txt",
                                   "routed_discharge.sta",
                                   "state/ponding_storage.grd", "state/storage.ftz",
                                   "total_runoff.sta"}));
  EXPECT_GT(compared, 60u);
  const std::string& wholeStorage = whole.at("storage.ftz");
  const std::string& halvesStorage = halves.at("storage.ftz");
  const std::size_t soil = wholeStorage.find("[soil_model]\n");
  ASSERT_NE(soil, std::string::npos);
  ASSERT_NE(halvesStorage.find("[soil_model]\n"), std::string::npos);
  EXPECT_TRUE(halvesStorage.substr(halvesStorage.find("[soil_model]\n")) ==
              wholeStorage.substr(soil));
}

// Per-zone means over the catchment cells of a grid (zones in ascending code order, then the
// catchment), every cell weighing the same.
std::vector<double> ZoneMeans(const std::vector<float>& zones, const std::vector<float>& grid) {
  std::map<int, std::pair<double, int>> sums;
  double total = 0;
  int cells = 0;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] == -9999) continue;
    auto& [sum, count] = sums[static_cast<int>(std::lround(zones[i]))];
    sum += grid[i];
    ++count;
    total += grid[i];
    ++cells;
  }
  std::vector<double> means;
  for (const auto& [code, sum] : sums) means.push_back(sum.first / sum.second);
  means.push_back(total / cells);
  return means;
}

std::vector<double> LastLine(const std::string& path) {
  std::istringstream line(SplitLines(ReadFile(path)).back());
  std::vector<double> values;
  double value = 0;
  for (int i = 0; i < 4; ++i) line >> value;  // the date
  while (line >> value) values.push_back(value);
  return values;
}

// What a restart reads is the state the last step left: the snow cover after that step's snow
// evaporation, and the deficits whose subbasin means are the means the step ended with (the
// deficit statistics), not the means before the base flow and the percolation entered them.
TEST_F(ExampleRestart, EndOfRunGridsHoldTheStateTheLastStepLeft) {
  const fs::path catchment = folder.path() / "run";
  fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
  std::ofstream(catchment / "half.cntrl") << testing::WithModelTime(
      ReadFile((catchment / "catchment.cntrl").string()), RunDay(1), RunDay(kHalf));
  const auto result = testing::RunProgram({"half.cntrl"}, catchment);
  ASSERT_EQ(result.status, 0) << result.output;
  const auto out = [&](const char* name) { return (catchment / "out" / name).string(); };
  const auto state = [&](const char* name) { return (catchment / "state" / name).string(); };
  const auto zones = testing::ReadBinaryGridFile((catchment / "zones.grd").string()).values;
  const auto solid = testing::ReadBinaryGridFile(state("snow_solid.grd")).values;
  const auto liquid = testing::ReadBinaryGridFile(state("snow_liquid.grd")).values;
  std::vector<float> cover(solid.size());
  for (std::size_t i = 0; i < cover.size(); ++i) cover[i] = solid[i] + liquid[i];

  const auto snowMeans = ZoneMeans(zones, cover);
  const auto storage = LastLine(out("snow_storage.sta"));  // before the snow evaporation
  const auto evaporation = LastLine(out("evrs.sta"));
  ASSERT_EQ(storage.size(), snowMeans.size());
  ASSERT_EQ(evaporation.size(), snowMeans.size());
  double evaporated = 0;
  for (std::size_t z = 0; z < snowMeans.size(); ++z) {
    EXPECT_NEAR(snowMeans[z], storage[z] - evaporation[z], 2e-3) << "zone " << z;
    evaporated += evaporation[z];
  }
  EXPECT_GT(evaporated, 0.1);  // a day on which the cover loses water to the air

  const auto deficitMeans =
      ZoneMeans(zones, testing::ReadBinaryGridFile(state("saturation_deficit.grd")).values);
  const auto deficits = LastLine(out("saturation_deficit.sta"));
  ASSERT_EQ(deficits.size(), deficitMeans.size());
  for (std::size_t z = 0; z + 1 < deficits.size(); ++z) {
    if (deficits[z] == 0) continue;  // the glacier subbasin has no deficit
    EXPECT_NEAR(deficitMeans[z], deficits[z], 1e-3 * deficits[z]) << "subbasin " << z + 1;
  }
}

}  // namespace
}  // namespace quellix

// The example catchment gives the same outputs, byte for byte, whatever thread count and loop
// schedule the user gives the OpenMP runtime through OMP_NUM_THREADS and OMP_SCHEDULE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SplitLines;

// Sets environment variables for the programs the test starts and puts back what it found.
class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    if (saved_.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The sum over the year of the catchment column of a statistics file.
double CatchmentSum(const std::string& text) {
  double sum = 0;
  const auto lines = SplitLines(text);
  for (std::size_t l = 3; l < lines.size(); ++l) {
    std::istringstream line(lines[l]);
    double value = 0, last = 0;
    while (line >> value) last = value;
    sum += last;
  }
  return sum;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 160 x 128 cells, enough for the row loops to run on a team (a smaller grid is done by one
// thread), from April to June: snowfall, the melt of the cover and the glacier ice, and every
// other module on. The sanitizer build runs six days of April on three settings.
TEST(ExampleThreads, OutputsDoNotDependOnThreadsOrSchedule) {
  testing::TempDir folder;
  const fs::path source = folder.path() / "source";
  testing::GenerateExample(source, {"160", "128"});
  // 1 April 2001 is the 183rd day of the data.
  const std::string control = testing::WithModelTime(
      ReadFile((source / "catchment.cntrl").string()),
      testing::ExampleDay(kSanitized ? 187 : 183), testing::ExampleDay(kSanitized ? 192 : 273));

  struct Setting {
    const char* threads;
    const char* schedule;
  };
  const std::vector<Setting> settings =
      kSanitized ? std::vector<Setting>{{"1", "static"}, {"8", "dynamic,1"}, {"2", "guided"}}
                 : std::vector<Setting>{
                       {"1", "static"}, {"8", "static"}, {"2", "dynamic,7"}, {"8", "guided"}};
  std::map<std::string, std::string> reference;
  for (const Setting& setting : settings) {
    SCOPED_TRACE(std::string(setting.threads) + " threads, " + setting.schedule);
    const fs::path catchment = folder.path() / (std::string(setting.threads) + setting.schedule);
    fs::copy(source, catchment, fs::copy_options::recursive);
    std::ofstream(catchment / "months.cntrl") << control;
    testing::RunResult result;
    {
      EnvironmentScope environment;
      environment.Set("OMP_NUM_THREADS", setting.threads);
      environment.Set("OMP_SCHEDULE", setting.schedule);
      environment.Set("OMP_DISPLAY_ENV", "true");
      // The team stays at its count however busy the tests keep the machine.
      environment.Set("OMP_DYNAMIC", "false");
      result = testing::RunProgram({"months.cntrl"}, catchment);
    }
    ASSERT_EQ(result.status, 0) << result.output;
    // The runtime took the settings (the GNU runtime shows them; others may not).
    if (result.output.find("OPENMP DISPLAY ENVIRONMENT BEGIN") != std::string::npos) {
      std::string kind = std::string(setting.schedule).substr(0, std::string(setting.schedule).find(','));
      for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(result.output.find(std::string("OMP_NUM_THREADS = '") + setting.threads + "'"),
                std::string::npos);
      EXPECT_NE(result.output.find("OMP_SCHEDULE = '" + kind), std::string::npos);
    }
    const auto outputs = testing::ReadOutputs(catchment);
    if (reference.empty()) {
      reference = outputs;
      EXPECT_GT(reference.size(), kSanitized ? 40u : 60u);
      EXPECT_GT(CatchmentSum(reference.at("snow_outflow.sta")), kSanitized ? 0.1 : 10);
      if (!kSanitized) {
        EXPECT_GT(CatchmentSum(reference.at("ice_melt.sta")), 1);
      }
      continue;
    }
    for (const auto& [name, content] : reference) {
      const auto other = outputs.find(name);
      ASSERT_NE(other, outputs.end()) << name;
      EXPECT_TRUE(other->second == content) << name;
    }
    EXPECT_EQ(outputs.size(), reference.size());
  }
}

// The interception's rows go through the soil's pass, which lowers its throughfall of layer 0,
// only while that grid writes nothing: written every step, with its sum and extremes over the
// run, the interception takes a step of its own, and every other output stays the same.
TEST(ExampleThreads, ThroughfallWrittenOrNotLeavesTheOtherOutputs) {
  testing::TempDir folder;
  const fs::path source = folder.path() / "source";
  testing::GenerateExample(source, {"160", "128"});
  const std::string control =
      testing::WithModelTime(ReadFile((source / "catchment.cntrl").string()),
                             testing::ExampleDay(183), testing::ExampleDay(kSanitized ? 186 : 197));
  const std::string line = "throughfall.grd    throughfall, mm per step\n";
  const std::size_t at = control.find(line);
  ASSERT_NE(at, std::string::npos);
  std::string written = control;
  ASSERT_EQ(written.compare(at + line.size(), 1, "0"), 0);
  written.replace(at + line.size(), 1, "311");
  std::map<std::string, std::string> outputs[2];
  std::string consoles[2];
  for (int k = 0; k < 2; ++k) {
    const fs::path catchment = folder.path() / (k == 0 ? "quiet" : "written");
    fs::copy(source, catchment, fs::copy_options::recursive);
    std::ofstream(catchment / "days.cntrl") << (k == 0 ? control : written);
    testing::RunResult result;
    {
      EnvironmentScope environment;
      environment.Set("OMP_NUM_THREADS", "8");
      environment.Set("OMP_DYNAMIC", "false");
      result = testing::RunProgram({"days.cntrl"}, catchment);
    }
    ASSERT_EQ(result.status, 0) << result.output;
    outputs[k] = testing::ReadOutputs(catchment);
    consoles[k] = result.output;
  }
  EXPECT_EQ(consoles[1], consoles[0]);
  for (const char* name : {"throughfall.grd", "throughfall.sum", "throughfall.min",
                           "throughfall.max"}) {
    EXPECT_EQ(outputs[0].count(name), 0u) << name;
    EXPECT_EQ(outputs[1].count(name), 1u) << name;
  }
  for (const auto& [name, content] : outputs[0]) {
    const auto other = outputs[1].find(name);
    ASSERT_NE(other, outputs[1].end()) << name;
    EXPECT_TRUE(other->second == content) << name;
  }
  for (const auto& [name, content] : outputs[1]) {
    EXPECT_TRUE(outputs[0].count(name) == 1 || name.rfind("throughfall", 0) == 0) << name;
  }
  // The grid written is the interception's, not what the soil left of it: the last day's zone
  // means of the statistics, which the interception's rows sum, are those of the grid.
  const fs::path catchment = folder.path() / "written";
  const auto zones = testing::ReadBinaryGridFile((catchment / "zones.grd").string());
  const auto grid = testing::ReadBinaryGridFile((catchment / "out/throughfall.grd").string());
  std::map<int, std::pair<double, int>> sums;  // zone code: sum, cells
  for (std::size_t i = 0; i < zones.values.size(); ++i) {
    if (zones.values[i] == -9999) continue;
    auto& [sum, count] = sums[static_cast<int>(std::lround(zones.values[i]))];
    sum += grid.values[i];
    ++count;
  }
  const auto lines = SplitLines(ReadFile((catchment / "out/throughfall.sta").string()));
  std::istringstream last(lines.back());
  double value = 0;
  for (int i = 0; i < 4; ++i) last >> value;
  double largest = 0;
  for (const auto& [code, sumAndCount] : sums) {
    ASSERT_TRUE(last >> value);
    EXPECT_NEAR(value, sumAndCount.first / sumAndCount.second, 1e-5) << "zone " << code;
    largest = std::max(largest, value);
  }
  EXPECT_GT(largest, 0.1);
}

}  // namespace
}  // namespace quellix

// The example catchment gives the same outputs, byte for byte, whatever thread count and loop
// schedule the user gives the OpenMP runtime through OMP_NUM_THREADS and OMP_SCHEDULE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/example_files.h"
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

}  // namespace
}  // namespace quellix

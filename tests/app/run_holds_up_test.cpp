// Runs of the example catchment under what a shared machine and a batch scheduler do to them:
// SIGTERM, a standard output that closes, a second run of the same control file at once, and
// the thread wait policy the program sets for itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::SplitLines;

// A year of kInterruptibleCatchmentSize cells, long enough to be caught in the middle; the example's interception
// module prints a progress line every day, so the run shows where it is.
class HeldUpRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new testing::TempDir;
    ChildProcess generator(QUELLIX_GENERATOR,
                           {(source->path() / "catchment").string(),
                            testing::kInterruptibleCatchmentSize[0],
                            testing::kInterruptibleCatchmentSize[1]},
                           source->path());
    ASSERT_EQ(generator.Wait(), 0);
    const std::string control =
        ReadFile((source->path() / "catchment" / "catchment.cntrl").string());
    ASSERT_NE(control.find("[interception_model]\n1 "), std::string::npos);
  }
  static void TearDownTestSuite() {
    delete source;
    source = nullptr;
  }

  void SetUp() override {
    catchment = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
  }

  std::size_t StatisticsLines(const char* name) const {
    return SplitLines(ReadFile((catchment / "out" / name).string())).size();
  }

  static testing::TempDir* source;
  testing::TempDir folder;
  fs::path catchment;
};

testing::TempDir* HeldUpRun::source = nullptr;

// Exit status and output of the program the case checks.
struct Outcome {
  int status = -1;
  std::string output;
};

struct HeldUpCase {
  std::string name;
  std::function<Outcome(const fs::path& catchment)> drive;
  int status;
  std::vector<std::string> messages;  // the output holds each, in this order
  bool wholeYear;  // the statistics of every day of the run written, else of fewer days
};

ChildProcess StartRun(const fs::path& catchment) {
  return ChildProcess(QUELLIX_RUN_PROGRAM, {"catchment.cntrl"}, catchment);
}

// SIGTERM twice once the run is under way.
Outcome Terminate(const fs::path& catchment) {
  ChildProcess run = StartRun(catchment);
  EXPECT_TRUE(run.WaitForOutput("interception_model ", 60000)) << run.ReadOutput();
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.WaitForOutput("SIGTERM received!", 60000)) << run.ReadOutput();
  run.Signal(SIGTERM);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
  return outcome;
}

// The reader of the output goes away after the banner, as `| head -1` does.
Outcome CloseOutput(const fs::path& catchment) {
  ChildProcess run = StartRun(catchment);
  EXPECT_TRUE(run.WaitForOutput("\n", 60000));
  Outcome outcome;
  outcome.output = run.ReadOutput();
  run.CloseOutput();
  outcome.status = run.Wait();
  return outcome;
}

// The second run starts while the first waits in its Ctrl-C menu, holding its copy of the
// control file; the first then goes on.
Outcome SecondRunAtOnce(const fs::path& catchment) {
  ChildProcess first = StartRun(catchment);
  EXPECT_TRUE(first.WaitForOutput("interception_model ", 60000)) << first.ReadOutput();
  for (int attempt = 0; attempt < 300; ++attempt) {
    first.Signal(SIGINT);
    if (first.WaitForOutput("Cntr-C pressed! please wait...", 200)) break;
  }
  EXPECT_TRUE(first.WaitForOutput("choose one of the above options: ", 60000))
      << first.ReadOutput();
  ChildProcess second = StartRun(catchment);
  Outcome outcome;
  outcome.status = second.Wait();
  outcome.output = second.ReadOutput();
  first.WriteInput("0\n");
  EXPECT_EQ(first.Wait(), 0) << first.ReadOutput();
  return outcome;
}

TEST_F(HeldUpRun, SignalsClosedOutputAndASecondRunLeaveCompleteOutputs) {
  const std::vector<HeldUpCase> cases = {
      {"SIGTERM, twice", Terminate, 99,
       {"\nSIGTERM received! the run ends after this interval (writing all grids and buffers)\n",
        "end of simulation reached successfully!\n", "the end.\nexitcode 99\n"},
       false},
      {"standard output closed", CloseOutput, 0, {"-----"}, true},
      {"second run of the same control file", SecondRunAtOnce, 28,
       {"error: catchment.$$$ is in use by another run of catchment.cntrl in this folder",
        "exceptions in ModellApplication::init() caught!\nExecption 28 caught at top level!\n"
        "Program aborted with exit code 28\n"},
       true},
  };
  for (const HeldUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(catchment / "out");
    fs::create_directories(catchment / "out");
    const Outcome outcome = c.drive(catchment);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    testing::ExpectMessagesInOrder(outcome.output, c.messages);
    const std::size_t lines = StatisticsLines("temperature.sta");
    if (c.wholeYear) {
      EXPECT_EQ(lines, 3u + 365);
    } else {
      EXPECT_GT(lines, 3u);
      EXPECT_LT(lines, 3u + 365);
    }
    // Every statistics file ends at the same step, and the end-of-run grids are written.
    EXPECT_EQ(StatisticsLines("precipitation.sta"), lines);
    EXPECT_TRUE(fs::exists(catchment / "out" / "wind_speed.grd"));
  }
}

// The spin count is in force before the OpenMP runtime starts, unless the user set a wait
// policy or a spin count. The runtime shows its settings with OMP_DISPLAY_ENV (GNU runtime only:
// skipped elsewhere).
TEST(ThreadWaitPolicy, OwnSpinCountUnlessTheUserChoseOne) {
  struct Case {
    const char* variable;  // set by the user, or null
    const char* value;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, {"OMP_WAIT_POLICY = 'PASSIVE'", "GOMP_SPINCOUNT = '30000'\n"}},
      {"OMP_WAIT_POLICY", "active",
       {"OMP_WAIT_POLICY = 'ACTIVE'", "GOMP_SPINCOUNT = '30000000000'\n"}},
      {"GOMP_SPINCOUNT", "5000", {"GOMP_SPINCOUNT = '5000'\n"}},
  };
  // What the test runner sets is put back afterwards.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_DISPLAY_ENV"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  testing::TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "no setting");
    ::unsetenv("OMP_WAIT_POLICY");
    ::unsetenv("GOMP_SPINCOUNT");
    ::setenv("OMP_DISPLAY_ENV", "verbose", 1);
    if (c.variable != nullptr) ::setenv(c.variable, c.value, 1);
    const auto result = testing::RunProgram({}, folder.path());
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (result.output.find("OPENMP DISPLAY ENVIRONMENT BEGIN") == std::string::npos) {
      GTEST_SKIP() << "the OpenMP runtime does not show its settings";
    }
    for (const std::string& shown : c.shown) {
      EXPECT_NE(result.output.find(shown), std::string::npos) << shown << "\n" << result.output;
    }
    EXPECT_EQ(result.status, 2);
  }
}

}  // namespace
}  // namespace quellix

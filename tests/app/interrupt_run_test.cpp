// Ctrl-C during a real run of the example catchment: the signal, the menu and its answers; a
// SIGTERM during the routing warm-up.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SplitLines;

class InterruptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    catchment = folder.path() / "catchment";
    testing::ChildProcess generator(QUELLIX_GENERATOR,
                                    {catchment.string(), testing::kInterruptibleCatchmentSize[0],
                                     testing::kInterruptibleCatchmentSize[1]},
                                    folder.path());
    ASSERT_EQ(generator.Wait(), 0);
    // The interception module prints a progress line every day, so the run shows where it is.
  }

  // Starts the run, sends SIGINT once it is under way and answers the menu.
  int RunAndAnswer(const std::string& answer) {
    testing::ChildProcess run(QUELLIX_RUN_PROGRAM, {"catchment.cntrl"}, catchment);
    EXPECT_TRUE(run.WaitForOutput("interception_model ", 60000)) << run.ReadOutput();
    // A Ctrl-C that lands while a grid is read or written is ignored by design, as for a
    // user: press again until the handler answers.
    for (int attempt = 0; attempt < 300; ++attempt) {
      run.Signal(SIGINT);
      if (run.WaitForOutput("Cntr-C pressed! please wait...", 200)) break;
    }
    EXPECT_TRUE(run.WaitForOutput("choose one of the above options: ", 60000)) << run.ReadOutput();
    run.WriteInput(answer + "\n");
    const int status = run.Wait();
    output = run.ReadOutput();
    return status;
  }

  std::size_t StatisticsLines(const char* name) const {
    return SplitLines(ReadFile((catchment / "out" / name).string())).size();
  }

  testing::TempDir folder;
  fs::path catchment;
  std::string output;
};

TEST_F(InterruptedRun, OptionOneEndsAfterTheStepWith99AndWritesTheEndOfRun) {
  EXPECT_EQ(RunAndAnswer("1"), 99) << output;
  const std::size_t message = output.find("\nCntr-C pressed! please wait...\n\n");
  ASSERT_NE(message, std::string::npos);
  // Between two whole lines of the run, although the output goes to a pipe.
  EXPECT_TRUE(message == 0 || output[message - 1] == '\n') << output.substr(0, message + 40);
  EXPECT_TRUE(output.ends_with("the end.\nexitcode 99\n")) << output;
  // The end-of-run grid and every buffered statistics line are written.
  EXPECT_TRUE(fs::exists(catchment / "out" / "wind_speed.grd"));
  const std::size_t lines = StatisticsLines("temperature.sta");
  EXPECT_GT(lines, 3u);
  EXPECT_LT(lines, 3u + 365);
  EXPECT_EQ(StatisticsLines("precipitation.sta"), lines);
}

TEST_F(InterruptedRun, OptionTwoEndsAtOnceWith98) {
  EXPECT_EQ(RunAndAnswer("2"), 98) << output;
  EXPECT_NE(output.find("Exception in Modellapplication::run() caught!\n"
                        "Execption 98 caught at top level!\n"
                        "Program aborted with exit code 98\n"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(catchment / "out" / "wind_speed.grd"));
  EXPECT_EQ(StatisticsLines("temperature.sta"), 3u);  // the header only: no buffer is written
}

TEST_F(InterruptedRun, OptionThreeFlushesAndTheRunGoesOn) {
  EXPECT_EQ(RunAndAnswer("3"), 0) << output;
  const std::size_t menu = output.find("choose one of the above options: ");
  const std::size_t flush = output.find("write out/temperature.sta(", menu);
  const std::size_t end = output.find("end of simulation reached successfully!");
  EXPECT_LT(flush, end);
  EXPECT_EQ(StatisticsLines("temperature.sta"), 3u + 365);
  EXPECT_TRUE(output.ends_with("exitcode 0\n"));
}

// The main channel 2.4 million km long: some 100000 warm-up repetitions, each slower the longer
// the channel, several minutes in all. A SIGTERM in the middle ends the run within seconds,
// after one step, as a SIGTERM in the time loop does.
TEST(TerminatedWarmUp, EndsPromptlyAfterOneStepWith99) {
  testing::TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  testing::GenerateExample(catchment, {"40", "30", "8", "20"});
  std::string control = ReadFile((catchment / "catchment.cntrl").string());
  const std::string channel = "L=6000 m";
  const std::size_t at = control.find(channel);
  ASSERT_NE(at, std::string::npos);
  control.replace(at, channel.size(), "L=2.4e+9 m");
  std::ofstream(catchment / "catchment.cntrl") << control;

  testing::ChildProcess run(QUELLIX_RUN_PROGRAM, {"catchment.cntrl"}, catchment);
  ASSERT_TRUE(run.WaitForOutput("routing the initialization discharges (", 60000))
      << run.ReadOutput();
  run.Signal(SIGTERM);
  // Some twenty times what the end takes; the warm-up alone would take much longer.
  const bool ended = run.WaitForOutput("\nexitcode ", 60000);
  if (!ended) run.Signal(SIGKILL);
  const int status = run.Wait();
  const std::string& output = run.ReadOutput();
  ASSERT_TRUE(ended) << "the warm-up went on after SIGTERM";
  EXPECT_EQ(status, 99);
  EXPECT_NE(output.find("\nSIGTERM received! the run ends after this interval (writing all "
                        "grids and buffers)\n"),
            std::string::npos);
  EXPECT_TRUE(output.ends_with("the end.\nexitcode 99\n")) << output.substr(output.size() - 200);
  // One step: its statistics line and the state at its end.
  EXPECT_EQ(SplitLines(ReadFile((catchment / "out" / "temperature.sta").string())).size(), 4u);
  EXPECT_TRUE(fs::exists(catchment / "state" / "storage.ftz"));
}

}  // namespace
}  // namespace quellix

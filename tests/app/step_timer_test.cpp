// The benchmark's timer of the step's calls: every call of every step is counted once, the parts
// add up to no more than the steps, and a run without a timer prints and counts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app/entry.h"
#include "framework/step_timer.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::TempDir;

// Both tests run a generated example catchment through RunProgram inside the test process, where
// an installed StepTimer can observe it. The fixture generates the catchment in a temporary
// folder, and RunExample runs it there and returns exit code, console text and wall time. The
// installed timer is shared state and a local of its test, so each test uninstalls it before its
// first ASSERT can return, and TearDown clears it once more.
constexpr int kDays = 6;
constexpr int kInputs = 10;  // the example's meteorological inputs

struct TimedRun {
  int code = -1;
  std::string console;
  double seconds = 0;
};

TimedRun RunExample(const TempDir& folder) {
  // The control file is named without a folder, so the run has to start inside the catchment.
  testing::WorkingDirectory here(folder.path() / "catchment");
  std::string name = "quellixrun";
  std::string control = "catchment.cntrl";
  char* argv[] = {name.data(), control.data(), nullptr};
  std::ostringstream console;
  std::istringstream input;
  TimedRun run;
  // The span encloses the whole of RunProgram, which makes it an upper bound for what the timer
  // measures inside.
  const auto start = std::chrono::steady_clock::now();
  run.code = RunProgram(2, argv, console, input);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.console = console.str();
  return run;
}

class StepTimerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Passing kDays here ties the generated period to the expected step count, one step per day.
    // If generation fails, the ASSERT keeps the test body from running.
    testing::ChildProcess generator(
        QUELLIX_GENERATOR, {(folder.path() / "catchment").string(), "40", "30", "8", std::to_string(kDays)},
        folder.path());
    ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
  }
  void TearDown() override { InstallStepTimer(nullptr); }

  TempDir folder;
};

TEST_F(StepTimerRun, EveryCallOfEveryStepIsTimedAndThePartsFitInTheSteps) {
  StepTimer timer;
  InstallStepTimer(&timer);
  const TimedRun run = RunExample(folder);
  InstallStepTimer(nullptr);
  ASSERT_EQ(run.code, 0) << run.console;

  EXPECT_EQ(timer.Steps(), kDays);
  double parts = 0, partsCpu = 0;
  for (std::size_t k = 0; k < kStepPartCount; ++k) {
    const auto part = static_cast<StepPart>(k);
    // Once per step unless listed below: 6 calls, 6 x 10 = 60 for the two interpolation parts, 1
    // for those of the whole run.
    long calls = kDays;
    if (part == StepPart::kInterpolation || part == StepPart::kInterpolationOutputs) {
      calls = kDays * kInputs;
    } else if (part == StepPart::kStartUp || part == StepPart::kTearDown ||
               part == StepPart::kWaitForWriter) {
      calls = 1;
    }
    EXPECT_EQ(timer.Calls(part), calls) << StepPartName(part);
    EXPECT_GE(timer.Seconds(part), 0) << StepPartName(part);
    EXPECT_GE(timer.CpuSeconds(part), 0) << StepPartName(part);
    EXPECT_STRNE(StepPartName(part), "");
    // Selects the parts that lie within steps: 6 and 60 divide by 6, 1 does not. This needs kDays
    // above 1.
    if (calls % kDays == 0) {
      parts += timer.Seconds(part);
      partsCpu += timer.CpuSeconds(part);
    }
  }
  // Every module does work in this catchment.
  for (StepPart part : {StepPart::kStartUp, StepPart::kInterpolation, StepPart::kRadiation,
                        StepPart::kPotentialEvapotranspiration, StepPart::kSnow,
                        StepPart::kInterception, StepPart::kSoil, StepPart::kRouting,
                        StepPart::kTearDown}) {
    EXPECT_GT(timer.Seconds(part), 0) << StepPartName(part);
  }
  EXPECT_LE(parts, timer.StepSeconds());
  EXPECT_LE(partsCpu, timer.StepCpuSeconds());
  EXPECT_GT(timer.StepCpuSeconds(), 0);
  EXPECT_GT(parts, 0.5 * timer.StepSeconds());  // little lies between the calls
  // The once-per-run parts lie outside the steps, so they are added to the step time.
  EXPECT_LE(timer.StepSeconds() + timer.Seconds(StepPart::kStartUp) +
                timer.Seconds(StepPart::kTearDown) + timer.Seconds(StepPart::kWaitForWriter),
            run.seconds);
}

TEST_F(StepTimerRun, ARunWithoutATimerCountsNothingAndPrintsTheSame) {
  StepTimer timer;
  InstallStepTimer(&timer);
  const TimedRun timed = RunExample(folder);
  InstallStepTimer(nullptr);
  // Copied before the second run, since the same timer is read again afterwards.
  const long steps = timer.Steps();
  const double soilSeconds = timer.Seconds(StepPart::kSoil);

  const TimedRun plain = RunExample(folder);
  ASSERT_EQ(plain.code, 0) << plain.console;
  EXPECT_EQ(timer.Steps(), steps);
  // Exact equality is meant: an uninstalled timer must not gain even a tiny amount.
  EXPECT_EQ(timer.Seconds(StepPart::kSoil), soilSeconds);
  EXPECT_EQ(plain.console, timed.console);
}

}  // namespace
}  // namespace quellix

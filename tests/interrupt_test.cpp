/*
 * Checks how the SIGINT disposition changes as handlers are installed, ignored, paused and reset,
 * reading it back from the system after each step.
 */
#include "framework/run_files/interrupt.h"

#include <gtest/gtest.h>

namespace quellix {
namespace {

void (*CurrentAction())(int) {
  struct sigaction current {};
  // A null new action makes this a pure query.
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

void TestHandler(int) {}

TEST(Interrupt, PauseIgnoresAndThenRestoresThePreviousDisposition) {
  SetInterruptHandler(&TestHandler);
  InstallInterruptHandler();
  {
    InterruptPause pause;
    EXPECT_EQ(CurrentAction(), SIG_IGN);
  }
  EXPECT_EQ(CurrentAction(), &TestHandler);
  RestoreDefaultInterrupt();
  {
    InterruptPause pause;
    EXPECT_EQ(CurrentAction(), SIG_IGN);
  }
  EXPECT_EQ(CurrentAction(), SIG_DFL);
  IgnoreInterrupt();
  EXPECT_EQ(CurrentAction(), SIG_IGN);
  SetInterruptHandler(nullptr);
  InstallInterruptHandler();
  EXPECT_EQ(CurrentAction(), SIG_IGN);
  // The disposition is process-wide, so leave the default for later tests.
  RestoreDefaultInterrupt();
}

}  // namespace
}  // namespace quellix

// The team the row loops take on a machine that other work keeps busy.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/free_cores.h"

namespace quellix {
namespace {

cpu_set_t Mask(std::initializer_list<int> processors) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int processor : processors) CPU_SET(processor, &mask);
  return mask;
}

TEST(FreeCores, ProcessorTicksAreSummedOverTheMaskOnly) {
  // user nice system idle iowait irq softirq steal guest guest_nice; the first line sums all.
  std::istringstream stat(
      "cpu  900 0 90 9000 9 0 0 0 0 0\n"
      "cpu0 100 10 20 300 5 1 2 3 50 0\n"
      "cpu1 200 0 0 800 0 0 0 0 0 0\n"
      "cpu2 400 0 40 100 0 0 0\n"  // an older kernel: no steal column
      "intr 12345 0 0\n"
      "ctxt 999\n");
  const auto ticks = ReadProcessorTicks(stat, Mask({0, 2, 5}));
  ASSERT_TRUE(ticks.has_value());
  EXPECT_EQ(ticks->processors, 2);
  // busy: user + nice + system + irq + softirq + steal (guest is within user)
  EXPECT_EQ(ticks->busy, (100 + 10 + 20 + 1 + 2 + 3) + (400 + 40));
  EXPECT_EQ(ticks->total, (136 + 300 + 5) + (440 + 100));

  std::istringstream none("cpu  1 2 3 4 5 6 7 8\ncpu1 1 2 3 4 5 6 7 8\n");
  EXPECT_FALSE(ReadProcessorTicks(none, Mask({0})).has_value());
}

TEST(FreeCores, TheTeamTakesTheCoresOtherWorkLeaves) {
  // 16 processors over 100 ticks each between the readings.
  const ProcessorTicks before{1000, 10000, 16};
  auto after = [&](long long busy) { return ProcessorTicks{1000 + busy, 11600, 16}; };
  struct Case {
    const char* what;
    long long busy;  // ticks of every processor busy between the readings, the run's included
    double own;      // the run's own
    int requested;
    int team;
  };
  const Case cases[] = {
      {"a quiet machine", 820, 800, 8, 8},
      {"two cores busy beside the run", 1000, 800, 8, 8},
      {"eight busy processes beside 8 threads", 1600, 800, 8, 8},
      {"twelve busy processes, the team pushed to 4 cores", 1600, 400, 8, 4},
      {"sixteen busy processes beside the team", 1600, 530, 8, 5},
      {"sixteen busy processes beside one thread", 1600, 94, 8, 1},
      {"twenty busy processes", 1600, 50, 8, 1},
      {"a count of the run's own above the processors' (clock rounding)", 300, 320, 8, 8},
      {"fewer threads asked than cores free", 100, 100, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TeamOnFreeCores(before, after(c.busy), c.own, c.requested), c.team) << c.what;
  }
  // Readings that cannot be compared keep the count asked for.
  EXPECT_EQ(TeamOnFreeCores(before, before, 0, 8), 8);
  EXPECT_EQ(TeamOnFreeCores(before, ProcessorTicks{2600, 11500, 15}, 0, 8), 8);
}

TEST(FreeCores, TheFirstTeamTakesTheProcessorsNoOtherTaskHolds) {
  EXPECT_EQ(TeamOnRunnable(16, 1, 8), 8);    // only the run
  EXPECT_EQ(TeamOnRunnable(16, 10, 8), 7);   // nine other tasks
  EXPECT_EQ(TeamOnRunnable(16, 17, 8), 1);   // every processor taken
  EXPECT_EQ(TeamOnRunnable(16, 40, 8), 1);
  EXPECT_EQ(TeamOnRunnable(4, 0, 8), 4);     // a count read as the run ran
}

}  // namespace
}  // namespace quellix

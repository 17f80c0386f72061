// Kernels of the sub-channel routing: a delay that grows or shrinks, the shift of a block, and the
// retention of main channel and flood plain worked by hand.
#include "routing/channel_routing.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellix {
namespace {

// One block of 8 positions (D = 2) whose last value still to come (2.0) is at position 5.
std::vector<float> Block() { return {-1, 9, 9, 1, 1.5f, 2, 7, 7, 7, 7, 7}; }

// Water of positions first..last.
float Sum(const std::vector<float>& buffer, int first, int last) {
  float sum = 0;
  for (int m = first; m <= last; ++m) sum += buffer[static_cast<std::size_t>(m)];
  return sum;
}

TEST(ChannelRouting, ChangingDelayKeepsTheWaterOfTheStep) {
  struct Case {
    const char* name;
    int writePosition;
    std::vector<float> expected;  // positions 0..10 after the write of the inflow 3, 4
    int last;                     // the last position that holds water
  };
  const Case cases[] = {
      {"grown by 2: 3 and 4 stretched over four positions", 8,
       {-1, 9, 9, 1, 1.5f, 2, 1.5f, 1.5f, 2, 2, 7}, 9},
      {"grown by 1: over three positions, the middle one shared", 7,
       {-1, 9, 9, 1, 1.5f, 2, 2, 1 + 4.0f / 3, 8.0f / 3, 7, 7}, 8},
      {"unchanged", 6, {-1, 9, 9, 1, 1.5f, 2, 3, 4, 7, 7, 7}, 7},
      {"shrunk by 1: added onto the last value to come", 5, {-1, 9, 9, 1, 1.5f, 5, 4, 7, 7, 7, 7},
       6},
      {"shrunk by 2: added onto both values to come", 4, {-1, 9, 9, 1, 4.5f, 6, 7, 7, 7, 7, 7}, 5},
      // The delay of 3 falls to 0: the last value to come lies beyond the written positions
      // and stays there, behind the fill mark.
      {"shrunk by 3, more than the 2 sub-intervals: added onto the first two values to come", 3,
       {-1, 9, 9, 4, 5.5f, 2, 7, 7, 7, 7, 7}, 5},
  };
  const float inflow[] = {0, 3, 4};  // sub-intervals 1..2
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> buffer = Block();
    EXPECT_EQ(WriteInflow(buffer.data(), 5, c.writePosition, inflow, 2), c.last);
    for (std::size_t m = 0; m < buffer.size(); ++m) EXPECT_FLOAT_EQ(buffer[m], c.expected[m]) << m;
    // Behind the released positions 1..2 the block holds what was to come and the inflow.
    EXPECT_FLOAT_EQ(Sum(buffer, 3, c.last), Sum(Block(), 3, 5) + 3 + 4);
  }
  // Any stretch keeps the water: D = 3 over 3 + 4 positions.
  std::vector<float> buffer(12, 0.0f);
  const float three[] = {0, 0.5f, 2, 1};
  EXPECT_EQ(WriteInflow(buffer.data(), 1, 6, three, 3), 8);
  EXPECT_FLOAT_EQ(Sum(buffer, 2, 8), 3.5f);
  EXPECT_EQ(buffer[9], 0);
  EXPECT_FLOAT_EQ(buffer[2], 0.5f * 3 / 7);
}

TEST(ChannelRouting, TracerOfAChangingDelayMixesByAmount) {
  // Water as in Block(); the tracer 10 on the values to come, the inflow 3, 4 carries 20 and 40.
  const std::vector<float> water = Block();
  const float flow[] = {0, 3, 4};
  const float concentration[] = {0, 20, 40};
  std::vector<float> tracer(11, 10.0f);
  WriteTracerInflow(tracer.data(), water.data(), 5, 4, flow, concentration, 2);
  EXPECT_FLOAT_EQ(tracer[4], (10 * 1.5f + 20 * 3) / 4.5f);
  EXPECT_FLOAT_EQ(tracer[5], (10 * 2 + 40 * 4) / 6.0f);
  EXPECT_FLOAT_EQ(tracer[6], 10);
  // Grown by 1: the middle position holds 1 of the first sub-interval and 4/3 of the second.
  tracer.assign(11, 10.0f);
  WriteTracerInflow(tracer.data(), water.data(), 5, 7, flow, concentration, 2);
  EXPECT_FLOAT_EQ(tracer[6], 20);
  EXPECT_FLOAT_EQ(tracer[7], (20 * 1 + 40 * 4.0f / 3) / (1 + 4.0f / 3));
  EXPECT_FLOAT_EQ(tracer[8], 40);
  EXPECT_FLOAT_EQ(tracer[5], 10);
}

TEST(ChannelRouting, ShiftReleasesTheFirstPositionsOfTheBlock) {
  // Two blocks of stride 3 with D = 2 in positions 1..8.
  std::vector<float> buffer = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ShiftBlock(buffer.data(), 3, 3, 2);  // second block: positions 4..6 from 6..8
  EXPECT_EQ(buffer, (std::vector<float>{0, 1, 2, 3, 6, 7, 8, 7, 8}));
  EXPECT_EQ(LargestRelease(buffer.data(), 3, 2), 7);
  ShiftBlock(buffer.data(), 0, 3, 2, 0.5f);  // a decaying tracer
  EXPECT_EQ(buffer, (std::vector<float>{0, 1.5f, 3, 3.5f, 6, 7, 8, 7, 8}));
  EXPECT_EQ(LargestRelease(buffer.data(), 0, 2), 3);
}

TEST(ChannelRouting, RetentionOfMainChannelAndFloodPlain) {
  struct Case {
    float inflow, previous, share, previousShare, mainFactor, floodFactor;
    float main, flood;
  };
  const Case cases[] = {
      // Main channel only: a linear storage.
      {1, 2, 0, 0, 0.5f, 0.8f, 0.5f * 2 + 0.5f * 1, 0},
      // In 0.75 main, 0.25 flood; before 1 main, 1 flood: 0.5 + 0.375 and 0.05 + 0.8.
      {1, 2, 0.25f, 0.5f, 0.5f, 0.8f, 0.875f, 0.85f},
      // Equal flows and shares are a steady state.
      {3, 3, 0.4f, 0.4f, 0.3f, 0.9f, 1.8f, 1.2f},
  };
  for (const Case& c : cases) {
    const RetentionOutflows out = RetentionOutflow(c.inflow, c.previous, c.share,
                                                   c.previousShare, c.mainFactor, c.floodFactor);
    EXPECT_FLOAT_EQ(out.main, c.main);
    EXPECT_FLOAT_EQ(out.flood, c.flood);
    EXPECT_FLOAT_EQ(out.total(), c.main + c.flood);
  }
  EXPECT_FLOAT_EQ(FloodShareOfOutflow(0.5, 2), 0.25f);
  EXPECT_EQ(FloodShareOfOutflow(0, 0), 0);
}

}  // namespace
}  // namespace quellix

// Kernels of the sub-channel routing: a delay that grows or shrinks, the shift of a block, and the
// retention of main channel and flood plain worked by hand.
#include "routing/channel_routing.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellix {
namespace {

// One block of 8 positions (D = 2) whose last value still to come (2.0) is at position 5.
std::vector<float> Block() { return {-1, 9, 9, 1, 1.5f, 2, 7, 7, 7, 7, 7}; }

TEST(ChannelRouting, GrownDelayFillsWithTheSmallerValueShrunkDelayOverwrites) {
  struct Case {
    const char* name;
    int writePosition;
    float first;  // first new inflow
    bool stored;  // the stored value was taken
    std::vector<float> expected;  // positions 0..10 after the fill and the write
  };
  const Case cases[] = {
      {"grown by 2, new value larger", 8, 3, true, {-1, 9, 9, 1, 1.5f, 2, 2, 2, 3, 4, 7}},
      {"grown by 2, new value smaller", 8, 1, false, {-1, 9, 9, 1, 1.5f, 2, 1, 1, 1, 4, 7}},
      {"grown by 1, a tie takes the new value", 7, 2, false, {-1, 9, 9, 1, 1.5f, 2, 2, 2, 4, 7, 7}},
      {"unchanged", 6, 3, false, {-1, 9, 9, 1, 1.5f, 2, 3, 4, 7, 7, 7}},
      {"shrunk by 2: values still to come are replaced", 4, 3, false,
       {-1, 9, 9, 1, 3, 4, 7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> buffer = Block();
    EXPECT_EQ(FillOpenedPositions(buffer.data(), 5, c.writePosition, c.first), c.stored);
    const float inflow[] = {0, c.first, 4};  // sub-intervals 1..2
    WriteInflow(buffer.data(), c.writePosition, inflow, 2);
    EXPECT_EQ(buffer, c.expected);
  }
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
    float expected;
  };
  const Case cases[] = {
      // Main channel only: a linear storage.
      {1, 2, 0, 0, 0.5f, 0.8f, 0.5f * 2 + 0.5f * 1},
      // In 0.75 main, 0.25 flood; before 1 main, 1 flood: 0.5 + 0.375 + 0.05 + 0.8.
      {1, 2, 0.25f, 0.5f, 0.5f, 0.8f, 1.725f},
      // Equal flows and shares are a steady state.
      {3, 3, 0.4f, 0.4f, 0.3f, 0.9f, 3},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(RetentionOutflow(c.inflow, c.previous, c.share, c.previousShare,
                                     c.mainFactor, c.floodFactor),
                    c.expected);
  }
}

}  // namespace
}  // namespace quellix

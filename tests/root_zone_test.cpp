// Root-zone adaptation to a changed root depth: worked examples, empty root zones and the water of
// the soil column before and after.
#include "control/root_zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quellix {
namespace {

TEST(RootZoneTest, WorkedExamples) {
  struct Case {
    const char* what;
    float oldDepth, newDepth;
    rootzonecell before;
    rootzonecell after;
  };
  const Case cases[] = {
      {"roots grow into the soil below", 0.5f, 1.0f, {100, 0.5f, 200, 0.8f, 0.4f},
       {200, 0.65f, 100, 0.8f, 0.7f}},
      {"roots grow beyond the soil below", 0.5f, 1.0f, {100, 0.5f, 50, 0.8f, 0.4f},
       {200, 0.7f, 0, 1, 0.7f}},
      {"roots withdraw", 1.0f, 0.5f, {200, 0.6f, 100, 0.4f, 0.75f},
       {100, 0.6f, 200, 0.5f, 0.5f}},
      {"same depth", 0.7f, 0.7f, {140, 0.3f, 60, 0.9f, 0.2f}, {140, 0.3f, 60, 0.9f, 0.2f}},
      // Exactly the capacity below is taken: the soil below is empty, its moisture stays.
      {"roots take all the soil below", 0.5f, 0.75f, {100, 0.4f, 50, 0.8f, 0},
       {150, 0.4f * 2 / 3 + 0.8f / 3, 0, 0.8f, 1 - 100.0f / 150}},
  };
  for (const Case& c : cases) {
    rootzonecell cell = c.before;
    AdaptRootZone(cell, c.oldDepth, c.newDepth);
    EXPECT_NEAR(cell.capacity, c.after.capacity, 1e-4) << c.what;
    EXPECT_NEAR(cell.moisture, c.after.moisture, 1e-6) << c.what;
    EXPECT_NEAR(cell.belowCapacity, c.after.belowCapacity, 1e-4) << c.what;
    EXPECT_NEAR(cell.belowMoisture, c.after.belowMoisture, 1e-6) << c.what;
    EXPECT_NEAR(cell.saturatedShare, c.after.saturatedShare, 1e-6) << c.what;
  }
}

TEST(RootZoneTest, EmptyRootZoneKeepsItsSharesFinite) {
  // A soil without field capacity: the shares of the root zone are not defined, nothing moves.
  const rootzonecell empty{0, 0.3f, 80, 0.6f, 0.25f};
  for (float newDepth : {0.25f, 1.0f, 2.0f}) {
    rootzonecell cell = empty;
    AdaptRootZone(cell, 1.0f, newDepth);
    EXPECT_EQ(cell.capacity, 0.0f);
    EXPECT_EQ(cell.moisture, 0.3f);
    EXPECT_EQ(cell.belowCapacity, 80.0f);
    EXPECT_EQ(cell.belowMoisture, 0.6f);
    EXPECT_EQ(cell.saturatedShare, 0.25f);
  }
  // A capacity that the new depth takes to zero keeps the cell as it was, with the new capacity.
  rootzonecell cell{100, 0.3f, 80, 0.6f, 0.25f};
  AdaptRootZone(cell, 1.0f, 0.0f);
  EXPECT_EQ(cell.capacity, 0.0f);
  EXPECT_EQ(cell.moisture, 0.3f);
  EXPECT_EQ(cell.belowCapacity, 80.0f);
  EXPECT_EQ(cell.belowMoisture, 0.6f);
  EXPECT_EQ(cell.saturatedShare, 0.25f);
}

TEST(RootZoneTest, WaterOfTheColumnIsKept) {
  // Water in mm of the root zone and the soil below, and the unsaturated part of the root zone.
  auto water = [](const rootzonecell& c) {
    return static_cast<double>(c.capacity) * c.moisture +
           static_cast<double>(c.belowCapacity) * c.belowMoisture;
  };
  auto unsaturated = [](const rootzonecell& c) {
    return static_cast<double>(c.capacity) * (1.0 - c.saturatedShare);
  };
  int beyond = 0;
  for (float ratio : {0.2f, 0.5f, 0.9f, 1.1f, 1.5f, 2.0f, 3.0f, 6.0f}) {
    for (float below : {0.0f, 30.0f, 120.0f, 400.0f}) {
      for (float moisture : {0.1f, 0.55f, 1.0f}) {
        for (float belowMoisture : {0.2f, 0.75f}) {
          const rootzonecell before{90, moisture, below, belowMoisture, 0.3f};
          rootzonecell after = before;
          AdaptRootZone(after, 0.6f, 0.6f * ratio);
          const double grown = static_cast<double>(after.capacity) - before.capacity;
          // Beyond the soil below, the part not found there is counted as full.
          const double counted = grown > below ? grown - below : 0.0;
          if (counted > 0) ++beyond;
          EXPECT_NEAR(water(after), water(before) + counted, 1e-3)
              << "ratio " << ratio << " below " << below << " moisture " << moisture;
          EXPECT_NEAR(unsaturated(after), unsaturated(before), 1e-3) << "ratio " << ratio;
          EXPECT_GE(after.belowCapacity, 0.0f);
          EXPECT_TRUE(std::isfinite(after.moisture) && std::isfinite(after.belowMoisture));
        }
      }
    }
  }
  EXPECT_GT(beyond, 0);
}

// The daily update writes back the moisture and the soil below only where the capacity changed
// its bits: a capacity that keeps them (the same depth, or depths whose ratio rounds back) keeps
// those three values bit for bit, whatever the cell holds.
TEST(RootZoneTest, ACapacityThatKeepsItsBitsKeepsTheWaterWhereItIs) {
  const float depths[][2] = {{0.7f, 0.7f}, {0.4f, 0.4f}, {1, 1}, {0.3f, 0.3000001f}, {2, 2}};
  const rootzonecell cells[] = {{140, 0.3f, 60, 0.9f, 0.2f},   {20, 1, 0, 1, 0},
                                {0, 0.5f, 10, 0.5f, 0.5f},     {-9999, 5, -9999, 5, 5},
                                {333.3f, 0.17f, 0.1f, 0, 1},   {1e-30f, 0.9f, 1e30f, 0.1f, 0.6f}};
  int kept = 0;
  for (const auto& depth : depths) {
    for (const rootzonecell& before : cells) {
      rootzonecell cell = before;
      AdaptRootZone(cell, depth[0], depth[1]);
      if (std::memcmp(&cell.capacity, &before.capacity, sizeof(float)) != 0) continue;
      ++kept;
      EXPECT_EQ(std::memcmp(&cell.moisture, &before.moisture, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&cell.belowCapacity, &before.belowCapacity, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&cell.belowMoisture, &before.belowMoisture, sizeof(float)), 0);
    }
  }
  EXPECT_GT(kept, 20);
}

}  // namespace
}  // namespace quellix

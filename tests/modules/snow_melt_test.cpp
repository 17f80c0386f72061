// The snow and glacier formulas of one cell, against values worked out by hand.
#include "modules/energy/snow_melt.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quellix {
namespace {

TEST(SeasonalFactor, DayOfTheYearAndItsExtremes) {
  EXPECT_EQ(SeasonalDayOfYear(31, 1), 31);
  EXPECT_EQ(SeasonalDayOfYear(1, 2), 32);  // the index runs on at a month's end
  EXPECT_EQ(SeasonalDayOfYear(1, 3), 60);
  EXPECT_EQ(SeasonalDayOfYear(1, 4), 91);
  EXPECT_EQ(SeasonalDayOfYear(31, 12), 365);

  int largest = 0;
  int smallest = 0;
  for (int d = 1; d <= 365; ++d) {
    if (SeasonalFactor(2, 1, d) > SeasonalFactor(2, 1, largest)) largest = d;
    if (SeasonalFactor(2, 1, d) < SeasonalFactor(2, 1, smallest)) smallest = d;
  }
  EXPECT_EQ(largest, 171);
  EXPECT_EQ(smallest, 354);
  EXPECT_NEAR(SeasonalFactor(2, 1, 171), 3, 1e-4);
  EXPECT_NEAR(SeasonalFactor(2, 1, 80), 2, 1e-6);
  EXPECT_EQ(SeasonalFactor(2, 0, 17), 2);
}

TEST(SatVapPressIce, TabulatedValuesOverIce) {
  // Saturation vapour pressure over ice (WMO tables): 6.11 hPa at 0 C, 2.60 at -10, 1.03 at -20.
  EXPECT_NEAR(SatVapPressIce(0), 6.1078, 1e-5);
  EXPECT_NEAR(SatVapPressIce(-10), 2.60, 0.01);
  EXPECT_NEAR(SatVapPressIce(-20), 1.03, 0.01);
}

TEST(SnowShare, TransitionZone) {
  const struct {
    float T, T0R, transzone, share;
  } cases[] = {
      {0.5f, 0.5f, 0, 1}, {0.51f, 0.5f, 0, 0}, {-3, 0.5f, 0, 1}, {5, 0.5f, 0, 0},
      {3, 1, 2, 0},       {-1, 1, 2, 1},       {1, 1, 2, 0.5f},  {2, 1, 2, 0.25f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(SnowShare(c.T, c.T0R, c.transzone), c.share)
        << "T " << c.T << " T0R " << c.T0R << " transzone " << c.transzone;
  }
}

TEST(PotentialSnowMelt, FourMethods) {
  SnowMeltParameters p;
  p.meltThreshold = -1;
  p.c0 = 3;
  p.c1 = 2;
  p.c2 = 0.5f;
  const float T = 3;
  const float u = 4;         // m/s
  const float e = 5;         // hPa
  const float rmf = 2.5f;
  const float f = 0.75f;     // (1 + 0.5) / 2
  const double k = 2 + 0.5 * 4;
  auto rain = [&](double spd, double P, double vapour) {
    return 1.2 * T / spd + k * T / spd + k * (vapour - 6.11) / (0.662 * spd) + 0.0125 * P * T;
  };
  const double eIce = 6.1078 * std::exp(21.874 * 3 / 268.5);
  const struct {
    int method;
    float spd, P;
    double melt;
  } cases[] = {
      {1, 1, 0, 3 * 4.0},
      {1, 24, 0, 3 * 4.0 / 24},
      {2, 1, 10, (2 + 0.5 * 4) * 4.0},
      {3, 1, 2.3f, 2.5 * 0.75 * 4},        // below 2.4 mm a day: radiation melt
      {3, 1, 2.5f, rain(1, 2.5, eIce)},    // above: rain on snow, air saturated over ice
      {4, 1, 2.5f, rain(1, 2.5, 5)},       // with the cell's vapour pressure
      {5, 1, 2.5f, rain(1, 2.5, 5)},       // values above 4 melt as method 4
      {4, 24, 0.09f, 2.5 * 0.75 * 4 / 24}, // hourly the threshold is 0.1 mm
      {4, 24, 0.11f, rain(24, 0.11, 5)},
  };
  for (const auto& c : cases) {
    p.method = c.method;
    p.stepsPerDay = c.spd;
    EXPECT_NEAR(PotentialSnowMelt(p, T, c.P, u, e, rmf, f), c.melt, 1e-4 * std::fabs(c.melt) + 1e-6)
        << "method " << c.method << " spd " << c.spd << " P " << c.P;
  }
}

TEST(PotentialSnowMelt, RainOnSnowInDryAirIsNegative) {
  SnowMeltParameters p{4, -2, 0, 2, 0.5f, 1};
  // T = -1 above T0 = -2, e = 1 hPa: the cover loses heat to the dry air.
  const float melt = PotentialSnowMelt(p, -1, 5, 2, 1, 2, 1);
  EXPECT_NEAR(melt, -1.2 - 3 + 3 * (1 - 6.11) / 0.662 - 0.0625, 1e-4);
  EXPECT_LT(melt, 0);
}

TEST(Refreeze, TakesAtMostTheLiquidWater) {
  // R = |0.5 x 2 x (-3 - 0)| / 1 = 3 mm
  SnowStorage enough{10, 5};
  Refreeze(enough, 0.5f, 2, -3, 0, 1, 1);
  EXPECT_FLOAT_EQ(enough.solid, 13);
  EXPECT_FLOAT_EQ(enough.liquid, 2);
  SnowStorage little{10, 1};
  Refreeze(little, 0.5f, 2, -3, 0, 1, 1);
  EXPECT_FLOAT_EQ(little.solid, 11);
  EXPECT_FLOAT_EQ(little.liquid, 0);
  SnowStorage half{10, 5};  // the night half of a long step
  Refreeze(half, 0.5f, 2, -3, 0, 1, 0.5f);
  EXPECT_FLOAT_EQ(half.liquid, 3.5f);
}

TEST(MeltAndRelease, HoldingCapacityInWholeMillimetres) {
  const struct {
    float solid, liquid, melt;
    float solidAfter, liquidAfter, outflow, meltOutflow;
  } cases[] = {
      {9.9f, 2, 0, 9.9f, 0, 2, 0},     // Wmax = 0.99 truncated to 0; rain passes, no melt
      {30, 2, 0, 30, 2, 0, 0},         // Wmax = 3 holds it
      {32, 2, 2, 30, 3, 1, 1},         // melt 2: W = 4 above Wmax = 3
      {5, 1, 8, 0, 0, 6, 6},           // melt limited to S
      {20, 1.5f, -4, 21.5f, 0, 0, 0},  // negative melt freezes at most W
      {20, 3, -1, 21, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SnowStorage snow{c.solid, c.liquid};
    const SnowRelease r = MeltAndRelease(snow, c.melt, 0.1f);
    EXPECT_FLOAT_EQ(snow.solid, c.solidAfter) << c.solid << " " << c.liquid << " " << c.melt;
    EXPECT_FLOAT_EQ(snow.liquid, c.liquidAfter) << c.solid << " " << c.liquid << " " << c.melt;
    EXPECT_FLOAT_EQ(r.outflow, c.outflow) << c.solid << " " << c.liquid << " " << c.melt;
    EXPECT_FLOAT_EQ(r.meltOutflow, c.meltOutflow) << c.solid << " " << c.liquid << " " << c.melt;
    EXPECT_GE(snow.liquid, 0);
  }
}

TEST(SnowAlbedo, DecaysFasterWhenCold) {
  EXPECT_FLOAT_EQ(SnowAlbedo(0.5f, 0.9f, 0, -5), 0.9f);
  EXPECT_NEAR(SnowAlbedo(0.5f, 0.9f, 10, -5), 0.5 + 0.4 * std::exp(-1.2), 1e-6);
  EXPECT_NEAR(SnowAlbedo(0.5f, 0.9f, 10, 0), 0.5 + 0.4 * std::exp(-1.2), 1e-6);
  EXPECT_NEAR(SnowAlbedo(0.5f, 0.9f, 10, 0.1f), 0.5 + 0.4 * std::exp(-0.5), 1e-6);
}

TEST(GlacierMelt, DegreeDayAndRadiationTerms) {
  EXPECT_FLOAT_EQ(GlacierMelt(1, 6, 0, 0, 0, 2, 0, 1), 12);  // bare ice, T0 + 2, daily
  EXPECT_FLOAT_EQ(GlacierMelt(1, 6, 0, 0, 0, 1, -1, 24), 0.5f);
  // Method 2: MF per step, the radiation term is not divided by the steps per day.
  EXPECT_FLOAT_EQ(GlacierMelt(2, 99, 2.4f, 0.01f, 50, 3, 1, 24), (0.1f + 0.5f) * 2);
}

TEST(LinearReservoir, ClosedFormsAfterSeveralSteps) {
  for (const float k : {1.0f, 5.0f, 20.0f}) {
    float drained = 8;
    float filled = 8;
    for (int step = 1; step <= 30; ++step) {
      drained = LinearReservoir(drained, 0, k);
      filled = LinearReservoir(filled, 2, k);
      EXPECT_NEAR(drained, 8 * std::exp(-step / k), 1e-5) << "k " << k << " step " << step;
      EXPECT_NEAR(filled, 2 + 6 * std::exp(-step / k), 1e-5) << "k " << k << " step " << step;
    }
  }
  EXPECT_NEAR(LinearReservoir(1, 0, 1), 0.3679, 1e-4);
  EXPECT_FLOAT_EQ(LinearReservoir(7, 3, 0), 3);  // no retention
}

}  // namespace
}  // namespace quellix

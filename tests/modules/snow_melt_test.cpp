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

// A cell's class by its facts (nodata -9999; NAN: the run has no such grid): outside before
// glacier before lake before snow, a lake only with the lakes on and a code above 0.
TEST(SnowCellClassOf, OutsideGlacierLakeSnow) {
  using C = SnowCellClass;
  constexpr float X = NAN;
  const struct Case {
    float zone, lakeCode, iceFirn;
    bool lakesOn;
    C expected;
  } cases[] = {
      {-9999, 3, 1, true, C::kOutside}, {4, 3, 1, true, C::kIce},   {4, 3, 2, true, C::kFirn},
      {4, 3, 0, true, C::kLake},        {4, 0.5f, X, true, C::kLake}, {4, 0, 3, true, C::kSnow},
      {4, -1, -9999, true, C::kSnow},   {4, 3, X, false, C::kSnow}, {4, X, X, true, C::kSnow},
      {4, X, 1.5f, true, C::kSnow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SnowCellClassOf(CellFact{c.zone, c.lakeCode, c.iceFirn}, -9999, c.lakesOn),
              c.expected)
        << c.zone << " " << c.lakeCode << " " << c.iceFirn << " " << c.lakesOn;
  }
}

// One step of a cell by hand: T0R 0.5, transzone 1 (all snow up to -0.5 C, all rain above 1.5 C),
// T0 0, CWH 0.1, CRFR 0.5, RMF 2.4, C0 3, albedo 0.5 to 0.9, glacier DDFsnow 4, DDFfirn 5,
// DDFice 6, MF 2.4, Asnow 0.01, Aice 0.02. NAN: not checked.
TEST(SnowCellStep, CasesByHand) {
  constexpr float X = NAN;
  const auto K = SnowCellKind::kSnow;
  const auto I = SnowCellKind::kIce;
  const auto F = SnowCellKind::kFirn;
  const struct Case {
    const char* name;
    int method;
    int glacierMethod;
    float spd;
    bool dayAndNight;
    SnowCellKind kind;
    float T, nightT, P, G;
    bool pondedLake;
    SnowCellState s;  // before
    SnowCellState after;
    float snowRate, rainRate, outflow, meltOutflow, firnMelt, iceMelt, daysSnow;
    bool cover;
    double albedo;
  } cases[] = {
      {"snowfall: all snow, fresh cover", 1, 1, 1, false, K, -2, X, 8, 0, false, {20, 1, 3},
       {28, 1, 0}, 8, 0, 0, 0, 0, 0, 1, true, 0.9},
      {"degree-day melt, W above trunc(S CWH) leaves", 1, 1, 1, false, K, 4, X, 0, 0, false,
       {30, 2, 4}, {18, 1, 5}, 0, 0, 13, 13, 0, 0, 1, true, 0.5 + 0.4 * std::exp(-0.05 * 5)},
      {"rain on bare ground passes, no melt outflow", 1, 1, 1, false, K, 10, X, 4, 0, false,
       {0, 0, 7}, {0, 0, 8}, 0, 4, 4, 0, 0, 0, 0, false, X},
      {"snow share in the transition zone", 1, 1, 24, false, K, 1, X, 2, 0, false, {40, 0, 2},
       // s = (1.5 - 1) / 2 = 0.25; melt 3 x 1 / 24 = 0.125 of S = 40.5; 2 mm at 1 C is fresh
       {40.375f, 1.625f, 0}, 0.5f, 1.5f, 0, 0, 0, 0, 1.0f / 24, true, 0.9},
      {"ponded lake: all rain at -5 C", 1, 1, 1, false, K, -5, X, 6, 0, true, {0, 0, 1},
       {0, 0, 2}, 0, 6, 6, 0, 0, 0, 0, false, X},
      // R = |0.5 x 2.4 x (-4 - 0) / 24| = 0.2 from W to S; W 1.8 above trunc(1.02) = 1
      {"refreezing, method 3, hourly", 3, 1, 24, false, K, -4, X, 0, 0, false, {10, 2, 1},
       {10.2f, 1, 1 + 1.0f / 24}, 0, 0, 0.8f, 0, 0, 0, 1.0f / 24, true,
       0.5 + 0.4 * std::exp(-0.12 * (1 + 1.0 / 24))},
      // Night (0.4, -3 C): 4 mm snow; day (0.6, 2.5 C): 6 mm rain, melt 0.6 x 3 x 2.5 = 4.5;
      // S 19.5, W 10.5 above 1. The rates add the two parts: 4 + 6 = P.
      {"night and day parts of a daily step", 1, 1, 1, true, K, 2.5f, -3, 10, 0, false,
       {20, 0, 2}, {19.5f, 1, 3}, 4, 6, 9.5f, 9.5f, 0, 0, 1, true,
       0.5 + 0.4 * std::exp(-0.05 * 3)},
      {"bare ice melts 6 x 2, rain stays in W", 1, 1, 1, false, I, 2, X, 0, 0, false, {0, 3, 1},
       {0, 3, 2}, 0, 0, 0, 0, 0, 12, 0, false, X},
      // s = 0.85: 3.4 mm snow, 0.6 mm rain; at or below T0 nothing leaves a glacier cell
      {"glacier cell at -0.2 C keeps its water", 1, 1, 1, false, I, -0.2f, X, 4, 0, false,
       {0, 5, 6}, {3.4f, 5.6f, 0}, 3.4f, 0.6f, 0, 0, 0, 0, 1, true, 0.9},
      // 2 mm rain; snow melt 4 x 3 = 12 takes all 10 of S; the outflow 12 becomes firn melt
      {"firn cell: snow-cover outflow is firn melt", 1, 1, 1, false, F, 3, X, 2, 0, false,
       {10, 0, 0}, {0, 0, 1}, 0, 2, 0, 0, 12, 0, 0, false, X},
      // (2.4 / 24 + 0.01 x 50) x 3 = 1.8; no ice melt on firn
      {"bare firn, glacier method 2, hourly", 1, 2, 24, false, F, 3, X, 0, 50, false, {0, 0, 0},
       {0, 0, 1.0f / 24}, 0, 0, 0, 0, 1.8f, 0, 0, false, X},
      // (2.4 / 24 + 0.02 x 50) x 3 = 3.3
      {"bare ice, glacier method 2, hourly", 1, 2, 24, false, I, 3, X, 0, 50, false, {0, 0, 0},
       {0, 0, 1.0f / 24}, 0, 0, 0, 0, 0, 3.3f, 0, false, X},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnowStepParameters p;
    p.method = c.method;
    p.T0R = 0.5f;
    p.transzone = 1;
    p.T0 = 0;
    p.CWH = 0.1f;
    p.CRFR = 0.5f;
    p.RMF = 2.4f;
    p.ALBsnow_min = 0.5f;
    p.ALBsnow_max = 0.9f;
    p.glacierMethod = c.glacierMethod;
    p.DDFsnow = 4;
    p.DDFfirn = 5;
    p.DDFice = 6;
    p.MF = 2.4f;
    p.Asnow = 0.01f;
    p.Aice = 0.02f;
    p.stepsPerDay = c.spd;
    p.melt = SnowMeltParameters{c.method, p.T0, 3, 0, 0, c.spd};
    p.dayAndNight = c.dayAndNight;
    p.nightShare = c.dayAndNight ? 0.4f : 0.0f;
    p.daylightShare = c.dayAndNight ? 0.6f : 1.0f;
    SnowCellInput in;
    in.kind = c.kind;
    in.T = c.T;
    in.nightT = c.nightT;
    in.P = c.P;
    in.globalRadiation = c.G;
    in.pondedLake = c.pondedLake;
    SnowCellState s = c.s;
    SnowCellResult out;
    SnowCellStep(s, in, p, out);
    auto expect = [](double actual, double expected, const char* what) {
      if (!std::isnan(expected)) {
        EXPECT_NEAR(actual, expected, 1e-5) << what;
      }
    };
    expect(s.solid, c.after.solid, "S");
    expect(s.liquid, c.after.liquid, "W");
    expect(s.age, c.after.age, "snow age");
    expect(out.snowRate, c.snowRate, "snow rate");
    expect(out.rainRate, c.rainRate, "rain rate");
    expect(out.outflow, c.outflow, "outflow");
    expect(out.meltOutflow, c.meltOutflow, "melt outflow");
    expect(out.firnMelt, c.firnMelt, "firn melt");
    expect(out.iceMelt, c.iceMelt, "ice melt");
    expect(out.daysSnow, c.daysSnow, "snow days");
    expect(out.total, c.after.solid + c.after.liquid, "total");
    EXPECT_EQ(out.cover, c.cover);
    if (c.cover) expect(out.albedo, c.albedo, "albedo");
    EXPECT_GE(s.liquid, 0);
    // On a snow cell the storages change by what the rates put in less what leaves.
    if (c.kind == SnowCellKind::kSnow) {
      EXPECT_NEAR((s.solid + s.liquid) - (c.s.solid + c.s.liquid),
                  out.snowRate + out.rainRate - out.outflow, 1e-4);
    }
  }
}

}  // namespace
}  // namespace quellix

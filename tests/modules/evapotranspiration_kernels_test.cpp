// The formulas of the evapotranspiration module: saturation vapour pressure, resistances, the
// Penman-Monteith layer call, the empirical methods, the radiation relations and the per-layer
// file names.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/derived_names.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/penman_monteith.h"
#include "modules/energy/radiation_relations.h"

namespace quellix {
namespace {

// At 0 the exponent vanishes and leaves the factor 6.1078 alone. At 20 the divisor is 237.3 + 20 =
// 257.3, the exponent 1.342 and the pressure about 23.38, so the rounded 23.4 needs the wide
// tolerance while the full formula is held to 1e-4.
TEST(EvapotranspirationKernels, SaturationVapourPressure) {
  EXPECT_NEAR(SatVapPress(0), 6.1078, 1e-5);
  EXPECT_NEAR(SatVapPress(20), 23.4, 0.05);
  EXPECT_NEAR(SatVapPress(20), 6.1078 * std::exp(17.269 * 20 / 257.3), 1e-4);
}

TEST(EvapotranspirationKernels, Resistances) {
  struct Case {
    double leafArea, cover, canopy;
    bool day;
    double expected;
  };
  // A canopy resistance of 0 wins over the night formula, which alone would give 1 / (0.0004 * 4 *
  // 0.5) = 1250. By day 0.6 is raised to leaf area times cover, here 2 * 0.5 = 1. The pair 60 and
  // 999 shows that the night value ignores the canopy resistance.
  const std::vector<Case> surface = {
      {0, 0.5, 100, true, 2500}, {0, 0.5, 100, false, 2500},  // no leaves
      {4, 0.5, 0, true, 0},      {4, 0.5, 0, false, 0},       // no canopy resistance
      {2, 0.5, 60, true, 150},                                // 60 / (1 - 0.6)
      {5, 1, 60, false, 500},    {5, 1, 999, false, 500},     // 1 / (0.0004 L v)
  };
  for (const Case& c : surface) {
    EXPECT_NEAR(SurfaceResistance(c.leafArea, c.cover, c.canopy, c.day), c.expected, 1e-9)
        << c.leafArea << " " << c.cover << " " << c.canopy << " " << c.day;
  }
  const double u = 3;
  // A roughness length of 2 still takes the logarithmic profile: ln(20 / 2) squared times 4.72 is
  // 25.03, divided by 2.62 for the wind.
  EXPECT_NEAR(TopLayerResistance(2, u), 4.72 * std::pow(std::log(10.0), 2) / (1 + 0.54 * u), 1e-12);
  // Above 2 the numerator is the constant 25. The profile would give 23.98 at 2.1, so the tight
  // tolerance tells the two branches apart.
  EXPECT_NEAR(TopLayerResistance(2.1, u), 25 / (1 + 0.54 * u), 1e-12);
  // A wind below 0 is calm: 1 + 0.54 u would reach 0 and turn ra negative.
  EXPECT_EQ(TopLayerResistance(0.1, -5), TopLayerResistance(0.1, 0));
  // Calm air leaves the divisor at 1. Taken as it stands, -2 would make it 1 - 1.08 = -0.08 and
  // the resistance -312.5.
  EXPECT_EQ(TopLayerResistance(3, -2), 25);
}

// The day and night shares must add up to 1, because the net radiation check further down sums
// both parts to the whole step. Pressure 950, vapour pressure 9 and wind 2 reappear as literals in
// the expected values, so change them together.
PartAir Air(double temperature, bool day) {
  PartAir air;
  air.temperature = temperature;
  air.share = day ? 0.6 : 0.4;
  air.day = day;
  air.pressure = 950;
  air.vaporPressure = 9;
  air.windSpeed = 2;
  return air;
}

// Leaves netRadiationGiven at its default, so the layer energy has to come from the shortwave and
// longwave terms. The factor 24 is the hours of the 1440 minute steps used with it.
PartRadiation Radiation(double netShortwave) {
  PartRadiation r;
  r.netShortwave = netShortwave;
  r.relativeSunshine = 0.5;
  r.diffuseShare = 0.23;
  r.longwaveFactor = 5.67e-8 * 24;
  return r;
}

TEST(EvapotranspirationKernels, OpenWaterTakesOnlyTheAerodynamicTerm) {
  LayerCall call;
  // The layer is the top and the lowest one at once, so the missing soil evaporation below comes
  // from the lake flag and not from the layer's place in the stack.
  call.topLayer = call.lowestLayer = call.lakeCell = true;
  call.intervalMinutes = 1440;
  LayerSurface water;  // leaf area, cover and canopy resistance 0
  water.roughnessLength = 0.001f;
  water.interceptionResistance = 5;
  water.evaporationResistance = 100;
  const PartAir air = Air(18, true);
  CanopyState canopy;
  const LayerEvaporation e = PenmanMonteith(call, water, air, Radiation(4000), canopy);
  // The roughness is stored as a float, and the cast repeats its rounding. A plain 0.001 would
  // shift ra by about 1e-8 of its value, more than the 1e-9 allowed at the end.
  const double ra = 4.72 * std::pow(std::log(20 / static_cast<double>(0.001f)), 2) / (1 + 0.54 * 2);
  const double deficit = SatVapPress(18) - 9;
  // 0.6 * 1440 * 60 = 51840 seconds is the day part of the step. With a deficit of 11.64 and ra of
  // 222.6 the term is about 2.02.
  const double ae = 0.6 * 1440 * 60 * 0.216876 * deficit / (18 + 273.15) / ra;
  const double delta = 25029 * std::exp(17.26 * 18 / 255.3) / (255.3 * 255.3);
  const double gamma = 1.6158 * 950 / (2500.8 - 2.372 * 18);
  // The 4000 of shortwave radiation appears nowhere here, and no surface resistance is added to
  // the divisor: 2.02 / (2.08 + 1) gives about 0.66.
  EXPECT_NEAR(e.transpiration, ae / (delta / gamma + 1), 1e-5);
  EXPECT_EQ(e.interception, 0);
  EXPECT_EQ(e.soil, 0);
  // The call also leaves its aerodynamic resistance in the canopy state, where the calls for lower
  // layers of the same cell find it.
  EXPECT_NEAR(canopy.topResistance, ra, 1e-9 * ra);
}

TEST(EvapotranspirationKernels, EnergyPassesDownThePartsApart) {
  // The extinction is left at its default, which the expected layer energy below takes as 0.3.
  LayerCall call;
  call.topLayer = true;
  call.intervalMinutes = 1440;
  LayerSurface leaves;
  leaves.cover = 0.5f;
  leaves.leafAreaIndex = 2;
  leaves.canopyResistance = 60;
  leaves.roughnessLength = 0.5f;
  CanopyState canopy;
  // The night's net longwave loss gives negative energy in the layer and none below it.
  const PartAir night = Air(5, false);
  PenmanMonteith(call, leaves, night, Radiation(0), canopy);
  EXPECT_EQ(canopy.nightEnergyLeft, 0);
  const PartAir day = Air(15, true);
  // The same canopy state goes through both calls. The day call must fill only the day's remainder
  // and leave the night's at 0.
  PenmanMonteith(call, leaves, day, Radiation(3000), canopy);
  const double available = TopLayerEnergy(Radiation(3000), day);
  // The layer keeps (1 - exp(-0.6)) * 0.5 = 0.226 of the available energy and passes on the other
  // 0.774. The casts follow the float arithmetic of the kernel, so the comparison can stay tight.
  const float layer =
      static_cast<float>((1 - std::exp(-0.3 * 2)) * static_cast<float>(available) * 0.5);
  EXPECT_NEAR(canopy.dayEnergyLeft, static_cast<float>(available) - layer, 1e-5);
  EXPECT_EQ(canopy.nightEnergyLeft, 0);
  // Net radiation given: each part its share of the step's net radiation.
  PartRadiation net;
  net.netRadiationGiven = true;
  net.netRadiation = 3000;
  // Both parts use 15 degrees, so they share one latent heat and 0.6 + 0.4 of the 3000 adds up to
  // the whole.
  EXPECT_NEAR(TopLayerEnergy(net, day) + TopLayerEnergy(net, Air(15, false)),
              3000 / LatentHeatPerMm(15), 1e-9);
}

TEST(EvapotranspirationKernels, EmpiricalMethods) {
  for (const float t : {-5.0f, 0.0f, 12.5f, 24.0f}) {
    const double es = 6.1078 * std::exp(17.269 * t / (t + 237.3));
    const double hamon = 0.1651 * (2 * 0.55) * 216.7 * es / (t + 273.3) * 1.3;
    EXPECT_NEAR(HamonEvapotranspiration(1.3, 0.55, t), hamon, 1e-3 * std::fabs(hamon)) << t;
    // At 0 degrees this is (810 + 74.4) * 22 / (150 * 123) = 1.05. At -5 the factor t + 22 is
    // still positive, so the method gives evaporation in light frost too.
    const double wendling = (2500 * 0.36 * (1.1 - 0.2) + 93 * 0.8) * (t + 22) / (150 * (t + 123));
    EXPECT_NEAR(WendlingEvapotranspiration(2500, 0.2, 0.8, t), wendling, 1e-3 * std::fabs(wendling))
        << t;
  }
  struct Haude {
    double t, humidity, vapour;
    bool humidityGiven;
    double expected;
  };
  const double water20 = 6.11 * std::exp(17.62 * 20 / (243.12 + 20));
  // Below 0 the constants for ice apply. Both curves start from 6.11 at 0 degrees, so they meet
  // there without a step.
  const double ice = 6.11 * std::exp(22.46 * -4 / (272.46 - 4));
  // Either the relative humidity or the vapour pressure counts, as the flag says. A vapour
  // pressure of -1 is taken as 0 and gives 0.3 * 23.32 = 6.996, just under the limit, whereas 35
  // degrees would give 16.8 and is cut to 7.
  const std::vector<Haude> haude = {
      {20, 0.4, 0, true, 0.3 * 0.6 * water20},
      {20, 0, 0.5 * water20, false, 0.3 * 0.5 * water20},
      {-4, 0.5, 0, true, 0.3 * 0.5 * ice},
      {0, 0, 0, true, 0.3 * 6.11},  // water formula at 0
      {20, 0, 30, false, 0},        // e above es
      {20, 0, -1, false, 0.3 * water20},
      {35, 0, 0, true, 7},  // at most 7 mm
  };
  for (const Haude& h : haude) {
    // The added 1e-12 keeps the tolerance above 0 for the case that expects no evaporation.
    EXPECT_NEAR(HaudeEvapotranspiration(0.3, h.t, h.humidityGiven, h.humidity, h.vapour),
                h.expected, 1e-3 * h.expected + 1e-12)
        << h.t << " " << h.humidity << " " << h.vapour;
  }
}

// The outer two entries repeat the neighbouring years' months, so January and December can be
// blended without wrapping the index. Before day 16 the previous month takes part, after it the
// next one: on 1 March (2 + 4) / 2 = 3.
TEST(EvapotranspirationKernels, MonthlyFactorOfTheDay) {
  // December, January..December, January
  const float pec[14] = {1, 1, 2, 4, 6, 4, 4, 4, 4, 4, 4, 4, 1, 1};
  EXPECT_DOUBLE_EQ(MonthlyFactorOfDay(pec, 10, 7, 31), 4);  // June and July alike
  EXPECT_DOUBLE_EQ(MonthlyFactorOfDay(pec, 16, 3, 31), 4);  // day 16: the month's factor
  EXPECT_DOUBLE_EQ(MonthlyFactorOfDay(pec, 31, 3, 31), 5);  // last day: halfway to April's
  EXPECT_DOUBLE_EQ(MonthlyFactorOfDay(pec, 1, 1, 31), 1);   // December and January alike
  EXPECT_DOUBLE_EQ(MonthlyFactorOfDay(pec, 1, 3, 31), 3);   // first day: halfway from February's
}

TEST(RadiationRelations, QuadraticAndSunshineThreshold) {
  float r1 = 9;
  float r2 = 9;
  // The arguments are p and q of x^2 + p x + q = 0, the result is the number of distinct real
  // roots, and the smaller root comes first. A double root fills both outputs.
  EXPECT_EQ(SolveQuadratic(-3, 2, r1, r2), 2);
  EXPECT_FLOAT_EQ(r1, 1);
  EXPECT_FLOAT_EQ(r2, 2);
  EXPECT_EQ(SolveQuadratic(-2, 1, r1, r2), 1);
  EXPECT_FLOAT_EQ(r1, 1);
  EXPECT_FLOAT_EQ(r2, 1);
  // x^2 + 1 has no real root. Both outputs are then set to 0 instead of keeping the 1 from the
  // call before.
  EXPECT_EQ(SolveQuadratic(0, 1, r1, r2), 0);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 0);

  struct Case {
    float cs[4];
    ThresholdResult result;
    float x0;
  };
  // With a cubic term the threshold is the turning point, where -0.808 + 3.498 x - 0.717 x^2 = 0,
  // and not a zero of the polynomial. Lower degrees use their root between 0 and 1, so x^2 - 0.25
  // gives 0.5 and drops -0.5.
  const std::vector<Case> cases = {
      {{0.072f, -0.808f, 1.749f, -0.239f}, ThresholdResult::Found, 0.2432f},  // cubic's turn
      {{-0.2f, 1, 0, 0}, ThresholdResult::Found, 0.2f},                       // line
      {{0.5f, 1, 0, 0}, ThresholdResult::NoRootInRange, 0},                   // root at -0.5
      {{-0.25f, 0, 1, 0}, ThresholdResult::Found, 0.5f},                      // x^2 - 0.25
      {{0.5f, 0, 1, 0}, ThresholdResult::NoRootInRange, 0},                   // no real root
      {{-1, 0, 1, 0}, ThresholdResult::Found, 1},                             // bound included
      {{0.3f, 0, 0, 0}, ThresholdResult::NoLinearRelation, 0},
  };
  for (const Case& c : cases) {
    float x0 = -1;
    EXPECT_EQ(SunshineThreshold(c.cs, x0), c.result) << c.cs[0] << " " << c.cs[1];
    // The threshold has a meaning only with Found, so the other results leave x0 unchecked.
    if (c.result == ThresholdResult::Found) {
      EXPECT_NEAR(x0, c.x0, 1e-3) << c.cs[0];
    }
  }
}

TEST(RadiationRelations, SubStepsAndClearSky) {
  struct Case {
    double interval, dayShare;
    int count;
    float length;
  };
  // Daylight is cut into sub-steps of about an hour: 11.5 hours give 12 of 0.958. Past 24 the
  // length grows instead, so the 36 hours of daylight in 4320 minutes become 24 sub-steps of 1.5
  // hours.
  const std::vector<Case> cases = {
      {1440, 0.5, 12, 1},    {1440, 11.5 / 24, 12, 0.958333f},
      {60, 1, 1, 1},         {2880, 0.5, 24, 1},  // longer steps: at most 24 sub-steps
      {4320, 0.5, 24, 1.5f},
  };
  for (const Case& c : cases) {
    const SubSteps s = DaylightSubSteps(c.interval, c.dayShare);
    EXPECT_EQ(s.count, c.count) << c.interval << " " << c.dayShare;
    EXPECT_NEAR(s.length, c.length, 1e-5) << c.interval << " " << c.dayShare;
  }
  const SubSteps steps{4, 1};
  // Four sub-steps need five sines, one for each boundary, which is why the array is one longer
  // than the largest count.
  float sines[kMaxSubSteps + 1] = {0, -0.2f, 0.3f, 0.5f, 0};
  // Sub-steps with the sun at or below the horizon add nothing (tau^(0.958 / sin h) overflows).
  const double tau = 0.7f;
  const double expected = 1367 * (std::pow(tau, 970.0 / 1013 / 0.3f) * 0.3f +
                                  std::pow(tau, 970.0 / 1013 / 0.5f) * 0.5f);
  EXPECT_NEAR(ClearSkyRadiation(sines, steps, 0.7f), expected, 1e-5 * expected);
  sines[3] = 0.0169f;  // the middle sub-step's sun below 1 degree
  // The sine at index 2 is still 0.3 and would add about 131, yet a middle sun this low sets the
  // whole sum to 0.
  EXPECT_EQ(ClearSkyRadiation(sines, steps, 0.7f), 0);
}

TEST(RadiationRelations, CellRelations) {
  StepRadiation step;
  const float cg[4] = {0.25f, 0.5f, 0.25f, 0};
  const float cs[4] = {-0.2f, 1, 0, 0};
  std::copy(cg, cg + 4, step.cg);
  std::copy(cs, cs + 4, step.cs);
  step.threshold = 0.2f;
  step.clearSky = 6000;
  step.cap = 1e9;
  const float one = 1;
  const float factor = 1.3f;
  struct Case {
    const char* what;
    bool radiation, sunshine;
    float rg, s;
    const float* factor;
    double sunshineOut;
    float ratio, corrected;
  };
  // The factor acts on the direct part only: at sunshine 0.5 the diffuse 0.25 stays and 0.3125 is
  // scaled, giving 3937.5. A radiation of 3000 has ratio 0.5 and sunshine -0.2 + 0.5 = 0.3, so the
  // factor yields 3202.5. With both inputs the ratio follows the sunshine, 0.64, not 3000 / 6000.
  const std::vector<Case> cases = {
      {"sunshine 0", false, true, 0, 0, nullptr, 0, 0.25f, 0.25f * 6000},
      {"sunshine 1", false, true, 0, 1, nullptr, 1, 1, 6000},
      {"sunshine 0, factor", false, true, 0, 0, &factor, 0, 0.25f, 0.25f * 6000},
      {"sunshine 0.5, factor", false, true, 0, 0.5f, &factor, 0.5, 0.5625f,
       6000 * (0.25f + 1.3f * 0.3125f)},
      {"radiation below x0", true, false, 1000, 0, nullptr, 0, 1000 / 6000.0f, 1000},
      {"radiation of 0.5", true, false, 3000, 0, nullptr, 0.3, 0.5f, 3000},
      {"radiation above clear sky", true, false, 7200, 0, nullptr, 1, 1.2f, 7200},
      {"factor 1", true, false, 3000, 0, &one, 0.3, 0.5f, 3000},
      {"factor", true, false, 3000, 0, &factor, 0.3, 0.5f, 3000 * (1 + 0.75f * 0.3f * 0.3f)},
      {"both given", true, true, 3000, 0.6f, &factor, 0.6, 0.25f + 0.3f + 0.09f,
       3000 * (1 + 0.75f * 0.6f * 0.3f)},
  };
  for (const Case& c : cases) {
    step.radiationGiven = c.radiation;
    step.sunshineGiven = c.sunshine;
    const CellRadiation r = RelateRadiation(step, c.rg, c.s, c.factor, 0.5);
    EXPECT_NEAR(r.sunshine, c.sunshineOut, 1e-6) << c.what;
    EXPECT_NEAR(r.ratio, c.ratio, 1e-6) << c.what;
    EXPECT_NEAR(r.corrected, c.corrected, 1e-2) << c.what;
    // The presence of the factor decides, not its value: a factor of 1 also asks for the input to
    // be overwritten.
    EXPECT_EQ(r.overwriteInput, c.radiation && c.factor != nullptr) << c.what;
    if (r.overwriteInput) {
      EXPECT_EQ(r.correctedInput, r.corrected) << c.what;
    }
    EXPECT_TRUE(r.sunshineKnown) << c.what;
  }
  // The cap holds the corrected radiation, not the overwritten input.
  step.radiationGiven = true;
  step.sunshineGiven = false;
  step.cap = 1260;
  // 5000 / 6000 gives sunshine 0.633 and a corrected 5712.5, which the cap cuts to 1260 in one
  // result while the other keeps it.
  const CellRadiation capped = RelateRadiation(step, 5000, 0, &factor, 0.5);
  EXPECT_EQ(capped.corrected, 1260);
  EXPECT_GT(capped.correctedInput, 5000);
  // Without clear-sky radiation a radiation input gives neither sunshine nor a ratio.
  step.clearSky = 0;
  const CellRadiation low = RelateRadiation(step, 500, 0, nullptr, 0.5);
  EXPECT_EQ(low.sunshine, 0);
  EXPECT_EQ(low.ratio, 0);
  // Night: the zone's mean sunshine, nothing else.
  step.night = true;
  // The radiation of 500 and the factor are passed on purpose: a night step must ignore both and
  // leave the caller's input grid as it is.
  const CellRadiation night = RelateRadiation(step, 500, 0, &factor, 0.4);
  EXPECT_EQ(night.sunshine, 0.4);
  EXPECT_EQ(night.ratio, 0);
  EXPECT_EQ(night.corrected, 0);
  EXPECT_FALSE(night.overwriteInput);
  EXPECT_FALSE(night.sunshineKnown);
}

TEST(LayerFileNames, InsertTheLayerBeforeTheLastPointOfTheFilePart) {
  struct Case {
    const char* name;
    int layer;
    const char* expected;
  };
  // Points in folder names, among them the leading "..", must not be taken for the start of an
  // extension, with either kind of slash. A name without extension gets the suffix at its end.
  const std::vector<Case> cases = {
      {"etp.grd", 1, "etp_Layer_1.grd"},
      {"etp", 1, "etp_Layer_1"},
      {"out.d/etp", 2, "out.d/etp_Layer_2"},
      {"out.d\\etp", 2, "out.d\\etp_Layer_2"},
      {"../out/etp.v1.grd", 12, "../out/etp.v1_Layer_12.grd"},
      {"../out/thr", 1, "../out/thr_Layer_1"},
  };
  for (const Case& c : cases) EXPECT_EQ(LayerFileName(c.name, c.layer), c.expected) << c.name;
}

}  // namespace
}  // namespace quellix

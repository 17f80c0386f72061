// The Penman-Monteith cell without the module: the day/night split of a daily temperature, the
// air of a part, and the layer stack (resistances, energy down the canopy, soil evaporation under
// the lowest present layer, the open-water substitutes, the parts left out), checked against the
// closed forms and the FAO-56 worked examples.
#include "modules/energy/layer_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quellix {
namespace {

TEST(LayerStackKernels, SplitDailyTemperature) {
  struct Case {
    const char* name;
    float temperature, night;
    float ratio, elevation, amplitude, shift;
    double day, nightExpected;  // degC
  };
  // K = A d exp(-z / 1000); the day rises by K (0.6 + shift), the night falls by K (0.4 - shift).
  const double high = 5 * std::exp(-1.0);
  const std::vector<Case> cases = {
      {"the worked case", 10, 8, 0.5f, 0, 10, 0, 13, 6},
      {"elevation", 10, 8, 0.5f, 1000, 10, 0, 10 + high * 0.6, 8 - high * 0.4},
      {"seasonal shift", 10, 8, 0.5f, 0, 10, 0.1f, 10 + 5 * 0.7, 8 - 5 * 0.3},
      {"night step", 10, 8, 0, 0, 10, 0.1f, 10, 8},
      {"negative amplitude", 10, 8, 0.5f, 0, -4, 0, 10 - 2 * 0.6, 8 + 2 * 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DailyAmplitude a;
    a.dayAmplitude = c.amplitude;
    a.dayShareShift = c.shift;
    a.heightScale = 1000;
    a.dayShareOfAmplitude = 0.6f;
    a.nightShareOfAmplitude = 0.4f;
    const PartTemperatures t = SplitDailyTemperature(c.temperature, c.night, c.ratio,
                                                     AmplitudeDecay(c.elevation, 1000), a);
    EXPECT_NEAR(t.day, c.day, 1e-5);
    EXPECT_NEAR(t.night, c.nightExpected, 1e-5);
  }
}

TEST(LayerStackKernels, AirOfPart) {
  CellAir cell;
  cell.elevation = 800;
  cell.humidity = 0.5f;
  cell.windSpeed = 3;
  // Neither pressure nor vapour pressure given: barometric formula, es times the humidity.
  PartAir air = AirOfPart(cell, 12, 0.6, true);
  EXPECT_NEAR(air.pressure, 1013 * std::exp(-800 / (29.33 * 12 + 7991)), 1e-9);
  EXPECT_NEAR(air.vaporPressure, 0.5 * 6.1078 * std::exp(17.269 * 12 / (12 + 237.3)), 1e-5);
  EXPECT_EQ(air.share, 0.6);
  EXPECT_TRUE(air.day);
  EXPECT_EQ(air.windSpeed, 3);
  // Given: taken as they are, a vapour pressure below 0 as 0.
  cell.pressureGiven = cell.vaporPressureGiven = true;
  cell.pressure = 920;
  cell.vaporPressure = 7.5f;
  air = AirOfPart(cell, 12, 0.4, false);
  EXPECT_EQ(air.pressure, 920);
  EXPECT_EQ(air.vaporPressure, 7.5);
  cell.vaporPressure = -1;
  EXPECT_EQ(AirOfPart(cell, 12, 0.4, false).vaporPressure, 0);
}

PartAir Air(double temperature, double share, bool day) {
  PartAir air;
  air.temperature = temperature;
  air.share = share;
  air.day = day;
  air.pressure = 950;
  air.vaporPressure = 9;
  air.windSpeed = 2;
  return air;
}

StackCell Cell(double dayShare) {
  StackCell cell;
  cell.day = Air(15, dayShare, true);
  cell.night = Air(8, 1 - dayShare, false);
  cell.radiation.netShortwave = 3000;
  cell.radiation.relativeSunshine = 0.5;
  cell.radiation.diffuseShare = 0.23;
  cell.radiation.longwaveFactor = 5.67e-8 * 24;
  cell.intervalMinutes = 1440;
  cell.lakeRoughnessLength = 0.001f;
  return cell;
}

StackLayer Layer(float leafAreaIndex, float roughness) {
  StackLayer layer;
  layer.present = true;
  layer.surface.cover = 0.8f;
  layer.surface.leafAreaIndex = leafAreaIndex;
  layer.surface.canopyResistance = 60;
  layer.surface.roughnessLength = roughness;
  layer.surface.interceptionResistance = 5;
  layer.surface.evaporationResistance = 150;
  return layer;
}

double Ra(double roughness, double wind) {
  return 4.72 * std::pow(std::log(20 / roughness), 2) / (1 + 0.54 * wind);
}

struct Stack {
  std::vector<StackLayer> layers;
  std::vector<StackLayerResult> results;
  StackTotals totals;
};

Stack RunStack(const StackCell& cell, std::vector<StackLayer> layers) {
  Stack s;
  s.layers = std::move(layers);
  s.results.assign(s.layers.size(), StackLayerResult{.transpiration = -1});
  s.totals = CellLayerStack(cell, s.layers, s.results);
  return s;
}

TEST(LayerStackKernels, ResistancesOfTheLayers) {
  struct Case {
    const char* name;
    bool topPresent;
    double dayShare;
  };
  const std::vector<Case> cases = {
      {"both layers, both parts", true, 0.6},
      {"both layers, no night part", true, 1},
      {"no layer 1: layer 2 takes the top-layer ra", false, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackLayer top = Layer(3, 1.5f);
    top.present = c.topPresent;
    const Stack s = RunStack(Cell(c.dayShare), {top, Layer(1, 0.05f)});
    const StackLayerResult& upper = s.results[0];
    const StackLayerResult& lower = s.results[1];
    const double ra1 = Ra(static_cast<double>(1.5f), 2);
    const double v = 0.8f;  // the cover as the layer holds it
    if (c.topPresent) {
      EXPECT_NEAR(upper.aerodynamicResistance, ra1, 1e-9 * ra1);
      EXPECT_NEAR(upper.daySurfaceResistance, 60 / (1 - std::pow(0.6, 3 * v)), 1e-9);
      // ra below: LAI_scale times the leaf area above, on layer 1's ra.
      EXPECT_NEAR(lower.aerodynamicResistance, 10 * 3 + ra1, 1e-9 * ra1);
    } else {
      EXPECT_EQ(upper.transpiration, 0);
      EXPECT_EQ(upper.interception, 0);
      EXPECT_EQ(upper.aerodynamicResistance, 0);
      const double ra2 = Ra(static_cast<double>(0.05f), 2);
      EXPECT_NEAR(lower.aerodynamicResistance, ra2, 1e-9 * ra2);
      EXPECT_GT(lower.transpiration, 0);
      EXPECT_TRUE(std::isfinite(s.totals.transpiration));
    }
    if (c.dayShare < 1) {
      EXPECT_NEAR(lower.nightSurfaceResistance, 1 / (0.0004 * 1 * v), 1e-9);
    } else {
      EXPECT_EQ(lower.nightSurfaceResistance, 0);  // the part left out
    }
    EXPECT_NEAR(lower.daySurfaceResistance, 60 / (1 - std::pow(0.6, v)), 1e-9);
    // Soil evaporation under the lowest layer only; layer 0 holds every layer and the soil.
    EXPECT_EQ(upper.soil, 0);
    EXPECT_GT(lower.soil, 0);
    EXPECT_EQ(s.totals.soil, lower.soil);
    EXPECT_NEAR(s.totals.transpiration, upper.transpiration + lower.transpiration + lower.soil,
                1e-5);
    EXPECT_NEAR(s.totals.interception, upper.interception + lower.interception, 1e-5);
  }
}

TEST(LayerStackKernels, TheLayersAreTheLayerCalls) {
  // The stack of one present layer above an absent one against the calls made by hand: soil
  // evaporation under the lowest present layer, each part with its own energy left.
  const StackCell cell = Cell(0.6);
  StackLayer absent;
  const Stack s = RunStack(cell, {Layer(3, 1.5f), absent});
  LayerCall call;
  call.topLayer = call.firstPresent = call.lowestLayer = true;
  call.intervalMinutes = 1440;
  CanopyState canopy;
  const LayerEvaporation night =
      PenmanMonteith(call, Layer(3, 1.5f).surface, cell.night, cell.radiation, canopy);
  const LayerEvaporation day =
      PenmanMonteith(call, Layer(3, 1.5f).surface, cell.day, cell.radiation, canopy);
  EXPECT_EQ(s.results[0].transpiration, std::max(day.transpiration + night.transpiration, 0.0f));
  EXPECT_EQ(s.results[0].interception, std::max(day.interception + night.interception, 0.0f));
  EXPECT_EQ(s.results[0].soil, day.soil + night.soil);
  EXPECT_GT(s.results[0].soil, 0);
  EXPECT_EQ(s.results[1].transpiration, 0);
  EXPECT_EQ(s.results[1].soil, 0);
  EXPECT_EQ(s.totals.transpiration, s.results[0].transpiration + s.results[0].soil);
}

TEST(LayerStackKernels, TheStackGivesEveryCallItsOwnResult) {
  // The stack works out the terms of a part once for all layers and those of a layer once for
  // both parts; every result must be the one a call of its own gives, to the last bit.
  struct Case {
    const char* name;
    double dayShare;
    bool lake;
    bool vaporPressureGiven;
  };
  const std::vector<Case> cases = {
      {"both parts", 0.6, false, false},
      {"both parts, vapour pressure given", 0.6, false, true},
      {"night only", 0, false, false},
      {"day only", 1, false, false},
      {"lake cell, both parts", 0.6, true, false},
      {"lake cell, night only", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackCell cell = Cell(c.dayShare);
    CellAir air;
    air.elevation = 600;
    air.humidity = 0.7f;
    air.vaporPressureGiven = c.vaporPressureGiven;
    air.vaporPressure = 8.5f;
    air.windSpeed = 2.5f;
    cell.day = AirOfPart(air, 16.5, c.dayShare, true);
    cell.night = AirOfPart(air, 7.25, 1 - c.dayShare, false);
    cell.lake = c.lake;
    cell.lakeLeafAreaIndex = 0.5f;  // substitutes with leaves: the lake's night takes the day form
    cell.lakeCover = 0.4f;
    cell.lakeCanopyResistance = 30;
    cell.extinction = 0.45;
    const std::vector<StackLayer> layers = {Layer(3, 1.5f), Layer(1.5f, 2.5f), Layer(0.5f, 0.02f)};
    const Stack s = RunStack(cell, layers);

    LayerCall call;
    call.intervalMinutes = cell.intervalMinutes;
    call.extinction = cell.extinction;
    CanopyState canopy;
    float above = 0;
    for (std::size_t k = 0; k < layers.size(); ++k) {
      SCOPED_TRACE(k + 1);
      LayerSurface surface = layers[k].surface;
      call.topLayer = call.firstPresent = k == 0;
      call.lowestLayer = k + 1 == layers.size();
      call.lakeCell = c.lake && call.lowestLayer;
      if (call.lakeCell) {
        surface.cover = cell.lakeCover;
        surface.leafAreaIndex = cell.lakeLeafAreaIndex;
        surface.canopyResistance = cell.lakeCanopyResistance;
        surface.roughnessLength = cell.lakeRoughnessLength;
      }
      call.leafAreaAbove = above;
      // The parts as the air holds them before the stack: the saturation worked out anew.
      PartAir night = cell.night;
      PartAir day = cell.day;
      night.saturation = day.saturation = 0;
      LayerEvaporation nightPart;
      LayerEvaporation dayPart;
      if (night.share >= kShareOfAPart) {
        nightPart = PenmanMonteith(call, surface, night, cell.radiation, canopy);
      }
      if (day.share >= kShareOfAPart) {
        dayPart = PenmanMonteith(call, surface, day, cell.radiation, canopy);
      }
      const StackLayerResult& result = s.results[k];
      EXPECT_EQ(result.transpiration,
                std::max(dayPart.transpiration + nightPart.transpiration, 0.0f));
      EXPECT_EQ(result.interception,
                std::max(dayPart.interception + nightPart.interception, 0.0f));
      EXPECT_EQ(result.soil, dayPart.soil + nightPart.soil);
      EXPECT_EQ(result.daySurfaceResistance, dayPart.surfaceResistance);
      EXPECT_EQ(result.nightSurfaceResistance, nightPart.surfaceResistance);
      EXPECT_EQ(result.aerodynamicResistance, c.dayShare > 0 ? dayPart.aerodynamicResistance
                                                             : nightPart.aerodynamicResistance);
      above += surface.leafAreaIndex;
    }
    if (c.lake && c.dayShare < 1) {
      // 1 - 0.6^(L v) by night too, never 1 / (0.0004 L v).
      EXPECT_NEAR(s.results[2].nightSurfaceResistance, 30 / (1 - std::pow(0.6, 0.5 * 0.4)),
                  1e-4);
    }
    if (!c.lake) {
      EXPECT_GT(s.totals.soil, 0);
    }
  }
}

TEST(LayerStackKernels, OpenWaterUnderTheLowestPresentLayer) {
  // A lake cell whose layer 2 is absent: layer 1 is the lowest and becomes open water (rs 0,
  // ra on z0_OpenWater, no interception or soil evaporation): AE / (D/g + 1) in each part.
  StackCell cell = Cell(1);
  cell.lake = true;
  StackLayer absent;
  const Stack s = RunStack(cell, {Layer(3, 1.5f), absent});
  const double ra = Ra(static_cast<double>(0.001f), 2);
  const double deficit = SatVapPress(15) - 9;
  const double ae = 1440 * 60 * 0.216876 * deficit / (15 + 273.15) / ra;
  const double delta = 25029 * std::exp(17.26 * 15 / 252.3) / (252.3 * 252.3);
  const double gamma = 1.6158 * 950 / (2500.8 - 2.372 * 15);
  EXPECT_NEAR(s.results[0].aerodynamicResistance, ra, 1e-9 * ra);
  EXPECT_EQ(s.results[0].daySurfaceResistance, 0);
  EXPECT_NEAR(s.results[0].transpiration, ae / (delta / gamma + 1), 1e-5);
  EXPECT_EQ(s.results[0].interception, 0);
  EXPECT_EQ(s.totals.soil, 0);
}

TEST(LayerStackKernels, Fao56WorkedExamples) {
  // The reference crop: one layer, full cover, rs 70 s/m by day and by night, ra = 208 / u2, the
  // example's Rn - G as net radiation shared by the parts, its deficit and pressure.
  struct Example {
    const char* name;
    int interval;         // minutes
    double temperature;   // degC
    double es, ea;        // kPa
    double netRadiation;  // MJ/m2 per step
    double wind;          // m/s
    double pressure;      // kPa
    double published;     // ETo, mm per step
  };
  const std::vector<Example> examples = {
      {"example 17", 1440, 30.2, 4.42, 2.85, 14.33 - 0.14, 2.0, 101.3, 5.72},
      {"example 18", 1440, 16.9, 1.997, 1.409, 13.28, 2.078, 100.1, 3.88},
      {"example 19", 60, 38, 6.625, 3.445, 1.749 - 0.175, 3.3, 101.2, 0.63},
  };
  const double leafArea = 1 / (0.0004 * 70);
  for (const Example& x : examples) {
    for (const double dayShare : {1.0, 0.55}) {
      SCOPED_TRACE(x.name);
      SCOPED_TRACE(dayShare);
      const float t = static_cast<float>(x.temperature);
      StackCell cell;
      cell.intervalMinutes = x.interval;
      cell.radiation.netRadiationGiven = true;
      cell.radiation.netRadiation = static_cast<float>(x.netRadiation / 0.0036);  // Wh/m2
      CellAir air;
      air.pressureGiven = air.vaporPressureGiven = true;
      air.pressure = static_cast<float>(10 * x.pressure);
      air.vaporPressure = static_cast<float>(SatVapPress(t) - 10 * (x.es - x.ea));
      air.windSpeed = static_cast<float>(x.wind);
      cell.day = AirOfPart(air, t, dayShare, true);
      cell.night = AirOfPart(air, t, 1 - dayShare, false);
      StackLayer layer;
      layer.present = true;
      layer.surface.cover = 1;
      layer.surface.leafAreaIndex = static_cast<float>(leafArea);
      layer.surface.canopyResistance = static_cast<float>(70 * (1 - std::pow(0.6, leafArea)));
      layer.surface.roughnessLength =
          static_cast<float>(20 * std::exp(-std::sqrt(208 / x.wind * (1 + 0.54 * x.wind) / 4.72)));
      layer.surface.evaporationResistance = 100;
      const Stack s = RunStack(cell, {layer});
      EXPECT_NEAR(s.results[0].aerodynamicResistance, 208 / x.wind, 1e-3 * 208 / x.wind);
      EXPECT_NEAR(s.results[0].daySurfaceResistance, 70, 1e-3);
      EXPECT_NEAR(s.results[0].transpiration, x.published, 0.015 * x.published);
    }
  }
}

}  // namespace
}  // namespace quellix

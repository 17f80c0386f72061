// The potential evapotranspiration step on small fixtures: the layer stack with its gaps, the
// day/night split of daily temperatures, the empirical methods, the sunshine of night steps,
// cells outside the catchment, and grids that do not depend on the threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/sun_geometry.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/penman_monteith.h"
#include "tests/modules/evapotranspiration_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;

float At(const EvapotranspirationGrids& g, const std::string& name, int row, int column) {
  return g.Grid(name)[row][column];
}

// Layers of different leaf area, cover and roughness, a multilayer type with its own canopy
// constants, and net radiation so that the energy of a part is its share of it.
void AddLayers(EvapotranspirationGrids& g, int layers) {
  g.AddPenmanMonteithInputs(layers);
  g.Add("net_radiation", 3500);
  g.multilayer.assign(2, multilayerrecord(1));
  g.multilayer[1].layerCount = layers;
  g.multilayer[1].k_extinct = 0.5;
  g.multilayer[1].LAI_scale = 20;
  const float leafArea[] = {0, 2, 4, 1};
  const float cover[] = {0, 0.9f, 0.6f, 0.7f};
  const float roughness[] = {0, 1.5f, 0.3f, 0.05f};
  for (int i = 1; i <= layers; ++i) {
    const std::string layer = std::to_string(i);
    g.Add("leaf_area_index" + layer, leafArea[i]);
    g.Add("vegetation_coverage_degree" + layer, cover[i]);
    g.Add("RoughnessLength" + layer, roughness[i]);
  }
}

// Takes layer `layer` out of column `column`: land use and leaf area nodata, as the vegetation
// grids hold it.
void RemoveLayer(EvapotranspirationGrids& g, int layer, int column) {
  const std::string l = std::to_string(layer);
  for (const char* stem : {"landuse", "leaf_area_index", "vegetation_coverage_degree",
                           "SurfaceCanopyResistance", "RoughnessLength"}) {
    g.Grid(stem + l)[1][column] = N;
  }
}

TEST(PotentialEvapotranspirationStep, TwoLayersByDay) {
  EvapotranspirationGrids g(1, 1);
  AddLayers(g, 2);
  EvapotranspirationSection s;
  s.interval = 60;
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->StepPotentialET(13, 21, 6, 2001);  // noon in June: no night part

  PartAir air;
  air.temperature = 15;
  air.share = 1;
  air.day = true;
  air.pressure = BarometricPressure(0, 15);
  air.vaporPressure = SatVapPress(15) * 0.7f;
  air.windSpeed = 2;
  PartRadiation radiation;
  radiation.netRadiationGiven = true;
  radiation.netRadiation = 3500;
  LayerCall call;
  call.intervalMinutes = 60;
  call.extinction = 0.5;
  call.leafAreaScale = 20;
  LayerSurface surface;
  surface.canopyResistance = 60;
  surface.interceptionResistance = 5;
  surface.evaporationResistance = 200;
  CanopyState canopy;
  call.topLayer = true;
  surface.leafAreaIndex = 2;
  surface.cover = 0.9f;
  surface.roughnessLength = 1.5f;
  const LayerEvaporation top = PenmanMonteith(call, surface, air, radiation, canopy);
  call.topLayer = false;
  call.lowestLayer = true;
  call.leafAreaAbove = 2;
  surface.leafAreaIndex = 4;
  surface.cover = 0.6f;
  surface.roughnessLength = 0.3f;
  const LayerEvaporation below = PenmanMonteith(call, surface, air, radiation, canopy);

  EXPECT_EQ(top.soil, 0);
  EXPECT_GT(below.soil, 0);
  EXPECT_FLOAT_EQ(At(g, "pot_transpiration1", 1, 1), top.transpiration);
  EXPECT_FLOAT_EQ(At(g, "potential_InterceptionEvap1", 1, 1), top.interception);
  EXPECT_FLOAT_EQ(At(g, "pot_transpiration2", 1, 1), below.transpiration);
  EXPECT_FLOAT_EQ(At(g, "potential_InterceptionEvap2", 1, 1), below.interception);
  EXPECT_FLOAT_EQ(At(g, "potential_evaporation", 1, 1), below.soil);
  EXPECT_FLOAT_EQ(At(g, "pot_transpiration0", 1, 1),
                  top.transpiration + below.transpiration + below.soil);
  EXPECT_FLOAT_EQ(At(g, "potential_InterceptionEvap0", 1, 1),
                  top.interception + below.interception);
  for (const char* cleared : {"real_transpiration0", "real_transpiration1", "real_transpiration2",
                              "real_evaporation", "snow_evaporation"}) {
    EXPECT_EQ(At(g, cleared, 1, 1), 0) << cleared;
  }
  module->FreeMemory();
}

// Per cell of a 1 x 3 grid after one day step: ETP and EIP of the layers 0..n, then EVAP.
std::vector<std::vector<float>> LayerResults(int layers,
                                             void (*prepare)(EvapotranspirationGrids&)) {
  EvapotranspirationGrids g(1, 3);
  AddLayers(g, layers);
  prepare(g);
  EvapotranspirationSection s;
  s.interval = 60;
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  EXPECT_EQ(code, 0) << g.out.str();
  if (!module) return {};
  module->StepPotentialET(13, 21, 6, 2001);
  std::vector<std::vector<float>> result;
  for (int column = 1; column <= 3; ++column) {
    std::vector<float> cell;
    for (int k = 0; k <= layers; ++k) {
      cell.push_back(At(g, "pot_transpiration" + std::to_string(k), 1, column));
      cell.push_back(At(g, "potential_InterceptionEvap" + std::to_string(k), 1, column));
    }
    cell.push_back(At(g, "potential_evaporation", 1, column));
    result.push_back(cell);
  }
  module->FreeMemory();
  return result;
}

// A cell with a layer missing evaporates as the cell whose stack lacks that layer: the layers
// below take the leaf area of the present layers above, and the soil evaporates once, below the
// last present layer.
TEST(PotentialEvapotranspirationStep, AbsentLayers) {
  // Column 2 without layer 2, column 3 without layer 3.
  const auto three = LayerResults(3, [](EvapotranspirationGrids& g) {
    RemoveLayer(g, 2, 2);
    RemoveLayer(g, 3, 3);
  });
  // Column 2 with layers 1 and 3 of the stack above.
  const auto two = LayerResults(2, [](EvapotranspirationGrids& g) {
    g.Grid("leaf_area_index2")[1][2] = 1;
    g.Grid("vegetation_coverage_degree2")[1][2] = 0.7f;
    g.Grid("RoughnessLength2")[1][2] = 0.05f;
  });
  ASSERT_EQ(three.size(), 3u);
  ASSERT_EQ(two.size(), 3u);
  // three[c]: ETP0 EIP0 ETP1 EIP1 ETP2 EIP2 ETP3 EIP3 EVAP; two[c]: ETP0 EIP0 ETP1 EIP1 ETP2 EIP2
  // EVAP
  const std::vector<float>& gap = three[1];
  const std::vector<float>& stack = two[1];
  EXPECT_EQ(gap[4], 0);
  EXPECT_EQ(gap[5], 0);
  EXPECT_FLOAT_EQ(gap[2], stack[2]);
  EXPECT_FLOAT_EQ(gap[6], stack[4]);
  EXPECT_FLOAT_EQ(gap[7], stack[5]);
  EXPECT_FLOAT_EQ(gap[8], stack[6]);
  EXPECT_GT(gap[8], 0);
  EXPECT_FLOAT_EQ(gap[0], stack[0]);
  EXPECT_FLOAT_EQ(gap[1], stack[1]);
  // Without layer 3 the cell evaporates as the two-layer stack of its first two layers.
  const std::vector<float>& top = three[2];
  EXPECT_EQ(top[6], 0);
  EXPECT_FLOAT_EQ(top[8], two[2][6]);
  EXPECT_GT(top[8], 0);
  EXPECT_FLOAT_EQ(top[0], two[2][0]);
  // The full stack has its soil evaporation below layer 3 only, once in the total.
  const std::vector<float>& full = three[0];
  EXPECT_FLOAT_EQ(full[0], full[2] + full[4] + full[6] + full[8]);
}

// Without layer 1 no radiation enters the stack and no layer 1 sets the aerodynamic resistance:
// the uppermost present layer takes the top-layer resistance on its own roughness, each layer
// below adds the scale times the leaf area of the present layers above, and every rate is the
// aerodynamic term alone, AE / (dg + 1 + r / ra), finite.
TEST(PotentialEvapotranspirationStep, LayersUnderAnAbsentTopLayer) {
  // Column 2 without layer 1, column 3 without layers 1 and 2.
  const auto cells = LayerResults(3, [](EvapotranspirationGrids& g) {
    RemoveLayer(g, 1, 2);
    RemoveLayer(g, 1, 3);
    RemoveLayer(g, 2, 3);
  });
  ASSERT_EQ(cells.size(), 3u);
  // The canopy of AddLayers and of the fixture, 15 degC, 70 % humidity, 2 m/s, one hour by day.
  const float leafArea[] = {0, 2, 4, 1};
  const float cover[] = {0, 0.9f, 0.6f, 0.7f};
  const float roughness[] = {0, 1.5f, 0.3f, 0.05f};
  const double t = 15;
  const double es = 6.1078 * std::exp(17.269 * t / (t + 237.3));
  const double lambdaOverGamma = 1.6158 * 1013 / (2500.8 - 2.372 * t);
  const double slope = 25029 * std::exp(17.26 * t / (t + 237.3)) / std::pow(t + 237.3, 2);
  const double dg = slope / lambdaOverGamma;
  const double deficit = es * 0.3;
  struct Case {
    int column, firstLayer;
  };
  for (const Case c : {Case{2, 2}, Case{3, 3}}) {
    const std::vector<float>& cell = cells[static_cast<std::size_t>(c.column - 1)];
    for (const float value : cell) EXPECT_TRUE(std::isfinite(value)) << c.column;
    const double profile = std::log(20 / static_cast<double>(roughness[c.firstLayer]));
    double ra = 4.72 * profile * profile / (1 + 0.54 * 2);
    double transpiration = 0;
    double interception = 0;
    double soil = 0;
    for (int k = c.firstLayer; k <= 3; ++k) {
      if (k > c.firstLayer) ra += 20 * leafArea[k - 1];
      const double ae = 3600 * 0.216876 * deficit / (t + 273.15) / ra;
      const double leaves = static_cast<double>(leafArea[k]) * cover[k];
      const double rs = 60 / (1 - std::pow(0.6, leaves));
      const double layerTranspiration = ae / (dg + 1 + rs / ra);
      const double layerInterception = ae / (dg + 1 + 5 / ra);
      const std::size_t at = static_cast<std::size_t>(2 * k);
      EXPECT_NEAR(cell[at], layerTranspiration, 1e-5 * layerTranspiration) << c.column << k;
      EXPECT_NEAR(cell[at + 1], layerInterception, 1e-5 * layerInterception) << c.column << k;
      transpiration += layerTranspiration;
      interception += layerInterception;
      if (k == 3) soil = ae / (dg + 1 + 200 / ra);
    }
    for (int k = 1; k < c.firstLayer; ++k) {
      EXPECT_EQ(cell[static_cast<std::size_t>(2 * k)], 0) << c.column << k;
      EXPECT_EQ(cell[static_cast<std::size_t>(2 * k + 1)], 0) << c.column << k;
    }
    EXPECT_NEAR(cell[8], soil, 1e-5 * soil) << c.column;
    EXPECT_NEAR(cell[0], transpiration + soil, 1e-5 * transpiration) << c.column;
    EXPECT_NEAR(cell[1], interception, 1e-5 * interception) << c.column;
  }
}

// Amplitude 10 K on day 15, day share of the amplitude 0.6, radiation ratio 0.5 from the
// sunshine: the day rises by 3 K and the night falls by 2 K at sea level, less higher up.
TEST(PotentialEvapotranspirationStep, DailyTemperatureSplitsIntoDayAndNight) {
  for (const float shift : {0.0f, 0.1f}) {
    EvapotranspirationGrids g(1, 2);
    g.AddPenmanMonteithInputs(1);
    g.table[g.Find("global_radiation")].grid_name = "not an input";
    g.Add("sunshine_duration", 1.0f / 3);
    float** day = g.Grid("temperature");
    float** night = g.Add("temperature_night", 10);
    day[1][1] = day[1][2] = 10;
    g.Grid("[elevation_model]")[1][2] = 1000;
    EvapotranspirationSection s;
    s.cg = "0.25 0.75 0 0";
    s.amplitudes = "10 10 10 10 10 10 10 10 10 10 10 10";
    s.dayShare = "0.6 " + std::to_string(shift);
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    ASSERT_EQ(code, 0) << g.out.str();
    module->StepPotentialET(24, 15, 6, 2001);
    const float ratio = 0.25f + 0.75f * (1.0f / 3);
    const double delta = shift * std::cos(2 * 3.141592653 * (31 + 28 + 31 + 30 + 31 + 15) / 365);
    for (int column = 1; column <= 2; ++column) {
      const double k = 10 * ratio * std::exp(column == 1 ? 0 : -1.0);
      EXPECT_NEAR(day[1][column], 10 + k * (0.6 + delta), 1e-4) << shift << " " << column;
      EXPECT_NEAR(night[1][column], 10 - k * (0.4 - delta), 1e-4) << shift << " " << column;
    }
    EXPECT_NEAR(day[1][1] - 10, shift == 0 ? 3 : 3 + 5 * delta, 1e-4);
    module->FreeMemory();
  }
}

// HAMON, WENDLING and HAUDE through the step: one layer, layer 1 a copy of layer 0, interception
// evaporation equal to the transpiration; HAUDE's 9 mm held at 7.
TEST(PotentialEvapotranspirationStep, EmpiricalMethods) {
  const float t = 18;
  const double es20 = 6.11 * std::exp(17.62 * 20 / (243.12 + 20));
  const DaylightShares shares = DaylightFraction(15, 6, 24, 47, 9, 15, 1440, 0);
  struct Case {
    int method;
    double expected;
  };
  const std::vector<Case> cases = {
      {2, 1.2 * 0.1651 * 2 * shares.daylightShare * 216.7 * SatVapPress(t) / (t + 273.3)},
      {3, (2000 * 0.36 * (1.1 - 0.2) + 93 * 0.8) * (t + 22) / (150 * (t + 123))},
      {4, 7},
  };
  for (const Case& c : cases) {
    EvapotranspirationGrids g(1, 1);
    g.Add("temperature", t);
    g.Add("global_radiation", 2000);
    g.Add("albedo", 0.2f);
    g.Add("temperature_14", 20);
    g.Add("air_humidity_14", 0);
    EvapotranspirationSection s;
    s.method = c.method;
    s.pec = "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2";
    const std::string fh = std::to_string(9 / es20);
    s.fh = "1 1 1 1 1 " + fh + " 1 1 1 1 1 1";
    s.fk = "0.8";
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    ASSERT_EQ(code, 0) << g.out.str();
    module->StepPotentialET(24, 15, 6, 2001);
    for (const char* grid : {"pot_transpiration0", "pot_transpiration1",
                             "potential_InterceptionEvap0", "potential_InterceptionEvap1"}) {
      EXPECT_NEAR(At(g, grid, 1, 1), c.expected, 1e-3 * c.expected) << c.method << " " << grid;
    }
    EXPECT_EQ(At(g, "real_transpiration0", 1, 1), 0);
    EXPECT_EQ(At(g, "potential_evaporation", 1, 1), 0);
    module->FreeMemory();
  }
}

// A cell of the zone grid's nodata inside the row's extent (a hole of the catchment) and one
// beyond it hold nodata in every output after the three steps, as the grids were created.
TEST(PotentialEvapotranspirationStep, CellsOutsideTheCatchmentHoldNodata) {
  EvapotranspirationGrids g(1, 4);
  AddLayers(g, 2);
  g.Add("[zone_grid]", {1, N, 1, N});
  g.Add("soil_storage", 0.5f);
  g.Add("available_soil_moisture", 100);
  float** snow = g.Add("snowstorage_solid", 3);
  EvapotranspirationSection s;
  s.interval = 60;
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->FindSoilGrids();
  module->SetSnowStorageGrid(snow);
  module->StepPotentialET(13, 21, 6, 2001);
  module->StepSnowEvaporation(13, 21, 6, 2001);
  module->StepRealET(13, 21, 6, 2001);
  std::vector<std::string> grids = {"potential_evaporation", "real_evaporation",
                                    "snow_evaporation", "AspectCorrectedGlobalRadiation",
                                    "SSDTemp"};
  for (const char* stem :
       {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"}) {
    for (int k = 0; k <= 2; ++k) grids.push_back(stem + std::to_string(k));
  }
  for (const std::string& name : grids) {
    for (const int column : {2, 4}) EXPECT_EQ(At(g, name, 1, column), N) << name << column;
    for (const int column : {1, 3}) EXPECT_NE(At(g, name, 1, column), N) << name << column;
  }
  module->FreeMemory();
}

// Night steps take the mean sunshine of the zone's last day (0.5 before the first day) for their
// longwave emission, and leave SSDTemp without a value.
TEST(PotentialEvapotranspirationStep, NightStepsTakeTheSunshineOfTheDay) {
  auto nightTranspiration = [](float daySunshine, bool dayFirst) {
    EvapotranspirationGrids g(1, 1);
    g.AddPenmanMonteithInputs(1);
    float** sunshine = g.Add("sunshine_duration", daySunshine);
    EvapotranspirationSection s;
    s.interval = 60;
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    EXPECT_EQ(code, 0) << g.out.str();
    if (dayFirst) {
      for (int hour = 8; hour <= 18; ++hour) module->StepPotentialET(hour, 21, 6, 2001);
    }
    sunshine[1][1] = 0.9f;  // not read at night
    module->StepPotentialET(dayFirst ? 23 : 2, 21, 6, 2001);
    EXPECT_EQ(At(g, "SSDTemp", 1, 1), N);
    EXPECT_EQ(At(g, "AspectCorrectedGlobalRadiation", 1, 1), 0);
    const float night = At(g, "pot_transpiration1", 1, 1);
    module->FreeMemory();
    return night;
  };
  const float before = nightTranspiration(0.5f, false);
  EXPECT_EQ(nightTranspiration(0.5f, true), before);
  EXPECT_NE(nightTranspiration(0.8f, true), before);
  EXPECT_NE(before, 0);
}

// A vapour pressure below 0 counts as 0 (its root is taken in the longwave emission).
TEST(PotentialEvapotranspirationStep, NegativeVapourPressureCountsAsNone) {
  EvapotranspirationGrids g(1, 2);
  g.AddPenmanMonteithInputs(1);
  g.Add("vapor_pressure", {-2, 0});
  EvapotranspirationSection s;
  s.interval = 60;
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->StepPotentialET(13, 21, 6, 2001);
  EXPECT_TRUE(std::isfinite(At(g, "pot_transpiration0", 1, 1)));
  EXPECT_EQ(At(g, "pot_transpiration0", 1, 1), At(g, "pot_transpiration0", 1, 2));
  module->FreeMemory();
}

// A lake cell evaporates as open water: its roughness from the lake settings, the aerodynamic
// term alone, no interception and no soil evaporation.
TEST(PotentialEvapotranspirationStep, LakeCellsEvaporateAsOpenWater) {
  EvapotranspirationGrids g(1, 2);
  g.AddPenmanMonteithInputs(1);
  g.Add("air_pressure", 960);
  g.Add("lake_codes", {3, 0});
  g.Add("ponding_storage", 5);
  EvapotranspirationSection s;
  s.interval = 60;
  int code = 0;
  auto module = g.Build(SectionText(s) + "[lake_model]\n1\n1\n0.08\n0.001\n", code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->InitLakeModel("[lake_model]");
  module->StepPotentialET(13, 21, 6, 2001);
  const double es = SatVapPress(15);
  const double ra = 4.72 * std::pow(std::log(20 / static_cast<double>(0.001f)), 2) / (1 + 0.54 * 2);
  const double ae = 60 * 60 * 0.216876 * (es - es * 0.7f) / (15 + 273.15) / ra;
  const double dg = SlopeOverPsychrometric(15, 960);
  EXPECT_NEAR(At(g, "pot_transpiration1", 1, 1), ae / (dg + 1), 1e-5);
  EXPECT_EQ(At(g, "potential_InterceptionEvap1", 1, 1), 0);
  EXPECT_EQ(At(g, "potential_evaporation", 1, 1), 0);
  EXPECT_GT(At(g, "potential_evaporation", 1, 2), 0);
  EXPECT_GT(At(g, "potential_InterceptionEvap1", 1, 2), 0);
  module->FreeMemory();
}

// Every output grid, and the radiation input that the terrain factor overwrites, comes out the
// same for any number of threads and either schedule.
TEST(PotentialEvapotranspirationStep, GridsDoNotDependOnTheThreads) {
  // Large enough for the loop to take a team of threads.
  const int rows = 145;
  const int columns = 140;
  ASSERT_TRUE(RowLoopInParallel(rows, columns));
  const ThreadSettingScope scope;
  auto run = [&](int threads, omp_sched_t schedule) {
    scope.Use({threads, schedule, 1});
    EvapotranspirationGrids g(rows, columns);
    AddLayers(g, 2);
    g.table[g.Find("net_radiation")].grid_name = "not an input";
    std::vector<float> zones;
    std::vector<float> varying;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        zones.push_back((r + c) % 7 == 0 ? N : static_cast<float>(1));
        varying.push_back(static_cast<float>(std::sin(r * 0.7 + c * 1.3)));
      }
    }
    g.Add("[zone_grid]", zones);
    float** temperature = g.Grid("temperature");
    float** radiation = g.Grid("global_radiation");
    float** wind = g.Grid("wind_speed");
    float** landuse2 = g.Grid("landuse2");
    float** factor = g.Add("radiation_correction", 1);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const float v = varying[static_cast<std::size_t>((r - 1) * columns + c - 1)];
        temperature[r][c] = 12 + 6 * v;
        wind[r][c] = 2 + v;
        factor[r][c] = 1 + 0.3f * v;
        if (v > 0.6f) landuse2[r][c] = N;
        g.Grid("[elevation_model]")[r][c] = 500 + 300 * v;
      }
    }
    EvapotranspirationSection s;
    s.interval = 60;
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    EXPECT_EQ(code, 0) << g.out.str();
    module->SetRadiationCorrection(factor);
    std::vector<float> result;
    // From the evening through the night into the next morning.
    for (int hour = 19; hour <= 31; hour += hour == 24 ? 5 : 1) {
      for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
          const float v = varying[static_cast<std::size_t>((r - 1) * columns + c - 1)];
          radiation[r][c] = 40.0f * static_cast<float>(hour % 24) * (1.2f + v);
        }
      }
      module->StepPotentialET((hour - 1) % 24 + 1, 21 + (hour - 1) / 24, 6, 2001);
      for (const char* grid :
           {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
            "potential_InterceptionEvap0", "potential_InterceptionEvap2", "potential_evaporation",
            "AspectCorrectedGlobalRadiation", "SSDTemp", "global_radiation"}) {
        float** values = g.Grid(grid);
        for (int r = 1; r <= rows; ++r) {
          result.insert(result.end(), values[r] + 1, values[r] + columns + 1);
        }
      }
    }
    module->FreeMemory();
    return result;
  };
  const std::vector<float> single = run(1, omp_sched_static);
  for (const int threads : {2, 8}) {
    for (const omp_sched_t schedule : {omp_sched_static, omp_sched_dynamic}) {
      const std::vector<float> parallel = run(threads, schedule);
      ASSERT_EQ(parallel.size(), single.size());
      EXPECT_EQ(std::memcmp(parallel.data(), single.data(), single.size() * sizeof(float)), 0)
          << threads << " threads, schedule " << schedule;
    }
  }
}

// Each statistic's line holds the weighted mean of its cells' values, computed here cell by cell
// from the grids (0 where layer 2 is absent for its own statistics); the files have the same
// bytes for every thread setting although the rows are summed in parallel.
TEST(PotentialEvapotranspirationStep, ZoneStatisticsAreTheWeightedMeansOfTheirCells) {
  const int rows = 130;
  const int columns = 160;
  ASSERT_TRUE(RowLoopInParallel(rows, columns));
  struct Expected {
    const char* file;
    const char* grid;
    bool layerTwo;  // 0 where layer 2 is absent
    int decimals;
  };
  const Expected expected[] = {
      {"out/etp.sta", "pot_transpiration0", false, 5},
      {"out/etp_Layer_2.sta", "pot_transpiration2", true, 5},
      {"out/eip_Layer_2.sta", "potential_InterceptionEvap2", true, 5},
      {"out/evap.sta", "potential_evaporation", false, 5},
      {"out/rgex.sta", "AspectCorrectedGlobalRadiation", false, 2},
  };
  const ThreadSettingScope scope;
  std::vector<std::string> first;
  for (const ThreadSetting& setting : ThreadSettings()) {
    scope.Use(setting);
    EvapotranspirationGrids g(rows, columns);
    AddLayers(g, 2);
    g.table[g.Find("net_radiation")].grid_name = "not an input";
    std::vector<float> zones, weights;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        zones.push_back((r * 3 + c) % 11 == 0 ? N : 1.0f);
        weights.push_back(0.5f + 0.01f * static_cast<float>((r * c) % 70));
      }
    }
    g.Add("[zone_grid]", zones);
    float** weight = g.Add("RelCellArea", weights);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const float v = static_cast<float>(std::sin(r * 0.7 + c * 1.3));
        g.Grid("temperature")[r][c] = 12 + 6 * v;
        g.Grid("wind_speed")[r][c] = 2 + v;
        g.Grid("global_radiation")[r][c] = 300 * (1.2f + v);
        if (v > 0.5f) g.Grid("landuse2")[r][c] = N;
      }
    }
    EvapotranspirationSection s;
    s.interval = 60;
    s.statisticsCode = "2001";
    WorkingDirectory here(g.folder.path());
    std::filesystem::create_directories(g.folder.path() / "out");
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    ASSERT_EQ(code, 0) << g.out.str();
    module->StepPotentialET(13, 21, 6, 2001);
    module->FlushStatistics();
    std::vector<std::string> files;
    for (const Expected& e : expected) {
      double sum = 0, weightSum = 0;
      for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
          if (g.Grid("[zone_grid]")[r][c] == N) continue;
          const bool absent = e.layerTwo && g.Grid("landuse2")[r][c] == N;
          sum += weight[r][c] * (absent ? 0.0 : g.Grid(e.grid)[r][c]);
          weightSum += weight[r][c];
        }
      }
      const std::string text = ReadFile((g.folder.path() / e.file).string());
      files.push_back(text);
      const std::vector<std::string> lines = SplitLines(text);
      ASSERT_FALSE(lines.empty()) << e.file;
      std::istringstream last(lines.back());
      int year = 0, month = 0, day = 0, hour = 0;
      double zone = 0;
      last >> year >> month >> day >> hour >> zone;
      ASSERT_TRUE(last) << e.file << ": " << lines.back();
      EXPECT_NEAR(zone, sum / weightSum, 0.5 * std::pow(10.0, -e.decimals) + 1e-9) << e.file;
      EXPECT_GT(std::fabs(zone), 0) << e.file;
    }
    if (first.empty()) {
      first = files;
    } else {
      for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i], first[i]) << expected[i].file << ", " << setting.threads << " threads";
      }
    }
    module->FreeMemory();
  }
}

}  // namespace
}  // namespace quellix::testing

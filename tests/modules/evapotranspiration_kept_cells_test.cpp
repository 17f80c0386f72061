// What the evapotranspiration module keeps per cell between rewrites of the grids it derives
// from: the canopy of the layers, taken anew at the first step after the daily vegetation update
// or a periodic re-read, and the kinds of a cell (lake, glacier), taken anew after their grids
// were read anew. Each step must give what the cell kernel gives on the grids as they stand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/sun_geometry.h"
#include "modules/energy/layer_stack.h"
#include "tests/modules/evapotranspiration_fixture.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;
constexpr int kColumns = 3;
constexpr int kLayers = 2;

// Two layers whose canopy differs from cell to cell, multilayer types 1 and 2 with their own
// canopy constants, net radiation (the energy of a part is its share of it), day steps with
// their own night temperature.
void AddCanopy(EvapotranspirationGrids& g) {
  g.AddPenmanMonteithInputs(kLayers);
  g.Add("net_radiation", 3500);
  g.Add("temperature_night", 9);
  g.Add("[elevation_model]", {300, 800, 1500});
  g.Add("air_humidity", {0.5f, 0.7f, 0.9f});
  g.Add("wind_speed", {1, 2.5f, 4});
  g.Add("landuse", {1, 2, 1});
  g.multilayer.assign(3, multilayerrecord(1));
  g.multilayer[1].layerCount = g.multilayer[2].layerCount = kLayers;
  g.multilayer[1].k_extinct = 0.5;
  g.multilayer[1].LAI_scale = 20;
  g.multilayer[2].k_extinct = 0.35;
  g.multilayer[2].LAI_scale = 12;
  g.Add("leaf_area_index1", {4, 5.5f, 2});
  g.Add("leaf_area_index2", {1.5f, 2, 0.5f});
  g.Add("vegetation_coverage_degree1", {0.9f, 0.7f, 1});
  g.Add("vegetation_coverage_degree2", {0.6f, 0.8f, 0.4f});
  g.Add("SurfaceCanopyResistance1", {60, 90, 45});
  g.Add("RoughnessLength1", {1.5f, 2.5f, 0.2f});
  g.Add("RoughnessLength2", {0.1f, 0.05f, 0.3f});
}

// What the module writes of a cell in a step: ETP and EIP of layers 0..n, then EVAP.
std::vector<float> Outputs(const EvapotranspirationGrids& g, int column) {
  std::vector<float> cell;
  for (int k = 0; k <= kLayers; ++k) {
    cell.push_back(g.Grid("pot_transpiration" + std::to_string(k))[1][column]);
    cell.push_back(g.Grid("potential_InterceptionEvap" + std::to_string(k))[1][column]);
  }
  cell.push_back(g.Grid("potential_evaporation")[1][column]);
  return cell;
}

// The cell kernel on the grids as they stand, for the day step ending on day of June: the same
// outputs as Outputs.
std::vector<float> KernelOnTheGrids(const EvapotranspirationGrids& g, int column, int day) {
  auto at = [&](const std::string& name) { return g.Grid(name)[1][column]; };
  const DaylightShares shares = DaylightFraction(day, 6, 24, g.latitude, g.longitude,
                                                 g.referenceMeridian, 1440, g.minToIntEnd);
  StackCell cell;
  cell.intervalMinutes = 1440;
  CellAir air;
  air.elevation = at("[elevation_model]");
  air.humidity = at("air_humidity");
  air.windSpeed = at("wind_speed");
  // With the amplitude 0 the split leaves both temperatures as they are.
  cell.night = AirOfPart(air, at("temperature_night"), shares.nightShare, false);
  cell.day = AirOfPart(air, at("temperature"), shares.daylightShare, true);
  cell.radiation.netRadiationGiven = true;
  cell.radiation.netRadiation = at("net_radiation");
  const multilayerrecord& type = g.multilayer[static_cast<std::size_t>(at("landuse"))];
  cell.extinction = type.k_extinct;
  cell.leafAreaScale = type.LAI_scale;
  std::vector<StackLayer> layers(kLayers);
  for (int k = 1; k <= kLayers; ++k) {
    const std::string l = std::to_string(k);
    StackLayer& layer = layers[static_cast<std::size_t>(k - 1)];
    layer.present = at("landuse" + l) > N;
    layer.surface.cover = at("vegetation_coverage_degree" + l);
    layer.surface.leafAreaIndex = at("leaf_area_index" + l);
    layer.surface.canopyResistance = at("SurfaceCanopyResistance" + l);
    layer.surface.roughnessLength = at("RoughnessLength" + l);
    layer.surface.interceptionResistance = at("SurfaceIntercepResistance" + l);
    layer.surface.evaporationResistance = at("SurfaceEvaporationResistance");
  }
  std::vector<StackLayerResult> results(kLayers);
  const StackTotals totals = CellLayerStack(cell, layers, results);
  std::vector<float> outputs = {totals.transpiration, totals.interception};
  for (const StackLayerResult& result : results) {
    outputs.push_back(result.transpiration);
    outputs.push_back(result.interception);
  }
  outputs.push_back(totals.soil);
  return outputs;
}

// A grid rewritten in one cell between two days: by the daily vegetation update (the table
// counts a rewrite) or by a periodic re-read of the grid. The day after, every cell gives what
// the kernel gives on the rewritten grids, and the rewritten cell no longer what it gave on the
// grids before.
TEST(KeptEvapotranspirationCells, ARewriteBetweenDaysReachesTheNextStep) {
  struct Rewrite {
    const char* name;
    const char* grid;
    int column;
    float value;
    bool reread;
  };
  const std::vector<Rewrite> rewrites = {
      {"leaf area of the upper layer", "leaf_area_index1", 1, 2.5f, false},
      {"leaf area of the lower layer", "leaf_area_index2", 3, 3, false},
      {"cover of the lower layer", "vegetation_coverage_degree2", 2, 0.3f, false},
      {"canopy resistance of the upper layer", "SurfaceCanopyResistance1", 3, 120, false},
      {"roughness below the tall roughness", "RoughnessLength1", 2, 0.8f, false},
      {"interception resistance", "SurfaceIntercepResistance2", 1, 15, false},
      {"soil evaporation resistance", "SurfaceEvaporationResistance", 2, 90, false},
      {"leaf area read anew", "leaf_area_index2", 2, 4, true},
      {"land use read anew: layer 1 leaves the cell", "landuse1", 1, N, true},
      {"land use read anew: layer 2 leaves the cell", "landuse2", 3, N, true},
      {"multilayer type read anew", "landuse", 3, 2, true},
  };
  for (const Rewrite& r : rewrites) {
    SCOPED_TRACE(r.name);
    EvapotranspirationGrids g(1, kColumns);
    AddCanopy(g);
    EvapotranspirationSection s;
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    ASSERT_EQ(code, 0) << g.out.str();

    module->StepPotentialET(24, 15, 6, 2001);
    for (int column = 1; column <= kColumns; ++column) {
      EXPECT_EQ(Outputs(g, column), KernelOnTheGrids(g, column, 15)) << "first day " << column;
    }
    const std::vector<float> before = KernelOnTheGrids(g, r.column, 16);
    g.Grid(r.grid)[1][r.column] = r.value;
    if (r.reread) {
      g.table.NoteReread(g.Find(r.grid));
    } else {
      g.table.CountRewrite();
    }
    module->StepPotentialET(24, 16, 6, 2001);
    for (int column = 1; column <= kColumns; ++column) {
      EXPECT_EQ(Outputs(g, column), KernelOnTheGrids(g, column, 16)) << "next day " << column;
    }
    EXPECT_NE(Outputs(g, r.column), before);
    module->FreeMemory();
  }
}

// A step without a rewrite in between keeps the canopy and gives the same as the kernel too; a
// cell's vegetation grid that becomes nodata with its land use takes the layer out of the real
// evapotranspiration as well.
TEST(KeptEvapotranspirationCells, RealEvapotranspirationTakesThePresenceOfTheRewrite) {
  EvapotranspirationGrids g(1, kColumns);
  AddCanopy(g);
  g.Add("soil_storage", 0.9f);
  g.Add("available_soil_moisture", 150);
  EvapotranspirationSection s;
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->FindSoilGrids();
  float** real2 = g.Grid("real_transpiration2");
  for (int day = 15; day <= 17; ++day) {
    SCOPED_TRACE(day);
    if (day == 17) {
      g.Grid("landuse2")[1][2] = N;
      g.table.NoteReread(g.Find("landuse2"));
    }
    module->StepPotentialET(24, day, 6, 2001);
    for (int column = 1; column <= kColumns; ++column) {
      EXPECT_EQ(Outputs(g, column), KernelOnTheGrids(g, column, day)) << column;
    }
    module->StepRealET(24, day, 6, 2001);
    EXPECT_GT(real2[1][1], 0);
    if (day < 17) {
      EXPECT_GT(real2[1][2], 0);
    } else {
      EXPECT_EQ(real2[1][2], 0);
    }
  }
  module->FreeMemory();
}

// The kinds of a cell follow a re-read of their grids: a cell coded as glacier neither
// transpires nor evaporates from the soil, a cell coded as lake evaporates as open water while
// it holds ponded water.
TEST(KeptEvapotranspirationCells, KindsFollowTheirGridsReadAnew) {
  EvapotranspirationGrids g(1, kColumns);
  AddCanopy(g);
  g.Add("soil_storage", 0.9f);
  g.Add("available_soil_moisture", 150);
  float** glaciers = g.Add("ice_firn", 0);
  float** lakeCodes = g.Add("lake_codes", {0, 0, 0});
  float** ponding = g.Add("ponding_storage", 5);
  EvapotranspirationSection s;
  int code = 0;
  auto module = g.Build(SectionText(s) + "[lake_model]\n1\n1\n0.08\n0.001\n", code);
  ASSERT_EQ(code, 0) << g.out.str();
  module->InitLakeModel("[lake_model]");
  module->FindSoilGrids();
  auto step = [&](int day) {
    module->StepPotentialET(24, day, 6, 2001);
    module->StepRealET(24, day, 6, 2001);
  };
  step(15);
  for (const char* grid : {"real_transpiration1", "real_evaporation"}) {
    EXPECT_GT(g.Grid(grid)[1][1], 0) << grid;
  }
  EXPECT_GT(g.Grid("potential_InterceptionEvap2")[1][3], 0);

  glaciers[1][1] = 1;
  g.table.NoteReread(g.Find("ice_firn"));
  lakeCodes[1][3] = 1;
  g.table.NoteReread(g.Find("lake_codes"));
  step(16);
  for (const char* grid : {"real_transpiration1", "real_transpiration2", "real_evaporation"}) {
    EXPECT_EQ(g.Grid(grid)[1][1], 0) << grid;
    EXPECT_GT(g.Grid(grid)[1][2], 0) << grid;
  }
  // Open water below the lowest layer: no interception evaporation there, no soil evaporation.
  EXPECT_EQ(g.Grid("potential_InterceptionEvap2")[1][3], 0);
  EXPECT_EQ(g.Grid("potential_evaporation")[1][3], 0);
  EXPECT_GT(g.Grid("potential_InterceptionEvap1")[1][3], 0);

  // Without ponded water the lake cell is land again, in the same step as the routing empties it.
  ponding[1][3] = 0;
  step(17);
  EXPECT_GT(g.Grid("potential_InterceptionEvap2")[1][3], 0);
  EXPECT_GT(g.Grid("potential_evaporation")[1][3], 0);
  module->FreeMemory();
}

}  // namespace
}  // namespace quellix::testing

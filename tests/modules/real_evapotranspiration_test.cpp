// Snow evaporation and real evapotranspiration: the rules with literal numbers, and the module's
// two steps on small grids (layers present and absent, lake cells, dry soils, the totals with and
// without an interception module).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/energy/real_evapotranspiration.h"
#include "tests/modules/evapotranspiration_fixture.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;

TEST(RealEvapotranspirationRules, SnowEvaporatesAtTheDemandAsFarAsItHolds) {
  struct Case {
    float demand, snow, taken, demandAfter, snowAfter;
  };
  const Case cases[] = {
      {1.5f, 2, 1.5f, 0, 0.5f}, {1, 0.5f, 0.5f, 0.5f, 0}, {1, 1, 1, 0, 0}, {0, 2, 0, 0, 2}};
  for (const Case& c : cases) {
    float demand = c.demand;
    float snow = c.snow;
    EXPECT_FLOAT_EQ(EvaporateFromSnow(demand, snow), c.taken);
    EXPECT_FLOAT_EQ(demand, c.demandAfter);
    EXPECT_FLOAT_EQ(snow, c.snowAfter);
  }
}

TEST(RealEvapotranspirationRules, TranspirationFromTheRootZone) {
  EXPECT_FLOAT_EQ(StressedTranspiration(2, 0.3f), 1);
  EXPECT_FLOAT_EQ(StressedTranspiration(2, 0.6f), 2);
  EXPECT_FLOAT_EQ(StressedTranspiration(2, 0.9f), 2);
  struct Case {
    const char* what;
    float demand, storage, available, taken, storageAfter;
  };
  const Case cases[] = {
      {"enough water", 2, 0.5f, 100, 2, 0.48f},
      {"the storage runs dry", 15, 0.7f, 10, 7, 0},
      {"no root-zone store", 2, 0.5f, 0, 0, 0.5f},
      {"a negative available moisture", 2, 0.5f, -3, 0, 0.5f},
  };
  for (const Case& c : cases) {
    float storage = c.storage;
    EXPECT_NEAR(TakeFromSoil(c.demand, storage, c.available), c.taken, 1e-5) << c.what;
    EXPECT_NEAR(storage, c.storageAfter, 1e-7) << c.what;
  }
  float potential = 2;
  float ponding = 5;
  EXPECT_EQ(EvaporateFromPonding(potential, ponding), 2);
  EXPECT_EQ(ponding, 3);
  EXPECT_EQ(potential, 0);
}

// The evapotranspiration module with its soil and snow grids on a 1 x columns grid of layers
// layers, lakes from [lake_model] where lakes is set; more grids set up by grids before the
// module is built.
struct Module {
  Module(int columns, int layerCount, bool lakes = false,
         const std::function<void(EvapotranspirationGrids&)>& grids = {})
      : g(1, columns) {
    g.AddPenmanMonteithInputs(layerCount);
    if (layerCount > 1) {
      g.multilayer.assign(2, multilayerrecord(1));
      g.multilayer[1].layerCount = layerCount;
    }
    g.Add("soil_storage", 0.5f);
    g.Add("available_soil_moisture", 100);
    snow = g.Add("snowstorage_solid", 0);
    std::string control;
    {
      EvapotranspirationSection s;
      s.interval = 60;
      control = SectionText(s);
    }
    if (lakes) {
      g.Add("lake_codes", 0);
      g.Add("ponding_storage", 0);
      control += "[lake_model]\n1 lakes on\n1 initialization\n0.08 albedo\n0.001 z0\n";
    }
    if (grids) grids(g);
    int code = 0;
    module = g.Build(control, code);
    EXPECT_EQ(code, 0) << g.out.str();
    module->FindSoilGrids();
    module->SetSnowStorageGrid(snow);
    module->InitLakeModel("[lake_model]");
  }
  ~Module() { module->FreeMemory(); }
  float& At(const std::string& name, int column) { return g.Grid(name)[1][column]; }

  EvapotranspirationGrids g;
  float** snow = nullptr;
  std::unique_ptr<verdunstungsmodellklasse> module;
};

TEST(SnowEvaporation, TakesFromEachPresentLayerThenFromTheSoilEvaporation) {
  Module m(4, 2);
  // Column 1: 2 mm snow on two layers; 2: layer 2 absent; 3: no snow; 4: little snow.
  const float snow[] = {2, 2, 0, 0.5f};
  for (int c = 1; c <= 4; ++c) {
    m.At("snowstorage_solid", c) = snow[c - 1];
    m.At("pot_transpiration1", c) = 0.5f;
    m.At("pot_transpiration2", c) = 1;
    m.At("potential_evaporation", c) = 1;
    m.At("real_transpiration2", c) = 7;
  }
  m.At("landuse2", 2) = N;
  m.module->StepSnowEvaporation(24, 1, 3, 2031);
  struct Expected {
    float evaporation, layer1, layer2, soil, snow, real2;
  };
  const Expected expected[] = {
      {2, 0, 0, 0.5f, 0, 7}, {1.5f, 0, 1, 0, 0.5f, 0}, {0, 0.5f, 1, 1, 0, 7}, {0.5f, 0, 1, 1, 0, 7}};
  for (int c = 1; c <= 4; ++c) {
    const Expected& e = expected[c - 1];
    EXPECT_FLOAT_EQ(m.At("snow_evaporation", c), e.evaporation) << c;
    EXPECT_FLOAT_EQ(m.At("pot_transpiration1", c), e.layer1) << c;
    EXPECT_FLOAT_EQ(m.At("pot_transpiration2", c), e.layer2) << c;
    EXPECT_FLOAT_EQ(m.At("potential_evaporation", c), e.soil) << c;
    EXPECT_FLOAT_EQ(m.At("snowstorage_solid", c), e.snow) << c;
    EXPECT_FLOAT_EQ(m.At("real_transpiration2", c), e.real2) << c;
  }
  EXPECT_NE(m.g.out.str().find("    snow_evaporation 1.3.2031 24. h"), std::string::npos);
}

TEST(SnowEvaporation, DoesNothingWithoutTheSnowModule) {
  Module m(1, 1);
  m.module->SetSnowStorageGrid(nullptr);
  m.At("snowstorage_solid", 1) = 2;
  m.At("pot_transpiration1", 1) = 1.5f;
  m.module->StepSnowEvaporation(12, 1, 3, 2031);
  EXPECT_EQ(m.At("snow_evaporation", 1), 0);
  EXPECT_EQ(m.At("pot_transpiration1", 1), 1.5f);
  EXPECT_EQ(m.At("snowstorage_solid", 1), 2);
  EXPECT_EQ(m.g.out.str().find("snow_evaporation"), std::string::npos);
}

// One layer, a column per case.
TEST(RealEvapotranspiration, CasesOfOneLayer) {
  struct Case {
    const char* what;
    float storage, available, potential, soilPotential, lakeCode, ponding;
    float real, soil, storageAfter, pondingAfter;
  };
  const Case cases[] = {
      {"0.3 halves it", 0.3f, 100, 2, 0, 0, 0, 1, 0, 0.29f, 0},
      {"0.6 gives the full rate", 0.6f, 100, 2, 0, 0, 0, 2, 0, 0.58f, 0},
      {"15 mm on 7 mm of water", 0.7f, 10, 15, 0, 0, 0, 7, 0, 0, 0},
      {"soil evaporation after the transpiration", 0.8f, 100, 2, 1, 0, 0, 2, 1, 0.77f, 0},
      {"a lake with 5 mm", 0.8f, 100, 2, 1, 1, 5, 2, 0, 0.8f, 3},
      // A lake cell's soil storage is held full by the soil step with no water behind it: with
      // little ponded water the cell evaporates what the ponding holds, nothing from the soil.
      {"a lake with 0.5 mm", 0.8f, 100, 2, 1, 1, 0.5f, 0.5f, 0, 0.8f, 0},
      {"a lake with 0.5 mm and less demand", 0.8f, 100, 0.2f, 1, 1, 0.5f, 0.2f, 0, 0.8f, 0.3f},
      {"a lake with 1.0 mm", 0.8f, 100, 2, 1, 1, 1, 1, 0, 0.8f, 0},
      {"ponding falling to 1.0 mm", 0.8f, 100, 1, 1, 2, 2, 1, 0, 0.8f, 1},
      {"a dry lake cell", 0.8f, 100, 2, 1, 1, 0, 0, 0, 0.8f, 0},
      {"lake code 0 is land", 0.8f, 100, 2, 1, 0, 5, 2, 1, 0.77f, 5},
      {"no root-zone store", 0.5f, 0, 2, 1, 0, 0, 0, 0, 0.5f, 0},
  };
  const int n = static_cast<int>(std::size(cases));
  Module m(n + 1, 1, true,
           [&](EvapotranspirationGrids& g) { g.Grid("[zone_grid]")[1][n + 1] = N; });
  for (int c = 1; c <= n; ++c) {
    const Case& k = cases[c - 1];
    m.At("soil_storage", c) = k.storage;
    m.At("available_soil_moisture", c) = k.available;
    m.At("pot_transpiration1", c) = k.potential;
    m.At("potential_evaporation", c) = k.soilPotential;
    m.At("lake_codes", c) = k.lakeCode;
    m.At("ponding_storage", c) = k.ponding;
    m.At("snow_evaporation", c) = 0.25f;
  }
  m.module->StepRealET(24, 1, 6, 2031);
  for (int c = 1; c <= n; ++c) {
    const Case& k = cases[c - 1];
    EXPECT_NEAR(m.At("real_transpiration1", c), k.real, 1e-5) << k.what;
    EXPECT_NEAR(m.At("real_evaporation", c), k.soil, 1e-5) << k.what;
    EXPECT_NEAR(m.At("soil_storage", c), k.storageAfter, 1e-6) << k.what;
    EXPECT_NEAR(m.At("ponding_storage", c), k.pondingAfter, 1e-6) << k.what;
    EXPECT_FLOAT_EQ(m.At("real_transpiration0", c), k.real + 0.25f + k.soil) << k.what;
    if (k.lakeCode > 0) {
      // What evaporates is what the ponding lost, never more than it held.
      EXPECT_EQ(m.At("ponding_storage", c), k.ponding - m.At("real_transpiration1", c)) << k.what;
      EXPECT_LE(m.At("real_transpiration1", c), k.ponding) << k.what;
    }
  }
  EXPECT_EQ(m.At("real_transpiration0", n + 1), N);
  EXPECT_EQ(m.At("real_transpiration1", n + 1), N);
  EXPECT_NE(m.g.out.str().find(" real evapotranspir. 1.6.2031 24. h"), std::string::npos);
}

// Several layers take their transpiration from one soil store, which evaporates once, or on a
// lake cell from one ponding; the total takes the interception evaporation from the first step
// in which that grid exists.
TEST(RealEvapotranspiration, SeveralLayersAndTheInterceptionEvaporation) {
  Module m(3, 2, true);
  auto prepare = [&] {
    m.At("lake_codes", 3) = 1;
    m.At("ponding_storage", 3) = 1.5f;
    for (int c = 1; c <= 3; ++c) {
      m.At("soil_storage", c) = 0.8f;
      m.At("pot_transpiration1", c) = 1;
      m.At("pot_transpiration2", c) = 1;
      m.At("potential_evaporation", c) = 1;
      m.At("snow_evaporation", c) = 0;
    }
    m.At("landuse2", 2) = N;
  };
  prepare();
  m.module->StepRealET(12, 1, 6, 2031);
  EXPECT_NEAR(m.At("soil_storage", 1), 0.77f, 1e-6);
  EXPECT_NEAR(m.At("soil_storage", 2), 0.78f, 1e-6);
  EXPECT_EQ(m.At("real_transpiration2", 2), 0);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 1), 3);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 2), 2);
  EXPECT_EQ(m.At("real_transpiration1", 3), 1);
  EXPECT_EQ(m.At("real_transpiration2", 3), 0.5f);
  EXPECT_EQ(m.At("real_evaporation", 3), 0);
  EXPECT_EQ(m.At("ponding_storage", 3), 0);
  EXPECT_EQ(m.At("soil_storage", 3), 0.8f);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 3), 1.5f);

  m.g.Add("interception_evaporation0", 0.4f);
  prepare();
  m.module->StepRealET(13, 1, 6, 2031);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 1), 3.4f);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 2), 2.4f);
  EXPECT_FLOAT_EQ(m.At("real_transpiration0", 3), 1.9f);
}

// A glacier cell (ice 1 or firn 2) has no root zone: the soil step keeps its soil storage full
// without water behind it, so the cell neither transpires nor evaporates from it; its snow and
// interception evaporation remain. Any other ice_firn value is land.
TEST(RealEvapotranspiration, GlacierCellsTakeNothingFromTheSoil) {
  float** glacier = nullptr;
  Module m(4, 2, false,
           [&](EvapotranspirationGrids& g) { glacier = g.Add("ice_firn", N); });
  const float iceFirn[] = {1, 2, 0, N};
  m.g.Add("interception_evaporation0", 0.1f);
  for (int c = 1; c <= 4; ++c) {
    glacier[1][c] = iceFirn[c - 1];
    m.At("soil_storage", c) = 1;
    m.At("pot_transpiration1", c) = 1;
    m.At("pot_transpiration2", c) = 1;
    m.At("potential_evaporation", c) = 1;
    m.At("snow_evaporation", c) = 0.25f;
  }
  m.module->StepRealET(24, 1, 7, 2031);
  for (int c = 1; c <= 4; ++c) {
    const bool land = c >= 3;
    EXPECT_EQ(m.At("real_transpiration1", c), land ? 1 : 0) << c;
    EXPECT_EQ(m.At("real_transpiration2", c), land ? 1 : 0) << c;
    EXPECT_EQ(m.At("real_evaporation", c), land ? 1 : 0) << c;
    EXPECT_NEAR(m.At("soil_storage", c), land ? 0.97f : 1, 1e-6) << c;
    EXPECT_FLOAT_EQ(m.At("real_transpiration0", c), land ? 3.35f : 0.35f) << c;
  }
}

}  // namespace
}  // namespace quellix::testing

// The interception module: the layer rule, its section and grids, the layer cascade with gaps and
// spills, glacier cells and cells outside the catchment, and grids that do not depend on the
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/row_stages.h"
#include "modules/soil/interception.h"
#include "tests/modules/interception_fixture.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;
using Output = interzeptionsmodellklasse::Output;

// The evapotranspiration module (for the potential rates it registers) and the interception
// module on one grid table. Capacities per unit leaf area of land uses 1, 2, 3: 0.4, -1, 0.
struct World {
  World(int rows, int columns, int layerCount) : g(rows, columns), layers(layerCount) {
    g.AddPenmanMonteithInputs(layers);
    if (layers > 1) {
      g.multilayer.assign(2, multilayerrecord(1));
      g.multilayer[1].layerCount = layers;
    }
    g.Add("precipitation", 0);
    g.Add("soil_storage", 0.5f);
    g.Add("available_soil_moisture", 100);
    section.folder = g.folder.path().string();
    section.interval = 60;
  }
  ~World() {
    if (module) module->FreeMemory();
    if (evapotranspiration) evapotranspiration->FreeMemory();
  }
  std::string Control() const {
    EvapotranspirationSection e;
    e.interval = 60;
    return SectionText(e) + section.Text();
  }
  int Build() {
    int code = 0;
    evapotranspiration = g.Build(Control(), code);
    if (code != 0) return code;
    module = BuildInterception(g, Control(), &landuse, code);
    return code;
  }
  float** Grid(const std::string& name) const { return g.Grid(name); }
  float& At(const std::string& name, int row, int column) const {
    return g.Grid(name)[row][column];
  }
  // Layer grids by stem and layer number.
  float& At(const std::string& stem, int layer, int row, int column) const {
    return g.Grid(stem + std::to_string(layer))[row][column];
  }

  EvapotranspirationGrids g;
  int layers;
  std::vector<landuserecord> landuse = LanduseWithCapacities({0.4f, -1, 0});
  InterceptionSection section;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<interzeptionsmodellklasse> module;
};

// The layer rule with literal numbers (capacities in mm).
TEST(InterceptionLayerRule, CasesOfTheRule) {
  struct Case {
    const char* what;
    int method;
    float input, cover, capacity, storage, transpiration, interception;
    float throughfall, evaporation, storageAfter, transpirationAfter;
  };
  const Case cases[] = {
      {"method 1, storage beyond the transpiration", 1, 2, 1, 1.2f, 0, 0.5f, 9, 0.8f, 0.5f, 0.7f,
       0},
      {"method 1, transpiration beyond the storage", 1, 0.5f, 1, 1.2f, 0, 2, 9, 0, 0.5f, 0, 1.5f},
      {"capacity 0: the covered water spills", 1, 2, 0.5f, 0, 0, 0.5f, 9, 2, 0, 0, 0.5f},
      {"cover 0 passes everything", 0, 2, 0, 1.2f, 0.3f, 0.5f, 9, 2, 0, 0.3f, 0.5f},
      {"cover 1 routes everything through the store", 0, 1, 1, 1.2f, 0, 0.5f, 9, 0, 0, 1, 0.5f},
      {"method 2, potential evaporation below the storage", 2, 2, 1, 1.2f, 0, 0.3f, 0.8f, 0.8f,
       0.8f, 0.4f, 0},
      {"method 2, storage below the potential evaporation", 2, 2, 1, 1.2f, 0, 3, 2, 0.8f, 1.2f, 0,
       1.8f},
      {"method 0: full storage spills all", 0, 1, 1, 1.2f, 1.2f, 0.5f, 9, 1, 0, 1.2f, 0.5f},
      {"method 3: no evaporation", 3, 2, 1, 1.2f, 0, 0.5f, 9, 0.8f, 0, 1.2f, 0.5f},
      {"a storage above a shrunken capacity spills", 1, 0, 1, 0.5f, 1.5f, 0.2f, 9, 1, 0.2f, 0.3f,
       0},
  };
  for (const Case& c : cases) {
    float storage = c.storage;
    float transpiration = c.transpiration;
    const InterceptionFluxes f = InterceptLayer(c.method, c.input, c.cover, c.capacity, storage,
                                                transpiration, c.interception);
    EXPECT_NEAR(f.throughfall, c.throughfall, 1e-6) << c.what;
    EXPECT_NEAR(f.evaporation, c.evaporation, 1e-6) << c.what;
    EXPECT_NEAR(storage, c.storageAfter, 1e-6) << c.what;
    EXPECT_NEAR(transpiration, c.transpirationAfter, 1e-6) << c.what;
  }
  EXPECT_FLOAT_EQ(InterceptionCapacity(0.4f, 0.2f, 3), 1.2f);
  EXPECT_FLOAT_EQ(InterceptionCapacity(-1, 0.2f, 3), 0.6f);
  EXPECT_EQ(InterceptionCapacity(0, 0.2f, 3), 0);
}

TEST(InterceptionModule, ReadsItsSectionAndRegistersThreeGridsPerLayer) {
  World w(1, 2, 2);
  w.section.throughfallFile = "../out/thr";
  w.section.evaporationFile = "out/ei.v1.grd";
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  interzeptionsmodellklasse& m = *w.module;
  EXPECT_NE(w.g.out.str().find("file interzep, compiled at "), std::string::npos);
  EXPECT_EQ(m.LayerCount(), 2);
  EXPECT_EQ(m.GridFileName(Output::kThroughfall, 0), "../out/thr");
  EXPECT_EQ(m.GridFileName(Output::kThroughfall, 1), "../out/thr_Layer_1");
  EXPECT_EQ(m.GridFileName(Output::kEvaporation, 2), "out/ei.v1_Layer_2.grd");
  EXPECT_EQ(m.StatisticsFileName(Output::kStorage, 2), w.section.folder + "/si_Layer_2.sta");
  const int first = m.GridIndex(Output::kStorage, 0);
  const char* stems[] = {"interception_storage", "interception_evaporation", "throughfall"};
  for (int layer = 0; layer <= 2; ++layer) {
    for (int k = 0; k < 3; ++k) {
      const int index = first + 3 * layer + k;
      EXPECT_EQ(m.GridIndex(static_cast<Output>(k), layer), index);
      EXPECT_EQ(w.g.table[index].grid_name, stems[k] + std::to_string(layer));
    }
  }
}

TEST(InterceptionModule, FailsWithTheCodeOfWhatIsMissing) {
  struct Case {
    const char* what;
    void (*change)(World&);
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"the read flag", [](World& w) { w.section.readFlag = -12345; }, 17,
       "error in control file, Einleseparameter fuer Speichergrids fuer interception_modelnot "
       "found!\n"},
      {"the water input",
       [](World& w) { w.g.table[w.g.Find("precipitation")].grid_name = "rain"; }, 33,
       "ungueltiger_Name"},
      {"a layer's cover",
       [](World& w) {
         w.g.table[w.g.Find("vegetation_coverage_degree2")].grid_name = "cover2";
       },
       33, "vegetation_coverage_degree2 not found in memory"},
      {"a storage file to read", [](World& w) { w.section.readFlag = 1; }, 0, ""},
  };
  for (const Case& c : cases) {
    World w(1, 2, 2);
    int code = 0;
    w.evapotranspiration = w.g.Build(w.Control(), code);
    ASSERT_EQ(code, 0) << c.what;
    c.change(w);
    std::string control = w.Control();
    if (w.section.readFlag == -12345) control.resize(control.rfind("-12345"));
    w.module = BuildInterception(w.g, control, &w.landuse, code);
    if (c.code == 0) {
      EXPECT_NE(code, 0) << c.what;  // the grid reader's code
      continue;
    }
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NE(w.g.out.str().find(c.message), std::string::npos) << c.what << w.g.out.str();
  }
}

// The storages of every layer start from their files with read flag 1.
TEST(InterceptionModule, StartsFromTheStorageFilesOfEveryLayer) {
  World first(1, 2, 2);
  ASSERT_EQ(first.Build(), 0) << first.g.out.str();
  for (int layer = 0; layer <= 2; ++layer) {
    float** storage = first.Grid("interception_storage" + std::to_string(layer));
    storage[1][1] = 0.5f + static_cast<float>(layer);
    storage[1][2] = 0.25f * static_cast<float>(layer);
    first.module->WriteGrid(first.module->GridFileName(Output::kStorage, layer), storage);
  }
  World second(1, 2, 2);
  second.section.folder = first.section.folder;
  second.section.readFlag = 1;
  ASSERT_EQ(second.Build(), 0) << second.g.out.str();
  for (int layer = 0; layer <= 2; ++layer) {
    EXPECT_EQ(second.At("interception_storage", layer, 1, 1), 0.5f + static_cast<float>(layer));
    EXPECT_EQ(second.At("interception_storage", layer, 1, 2), 0.25f * static_cast<float>(layer));
  }
}

// A storage read back is finite and below 1e12 mm: 1e30 mm in one cell of a layer's file (which
// the routing would carry to its outlet) ends the set-up with 22, the file, the cell and the
// value.
TEST(InterceptionModule, AStorageFileBeyondWhatALeafHoldsEndsWith22) {
  struct Case {
    float value;
    int code;
  };
  for (const Case c : {Case{1e12f, 0}, Case{1e30f, 22}, Case{-0.5f, 22}}) {
    SCOPED_TRACE(c.value);
    World first(1, 2, 2);
    ASSERT_EQ(first.Build(), 0) << first.g.out.str();
    for (int layer = 0; layer <= 2; ++layer) {
      float** storage = first.Grid("interception_storage" + std::to_string(layer));
      storage[1][2] = layer == 1 ? c.value : 0;
      first.module->WriteGrid(first.module->GridFileName(Output::kStorage, layer), storage);
    }
    World second(1, 2, 2);
    second.section.folder = first.section.folder;
    second.section.readFlag = 1;
    EXPECT_EQ(second.Build(), c.code) << second.g.out.str();
    if (c.code == 0) {
      EXPECT_EQ(second.At("interception_storage", 1, 1, 2), c.value);
    } else {
      const std::string file = first.module->GridFileName(Output::kStorage, 1);
      EXPECT_NE(second.g.out.str().find(
                    "error reading grid " + file + ": value " +
                    (c.value > 0 ? "1e+30 in row 1, col 2 is above 1e+12\n"
                                 : "-0.5 in row 1, col 2 is below 0\n")),
                std::string::npos)
          << second.g.out.str();
    }
  }
}

// One layer: the rule on each cell with its land use's capacity, and layer 0 equal to layer 1.
TEST(InterceptionModule, OneLayerCasesAndLayerZeroEqualsLayerOne) {
  struct Case {
    const char* what;
    int method;
    float landuse, leafArea, cover, water, storage, transpiration, interception;
    float throughfall, evaporation, storageAfter, transpirationAfter;
  };
  const Case cases[] = {
      {"capacity 0.4 x 3", 1, 1, 3, 1, 2, 0, 0.5f, 9, 0.8f, 0.5f, 0.7f, 0},
      {"no capacity given: SIdicke x 3", 1, 2, 3, 1, 2, 0, 0.1f, 9, 1.4f, 0.1f, 0.5f, 0},
      {"capacity 0", 1, 3, 3, 0.5f, 2, 0, 0.5f, 9, 2, 0, 0, 0.5f},
      {"method 2", 2, 1, 3, 1, 2, 0, 0.3f, 0.8f, 0.8f, 0.8f, 0.4f, 0},
      {"method 0 on a full store", 0, 1, 3, 1, 1, 1.2f, 0.5f, 9, 1, 0, 1.2f, 0.5f},
      {"method 3 fills the store", 3, 1, 3, 0.5f, 2, 0, 0.5f, 9, 1, 0, 1, 0.5f},
  };
  for (const Case& c : cases) {
    World w(1, 1, 1);
    w.section.method = c.method;
    ASSERT_EQ(w.Build(), 0) << w.g.out.str();
    w.At("landuse1", 1, 1) = c.landuse;
    w.At("leaf_area_index1", 1, 1) = c.leafArea;
    w.At("vegetation_coverage_degree1", 1, 1) = c.cover;
    w.At("precipitation", 1, 1) = c.water;
    w.At("interception_storage1", 1, 1) = c.storage;
    w.At("pot_transpiration1", 1, 1) = c.transpiration;
    w.At("potential_InterceptionEvap1", 1, 1) = c.interception;
    w.module->Step(12, 1, 6, 2031);
    EXPECT_NEAR(w.At("throughfall1", 1, 1), c.throughfall, 1e-6) << c.what;
    EXPECT_NEAR(w.At("interception_evaporation1", 1, 1), c.evaporation, 1e-6) << c.what;
    EXPECT_NEAR(w.At("interception_storage1", 1, 1), c.storageAfter, 1e-6) << c.what;
    EXPECT_NEAR(w.At("pot_transpiration1", 1, 1), c.transpirationAfter, 1e-6) << c.what;
    for (const char* stem : {"throughfall", "interception_evaporation", "interception_storage",
                             "pot_transpiration"}) {
      EXPECT_EQ(w.At(stem, 0, 1, 1), w.At(stem, 1, 1, 1)) << c.what << " " << stem;
    }
  }
}

// The capacity of a step is the land use's capacity per unit leaf area times the leaf area of the
// step, after the leaf area falls and after the land use is read anew: a full store holds it.
TEST(InterceptionModule, CapacityOfTheLeafAreaAndOfALandUseReadAnew) {
  World w(1, 3, 1);
  w.section.method = 0;  // no evaporation: the store keeps what it can hold
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  const float perLeafArea[] = {0, 0.4f, -1, 0};  // of land uses 1, 2, 3
  struct Case {
    const char* what;
    float landuse[3];
    float leafArea;
  };
  const Case cases[] = {
      {"first step", {1, 2, 3}, 3},
      {"leaf area falls", {1, 2, 3}, 1},
      {"land use read anew", {2, 3, 1}, 1},
      {"leaf area grows", {2, 3, 1}, 2.5f},
  };
  for (const Case& c : cases) {
    bool reread = false;
    for (int col = 1; col <= 3; ++col) {
      reread = reread || w.At("landuse1", 1, col) != c.landuse[col - 1];
      w.At("landuse1", 1, col) = c.landuse[col - 1];
      w.At("leaf_area_index1", 1, col) = c.leafArea;
      w.At("vegetation_coverage_degree1", 1, col) = 1;
      w.At("precipitation", 1, col) = 5;
    }
    if (reread) w.g.table.NoteWritten(w.g.Find("landuse1"));
    w.module->Step(12, 1, 6, 2031);
    for (int col = 1; col <= 3; ++col) {
      const float capacity = InterceptionCapacity(
          perLeafArea[static_cast<int>(c.landuse[col - 1])], w.section.storageDepth, c.leafArea);
      EXPECT_EQ(w.At("interception_storage1", 1, col), capacity) << c.what << " " << col;
    }
  }
}

// Glacier cells (ice 1, firn 2) pass the input; ice_firn 0 or 3 is land. Cells outside show
// nodata and keep their storage.
TEST(InterceptionModule, GlacierCellsAndCellsOutside) {
  World w(1, 5, 2);
  w.g.Add("[zone_grid]", {1, 1, 1, 1, N});
  w.g.Add("ice_firn", {1, 2, 0, 3, N});
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  for (int c = 1; c <= 5; ++c) {
    w.At("precipitation", 1, c) = 3;
    w.At("throughfall1", 1, c) = 0.25f;  // left from an earlier step
    for (int layer = 0; layer <= 2; ++layer) {
      w.At("interception_storage", layer, 1, c) = 0.5f;
      w.At("pot_transpiration", layer, 1, c) = 0.1f;
    }
  }
  w.module->Step(12, 1, 6, 2031);
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(w.At("throughfall0", 1, c), 3);
    EXPECT_EQ(w.At("throughfall1", 1, c), 0.25f);
    for (int layer = 0; layer <= 2; ++layer) {
      EXPECT_EQ(w.At("interception_storage", layer, 1, c), 0);
      EXPECT_EQ(w.At("interception_evaporation", layer, 1, c), 0);
      EXPECT_EQ(w.At("pot_transpiration", layer, 1, c), 0.1f);
    }
  }
  for (int c = 3; c <= 4; ++c) {
    EXPECT_NE(w.At("throughfall1", 1, c), 0.25f) << c;
    EXPECT_FLOAT_EQ(w.At("interception_evaporation0", 1, c), 0.2f) << c;
  }
  for (int layer = 0; layer <= 2; ++layer) {
    EXPECT_EQ(w.At("interception_evaporation", layer, 1, 5), N);
    EXPECT_EQ(w.At("throughfall", layer, 1, 5), N);
    EXPECT_EQ(w.At("interception_storage", layer, 1, 5), 0.5f);
  }
}

// The three statistics of every layer: their titles, 5 decimals, and glacier cells counted in
// layer 0 only.
TEST(InterceptionModule, StatisticsOfEveryLayer) {
  World w(1, 3, 2);
  w.g.Add("ice_firn", {1, N, N});
  w.section.statisticsCode = 2001;  // a line of means every step
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  for (int c = 1; c <= 3; ++c) {
    w.At("precipitation", 1, c) = 3;
    w.At("pot_transpiration1", 1, c) = 0.1f;
    w.At("pot_transpiration2", 1, c) = 0.1f;
  }
  w.module->Step(24, 1, 6, 2031);
  w.module->FreeMemory();
  w.module.reset();
  struct Case {
    const char* file;
    const char* title;
    double mean;
  };
  const Case cases[] = {
      {"thr.sta", "throughfall_in_mm_layer_0_", (3 + 1.2 + 1.2) / 3},
      {"thr_Layer_1.sta", "throughfall_in_mm_layer_1_", 1.8},
      {"si_Layer_1.sta", "interception_storage_in_mm_layer_1_", 1.1},
      {"si.sta", "interception_storage_in_mm_layer_0_", (0 + 1.6 + 1.6) / 3},
      {"ei_Layer_2.sta", "interception_evaporation_in_mm_layer_2_", 0.1},
      {"ei.sta", "interception_evaporation_in_mm_layer_0_", 0.4 / 3},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = SplitLines(ReadFile(w.g.folder.File(c.file)));
    ASSERT_EQ(lines.size(), 4u) << c.file;
    EXPECT_EQ(lines[1].rfind(std::string(c.title) + "_submodel:interception_model", 0), 0u)
        << lines[1];
    std::istringstream line(lines[3]);
    std::string field;
    for (int k = 0; k < 4; ++k) line >> field;
    line >> field;
    EXPECT_EQ(field.size() - field.find('.') - 1, 5u) << field;
    EXPECT_NEAR(std::stod(field), c.mean, 1e-5) << c.file;
  }
}

// The statistics weigh a cell by RelCellArea, by 1 where it holds -9999 or less, and count a
// glacier cell in layer 0 only: the means of every output against those of the grids.
TEST(InterceptionModule, StatisticsWeighCellsByRelCellArea) {
  World w(1, 4, 1);
  w.g.Add("RelCellArea", {-10000, 3, 0.5f, 2});
  w.g.Add("ice_firn", {N, N, N, 1});
  w.section.statisticsCode = 2001;  // a line of means every step
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  const float rain[] = {3, 1, 2, 4};
  for (int c = 1; c <= 4; ++c) {
    w.At("precipitation", 1, c) = rain[c - 1];
    w.At("pot_transpiration1", 1, c) = 0.05f * static_cast<float>(c);
  }
  w.module->Step(24, 1, 6, 2031);
  const double weight[] = {1, 3, 0.5, 2};
  struct Case {
    const char* file;
    const char* grid;
    int cells;  // the cells counted, from the first
  };
  const Case cases[] = {
      {"thr.sta", "throughfall0", 4},
      {"thr_Layer_1.sta", "throughfall1", 3},
      {"si.sta", "interception_storage0", 4},
      {"si_Layer_1.sta", "interception_storage1", 3},
      {"ei.sta", "interception_evaporation0", 4},
      {"ei_Layer_1.sta", "interception_evaporation1", 3},
  };
  std::vector<double> means;
  for (const Case& c : cases) {
    double sum = 0;
    double weights = 0;
    double rawSum = 0;  // with -10000 as the weight of cell 1
    for (int k = 0; k < c.cells; ++k) {
      const float value = w.At(c.grid, 1, k + 1);
      sum += weight[k] * value;
      weights += weight[k];
      rawSum += (k == 0 ? -10000 : weight[k]) * value;
    }
    means.push_back(sum / weights);
    EXPECT_GT(std::abs(rawSum / (weights - 10001) - means.back()), 1e-3) << c.grid;
  }
  // Cell 4 holds the whole input in layer 0 and none of it in layer 1.
  EXPECT_EQ(w.At("throughfall0", 1, 4), 4);
  EXPECT_EQ(w.At("interception_storage1", 1, 4), 0);
  w.module->FreeMemory();
  w.module.reset();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<std::string> lines = SplitLines(ReadFile(w.g.folder.File(cases[i].file)));
    ASSERT_EQ(lines.size(), 4u) << cases[i].file;
    std::istringstream line(lines[3]);
    std::string field;
    for (int k = 0; k < 5; ++k) line >> field;
    EXPECT_NEAR(std::stod(field), means[i], 1e-5) << cases[i].file;
  }
  // Cell 4 counted in layer 1 (storage 0, weight 2) would lower this mean by 0.03 or more.
  EXPECT_GT(means[3], 0.1);
}

// RelCellArea and ice_firn read anew between two steps: the second step's means take the new
// weights and count the new glacier cell, and no longer the old one, in layer 0 only.
TEST(InterceptionModule, StatisticsFollowWeightsAndGlaciersReadAnew) {
  World w(1, 4, 1);
  float** weights = w.g.Add("RelCellArea", {-10000, 3, 0.5f, 2});
  float** glaciers = w.g.Add("ice_firn", {N, N, N, 1});
  w.section.statisticsCode = 2001;
  ASSERT_EQ(w.Build(), 0) << w.g.out.str();
  const float rain[] = {3, 1, 2, 4};
  for (int c = 1; c <= 4; ++c) {
    w.At("precipitation", 1, c) = rain[c - 1];
    w.At("pot_transpiration1", 1, c) = 0.05f * static_cast<float>(c);
  }
  w.module->Step(24, 1, 6, 2031);
  const float newWeights[] = {2, -9999, 4, 0.25f};
  for (int c = 1; c <= 4; ++c) {
    weights[1][c] = newWeights[c - 1];
    glaciers[1][c] = c == 1 ? 1 : N;
  }
  w.g.table.NoteWritten(w.g.Find("RelCellArea"));
  w.g.table.NoteWritten(w.g.Find("ice_firn"));
  w.module->Step(24, 2, 6, 2031);
  const double weight[] = {2, 1, 4, 0.25};
  struct Case {
    const char* file;
    const char* grid;
    int firstCell;  // the cells counted, up to the last
  };
  const Case cases[] = {
      {"thr.sta", "throughfall0", 1},         {"thr_Layer_1.sta", "throughfall1", 2},
      {"si.sta", "interception_storage0", 1}, {"si_Layer_1.sta", "interception_storage1", 2},
      {"ei.sta", "interception_evaporation0", 1},
      {"ei_Layer_1.sta", "interception_evaporation1", 2},
  };
  std::vector<double> means;
  for (const Case& c : cases) {
    double sum = 0;
    double weightSum = 0;
    for (int k = c.firstCell - 1; k < 4; ++k) {
      sum += weight[k] * w.At(c.grid, 1, k + 1);
      weightSum += weight[k];
    }
    means.push_back(sum / weightSum);
  }
  // Cell 1 holds the whole input in layer 0 and none of it in layer 1.
  EXPECT_EQ(w.At("throughfall0", 1, 1), 3);
  EXPECT_EQ(w.At("interception_storage1", 1, 1), 0);
  EXPECT_GT(w.At("interception_storage1", 1, 4), 0);
  w.module->FreeMemory();
  w.module.reset();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<std::string> lines = SplitLines(ReadFile(w.g.folder.File(cases[i].file)));
    ASSERT_EQ(lines.size(), 5u) << cases[i].file;
    std::istringstream line(lines[4]);
    std::string field;
    for (int k = 0; k < 5; ++k) line >> field;
    EXPECT_NEAR(std::stod(field), means[i], 1e-5) << cases[i].file;
  }
}

// Many steps over cells with every layer, a gap, missing lower layers and no layer at all, with a
// falling leaf area that makes the stores spill: the balance of every present layer and of the
// cell, and the potential transpiration lowered by what each layer evaporates.
TEST(InterceptionModule, BalancesOfLayersAndCellsOverManySteps) {
  struct Case {
    int method;
    int layers;
  };
  for (const Case& setting : {Case{1, 2}, Case{2, 2}, Case{1, 3}, Case{2, 3}}) {
    const int n = setting.layers;
    constexpr int kColumns = 5;
    World w(1, kColumns, n);
    w.section.method = setting.method;
    ASSERT_EQ(w.Build(), 0) << w.g.out.str();
    // Column 2: layer 2 absent; column 3: the last layer absent; column 4: only layer 1;
    // column 5: no layer.
    auto absent = [&](int layer, int column) {
      return (column == 2 && layer == 2) || (column == 3 && layer == n) ||
             (column == 4 && layer > 1) || column == 5;
    };
    for (int layer = 1; layer <= n; ++layer) {
      for (int c = 1; c <= kColumns; ++c) {
        w.At("landuse", layer, 1, c) = absent(layer, c) ? N : static_cast<float>(1 + (c + layer) % 2);
        w.At("vegetation_coverage_degree", layer, 1, c) = 0.5f + 0.15f * static_cast<float>(layer);
      }
    }
    std::vector<float> previous(static_cast<std::size_t>((n + 1) * kColumns), 0);
    for (int step = 0; step < 80; ++step) {
      for (int c = 1; c <= kColumns; ++c) {
        w.At("precipitation", 1, c) = static_cast<float>((step * 7 + c * 3) % 11) * 0.6f;
        for (int layer = 0; layer <= n; ++layer) {
          w.At("pot_transpiration", layer, 1, c) = static_cast<float>((step + layer) % 5) * 0.15f;
          w.At("potential_InterceptionEvap", layer, 1, c) = static_cast<float>((step * 3 + c) % 4) * 0.2f;
        }
        w.At("pot_transpiration0", 1, c) = 2;
        for (int layer = 1; layer <= n; ++layer) {
          w.At("leaf_area_index", layer, 1, c) = std::max(0.0f, 6 - 0.09f * static_cast<float>(step));
        }
      }
      std::vector<float> transpiration;
      for (int c = 1; c <= kColumns; ++c) {
        for (int layer = 0; layer <= n; ++layer) {
          transpiration.push_back(w.At("pot_transpiration", layer, 1, c));
        }
      }
      w.module->Step(step % 24 + 1, 1 + step / 24, 6, 2031);
      for (int c = 1; c <= kColumns; ++c) {
        const float water = w.At("precipitation", 1, c);
        auto before = [&](int layer) {
          return previous[static_cast<std::size_t>(c - 1) * (n + 1) + layer];
        };
        float input = water;
        float lowered = 0;
        for (int layer = 1; layer <= n; ++layer) {
          const float storage = w.At("interception_storage", layer, 1, c);
          const float evaporation = w.At("interception_evaporation", layer, 1, c);
          const float throughfall = w.At("throughfall", layer, 1, c);
          if (absent(layer, c)) {
            EXPECT_EQ(storage, 0);
            EXPECT_EQ(evaporation, 0);
            EXPECT_EQ(throughfall, 0);
            continue;
          }
          EXPECT_NEAR(input, storage - before(layer) + evaporation + throughfall, 1e-4)
              << "step " << step << " column " << c << " layer " << layer;
          const float t0 = transpiration[static_cast<std::size_t>(c - 1) * (n + 1) + layer];
          const float t1 = w.At("pot_transpiration", layer, 1, c);
          EXPECT_GE(t1, 0);
          const float expected = setting.method == 1 ? evaporation : std::min(t0, evaporation);
          EXPECT_NEAR(t0 - t1, expected, 1e-6) << "step " << step << " layer " << layer;
          lowered += t0 - t1;
          input = throughfall;
        }
        EXPECT_EQ(w.At("throughfall0", 1, c), input);
        EXPECT_NEAR(water,
                    w.At("interception_storage0", 1, c) - before(0) +
                        w.At("interception_evaporation0", 1, c) + w.At("throughfall0", 1, c),
                    1e-4)
            << "step " << step << " column " << c;
        EXPECT_NEAR(2 - w.At("pot_transpiration0", 1, c), lowered, 1e-5);
        for (int layer = 0; layer <= n; ++layer) {
          previous[static_cast<std::size_t>(c - 1) * (n + 1) + layer] =
              w.At("interception_storage", layer, 1, c);
        }
      }
    }
    // The falling leaf area emptied the stores by spilling them.
    EXPECT_EQ(w.At("interception_storage0", 1, 1), 0);
  }
}

// The same grids for any number of threads and any schedule, on a grid large enough for a team.
TEST(InterceptionModule, SameGridsForAnyThreadCountAndSchedule) {
  constexpr int kRows = 160;
  constexpr int kColumns = 130;
  ASSERT_TRUE(RowLoopInParallel(kRows, kColumns));
  auto run = [&] {
    World w(kRows, kColumns, 3);
    std::vector<float> zones(kRows * kColumns, 1);
    for (std::size_t k = 0; k < zones.size(); k += 17) zones[k] = N;
    w.g.Add("[zone_grid]", zones);
    std::vector<float> values;
    if (w.Build() != 0) return values;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if ((r + 2 * c) % 7 == 0) w.At("landuse2", r, c) = N;
        w.At("leaf_area_index1", r, c) = 1 + static_cast<float>((r * c) % 5);
      }
    }
    for (int step = 0; step < 6; ++step) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          w.At("precipitation", r, c) = static_cast<float>((r + c * step) % 9) * 0.7f;
          for (int layer = 0; layer <= 3; ++layer) {
            w.At("pot_transpiration", layer, r, c) =
                static_cast<float>((r * 3 + c + layer) % 4) * 0.1f;
          }
        }
      }
      w.module->Step(step + 1, 1, 6, 2031);
    }
    for (int layer = 0; layer <= 3; ++layer) {
      for (const char* stem : {"interception_storage", "interception_evaporation", "throughfall",
                               "pot_transpiration"}) {
        AppendGrid(values, w.Grid(stem + std::to_string(layer)), kRows, kColumns);
      }
    }
    return values;
  };
  ExpectSameForEveryThreadSetting(run);
}

// The interception's rows join the soil's pass once its kept terms are formed and while its
// throughfall of layer 0, which the soil lowers, writes nothing (write code 0); a grid written
// every step or a sum over the run keeps it to a step of its own. Joined, a pass of its rows and
// its end give what its own step gives.
TEST(InterceptionModule, JoinsTheSoilPassOnlyWhileItsThroughfallWritesNothing) {
  for (const int writeCode : {0, 1, 10}) {
    SCOPED_TRACE(writeCode);
    World own(2, 3, 2), joined(2, 3, 2);
    for (World* w : {&own, &joined}) {
      w->section.writeCode = writeCode;
      ASSERT_EQ(w->Build(), 0) << w->g.out.str();
      w->At("precipitation", 1, 2) = 3;
      w->At("precipitation", 2, 3) = 1.5f;
    }
    EXPECT_EQ(joined.module->JoinSoilRows(12, 1, 6, 2031), nullptr);  // kept terms to form
    own.module->Step(12, 1, 6, 2031);
    joined.module->Step(12, 1, 6, 2031);
    for (int hour = 13; hour <= 14; ++hour) {
      own.module->Step(hour, 1, 6, 2031);
      RowStage* const stage = joined.module->JoinSoilRows(hour, 1, 6, 2031);
      ASSERT_EQ(stage != nullptr, writeCode == 0);
      if (stage == nullptr) {
        joined.module->Step(hour, 1, 6, 2031);
        continue;
      }
      RowStage* const stages[] = {stage};
      RunRowStages(*joined.g.catchment.cells, stages);
      joined.module->EndJoinedStep();
      for (const char* stem : {"throughfall", "interception_evaporation", "interception_storage",
                               "pot_transpiration"}) {
        for (int layer = 0; layer <= 2; ++layer) {
          if (std::string(stem) == "pot_transpiration" && layer == 0) continue;
          for (int r = 1; r <= 2; ++r) {
            for (int c = 1; c <= 3; ++c) {
              EXPECT_EQ(joined.At(stem, layer, r, c), own.At(stem, layer, r, c))
                  << stem << layer << " " << r << "," << c;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quellix::testing

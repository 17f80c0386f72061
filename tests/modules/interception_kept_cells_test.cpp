// What the interception module keeps per cell between steps: the class of a cell (glacier or
// layered) from ice_firn, the capacity per leaf area and presence of its layers from the land uses
// of the layers, and the cells and weights of the statistics from RelCellArea and ice_firn. After
// each kind of write of the grids, every step must give what the layer rule gives on the grids as
// they stand; a write noted of a grid none of them derives from leaves them as they were taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/grid_codes.h"
#include "control/landuse_lookups.h"
#include "modules/soil/interception.h"
#include "tests/modules/interception_fixture.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;
constexpr int kColumns = 5;
constexpr int kLayers = 2;
constexpr float kStorageDepth = 0.2f;  // SIdicke of the section

// The grids of a cell a step reads and writes, by stem and layer.
const char* const kOutputStems[] = {"interception_storage", "interception_evaporation",
                                    "throughfall", "pot_transpiration"};
// Statistics files of the three outputs, in the order of kOutputStems.
const char* const kStatisticStems[] = {"si", "ei", "thr"};

// Five cells of two layers: a glacier cell, both layers, the lower layer absent, a land use of
// no capacity (SIdicke applies), a land use of capacity 0. Capacities per unit leaf area of land
// uses 1, 2, 3: 0.4, none, 0.
struct World {
  World() : g(1, kColumns) {
    g.AddPenmanMonteithInputs(kLayers);
    g.multilayer.assign(2, multilayerrecord(1));
    g.multilayer[1].layerCount = kLayers;
    g.Add("precipitation", 0);
    g.Add("ice_firn", {1, N, N, 0, N});
    g.Add("lake_codes", {0, 0, 0, 0, 1});
    g.Add("RelCellArea", {1.5f, -9999, 0.5f, 2, 1});
    g.Add("landuse1", {1, 1, 1, 2, 3});
    g.Add("landuse2", {1, 2, N, 1, 1});
    g.Add("leaf_area_index1", {3, 4, 2.5f, 3, 2});
    g.Add("leaf_area_index2", {1, 1.5f, 2, 2.5f, 1});
    g.Add("vegetation_coverage_degree1", {0.8f, 0.9f, 0.6f, 1, 0.7f});
    g.Add("vegetation_coverage_degree2", {0.5f, 0.4f, 0.3f, 0.6f, 1});
    section.folder = g.folder.path().string();
    section.interval = 60;
    section.statisticsCode = 2001;  // a line of means every step
    section.storageDepth = kStorageDepth;
    EvapotranspirationSection e;
    e.interval = 60;
    const std::string control = SectionText(e) + section.Text();
    int code = 0;
    evapotranspiration = g.Build(control, code);
    EXPECT_EQ(code, 0) << g.out.str();
    if (code == 0) module = BuildInterception(g, control, &landuse, code);
    EXPECT_EQ(code, 0) << g.out.str();
  }
  ~World() {
    if (module) module->FreeMemory();
    if (evapotranspiration) evapotranspiration->FreeMemory();
  }
  float& At(const std::string& name, int column) const { return g.Grid(name)[1][column]; }
  float& At(const std::string& stem, int layer, int column) const {
    return At(stem + std::to_string(layer), column);
  }
  // Rain, potential rates and a starting storage of the day, from cell to cell and day to day.
  void Weather(int day) {
    for (int c = 1; c <= kColumns; ++c) {
      At("precipitation", c) = static_cast<float>((day * 3 + c) % 5) * 0.9f;
      for (int m = 0; m <= kLayers; ++m) {
        At("pot_transpiration", m, c) = static_cast<float>((day + c + m) % 4) * 0.2f;
        At("potential_InterceptionEvap", m, c) = static_cast<float>((day * 2 + c + m) % 3) * 0.3f;
      }
    }
  }

  EvapotranspirationGrids g;
  std::vector<landuserecord> landuse = LanduseWithCapacities({0.4f, -1, 0});
  InterceptionSection section;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<interzeptionsmodellklasse> module;
};

// What a step of a cell starts from, as the grids hold it.
struct CellGrids {
  float water = 0;
  float iceFirn = 0;
  float weight = 0;  // RelCellArea
  std::array<float, kLayers + 1> landuse{}, leafArea{}, cover{}, storage{}, transpiration{},
      interception{}, throughfall{};
};

CellGrids GridsOf(const World& w, int c) {
  CellGrids cell;
  cell.water = w.At("precipitation", c);
  cell.iceFirn = w.At("ice_firn", c);
  cell.weight = w.At("RelCellArea", c);
  for (int m = 0; m <= kLayers; ++m) {
    if (m > 0) {
      cell.landuse[m] = w.At("landuse", m, c);
      cell.leafArea[m] = w.At("leaf_area_index", m, c);
      cell.cover[m] = w.At("vegetation_coverage_degree", m, c);
    }
    cell.storage[m] = w.At("interception_storage", m, c);
    cell.transpiration[m] = w.At("pot_transpiration", m, c);
    cell.interception[m] = w.At("potential_InterceptionEvap", m, c);
    cell.throughfall[m] = w.At("throughfall", m, c);
  }
  return cell;
}

std::vector<CellGrids> GridsOfAll(const World& w) {
  std::vector<CellGrids> cells;
  for (int c = 1; c <= kColumns; ++c) cells.push_back(GridsOf(w, c));
  return cells;
}

// What the step leaves in a cell: per layer 0..n its storage, evaporation, throughfall and
// potential transpiration.
std::vector<float> Outputs(const World& w, int c) {
  std::vector<float> out;
  for (int m = 0; m <= kLayers; ++m) {
    for (const char* stem : kOutputStems) out.push_back(w.At(stem, m, c));
  }
  return out;
}

// The layer rule on the cell's grids: a glacier cell passes the input, the present layers take it
// from the top down, an absent layer holds 0, layer 0 the totals.
std::vector<float> KernelOnTheGrids(const World& w, const CellGrids& cell) {
  const int method = w.section.method;
  std::array<float, kLayers + 1> storage = cell.storage, evaporation{}, throughfall{},
                                 transpiration = cell.transpiration;
  if (IsGlacierCell(cell.iceFirn)) {
    storage.fill(0);
    throughfall = cell.throughfall;
    throughfall[0] = cell.water;
  } else {
    float input = cell.water;
    storage[0] = 0;
    for (int m = 1; m <= kLayers; ++m) {
      if (!(cell.landuse[m] > N)) {
        storage[m] = 0;
        continue;
      }
      const auto u = static_cast<std::size_t>(cell.landuse[m]);
      const float perLeafArea = u < w.landuse.size() ? GetIntercepCap(w.landuse[u]) : -1;
      const float capacity = InterceptionCapacity(perLeafArea, kStorageDepth, cell.leafArea[m]);
      const float before = transpiration[m];
      const InterceptionFluxes f =
          InterceptLayer(method, input, cell.cover[m], capacity, storage[m], transpiration[m],
                         cell.interception[m]);
      transpiration[0] = std::max(0.0f, transpiration[0] - (before - transpiration[m]));
      evaporation[m] = f.evaporation;
      throughfall[m] = f.throughfall;
      evaporation[0] += f.evaporation;
      storage[0] += storage[m];
      input = f.throughfall;
    }
    throughfall[0] = input;
  }
  std::vector<float> out;
  for (int m = 0; m <= kLayers; ++m) {
    for (const float value : {storage[m], evaporation[m], throughfall[m], transpiration[m]}) {
      out.push_back(value);
    }
  }
  return out;
}

// The zone means of the nine statistics (layer by layer, in the order of kStatisticStems) over
// the grids after the step, with the weights and glacier cells of cells: a cell weighs its
// RelCellArea, 1 where it holds -9999 or less; a glacier cell counts in layer 0 only.
std::vector<double> MeansOnTheGrids(const World& w, const std::vector<CellGrids>& cells) {
  std::vector<double> means;
  for (int m = 0; m <= kLayers; ++m) {
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      double weights = 0;
      for (int c = 1; c <= kColumns; ++c) {
        const CellGrids& cell = cells[static_cast<std::size_t>(c - 1)];
        if (m > 0 && IsGlacierCell(cell.iceFirn)) continue;
        const double weight = cell.weight <= -9999 ? 1 : cell.weight;
        sum += weight * w.At(kOutputStems[k], m, c);
        weights += weight;
      }
      means.push_back(sum / weights);
    }
  }
  return means;
}

// The means the statistics files hold for each step, after the module is freed: per step the
// nine means in the order of MeansOnTheGrids.
std::vector<std::vector<double>> MeansOfTheFiles(World& w, int steps) {
  w.module->FreeMemory();
  w.module.reset();
  std::vector<std::vector<double>> means(static_cast<std::size_t>(steps));
  for (int m = 0; m <= kLayers; ++m) {
    for (const char* stem : kStatisticStems) {
      const std::string file =
          std::string(stem) + (m == 0 ? "" : "_Layer_" + std::to_string(m)) + ".sta";
      const std::vector<std::string> lines = SplitLines(ReadFile(w.g.folder.File(file)));
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(3 + steps)) << file;
      for (int s = 0; s < steps && 3 + s < static_cast<int>(lines.size()); ++s) {
        std::istringstream line(lines[static_cast<std::size_t>(3 + s)]);
        std::string field;
        for (int k = 0; k < 5; ++k) line >> field;
        means[static_cast<std::size_t>(s)].push_back(std::stod(field));
      }
    }
  }
  return means;
}

void ExpectMeans(const std::vector<double>& files, const std::vector<double>& grids,
                 const char* when) {
  ASSERT_EQ(files.size(), grids.size()) << when;
  for (std::size_t k = 0; k < files.size(); ++k) {
    EXPECT_NEAR(files[k], grids[k], 1e-5) << when << " statistic " << k;
  }
}

// A grid written between two days, as a periodic re-read or the daily vegetation update writes
// it and notes it. The day after, every cell gives what the layer rule gives on the grids as
// they now stand, and the statistics weigh and count the cells as they now stand; the cell the
// write changes no longer gives what it gave on the grids before.
TEST(KeptInterceptionCells, AWriteBetweenDaysReachesTheNextStep) {
  struct Write {
    const char* name;
    std::vector<std::pair<const char*, std::vector<float>>> grids;
    int column;  // a cell whose outputs the write changes, 0 for none
    bool weights;  // the write changes the statistics' weights or cells
  };
  const std::vector<Write> writes = {
      {"ice_firn read anew: a glacier cell becomes land and a land cell firn",
       {{"ice_firn", {N, N, 2, 0, N}}}, 3, true},
      {"ice_firn read anew: ice", {{"ice_firn", {1, 1, N, 0, N}}}, 2, true},
      {"RelCellArea read anew", {{"RelCellArea", {0.25f, 3, -10000, 1, 4}}}, 0, true},
      {"ice_firn and RelCellArea read anew",
       {{"ice_firn", {N, N, N, 1, N}}, {"RelCellArea", {2, 1, 1, 0.5f, -9999}}}, 4, true},
      {"leaf area of the daily update", {{"leaf_area_index2", {1, 0.2f, 2, 2.5f, 1}}}, 2, false},
      {"cover of the daily update",
       {{"vegetation_coverage_degree1", {0.8f, 0.2f, 0.6f, 1, 0.7f}}}, 2, false},
      {"land uses written: a capacity of 0.4 and a lower layer gone",
       {{"landuse1", {1, 1, 1, 1, 3}}, {"landuse2", {1, N, N, 1, 1}}}, 2, false},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    World w;
    ASSERT_TRUE(w.module);
    w.Weather(1);
    const std::vector<CellGrids> first = GridsOfAll(w);
    w.module->Step(12, 1, 6, 2031);
    for (int c = 1; c <= kColumns; ++c) {
      EXPECT_EQ(Outputs(w, c), KernelOnTheGrids(w, first[c - 1])) << "first day " << c;
    }
    const std::vector<double> firstMeans = MeansOnTheGrids(w, first);

    w.Weather(2);
    const std::vector<CellGrids> before = GridsOfAll(w);
    for (const auto& [grid, values] : write.grids) {
      for (int c = 1; c <= kColumns; ++c) w.At(grid, c) = values[c - 1];
      w.g.table.NoteWritten(w.g.Find(grid));
    }
    const std::vector<CellGrids> after = GridsOfAll(w);
    w.module->Step(12, 2, 6, 2031);
    for (int c = 1; c <= kColumns; ++c) {
      EXPECT_EQ(Outputs(w, c), KernelOnTheGrids(w, after[c - 1])) << "next day " << c;
    }
    if (write.column != 0) {
      EXPECT_NE(Outputs(w, write.column), KernelOnTheGrids(w, before[write.column - 1]));
    }
    const std::vector<double> nextMeans = MeansOnTheGrids(w, after);
    if (write.weights) EXPECT_NE(nextMeans, MeansOnTheGrids(w, before));

    const std::vector<std::vector<double>> files = MeansOfTheFiles(w, 2);
    ExpectMeans(files[0], firstMeans, "first day");
    ExpectMeans(files[1], nextMeans, "next day");
  }
}

// Writes noted of grids the kept cells do not derive from (the lake codes, of which the cells'
// facts are taken anew; the vegetation grids of the daily update; the elevation model and the
// ponding depth the lake set-up writes) leave them as they were taken: ice_firn, the land uses
// and RelCellArea changed unheard do not reach the step. Once ice_firn, the land uses and
// RelCellArea are noted, the next step follows them.
TEST(KeptInterceptionCells, AWriteOfAnotherGridLeavesThemAlone) {
  World w;
  ASSERT_TRUE(w.module);
  w.g.Add("max_ponding_storage", 0.02f);
  w.Weather(1);
  const std::vector<CellGrids> first = GridsOfAll(w);
  w.module->Step(12, 1, 6, 2031);
  const std::vector<double> firstMeans = MeansOnTheGrids(w, first);

  w.Weather(2);
  const std::vector<CellGrids> taken = GridsOfAll(w);
  const std::pair<const char*, std::vector<float>> unheard[] = {
      {"ice_firn", {N, 2, N, 0, 1}},
      {"landuse1", {1, 3, 2, 2, 3}},
      {"landuse2", {1, N, 1, 1, 1}},
      {"RelCellArea", {4, 0.5f, 2, -9999, 0.25f}},
  };
  for (const auto& [grid, values] : unheard) {
    for (int c = 1; c <= kColumns; ++c) w.At(grid, c) = values[c - 1];
  }
  w.At("lake_codes", 3) = 2;
  for (const char* grid : {"lake_codes", "leaf_area_index1", "vegetation_coverage_degree2",
                           "[elevation_model]", "max_ponding_storage"}) {
    w.g.table.NoteWritten(w.g.Find(grid));
  }
  const std::vector<CellGrids> standing = GridsOfAll(w);
  w.module->Step(12, 2, 6, 2031);
  for (int c = 1; c <= kColumns; ++c) {
    EXPECT_EQ(Outputs(w, c), KernelOnTheGrids(w, taken[c - 1])) << "kept " << c;
  }
  for (const int c : {2, 3, 5}) {
    EXPECT_NE(Outputs(w, c), KernelOnTheGrids(w, standing[c - 1])) << c;
  }
  const std::vector<double> keptMeans = MeansOnTheGrids(w, taken);

  w.Weather(3);
  for (const auto& entry : unheard) w.g.table.NoteWritten(w.g.Find(entry.first));
  const std::vector<CellGrids> noted = GridsOfAll(w);
  w.module->Step(12, 3, 6, 2031);
  for (int c = 1; c <= kColumns; ++c) {
    EXPECT_EQ(Outputs(w, c), KernelOnTheGrids(w, noted[c - 1])) << "noted " << c;
  }
  const std::vector<double> notedMeans = MeansOnTheGrids(w, noted);

  const std::vector<std::vector<double>> files = MeansOfTheFiles(w, 3);
  ExpectMeans(files[0], firstMeans, "first day");
  ExpectMeans(files[1], keptMeans, "kept");
  ExpectMeans(files[2], notedMeans, "noted");
}

// The class of a cell from its facts: ice (1) and firn (2) are glacier, any other code or none
// (no ice_firn grid) is land whatever the lake code, a cell without a zone is outside.
TEST(KeptInterceptionCells, ClassOfACell) {
  using Class = InterceptionCellClass;
  const float none = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    CellFact fact;
    Class expected;
  };
  const Case cases[] = {
      {{1, 0, 1}, Class::kGlacier},    {{1, 0, 2}, Class::kGlacier},
      {{1, 0, 0}, Class::kLayered},    {{1, 0, 3}, Class::kLayered},
      {{1, 0, N}, Class::kLayered},    {{1, 0, none}, Class::kLayered},
      {{1, 1, 0}, Class::kLayered},    {{1, 2, 1}, Class::kGlacier},
      {{1, none, 1.5f}, Class::kLayered}, {{N, 0, 1}, Class::kOutside},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterceptionCellClassOf(c.fact, N), c.expected)
        << c.fact.zone << " " << c.fact.lakeCode << " " << c.fact.iceFirn;
  }
}

}  // namespace
}  // namespace quellix::testing

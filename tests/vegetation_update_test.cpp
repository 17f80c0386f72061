// The daily vegetation update on small grids: the end of a day, the temperature sums and the
// 7-day mean, the vegetation grids of the day, the root zone of the soil module, the balance
// vegetation period and its marks, and the phenology it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/landuse_lookups.h"
#include "control/root_zone.h"
#include "framework/parallel.h"
#include "tests/control_grid_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Rows;
constexpr float N = -9999.0f;

class VegetationObject : public testing::TableGridObject {
 public:
  using TableGridObject::TableGridObject;
  void SetMinToIntEnd(float minutes) {
    minToIntEnd = minutes;
    minToIntEndHours = minutes / 60.0f;
  }
  landuserecord& Header() { return (*landuseTable)[0]; }
  const VegetationCellBands& CellBands() const { return vegetation.cellBands; }
  const LanduseBandTable& Bands() const { return vegetation.bands; }
  bool CellBandsStale() const { return vegetation.cellBandsFrom.Stale(); }
};

// Cell (1, 2) lies inside the row extents but outside the catchment, (2, 3) outside both.
const Rows kZones = {{1, N, 1}, {1, 1, N}};

// Meadow roots grow from 0.5 m to 1 m between days 100 and 200, forest roots withdraw from 0.8 m
// to 0.4 m. The meadow's balance period starts anew on day 150. Its leaf area falls to -3 and
// its cover rises to 1.2 on day 200 (MeadowBeyondBounds).
const char* const kLanduses = R"([landuse_table]
2
10 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
  JDVegetationResetForBalance = 150; JDVegetationWriteForBalance = 160; JulDays = 100 200;
  Albedo = 0.2 0.3; rsc = 50 70; LAI = 1 -3; Z0 = 0.001 0.001; VCF = 0.8 1.2;
  RootDepth = 0.5 1.0; AltDep = 0 0; }
20 forest method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2; JulDays = 100 200;
  Albedo = 0.1 0.1; rsc = 80 80; LAI = 4 4; Z0 = 1.5 1.5; VCF = 0.8 0.8; RootDepth = 0.8 0.4;
  AltDep = 0 0; rs_interception = 30 30; rs_evaporation = 150 150; }
)";
const char* const kLayers = "[multilayer_landuse]\n3\n7 grass { Landuse_Layers = 10, -9999; }\n"
                            "3 forest_grass { Landuse_Layers = 20, 10; }\n"
                            "5 grass_forest { Landuse_Layers = 10, 20; }\n";
const Rows kLayerCodes = {{7, 7, 3}, {3, 7, 7}};

// A spruce whose season starts once its forcing sum passes 10.
const char* const kSpruce = R"([landuse_table]
1
40 spruce method DynamicPhenology_1 { RootDist = 1; TReduWet = 0.8; HReduDry = 4;
  JulDays = 50 -1 30 320; F* = 10; DP1_t1_dorm = 101; DP1_T_Bf = 5.5; JDReset_TStart = 250;
  maxStartJDforDP1 = 120; Albedo = 0.1 0.1 0.1 0.1; rsc = 7 7 7 7; LAI = 5 5 5 5;
  Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }
)";
const Rows kSpruceCodes = {{40, 40, 40}, {40, 40, 40}};

// Mountain land uses: the larch's fix points come a day later per 20 m above 400 m, so its
// values of a day differ by altitude band; the meadow's do not shift, and its balance period
// starts anew on day 101; the fix points of the mixed stand shift by two amounts, which the
// altitude bands do not hold, so its cells look themselves up.
const char* const kMountainLanduses = R"([landuse_table]
3
10 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
  JDVegetationResetForBalance = 101; JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 70;
  LAI = 1 3; Z0 = 0.02 0.1; VCF = 0.6 1.0; RootDepth = 0.3 0.6; AltDep = 0 0; }
30 larch method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2; JulDays = 95 190;
  Albedo = 0.12 0.18; rsc = 60 110; LAI = 0.5 4.5; Z0 = 0.4 1.2; VCF = 0.3 0.85;
  RootDepth = 0.4 1.1; AltDep = 0.05 0.05; rs_interception = 25 35; rs_evaporation = 120 260; }
40 mixed method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2; JulDays = 90 180;
  Albedo = 0.1 0.2; rsc = 70 90; LAI = 2 5; Z0 = 0.8 1.4; VCF = 0.7 0.9; RootDepth = 0.9 0.5;
  AltDep = 0.05 0.02; }
)";
const char* const kMountainLayers = "[multilayer_landuse]\n3\n"
                                    "1 larch_meadow { Landuse_Layers = 30, 10; }\n"
                                    "2 meadow { Landuse_Layers = 10, -9999; }\n"
                                    "3 mixed_larch { Landuse_Layers = 40, 30; }\n";
// Row 2 holds the mixed stand and goes cell by cell; cell (3, 1) is cell (2, 1) again, land use,
// altitude and soil, in a row of bands alone.
const Rows kMountainZones = {{1, 1, 1, 1}, {1, N, 1, 1}, {1, 1, 1, 1}};
const Rows kMountainCodes = {{1, 2, 1, 2}, {1, 2, 3, 2}, {1, 2, 1, 2}};
const Rows kMountainElevation = {{400, 650, 1000, 1990}, {1000, 0, 1400, 700},
                                 {1000, 400, 1437.5f, 2000}};

Rows Values(float** grid) {
  Rows values(2, std::vector<float>(3));
  for (int row = 1; row <= 2; ++row) {
    for (int col = 1; col <= 3; ++col) values[row - 1][col - 1] = grid[row][col];
  }
  return values;
}

struct SoilColumn {
  Rows capacity, moisture, below, belowMoisture, saturated;
};

// The bits of every cell of every grid of the table, its stack included, by entry.
using GridBits = std::vector<std::vector<std::uint32_t>>;
GridBits BitsOfGrids(const GridTable& table, int rows, int cols) {
  GridBits bits(GridTable::kFull);
  for (int index = 1; index < GridTable::kFull; ++index) {
    const memorygrid& entry = table[index];
    if (!entry.grid_name || entry.grid_data == nullptr) continue;
    std::vector<std::uint32_t>& cells = bits[static_cast<std::size_t>(index)];
    for (int row = 1; row <= rows; ++row) {
      for (int col = 1; col <= cols; ++col) {
        cells.push_back(std::bit_cast<std::uint32_t>(entry.grid_data[row][col]));
        if (entry.layer_stack == nullptr) continue;
        for (int layer = 0; layer <= entry.top_layer; ++layer) {
          cells.push_back(std::bit_cast<std::uint32_t>(entry.layer_stack[row][col][layer]));
        }
      }
    }
  }
  return bits;
}

std::set<std::string> ChangedGrids(const GridTable& table, const GridBits& before,
                                   const GridBits& after) {
  std::set<std::string> names;
  for (int index = 1; index < GridTable::kFull; ++index) {
    const auto at = static_cast<std::size_t>(index);
    if (before[at] != after[at]) names.insert(*table[index].grid_name);
  }
  return names;
}

std::vector<std::uint64_t> WriteCounts(const GridTable& table) {
  std::vector<std::uint64_t> counts(GridTable::kFull);
  for (int index = 1; index < GridTable::kFull; ++index) counts[index] = table.WritesOf(index);
  return counts;
}

// The grids whose writes the table noted since counts, each noted once.
std::set<std::string> NotedGrids(const GridTable& table, const std::vector<std::uint64_t>& counts) {
  std::set<std::string> names;
  for (int index = 1; index < GridTable::kFull; ++index) {
    const std::uint64_t noted = table.WritesOf(index) - counts[static_cast<std::size_t>(index)];
    EXPECT_LE(noted, 1u) << index;
    if (noted != 0) names.insert(table[index].grid_name.value_or("?"));
  }
  return names;
}

class VegetationUpdateTest : public ::testing::Test {
 protected:
  VegetationUpdateTest() : cwd(dir.path()) {}
  ~VegetationUpdateTest() override {
    if (object) object->FreeMemory();
  }

  // The object after start-up on 10 April 2001 (day 100), with a land-use grid of the given codes
  // (on the zones and elevations given, else on kZones at 400 m).
  void Build(const char* landuses, const char* layers, const Rows& codes,
             const Rows& zones = kZones, const Rows& elevation = {}) {
    if (object) object->FreeMemory();
    object.reset();
    table = std::make_unique<GridTable>();
    int code = -1;
    object = std::make_unique<VegetationObject>(code, out, *table);
    ASSERT_EQ(code, 0);
    zoneRows = zones;
    const Rows flat(zones.size(), std::vector<float>(zones[0].size(), 400));
    object->SetZones(zones, 100, N);
    object->AddGrid("dem.grd", "[elevation_model]", elevation.empty() ? flat : elevation);
    std::vector<soilrecord> soils;
    soils.emplace_back(0);
    object->SetTables(testing::LanduseFrom(landuses), std::move(soils),
                      layers ? std::optional(testing::MultilayerFrom(layers)) : std::nullopt);
    object->AddGrid("lu.grd", "landuse", codes);
    object->AddGrid("albedo.grd", "albedo",
                    Rows(zones.size(), std::vector<float>(zones[0].size(), 0.5f)));
    object->SetStart(10, 4, 2001);
    object->MapLanduseCodes(object->FindGrid("landuse"));
    object->SetUpLanduseLayers();
    object->CreateVegetationGrids(object->LayerCount());
    table->CompleteSetUp();
    out.str("");
  }

  // The soil grids of the control-file object and of the soil module.
  void AddSoil(const SoilColumn& soil) {
    object->AddGrid("fk.grd", "available_soil_moisture", soil.capacity);
    object->AddGrid("sb.grd", "soil_storage", soil.moisture);
    object->AddGrid("$$sbold_grid$$", "soil_storage_old",
                    Rows(soil.capacity.size(), std::vector<float>(soil.capacity[0].size(), -1)));
    object->AddGrid("ssp", "saturated_soil_partition", soil.saturated);
    object->AddGrid("ifc", "inaktive_field_capacity", soil.below);
    object->AddGrid("ism", "inaktive_soil_moisture", soil.belowMoisture);
  }
  void AddUniformSoil() {
    const Rows one(2, std::vector<float>(3, 0.5f));
    AddSoil({Rows(2, std::vector<float>(3, 100)), one, Rows(2, std::vector<float>(3, 100)), one,
             one});
  }

  void Step(int hour, int day, int month, bool soil, int stepMinutes = 1440) {
    if (soil) {
      object->UpdateVegetation(hour, day, month, 2001, stepMinutes, Grid("soil_storage_old"),
                               Grid("saturated_soil_partition"), Grid("inaktive_field_capacity"),
                               Grid("inaktive_soil_moisture"));
    } else {
      object->UpdateVegetation(hour, day, month, 2001, stepMinutes, nullptr, nullptr, nullptr,
                               nullptr);
    }
  }

  float** Grid(const std::string& name) {
    float** grid = object->Grid(name);
    EXPECT_NE(grid, nullptr) << name;
    return grid;
  }

  int Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // One daily step with the soil module, against the grids the single lookups of every cell
  // and layer (control/landuse_lookups.h) and the root-zone adaptation give from the grids
  // before it, bit for bit.
  void StepAsTheSingleLookups(int day, int month) {
    const int rows = static_cast<int>(zoneRows.size());
    const int cols = static_cast<int>(zoneRows[0].size());
    const int layers = object->LayerCount();
    auto layerGrid = [&](const char* prefix, int layer) {
      return Grid(prefix + std::to_string(layer));
    };
    struct Before {
      std::vector<float> depth, start, stop, duration;
      float capacity, moisture, below, belowMoisture, saturated;
    };
    std::vector<Before> before;
    for (int row = 1; row <= rows; ++row) {
      for (int col = 1; col <= cols; ++col) {
        Before b;
        for (int layer = 1; layer <= layers; ++layer) {
          b.depth.push_back(layerGrid("root_depth", layer)[row][col]);
          b.start.push_back(layerGrid("VegetationStart", layer)[row][col]);
          b.stop.push_back(layerGrid("VegetationStop", layer)[row][col]);
          b.duration.push_back(layerGrid("VegetationDuration", layer)[row][col]);
        }
        b.capacity = Grid("available_soil_moisture")[row][col];
        b.moisture = Grid("soil_storage")[row][col];
        b.below = Grid("inaktive_field_capacity")[row][col];
        b.belowMoisture = Grid("inaktive_soil_moisture")[row][col];
        b.saturated = Grid("saturated_soil_partition")[row][col];
        before.push_back(b);
      }
    }

    Step(24, day, month, true);

    const std::vector<landuserecord>& records = object->Landuse();
    float** elevation = Grid("[elevation_model]");
    std::ostringstream messages;
    for (int row = 1; row <= rows; ++row) {
      for (int col = 1; col <= cols; ++col) {
        if (zoneRows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] == N) {
          continue;
        }
        const Before& b = before[static_cast<std::size_t>((row - 1) * cols + col - 1)];
        const std::string where = std::to_string(day) + "." + std::to_string(month) + " (" +
                                  std::to_string(row) + ", " + std::to_string(col) + ")";
        const float altitude = elevation[row][col];
        std::vector<float> newDepth;
        std::vector<bool> vegetated;
        for (int layer = 1; layer <= layers; ++layer) {
          const auto L = static_cast<std::size_t>(layer - 1);
          const float code = std::trunc(layerGrid("landuse", layer)[row][col]);
          const char* const families[] = {
              "root_depth",        "leaf_area_index",           "vegetation_coverage_degree",
              "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
              "VegetationStart",   "VegetationStop"};
          if (!(code > N)) {
            for (const char* family : families) {
              EXPECT_EQ(layerGrid(family, layer)[row][col], N) << family << layer << " " << where;
            }
            newDepth.push_back(N);
            vegetated.push_back(false);
            continue;
          }
          const landuserecord& r = records[static_cast<std::size_t>(code)];
          const int jd = JulianDay(r, day, month, 2001);
          auto at = [&](auto lookup) { return lookup(r, messages, jd, altitude, layer, row, col); };
          auto byDate = [&](auto lookup) {
            return lookup(r, messages, day, month, 2001, altitude, layer, row, col);
          };
          float start = b.start[L];
          float stop = b.stop[L];
          float duration = b.duration[L];
          if (jd == r.JDVegetationResetForBalance) {
            start = -1;
            stop = -1;
            duration = 0;
          }
          if (start < 0) start = at(VegetationStartDay);
          if (stop < 0) stop = at(VegetationStopDay);
          if (start >= 0 && stop <= 0) duration += 1;
          const float expected[] = {std::max(at(GetRootDepth), 0.01f),
                                    std::max(at(GetLAI), 0.0f),
                                    std::clamp(at(GetVCF), 0.0f, 1.0f),
                                    std::max(byDate(GetRscByDate), 0.0f),
                                    std::max(byDate(GetRsInterceptionByDate), 0.0f),
                                    std::max(at(GetZ0), 0.01f),
                                    start,
                                    stop};
          for (std::size_t f = 0; f < std::size(families); ++f) {
            EXPECT_EQ(layerGrid(families[f], layer)[row][col], expected[f])
                << families[f] << layer << " " << where;
          }
          EXPECT_EQ(layerGrid("VegetationDuration", layer)[row][col], duration)
              << "VegetationDuration" << layer << " " << where;
          newDepth.push_back(expected[0]);
          vegetated.push_back(true);
        }
        const float code1 = std::trunc(Grid("landuse1")[row][col]);
        if (code1 > N) {
          const landuserecord& r = records[static_cast<std::size_t>(code1)];
          EXPECT_EQ(Grid("albedo")[row][col],
                    GetAlbedo(r, messages, JulianDay(r, day, month, 2001), altitude, 1, row, col))
              << where;
          EXPECT_EQ(Grid("SurfaceEvaporationResistance")[row][col],
                    GetRsEvaporationByDate(r, messages, day, month, 2001, altitude, 1, row, col))
              << where;
        } else {
          EXPECT_EQ(Grid("albedo")[row][col], N) << where;
        }
        // The root zone follows the layer whose roots reached deepest before the day.
        std::size_t deepest = 0;
        for (std::size_t L = 1; L < newDepth.size(); ++L) {
          if (vegetated[L] && b.depth[L] > b.depth[deepest]) deepest = L;
        }
        rootzonecell zone{b.capacity, b.moisture, b.below, b.belowMoisture, b.saturated};
        AdaptRootZone(zone, b.depth[deepest], newDepth[deepest]);
        EXPECT_EQ(Grid("available_soil_moisture")[row][col], zone.capacity) << where;
        EXPECT_EQ(Grid("soil_storage")[row][col], zone.moisture) << where;
        EXPECT_EQ(Grid("soil_storage_old")[row][col], zone.moisture) << where;
        EXPECT_EQ(Grid("inaktive_field_capacity")[row][col], zone.belowCapacity) << where;
        EXPECT_EQ(Grid("inaktive_soil_moisture")[row][col], zone.belowMoisture) << where;
        EXPECT_EQ(Grid("saturated_soil_partition")[row][col], zone.saturatedShare) << where;
      }
    }
    EXPECT_EQ(messages.str(), "");
  }

  Rows zoneRows = kZones;

  testing::TempDir dir;
  testing::WorkingDirectory cwd;
  std::unique_ptr<GridTable> table;
  std::ostringstream out;
  std::unique_ptr<VegetationObject> object;
};

TEST_F(VegetationUpdateTest, EndOfDayByTheOffsetOfTheStep) {
  struct Case {
    float offsetMinutes;
    int hour;
    bool dayEnds;
  };
  const Case cases[] = {{0, 24, true}, {0, 23, false}, {60, 23, true}, {60, 24, false},
                        {90, 23, true}, {60, 0, false}, {120, 22, true}};
  for (const Case& c : cases) {
    Build(kLanduses, kLayers, kLayerCodes);
    AddUniformSoil();
    object->SetMinToIntEnd(c.offsetMinutes);
    const GridBits before = BitsOfGrids(*table, 2, 3);
    const std::vector<std::uint64_t> counts = WriteCounts(*table);
    Step(c.hour, 19, 7, true, 60);
    EXPECT_EQ(out.str(), c.dayEnds ? "   actual parameters 19.7.2001 " +
                                         std::to_string(c.hour) + ". h\n"
                                   : "")
        << c.offsetMinutes << " min, hour " << c.hour;
    // The parameters of the day are updated only at its end, and the table tells the modules
    // which grids the day end changed, once each.
    EXPECT_EQ(Grid("root_depth1")[1][1], c.dayEnds ? 1.0f : 0.5f);
    EXPECT_EQ(object->CurrentDate().day, c.dayEnds ? 19 : 0);
    const std::set<std::string> noted = NotedGrids(*table, counts);
    std::set<std::string> changed = ChangedGrids(*table, before, BitsOfGrids(*table, 2, 3));
    // The steps counted in the balance period are the state of a step, never noted.
    changed.erase("VegetationDuration1");
    changed.erase("VegetationDuration2");
    EXPECT_EQ(noted, changed);
    for (const char* grid : {"root_depth1", "root_depth2", "leaf_area_index2",
                             "vegetation_coverage_degree1", "SurfaceCanopyResistance2", "albedo"}) {
      EXPECT_EQ(noted.count(grid), c.dayEnds ? 1u : 0u) << grid;
    }
    EXPECT_EQ(table->WritesOf(table->EntryOf(Grid("landuse1"))), 0u);
  }
}

TEST_F(VegetationUpdateTest, VegetationGridsAndRootZoneOfTheDay) {
  Build(kLanduses, kLayers, kLayerCodes);
  // (1, 1) grass whose roots grow into the soil below, (2, 2) grass whose roots grow beyond it,
  // (1, 3) forest over grass whose forest roots, the deeper ones, withdraw; (2, 1) a soil
  // without field capacity; (1, 2) outside the catchment.
  SoilColumn soil;
  soil.capacity = {{100, 5, 200}, {0, 100, 5}};
  soil.moisture = {{0.5f, 5, 0.6f}, {0.3f, 0.5f, 5}};
  soil.below = {{200, 5, 100}, {80, 50, 5}};
  soil.belowMoisture = {{0.8f, 5, 0.4f}, {0.6f, 0.8f, 5}};
  soil.saturated = {{0.4f, 5, 0.75f}, {0.25f, 0.4f, 5}};
  AddSoil(soil);

  auto water = [&](int row, int col) {
    return static_cast<double>(Grid("available_soil_moisture")[row][col]) *
               Grid("soil_storage")[row][col] +
           static_cast<double>(Grid("inaktive_field_capacity")[row][col]) *
               Grid("inaktive_soil_moisture")[row][col];
  };
  const double before[] = {water(1, 1), water(2, 2), water(1, 3), water(2, 1)};

  Step(24, 19, 7, true);  // day 200
  EXPECT_EQ(out.str(), "   actual parameters 19.7.2001 24. h\n");

  struct Expected {
    const char* grid;
    Rows values;
  };
  const Expected expected[] = {
      {"root_depth1", {{1.0f, N, 0.4f}, {0.4f, 1.0f, N}}},
      {"root_depth2", {{N, N, 1.0f}, {1.0f, N, N}}},
      {"leaf_area_index1", {{0, N, 4}, {4, 0, N}}},
      {"vegetation_coverage_degree1", {{1, N, 0.8f}, {0.8f, 1, N}}},
      {"SurfaceCanopyResistance2", {{N, N, 70}, {70, N, N}}},
      {"SurfaceIntercepResistance1", {{20, N, 30}, {30, 20, N}}},
      {"RoughnessLength1", {{0.01f, N, 1.5f}, {1.5f, 0.01f, N}}},
      {"albedo", {{0.3f, 0.5f, 0.1f}, {0.1f, 0.3f, 0.5f}}},
      {"SurfaceEvaporationResistance", {{200, N, 150}, {150, 200, N}}},
      {"VegetationStart1", {{100, N, 100}, {100, 100, N}}},
      {"VegetationStop1", {{200, N, 200}, {200, 200, N}}},
      {"VegetationStop2", {{N, N, 200}, {200, N, N}}},
      {"VegetationDuration1", {{0, N, 0}, {0, 0, N}}},
      // Root zone: the worked growth and withdrawal, nothing moved without field capacity.
      {"available_soil_moisture", {{200, 5, 100}, {0, 200, 5}}},
      {"inaktive_field_capacity", {{100, 5, 200}, {80, 0, 5}}},
  };
  for (const Expected& e : expected) {
    const Rows values = Values(Grid(e.grid));
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 3; ++col) {
        EXPECT_NEAR(values[row][col], e.values[row][col], 1e-5)
            << e.grid << " (" << row + 1 << ", " << col + 1 << ")";
      }
    }
  }
  const Rows moisture = {{0.65f, 5, 0.6f}, {0.3f, 0.7f, 5}};
  const Rows belowMoisture = {{0.8f, 5, 0.5f}, {0.6f, 1, 5}};
  const Rows saturated = {{0.7f, 5, 0.5f}, {0.25f, 0.7f, 5}};
  const Rows old = {{0.65f, -1, 0.6f}, {0.3f, 0.7f, -1}};
  for (int row = 1; row <= 2; ++row) {
    for (int col = 1; col <= 3; ++col) {
      const auto r = static_cast<std::size_t>(row - 1);
      const auto c = static_cast<std::size_t>(col - 1);
      EXPECT_NEAR(Grid("soil_storage")[row][col], moisture[r][c], 1e-6) << row << col;
      EXPECT_NEAR(Grid("inaktive_soil_moisture")[row][col], belowMoisture[r][c], 1e-6);
      EXPECT_NEAR(Grid("saturated_soil_partition")[row][col], saturated[r][c], 1e-6);
      EXPECT_NEAR(Grid("soil_storage_old")[row][col], old[r][c], 1e-6) << row << col;
    }
  }
  // The growth beyond the soil below counts the 50 mm it did not find there as full.
  EXPECT_NEAR(water(1, 1), before[0], 1e-3);
  EXPECT_NEAR(water(2, 2), before[1] + 50, 1e-3);
  EXPECT_NEAR(water(1, 3), before[2], 1e-3);
  EXPECT_NEAR(water(2, 1), before[3], 1e-3);

  // Grass over forest: the forest roots of layer 2 reached deepest before the day and withdraw,
  // although the grass roots of layer 1 now reach deeper.
  Build(kLanduses, kLayers, {{5, 7, 7}, {7, 7, 7}});
  AddUniformSoil();
  Step(24, 19, 7, true);
  EXPECT_EQ(Grid("root_depth1")[1][1], 1.0f);
  EXPECT_NEAR(Grid("root_depth2")[1][1], 0.4f, 1e-6);
  EXPECT_NEAR(Grid("available_soil_moisture")[1][1], 50, 1e-4);
  EXPECT_NEAR(Grid("available_soil_moisture")[1][3], 200, 1e-4);
}

// A layer code below the nodata value is accepted at start-up as no vegetation; the daily
// update and the phenology take it so too.
TEST_F(VegetationUpdateTest, LayerCodeBelowNodataIsNoVegetation) {
  Build(kLanduses, "[multilayer_landuse]\n1\n7 grass { Landuse_Layers = 10, -10000; }\n",
        Rows(2, std::vector<float>(3, 7)));
  AddUniformSoil();
  Step(24, 19, 7, true);
  EXPECT_EQ(Values(Grid("root_depth2")), (Rows{{N, N, N}, {N, N, N}}));
  EXPECT_EQ(Grid("root_depth1")[1][1], 1.0f);

  Build(kSpruce, "[multilayer_landuse]\n1\n7 spruce { Landuse_Layers = 40, -10000; }\n",
        Rows(2, std::vector<float>(3, 7)));
  AddUniformSoil();
  object->AddGrid("t.grd", "temperature", Rows(2, std::vector<float>(3, 23.9f)));
  Step(24, 11, 4, true);
  Step(24, 12, 4, true);
  EXPECT_EQ(Grid("SumOfForcingUnits2")[1][1], N);
}

TEST_F(VegetationUpdateTest, WithoutTheSoilModuleTheParametersKeepTheirStartValues) {
  Build(kLanduses, kLayers, kLayerCodes);
  AddUniformSoil();
  float** given[] = {Grid("soil_storage_old"), Grid("saturated_soil_partition"),
                     Grid("inaktive_field_capacity"), Grid("inaktive_soil_moisture")};
  // No grid, or one of the four missing.
  for (int missing = -1; missing < 4; ++missing) {
    float** grids[4];
    for (int i = 0; i < 4; ++i) grids[i] = missing < 0 || i == missing ? nullptr : given[i];
    object->UpdateVegetation(24, 19, 7, 2001, 1440, grids[0], grids[1], grids[2], grids[3]);
    EXPECT_EQ(Values(Grid("root_depth1")), (Rows{{0.5f, N, 0.8f}, {0.8f, 0.5f, N}})) << missing;
    EXPECT_EQ(Values(Grid("albedo")), (Rows{{0.2f, 0.5f, 0.1f}, {0.1f, 0.2f, 0.5f}}));
    EXPECT_EQ(Grid("available_soil_moisture")[1][1], 100);
    EXPECT_EQ(Grid("soil_storage_old")[1][1], -1);
    EXPECT_EQ(object->CurrentDate().day, 0);
  }

  // The variant without the soil module's grids updates the parameters, not the root zone.
  object->UpdateVegetationTheta(24, 19, 7, 2001, 1440);
  EXPECT_EQ(Values(Grid("root_depth1")), (Rows{{1.0f, N, 0.4f}, {0.4f, 1.0f, N}}));
  EXPECT_EQ(Grid("available_soil_moisture")[1][1], 100);
  EXPECT_EQ(object->CurrentDate().day, 19);
}

TEST_F(VegetationUpdateTest, ResetDayOfALandUseStartsItsBalancePeriodAgain) {
  Build(kLanduses, kLayers, kLayerCodes);
  AddUniformSoil();
  for (float** grid : {Grid("VegetationDuration1"), Grid("VegetationDuration2")}) {
    for (int row = 1; row <= 2; ++row) {
      for (int col = 1; col <= 3; ++col) {
        if (grid[row][col] != N) grid[row][col] = 42;
      }
    }
  }
  Step(24, 30, 5, true);  // day 150, the meadow's reset day
  // Meadow: -1, -1 and 0 before the lookups of the day, which find no period day; forest: its
  // period goes on and counts the step.
  EXPECT_EQ(Values(Grid("VegetationStart1")), (Rows{{-1, N, 100}, {100, -1, N}}));
  EXPECT_EQ(Values(Grid("VegetationStop1")), (Rows{{-1, N, -1}, {-1, -1, N}}));
  EXPECT_EQ(Values(Grid("VegetationDuration1")), (Rows{{0, N, 43}, {43, 0, N}}));
  EXPECT_EQ(Values(Grid("VegetationStart2")), (Rows{{N, N, -1}, {-1, N, N}}));
  EXPECT_EQ(Values(Grid("VegetationDuration2")), (Rows{{N, N, 0}, {0, N, N}}));
  // The reset of the day end is heard, as a write of the day's parameters.
  EXPECT_EQ(table->WritesOf(object->FindGrid("VegetationDuration1")), 1u);
  EXPECT_EQ(table->WritesOf(object->FindGrid("VegetationDuration2")), 1u);
}

TEST_F(VegetationUpdateTest, EveryStepOfTheBalancePeriodIsCounted) {
  Build(kLanduses, nullptr, {{10, 10, 20}, {20, 10, 10}});
  object->SetMinToIntEnd(60);
  float** duration = Grid("VegetationDuration1");
  duration[1][2] = 5;  // inside the row extents, outside the catchment
  duration[2][3] = 7;  // outside the row extents
  Grid("VegetationStop1")[2][1] = 120;  // a period that has ended
  for (int hour = 0; hour <= 23; ++hour) Step(hour, 11, 4, false, 60);
  EXPECT_EQ(Values(duration), (Rows{{24, N, 24}, {0, 24, 7}}));
  EXPECT_EQ(out.str(), "   actual parameters 11.4.2001 23. h\n");
  // The count of every step is the state of a step, no module keeps terms from it: not noted.
  EXPECT_EQ(table->Writes(), 0u);
}

TEST_F(VegetationUpdateTest, VegetationPeriodMarks) {
  // The header of the table holds the first reset day (150) and write day (160).
  struct Case {
    const char* what;
    bool soil;
    int previousDay;  // of May, stored as the date of the previous step; 0 = none
    int day;          // of May or, beyond 31, of June
    bool reset;
    bool write;
  };
  const Case cases[] = {
      {"reset day of the step", true, 0, 30, true, false},
      {"write day of the step", true, 0, 40, false, true},
      {"other day", true, 0, 31, false, false},
      {"soil module off: the previous step's reset day", false, 30, 31, true, false},
      {"soil module off: the previous step's write day", false, 40, 41, false, true},
      {"soil module off: the step's own reset day", false, 29, 30, false, false},
  };
  auto date = [](int day) { return day > 31 ? std::pair{day - 31, 6} : std::pair{day, 5}; };
  for (const Case& c : cases) {
    Build(kLanduses, kLayers, kLayerCodes);
    if (c.soil) AddUniformSoil();
    ASSERT_EQ(object->Header().JDVegetationResetForBalance, 150);
    ASSERT_EQ(object->Header().JDVegetationWriteForBalance, 160);
    if (c.previousDay > 0) {
      const auto [d, m] = date(c.previousDay);
      object->WriteStepGrids(24, d, m, 2001);
    }
    const auto [d, m] = date(c.day);
    Step(24, d, m, c.soil);
    int named = 0;
    for (int index = 1; index < GridTable::kFull && (*table)[index].grid_name; ++index) {
      ++named;
      EXPECT_EQ((*table)[index].vegper_reset_mark, c.reset ? 1 : 0) << c.what << " " << index;
      EXPECT_EQ((*table)[index].vegper_write_mark, c.write ? 1 : 0) << c.what << " " << index;
    }
    EXPECT_GT(named, 20);
    EXPECT_EQ((*table)[named + 1].vegper_reset_mark, 0);
    EXPECT_EQ((*table)[named + 1].vegper_write_mark, 0);
  }
  // On a day that is both, only the reset is marked.
  Build(kLanduses, kLayers, kLayerCodes);
  object->Header().JDVegetationWriteForBalance = 150;
  object->WriteStepGrids(24, 30, 5, 2001);
  Step(24, 31, 5, false);
  EXPECT_EQ((*table)[1].vegper_reset_mark, 1);
  EXPECT_EQ((*table)[1].vegper_write_mark, 0);
}

TEST_F(VegetationUpdateTest, DailyMeansAndTheirSevenDayMean) {
  Build(kSpruce, nullptr, kSpruceCodes);
  const int temperature = object->AddGrid("t.grd", "temperature", Rows(2, std::vector<float>(3)));
  float** t = (*table)[temperature].grid_data;
  float** average = Grid("TemperatureAVG");
  float** sevenDays = Grid("TemperatureMOVAVG7");
  float*** stack = (*table)[object->FindGrid("TemperatureMOVAVG7")].layer_stack;

  // Hourly steps: the sum of the day's steps is its mean, used at hour 23 and then cleared.
  object->SetMinToIntEnd(60);
  double sum = 0;
  for (int hour = 0; hour <= 23; ++hour) {
    for (int col = 1; col <= 3; ++col) t[1][col] = t[2][col] = static_cast<float>(hour);
    Step(hour, 10, 4, false, 60);
    sum += hour * 60.0 / 1440;
    if (hour == 22) {
      EXPECT_NEAR(average[1][1], sum, 1e-4);
    }
  }
  EXPECT_EQ(average[1][1], 0);
  EXPECT_NEAR(sevenDays[1][1], 11.5, 1e-4);
  EXPECT_NEAR(stack[1][1][1], 11.5, 1e-4);

  // Daily steps: over the first days the mean is over the days so far.
  Build(kSpruce, nullptr, kSpruceCodes);
  const int daily = object->AddGrid("t.grd", "temperature", Rows(2, std::vector<float>(3)));
  t = (*table)[daily].grid_data;
  sevenDays = Grid("TemperatureMOVAVG7");
  stack = (*table)[object->FindGrid("TemperatureMOVAVG7")].layer_stack;
  std::vector<double> means;
  for (int day = 1; day <= 10; ++day) {
    const float value = static_cast<float>(day * day) / 4;  // no two means alike
    for (int col = 1; col <= 3; ++col) t[1][col] = t[2][col] = value + col;
    Step(24, day, 4, false);
    means.push_back(value + 1);
    const std::size_t count = std::min<std::size_t>(means.size(), 7);
    double expected = 0;
    for (std::size_t i = means.size() - count; i < means.size(); ++i) expected += means[i];
    expected /= static_cast<double>(count);
    EXPECT_NEAR(sevenDays[1][1], expected, 1e-4) << "day " << day;
    for (int v = 1; v <= 7; ++v) {
      const auto back = static_cast<std::size_t>(v);
      const double newest = back <= means.size() ? means[means.size() - back] : 0.0;
      EXPECT_NEAR(stack[1][1][v], newest, 1e-4) << "day " << day << " value " << v;
    }
  }
  // Outside the catchment nothing is kept.
  EXPECT_EQ(sevenDays[1][2], N);
  EXPECT_EQ(stack[1][2][1], N);
}

TEST_F(VegetationUpdateTest, DynamicPhenologyNeedsTheTemperatureGrid) {
  Build(kSpruce, nullptr, kSpruceCodes);
  EXPECT_EQ(Thrown([&] { Step(24, 11, 4, false); }), 33);
  EXPECT_EQ(out.str(),
            "could not find grid with label \"temperature\". \nThis grid must be present "
            "(either by interpolating or by reading or as standard grid) for using dynamic "
            "phenology\n");
}

// Fix points shifted beyond the year on high ground in both rows: the rows are updated in
// parallel, and the message and code are those of the first row, as on one thread.
TEST_F(VegetationUpdateTest, AFailingCellReportsTheFirstRowForAnyThreadSetting) {
  const char* const highMeadow = R"([landuse_table]
1
10 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 70; LAI = 1 3; Z0 = 0.1 0.1; VCF = 1 1;
  RootDepth = 0.5 1.0; AltDep = 0.5 0; }
)";
  const testing::ThreadSettingScope scope;
  parallelCells = 0;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    Build(highMeadow, nullptr, Rows(2, std::vector<float>(3, 10)));
    AddUniformSoil();
    float** elevation = Grid("[elevation_model]");
    elevation[1][3] = 1000;  // day 100 + 300
    elevation[2][1] = 1200;  // day 100 + 400
    EXPECT_EQ(Thrown([&] { Step(24, 19, 7, true); }), 152) << setting.threads << " threads";
    EXPECT_EQ(out.str(),
              "   actual parameters 19.7.2001 24. h\n\n---ERROR--\naltitude correction resulted "
              "in a Julian day of 400 for fix point 1 (JD should be between 1 and 366)\n"
              "to change: the days of [landuse_table] hold at 400 m a.s.l., and fix point 1 of "
              "land use 10 moves by 0.5 days per m of altitude above it (50 days per 100 m), by "
              "300 days at 1000 m: give it a day within -1..66 here, one that stays within "
              "-1..366 once shifted at the catchment's lowest and highest cells\n")
        << setting.threads << " threads";
  }
  parallelCells = kParallelCells;
}

TEST_F(VegetationUpdateTest, PhenologyCountsTheDayOfThePreviousStep) {
  Build(kSpruce, nullptr, kSpruceCodes);
  AddUniformSoil();
  // 18.4 degrees above the base temperature: the forcing rate is half its largest value.
  object->AddGrid("t.grd", "temperature", Rows(2, std::vector<float>(3, 23.9f)));
  float** start = Grid("Pheno_start1");
  float** forcing = Grid("SumOfForcingUnits1");
  // A new start grid holds 0, a season already begun; -1 waits for the forcing sum.
  for (int row = 1; row <= 2; ++row) {
    for (int col = 1; col <= 3; ++col) {
      if (start[row][col] != N) start[row][col] = -1;
    }
  }

  // The first step has no previous date (day 0), before the forcing period.
  Step(24, 11, 4, true);
  EXPECT_EQ(start[1][1], -1);
  EXPECT_EQ(forcing[1][1], 0);
  // The next one counts day 101, the date of the first.
  Step(24, 12, 4, true);
  EXPECT_FLOAT_EQ(forcing[1][1], 14.2f);
  EXPECT_EQ(Values(start), (Rows{{101, N, 101}, {101, 101, N}}));
  // Without the soil module the phenology stands still.
  Step(24, 13, 4, false);
  EXPECT_FLOAT_EQ(forcing[1][1], 14.2f);
  EXPECT_EQ(start[1][1], 101);
}

// The soil of the mountain cells; cell (3, 1) has the soil of cell (2, 1).
SoilColumn MountainSoil() {
  SoilColumn soil;
  soil.capacity = {{100, 80, 150, 60}, {150, 5, 120, 90}, {150, 70, 200, 0}};
  soil.moisture = {{0.3f, 0.45f, 0.6f, 0.75f}, {0.55f, 5, 0.35f, 0.9f}, {0.55f, 0.2f, 0.5f, 0.4f}};
  soil.below = {{200, 10, 90, 300}, {40, 5, 250, 0}, {40, 120, 60, 100}};
  soil.belowMoisture = {{0.8f, 0.1f, 0.4f, 0.65f}, {0.7f, 5, 0.25f, 0.5f},
                        {0.7f, 0.95f, 0.3f, 0.6f}};
  soil.saturated = {{0.4f, 0.1f, 0.75f, 0.3f}, {0.2f, 5, 0.5f, 0.05f}, {0.2f, 0.6f, 0.35f, 0.9f}};
  return soil;
}

// Land uses whose values differ by altitude band, over a change of day and a reset day, in rows
// of bands alone and in a row whose cells go one by one: every grid as the single lookups of its
// cell give it, bit for bit.
TEST_F(VegetationUpdateTest, AltitudeBandsOverDaysAsTheSingleLookups) {
  Build(kMountainLanduses, kMountainLayers, kMountainCodes, kMountainZones, kMountainElevation);
  AddSoil(MountainSoil());
  float** lai = Grid("leaf_area_index1");
  StepAsTheSingleLookups(10, 4);  // day 100
  const float firstDay = lai[1][1];
  // Layers whose roots reached equally deep: the root zone follows the upper one.
  for (const int row : {1, 2, 3}) Grid("root_depth2")[row][1] = Grid("root_depth1")[row][1];
  StepAsTheSingleLookups(11, 4);  // day 101: the meadow's period starts anew
  EXPECT_NE(lai[1][1], firstDay);
  StepAsTheSingleLookups(30, 5);  // day 150
  // The larch at 400, 1000 and 1990 m: three bands, three values.
  EXPECT_NE(lai[1][1], lai[1][3]);
  EXPECT_NE(lai[1][3], lai[1][4]);
  // The same cell in a row of bands alone and in a row that goes cell by cell.
  for (const char* grid : {"leaf_area_index1", "root_depth2", "VegetationStart1", "albedo",
                           "available_soil_moisture", "soil_storage", "inaktive_soil_moisture",
                           "saturated_soil_partition"}) {
    EXPECT_EQ(Grid(grid)[3][1], Grid(grid)[2][1]) << grid;
  }
  StepAsTheSingleLookups(9, 9);
}

// The cells keep their bands while their land use and altitude stay; a read of a land-use layer
// or of the elevation model anew finds them again.
TEST_F(VegetationUpdateTest, CellBandsFollowAReadOfTheirGrids) {
  Build(kMountainLanduses, kMountainLayers, kMountainCodes, kMountainZones, kMountainElevation);
  AddSoil(MountainSoil());
  StepAsTheSingleLookups(10, 4);
  const float larch = Grid("landuse1")[1][1];
  Grid("landuse1")[1][2] = larch;  // the meadow at 650 m becomes larch
  table->NoteWritten(object->FindGrid("landuse1"));
  StepAsTheSingleLookups(30, 5);
  EXPECT_EQ(Grid("leaf_area_index1")[1][2],
            GetLAI(object->Landuse()[static_cast<std::size_t>(larch)], out, 150, 650.0f, 1, 1, 2));

  Grid("[elevation_model]")[1][1] = 1600;  // larch at 400 m, now at 1600 m
  table->NoteWritten(GridTable::kElevationIndex);
  StepAsTheSingleLookups(31, 5);
  EXPECT_EQ(Grid("leaf_area_index1")[1][1],
            GetLAI(object->Landuse()[static_cast<std::size_t>(larch)], out, 151, 1600.0f, 1, 1, 1));
  StepAsTheSingleLookups(1, 6);
}

// A day end notes a grid it writes when and only when the bits of a cell of it changed: after a
// first day end, a cell changed by hand (or none) and the same day again; the grids noted are
// those whose bits the day end changed, each once, and here those of the case.
TEST_F(VegetationUpdateTest, ADayEndNotesTheGridsItChangedAndOnlyThose) {
  struct Case {
    const char* what;
    const char* grid;  // changed by hand before the day end, or none
    int row, col;
    float value;
    bool soil;  // the root zone is adapted as well
    std::set<std::string> noted;
  };
  // Roots from 0.5 m to 1 m again, beyond the soil below, which is full then.
  const std::set<std::string> rootZone = {"root_depth1",
                                          "available_soil_moisture",
                                          "soil_storage",
                                          "inaktive_soil_moisture",
                                          "saturated_soil_partition",
                                          "soil_storage_old"};
  const Case cases[] = {
      {"nothing changed", nullptr, 1, 1, 0, false, {}},
      {"nothing changed, with the root zone", nullptr, 1, 1, 0, true, {}},
      {"albedo", "albedo", 1, 1, 0.9f, false, {"albedo"}},
      {"albedo outside the catchment", "albedo", 1, 2, 0.9f, false, {}},
      {"evaporation resistance", "SurfaceEvaporationResistance", 2, 1, 1, false,
       {"SurfaceEvaporationResistance"}},
      {"leaf area", "leaf_area_index1", 1, 1, 7, false, {"leaf_area_index1"}},
      {"cover of layer 2", "vegetation_coverage_degree2", 1, 3, 0.1f, false,
       {"vegetation_coverage_degree2"}},
      {"canopy resistance", "SurfaceCanopyResistance1", 2, 2, 1, false,
       {"SurfaceCanopyResistance1"}},
      {"interception resistance", "SurfaceIntercepResistance2", 2, 1, 1, false,
       {"SurfaceIntercepResistance2"}},
      {"roughness", "RoughnessLength1", 1, 1, 1, false, {"RoughnessLength1"}},
      {"no vegetation in layer 2", "leaf_area_index2", 1, 1, 3, false, {"leaf_area_index2"}},
      {"a period start the day does not find", "VegetationStart1", 1, 1, -1, false, {}},
      {"a period start that stays", "VegetationStart1", 1, 1, 150, false, {}},
      {"a period stop to find again", "VegetationStop2", 1, 3, -5, false, {"VegetationStop2"}},
      {"the moisture kept for the soil step", "soil_storage_old", 2, 2, 0.1f, true,
       {"soil_storage_old"}},
      {"a root depth of yesterday", "root_depth1", 1, 1, 0.5f, true, rootZone},
  };
  // The rows in parallel, each setting its own flags.
  const testing::ThreadSettingScope scope;
  parallelCells = 0;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(setting.threads) + " threads");
      Build(kLanduses, kLayers, kLayerCodes);
      AddUniformSoil();
      auto dayEnd = [&] {
        if (c.soil) {
          Step(24, 19, 7, true);
        } else {
          object->UpdateVegetationTheta(24, 19, 7, 2001, 1440);
        }
      };
      dayEnd();
      if (c.grid) Grid(c.grid)[c.row][c.col] = c.value;
      const GridBits before = BitsOfGrids(*table, 2, 3);
      const std::vector<std::uint64_t> counts = WriteCounts(*table);
      dayEnd();
      const std::set<std::string> noted = NotedGrids(*table, counts);
      EXPECT_EQ(noted, ChangedGrids(*table, before, BitsOfGrids(*table, 2, 3)));
      EXPECT_EQ(noted, c.noted);
    }
  }
  parallelCells = kParallelCells;
}

// The phenology's grids and the 7-day mean over days with and without changes: noted on the days
// they change, and the sums of the day's steps (TemperatureAVG) never.
TEST_F(VegetationUpdateTest, ADayEndNotesThePhenologyItChanged) {
  // A beech of sample days whose season starts once 200 degree days are summed after day 40.
  const char* const beech = R"([landuse_table]
1
14 beech method DynamicPhenology_3 { RootDist = 1; TReduWet = 0.8; HReduDry = 4;
  JulDays = 1 120 366; ForcingThreshold = -1 200 -1; DP1_t1_dorm = 40; DP1_T_Bf = 4;
  JDReset_TStart = 240; maxStartJDforDP1 = 150; Albedo = 0.1 0.2 0.3; rsc = 1 2 3;
  LAI = 1 2 3; Z0 = 1 2 3; VCF = 1 1 1; RootDepth = 1 2 3; AltDep = 0 0 0; }
)";
  Build(beech, nullptr, Rows(2, std::vector<float>(3, 14)));
  AddUniformSoil();
  const int temperature = object->AddGrid("t.grd", "temperature", Rows(2, std::vector<float>(3)));
  float** t = (*table)[temperature].grid_data;
  std::set<std::string> everNoted;
  for (int day = 11; day <= 30; ++day) {
    SCOPED_TRACE(day);
    // Warm from the 14th, a cold day on the 20th.
    const float value = day < 14 ? 0.0f : day == 20 ? -3.0f : 24.0f;
    for (int col = 1; col <= 3; ++col) t[1][col] = t[2][col] = value;
    // The first half of the day sums its temperature and counts its step in the balance
    // period, unheard.
    GridBits before = BitsOfGrids(*table, 2, 3);
    std::vector<std::uint64_t> counts = WriteCounts(*table);
    Step(12, day, 4, true, 720);
    EXPECT_EQ(NotedGrids(*table, counts), std::set<std::string>{});
    std::set<std::string> changed = ChangedGrids(*table, before, BitsOfGrids(*table, 2, 3));
    EXPECT_EQ(changed.erase("VegetationDuration1"), 1u);
    EXPECT_EQ(changed, value != 0 ? std::set<std::string>{"TemperatureAVG"}
                                  : std::set<std::string>{});
    before = BitsOfGrids(*table, 2, 3);
    counts = WriteCounts(*table);
    Step(24, day, 4, true, 720);
    const std::set<std::string> noted = NotedGrids(*table, counts);
    changed = ChangedGrids(*table, before, BitsOfGrids(*table, 2, 3));
    changed.erase("TemperatureAVG");       // back to 0 at the day end
    changed.erase("VegetationDuration1");  // the step's count
    EXPECT_EQ(noted, changed);
    everNoted.insert(noted.begin(), noted.end());
  }
  for (const char* grid : {"TemperatureMOVAVG7", "SumOfForcingUnits1", "MultipleStartTimes1"}) {
    EXPECT_TRUE(everNoted.count(grid)) << grid;
  }
}

// The cells' bands against the bands a direct lookup gives on the grids as they stand: after the
// first day end, after the day end's own writes (which leave them alone, as a noted write of a
// grid they are not found from does), and after a noted write of a land-use layer or of the
// elevation model (the lake set-up lowering it); a land use changed unheard keeps its band.
TEST_F(VegetationUpdateTest, CellBandsAsTheLookupOfTheirGridsAfterEachKindOfWrite) {
  Build(kMountainLanduses, kMountainLayers, kMountainCodes, kMountainZones, kMountainElevation);
  AddSoil(MountainSoil());
  const CatchmentCells& cells = object->Catchment();
  auto expectLookedUp = [&](const char* when) {
    SCOPED_TRACE(when);
    const VegetationCellBands& kept = object->CellBands();
    const int layers = object->LayerCount();
    ASSERT_EQ(kept.layers(), layers);
    ASSERT_EQ(kept.bands().size(), cells.Count() * static_cast<std::size_t>(layers));
    float** zones = Grid("[zone_grid]");
    float** elevation = Grid("[elevation_model]");
    for (int row = 1; row <= cells.Rows(); ++row) {
      cells.ForEachCell(row, [&](int col, std::size_t number) {
        const std::int32_t* bands = kept.Cell(number);
        for (int layer = 1; layer <= layers; ++layer) {
          const float code = std::trunc(object->LanduseLayers()[layer][row][col]);
          long expected = 0;
          if (!(zones[row][col] > N)) {
            expected = VegetationCellBands::kOutside;
          } else if (!(code > N)) {
            expected = VegetationCellBands::kNoVegetation;
          } else {
            expected = object->Bands().Band(static_cast<std::size_t>(code), elevation[row][col]);
            if (expected == LanduseBandTable::kNoBand) expected = VegetationCellBands::kOwnLookup;
          }
          EXPECT_EQ(bands[layer - 1], expected) << row << ", " << col << " layer " << layer;
        }
      });
    }
  };
  Step(24, 10, 4, true);
  EXPECT_FALSE(object->CellBandsStale());
  expectLookedUp("the first day end");
  Step(24, 11, 4, true);
  EXPECT_FALSE(object->CellBandsStale());
  expectLookedUp("the day end's own writes");

  float** landuse1 = Grid("landuse1");
  const float meadow = landuse1[1][2];
  landuse1[1][2] = landuse1[1][1];  // the meadow at 650 m becomes larch, unheard
  table->NoteWritten(object->FindGrid("albedo"));
  EXPECT_FALSE(object->CellBandsStale());
  Step(24, 12, 4, true);
  const std::int32_t meadowBand = object->CellBands().Row(1)[1 * object->LayerCount()];
  EXPECT_EQ(meadowBand,
            object->Bands().Band(static_cast<std::size_t>(meadow), Grid("[elevation_model]")[1][2]));
  table->NoteWritten(object->FindGrid("landuse1"));
  EXPECT_TRUE(object->CellBandsStale());
  Step(24, 13, 4, true);
  expectLookedUp("a noted write of a land-use layer");

  Grid("[elevation_model]")[1][1] -= 300;  // a lake 300 m deep, lowered at set-up
  table->NoteWritten(GridTable::kElevationIndex);
  EXPECT_TRUE(object->CellBandsStale());
  Step(24, 14, 4, true);
  expectLookedUp("a lowered elevation model");

  // Reset with the object: found anew from the grids.
  object->FreeMemory();
  EXPECT_TRUE(object->CellBandsStale());
  EXPECT_TRUE(object->CellBands().bands().empty());
  object.reset();
}

}  // namespace
}  // namespace quellix

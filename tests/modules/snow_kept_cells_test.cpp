// What the snow module keeps of its catchment's cells between steps: the cells' classes, the
// land-use altitudes, the land-use albedo table of the day and each cell's position in it, and the
// cells and weights of the zone sums. After each kind of write of a grid (a re-read of ice_firn
// and lake_codes, of RelCellArea, the elevation lowered as the lake set-up lowers it) and on a new
// day, every block a write concerns holds what the grids as they stand give, found here cell by
// cell from the grids and by the albedo lookup itself; every other block holds what it held, so a
// change its grids went through unheard stays unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "control/landuse_lookups.h"
#include "modules/energy/schneemodellklasse.h"
#include "tests/modules/snow_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::IceFirnSection;
using testing::SnowSection;
using testing::SnowWorld;
using M = schneemodellklasse;
using Class = SnowCellClass;
constexpr float N = SnowWorld::kNodata;
constexpr int kRows = 3;
constexpr int kColumns = 4;
constexpr int kMonth = 5;
constexpr int kYear = 2031;

// A land-use record of the albedo lists given.
landuserecord Record(int code, const std::string& lists) {
  landuserecord r(code);
  std::ostringstream quiet;
  ParseLanduseBlock(r, quiet,
                    std::to_string(code) +
                        " grass method VariableDayCount { RootDist = 1; TReduWet = 1; "
                        "HReduDry = 1; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; "
                        "JDReset_TStart = 1; maxStartJDforDP1 = 100; " + lists +
                        " rsc = 1 1 1 1; LAI = 1 2 3 4; Z0 = 1 1 1 1; VCF = 1 1 1 1; "
                        "RootDepth = 0.5 1 1.5 2; }",
                    "VariableDayCount");
  return r;
}

// The values of the grids a block derives from, as they stood at some moment.
using Snapshot = std::map<std::string, std::vector<float>>;
const char* const kGrids[] = {"ice_firn", "lake_codes", "RelCellArea", "landuse1",
                              "[elevation_model]"};

Snapshot Take(SnowWorld& world) {
  Snapshot snapshot;
  for (const char* name : kGrids) {
    std::vector<float>& values = snapshot[name];
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) values.push_back(world.Grid(name)[r][c]);
    }
  }
  return snapshot;
}
float At(const Snapshot& snapshot, const std::string& name, int r, int c) {
  return snapshot.at(name)[static_cast<std::size_t>((r - 1) * kColumns + (c - 1))];
}

// Zones 1 and 2 with a cell outside the catchment in row 2; a firn cell on a lake (the glacier
// wins), a lake of code 0.5 (a lake to the snow) and one of code -1 (none).
class KeptSnowCells : public ::testing::Test {
 protected:
  void SetUp() override {
    world = std::make_unique<SnowWorld>(out, kRows, kColumns, [](int r, int c) {
      if (r == 2 && c == 2) return N;
      return r == 1 || (r == 2 && c == 1) ? 1.0f : 2.0f;
    });
    world->landuse.push_back(
        Record(2, "JulDays = 60 150 250 300; AltDep = 0.05 0.05 0.05 0.05; "
                  "Albedo = 0.1 0.3 0.5 0.7;"));
    // Fix points that shift by two amounts with the altitude: not in the day table.
    world->landuse.push_back(
        Record(3, "JulDays = 60 150 250 330; AltDep = 0.1 0.2 0 0; Albedo = 0.6 0.2 0.4 0.1;"));
    Set("[elevation_model]", {{400, 650, 880, 1000}, {1234, 700, 500, 420}, {760, 990, 1100, 1300}});
    Set("landuse1", {{1, 2, 3, -1}, {2, 1, 3, 2}, {1, 3, 2, 2}});
    world->Add("ice_firn", N);
    Set("ice_firn", {{N, N, N, N}, {N, N, N, 0}, {N, N, 1, 2}});
    world->Add("lake_codes", 0);
    Set("lake_codes", {{0, 3, 0.5f, 0}, {-1, 0, 0, 0}, {0, 0, 0, 5}});
    world->Add("ponding_storage", 0)[1][2] = 10;
    world->Add("RelCellArea", 1);
    Set("RelCellArea", {{0.5f, 1, 1.5f, 2}, {-9999, 1, 0.8f, 1.2f}, {0.7f, 1.1f, 0.9f, 1.3f}});
    world->OutsideToNodata();

    SnowSection s;
    s.folder = folder.path().string();
    s.statisticsCode = 1001;
    IceFirnSection g;
    g.folder = s.folder;
    g.statisticsCode = 1001;
    int code = 0;
    module = testing::BuildSnowModule(
        *world, folder.Write("run.$$$", s.Text() + g.Text() + "[lake_model]\n1\n"), code);
    ASSERT_EQ(code, 0) << out.str();
    module->InitLakeModel("[lake_model]");
    world->Fill("temperature", 10);  // no snow: every cell's albedo is its land use's
  }

  void Set(const std::string& name, const std::vector<std::vector<float>>& values) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        world->Grid(name)[r][c] = values[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      }
    }
  }
  bool Inside(int r, int c) const { return !(r == 2 && c == 2); }
  std::size_t CellOf(int r, int c) const { return world->catchment.cells->CellOf(r, c); }

  // Outside > glacier > lake > snow, written out from the grids: ice 1, firn 2, a lake code
  // above 0 (the lake switch is on, a ponding grid is there).
  void ExpectClasses(const Snapshot& grids) const {
    const auto& classes = module->Kept().classes;
    ASSERT_EQ(classes.size(), world->catchment.cells->Count());
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (!Inside(r, c)) continue;
        const float ice = At(grids, "ice_firn", r, c);
        Class expected = Class::kSnow;
        if (ice == 1) {
          expected = Class::kIce;
        } else if (ice == 2) {
          expected = Class::kFirn;
        } else if (At(grids, "lake_codes", r, c) > 0) {
          expected = Class::kLake;
        }
        EXPECT_EQ(classes[CellOf(r, c)], expected) << "cell " << r << "," << c;
      }
    }
  }

  // The lowest and highest catchment cell of each land use, and each cell's bare albedo of the
  // day through its position in the table as the lookup of its land use at its altitude gives it:
  // records 1 and 2 from the table, record 3 looked up by the cell, -1 keeps the grid's albedo.
  void ExpectAlbedo(const Snapshot& grids, int day) const {
    const M::KeptCells& kept = module->Kept();
    const std::size_t records = world->landuse.size();
    ASSERT_EQ(kept.landuseAltitudes.size(), records);
    for (std::size_t record = 0; record < records; ++record) {
      float lowest = std::numeric_limits<float>::infinity();
      float highest = -lowest;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          if (!Inside(r, c) || At(grids, "landuse1", r, c) != static_cast<float>(record)) continue;
          lowest = std::min(lowest, At(grids, "[elevation_model]", r, c));
          highest = std::max(highest, At(grids, "[elevation_model]", r, c));
        }
      }
      EXPECT_EQ(kept.landuseAltitudes[record].lowest, lowest) << "record " << record;
      EXPECT_EQ(kept.landuseAltitudes[record].highest, highest) << "record " << record;
    }
    ASSERT_EQ(kept.albedoPositions.size(), world->catchment.cells->Count());
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (!Inside(r, c)) continue;
        const float code = At(grids, "landuse1", r, c);
        const std::uint32_t position = kept.albedoPositions[CellOf(r, c)];
        if (code < 0) {
          EXPECT_EQ(position, M::kKeptAlbedo) << "cell " << r << "," << c;
          continue;
        }
        if (code == 3) {
          EXPECT_EQ(position, M::kLooksItselfUp) << "cell " << r << "," << c;
          continue;
        }
        ASSERT_LT(position, M::kKeptAlbedo) << "cell " << r << "," << c;
        std::ostringstream quiet;
        const float lookup =
            GetAlbedoByDate(world->landuse[static_cast<std::size_t>(code)], quiet, day, kMonth,
                            kYear, At(grids, "[elevation_model]", r, c), 1, r, c);
        EXPECT_EQ(kept.albedoTable.At(position).albedo, lookup)
            << "cell " << r << "," << c << " day " << day;
      }
    }
  }

  // The cells of a zone sum as it takes them, row by row in column order, with their weights.
  using Cells = std::vector<std::tuple<int, int, float>>;
  static Cells CellsOf(const ZoneCells& cells) {
    Cells taken;
    for (int r = 1; r <= kRows; ++r) {
      const float* weight = cells.UnitWeights() ? nullptr : cells.Weights(r);
      for (const ZoneCells::Run& run : cells.Runs(r)) {
        for (int k = 0; k < run.cells; ++k) {
          taken.emplace_back(r, run.column + k, weight != nullptr ? *weight++ : 1.0f);
        }
      }
    }
    return taken;
  }
  // All cells, or the glacier cells (ice_firn 1 or 2), weighted by RelCellArea (1 where it holds
  // -9999): the statistics and the reservoirs weigh alike.
  static Cells Expected(const Snapshot& grids, bool glacierCells) {
    Cells expected;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (r == 2 && c == 2) continue;
        const float ice = At(grids, "ice_firn", r, c);
        if (glacierCells && ice != 1 && ice != 2) continue;
        const float area = At(grids, "RelCellArea", r, c);
        expected.emplace_back(r, c, area > -9999 ? area : 1.0f);
      }
    }
    return expected;
  }
  void ExpectZoneCells(const Snapshot& grids) const {
    const M::KeptCells& kept = module->Kept();
    EXPECT_EQ(CellsOf(kept.statisticCells), Expected(grids, false));
    EXPECT_EQ(CellsOf(kept.glacierStatisticCells), Expected(grids, true));
    EXPECT_EQ(CellsOf(kept.reservoirCells), Expected(grids, false));
    EXPECT_EQ(CellsOf(kept.reservoirGlacierCells), Expected(grids, true));
  }

  testing::TempDir folder;
  std::ostringstream out;
  std::unique_ptr<SnowWorld> world;
  std::unique_ptr<M> module;
};

TEST_F(KeptSnowCells, FormedAtTheFirstStepFromTheGridsAsTheyStand) {
  const M::KeptCells& kept = module->Kept();
  EXPECT_FALSE(kept.classesFrom.Taken());
  EXPECT_TRUE(kept.albedoPositions.empty());
  // A set-up writer after the module was built (the lake set-up of the soil module is one).
  world->Grid("[elevation_model]")[1][2] = 1500;
  world->Grid("RelCellArea")[3][3] = 4;
  module->Step(1, 9, kMonth, kYear);
  const Snapshot grids = Take(*world);
  ExpectClasses(grids);
  ExpectAlbedo(grids, 9);
  ExpectZoneCells(grids);
  EXPECT_EQ(module->KeptBytes(), world->catchment.cells->Count() * (1 + 4));
}

// Each kind of write between two steps: the grids it notes, the grids changed beside it without
// a note (of blocks it does not concern), and the step after it (a new day or the next hour).
TEST_F(KeptSnowCells, AWriteReachesTheBlocksOfItsGridsAndNoOther) {
  struct Write {
    const char* name;
    std::set<std::string> noted;
    std::set<std::string> unheard;
    bool nextDay;
  };
  const std::vector<Write> writes = {
      {"ice_firn and lake_codes read anew", {"ice_firn", "lake_codes"},
       {"landuse1", "[elevation_model]"}, false},
      {"RelCellArea read anew", {"RelCellArea"}, {"lake_codes", "landuse1", "[elevation_model]"},
       false},
      {"a new day", {}, {"ice_firn", "lake_codes", "RelCellArea"}, true},
      {"the elevation lowered by the lake set-up", {"[elevation_model]"},
       {"ice_firn", "lake_codes", "RelCellArea"}, false},
      {"landuse1 written", {"landuse1"}, {"ice_firn", "RelCellArea"}, false},
  };
  // What each grid becomes: a glacier grows and the firn melts out, a lake falls dry, the cell
  // areas change, the ground falls by the lakes' depth, the land uses swap.
  auto change = [&](const std::string& name) {
    float** grid = world->Grid(name);
    if (name == "ice_firn") {
      grid[2][4] = 1;
      grid[3][4] = N;
      grid[1][1] = 2;
    } else if (name == "lake_codes") {
      grid[1][2] = 0;
      grid[2][1] = 7;
    } else if (name == "RelCellArea") {
      grid[1][1] = 3;
      grid[3][3] = -9999;
      grid[2][3] = 0.25f;
    } else if (name == "landuse1") {
      grid[1][1] = 3;
      grid[1][3] = 2;
      grid[3][4] = -1;
    } else {
      // Lake depths of 35 and 20 m, on cells between the lowest and the highest of their land
      // use: the table keeps its layout, the lowered cell of record 2 takes another shift.
      grid[1][2] -= 35;
      grid[1][3] -= 20;
    }
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    module.reset();
    world.reset();
    SetUp();
    module->Step(1, 9, kMonth, kYear);
    module->Step(2, 9, kMonth, kYear);
    const Snapshot before = Take(*world);
    for (const std::string& name : write.noted) change(name);
    for (const std::string& name : write.noted) world->table.NoteWritten(world->Find(name));
    for (const std::string& name : write.unheard) change(name);
    const Snapshot after = Take(*world);
    const int day = write.nextDay ? 10 : 9;
    module->Step(3, day, kMonth, kYear);

    auto seen = [&](std::initializer_list<const char*> sources) -> const Snapshot& {
      for (const char* source : sources) {
        if (write.noted.count(source) != 0) return after;
      }
      return before;
    };
    ExpectClasses(seen({"ice_firn", "lake_codes"}));
    ExpectAlbedo(seen({"landuse1", "[elevation_model]"}), day);
    ExpectZoneCells(seen({"ice_firn", "RelCellArea"}));
    // Taken anew from the noted grids, the unheard ones stay unseen: the test sees a difference.
    for (const std::string& name : write.unheard) {
      EXPECT_NE(before.at(name), after.at(name)) << name;
    }
    module->FreeMemory();
  }
}

// The day table follows the step's day alone: within a day it stays, on the next it holds the
// lookups of that day, whose values differ where a record interpolates between fix points.
TEST_F(KeptSnowCells, TheDayTableHoldsTheStepsDay) {
  float firstDay = 0;
  for (int day = 9; day <= 11; ++day) {
    for (const int hour : {1, 13, 24}) {
      module->Step(hour, day, kMonth, kYear);
      ExpectAlbedo(Take(*world), day);
    }
    if (day == 9) firstDay = world->Grid("albedo")[2][1];
  }
  EXPECT_NE(world->Grid("albedo")[2][1], firstDay);
}

// The table's layout changes with no grid written when a record's day fails on a new day (here
// by a month of 400 days): the cells' positions are taken anew, so that its cells look themselves up
// and end the step with the lookup's code instead of reading a position the table no longer holds.
TEST_F(KeptSnowCells, PositionsFollowTheLayoutOfTheDayTable) {
  world->landuse[2].monthDays[4] = 400;
  module->Step(24, 30, 4, kYear);
  const std::uint64_t layout = module->Kept().albedoTable.Layout();
  EXPECT_LT(module->Kept().albedoPositions[CellOf(1, 2)], M::kKeptAlbedo);
  int code = 0;
  try {
    module->Step(1, 1, 5, kYear);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 150);
  EXPECT_NE(module->Kept().albedoTable.Layout(), layout);
  EXPECT_EQ(module->Kept().albedoPositions[CellOf(1, 2)], M::kLooksItselfUp);
}

// FreeMemory leaves no block of kept behind: every one is stale and empty.
TEST_F(KeptSnowCells, FreeMemoryResetsEveryBlock) {
  module->Step(1, 9, kMonth, kYear);
  const M::KeptCells& kept = module->Kept();
  ASSERT_TRUE(kept.classesFrom.Taken());
  module->FreeMemory();
  for (const KeptFrom* from : {&kept.classesFrom, &kept.altitudesFrom, &kept.albedoTableFrom,
                               &kept.albedoPositionsFrom, &kept.zoneCellsFrom}) {
    EXPECT_FALSE(from->Taken());
  }
  EXPECT_TRUE(kept.classes.empty());
  EXPECT_TRUE(kept.landuseAltitudes.empty());
  EXPECT_TRUE(kept.albedoPositions.empty());
  EXPECT_EQ(kept.statisticCells.CellCount(), 0u);
  EXPECT_EQ(kept.reservoirGlacierCells.CellCount(), 0u);
  EXPECT_FALSE(kept.zoneSums.Laid());
  EXPECT_EQ(kept.albedoTable.Layout(), 0u);
  EXPECT_EQ(module->KeptBytes(), 0u);
}

}  // namespace
}  // namespace quellix

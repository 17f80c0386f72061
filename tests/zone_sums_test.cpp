#include "framework/statistics/zone_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "framework/parallel.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// A grid of several zones per row, interleaved, with cells of no zone at the row ends and
// inside the rows (nodata in the zone grid), a row without any zone cell and a row of one cell.
constexpr int kRows = 17;
constexpr int kColumns = 29;

int ZoneOfCell(int row, int column) {
  if (row == 5) return -1;
  if (row == 9) return column == 11 ? 2 : -1;
  if (column < 2 + row % 3 || (row * 3 + column) % 13 == 0) return -1;
  return ((column + row) / 3) % 4;
}

// Cell values of many magnitudes, so that a sum's bits depend on the order of its additions.
float CellValue(int row, int column) {
  return static_cast<float>(std::sin(row * 12.9898 + column * 78.233) *
                            std::pow(10.0, (row * 7 + column) % 11 - 5));
}

// Sum k's value of a cell: each sum its own values, so that one sum's values added to another's
// partial show.
float SumValue(int k, int row, int column) { return CellValue(row, column + 3 * k); }

struct WeightGrid {
  std::vector<float> values = std::vector<float>((kRows + 1) * (kColumns + 1));
  WeightGrid() {
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        // At and below -9999 the statistics weight a cell by 1.
        const int k = (row * column) % 9;
        At(row, column) = k == 4 ? -9999.0f : k == 7 ? -12000.0f : 0.1f + 0.37f * k;
      }
    }
  }
  float& At(int row, int column) { return values[row * (kColumns + 1) + column]; }
  // The statistics' weight rule.
  float Weight(int row, int column) const {
    const float w = values[row * (kColumns + 1) + column];
    return w <= -9999 ? 1.0f : w;
  }
};

// What the per-row partials hold in the order AddInRowOrder hands them over.
struct Partial {
  int zone;
  int sum;
  ZoneSum value;
};

// The reference: each row's zones in the order the row first names them, each sum's partial
// made by Add cell by cell in column order from the cells a sum takes.
template <typename Takes>
std::vector<Partial> CellByCell(const WeightGrid& weights, const std::vector<Takes>& takes) {
  std::vector<Partial> partials;
  for (int row = 1; row <= kRows; ++row) {
    std::vector<int> zones;
    for (int column = 1; column <= kColumns; ++column) {
      const int zone = ZoneOfCell(row, column);
      bool named = zone < 0;
      for (const int z : zones) named = named || z == zone;
      if (!named) zones.push_back(zone);
    }
    for (const int zone : zones) {
      for (std::size_t k = 0; k < takes.size(); ++k) {
        Partial p{zone, static_cast<int>(k), ZoneSum{}};
        for (int column = 1; column <= kColumns; ++column) {
          if (ZoneOfCell(row, column) != zone || !takes[k](row, column)) continue;
          p.value.Add(weights.Weight(row, column), SumValue(static_cast<int>(k), row, column));
        }
        partials.push_back(p);
      }
    }
  }
  return partials;
}

// Each sum's row added on its own.
void AddEachRow(RowZoneSums& sums, int row) {
  for (int k = 0; k < sums.SumCount(); ++k) {
    sums.AddRow(row, k, [row, k](int column) { return SumValue(k, row, column); });
  }
}

// The same partials made by runs, rows in parallel under every thread setting, each row's sums
// added by addRow.
void ExpectSameBits(RowZoneSums& sums, const std::vector<Partial>& expected,
                    void (*addRow)(RowZoneSums&, int) = AddEachRow) {
  const testing::ThreadSettingScope scope;
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(kRows, kColumns)
    for (int row = 1; row <= kRows; ++row) {
      sums.StartRow(row);
      addRow(sums, row);
    }
    std::vector<Partial> got;
    sums.AddInRowOrder([&](int zone, int k, const ZoneSum& s) { got.push_back({zone, k, s}); });
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].zone, expected[i].zone) << i;
      EXPECT_EQ(got[i].sum, expected[i].sum) << i;
      EXPECT_EQ(std::memcmp(&got[i].value, &expected[i].value, sizeof(ZoneSum)), 0)
          << setting.threads << " threads, partial " << i << " (zone " << expected[i].zone
          << ", sum " << expected[i].sum << "): " << got[i].value.sum << " against "
          << expected[i].value.sum;
    }
  }
  parallelCells = savedCells;
}

using Takes = bool (*)(int, int);
bool EveryCell(int, int) { return true; }
bool UnmarkedCell(int row, int column) { return (row + 2 * column) % 5 != 0; }
bool NoCell(int, int) { return false; }

// The layout with two sets of cells on it: every cell, and the cells left of the marked ones (as
// glacier cells are left out), weighted by the weight grid or all by 1.
struct EveryAndUnmarked {
  explicit EveryAndUnmarked(bool unitWeights = false) {
    if (unitWeights) std::fill(weights.values.begin(), weights.values.end(), 1.0f);
    layout.Build(1, kRows, kColumns, ZoneOfCell);
    auto weight = [&](int row, int column) { return weights.Weight(row, column); };
    every.Build(layout, EveryCell, weight);
    unmarked.Build(layout, UnmarkedCell, weight);
  }
  WeightGrid weights;
  RowZoneLayout layout;
  ZoneCells every;
  ZoneCells unmarked;
};

// Three sums: every cell, the cells left of the marked ones (as glacier cells are left out), and
// a sum that takes no cell, whose partials stay 0.
TEST(ZoneCells, RunsGiveTheBitsOfTheCellByCellAdd) {
  const EveryAndUnmarked set;
  const WeightGrid& weights = set.weights;
  const ZoneCells& every = set.every;
  const ZoneCells& unmarked = set.unmarked;
  RowZoneSums sums;
  sums.Lay(set.layout, {&every, &unmarked, nullptr});
  ExpectSameBits(sums, CellByCell<Takes>(weights, {EveryCell, UnmarkedCell, NoCell}));

  int cells = 0;
  int unmarkedCells = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      cells += ZoneOfCell(row, column) >= 0;
      unmarkedCells += ZoneOfCell(row, column) >= 0 && UnmarkedCell(row, column);
    }
  }
  EXPECT_EQ(every.CellCount(), static_cast<std::size_t>(cells));
  EXPECT_EQ(unmarked.CellCount(), static_cast<std::size_t>(unmarkedCells));
  EXPECT_LT(every.RunCount(), unmarked.RunCount());
}

// Weights read anew and cells that change their kind: the cells built again give the new bits
// through the sums laid out before.
TEST(ZoneCells, BuiltAgainTheyFollowNewWeightsAndCells) {
  WeightGrid weights;
  RowZoneLayout layout;
  layout.Build(1, kRows, kColumns, ZoneOfCell);
  auto weight = [&](int row, int column) { return weights.Weight(row, column); };
  Takes takes = UnmarkedCell;
  auto taken = [&](int row, int column) { return takes(row, column); };
  ZoneCells cells;
  cells.Build(layout, taken, weight);
  RowZoneSums sums;
  sums.Lay(layout, {&cells});
  ExpectSameBits(sums, CellByCell<Takes>(weights, {UnmarkedCell}));

  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      weights.At(row, column) = row % 2 == 0 ? 0.3f * column : -9999.0f;
    }
  }
  takes = EveryCell;
  cells.Build(layout, taken, weight);
  ExpectSameBits(sums, CellByCell<Takes>(weights, {EveryCell}));
}

// Several sums through a row together, as grid rows four at a time where neighbouring sums take
// the same cells and as a pack: the bits of each sum added on its own, weighted and not. Sums
// over other cells, a sum of no cells and a sum named twice in a pack are added one by one.
TEST(ZoneCells, SumsTakenTogetherGiveTheBitsOfEachOnItsOwn) {
  for (const bool unitWeights : {false, true}) {
    SCOPED_TRACE(unitWeights ? "unit weights" : "weights");
    const EveryAndUnmarked set(unitWeights);
    const WeightGrid& weights = set.weights;
    const ZoneCells& every = set.every;
    const ZoneCells& unmarked = set.unmarked;
    ASSERT_EQ(every.UnitWeights(), unitWeights);
    RowZoneSums sums;
    sums.Lay(set.layout, {&every, &every, &every, &every, &every, &unmarked, nullptr, &unmarked,
                      &unmarked, &every});
    const std::vector<Takes> takes = {EveryCell,    EveryCell, EveryCell,    EveryCell,
                                      EveryCell,    UnmarkedCell, NoCell,    UnmarkedCell,
                                      UnmarkedCell, EveryCell};
    const std::vector<Partial> expected = CellByCell<Takes>(weights, takes);
    ExpectSameBits(sums, expected, [](RowZoneSums& s, int row) {
      // The grid rows of the sums, indexed by column.
      std::vector<std::vector<float>> rows(static_cast<std::size_t>(s.SumCount()));
      for (int k = 0; k < s.SumCount(); ++k) {
        rows[static_cast<std::size_t>(k)].resize(kColumns + 1);
        for (int column = 1; column <= kColumns; ++column) {
          rows[static_cast<std::size_t>(k)][column] = SumValue(k, row, column);
        }
      }
      s.AddGridRows(row, rows.size(), [&](std::size_t k) {
        return std::pair<int, const float*>(static_cast<int>(k), rows[k].data());
      });
    });
    ExpectSameBits(sums, expected, [](RowZoneSums& s, int row) {
      auto value = [row](int k) { return [row, k](int column) { return SumValue(k, row, column); }; };
      s.AddRows(row, {0, 1, 2}, value(0), value(1), value(2));
      s.AddRows(row, {3, 4, 5}, value(3), value(4), value(5));  // 5 over other cells
      s.AddRows(row, {6}, value(6));
      s.AddRows(row, {7, 8, 9}, value(7), value(8), value(9));
    });
  }
}

// A sum named twice in a pack takes both values, the first pack's row first.
TEST(ZoneCells, ASumNamedTwiceTakesItsRowsInTurn) {
  RowZoneLayout layout;
  layout.Build(1, kRows, kColumns, ZoneOfCell);
  ZoneCells every;
  every.Build(layout, EveryCell, [](int, int) { return 1.0f; });
  RowZoneSums twice;
  twice.Lay(layout, {&every});
  RowZoneSums inTurn;
  inTurn.Lay(layout, {&every});
  for (int row = 1; row <= kRows; ++row) {
    auto value = [row](int k) { return [row, k](int column) { return SumValue(k, row, column); }; };
    twice.StartRow(row);
    twice.AddRows(row, {0, 0}, value(0), value(1));
    inTurn.StartRow(row);
    inTurn.AddRow(row, 0, value(0));
    inTurn.AddRow(row, 0, value(1));
  }
  std::vector<ZoneSum> got;
  twice.AddInRowOrder([&](int, int, const ZoneSum& s) { got.push_back(s); });
  std::vector<ZoneSum> expected;
  inTurn.AddInRowOrder([&](int, int, const ZoneSum& s) { expected.push_back(s); });
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(ZoneSum)), 0) << i;
  }
}

// A layout and cells built on a team, every row on its own, hold what one thread builds: each
// row's zones, span and slots, the runs, the weights and the count and weight sum of every zone
// of every row, with weights and with all weights 1; and the sums laid on them give the
// cell-by-cell bits.
TEST(ZoneCells, BuiltOnATeamTheyHoldWhatOneThreadBuilds) {
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const bool unitWeights : {false, true}) {
    auto build = [&] {
      const EveryAndUnmarked set(unitWeights);
      std::vector<double> held;
      const RowZoneLayout& layout = set.layout;
      for (int row = 1; row <= kRows; ++row) {
        held.insert(held.end(), {static_cast<double>(layout.RowBegin(row)),
                                 static_cast<double>(layout.RowZones(row)),
                                 static_cast<double>(layout.FirstColumn(row)),
                                 static_cast<double>(layout.LastColumn(row))});
        for (int z = 0; z < layout.RowZones(row); ++z) {
          held.push_back(layout.ZoneAt(layout.RowBegin(row) + z));
        }
        for (int column = 1; column <= kColumns; ++column) held.push_back(layout.Slot(row, column));
      }
      for (const ZoneCells* cells : {&set.every, &set.unmarked}) {
        held.push_back(static_cast<double>(cells->CellCount()));
        held.push_back(cells->UnitWeights() ? 1 : 0);
        for (int row = 1; row <= kRows; ++row) {
          std::size_t taken = 0;
          for (const ZoneCells::Run& run : cells->Runs(row)) {
            held.insert(held.end(), {static_cast<double>(run.column),
                                     static_cast<double>(run.cells), static_cast<double>(run.slot)});
            taken += static_cast<std::size_t>(run.cells);
          }
          if (!cells->UnitWeights()) {
            held.insert(held.end(), cells->Weights(row), cells->Weights(row) + taken);
          }
        }
        for (int entry = 0; entry < set.layout.ZoneEntries(); ++entry) {
          const ZoneSum& count = cells->CountAndWeights(entry);
          held.insert(held.end(), {count.n, count.weights, count.sum});
        }
      }
      return held;
    };
    const testing::ThreadSettingScope scope;
    scope.Use(testing::ThreadSettings().front());
    ASSERT_EQ(testing::ThreadSettings().front().threads, 1);
    const std::vector<double> alone = build();
    for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
      scope.Use(setting);
      EXPECT_EQ(build(), alone) << setting.threads << " threads";
    }
    const EveryAndUnmarked set(unitWeights);
    EXPECT_EQ(set.unmarked.UnitWeights(), unitWeights);
    RowZoneSums sums;
    sums.Lay(set.layout, {&set.every, &set.unmarked});
    ExpectSameBits(sums, CellByCell<Takes>(set.weights, {EveryCell, UnmarkedCell}));
  }
  parallelCells = savedCells;
}

// One row, zones by column: runs end at a cell of another zone, at a gap and at a cell the sum
// does not take; the count and weight sum of each zone are those of its cells.
TEST(ZoneCells, RunsOfARow) {
  const std::vector<int> zones = {-1, 7, 7, -1, 3, 3, 3, 7, 7, 7, 3, -1};
  RowZoneLayout layout;
  layout.Build(1, 1, static_cast<int>(zones.size()),
               [&](int, int column) { return zones[static_cast<std::size_t>(column - 1)]; });
  ZoneCells cells;
  cells.Build(
      layout, [](int, int column) { return column != 9; },
      [](int, int column) { return 0.5f * static_cast<float>(column); });
  struct Expected {
    int column, cells, slot;
  };
  const std::vector<Expected> expected = {{2, 2, 0}, {5, 3, 1}, {8, 1, 0}, {10, 1, 0}, {11, 1, 1}};
  const std::span<const ZoneCells::Run> runs = cells.Runs(1);
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].column, expected[i].column) << i;
    EXPECT_EQ(runs[i].cells, expected[i].cells) << i;
    EXPECT_EQ(runs[i].slot, expected[i].slot) << i;
  }
  // Zone 7 (slot 0): columns 2, 3, 8, 10; zone 3 (slot 1): columns 5, 6, 7, 11.
  EXPECT_EQ(layout.ZoneAt(layout.RowBegin(1)), 7);
  const ZoneSum& seven = cells.CountAndWeights(layout.RowBegin(1));
  const ZoneSum& three = cells.CountAndWeights(layout.RowBegin(1) + 1);
  EXPECT_EQ(seven.n, 4);
  EXPECT_EQ(seven.weights, 0.5 * (2 + 3 + 8 + 10));
  EXPECT_EQ(three.n, 4);
  EXPECT_EQ(three.weights, 0.5 * (5 + 6 + 7 + 11));
  EXPECT_EQ(seven.sum, 0);
  const std::vector<float> weightsOfRuns = {1, 1.5f, 2.5f, 3, 3.5f, 4, 5, 5.5f};
  for (std::size_t i = 0; i < weightsOfRuns.size(); ++i) {
    EXPECT_EQ(cells.Weights(1)[i], weightsOfRuns[i]) << i;
  }
}

}  // namespace
}  // namespace quellix

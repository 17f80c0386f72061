#include "framework/catchment_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "framework/row_stages.h"
#include "test_support.h"

namespace quellix {
namespace {

constexpr float N = -9999;

// A zone grid of rows 1..n (row 1 first) and its extents as the zone-grid reader sets them.
struct ZoneGrid {
  explicit ZoneGrid(const std::vector<std::vector<float>>& rows)
      : rowCount(static_cast<int>(rows.size())), columnCount(static_cast<int>(rows[0].size())) {
    values.assign(static_cast<std::size_t>(rowCount + 1),
                  std::vector<float>(static_cast<std::size_t>(columnCount + 1), N));
    pointers.resize(static_cast<std::size_t>(rowCount + 1));
    extents.assign(static_cast<std::size_t>(rowCount + 1), rowextent{});
    for (int row = 1; row <= rowCount; ++row) {
      for (int column = 1; column <= columnCount; ++column) {
        const float v = rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
        values[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = v;
        if (v == N) continue;
        rowextent& e = extents[static_cast<std::size_t>(row)];
        if (e.first == 0) e.first = column;
        e.last = column;
      }
      pointers[static_cast<std::size_t>(row)] = values[static_cast<std::size_t>(row)].data();
    }
    pointers[0] = values[0].data();
  }
  CatchmentCells Cells() const {
    return CatchmentCells(pointers.data(), N, extents, rowCount, columnCount);
  }
  int rowCount, columnCount;
  std::vector<std::vector<float>> values;
  std::vector<float*> pointers;
  std::vector<rowextent> extents;
};

// Cells are numbered row by row in column order, holes inside an extent and empty rows skipped.
TEST(CatchmentCells, NumbersTheCatchmentCellsRowByRow) {
  const ZoneGrid grid({{N, 1, 1, N, 2},   // a hole inside the extent: two runs
                       {N, N, N, N, N},   // an empty row
                       {3, 3, 3, 3, 3},
                       {N, N, N, N, 4}});
  const CatchmentCells cells = grid.Cells();
  EXPECT_EQ(cells.Count(), 9u);
  EXPECT_EQ(cells.RowStart(1), 0u);
  EXPECT_EQ(cells.RowStart(2), 3u);
  EXPECT_EQ(cells.RowStart(3), 3u);
  EXPECT_EQ(cells.RowStart(4), 8u);
  EXPECT_EQ(cells.RowStart(5), 9u);
  EXPECT_EQ(cells.RowCells(2), 0u);
  ASSERT_EQ(cells.Runs(1).size(), 2u);
  EXPECT_EQ(cells.Runs(1)[0].column, 2);
  EXPECT_EQ(cells.Runs(1)[0].cells, 2);
  EXPECT_EQ(cells.Runs(1)[1].column, 5);
  EXPECT_EQ(cells.Runs(1)[1].first, 2u);
  EXPECT_TRUE(cells.Runs(2).empty());
  ASSERT_EQ(cells.Runs(3).size(), 1u);

  std::vector<std::size_t> seen;
  for (int row = 1; row <= cells.Rows(); ++row) {
    cells.ForEachCell(row, [&](int column, std::size_t cell) {
      EXPECT_NE(grid.values[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)], N);
      EXPECT_EQ(cells.CellOf(row, column), cell);
      seen.push_back(cell);
    });
  }
  ASSERT_EQ(seen.size(), 9u);
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k);
  EXPECT_EQ(cells.CellOf(1, 1), CatchmentCells::kNoCell);
  EXPECT_EQ(cells.CellOf(1, 4), CatchmentCells::kNoCell);
  EXPECT_EQ(cells.CellOf(2, 3), CatchmentCells::kNoCell);
  EXPECT_EQ(cells.CellOf(0, 3), CatchmentCells::kNoCell);
  EXPECT_EQ(cells.CellOf(5, 3), CatchmentCells::kNoCell);
}

// Each thread makes its scratch once; the rows' results and the code that leaves the loop do not
// depend on the team.
TEST(CatchmentCells, RowsWithScratchGiveTheSameForAnyTeam) {
  const int rows = 40, columns = 7;
  const testing::ThreadSettingScope scope;
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    std::vector<int> result(static_cast<std::size_t>(rows) + 1, 0);
    ForEachRow(rows, columns, [] { return std::vector<int>(3, 0); },
               [&](int row, std::vector<int>& scratch) {
                 scratch[0] = row * 2;
                 result[static_cast<std::size_t>(row)] = scratch[0] + 1;
               });
    for (int row = 1; row <= rows; ++row) {
      EXPECT_EQ(result[static_cast<std::size_t>(row)], 2 * row + 1) << setting.threads;
    }
    try {
      ForEachRow(rows, columns, [] { return 0; }, [](int row, int&) {
        if (row == 31) throw 17;
        if (row == 12) throw 52;
      });
      ADD_FAILURE() << "no code left the loop";
    } catch (int code) {
      EXPECT_EQ(code, 52) << setting.threads;
    }
    try {
      ForEachRow(rows, columns, []() -> int { throw std::bad_alloc(); },
                 [](int row, int&) {
                   if (row == 1) throw 52;
                 });
      ADD_FAILURE() << "no code left the loop";
    } catch (int code) {
      EXPECT_EQ(code, 1) << setting.threads;  // a scratch that cannot be made
    }
  }
  parallelCells = savedCells;
}

// Rows through two stages in one pass: the second reads what the first has written in the same
// row and gets the scratch it made; a row that fails in the first is left by the second on a
// team, and alone the second is left out; each stage keeps its own lowest failing row, and a
// stage whose scratch cannot be made fails with code 1 while the stage before it does every row.
// 43 rows: a short last block.
TEST(CatchmentCells, RowsThroughStagesInOnePass) {
  const int rows = 43;
  const ZoneGrid grid(std::vector<std::vector<float>>(rows, std::vector<float>(7, 1)));
  const CatchmentCells cells = grid.Cells();
  struct Doubling : RowStage {
    std::vector<int> values = std::vector<int>(rows + 1, 0);
    int failing = 0;
    void Row(int row, Scratch*) override {
      if (row == failing) throw 17;
      values[static_cast<std::size_t>(row)] = 2 * row;
    }
  };
  struct Adding : RowStage {
    struct One : Scratch {
      int one = 1;
    };
    explicit Adding(const std::vector<int>& in) : in(in) {}
    std::unique_ptr<Scratch> MakeScratch() override {
      if (noScratch) throw std::bad_alloc();
      return std::make_unique<One>();
    }
    void Row(int row, Scratch* scratch) override {
      if (row == 30 || row == 5) throw row == 5 ? 52 : 9;
      out[static_cast<std::size_t>(row)] =
          in[static_cast<std::size_t>(row)] + static_cast<One*>(scratch)->one;
    }
    const std::vector<int>& in;
    std::vector<int> out = std::vector<int>(rows + 1, 0);
    bool noScratch = false;
  };
  const testing::ThreadSettingScope scope;
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    SCOPED_TRACE(setting.threads);
    Doubling first;
    first.failing = 12;
    Adding second(first.values);
    RowStage* const stages[] = {&first, &second};
    RunRowStages(cells, stages);
    const bool alone = RowLoopAlone(rows, 7);
    for (int row = 1; row <= rows; ++row) {
      const bool done = !alone && row != 12 && row != 30 && row != 5;
      EXPECT_EQ(second.out[static_cast<std::size_t>(row)], done ? 2 * row + 1 : 0) << row;
    }
    ASSERT_TRUE(first.failure.Failed());
    EXPECT_EQ(first.failure.Row(), 12);
    EXPECT_EQ(first.failure.Code(), 17);
    ASSERT_EQ(second.failure.Failed(), !alone);
    if (!alone) {
      EXPECT_EQ(second.failure.Row(), 5);
      EXPECT_EQ(second.failure.Code(), 52);
    }

    // Without a failure before it, the second stage does its rows alone too.
    first.failing = 0;
    RunRowStages(cells, stages);
    for (int row = 1; row <= rows; ++row) {
      const bool done = row != 30 && row != 5;
      EXPECT_EQ(second.out[static_cast<std::size_t>(row)], done ? 2 * row + 1 : 0) << row;
    }
    EXPECT_EQ(second.failure.Row(), 5);
    EXPECT_EQ(second.failure.Code(), 52);

    // A pass begins with no failure kept.
    std::fill(first.values.begin(), first.values.end(), 0);
    second.noScratch = true;
    RunRowStages(cells, stages);
    EXPECT_FALSE(first.failure.Failed());
    for (int row = 1; row <= rows; ++row) {
      EXPECT_EQ(first.values[static_cast<std::size_t>(row)], 2 * row) << row;
    }
    ASSERT_TRUE(second.failure.Failed());
    EXPECT_EQ(second.failure.Row(), 0);
    EXPECT_EQ(second.failure.Code(), 1);
  }
  parallelCells = savedCells;
}

// The serial work handed to a pass is called where it was made, with its arguments and result,
// each time it is called; only a named callable makes one.
TEST(CatchmentCells, ACallRefCallsTheCallableItWasMadeFrom) {
  int calls = 0;
  auto add = [&](int a, int b) {
    ++calls;
    return a + b;
  };
  const CallRef<int(int, int)> sum(add);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum(2, 3), 5);
  EXPECT_EQ(sum(-4, 1), -3);
  EXPECT_EQ(calls, 2);
  const auto constant = [] { return 7; };
  EXPECT_EQ(CallRef<int()>(constant)(), 7);
  EXPECT_FALSE(CallRef<void()>{});
  static_assert(!std::is_constructible_v<CallRef<int()>, decltype(constant)&&>);
}

}  // namespace
}  // namespace quellix

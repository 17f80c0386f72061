#include "framework/parallel.h"
#include "framework/statistics/zone_sums.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "tests/test_support.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quellix {
namespace {

// Values whose double sum depends on the order of the additions.
double CellValue(int row, int column) {
  return std::sin(row * 12.9898 + column * 78.233) * std::pow(10.0, (row * 7 + column) % 13 - 6);
}

double SumOfRows(int rows, int columns, std::vector<double>& partials) {
  double total = 0;
  SumRowsInOrder(
      1, rows, columns, partials,
      [&](int row, double& partial) {
        partial = 0;
        for (int column = 1; column <= columns; ++column) partial += CellValue(row, column);
      },
      [&](int, double partial) { total += partial; });
  return total;
}

TEST(SumRowsInOrder, SameBitsForAnyThreadCountAndSchedule) {
  const testing::ThreadSettingScope scope;
  // The reference: row sums added one after the other, as one thread does it.
  const int rows = 257, columns = 131;
  double expected = 0;
  for (int row = 1; row <= rows; ++row) {
    double partial = 0;
    for (int column = 1; column <= columns; ++column) partial += CellValue(row, column);
    expected += partial;
  }
  std::vector<double> partials;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    const double total = SumOfRows(rows, columns, partials);
    EXPECT_EQ(std::memcmp(&total, &expected, sizeof total), 0)
        << setting.threads << " threads, schedule " << setting.kind;
  }
  EXPECT_EQ(partials.size(), static_cast<std::size_t>(rows) + 1);
}

// Zones of a 61 x 37 grid: bands across the rows, a gap of cells that add to none, and zone 0.
int ZoneOfCell(int row, int column) {
  if ((row + column) % 11 == 0) return -1;
  return (row / 7 + column / 9) % 5;
}

struct ZoneTotals {
  std::vector<ZoneSum> zones = std::vector<ZoneSum>(5);
  bool operator==(const ZoneTotals& other) const {
    for (std::size_t z = 0; z < zones.size(); ++z) {
      if (std::memcmp(&zones[z], &other.zones[z], sizeof(ZoneSum)) != 0) return false;
    }
    return true;
  }
};

TEST(RowZoneSums, RowSumsAddedInRowOrderForAnyThreadSetting) {
  const int rows = 61, columns = 37, sumCount = 2;
  auto weight = [](int row, int column) { return 0.5 + ((row * column) % 4) * 0.25; };
  RowZoneLayout layout;
  layout.Build(1, rows, columns, ZoneOfCell);
  ZoneCells everyCell;
  everyCell.Build(
      layout, [](int, int) { return true; },
      [&](int row, int column) { return static_cast<float>(weight(row, column)); });
  RowZoneSums sums;
  sums.Lay(layout, {&everyCell, &everyCell});

  // The reference, written out: per row and zone the cells in column order, then the rows in
  // order; sum 1 holds minus the value.
  std::vector<ZoneTotals> expected(sumCount);
  for (int row = 1; row <= rows; ++row) {
    std::vector<std::vector<ZoneSum>> rowSums(sumCount, std::vector<ZoneSum>(5));
    for (int column = 1; column <= columns; ++column) {
      const int zone = ZoneOfCell(row, column);
      if (zone < 0) continue;
      rowSums[0][zone].Add(weight(row, column), CellValue(row, column));
      rowSums[1][zone].Add(weight(row, column), -CellValue(row, column));
    }
    for (int k = 0; k < sumCount; ++k) {
      for (int z = 0; z < 5; ++z) {
        ZoneSum& total = expected[k].zones[z];
        total.n += rowSums[k][z].n;
        total.weights += rowSums[k][z].weights;
        total.sum += rowSums[k][z].sum;
      }
    }
  }
  // Every cell that adds to a zone is counted once.
  double cells = 0;
  for (const ZoneSum& z : expected[0].zones) cells += z.n;
  int counted = 0;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) counted += ZoneOfCell(row, column) >= 0;
  }
  EXPECT_EQ(cells, counted);

  const testing::ThreadSettingScope scope;
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    // Rows left over from the last run are cleared by the loop itself.
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns)
    for (int row = 1; row <= rows; ++row) {
      sums.StartRow(row);
      sums.AddRow(row, 0, [row](int column) { return CellValue(row, column); });
      sums.AddRow(row, 1, [row](int column) { return -CellValue(row, column); });
    }
    std::vector<ZoneTotals> got(sumCount);
    sums.AddInRowOrder([&](int zone, int k, const ZoneSum& s) {
      ZoneSum& total = got[static_cast<std::size_t>(k)].zones[static_cast<std::size_t>(zone)];
      total.n += s.n;
      total.weights += s.weights;
      total.sum += s.sum;
    });
    for (int k = 0; k < sumCount; ++k) {
      EXPECT_TRUE(got[static_cast<std::size_t>(k)] == expected[static_cast<std::size_t>(k)])
          << setting.threads << " threads, sum " << k;
    }
  }
  parallelCells = savedCells;
}

TEST(SumRowsInOrder, LowestFailingRowGivesTheCodeAndNothingIsCombined) {
  const testing::ThreadSettingScope scope;
  scope.Use({4, omp_sched_dynamic, 1});
  std::vector<int> partials;
  int combined = 0;
  int code = 0;
  try {
    // Rows wide enough for a team of threads.
    SumRowsInOrder(
        1, 100, 1000, partials,
        [](int row, int& partial) {
          partial = row;
          if (row == 97) throw 18;
          if (row == 41) throw 27;
          if (row == 60) throw std::bad_alloc();
        },
        [&](int, int) { ++combined; });
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 27);
  EXPECT_EQ(combined, 0);

  // A failed allocation alone ends as code 1.
  code = 0;
  try {
    SumRowsInOrder(
        1, 10, 10000, partials, [](int row, int&) { if (row == 6) throw std::bad_alloc(); },
        [](int, int) {});
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 1);
}

// A loop of fewer rows than threads leaves the team's threads alive: a smaller team would end
// the threads it leaves out, and the next loop's team would start new ones.
TEST(RowLoopThreads, AShortLoopKeepsTheThreadsOfTheTeam) {
  const testing::ThreadSettingScope scope;
  scope.Use({4, omp_sched_static, 0});
  const auto threadsOfLoop = [](int rows) {
    std::set<long> threads;
#pragma omp parallel QUELLIX_ROW_TEAM(rows, 100000)
    {
      const long id = ::syscall(SYS_gettid);
#pragma omp critical(row_loop_threads_test)
      threads.insert(id);
    }
    return threads;
  };
  const std::set<long> before = threadsOfLoop(8);
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(threadsOfLoop(2).size(), 4u);
  EXPECT_EQ(threadsOfLoop(8), before);
  EXPECT_EQ(threadsOfLoop(1).size(), 1u);
}

}  // namespace
}  // namespace quellix

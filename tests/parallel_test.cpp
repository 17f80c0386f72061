#include "framework/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/test_support.h"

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

}  // namespace
}  // namespace quellix

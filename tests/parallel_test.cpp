#include "framework/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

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
  const int savedThreads = omp_get_max_threads();
  omp_sched_t savedKind;
  int savedChunk;
  omp_get_schedule(&savedKind, &savedChunk);
  struct Setting {
    int threads;
    omp_sched_t kind;
    int chunk;
  };
  const std::vector<Setting> settings = {{1, omp_sched_static, 0}, {3, omp_sched_static, 0},
                                         {8, omp_sched_static, 0}, {3, omp_sched_dynamic, 1},
                                         {8, omp_sched_dynamic, 5}, {8, omp_sched_guided, 2}};
  // The reference: row sums added one after the other, as one thread does it.
  const int rows = 257, columns = 131;
  double expected = 0;
  for (int row = 1; row <= rows; ++row) {
    double partial = 0;
    for (int column = 1; column <= columns; ++column) partial += CellValue(row, column);
    expected += partial;
  }
  std::vector<double> partials;
  for (const Setting& setting : settings) {
    omp_set_num_threads(setting.threads);
    omp_set_schedule(setting.kind, setting.chunk);
    const double total = SumOfRows(rows, columns, partials);
    EXPECT_EQ(std::memcmp(&total, &expected, sizeof total), 0)
        << setting.threads << " threads, schedule " << setting.kind;
  }
  EXPECT_EQ(partials.size(), static_cast<std::size_t>(rows) + 1);
  omp_set_num_threads(savedThreads);
  omp_set_schedule(savedKind, savedChunk);
}

TEST(SumRowsInOrder, LowestFailingRowGivesTheCodeAndNothingIsCombined) {
  const int savedThreads = omp_get_max_threads();
  omp_set_num_threads(4);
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
  omp_set_num_threads(savedThreads);
}

}  // namespace
}  // namespace quellix

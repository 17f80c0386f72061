// What a step adds to the period statistics of the output grids (a grid-table entry's sum or
// mean, its minimum and maximum, its vegetation-period sum), row by row.
//
// The cells: those of each row's extent whose reference-grid value (entry 1, the zone grid) lies
// above nodata form the domain, laid out once as runs of neighbouring columns; the cells of the
// extent that are not in it lie outside. The domain is not the catchment's numbering
// (CatchmentCells takes every cell that is not nodata, and a zone value below nodata is in the
// catchment but not in the domain), so it is laid out from the reference grid itself.
// The layout is stale when the reference grid, its writes, the extents, the nodata or the size
// change.
//
// A domain cell adds its grid value to its own sum (float widened to double), lowers or raises
// its own extremes and adds to its own vegetation-period sum while its balance period runs; a
// cell outside is set to nodata in the sum every step and in the extremes when they start, as
// the statistics have always done. Nothing passes between cells, so a run is done lane by lane
// with the bits of the cell-by-cell loop, and rows may be added on any thread in any order. The
// loops are built for baseline x86-64 and, where the build allows (QUELLIX_AVX2), for AVX2: the
// same operations on the same cells, two or four lanes a register, the same bits.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/statistics/shared_types.h"

namespace quellix {

struct memorygrid;

class StatisticCells {
 public:
  // Neighbouring columns column..column + cells - 1 of one row.
  struct Run {
    int column = 0;
    int cells = 0;
  };

  StatisticCells() = default;
  // reference (rows 1..rows, columns 1..columns; null: no domain) and extentOf(row), the
  // row's extent within 1..columns.
  template <typename ExtentOf>
  void Lay(const float* const* reference, float nodata, int rows, int columns,
           ExtentOf&& extentOf);

  int Rows() const { return rows_; }
  std::span<const Run> Inside(int row) const { return RunsOf(inside_, insideStart_, row); }
  std::span<const Run> Outside(int row) const { return RunsOf(outside_, outsideStart_, row); }

  // What the layout was laid from: equal keys, the same layout.
  struct Key {
    const float* const* reference = nullptr;
    std::uint64_t referenceWrites = 0;
    const void* extents = nullptr;  // the extent table, its cells and their number
    const void* extentCells = nullptr;
    std::size_t extentCount = 0;
    float nodata = 0;
    int rows = -1;
    int columns = -1;
    bool operator==(const Key&) const = default;
  };
  Key key;

 private:
  static std::span<const Run> RunsOf(const std::vector<Run>& runs,
                                     const std::vector<std::size_t>& start, int row) {
    const auto at = static_cast<std::size_t>(row);
    return {runs.data() + start[at], start[at + 1] - start[at]};
  }

  int rows_ = 0;
  std::vector<Run> inside_;
  std::vector<Run> outside_;
  std::vector<std::size_t> insideStart_;   // rows 0..rows + 1
  std::vector<std::size_t> outsideStart_;  // rows 0..rows + 1
};

// One entry's additions of a step, its grids looked up beforehand; a null grid is a statistic
// the entry does not keep.
struct EntryStep {
  float** grid = nullptr;
  float*** stack = nullptr;  // layer 1 of the stack is copied into grid first
  double** sum = nullptr;
  float** minimum = nullptr;
  float** maximum = nullptr;
  bool startsExtremes = false;  // minimum and maximum begin with this step's grid
  double** vegetationSum = nullptr;
  const float* const* vegetationStart = nullptr;
  const float* const* vegetationStop = nullptr;
};

// The entry's statistics (null grids where the entry keeps none); startsExtremes as its next
// WriteStatisticGrids will find it.
EntryStep EntryStepOf(memorygrid& entry);

// The step's values of row `row` added to the entry's statistics: the AVX2 build of the loops
// where there is one, else the baseline (SSE2) build, chosen once per process.
void AddStatisticRow(const EntryStep& step, const StatisticCells& cells, int row, float nodata);
// Each build by itself; the AVX2 one is null where it was not built or the processor lacks AVX2.
using StatisticRowBuild = void (*)(const EntryStep& step, const StatisticCells& cells, int row,
                                   float nodata);
StatisticRowBuild BaselineStatisticRow();
StatisticRowBuild Avx2StatisticRow();

// At a period's end, over the domain cells of the row: each divided by divisor, or (ResetRow)
// set to value.
void DivideRow(double** grid, const StatisticCells& cells, int row, double divisor);
void DivideRow(double** grid, const float* const* divisor, const StatisticCells& cells, int row);
void ResetRow(double** grid, const StatisticCells& cells, int row, double value);
// The same over the row's cells outside the domain.
void ResetOutsideRow(double** grid, const StatisticCells& cells, int row, double value);

template <typename ExtentOf>
void StatisticCells::Lay(const float* const* reference, float nodata, int rows, int columns,
                         ExtentOf&& extentOf) {
  rows_ = rows < 0 ? 0 : rows;
  insideStart_.assign(static_cast<std::size_t>(rows_) + 2, 0);
  outsideStart_.assign(static_cast<std::size_t>(rows_) + 2, 0);
  // Each row's runs: counted on the team first, then laid out by their rows in their places.
  auto eachRun = [&](int row, auto&& run) {
    const rowextent extent = extentOf(row);
    int kind = -1;  // of the open run: 1 inside, 0 outside
    int first = 0;
    for (int column = extent.first < 1 ? 1 : extent.first;
         column <= extent.last && column <= columns; ++column) {
      const int in = reference != nullptr && reference[row][column] > nodata ? 1 : 0;
      if (kind == in) continue;
      if (kind >= 0) run(kind == 1, Run{first, column - first});
      kind = in;
      first = column;
    }
    if (kind >= 0) {
      const int last = std::min(extent.last, columns);
      run(kind == 1, Run{first, last - first + 1});
    }
  };
  ForEachRow(rows_, columns, [&](int row) {
    std::size_t inside = 0, outside = 0;
    eachRun(row, [&](bool in, const Run&) { ++(in ? inside : outside); });
    insideStart_[static_cast<std::size_t>(row)] = inside;
    outsideStart_[static_cast<std::size_t>(row)] = outside;
  });
  inside_.assign(CountsToOffsets(insideStart_), Run{});
  outside_.assign(CountsToOffsets(outsideStart_), Run{});
  ForEachRow(rows_, columns, [&](int row) {
    Run* in = inside_.data() + insideStart_[static_cast<std::size_t>(row)];
    Run* out = outside_.data() + outsideStart_[static_cast<std::size_t>(row)];
    eachRun(row, [&](bool inDomain, const Run& run) { *(inDomain ? in : out)++ = run; });
  });
}

}  // namespace quellix

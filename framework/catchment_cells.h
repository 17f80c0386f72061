// The catchment's cells, numbered once for the whole run: the cells of each row's extent whose
// zone-grid value is not the grid's nodata value, row after row, in column order. The zone grid
// (entry 1 of the table) is never read anew and its row extents are fixed at the set-up, so the
// numbering holds from the set-up to the end of the run. Every per-cell array a module keeps
// between steps is indexed by it and so holds catchment cells only; a row's cells come as runs of
// neighbouring columns (one run for a row without holes).
//
// The cell loops of the modules run over it (ForEachCatchmentRow below): rows in parallel under
// the row rule of framework/parallel.h, each thread writing only the cells of its own rows.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics/shared_types.h"

namespace quellix {

// The allocator of a per-cell array that a row loop writes whole before anything reads it: an
// array sized by it is left as the allocation gives it, without a pass of its own (elements within
// the capacity it had keep what they held), so that the pages of a fresh allocation are first
// written, and faulted in by the kernel, by the threads whose rows they hold and not by the one
// that sizes it. For plain values only; copies and values given are written as usual.
template <typename T>
class RowFilledAllocator : public std::allocator<T> {
 public:
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  RowFilledAllocator() = default;
  template <typename U>
  RowFilledAllocator(const RowFilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using RowFilled = std::vector<T, RowFilledAllocator<T>>;

class CatchmentCells {
 public:
  // Neighbouring catchment cells of one row: columns column..column + cells - 1, numbered
  // first..first + cells - 1.
  struct Run {
    int column = 0;
    int cells = 0;
    std::size_t first = 0;
  };
  static constexpr std::size_t kNoCell = std::numeric_limits<std::size_t>::max();

  // zone (rows 1..rows, columns 1..columns), its nodata value and its row extents (1..rows).
  CatchmentCells(const float* const* zone, float nodata, const std::vector<rowextent>& extents,
                 int rows, int columns);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  std::size_t Count() const { return rowStart_.back(); }
  // Number of the row's first cell (rows 1..Rows() + 1; RowStart(Rows() + 1) is Count()).
  std::size_t RowStart(int row) const { return rowStart_[static_cast<std::size_t>(row)]; }
  std::size_t RowCells(int row) const { return RowStart(row + 1) - RowStart(row); }
  std::span<const Run> Runs(int row) const {
    const auto at = static_cast<std::size_t>(row);
    return {runs_.data() + rowRuns_[at], rowRuns_[at + 1] - rowRuns_[at]};
  }
  // The number of the cell at (row, column), kNoCell for a cell outside the catchment.
  std::size_t CellOf(int row, int column) const;
  // work(column, cell) for every catchment cell of row, in column order.
  template <typename CellWork>
  void ForEachCell(int row, CellWork&& work) const {
    for (const Run& run : Runs(row)) {
      // One counter for both: a cell loop's body indexes grids and kept arrays alike off it.
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(run.first) - run.column;
      const int end = run.column + run.cells;
      for (int column = run.column; column < end; ++column) {
        work(column, static_cast<std::size_t>(offset + column));
      }
    }
  }
  std::size_t Bytes() const;

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::vector<std::size_t> rowStart_;  // rows 0..rows + 1
  std::vector<Run> runs_;              // rows one after the other
  std::vector<std::size_t> rowRuns_;   // per row 0..rows + 1, offset into runs_
};

// rowWork(row) for the rows 1..rows (of columns cells each) in parallel under the row rule of
// framework/parallel.h: rowWork writes only the cells of its row. An int code thrown by a row (1
// for a failed allocation) leaves the loop after it, that of the lowest failing row.
template <typename RowWork>
void ForEachRow(int rows, int columns, RowWork&& rowWork) {
  LoopFailure failure;
  // Inlined into both loops, so that the row's work is inlined into each as it was alone.
  auto work = [&](int row) __attribute__((always_inline)) {
    try {
      rowWork(row);
    } catch (int code) {
      failure.Record(row, code);
    } catch (const std::bad_alloc&) {
      failure.Record(row, 1);
    }
  };
  if (RowLoopAlone(rows, columns)) {
    for (int row = 1; row <= rows; ++row) work(row);
  } else {
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns)
    for (int row = 1; row <= rows; ++row) work(row);
  }
  failure.Rethrow();
}

// Each row's count of items (index = row) turned in place into the offset of the row's first
// item among all rows' items; returns the number of items. Rows counted on a team are so laid out
// one after the other in row order.
inline std::size_t CountsToOffsets(std::vector<std::size_t>& counts) {
  std::size_t total = 0;
  for (std::size_t& count : counts) {
    const std::size_t items = count;
    count = total;
    total += items;
  }
  return total;
}

// The same with a scratch of each thread's own, made once per thread by makeScratch() and handed
// to rowWork(row, scratch) for each of its rows. A scratch that cannot be made fails the loop with
// code 1, ahead of any row's code.
template <typename MakeScratch, typename RowWork>
void ForEachRow(int rows, int columns, MakeScratch&& makeScratch, RowWork&& rowWork) {
  using Scratch = std::remove_cvref_t<std::invoke_result_t<MakeScratch&>>;
  LoopFailure failure;
  auto make = [&](std::optional<Scratch>& scratch) {
    try {
      scratch.emplace(makeScratch());
    } catch (const std::bad_alloc&) {
      failure.Record(0, 1);
    }
  };
  auto work = [&](int row, std::optional<Scratch>& scratch) __attribute__((always_inline)) {
    if (!scratch) return;
    try {
      rowWork(row, *scratch);
    } catch (int code) {
      failure.Record(row, code);
    } catch (const std::bad_alloc&) {
      failure.Record(row, 1);
    }
  };
  if (RowLoopAlone(rows, columns)) {
    std::optional<Scratch> scratch;
    make(scratch);
    for (int row = 1; row <= rows; ++row) work(row, scratch);
  } else {
#pragma omp parallel QUELLIX_ROW_TEAM(rows, columns)
    {
      std::optional<Scratch> scratch;
      make(scratch);
#pragma omp for schedule(runtime)
      for (int row = 1; row <= rows; ++row) work(row, scratch);
    }
  }
  failure.Rethrow();
}

// The rows of the catchment, as above.
template <typename RowWork>
void ForEachCatchmentRow(const CatchmentCells& cells, RowWork&& rowWork) {
  ForEachRow(cells.Rows(), cells.Columns(), rowWork);
}
template <typename MakeScratch, typename RowWork>
void ForEachCatchmentRow(const CatchmentCells& cells, MakeScratch&& makeScratch,
                         RowWork&& rowWork) {
  ForEachRow(cells.Rows(), cells.Columns(), makeScratch, rowWork);
}

}  // namespace quellix

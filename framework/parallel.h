// Int codes raised inside a parallel row loop reach the caller as that code; sums over the rows
// of a parallel loop come out with the same bits for any number of threads.
#pragma once

#include <climits>
#include <new>
#include <vector>

namespace quellix {

// Keeps the code of the lowest failing row, so the code that leaves the loop does not depend on
// the number of threads.
class LoopFailure {
 public:
  void Record(int row, int code) {
#pragma omp critical(quellix_loop_failure)
    {
      if (row < row_) {
        row_ = row;
        code_ = code;
      }
    }
  }
  bool Failed() const { return row_ != INT_MAX; }
  int Row() const { return row_; }
  void Rethrow() const {
    if (Failed()) throw code_;
  }

 private:
  int row_ = INT_MAX;
  int code_ = 0;
};

// Rows firstRow..lastRow in parallel, each summing its own cells into its own partial, then the
// partials added up on the calling thread in row order: the sum is the same for any number of
// threads and any schedule. partials is sized once (index = row) and reused from step to step,
// so a partial that keeps its capacity (a cleared vector) allocates nothing after the first
// step. rowWork(row, partial) may throw an int code (a failed allocation counts as code 1); the
// code of the lowest failing row is thrown before anything is combined.
template <typename Partial, typename RowWork, typename Combine>
void SumRowsInOrder(int firstRow, int lastRow, std::vector<Partial>& partials, RowWork&& rowWork,
                    Combine&& combine) {
  if (lastRow < firstRow) return;
  if (partials.size() < static_cast<std::size_t>(lastRow) + 1) {
    partials.resize(static_cast<std::size_t>(lastRow) + 1);
  }
  LoopFailure failure;
#pragma omp parallel for schedule(runtime)
  for (int row = firstRow; row <= lastRow; ++row) {
    try {
      rowWork(row, partials[static_cast<std::size_t>(row)]);
    } catch (int code) {
      failure.Record(row, code);
    } catch (const std::bad_alloc&) {
      failure.Record(row, 1);
    }
  }
  failure.Rethrow();
  for (int row = firstRow; row <= lastRow; ++row) {
    combine(row, partials[static_cast<std::size_t>(row)]);
  }
}

}  // namespace quellix

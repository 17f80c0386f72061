// Parallel row loops: when a loop runs in parallel, how many threads it takes, how idle threads
// wait, how int codes raised inside a loop reach the caller, and how sums over the rows come out
// with the same bits for any number of threads.
#pragma once

#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quellix {

// Every parallel cell loop runs over grid rows and is written
//
//   #pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns)
//
// A grid of fewer cells than parallelCells is done by the calling thread alone: waking a team
// costs more than such a loop saves. Whole runs on a busy 8-core machine: 4800 cells slower on
// all threads than on one, 19200 cells even, 76800 cells faster; a single inverse-distance step
// alone (quellix_bench_interpolation) gains from a team earlier, but not reliably on a busy
// machine. A loop of two rows or more takes the whole team, even where it has fewer rows than
// threads: the OpenMP runtime ends the threads a smaller team leaves out, and the next full team
// would start them anew (a loop over the few huge pages of a grid would do that). Each thread
// writes only its own rows, so results do not depend on the team.
#define QUELLIX_ROW_TEAM(rows, columns)                      \
  if (::quellix::RowLoopInParallel((rows), (columns))) \
      num_threads(::quellix::RowLoopThreads(rows))

inline constexpr long kParallelCells = 20000;
// Tests lower it to run their small grids on a team.
inline long parallelCells = kParallelCells;

inline bool RowLoopInParallel(int rows, int columns) {
  return static_cast<long>(rows) * static_cast<long>(columns) >= parallelCells;
}

inline int RowLoopThreads(int rows) {
#ifdef _OPENMP
  const int threads = omp_get_max_threads();
#else
  const int threads = 1;
#endif
  return rows < 2 ? 1 : threads;
}

// A loop that no team would take runs as a plain loop, rows in order as a team of one takes
// them, without the runtime's hand-out of each row.
inline bool RowLoopAlone(int rows, int columns) {
  return !RowLoopInParallel(rows, columns) || RowLoopThreads(rows) == 1;
}

// Idle threads of the OpenMP runtime spin a while before they sleep: kThreadSpins checks of the
// flag they wait on (some 0.5 ms, a pause between two), enough to bridge the gaps between the
// row loops of a step, the serial work between them included, without a sleep and a wake-up
// each. A wake-up takes long on a virtual machine, and a team waits for its last thread: with
// 1,000 spins (15 us) a run on all 16 threads of such a machine took 8.8 s, 1.46 s with 30,000,
// and one on 8 threads at 1000 x 1000 cells 1.03 times as long. Where other work holds cores,
// the team is cut to the cores it leaves free (free_cores.h), so the spinning threads take no
// core another process needs: against 1,000 spins, a run on 8 threads beside 12 busy processes
// takes 0.90 of the time, beside 16 as long, and two runs side by side on 16 threads each take
// 0.27 of it. A user's OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept. The runtime reads these
// settings once, when it starts (libgomp: when it is loaded), so this must run before that:
// quellixrun links libgomp statically and calls it from a constructor that runs before the
// runtime's own (app/main.cpp).
inline constexpr const char* kThreadSpins = "30000";
inline void ChooseThreadWaitPolicy() {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr) {
    ::setenv("GOMP_SPINCOUNT", kThreadSpins, 0);
  }
}

// Keeps what the lowest row of a parallel loop recorded (a failure, what its message shows),
// so what the loop reports does not depend on the number of threads.
template <typename Value>
class LowestRow {
 public:
  void Keep(int row, const Value& value) {
#pragma omp critical(quellix_lowest_row)
    {
      if (row < row_) {
        row_ = row;
        value_ = value;
      }
    }
  }
  bool Any() const { return row_ != INT_MAX; }
  int Row() const { return row_; }
  const Value& Get() const { return value_; }

 private:
  int row_ = INT_MAX;
  Value value_{};
};

// Keeps the code of the lowest failing row, so the code that leaves the loop does not depend on
// the number of threads.
class LoopFailure {
 public:
  void Record(int row, int code) { lowest_.Keep(row, code); }
  bool Failed() const { return lowest_.Any(); }
  int Row() const { return lowest_.Row(); }
  int Code() const { return lowest_.Get(); }
  void Rethrow() const {
    if (Failed()) throw lowest_.Get();
  }

 private:
  LowestRow<int> lowest_;
};

// Rows firstRow..lastRow (of columns cells each) in parallel, each summing its own cells into its own partial, then the
// partials added up on the calling thread in row order: the sum is the same for any number of
// threads and any schedule. partials is sized once (index = row) and reused from step to step,
// so a partial that keeps its capacity (a cleared vector) allocates nothing after the first
// step. rowWork(row, partial) may throw an int code (a failed allocation counts as code 1); the
// code of the lowest failing row is thrown before anything is combined.
template <typename Partial, typename RowWork, typename Combine>
void SumRowsInOrder(int firstRow, int lastRow, int columns, std::vector<Partial>& partials,
                    RowWork&& rowWork, Combine&& combine) {
  if (lastRow < firstRow) return;
  if (partials.size() < static_cast<std::size_t>(lastRow) + 1) {
    partials.resize(static_cast<std::size_t>(lastRow) + 1);
  }
  LoopFailure failure;
  // Inlined into both loops, so that the row's work is inlined into each as it was alone.
  auto work = [&](int row) __attribute__((always_inline)) {
    try {
      rowWork(row, partials[static_cast<std::size_t>(row)]);
    } catch (int code) {
      failure.Record(row, code);
    } catch (const std::bad_alloc&) {
      failure.Record(row, 1);
    }
  };
  const int rows = lastRow - firstRow + 1;
  if (RowLoopAlone(rows, columns)) {
    for (int row = firstRow; row <= lastRow; ++row) work(row);
  } else {
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns)
    for (int row = firstRow; row <= lastRow; ++row) work(row);
  }
  failure.Rethrow();
  for (int row = firstRow; row <= lastRow; ++row) {
    combine(row, partials[static_cast<std::size_t>(row)]);
  }
}

}  // namespace quellix

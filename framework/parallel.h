// Parallel row loops: when a loop runs in parallel, how many threads it takes, how idle threads
// wait, and how int codes raised inside a loop reach the caller.
#pragma once

#include <climits>
#include <cstdlib>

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
// machine. A team never has more threads than the grid has rows. Each thread writes only its
// own rows, so results do not depend on the team.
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
  return rows < 1 ? 1 : (rows < threads ? rows : threads);
}

// Idle threads of the OpenMP runtime sleep at once instead of spinning: on a machine shared with
// other programs a spinning thread takes a core another program needs, and the team then waits
// for its own threads to get a core back. A user's OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept.
// The runtime reads these settings once, when it starts (libgomp: when it is loaded), so this
// must run before that: quellixrun links libgomp statically and calls it from a constructor that
// runs before the runtime's own (app/main.cpp).
inline void ChooseThreadWaitPolicy() {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr) {
    ::setenv("OMP_WAIT_POLICY", "passive", 0);
  }
}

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
  void Rethrow() const {
    if (Failed()) throw code_;
  }

 private:
  int row_ = INT_MAX;
  int code_ = 0;
};

}  // namespace quellix

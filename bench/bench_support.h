// What the benchmarks share: a console that swallows the model's messages, and the time of one
// call of a step on a given number of threads.
#pragma once

#include <omp.h>

#include <chrono>
#include <streambuf>

namespace quellix::bench {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// One warm-up call, then calls until the budget of seconds is spent.
template <typename Step>
double SecondsPerCall(Step&& step, int threads, double budgetSeconds) {
  omp_set_num_threads(threads);
  step();  // warm-up
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    step();
    ++calls;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < budgetSeconds);
  return elapsed / calls;
}

}  // namespace quellix::bench

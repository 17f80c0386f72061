// Int codes raised inside a parallel row loop reach the caller as that code.
#pragma once

#include <climits>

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
  void Rethrow() const {
    if (Failed()) throw code_;
  }

 private:
  int row_ = INT_MAX;
  int code_ = 0;
};

}  // namespace quellix

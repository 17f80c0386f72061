// The OpenMP settings of a test that compares results across thread counts and schedules: the
// usual list of settings, and the process's own settings restored at the end of the scope.
#pragma once

#include <omp.h>

#include <vector>

namespace quellix::testing {

struct ThreadSetting {
  int threads;
  omp_sched_t kind;
  int chunk;
  void Apply() const {
    omp_set_num_threads(threads);
    omp_set_schedule(kind, chunk);
  }
};

inline const std::vector<ThreadSetting>& StaticAndDynamicSettings() {
  static const std::vector<ThreadSetting> settings = {
      {1, omp_sched_static, 0}, {2, omp_sched_static, 0}, {8, omp_sched_static, 0},
      {2, omp_sched_dynamic, 1}, {8, omp_sched_dynamic, 3}};
  return settings;
}

class SavedThreadSettings {
 public:
  SavedThreadSettings() : threads_(omp_get_max_threads()) { omp_get_schedule(&kind_, &chunk_); }
  ~SavedThreadSettings() {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
  }
  SavedThreadSettings(const SavedThreadSettings&) = delete;
  SavedThreadSettings& operator=(const SavedThreadSettings&) = delete;

 private:
  int threads_;
  omp_sched_t kind_;
  int chunk_;
};

}  // namespace quellix::testing

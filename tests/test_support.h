// Helpers of the tests: scratch folders, small files, captured console text.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quellix::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes text (or bytes) to name inside the folder and returns the full path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Changes the working directory for its lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path);
  ~WorkingDirectory();

 private:
  std::filesystem::path previous_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace quellix::testing

namespace quellix::testing {

// The program run as a user runs it: arguments, working folder, standard input and output.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteInput(const std::string& text);
  void CloseInput();
  // Closes the reading end of the program's output: its later writes find no reader.
  void CloseOutput();
  void Signal(int signal);
  // True once the program has stopped itself (SIGSTOP), waiting up to timeoutMs.
  bool WaitUntilStopped(int timeoutMs);
  // Output read so far (reads what is available, waiting up to timeoutMs for more).
  const std::string& ReadOutput(int timeoutMs = 0);
  // Waits until text appears in the output or the program ends; true when it appeared.
  bool WaitForOutput(const std::string& text, int timeoutMs);
  // Closes the input, reads the rest of the output and returns the exit status (128 + signal
  // when a signal ended the program).
  int Wait();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string text_;
};

// Runs the program to its end: exit status and the whole output.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult RunProgram(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory, const std::string& input = "");

// Thread counts and schedules a result must not depend on; the scope puts back the thread count
// and schedule it found.
// Columns and rows of the generated catchment whose year the signal tests interrupt: long enough
// to be caught in the middle; a quarter of the cells under the sanitizers, which run it some ten
// times slower.
#if defined(__SANITIZE_ADDRESS__)
inline const std::vector<std::string> kInterruptibleCatchmentSize = {"160", "120"};
#else
inline const std::vector<std::string> kInterruptibleCatchmentSize = {"320", "240"};
#endif

struct ThreadSetting {
  int threads;
  omp_sched_t kind;
  int chunk;
};
inline const std::vector<ThreadSetting>& ThreadSettings() {
  static const std::vector<ThreadSetting> settings = {
      {1, omp_sched_static, 0},  {3, omp_sched_static, 0}, {8, omp_sched_static, 0},
      {3, omp_sched_dynamic, 1}, {8, omp_sched_dynamic, 5}, {8, omp_sched_guided, 2}};
  return settings;
}
class ThreadSettingScope {
 public:
  ThreadSettingScope() : threads_(omp_get_max_threads()) { omp_get_schedule(&kind_, &chunk_); }
  ~ThreadSettingScope() {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
  }
  ThreadSettingScope(const ThreadSettingScope&) = delete;
  ThreadSettingScope& operator=(const ThreadSettingScope&) = delete;
  void Use(const ThreadSetting& setting) const {
    omp_set_num_threads(setting.threads);
    omp_set_schedule(setting.kind, setting.chunk);
  }

 private:
  int threads_;
  omp_sched_t kind_;
  int chunk_;
};

// What run() gives under each thread setting of ThreadSettings() and with 2 threads, in this
// order, the thread setting put back afterwards.
template <typename Run>
std::vector<std::vector<float>> ResultsForEveryThreadSetting(Run&& run,
                                                             std::vector<ThreadSetting>* used) {
  const ThreadSettingScope scope;
  std::vector<ThreadSetting> settings = ThreadSettings();
  settings.push_back({2, omp_sched_static, 0});
  std::vector<std::vector<float>> results;
  for (const ThreadSetting& setting : settings) {
    scope.Use(setting);
    results.push_back(run());
  }
  if (used != nullptr) *used = settings;
  return results;
}

// Expects run() to give the very same values under every thread setting.
template <typename Run>
void ExpectSameForEveryThreadSetting(Run&& run) {
  std::vector<ThreadSetting> settings;
  const auto results = ResultsForEveryThreadSetting(run, &settings);
  ASSERT_FALSE(results[0].empty());
  for (std::size_t k = 1; k < results.size(); ++k) {
    EXPECT_EQ(results[k], results[0]) << settings[k].threads << " threads";
  }
}

// Appends rows 1..rows, columns 1..columns of grid.
inline void AppendGrid(std::vector<float>& values, float** grid, int rows, int columns) {
  for (int r = 1; r <= rows; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + columns + 1);
}

}  // namespace quellix::testing

// The run's output writer: grid files and statistics lines go to disk on a thread of their own,
// so the model computes its next step while the files of the previous one are written.
//
// The model's thread opens each file (an open failure ends the run at once, with the system's
// reason, as a synchronous write does) and hands over a copy of what goes into it; the writer
// completes the files one after the other, in the order they were handed over, with the same
// bytes. A failure the writer finds (a short write, a failed close) is reported on the model's
// thread at the next hand-over, at the next wait, as the step after next begins or at the end of
// the run: its message to the console, then its code thrown. Each file belongs to the step that
// handed it over, so the run knows which step a failure spoils. The writer never prints and takes
// no signal.
//
// Grids are copied into one of two snapshots allocated once per run and reused: while one is
// written, the next grid is copied into the other; a third grid waits for the first to be done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/grids/grid_format.h"
#include "framework/run_files/file_handle.h"

namespace quellix {

class OutputWriter {
 public:
  static constexpr int kSnapshots = 2;

  explicit OutputWriter(std::ostream& console);
  // Waits for every file handed over; a failure not reported by then is dropped (Settle reports).
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // False when the system gave no thread: nothing may be handed over then.
  bool Started() const { return thread_.joinable(); }

  // A free snapshot of rows x columns cells (row r, column c at (r - 1) * columns + c - 1),
  // waiting while every snapshot is still being written; std::bad_alloc when it cannot be
  // allocated.
  int TakeSnapshot(int rows, int columns);
  float* SnapshotCells(int snapshot) { return snapshots_[static_cast<std::size_t>(snapshot)].data(); }

  // The grid of the snapshot after the header's six geometry values: the writer sums the header
  // statistics with the cell weights (null: 1 per cell; read, never written, until the files are
  // done), writes header and rows and closes the file. closeLineEnd: the close failure's
  // message ends with a line end (float grids) or not (double grids). A staged state file's
  // failure does not end the run at once: its message is printed at the next report and the
  // state is not committed (output_files.h).
  void WriteGrid(FileHandle file, const std::string& path, const float geometry[6],
                 float** weights, int snapshot, bool closeLineEnd, bool staged = false);
  // text appended to the open file, which is then closed.
  void WriteText(FileHandle file, const std::string& path, std::string text);

  // The step of the run under way (1, 2, ...): the files handed over from now on belong to it.
  // Waits until the files of the steps before the previous one are written, and reports a
  // failure found so far, so that a failure is always reported while the step of its file or
  // the next one is under way.
  void BeginStep(long step);
  // The step that handed over the file of the first failure found, -1 while there is none.
  long FailedStep();

  // A failure found so far: its message to the console, its code thrown; nothing otherwise.
  // Failures found after the first are printed when found out, never thrown.
  void ReportFailure();
  // Waits until every file handed over is written, then reports a failure.
  void Wait();
  // Waits until every file handed over is written and prints the message of a failure not yet
  // reported, without throwing (the run ends with another code already).
  void Settle();

 private:
  struct Job {
    FileHandle file;
    std::string path;
    std::string text;  // statistics lines; empty for a grid
    int snapshot = -1;
    float header[kGridHeaderValues] = {};
    float** weights = nullptr;
    int rows = 0;
    int columns = 0;
    bool closeLineEnd = true;
    bool staged = false;
    long step = 0;
  };
  struct Failure {
    int code = 0;
    std::string message;
  };

  void Hand(Job job);
  void Work();
  Failure Write(Job& job);
  Failure WriteGridFile(Job& job);
  // Prints the first failure not yet reported (throwing its code when raise), then the messages
  // of the staged files' failures and of failures after the first.
  void ReportLocked(std::unique_lock<std::mutex>& lock, bool raise);
  // No job of a step up to step waits or is being written.
  bool StepWritten(long step) const;

  std::ostream& console_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool writing_ = false;  // a job has been taken and is not done
  long writingStep_ = 0;  // the step of that job
  bool stopping_ = false;
  long step_ = 0;  // the step the next jobs belong to
  Failure failure_;
  long failedStep_ = -1;
  std::vector<std::string> laterFailures_;  // messages of staged files and later failures
                                           // not yet printed
  std::vector<std::vector<float>> snapshots_;
  std::vector<bool> snapshotBusy_;
  std::thread thread_;
};

// The writer of the run in progress on this process, null outside a run (every write is then
// done at once, on the caller's thread).
OutputWriter* ActiveOutputWriter();

// Waits for the active writer's files (nothing without one); a failure found is reported.
void WaitForOutputs();

// Starts an output writer for its lifetime (one run) and makes it the active one (when the
// system gives it a thread; otherwise every write is done at once); at the end
// it waits for the files and ends the writer, so nothing is carried into the next run.
class OutputWriterScope {
 public:
  explicit OutputWriterScope(std::ostream& console);
  ~OutputWriterScope();
  OutputWriterScope(const OutputWriterScope&) = delete;
  OutputWriterScope& operator=(const OutputWriterScope&) = delete;

  OutputWriter& writer() { return writer_; }

 private:
  OutputWriter* previous_;
  OutputWriter writer_;
};

}  // namespace quellix

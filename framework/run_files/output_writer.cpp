/*
 * One background thread writes grids and texts to files that are already open, so the caller can
 * go on meanwhile. TakeSnapshot reserves a grid buffer, WriteGrid or WriteText queues a job, and
 * Work writes the jobs in order and frees their buffers. One mutex and one condition variable
 * guard the queue, the buffer flags and the failures. Failures wait until BeginStep,
 * ReportFailure, Wait or Settle prints them on the calling thread; all but Settle also throw the
 * code of the first one that was not staged.
 */
#include "framework/run_files/output_writer.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <system_error>
#include <utility>

#include "framework/run_files/console_lines.h"
#include "framework/grids/grid_statistic.h"
#include "framework/run_files/output_files.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/interrupt.h"

namespace quellix {

namespace {

OutputWriter* activeWriter = nullptr;

// The messages carry the system's reason on the next line, as the open failures do.
std::string WriteErrorMessage(const std::string& path, int code, int error) {
  return "write error " + path + " ! (" + std::to_string(code) + ")\n" + SystemReason(error) +
         "\n";
}

}  // namespace

OutputWriter::OutputWriter(std::ostream& console)
    : console_(console), snapshots_(kSnapshots), snapshotBusy_(kSnapshots, false) {
  // The thread starts with every signal blocked, so SIGINT and SIGTERM reach the model's thread
  // and its handlers alone.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread(&OutputWriter::Work, this);
  } catch (const std::system_error&) {
    // No thread to be had: the run writes its files at once.
  }
  // Restored whether or not the thread started; otherwise SIGINT and SIGTERM would stay blocked in
  // the calling thread.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Jobs still queued are written before the join, since Work returns only on an empty queue.
OutputWriter::~OutputWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Waits while every buffer is in use. The index returned stays reserved until Work has finished
// the grid job that carries it, so each one taken must go to WriteGrid.
int OutputWriter::TakeSnapshot(int rows, int columns) {
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (int k = 0; k < kSnapshots; ++k) {
      if (snapshotBusy_[static_cast<std::size_t>(k)]) continue;
      std::vector<float>& snapshot = snapshots_[static_cast<std::size_t>(k)];
      // Allocated at the first grid; every later grid of the run has the same size. A failed
      // allocation leaves as std::bad_alloc.
      if (snapshot.size() != cells) snapshot = std::vector<float>(cells);
      snapshotBusy_[static_cast<std::size_t>(k)] = true;
      return k;
    }
    changed_.wait(lock);
  }
}

// The geometry is copied (columns in [0], rows in [1], nodata in [5]), but weights is kept as a
// pointer: its values must stay valid and unchanged until the job is written.
void OutputWriter::WriteGrid(FileHandle file, const std::string& path, const float geometry[6],
                             float** weights, int snapshot, bool closeLineEnd, bool staged) {
  Job job;
  job.file = std::move(file);
  job.path = path;
  job.snapshot = snapshot;
  std::copy(geometry, geometry + 6, job.header);
  job.weights = weights;
  job.rows = static_cast<int>(geometry[1]);
  job.columns = static_cast<int>(geometry[0]);
  job.closeLineEnd = closeLineEnd;
  job.staged = staged;
  Hand(std::move(job));
}

void OutputWriter::WriteText(FileHandle file, const std::string& path, std::string text) {
  Job job;
  job.file = std::move(file);
  job.path = path;
  job.text = std::move(text);
  Hand(std::move(job));
}

void OutputWriter::Hand(Job job) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Steps that rise from one BeginStep to the next keep the queue sorted, which lets StepWritten
    // look at the front job alone.
    job.step = step_;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

// Needs the mutex held. It is released before printing, so a slow console does not hold up the
// worker; with nothing to report it stays held.
void OutputWriter::ReportLocked(std::unique_lock<std::mutex>& lock, bool raise) {
  Failure first;
  if (failure_.code > 0) {
    first = std::move(failure_);
    // Thrown once: the run ends with it, and later failures are only printed.
    failure_ = Failure{-1, {}};
  }
  const std::vector<std::string> later = std::move(laterFailures_);
  laterFailures_.clear();
  if (first.code == 0 && later.empty()) return;
  lock.unlock();
  if (first.code > 0) {
    EndOpenLine(console_);
    console_ << first.message;
  }
  for (const std::string& message : later) {
    EndOpenLine(console_);
    console_ << message;
  }
  console_ << std::flush;
  if (raise && first.code > 0) throw first.code;
}

// Needs the mutex. With step 6 being written and step 7 at the front, step 5 is written and step 6
// is not.
bool OutputWriter::StepWritten(long step) const {
  return (jobs_.empty() || jobs_.front().step > step) && (!writing_ || writingStep_ > step);
}

// Lets the writer lag by one step: BeginStep(10) waits for the jobs of step 8 and earlier, while
// those of step 9 may still be under way.
void OutputWriter::BeginStep(long step) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return StepWritten(step - 2); });
  step_ = step;
  ReportLocked(lock, true);
}

long OutputWriter::FailedStep() {
  std::unique_lock<std::mutex> lock(mutex_);
  return failedStep_;
}

void OutputWriter::ReportFailure() {
  std::unique_lock<std::mutex> lock(mutex_);
  ReportLocked(lock, true);
}

void OutputWriter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !writing_; });
  ReportLocked(lock, true);
}

// Does not throw the code as Wait does, because a destructor calls it and an exception leaving a
// destructor ends the program.
void OutputWriter::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !writing_; });
  ReportLocked(lock, false);
}

void OutputWriter::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock as the removal from the queue; otherwise Wait could see an empty
    // queue and return with this job unwritten.
    writing_ = true;
    writingStep_ = job.step;
    lock.unlock();
    Failure failure = Write(job);
    job.file.reset();
    lock.lock();
    if (failure.code != 0 && job.staged) {
      // The state is not committed; the run goes on to write its statistics.
      StagedFileFailed(failure.code);
      laterFailures_.push_back(std::move(failure.message));
    } else if (failure.code != 0 && failure_.code == 0) {
      failure_ = std::move(failure);
      failedStep_ = job.step;
    } else if (failure.code != 0) {
      // The run ends with the first failure's code; a later one is told all the same.
      laterFailures_.push_back(std::move(failure.message));
    }
    if (job.snapshot >= 0) snapshotBusy_[static_cast<std::size_t>(job.snapshot)] = false;
    writing_ = false;
    changed_.notify_all();
  }
}

OutputWriter::Failure OutputWriter::Write(Job& job) {
  if (job.snapshot >= 0) return WriteGridFile(job);
  int error = 0;
  if (!job.text.empty() &&
      std::fwrite(job.text.data(), 1, job.text.size(), job.file.get()) != job.text.size()) {
    error = errno;
  }
  // A failed stream must not leave error at 0, which means success here, so EIO is used when errno
  // is 0.
  if (std::ferror(job.file.get()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (!CloseFile(job.file) && error == 0) error = errno;
  if (error != 0) {
    return {16, "Fehler beim Schliessen " + job.path + "\n" + SystemReason(error) + "\n"};
  }
  return {};
}

// The statistics come first because they fill header values 6 to 11, which go into the file ahead
// of the cells. The buffer is read without the mutex: its busy flag keeps TakeSnapshot from giving
// it out again.
OutputWriter::Failure OutputWriter::WriteGridFile(Job& job) {
  const float* cells = snapshots_[static_cast<std::size_t>(job.snapshot)].data();
  const std::size_t columns = static_cast<std::size_t>(job.columns);
  GridStatistic statistic;
  statistic.Reset(job.header[5]);
  for (int row = 1; row <= job.rows; ++row) {
    const float* values = cells + static_cast<std::size_t>(row - 1) * columns;
    for (std::size_t col = 0; col < columns; ++col) {
      // Cells outside the row extents hold nodata, which is never counted: their weight is not
      // read.
      if (!statistic.Counts(values[col])) continue;
      // Weights count rows and columns from 1, the snapshot from 0: with 4 columns, cells[5] takes
      // weights[2][2].
      const float weight = job.weights != nullptr ? job.weights[row][col + 1] : 1.0f;
      statistic.Add(values[col], weight);
    }
  }
  float* header = job.header;
  statistic.Results(header[6], header[7], header[8], header[9], header[10], header[11]);
  if (!WriteFloats(job.file.get(), header, kGridHeaderValues) ||
      !WriteFloats(job.file.get(), cells, static_cast<std::size_t>(job.rows) * columns)) {
    return {18, WriteErrorMessage(job.path, 18, errno)};
  }
  if (!CloseFile(job.file)) {
    return {27, "error closing " + job.path + "\n" + SystemReason(errno) +
                    (job.closeLineEnd ? "\n" : "")};
  }
  return {};
}

OutputWriter* ActiveOutputWriter() { return activeWriter; }

void WaitForOutputs() {
  if (activeWriter != nullptr) activeWriter->Wait();
}

OutputWriterScope::OutputWriterScope(std::ostream& console)
    : previous_(activeWriter), writer_(console) {
  if (writer_.Started()) activeWriter = &writer_;
}

OutputWriterScope::~OutputWriterScope() {
  // Prints the remaining failures now, since the writer's own destructor would drop them.
  writer_.Settle();
  activeWriter = previous_;
}

}  // namespace quellix

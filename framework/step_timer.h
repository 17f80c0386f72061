// Time spent in each call of a run's step, for the model benchmark. A run measures only while a
// StepTimer is installed; quellixrun never installs one, so a normal run reads one pointer per
// call and nothing else (no clock, no output).
//
// Only the main thread of a run times anything: the parts are its calls, one after another, so
// their sum is the run's step time less what lies between the calls. Beside the wall time each
// part counts the main thread's CPU time, which other programs on a busy machine do not stretch:
// on one thread it is the work of the part itself.
#pragma once

#include <time.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace quellix {

// The calls of a step, in the order the time loop makes them, and the run's start-up and
// tear-down around them.
enum class StepPart : std::size_t {
  kStartUp,                   // the application's construction: tables, grids, modules
  kPrecipitationCorrection,
  kInterpolation,             // every meteorological input's interpolation
  kInterpolationOutputs,      // every input's result grid and statistics
  kVegetation,                // daily vegetation update
  kPeriodicGrids,
  kRadiation,
  kPotentialEvapotranspiration,
  kSnow,
  kSnowEvaporation,
  kInterception,              // its own step, or its line where its rows join the soil's pass
  kSoil,                      // the interception's rows, the infiltration, the soil water
                              // balance and the real evapotranspiration's rows in one pass
  // the real evapotranspiration's serial work after that pass (its own pass where it has none)
  kRealEvapotranspiration,
  kRouting,
  kStepGrids,                 // the end-of-step grids
  kNextRecord,                // every input advanced to its next record
  kWaitForWriter,             // the step's files still being written when the run ends
  kTearDown,                  // flushing, end-of-run outputs, freeing
  kCount
};

inline constexpr std::size_t kStepPartCount = static_cast<std::size_t>(StepPart::kCount);

// The name a report gives a part.
const char* StepPartName(StepPart part);

class StepTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // CPU seconds the calling thread has used so far.
  static double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  }

  void Add(StepPart part, Clock::duration spent, double cpuSeconds) {
    const std::size_t k = static_cast<std::size_t>(part);
    spent_[k] += spent;
    cpu_[k] += cpuSeconds;
    ++calls_[k];
  }
  // One whole step of the time loop, from its date to its inputs' next records.
  void AddStep(Clock::duration spent, double cpuSeconds) {
    step_ += spent;
    stepCpu_ += cpuSeconds;
    ++steps_;
  }

  double Seconds(StepPart part) const {
    return std::chrono::duration<double>(spent_[static_cast<std::size_t>(part)]).count();
  }
  double CpuSeconds(StepPart part) const { return cpu_[static_cast<std::size_t>(part)]; }
  long Calls(StepPart part) const { return calls_[static_cast<std::size_t>(part)]; }
  double StepSeconds() const { return std::chrono::duration<double>(step_).count(); }
  double StepCpuSeconds() const { return stepCpu_; }
  long Steps() const { return steps_; }

 private:
  std::array<Clock::duration, kStepPartCount> spent_{};
  std::array<double, kStepPartCount> cpu_{};
  std::array<long, kStepPartCount> calls_{};
  Clock::duration step_{};
  double stepCpu_ = 0;
  long steps_ = 0;
};

// The timer the running program reports to; null (the default) measures nothing. Installed and
// removed on the main thread between runs.
void InstallStepTimer(StepTimer* timer);
StepTimer* InstalledStepTimer();

// Adds the time from its construction to its end to part of the installed timer, if any.
class TimedStepPart {
 public:
  explicit TimedStepPart(StepPart part) : timer_(InstalledStepTimer()), part_(part) {
    if (timer_ != nullptr) {
      start_ = StepTimer::Clock::now();
      startCpu_ = StepTimer::ThreadCpuSeconds();
    }
  }
  ~TimedStepPart() {
    if (timer_ != nullptr) {
      timer_->Add(part_, StepTimer::Clock::now() - start_,
                  StepTimer::ThreadCpuSeconds() - startCpu_);
    }
  }
  TimedStepPart(const TimedStepPart&) = delete;
  TimedStepPart& operator=(const TimedStepPart&) = delete;

 private:
  StepTimer* timer_;
  StepPart part_;
  StepTimer::Clock::time_point start_{};
  double startCpu_ = 0;
};

// The whole step: its time goes to AddStep.
class TimedStep {
 public:
  TimedStep() : timer_(InstalledStepTimer()) {
    if (timer_ != nullptr) {
      start_ = StepTimer::Clock::now();
      startCpu_ = StepTimer::ThreadCpuSeconds();
    }
  }
  ~TimedStep() {
    if (timer_ != nullptr) {
      timer_->AddStep(StepTimer::Clock::now() - start_, StepTimer::ThreadCpuSeconds() - startCpu_);
    }
  }
  TimedStep(const TimedStep&) = delete;
  TimedStep& operator=(const TimedStep&) = delete;

 private:
  StepTimer* timer_;
  StepTimer::Clock::time_point start_{};
  double startCpu_ = 0;
};

template <typename Call>
void TimePart(StepPart part, Call&& call) {
  const TimedStepPart timed(part);
  call();
}

template <typename Call>
void TimeStep(Call&& call) {
  const TimedStep timed;
  call();
}

}  // namespace quellix

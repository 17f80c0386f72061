// Time spent in each call of a run's step, for the model benchmark. A run measures only while a
// StepTimer is installed; quellixrun never installs one, so a normal run reads one pointer per
// call and nothing else (no clock, no output).
//
// Only the main thread of a run times anything: the parts are its calls, one after another, so
// their sum is the run's step time less what lies between the calls.
#pragma once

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
  kInterception,
  kSoil,                      // infiltration, then the soil water balance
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

  void Add(StepPart part, Clock::duration spent) {
    const std::size_t k = static_cast<std::size_t>(part);
    spent_[k] += spent;
    ++calls_[k];
  }
  // One whole step of the time loop, from its date to its inputs' next records.
  void AddStep(Clock::duration spent) {
    step_ += spent;
    ++steps_;
  }

  double Seconds(StepPart part) const {
    return std::chrono::duration<double>(spent_[static_cast<std::size_t>(part)]).count();
  }
  long Calls(StepPart part) const { return calls_[static_cast<std::size_t>(part)]; }
  double StepSeconds() const { return std::chrono::duration<double>(step_).count(); }
  long Steps() const { return steps_; }

 private:
  std::array<Clock::duration, kStepPartCount> spent_{};
  std::array<long, kStepPartCount> calls_{};
  Clock::duration step_{};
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
    if (timer_ != nullptr) start_ = StepTimer::Clock::now();
  }
  ~TimedStepPart() {
    if (timer_ != nullptr) timer_->Add(part_, StepTimer::Clock::now() - start_);
  }
  TimedStepPart(const TimedStepPart&) = delete;
  TimedStepPart& operator=(const TimedStepPart&) = delete;

 private:
  StepTimer* timer_;
  StepPart part_;
  StepTimer::Clock::time_point start_{};
};

// The whole step: its time goes to AddStep.
class TimedStep {
 public:
  TimedStep() : timer_(InstalledStepTimer()) {
    if (timer_ != nullptr) start_ = StepTimer::Clock::now();
  }
  ~TimedStep() {
    if (timer_ != nullptr) timer_->AddStep(StepTimer::Clock::now() - start_);
  }
  TimedStep(const TimedStep&) = delete;
  TimedStep& operator=(const TimedStep&) = delete;

 private:
  StepTimer* timer_;
  StepTimer::Clock::time_point start_{};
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

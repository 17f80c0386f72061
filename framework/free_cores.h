// The team of the row loops follows the cores that other work leaves free. A team whose threads
// the kernel takes off their cores waits at the end of every loop for the thread it took: on a
// virtual machine of 16 cores that 16 busy processes shared, a run of 300 x 225 cells took 25 s
// on 8 threads against 10 s on one. Between two steps, at least kSampleSeconds apart, the main
// thread reads the time each processor of the run's affinity mask spent busy, takes away what
// this process spent itself, and gives the next loops as many threads as the rest leaves free
// (at least one, at most the count the run was started with). The outputs do not depend on the
// team. OMP_DYNAMIC=false keeps the team at its count.
#pragma once

#include <sched.h>

#include <chrono>
#include <istream>
#include <optional>

namespace quellix {

// Clock ticks of the processors of a mask: all of them, and those spent busy (in user or kernel
// code, on interrupts, or taken by the host of a virtual machine).
struct ProcessorTicks {
  long long busy = 0;
  long long total = 0;
  int processors = 0;
};

// The sums over the "cpuN ..." lines of /proc/stat whose N is in mask; empty when there is none.
std::optional<ProcessorTicks> ReadProcessorTicks(std::istream& stat, const cpu_set_t& mask);

// The team for the cores left free between two readings, with ownTicks the ticks this process
// spent in between: the processors' share not busy with other work, rounded, from 1 to requested.
int TeamOnFreeCores(const ProcessorTicks& before, const ProcessorTicks& after, double ownTicks,
                    int requested);

// The team for the tasks the kernel has running or ready to run right now (runnable, this thread
// among them) on a machine of processors processors: the processors no other task takes.
int TeamOnRunnable(int processors, int runnable, int requested);

class FreeCoreTeam {
 public:
  static constexpr double kSampleSeconds = 0.25;

  // The threads the run was started with (the OpenMP runtime's count) and whether it follows the
  // free cores (not with one thread, nor with OMP_DYNAMIC=false). Until the first reading is old
  // enough, the team is that of the tasks running now, where the run may use every processor.
  FreeCoreTeam();
  // The team goes back to the count it had.
  ~FreeCoreTeam();
  FreeCoreTeam(const FreeCoreTeam&) = delete;
  FreeCoreTeam& operator=(const FreeCoreTeam&) = delete;

  // Between two steps, on the main thread: sets the team of the next row loops once the last
  // reading is kSampleSeconds old.
  void Follow();

 private:
  bool Sample(ProcessorTicks& ticks, double& ownTicks) const;
  void SetTeam(int team);

  int requested_ = 1;
  int team_ = 1;
  bool follows_ = false;
  bool sampled_ = false;
  cpu_set_t mask_{};
  double ticksPerSecond_ = 100;
  ProcessorTicks last_;
  double lastOwnTicks_ = 0;
  std::chrono::steady_clock::time_point lastTime_{};
};

}  // namespace quellix

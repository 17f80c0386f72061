/*
 * Fits the OpenMP thread count to the processor time that other work leaves. The constructor makes
 * a first guess from the number of runnable tasks and takes a baseline reading. Each later Follow
 * that finds the last reading old enough compares a new one with it, subtracts this process's own
 * ticks and sets the team. A failed reading ends the following, and the destructor restores the
 * starting count.
 */
#include "framework/free_cores.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quellix {

std::optional<ProcessorTicks> ReadProcessorTicks(std::istream& stat, const cpu_set_t& mask) {
  ProcessorTicks ticks;
  std::string line;
  while (std::getline(stat, line)) {
    // The digit test drops the summary line "cpu ", whose ticks would otherwise come on top of
    // those of the single processors.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') {
      continue;
    }
    std::istringstream fields(line.substr(3));
    int processor = -1;
    // user nice system idle iowait irq softirq steal (guest time is within user and nice)
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
              steal = 0;
    if (!(fields >> processor >> user >> nice >> system >> idle >> iowait >> irq >> softirq)) {
      continue;
    }
    // A line without a steal column still counts, with steal taken as 0.
    if (!(fields >> steal)) steal = 0;
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &mask)) continue;
    // Waiting for I/O leaves a processor free to run threads, so iowait goes into the total but
    // not into busy.
    const long long busy = user + nice + system + irq + softirq + steal;
    ticks.busy += busy;
    ticks.total += busy + idle + iowait;
    ++ticks.processors;
  }
  if (ticks.processors == 0) return std::nullopt;
  return ticks;
}

int TeamOnFreeCores(const ProcessorTicks& before, const ProcessorTicks& after, double ownTicks,
                    int requested) {
  const double total = static_cast<double>(after.total - before.total);
  // Sums over different numbers of processors cannot be compared, and a total of 0 would be
  // divided by below.
  if (requested <= 1 || after.processors != before.processors || total <= 0) return requested;
  double others = static_cast<double>(after.busy - before.busy) - ownTicks;
  // Own time comes from another clock than the busy ticks, so the difference can fall slightly
  // below zero.
  if (others < 0) others = 0;
  // With 8 processors, 800 ticks in total, 500 busy and 100 of them our own, others is 400 and 8 *
  // (1 - 0.5) gives 4 threads.
  const double freeCores = after.processors * (1 - others / total);
  const long team = std::lround(freeCores);
  return team < 1 ? 1 : (team > requested ? requested : static_cast<int>(team));
}

int TeamOnRunnable(int processors, int runnable, int requested) {
  // The calling thread is itself among the runnable tasks, hence the minus 1: 16 processors with 5
  // runnable leave 12.
  const int team = processors - (runnable > 1 ? runnable - 1 : 0);
  return team < 1 ? 1 : (team > requested ? requested : team);
}

namespace {

double ProcessSeconds() {
  timespec time{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time) != 0) return 0;
  return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

// OMP_DYNAMIC=false, in any case.
bool FixedTeamAsked() {
  const char* value = std::getenv("OMP_DYNAMIC");
  if (value == nullptr) return false;
  std::string word;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c != ' ' && *c != '\t') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
  }
  return word == "false";
}

}  // namespace

FreeCoreTeam::FreeCoreTeam() {
#ifdef _OPENMP
  requested_ = omp_get_max_threads();
#endif
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks > 0) ticksPerSecond_ = static_cast<double>(ticks);
  team_ = requested_;
  follows_ = requested_ > 1 && !FixedTeamAsked() &&
             ::sched_getaffinity(0, sizeof mask_, &mask_) == 0;
  if (!follows_) return;
  // /proc/loadavg: "1.00 0.50 0.25 <runnable>/<tasks> <last pid>", over every processor.
  std::ifstream loads("/proc/loadavg");
  // The three load averages are read into one variable only to get past them to the runnable
  // count.
  double average = 0;
  int runnable = 0;
  char slash = 0;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // The runnable count covers the whole machine, so it says something about this run's processors
  // only when the mask holds all that are online.
  if (loads >> average >> average >> average >> runnable >> slash && slash == '/' &&
      online == CPU_COUNT(&mask_)) {
    SetTeam(TeamOnRunnable(static_cast<int>(online), runnable, requested_));
  }
  // With no earlier reading this call only stores the baseline, and the team set above stays.
  Follow();
}

void FreeCoreTeam::SetTeam(int team) {
#ifdef _OPENMP
  if (team != team_) omp_set_num_threads(team);
#endif
  team_ = team;
}

FreeCoreTeam::~FreeCoreTeam() {
#ifdef _OPENMP
  if (team_ != requested_) omp_set_num_threads(requested_);
#endif
}

bool FreeCoreTeam::Sample(ProcessorTicks& ticks, double& ownTicks) const {
  std::ifstream stat("/proc/stat");
  const std::optional<ProcessorTicks> read = ReadProcessorTicks(stat, mask_);
  if (!read) return false;
  ticks = *read;
  ownTicks = ProcessSeconds() * ticksPerSecond_;
  return true;
}

void FreeCoreTeam::Follow() {
  if (!follows_) return;
  const auto now = std::chrono::steady_clock::now();
  if (sampled_ && std::chrono::duration<double>(now - lastTime_).count() < kSampleSeconds) return;
  ProcessorTicks ticks;
  double ownTicks = 0;
  if (!Sample(ticks, ownTicks)) {
    follows_ = false;  // no /proc/stat to be read: the team keeps its count
    return;
  }
  if (sampled_) {
    SetTeam(TeamOnFreeCores(last_, ticks, ownTicks - lastOwnTicks_, requested_));
  }
  sampled_ = true;
  last_ = ticks;
  lastOwnTicks_ = ownTicks;
  lastTime_ = now;
}

}  // namespace quellix

// Runs the whole model on a large example catchment, with every module on, in daily and in
// hourly steps, and prints for each: cell-steps per second with one thread and with all threads,
// the speed-up, the time of every call of a step (the interpolation, radiation correction,
// evapotranspiration, snow, interception, infiltration and soil, routing, ...) and of the
// outputs, the start-up, and the peak memory beside the bytes of the grids the run holds. With a
// team, as many one-thread runs as it has threads then run at once, each in a copy of the
// catchment folder: how much a core slows when the others work too bounds any team's speed-up.
//
//   quellix_bench_model <quellixrun> <generate_catchment> <work folder>
//                       [columns rows stations days hourly-days threads]
//
// threads: the team of the parallel runs, by default every hardware thread.
//
// The runs are made by this program itself, in a fresh child process each, with the step timer
// installed (quellixrun never installs it); one run of quellixrun shows that the timed runs are
// as fast as the program.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "bench/bench_support.h"
#include "framework/grids/memory_handling.h"
#include "framework/parallel.h"
#include "framework/step_timer.h"

namespace {

namespace fs = std::filesystem;
using quellix::StepPart;

constexpr const char* kTimedRun = "--timed-run";

// Targets of the project (measured here, never asserted in tests).
constexpr double kCellStepsGoal = 5e6;           // whole model, one thread, either cadence
constexpr double kCellStepsHourly = 3.5e6;       // the least, one thread
constexpr double kCellStepsDaily = 2.5e6;
constexpr double kSpeedUpPerCore = 0.625;        // the least: 5 on 8 cores
constexpr double kSpeedUpGoalPerCore = 0.75;     // of the physical cores
constexpr double kSerialShare = 0.06;            // of the step
constexpr double kOutputShare = 0.12;            // of the run, at the example's output settings
constexpr double kStartUpSeconds = 1.0;
constexpr double kMemoryPerGridByte = 1.3;       // peak memory over the grid bytes

struct Measure {
  int status = -1;
  double seconds = 0;  // the whole process
  double cpuSeconds = 0;  // on every thread of the process, user and system
  long peakKilobytes = 0;
  double runSeconds = 0;  // start-up, steps and tear-down, as the timer saw them
  double stepSeconds = 0;
  long steps = 0;
  double gridBytes = 0;  // the most bytes of matrices held at once
  double part[quellix::kStepPartCount] = {};
  double stepCpuSeconds = 0;  // the main thread's, over the steps
  double partCpu[quellix::kStepPartCount] = {};
  // CPU time of the main thread and of the other threads still alive at the end of the run (the
  // OpenMP team; the output writer has ended by then).
  double mainCpuSeconds = 0, teamCpuSeconds = 0;
  int teamThreads = 0;
};

// User and system CPU seconds of every thread of this process: the main thread's, the sum of
// the others' and their count.
void ThreadCpuSeconds(double& main, double& others, int& count) {
  main = others = 0;
  count = 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command in parentheses: state is field 3, utime 14, stime 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14) utime = std::atof(field.c_str());
      if (k == 15) stime = std::atof(field.c_str());
    }
    const double seconds = (utime + stime) / tick;
    if (task.path().filename() == self) {
      main = seconds;
    } else {
      others += seconds;
      ++count;
    }
  }
}

// Fills in the environment a child runs with: the thread count, and the wait of idle threads
// that quellixrun chooses before its runtime starts.
void PrepareThreads(int threads) {
  if (threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  quellix::ChooseThreadWaitPolicy();
}

// A child started and not yet waited for.
struct Child {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;
};

// Starts program with arguments in folder, its output discarded.
Child StartChild(const std::string& program, const std::vector<std::string>& arguments,
                 const fs::path& folder, int threads) {
  // What is buffered would be written again by the child.
  std::cout.flush();
  std::fflush(stdout);
  Child child;
  child.start = std::chrono::steady_clock::now();
  child.pid = ::fork();
  if (child.pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    PrepareThreads(threads);
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

Measure WaitChild(const Child& child) {
  Measure m;
  if (child.pid < 0) return m;
  int status = 0;
  rusage usage{};
  ::wait4(child.pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
  m.peakKilobytes = usage.ru_maxrss;
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

Measure RunChild(const std::string& program, const std::vector<std::string>& arguments,
                 const fs::path& folder, int threads) {
  return WaitChild(StartChild(program, arguments, folder, threads));
}

// The child's side of a timed run: the model run in this process with the timer installed, the
// timer's figures written to the result file.
int TimedRun(const std::string& control, const std::string& resultFile) {
  quellix::bench::NullBuffer nothing;
  std::ostream console(&nothing);
  std::istringstream input;
  quellix::StepTimer timer;
  quellix::InstallStepTimer(&timer);
  std::string name = "quellixrun";
  std::string file = control;
  char* argv[] = {name.data(), file.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  const int code = quellix::RunProgram(2, argv, console, input);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  quellix::InstallStepTimer(nullptr);
  double mainCpu = 0, teamCpu = 0;
  int team = 0;
  ThreadCpuSeconds(mainCpu, teamCpu, team);
  std::ofstream out(resultFile);
  out.precision(9);
  out << seconds << " " << timer.StepSeconds() << " " << timer.Steps() << " "
      << static_cast<double>(quellix::MatrixBytesPeak()) << " " << mainCpu << " " << teamCpu
      << " " << team << " " << timer.StepCpuSeconds() << "\n";
  for (std::size_t k = 0; k < quellix::kStepPartCount; ++k) {
    out << timer.Seconds(static_cast<StepPart>(k)) << " "
        << timer.CpuSeconds(static_cast<StepPart>(k)) << "\n";
  }
  return out ? code : 1;
}

fs::path ResultFile(const fs::path& folder) { return folder / "out" / "step_times.txt"; }

Child StartTimed(const std::string& self, const fs::path& folder, const std::string& control,
                 int threads) {
  fs::remove(ResultFile(folder));
  return StartChild(self, {kTimedRun, control, ResultFile(folder).string()}, folder, threads);
}

Measure WaitTimed(const Child& child, const fs::path& folder) {
  Measure m = WaitChild(child);
  std::ifstream in(ResultFile(folder));
  if (!(in >> m.runSeconds >> m.stepSeconds >> m.steps >> m.gridBytes >> m.mainCpuSeconds >>
        m.teamCpuSeconds >> m.teamThreads >> m.stepCpuSeconds)) {
    m.status = m.status != 0 ? m.status : 1;
  }
  for (std::size_t k = 0; k < quellix::kStepPartCount; ++k) in >> m.part[k] >> m.partCpu[k];
  return m;
}

Measure Timed(const std::string& self, const fs::path& folder, const std::string& control,
              int threads) {
  return WaitTimed(StartTimed(self, folder, control, threads), folder);
}

double Part(const Measure& m, StepPart part) { return m.part[static_cast<std::size_t>(part)]; }
double PartCpu(const Measure& m, StepPart part) {
  return m.partCpu[static_cast<std::size_t>(part)];
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Grid and catchment cells of the zone grid (a binary grid: 12 float header values, then rows).
std::pair<double, double> Cells(const fs::path& zoneGrid) {
  std::ifstream in(zoneGrid, std::ios::binary);
  float header[12] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const long cells = static_cast<long>(header[0]) * static_cast<long>(header[1]);
  std::vector<float> values(static_cast<std::size_t>(std::max(0L, cells)));
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  const double inside = static_cast<double>(
      std::count_if(values.begin(), values.end(), [&](float v) { return v != header[5]; }));
  return {static_cast<double>(cells), inside};
}

// The step length of the control file's evapotranspiration module, in minutes.
int StepMinutes(const std::string& control) {
  std::smatch found;
  return std::regex_search(control, found,
                           std::regex("\\[evapotranspiration\\]\n[0-9]+[^\n]*\n([0-9]+)"))
             ? std::stoi(found[1].str())
             : 0;
}

// The same run without grid or statistics outputs: every write code after a grid name and every
// statistics code set to 0.
std::string WithoutOutputs(const std::string& control) {
  std::string quiet =
      std::regex_replace(control, std::regex("(\\.grd\n)[0-9]+([ \t\n])"), "$010$2");
  return std::regex_replace(quiet, std::regex("(\\.sta) [0-9]+\n"), "$1 0\n");
}

struct Cadence {
  const char* name;  // "daily", "hourly"
  int minutes;
  std::string days;
};

struct Results {
  Measure single, all, quiet;
  std::vector<Measure> sideBySide;  // one-thread runs at once, one per thread of the team
  double gridCells = 0, catchmentCells = 0;
};

void PrintParts(const Results& r, int threads) {
  static const StepPart kShown[] = {
      StepPart::kPrecipitationCorrection, StepPart::kInterpolation,
      StepPart::kInterpolationOutputs,    StepPart::kVegetation,
      StepPart::kPeriodicGrids,           StepPart::kRadiation,
      StepPart::kPotentialEvapotranspiration, StepPart::kSnow,
      StepPart::kSnowEvaporation,         StepPart::kInterception,
      StepPart::kSoil,                    StepPart::kRealEvapotranspiration,
      StepPart::kRouting,                 StepPart::kStepGrids,
      StepPart::kNextRecord};
  const double steps = static_cast<double>(std::max(1L, r.single.steps));
  // Wall times, and the CPU time of the one-thread run (its work, whatever the machine's load);
  // share: of that CPU time; outputs: the share of the part that the run without outputs saves.
  std::printf("  %-30s %9s %9s %9s %8s %7s %10s %8s\n", "ms per step", "1 thread", "1 (CPU)",
              (std::to_string(threads) + " thr.").c_str(), "speed-up", "share", "no output",
              "outputs");
  auto line = [&](const char* name, double one, double oneCpu, double many, double quiet) {
    std::printf("  %-30s %9.1f %9.1f %9.1f %8.2f %6.1f%% %10.1f %7.1f%%\n", name,
                1e3 * one / steps, 1e3 * oneCpu / steps, 1e3 * many / steps,
                many > 0 ? one / many : 0.0,
                r.single.stepCpuSeconds > 0 ? 100 * oneCpu / r.single.stepCpuSeconds : 0.0,
                1e3 * quiet / steps, many > 0 ? 100 * (many - quiet) / many : 0.0);
  };
  double one = 0, oneCpu = 0, many = 0, quiet = 0;
  for (StepPart part : kShown) {
    line(quellix::StepPartName(part), Part(r.single, part), PartCpu(r.single, part),
         Part(r.all, part), Part(r.quiet, part));
    one += Part(r.single, part);
    oneCpu += PartCpu(r.single, part);
    many += Part(r.all, part);
    quiet += Part(r.quiet, part);
  }
  line("between the calls", r.single.stepSeconds - one, r.single.stepCpuSeconds - oneCpu,
       r.all.stepSeconds - many, r.quiet.stepSeconds - quiet);
  line("whole step", r.single.stepSeconds, r.single.stepCpuSeconds, r.all.stepSeconds,
       r.quiet.stepSeconds);
  auto once = [&](const char* name, std::initializer_list<StepPart> parts) {
    double a = 0, b = 0, c = 0, d = 0;
    for (StepPart part : parts) {
      a += Part(r.single, part);
      b += PartCpu(r.single, part);
      c += Part(r.all, part);
      d += Part(r.quiet, part);
    }
    std::printf("  %-30s %9.2f %9.2f %9.2f %8s %7s %10.2f   (s, once per run)\n", name, a, b, c,
                "", "", d);
  };
  once("start-up", {StepPart::kStartUp});
  once("writer's last files, tear-down", {StepPart::kWaitForWriter, StepPart::kTearDown});
}

// Other programs on the machine take cores from the runs.
std::string Load() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 3) return "load average unknown";
  char text[80];
  std::snprintf(text, sizeof text, "load average %.1f %.1f %.1f", load[0], load[1], load[2]);
  return text;
}

// Kilobytes of memory the system can give without swapping (0 when unknown).
long AvailableKilobytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key >> value >> unit) {
    if (key == "MemAvailable:") return value;
  }
  return 0;
}

// One-thread runs of the catchment, as many at once as the team has threads, each in a copy of
// its folder (a run writes its outputs, states and derived grids there): how much slower a core
// gets when the others work too, with nothing shared between the runs. A team that does the
// same work cannot speed a step up more than that allows. The copies are removed afterwards.
std::vector<Measure> SideBySide(const std::string& self, const fs::path& folder,
                                const std::string& control, int copies) {
  const fs::path root = folder / "side-by-side";
  fs::remove_all(root);
  std::vector<fs::path> folders;
  for (int k = 1; k <= copies; ++k) {
    const fs::path copy = root / std::to_string(k);
    fs::create_directories(copy / "out");
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("out", 0) == 0 || name == "side-by-side" || name == "modell.log") continue;
      fs::copy(entry.path(), copy / name, fs::copy_options::recursive);
    }
    folders.push_back(copy);
  }
  // Everything that may fail comes before the first run starts (the copies are fresh: no result
  // file to remove); once one has, every run is waited for.
  std::vector<Child> children;
  std::vector<Measure> runs;
  children.reserve(folders.size());
  runs.reserve(folders.size());
  for (const fs::path& copy : folders) {
    children.push_back(StartChild(self, {kTimedRun, control, ResultFile(copy).string()}, copy, 1));
  }
  for (std::size_t k = 0; k < children.size(); ++k) {
    runs.push_back(WaitTimed(children[k], folders[k]));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return runs;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintSummary(const Cadence& cadence, const Results& r, int threads) {
  const double cellSteps = r.gridCells * static_cast<double>(r.single.steps);
  const double perCoreStep = cellSteps / r.single.stepSeconds;
  const double perCoreRun = cellSteps / r.single.seconds;
  const double perCoreCpu = cellSteps / r.single.stepCpuSeconds;
  const double speedUp = r.single.stepSeconds / r.all.stepSeconds;
  std::printf("  cell-steps/s over the steps: %.3g on 1 thread, %.3g on %d threads; over the whole "
              "run (start-up and tear-down too): %.3g and %.3g\n",
              perCoreStep, cellSteps / r.all.stepSeconds, threads, perCoreRun,
              cellSteps / r.all.seconds);
  std::printf("  cell-steps/s per core on 1 thread from its CPU time over the steps (the machine's "
              "load taken out): %.3g\n",
              perCoreCpu);
  const double least =
      std::strcmp(cadence.name, "hourly") == 0 ? kCellStepsHourly : kCellStepsDaily;
  std::printf("  target at least %.1f M cell-steps/s per core on one thread, %s (goal %.0f M): %s "
              "(%.0f %% of the goal by the wall time, %.0f %% by the CPU time)\n",
              least / 1e6, cadence.name, kCellStepsGoal / 1e6, Verdict(perCoreCpu >= least),
              100 * perCoreStep / kCellStepsGoal, 100 * perCoreCpu / kCellStepsGoal);
  std::printf("  speed-up of the step with %d threads: %.2f (%.2f per thread); target at least "
              "%.2f (goal %.2f): %s\n",
              threads, speedUp, speedUp / threads, kSpeedUpPerCore * threads,
              kSpeedUpGoalPerCore * threads, Verdict(speedUp >= kSpeedUpPerCore * threads));
  if (!r.sideBySide.empty()) {
    double seconds = 0, cpu = 0;
    bool failed = false;
    for (const Measure& m : r.sideBySide) {
      failed = failed || m.status != 0 || m.steps != r.single.steps;
      seconds += m.stepSeconds;
      cpu += m.stepCpuSeconds;
    }
    const double runs = static_cast<double>(r.sideBySide.size());
    if (failed) {
      std::printf("  side by side: a one-thread run of the %d at once failed\n", threads);
    } else {
      const double slower = seconds / runs / r.single.stepSeconds;
      const double ceiling = runs / slower;
      std::printf("  side by side: %d one-thread runs at once, each %.2f times the step time of "
                  "one alone (%.2f times its CPU time): %d threads doing that work can speed a "
                  "step up by at most %.2f on this machine; the team reaches %.0f %% of that\n",
                  threads, slower, cpu / runs / r.single.stepCpuSeconds, threads, ceiling,
                  100 * speedUp / ceiling);
    }
  }
  // On a busy machine the team waits for cores: a team that does no more work than one thread
  // (CPU time about the same) loses its speed to the other programs, not to its own loops.
  std::printf("  CPU time of the whole run: %.1f s on 1 thread, %.1f s on %d threads (%.2f cores "
              "busy on average)\n",
              r.single.cpuSeconds, r.all.cpuSeconds, threads, r.all.cpuSeconds / r.all.seconds);
  if (threads > 1) {
    // The serial share s of a step: t(n) = t(1) (s + (1 - s) / n), solved for s (Karp and Flatt).
    const double share = (1.0 / speedUp - 1.0 / threads) / (1.0 - 1.0 / threads);
    std::printf("  serial share of the step (Karp-Flatt, from the wall times): %.1f %%; target at "
                "most %.0f %%: %s\n",
                100 * share, 100 * kSerialShare, Verdict(share <= kSerialShare));
    // By CPU time, which the load does not stretch: the main thread of the team does the serial
    // part S of the one-thread work W and its 1/n of the rest, so its CPU time over the steps is
    // S + (W - S) / n.
    const double work = r.single.stepCpuSeconds;
    const double serialCpu =
        (r.all.stepCpuSeconds - work / threads) / (1.0 - 1.0 / threads);
    const double cpuShare = work > 0 ? std::max(0.0, serialCpu) / work : 0;
    std::printf("  serial share of the step by CPU time (the main thread's against one thread's): "
                "%.1f %%; target at most %.0f %%: %s\n",
                100 * cpuShare, 100 * kSerialShare, Verdict(cpuShare <= kSerialShare));
  }
  if (r.all.teamThreads > 0) {
    // From CPU times, which other programs do not stretch: each of the n - 1 team threads does
    // about 1/n of the parallel loops, the main thread its own 1/n and everything serial.
    const double n = r.all.teamThreads + 1;
    const double parallel = r.all.teamCpuSeconds * n / (n - 1);
    const double serial = std::max(0.0, r.all.mainCpuSeconds - parallel / n);
    const double share = serial / (serial + parallel);
    std::printf("  serial work (CPU time of the main thread beyond its share of the loops, start-up "
                "and tear-down included): %.1f s of %.1f s, %.0f %%; the most a team of %.0f can "
                "speed the run up: %.2f\n",
                serial, serial + parallel, 100 * share, n, 1 / (share + (1 - share) / n));
  }
  const double outputs = (r.all.seconds - r.quiet.seconds) / r.all.seconds;
  // By CPU time as well (the writer's thread included), which the load does not stretch.
  const double outputsCpu = (r.all.cpuSeconds - r.quiet.cpuSeconds) / r.all.cpuSeconds;
  std::printf("  outputs (the run with every output against the run without, %d threads): "
              "%.2f s of %.2f s, %.1f %% of the run; by CPU time %.1f %%; target at most %.0f %%: "
              "%s by the wall time, %s by the CPU time\n",
              threads, r.all.seconds - r.quiet.seconds, r.all.seconds, 100 * outputs,
              100 * outputsCpu, 100 * kOutputShare, Verdict(outputs <= kOutputShare),
              Verdict(outputsCpu <= kOutputShare));
  std::printf("  start-up (tables, grids, module set-up): %.2f s on 1 thread, %.2f s on %d "
              "threads, %.1f %% of the %d-thread run; target at most %.1f s: %s\n",
              Part(r.single, StepPart::kStartUp), Part(r.all, StepPart::kStartUp), threads,
              100 * Part(r.all, StepPart::kStartUp) / r.all.seconds, threads, kStartUpSeconds,
              Verdict(Part(r.all, StepPart::kStartUp) <= kStartUpSeconds));
  const double peak = static_cast<double>(std::max(r.single.peakKilobytes, r.all.peakKilobytes)) * 1024;
  const double grids = std::max(r.single.gridBytes, r.all.gridBytes);
  std::printf("  peak memory (resident) %.0f MB; grids held at once %.0f MB (%.0f bytes per "
              "grid cell): %.2f times the grid bytes; target at most %.1f: %s\n",
              peak / 1048576, grids / 1048576, grids / r.gridCells, grids > 0 ? peak / grids : 0.0,
              kMemoryPerGridByte, Verdict(grids > 0 && peak <= kMemoryPerGridByte * grids));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kTimedRun) == 0) return TimedRun(argv[2], argv[3]);
  if (argc < 4) {
    std::cerr << "usage: quellix_bench_model <quellixrun> <generate_catchment> <work folder> "
                 "[columns rows stations days hourly-days threads]\n";
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const std::string generator = fs::absolute(argv[2]).string();
  const fs::path root = fs::absolute(argv[3]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string columns = argc > 4 ? argv[4] : "1000";
  const std::string rows = argc > 5 ? argv[5] : "1000";
  const std::string stations = argc > 6 ? argv[6] : "12";
  const Cadence cadences[] = {{"daily", 1440, argc > 7 ? argv[7] : "30"},
                              {"hourly", 60, argc > 8 ? argv[8] : "3"}};
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = argc > 9 ? std::max(1, std::atoi(argv[9])) : hardware;
  std::printf("quellix model benchmark: %s x %s cells, %s stations, every module on; %d hardware "
              "threads, runs on 1 and %d; %s\n",
              columns.c_str(), rows.c_str(), stations.c_str(), hardware, threads, Load().c_str());

  std::optional<Results> daily;
  for (const Cadence& cadence : cadences) {
    const fs::path folder = root / (std::string(cadence.name) + "-" + columns + "x" + rows + "-" +
                                    stations + "-" + cadence.days);
    if (!fs::exists(folder / "catchment.cntrl")) {
      fs::create_directories(root);
      std::vector<std::string> arguments = {folder.string(), columns, rows, stations, cadence.days};
      if (cadence.minutes != 1440) arguments.push_back(std::to_string(cadence.minutes));
      if (RunChild(generator, arguments, root, 0).status != 0) {
        std::cerr << "the generator failed for the " << cadence.name << " catchment\n";
        return 1;
      }
    }
    const std::string control = ReadText(folder / "catchment.cntrl");
    const int minutes = StepMinutes(control);
    if (minutes != cadence.minutes) {
      std::printf("\n%s: the generator wrote steps of %d minutes, not %d; skipped\n", cadence.name,
                  minutes, cadence.minutes);
      fs::remove_all(folder);
      continue;
    }
    WriteText(folder / "quiet.cntrl", WithoutOutputs(control));
    fs::create_directories(folder / "out");

    Results r;
    std::tie(r.gridCells, r.catchmentCells) = Cells(folder / "zones.grd");
    r.single = Timed(self, folder, "catchment.cntrl", 1);
    r.all = Timed(self, folder, "catchment.cntrl", threads);
    r.quiet = Timed(self, folder, "quiet.cntrl", threads);
    if (threads > 1) {
      // Each copy holds what one run holds; swapping would measure the disk.
      const long needed = static_cast<long>(threads) * r.single.peakKilobytes * 5 / 4;
      if (AvailableKilobytes() >= needed) {
        try {
          r.sideBySide = SideBySide(self, folder, "catchment.cntrl", threads);
        } catch (const fs::filesystem_error& error) {
          std::printf("\n%s: the copies for the runs side by side failed: %s\n", cadence.name,
                      error.what());
          std::error_code ignored;
          fs::remove_all(folder / "side-by-side", ignored);
        }
      } else {
        std::printf("\n%s: too little free memory for %d one-thread runs side by side (%ld MB "
                    "needed)\n",
                    cadence.name, threads, needed / 1024);
      }
    }
    if (r.single.status != 0 || r.all.status != 0 || r.quiet.status != 0 || r.single.steps < 1) {
      std::cerr << "a " << cadence.name << " run failed (exit status " << r.single.status << ", "
                << r.all.status << ", " << r.quiet.status << ")\n";
      return 1;
    }
    std::printf("\n%s: %ld steps of %d minutes on %.0f grid cells (%.0f in the catchment); the "
                "whole run %.1f s on 1 thread, %.1f s on %d threads\n",
                cadence.name, r.single.steps, minutes, r.gridCells, r.catchmentCells,
                r.single.seconds, r.all.seconds, threads);
    PrintParts(r, threads);
    PrintSummary(cadence, r, threads);
    std::printf("  %s after the %s runs\n", Load().c_str(), cadence.name);
    if (cadence.minutes == 1440) {
      daily = r;
      // quellixrun itself, as a user runs it: as fast as the timed run in this program.
      const Measure program_run = RunChild(program, {"catchment.cntrl"}, folder, threads);
      if (program_run.status != 0) {
        std::cerr << "quellixrun failed with exit status " << program_run.status << "\n";
        return 1;
      }
      std::printf("  quellixrun on %d threads: %.1f s (the timed run: %.1f s)\n", threads,
                  program_run.seconds, r.all.seconds);
    }
  }
  return 0;
}

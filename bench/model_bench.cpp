// Runs the whole model on a large example catchment and prints cell-steps per second with one
// thread and with all threads, the speed-up, the serial share of a step, the share of time the
// outputs and the start-up take, and the peak memory beside the bytes of the run's grids.
//
//   quellix_bench_model <quellixrun> <generate_catchment> <work folder> [columns rows stations days]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "framework/memory_handling.h"

namespace {

namespace fs = std::filesystem;

struct Measure {
  double seconds = 0;
  double quietSeconds = 0;    // the same run without outputs
  double startUpSeconds = 0;  // start-up and one step
  long peakKilobytes = 0;
  int status = -1;
};

// Runs program with arguments in folder, its output discarded, under the given thread count.
Measure Run(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& folder, int threads) {
  // What is buffered would be written again by the child.
  std::cout.flush();
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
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
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKilobytes = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Bytes of the grids a run holds, estimated from the files: every grid file of the catchment
// (inputs, and the derived grids the start-up writes next to them) held as 4-byte cells, and one
// result grid per meteorological input.
double GridBytes(const fs::path& folder, double cells, int inputs) {
  double bytes = 4 * cells * inputs;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), folder);
    if (*relative.begin() == "out" || *relative.begin() == "stations") continue;
    const std::string name = item.path().filename().string();
    if (name.size() > 4 && (item.path().extension() == ".grd" || name.find(".$") != std::string::npos)) {
      bytes += static_cast<double>(item.file_size());
    }
  }
  return bytes;
}

// The most bytes of grid cells (the model's matrices) the run of control in folder holds at
// once: the run is made in a child process of this program, whose library counts them.
double GridBytesOfRun(const fs::path& folder, const std::string& control) {
  std::cout.flush();
  std::fflush(stdout);
  int channel[2];
  if (::pipe(channel) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    std::string name = "quellixrun";
    std::string file = control;
    char* argv[] = {name.data(), file.data(), nullptr};
    const int code = quellix::RunProgram(2, argv, std::cout, std::cin);
    const double peak = static_cast<double>(quellix::MatrixBytesPeak());
    const ssize_t written = ::write(channel[1], &peak, sizeof peak);
    ::_exit(code == 0 && written == sizeof peak ? 0 : 1);
  }
  ::close(channel[1]);
  double peak = 0;
  const bool read = ::read(channel[0], &peak, sizeof peak) == sizeof peak;
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: quellix_bench_model <quellixrun> <generate_catchment> <work folder> "
                 "[columns rows stations days]\n";
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const std::string generator = fs::absolute(argv[2]).string();
  const fs::path folder = fs::absolute(argv[3]);
  const std::string columns = argc > 4 ? argv[4] : "1000";
  const std::string rows = argc > 5 ? argv[5] : "1000";
  const std::string stations = argc > 6 ? argv[6] : "12";
  const std::string days = argc > 7 ? argv[7] : "200";

  if (!fs::exists(folder / "catchment.cntrl")) {
    std::cout << "generating the example (" << columns << " x " << rows << " cells, " << stations
              << " stations, " << days << " days) in " << folder << "\n";
    if (Run(generator, {folder.string(), columns, rows, stations, days}, folder.parent_path(), 0)
            .status != 0) {
      std::cerr << "the generator failed\n";
      return 1;
    }
  }
  // The same run without grid or statistics outputs, and one of a single day (start-up only).
  const std::string control = ReadText(folder / "catchment.cntrl");
  std::string quiet = std::regex_replace(
      control, std::regex("\n[0-9]+( +write code of the result grid)"), "\n0$1");
  quiet = std::regex_replace(quiet, std::regex("(\\.sta) [0-9]+\n"), "$1 0\n");
  WriteText(folder / "quiet.cntrl", quiet);
  const std::regex endDate("(24 +end hour\n)[0-9]+\n[0-9]+\n[0-9]+\n");
  WriteText(folder / "oneday.cntrl", std::regex_replace(quiet, endDate, "$011\n1\n2001\n"));
  // Two days with every output: the grids of a run and the writer's copies of them.
  WriteText(folder / "twodays.cntrl", std::regex_replace(control, endDate, "$012\n1\n2001\n"));

  const double cells = std::stod(columns) * std::stod(rows);
  const double steps = std::stod(days);
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fs::create_directories(folder / "out");

  std::smatch count;
  const std::string inputs =
      std::regex_search(control, count, std::regex("\\[meteo_data_count\\]\n([0-9]+)"))
          ? count[1].str()
          : "?";
  std::cout << "quellixrun on " << columns << " x " << rows << " cells, " << inputs
            << " inputs, " << days
            << " daily steps; " << all << " hardware threads\n\n";
  Measure single, parallel, quietRun, startUp;
  for (int threads : {1, all}) {
    const Measure full = Run(program, {"catchment.cntrl"}, folder, threads);
    const Measure noOutputs = Run(program, {"quiet.cntrl"}, folder, threads);
    const Measure oneDay = Run(program, {"oneday.cntrl"}, folder, threads);
    if (full.status != 0 || noOutputs.status != 0 || oneDay.status != 0) {
      std::cerr << "a run failed (exit status " << full.status << ", " << noOutputs.status << ", "
                << oneDay.status << ")\n";
      return 1;
    }
    std::printf("%2d thread%s: %7.2f s, %10.3g cell-steps/s; without outputs %7.2f s; "
                "start-up and one step %6.2f s; peak memory %ld MB\n",
                threads, threads == 1 ? " " : "s", full.seconds, cells * steps / full.seconds,
                noOutputs.seconds, oneDay.seconds, full.peakKilobytes / 1024);
    if (threads == 1) {
      single = full;
      single.quietSeconds = noOutputs.seconds;
      single.startUpSeconds = oneDay.seconds;
    } else {
      parallel = full;
      quietRun = noOutputs;
      startUp = oneDay;
    }
  }
  std::printf("\nspeed-up with %d threads: %.2f (%.2f per thread); per core on one thread %.3g "
              "cell-steps/s\n",
              all, single.seconds / parallel.seconds, single.seconds / parallel.seconds / all,
              cells * steps / single.seconds);
  // The serial share s of a step from the runs without outputs, start-up taken off:
  // t(n) = t(1) (s + (1 - s) / n), solved for s (Karp and Flatt).
  const double oneStep = single.quietSeconds - single.startUpSeconds;
  const double allStep = quietRun.seconds - startUp.seconds;
  if (oneStep > 0 && allStep > 0 && all > 1) {
    const double share = (allStep / oneStep - 1.0 / all) / (1.0 - 1.0 / all);
    std::printf("serial share of a step (from the 1- and %d-thread runs without outputs): %.0f %%\n",
                all, 100 * share);
  }
  std::printf("share of the run (%d threads) spent writing grids and statistics: %.0f %%\n", all,
              100 * (parallel.seconds - quietRun.seconds) / parallel.seconds);
  std::printf("share of the run (%d threads) spent in the start-up (reading grids and tables): "
              "%.0f %%\n",
              all, 100 * startUp.seconds / parallel.seconds);
  const int inputCount = inputs == "?" ? 0 : std::stoi(inputs);
  const double fileEstimate = GridBytes(folder, cells, inputCount);
  const double gridBytes = GridBytesOfRun(folder, "twodays.cntrl");
  const double peak = static_cast<double>(std::max(single.peakKilobytes, parallel.peakKilobytes)) * 1024;
  // Resident memory counts only the pages a run has touched: a grid that is allocated and never
  // written takes none.
  std::printf("peak memory (resident) %.0f MB; grids the run holds at once %.0f MB (the input "
              "files and result grids alone: %.0f MB): %.2f times the grid bytes\n",
              peak / 1048576, gridBytes / 1048576, fileEstimate / 1048576,
              gridBytes > 0 ? peak / gridBytes : 0.0);
  return 0;
}

// Speed of the per-step interpolation of a meteorological input: cells x stations per second of
// inverse distance (method 1) and nearest station (method 4) for 10^4 to 10^6 cells and 10 to 1000
// stations, on one thread and on all threads, and the parallel speed-up. Every grid runs on a team
// here, also below the cell count from which the model's row loops go parallel
// (framework/parallel.h): where the speed-up passes 1 is that count.
//
// quellix_bench_interpolation [seconds per measurement, default 0.5]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>

#include <unistd.h>

#include "framework/parallel.h"
#include "framework/build_object.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_fixture.h"

namespace {

using quellix::meteointerpol;
using quellix::testing::MeteoSection;
using quellix::testing::MeteoWorld;
using quellix::testing::StationRecord;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

struct Folder {
  std::filesystem::path path;
  Folder() {
    path = std::filesystem::temp_directory_path() /
           ("quellix_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = (path / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
};

// Seconds per Interpolate of the start record on the given number of threads.
double SecondsPerStep(meteointerpol& input, int threads, double budget) {
  omp_set_num_threads(threads);
  int h, d, m, y;
  input.GetDate(h, d, m, y);
  input.Interpolate(h, d, m, y);  // warm-up
  int steps = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    input.Interpolate(h, d, m, y);
    ++steps;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / steps;
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  const int allThreads = omp_get_max_threads();
  quellix::parallelCells = 0;
  NullBuffer nothing;
  std::ostream quiet(&nothing);
  Folder folder;

  std::printf("interpolation of one record: cells x stations per second (1e6/s)\n");
  std::printf("%-8s %9s %9s %14s %14s %9s\n", "method", "cells", "stations", "1 thread",
              (std::to_string(allThreads) + " threads").c_str(), "speed-up");
  for (int side : {50, 100, 141, 316, 1000}) {
    MeteoWorld world(side, side, 100000, 200000, 50);
    const double width = side * 50.0;
    for (int stations : {10, 100, 1000}) {
      quellix::testing::MeteoSection section;
      std::vector<double> altitude, x, y;
      StationRecord record{world.start, {}};
      for (int i = 0; i < stations; ++i) {
        altitude.push_back(300 + i % 700);
        x.push_back(world.xll + std::fmod(i * 7919.31, width));
        y.push_back(world.yll + std::fmod(i * 6007.77, width));
        record.values.push_back(std::sin(i * 0.37) * 12 + 5);
      }
      const std::string stationFile = folder.Write(
          "stations.txt", quellix::testing::StationFileText(altitude, x, y, {record}));
      for (int method : {1, 4}) {
        section.method = method;
        section.stationLines = {stationFile};
        const std::string control = folder.Write("run.$$$", section.Text());
        int code = 0;
        auto input = quellix::BuildWithCode<meteointerpol>(code, world.Arguments(quiet, control),
                                                           section.name);
        if (code != 0) {
          std::fprintf(stderr, "the input could not be built (code %d)\n", code);
          return code;
        }
        const double work = static_cast<double>(side) * side * stations;
        const double one = SecondsPerStep(*input, 1, budget);
        const double all = SecondsPerStep(*input, allThreads, budget);
        std::printf("%-8s %9d %9d %14.1f %14.1f %9.2f\n", method == 1 ? "idw" : "thiessen",
                    side * side, stations, work / one / 1e6, work / all / 1e6, one / all);
        std::fflush(stdout);
        input->FreeMemory();
      }
    }
  }
  omp_set_num_threads(allThreads);
  return 0;
}

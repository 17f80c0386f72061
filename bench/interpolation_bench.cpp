// Speed of the per-step interpolation of a meteorological input: cells x stations per second of
// inverse distance (method 1) and nearest station (method 4) for 10^4 to 10^6 cells and 10 to 1000
// stations, on one thread and on all threads, and the parallel speed-up; and, on one thread, the
// speed of the whole step over that of a plain loop written here over the same cells and stations
// (power-2 inverse distance, nearest station): the share of what the machine gives that the
// model's step reaches; and bicubic splines and bilinear with and without zone statistics. Every grid runs on a team here, also below the cell count from which the
// model's row loops go parallel (framework/parallel.h): where the speed-up passes 1 is that count.
//
// quellix_bench_interpolation [seconds per measurement, default 0.5]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>

#include <unistd.h>

#include "bench/bench_support.h"
#include "framework/parallel.h"
#include "framework/build_object.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_fixture.h"

namespace {

using quellix::meteointerpol;
using quellix::testing::MeteoSection;
using quellix::testing::MeteoWorld;
using quellix::testing::StationRecord;

using quellix::bench::NullBuffer;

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

// The input of section, its control file written into folder; null (code set, a message on
// stderr) when it cannot be built.
std::unique_ptr<meteointerpol> BuildInput(MeteoWorld& world, std::ostream& quiet,
                                          const Folder& folder,
                                          const quellix::testing::MeteoSection& section,
                                          int& code) {
  const std::string control = folder.Write("run.$$$", section.Text());
  code = 0;
  auto input =
      quellix::BuildWithCode<meteointerpol>(code, world.Arguments(quiet, control), section.name);
  if (code != 0) {
    std::fprintf(stderr, "the input could not be built (code %d)\n", code);
    return nullptr;
  }
  // Built as the application builds its inputs: what they keep is taken from here on.
  world.table.CompleteSetUp();
  return input;
}

// Seconds per Interpolate of the start record on the given number of threads.
double SecondsPerStep(meteointerpol& input, int threads, double budget) {
  int h, d, m, y;
  input.GetDate(h, d, m, y);
  return quellix::bench::SecondsPerCall([&] { input.Interpolate(h, d, m, y); }, threads, budget);
}

// CPU seconds per Interpolate on one thread: on a shared machine the wall time of one thread
// measures the other programs as much as this one.
double CpuSecondsPerStep(meteointerpol& input, double budget) {
  int h, d, m, y;
  input.GetDate(h, d, m, y);
  omp_set_num_threads(1);
  input.Interpolate(h, d, m, y);  // warm-up
  int calls = 0;
  const std::clock_t start = std::clock();
  double elapsed = 0;
  do {
    input.Interpolate(h, d, m, y);
    ++calls;
    elapsed = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  } while (elapsed < budget);
  return elapsed / calls;
}

// Cell centres of the catchment (every cell of the bench world is in it), row-major.
struct Cells {
  std::vector<double> x, y;
};
Cells CellsOf(const MeteoWorld& world) {
  Cells cells;
  for (int row = 1; row <= world.rows; ++row) {
    for (int column = 1; column <= world.columns; ++column) {
      cells.x.push_back(world.coordX[row][column]);
      cells.y.push_back(world.coordY[row][column]);
    }
  }
  return cells;
}

// The plain loops: every cell over every station, sums in double, one thread.
void PlainInverseDistance(const Cells& cells, const std::vector<double>& x,
                          const std::vector<double>& y, const std::vector<double>& values,
                          std::vector<float>& out) {
  const std::size_t n = x.size();
  for (std::size_t c = 0; c < cells.x.size(); ++c) {
    double weights = 0, weighted = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double dx = x[i] - cells.x[c];
      const double dy = y[i] - cells.y[c];
      const double weight = 1.0 / (dx * dx + dy * dy);
      weights += weight;
      weighted += weight * values[i];
    }
    out[c] = static_cast<float>(weighted / weights);
  }
}

void PlainNearestStation(const Cells& cells, const std::vector<double>& x,
                         const std::vector<double>& y, const std::vector<double>& values,
                         std::vector<float>& out) {
  const std::size_t n = x.size();
  for (std::size_t c = 0; c < cells.x.size(); ++c) {
    double best = 1e300, value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double dx = x[i] - cells.x[c];
      const double dy = y[i] - cells.y[c];
      const double q = dx * dx + dy * dy;
      if (q <= best) {
        best = q;
        value = values[i];
      }
    }
    out[c] = static_cast<float>(value);
  }
}

// Bilinear between the four stations of a regular lattice (columns x rows stations, spacing
// apart from the lower-left one at x0, y0; values row-major from the south) around each cell.
void PlainBilinear(const Cells& cells, double x0, double y0, double spacing, int columns,
                   int rows, const std::vector<double>& values, std::vector<float>& out) {
  for (std::size_t c = 0; c < cells.x.size(); ++c) {
    const double u = (cells.x[c] - x0) / spacing;
    const double v = (cells.y[c] - y0) / spacing;
    const int i = std::clamp(static_cast<int>(u), 0, columns - 2);
    const int j = std::clamp(static_cast<int>(v), 0, rows - 2);
    const double s = u - i, t = v - j;
    const std::size_t k = static_cast<std::size_t>(j) * columns + i;
    out[c] = static_cast<float>(values[k] * (1 - s) * (1 - t) + values[k + 1] * s * (1 - t) +
                                values[k + columns] * (1 - s) * t +
                                values[k + columns + 1] * s * t);
  }
}

template <typename Loop>
double SecondsPerPlainLoop(Loop&& loop, double budget) {
  loop();  // warm-up
  int passes = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    loop();
    ++passes;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / passes;
}

// Stations on a square lattice of lattice x lattice over a grid of side x side cells of 50 m.
// The lattice reaches well beyond the grid on every side, so that every cell finds its four
// stations and none falls back to inverse distance.
struct Lattice {
  double spacing = 0, x0 = 0, y0 = 0;
  std::vector<double> altitude, x, y;
  StationRecord record;
};

Lattice LatticeOf(const MeteoWorld& world, int side, int lattice) {
  Lattice l;
  l.spacing = side * 50.0 / (lattice - 3.5);
  l.x0 = world.xll - 1.75 * l.spacing;
  l.y0 = world.yll - 1.75 * l.spacing;
  l.record = StationRecord{world.start, {}};
  for (int j = 0; j < lattice; ++j) {
    for (int i = 0; i < lattice; ++i) {
      l.altitude.push_back(300 + (i * 37 + j * 11) % 700);
      l.x.push_back(l.x0 + i * l.spacing);
      l.y.push_back(l.y0 + j * l.spacing);
      l.record.values.push_back(std::sin((i + j * lattice) * 0.37) * 12 + 5);
    }
  }
  return l;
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
  std::printf("%-8s %9s %9s %14s %14s %9s %14s %9s\n", "method", "cells", "stations",
              "1 thread", (std::to_string(allThreads) + " threads").c_str(), "speed-up",
              "plain loop", "share");
  for (int side : {50, 100, 141, 316, 1000}) {
    MeteoWorld world(side, side, 100000, 200000, 50);
    const double width = side * 50.0;
    const Cells cells = CellsOf(world);
    std::vector<float> plainOut(cells.x.size());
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
        int code = 0;
        auto input = BuildInput(world, quiet, folder, section, code);
        if (!input) return code;
        const double work = static_cast<double>(side) * side * stations;
        const double one = SecondsPerStep(*input, 1, budget);
        const double all = SecondsPerStep(*input, allThreads, budget);
        const double plain = SecondsPerPlainLoop(
            [&] {
              if (method == 1) {
                PlainInverseDistance(cells, x, y, record.values, plainOut);
              } else {
                PlainNearestStation(cells, x, y, record.values, plainOut);
              }
            },
            budget);
        std::printf("%-8s %9d %9d %14.1f %14.1f %9.2f %14.1f %9.2f\n",
                    method == 1 ? "idw" : "thiessen", side * side, stations, work / one / 1e6,
                    work / all / 1e6, one / all, work / plain / 1e6, plain / one);
        std::fflush(stdout);
        input->FreeMemory();
      }
    }
  }

  // Bilinear (method 5) on a lattice of stations: cells per second, as the work of a cell does
  // not grow with the stations.
  std::printf("\nbilinear interpolation of one record: cells per second (1e6/s)\n");
  std::printf("%-8s %9s %9s %14s %14s %9s %14s %9s\n", "method", "cells", "stations",
              "1 thread", (std::to_string(allThreads) + " threads").c_str(), "speed-up",
              "plain loop", "share");
  for (int side : {316, 1000}) {
    MeteoWorld world(side, side, 100000, 200000, 50);
    const Cells cells = CellsOf(world);
    std::vector<float> plainOut(cells.x.size());
    for (int lattice : {4, 10, 32}) {
      const Lattice l = LatticeOf(world, side, lattice);
      const double spacing = l.spacing, x0 = l.x0, y0 = l.y0;
      const StationRecord& record = l.record;
      quellix::testing::MeteoSection section;
      section.method = 5;
      section.stationLines = {folder.Write(
          "lattice.txt", quellix::testing::StationFileText(l.altitude, l.x, l.y, {record}))};
      int code = 0;
      auto input = BuildInput(world, quiet, folder, section, code);
      if (!input) return code;
      const double work = static_cast<double>(side) * side;
      const double one = SecondsPerStep(*input, 1, budget);
      const double all = SecondsPerStep(*input, allThreads, budget);
      const double plain = SecondsPerPlainLoop(
          [&] {
            PlainBilinear(cells, x0, y0, spacing, lattice, lattice, record.values, plainOut);
          },
          budget);
      std::printf("%-8s %9d %9d %14.1f %14.1f %9.2f %14.1f %9.2f\n", "bilinear", side * side,
                  lattice * lattice, work / one / 1e6, work / all / 1e6, one / all,
                  work / plain / 1e6, plain / one);
      std::fflush(stdout);
      input->FreeMemory();
    }
  }
  // Bicubic splines (method 7) and bilinear on the same lattices, each without and with the zone
  // statistics of the result: cells per second, as the spline pass and the statistics cost the
  // same per cell whatever the stations.
  std::printf("\nspline and bilinear with and without zone statistics: cells per second (1e6/s)\n");
  std::printf("%-8s %9s %9s %10s %14s %14s\n", "method", "cells", "stations", "statistics",
              "1 thread CPU", (std::to_string(allThreads) + " threads").c_str());
  for (int lattice : {10, 32}) {
    const int side = 1000;
    MeteoWorld world(side, side, 100000, 200000, 50);
    const Lattice l = LatticeOf(world, side, lattice);
    const std::string stationFile = folder.Write(
        "lattice.txt", quellix::testing::StationFileText(l.altitude, l.x, l.y, {l.record}));
    for (int method : {7, 5}) {
      for (int statistics : {0, 1002}) {
        quellix::testing::MeteoSection section;
        section.method = method;
        section.stationLines = {stationFile};
        section.statisticsFile = (folder.path / "statistics.txt").string();
        section.statisticsCode = statistics;
        int code = 0;
        auto input = BuildInput(world, quiet, folder, section, code);
        if (!input) return code;
        const double work = static_cast<double>(side) * side;
        const double one = CpuSecondsPerStep(*input, budget);
        const double all = SecondsPerStep(*input, allThreads, budget);
        std::printf("%-8s %9d %9d %10s %14.1f %14.1f\n", method == 7 ? "spline" : "bilinear",
                    side * side, lattice * lattice, statistics != 0 ? "on" : "off",
                    work / one / 1e6, work / all / 1e6);
        std::fflush(stdout);
        input->FreeMemory();
      }
    }
  }
  omp_set_num_threads(allThreads);
  return 0;
}

// Speed of the potential evapotranspiration step: Penman-Monteith with two vegetation layers on a
// catchment of 1000 x 1000 cells (an ellipse inside the grid, as the example catchment), hourly
// and daily steps, in catchment cells per second on one thread and on all threads, and the
// speed-up.
//
// quellix_bench_evapotranspiration [seconds per measurement, default 1] [side, default 1000]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/modules/evapotranspiration_fixture.h"

namespace {

using quellix::testing::EvapotranspirationGrids;
using quellix::testing::EvapotranspirationSection;

constexpr float kNodata = -9999;

// Inputs that vary from cell to cell, so that no branch is taken everywhere alike.
int FillCatchment(EvapotranspirationGrids& g, int side) {
  g.AddPenmanMonteithInputs(2);
  g.multilayer.assign(2, quellix::multilayerrecord(1));
  g.multilayer[1].layerCount = 2;
  const std::size_t cells = static_cast<std::size_t>(side) * side;
  std::vector<float> zones(cells);
  int inside = 0;
  for (int r = 1; r <= side; ++r) {
    for (int c = 1; c <= side; ++c) {
      const double u = (c - 0.5) / side - 0.5;
      const double v = (r - 0.5) / side - 0.5;
      const bool catchment = u * u / 0.23 + v * v / 0.21 <= 1;
      zones[static_cast<std::size_t>(r - 1) * side + c - 1] = catchment ? 1 : kNodata;
      inside += catchment ? 1 : 0;
    }
  }
  g.Add("[zone_grid]", zones);
  float** temperature = g.Grid("temperature");
  float** wind = g.Grid("wind_speed");
  float** elevation = g.Grid("[elevation_model]");
  float** leafArea = g.Grid("leaf_area_index2");
  for (int r = 1; r <= side; ++r) {
    for (int c = 1; c <= side; ++c) {
      const double x = std::sin(r * 0.013 + c * 0.021);
      temperature[r][c] = static_cast<float>(12 + 8 * x);
      wind[r][c] = static_cast<float>(2.5 + 1.5 * x);
      elevation[r][c] = static_cast<float>(800 + 600 * x);
      leafArea[r][c] = static_cast<float>(2 + x);
    }
  }
  return inside;
}

// Seconds per step over whole days of steps, on the given number of threads.
double SecondsPerStep(quellix::verdunstungsmodellklasse& module, int interval, int threads,
                      double budget) {
  omp_set_num_threads(threads);
  const int stepsPerDay = 1440 / interval;
  int steps = 0;
  int day = 1;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int step = 1; step <= stepsPerDay; ++step) {
      module.StepPotentialET(step * interval / 60, day, 6, 2001);
      ++steps;
    }
    day = day % 28 + 1;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / steps;
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1;
  const int side = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int allThreads = omp_get_max_threads();
  std::printf("potential evapotranspiration, Penman-Monteith, two layers, %d x %d cells\n", side,
              side);
  std::printf("%-8s %12s %16s %16s %9s\n", "steps", "cells", "1 thread (1e6/s)",
              (std::to_string(allThreads) + " threads (1e6/s)").c_str(), "speed-up");
  for (const int interval : {60, 1440}) {
    EvapotranspirationGrids g(side, side);
    const int cells = FillCatchment(g, side);
    if (interval > 720) g.Add("temperature_night", 8);
    EvapotranspirationSection section;
    section.interval = interval;
    // Amplitude 0: the day/night split runs but leaves the temperatures as they are, step after
    // step.
    int code = 0;
    auto module = g.Build(SectionText(section), code);
    if (code != 0) {
      std::fprintf(stderr, "the module could not be built (code %d)\n%s", code,
                   g.out.str().c_str());
      return code;
    }
    SecondsPerStep(*module, interval, allThreads, 0);  // warm-up
    const double one = SecondsPerStep(*module, interval, 1, budget);
    const double all = SecondsPerStep(*module, interval, allThreads, budget);
    std::printf("%-8s %12d %16.2f %16.2f %9.2f\n", interval == 60 ? "hourly" : "daily", cells,
                cells / one / 1e6, cells / all / 1e6, one / all);
    std::fflush(stdout);
    module->FreeMemory();
    g.out.str("");
  }
  omp_set_num_threads(allThreads);
  return 0;
}

// Speed of the potential evapotranspiration step (Penman-Monteith), the interception step and the
// real evapotranspiration with two vegetation layers on a catchment of 1000 x 1000 cells (an
// ellipse inside the grid, as the example catchment), hourly and daily steps, in catchment cells
// per second on one thread and on all threads, and the speed-up.
//
// quellix_bench_evapotranspiration [seconds per measurement, default 1] [side, default 1000]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/modules/interception_fixture.h"

namespace {

using quellix::testing::EvapotranspirationGrids;
using quellix::testing::EvapotranspirationSection;
using quellix::testing::InterceptionSection;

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
  float** rain = g.Add("precipitation", 0);
  float** storage = g.Add("soil_storage", 0.7f);
  float** available = g.Add("available_soil_moisture", 150);
  for (int r = 1; r <= side; ++r) {
    for (int c = 1; c <= side; ++c) {
      const double x = std::sin(r * 0.013 + c * 0.021);
      temperature[r][c] = static_cast<float>(12 + 8 * x);
      wind[r][c] = static_cast<float>(2.5 + 1.5 * x);
      elevation[r][c] = static_cast<float>(800 + 600 * x);
      leafArea[r][c] = static_cast<float>(2 + x);
      rain[r][c] = static_cast<float>(std::max(0.0, 3 * x));
      storage[r][c] = static_cast<float>(0.6 + 0.3 * x);
      available[r][c] = static_cast<float>(150 + 100 * x);
    }
  }
  return inside;
}

// Seconds per step over whole days of steps, on the given number of threads; step(hour, day)
// runs one step.
template <typename Step>
double SecondsPerStep(Step&& step, int interval, int threads, double budget) {
  omp_set_num_threads(threads);
  const int stepsPerDay = 1440 / interval;
  int steps = 0;
  int day = 1;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int k = 1; k <= stepsPerDay; ++k) {
      step(k * interval / 60, day);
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
  std::printf("evapotranspiration and interception, two layers, %d x %d cells\n", side, side);
  std::printf("%-8s %-22s %12s %16s %16s %9s\n", "steps", "operation", "cells",
              "1 thread (1e6/s)", (std::to_string(allThreads) + " threads (1e6/s)").c_str(),
              "speed-up");
  for (const int interval : {60, 1440}) {
    EvapotranspirationGrids g(side, side);
    const int cells = FillCatchment(g, side);
    if (interval > 720) g.Add("temperature_night", 8);
    EvapotranspirationSection section;
    section.interval = interval;
    InterceptionSection interceptionSection;
    interceptionSection.interval = interval;
    interceptionSection.folder = g.folder.path().string();
    // Amplitude 0: the day/night split runs but leaves the temperatures as they are, step after
    // step.
    const std::string control = SectionText(section) + interceptionSection.Text();
    std::vector<quellix::landuserecord> landuse =
        quellix::testing::LanduseWithCapacities({0.3f, -1});
    int code = 0;
    auto module = g.Build(control, code);
    std::unique_ptr<quellix::interzeptionsmodellklasse> interception;
    if (code == 0) {
      module->FindSoilGrids();
      interception = quellix::testing::BuildInterception(g, control, &landuse, code);
    }
    if (code != 0) {
      std::fprintf(stderr, "the modules could not be built (code %d)\n%s", code,
                   g.out.str().c_str());
      return code;
    }
    // The daily vegetation update writes the vegetation grids before the step that ends a day
    // and says so: the canopy the cells keep is taken anew then, as in a run.
    std::vector<int> dailyEntries = {g.Find("albedo"), g.Find("SurfaceEvaporationResistance")};
    for (const char* stem : {"root_depth", "leaf_area_index", "vegetation_coverage_degree",
                             "SurfaceCanopyResistance", "SurfaceIntercepResistance",
                             "RoughnessLength"}) {
      for (const char* layer : {"1", "2"}) {
        dailyEntries.push_back(g.Find(std::string(stem) + layer));
      }
    }
    auto potential = [&](int hour, int day) {
      if (hour == 24) {
        for (const int entry : dailyEntries) g.table.NoteWritten(entry);
      }
      module->StepPotentialET(hour, day, 6, 2001);
    };
    auto intercept = [&](int hour, int day) { interception->Step(hour, day, 6, 2001); };
    auto real = [&](int hour, int day) { module->StepRealET(hour, day, 6, 2001); };
    struct Operation {
      const char* name;
      std::function<void(int, int)> step;
    };
    const Operation operations[] = {{"StepPotentialET", potential},
                                    {"interception Step", intercept},
                                    {"StepRealET", real}};
    SecondsPerStep(potential, interval, allThreads, 0);  // warm-up, and rates for the others
    for (const Operation& operation : operations) {
      SecondsPerStep(operation.step, interval, allThreads, 0);
      const double one = SecondsPerStep(operation.step, interval, 1, budget);
      const double all = SecondsPerStep(operation.step, interval, allThreads, budget);
      std::printf("%-8s %-22s %12d %16.2f %16.2f %9.2f\n", interval == 60 ? "hourly" : "daily",
                  operation.name, cells, cells / one / 1e6, cells / all / 1e6, one / all);
      std::fflush(stdout);
    }
    interception->FreeMemory();
    module->FreeMemory();
    g.out.str("");
  }
  omp_set_num_threads(allThreads);
  return 0;
}

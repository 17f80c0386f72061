// Speed of one step of the snow module on a catchment of 1000 x 1000 cells laid out like the
// example (an ellipse of four subbasins and a glacier subbasin of bare ice and firn on its
// highest cells), hourly and daily: catchment cells per second on one thread and on all threads,
// the parallel speed-up of the step, and the bytes per catchment cell the module keeps between
// steps.
//
//   quellix_bench_snow [seconds per measurement, default 1]
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "framework/build_object.h"
#include "modules/energy/schneemodellklasse.h"
#include "tests/modules/snow_fixture.h"

namespace {

using quellix::schneemodellklasse;
using quellix::testing::IceFirnSection;
using quellix::testing::SnowSection;
using quellix::testing::SnowWorld;

using quellix::bench::NullBuffer;

constexpr int kSide = 1000;

double Elevation(int row, int column) {
  const double x = (column - 0.5) / kSide - 0.5;
  const double y = (kSide - row + 0.5) / kSide - 0.5;
  // A valley along the middle between two ridges, rising to the north-east.
  return 600 + 2400 * std::fabs(y) + 900 * (x + 0.5) + 120 * std::sin(37 * x) * std::cos(23 * y);
}

float ZoneOf(int row, int column) {
  const double u = (column - 0.5) / kSide - 0.5;
  const double v = (kSide - row + 0.5) / kSide - 0.5;
  if (u * u / 0.23 + v * v / 0.21 > 1) return SnowWorld::kNodata;
  if (Elevation(row, column) > 1950) return 5;  // the glacier
  return static_cast<float>((u < 0 ? 1 : 2) + (v < 0.1 * u ? 0 : 2));
}

double SecondsPerStep(schneemodellklasse& module, int threads, double budget, int hour) {
  return quellix::bench::SecondsPerCall([&] { module.Step(hour, 15, 4, 2031); }, threads, budget);
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int allThreads = omp_get_max_threads();
  NullBuffer nothing;
  std::ostream quiet(&nothing);
  // The module's section; no output of the module is switched on, so nothing else is written.
  const std::filesystem::path control = std::filesystem::temp_directory_path() /
                                        ("quellix_bench_snow_" + std::to_string(::getpid()) + ".$$$");

  SnowWorld world(quiet, kSide, kSide, ZoneOf);
  quellix::Matrix<float>& iceFirn = world.Add("ice_firn", SnowWorld::kNodata);
  double catchmentCells = 0;
  double glacierCells = 0;
  for (int r = 1; r <= kSide; ++r) {
    for (int c = 1; c <= kSide; ++c) {
      const float zone = world.Grid("[zone_grid]")[r][c];
      if (zone == SnowWorld::kNodata) continue;
      const double z = Elevation(r, c);
      ++catchmentCells;
      world.Grid("[elevation_model]")[r][c] = static_cast<float>(z);
      // Mid-April: freezing on the heights, thawing in the valley.
      world.Grid("temperature")[r][c] = static_cast<float>(9 - 0.0065 * (z - 600));
      world.Grid("temperature_night")[r][c] = static_cast<float>(4 - 0.0065 * (z - 600));
      world.Grid("precipitation")[r][c] = static_cast<float>(((r * 7 + c * 13) % 9) * 0.3);
      world.Grid("vapor_pressure")[r][c] = static_cast<float>(3 + (r + c) % 5);
      if (zone == 5) {
        iceFirn[r][c] = z > 2050 ? 1.0f : 2.0f;
        ++glacierCells;
      }
    }
  }
  world.Add("radiation_correction", 0.8f);
  // The fixture's land use moves its first fix point by 0.2 days a metre, beyond the year on the
  // bench's ridges (a bare cell there ends the step with 152): here it does not move.
  {
    quellix::landuserecord record(1);
    std::ostringstream ignored;
    quellix::ParseLanduseBlock(record, ignored,
                               "1 grass method VariableDayCount { RootDist = 1; TReduWet = 1; "
                               "HReduDry = 1; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; "
                               "JDReset_TStart = 1; maxStartJDforDP1 = 100; "
                               "JulDays = 60 150 250 330; AltDep = 0 0 0 0; "
                               "Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 2 3 4; "
                               "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 0.5 1 1.5 2; }",
                               "VariableDayCount");
    world.landuse[1] = std::move(record);
  }

  std::printf("snow step on %d x %d cells (%.0f in the catchment, %.0f glacier): "
              "catchment cells per second (1e6/s)\n",
              kSide, kSide, catchmentCells, glacierCells);
  std::printf("%-8s %14s %14s %9s %12s\n", "step", "1 thread",
              (std::to_string(allThreads) + " threads").c_str(), "speed-up", "kept B/cell");
  for (const int interval : {60, 1440}) {
    SnowSection snow;
    snow.method = 4;
    snow.interval = interval;
    IceFirnSection glacier;
    glacier.method = 2;
    int code = 0;
    std::ofstream(control) << snow.Text() << glacier.Text();
    auto module = quellix::BuildWithCode<schneemodellklasse>(
        code, world.Arguments(control.string()), "snow_model");
    if (code != 0) {
      std::fprintf(stderr, "the snow module could not be built (code %d)\n", code);
      std::filesystem::remove(control);
      return code;
    }
    module->SetRadiationCorrection(world.Grid("radiation_correction"));
    world.table.CompleteSetUp();
    // Start from a cover of 40 mm everywhere, so that both melt and accumulation run.
    float** solid = module->OutputGridRows(schneemodellklasse::kSolid);
    for (int r = 1; r <= kSide; ++r) {
      for (int c = 1; c <= kSide; ++c) {
        if (solid[r][c] != SnowWorld::kNodata) solid[r][c] = 40;
      }
    }
    const int hour = interval == 60 ? 13 : 24;
    double one = 0, all = 0;
    try {
      one = SecondsPerStep(*module, 1, budget, hour);
      all = SecondsPerStep(*module, allThreads, budget, hour);
    } catch (int stepCode) {
      std::fprintf(stderr, "the snow step ended with code %d\n", stepCode);
      std::filesystem::remove(control);
      return stepCode;
    }
    std::printf("%-8s %14.2f %14.2f %9.2f %12.2f\n", interval == 60 ? "hourly" : "daily",
                catchmentCells / one / 1e6, catchmentCells / all / 1e6, one / all,
                static_cast<double>(module->KeptBytes()) / catchmentCells);
    std::fflush(stdout);
    module->FreeMemory();
  }
  omp_set_num_threads(allThreads);
  std::error_code ignored;
  std::filesystem::remove(control, ignored);
  return 0;
}

// Speed of one step of the soil object (infiltration excess, then the soil water balance) on
// 1000 x 1000 cells in six subbasins with ten one-hour flow-time zones, hourly steps: cell-steps
// per second on one thread and on all threads, the parallel speed-up, and the peak memory.
//
//   quellix_bench_soil [seconds per measurement, default 1]
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_support.h"
#include "framework/build_object.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "tests/modules/soil_fixture.h"

namespace {

namespace fs = std::filesystem;
using quellix::infiltrationsmodellklasse;
using quellix::testing::SoilCatchment;
using quellix::testing::SoilSection;

constexpr int kSide = 1000;
constexpr int kSubbasins = 6;
constexpr int kZones = 10;

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int allThreads = omp_get_max_threads();
  quellix::bench::NullBuffer nothing;
  std::ostream quiet(&nothing);
  // The module writes its flow-time distribution into "modell.log" of the working folder.
  const fs::path folder =
      fs::temp_directory_path() / ("quellix_bench_soil_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  fs::current_path(folder);

  auto catchment = SoilCatchment::Large(quiet, kSide, kSide, kSubbasins, kZones);
  // Flow times of 3599 s x (1..10): every cell in one of the zones 1..10 at hourly steps.
  std::vector<float> times(static_cast<std::size_t>(kSide) * kSide);
  for (std::size_t i = 0; i < times.size(); ++i) {
    times[i] = i == 0 ? SoilCatchment::kNodata : 3599.0f * static_cast<float>(1 + (i * 7) % kZones);
  }
  catchment->Set("flow_times", times);
  catchment->Rain(4);  // a burst: infiltration excess in part of the cells
  float** rain = catchment->Grid("precipitation");
  std::vector<float> input;
  for (int r = 1; r <= kSide; ++r) input.insert(input.end(), &rain[r][1], &rain[r][1] + kSide);
  double cells = 0;
  for (int r = 1; r <= kSide; ++r) {
    for (int c = 1; c <= kSide; ++c) cells += rain[r][c] != SoilCatchment::kNodata ? 1 : 0;
  }

  SoilSection section;
  section.interval = 60;
  section.codeRow = "1 6 codes\n";
  // A transmissivity that gives about 1 mm/h of base flow at saturation, so that the deficits
  // stay within what a catchment shows (tens to hundreds of millimetres).
  section.parameterRows = SoilSection::DefaultRows(2);
  section.parameterRows[1] = "3e-7\t3e-7\tTkorr\n";
  const std::string text =
      section.Text(folder) + quellix::testing::InfiltrationSectionText(folder, 1, 60, 0.2f);
  int code = 0;
  auto soil = quellix::BuildWithCode<infiltrationsmodellklasse>(
      code, catchment->Arguments(folder, text), "infiltration_model");
  catchment->CompleteSetUp();
  if (code != 0) {
    std::fprintf(stderr, "the soil object could not be built (code %d)\n", code);
    fs::current_path(before);
    fs::remove_all(folder);
    return code;
  }
  int step = 0;
  // The step lowers the water input in place: every call starts from the same input again
  // (a copy of 4 MB, a small part of the step).
  auto oneStep = [&] {
    for (int r = 1; r <= kSide; ++r) {
      std::memcpy(&rain[r][1], &input[static_cast<std::size_t>(r - 1) * kSide],
                  kSide * sizeof(float));
    }
    ++step;
    soil->Step(1 + step % 24, 1 + step / 24 % 28, 5, 2031);
  };
  std::printf("soil step with infiltration excess on %d x %d cells (%.0f in %d subbasins, %d "
              "flow-time zones), hourly: cell-steps per second (1e6/s)\n",
              kSide, kSide, cells, kSubbasins, kZones);
  std::printf("%14s %14s %9s\n", "1 thread", (std::to_string(allThreads) + " threads").c_str(),
              "speed-up");
  const double one = quellix::bench::SecondsPerCall(oneStep, 1, budget);
  const double all = quellix::bench::SecondsPerCall(oneStep, allThreads, budget);
  std::printf("%14.2f %14.2f %9.2f\n", cells / one / 1e6, cells / all / 1e6, one / all);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %ld MB (one grid of the catchment: %.1f MB)\n", usage.ru_maxrss / 1024,
              4.0 * kSide * kSide / 1048576);
  soil->FreeMemory();
  omp_set_num_threads(allThreads);
  fs::current_path(before);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}

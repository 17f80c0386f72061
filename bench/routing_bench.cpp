// Speed of the route step on catchments of 10^3 and 10^4 subbasins laid out as a binary tree:
// each inner subbasin is the TG of a description with the channels from its two children (a
// leaf's runoff, or the routed outflow of the child's description), routed from the leaves down;
// daily steps of D = 24 sub-intervals. Reports the description-steps per second, the time per
// step, the allocations made during the steps (there should be none) and the peak memory.
//
//   quellix_bench_routing [steps, default 1000]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "routing/routingclass.h"
#include "tests/routing/routing_chain.h"
#include "tests/routing/routing_fixture.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every allocation of the program is counted.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quellix::channelvalues;
using quellix::StepDate;
using quellix::testing::Channel;
using quellix::testing::ElementCounts;
using quellix::testing::RoutingChain;
using quellix::testing::RoutingFixture;

constexpr int kD = 24;
constexpr float kTimestep = 1440;    // minutes
constexpr float kSubbasinArea = 10;  // km2

struct Result {
  int descriptions = 0;
  double secondsPerStep = 0;
  double allocationsPerStep = 0;
  long setupAllocations = 0;  // shows that the counting works
  double meanBuffer = 0;      // translation-buffer positions of a channel
  long peakKilobytes = 0;
};

Result Run(int subbasins, int steps) {
  const long atStart = allocations.load();
  RoutingFixture fixture(std::vector<float>(static_cast<std::size_t>(subbasins),
                                            1.0f / static_cast<float>(subbasins)),
                         kSubbasinArea * static_cast<float>(subbasins));
  RoutingChain chain(fixture, kD);
  // Subbasins in heap order: k drains to k / 2.
  std::vector<int> treeSize(static_cast<std::size_t>(subbasins) + 1, 1);
  for (int k = subbasins; k >= 2; --k) treeSize[k / 2] += treeSize[k];
  double bufferPositions = 0;
  int channels = 0;
  for (int k = subbasins / 2; k >= 1; --k) {
    const int children = 2 * k + 1 <= subbasins ? 2 : 1;
    auto description = fixture.Build(ElementCounts{children, 0, 0, 0, 0, 0}, 10 * k,
                                     kSubbasinArea * treeSize[k], 1, kTimestep);
    for (int c = 0; c < children; ++c) {
      const int child = 2 * k + c;
      // Wider channels towards the outlet; lengths of 8 and 12 km.
      const float area = kSubbasinArea * treeSize[child];
      const channelvalues values = Channel(12, 36, 5 + std::sqrt(area), 50, 1.5f, 30, 15, 0.002f,
                                           8000 + 4000 * static_cast<float>(c), area);
      description->BuildWqTable(c + 1, 10 * child, {}, values, 1, 1000, 20, kD, 0);
      bufferPositions += kD + description->table(c + 1).elements;
      ++channels;
    }
    chain.Add(std::move(description));
  }
  // A few runoff patterns in mm per step, made before the steps.
  std::vector<std::vector<float>> runoff(16,
                                         std::vector<float>(static_cast<std::size_t>(subbasins)));
  for (std::size_t p = 0; p < runoff.size(); ++p) {
    for (int x = 0; x < subbasins; ++x) {
      runoff[p][x] = static_cast<float>(2.5 + 2.4 * std::sin(0.4 * p + 0.013 * x));
    }
  }
  chain.Start(runoff[0], 1);

  const long before = allocations.load();
  Result result;
  result.setupAllocations = before - atStart;
  result.meanBuffer = bufferPositions / channels;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < steps; ++t) {
    chain.Step(runoff[static_cast<std::size_t>(t) % runoff.size()],
               StepDate{0, 1 + t % 28, 1 + (t / 28) % 12, 2001 + t / 336});
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.allocationsPerStep = static_cast<double>(allocations.load() - before) / steps;
  result.descriptions = static_cast<int>(chain.descriptions.size());
  result.secondsPerStep = seconds / steps;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::printf("route step, binary tree of subbasins, two channels a description, D = %d, %d "
              "steps (single-threaded)\n", kD, steps);
  double previous = 0;
  for (int subbasins : {1000, 10000}) {
    const Result r = Run(subbasins, steps);
    std::printf("%6d subbasins, %5d descriptions: %8.3f ms per step, %10.0f description-steps "
                "per second, %.1f allocations per step (%ld up to the first step), peak memory "
                "%ld MB",
                subbasins, r.descriptions, 1e3 * r.secondsPerStep,
                r.descriptions / r.secondsPerStep, r.allocationsPerStep, r.setupAllocations,
                r.peakKilobytes / 1024);
    std::printf(", %.0f buffer positions a channel", r.meanBuffer);
    if (previous > 0) {
      std::printf(", %.1f times the time of the smaller", r.secondsPerStep / previous);
    }
    std::printf("\n");
    previous = r.secondsPerStep;
  }
  return 0;
}

// [routing_model]: the input is the text behind the R-square offset (the routing descriptions,
// then any rule-table sections of their reservoirs and abstractions). It runs through the
// routing module's set-up on three subbasins, then the start-up and a few steps of routing.
//
// Channel sizes grow with the channel values (a slow channel gets many sub-channels and storage
// elements), so inputs holding a number above 1e6 or between 0 and 0.01 are left out: within
// those bounds one input stays far below the fuzzer's memory limit at daily steps.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/build_object.h"
#include "framework/grids/grid_table.h"
#include "framework/subbasin_runoff.h"
#include "routing/abflussmodellklasse.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace quellix;

constexpr int kSubbasins = 3;
constexpr int kSteps = 3;
constexpr int kLargestWarmUp = 50;

class RunoffAllocator : public memory_handling {
 public:
  RunoffAllocator() : memory_handling(fuzz::Console()) {}
};

bool WithinBounds(const std::string& text) {
  const char* begin = text.c_str();
  for (std::size_t i = 0; i < text.size();) {
    char* end = nullptr;
    const double value = std::strtod(begin + i, &end);
    if (end == begin + i) {
      ++i;
      continue;
    }
    const double magnitude = std::fabs(value);
    if (!(magnitude <= 1e6) || (magnitude > 0 && magnitude < 0.01)) return false;
    i = static_cast<std::size_t>(end - begin);
  }
  return true;
}

std::string ControlText(const std::string& descriptions) {
  return "[output_interval]\n1\n0\n1 unit\n"
         "[routing_model]\n2 flow control\n1440 interval\n1 1000 10 2 qmin qmax N D\n"
         "routed.sta 2001\nobserved.txt\n2 descriptors\n1 1\n3 2\n0 offset\n" +
         descriptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos || !WithinBounds(input)) return 0;
  static bool prepared = false;
  if (!prepared) {
    const std::string observed =
        "YY MM DD HH a b\n2000 1 1 0 1 2\n2000 1 2 0 1.5 2\n2000 1 3 0 2 2.5\n";
    fuzz::WriteInput("observed.txt", reinterpret_cast<const std::uint8_t*>(observed.data()),
                     observed.size());
    prepared = true;
  }
  const std::string text = ControlText(input);
  const std::string path = fuzz::WriteInput(
      "basin.$$$", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  zoneindex index{0, 1, 2, 3};
  std::vector<zonerecord> records(kSubbasins + 1);
  records[0].rel = 100;
  for (int k = 1; k <= kSubbasins; ++k) {
    records[k].zonenwert = k;
    records[k].rel = 1.0 / kSubbasins;
  }
  std::vector<rowextent> extents;
  std::vector<statisticsentry> registry(100);
  RunoffAllocator allocator;
  SubbasinRunoff runoff(allocator, kSubbasins);
  for (int k = 1; k <= kSubbasins; ++k) runoff[k] = 1;

  ModuleArguments a;
  a.console = &fuzz::Console();
  a.registry = &registry;
  a.registrySize = static_cast<int>(registry.size());
  a.controlFileName = path;
  a.gridTable = &fuzz::EmptyGridTable();
  a.zoneIndex = &index;
  a.zoneRecords = &records;
  a.rowExtents = &extents;
  a.zoneCount = kSubbasins;
  a.largestZoneCode = kSubbasins;
  a.ncols = 1;
  a.nrows = 1;
  a.cellsize = 1000;
  a.nodata = -9999;
  a.date = fuzz::kStart;
  int code = 0;
  auto module = BuildWithCode<abflussmodellklasse>(code, a, "routing_model", 0, nullptr);
  if (!module) return 0;
  try {
    module->SetRunoff(&runoff);
    if (module->WarmUpRepetitions() <= kLargestWarmUp) {
      module->StartRouting();
      module->AttachRiverflowTable(nullptr);
      module->SetReady(1);
      for (int t = 0; t < kSteps; ++t) {
        runoff[1 + t % kSubbasins] += 0.5f;
        module->Step(0, 1 + t, 1, 2000);
      }
      module->FlushStatistics();
    }
  } catch (int) {
    module->SetReady(0);
  }
  try {
    module->FreeMemory();
  } catch (int) {
  }
  return 0;
}

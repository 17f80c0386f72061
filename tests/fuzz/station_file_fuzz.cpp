// Station data files: the header lines, the start search for 1.1.2000, hour 0 (the date of the
// seeds), and every record to the end of the data, with no and with one additional column. A
// number at the start of line 1 (free text in the format) is taken as the input's nodata value,
// 9999 otherwise, so that the corpus can vary it.
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/statistics/shared_types.h"
#include "meteo/station_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {


float NodataOf(const std::uint8_t* data, std::size_t size) {
  std::string first(reinterpret_cast<const char*>(data), size);
  first = first.substr(0, first.find('\n'));
  char* end = nullptr;
  const float value = std::strtof(first.c_str(), &end);
  return end == first.c_str() ? 9999.0f : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellix;
  using fuzz::kEndKey;
  using fuzz::kStart;
  const std::string path = fuzz::WriteInput("stations.dat", data, size);
  for (int additional = 0; additional <= 1; ++additional) {
    try {
      StationFileSet set;
      set.Open(fuzz::Console(), "temperature", {{path, additional}, {path, additional}},
               NodataOf(data, size), kStart);
      StepDate current;
      bool endOfData = false;
      // A record takes at least one byte, so the input bounds the steps.
      for (std::size_t step = 0; step <= size && !endOfData; ++step) {
        // The look at the next line tells the end before the step that meets it.
        const bool last = set.IsLastRecord(kEndKey);
        set.NextStep(fuzz::Console(), current, kEndKey, endOfData);
        if (last != endOfData) std::abort();
      }
    } catch (int) {
    }
  }
  return 0;
}

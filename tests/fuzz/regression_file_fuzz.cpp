// Regression files in text and binary form: the start search for 1.1.2000, hour 0 (the date of
// the seeds) and every record to the end of the data, for one region and for two (the same file
// twice, so that the date check of the regions runs).
#include <cstdlib>
#include <vector>

#include "framework/statistics/shared_types.h"
#include "meteo/regression_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellix;
  using fuzz::kEndKey;
  using fuzz::kStart;
  const std::string path = fuzz::WriteInput("regression.dat", data, size);
  for (int regions = 1; regions <= 2; ++regions) {
    try {
      RegressionFileSet set;
      set.Open(fuzz::Console(), "temperature", std::vector<std::string>(regions, path), kStart);
      StepDate current = kStart;
      bool endOfData = false;
      for (std::size_t step = 0; step <= size && !endOfData; ++step) {
        // The look at the next record tells the end before the step that meets it.
        const bool last = set.IsLastRecord(false, current, kEndKey);
        set.NextStep(fuzz::Console(), "temperature", false, path, current, kEndKey, endOfData);
        if (last != endOfData) std::abort();
      }
    } catch (int) {
    }
  }
  return 0;
}

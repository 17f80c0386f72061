// Grid-list files: the start search for 1.1.2000, hour 0 (the date of the seeds) and every row
// to the end of the list, with no and with one additional column. The grids named are not read.
#include <cstdlib>

#include "framework/statistics/shared_types.h"
#include "meteo/grid_list.h"
#include "tests/fuzz/fuzz_support.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellix;
  using fuzz::kEndKey;
  using fuzz::kStart;
  const std::string path = fuzz::WriteInput("gridlist.txt", data, size);
  for (int additional = 0; additional <= 1; ++additional) {
    try {
      GridListFile list(fuzz::Console(), "temperature", path, additional);
      list.SeekGridListStart(kStart);
      bool endOfData = false;
      for (std::size_t step = 0; step <= size && !endOfData; ++step) {
        // The look at the next row tells the end before the step that meets it.
        const bool last = list.IsLastRow(kEndKey);
        list.NextGridListRow(kEndKey, endOfData);
        if (last != endOfData) std::abort();
      }
    } catch (int) {
    }
  }
  return 0;
}

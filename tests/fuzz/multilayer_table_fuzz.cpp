// [multilayer_landuse]: entries, their layer lists and canopy parameters.
#include "control/multilayer_table.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quellix::fuzz::TextObject reader(data, size);
  try {
    quellix::ReadMultilayerTable(reader);
  } catch (int) {
  }
  return 0;
}

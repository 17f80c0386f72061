// [soil_table]: one-line entries and horizon blocks with the hydraulic tables built from them.
#include "control/soil_table.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quellix::fuzz::TextObject reader(data, size);
  try {
    quellix::ReadSoilTable(reader, 1);
  } catch (int) {
  }
  return 0;
}

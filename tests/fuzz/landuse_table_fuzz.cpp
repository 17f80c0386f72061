// [landuse_table] in every form: line entries, blocks of each method, broken counts and keys.
#include "control/landuse_table.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quellix::fuzz::TextObject reader(data, size);
  try {
    quellix::ReadLanduseTable(reader, 1);
  } catch (int) {
  }
  return 0;
}

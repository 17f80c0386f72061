// A whole control file through the preprocessor ($set symbols, comments, "//" joins) and the
// value reading of the sections the control-file object reads before any grid: the general
// sections, the model time, the three tables, the radiation switch, the external coupling and
// the substance transport.
#include <vector>

#include "control/control_preprocessor.h"
#include "control/defaultini.h"
#include "control/tracer_ini.h"
#include "framework/grids/grid_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// States 0..5 of the set-up work on the control file alone; state 6 reads the zone grid.
constexpr int kTextStates = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellix;
  const std::string path = fuzz::WriteInput("basin.cntrl", data, size);
  const std::string copy = PreprocessedFileName(path);
  fuzz::Remove("basin.$$$");

  GridTable& table = fuzz::EmptyGridTable();
  int code = 0;
  defaultini object(code, fuzz::Console(), path, 1, &table);
  if (code != 0) return 0;
  try {
    bool done = false;
    for (int state = 0; state < kTextStates; ++state) object.InitStep(done);
    object.ReadExternalCoupling();
  } catch (int) {
  }

  int tracerCount = 0;
  std::vector<tracerrecord>* tracers = nullptr;
  tracer_ini_class substances(code, fuzz::Console(), copy, tracerCount, tracers);
  return 0;
}

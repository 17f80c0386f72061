// The zone-grid reader (binary and ASCII), which sets the geometry of a run, and the ranking of
// the zones read from it.
#include "control/defaultini.h"
#include "framework/grids/grid_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace quellix;

class ZoneReader : public defaultini {
 public:
  ZoneReader(int& code, GridTable& table)
      : defaultini(code, fuzz::Console(), "basin.cntrl", 1, &table) {}

  void Load(const std::string& path) {
    (*gridTable)[1].file_name = path;
    (*gridTable)[1].grid_name = "[zone_grid]";
    ReadZoneGrid(ncols, nrows, xll, yll, cellsize, nodata);
    RankZones(gridTable, nullptr, ncols, nrows, nodata);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteInput("zones.grd", data, size);
  GridTable& table = fuzz::EmptyGridTable();
  int code = 0;
  ZoneReader reader(code, table);
  if (code != 0) return 0;
  try {
    reader.Load(path);
  } catch (int) {
  }
  return 0;
}

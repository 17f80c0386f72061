/*
 * Sets up a small artificial catchment on which a test can build and step an evapotranspiration
 * module. Grids are registered by name in one table, starting with the zones and elevation from
 * the constructor. A test adds or replaces more, then passes the control text to Build, which
 * gathers the settings and constructs the module. Those settings point into the fixture's own
 * members, so they hold only while the fixture lives.
 */
#include "tests/modules/evapotranspiration_fixture.h"

#include "framework/build_object.h"
#include "framework/text/text_format.h"

namespace quellix::testing {

// The single statisticsCode follows each .sta file name, so a test switches all the statistics
// together.
std::string SectionText(const EvapotranspirationSection& s) {
  const std::string& code = s.statisticsCode;
  return Printf("[evapotranspiration]\n%d flow control\n%d time interval\n", s.flowControl,
                s.interval) +
         std::to_string(s.method) + " method\n" + s.pec + "\n" + s.fh + "\n" + s.fk + " fk\n" +
         s.etpFile + "\n0 write code\nout/etp.sta " + code + "\n" + s.etrFile +
         "\n0\nout/etr.sta " + code + "\nout/evap.grd\n0\nout/evap.sta " + code +
         "\nout/evar.grd\n0\nout/evar.sta " + code + "\nout/evrs.grd\n0\nout/evrs.sta " + code +
         "\n" + s.eipFile + "\n0\nout/eip.sta " + code + "\nout/rgex.sta " + code + "\n" + s.cg +
         " CG\n" + s.cs + " CS\n" + s.transmission + " transmission\n" + s.heightScale + " m\n" +
         s.amplitudes + " amplitudes\n" + s.dayShare + " day share\n";
}

EvapotranspirationGrids::EvapotranspirationGrids(int rowCount, int columnCount)
    : rows(rowCount), columns(columnCount) {
  // Rows count from 1, hence the extra entry: a grid of 1 x 3 gets two extents, an empty one at 0
  // and {1, 3} for row 1.
  extents.assign(static_cast<std::size_t>(rows) + 1, rowextent{1, columns});
  extents[0] = rowextent{};
  Add("[zone_grid]", 1);
  Add("[elevation_model]", 0);
}

// Values needs at least rows * columns entries; with 3 columns, row 2 column 1 takes values[3].
float** EvapotranspirationGrids::Add(const std::string& name, const std::vector<float>& values) {
  grids.push_back(maker.matrix(1, rows, 1, columns));
  Matrix<float>& grid = grids.back();
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      grid[row][column] = values[static_cast<std::size_t>((row - 1) * columns + column - 1)];
    }
  }
  // A name already registered keeps its index and gets the new matrix, so a pointer from an
  // earlier Add no longer reaches the grid the table holds.
  int index = Find(name);
  if (index == 0) index = table.FirstFree();
  table[index].grid_data = grid.rows();
  table[index].grid_name = name;
  return grid.rows();
}

float** EvapotranspirationGrids::Add(const std::string& name, float value) {
  return Add(name, std::vector<float>(static_cast<std::size_t>(rows * columns), value));
}

void EvapotranspirationGrids::AddPenmanMonteithInputs(int layers) {
  Add("temperature", 15);
  Add("global_radiation", 5000);
  Add("air_humidity", 0.7f);
  Add("wind_speed", 2);
  Add("albedo", 0.2f);
  Add("SurfaceEvaporationResistance", 200);
  // The land use without a number selects the multilayer record of a cell, so a single layer goes
  // without it.
  if (layers > 1) Add("landuse", 1);
  for (int i = 1; i <= layers; ++i) {
    const std::string layer = std::to_string(i);
    Add("landuse" + layer, static_cast<float>(i));
    Add("leaf_area_index" + layer, 3);
    Add("root_depth" + layer, 1);
    Add("vegetation_coverage_degree" + layer, 0.8f);
    Add("SurfaceCanopyResistance" + layer, 60);
    Add("SurfaceIntercepResistance" + layer, 5);
    Add("RoughnessLength" + layer, 0.1f);
  }
}

// Index 0 is left out of the search, which frees it to mean "not found".
int EvapotranspirationGrids::Find(const std::string& name) const {
  for (int index = 1; index < GridTable::kFull; ++index) {
    if (table[index].grid_name == name) return index;
  }
  return 0;
}

float** EvapotranspirationGrids::Grid(const std::string& name) const {
  const int index = Find(name);
  return index == 0 ? nullptr : table[index].grid_data;
}

ModuleArguments EvapotranspirationGrids::Arguments(const std::string& control, StepDate end,
                                                   std::vector<landuserecord>* landuse) {
  ModuleArguments a;
  a.console = &out;
  a.controlFileName = folder.Write("run.$$$", control);
  a.reportInterval = 24;
  a.minToIntEnd = minToIntEnd;
  a.gridTable = &table;
  a.zoneIndex = &zones;
  a.zoneRecords = &records;
  a.rowExtents = &extents;
  a.zoneCount = 1;
  a.largestZoneCode = 1;
  a.ncols = columns;
  a.nrows = rows;
  a.cellsize = 100;
  a.nodata = -9999;
  a.latitude = latitude;
  a.longitude = longitude;
  a.referenceMeridian = referenceMeridian;
  a.date = end;
  a.multilayerTable = multilayer.empty() ? nullptr : &multilayer;
  a.landuseTable = landuse;
  // LayOut reads the settings, so it comes after the fields above are filled in.
  if (catchment.cells == nullptr) {
    catchment.LayOut(a);
  } else {
    a.catchmentCells = catchment.cells.get();
    a.cellFacts = catchment.facts.get();
  }
  return a;
}

std::unique_ptr<verdunstungsmodellklasse> EvapotranspirationGrids::Build(const std::string& control,
                                                                         int& code) {
  auto module = BuildWithCode<verdunstungsmodellklasse>(
      code, Arguments(control, {24, 31, 12, 2001}), "evapotranspiration");
  // Runs after the construction, and also when that gave no module.
  table.CompleteSetUp();
  return module;
}

int EvapotranspirationGrids::BuildCode(const std::string& control) {
  int code = 0;
  std::unique_ptr<verdunstungsmodellklasse> module = Build(control, code);
  // A failed construction can leave no module to free; callers of Build free theirs themselves.
  if (module) module->FreeMemory();
  return code;
}

}  // namespace quellix::testing

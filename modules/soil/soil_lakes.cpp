// Lake settings of the soil module: lake grids, the maximum ponding depth in millimetres and,
// with the second initialisation method, the elevation model lowered under the lakes.
#include <ostream>

#include "modules/lake_switch.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

void bodenmodellklasse::InitLakeModel(const std::string& section) {
  lakegrids lakes;
  if (!OpenLakeSection(*this, section, lakes)) return;
  lakeSwitch = lakes.lakeSwitch;
  if (lakeSwitch == 0) {
    CloseLakeSection(*this, section);
    return;
  }
  ReadValue(*controlFile, "%d", &lakeMethod, "initialization method for ");
  CloseLakeSection(*this, section);
  GridTable& table = *gridTable;
  lakeCodes = table[RequireGrid("lake_codes")].grid_data;
  if (lakeMethod != 1 && lakeMethod != 2) {
    console() << "\n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << section << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
              << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
              << "will be set to 0."
              << "\n\n=======================================\n"
              << "\n";
    throw 211;
  }
  // The ponding storage the other lake modules use: ponding_storage, else the top one.
  const int pondingIndex = FindGrid("ponding_storage");
  ponding = table[pondingIndex != 0 ? pondingIndex : RequireGrid("ponding_storage_top")].grid_data;
  maxPonding = table[RequireGrid("max_ponding_storage")].grid_data;

  // Every cell of the row extents with a subbasin code, in the catchment or not: the lake model
  // of the routing takes its lake cells from zonegrid_soilmodel and reads both grids there.
  auto forEachCodedCell = [&](auto&& visit) {
    for (int row = 1; row <= nrows; ++row) {
      const rowextent extent = RowExtent(row);
      for (int col = extent.first; col <= extent.last; ++col) {
        if (subbasinGrid[row][col] != nodata) visit(row, col);
      }
    }
  };
  // Metres to millimetres. Whoever keeps terms from a grid written here hears of it.
  bool written = false;
  forEachCodedCell([&](int row, int col) {
    float& depth = maxPonding[row][col];
    const float metres = depth;
    depth *= 1000;
    written = written || depth != metres;
  });
  if (written) table.NoteWritten(maxPonding);
  if (lakeMethod != 2) return;
  // The lake floor: the elevation falls by the ponding depth in metres.
  float** elevation = table.ElevationEntry().grid_data;
  written = false;
  forEachCodedCell([&](int row, int col) {
    if (!(lakeCodes[row][col] >= 0)) return;
    float& ground = elevation[row][col];
    const float before = ground;
    ground -= maxPonding[row][col] / 1000;
    written = written || ground != before;
  });
  if (written) table.NoteWritten(GridTable::kElevationIndex);
}

}  // namespace quellix

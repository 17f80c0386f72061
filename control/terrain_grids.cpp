// The soil grids of the soil model, slope and aspect of the radiation correction, and the check
// of the glacier grid against the zones; created grids are written once under derived names.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>

#include "control/defaultini.h"
#include "control/derived_names.h"
#include "control/grid_codes.h"
#include "control/soil_table.h"
#include "control/terrain_slope.h"
#include "framework/catchment_cells.h"
#include "framework/grids/grid_names.h"

namespace quellix {

// Does nothing without a soil_types grid. A soil grid already in the table is used as it is; a
// missing one is computed from the soil records and written.
void defaultini::CreateSoilGrids() {
  const int soilIndex = FindGrid("soil_types");
  if (soilIndex == 0) return;
  std::ostream& out = console();
  soilTypesGrid = (*gridTable)[soilIndex].grid_data;
  const std::string source = (*gridTable)[soilIndex].file_name;
  const std::vector<soilrecord>& soils = *soilTable;
  float** zones = gridTable->ZoneGridEntry().grid_data;

  // The record of a cell, by the table position MapSoilCodes left in it.
  auto soilOf = [&](int row, int col) -> const soilrecord& {
    const float value = soilTypesGrid[row][col];
    // The negated form also refuses NaN, and the range makes the cast to an index valid. Position
    // 0 is not accepted: with 4 records, the values from 1 up to but not including 4 pass.
    if (!(value >= 1 && value < static_cast<float>(soils.size()))) {
      const std::string rule(71, '-');
      out << "\n\n" << rule << "\nsoil type " << value << " in grid " << source
          << " (soil_types)\nis not present in the control file \n" << rule << "\n\n";
      throw 32;
    }
    return soils[static_cast<std::size_t>(value)];
  };

  struct SoilGrid {
    const char* name;
    const char* suffix;
    const char* noFreeEntry;
  };
  // The order matters: the position is the index into soilGrids, and the loop below picks the
  // formula by it (0 moisture, 1 conductivity, 2 porosity).
  const SoilGrid grids[3] = {
      {"available_soil_moisture", ".$fk", "no free grid found in memory (at position 1000\n"},
      {"hydraulic_conductivity", ".$k", "no free grid found in memeory (at position 1000)\n"},
      {"fillable_porosity", ".$na", "no free grid found in memeory (at position 1000)\n"}};
  for (int which = 0; which < 3; ++which) {
    const SoilGrid& soil = grids[which];
    // FindGrid gives 0 for a name it does not find, so a nonzero index means the grid was supplied
    // and must not be computed or written again.
    if (const int given = FindGrid(soil.name)) {
      soilGrids[which] = (*gridTable)[given].grid_data;
      continue;
    }
    // Room in the table is tested before the entry is added; a full table ends the run of this
    // method with code 12.
    if (gridTable->FirstFree() >= GridTable::kFull) {
      out << soil.noFreeEntry;
      throw 12;
    }
    const int index = AddDerivedGrid(soil.name, DerivedGridName(source, soil.suffix));
    float** grid = (*gridTable)[index].grid_data;
    soilGrids[which] = grid;
    if (which == 0) {
      float** rootDepth = nullptr;
      // The root depth of layer 1 is preferred from the vegetation layers; both sizes are tested
      // before indexing. Without it, the grid named root_depth1 is required.
      if (vegetationLayerGrids.size() > kRootDepth && vegetationLayerGrids[kRootDepth].size() > 1) {
        rootDepth = vegetationLayerGrids[kRootDepth][1];
      }
      if (rootDepth == nullptr) rootDepth = (*gridTable)[RequireGrid("root_depth1")].grid_data;
      // Just the cells within the row's extent are assigned here, whereas the other two grids are
      // filled over all columns. A root depth of 0.5 m with an FCap of 30 gives 0.5 x 30 x 10 =
      // 150 mm.
      for (int row = 1; row <= nrows; ++row) {
        const rowextent extent = RowExtent(row);
        for (int col = extent.first; col <= extent.last; ++col) {
          // Field capacity of the root zone, mm: root depth (m) x FCap (volume percent) x 10.
          grid[row][col] = zones[row][col] > nodata
                               ? rootDepth[row][col] * soilOf(row, col).FCap * 10.0f
                               : nodata;
        }
      }
    } else {
      for (int row = 1; row <= nrows; ++row) {
        for (int col = 1; col <= ncols; ++col) {
          if (zones[row][col] == nodata) {
            grid[row][col] = nodata;
          } else if (which == 1) {
            grid[row][col] = soilOf(row, col).ksat_topmodel;
          } else {
            // An mSB of 35 becomes a porosity of 0.35.
            grid[row][col] = soilOf(row, col).mSB * 0.01f;
          }
        }
      }
    }
    // Supplied grids have left the loop by continue, so this writes newly created ones.
    WriteGridOnce(index);
  }
}

// Sets a cell to the mean of its valid neighbours, up to eight of them and three in a corner.
// Neighbours of 10, 20 and 30 with the rest nodata give 20. With no valid neighbour the cell keeps
// its value. Whether the cell itself is nodata is not tested here; the caller has to do that.
void defaultini::FillNodataCell(int row, int column, float** grid) {
  double sum = 0;
  int count = 0;
  for (int r = row - 1; r <= row + 1; ++r) {
    for (int c = column - 1; c <= column + 1; ++c) {
      if ((r == row && c == column) || r < 1 || r > nrows || c < 1 || c > ncols) continue;
      if (grid[r][c] != nodata) {
        sum += grid[r][c];
        ++count;
      }
    }
  }
  if (count > 0) grid[row][column] = static_cast<float>(sum / count);
}

// Provides slope angle and aspect from the elevation model, each on its own: a supplied grid is
// kept and a missing one is created. It returns early if the switch is 0, if there is no elevation
// model, or if both grids are supplied.
void defaultini::CreateTopographyGrids() {
  if (topographySwitch == 0) return;
  const int demIndex = FindGrid(grid_names::kElevationModel);
  if (demIndex == 0) return;
  std::ostream& out = console();
  float** dem = (*gridTable)[demIndex].grid_data;
  const std::string source = (*gridTable)[demIndex].file_name;

  const int givenAngle = FindGrid("slope_angle");
  const int givenAspect = FindGrid("slope_aspect");
  if (givenAngle != 0) slopeAngle = (*gridTable)[givenAngle].grid_data;
  if (givenAspect != 0) slopeAspect = (*gridTable)[givenAspect].grid_data;
  if (givenAngle != 0 && givenAspect != 0) return;

  float** angle = nullptr;  // the created grids only
  float** aspect = nullptr;
  // Index 0 means not created, which later decides whether the grid is written.
  int angleIndex = 0;
  int aspectIndex = 0;
  if (givenAngle == 0) {
    if (gridTable->FirstFree() >= GridTable::kFull) {
      out << "no free grid found in memeory (at position " << GridTable::kFull << ")\n";
      throw 12;
    }
    angleIndex = AddDerivedGrid("slope_angle", DerivedGridName(source, ".$sl"));
    angle = (*gridTable)[angleIndex].grid_data;
    slopeAngle = angle;
  }
  if (givenAspect == 0) {
    // Tested again because the angle grid added above may have taken the last free entry.
    if (gridTable->FirstFree() >= GridTable::kFull) {
      out << "Kein freies Grid mehr in <gridinfo> gefunden (an Position " << GridTable::kFull
          << ")\n";
      throw 12;
    }
    aspectIndex = AddDerivedGrid("slope_aspect", DerivedGridName(source, ".$ex"));
    aspect = (*gridTable)[aspectIndex].grid_data;
    slopeAspect = aspect;
  }
  out << "calculating the lokal topography (aspect, slope ...).. \n";

  // A null pointer marks a supplied grid, so its values are never overwritten by the calculation.
  auto set = [&](int row, int col, float slopeValue, float aspectValue) {
    if (angle != nullptr) angle[row][col] = slopeValue;
    if (aspect != nullptr) aspect[row][col] = aspectValue;
  };
  // The two neighbours of a difference lie two cells apart.
  const float twoCells = 2 * cellsize;
  // Rows in parallel, each cell from the elevations around it; the border rows and columns are
  // nodata until their neighbours fill them below.
  ForEachRow(nrows, ncols, [&](int row) {
    // The first and last row lack a neighbour row, so they must return before dem is read at row -
    // 1 or row + 1.
    if (row == 1 || row == nrows) {
      for (int col = 1; col <= ncols; ++col) set(row, col, nodata, nodata);
      return;
    }
    set(row, 1, nodata, nodata);
    set(row, ncols, nodata, nodata);
    for (int col = 2; col < ncols; ++col) {
      const float north = dem[row - 1][col];
      const float south = dem[row + 1][col];
      const float west = dem[row][col - 1];
      const float east = dem[row][col + 1];
      // A nodata value must not enter the differences, where it would count as an elevation. The
      // cell is left to the filling pass below.
      if (north == nodata || south == nodata || west == nodata || east == nodata) {
        set(row, col, nodata, nodata);
        continue;
      }
      // With west 100, east 110, equal north and south and a cell size of 50, g is 10 / 100 = 0.1
      // and h is 0. The angle is then about 5.7 degrees and the aspect 180 + 90 = 270, as ground
      // rising to the east faces west.
      const float g = (east - west) / twoCells;
      const float h = (north - south) / twoCells;
      set(row, col, SlopeAngle(g, h), SlopeAspect(g, h));
    }
  });
  // Border cells and cells beside a nodata elevation take the mean of their valid neighbours.
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      if (dem[row][col] == nodata) continue;
      // The pass runs serially in row order after all differences are done. A cell filled here
      // counts as a valid neighbour for the cells after it, so another order could change the
      // results. Cells without an elevation were skipped above and stay nodata.
      if (aspect != nullptr && aspect[row][col] == nodata) FillNodataCell(row, col, aspect);
      if (angle != nullptr && angle[row][col] == nodata) FillNodataCell(row, col, angle);
    }
  }
  // Writing waits until the filling is complete, so that the files hold the filled values.
  if (aspectIndex != 0) WriteGridOnce(aspectIndex);
  if (angleIndex != 0) WriteGridOnce(angleIndex);
}

// Checks in two passes that a zone with any ice or firn consists of nothing else. Ice outside a
// glacier subbasin is caught as well, because it marks the zone it lies in and the other cells of
// that zone then fail.
void defaultini::CheckIceFirnGrid() {
  int index = 1;
  int found = 0;
  for (; index < GridTable::kFull; ++index) {
    const memorygrid& entry = (*gridTable)[index];
    // The first entry without a file name ends the search, so entries are expected without gaps.
    // The index is declared outside the loop because the message below reports where it stopped.
    if (entry.file_name.empty()) break;
    if (entry.grid_name && *entry.grid_name == grid_names::kIceFirn) {
      found = index;
      break;
    }
  }
  if (found == 0) {
    console() << "ice-grid not found in memory (at position " << index << ")\n";
    return;
  }
  float** ice = (*gridTable)[found].grid_data;
  float** zones = gridTable->ZoneGridEntry().grid_data;
  // The zone index of a cell: its value rounded to the nearest code.
  auto zoneOf = [&](float value) -> std::size_t {
    const double code = RoundedCode(value);
    // NaN, negative codes and codes beyond the table all become 0, no zone, before the code is
    // used as an index.
    if (!(code >= 0 && code < static_cast<double>(zoneCodes.size()))) return 0;
    return static_cast<std::size_t>(zoneCodes[static_cast<std::size_t>(code)]);
  };
  // One flag per zone index; index 0 stands for no zone.
  int largestIndex = 0;
  // Starting from 0 gives the flag vector at least one element, so index 0 is valid even without
  // zone codes.
  for (const int zone : zoneCodes) largestIndex = std::max(largestIndex, zone);
  std::vector<char> glacier(static_cast<std::size_t>(largestIndex) + 1, 0);
  auto isGlacier = [&](std::size_t zone) { return zone != 0 && glacier[zone] != 0; };
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      // One cell with a positive ice value marks its whole zone.
      if (zones[row][col] > nodata && ice[row][col] > 0) glacier[zoneOf(zones[row][col])] = 1;
    }
  }
  // This needs the complete flags: a zone may be marked by a cell that comes after its ice-free
  // cells. If zone 3 holds a 1 in one cell and a 0 in another, the 0 ends in code 59.
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      if (!(zones[row][col] > nodata) || !isGlacier(zoneOf(zones[row][col]))) continue;
      if (ice[row][col] >= 1 && ice[row][col] <= 2) continue;
      console()
          << "error in subbasin codes with respect to the codes in the ice_firn_grid:\nglaciers "
             "(which have the codes 1 for ice and 2 for firn) have to be defined \nas an own "
             "subbasin (each glacier may ba a single subbasin or several \nglaciers may form a "
             "subbasin, this is free). It is not allowed that a \nglacier-subbasin (defined "
             "within the zone-grid!) has codes in the \nice_firn_grid which are different from 1 "
             "(for ice) or 2 (for firn).\nIt is also not allowed, that ice or firn in the "
             "glacier grid are somewhere\noutside of a glacier-subbasin (e.g., the matching "
             "cells in the zone grid and\nin the ice_firn_grid have to coincide).\n";
      throw 59;
    }
  }
}

}  // namespace quellix

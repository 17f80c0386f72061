// The zone grid, the standard, variable and periodic grids, the cell-size, coordinate and region
// grids.
#include "control/defaultini.h"

namespace quellix {

// Filled in with the grids: [zone_grid], [elevation_model], [standard_grids] into entries 1, 2, 3...
void defaultini::ReadGridNames() {}

// Filled in with the grids: loads entry 1 and sets the model geometry.
void defaultini::ReadZoneGrid(int&, int&, float&, float&, float&, float&) {}

// Filled in with the grids: zone list, zoneindex, zonerecords and row extents.
void defaultini::RankZones(GridTable*, float**, int, int, float) {}

// Filled in with the grids: entries 2..owned_grid_count+2 read from their files.
void defaultini::ReadStandardGrids() {}

// Filled in with the grids: [variable_grids].
void defaultini::ReadVariableGrids() {}

// Filled in with the grids: re-reads the periodic standard grids.
void defaultini::UpdatePeriodicGrids(int, int, int, int) {}

// Filled in with the grids: end-of-step statistics of the variable grids.
void defaultini::WriteStepGrids(int, int, int, int) {}

// Filled in with the grids: CellSizeX, CellSizeY, RelCellArea.
void defaultini::CreateCellSizeGrids() {}

// Filled in with the grids: CoordX, CoordY.
void defaultini::CreateCoordinateGrids() {}

// Filled in with the grids: the region grids and their weights.
void defaultini::CreateRegionGrids() {}

// Filled in with the grids: region and weight grids.
void defaultini::CreateRegionWeights() {}

// Filled in with the grids: region zoneindex, count, largest code and regionrecords.
void defaultini::RankRegions(int) {}

// Filled in with the grids: the maximum of an entry over the domain, kept as maxElevation.
float defaultini::GridMaximum(int) { return maxElevation; }

}  // namespace quellix

// The land-use, multilayer land-use and soil tables, the code mapping and the grids derived from
// the tables and the terrain.
#include "control/defaultini.h"

namespace quellix {

// Filled in with the tables: [multilayer_landuse] (optional).
void defaultini::ReadMultilayerLanduse(int) {}

// Filled in with the tables: [landuse_table].
void defaultini::ReadLanduseTable(int) {}

// Filled in with the tables: [soil_table].
void defaultini::ReadSoilTable(int) {}

// Filled in with the tables: in model mode 1 the irrigation sections are never read.
void defaultini::ReadIrrigationTable(int) {}

// Filled in with the tables: the irrigation rule help text (model mode 2 only).
void defaultini::IrrigationFormatError(int) {}

// Filled in with the tables: land-use codes replaced by table positions.
void defaultini::MapLanduseCodes(int) {}

// Filled in with the tables: soil codes replaced by table positions.
void defaultini::MapSoilCodes(int) {}

// Filled in with the tables: irrigation codes (model mode 2 only).
void defaultini::MapIrrigationCodes(int) {}

// Filled in with the tables: the layer grids with a multilayer table, otherwise `landuse` renamed
// `landuse1` and both layer references on it; sets layerCount.
void defaultini::SetUpLanduseLayers() {}

// Filled in with the tables: landuse1, landuse2, ... from `landuse`.
void defaultini::CreateLanduseLayerGrids() {}

// Filled in with the tables: the vegetation parameter and phenology grids of every layer.
void defaultini::CreateVegetationGrids(int) {}

// Filled in with the tables: the start-time stack `MultipleStartTimes1` written as "_End".
void defaultini::WriteEndStartTimes() {}

// Filled in with the tables: available_soil_moisture, hydraulic_conductivity, fillable_porosity.
void defaultini::CreateSoilGrids() {}

// Filled in with the tables: one cell from the mean of its valid neighbours.
void defaultini::FillNodataCell(int, int, float**) {}

// Filled in with the tables: slope_angle and slope_aspect.
void defaultini::CreateTopographyGrids() {}

// Filled in with the tables: glacier zones against `ice_firn`.
void defaultini::CheckIceFirnGrid() {}

}  // namespace quellix

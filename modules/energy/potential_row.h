// The potential evapotranspiration of one step for the catchment cells of a grid row, a cell at
// a time: what the step shares among its cells (PotentialStep), the rows of the grids a cell reads
// and writes with what the cells keep (PotentialRow), and the cell kernels: the radiation
// relation of a cell with its writes (RadiationOfCell) and the Penman-Monteith method on the
// cell's kept canopy (PenmanMonteithCell); and the canopy a cell keeps from its vegetation grids
// (CanopyRow, CanopyOfCell). potential_lanes.h runs the same for neighbouring cells
// side by side on vector lanes. Pure functions: they read only their arguments and write only the
// cell's own values.
//
// Units as in penman_monteith.h: temperatures degC, pressures hPa, radiation Wh/m2 per step,
// results mm per step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "control/multilayer_table.h"
#include "framework/grids/grid_rows.h"
#include "modules/energy/layer_stack.h"
#include "modules/energy/radiation_relations.h"

namespace quellix {

// What a catchment cell is to the evapotranspiration (EvapotranspirationKindOf) and what it keeps
// of its zone and elevation.
struct EvapotranspirationCell {
  float amplitudeDecay = 0;     // AmplitudeDecay of the elevation, daily steps of method 1
  std::uint32_t zone : 30 = 0;  // ZoneOf, for the daily sunshine of night steps
  bool lake : 1 = false;        // open water while ponded
  bool glacier : 1 = false;     // no root zone
};
static_assert(sizeof(EvapotranspirationCell) == 8);

// Daily sunshine of a zone: cell count, weighted sum, mean, day-running flag, weight sum.
struct ZoneSunshineDay {
  double count = 2;
  double sum = 1;
  double mean = 0.5;
  double running = 0;
  double weight = 2;
};

// The rows every layer 0..n writes (layer 0 the cell's total), in the order of registration.
enum LayerRow : std::size_t {
  kPotTranspirationRow,   // ETP
  kRealTranspirationRow,  // ETR
  kPotInterceptionRow,    // EIP
  kLayerRowCount
};

// What the potential evapotranspiration of one step shares among its cells.
struct PotentialStep {
  StepRadiation radiation;
  DailyAmplitude amplitude;  // of daily steps with method 1
  float dayShare = 0;
  float nightShare = 0;
  double longwaveFactor = 0;  // Wh/m2/K4 per step
  float intervalMinutes = 0;  // min
  // Steps longer than 720 minutes split their temperature into a day and a night part.
  bool daily = false;
  bool netRadiationGiven = false;  // the radiation grid holds the net radiation
  float albedoOpenWater = 0;
  float nodata = 0;                               // SSDTemp of night steps
  std::span<const ZoneSunshineDay> sunshineDays;  // zones 1..count, taken by night steps
  int layerCount = 1;
};

// What a cell's layers keep of their canopy until their vegetation grids are rewritten: the terms
// that take a transcendental function. Per layer k of every cell at (k - 1) x layerStride + the
// cell's number: 1 - exp(-k L) and the day surface resistance (0 where the layer is absent); per
// cell the calm aerodynamic resistance of the layer that sets ra (0 without a present layer). The
// rest of a layer's canopy is formed at the step from the rows of the grids these were taken
// from (CanopyOfKept): its place in the stack, cover, resistances, the night surface resistance
// and the resistance a layer below the one that sets ra adds to it. Null pointers: nothing is
// kept, the step forms the whole canopy from the rows (steps of a day, each after its own
// vegetation update).
struct KeptCanopyTerms {
  double* absorbed = nullptr;
  double* daySurfaceResistance = nullptr;
  double* calmResistance = nullptr;
  std::size_t layerStride = 0;  // the catchment's cells
};

// The rows of one vegetation layer's grids (indexed by column).
struct LayerGridRows {
  const float* landuse = nullptr;  // the layer is present where it is above nodata
  const float* cover = nullptr;
  const float* leafAreaIndex = nullptr;
  const float* canopyResistance = nullptr;
  const float* roughnessLength = nullptr;
  const float* interceptionResistance = nullptr;
};

// The rows of one grid row a cell's kept canopy is taken from (indexed by column), and where it is
// kept (KeptCanopyTerms).
struct CanopyRow {
  std::size_t layerCount = 1;
  const LayerGridRows* layers = nullptr;  // layers 1..n at 0..n-1
  const float* evaporationResistance = nullptr;
  const float* multilayerCode = nullptr;  // null with one layer: the default constants
  std::span<const multilayerrecord> types;  // 1..count, element 0 the table's header
  float nodata = 0;
  float lakeCover = 0;             // the open water of a lake cell
  float lakeLeafAreaIndex = 0;
  float lakeCanopyResistance = 0;  // s/m
  float lakeRoughnessLength = 0;   // m
  KeptCanopyTerms kept;
};

// The extinction and leaf-area scale of the cell at column: its multilayer type's where the code
// names one, the defaults otherwise.
inline CanopyConstants CanopyConstantsAt(const CanopyRow& row, int column) {
  CanopyConstants constants;
  constants.lakeCover = row.lakeCover;
  constants.lakeLeafAreaIndex = row.lakeLeafAreaIndex;
  constants.lakeCanopyResistance = row.lakeCanopyResistance;
  constants.lakeRoughnessLength = row.lakeRoughnessLength;
  if (row.multilayerCode != nullptr) {
    const auto type = static_cast<std::size_t>(row.multilayerCode[column]);
    if (type >= 1 && type < row.types.size()) {
      constants.extinction = row.types[type].k_extinct;
      constants.leafAreaScale = row.types[type].LAI_scale;
    }
  }
  return constants;
}

// The canopy of the layers of the cell at column (number cell) from its kept terms and the rows
// they were taken from, as CanopyOfLayers took it (layer k at canopy[k - 1]; a lake cell's
// layers as land, its open water kept apart).
inline void CanopyOfKept(const CanopyRow& row, int column, std::size_t cell,
                         std::span<LayerCanopy> canopy) {
  const std::size_t n = row.layerCount;
  std::size_t lowest = 0;
  std::size_t highest = 0;
  for (std::size_t k = n; k >= 1; --k) {
    if (row.layers[k - 1].landuse[column] > row.nodata) {
      if (lowest == 0) lowest = k;
      highest = k;
    }
  }
  const double leafAreaScale = CanopyConstantsAt(row, column).leafAreaScale;
  float leafAreaAbove = 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const LayerGridRows& rows = row.layers[k - 1];
    LayerCanopy& layer = canopy[k - 1];
    layer = LayerCanopy{};
    if (!(rows.landuse[column] > row.nodata)) continue;
    const std::size_t at = (k - 1) * row.kept.layerStride + cell;
    layer.present = true;
    layer.topLayer = k == 1;
    layer.setsResistance = k == 1 || k == highest;
    layer.lowestLayer = k == lowest;
    layer.cover = rows.cover[column];
    layer.interceptionResistance = rows.interceptionResistance[column];
    layer.evaporationResistance = row.evaporationResistance[column];
    layer.absorbed = row.kept.absorbed[at];
    layer.daySurfaceResistance = row.kept.daySurfaceResistance[at];
    layer.nightSurfaceResistance = NightSurfaceResistance(rows.leafAreaIndex[column], layer.cover,
                                                          rows.canopyResistance[column]);
    layer.resistance = layer.setsResistance ? row.kept.calmResistance[cell]
                                            : leafAreaScale * leafAreaAbove;
    leafAreaAbove += rows.leafAreaIndex[column];
  }
}

// The kept terms of the cell number cell from its canopy (layer k at canopy[k - 1]), where the
// row keeps them.
inline void KeepCanopy(const CanopyRow& row, std::size_t cell, std::span<const LayerCanopy> canopy) {
  if (row.kept.absorbed == nullptr) return;
  double calm = 0;
  for (std::size_t k = 0; k < row.layerCount; ++k) {
    const LayerCanopy& layer = canopy[k];
    const std::size_t at = k * row.kept.layerStride + cell;
    row.kept.absorbed[at] = layer.absorbed;
    row.kept.daySurfaceResistance[at] = layer.daySurfaceResistance;
    if (layer.present && layer.setsResistance) calm = layer.resistance;
  }
  row.kept.calmResistance[cell] = calm;
}

// The kept canopy of the cell at column (number cell) from its layers' grids; openWater, where it
// is a lake cell, takes the open water of its lowest present layer. layers and canopy: scratch
// of layerCount.
inline void CanopyOfCell(const CanopyRow& row, int column, std::size_t cell, LayerCanopy* openWater,
                         std::span<StackLayer> layers, std::span<LayerCanopy> canopy) {
  const CanopyConstants constants = CanopyConstantsAt(row, column);
  for (std::size_t k = 0; k < row.layerCount; ++k) {
    const LayerGridRows& rows = row.layers[k];
    StackLayer& layer = layers[k];
    layer.present = rows.landuse[column] > row.nodata;
    if (!layer.present) continue;
    layer.surface.cover = rows.cover[column];
    layer.surface.leafAreaIndex = rows.leafAreaIndex[column];
    layer.surface.canopyResistance = rows.canopyResistance[column];
    layer.surface.roughnessLength = rows.roughnessLength[column];
    layer.surface.interceptionResistance = rows.interceptionResistance[column];
    layer.surface.evaporationResistance = row.evaporationResistance[column];
  }
  CanopyOfLayers(constants, layers, canopy, openWater);
  KeepCanopy(row, cell, canopy);
}

// A thread's scratch for the layers of the cell in hand, layerCount each.
struct CellScratch {
  std::span<StackLayer> layers;
  std::span<LayerCanopy> canopy;
  std::span<StackLayerResult> results;
};

// The rows of one grid row (indexed by column) a cell of the potential step reads and writes, and
// what the cells keep (indexed by the catchment's numbering). An input is null where the module
// goes without it.
struct PotentialRow {
  const float* sunshine = nullptr;       // relative, 0..1
  const float* factor = nullptr;         // terrain factor of the radiation; null: no correction
  const float* albedo = nullptr;
  const float* ponding = nullptr;        // mm, with lakes on
  const float* elevation = nullptr;      // m
  const float* pressure = nullptr;       // null: barometric from the elevation
  const float* vaporPressure = nullptr;  // null: from the relative humidity
  const float* humidity = nullptr;
  const float* windSpeed = nullptr;  // m/s
  // Written in place: the radiation where the factor corrects it, the day and night temperatures
  // of daily steps (the snow step and the real evapotranspiration read the split).
  float* radiation = nullptr;  // global or net; null: 0
  float* temperature = nullptr;
  float* nightTemperature = nullptr;  // daily steps: a grid of its own
  // Written.
  float* corrected = nullptr;       // AspectCorrectedGlobalRadiation
  float* sunshineOfStep = nullptr;  // SSDTemp
  float* potEvaporation = nullptr;
  float* realEvaporation = nullptr;
  float* snowEvaporation = nullptr;
  const WritableRowsOf<kLayerRowCount>* layers = nullptr;  // layers 0..n
  // Kept.
  const EvapotranspirationCell* cells = nullptr;
  // The kept canopy terms and the rows of the grids they were taken from, read only.
  const CanopyRow* canopy = nullptr;
};

// The radiation relation of the cell at column (number cell), with its writes: the corrected
// radiation, the sunshine of the step, the radiation input where the factor corrects it, and no
// real or snow evaporation yet.
inline CellRadiation RadiationOfCell(const PotentialStep& step, const PotentialRow& row,
                                     int column, std::size_t cell) {
  const StepRadiation& radiation = step.radiation;
  float* radiationCell = row.radiation != nullptr ? &row.radiation[column] : nullptr;
  const float input = radiationCell != nullptr ? *radiationCell : 0;
  const float sunshine = row.sunshine != nullptr ? row.sunshine[column] : 0;
  const float* factor = row.factor != nullptr ? &row.factor[column] : nullptr;
  double nightSunshine = 0;
  if (radiation.night) {
    const auto zone = static_cast<std::size_t>(row.cells[cell].zone);
    if (zone >= 1 && zone < step.sunshineDays.size()) nightSunshine = step.sunshineDays[zone].mean;
  }
  const CellRadiation relation = RelateRadiation(radiation, input, sunshine, factor, nightSunshine);
  if (relation.overwriteInput) *radiationCell = relation.correctedInput;
  row.corrected[column] = relation.corrected;
  row.sunshineOfStep[column] =
      relation.sunshineKnown ? static_cast<float>(relation.sunshine) : step.nodata;
  row.realEvaporation[column] = 0;
  row.snowEvaporation[column] = 0;
  return relation;
}

// Open water in this step: a lake cell holding ponded water, which the routing changes every
// step.
inline bool OpenWaterInStep(const PotentialRow& row, int column, std::size_t cell) {
  return row.cells[cell].lake && row.ponding[column] > 0;
}

// Method 1 for the cell at column (number cell): its radiation, the day/night split of a daily
// temperature, the air of each part of the step and the layer stack on its kept canopy, each
// layer's results and the cell's totals written. openWater: the cell's open-water canopy where it
// is a lake cell and the canopy is kept (taken while it is open water in this step); where
// nothing is kept, the cell's canopy and open water are formed from the rows. scratch: the
// thread's, of layerCount each.
inline void PenmanMonteithCell(const PotentialStep& step, const PotentialRow& row, int column,
                               std::size_t cell, const LayerCanopy* openWater,
                               const CellScratch& scratch) {
  const std::span<LayerCanopy> canopy = scratch.canopy;
  const std::span<StackLayerResult> results = scratch.results;
  const CellRadiation relation = RadiationOfCell(step, row, column, cell);
  const bool lake = OpenWaterInStep(row, column, cell);
  StackAir stack;
  if (!step.radiation.night) {
    const float albedo = lake ? step.albedoOpenWater : row.albedo[column];
    stack.radiation.netShortwave = relation.corrected * (1.0 - albedo);
  }
  float& temperature = row.temperature[column];
  float& nightTemperature = row.nightTemperature[column];
  CellAir air;
  air.elevation = row.elevation[column];
  if (step.daily) {
    const PartTemperatures split =
        SplitDailyTemperature(temperature, nightTemperature, relation.ratio,
                              row.cells[cell].amplitudeDecay, step.amplitude);
    temperature = split.day, nightTemperature = split.night;
  }
  air.pressureGiven = row.pressure != nullptr;
  if (air.pressureGiven) air.pressure = row.pressure[column];
  air.vaporPressureGiven = row.vaporPressure != nullptr;
  if (air.vaporPressureGiven) {
    air.vaporPressure = row.vaporPressure[column];
  } else {
    air.humidity = row.humidity[column];
  }
  air.windSpeed = row.windSpeed[column];

  stack.intervalMinutes = step.intervalMinutes;
  // A part left out of the stack keeps share 0.
  if (step.nightShare >= kShareOfAPart) {
    stack.night = AirOfPart(air, nightTemperature, step.nightShare, false);
  }
  if (step.dayShare >= kShareOfAPart) stack.day = AirOfPart(air, temperature, step.dayShare, true);
  stack.radiation.netRadiationGiven = step.netRadiationGiven;
  stack.radiation.netRadiation = step.netRadiationGiven ? row.radiation[column] : 0;
  stack.radiation.relativeSunshine = relation.sunshine;
  stack.radiation.diffuseShare = step.radiation.cg[0];
  stack.radiation.longwaveFactor = step.longwaveFactor;

  const auto n = static_cast<std::size_t>(step.layerCount);
  LayerCanopy formedWater;
  if (row.canopy->kept.absorbed != nullptr) {
    CanopyOfKept(*row.canopy, column, cell, canopy);
  } else {
    CanopyOfCell(*row.canopy, column, cell, row.cells[cell].lake ? &formedWater : nullptr,
                 scratch.layers, canopy);
    openWater = &formedWater;
  }
  const StackTotals totals = CellLayerStack(stack, canopy, lake ? openWater : nullptr, results);

  const WritableRowsOf<kLayerRowCount>* layers = row.layers;
  layers[0][kPotTranspirationRow][column] = totals.transpiration;
  layers[0][kPotInterceptionRow][column] = totals.interception;
  row.potEvaporation[column] = totals.soil;
  layers[0][kRealTranspirationRow][column] = 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const StackLayerResult& result = results[k - 1];
    layers[k][kPotTranspirationRow][column] = result.transpiration;
    layers[k][kPotInterceptionRow][column] = result.interception;
    if (canopy[k - 1].present) layers[k][kRealTranspirationRow][column] = 0;
  }
}


}  // namespace quellix

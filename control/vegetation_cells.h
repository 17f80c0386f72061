// What the daily vegetation update writes into one cell: the root zone of the soil module
// adapted to the day's root depth, and a layer's vegetation grids from its band's values of the
// day (or nodata for a layer without vegetation). Each writer compares a cell's bits as it writes
// it and marks the grids whose bits changed. The cell-by-cell rows and the row kernels on vector
// lanes (control/vegetation_lanes.h) write what these do.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "control/defaultini.h"
#include "control/root_zone.h"
#include "control/vegetation_bands.h"
#include "control/vegetation_writes.h"
#include "framework/catchment_cells.h"
#include "framework/grids/grid_rows.h"

namespace quellix {

using LayerRows = WritableRowsOf<defaultini::kLayerParameterGrids>;
using SoilRows = WritableRowsOf<defaultini::kSoilGrids>;
// Whether each grid of a layer (by VegetationFamily) or of the soil changed in a row: non-zero
// once a cell's bits changed.
using LayerChanges = std::array<std::uint32_t, defaultini::kLayerParameterGrids>;
using SoilChanges = std::array<std::uint32_t, defaultini::kSoilGrids>;

// The cell writers are inlined into the row loops, whose grid rows then stay in registers.
[[gnu::always_inline]] inline void AdaptRootZoneCell(const SoilRows& soil, int col, float oldDepth,
                                                   float newDepth, SoilChanges& changed) {
  rootzonecell zone{soil[defaultini::kSoilCapacity][col], soil[defaultini::kSoilMoisture][col],
                    soil[defaultini::kBelowCapacity][col], soil[defaultini::kBelowMoisture][col],
                    soil[defaultini::kSaturatedShare][col]};
  const float capacity = zone.capacity;
  AdaptRootZone(zone, oldDepth, newDepth);
  // A capacity that keeps its bits moves no water between the root zone and the soil below
  // (AdaptRootZone), which keep theirs: only the saturated share is formed anew.
  if (BitsChanged(capacity, zone.capacity) != 0) {
    soil[defaultini::kSoilCapacity][col] = zone.capacity;
    changed[defaultini::kSoilCapacity] = 1;
    WriteCell(soil[defaultini::kSoilMoisture][col], zone.moisture,
              changed[defaultini::kSoilMoisture]);
    WriteCell(soil[defaultini::kBelowCapacity][col], zone.belowCapacity,
              changed[defaultini::kBelowCapacity]);
    WriteCell(soil[defaultini::kBelowMoisture][col], zone.belowMoisture,
              changed[defaultini::kBelowMoisture]);
  }
  WriteCell(soil[defaultini::kSaturatedShare][col], zone.saturatedShare,
            changed[defaultini::kSaturatedShare]);
  WriteCell(soil[defaultini::kSoilStorageOld][col], zone.moisture,
            changed[defaultini::kSoilStorageOld]);
}

[[gnu::always_inline]] inline void ClearLayerCell(const LayerRows& g, int col, float nodata,
                                                LayerChanges& changed) {
  for (const std::size_t f : {defaultini::kRootDepth, defaultini::kLeafAreaIndex,
                              defaultini::kCoverage, defaultini::kInterceptionResistance,
                              defaultini::kCanopyResistance, defaultini::kRoughnessLength,
                              defaultini::kVegetationStart, defaultini::kVegetationStop}) {
    WriteCell(g[f][col], nodata, changed[f]);
  }
}

[[gnu::always_inline]] inline void SetLayerCell(const LayerRows& g, int col,
                                              const VegetationBandDay& day,
                                              LayerChanges& changed) {
  WriteCell(g[defaultini::kRootDepth][col], day.rootDepth, changed[defaultini::kRootDepth]);
  WriteCell(g[defaultini::kLeafAreaIndex][col], day.leafArea, changed[defaultini::kLeafAreaIndex]);
  WriteCell(g[defaultini::kCoverage][col], day.cover, changed[defaultini::kCoverage]);
  WriteCell(g[defaultini::kCanopyResistance][col], day.canopyResistance,
            changed[defaultini::kCanopyResistance]);
  WriteCell(g[defaultini::kInterceptionResistance][col], day.interceptionResistance,
            changed[defaultini::kInterceptionResistance]);
  WriteCell(g[defaultini::kRoughnessLength][col], day.roughness,
            changed[defaultini::kRoughnessLength]);
  float& start = g[defaultini::kVegetationStart][col];
  float& stop = g[defaultini::kVegetationStop][col];
  // On its reset day the period starts anew (-1, -1 and no steps) and takes the day's values.
  if (day.periodReset) {
    WriteCell(g[defaultini::kVegetationDuration][col], 0, changed[defaultini::kVegetationDuration]);
    WriteCell(start, day.periodStart, changed[defaultini::kVegetationStart]);
    WriteCell(stop, day.periodStop, changed[defaultini::kVegetationStop]);
    return;
  }
  if (start < 0) WriteCell(start, day.periodStart, changed[defaultini::kVegetationStart]);
  if (stop < 0) WriteCell(stop, day.periodStop, changed[defaultini::kVegetationStop]);
}

// The cells of a row whose bands all hold the day's values (bands, kNoVegetation and kOutside,
// VegetationCellBands), and what they index.
struct RowOfBands {
  std::span<const CatchmentCells::Run> runs;
  const std::int32_t* bands;  // the row's first cell on, layer 1 first
  const VegetationBandDay* days;
  int layers;
  float missing;
};

// The flags of a row: a grid changed where its bits did.
inline void FlagChanges(unsigned char* flags, const LayerChanges& changed) {
  for (std::size_t f = 0; f < changed.size(); ++f) flags[f] |= changed[f] != 0 ? 1 : 0;
}

// One layer of a row whose bands all have the day's values, and its flags (flags: the row's); with
// surface (layer 1) also the albedo and the evaporation resistance of its cells. A function of
// its own, whose loop keeps the layer's grid rows and the bands' values in registers.
template <bool surface>
[[gnu::noinline]] inline void WriteLayerRow(const RowOfBands& row, int layer, const LayerRows g,
                                     float* albedo, float* evaporationResistance,
                                     unsigned char* flags) {
  const VegetationBandDay* const days = row.days;
  const int layers = row.layers;
  const float missing = row.missing;
  LayerChanges changed{};
  std::uint32_t albedoChanged = 0;
  std::uint32_t resistanceChanged = 0;
  const std::int32_t* cell = row.bands + (layer - 1);
  for (const CatchmentCells::Run& run : row.runs) {
    const int end = run.column + run.cells;
    for (int col = run.column; col < end; ++col, cell += layers) {
      // A table row holds bands, kNoVegetation and kOutside: one test for the bands.
      const std::int32_t band = *cell;
      if (band >= 0) {
        const VegetationBandDay& day = days[band];
        if constexpr (surface) {
          WriteCell(albedo[col], day.albedo, albedoChanged);
          WriteCell(evaporationResistance[col], day.evaporationResistance, resistanceChanged);
        }
        SetLayerCell(g, col, day, changed);
      } else if (band == VegetationCellBands::kNoVegetation) {
        if constexpr (surface) {
          WriteCell(albedo[col], missing, albedoChanged);
          WriteCell(evaporationResistance[col], missing, resistanceChanged);
        }
        ClearLayerCell(g, col, missing, changed);
      }
    }
  }
  if constexpr (surface) {
    flags[defaultini::kAlbedoSlot] = albedoChanged != 0;
    flags[defaultini::kEvaporationResistanceSlot] = resistanceChanged != 0;
  }
  FlagChanges(flags + defaultini::LayerSlot(layer, 0), changed);
}

// A row whose bands all have the day's values: the root zone first (withSoil), from the root
// depths from before today, then the layers one after another, the first with the albedo and the
// evaporation resistance. Everything it reads stays in its arguments, so no write to a grid makes
// it read them again.
template <bool withSoil>
inline void WriteTableRow(const RowOfBands& row, float* albedo, float* evaporationResistance,
                   const LayerRows* layerRows, const SoilRows& soil, unsigned char* flags) {
  const VegetationBandDay* const days = row.days;
  const int layers = row.layers;
  const float missing = row.missing;
  if constexpr (withSoil) {
    SoilChanges soilChanged{};
    const std::int32_t* cell = row.bands;
    for (const CatchmentCells::Run& run : row.runs) {
      const int end = run.column + run.cells;
      for (int col = run.column; col < end; ++col, cell += layers) {
        if (cell[0] == VegetationCellBands::kOutside) continue;
        // The root zone follows the layer that reached deepest before today, to its depth of
        // today.
        int deepest = 1;
        float oldDepth = layerRows[1][defaultini::kRootDepth][col];
        for (int layer = 2; layer <= layers; ++layer) {
          if (cell[layer - 1] == VegetationCellBands::kNoVegetation) continue;
          const float depth = layerRows[layer][defaultini::kRootDepth][col];
          if (depth > oldDepth) {
            deepest = layer;
            oldDepth = depth;
          }
        }
        const std::int32_t deepestBand = cell[deepest - 1];
        const float newDepth = deepestBand == VegetationCellBands::kNoVegetation
                                   ? missing
                                   : days[deepestBand].rootDepth;
        AdaptRootZoneCell(soil, col, oldDepth, newDepth, soilChanged);
      }
    }
    for (std::size_t s = 0; s < defaultini::kSoilGrids; ++s) {
      flags[defaultini::kFirstSoilSlot + s] = soilChanged[s] != 0;
    }
  }
  WriteLayerRow<true>(row, 1, layerRows[1], albedo, evaporationResistance, flags);
  for (int layer = 2; layer <= layers; ++layer) {
    WriteLayerRow<false>(row, layer, layerRows[layer], nullptr, nullptr, flags);
  }
}

// A row whose bands all hold the day's values, cell by cell (soil: null without the soil module):
// the form the row kernels on vector lanes write the same bits as.
inline void WriteTableRowByCells(const RowOfBands& row, float* albedo,
                                 float* evaporationResistance, const LayerRows* layerRows,
                                 const SoilRows* soil, unsigned char* flags) {
  if (soil != nullptr) {
    WriteTableRow<true>(row, albedo, evaporationResistance, layerRows, *soil, flags);
  } else {
    WriteTableRow<false>(row, albedo, evaporationResistance, layerRows, SoilRows{}, flags);
  }
}

// chosen ? a : b on the bits, without a branch.
[[gnu::always_inline]] inline float Choose(bool chosen, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(chosen);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// A step of one layer's balance vegetation period for columns first..last of a row, cell by cell:
// a cell whose zone value lies above absent counts the step while its period has begun and not
// ended, any other cell gets absent (the form the lanes' countPeriodStep writes the same bits as).
inline void CountPeriodStepByCells(const float* zones, float absent, const float* start,
                                   const float* stop, float* duration, int first, int last) {
  for (int col = first; col <= last; ++col) {
    const float held = duration[col];
    const float counted = Choose((start[col] >= 0) & (stop[col] <= 0), held + 1, held);
    duration[col] = Choose(zones[col] > absent, counted, absent);
  }
}

}  // namespace quellix

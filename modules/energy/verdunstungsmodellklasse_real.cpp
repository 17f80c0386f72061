// Snow evaporation and real evapotranspiration: what the snow cover, the soil and the ponded
// water of lakes give of the potential rates left after the snow and interception steps. Each
// cell writes only its own cells, so the rows run in parallel; each row adds its cells to its zone
// partials, which are added in row order afterwards.
#include "control/grid_codes.h"
#include "framework/parallel.h"
#include "modules/energy/real_evapotranspiration.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

void verdunstungsmodellklasse::StepSnowEvaporation(int hour, int day, int month, int year) {
  if (!TakesPart(kSnowEvaporationStep)) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("snow_evaporation", hour, day, month, year);
  KeepCells();
  BeginStepStatistics(kSnowEvaporationStep);

#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    SnowEvaporationRow(row);
    AddRowStatistics(kSnowEvaporationStep, row);
  }

  AddStepStatistics(kSnowEvaporationStep);
  EndStepStatistics(kSnowEvaporationStep);
}

// The snow cover evaporates first at the transpiration of the layers, then at the soil's rate.
void verdunstungsmodellklasse::SnowEvaporationRow(int row) {
  const rowextent extent = RowExtent(row);
  const auto n = static_cast<std::size_t>(layerCount);
  float* evaporationRow = cellGrids[kSnowEvaporation].values[row];
  float* potentialEvaporation = cellGrids[kPotEvaporation].values[row];
  float* snowRow = snowStorage[row];
  for (int column = extent.first; column <= extent.last; ++column) {
    const std::size_t i = kept.Cell(row, column, extent.first);
    if (!kept.kinds[i].inside) continue;
    float& evaporation = evaporationRow[column];
    evaporation = 0;
    float& snow = snowRow[column];
    if (!(snow > 0)) continue;
    const LayerCanopy* canopy = kept.layers.data() + i * n;
    for (std::size_t k = 1; k <= n; ++k) {
      if (canopy[k - 1].present) {
        evaporation +=
            EvaporateFromSnow(layerOutputs[k].grids[kPotTranspiration].values[row][column], snow);
      } else {
        layerOutputs[k].grids[kRealTranspiration].values[row][column] = 0;
      }
    }
    evaporation += EvaporateFromSnow(potentialEvaporation[column], snow);
  }
}

void verdunstungsmodellklasse::StepRealET(int hour, int day, int month, int year) {
  if (!TakesPart(kRealStep)) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("real evapotranspir.", hour, day, month, year);
  if (interceptionEvaporation == nullptr) {
    const int index = FindGrid("interception_evaporation0");
    if (index != 0) interceptionEvaporation = (*gridTable)[index].grid_data;
  }
  KeepCells();
  BeginStepStatistics(kRealStep);

#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    // The rows of the layer outputs in hand, one set per thread and step.
    LayerScratch scratch;
    scratch.potentialTranspiration.resize(static_cast<std::size_t>(layerCount) + 1);
    scratch.realTranspiration.resize(static_cast<std::size_t>(layerCount) + 1);
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      RealEvapotranspirationRow(row, scratch);
      // Absent layers hold 0, which is what their statistics receive.
      AddRowStatistics(kRealStep, row);
    }
  }

  AddStepStatistics(kRealStep);
  EndStepStatistics(kRealStep);
}

// Lake cells evaporate from their ponded water at the rate of each layer; every other cell
// transpires from the root zone, reduced in dry soil, and its soil evaporates once. Glacier and
// lake cells have no root zone: the soil step keeps their soil storage full without any water
// behind it, so they neither transpire nor evaporate from the soil. A lake cell with 1 mm of
// ponded water or less would take the rest from that store (evaporation without a source), so
// it evaporates from its ponding as far as that holds, whatever its depth; a glacier cell keeps
// only its snow and interception evaporation.
void verdunstungsmodellklasse::RealEvapotranspirationRow(int row, LayerScratch& scratch) {
  const rowextent extent = RowExtent(row);
  const auto n = static_cast<std::size_t>(layerCount);
  float** etp = scratch.potentialTranspiration.data();
  float** etr = scratch.realTranspiration.data();
  for (std::size_t k = 0; k <= n; ++k) {
    etp[k] = layerOutputs[k].grids[kPotTranspiration].values[row];
    etr[k] = layerOutputs[k].grids[kRealTranspiration].values[row];
  }
  const float* availableRow = availableSoilMoisture[row];
  float* storageRow = soilStorage[row];
  float* pondingRow = lakes.lakeSwitch != 0 ? lakes.ponding[row] : nullptr;
  float* realEvaporation = cellGrids[kRealEvaporation].values[row];
  float* potentialEvaporation = cellGrids[kPotEvaporation].values[row];
  const float* snowEvaporation = cellGrids[kSnowEvaporation].values[row];
  const float* interceptionRow =
      interceptionEvaporation != nullptr ? interceptionEvaporation[row] : nullptr;
  for (int column = extent.first; column <= extent.last; ++column) {
    const std::size_t i = kept.Cell(row, column, extent.first);
    const CellKinds& cell = kept.kinds[i];
    if (!cell.inside) {
      for (std::size_t k = 0; k <= n; ++k) etr[k][column] = nodata;
      continue;
    }
    const float available = availableRow[column];  // mm
    float& storage = storageRow[column];           // relative
    const float moisture = available <= 0 ? 1.0f : storage;
    const LayerCanopy* canopy = kept.layers.data() + i * n;
    float total = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      float& real = etr[k][column];
      if (cell.glacier || !canopy[k - 1].present) {
        real = 0;
        continue;
      }
      float& potential = etp[k][column];
      if (cell.lake) {
        real = EvaporateFromPonding(potential, pondingRow[column]);
      } else {
        real = TakeFromSoil(StressedTranspiration(potential, moisture), storage, available);
      }
      total += real;
    }
    float& soil = realEvaporation[column];
    soil = cell.glacier || cell.lake
               ? 0.0f
               : TakeFromSoil(potentialEvaporation[column], storage, available);
    total = total + snowEvaporation[column] + soil;
    if (interceptionRow != nullptr) total += interceptionRow[column];
    etr[0][column] = total;
  }
}

}  // namespace quellix

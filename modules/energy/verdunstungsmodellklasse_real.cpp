// Snow evaporation and real evapotranspiration: what the snow cover, the soil and the ponded
// water of lakes give of the potential rates left after the snow and interception steps. Each
// cell writes only its own cells, so the rows run in parallel; each row adds its cells to its zone
// partials, which are added in row order afterwards.
#include "control/grid_codes.h"
#include "framework/parallel.h"
#include "modules/energy/real_evapotranspiration.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

// The empirical methods know one layer only, which is always there.
bool verdunstungsmodellklasse::LayerPresent(int layer, int row, int column) const {
  if (settings.method != kPenmanMonteith) return layer == 1;
  return inputs.landuse[static_cast<std::size_t>(layer)][row][column] > nodata;
}

bool verdunstungsmodellklasse::OpenWaterCell(int row, int column) const {
  return lakes.lakeSwitch != 0 && lakes.lakeCodes[row][column] > 0;
}

void verdunstungsmodellklasse::StepSnowEvaporation(int hour, int day, int month, int year) {
  if (flowControl == 0 || snowStorage == nullptr) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("snow_evaporation", hour, day, month, year);
  BeginStepStatistics(kSnowEvaporationStep);

#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zoneGrid[row][column] != nodata) SnowEvaporationCell(row, column);
    }
    AddRowStatistics(kSnowEvaporationStep, row);
  }

  AddStepStatistics(kSnowEvaporationStep);
  EndStepStatistics(kSnowEvaporationStep);
}

// The snow cover evaporates first at the transpiration of the layers, then at the soil's rate.
void verdunstungsmodellklasse::SnowEvaporationCell(int row, int column) {
  float& evaporation = cellGrids[kSnowEvaporation].values[row][column];
  evaporation = 0;
  float& snow = snowStorage[row][column];
  if (!(snow > 0)) return;
  for (int k = 1; k <= layerCount; ++k) {
    if (LayerPresent(k, row, column)) {
      evaporation +=
          EvaporateFromSnow(layerOutputs[k].grids[kPotTranspiration].values[row][column], snow);
    } else {
      layerOutputs[k].grids[kRealTranspiration].values[row][column] = 0;
    }
  }
  evaporation += EvaporateFromSnow(cellGrids[kPotEvaporation].values[row][column], snow);
}

void verdunstungsmodellklasse::StepRealET(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("real evapotranspir.", hour, day, month, year);
  if (interceptionEvaporation == nullptr) {
    const int index = FindGrid("interception_evaporation0");
    if (index != 0) interceptionEvaporation = (*gridTable)[index].grid_data;
  }
  BeginStepStatistics(kRealStep);

#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zoneGrid[row][column] == nodata) {
        for (int k = 0; k <= layerCount; ++k) {
          layerOutputs[k].grids[kRealTranspiration].values[row][column] = nodata;
        }
        continue;
      }
      RealEvapotranspirationCell(row, column);
    }
    // Absent layers hold 0, which is what their statistics receive.
    AddRowStatistics(kRealStep, row);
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
void verdunstungsmodellklasse::RealEvapotranspirationCell(int row, int column) {
  const float available = availableSoilMoisture[row][column];  // mm
  float& storage = soilStorage[row][column];                    // relative
  const float moisture = available <= 0 ? 1.0f : storage;
  const bool glacier = iceFirn != nullptr && IsGlacierCell(iceFirn[row][column]);
  const bool lake = OpenWaterCell(row, column);
  float total = 0;
  for (int k = 1; k <= layerCount; ++k) {
    float& real = layerOutputs[k].grids[kRealTranspiration].values[row][column];
    if (glacier || !LayerPresent(k, row, column)) {
      real = 0;
      continue;
    }
    float& potential = layerOutputs[k].grids[kPotTranspiration].values[row][column];
    if (lake) {
      real = EvaporateFromPonding(potential, lakes.ponding[row][column]);
    } else {
      real = TakeFromSoil(StressedTranspiration(potential, moisture), storage, available);
    }
    total += real;
  }
  float& soil = cellGrids[kRealEvaporation].values[row][column];
  soil = glacier || lake
             ? 0.0f
             : TakeFromSoil(cellGrids[kPotEvaporation].values[row][column], storage, available);
  total = total + cellGrids[kSnowEvaporation].values[row][column] + soil;
  if (interceptionEvaporation != nullptr) total += interceptionEvaporation[row][column];
  layerOutputs[0].grids[kRealTranspiration].values[row][column] = total;
}

}  // namespace quellix

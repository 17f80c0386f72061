// Snow evaporation and real evapotranspiration: what the snow cover, the soil and the ponded
// water of lakes give of the potential rates left after the snow and interception steps. Each
// cell writes only its own cells, so the rows run in parallel; each row adds its cells to its zone
// partials, which are added in row order afterwards.
#include "control/grid_codes.h"
#include "modules/energy/real_evapotranspiration.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

void verdunstungsmodellklasse::StepSnowEvaporation(int hour, int day, int month, int year) {
  if (!TakesPart(kSnowEvaporationStep)) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("snow_evaporation", hour, day, month, year);
  TakeKeptCells();
  BeginStepStatistics(kSnowEvaporationStep);

  ForEachCatchmentRow([&] { return LayerScratch(layerCount); },
                      [&](int row, LayerScratch& scratch) {
                        SnowEvaporationRow(row, scratch);
                        AddRowStatistics(kSnowEvaporationStep, row);
                      });

  AddStepStatistics(kSnowEvaporationStep);
  EndStepStatistics(kSnowEvaporationStep);
}

// The snow cover evaporates first at the transpiration of the layers, then at the soil's rate.
void verdunstungsmodellklasse::SnowEvaporationRow(int row, LayerScratch& scratch) {
  const auto n = static_cast<std::size_t>(layerCount);
  GatherLayerRows(row, scratch);
  const LayerPresence present = PresenceOfRow(row, scratch.landuse);
  const WritableRowsOf<kLayerOutputCount>* layerRows = scratch.outputs.data();
  float* evaporationRow = cellGrids[kSnowEvaporation].values[row];
  float* potentialEvaporation = cellGrids[kPotEvaporation].values[row];
  float* snowRow = snowStorage[row];
  // The presence by value: a write of the row's floats cannot change it.
  catchmentCells->ForEachCell(row, [&, present](int column, std::size_t) {
    float& evaporation = evaporationRow[column];
    evaporation = 0;
    float& snow = snowRow[column];
    if (!(snow > 0)) return;
    for (std::size_t k = 1; k <= n; ++k) {
      if (present(k, column)) {
        evaporation += EvaporateFromSnow(layerRows[k][kPotTranspiration][column], snow);
      } else {
        layerRows[k][kRealTranspiration][column] = 0;
      }
    }
    evaporation += EvaporateFromSnow(potentialEvaporation[column], snow);
  });
}

void verdunstungsmodellklasse::FindInterceptionEvaporation() {
  if (interceptionEvaporation == nullptr) {
    const int index = FindGrid("interception_evaporation0");
    if (index != 0) interceptionEvaporation = (*gridTable)[index].grid_data;
  }
}

RowStage* verdunstungsmodellklasse::JoinSoilRows(int hour, int day, int month, int year) {
  realRowsJoined = false;
  if (!TakesPart(kRealStep) || KeptCellsStale()) return nullptr;
  currentDate = StepDate{hour, day, month, year};
  FindInterceptionEvaporation();
  realRowsJoined = true;
  return &realRows;
}

std::unique_ptr<RowStage::Scratch> verdunstungsmodellklasse::RealRows::MakeScratch() {
  return std::make_unique<Layers>(module_.layerCount);
}

void verdunstungsmodellklasse::RealRows::Row(int row, Scratch* scratch) {
  module_.RealEvapotranspirationRow(row, static_cast<Layers*>(scratch)->scratch);
  // Absent layers hold 0, which is what their statistics receive.
  module_.AddRowStatistics(kRealStep, row);
}

void verdunstungsmodellklasse::StepRealET(int hour, int day, int month, int year) {
  if (!TakesPart(kRealStep)) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("real evapotranspir.", hour, day, month, year);
  if (realRowsJoined) {
    // The statistics begin where the step of its own had them, after the soil's step: the rows
    // wrote only their partials.
    realRowsJoined = false;
    realRows.failure.Rethrow();
    BeginStepStatistics(kRealStep);
  } else {
    FindInterceptionEvaporation();
    TakeKeptCells();
    BeginStepStatistics(kRealStep);
    // Its rows in a pass of their own.
    RowStage* const alone[] = {&realRows};
    RunRowStages(*catchmentCells, alone);
    realRows.failure.Rethrow();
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
  const auto n = static_cast<std::size_t>(layerCount);
  GatherLayerRows(row, scratch);
  const LayerPresence present = PresenceOfRow(row, scratch.landuse);
  const WritableRowsOf<kLayerOutputCount>* layerRows = scratch.outputs.data();
  const float* availableRow = availableSoilMoisture[row];
  float* storageRow = soilStorage[row];
  float* pondingRow = lakes.lakeSwitch != 0 ? lakes.ponding[row] : nullptr;
  float* realEvaporation = cellGrids[kRealEvaporation].values[row];
  float* potentialEvaporation = cellGrids[kPotEvaporation].values[row];
  const float* snowEvaporation = cellGrids[kSnowEvaporation].values[row];
  const float* interceptionRow =
      interceptionEvaporation != nullptr ? interceptionEvaporation[row] : nullptr;
  // The presence by value: a write of the row's floats cannot change it.
  catchmentCells->ForEachCell(row, [&, present](int column, std::size_t i) {
    const CellKinds& cell = kept.kinds[i];
    const float available = availableRow[column];  // mm
    float& storage = storageRow[column];           // relative
    const float moisture = available <= 0 ? 1.0f : storage;
    float total = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      float& real = layerRows[k][kRealTranspiration][column];
      if (cell.glacier || !present(k, column)) {
        real = 0;
        continue;
      }
      float& potential = layerRows[k][kPotTranspiration][column];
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
    layerRows[0][kRealTranspiration][column] = total;
  });
}

}  // namespace quellix

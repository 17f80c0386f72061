// One step of the interception module: what is stale of the kept cells formed anew, the parallel
// cell loop over the catchment's numbering (each cell writes only its own cells: the layer grids
// and the potential transpiration of its layers, and its row's zone sums), then the zone sums
// into the statistics in row order and the grid output. Where it can, its rows go through the
// soil's pass instead of a loop of their own (JoinSoilRows).
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "control/grid_codes.h"
#include "control/landuse_lookups.h"
#include "control/landuse_table.h"
#include "framework/output_names.h"
#include "framework/parallel.h"
#include "modules/soil/interception.h"
#include "modules/soil/interzeptionsmodellklasse.h"

namespace quellix {

void interzeptionsmodellklasse::Step(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  teilmodellklasse::Step(hour, day, month, year);
  TakeKeptCells();
  CellLoop();
  EndStep();
}

RowStage* interzeptionsmodellklasse::JoinSoilRows(int hour, int day, int month, int year) {
  if (flowControl == 0 || KeptCellsStale()) return nullptr;
  if (!WritesNothing((*gridTable)[GridIndex(kThroughfall, 0)])) return nullptr;
  teilmodellklasse::Step(hour, day, month, year);
  return &cellRows;
}

void interzeptionsmodellklasse::EndJoinedStep() {
  cellRows.failure.Rethrow();
  EndStep();
}

// The statistics begin after the rows, which write only their partials.
void interzeptionsmodellklasse::EndStep() {
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      layer.outputs[k].statistic.statistic->BeginStep();
    }
  }
  AddStatistics();
  const StepDate& d = currentDate;
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      layer.outputs[k].statistic.statistic->EndStep(d.year, d.month, d.day, d.hour);
    }
  }
  WriteOutputGrids(*this);
}

std::unique_ptr<RowStage::Scratch> interzeptionsmodellklasse::CellRows::MakeScratch() {
  return std::make_unique<Rows>(static_cast<std::size_t>(module_.layerCount),
                                static_cast<std::size_t>(module_.catchmentCells->Columns()) + 1);
}

void interzeptionsmodellklasse::CellRows::Row(int row, Scratch* scratch) {
  module_.CellRow(row, static_cast<Rows*>(scratch)->scratch);
}

void interzeptionsmodellklasse::WriteOutputGrids(OutputCalls& calls) const {
  for (const Layer& layer : layers) {
    for (const Output k : kFileOrder) {
      calls.WriteStatisticGrids(layer.outputs[k].grid.index);
    }
  }
}

void interzeptionsmodellklasse::StepOutputs(OutputCalls& calls) const {
  if (flowControl != 0) WriteOutputGrids(calls);
}

bool interzeptionsmodellklasse::KeptCellsStale() const {
  return kept.zoneCellsFrom.Stale() || kept.classesFrom.Stale() || kept.layersFrom.Stale();
}

void interzeptionsmodellklasse::TakeKeptCells() {
  if (kept.zoneCellsFrom.Stale()) TakeZoneCells();
  if (kept.classesFrom.Stale()) TakeCellClasses();
  if (kept.layersFrom.Stale()) TakeLayersOfCells();
}

void interzeptionsmodellklasse::TakeZoneCells() {
  auto weight = [&](int row, int column) { return StatisticWeight(row, column); };
  kept.allCells.Build(kept.zoneLayout, [](int, int) { return true; }, weight);
  kept.unglaciatedCells.Build(
      kept.zoneLayout,
      [&](int row, int column) {
        return !(iceFirn != nullptr && IsGlacierCell(iceFirn[row][column]));
      },
      weight);
  // Sum m * kOutputs + k of every statistic that is on; glacier cells count in layer 0 only.
  std::vector<const ZoneCells*> cellsOfSum(static_cast<std::size_t>((layerCount + 1) * kOutputs),
                                           nullptr);
  for (const SummedOutput& output : kept.summed) {
    cellsOfSum[static_cast<std::size_t>(output.sum)] =
        output.sum < kOutputs ? &kept.allCells : &kept.unglaciatedCells;
  }
  kept.zoneSums.Lay(kept.zoneLayout, std::move(cellsOfSum));
  kept.zoneCellsFrom.Taken(*gridTable, {weightGrid, iceFirn});
}

void interzeptionsmodellklasse::TakeCellClasses() {
  if (kept.classes.size() != cellFacts->Count()) {
    kept.classes =
        Allocate<InterceptionCellClass, RowFilled<InterceptionCellClass>>(cellFacts->Count(), 1);
  }
  cellFacts->ForEach([&](std::size_t cell, const CellFact& fact) {
    kept.classes[cell] = InterceptionCellClassOf(fact, nodata);
  });
  kept.classesFrom.Taken(*gridTable, {cellFacts->IceFirn()});
}

float interzeptionsmodellklasse::LayerOfCell(int layer, int row, int column) const {
  const float landuse = layers[static_cast<std::size_t>(layer)].landuse[row][column];
  // Of several layers, one whose land use is at nodata or below is absent; a single layer is
  // never (inside the catchment every cell has a land use).
  if (layerCount > 1 && !(landuse > nodata)) return kAbsentLayer;
  // A land use outside the table gives no capacity per leaf area: SIdicke applies.
  float perLeafArea = kNoCapacity;
  if (landuseTable != nullptr && landuse >= 0 &&
      landuse < static_cast<float>(landuseTable->size())) {
    perLeafArea = GetIntercepCap((*landuseTable)[static_cast<std::size_t>(landuse)]);
  }
  // Any capacity below 0 gives none (InterceptionCapacity), so none is kept as one value that
  // no absent layer shares.
  return perLeafArea < 0 ? kNoCapacity : perLeafArea;
}

void interzeptionsmodellklasse::TakeLayersOfCells() {
  const auto n = static_cast<std::size_t>(layerCount);
  const CatchmentCells& cells = *catchmentCells;
  if (kept.layers.size() != cells.Count() * n) {
    kept.layers = Allocate<float, RowFilled<float>>(cells.Count() * n, 1);
  }
  ForEachCatchmentRow([&](int row) {
    cells.ForEachCell(row, [&](int column, std::size_t cell) {
      float* cellLayers = kept.layers.data() + cell * n;
      for (int m = 1; m <= layerCount; ++m) cellLayers[m - 1] = LayerOfCell(m, row, column);
    });
  });
  std::vector<float**> landuse;
  for (const Layer& layer : layers) landuse.push_back(layer.landuse);  // null for layer 0
  kept.layersFrom.Taken(*gridTable, landuse);
}

// After the row's cells; a glacier cell adds to layer 0 only.
void interzeptionsmodellklasse::AddRowSums(int row) {
  kept.zoneSums.StartRow(row);
  kept.zoneSums.AddGridRows(row, kept.summed.size(), [&](std::size_t i) {
    const SummedOutput& output = kept.summed[i];
    return std::pair<int, const float*>(output.sum, output.grid[row]);
  });
}

// A loop of its own rather than the stage alone: with one caller, CellRow is inlined into the
// stage's Row, which then takes some 23 more instructions per cell-step.
void interzeptionsmodellklasse::CellLoop() {
  const auto n = static_cast<std::size_t>(layerCount);
  const CatchmentCells& cells = *catchmentCells;
  ForEachCatchmentRow(
      [&] { return RowScratch(n, static_cast<std::size_t>(cells.Columns()) + 1); },
      [&](int row, RowScratch& scratch) { CellRow(row, scratch); });
}

void interzeptionsmodellklasse::CellRow(int row, RowScratch& scratch) {
  const auto n = static_cast<std::size_t>(layerCount);
  LayerRows* const rows = scratch.rows.data();
  for (std::size_t m = 0; m <= n; ++m) {
    rows[m] = LayerRows{GatherWritableRows(layers[m].written, row),
                        GatherRows(layers[m].read, row)};
  }
  OutsideCells(row, rows);
  const float* water = waterInput[row];
  // A copy of the row's own, which no grid write of a cell can alias: read once a row.
  const CellRule rule{settings.method, settings.storageDepth, layerCount};
  for (const CatchmentCells::Run& run : catchmentCells->Runs(row)) {
    const InterceptionCellClass* classes = kept.classes.data() + run.first;
    const float* keptLayers = kept.layers.data() + run.first * n;
    if (n > 1) {
      LayeredRun(rule, rows, classes, keptLayers, run.column, run.cells, water + run.column,
                 scratch);
      continue;
    }
    for (int k = 0; k < run.cells; ++k) {
      const int column = run.column + k;
      if (classes[k] == InterceptionCellClass::kLayered) {
        SingleLayerCell(rule, rows, keptLayers[k], column, water[column]);
      } else {
        NonLayeredCell(classes[k], rows, column, water[column]);
      }
    }
  }
  AddRowSums(row);
}

void interzeptionsmodellklasse::NonLayeredCell(InterceptionCellClass kind, const LayerRows* rows,
                                               int column, float water) const {
  if (kind == InterceptionCellClass::kOutside) {
    OutsideCell(rows, column);
    return;
  }
  // The glacier takes the whole input; the snow module melts what it holds.
  for (int m = 0; m <= layerCount; ++m) {
    rows[m].written[kStorageGrid][column] = 0;
    rows[m].written[kEvaporationGrid][column] = 0;
  }
  rows[0].written[kThroughfallGrid][column] = water;
}

// A cell outside the catchment shows nodata evaporation and throughfall in every layer, written
// every step; its storage stays as it is.
void interzeptionsmodellklasse::OutsideCell(const LayerRows* rows, int column) const {
  for (int m = 0; m <= layerCount; ++m) {
    rows[m].written[kEvaporationGrid][column] = nodata;
    rows[m].written[kThroughfallGrid][column] = nodata;
  }
}

// The columns of the row's extent between its runs of catchment cells.
void interzeptionsmodellklasse::OutsideCells(int row, const LayerRows* rows) const {
  const rowextent extent = RowExtent(row);
  int column = extent.first;
  for (const CatchmentCells::Run& run : catchmentCells->Runs(row)) {
    for (; column < run.column; ++column) OutsideCell(rows, column);
    column = run.column + run.cells;
  }
  for (; column <= extent.last; ++column) OutsideCell(rows, column);
}

// The potential transpiration of the evapotranspiration is lowered in place: a state of the
// step that the real evapotranspiration takes later in it, not a write anything kept derives
// from (the next step's potential evapotranspiration writes the grids anew), so no write is
// noted. With one layer the totals are that layer's values.
void interzeptionsmodellklasse::SingleLayerCell(const CellRule& rule, const LayerRows* rows,
                                                float perLeafArea, int column, float water) {
  float* const* totalOut = rows[0].written.data();
  float* const* out = rows[1].written.data();
  const float* const* in = rows[1].read.data();
  float storage = out[kStorageGrid][column];
  float transpiration = out[kPotTranspirationGrid][column];
  const float capacity =
      InterceptionCapacity(perLeafArea, rule.storageDepth, in[kLeafAreaIndexGrid][column]);
  const InterceptionFluxes f =
      InterceptLayer(rule.method, water, in[kCoverGrid][column], capacity, storage,
                     transpiration, in[kPotInterceptionGrid][column]);
  out[kStorageGrid][column] = storage;
  out[kPotTranspirationGrid][column] = transpiration;
  out[kThroughfallGrid][column] = f.throughfall;
  out[kEvaporationGrid][column] = f.evaporation;
  totalOut[kThroughfallGrid][column] = f.throughfall;
  totalOut[kEvaporationGrid][column] = f.evaporation;
  totalOut[kStorageGrid][column] = storage;
  totalOut[kPotTranspirationGrid][column] = transpiration;
}

// A present layer takes what left the nearest present layer above it, so a gap in the stack
// passes the water on; absent layers hold the 0 their statistics receive. Each cell does what
// it would alone, in the same order; the layers go over the run one after the other, so that a
// pass reads and writes the few grid rows of one layer.
void interzeptionsmodellklasse::LayeredRun(const CellRule& rule, const LayerRows* rows,
                                           const InterceptionCellClass* classes,
                                           const float* keptLayers, int column, int cells,
                                           const float* water, RowScratch& scratch) const {
  const int method = rule.method;
  const float storageDepth = rule.storageDepth;
  const auto n = static_cast<std::size_t>(rule.layers);
  float* const input = scratch.input.data();
  float* const evaporationSum = scratch.evaporation.data();
  float* const storageSum = scratch.storage.data();
  float* const totalTranspiration = scratch.transpiration.data();
  float* const* totalOut = rows[0].written.data();
  float* const totalTranspirationRow = totalOut[kPotTranspirationGrid] + column;
  for (int k = 0; k < cells; ++k) {
    if (classes[k] != InterceptionCellClass::kLayered) {
      NonLayeredCell(classes[k], rows, column + k, water[k]);
      continue;
    }
    input[k] = water[k];
    evaporationSum[k] = 0;
    storageSum[k] = 0;
    totalTranspiration[k] = totalTranspirationRow[k];
  }
  for (std::size_t m = 1; m <= n; ++m) {
    float* const storageRow = rows[m].written[kStorageGrid] + column;
    float* const transpirationRow = rows[m].written[kPotTranspirationGrid] + column;
    float* const throughfallRow = rows[m].written[kThroughfallGrid] + column;
    float* const evaporationRow = rows[m].written[kEvaporationGrid] + column;
    const float* const leafAreaRow = rows[m].read[kLeafAreaIndexGrid] + column;
    const float* const coverRow = rows[m].read[kCoverGrid] + column;
    const float* const potInterceptionRow = rows[m].read[kPotInterceptionGrid] + column;
    const float* const perLeafArea = keptLayers + (m - 1);
    for (int k = 0; k < cells; ++k) {
      if (classes[k] != InterceptionCellClass::kLayered) continue;
      const float layer = perLeafArea[static_cast<std::size_t>(k) * n];
      if (IsAbsentLayer(layer)) {
        storageRow[k] = 0;
        throughfallRow[k] = 0;
        evaporationRow[k] = 0;
        continue;
      }
      float storage = storageRow[k];
      float transpiration = transpirationRow[k];
      const float before = transpiration;
      const float capacity = InterceptionCapacity(layer, storageDepth, leafAreaRow[k]);
      const InterceptionFluxes f = InterceptLayer(method, input[k], coverRow[k], capacity,
                                                  storage, transpiration, potInterceptionRow[k]);
      // The total is a sum of rounded terms: what is taken of it never leaves it below 0.
      totalTranspiration[k] = std::max(0.0f, totalTranspiration[k] - (before - transpiration));
      storageRow[k] = storage;
      transpirationRow[k] = transpiration;
      throughfallRow[k] = f.throughfall;
      evaporationRow[k] = f.evaporation;
      evaporationSum[k] += f.evaporation;
      storageSum[k] += storage;
      input[k] = f.throughfall;
    }
  }
  float* const totalEvaporationRow = totalOut[kEvaporationGrid] + column;
  float* const totalStorageRow = totalOut[kStorageGrid] + column;
  float* const totalThroughfallRow = totalOut[kThroughfallGrid] + column;
  for (int k = 0; k < cells; ++k) {
    if (classes[k] != InterceptionCellClass::kLayered) continue;
    totalTranspirationRow[k] = totalTranspiration[k];
    totalEvaporationRow[k] = evaporationSum[k];
    totalStorageRow[k] = storageSum[k];
    totalThroughfallRow[k] = input[k];
  }
}

void interzeptionsmodellklasse::AddStatistics() {
  kept.zoneSums.AddInRowOrder([&](int zone, int sum, const ZoneSum& sums) {
    const LayerOutput& out =
        layers[static_cast<std::size_t>(sum / kOutputs)].outputs[sum % kOutputs];
    out.statistic.statistic->AddSums(zone, sums);
  });
}

}  // namespace quellix

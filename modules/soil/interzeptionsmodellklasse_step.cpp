// One step of the interception module: the parallel cell loop (each cell writes only its own
// cells: the layer grids and the potential transpiration of its layers, and its row's zone sums),
// then the zone sums into the statistics in row order and the grid output.
#include <algorithm>
#include <ostream>

#include "control/grid_codes.h"
#include "control/landuse_lookups.h"
#include "control/landuse_table.h"
#include "framework/parallel.h"
#include "modules/soil/interception.h"
#include "modules/soil/interzeptionsmodellklasse.h"

namespace quellix {

void interzeptionsmodellklasse::Step(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  teilmodellklasse::Step(hour, day, month, year);
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      layer.outputs[k].statistic.statistic->BeginStep();
    }
  }
  ListSummedOutputs();
  if (zoneCellSources.Reread()) LayOutZoneCells();
  if (cellClasses.empty() || cellClassSources.Reread()) ClassifyCells();
  if (layersOfCells.empty() || layerSources.Reread()) TakeLayersOfCells();
  CellLoop();
  AddStatistics();
  const StepDate& d = currentDate;
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      layer.outputs[k].statistic.statistic->EndStep(d.year, d.month, d.day, d.hour);
    }
  }
  WriteOutputGrids(*this);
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

float interzeptionsmodellklasse::CapacityPerLeafArea(int layer, int row, int column) const {
  const float landuse = layers[static_cast<std::size_t>(layer)].landuse[row][column];
  // A land use outside the table gives no capacity per leaf area: SIdicke applies.
  float perLeafArea = -1;
  if (landuseTable != nullptr && landuse >= 0 &&
      landuse < static_cast<float>(landuseTable->size())) {
    perLeafArea = GetIntercepCap((*landuseTable)[static_cast<std::size_t>(landuse)]);
  }
  return perLeafArea;
}

void interzeptionsmodellklasse::ListSummedOutputs() {
  summed.clear();
  auto list = [&](int m) {
    for (const Output k : kStatisticOrder) {
      if (layers[static_cast<std::size_t>(m)].outputs[k].statistic.statistic->IsActive()) {
        summed.push_back(SummedOutput{Grid(k, m), m * kOutputs + k});
      }
    }
  };
  for (int m = 0; m <= layerCount; ++m) list(m);
}

// After the row's cells; a glacier cell adds to layer 0 only.
void interzeptionsmodellklasse::AddRowSums(int row) {
  zoneSums.StartRow(row);
  for (const SummedOutput& output : summed) zoneSums.AddRow(row, output.sum, output.grid[row]);
}

void interzeptionsmodellklasse::ClassifyCells() {
  if (cellClasses.empty()) {
    cellClasses = Allocate<CellClass>(CellAt(nrows, ncols) + 1, 1);
    cellClassSources.Watch(gridTable, {iceFirn});
  }
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = 1; column <= ncols; ++column) {
      CellClass& cell = cellClasses[CellAt(row, column)];
      if (column < extent.first || column > extent.last || zoneGrid[row][column] == nodata) {
        cell = CellClass::kOutside;
      } else if (iceFirn != nullptr && IsGlacierCell(iceFirn[row][column])) {
        cell = CellClass::kGlacier;
      } else {
        cell = CellClass::kLayered;
      }
    }
  }
}

void interzeptionsmodellklasse::TakeLayersOfCells() {
  const auto n = static_cast<std::size_t>(layerCount);
  if (layersOfCells.empty()) {
    layersOfCells = Allocate<LayerOfCell>((CellAt(nrows, ncols) + 1) * n, 1);
    std::vector<const float* const*> landuse;
    for (int m = 1; m <= layerCount; ++m) {
      landuse.push_back(layers[static_cast<std::size_t>(m)].landuse);
    }
    layerSources.Watch(gridTable, std::move(landuse));
  }
  ForEachCatchmentRow([&](int row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      LayerOfCell* cell = layersOfCells.data() + CellAt(row, column) * n;
      for (int m = 1; m <= layerCount; ++m) {
        LayerOfCell& layer = cell[m - 1];
        layer.present = layers[static_cast<std::size_t>(m)].landuse[row][column] > nodata;
        layer.capacityPerLeafArea = CapacityPerLeafArea(m, row, column);
      }
    }
  });
}

void interzeptionsmodellklasse::CellLoop() {
  const auto n = static_cast<std::size_t>(layerCount);
  ForEachCatchmentRow([&](int row) {
    // Layers 0..n of the row, kept by the thread from row to row.
    thread_local std::vector<LayerRow> rows;
    rows.resize(n + 1);
    for (std::size_t m = 0; m <= n; ++m) {
      Layer& layer = layers[m];
      LayerRow& r = rows[m];
      r.storage = Grid(kStorage, static_cast<int>(m))[row];
      r.evaporation = Grid(kEvaporation, static_cast<int>(m))[row];
      r.throughfall = Grid(kThroughfall, static_cast<int>(m))[row];
      r.potTranspiration = layer.potTranspiration[row];
      r.potInterception = layer.potInterception[row];
      r.cover = m > 0 ? layer.cover[row] : nullptr;
      r.leafAreaIndex = m > 0 ? layer.leafAreaIndex[row] : nullptr;
    }
    const CellClass* classes = cellClasses.data() + CellAt(row, 0);
    const float* water = waterInput[row];
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      switch (classes[column]) {
        case CellClass::kOutside:
          for (const LayerRow& r : rows) {
            r.evaporation[column] = nodata;
            r.throughfall[column] = nodata;
          }
          break;
        case CellClass::kGlacier:
          // The glacier takes the whole input; the snow module melts what it holds.
          for (const LayerRow& r : rows) {
            r.storage[column] = 0;
            r.evaporation[column] = 0;
          }
          rows[0].throughfall[column] = water[column];
          break;
        case CellClass::kLayered:
          // Absent layers hold the 0 their statistics receive.
          LayeredCell(rows.data(), layersOfCells.data() + CellAt(row, column) * n, column,
                      water[column]);
          break;
      }
    }
    AddRowSums(row);
  });
}

// The input passes the present layers from the top down; a present layer takes what left the
// nearest present layer above it, so a gap in the stack passes the water on.
void interzeptionsmodellklasse::LayeredCell(const LayerRow* rows, const LayerOfCell* cellLayers,
                                            int column, float water) const {
  const int method = settings.method;
  const float storageDepth = settings.storageDepth;
  const LayerRow& total = rows[0];
  if (layerCount == 1) {
    const LayerRow& layer = rows[1];
    float storage = layer.storage[column];
    float transpiration = layer.potTranspiration[column];
    const float capacity = InterceptionCapacity(cellLayers[0].capacityPerLeafArea, storageDepth,
                                                layer.leafAreaIndex[column]);
    const InterceptionFluxes f =
        InterceptLayer(method, water, layer.cover[column], capacity, storage, transpiration,
                       layer.potInterception[column]);
    layer.storage[column] = storage;
    layer.potTranspiration[column] = transpiration;
    layer.throughfall[column] = f.throughfall;
    layer.evaporation[column] = f.evaporation;
    total.throughfall[column] = f.throughfall;
    total.evaporation[column] = f.evaporation;
    total.storage[column] = storage;
    total.potTranspiration[column] = transpiration;
    return;
  }
  float evaporationSum = 0;
  float storageSum = 0;
  float input = water;
  float totalTranspiration = total.potTranspiration[column];
  for (int m = 1; m <= layerCount; ++m) {
    const LayerRow& layer = rows[m];
    const LayerOfCell& cell = cellLayers[m - 1];
    if (!cell.present) {
      layer.storage[column] = 0;
      layer.throughfall[column] = 0;
      layer.evaporation[column] = 0;
      continue;
    }
    float storage = layer.storage[column];
    float transpiration = layer.potTranspiration[column];
    const float before = transpiration;
    const float capacity = InterceptionCapacity(cell.capacityPerLeafArea, storageDepth,
                                                layer.leafAreaIndex[column]);
    const InterceptionFluxes f =
        InterceptLayer(method, input, layer.cover[column], capacity, storage, transpiration,
                       layer.potInterception[column]);
    // The total is a sum of rounded terms: what is taken of it never leaves it below 0.
    totalTranspiration = std::max(0.0f, totalTranspiration - (before - transpiration));
    layer.storage[column] = storage;
    layer.potTranspiration[column] = transpiration;
    layer.throughfall[column] = f.throughfall;
    layer.evaporation[column] = f.evaporation;
    evaporationSum += f.evaporation;
    storageSum += storage;
    input = f.throughfall;
  }
  total.potTranspiration[column] = totalTranspiration;
  total.evaporation[column] = evaporationSum;
  total.storage[column] = storageSum;
  total.throughfall[column] = input;
}

void interzeptionsmodellklasse::AddStatistics() {
  zoneSums.AddInRowOrder([&](int zone, int sum, const ZoneSum& sums) {
    const LayerOutput& out =
        layers[static_cast<std::size_t>(sum / kOutputs)].outputs[sum % kOutputs];
    out.statistic.statistic->AddSums(zone, sums);
  });
}

}  // namespace quellix

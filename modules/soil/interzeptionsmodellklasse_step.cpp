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
  CellLoop();
  AddStatistics();
  const StepDate& d = currentDate;
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      layer.outputs[k].statistic.statistic->EndStep(d.year, d.month, d.day, d.hour);
    }
  }
  for (Layer& layer : layers) {
    for (const Output k : kFileOrder) {
      WriteStatisticGrids(layer.outputs[k].grid.index);
    }
  }
}

float interzeptionsmodellklasse::Capacity(int layer, int row, int column) const {
  const Layer& l = layers[static_cast<std::size_t>(layer)];
  const float landuse = l.landuse[row][column];
  // A land use outside the table gives no capacity per leaf area: SIdicke applies.
  float perLeafArea = -1;
  if (landuseTable != nullptr && landuse >= 0 &&
      landuse < static_cast<float>(landuseTable->size())) {
    perLeafArea = GetIntercepCap((*landuseTable)[static_cast<std::size_t>(landuse)]);
  }
  return InterceptionCapacity(perLeafArea, settings.storageDepth, l.leafAreaIndex[row][column]);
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

void interzeptionsmodellklasse::CellLoop() {
  ForEachCatchmentRow([&](int row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zoneGrid[row][column] == nodata) {
        for (int m = 0; m <= layerCount; ++m) {
          Grid(kEvaporation, m)[row][column] = nodata;
          Grid(kThroughfall, m)[row][column] = nodata;
        }
        continue;
      }
      const float water = waterInput[row][column];
      if (iceFirn != nullptr && IsGlacierCell(iceFirn[row][column])) {
        // The glacier takes the whole input; the snow module melts what it holds.
        for (int m = 0; m <= layerCount; ++m) {
          Grid(kStorage, m)[row][column] = 0;
          Grid(kEvaporation, m)[row][column] = 0;
        }
        Grid(kThroughfall, 0)[row][column] = water;
        continue;
      }
      // Absent layers hold the 0 their statistics receive.
      LayeredCell(row, column, water);
    }
    AddRowSums(row);
  });
}

// The input passes the present layers from the top down; a present layer takes what left the
// nearest present layer above it, so a gap in the stack passes the water on.
void interzeptionsmodellklasse::LayeredCell(int row, int column, float water) {
  const int method = settings.method;
  if (layerCount == 1) {
    Layer& layer = layers[1];
    float& storage = Grid(kStorage, 1)[row][column];
    float& transpiration = layer.potTranspiration[row][column];
    const InterceptionFluxes f =
        InterceptLayer(method, water, layer.cover[row][column], Capacity(1, row, column), storage,
                       transpiration, layer.potInterception[row][column]);
    Grid(kThroughfall, 1)[row][column] = f.throughfall;
    Grid(kEvaporation, 1)[row][column] = f.evaporation;
    Grid(kThroughfall, 0)[row][column] = f.throughfall;
    Grid(kEvaporation, 0)[row][column] = f.evaporation;
    Grid(kStorage, 0)[row][column] = storage;
    layers[0].potTranspiration[row][column] = transpiration;
    return;
  }
  float evaporationSum = 0;
  float storageSum = 0;
  float input = water;
  float& totalTranspiration = layers[0].potTranspiration[row][column];
  for (int m = 1; m <= layerCount; ++m) {
    Layer& layer = layers[static_cast<std::size_t>(m)];
    float& storage = Grid(kStorage, m)[row][column];
    float& throughfall = Grid(kThroughfall, m)[row][column];
    float& evaporation = Grid(kEvaporation, m)[row][column];
    if (!(layer.landuse[row][column] > nodata)) {
      storage = 0;
      throughfall = 0;
      evaporation = 0;
      continue;
    }
    float& transpiration = layer.potTranspiration[row][column];
    const float before = transpiration;
    const InterceptionFluxes f =
        InterceptLayer(method, input, layer.cover[row][column], Capacity(m, row, column), storage,
                       transpiration, layer.potInterception[row][column]);
    // The total is a sum of rounded terms: what is taken of it never leaves it below 0.
    totalTranspiration = std::max(0.0f, totalTranspiration - (before - transpiration));
    throughfall = f.throughfall;
    evaporation = f.evaporation;
    evaporationSum += f.evaporation;
    storageSum += storage;
    input = f.throughfall;
  }
  Grid(kEvaporation, 0)[row][column] = evaporationSum;
  Grid(kStorage, 0)[row][column] = storageSum;
  Grid(kThroughfall, 0)[row][column] = input;
}

void interzeptionsmodellklasse::AddStatistics() {
  zoneSums.AddInRowOrder([&](int zone, int sum, const ZoneSum& sums) {
    const LayerOutput& out =
        layers[static_cast<std::size_t>(sum / kOutputs)].outputs[sum % kOutputs];
    out.statistic.statistic->AddSums(zone, sums);
  });
}

}  // namespace quellix

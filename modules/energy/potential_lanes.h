// The potential evapotranspiration of the Penman-Monteith method on vector lanes: neighbouring
// catchment cells of a row go side by side, and each lane does what PenmanMonteithCell
// (potential_row.h) does for its cell, with the same bits (framework/vector_lanes.h): libm is
// called per value as the cell kernel calls it, every branch of the cell kernel that depends on the
// cell (a layer present or not, the top or the lowest one, a sunshine threshold, a cap, a value
// held at 0) is taken in each lane by selecting its value, and a layer no lane of a group has is
// left out as the cell kernel leaves it out. A cell that is open water in the step (a ponded lake
// cell, with its own canopy and albedo) runs the cell kernel.
//
// The kept canopy terms of a cell's layers (CanopyOfCell) run the same way, a lake cell with its
// open water by the cell kernel; the step forms the rest of each layer's canopy from the grids'
// rows in the lanes as CanopyOfKept does.
//
// Built for SSE2 and, where the build allows (QUELLIX_AVX2), for AVX2; the AVX2 build where the
// processor has it, chosen once per process.
#pragma once

#include <cstddef>
#include <span>

#include "modules/energy/potential_row.h"

namespace quellix {

struct PotentialLanes {
  const char* instructionSet;
  // PenmanMonteithCell of count neighbouring cells: columns column.., numbers cell.. in the
  // catchment's numbering, none of them open water in this step (OpenWaterInStep).
  void (*penmanMonteith)(const PotentialStep& step, const PotentialRow& row, int column,
                         std::size_t cell, int count);
  // CanopyOfCell of count neighbouring cells: columns column.., numbers cell.., none of them a
  // lake cell.
  void (*canopy)(const CanopyRow& row, int column, std::size_t cell, int count);
};

// The kernels for this processor: the AVX2 build where it was built and the processor has AVX2,
// otherwise the baseline build.
const PotentialLanes& PotentialLanesOfTheProcessor();
// The baseline build (SSE2 on x86-64).
const PotentialLanes& BaselinePotentialLanes();
// The AVX2 build; null where it was not built or the processor lacks AVX2.
const PotentialLanes* Avx2PotentialLanes();

// Method 1 for a run of count neighbouring cells (columns column.., numbers cell..): the cells
// that are open water in this step by the cell kernel, the others in lanes. openWater holds the
// open-water canopy of the row's lake cells one after the other, water the entry of the run's
// first lake cell, advanced past the run's lake cells (null where the canopy is not kept);
// scratch as for PenmanMonteithCell.
inline void PenmanMonteithRun(const PotentialLanes& lanes, const PotentialStep& step,
                              const PotentialRow& row, int column, std::size_t cell, int count,
                              const LayerCanopy* openWater, std::size_t& water,
                              const CellScratch& scratch) {
  int first = 0;
  while (first < count) {
    int end = first;
    for (; end < count && !OpenWaterInStep(row, column + end, cell + end); ++end) {
      if (row.cells[cell + end].lake) ++water;
    }
    if (end > first) lanes.penmanMonteith(step, row, column + first, cell + first, end - first);
    if (end < count) {
      PenmanMonteithCell(step, row, column + end, cell + end,
                         openWater != nullptr ? &openWater[water] : nullptr, scratch);
      ++water;
      ++end;
    }
    first = end;
  }
}

// The kept canopy of a run of count neighbouring cells (columns column.., numbers cell..): lake
// cells by the cell kernel, each taking the next entry of openWater (water, advanced past the
// run's lake cells), the others in lanes. layers and canopy: scratch of layerCount.
inline void CanopyRun(const PotentialLanes& lanes, const CanopyRow& row,
                      const EvapotranspirationCell* cells, int column, std::size_t cell, int count,
                      LayerCanopy* openWater, std::size_t& water, std::span<StackLayer> layers,
                      std::span<LayerCanopy> canopy) {
  int first = 0;
  while (first < count) {
    int end = first;
    while (end < count && !cells[cell + end].lake) ++end;
    if (end > first) lanes.canopy(row, column + first, cell + first, end - first);
    if (end < count) {
      CanopyOfCell(row, column + end, cell + end, &openWater[water++], layers, canopy);
      ++end;
    }
    first = end;
  }
}

}  // namespace quellix

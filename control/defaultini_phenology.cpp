// The daily update of the dynamic phenology over every cell and vegetation layer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "control/phenology.h"

namespace quellix {

// Advances the vegetation state of the catchment by one day and notes which stored grids the day
// altered. For a cell and layer, a phenologycell gathers pointers straight into the grids,
// UpdatePhenologyCell changes the values in place by the land-use record, and a bit comparison
// with copies taken beforehand marks the slots in vegetation.writes. Cells without a zone and
// layers without a land use are passed over. Without dynamic phenology or a land-use table nothing
// happens.
void defaultini::UpdatePhenology(int day, int layers) {
  if (!dynamicPhenology || landuseTable == nullptr) return;
  std::vector<landuserecord>& records = *landuseTable;
  // Comes before the cell loop, so a cell meets its record already switched for this day. Record 0
  // is left out.
  for (std::size_t r = 1; r < records.size(); ++r) SwitchForcingModel(records[r], day);

  const std::vector<float**>& forcing = vegetationLayerGrids[kForcingSum];
  const std::vector<float**>& start = vegetationLayerGrids[kPhenologyStart];
  const std::vector<float**>& chilling = vegetationLayerGrids[kChillingSum];
  const std::vector<float**>& threshold = vegetationLayerGrids[kForcingThreshold];
  float** zones = ReferenceGrid();
  DayEndWrites& writes = vegetation.writes;
  // The sample days a cell's update may write: 0..the longest fix-point list.
  const auto sampleDays = static_cast<std::size_t>(std::max(cellListLength, 0)) + 1;
  std::vector<float>& daysBefore = vegetation.sampleDaysBefore;
  // The buffer outlives the call and is sized once here, so the cell loop copies into it without
  // allocating.
  if (multipleStartTimes && daysBefore.size() != sampleDays) daysBefore.resize(sampleDays);

  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      if (!(zones[row][col] > nodata)) continue;
      for (int layer = 1; layer <= layers; ++layer) {
        const auto L = static_cast<std::size_t>(layer);
        // The layer grid holds positions in the land-use table, so the whole part serves directly
        // as an index: 4.0 picks records[4]. A nodata layer must be skipped before that.
        const float code = std::trunc(landuseLayerGrids[L][row][col]);
        if (!(code > nodata)) continue;
        phenologycell cell;
        cell.temperature = temperatureAverageGrid[row][col];
        cell.movingAverage = temperatureMovingAverageGrid[row][col];
        cell.forcingSum = &forcing[L][row][col];
        cell.startDay = &start[L][row][col];
        cell.chillingSum = &chilling[L][row][col];
        cell.forcingThreshold = &threshold[L][row][col];
        // Leaf-fall start and count are stored per cell, not per layer: a higher layer starts from
        // what the lower ones left there.
        cell.leafFallStart = &leafFallStartGrid[row][col];
        // Value 0 of the cell's moving-average stack counts the days before leaf fall.
        cell.leafFallCount = &temperatureMovingAverageStack[row][col][0];
        cell.sampleDays = multipleStartTimes ? startTimeStacks[L][row][col] : nullptr;
        // What the day changes, by the bits of each value before and after it.
        float* const values[] = {cell.forcingSum,  cell.startDay,      cell.chillingSum,
                                 cell.forcingThreshold, cell.leafFallStart, cell.leafFallCount};
        float before[std::size(values)];
        // The copies must be taken before UpdatePhenologyCell, which overwrites the values through
        // the same pointers.
        for (std::size_t v = 0; v < std::size(values); ++v) before[v] = *values[v];
        if (cell.sampleDays) std::copy_n(cell.sampleDays, sampleDays, daysBefore.begin());
        UpdatePhenologyCell(records[static_cast<std::size_t>(code)], day, cell, nodata);
        // Same order as values: entry v here names the slot of the grid that values[v] points
        // into. A value added to one list needs its partner in the other.
        const std::size_t slots[] = {LayerSlot(layer, kForcingSum),
                                     LayerSlot(layer, kPhenologyStart),
                                     LayerSlot(layer, kChillingSum),
                                     LayerSlot(layer, kForcingThreshold),
                                     kLeafFallStartSlot,
                                     kMovingAverageSlot};
        for (std::size_t v = 0; v < std::size(values); ++v) {
          if (BitsChanged(before[v], *values[v]) != 0) writes.Mark(slots[v]);
        }
        if (cell.sampleDays) {
          // One mark stands for the layer's whole set of sample days, so the search ends at the
          // first day that differs.
          for (std::size_t k = 0; k < sampleDays; ++k) {
            if (BitsChanged(daysBefore[k], cell.sampleDays[k]) == 0) continue;
            writes.Mark(LayerSlot(layer, kVegetationFamilies));
            break;
          }
        }
      }
    }
  }
}

}  // namespace quellix

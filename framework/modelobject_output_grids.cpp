// Output of the grid-table entries by their write code: the grid itself and its statistics over
// the run, a year, a month, a day and the vegetation period, each at its moment.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/output_names.h"
#include "framework/statistic_rows.h"

namespace quellix {

// Every row touches only its own cells of the statistics grids, so rows run in parallel.
template <class RowWork>
void modelobject::ForEachStatisticRow(RowWork&& rowWork) {
  ForEachRow(nrows, ncols, rowWork);
}

const StatisticCells& modelobject::StatisticCellsOfStep() {
  StatisticCells::Key key;
  key.reference = ReferenceGrid();
  key.referenceWrites = gridTable != nullptr ? gridTable->WritesOf(GridTable::kZoneGridIndex) : 0;
  key.extents = rowExtents;
  if (rowExtents != nullptr) {
    key.extentCells = rowExtents->data();
    key.extentCount = rowExtents->size();
  }
  key.nodata = nodata;
  key.rows = nrows;
  key.columns = ncols;
  if (!(statisticCells.key == key)) {
    try {
      statisticCells.Lay(key.reference, nodata, nrows, ncols,
                         [this](int row) { return RowExtent(row); });
    } catch (const std::bad_alloc&) {
      statisticCells.key = StatisticCells::Key{};
      MemoryError(1);
    }
    statisticCells.key = key;
  }
  return statisticCells;
}

void modelobject::FindVegetationGrids(memorygrid& entry) {
  if (entry.vegper_statistic == 0 || entry.vegstart_grid != nullptr) return;
  const std::string layer = VegetationLayerOf(entry.file_name);
  entry.vegstart_grid = (*gridTable)[RequireGrid("VegetationStart" + layer)].grid_data;
  entry.vegstop_grid = (*gridTable)[RequireGrid("VegetationStop" + layer)].grid_data;
  entry.vegduration_grid = (*gridTable)[RequireGrid("VegetationDuration" + layer)].grid_data;
}

namespace {

bool AddsAnything(const EntryStep& step) {
  return step.stack != nullptr || step.sum != nullptr || step.minimum != nullptr ||
         step.maximum != nullptr || step.vegetationSum != nullptr;
}

// The statistics' grids are fresh zero pages until a step first adds to them. Its row loop would
// read each page before it writes it (two faults a page), and its threads, handed neighbouring
// rows, would fault in pages of the same page table at once and queue for its lock. So the bytes
// of the rows' extents are faulted in first, a huge page by one thread.
void FaultInPages(const EntryStep& step, const StatisticCells& cells) {
  struct Bytes {
    std::uintptr_t begin;
    std::uintptr_t end;
  };
  std::vector<Bytes> pieces;
  const auto addRows = [&](auto* const* grid) {
    if (grid == nullptr) return;
    for (int row = 1; row <= cells.Rows(); ++row) {
      const std::span<const StatisticCells::Run> inside = cells.Inside(row);
      const std::span<const StatisticCells::Run> outside = cells.Outside(row);
      if (inside.empty() && outside.empty()) continue;
      int first = INT_MAX;
      int last = INT_MIN;
      for (const std::span<const StatisticCells::Run> runs : {inside, outside}) {
        if (runs.empty()) continue;
        first = std::min(first, runs.front().column);
        last = std::max(last, runs.back().column + runs.back().cells - 1);
      }
      pieces.push_back(Bytes{reinterpret_cast<std::uintptr_t>(grid[row] + first),
                             reinterpret_cast<std::uintptr_t>(grid[row] + last + 1)});
    }
  };
  addRows(step.sum);
  addRows(step.minimum);
  addRows(step.maximum);
  addRows(step.vegetationSum);
  if (pieces.empty()) return;
  // Whole pages, overlaps joined, then cut where a huge page ends; a huge page's pieces make one
  // item of the loop. The pages are the smallest x86-64 has: on larger ones the pieces are only
  // joined less.
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  for (Bytes& piece : pieces) {
    piece.begin = piece.begin / kPage * kPage;
    piece.end = (piece.end + kPage - 1) / kPage * kPage;
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Bytes& a, const Bytes& b) { return a.begin < b.begin; });
  std::vector<Bytes> cut;
  std::vector<int> itemStart;
  Bytes joined = pieces.front();
  const auto cutAtHugePages = [&](Bytes bytes) {
    while (bytes.begin < bytes.end) {
      const std::uintptr_t hugeEnd = (bytes.begin / kHuge + 1) * kHuge;
      const Bytes part{bytes.begin, std::min(bytes.end, hugeEnd)};
      if (cut.empty() || cut.back().begin / kHuge != part.begin / kHuge) {
        itemStart.push_back(static_cast<int>(cut.size()));
      }
      cut.push_back(part);
      bytes.begin = part.end;
    }
  };
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    if (pieces[k].begin <= joined.end) {
      joined.end = std::max(joined.end, pieces[k].end);
    } else {
      cutAtHugePages(joined);
      joined = pieces[k];
    }
  }
  cutAtHugePages(joined);
  itemStart.push_back(static_cast<int>(cut.size()));
  const int items = static_cast<int>(itemStart.size()) - 1;
  ForEachRow(items, static_cast<int>(kHuge / sizeof(float)), [&](int item) {
    for (int k = itemStart[static_cast<std::size_t>(item) - 1];
         k < itemStart[static_cast<std::size_t>(item)]; ++k) {
      const Bytes& part = cut[static_cast<std::size_t>(k)];
      if (!FaultInForWrite(reinterpret_cast<const void*>(part.begin),
                           reinterpret_cast<const void*>(part.end))) {
        return;
      }
    }
  });
}

// Without memory for its lists, it leaves the pages to the adding loop.
void FaultInStatisticRows(const EntryStep& step, const StatisticCells& cells) noexcept {
  try {
    FaultInPages(step, cells);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void modelobject::WriteStatisticGrids(int index, bool everyStepGridWritten) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  memorygrid& entry = (*gridTable)[index];
  if (WritesNothing(entry) || entry.grid_data == nullptr) return;
  const StepDate& date = currentDate;
  const EntryOutputs due = TakeStepOutputs(
      entry, date,
      MomentsOfStep(date.hour, date.day, date.month, date.year, endKey, minToIntEndHours),
      everyStepGridWritten);

  float** grid = entry.grid_data;
  const float missing = nodata;
  EntryStep step = EntryStepOf(entry);
  step.startsExtremes = due.startsExtremes;
  // The vegetation-period sum needs its vegetation grids: those of the grid's layer.
  if (step.vegetationSum != nullptr) {
    FindVegetationGrids(entry);
    step.vegetationStart = entry.vegstart_grid;
    step.vegetationStop = entry.vegstop_grid;
  }
  if (AddsAnything(step)) {
    const StatisticCells& cells = StatisticCellsOfStep();
    if (!entry.statistics_faulted_in) {
      FaultInStatisticRows(step, cells);
      entry.statistics_faulted_in = true;
    }
    ForEachStatisticRow([&](int row) { AddStatisticRow(step, cells, row, missing); });
  }

  if (entry.vegper_statistic != 0) {
    double** vegetationSum = entry.vegper_sum_grid.rows();
    const StatisticCells& cells = StatisticCellsOfStep();
    if (due.vegetationPeriod) {
      if (due.vegetationPeriodMean) {
        const float* const* duration = entry.vegduration_grid;
        ForEachStatisticRow([&](int row) { DivideRow(vegetationSum, duration, cells, row); });
      }
      WriteDoubleGrid(*due.vegetationPeriod, vegetationSum);
    }
    if (due.vegetationPeriodRestarts) {
      ForEachStatisticRow([&](int row) {
        ResetRow(vegetationSum, cells, row, 0.0);
        ResetOutsideRow(vegetationSum, cells, row, missing);
      });
    }
  }

  if (due.stateGrid) {
    // Written for the end of the run: the state a later run may start from.
    WriteStateGrid(*due.stateGrid, grid);
  } else if (due.grid) {
    WriteGrid(*due.grid, grid);
  }
  WritePeriodEnds(entry, due);
}

void modelobject::WritePeriodEnds(memorygrid& entry, const EntryOutputs& due) {
  if (due.minimum) WriteGrid(*due.minimum, entry.min_grid.rows());
  if (due.maximum) WriteGrid(*due.maximum, entry.max_grid.rows());
  if (!due.period) return;
  double** sum = entry.sum_grid.rows();
  const StatisticCells& cells = StatisticCellsOfStep();
  if (due.periodMean) {
    const double steps = due.periodSteps;
    ForEachStatisticRow([&](int row) { DivideRow(sum, cells, row, steps); });
  }
  WriteDoubleGrid(*due.period, sum);
  ForEachStatisticRow([&](int row) { ResetRow(sum, cells, row, 0.0); });
}

void modelobject::EndPeriodsWithoutValue(int index) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  memorygrid& entry = (*gridTable)[index];
  if (entry.grid_data == nullptr) return;
  const StepDate& date = currentDate;
  EntryOutputs due;
  TakePeriodEnds(entry, date,
                 MomentsOfStep(date.hour, date.day, date.month, date.year, endKey,
                               minToIntEndHours),
                 due);
  WritePeriodEnds(entry, due);
}

void modelobject::WriteSubIntervalGrid(int index, int stampHour) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  const memorygrid& entry = (*gridTable)[index];
  if (entry.grid_data == nullptr) return;
  const std::optional<std::string> name = SubIntervalGridName(entry, currentDate, stampHour);
  if (name) WriteGrid(*name, entry.grid_data);
}

void modelobject::MarkVegetationPeriod(bool reset) {
  if (gridTable != nullptr) quellix::MarkVegetationPeriod(*gridTable, reset);
}

void modelobject::WriteTableGrid(int index) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  WriteStatisticGrids(index);
  const memorygrid& entry = (*gridTable)[index];
  if (entry.layer_stack == nullptr || entry.write_timing < 1 || entry.write_timing > 5) return;
  const StepDate& date = currentDate;
  const GridMoment moment = GridMomentOf(
      entry.write_timing,
      MomentsOfStep(date.hour, date.day, date.month, date.year, endKey, minToIntEndHours));
  if (!moment.due) return;
  WriteStackGrid(moment.stamped
                     ? TableStackName(entry.file_name, date.month, date.day, date.hour)
                     : entry.file_name,
                 entry.layer_stack, entry.top_layer);
}

}  // namespace quellix

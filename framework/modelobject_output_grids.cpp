// Output of the grid-table entries by their write code: the grid itself and its statistics over
// the run, a year, a month, a day and the vegetation period, each at its moment.
#include <algorithm>

#include "framework/modelobject.h"
#include "framework/output_names.h"
#include "framework/parallel.h"

namespace quellix {

// Every visit touches only its own cell of the statistics grids, so rows run in parallel.
template <class Visit>
void modelobject::ForEachOutputCell(Visit&& visit) {
  float** reference = ReferenceGrid();
  const float missing = nodata;
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      visit(row, col, reference != nullptr && reference[row][col] > missing);
    }
  }
}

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
  auto forEachCell = [this](auto&& visit) { ForEachOutputCell(visit); };

  if (entry.layer_stack != nullptr &&
      (entry.period_statistic > 0 || entry.min_flag > 0 || entry.max_flag > 0)) {
    float*** stack = entry.layer_stack;
    forEachCell([&](int row, int col, bool domain) {
      if (domain) grid[row][col] = stack[row][col][1];
    });
  }

  if (entry.period_statistic != 0) {
    double** sum = entry.sum_grid.rows();
    forEachCell([&](int row, int col, bool domain) {
      if (domain) {
        sum[row][col] += grid[row][col];
      } else {
        sum[row][col] = missing;
      }
    });
  }

  float** minimum = entry.min_flag == 1 ? entry.min_grid.rows() : nullptr;
  float** maximum = entry.max_flag == 1 ? entry.max_grid.rows() : nullptr;
  if (due.startsExtremes) {
    forEachCell([&](int row, int col, bool domain) {
      const float start = domain ? grid[row][col] : missing;
      if (minimum != nullptr) minimum[row][col] = start;
      if (maximum != nullptr) maximum[row][col] = start;
    });
  }
  if (minimum != nullptr || maximum != nullptr) {
    forEachCell([&](int row, int col, bool domain) {
      if (!domain) return;
      const float value = grid[row][col];
      if (minimum != nullptr) minimum[row][col] = std::min(minimum[row][col], value);
      if (maximum != nullptr) maximum[row][col] = std::max(maximum[row][col], value);
    });
  }

  if (entry.vegper_statistic != 0) {
    if (entry.vegstart_grid == nullptr) {
      const std::string layer = VegetationLayerOf(entry.file_name);
      entry.vegstart_grid = (*gridTable)[RequireGrid("VegetationStart" + layer)].grid_data;
      entry.vegstop_grid = (*gridTable)[RequireGrid("VegetationStop" + layer)].grid_data;
      entry.vegduration_grid = (*gridTable)[RequireGrid("VegetationDuration" + layer)].grid_data;
    }
    double** vegetationSum = entry.vegper_sum_grid.rows();
    float** start = entry.vegstart_grid;
    float** stop = entry.vegstop_grid;
    // The cell's balance vegetation period has begun (start >= 0) and not yet ended (stop <= 0).
    forEachCell([&](int row, int col, bool domain) {
      if (domain && start[row][col] >= 0 && stop[row][col] <= 0 && grid[row][col] != missing) {
        vegetationSum[row][col] += grid[row][col];
      }
    });
    if (due.vegetationPeriod) {
      if (due.vegetationPeriodMean) {
        float** duration = entry.vegduration_grid;
        forEachCell([&](int row, int col, bool domain) {
          if (domain) vegetationSum[row][col] /= duration[row][col];
        });
      }
      WriteDoubleGrid(*due.vegetationPeriod, vegetationSum);
    }
    if (due.vegetationPeriodRestarts) {
      forEachCell([&](int row, int col, bool domain) {
        vegetationSum[row][col] = domain ? 0.0 : missing;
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
  if (due.periodMean) {
    const double steps = due.periodSteps;
    ForEachOutputCell([&](int row, int col, bool domain) {
      if (domain) sum[row][col] /= steps;
    });
  }
  WriteDoubleGrid(*due.period, sum);
  ForEachOutputCell([&](int row, int col, bool domain) {
    if (domain) sum[row][col] = 0.0;
  });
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

// Output of the grid-table entries by their write code: the grid itself and its statistics over
// the run, a year, a month, a day and the vegetation period, each at its moment.
#include <algorithm>

#include "framework/modelobject.h"
#include "framework/output_names.h"
#include "framework/parallel.h"

namespace quellix {

namespace {

bool WritesNothing(const memorygrid& entry) {
  return entry.write_timing == 0 && entry.period_statistic == 0 && entry.min_flag == 0 &&
         entry.max_flag == 0 && entry.vegper_statistic == 0;
}

// Units digit 1..7: whether the grid itself is due at this step and under a stamped name.
struct GridMoment {
  bool due = false;
  bool stamped = false;
};
GridMoment GridMomentOf(int writeTiming, const OutputMoments& moments) {
  switch (writeTiming) {
    case 1: return {true, false};
    case 2: return {true, true};
    case 3: return {moments.runEnd, false};
    case 4: return {moments.dayEnd, false};
    case 5: return {moments.dayEnd, true};
    case 6: return {moments.monthEnd, true};
    case 7: return {moments.yearEnd, true};
    default: return {};
  }
}

// Tens digit: 1/5 run, 2/6 year, 3/7 month, 4/8 day; 9 accumulates only.
bool PeriodEnds(int periodStatistic, const OutputMoments& moments) {
  switch (periodStatistic) {
    case 1: case 5: return moments.runEnd;
    case 2: case 6: return moments.yearEnd;
    case 3: case 7: return moments.monthEnd;
    case 4: case 8: return moments.dayEnd;
    default: return false;
  }
}

}  // namespace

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
  entry.step_count += 1;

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
  if (entry.minmax_started == 0) {
    forEachCell([&](int row, int col, bool domain) {
      const float start = domain ? grid[row][col] : missing;
      if (minimum != nullptr) minimum[row][col] = start;
      if (maximum != nullptr) maximum[row][col] = start;
    });
    entry.minmax_started = 1;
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
    if (entry.vegper_write_mark == 1) {
      entry.vegper_write_mark = 0;
      const bool mean = entry.vegper_statistic == 2;
      if (mean) {
        float** duration = entry.vegduration_grid;
        forEachCell([&](int row, int col, bool domain) {
          if (domain) vegetationSum[row][col] /= duration[row][col];
        });
      }
      WriteDoubleGrid(OutputGridName(entry.vegper_file_name,
                                     VegetationPeriodSuffix(mean, currentDate.year)),
                      vegetationSum);
    }
    if (entry.vegper_reset_mark == 1) {
      forEachCell([&](int row, int col, bool domain) {
        vegetationSum[row][col] = domain ? 0.0 : missing;
      });
      entry.vegper_reset_mark = 0;
    }
  }

  const StepDate& date = currentDate;
  const OutputMoments moments =
      MomentsOfStep(date.hour, date.day, date.month, date.year, endKey, minToIntEndHours);

  const GridMoment gridMoment = GridMomentOf(entry.write_timing, moments);
  if (gridMoment.due && entry.write_timing == 3) {
    // Written for the end of the run: the state a later run may start from.
    WriteStateGrid(entry.file_name, grid);
  } else if (gridMoment.due && !(everyStepGridWritten && entry.write_timing <= 2)) {
    WriteGrid(gridMoment.stamped
                  ? OutputGridName(entry.file_name,
                                   DateStampSuffix(date.year, date.month, date.day, date.hour))
                  : entry.file_name,
              grid);
  }
  WritePeriodEnds(entry, moments);
}

void modelobject::WritePeriodEnds(memorygrid& entry, const OutputMoments& moments) {
  if (moments.runEnd && entry.minmax_started != 0) {
    if (entry.min_flag == 1) {
      WriteGrid(OutputGridName(entry.min_file_name, ".min"), entry.min_grid.rows());
    }
    if (entry.max_flag == 1) {
      WriteGrid(OutputGridName(entry.max_file_name, ".max"), entry.max_grid.rows());
    }
  }
  // A period in which no step gave a value has no sum or mean.
  if (!PeriodEnds(entry.period_statistic, moments) || entry.step_count == 0) return;
  double** sum = entry.sum_grid.rows();
  if (entry.period_statistic >= 5) {
    const double steps = entry.step_count;
    ForEachOutputCell([&](int row, int col, bool domain) {
      if (domain) sum[row][col] /= steps;
    });
  }
  const StepDate& date = currentDate;
  WriteDoubleGrid(OutputGridName(entry.sum_file_name,
                                 PeriodStatisticSuffix(entry.period_statistic, date.year,
                                                       date.month, date.day)),
                  sum);
  entry.step_count = 0;
  ForEachOutputCell([&](int row, int col, bool domain) {
    if (domain) sum[row][col] = 0.0;
  });
}

void modelobject::EndPeriodsWithoutValue(int index) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  memorygrid& entry = (*gridTable)[index];
  if (entry.grid_data == nullptr) return;
  const StepDate& date = currentDate;
  WritePeriodEnds(entry,
                  MomentsOfStep(date.hour, date.day, date.month, date.year, endKey,
                                minToIntEndHours));
}

void modelobject::WriteSubIntervalGrid(int index, int stampHour) {
  if (index < 1 || index > GridTable::kFull || gridTable == nullptr) return;
  const memorygrid& entry = (*gridTable)[index];
  // At no output moment only the codes that write every step are due.
  const GridMoment moment = GridMomentOf(entry.write_timing, OutputMoments{});
  if (entry.grid_data == nullptr || !moment.due) return;
  const StepDate& date = currentDate;
  WriteGrid(moment.stamped
                ? OutputGridName(entry.file_name,
                                 DateStampSuffix(date.year, date.month, date.day, stampHour))
                : entry.file_name,
            entry.grid_data);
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

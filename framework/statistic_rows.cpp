/*
 * Updates the running sums and extremes of an output grid one row at a time. EntryStepOf collects
 * the row pointers of the statistics an entry keeps, and AddStatisticRow hands them to one of two
 * builds of the same AddRow, which works through the row's inside runs and then its outside runs.
 * The divide and reset functions walk the same runs. The layout comes from the caller and must fit
 * the size of the grids.
 */
#include "framework/statistic_rows.h"

#include <algorithm>

#include "framework/grids/grid_table.h"
#include "framework/vector_lanes.h"

namespace quellix {

namespace {

// Each loop below takes one run of one row: every cell reads and writes only its own element,
// so the compiler puts neighbouring cells in vector lanes, each lane doing what the cell-by-cell
// loop did.

[[gnu::always_inline]] inline void CopyLayer(float* __restrict grid, float* const* stackRow, int cells) {
  for (int i = 0; i < cells; ++i) grid[i] = stackRow[i][1];
}

[[gnu::always_inline]] inline void AddToSums(double* __restrict sum, const float* __restrict value, int cells) {
  for (int i = 0; i < cells; ++i) sum[i] += static_cast<double>(value[i]);
}

[[gnu::always_inline]] inline void StartExtremes(float* __restrict extreme, const float* __restrict value, int cells) {
  for (int i = 0; i < cells; ++i) extreme[i] = value[i];
}

[[gnu::always_inline]] inline void LowerMinimum(float* __restrict minimum, const float* __restrict value, int cells) {
  // std::min returns its first argument when the comparison is false, so a NaN value leaves the
  // minimum as it was.
  for (int i = 0; i < cells; ++i) minimum[i] = std::min(minimum[i], value[i]);
}

[[gnu::always_inline]] inline void RaiseMaximum(float* __restrict maximum, const float* __restrict value, int cells) {
  for (int i = 0; i < cells; ++i) maximum[i] = std::max(maximum[i], value[i]);
}

// The cell's balance vegetation period has begun (start >= 0) and not yet ended (stop <= 0); a
// cell without a value (nodata) adds nothing. A cell that adds nothing keeps its sum's bits.
[[gnu::always_inline]] inline void AddInVegetationPeriod(double* __restrict sum, const float* __restrict value,
                           const float* __restrict start, const float* __restrict stop,
                           float nodata, int cells) {
  for (int i = 0; i < cells; ++i) {
    const bool adds = (start[i] >= 0) & (stop[i] <= 0) & (value[i] != nodata);
    const double before = sum[i];
    // Adding 0 instead would not keep the bits: -0.0 + 0.0 is 0.0.
    sum[i] = adds ? before + static_cast<double>(value[i]) : before;
  }
}

template <typename T>
[[gnu::always_inline]] inline void Fill(T* __restrict cells, T value, int count) {
  for (int i = 0; i < count; ++i) cells[i] = value;
}

}  // namespace

// The step holds bare pointers and a copy of minmax_started as it is now, so it has to be taken
// anew once that flag or a grid's storage changes.
EntryStep EntryStepOf(memorygrid& entry) {
  EntryStep step;
  step.grid = entry.grid_data;
  // An entry that keeps only a vegetation-period sum gets no stack here, so its sum is fed from
  // grid as it already stands.
  if (entry.layer_stack != nullptr &&
      (entry.period_statistic > 0 || entry.min_flag > 0 || entry.max_flag > 0)) {
    step.stack = entry.layer_stack;
  }
  if (entry.period_statistic != 0) step.sum = entry.sum_grid.rows();
  if (entry.min_flag == 1) step.minimum = entry.min_grid.rows();
  if (entry.max_flag == 1) step.maximum = entry.max_grid.rows();
  step.startsExtremes = entry.minmax_started == 0;
  if (entry.vegper_statistic != 0) {
    step.vegetationSum = entry.vegper_sum_grid.rows();
    step.vegetationStart = entry.vegstart_grid;
    step.vegetationStop = entry.vegstop_grid;
  }
  return step;
}

namespace {

// Inlined into each build below, so the loops are compiled for that build's instruction set.
[[gnu::always_inline]] inline void AddRow(const EntryStep& step, const StatisticCells& cells,
                                          int row, float nodata) {
  float* const grid = step.grid[row];
  for (const StatisticCells::Run& run : cells.Inside(row)) {
    // Grids are indexed from column 1, so the run {3, 4} covers columns 3 to 6: the pointers start
    // at + 3 and the loops count from 0 to 3.
    const int c = run.column;
    const int n = run.cells;
    // The copy comes first because the statistics after it read grid.
    if (step.stack != nullptr) CopyLayer(grid + c, step.stack[row] + c, n);
    if (step.sum != nullptr) AddToSums(step.sum[row] + c, grid + c, n);
    // Starting overwrites what the extremes held before; the lowering and raising below then
    // compare the first value with itself and change nothing.
    if (step.startsExtremes) {
      if (step.minimum != nullptr) StartExtremes(step.minimum[row] + c, grid + c, n);
      if (step.maximum != nullptr) StartExtremes(step.maximum[row] + c, grid + c, n);
    }
    if (step.minimum != nullptr) LowerMinimum(step.minimum[row] + c, grid + c, n);
    if (step.maximum != nullptr) RaiseMaximum(step.maximum[row] + c, grid + c, n);
    if (step.vegetationSum != nullptr) {
      AddInVegetationPeriod(step.vegetationSum[row] + c, grid + c, step.vegetationStart[row] + c,
                            step.vegetationStop[row] + c, nodata, n);
    }
  }
  const bool startsOutside =
      step.startsExtremes && (step.minimum != nullptr || step.maximum != nullptr);
  // With no sum and no extremes to start, the outside cells have nothing to receive; the
  // vegetation-period sum is not written there at all.
  if (step.sum == nullptr && !startsOutside) return;
  for (const StatisticCells::Run& run : cells.Outside(row)) {
    const int c = run.column;
    const int n = run.cells;
    if (step.sum != nullptr) Fill(step.sum[row] + c, static_cast<double>(nodata), n);
    if (step.startsExtremes) {
      if (step.minimum != nullptr) Fill(step.minimum[row] + c, nodata, n);
      if (step.maximum != nullptr) Fill(step.maximum[row] + c, nodata, n);
    }
  }
}

void AddRowBaseline(const EntryStep& step, const StatisticCells& cells, int row, float nodata) {
  AddRow(step, cells, row, nodata);
}

#if QUELLIX_AVX2
// AVX2 without FMA: four doubles or eight floats a register where SSE2 has two or four.
[[gnu::target("avx2")]] void AddRowAvx2(const EntryStep& step, const StatisticCells& cells,
                                        int row, float nodata) {
  AddRow(step, cells, row, nodata);
}
#endif

}  // namespace

StatisticRowBuild BaselineStatisticRow() { return &AddRowBaseline; }

StatisticRowBuild Avx2StatisticRow() {
#if QUELLIX_AVX2
  return ProcessorHasAvx2() ? &AddRowAvx2 : nullptr;
#else
  return nullptr;
#endif
}

void AddStatisticRow(const EntryStep& step, const StatisticCells& cells, int row, float nodata) {
  // A function-local static is initialised once even when several threads arrive together, so rows
  // added in parallel use the same build.
  static const StatisticRowBuild chosen =
      Avx2StatisticRow() != nullptr ? Avx2StatisticRow() : BaselineStatisticRow();
  chosen(step, cells, row, nodata);
}

void DivideRow(double** grid, const StatisticCells& cells, int row, double divisor) {
  for (const StatisticCells::Run& run : cells.Inside(row)) {
    double* const cell = grid[row] + run.column;
    for (int i = 0; i < run.cells; ++i) cell[i] /= divisor;
  }
}

void DivideRow(double** grid, const float* const* divisor, const StatisticCells& cells,
               int row) {
  for (const StatisticCells::Run& run : cells.Inside(row)) {
    double* __restrict const cell = grid[row] + run.column;
    const float* __restrict const by = divisor[row] + run.column;
    // Each cell has its own divisor, widened from float: a sum of 12 over 4 gives 3. Outside cells
    // are skipped, so a nodata marker there is not divided.
    for (int i = 0; i < run.cells; ++i) cell[i] /= by[i];
  }
}

void ResetRow(double** grid, const StatisticCells& cells, int row, double value) {
  for (const StatisticCells::Run& run : cells.Inside(row)) {
    Fill(grid[row] + run.column, value, run.cells);
  }
}

void ResetOutsideRow(double** grid, const StatisticCells& cells, int row, double value) {
  for (const StatisticCells::Run& run : cells.Outside(row)) {
    Fill(grid[row] + run.column, value, run.cells);
  }
}

}  // namespace quellix

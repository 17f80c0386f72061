/*
 * Numbers the non-nodata cells inside the row extents consecutively from 0, row by row, and stores
 * them as runs of adjacent columns. The constructor scans the grid once; lookups then need only
 * the runs. Rows and columns count from 1.
 */
#include "framework/catchment_cells.h"

namespace quellix {

CatchmentCells::CatchmentCells(const float* const* zone, float nodata,
                               const std::vector<rowextent>& extents, int rows, int columns)
    : rows_(rows),
      columns_(columns),
      rowStart_(static_cast<std::size_t>(rows) + 2, 0),
      rowRuns_(static_cast<std::size_t>(rows) + 2, 0) {
  std::size_t cells = 0;
  for (int row = 1; row <= rows; ++row) {
    const auto at = static_cast<std::size_t>(row);
    rowStart_[at] = cells;
    rowRuns_[at] = runs_.size();
    // A row beyond the end of extents takes a default rowextent instead of reading outside the
    // vector.
    const rowextent extent = at < extents.size() ? extents[at] : rowextent{};
    bool open = false;
    for (int column = extent.first < 1 ? 1 : extent.first;
         column <= extent.last && column <= columns; ++column) {
      if (zone[row][column] == nodata) {
        open = false;
        continue;
      }
      if (open) {
        ++runs_.back().cells;
      } else {
        // With data in columns 3, 4 and 6 of the first row, the runs are {3, 2, 0} and {6, 1, 2}.
        runs_.push_back(Run{column, 1, cells});
        open = true;
      }
      ++cells;
    }
  }
  // Closing entry, so that the last row also has an end at index row + 1.
  rowStart_[static_cast<std::size_t>(rows) + 1] = cells;
  rowRuns_[static_cast<std::size_t>(rows) + 1] = runs_.size();
  runs_.shrink_to_fit();
}

std::size_t CatchmentCells::CellOf(int row, int column) const {
  if (row < 1 || row > rows_) return kNoCell;
  for (const Run& run : Runs(row)) {
    if (column >= run.column && column < run.column + run.cells) {
      return run.first + static_cast<std::size_t>(column - run.column);
    }
  }
  // Nodata cells and columns outside the extent match no run.
  return kNoCell;
}

std::size_t CatchmentCells::Bytes() const {
  return (rowStart_.size() + rowRuns_.size()) * sizeof(std::size_t) + runs_.size() * sizeof(Run);
}

}  // namespace quellix

#include "meteo/catchment_frame.h"

#include <algorithm>
#include <cstring>

#include "framework/parallel.h"

namespace quellix {

CatchmentFrame::CatchmentFrame(const float* const* x, const float* const* y,
                               const float* const* zone, float gridNodata,
                               const std::vector<rowextent>& extents, int rows, int columns)
    : rows_(rows),
      rowStart_(static_cast<std::size_t>(rows) + 2, 0),
      rowRun_(static_cast<std::size_t>(rows) + 2, 0) {
  for (int row = 1; row <= rows; ++row) {
    const rowextent extent = extents[static_cast<std::size_t>(row)];
    std::size_t cell = rowStart_[static_cast<std::size_t>(row)];
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zone[row][column] == gridNodata) continue;
      const bool runOfTheRow = runs_.size() > rowRun_[static_cast<std::size_t>(row)];
      if (!runOfTheRow || runs_.back().column + runs_.back().count != column) {
        runs_.push_back(CellRun{column, 0, cell});
      }
      ++runs_.back().count;
      ++cell;
    }
    rowStart_[static_cast<std::size_t>(row) + 1] = cell;
    rowRun_[static_cast<std::size_t>(row) + 1] = runs_.size();
  }
  x_.resize(CellCount());
  y_.resize(CellCount());
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns)
  for (int row = 1; row <= rows; ++row) {
    const rowextent extent = extents[static_cast<std::size_t>(row)];
    std::size_t cell = RowStart(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zone[row][column] == gridNodata) continue;
      x_[cell] = x[row][column];
      y_[cell] = y[row][column];
      ++cell;
    }
  }
}

bool CatchmentFrame::SameAs(const CatchmentFrame& other) const {
  // Compared as bits: a coordinate that is NaN in both is the same coordinate.
  auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
  };
  auto sameRuns = [](const std::vector<CellRun>& a, const std::vector<CellRun>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CellRun& p, const CellRun& q) {
      return p.column == q.column && p.count == q.count && p.cell == q.cell;
    });
  };
  return rows_ == other.rows_ && rowStart_ == other.rowStart_ && rowRun_ == other.rowRun_ &&
         sameRuns(runs_, other.runs_) && sameBits(x_, other.x_) && sameBits(y_, other.y_);
}

std::size_t CatchmentFrame::Bytes() const {
  return (rowStart_.size() + rowRun_.size()) * sizeof(std::size_t) +
         runs_.size() * sizeof(CellRun) + (x_.size() + y_.size()) * sizeof(float);
}

}  // namespace quellix

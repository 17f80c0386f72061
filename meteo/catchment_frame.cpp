#include "meteo/catchment_frame.h"

#include <cstring>

#include "framework/parallel.h"

namespace quellix {

CatchmentFrame::CatchmentFrame(const float* const* x, const float* const* y,
                               const float* const* zone, float gridNodata,
                               const std::vector<rowextent>& extents, int rows, int columns)
    : rows_(rows), rowStart_(static_cast<std::size_t>(rows) + 2, 0) {
  for (int row = 1; row <= rows; ++row) {
    const rowextent extent = extents[static_cast<std::size_t>(row)];
    std::size_t cells = 0;
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zone[row][column] != gridNodata) ++cells;
    }
    rowStart_[static_cast<std::size_t>(row) + 1] = rowStart_[static_cast<std::size_t>(row)] + cells;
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
  return rows_ == other.rows_ && rowStart_ == other.rowStart_ && sameBits(x_, other.x_) &&
         sameBits(y_, other.y_);
}

std::size_t CatchmentFrame::Bytes() const {
  return rowStart_.size() * sizeof(std::size_t) + (x_.size() + y_.size()) * sizeof(float);
}

}  // namespace quellix

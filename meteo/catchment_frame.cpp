/*
 * Collects per-cell coordinates and zone assignments for the catchment cells, and lets inputs with
 * equal sources share them. A coordinate frame copies its values out of the grids, whereas the
 * zone layout and the zone cells also remember the pointers they were built from. Those pointers
 * are what the sharing lookups compare, so grids with equal contents at different addresses are
 * not shared.
 */
#include "meteo/catchment_frame.h"

#include <algorithm>
#include <cstring>

namespace quellix {

CatchmentFrame::CatchmentFrame(const CatchmentCells& cells, const float* const* x,
                               const float* const* y)
    : cells_(&cells), x_(cells.Count()), y_(cells.Count()) {
  ForEachCatchmentRow(cells, [&](int row) {
    const float* rowX = x[row];
    const float* rowY = y[row];
    // Each cell writes only its own slot, so the result does not depend on the order of the rows.
    cells.ForEachCell(row, [&](int column, std::size_t cell) {
      x_[cell] = rowX[column];
      y_[cell] = rowY[column];
    });
  });
}

// The numbering is compared by address, because a cell number means the same cell only within one
// numbering. The bit comparison also keeps 0.0 and -0.0 apart.
bool CatchmentFrame::SameAs(const CatchmentFrame& other) const {
  // Compared as bits: a coordinate that is NaN in both is the same coordinate.
  auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
  };
  return cells_ == other.cells_ && sameBits(x_, other.x_) && sameBits(y_, other.y_);
}

std::size_t CatchmentFrame::Bytes() const { return (x_.size() + y_.size()) * sizeof(float); }

InputZoneLayout::InputZoneLayout(const CatchmentCells& cells, const float* const* zone,
                                 const zoneindex* zoneIndex)
    : cells_(&cells), zone_(zone), zoneIndex_(zoneIndex) {
  // The zone of a cell: -1 outside the catchment and for a code the index does not hold.
  layout_.Build(1, cells.Rows(), cells.Columns(), [&](int row, int column) {
    if (cells.CellOf(row, column) == CatchmentCells::kNoCell) return -1;
    // The cast drops any fraction, and the range test must come before the code is used as a
    // subscript.
    const int code = static_cast<int>(zone[row][column]);
    const bool indexed =
        zoneIndex != nullptr && code >= 0 && code < static_cast<int>(zoneIndex->size());
    return indexed ? (*zoneIndex)[static_cast<std::size_t>(code)] : -1;
  });
}

std::shared_ptr<const InputZoneLayout> InputZoneLayout::Shared(const CatchmentCells& cells,
                                                               const float* const* zone,
                                                               const zoneindex* zoneIndex) {
  return SharedPerCell<const InputZoneLayout>::Find(
      [&](const InputZoneLayout& layout) {
        return layout.cells_ == &cells && layout.zone_ == zone && layout.zoneIndex_ == zoneIndex;
      },
      [&] { return std::make_shared<const InputZoneLayout>(cells, zone, zoneIndex); });
}

// The object returned may not have been taken yet, or may be stale, so a step checks Stale and
// calls Take before reading its cells. Layouts match by address, hence two inputs share here only
// if they already share their layout.
std::shared_ptr<InputZoneCells> InputZoneCells::Shared(
    std::shared_ptr<const InputZoneLayout> layout, const float* const* weightGrid) {
  return SharedPerCell<InputZoneCells>::Find(
      [&](const InputZoneCells& cells) {
        return cells.layout_ == layout && cells.weightGrid_ == weightGrid;
      },
      [&] { return std::make_shared<InputZoneCells>(layout, weightGrid); });
}

}  // namespace quellix

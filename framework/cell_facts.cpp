/*
 * Keeps one record of zone value, lake code and ice/firn code per catchment cell, refilled as a
 * whole when a request finds it stale.
 */
#include "framework/cell_facts.h"

#include <limits>

namespace quellix {

CellFacts::CellFacts(const CatchmentCells& cells, const GridTable& table,
                     const float* const* zone, const float* const* lakeCodes,
                     const float* const* iceFirn)
    : cells_(cells), table_(table), zone_(zone), lakeCodes_(lakeCodes), iceFirn_(iceFirn) {}

std::span<const CellFact> CellFacts::Current() {
  if (from_.Stale()) Take();
  return facts_;
}

// The array gets its full size before the parallel loop, because the row threads then write
// straight into it by cell number, and no two rows share a number.
void CellFacts::Take() {
  facts_.resize(cells_.Count());
  constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
  ForEachCatchmentRow(cells_, [&](int row) {
    cells_.ForEachCell(row, [&](int column, std::size_t cell) {
      facts_[cell] = CellFact{zone_[row][column],
                              lakeCodes_ != nullptr ? lakeCodes_[row][column] : kNone,
                              iceFirn_ != nullptr ? iceFirn_[row][column] : kNone};
    });
  });
  from_.Taken(table_, {lakeCodes_, iceFirn_});
}

}  // namespace quellix

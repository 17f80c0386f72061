// What more than one module classifies a catchment cell by, as its grids hold it: the zone-grid
// value, the lake code and the ice/firn code. Each module turns them into its own class of the
// cell in one small function beside its kernel, by its own rule (the modules' rules differ: a
// lake is a code above 0 for the snow and the evapotranspiration, one of 1 or more for the soil).
//
// The facts are read from their grids where a module takes its classes, not copied (a copy would
// hold 12 bytes per catchment cell for the few steps that take classes). A module whose classes it
// keeps from the facts takes its own block stale from the grids they come from (Sources), so a
// change of lake_codes or ice_firn that a writer notes (a periodic re-read) makes it take them
// anew; the zone grid is never read anew.
#pragma once

#include <array>
#include <limits>

#include "framework/catchment_cells.h"

namespace quellix {

struct CellFact {
  float zone = 0;      // the zone grid's value
  float lakeCode = 0;  // lake_codes; not a number without the grid
  float iceFirn = 0;   // ice_firn: 1 ice, 2 firn; not a number without the grid
};

class CellFacts {
 public:
  // The grids the facts come from; lakeCodes and iceFirn may be null.
  CellFacts(const CatchmentCells& cells, const float* const* zone, const float* const* lakeCodes,
            const float* const* iceFirn)
      : cells_(cells), zone_(zone), lakeCodes_(lakeCodes), iceFirn_(iceFirn) {}

  // The facts of the catchment cell at (row, column), as its grids hold them now.
  CellFact At(int row, int column) const {
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    return CellFact{zone_[row][column], lakeCodes_ != nullptr ? lakeCodes_[row][column] : kNone,
                    iceFirn_ != nullptr ? iceFirn_[row][column] : kNone};
  }
  // Calls fact(cell, facts) for every catchment cell, rows in parallel: each call may write
  // only what is the cell's own.
  template <typename Fact>
  void ForEach(Fact&& fact) const {
    ForEachCatchmentRow(cells_, [&](int row) {
      cells_.ForEachCell(row, [&](int column, std::size_t cell) { fact(cell, At(row, column)); });
    });
  }
  std::size_t Count() const { return cells_.Count(); }
  // The grids whose noted writes make what a module keeps of the facts stale.
  std::array<const float* const*, 2> Sources() const { return {lakeCodes_, iceFirn_}; }
  const float* const* LakeCodes() const { return lakeCodes_; }
  const float* const* IceFirn() const { return iceFirn_; }

 private:
  const CatchmentCells& cells_;
  const float* const* zone_;
  const float* const* lakeCodes_;
  const float* const* iceFirn_;
};

}  // namespace quellix

// What more than one module classifies a catchment cell by, as its grids hold it: the zone-grid
// value, the lake code and the ice/firn code. Each module turns them into its own class of the
// cell in one small function beside its kernel, by its own rule (the modules' rules differ: a
// lake is a code above 0 for the snow and the evapotranspiration, one of 1 or more for the soil).
//
// The facts are taken at the first step that asks for them, and anew once a writer has noted a
// change of lake_codes or ice_firn (a periodic re-read); the zone grid is never read anew. A
// module whose classes it keeps from the facts takes its own block stale from the same grids
// (Sources). Taken on the main thread, between the modules' steps.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/kept_from.h"

namespace quellix {

struct CellFact {
  float zone = 0;      // the zone grid's value
  float lakeCode = 0;  // lake_codes; not a number without the grid
  float iceFirn = 0;   // ice_firn: 1 ice, 2 firn; not a number without the grid
};

class CellFacts {
 public:
  // The grids of the table the facts come from; lakeCodes and iceFirn may be null.
  CellFacts(const CatchmentCells& cells, const GridTable& table, const float* const* zone,
            const float* const* lakeCodes, const float* const* iceFirn);

  // The facts of every catchment cell (indexed by the numbering), taken anew first when stale.
  std::span<const CellFact> Current();
  bool Stale() const { return from_.Stale(); }
  // The grids whose writes make the facts, and what a module keeps of them, stale.
  std::array<const float* const*, 2> Sources() const { return {lakeCodes_, iceFirn_}; }
  const float* const* LakeCodes() const { return lakeCodes_; }
  const float* const* IceFirn() const { return iceFirn_; }
  std::size_t Bytes() const { return facts_.capacity() * sizeof(CellFact); }

 private:
  void Take();

  const CatchmentCells& cells_;
  const GridTable& table_;
  const float* const* zone_;
  const float* const* lakeCodes_;
  const float* const* iceFirn_;
  std::vector<CellFact> facts_;
  KeptFrom from_;
};

}  // namespace quellix

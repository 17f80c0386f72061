// The numbering of the catchment's cells and their facts for module arguments a test builds by
// hand, laid out from the fixture's grid table as the control-file object lays them out in a run:
// the zone grid of entry 1 with the arguments' extents and nodata value, lake_codes and ice_firn
// found by name. Call it after the fixture's grids are in the table, before the module is built.
#pragma once

#include <memory>
#include <string_view>

#include "framework/catchment_cells.h"
#include "framework/cell_facts.h"
#include "framework/grids/grid_names.h"
#include "framework/grids/grid_table.h"
#include "framework/run_settings.h"

namespace quellix::testing {

struct FixtureCatchment {
  std::unique_ptr<CatchmentCells> cells;
  std::unique_ptr<CellFacts> facts;

  void LayOut(RunSettings& a) {
    const GridTable& table = *a.gridTable;
    auto gridOf = [&](std::string_view name) -> const float* const* {
      for (int index = 1; index < GridTable::kFull; ++index) {
        if (table[index].grid_name && *table[index].grid_name == name) {
          return table[index].grid_data;
        }
      }
      return nullptr;
    };
    const float* const* zones = table.ZoneGridEntry().grid_data;
    cells = std::make_unique<CatchmentCells>(zones, a.nodata, *a.rowExtents, a.nrows, a.ncols);
    facts = std::make_unique<CellFacts>(*cells, zones, gridOf(grid_names::kLakeCodes),
                                        gridOf(grid_names::kIceFirn));
    a.catchmentCells = cells.get();
    a.cellFacts = facts.get();
  }
};

}  // namespace quellix::testing

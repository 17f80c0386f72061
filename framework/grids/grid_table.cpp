/*
 * Linear searches of the grid table that start at entry 1, which leaves 0 free to mean that
 * EntryOf found no match.
 */
#include "framework/grids/grid_table.h"

namespace quellix {

int GridTable::FirstFree() const {
  for (int index = 1; index < kFull; ++index) {
    if (!entries_[static_cast<std::size_t>(index)].grid_name) return index;
  }
  return kFull;
}

int GridTable::EntryOf(const float* const* grid) const {
  if (grid == nullptr) return 0;
  for (int index = 1; index < kFull; ++index) {
    if (entries_[static_cast<std::size_t>(index)].grid_data == grid) return index;
  }
  return 0;
}

}  // namespace quellix

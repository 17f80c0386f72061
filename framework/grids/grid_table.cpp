#include "framework/grids/grid_table.h"

#include <utility>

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

void RereadWatch::Watch(const GridTable* table, std::vector<const float* const*> grids) {
  table_ = table;
  grids_ = std::move(grids);
  tableRewrites_ = table_ != nullptr ? table_->Rewrites() : 0;
  gridRereads_ = GridRereads();
}

bool RereadWatch::Reread() {
  if (table_ == nullptr || table_->Rewrites() == tableRewrites_) return false;
  tableRewrites_ = table_->Rewrites();
  const long rereads = GridRereads();
  if (rereads == gridRereads_) return false;
  gridRereads_ = rereads;
  return true;
}

long RereadWatch::GridRereads() const {
  long rereads = 0;
  if (table_ != nullptr) {
    for (const float* const* grid : grids_) rereads += table_->RereadsOf(grid);
  }
  return rereads;
}

}  // namespace quellix

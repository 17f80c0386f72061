/*
 * Records what a block of terms was formed from: each Taken clears the old record through Begin,
 * lets Add note one write count per grid, and sets the mark last.
 */
#include "framework/grids/kept_from.h"

#include <stdexcept>

namespace quellix {

void KeptFrom::Begin(const GridTable& table, std::int64_t day) {
  // Checked before any member changes, so a refused call leaves the earlier record as it was.
  if (!table.SetUpComplete()) {
    throw std::logic_error("kept terms formed before the set-up is complete");
  }
  table_ = &table;
  sources_.clear();
  tableWrites_ = table.Writes();
  day_ = day;
}

void KeptFrom::Add(const float* const* grid) {
  const int entry = table_->EntryOf(grid);
  if (entry == 0) return;
  // A grid given twice keeps one record.
  for (const Source& source : sources_) {
    if (source.entry == entry) return;
  }
  sources_.push_back(Source{entry, table_->WritesOf(entry)});
}

void KeptFrom::Taken(const GridTable& table, std::span<const float* const* const> sources,
                     std::int64_t day) {
  Begin(table, day);
  for (const float* const* grid : sources) Add(grid);
  taken_ = true;
}

void KeptFrom::Taken(const GridTable& table, const std::vector<float**>& sources,
                     std::int64_t day) {
  Begin(table, day);
  for (const float* const* grid : sources) Add(grid);
  taken_ = true;
}

}  // namespace quellix

// What a block of terms a module keeps between steps was formed from: the grids of the table it
// derives from and, for terms of one day, the day. A module keeps each such block with its terms
// (see KeptCells of the evapotranspiration for the shape) and asks Stale() at the head of its
// step: the block is stale until its builder has formed it and said so (Taken), and again once a
// writer has noted a change of one of its grids (GridTable::NoteWritten) or the day has moved on.
// Asking changes nothing, so the order of the questions does not matter; `= KeptFrom{}` (or the
// reset of the struct that holds it) makes it stale again.
//
// Taken refuses to mark terms formed before the application's set-up is complete: a set-up that
// writes a grid in place (the lake set-up lowers the elevation model) would leave them stale
// unheard. Form kept terms at the first step, never at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "framework/grids/grid_table.h"

namespace quellix {

class KeptFrom {
 public:
  // True until taken, and after a write of one of the grids it was taken from.
  bool Stale() const {
    if (!taken_) return true;
    if (table_->Writes() == tableWrites_) return false;
    for (const Source& source : sources_) {
      if (table_->WritesOf(source.entry) != source.writes) return true;
    }
    return false;
  }
  // The same, also stale when taken for another day (or period) than day.
  bool Stale(std::int64_t day) const { return day != day_ || Stale(); }
  bool Taken() const { return taken_; }

  // The terms were formed just now from sources (grids of table; a null grid, or one of no
  // entry, never changes), for day. Throws std::logic_error before the set-up is complete.
  void Taken(const GridTable& table, std::initializer_list<const float* const*> sources,
             std::int64_t day = 0) {
    Taken(table, std::span<const float* const* const>(sources.begin(), sources.size()), day);
  }
  void Taken(const GridTable& table, std::span<const float* const* const> sources,
             std::int64_t day = 0);
  // The same for grids given as a list of layers (element 0 may be null, as it is unused).
  void Taken(const GridTable& table, const std::vector<float**>& sources, std::int64_t day = 0);

 private:
  struct Source {
    int entry = 0;
    std::uint64_t writes = 0;
  };
  void Add(const float* const* grid);
  void Begin(const GridTable& table, std::int64_t day);

  const GridTable* table_ = nullptr;
  std::vector<Source> sources_;
  std::uint64_t tableWrites_ = 0;
  std::int64_t day_ = 0;
  bool taken_ = false;
};

}  // namespace quellix

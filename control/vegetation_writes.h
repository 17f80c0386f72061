// Which of the grids the daily vegetation update writes at a day's end it changed. Every such grid
// has a slot. A row loop sets one flag per slot for its own row (did the bits of a cell of the row
// change), compared as the cells are written; the flags are added up after the loop, and once the
// day's writes are done every grid that changed is noted in the grid table
// (GridTable::NoteWritten), so that what a module keeps from it is formed anew after a day that
// changed it, and only then.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/grids/grid_table.h"

namespace quellix {

// The bits in which two floats differ: 0 only for the same bits (0 and -0 differ, as do two NaNs
// of other payloads).
[[gnu::always_inline]] inline std::uint32_t BitsChanged(float before, float after) {
  return std::bit_cast<std::uint32_t>(before) ^ std::bit_cast<std::uint32_t>(after);
}

// Writes value into cell where their bits differ, and then marks changed (non-zero): a cell that
// keeps its bits is not written, a load and a compare in place of the store.
[[gnu::always_inline]] inline void WriteCell(float& cell, float value, std::uint32_t& changed) {
  if (BitsChanged(cell, value) == 0) return;
  cell = value;
  changed = 1;
}

class DayEndWrites {
 public:
  // Room for rows 1..rows of slots flags each: made at the first day end, kept from day to day.
  void Resize(int rows, std::size_t slots) {
    if (rows == rows_ && slots == slots_) return;
    rows_ = rows;
    slots_ = slots;
    // A row's flags take whole words, added up a word at a time.
    words_ = (slots + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    stride_ = words_ * sizeof(std::uint64_t);
    rowFlags_.assign((static_cast<std::size_t>(rows) + 1) * stride_, 0);
    sums_.assign(words_, 0);
    changed_.assign(slots, 0);
    grids_.assign(slots, nullptr);
    entries_.assign(slots, 0);
  }
  std::size_t Slots() const { return slots_; }
  // The flags of row, one per slot; each row of a parallel loop writes only its own.
  unsigned char* RowFlags(int row) {
    return rowFlags_.data() + static_cast<std::size_t>(row) * stride_;
  }
  // A new day end: no grid has changed yet.
  void BeginDay() { std::fill(changed_.begin(), changed_.end(), 0); }
  // After a row loop that set them: the flags of every row for slots first..first + count - 1.
  void AddRows(std::size_t first, std::size_t count) {
    std::fill(sums_.begin(), sums_.end(), 0);
    std::uint64_t* sums = sums_.data();
    for (int row = 1; row <= rows_; ++row) {
      const unsigned char* flags = RowFlags(row);
      for (std::size_t w = 0; w < words_; ++w) {
        std::uint64_t word;
        std::memcpy(&word, flags + w * sizeof word, sizeof word);
        sums[w] |= word;
      }
    }
    unsigned char summed[sizeof(std::uint64_t)];
    for (std::size_t slot = first; slot < first + count; ++slot) {
      std::memcpy(summed, &sums_[slot / sizeof summed], sizeof summed);
      changed_[slot] |= summed[slot % sizeof summed];
    }
  }
  // A grid of a loop on one thread changed.
  void Mark(std::size_t slot) { changed_[slot] = 1; }
  bool Changed(std::size_t slot) const { return changed_[slot] != 0; }

  // Notes in table, once, every grid that changed since BeginDay; gridOf(slot) gives the grid of
  // a slot (its entry is looked for only when the slot's grid is new to it).
  template <typename GridOf>
  void Note(GridTable& table, GridOf&& gridOf) {
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      if (changed_[slot] == 0) continue;
      const float* const* grid = gridOf(slot);
      if (grid != grids_[slot]) {
        grids_[slot] = grid;
        entries_[slot] = table.EntryOf(grid);
      }
      if (entries_[slot] != 0) table.NoteWritten(entries_[slot]);
    }
  }

 private:
  int rows_ = 0;
  std::size_t slots_ = 0;
  std::size_t words_ = 0;   // of a row's flags
  std::size_t stride_ = 0;  // bytes of a row's flags
  std::vector<unsigned char> rowFlags_;  // rows 0..rows, stride_ bytes each (row 0 unused)
  std::vector<std::uint64_t> sums_;      // the rows' flags ORed, word by word
  std::vector<unsigned char> changed_;   // per slot, this day end
  std::vector<const float* const*> grids_;  // per slot: the grid its entry was found for
  std::vector<int> entries_;
};

}  // namespace quellix

// The shared grid table: every grid that model objects publish, looked up by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/grids/memory_handling.h"

namespace quellix {

// One entry. grid_data and layer_stack are borrowed from the object that registered them; the
// statistics grids belong to the entry.
struct memorygrid {
  float** grid_data = nullptr;
  Matrix<double> sum_grid;
  Matrix<float> min_grid;
  Matrix<float> max_grid;
  float*** layer_stack = nullptr;
  int top_layer = 1;
  std::string file_name;
  std::string sum_file_name;
  std::string min_file_name;
  std::string max_file_name;
  std::optional<std::string> grid_name;  // empty = free entry
  int write_timing = 0;                  // units digit of the write code
  int period_statistic = 0;              // tens digit
  int min_flag = 0;
  int max_flag = 0;
  int minmax_started = 0;
  int fill_code = 0;
  double step_count = 1.0;
  int vegper_statistic = 0;  // thousands digit
  Matrix<double> vegper_sum_grid;
  std::string vegper_file_name;
  int vegper_write_mark = 0;
  int vegper_reset_mark = 0;
  float** vegstart_grid = nullptr;
  float** vegstop_grid = nullptr;
  float** vegduration_grid = nullptr;
  bool statistics_faulted_in = false;  // the statistics' pages, before the first step adds
  // Periodic re-reading of standard grids (set and used by the control-file object only).
  int reread_interval = 0;
  int units_elapsed = 0;
  int reread_position = 0;
  int position_count = 0;
  int last_date_part = 0;
  std::string reread_unit;
  std::string reread_file_name;
  // Times a writer changed the grid in place after it was loaded (a periodic re-read, the daily
  // vegetation update, a set-up that converts it): what others keep from it is stale after each.
  std::uint64_t writes = 0;
};

// 1001 entries: 1..999 hold grids, index 1000 marks a full table, entry 0 is never used.
// Entry 1 is the zone grid, entry 2 the elevation model.
class GridTable {
 public:
  static constexpr int kEntries = 1001;
  static constexpr int kFull = 1000;
  static constexpr int kZoneGridIndex = 1;
  static constexpr int kElevationIndex = 2;

  GridTable() : entries_(kEntries) {}
  memorygrid& operator[](int index) { return entries_.at(static_cast<std::size_t>(index)); }
  const memorygrid& operator[](int index) const { return entries_.at(static_cast<std::size_t>(index)); }
  memorygrid& ZoneGridEntry() { return (*this)[kZoneGridIndex]; }
  const memorygrid& ZoneGridEntry() const { return (*this)[kZoneGridIndex]; }
  memorygrid& ElevationEntry() { return (*this)[kElevationIndex]; }
  const memorygrid& ElevationEntry() const { return (*this)[kElevationIndex]; }
  // First entry in 1..999 without a name, or kFull.
  int FirstFree() const;
  // Entry index's grid was changed in place by a writer that is not its owner's step: a
  // periodic re-read, the daily vegetation update, a set-up that converts or lowers it. Every
  // such writer says so after writing, and only of a grid whose values it changed; what a module
  // keeps from the grid (KeptFrom) is stale from then on.
  void NoteWritten(int index) {
    ++(*this)[index].writes;
    ++writes_;
  }
  // The same for the entry that holds grid; a grid of no entry is kept from by nobody.
  void NoteWritten(const float* const* grid) {
    if (const int index = EntryOf(grid); index != 0) NoteWritten(index);
  }
  // The entry (1..999) that holds grid, 0 for a null grid or one of no entry.
  int EntryOf(const float* const* grid) const;
  // Writes noted of one entry, and of all entries together.
  std::uint64_t WritesOf(int index) const { return (*this)[index].writes; }
  std::uint64_t Writes() const { return writes_; }

  // The application's set-up is over (every module built, every set-up write done): from here on
  // terms kept between steps may be formed. Before it a set-up may still write a grid they
  // derive from, unheard by terms not yet watching.
  void CompleteSetUp() { setUpComplete_ = true; }
  bool SetUpComplete() const { return setUpComplete_; }

 private:
  std::vector<memorygrid> entries_;
  std::uint64_t writes_ = 0;
  bool setUpComplete_ = false;
};

// The four digits of a write code, units first.
struct WriteCodeDigits {
  int write_timing;
  int period_statistic;
  int minmax;
  int vegper_statistic;
};
constexpr WriteCodeDigits SplitWriteCode(int code) {
  return {code % 10, (code % 100) / 10, (code % 1000) / 100, (code % 10000) / 1000};
}

}  // namespace quellix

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
  // Periodic re-reading of standard grids (set and used by the control-file object only).
  int reread_interval = 0;
  int units_elapsed = 0;
  int reread_position = 0;
  int position_count = 0;
  int last_date_part = 0;
  std::string reread_unit;
  std::string reread_file_name;
  // Times the grid was read anew during the run: what others derived from it is stale after.
  int rereads = 0;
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
  // Counts the rewrites of grids between the modules' steps (the daily vegetation update, a
  // periodic re-read). What a module derives from such grids and keeps is taken again once the
  // count differs from the one it was taken at.
  std::uint64_t Rewrites() const { return rewrites_; }
  void CountRewrite() { ++rewrites_; }
  // Entry index's grid was read anew: a rewrite, also counted for the entry.
  void NoteReread(int index) {
    ++(*this)[index].rereads;
    CountRewrite();
  }
  // Re-reads of the entry that holds grid (0 for a grid of none).
  long RereadsOf(const float* const* grid) const;

 private:
  std::vector<memorygrid> entries_;
  std::uint64_t rewrites_ = 0;
};

// Tells whether one of a few grids was read anew since the last look: per look one comparison
// while no grid of the table is rewritten.
class RereadWatch {
 public:
  // Watches grids of table from now on; a null grid or one of no entry is never read anew.
  void Watch(const GridTable* table, std::vector<const float* const*> grids);
  // True once after one of the grids was read anew.
  bool Reread();

 private:
  long GridRereads() const;

  const GridTable* table_ = nullptr;
  std::vector<const float* const*> grids_;
  std::uint64_t tableRewrites_ = 0;
  long gridRereads_ = 0;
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

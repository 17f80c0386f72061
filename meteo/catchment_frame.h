// The catchment cells of a meteorological input as the cell loops keep what they need per cell:
// every row's catchment cells (zone value not the grid nodata value, within the row's extent) in
// column order, numbered through the grid from 0, with the coordinates the input's method reads
// at each (CoordX, CoordY, or the rotated coordinates of the anisotropy frame).
//
// A row's catchment cells also go as runs of neighbouring columns, so that a row kernel can take
// the cells of a run side by side (their columns and numbers both count up by one).
//
// Stations, cells and coordinates do not move during a run, so what depends on them alone is
// built once at set-up. Inputs whose cells lie at the same coordinates and whose stations stand
// at the same places share it: SharedPerCell finds a live object built from the same contents.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/statistics/shared_types.h"

namespace quellix {

// Neighbouring catchment cells of one row: count cells from column on, numbered from cell on.
struct CellRun {
  int column = 0;
  int count = 0;
  std::size_t cell = 0;
};

class CatchmentFrame {
 public:
  // x, y: the grids the coordinates come from; zone and extents (1..rows): which cells are
  // catchment cells.
  CatchmentFrame(const float* const* x, const float* const* y, const float* const* zone,
                 float gridNodata, const std::vector<rowextent>& extents, int rows, int columns);

  int rows() const { return rows_; }
  // Number of the row's first catchment cell; RowStart(rows + 1) is the number of cells.
  std::size_t RowStart(int row) const { return rowStart_[static_cast<std::size_t>(row)]; }
  std::size_t CellCount() const { return rowStart_.back(); }
  // The runs of the row, west to east.
  const CellRun* RunsBegin(int row) const { return runs_.data() + rowRun_[static_cast<std::size_t>(row)]; }
  const CellRun* RunsEnd(int row) const {
    return runs_.data() + rowRun_[static_cast<std::size_t>(row) + 1];
  }
  float X(std::size_t cell) const { return x_[cell]; }
  float Y(std::size_t cell) const { return y_[cell]; }
  // The same cells at the same coordinates, bit for bit.
  bool SameAs(const CatchmentFrame& other) const;
  std::size_t Bytes() const;

 private:
  int rows_ = 0;
  std::vector<std::size_t> rowStart_;  // 0..rows + 1
  std::vector<std::size_t> rowRun_;    // 0..rows + 1: the first run of each row
  std::vector<CellRun> runs_;
  std::vector<float> x_, y_;
};

// Objects of one kind kept per cell, each shared by every input that would build it the same:
// Find returns a live object for which same(object) holds, or publishes the one make() builds.
// Set-up runs on the main thread; the lock only guards inputs built side by side in tests.
template <typename T>
class SharedPerCell {
 public:
  template <typename Same, typename Make>
  static std::shared_ptr<const T> Find(Same&& same, Make&& make) {
    State& state = Instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::erase_if(state.live, [](const std::weak_ptr<const T>& entry) { return entry.expired(); });
    for (const std::weak_ptr<const T>& entry : state.live) {
      std::shared_ptr<const T> object = entry.lock();
      if (object && same(*object)) return object;
    }
    std::shared_ptr<const T> made = make();
    state.live.push_back(made);
    return made;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::weak_ptr<const T>> live;
  };
  static State& Instance() {
    static State state;
    return state;
  }
};

}  // namespace quellix

// The catchment cells of a meteorological input as the cell loops keep what they need per cell:
// the cells of the run's one numbering (CatchmentCells: every row's catchment cells in column
// order, numbered through the grid from 0, each row's cells also as runs of neighbouring
// columns), with the coordinates the input's method reads at each (CoordX, CoordY, or the
// rotated coordinates of the anisotropy frame). The row starts and runs are the numbering's; the
// frame keeps only the coordinates, per cell.
//
// A row kernel takes the cells of a run side by side: their columns and numbers both count up by
// one.
//
// Stations, cells and coordinates do not move during a run (the coordinate grids are never
// written after the set-up), so what depends on them alone is built once at set-up and never
// goes stale. Inputs whose cells lie at the same coordinates and whose stations stand at the same
// places share it: SharedPerCell finds a live object built from the same contents.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/kept_from.h"
#include "framework/statistics/shared_types.h"
#include "framework/statistics/zone_sums.h"

namespace quellix {

class CatchmentFrame {
 public:
  using Run = CatchmentCells::Run;

  // cells: the run's numbering, which must outlive the frame; x, y: the grids the coordinates
  // come from.
  CatchmentFrame(const CatchmentCells& cells, const float* const* x, const float* const* y);

  const CatchmentCells& Cells() const { return *cells_; }
  int rows() const { return cells_->Rows(); }
  // Number of the row's first catchment cell; RowStart(rows + 1) is the number of cells.
  std::size_t RowStart(int row) const { return cells_->RowStart(row); }
  std::size_t CellCount() const { return cells_->Count(); }
  // The runs of the row, west to east.
  std::span<const Run> Runs(int row) const { return cells_->Runs(row); }
  float X(std::size_t cell) const { return x_[cell]; }
  float Y(std::size_t cell) const { return y_[cell]; }
  // The coordinates of cells 0..CellCount() - 1.
  const float* XData() const { return x_.data(); }
  const float* YData() const { return y_.data(); }
  // The same cells (of the same numbering) at the same coordinates, bit for bit.
  bool SameAs(const CatchmentFrame& other) const;
  // The coordinates; the numbering is the run's, not the frame's.
  std::size_t Bytes() const;

 private:
  const CatchmentCells* cells_;
  std::vector<float> x_, y_;
};

// The zone slot of every catchment cell for the statistics of the inputs' result grids: a cell of
// the numbering (within its row's extent, zone value not the grid nodata value) whose code the
// zone index holds adds to the zone the index gives it. It depends on the zone grid, the extents
// and the zone index alone, none of which changes after the set-up, so it is laid out once (at
// the first step of the first input that sums), and every input of the same numbering, zone grid
// and zone index shares one. The layout's zones
// per row order the additions of the zone sums: an input's sums have the bits its own layout
// gave them.
class InputZoneLayout {
 public:
  // All three must outlive the layout.
  InputZoneLayout(const CatchmentCells& cells, const float* const* zone,
                  const zoneindex* zoneIndex);
  static std::shared_ptr<const InputZoneLayout> Shared(const CatchmentCells& cells,
                                                       const float* const* zone,
                                                       const zoneindex* zoneIndex);
  const RowZoneLayout& Layout() const { return layout_; }

 private:
  const CatchmentCells* cells_;
  const float* const* zone_;
  const zoneindex* zoneIndex_;
  RowZoneLayout layout_;
};

// The cells the statistics of the inputs' result grids sum on a shared zone layout, each with the
// statistics' weight (from the weight grid, RelCellArea): the same for every input of that layout
// and weight grid, so one block serves them all. Unlike what the places of stations and cells
// give, it derives from a grid that can be written during the run (a periodic re-read): it is
// stale until taken and again after a noted write of the weight grid, and the first input whose
// step finds it stale takes it anew for all. Taken at a step, never at construction (KeptFrom
// refuses before the set-up is complete). Main thread only, as the inputs' steps.
class InputZoneCells {
 public:
  InputZoneCells(std::shared_ptr<const InputZoneLayout> layout, const float* const* weightGrid)
      : layout_(std::move(layout)), weightGrid_(weightGrid) {}
  static std::shared_ptr<InputZoneCells> Shared(std::shared_ptr<const InputZoneLayout> layout,
                                                const float* const* weightGrid);

  bool Stale() const { return from_.Stale(); }
  bool Taken() const { return from_.Taken(); }
  // weight(row, column): the statistics' weight of a cell, from the weight grid as it stands.
  template <typename Weight>
  void Take(const GridTable& table, Weight&& weight) {
    cells_.Build(layout_->Layout(), [](int, int) { return true; }, weight);
    from_.Taken(table, {weightGrid_});
  }
  // Valid once taken; the object stays where it is, so partials laid on it hold.
  const ZoneCells& Cells() const { return cells_; }

 private:
  std::shared_ptr<const InputZoneLayout> layout_;
  const float* const* weightGrid_;
  ZoneCells cells_;
  KeptFrom from_;
};

// Objects of one kind kept per cell, each shared by every input that would build it the same:
// Find returns a live object for which same(object) holds, or publishes the one make() builds.
// T is const for what never changes once built. Set-up and steps run on the main thread; the
// lock only guards inputs built side by side in tests.
template <typename T>
class SharedPerCell {
 public:
  template <typename Same, typename Make>
  static std::shared_ptr<T> Find(Same&& same, Make&& make) {
    State& state = Instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::erase_if(state.live, [](const std::weak_ptr<T>& entry) { return entry.expired(); });
    for (const std::weak_ptr<T>& entry : state.live) {
      std::shared_ptr<T> object = entry.lock();
      if (object && same(*object)) return object;
    }
    std::shared_ptr<T> made = make();
    state.live.push_back(made);
    return made;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::weak_ptr<T>> live;
  };
  static State& Instance() {
    static State state;
    return state;
  }
};

}  // namespace quellix

// Zone sums of a cell loop over rows in parallel. Each row sums its own cells into partials of
// its own, one per zone the row holds and per sum, laid out once from the zone of every cell;
// after the loop the partials are added into the zone records in row order. The sums have the
// same bits for any number of threads and any schedule, and a step allocates nothing.
//
// Of a cell only its value changes from step to step: which cells a sum takes and their weights
// do not, nor therefore the cell count and weight sum of a row's zone. Those are laid out once
// (ZoneCells), with each row's cells in runs of neighbours of one zone, and a row's partial
// starts from them; a step adds only value x weight over the runs, in column order. A partial so
// ends with the bits that adding its cells one by one (ZoneSum::Add) gives it. Where the cells
// or weights change (a grid read anew), the owner builds its ZoneCells again.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/catchment_cells.h"

namespace quellix {

// Cell count, weight sum and weighted value sum of one zone (a zone record's n, RelCellSum, sx).
struct ZoneSum {
  double n = 0;
  double weights = 0;
  double sum = 0;

  void Add(double weight, double value) {
    n += 1;
    weights += weight;
    sum += value * weight;
  }
};

// The zones of the cells of rows firstRow..lastRow, columns 1..columns: each row's distinct
// zones in the order its cells first name them, and each cell's slot among them.
class RowZoneLayout {
 public:
  // zoneOf(row, column): the zone (0 or more) a cell adds to, or -1 for a cell that adds to
  // none. Zones must not change while the layout is used. The rows are laid out by the team, each
  // on its own (zoneOf is called from several threads and may only read), then put one after the
  // other in row order; the layout does not depend on the team.
  template <typename ZoneOf>
  void Build(int firstRow, int lastRow, int columns, ZoneOf&& zoneOf) {
    firstRow_ = firstRow;
    lastRow_ = lastRow;
    const int rows = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
    struct RowLayout {
      int first = 0, last = -1;
      std::vector<Slot_t> slots;  // columns first..last
      std::vector<int> zones;     // in the order the row first names them
    };
    std::vector<RowLayout> laid(static_cast<std::size_t>(rows));
    // A thread's slot of each zone in the row in hand (-1 for none, reset after each row) and the
    // zones of the row's columns.
    struct Scratch {
      std::vector<int> slotOfZone;
      std::vector<int> rowZones;
    };
    auto scratch = [&] {
      return Scratch{{}, std::vector<int>(static_cast<std::size_t>(std::max(columns, 0)) + 1)};
    };
    try {
      ForEachRow(rows, columns, scratch, [&](int k, Scratch& own) {
        const int row = firstRow + k - 1;
        RowLayout& layout = laid[static_cast<std::size_t>(k - 1)];
        std::vector<int>& slotOfZone = own.slotOfZone;
        std::vector<int>& rowZones = own.rowZones;
        for (int column = 1; column <= columns; ++column) {
          const int zone = zoneOf(row, column);
          rowZones[static_cast<std::size_t>(column)] = zone;
          if (zone < 0) continue;
          if (layout.first == 0) layout.first = column;
          layout.last = column;
          if (static_cast<std::size_t>(zone) >= slotOfZone.size()) {
            slotOfZone.resize(static_cast<std::size_t>(zone) + 1, -1);
          }
          if (slotOfZone[static_cast<std::size_t>(zone)] < 0) {
            // A row of more zones than a slot can number is not a catchment grid.
            if (layout.zones.size() >= kNoSlot) throw std::bad_alloc();
            slotOfZone[static_cast<std::size_t>(zone)] = static_cast<int>(layout.zones.size());
            layout.zones.push_back(zone);
          }
        }
        // Only the span from the row's first to its last summed cell is kept.
        for (int column = layout.first; column <= layout.last; ++column) {
          const int zone = rowZones[static_cast<std::size_t>(column)];
          layout.slots.push_back(
              zone < 0 ? kNoSlot : static_cast<Slot_t>(slotOfZone[static_cast<std::size_t>(zone)]));
        }
        for (const int zone : layout.zones) slotOfZone[static_cast<std::size_t>(zone)] = -1;
      });
    } catch (int) {
      // A row's failure: too many zones or no memory.
      throw std::bad_alloc();
    }
    slots_.clear();
    zones_.clear();
    spans_.assign(static_cast<std::size_t>(rows), RowSpan{});
    rowBegin_.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (std::size_t at = 0; at < laid.size(); ++at) {
      const RowLayout& layout = laid[at];
      rowBegin_[at] = static_cast<int>(zones_.size());
      spans_[at] = RowSpan{layout.first, layout.last, slots_.size()};
      slots_.insert(slots_.end(), layout.slots.begin(), layout.slots.end());
      zones_.insert(zones_.end(), layout.zones.begin(), layout.zones.end());
    }
    rowBegin_[static_cast<std::size_t>(rows)] = static_cast<int>(zones_.size());
  }

  int FirstRow() const { return firstRow_; }
  int LastRow() const { return lastRow_; }
  // The row's first and last cell that adds to a zone; last < first when none does.
  int FirstColumn(int row) const { return Span(row).first; }
  int LastColumn(int row) const { return Span(row).last; }
  // Slot of a cell among its row's zones, -1 for a cell that adds to no zone.
  int Slot(int row, int column) const {
    const RowSpan& span = Span(row);
    if (column < span.first || column > span.last) return -1;
    const Slot_t slot = slots_[span.cells + static_cast<std::size_t>(column - span.first)];
    return slot == kNoSlot ? -1 : slot;
  }
  // Offset of a row's first zone among all rows' zones, and the number of its zones.
  int RowBegin(int row) const { return rowBegin_[static_cast<std::size_t>(row - firstRow_)]; }
  int RowZones(int row) const {
    const auto at = static_cast<std::size_t>(row - firstRow_);
    return rowBegin_[at + 1] - rowBegin_[at];
  }
  int ZoneAt(int offset) const { return zones_[static_cast<std::size_t>(offset)]; }
  int ZoneEntries() const { return static_cast<int>(zones_.size()); }

 private:
  using Slot_t = std::uint16_t;
  static constexpr Slot_t kNoSlot = 0xFFFF;
  struct RowSpan {
    int first = 0;  // columns first..last; none when last < first
    int last = -1;
    std::size_t cells = 0;  // offset of the span's first cell in slots_
  };
  const RowSpan& Span(int row) const { return spans_[static_cast<std::size_t>(row - firstRow_)]; }

  int firstRow_ = 1;
  int lastRow_ = 0;
  std::vector<Slot_t> slots_;  // per cell of each row's span, rows by rows
  std::vector<RowSpan> spans_;
  std::vector<int> zones_;     // each row's zones, rows one after the other
  std::vector<int> rowBegin_;  // per row, offset into zones_; one more at the end
};

// The cells a sum takes of a layout's and the weights it takes them with: per row the runs of
// neighbouring cells of one zone, the weights of the runs' cells one after the other, and per
// zone of each row the count and weight sum of its cells.
class ZoneCells {
 public:
  // Neighbouring cells of one zone slot of a row, columns column..column + cells - 1.
  struct Run {
    int column = 0;
    int cells = 0;
    int slot = 0;
  };

  // The cells of layout for which takes(row, column) holds, each weighted by weight(row, column)
  // as the sum weights it. The layout must outlive this object and stay as it is; Build again
  // when what takes or weight read has changed. The rows are laid out on the team, each in its
  // own place (takes and weight only read): first the runs and cells of every row are counted,
  // then each row writes its own. The result does not depend on the team.
  template <typename Takes, typename Weight>
  void Build(const RowZoneLayout& layout, Takes&& takes, Weight&& weight) {
    // A weight is kept as the float it is; a double weight would lose its last bits.
    static_assert(std::is_same_v<std::invoke_result_t<Weight&, int, int>, float>);
    layout_ = &layout;
    firstRow_ = layout.FirstRow();
    const int rows = layout.LastRow() >= firstRow_ ? layout.LastRow() - firstRow_ + 1 : 0;
    int columns = 0;
    for (int row = firstRow_; row <= layout.LastRow(); ++row) {
      columns = std::max(columns, layout.LastColumn(row) - layout.FirstColumn(row) + 1);
    }
    // Per row: its runs and cells, counted; then their offsets, one more at the end.
    rowRuns_.assign(static_cast<std::size_t>(rows) + 1, 0);
    rowWeights_.assign(static_cast<std::size_t>(rows) + 1, 0);
    ForEachRow(rows, columns, [&](int k) {
      const int row = firstRow_ + k - 1;
      std::size_t runs = 0, cells = 0;
      int open = -1;  // the slot of the run the last cell belongs to
      for (int column = layout.FirstColumn(row); column <= layout.LastColumn(row); ++column) {
        const int slot = layout.Slot(row, column);
        if (slot < 0 || !takes(row, column)) {
          open = -1;
          continue;
        }
        if (slot != open) ++runs;
        open = slot;
        ++cells;
      }
      rowRuns_[static_cast<std::size_t>(k - 1)] = runs;
      rowWeights_[static_cast<std::size_t>(k - 1)] = cells;
    });
    runs_.assign(CountsToOffsets(rowRuns_), Run{});
    cellCount_ = CountsToOffsets(rowWeights_);
    // Every cell taken is written below.
    weights_.clear();
    weights_.resize(cellCount_);
    counts_.assign(static_cast<std::size_t>(layout.ZoneEntries()), ZoneSum{});
    std::vector<unsigned char> unitRows(static_cast<std::size_t>(rows), 1);
    ForEachRow(rows, columns, [&](int k) {
      const int row = firstRow_ + k - 1;
      const auto at = static_cast<std::size_t>(k - 1);
      std::size_t next = rowRuns_[at];  // the row's next run
      float* cellWeight = weights_.data() + rowWeights_[at];
      ZoneSum* counts = counts_.data() + layout.RowBegin(row);
      bool unit = true;
      bool open = false;
      for (int column = layout.FirstColumn(row); column <= layout.LastColumn(row); ++column) {
        const int slot = layout.Slot(row, column);
        if (slot < 0 || !takes(row, column)) {
          open = false;
          continue;
        }
        if (open && runs_[next - 1].slot == slot) {
          ++runs_[next - 1].cells;
        } else {
          runs_[next++] = Run{column, 1, slot};
          open = true;
        }
        const float w = weight(row, column);
        unit = unit && w == 1.0f;
        *cellWeight++ = w;
        ZoneSum& count = counts[slot];
        count.n += 1;
        count.weights += static_cast<double>(w);
      }
      unitRows[at] = unit ? 1 : 0;
    });
    unitWeights_ =
        std::all_of(unitRows.begin(), unitRows.end(), [](unsigned char unit) { return unit != 0; });
    // A weight of 1 leaves a value as it is, bit for bit: such weights are neither kept nor
    // multiplied by.
    if (unitWeights_) {
      decltype(weights_)().swap(weights_);
      std::vector<std::size_t>().swap(rowWeights_);
    }
  }

  const RowZoneLayout* Layout() const { return layout_; }
  std::span<const Run> Runs(int row) const {
    const auto at = static_cast<std::size_t>(row - firstRow_);
    return {runs_.data() + rowRuns_[at], rowRuns_[at + 1] - rowRuns_[at]};
  }
  // Whether every cell taken has the weight 1; then no weights are kept.
  bool UnitWeights() const { return unitWeights_; }
  // The weights of the row's runs' cells in column order, unless UnitWeights.
  const float* Weights(int row) const {
    return weights_.data() + rowWeights_[static_cast<std::size_t>(row - firstRow_)];
  }
  // Count and weight sum (sum 0) of the cells of a zone of a row: layout entry RowBegin + slot.
  const ZoneSum& CountAndWeights(int entry) const {
    return counts_[static_cast<std::size_t>(entry)];
  }
  std::size_t CellCount() const { return cellCount_; }
  std::size_t RunCount() const { return runs_.size(); }

 private:
  const RowZoneLayout* layout_ = nullptr;
  int firstRow_ = 1;
  std::vector<Run> runs_;               // rows one after the other
  std::vector<std::size_t> rowRuns_;    // per row, offset into runs_; one more at the end
  RowFilled<float> weights_;            // per cell taken, rows one after the other
  std::vector<std::size_t> rowWeights_;  // per row, offset into weights_; one more at the end
  std::vector<ZoneSum> counts_;         // per zone entry of the layout
  std::size_t cellCount_ = 0;
  bool unitWeights_ = true;
};

// The sums per zone of every row of a layout, sum k of the cells of cellsOfSum[k]. In the loop
// the thread that works a row starts it (StartRow) and adds each sum's values (AddRow); after
// the loop AddInRowOrder hands every partial to the zone records.
class RowZoneSums {
 public:
  // Lays the partials out once for layout, on which the cells of each sum must be built (null
  // for a sum that takes no cell: its partials stay 0). Layout and cells must outlive this.
  void Lay(const RowZoneLayout& layout, std::vector<const ZoneCells*> cellsOfSum) {
    layout_ = &layout;
    cellsOfSum_ = std::move(cellsOfSum);
    for ([[maybe_unused]] const ZoneCells* cells : cellsOfSum_) {
      assert(cells == nullptr || cells->Layout() == &layout);
    }
    sumCount_ = static_cast<int>(cellsOfSum_.size());
    sums_.assign(static_cast<std::size_t>(layout.ZoneEntries()) *
                     static_cast<std::size_t>(sumCount_),
                 ZoneSum{});
  }
  bool Laid() const { return layout_ != nullptr; }
  int SumCount() const { return sumCount_; }

  // Every partial of the row holds the count and weight sum of its cells, and sum 0.
  void StartRow(int row) {
    const int begin = layout_->RowBegin(row);
    const int zones = layout_->RowZones(row);
    ZoneSum* sums = RowSums(row);
    for (int z = 0; z < zones; ++z) {
      for (int k = 0; k < sumCount_; ++k) {
        const ZoneCells* cells = cellsOfSum_[static_cast<std::size_t>(k)];
        *sums++ = cells != nullptr ? cells->CountAndWeights(begin + z) : ZoneSum{};
      }
    }
  }
  // Adds value(column) x weight of every cell of sum k in row to its zone's partial, in column
  // order; value gives the cell's value as the grid holds it.
  template <typename Value>
    requires std::invocable<Value&, int>
  void AddRow(int row, int k, Value&& value) {
    const ZoneCells* cells = cellsOfSum_[static_cast<std::size_t>(k)];
    if (cells == nullptr) return;
    ZoneSum* sums = RowSums(row) + k;
    const std::span<const ZoneCells::Run> runs = cells->Runs(row);
    // Plain loops, the additions one after the other: GCC 12 turns a sum written two products
    // at a time into wrong code when the pair is added in the other order.
    if (cells->UnitWeights()) {
      for (const ZoneCells::Run& run : runs) {
        double& partial = sums[static_cast<std::ptrdiff_t>(run.slot) * sumCount_].sum;
        double sum = partial;
        const int end = run.column + run.cells;
#pragma GCC unroll 4
        for (int column = run.column; column < end; ++column) {
          sum += static_cast<double>(value(column));
        }
        partial = sum;
      }
      return;
    }
    const float* weight = cells->Weights(row);
    for (const ZoneCells::Run& run : runs) {
      double& partial = sums[static_cast<std::ptrdiff_t>(run.slot) * sumCount_].sum;
      double sum = partial;
      const int end = run.column + run.cells;
#pragma GCC unroll 4
      for (int column = run.column; column < end; ++column) {
        sum += static_cast<double>(value(column)) * static_cast<double>(*weight++);
      }
      partial = sum;
    }
  }
  // The same for values held in a grid row indexed by column.
  void AddRow(int row, int k, const float* values) {
    AddRow(row, k, [values](int column) { return values[column]; });
  }
  // AddRow of each sum ks[i] with values[i] in turn, with the same bits: sums over the same
  // cells go through the row together, each partial still added in column order. A partial's
  // additions depend one on the next; four side by side keep the adder busy.
  template <typename... Value>
    requires(std::invocable<Value&, int> && ...)
  void AddRows(int row, const std::array<int, sizeof...(Value)>& ks, Value&&... values) {
    const ZoneCells* cells = cellsOfSum_[static_cast<std::size_t>(ks[0])];
    bool together = cells != nullptr;
    for (std::size_t i = 1; i < ks.size() && together; ++i) {
      together = cellsOfSum_[static_cast<std::size_t>(ks[i])] == cells;
      for (std::size_t j = 0; j < i; ++j) together = together && ks[j] != ks[i];
    }
    if (!together) {
      std::size_t i = 0;
      (AddRow(row, ks[i++], values), ...);
      return;
    }
    AddTogether(row, *cells, ks, std::index_sequence_for<Value...>{}, values...);
  }
  // The same for count sums given by entry(i) as a pair of k and the row's values (a grid row
  // indexed by column), taken four at a time where neighbours share their cells.
  template <typename Entry>
  void AddGridRows(int row, std::size_t count, Entry&& entry) {
    std::size_t i = 0;
    while (i < count) {
      std::array<int, 4> ks{};
      std::array<const float*, 4> values{};
      std::size_t n = 0;
      const ZoneCells* cells = nullptr;
      for (; i < count && n < ks.size(); ++i) {
        const auto [k, rowValues] = entry(i);
        const ZoneCells* of = cellsOfSum_[static_cast<std::size_t>(k)];
        if (n > 0 && of != cells) break;
        cells = of;
        ks[n] = k;
        values[n] = rowValues;
        ++n;
      }
      auto at = [&](std::size_t g) { return [v = values[g]](int column) { return v[column]; }; };
      switch (n) {
        case 4: AddRows(row, {ks[0], ks[1], ks[2], ks[3]}, at(0), at(1), at(2), at(3)); break;
        case 3: AddRows(row, {ks[0], ks[1], ks[2]}, at(0), at(1), at(2)); break;
        case 2: AddRows(row, {ks[0], ks[1]}, at(0), at(1)); break;
        default: AddRow(row, ks[0], values[0]); break;
      }
    }
  }
  // add(zone, k, sum) for the rows in order, each row's zones in their order, k = 0..sumCount-1.
  template <typename Add>
  void AddInRowOrder(Add&& add) const {
    for (int row = layout_->FirstRow(); row <= layout_->LastRow(); ++row) {
      const int begin = layout_->RowBegin(row);
      const int zones = layout_->RowZones(row);
      for (int z = 0; z < zones; ++z) {
        const int zone = layout_->ZoneAt(begin + z);
        const ZoneSum* sums = &sums_[static_cast<std::size_t>(begin + z) *
                                     static_cast<std::size_t>(sumCount_)];
        for (int k = 0; k < sumCount_; ++k) add(zone, k, sums[k]);
      }
    }
  }

 private:
  ZoneSum* RowSums(int row) {
    return sums_.data() +
           static_cast<std::ptrdiff_t>(layout_->RowBegin(row)) * sumCount_;
  }

  template <std::size_t... I, typename... Value>
  void AddTogether(int row, const ZoneCells& cells, const std::array<int, sizeof...(I)>& ks,
                   std::index_sequence<I...>, Value&... values) {
    ZoneSum* sums = RowSums(row);
    const std::span<const ZoneCells::Run> runs = cells.Runs(row);
    const float* weight = cells.UnitWeights() ? nullptr : cells.Weights(row);
    for (const ZoneCells::Run& run : runs) {
      ZoneSum* slot = sums + static_cast<std::ptrdiff_t>(run.slot) * sumCount_;
      double sum[] = {slot[ks[I]].sum...};
      const int end = run.column + run.cells;
      if (weight == nullptr) {
        for (int column = run.column; column < end; ++column) {
          ((sum[I] += static_cast<double>(values(column))), ...);
        }
      } else {
        for (int column = run.column; column < end; ++column) {
          const double w = static_cast<double>(*weight++);
          ((sum[I] += static_cast<double>(values(column)) * w), ...);
        }
      }
      ((slot[ks[I]].sum = sum[I]), ...);
    }
  }

  const RowZoneLayout* layout_ = nullptr;
  std::vector<const ZoneCells*> cellsOfSum_;
  int sumCount_ = 0;
  std::vector<ZoneSum> sums_;
};

}  // namespace quellix

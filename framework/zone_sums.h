// Zone sums of a cell loop over rows in parallel. Each row sums its own cells into partials of
// its own, one per zone the row holds and per sum, laid out once from the zone of every cell;
// after the loop the partials are added into the zone records in row order. The sums have the
// same bits for any number of threads and any schedule, and a step allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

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
  // none. Zones must not change while the layout is used.
  template <typename ZoneOf>
  void Build(int firstRow, int lastRow, int columns, ZoneOf&& zoneOf) {
    firstRow_ = firstRow;
    lastRow_ = lastRow;
    const int rows = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
    slots_.clear();
    zones_.clear();
    spans_.assign(static_cast<std::size_t>(rows), RowSpan{});
    rowBegin_.assign(static_cast<std::size_t>(rows) + 1, 0);
    std::vector<int> slotOfZone;
    std::vector<int> rowZones(static_cast<std::size_t>(columns) + 1);
    for (int row = firstRow; row <= lastRow; ++row) {
      const std::size_t begin = zones_.size();
      const auto at = static_cast<std::size_t>(row - firstRow);
      rowBegin_[at] = static_cast<int>(begin);
      int first = 0, last = -1;
      for (int column = 1; column <= columns; ++column) {
        const int zone = zoneOf(row, column);
        rowZones[static_cast<std::size_t>(column)] = zone;
        if (zone < 0) continue;
        if (first == 0) first = column;
        last = column;
        if (static_cast<std::size_t>(zone) >= slotOfZone.size()) {
          slotOfZone.resize(static_cast<std::size_t>(zone) + 1, -1);
        }
        if (slotOfZone[static_cast<std::size_t>(zone)] < 0) {
          // A row of more zones than a slot can number is not a catchment grid.
          if (zones_.size() - begin >= kNoSlot) throw std::bad_alloc();
          slotOfZone[static_cast<std::size_t>(zone)] = static_cast<int>(zones_.size() - begin);
          zones_.push_back(zone);
        }
      }
      // Only the span from the row's first to its last summed cell is kept.
      RowSpan& span = spans_[at];
      span.first = first;
      span.last = last;
      span.cells = slots_.size();
      for (int column = first; column <= last; ++column) {
        const int zone = rowZones[static_cast<std::size_t>(column)];
        slots_.push_back(zone < 0 ? kNoSlot
                                  : static_cast<Slot_t>(slotOfZone[static_cast<std::size_t>(zone)]));
      }
      for (std::size_t k = begin; k < zones_.size(); ++k) {
        slotOfZone[static_cast<std::size_t>(zones_[k])] = -1;
      }
    }
    rowBegin_[static_cast<std::size_t>(rows)] = static_cast<int>(zones_.size());
  }

  int FirstRow() const { return firstRow_; }
  int LastRow() const { return lastRow_; }
  // Slot of a cell among its row's zones, -1 for a cell that adds to no zone.
  int Slot(int row, int column) const {
    const RowSpan& span = spans_[static_cast<std::size_t>(row - firstRow_)];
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

  int firstRow_ = 1;
  int lastRow_ = 0;
  std::vector<Slot_t> slots_;  // per cell of each row's span, rows by rows
  std::vector<RowSpan> spans_;
  std::vector<int> zones_;     // each row's zones, rows one after the other
  std::vector<int> rowBegin_;  // per row, offset into zones_; one more at the end
};

// sumCount sums per zone of every row of a layout. In the loop the thread that works a row
// clears it (ClearRow) and adds to its cells' sums (CellSums); after the loop AddInRowOrder hands
// every partial to the zone records.
class RowZoneSums {
 public:
  // Lays the partials out once for layout, which must outlive this object.
  void Lay(const RowZoneLayout& layout, int sumCount) {
    layout_ = &layout;
    sumCount_ = sumCount;
    sums_.assign(static_cast<std::size_t>(layout.ZoneEntries()) *
                     static_cast<std::size_t>(sumCount),
                 ZoneSum{});
  }
  bool Laid() const { return layout_ != nullptr; }
  int SumCount() const { return sumCount_; }

  void ClearRow(int row) {
    ZoneSum* first = RowSums(row);
    ZoneSum* last = first + static_cast<std::ptrdiff_t>(layout_->RowZones(row)) * sumCount_;
    for (ZoneSum* s = first; s != last; ++s) *s = ZoneSum{};
  }
  // The sumCount sums of the zone of cell (row, column); null when it adds to no zone.
  ZoneSum* CellSums(int row, int column) {
    const int slot = layout_->Slot(row, column);
    return slot < 0 ? nullptr : RowSums(row) + static_cast<std::ptrdiff_t>(slot) * sumCount_;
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

  const RowZoneLayout* layout_ = nullptr;
  int sumCount_ = 0;
  std::vector<ZoneSum> sums_;
};

}  // namespace quellix

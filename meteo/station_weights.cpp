/*
 * Works out at construction which stations weigh on which block of cells, and stores the result as
 * flat arrays for the row kernel. Build numbers the blocks row by row, counts the stations of each
 * block, turns the counts into start positions and then fills the entries in a second pass over
 * the same blocks. Shared hands out one object for equal inputs, with SameAs deciding what is
 * equal; Kept exposes the arrays as raw pointers, valid while the object lives.
 */
#include "meteo/station_weights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/parallel.h"

namespace quellix {

namespace {

// Compares the representation, not the value: a NaN equals a NaN of the same bits, while 0 and -0
// differ.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The arrays count from 1, so element 0 is left out of the comparison and b must hold count + 1
// elements.
bool SameBits(const double* a, const std::vector<double>& b, int count) {
  return static_cast<int>(b.size()) == count + 1 &&
         (count < 1 || std::memcmp(a + 1, b.data() + 1, sizeof(double) * count) == 0);
}

}  // namespace

// The coordinates are copied with their unused element 0, so the object does not depend on the
// caller's arrays afterwards, but those must have count + 1 readable elements.
StationWeights::StationWeights(std::shared_ptr<const CatchmentFrame> frame,
                               const StationView& stations, const IdwParameters& parameters,
                               bool stretch)
    : frame_(std::move(frame)),
      stationX_(stations.x, stations.x + stations.count + 1),
      stationY_(stations.y, stations.y + stations.count + 1),
      parameters_(parameters),
      stretch_(stretch) {
  // The weighting and the stretch are chosen once here, as template arguments, so that the loops
  // over cells and stations do not branch on them.
  if (parameters_.mode == kIdwSquaredMode) {
    stretch_ ? Build<Weighting::Squared, true>() : Build<Weighting::Squared, false>();
  } else if (parameters_.mode == kIdwLinearMode) {
    stretch_ ? Build<Weighting::Linear, true>() : Build<Weighting::Linear, false>();
  } else {
    stretch_ ? Build<Weighting::General, true>() : Build<Weighting::General, false>();
  }
}

KeptWeightsView StationWeights::Kept() const {
  KeptWeightsView view;
  view.blockEntry = blockEntry_.data();
  view.entryStation = entryStation_.data();
  // A null pointer tells that no weights are stored and 1/q is to be formed from the coordinates
  // in the view.
  view.entryWeights = formed_ ? nullptr : entryWeights_.data();
  view.cellX = frame_->XData();
  view.cellY = frame_->YData();
  view.stationX = stationX_.data();
  view.stationY = stationY_.data();
  view.limit = parameters_.limit;
  view.ratio = parameters_.ratio;
  view.stretch = stretch_;
  return view;
}

std::shared_ptr<const StationWeights> StationWeights::Shared(
    std::shared_ptr<const CatchmentFrame> frame, const StationView& stations,
    const IdwParameters& parameters, bool stretch) {
  return SharedPerCell<const StationWeights>::Find(
      [&](const StationWeights& weights) {
        return weights.SameAs(frame.get(), stations, parameters, stretch);
      },
      [&] { return std::make_shared<const StationWeights>(frame, stations, parameters, stretch); });
}

bool StationWeights::SameAs(const CatchmentFrame* frame, const StationView& stations,
                            const IdwParameters& parameters, bool stretch) const {
  // The frame is compared by address, so equal frames held as two objects do not match. Station
  // values are left out because the weights do not depend on them.
  return frame_.get() == frame && stretch_ == stretch && parameters_.mode == parameters.mode &&
         SameBits(parameters_.power, parameters.power) &&
         SameBits(parameters_.limit, parameters.limit) &&
         SameBits(parameters_.ratio, parameters.ratio) &&
         SameBits(stations.x, stationX_, stations.count) &&
         SameBits(stations.y, stationY_, stations.count);
}

bool StationWeights::ValuesAreFinite(const StationView& stations, float nodata) {
  for (int i = 1; i <= stations.count; ++i) {
    const double value = stations.values[i];
    // Values below -nodata are passed over, and so is a NaN, for which the comparison is false;
    // with a finite nodata it is positive infinity that turns the result false.
    if (value >= -nodata && !std::isfinite(value)) return false;
  }
  return true;
}

// The weights of station i at the cells firstCell.. of a block, as the inverse-distance kernels
// form them (lanes beyond cells 0); the number of lanes above 0 (or NaN).
template <Weighting W, bool Stretch>
int StationWeights::BlockWeights(std::size_t firstCell, int cells, int i, double* weights) const {
  const double limit = parameters_.limit;
  const double ratio = parameters_.ratio;
  const double negativePower = -static_cast<double>(parameters_.power);
  int reached = 0;
  for (int lane = 0; lane < kIdwBlock; ++lane) {
    weights[lane] = 0;
    if (lane >= cells) continue;
    const double x = frame_->X(firstCell + lane);
    const double y = frame_->Y(firstCell + lane);
    const double dx = Stretch ? ratio * (stationX_[i] - x) : stationX_[i] - x;
    const double dy = stationY_[i] - y;
    weights[lane] = StationWeight<W>(dx * dx + dy * dy, limit, negativePower);
    if (weights[lane] != 0) ++reached;
  }
  return reached;
}

template <Weighting W, bool Stretch>
void StationWeights::Build() {
  const CatchmentFrame& frame = *frame_;
  const int rows = frame.rows();
  const int count = static_cast<int>(stationX_.size()) - 1;
  rowBlock_.assign(static_cast<std::size_t>(rows) + 2, 0);
  for (int row = 1; row <= rows; ++row) {
    std::size_t rowBlocks = 0;
    for (const CatchmentFrame::Run& run : frame.Runs(row)) {
      // Rounded up per run, as a block does not cross from one run into the next: with blocks of
      // 8, runs of 10 and 3 cells take 2 + 1 = 3 blocks.
      rowBlocks += (static_cast<std::size_t>(run.cells) + kIdwBlock - 1) / kIdwBlock;
    }
    rowBlock_[static_cast<std::size_t>(row) + 1] = rowBlock_[static_cast<std::size_t>(row)] + rowBlocks;
  }
  const std::size_t blocks = rowBlock_[static_cast<std::size_t>(rows) + 1];
  // Both passes number the blocks through this one walk, so a block has the same index when it is
  // counted and when it is filled.
  auto eachBlock = [&](int row, auto&& blockWork) {
    std::size_t block = RowBlock(row);
    for (const CatchmentFrame::Run& run : frame.Runs(row)) {
      const std::size_t end = run.first + static_cast<std::size_t>(run.cells);
      for (std::size_t cell = run.first; cell < end; cell += kIdwBlock, ++block) {
        const int cells = static_cast<int>(end - cell < kIdwBlock ? end - cell : kIdwBlock);
        blockWork(block, cell, cells);
      }
    }
  };

  // First the stations each block keeps, then their weights.
  blockEntry_.assign(blocks + 1, 0);
  const int columns = rows > 0 ? static_cast<int>(frame.CellCount() / rows) + 1 : 0;
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns * count)
  for (int row = 1; row <= rows; ++row) {
    eachBlock(row, [&](std::size_t block, std::size_t cell, int cells) {
      double weights[kIdwBlock];
      std::size_t kept = 0;
      for (int i = 1; i <= count; ++i) {
        if (BlockWeights<W, Stretch>(cell, cells, i, weights) > 0) ++kept;
      }
      // Stored one place up so that the running sum yields starts. Each block writes its own
      // element, so the threads need no lock.
      blockEntry_[block + 1] = kept;
    });
  }
  // Counts of 2, 0 and 3 become 0, 2, 2, 5: the second block starts and ends at 2 and so has no
  // entries.
  for (std::size_t block = 0; block < blocks; ++block) blockEntry_[block + 1] += blockEntry_[block];
  entryStation_.assign(blockEntry_[blocks], 0);
  // Must be settled before the second pass, which tests it for each entry. The size counts whole
  // blocks, unused lanes of short ones included.
  formed_ = W == Weighting::Squared &&
            blockEntry_[blocks] * kIdwBlock * sizeof(double) > keptSquaredWeightBytes;
  if (!formed_) entryWeights_.assign(blockEntry_[blocks] * kIdwBlock, 0.0);
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(rows, columns * count)
  for (int row = 1; row <= rows; ++row) {
    eachBlock(row, [&](std::size_t block, std::size_t cell, int cells) {
      // The second pass repeats the calculation of the first, so the entries end exactly where the
      // next block's begin and no two threads write the same one.
      std::size_t entry = blockEntry_[block];
      double weights[kIdwBlock];
      for (int i = 1; i <= count; ++i) {
        if (BlockWeights<W, Stretch>(cell, cells, i, weights) == 0) continue;
        if (!formed_) std::copy(weights, weights + kIdwBlock, &entryWeights_[entry * kIdwBlock]);
        entryStation_[entry] = i;
        ++entry;
      }
    });
  }
}

std::size_t StationWeights::Bytes() const {
  // The frame is not counted, as others may hold it too.
  return (stationX_.size() + stationY_.size()) * sizeof(double) +
         (rowBlock_.size() + blockEntry_.size()) * sizeof(std::size_t) +
         entryStation_.size() * sizeof(std::int32_t) + entryWeights_.size() * sizeof(double);
}

}  // namespace quellix

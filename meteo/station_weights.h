// Inverse-distance weights of every catchment cell and station, which depend on the places of
// stations and cells alone: built once at set-up, so that a step only sums the weighted values
// of the stations that report.
//
// The cells of every run of a row (CatchmentFrame) go in blocks of kIdwBlock, in column order
// (the last block of a run may be shorter), so that the cells of a block are neighbouring
// columns side by side in the lanes of the row kernel (row_lanes.h). A block keeps, station-major
// and in station order, each station that weighs more than 0 at one of its cells at least, with
// the weight at each of its cells; a station beyond the search radius of every cell of the block
// is not kept. A step adds, lane by lane and in station order, the
// weights and the weighted values of the kept stations that report: the sums of IdwValue, whose
// stations of weight 0 add nothing while their values are finite (ValuesAreFinite; otherwise the
// step computes the weights as IdwValue does).
//
// The weights themselves are kept where they take a square root or a power, and 1/q of the
// squared distance (power 2) where its 8 bytes per station and cell come to at most
// keptSquaredWeightBytes, about what stays in a core's caches from step to step. Beyond that the
// step's kernel forms 1/q at the block's cells, in the same operations: a division costs less
// than reading the weight back from memory, and the weights of a large catchment are not held
// (some 66 MB at 690,000 cells and 12 stations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "meteo/catchment_frame.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/row_lanes.h"

namespace quellix {

inline constexpr std::size_t kKeptSquaredWeightBytes = std::size_t{4} << 20;
// Tests set it to 0 to have the weights of power 2 formed on their small grids.
inline std::size_t keptSquaredWeightBytes = kKeptSquaredWeightBytes;

class StationWeights {
 public:
  // stations: coordinates of the frame the weights are taken in (rotated ones with stretch, where
  // x differences are scaled by b/a); values are not read.
  StationWeights(std::shared_ptr<const CatchmentFrame> frame, const StationView& stations,
                 const IdwParameters& parameters, bool stretch);

  // The weights of that frame, stations and weighting, shared with every live input that has
  // the same.
  static std::shared_ptr<const StationWeights> Shared(std::shared_ptr<const CatchmentFrame> frame,
                                                      const StationView& stations,
                                                      const IdwParameters& parameters,
                                                      bool stretch);

  // Every value at least -N is finite, so that a station of weight 0 adds nothing.
  static bool ValuesAreFinite(const StationView& stations, float nodata);

  // What the row kernel reads: RowBlock(row) is the first block of the row, and each run of its
  // cells takes (cells + kIdwBlock - 1) / kIdwBlock blocks from there on.
  KeptWeightsView Kept() const;
  std::size_t RowBlock(int row) const { return rowBlock_[static_cast<std::size_t>(row)]; }
  const CatchmentFrame& frame() const { return *frame_; }
  std::size_t Bytes() const;

 private:
  bool SameAs(const CatchmentFrame* frame, const StationView& stations,
              const IdwParameters& parameters, bool stretch) const;
  template <Weighting W, bool Stretch>
  int BlockWeights(std::size_t firstCell, int cells, int station, double* weights) const;
  template <Weighting W, bool Stretch>
  void Build();

  std::shared_ptr<const CatchmentFrame> frame_;
  std::vector<double> stationX_, stationY_;  // 1..count
  IdwParameters parameters_;
  bool stretch_ = false;
  std::vector<std::size_t> rowBlock_;    // 0..rows + 1
  std::vector<std::size_t> blockEntry_;  // 0..blocks: the first entry of each block
  std::vector<std::int32_t> entryStation_;
  std::vector<double> entryWeights_;  // kIdwBlock per entry; none where formed_
  bool formed_ = false;               // 1/q, formed by the step's kernel
};

}  // namespace quellix

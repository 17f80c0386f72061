/*
 * Computes the interpolation methods for a run of cells with several cells side by side, as kernel
 * templates over the lane width. Each kernel has a static Run that receives a view of the caller's
 * arrays, works through the run in groups of lanes and writes into values; nothing is kept between
 * calls. MakeRowLanes gathers the Run addresses of one instruction set into a RowLanes table, and
 * RowLanesOfTheProcessor hands callers the table that fits the processor. Order matters where a
 * kernel reads values: blendRegression needs the inverse-distance results already there, and
 * scaleAndLimit changes whatever the run holds.
 */
#include "meteo/row_lanes.h"

#include <cstring>

#include "framework/vector_lanes.h"

namespace quellix {

namespace {

using namespace lanes;

// Being declared in the unnamed namespace, this template hides lanes::LaneTypes for the
// unqualified name. The kernels below therefore derive from it and get Elevations as well, while
// the base must be spelled with lanes::.
template <int kWidth>
struct LaneTypes : lanes::LaneTypes<kWidth> {
  using typename lanes::LaneTypes<kWidth>::Doubles;
  // Elevations as double, 0 without an elevation model.
  QUELLIX_LANES_INLINE static Doubles Elevations(const float* z, int n) {
    // With altitude 0 a finite slope contributes nothing, so a regression is left with its
    // intercept and method 6 with its residual field.
    return z != nullptr ? LaneTypes::LoadWide(z, n) : Spread<Doubles>(0.0);
  }
};

// RegionRegression of one region lane by lane: the three altitude ranges computed in every lane
// and the one of the lane's altitude taken. The coefficients are spread once per run.
template <int kWidth>
class RegressionLanes : LaneTypes<kWidth> {
  using typename LaneTypes<kWidth>::Doubles;

 public:
  // A trend constant below -nodata marks a line without a plane: with nodata 9999, a constant of 0
  // gives a trend and -10000 gives none. A constant of exactly -nodata still counts as a trend.
  QUELLIX_LANES_INLINE RegressionLanes(const RegressionLine& line, float nodata)
      : trend_(line.trendConstant >= -nodata),
        a1_(Spread<Doubles>(line.a1)),
        a2_(Spread<Doubles>(line.a2)),
        a3_(Spread<Doubles>(line.a3)),
        b1_(Spread<Doubles>(line.b1)),
        b2_(Spread<Doubles>(line.b2)),
        b3_(Spread<Doubles>(line.b3)),
        h1_(Spread<Doubles>(line.h1)),
        h2_(Spread<Doubles>(line.h2)),
        c0_(Spread<Doubles>(line.trendConstant)),
        cx_(Spread<Doubles>(line.trendX)),
        cy_(Spread<Doubles>(line.trendY)) {}

  // Whether the line has a trend plane: Value<true> or Value<false>.
  bool Trend() const { return trend_; }

  // The trend choice is a template parameter so that it is made once per run and not in every
  // group; pass the value that Trend() returns.
  template <bool kTrend>
  QUELLIX_LANES_INLINE Doubles Value(const Doubles& x, const Doubles& y, const Doubles& z) const {
    Doubles below, between, above;
    if constexpr (kTrend) {
      // The plane takes the place of a1, and the two upper ranges move by the same trend - a1,
      // which keeps the offsets between the ranges. With a1 = 10, a3 = 8 and trend = 12, the
      // intercepts become 12 below and 8 + 2 = 10 above, still 2 apart. Keep the brackets: another
      // grouping can round differently from the cell kernel.
      const Doubles trend = c0_ + x * cx_ + y * cy_;
      above = a3_ + (trend - a1_) + z * b3_;
      below = trend + z * b1_;
      between = a2_ + (trend - a1_) + z * b2_;
    } else {
      above = a3_ + z * b3_;
      below = a1_ + z * b1_;
      between = a2_ + z * b2_;
    }
    // Both bounds belong to the middle range: with h1 = 500 and h2 = 1500, altitudes 500 and 1500
    // take between. The upper bound is tested first and wins should h1 lie above h2.
    return z > h2_ ? above : (z < h1_ ? below : between);
  }

 private:
  bool trend_;
  Doubles a1_, a2_, a3_, b1_, b2_, b3_, h1_, h2_, c0_, cx_, cy_;
};

// Weighted mean of the station values, formed one block of kIdwBlock cells at a time. Run picks
// the variant, Blocks adds up the stations, and EntryWeights supplies the weights either from
// memory or from coordinates.
template <int kWidth>
struct InverseDistanceKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;
  // Lane groups per block; a block of 8 cells in lanes of 4 would give 2.
  static constexpr int kGroups = kIdwBlock / kWidth;
  // The division above would otherwise round down, and the last cells of a block would belong to
  // no group.
  static_assert(kIdwBlock % kWidth == 0, "a block of the kept weights fills whole lane groups");

  // The kept weights of the entry, or 1/q at the block's cells as StationWeight<Squared> forms
  // it (lanes beyond the block's cells compute on a cell of the block, unused).
  template <bool kKept, bool kStretch>
  struct EntryWeights {
    const KeptWeightsView& kept;
    // Filled only when the weights are not kept; with kept weights they stay uninitialised and
    // must not be read.
    Doubles x[kGroups], y[kGroups];
    Doubles limit, ratio;

    QUELLIX_LANES_INLINE EntryWeights(const KeptWeightsView& view, std::size_t cell, int cells)
        : kept(view),
          limit(Spread<Doubles>(view.limit)),
          ratio(Spread<Doubles>(view.ratio)) {
      if constexpr (!kKept) {
        for (int g = 0; g < kGroups; ++g) {
          // Cells left from this group on, zero or negative once a short block is used up. With 3
          // cells in lanes of 4, the second group has n = -1 and loads from the block's first cell
          // again, so no coordinate beyond the run is read.
          const int n = cells - g * kWidth;
          const std::size_t from = n > 0 ? cell + static_cast<std::size_t>(g * kWidth) : cell;
          x[g] = Base::LoadWide(view.cellX + from, n > 0 ? n : cells);
          y[g] = Base::LoadWide(view.cellY + from, n > 0 ? n : cells);
        }
      }
    }
    QUELLIX_LANES_INLINE Doubles operator()(std::size_t entry, int station, int g) const {
      if constexpr (kKept) {
        Doubles weight;
        // An entry's weights lie together, one per cell of the block: with blocks of 8 and lanes
        // of 4, entry 3 in group 1 starts at 3 * 8 + 4 = 28. The copy asks no vector alignment of
        // the array.
        std::memcpy(&weight, kept.entryWeights + entry * kIdwBlock + g * kWidth, sizeof weight);
        return weight;
      } else {
        const Doubles difference = Spread<Doubles>(kept.stationX[station]) - x[g];
        const Doubles dx = kStretch ? ratio * difference : difference;
        const Doubles dy = Spread<Doubles>(kept.stationY[station]) - y[g];
        Doubles q = dx * dx + dy * dy;
        // A cell exactly on a station would divide by zero; it gets weight 1 instead.
        q = q == 0.0 ? Spread<Doubles>(1.0) : q;
        const Doubles weight = 1.0 / q;
        // The limit is a squared radius and includes its edge: with limit 25, a station 3 and 4
        // units away has q = 25 and still weighs 0.04.
        return q <= limit ? weight : Spread<Doubles>(0.0);
      }
    }
  };

  // Returns true when a mean in the run lies below -nodata. Block and cell must belong together,
  // cell being the first cell of that block, since both advance in step.
  template <bool kKept, bool kStretch>
  QUELLIX_LANES_INLINE static bool Blocks(const KeptWeightsView& kept, std::size_t block,
                                          std::size_t cell, const double* stationValues,
                                          float nodata, int count, float* values) {
    const std::size_t* const blockEntry = kept.blockEntry;
    const std::int32_t* const entryStation = kept.entryStation;
    const Doubles missing = Spread<Doubles>(MissingValue(nodata));
    const float lowest = -nodata;
    Ints below = {};
    for (int first = 0; first < count; first += kIdwBlock, ++block, cell += kIdwBlock) {
      const int cells = count - first < kIdwBlock ? count - first : kIdwBlock;
      // Built anew for each block, because the coordinates it loads are those of the block's
      // cells.
      const EntryWeights<kKept, kStretch> weightOf(kept, cell, cells);
      // The kept stations in station order, each lane adding the weight at its cell.
      Doubles weightSum[kGroups] = {};
      Doubles weighted[kGroups] = {};
      const std::size_t last = blockEntry[block + 1];
      for (std::size_t entry = blockEntry[block]; entry < last; ++entry) {
        const int station = entryStation[entry];
        const double value = stationValues[station];
        // A station without a value in this step is left out of both sums, so the others share its
        // part: with weights 0.04 and 0.01 and the second station missing, the mean is the first
        // station's value.
        if (value < -nodata) continue;
        // Groups past the end of a short block are summed too, which keeps the loop length fixed;
        // the storing loop below drops them.
        for (int g = 0; g < kGroups; ++g) {
          const Doubles weight = weightOf(entry, station, g);
          weightSum[g] += weight;
          weighted[g] += weight * value;
        }
      }
      for (int g = 0; g < kGroups; ++g) {
        const int n = cells - g * kWidth;
        if (n <= 0) break;
        // A lane without weight divides 0 by 0, unused. Missing as double is the same float.
        const Floats mean =
            Base::Narrow(weightSum[g] == 0.0 ? missing : weighted[g] / weightSum[g]);
        // Lanes from n on hold no cell of the run; without the index mask their contents could
        // turn the result true.
        below |= (mean < lowest) & (LaneIndex<Ints>() < n);
        Store(values + first + g * kWidth, mean, n);
      }
    }
    return Any(below);
  }

  // Chooses the weight form once per run, outside the loops over blocks and stations.
  QUELLIX_LANES_INLINE static bool Run(const KeptWeightsView& kept, std::size_t block,
                                       std::size_t cell, const double* stationValues,
                                       float nodata, int count, float* values) {
    // Kept weights take precedence over the stretch flag. EntryWeights does not look at kStretch
    // when it reads them, so one variant is enough.
    if (kept.entryWeights != nullptr) {
      return Blocks<true, false>(kept, block, cell, stationValues, nodata, count, values);
    }
    if (kept.stretch) {
      return Blocks<false, true>(kept, block, cell, stationValues, nodata, count, values);
    }
    // Without stretch the ratio is not applied, whatever it holds.
    return Blocks<false, false>(kept, block, cell, stationValues, nodata, count, values);
  }
};

// Evaluates the line of one region at each cell in double and rounds to float only when storing.
template <int kWidth>
struct RegressionKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  template <bool kTrend>
  QUELLIX_LANES_INLINE static void Cells(const RegressionLanes<kWidth>& regression,
                                         const RegressionCells& cells, int count, float* values) {
    const float* const x = cells.x;
    const float* const y = cells.y;
    const float* const z = cells.z;
    // z is tested before the offset is added: a null pointer plus first would no longer compare as
    // null, and Elevations would load from it.
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      const auto fitted = regression.template Value<kTrend>(
          Base::LoadWide(x + first, n), Base::LoadWide(y + first, n),
          Base::Elevations(z != nullptr ? z + first : nullptr, n));
      Store(values + first, Base::Narrow(fitted), n);
    });
  }
  QUELLIX_LANES_INLINE static void Run(const RegressionCells& cells, int count, float* values) {
    const RegressionLanes<kWidth> regression(*cells.line, cells.nodata);
    if (regression.Trend()) {
      Cells<true>(regression, cells, count, values);
    } else {
      Cells<false>(regression, cells, count, values);
    }
  }
};

// Reads the inverse-distance values from values and overwrites them with the blend, so a second
// call on the same run would blend twice.
template <int kWidth>
struct BlendRegressionKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Floats;
  template <bool kTrend>
  QUELLIX_LANES_INLINE static void Cells(const RegressionLanes<kWidth>& regression,
                                         const RegressionCells& cells, float fraction, int count,
                                         float* values) {
    const float* const x = cells.x;
    const float* const y = cells.y;
    const float* const z = cells.z;
    const float lowest = -cells.nodata;
    // The fraction is the share of the inverse-distance value: with 0.25, a regression of 8 and a
    // distance value of 4 give 0.75 * 8 + 0.25 * 4 = 7.
    const float rest = 1 - fraction;
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      // Rounded to float before blending, so that the validity test and the blend work on the
      // float value as BlendWithRegression does.
      const Floats fitted = Base::Narrow(regression.template Value<kTrend>(
          Base::LoadWide(x + first, n), Base::LoadWide(y + first, n),
          Base::Elevations(z != nullptr ? z + first : nullptr, n)));
      const Floats distance = Load<Floats>(values + first, n);
      // BlendWithRegression lane by lane.
      const auto fittedValid = fitted >= lowest;
      // Where only one value is valid it is taken unblended. Where neither is, the selection below
      // falls to distance, so the cell keeps what it held.
      const auto distanceValid = distance >= lowest;
      const Floats both = rest * fitted + fraction * distance;
      const Floats one = fittedValid ? fitted : distance;
      Store(values + first, (fittedValid & distanceValid) ? both : one, n);
    });
  }
  QUELLIX_LANES_INLINE static void Run(const RegressionCells& cells, float fraction, int count,
                                       float* values) {
    const RegressionLanes<kWidth> regression(*cells.line, cells.nodata);
    if (regression.Trend()) {
      Cells<true>(regression, cells, fraction, count, values);
    } else {
      Cells<false>(regression, cells, fraction, count, values);
    }
  }
};

// The cells of one mesh-cell key in one file: BilinearOfCell lane by lane where the key's corners
// are those of kBilinear, the value of the single station where they are one station.
template <int kWidth>
class CornerLanes : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;

 public:
  // Every kind other than kBilinear is treated as a single station, so the caller must sort out
  // kFallback beforehand.
  QUELLIX_LANES_INLINE explicit CornerLanes(const BilinearCorners& c)
      : bilinear_(c.kind == BilinearCorners::kBilinear),
        station_(Spread<Floats>(static_cast<float>(c.station))),
        upperRight_(Spread<Doubles>(c.upperRight)),
        upperLeft_(Spread<Doubles>(c.upperLeft)),
        lowerLeft_(Spread<Doubles>(c.lowerLeft)),
        lowerRight_(Spread<Doubles>(c.lowerRight)) {}

  // s runs from left to right and t from upper to lower. With upper left 10, upper right 20, lower
  // left 30, lower right 40, s = 0.5 and t = 0.25, the terms 3.75 + 7.5 + 3.75 + 5 give 20.
  QUELLIX_LANES_INLINE Floats operator()(const Doubles& s, const Doubles& t) const {
    if (!bilinear_) return station_;
    return Base::Narrow(upperLeft_ * (1.0 - s) * (1.0 - t) + upperRight_ * s * (1.0 - t) +
                        lowerLeft_ * t * (1.0 - s) + lowerRight_ * s * t);
  }

 private:
  bool bilinear_;
  Floats station_;
  Doubles upperRight_, upperLeft_, lowerLeft_, lowerRight_;
};

// Splits the run into segments of equal key, so that the corners are looked up and spread once per
// segment. A null second corner table selects the form without gradients.
template <int kWidth>
struct BilinearKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;

  QUELLIX_LANES_INLINE static bool Run(const BilinearCells& cells, int count, float* values) {
    const std::int32_t* const keys = cells.keys;
    const BilinearCorners* const residuals = cells.corners[0];
    const BilinearCorners* const gradients = cells.corners[1];
    const double* const s = cells.s;
    const double* const t = cells.t;
    const float* const z = cells.z;
    const float lowest = -cells.nodata;
    const Floats missing = Spread<Floats>(MissingValue(cells.nodata));
    bool fallback = false;
    // Segments of neighbouring cells of one key: a mesh cell spans many model cells.
    for (int first = 0, end = 0; first < count; first = end) {
      const std::int32_t key = keys[first];
      // The segment has at least one cell, so the outer loop advances. Whole vectors of keys are
      // compared first, then single keys find the exact end. In lanes of 4, the keys 7 7 7 7 7 7 9
      // move end from 1 to 5 and then to 6.
      end = first + 1;
      while (end + kWidth <= count && All(Load<Ints>(keys + end, kWidth) == key)) end += kWidth;
      while (end < count && keys[end] == key) ++end;
      const BilinearCorners& residual = residuals[key];
      if (residual.kind == BilinearCorners::kFallback ||
          (gradients != nullptr && gradients[key].kind == BilinearCorners::kFallback)) {
        // The cells of this segment are not written and keep their former contents until the
        // caller fills them.
        fallback = true;
        continue;
      }
      const CornerLanes<kWidth> residualLanes(residual);
      if (gradients == nullptr) {
        // Groups count from the start of the segment, so first has to be added to reach the run's
        // arrays.
        EachGroup<kWidth>(end - first, [&](int group, int n) QUELLIX_LANES_BODY {
          const int cell = first + group;
          Store(values + cell, residualLanes(Load<Doubles>(s + cell, n), Load<Doubles>(t + cell, n)),
                n);
        });
        continue;
      }
      // Method 6: gradient field times altitude plus residual field.
      const CornerLanes<kWidth> gradientLanes(gradients[key]);
      EachGroup<kWidth>(end - first, [&](int group, int n) QUELLIX_LANES_BODY {
        const int cell = first + group;
        const Doubles across = Load<Doubles>(s + cell, n);
        const Doubles down = Load<Doubles>(t + cell, n);
        const Floats residualValue = residualLanes(across, down);
        const Floats gradientValue = gradientLanes(across, down);
        const Doubles altitude = Base::Elevations(z != nullptr ? z + cell : nullptr, n);
        // Both fields are already rounded to float; only the product with the altitude and the sum
        // run in double. Skipping that rounding could change the last bits against the cell
        // kernel.
        const Floats sum =
            Base::Narrow(Base::Widen(residualValue) + Base::Widen(gradientValue) * altitude);
        // The inputs are tested and not the sum, because a missing gradient times an altitude can
        // give a number that looks valid.
        Store(values + cell,
              ((residualValue < lowest) | (gradientValue < lowest)) ? missing : sum, n);
      });
    }
    return fallback;
  }
};

// Takes each cell's value from its spline node. Cells without a usable node still get a number
// stored, and the return value tells the caller that some must be replaced.
template <int kWidth>
struct SplineKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Floats;
  using typename Base::Ints;
  using typename Base::Counts;
  using typename Base::Masks;

  // The node values of the cells in one file; lanes of neighbouring nodes (the common case: the
  // spline grid has the cell size) load them at once. Lanes without a node read node 0.
  QUELLIX_LANES_INLINE static Floats NodeValues(const float* nodeValues, const Counts& nodes,
                                                const Ints& reached, std::size_t nodeCount) {
    // The direct load reads kWidth values from the first node, so the nodes must be consecutive
    // and the last must exist: nodes 5 to 8 with nodeCount 8 fail, as 5 + 4 = 9. The bound is
    // computed as size_t, so that the sum does not wrap at 32 bits.
    if (All(nodes == nodes[0] + LaneIndex<Counts>()) && nodes[0] + std::size_t{kWidth} <= nodeCount) {
      return Load<Floats>(nodeValues + nodes[0], kWidth);
    }
    Floats v;
    // Reading node 0 for an unreached lane is allowed only because Run returns early when there
    // are no nodes.
    for (int k = 0; k < kWidth; ++k) v[k] = nodeValues[reached[k] != 0 ? nodes[k] : 0];
    return v;
  }

  QUELLIX_LANES_INLINE static bool Run(const SplineCells& cells, int count, float* values) {
    // No node at all: every cell falls back.
    if (cells.nodeCount == 0) return count > 0;
    const std::uint32_t* const nodes = cells.nodes;
    const float* const held = cells.values[0];
    const float* const gradients = cells.values[1];
    const std::size_t nodeCount = cells.nodeCount;
    const double threshold = cells.threshold;
    const float* const z = cells.z;
    // Capped to 32 bits to compare with the node numbers; a plain cast would turn a count of 2^32
    // into 0 and leave every cell without a node.
    const std::uint32_t reach =
        static_cast<std::uint32_t>(nodeCount < 0xffffffffu ? nodeCount : 0xffffffffu);
    // Lanes beyond a run's end repeat the group's first cell, so they need no mask.
    Ints reachedEverywhere = Spread<Ints>(-1);
    // Both masks start with all bits set and lose a lane at its first failure. They are separate
    // because one belongs to 32-bit lanes and the other to lanes of doubles.
    Masks valued = Spread<Masks>(-1);
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      const Counts node = Load<Counts>(nodes + first, n);
      const Ints reached = node < reach;
      reachedEverywhere &= reached;
      const Floats value = NodeValues(held, node, reached, nodeCount);
      // Compared as double, since rounding the threshold to float could move a value across it.
      valued &= Base::Widen(value) >= threshold;
      if (gradients == nullptr) {
        Store(values + first, value, n);
        return;
      }
      const Floats second = NodeValues(gradients, node, reached, nodeCount);
      // A cell counts as valued only if both files have a value at its node.
      valued &= Base::Widen(second) >= threshold;
      const auto altitude = Base::Elevations(z != nullptr ? z + first : nullptr, n);
      Store(values + first, Base::Narrow(Base::Widen(value) + Base::Widen(second) * altitude), n);
    });
    // True if at least one cell lacks a node or a value; which cell it was is not recorded.
    return !(All(reachedEverywhere) && All(valued));
  }
};

// Copies the value of each cell's station, lane by lane because neighbouring cells may name
// unrelated stations.
template <int kWidth>
struct NearestStationKernel : LaneTypes<kWidth> {
  using typename LaneTypes<kWidth>::Floats;
  QUELLIX_LANES_INLINE static void Run(const std::int32_t* stations, const double* stationValues,
                                       float missing, int count, float* values) {
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      Floats v;
      for (int k = 0; k < kWidth; ++k) {
        // Lanes past the end repeat the group's first cell, so the station array is not read
        // beyond count.
        const std::int32_t station = stations[first + (k < n ? k : 0)];
        // Station numbers start at 1, so 0 has to be caught before it is used as an index.
        v[k] = station > 0 ? static_cast<float>(stationValues[station]) : missing;
      }
      Store(values + first, v, n);
    });
  }
};

// Multiplies first and limits afterwards, so the limits refer to the scaled value: 5 with scaling
// 2 and an upper limit of 8 becomes 10 and is replaced.
template <int kWidth>
struct ScaleAndLimitKernel : LaneTypes<kWidth> {
  using typename LaneTypes<kWidth>::Floats;
  QUELLIX_LANES_INLINE static void Run(float scaling, const ResultLimits& limits, int count,
                                       float* values) {
    const float lowerLimit = limits.lowerLimit, upperLimit = limits.upperLimit;
    const Floats lowerReplacement = Spread<Floats>(limits.lowerReplacement);
    const Floats upperReplacement = Spread<Floats>(limits.upperReplacement);
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      const Floats value = Load<Floats>(values + first, n) * scaling;
      // Both tests look at the scaled value, not at a replacement, so a replacement is not limited
      // again. The lower test comes last and wins if both hold.
      const Floats upper = value > upperLimit ? upperReplacement : value;
      Store(values + first, value < lowerLimit ? lowerReplacement : upper, n);
    });
  }
};

// Evaluates one cubic piece of the row spline at consecutive nodes. The kernel does not check that
// the nodes lie inside the bracket; the caller chooses column and count accordingly.
template <int kWidth>
struct SplineSpanKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  QUELLIX_LANES_INLINE static void Run(const SplineSpan& span, float* values) {
    const double xLow = span.xLow, xHigh = span.xHigh;
    // Must not be zero, as both a and b are divided by it.
    const double d = xHigh - xLow;
    const double yLow = span.yLow, yHigh = span.yHigh;
    const double y2Low = span.y2Low, y2High = span.y2High;
    const double xmin = span.xmin, spacing = span.spacing;
    const int count = span.count;
    const int column = span.column;
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      // Spline column g - 1 of each lane as double (exact), and its x.
      const Doubles offset = LaneIndex<Doubles>() + static_cast<double>(column + first - 1);
      // Spline columns count from 1: with column 5, first 4 and lane 2 the offset is 10, which is
      // node 11. Each x comes from its own product, so rounding errors do not add up along the
      // row.
      const Doubles t = xmin + offset * spacing;
      // SplineBetween lane by lane.
      const Doubles a = (xHigh - t) / d;
      const Doubles b = (t - xLow) / d;
      // At xLow, a is 1 and b is 0, the cubic terms vanish and yLow remains. Halfway, with d = 2,
      // both node values 3 and both second derivatives 1, the result is 3 + (-0.375 - 0.375) * 4 /
      // 6 = 2.5.
      const Doubles value =
          a * yLow + b * yHigh + ((a * a * a - a) * y2Low + (b * b * b - b) * y2High) * (d * d) / 6.0;
      Store(values + first, Base::Narrow(value), n);
    });
  }
};

// Build wraps a kernel template for one instruction set. The entries follow the member order of
// RowLanes; their signatures all differ, so a swapped pair does not compile.
template <template <template <int> class> class Build>
constexpr RowLanes MakeRowLanes(const char* instructionSet) {
  return RowLanes{instructionSet,
                  &Build<InverseDistanceKernel>::Run,
                  &Build<RegressionKernel>::Run,
                  &Build<BlendRegressionKernel>::Run,
                  &Build<BilinearKernel>::Run,
                  &Build<SplineKernel>::Run,
                  &Build<NearestStationKernel>::Run,
                  &Build<ScaleAndLimitKernel>::Run,
                  &Build<SplineSpanKernel>::Run};
}

// A constant expression, so the table is ready before any dynamic initialisation that might ask
// for it.
constexpr RowLanes kBaseline = MakeRowLanes<Baseline>("sse2");

#if QUELLIX_AVX2
// Its functions may run only on a processor with AVX2, so it is handed out solely through the
// check in Avx2RowLanes.
constexpr RowLanes kAvx2 = MakeRowLanes<Avx2>("avx2");
#endif

}  // namespace

const RowLanes& BaselineRowLanes() { return kBaseline; }

// Callers must test for null before using the table.
const RowLanes* Avx2RowLanes() {
#if QUELLIX_AVX2
  return ProcessorHasAvx2() ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const RowLanes& RowLanesOfTheProcessor() {
  // The static reference is bound at the first call, which C++ makes thread-safe; later calls skip
  // the processor check. The baseline table exists in every build, so there is a table to return
  // in any case.
  static const RowLanes& chosen = Avx2RowLanes() != nullptr ? *Avx2RowLanes() : kBaseline;
  return chosen;
}

}  // namespace quellix

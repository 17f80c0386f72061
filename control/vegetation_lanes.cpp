#include "control/vegetation_lanes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/vector_lanes.h"

namespace quellix {

namespace {

using namespace lanes;

// Floats and the int32 lanes of their comparisons (and of the bands), kLanes a register.
template <int kLanes>
struct CellLanes;
template <>
struct CellLanes<4> {
  using Floats = float __attribute__((vector_size(4 * sizeof(float))));
  using Ints = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
};
template <>
struct CellLanes<8> {
  using Floats = float __attribute__((vector_size(8 * sizeof(float))));
  using Ints = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
};

// mask ? a : b lane by lane on the bits (mask: all ones or none).
template <typename Vector, typename Ints>
QUELLIX_LANES_INLINE Vector Choose(const Ints& mask, const Vector& a, const Vector& b) {
  return reinterpret_cast<Vector>((mask & reinterpret_cast<Ints>(a)) |
                                  (~mask & reinterpret_cast<Ints>(b)));
}

// The float at base + at[k] bytes of each lane.
template <typename Floats, typename Ints>
QUELLIX_LANES_INLINE Floats GatherFloats(const char* base, const Ints& at) {
  Floats values;
  for (int k = 0; k < kWidthOf<Floats>; ++k) {
    float value;
    std::memcpy(&value, base + at[k], sizeof value);
    values[k] = value;
  }
  return values;
}

// The int32 at base + at[k] bytes of each lane.
template <typename Ints>
QUELLIX_LANES_INLINE Ints GatherInts(const char* base, const Ints& at) {
  Ints values;
  for (int k = 0; k < kWidthOf<Ints>; ++k) {
    std::int32_t value;
    std::memcpy(&value, base + at[k], sizeof value);
    values[k] = value;
  }
  return values;
}

#if QUELLIX_AVX2
// AVX2's gathers, eight loads in one instruction. Written out, as the intrinsics may not be
// inlined into the lane helpers, which have no target of their own; they are only ever inlined
// into the AVX2 build. The memory read is not named to the compiler: the kernel writes nothing
// it gathers from (the bands and their values of the day), and its callers wrote them before the
// call.
using Floats8 = CellLanes<8>::Floats;
using Ints8 = CellLanes<8>::Ints;
template <>
QUELLIX_LANES_INLINE Floats8 GatherFloats<Floats8, Ints8>(const char* base, const Ints8& at) {
  Floats8 values;
  Ints8 mask = Spread<Ints8>(-1);  // cleared by the gather
  asm("vgatherdps %1, (%3,%2,1), %0" : "=&x"(values), "+&x"(mask) : "x"(at), "r"(base));
  return values;
}
template <>
QUELLIX_LANES_INLINE Ints8 GatherInts<Ints8>(const char* base, const Ints8& at) {
  Ints8 values;
  Ints8 mask = Spread<Ints8>(-1);
  asm("vpgatherdd %1, (%3,%2,1), %0" : "=&x"(values), "+&x"(mask) : "x"(at), "r"(base));
  return values;
}
#endif

// WriteTableRowByCells on kWidth doubles' worth of lanes: 2 kWidth cells a register.
template <int kWidth>
struct TableRowKernel {
  static constexpr int kLanes = 2 * kWidth;
  using Floats = typename CellLanes<kLanes>::Floats;
  using Ints = typename CellLanes<kLanes>::Ints;
  static constexpr std::int32_t kDayBytes = sizeof(VegetationBandDay);
  static_assert(kDayBytes == 64);

  // Where the bands of a group's cells lie, in bytes from the first: one cell after another, a
  // band per layer each; lanes beyond n take the first cell, as Load does.
  struct GroupBands {
    Ints all;  // a whole group
    Ints lane;
    QUELLIX_LANES_INLINE explicit GroupBands(int layers)
        : all(LaneIndex<Ints>() * static_cast<std::int32_t>(layers * sizeof(std::int32_t))),
          lane(LaneIndex<Ints>()) {}
    QUELLIX_LANES_INLINE Ints Of(int n) const {
      return n >= kLanes ? all : Choose(lane < n, all, Spread<Ints>(0));
    }
  };

  // A grid's cells of the group: what now gives from their values, compared and stored.
  template <typename Now>
  QUELLIX_LANES_INLINE static void Update(float* cells, int n, Ints& changed, Now&& now) {
    const Floats old = Load<Floats>(cells, n);
    const Floats value = now(old);
    changed |= reinterpret_cast<Ints>(old) ^ reinterpret_cast<Ints>(value);
    Store(cells, value, n);
  }

  QUELLIX_LANES_INLINE static void Flag(unsigned char& flag, const Ints& changed) {
    flag = Any(changed) ? 1 : 0;
  }

  // The root zone of the row's cells (WriteTableRow with the soil).
  QUELLIX_LANES_INLINE static void RootZone(const RowOfBands& row, const LayerRows* layerRows,
                                            const SoilRows& soil, unsigned char* flags) {
    const char* const days = reinterpret_cast<const char*>(row.days);
    const int layers = row.layers;
    const Floats missing = Spread<Floats>(row.missing);
    const Floats zero = Spread<Floats>(0.0f);
    const Floats one = Spread<Floats>(1.0f);
    const GroupBands groupBands(layers);
    float* const capacityRow = soil[defaultini::kSoilCapacity];
    float* const moistureRow = soil[defaultini::kSoilMoisture];
    float* const belowRow = soil[defaultini::kBelowCapacity];
    float* const belowMoistureRow = soil[defaultini::kBelowMoisture];
    float* const saturatedRow = soil[defaultini::kSaturatedShare];
    float* const storageOldRow = soil[defaultini::kSoilStorageOld];
    float* const depthRow = layerRows[1][defaultini::kRootDepth];
    Ints changed[defaultini::kSoilGrids] = {};
    const std::int32_t* cell = row.bands;
    for (const CatchmentCells::Run& run : row.runs) {
      EachGroup<kLanes>(run.cells, [&](int first, int n) QUELLIX_LANES_BODY {
        const int col = run.column + first;
        const Ints at = groupBands.Of(n);
        const char* const bands =
            reinterpret_cast<const char*>(cell + static_cast<std::ptrdiff_t>(first) * layers);
        const Ints band1 = GatherInts(bands, at);
        const Ints inside = band1 != VegetationCellBands::kOutside;
        // The layer that reached deepest before today, to its depth of today.
        Ints deepestBand = band1;
        Floats oldDepth = Load<Floats>(depthRow + col, n);
        for (int layer = 2; layer <= layers; ++layer) {
          const Ints band =
              GatherInts(bands + static_cast<std::ptrdiff_t>(layer - 1) * sizeof(std::int32_t), at);
          const Floats depth = Load<Floats>(layerRows[layer][defaultini::kRootDepth] + col, n);
          const Ints deeper = (band != VegetationCellBands::kNoVegetation) & (depth > oldDepth);
          deepestBand = Choose(deeper, band, deepestBand);
          oldDepth = Choose(deeper, depth, oldDepth);
        }
        const Ints tabled = deepestBand >= 0;
        const Floats newDepth = Choose(
            tabled,
            GatherFloats<Floats>(days + offsetof(VegetationBandDay, rootDepth),
                                 (deepestBand & tabled) * kDayBytes),
            missing);

        // AdaptRootZone, every case in every lane and the lane's own taken.
        const Floats C = Load<Floats>(capacityRow + col, n);
        const Floats m = Load<Floats>(moistureRow + col, n);
        const Floats U = Load<Floats>(belowRow + col, n);
        const Floats mb = Load<Floats>(belowMoistureRow + col, n);
        const Floats s = Load<Floats>(saturatedRow + col, n);
        const Floats capacity = C * newDepth / oldDepth;
        const Ints active = (C > 0) & (capacity > 0);
        const Ints gains = active & (capacity > C);
        const Ints loses = active & (capacity < C);
        const Floats gained = capacity - C;
        const Ints fits = capacity <= C + U;
        const Floats moistureFits = (C * m + gained * mb) / capacity;
        const Floats moistureFull = (capacity + C * (m - one) + U * (mb - one)) / capacity;
        const Floats handed = C - capacity;
        const Floats belowMoistureLoses = (U * mb + handed * m) / (U + handed);
        const Floats moisture = Choose(gains, Choose(fits, moistureFits, moistureFull), m);
        const Floats below =
            Choose(gains, Choose(fits, U - gained, zero), Choose(loses, U + handed, U));
        const Floats belowMoisture =
            Choose(gains & ~fits, one, Choose(loses, belowMoistureLoses, mb));
        const Floats saturated = Choose(active, C * (s - one) / capacity + one, s);

        // A capacity that keeps its bits leaves the moistures and the capacity below theirs.
        auto inCells = [&](const Floats& value) QUELLIX_LANES_BODY {
          return [&inside, value](const Floats& old) QUELLIX_LANES_BODY {
            return Choose(inside, value, old);
          };
        };
        Update(capacityRow + col, n, changed[defaultini::kSoilCapacity], inCells(capacity));
        Update(moistureRow + col, n, changed[defaultini::kSoilMoisture], inCells(moisture));
        Update(belowRow + col, n, changed[defaultini::kBelowCapacity], inCells(below));
        Update(belowMoistureRow + col, n, changed[defaultini::kBelowMoisture],
               inCells(belowMoisture));
        Update(saturatedRow + col, n, changed[defaultini::kSaturatedShare], inCells(saturated));
        Update(storageOldRow + col, n, changed[defaultini::kSoilStorageOld], inCells(moisture));
      });
      cell += static_cast<std::ptrdiff_t>(run.cells) * layers;
    }
    for (std::size_t s = 0; s < defaultini::kSoilGrids; ++s) {
      Flag(flags[defaultini::kFirstSoilSlot + s], changed[s]);
    }
  }

  // One layer of the row (WriteLayerRow); with surface (layer 1) also the albedo and the
  // evaporation resistance.
  template <bool surface>
  QUELLIX_LANES_INLINE static void Layer(const RowOfBands& row, int layer, const LayerRows& g,
                                         float* albedo, float* evaporationResistance,
                                         unsigned char* flags) {
    const char* const days = reinterpret_cast<const char*>(row.days);
    const int layers = row.layers;
    const Floats missing = Spread<Floats>(row.missing);
    const Floats zero = Spread<Floats>(0.0f);
    const GroupBands groupBands(layers);
    Ints changed[defaultini::kLayerParameterGrids] = {};
    Ints albedoChanged = {};
    Ints resistanceChanged = {};
    const std::int32_t* cell = row.bands + (layer - 1);
    for (const CatchmentCells::Run& run : row.runs) {
      EachGroup<kLanes>(run.cells, [&](int first, int n) QUELLIX_LANES_BODY {
        const int col = run.column + first;
        const Ints band = GatherInts(
            reinterpret_cast<const char*>(cell + static_cast<std::ptrdiff_t>(first) * layers),
            groupBands.Of(n));
        // A band takes its values, a layer without vegetation nodata, a cell outside keeps its
        // bits.
        const Ints tabled = band >= 0;
        const Ints written = tabled | (band == VegetationCellBands::kNoVegetation);
        const Ints at = (band & tabled) * kDayBytes;
        auto ofDay = [&](std::size_t offset) QUELLIX_LANES_BODY {
          const Floats value = Choose(tabled, GatherFloats<Floats>(days + offset, at), missing);
          return [&written, value](const Floats& old) QUELLIX_LANES_BODY {
            return Choose(written, value, old);
          };
        };
        if constexpr (surface) {
          Update(albedo + col, n, albedoChanged, ofDay(offsetof(VegetationBandDay, albedo)));
          Update(evaporationResistance + col, n, resistanceChanged,
                 ofDay(offsetof(VegetationBandDay, evaporationResistance)));
        }
        Update(g[defaultini::kRootDepth] + col, n, changed[defaultini::kRootDepth],
               ofDay(offsetof(VegetationBandDay, rootDepth)));
        Update(g[defaultini::kLeafAreaIndex] + col, n, changed[defaultini::kLeafAreaIndex],
               ofDay(offsetof(VegetationBandDay, leafArea)));
        Update(g[defaultini::kCoverage] + col, n, changed[defaultini::kCoverage],
               ofDay(offsetof(VegetationBandDay, cover)));
        Update(g[defaultini::kCanopyResistance] + col, n, changed[defaultini::kCanopyResistance],
               ofDay(offsetof(VegetationBandDay, canopyResistance)));
        Update(g[defaultini::kInterceptionResistance] + col, n,
               changed[defaultini::kInterceptionResistance],
               ofDay(offsetof(VegetationBandDay, interceptionResistance)));
        Update(g[defaultini::kRoughnessLength] + col, n, changed[defaultini::kRoughnessLength],
               ofDay(offsetof(VegetationBandDay, roughness)));

        // The balance period: on its reset day it starts anew (no steps) and takes the day's
        // start and stop, on another day it takes those it has not reached yet (below 0).
        const Ints reset =
            tabled & ((GatherInts(days + offsetof(VegetationBandDay, periodReset), at) & 0xff) != 0);
        // (Every cell stored: a test of the lanes for a reset costs more than the store.)
        Update(g[defaultini::kVegetationDuration] + col, n,
               changed[defaultini::kVegetationDuration],
               [&](const Floats& old) QUELLIX_LANES_BODY { return Choose(reset, zero, old); });
        auto period = [&](std::size_t offset) QUELLIX_LANES_BODY {
          const Floats day = GatherFloats<Floats>(days + offset, at);
          return [&, day](const Floats& old) QUELLIX_LANES_BODY {
            const Floats taken = Choose(reset | (old < zero), day, old);
            return Choose(written, Choose(tabled, taken, missing), old);
          };
        };
        Update(g[defaultini::kVegetationStart] + col, n, changed[defaultini::kVegetationStart],
               period(offsetof(VegetationBandDay, periodStart)));
        Update(g[defaultini::kVegetationStop] + col, n, changed[defaultini::kVegetationStop],
               period(offsetof(VegetationBandDay, periodStop)));
      });
      cell += static_cast<std::ptrdiff_t>(run.cells) * layers;
    }
    if constexpr (surface) {
      Flag(flags[defaultini::kAlbedoSlot], albedoChanged);
      Flag(flags[defaultini::kEvaporationResistanceSlot], resistanceChanged);
    }
    unsigned char* const layerFlags = flags + defaultini::LayerSlot(layer, 0);
    for (std::size_t f = 0; f < defaultini::kLayerParameterGrids; ++f) {
      if (Any(changed[f])) layerFlags[f] = 1;
    }
  }

  QUELLIX_LANES_INLINE static void Run(const RowOfBands& row, float* albedo,
                                       float* evaporationResistance, const LayerRows* layerRows,
                                       const SoilRows* soil, unsigned char* flags) {
    if (soil != nullptr) RootZone(row, layerRows, *soil, flags);
    Layer<true>(row, 1, layerRows[1], albedo, evaporationResistance, flags);
    for (int layer = 2; layer <= row.layers; ++layer) {
      Layer<false>(row, layer, layerRows[layer], nullptr, nullptr, flags);
    }
  }
};

// CountVegetationPeriodSteps of one layer's row.
template <int kWidth>
struct PeriodStepKernel {
  static constexpr int kLanes = 2 * kWidth;
  using Floats = typename CellLanes<kLanes>::Floats;
  using Ints = typename CellLanes<kLanes>::Ints;

  QUELLIX_LANES_INLINE static void Run(const float* zones, float absent, const float* start,
                                       const float* stop, float* duration, int first, int last) {
    const Floats zero = Spread<Floats>(0.0f);
    const Floats one = Spread<Floats>(1.0f);
    const Floats missing = Spread<Floats>(absent);
    EachGroup<kLanes>(last - first + 1, [&](int group, int n) QUELLIX_LANES_BODY {
      const int col = first + group;
      const Floats held = Load<Floats>(duration + col, n);
      const Ints runs = (Load<Floats>(start + col, n) >= zero) & (Load<Floats>(stop + col, n) <= zero);
      const Floats counted = Choose(runs, held + one, held);
      Store(duration + col, Choose(Load<Floats>(zones + col, n) > missing, counted, missing), n);
    });
  }
};

template <template <template <int> class> class Build>
constexpr VegetationRowLanes MakeVegetationRowLanes(const char* instructionSet) {
  return VegetationRowLanes{instructionSet, &Build<TableRowKernel>::Run,
                            &Build<PeriodStepKernel>::Run};
}

constexpr VegetationRowLanes kBaseline = MakeVegetationRowLanes<Baseline>("sse2");

#if QUELLIX_AVX2
constexpr VegetationRowLanes kAvx2 = MakeVegetationRowLanes<Avx2>("avx2");
#endif

}  // namespace

const VegetationRowLanes& BaselineVegetationRowLanes() { return kBaseline; }

const VegetationRowLanes* Avx2VegetationRowLanes() {
#if QUELLIX_AVX2
  return ProcessorHasAvx2() ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const VegetationRowLanes& VegetationRowLanesOfTheProcessor() {
  static const VegetationRowLanes& chosen =
      Avx2VegetationRowLanes() != nullptr ? *Avx2VegetationRowLanes() : kBaseline;
  return chosen;
}

}  // namespace quellix

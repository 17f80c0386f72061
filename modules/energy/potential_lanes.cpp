#include "modules/energy/potential_lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/vector_lanes.h"

namespace quellix {

namespace {

using namespace lanes;

// The flags of a kept layer as the word they are stored in: the lanes test the bit of each flag
// in the words of their cells at once. The bits are found once by setting each flag alone.
static_assert(offsetof(LayerCanopy, cover) == sizeof(std::int32_t));
std::int32_t FlagWordOf(const LayerCanopy& layer) {
  std::int32_t word;
  std::memcpy(&word, &layer, sizeof word);
  return word;
}

struct CanopyFlagBits {
  std::int32_t present, topLayer, setsResistance, lowestLayer, openWater;
};

template <typename Set>
std::int32_t FlagBit(Set&& set) {
  LayerCanopy layer;
  std::memset(static_cast<void*>(&layer), 0, sizeof layer);
  set(layer);
  return FlagWordOf(layer);
}

const CanopyFlagBits& FlagBits() {
  static const CanopyFlagBits bits{
      FlagBit([](LayerCanopy& c) { c.present = true; }),
      FlagBit([](LayerCanopy& c) { c.topLayer = true; }),
      FlagBit([](LayerCanopy& c) { c.setsResistance = true; }),
      FlagBit([](LayerCanopy& c) { c.lowestLayer = true; }),
      FlagBit([](LayerCanopy& c) { c.openWater = true; })};
  return bits;
}

template <int kWidth>
struct PenmanMonteithKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;
  using typename Base::Masks;

  // Masks of a condition for doubles and for floats.
  struct Condition {
    Masks wide;
    Ints narrow;
  };

  // One layer of the group's cells as their canopy keeps it.
  struct CanopyLanes {
    Condition present, topLayer, setsResistance, lowestLayer, openWater;
    Floats cover, interceptionResistance, evaporationResistance;
    Doubles absorbed, daySurfaceResistance, nightSurfaceResistance, resistance;
  };

  // What a part of the step gives every layer of the group's cells alike.
  struct PartLanes {
    bool day = false;
    Doubles slopeOverPsychrometric;
    Doubles aerodynamicTimesResistance;  // mm s/m
    Floats available;                    // mm, the energy the top layer is offered
  };

  // A layer's evaporation of one part of the step.
  struct LayerPart {
    Floats transpiration, interception, soil;
  };

  // std::max(x, 0) lane by lane.
  QUELLIX_LANES_INLINE static Doubles AtLeastZero(const Doubles& x) {
    return x < 0.0 ? Spread<Doubles>(0.0) : x;
  }
  QUELLIX_LANES_INLINE static Floats AtLeastZero(const Floats& x) {
    return x < 0.0f ? Spread<Floats>(0.0f) : x;
  }
  QUELLIX_LANES_INLINE static Doubles Exp(const Doubles& x, int n) {
    return EachValue(x, n, [](double value) { return std::exp(value); });
  }
  QUELLIX_LANES_INLINE static Doubles Sqrt(const Doubles& x) {
    Doubles root;
    for (int k = 0; k < kWidth; ++k) root[k] = std::sqrt(x[k]);
    return root;
  }
  // The lanes whose flags have bit set.
  QUELLIX_LANES_INLINE static Condition ConditionOf(const Ints& flags, std::int32_t bit) {
    Condition condition;
    condition.narrow = (flags & bit) != 0;
    condition.wide = Convert<Masks>(condition.narrow);
    return condition;
  }
  QUELLIX_LANES_INLINE static Floats Zeros() { return Spread<Floats>(0.0f); }

  // Layer layer (0 for layer 1) of the cells from cell on; lanes beyond n repeat the first cell.
  QUELLIX_LANES_INLINE static CanopyLanes Canopy(const LayerCanopy* canopy, std::size_t layerCount,
                                                 std::size_t cell, std::size_t layer, int n,
                                                 const CanopyFlagBits& bits) {
    CanopyLanes lanes;
    Ints flags;
    for (int k = 0; k < kWidth; ++k) {
      const LayerCanopy& kept =
          canopy[(cell + static_cast<std::size_t>(k < n ? k : 0)) * layerCount + layer];
      flags[k] = FlagWordOf(kept);
      lanes.cover[k] = kept.cover;
      lanes.interceptionResistance[k] = kept.interceptionResistance;
      lanes.evaporationResistance[k] = kept.evaporationResistance;
      lanes.absorbed[k] = kept.absorbed;
      lanes.daySurfaceResistance[k] = kept.daySurfaceResistance;
      lanes.nightSurfaceResistance[k] = kept.nightSurfaceResistance;
      lanes.resistance[k] = kept.resistance;
    }
    lanes.present = ConditionOf(flags, bits.present);
    lanes.topLayer = ConditionOf(flags, bits.topLayer);
    lanes.setsResistance = ConditionOf(flags, bits.setsResistance);
    lanes.lowestLayer = ConditionOf(flags, bits.lowestLayer);
    lanes.openWater = ConditionOf(flags, bits.openWater);
    return lanes;
  }

  // AirOfPart, TermsOfPart and TopLayerEnergy of one part at the part's temperature.
  struct AirLanes {
    const float* pressure;       // null: barometric
    const float* vaporPressure;  // null: from the humidity
    Doubles elevation;
    Doubles pressureGiven;
    Floats vaporPressureGiven;
    Floats humidity;
  };
  struct RadiationLanes {
    Doubles netRadiation;
    Doubles netShortwave;
    Doubles relativeSunshine;
  };
  QUELLIX_LANES_INLINE static PartLanes Part(const PotentialStep& step, const AirLanes& air,
                                             const RadiationLanes& radiation,
                                             const Floats& temperature, double share, bool day,
                                             int n) {
    const Doubles t = Base::Widen(temperature);
    const Doubles pressure =
        air.pressure != nullptr
            ? air.pressureGiven
            : penman::kStandardPressure *
                  Exp(-air.elevation / (penman::kBarometricSlope * t + penman::kBarometricOffset),
                      n);
    // SatVapPress, once for AirOfPart and TermsOfPart alike.
    const Floats saturation = Base::Narrow(6.1078 * Exp(17.269 * t / (t + 237.3), n));
    const Doubles e = air.vaporPressure != nullptr ? Base::Widen(air.vaporPressureGiven)
                                                   : Base::Widen(saturation * air.humidity);
    const Doubles vaporPressure = AtLeastZero(e);

    PartLanes part;
    part.day = day;
    const Doubles offset = t + penman::kSlopeOffset;
    const Doubles slope = penman::kSlopeFactor * Exp(penman::kSlopeExponent * t / offset, n) /
                          (offset * offset);
    const Doubles gamma = penman::kPsychrometricFactor * pressure /
                          (penman::kPsychrometricBase - penman::kPsychrometricSlope * t);
    part.slopeOverPsychrometric = slope / gamma;
    const Doubles deficit = AtLeastZero(Base::Widen(saturation) - vaporPressure);
    const double interval = step.intervalMinutes;
    part.aerodynamicTimesResistance = share * interval * 60 * penman::kAerodynamicFactor *
                                      deficit / (t + penman::kKelvin);

    const Doubles lambda = penman::kLatentHeat - penman::kLatentHeatSlope * t;
    if (step.netRadiationGiven) {
      part.available = Base::Narrow(share * radiation.netRadiation / lambda);
      return part;
    }
    const double diffuse = step.radiation.cg[0];
    const Doubles kelvin = t + penman::kKelvin;
    const Doubles longwave =
        step.longwaveFactor * share * kelvin * kelvin * kelvin * kelvin *
        (penman::kEmissionConstant - penman::kEmissionSlope * Sqrt(vaporPressure)) *
        (diffuse + (1 - diffuse) * radiation.relativeSunshine);
    part.available = Base::Narrow(
        day ? (radiation.netShortwave - longwave) * penman::kDaytimeShare / lambda
            : -longwave / lambda);
    return part;
  }

  // PenmanMonteith of one layer and part; energyLeft of the part and the top resistance passed on
  // where the layer is present.
  QUELLIX_LANES_INLINE static LayerPart LayerOfPart(const CanopyLanes& c, const PartLanes& part,
                                                    const Doubles& windFactor, Floats& energyLeft,
                                                    Doubles& topResistance) {
    const Floats topEnergy =
        Base::Narrow(c.absorbed * Base::Widen(part.available) * Base::Widen(c.cover));
    const Floats topLeft = AtLeastZero(part.available - topEnergy);
    const Floats belowEnergy = Base::Narrow(Base::Widen(c.cover * energyLeft) * c.absorbed);
    const Floats belowLeft = AtLeastZero(energyLeft - belowEnergy);
    const Floats energy = c.topLayer.narrow ? topEnergy : belowEnergy;
    const Floats left = c.topLayer.narrow ? topLeft : belowLeft;
    const Doubles dg = part.slopeOverPsychrometric;

    const Doubles ownResistance = c.resistance / windFactor;
    const Doubles ra = c.setsResistance.wide ? ownResistance : c.resistance + topResistance;
    const Doubles rs = part.day ? c.daySurfaceResistance : c.nightSurfaceResistance;
    const Doubles aerodynamic = part.aerodynamicTimesResistance / ra;
    const Doubles numerator = dg * Base::Widen(energy) + aerodynamic;

    LayerPart result;
    result.transpiration = Base::Narrow(numerator / (dg + 1 + rs / ra));
    const Floats interception =
        Base::Narrow(numerator / (dg + 1 + Base::Widen(c.interceptionResistance) / ra));
    const Floats soil = Base::Narrow((dg * Base::Widen(left) + aerodynamic) /
                                     (dg + 1 + Base::Widen(c.evaporationResistance) / ra));
    result.interception = c.openWater.narrow ? Zeros() : interception;
    result.soil = (c.lowestLayer.narrow & ~c.openWater.narrow) ? soil : Zeros();
    energyLeft = c.present.narrow ? left : energyLeft;
    topResistance = (c.present.wide & c.setsResistance.wide) ? ownResistance : topResistance;
    return result;
  }

  // The n cells from column (numbers from cell) of one lane group.
  QUELLIX_LANES_INLINE static void Group(const PotentialStep& step, const PotentialRow& row,
                                         int column, std::size_t cell, int n,
                                         const CanopyFlagBits& bits) {
    const StepRadiation& sr = step.radiation;
    const Floats zeros = Zeros();

    // RelateRadiation lane by lane.
    const Floats input =
        row.radiation != nullptr ? Load<Floats>(row.radiation + column, n) : zeros;
    Doubles sunshine = Spread<Doubles>(0.0);
    Floats ratio = zeros;
    Floats corrected = zeros;
    Floats correctedInput = zeros;
    const bool overwrite = !sr.night && sr.radiationGiven && row.factor != nullptr;
    if (sr.night) {
      for (int k = 0; k < kWidth; ++k) {
        const auto zone = static_cast<std::size_t>(row.cells[cell + (k < n ? k : 0)].zone);
        sunshine[k] =
            zone >= 1 && zone < step.sunshineDays.size() ? step.sunshineDays[zone].mean : 0.0;
      }
    } else {
      const double cg0 = sr.cg[0], cg1 = sr.cg[1], cg2 = sr.cg[2], cg3 = sr.cg[3];
      if (sr.sunshineGiven) {
        const Doubles s = Base::LoadWide(row.sunshine + column, n);
        sunshine = s;
        const Doubles variable = cg1 * s + cg2 * s * s + cg3 * s * s * s;
        ratio = Base::Narrow(cg0 + variable);
        if (!sr.radiationGiven) {
          const double clearSky = sr.clearSky;
          corrected = row.factor != nullptr
                          ? Base::Narrow(clearSky * (cg0 + Base::LoadWide(row.factor + column, n) *
                                                               variable))
                          : ratio * sr.clearSky;
        }
      } else if (sr.radiationGiven) {
        if (sr.clearSky > 0) {
          const Floats quotient = input / sr.clearSky;
          const Doubles x = Base::Widen(quotient);
          ratio = Base::Narrow(x);
          const double cs0 = sr.cs[0], cs1 = sr.cs[1], cs2 = sr.cs[2], cs3 = sr.cs[3];
          const Doubles relation = cs0 + cs1 * x + cs2 * x * x + cs3 * x * x * x;
          // std::clamp to 0..1.
          const Doubles low = relation < 0.0 ? Spread<Doubles>(0.0) : relation;
          const Doubles clamped = 1.0 < low ? Spread<Doubles>(1.0) : low;
          const double threshold = sr.threshold;
          sunshine = x > threshold ? clamped : sunshine;
        }
      }
      if (sr.radiationGiven) {
        if (row.factor != nullptr) {
          const Floats factor = Load<Floats>(row.factor + column, n);
          const double diffuseRest = 1 - sr.cg[0];
          correctedInput =
              Base::Narrow(Base::Widen(input) * (1 + diffuseRest * sunshine *
                                                         Base::Widen(factor - 1.0f)));
          corrected = correctedInput;
        } else {
          corrected = input;
        }
      }
      const Ints capped = Convert<Ints>(Base::Widen(corrected) > sr.cap);
      corrected = capped ? Spread<Floats>(static_cast<float>(sr.cap)) : corrected;
    }
    if (overwrite) Store(row.radiation + column, correctedInput, n);
    Store(row.corrected + column, corrected, n);
    Store(row.sunshineOfStep + column,
          sr.night ? Spread<Floats>(step.nodata) : Base::Narrow(sunshine), n);
    Store(row.realEvaporation + column, zeros, n);
    Store(row.snowEvaporation + column, zeros, n);

    RadiationLanes radiation;
    radiation.netShortwave = Spread<Doubles>(0.0);
    if (!sr.night) {
      radiation.netShortwave =
          Base::Widen(corrected) * (1.0 - Base::LoadWide(row.albedo + column, n));
    }
    radiation.netRadiation = Spread<Doubles>(0.0);
    if (step.netRadiationGiven) {
      radiation.netRadiation = Base::Widen(overwrite ? correctedInput : input);
    }
    radiation.relativeSunshine = sunshine;

    // SplitDailyTemperature lane by lane.
    Floats temperature = Load<Floats>(row.temperature + column, n);
    Floats nightTemperature = Load<Floats>(row.nightTemperature + column, n);
    if (step.daily) {
      Floats decay;
      for (int k = 0; k < kWidth; ++k) decay[k] = row.cells[cell + (k < n ? k : 0)].amplitudeDecay;
      const DailyAmplitude& a = step.amplitude;
      const Doubles k = Base::Widen(a.dayAmplitude * ratio * decay);
      const double dayPart = a.dayShareOfAmplitude + a.dayShareShift;
      const double nightPart = a.nightShareOfAmplitude - a.dayShareShift;
      temperature = Base::Narrow(Base::Widen(temperature) + k * dayPart);
      nightTemperature = Base::Narrow(Base::Widen(nightTemperature) - k * nightPart);
      Store(row.temperature + column, temperature, n);
      Store(row.nightTemperature + column, nightTemperature, n);
    }

    AirLanes air;
    air.pressure = row.pressure;
    air.vaporPressure = row.vaporPressure;
    air.elevation = Base::LoadWide(row.elevation + column, n);
    if (row.pressure != nullptr) air.pressureGiven = Base::LoadWide(row.pressure + column, n);
    if (row.vaporPressure != nullptr) {
      air.vaporPressureGiven = Load<Floats>(row.vaporPressure + column, n);
    } else {
      air.humidity = Load<Floats>(row.humidity + column, n);
    }
    const Doubles windSpeed = Base::LoadWide(row.windSpeed + column, n);
    const Doubles windFactor = 1 + penman::kWindFactor * AtLeastZero(windSpeed);

    const bool nightPresent = step.nightShare >= kShareOfAPart;
    const bool dayPresent = step.dayShare >= kShareOfAPart;
    PartLanes night{}, day{};
    if (nightPresent) {
      night = Part(step, air, radiation, nightTemperature, step.nightShare, false, n);
    }
    if (dayPresent) day = Part(step, air, radiation, temperature, step.dayShare, true, n);

    // The layers from the top down (CellLayerStack).
    const auto layerCount = static_cast<std::size_t>(step.layerCount);
    Floats nightEnergyLeft = zeros, dayEnergyLeft = zeros;
    Doubles topResistance = Spread<Doubles>(0.0);
    Floats totalSoil = zeros, totalTranspiration = zeros, totalInterception = zeros;
    for (std::size_t layer = 0; layer < layerCount; ++layer) {
      const WritableRowsOf<kLayerRowCount>& out = row.layers[layer + 1];
      const CanopyLanes c =
          Canopy(row.canopy, layerCount, cell, layer, n, bits);
      if (!Any(c.present.wide)) {
        Store(out[kPotTranspirationRow] + column, zeros, n);
        Store(out[kPotInterceptionRow] + column, zeros, n);
        continue;
      }
      LayerPart nightPart{zeros, zeros, zeros};
      LayerPart dayPart{zeros, zeros, zeros};
      if (nightPresent) nightPart = LayerOfPart(c, night, windFactor, nightEnergyLeft, topResistance);
      if (dayPresent) dayPart = LayerOfPart(c, day, windFactor, dayEnergyLeft, topResistance);
      const Ints present = c.present.narrow;
      const Floats transpiration =
          present ? AtLeastZero(dayPart.transpiration + nightPart.transpiration) : zeros;
      const Floats interception =
          present ? AtLeastZero(dayPart.interception + nightPart.interception) : zeros;
      const Floats soil = present ? dayPart.soil + nightPart.soil : zeros;
      totalSoil = present ? totalSoil + soil : totalSoil;
      totalTranspiration = present ? totalTranspiration + transpiration : totalTranspiration;
      totalInterception = present ? totalInterception + interception : totalInterception;
      totalTranspiration = present ? totalTranspiration + totalSoil : totalTranspiration;
      Store(out[kPotTranspirationRow] + column, transpiration, n);
      Store(out[kPotInterceptionRow] + column, interception, n);
      float* real = out[kRealTranspirationRow] + column;
      Store(real, present ? zeros : Load<Floats>(real, n), n);
    }
    const WritableRowsOf<kLayerRowCount>& cellTotal = row.layers[0];
    Store(cellTotal[kPotTranspirationRow] + column, totalTranspiration, n);
    Store(cellTotal[kPotInterceptionRow] + column, totalInterception, n);
    Store(row.potEvaporation + column, totalSoil, n);
    Store(cellTotal[kRealTranspirationRow] + column, zeros, n);
  }

  QUELLIX_LANES_INLINE static void Run(const PotentialStep& step, const PotentialRow& row,
                                       int column, std::size_t cell, int count) {
    const CanopyFlagBits& bits = FlagBits();
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      Group(step, row, column + first, cell + static_cast<std::size_t>(first), n, bits);
    });
  }
};

template <int kWidth>
struct CanopyKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;
  using typename Base::Masks;

  // function(x) in the lanes of mask among the first n, as the cell kernel calls it only there;
  // 0 in the others.
  template <typename Function>
  QUELLIX_LANES_INLINE static Doubles EachValueWhere(const Doubles& x, const Masks& mask, int n,
                                                     Function&& function) {
    Doubles result = Spread<Doubles>(0.0);
    for (int k = 0; k < n; ++k) {
      if (mask[k]) result[k] = function(x[k]);
    }
    return result;
  }

  QUELLIX_LANES_INLINE static Ints PresentIn(const LayerGridRows& rows, int column, int n,
                                             float nodata) {
    return Load<Floats>(rows.landuse + column, n) > nodata;
  }

  // The n cells from column (numbers from cell) of one lane group (CanopyOfLayers).
  QUELLIX_LANES_INLINE static void Group(const CanopyRow& row, int column, std::size_t cell,
                                         int n) {
    const std::size_t layerCount = row.layerCount;
    Doubles extinction, leafAreaScale;
    for (int k = 0; k < kWidth; ++k) {
      const CanopyConstants constants = CanopyConstantsAt(row, column + (k < n ? k : 0));
      extinction[k] = constants.extinction;
      leafAreaScale[k] = constants.leafAreaScale;
    }
    // The lowest present layer and the highest, 0 without one.
    const Ints none = Spread<Ints>(0);
    Ints lowest = none, highest = none;
    for (std::size_t j = layerCount; j >= 1; --j) {
      const Ints present = PresentIn(row.layers[j - 1], column, n, row.nodata);
      const Ints layer = Spread<Ints>(static_cast<std::int32_t>(j));
      lowest = ((lowest == 0) & present) ? layer : lowest;
      highest = present ? layer : highest;
    }
    Floats leafAreaAbove = Spread<Floats>(0.0f);
    for (std::size_t j = 1; j <= layerCount; ++j) {
      const LayerGridRows& rows = row.layers[j - 1];
      LayerCanopy* kept = row.canopy + cell * layerCount + (j - 1);
      const Ints presentNarrow = PresentIn(rows, column, n, row.nodata);
      if (!Any(presentNarrow)) {
        for (int k = 0; k < n; ++k) kept[static_cast<std::size_t>(k) * layerCount] = LayerCanopy{};
        continue;
      }
      const Masks present = Convert<Masks>(presentNarrow);
      const Floats cover = Load<Floats>(rows.cover + column, n);
      const Floats leafArea = Load<Floats>(rows.leafAreaIndex + column, n);
      const Floats canopyResistance = Load<Floats>(rows.canopyResistance + column, n);
      const Floats roughness = Load<Floats>(rows.roughnessLength + column, n);
      const Floats interception = Load<Floats>(rows.interceptionResistance + column, n);
      const Floats evaporation = Load<Floats>(row.evaporationResistance + column, n);
      const Ints layer = Spread<Ints>(static_cast<std::int32_t>(j));
      const bool topLayer = j == 1;
      const Ints setsNarrow = topLayer ? Spread<Ints>(-1) : Ints(highest == layer);
      const Ints lowestLayer = lowest == layer;
      const Masks sets = Convert<Masks>(setsNarrow);

      const Doubles l = Base::Widen(leafArea);
      const Doubles absorbed =
          1 - EachValueWhere(-extinction * l, present, n, [](double x) { return std::exp(x); });
      // SurfaceResistancesOf.
      const Doubles c = Base::Widen(cover);
      const Doubles r = Base::Widen(canopyResistance);
      const Masks leafy = (l > 0.0) & (c > 0.0) & (r > 0.0);
      const Doubles leaves = l * c;
      const Doubles powered = EachValueWhere(leaves, present & leafy, n, [](double x) {
        return std::pow(penman::kDayResistanceBase, x);
      });
      const Doubles bare = r > 0.0 ? Spread<Doubles>(penman::kBareResistance) : Spread<Doubles>(0.0);
      const Doubles day = leafy ? r / (1 - powered) : bare;
      const Doubles night = leafy ? 1 / (penman::kNightConductance * leaves) : bare;
      // CalmTopLayerResistance on the WindProfile where the layer sets ra.
      const Doubles z0 = Base::Widen(roughness);
      const Masks tall = z0 > penman::kTallRoughness;
      const Doubles profile =
          EachValueWhere(penman::kReferenceHeight / z0, present & sets & ~tall, n,
                         [](double x) { return std::log(x); });
      const Doubles calm = tall ? Spread<Doubles>(penman::kTallResistance)
                                : penman::kLogProfileFactor * profile * profile;
      const Doubles resistance = sets ? calm : leafAreaScale * Base::Widen(leafAreaAbove);

      for (int k = 0; k < n; ++k) {
        LayerCanopy& to = kept[static_cast<std::size_t>(k) * layerCount];
        if (presentNarrow[k] == 0) {
          to = LayerCanopy{};
          continue;
        }
        LayerCanopy canopy;
        canopy.present = true;
        canopy.topLayer = topLayer;
        canopy.setsResistance = setsNarrow[k] != 0;
        canopy.lowestLayer = lowestLayer[k] != 0;
        canopy.cover = cover[k];
        canopy.interceptionResistance = interception[k];
        canopy.evaporationResistance = evaporation[k];
        canopy.absorbed = absorbed[k];
        canopy.daySurfaceResistance = day[k];
        canopy.nightSurfaceResistance = night[k];
        canopy.resistance = resistance[k];
        to = canopy;
      }
      leafAreaAbove = presentNarrow ? leafAreaAbove + leafArea : leafAreaAbove;
    }
  }

  QUELLIX_LANES_INLINE static void Run(const CanopyRow& row, int column, std::size_t cell,
                                       int count) {
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      Group(row, column + first, cell + static_cast<std::size_t>(first), n);
    });
  }
};

template <template <template <int> class> class Build>
constexpr PotentialLanes MakePotentialLanes(const char* instructionSet) {
  return PotentialLanes{instructionSet, &Build<PenmanMonteithKernel>::Run,
                        &Build<CanopyKernel>::Run};
}

constexpr PotentialLanes kBaseline = MakePotentialLanes<Baseline>("sse2");

#if QUELLIX_AVX2
constexpr PotentialLanes kAvx2 = MakePotentialLanes<Avx2>("avx2");
#endif

}  // namespace

const PotentialLanes& BaselinePotentialLanes() { return kBaseline; }

const PotentialLanes* Avx2PotentialLanes() {
#if QUELLIX_AVX2
  return ProcessorHasAvx2() ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const PotentialLanes& PotentialLanesOfTheProcessor() {
  static const PotentialLanes& chosen =
      Avx2PotentialLanes() != nullptr ? *Avx2PotentialLanes() : kBaseline;
  return chosen;
}

}  // namespace quellix

/*
 * Computes the potential evapotranspiration of a run of cells several lanes at a time, with the
 * formulas of penman_monteith.h written on vectors. For each group the step kernel first relates
 * radiation and sunshine, then shifts daily temperatures, forms the air terms of night and day,
 * and walks the vegetation layers from the top down, passing on remaining energy and the top
 * resistance. The canopy kernel fills the kept arrays that the step kernel reads when they are
 * there, so it has to run before such a step and again after the vegetation grids change. Tables
 * of function pointers offer both kernels per instruction set, and the widest one the processor
 * supports is picked once.
 */
#include "modules/energy/potential_lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/vector_lanes.h"

namespace quellix {

namespace {

using namespace lanes;

// function(x) in the lanes of mask among the first n, as the cell kernel calls it only there; 0
// in the others.
template <typename Doubles, typename Masks, typename Function>
QUELLIX_LANES_INLINE Doubles EachValueWhere(const Doubles& x, const Masks& mask, int n,
                                            Function&& function) {
  // Starting from 0 gives the lanes outside the mask, and those from n on, a defined value without
  // calling the function: with n = 3 and a mask of -1, 0, -1, -1 only lanes 0 and 2 are computed.
  Doubles result = Spread<Doubles>(0.0);
  for (int k = 0; k < n; ++k) {
    if (mask[k]) result[k] = function(x[k]);
  }
  return result;
}

// The step for kWidth cells at once. Lanes cannot branch apart, so a condition becomes a mask of
// -1 or 0 and both results are formed before one is selected. A lane whose layer is absent
// therefore still runs through the arithmetic, and its results must be masked out before they
// reach a total, a state or an output row.
template <int kWidth>
struct PenmanMonteithKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;
  using typename Base::Masks;

  // Masks of a condition for doubles and for floats.
  struct Condition {
    // A selection needs a mask as wide as the values it selects, so the same condition is held
    // twice; both must come from one source, here the narrow mask converted to the wide one.
    Masks wide;
    Ints narrow;
  };

  // One layer of the group's cells as CanopyOfKept forms it (the top layer, which sets ra in
  // every lane where it is present, the same in all lanes).
  struct CanopyLanes {
    bool topLayer = false;
    Condition present, setsResistance;
    // Narrow only, because it selects nothing but the soil evaporation, which is in floats.
    Ints lowestLayer;
    Floats cover, interceptionResistance, evaporationResistance, leafArea;
    Doubles absorbed, daySurfaceResistance, nightSurfaceResistance, resistance;
  };

  // What a part of the step gives every layer of the group's cells alike.
  struct PartLanes {
    bool day = false;
    Doubles slopeOverPsychrometric;
    Doubles aerodynamicTimesResistance;  // mm s/m
    // Can be negative by night, when only the longwave loss counts.
    Floats available;                    // mm, the energy the top layer is offered
  };

  // A layer's evaporation of one part of the step.
  struct LayerPart {
    Floats transpiration, interception, soil;
  };

  // std::max(x, 0) lane by lane.
  QUELLIX_LANES_INLINE static Doubles AtLeastZero(const Doubles& x) {
    // Written as a comparison so that NaN passes through, as it does in std::max(x, 0.0): NaN < 0
    // is false and x is kept.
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
    // Runs over all lanes, also those past n; the caller clamps the vapour pressure to 0 or more
    // first, so that no negative value gives NaN.
    for (int k = 0; k < kWidth; ++k) root[k] = std::sqrt(x[k]);
    return root;
  }
  QUELLIX_LANES_INLINE static Floats Zeros() { return Spread<Floats>(0.0f); }

  QUELLIX_LANES_INLINE static Ints PresentIn(const LayerGridRows& rows, int column, int n,
                                             float nodata) {
    // A land use equal to nodata or below it counts as absent. With nodata -9999, a land use of 3
    // gives -1 (present) and -9999 gives 0.
    return Load<Floats>(rows.landuse + column, n) > nodata;
  }

  // What the layers of the group's cells share: the lowest present layer and the highest (1..n,
  // 0 without one), the calm resistance of the one that sets ra where it is kept (formed: the
  // extinction instead), the leaf-area scale and the soil's evaporation resistance.
  struct StackLanes {
    bool formed = false;
    Ints lowest, highest;
    Doubles calm, extinction, leafAreaScale;
    Floats evaporationResistance;
  };
  QUELLIX_LANES_INLINE static StackLanes Stack(const CanopyRow& canopy, int column,
                                               std::size_t cell, int n) {
    StackLanes stack;
    const Ints none = Spread<Ints>(0);
    stack.lowest = none;
    stack.highest = none;
    // Walks from the bottom layer up to layer 1; the index is unsigned, so the loop has to stop at
    // 1 and not test for a value below 0.
    for (std::size_t j = canopy.layerCount; j >= 1; --j) {
      const Ints present = PresentIn(canopy.layers[j - 1], column, n, canopy.nodata);
      const Ints layer = Spread<Ints>(static_cast<std::int32_t>(j));
      // Only the first hit from below is taken, since lowest is 0 until then, while highest is
      // overwritten by each hit. With layers 2 and 3 of 3 present, j = 3 sets both to 3 and j = 2
      // changes highest alone, leaving lowest 3 and highest 2.
      stack.lowest = ((stack.lowest == 0) & present) ? layer : stack.lowest;
      stack.highest = present ? layer : stack.highest;
    }
    // Without kept arrays the exponentials, powers and logarithms are worked out in Canopy at the
    // step, which needs the extinction in place of the calm resistance.
    stack.formed = canopy.kept.absorbed == nullptr;
    stack.leafAreaScale = Spread<Doubles>(0.0);
    if (stack.formed) {
      for (int k = 0; k < kWidth; ++k) {
        // Lanes from n on take the constants of the first cell, so no column beyond the group is
        // looked up.
        const CanopyConstants constants = CanopyConstantsAt(canopy, column + (k < n ? k : 0));
        stack.extinction[k] = constants.extinction;
        stack.leafAreaScale[k] = constants.leafAreaScale;
      }
    } else {
      stack.calm = Load<Doubles>(canopy.kept.calmResistance + cell, n);
      // Only a layer below the one that sets ra takes the scale.
      if (canopy.layerCount > 1) {
        for (int k = 0; k < kWidth; ++k) {
          stack.leafAreaScale[k] =
              CanopyConstantsAt(canopy, column + (k < n ? k : 0)).leafAreaScale;
        }
      }
    }
    stack.evaporationResistance = Load<Floats>(canopy.evaporationResistance + column, n);
    return stack;
  }

  // Layer layer (0 for layer 1) of the cells from cell on (CanopyOfKept), present where the lanes
  // of present are; lanes beyond n repeat the first cell. The surface resistance of a part only
  // where the step has it; leafAreaAbove: of the present layers above.
  QUELLIX_LANES_INLINE static CanopyLanes Canopy(const CanopyRow& canopy, const StackLanes& stack,
                                                 int column, std::size_t cell, std::size_t layer,
                                                 int n, const Ints& present,
                                                 const Floats& leafAreaAbove, bool dayPresent,
                                                 bool nightPresent) {
    const LayerGridRows& rows = canopy.layers[layer];
    // Kept arrays are indexed by layer and cell number, the grid rows by column. With a stride of
    // 1000, layer 1 (the second) of cell 42 is at 1042.
    const std::size_t at = layer * canopy.kept.layerStride + cell;
    CanopyLanes lanes;
    lanes.topLayer = layer == 0;
    lanes.present.narrow = present;
    lanes.present.wide = Convert<Masks>(present);
    const Ints place = Spread<Ints>(static_cast<std::int32_t>(layer + 1));
    // For layer 1 the mask is set in all lanes, even where the layer is absent, so it must be
    // combined with the presence mask before anything is passed on. For other layers it holds only
    // where no layer above is present.
    lanes.setsResistance.narrow = lanes.topLayer ? Spread<Ints>(-1) : Ints(stack.highest == place);
    lanes.setsResistance.wide = Convert<Masks>(lanes.setsResistance.narrow);
    // Places count from 1, so a lane without any present layer, where lowest is 0, matches no
    // layer.
    lanes.lowestLayer = stack.lowest == place;
    lanes.cover = Load<Floats>(rows.cover + column, n);
    lanes.interceptionResistance = Load<Floats>(rows.interceptionResistance + column, n);
    lanes.evaporationResistance = stack.evaporationResistance;
    lanes.leafArea = Load<Floats>(rows.leafAreaIndex + column, n);
    const Doubles l = Base::Widen(lanes.leafArea);
    const Doubles c = Base::Widen(lanes.cover);
    Doubles r{}, leaves{};
    Masks leafy{};
    // With kept terms and no night part nothing below reads these values: the day resistance then
    // comes ready from the kept array.
    if (stack.formed || nightPresent) {
      r = Base::LoadWide(rows.canopyResistance + column, n);
      leafy = (l > 0.0) & (c > 0.0) & (r > 0.0);
      leaves = l * c;
    }
    Doubles calm = stack.calm;
    if (stack.formed) {
      // CanopyOfLayer on the rows, its transcendental functions only where the cell kernel
      // calls them.
      const Masks present = lanes.present.wide;
      // The share of the energy the leaves take: extinction 0.3 and leaf area 4 give 1 -
      // exp(-1.2), about 0.70. Absent lanes get 1 - 0 = 1, which has no effect because LayerOfPart
      // keeps their energy unchanged.
      lanes.absorbed = 1 - EachValueWhere(-stack.extinction * l, present, n,
                                          [](double x) { return std::exp(x); });
      if (dayPresent) {
        const Doubles powered = EachValueWhere(leaves, present & leafy, n, [](double x) {
          return std::pow(penman::kDayResistanceBase, x);
        });
        const Doubles bare =
            r > 0.0 ? Spread<Doubles>(penman::kBareResistance) : Spread<Doubles>(0.0);
        // Resistance 100, leaf area 4 and cover 0.5 make 2 leaves: 100 / (1 - 0.6^2) = 156.25 s/m.
        // Without leaves or cover it is 2500, and with a canopy resistance of 0 it is 0.
        lanes.daySurfaceResistance = leafy ? r / (1 - powered) : bare;
      }
      const Doubles z0 = Base::LoadWide(rows.roughnessLength + column, n);
      const Masks tall = z0 > penman::kTallRoughness;
      // The logarithm is taken only where this layer sets ra and its roughness is at most 2 m. A
      // roughness of 0.1 m gives ln(200), about 5.30, and a calm resistance of 4.72 x 5.30^2,
      // about 132 s/m.
      const Doubles profile =
          EachValueWhere(penman::kReferenceHeight / z0, present & lanes.setsResistance.wide & ~tall,
                         n, [](double x) { return std::log(x); });
      calm = tall ? Spread<Doubles>(penman::kTallResistance)
                  : penman::kLogProfileFactor * profile * profile;
    } else {
      lanes.absorbed = Load<Doubles>(canopy.kept.absorbed + at, n);
      if (dayPresent) {
        lanes.daySurfaceResistance = Load<Doubles>(canopy.kept.daySurfaceResistance + at, n);
      }
    }
    if (nightPresent) {
      // NightSurfaceResistance.
      const Doubles bare =
          r > 0.0 ? Spread<Doubles>(penman::kBareResistance) : Spread<Doubles>(0.0);
      // The division also runs in lanes where leaves is 0; the selection drops that result. Two
      // units of leaves give 1 / (0.0004 x 2) = 1250 s/m.
      lanes.nightSurfaceResistance = leafy ? 1 / (penman::kNightConductance * leaves) : bare;
    }
    // Two meanings share this field: the calm resistance, still to be divided by the wind factor,
    // where the layer sets ra, and elsewhere an amount to add to the top resistance. A scale of 10
    // under a leaf area of 4 adds 40 s/m, whatever the wind.
    lanes.resistance =
        lanes.topLayer
            ? calm
            : (lanes.setsResistance.wide ? calm : stack.leafAreaScale * Base::Widen(leafAreaAbove));
    return lanes;
  }

  // AirOfPart, TermsOfPart and TopLayerEnergy of one part at the part's temperature.
  struct AirLanes {
    // Part only tests these two pointers for null; the values themselves come from pressureGiven
    // and vaporPressureGiven, which Group loads at the right column. The given fields are left
    // unset when their pointer is null and must not be read then.
    const float* pressure;       // null: barometric
    const float* vaporPressure;  // null: from the humidity
    Doubles elevation;
    Doubles pressureGiven;
    Floats vaporPressureGiven;
    // Set only when no vapour pressure is given; a fraction, since it multiplies the saturation
    // pressure directly.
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
    // At 500 m and 20 degC the barometric form gives 1013 x exp(-500 / 8577.6), about 956 hPa.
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
    // Keeps the square root of the longwave term defined.
    const Doubles vaporPressure = AtLeastZero(e);

    PartLanes part;
    part.day = day;
    const Doubles offset = t + penman::kSlopeOffset;
    const Doubles slope = penman::kSlopeFactor * Exp(penman::kSlopeExponent * t / offset, n) /
                          (offset * offset);
    const Doubles gamma = penman::kPsychrometricFactor * pressure /
                          (penman::kPsychrometricBase - penman::kPsychrometricSlope * t);
    // At 20 degC and 1013 hPa the slope is about 1.45 and gamma about 0.667 hPa/K, so the ratio is
    // about 2.17.
    part.slopeOverPsychrometric = slope / gamma;
    // Air holding more vapour than saturation counts as saturated, so the aerodynamic term cannot
    // turn negative.
    const Doubles deficit = AtLeastZero(Base::Widen(saturation) - vaporPressure);
    const double interval = step.intervalMinutes;
    // The resistance is left out because it differs by layer; LayerOfPart divides by it. Half of a
    // 1440 minute step is 43200 s, and with a deficit of 7.0 hPa at 20 degC this comes to about
    // 224, or 2.24 mm at ra = 100 s/m.
    part.aerodynamicTimesResistance = share * interval * 60 * penman::kAerodynamicFactor *
                                      deficit / (t + penman::kKelvin);

    const Doubles lambda = penman::kLatentHeat - penman::kLatentHeatSlope * t;
    if (step.netRadiationGiven) {
      // A given net radiation is split by the share alone: 0.5 of 4000 Wh/m2 at 20 degC is 2000 /
      // 681.5, about 2.9 mm. It replaces the shortwave and longwave balance, so the part is
      // complete here.
      part.available = Base::Narrow(share * radiation.netRadiation / lambda);
      return part;
    }
    const double diffuse = step.radiation.cg[0];
    const Doubles kelvin = t + penman::kKelvin;
    // Cloud reduces the loss: with a diffuse share of 0.25 and a relative sunshine of 0.5 the last
    // factor is 0.25 + 0.75 x 0.5 = 0.625. More vapour lowers it too, as 16 hPa gives 0.48 - 0.065
    // x 4 = 0.22.
    const Doubles longwave =
        step.longwaveFactor * share * kelvin * kelvin * kelvin * kelvin *
        (penman::kEmissionConstant - penman::kEmissionSlope * Sqrt(vaporPressure)) *
        (diffuse + (1 - diffuse) * radiation.relativeSunshine);
    // The ground heat share is taken off by day only; by night the whole longwave loss counts,
    // with a negative sign.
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
    Floats energy, left;
    if (c.topLayer) {
      // Available energy of 4 mm, an absorbed share of 0.7 and a cover of 0.5 give the layer 1.4
      // mm and leave 2.6 mm. A negative night value gives the layer negative energy, and the clamp
      // leaves 0 for the layers below.
      energy = Base::Narrow(c.absorbed * Base::Widen(part.available) * Base::Widen(c.cover));
      left = AtLeastZero(part.available - energy);
    } else {
      // The product of cover and energy is formed in floats before it is widened, the order in
      // which the scalar formula evaluates it.
      energy = Base::Narrow(Base::Widen(c.cover * energyLeft) * c.absorbed);
      left = AtLeastZero(energyLeft - energy);
    }
    const Doubles dg = part.slopeOverPsychrometric;

    const Doubles ownResistance = c.resistance / windFactor;
    // The choice is made lane by lane because the layer that sets ra may differ between
    // neighbouring cells. Lower layers read topResistance as the layers above left it, so the
    // layers must be run from the top down.
    const Doubles ra = c.topLayer ? ownResistance
                                  : (c.setsResistance.wide ? ownResistance
                                                           : c.resistance + topResistance);
    const Doubles rs = part.day ? c.daySurfaceResistance : c.nightSurfaceResistance;
    const Doubles aerodynamic = part.aerodynamicTimesResistance / ra;
    const Doubles numerator = dg * Base::Widen(energy) + aerodynamic;

    LayerPart result;
    // With dg = 2, energy 2.8 mm, an aerodynamic term of 2.24 mm and rs = ra the result is 7.84 /
    // (2 + 1 + 1) = 1.96 mm. Interception has the same numerator and only swaps the resistance, so
    // a resistance of 0 gives 7.84 / 3, about 2.61 mm.
    result.transpiration = Base::Narrow(numerator / (dg + 1 + rs / ra));
    result.interception =
        Base::Narrow(numerator / (dg + 1 + Base::Widen(c.interceptionResistance) / ra));
    // No cell of the lanes is open water in the step: soil evaporation below the lowest layer.
    result.soil = Zeros();
    // Skips two divisions for layers that are the lowest in none of the lanes. The soil takes
    // left, the energy after this layer's own share, not the energy the layer received.
    if (Any(c.lowestLayer)) {
      const Floats soil = Base::Narrow((dg * Base::Widen(left) + aerodynamic) /
                                       (dg + 1 + Base::Widen(c.evaporationResistance) / ra));
      result.soil = c.lowestLayer ? soil : Zeros();
    }
    // An absent layer must pass on the state as it found it; without these masks its meaningless
    // lane values would reach the layers below.
    energyLeft = c.present.narrow ? left : energyLeft;
    // Night and day both write this with the same wind factor, so the second write repeats the
    // first and a step with only one part still sets it.
    topResistance = (c.present.wide & c.setsResistance.wide) ? ownResistance : topResistance;
    return result;
  }

  // The n cells from column (numbers from cell) of one lane group.
  QUELLIX_LANES_INLINE static void Group(const PotentialStep& step, const PotentialRow& row,
                                         int column, std::size_t cell, int n) {
    const StepRadiation& sr = step.radiation;
    const Floats zeros = Zeros();

    // RelateRadiation lane by lane.
    const Floats input =
        row.radiation != nullptr ? Load<Floats>(row.radiation + column, n) : zeros;
    Doubles sunshine = Spread<Doubles>(0.0);
    Floats ratio = zeros;
    Floats corrected = zeros;
    Floats correctedInput = zeros;
    // In this case the radiation row itself is replaced by the corrected input, so the row must
    // hold fresh input at each call: a second run over it would apply the factor again.
    const bool overwrite = !sr.night && sr.radiationGiven && row.factor != nullptr;
    if (sr.night) {
      for (int k = 0; k < kWidth; ++k) {
        // A zone outside the list, or zone 0, gives no sunshine. The value still matters by night
        // because it scales the longwave loss.
        const auto zone = static_cast<std::size_t>(row.cells[cell + (k < n ? k : 0)].zone);
        sunshine[k] =
            zone >= 1 && zone < step.sunshineDays.size() ? step.sunshineDays[zone].mean : 0.0;
      }
    } else {
      const double cg0 = sr.cg[0], cg1 = sr.cg[1], cg2 = sr.cg[2], cg3 = sr.cg[3];
      if (sr.sunshineGiven) {
        const Doubles s = Base::LoadWide(row.sunshine + column, n);
        sunshine = s;
        // The part of the relation that depends on sunshine is kept apart because the correction
        // factor applies to it alone. With cg 0.25, 0.5, 0, 0, sunshine 0.5 and a clear sky of
        // 6000, the ratio is 0.5 and the radiation 3000; a factor of 1.2 makes it 6000 x (0.25 +
        // 1.2 x 0.25) = 3300.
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
        // Guards the division; without clear-sky radiation the ratio and the sunshine stay 0.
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
          // At or below the threshold the sunshine stays 0 whatever the polynomial gives.
          sunshine = x > threshold ? clamped : sunshine;
        }
      }
      if (sr.radiationGiven) {
        if (row.factor != nullptr) {
          const Floats factor = Load<Floats>(row.factor + column, n);
          const double diffuseRest = 1 - sr.cg[0];
          // The factor acts on the direct share only: input 3000, cg[0] 0.25, sunshine 0.5 and
          // factor 1.2 give 3000 x (1 + 0.75 x 0.5 x 0.2) = 3225. A factor of 1 changes nothing.
          correctedInput =
              Base::Narrow(Base::Widen(input) * (1 + diffuseRest * sunshine *
                                                         Base::Widen(factor - 1.0f)));
          corrected = correctedInput;
        } else {
          corrected = input;
        }
      }
      // The cap limits only the corrected radiation; correctedInput, which goes back to the
      // radiation row and may serve as net radiation, stays uncapped.
      const Ints capped = Convert<Ints>(Base::Widen(corrected) > sr.cap);
      corrected = capped ? Spread<Floats>(static_cast<float>(sr.cap)) : corrected;
    }
    if (overwrite) Store(row.radiation + column, correctedInput, n);
    Store(row.corrected + column, corrected, n);
    // By night the row gets nodata, while the zone's mean sunshine in the local variable goes on
    // into the longwave term.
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
      // The radiation input is read as net radiation here, after the correction where one was
      // made, and the albedo does not enter.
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
      // The amplitude grows with the ratio worked out above, so the radiation has to be related
      // first; a ratio of 0 leaves both temperatures as they are.
      const Doubles k = Base::Widen(a.dayAmplitude * ratio * decay);
      const double dayPart = a.dayShareOfAmplitude + a.dayShareShift;
      const double nightPart = a.nightShareOfAmplitude - a.dayShareShift;
      // The shift moves both temperatures the same way and keeps their spread. With k = 5, shares
      // of 0.5 and a shift of 0.1, the day gains 3 and the night loses 2 degrees, 5 apart as
      // without the shift. The rows are changed in place, so they must hold unsplit temperatures
      // at each call.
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

    // A part shorter than this share is skipped altogether: its terms stay zero, are read by no
    // layer, and the canopy does not form its surface resistance.
    const bool nightPresent = step.nightShare >= kShareOfAPart;
    const bool dayPresent = step.dayShare >= kShareOfAPart;
    PartLanes night{}, day{};
    if (nightPresent) {
      night = Part(step, air, radiation, nightTemperature, step.nightShare, false, n);
    }
    if (dayPresent) day = Part(step, air, radiation, temperature, step.dayShare, true, n);

    // The layers from the top down (CellLayerStack), each layer's canopy formed from its kept
    // terms and the grids' rows.
    const CanopyRow& canopy = *row.canopy;
    const auto layerCount = static_cast<std::size_t>(step.layerCount);
    const StackLanes stack = Stack(canopy, column, cell, n);
    Floats nightEnergyLeft = zeros, dayEnergyLeft = zeros;
    Doubles topResistance = Spread<Doubles>(0.0);
    Floats totalSoil = zeros, totalTranspiration = zeros, totalInterception = zeros;
    Floats leafAreaAbove = zeros;
    for (std::size_t layer = 0; layer < layerCount; ++layer) {
      const WritableRowsOf<kLayerRowCount>& out = row.layers[layer + 1];
      const Ints presentIn = PresentIn(canopy.layers[layer], column, n, canopy.nodata);
      // The real transpiration row is left alone here, in line with the store at the end of the
      // loop, which puts the old value back in absent lanes.
      if (!Any(presentIn)) {
        Store(out[kPotTranspirationRow] + column, zeros, n);
        Store(out[kPotInterceptionRow] + column, zeros, n);
        continue;
      }
      const CanopyLanes c = Canopy(canopy, stack, column, cell, layer, n, presentIn,
                                   leafAreaAbove, dayPresent, nightPresent);
      LayerPart nightPart{zeros, zeros, zeros};
      LayerPart dayPart{zeros, zeros, zeros};
      if (nightPresent) nightPart = LayerOfPart(c, night, windFactor, nightEnergyLeft, topResistance);
      if (dayPresent) dayPart = LayerOfPart(c, day, windFactor, dayEnergyLeft, topResistance);
      const Ints present = c.present.narrow;
      // Day and night are added before the clamp, so a negative night reduces the day: 2.0 and
      // -0.3 mm give 1.7, and only a negative sum becomes 0.
      const Floats transpiration =
          present ? AtLeastZero(dayPart.transpiration + nightPart.transpiration) : zeros;
      const Floats interception =
          present ? AtLeastZero(dayPart.interception + nightPart.interception) : zeros;
      const Floats soil = present ? dayPart.soil + nightPart.soil : zeros;
      totalSoil = present ? totalSoil + soil : totalSoil;
      totalTranspiration = present ? totalTranspiration + transpiration : totalTranspiration;
      totalInterception = present ? totalInterception + interception : totalInterception;
      // Soil evaporation arises only in the lowest present layer, the last one a lane takes part
      // in, so totalSoil is 0 before and enters the cell's total once. Transpiration of 2 and 1 mm
      // with 0.5 mm of soil gives 2 after the first layer and 3.5 after the second.
      totalTranspiration = present ? totalTranspiration + totalSoil : totalTranspiration;
      Store(out[kPotTranspirationRow] + column, transpiration, n);
      Store(out[kPotInterceptionRow] + column, interception, n);
      float* real = out[kRealTranspirationRow] + column;
      // Absent lanes are loaded and stored back unchanged, since the store writes the whole group.
      Store(real, present ? zeros : Load<Floats>(real, n), n);
      // Raised only after the layer is done, so that its own leaf area counts for the layers below
      // and not for itself.
      leafAreaAbove = present ? leafAreaAbove + c.leafArea : leafAreaAbove;
    }
    const WritableRowsOf<kLayerRowCount>& cellTotal = row.layers[0];
    Store(cellTotal[kPotTranspirationRow] + column, totalTranspiration, n);
    Store(cellTotal[kPotInterceptionRow] + column, totalInterception, n);
    Store(row.potEvaporation + column, totalSoil, n);
    Store(cellTotal[kRealTranspirationRow] + column, zeros, n);
  }

  QUELLIX_LANES_INLINE static void Run(const PotentialStep& step, const PotentialRow& row,
                                       int column, std::size_t cell, int count) {
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      // Column and cell number advance together, so the count cells must lie side by side in the
      // row and be numbered consecutively.
      Group(step, row, column + first, cell + static_cast<std::size_t>(first), n);
    });
  }
};

// Forms, cell group by cell group, the terms that need exp, pow or log, so that a step can load
// them. The night surface resistance is not among them, as it takes only a division and is formed
// at the step.
template <int kWidth>
struct CanopyKernel : LaneTypes<kWidth> {
  using Base = LaneTypes<kWidth>;
  using typename Base::Doubles;
  using typename Base::Floats;
  using typename Base::Ints;
  using typename Base::Masks;

  QUELLIX_LANES_INLINE static Ints PresentIn(const LayerGridRows& rows, int column, int n,
                                             float nodata) {
    return Load<Floats>(rows.landuse + column, n) > nodata;
  }

  // The n cells from column (numbers from cell) of one lane group (CanopyOfLayers, KeepCanopy).
  QUELLIX_LANES_INLINE static void Group(const CanopyRow& row, int column, std::size_t cell,
                                         int n) {
    const std::size_t layerCount = row.layerCount;
    Doubles extinction;
    for (int k = 0; k < kWidth; ++k) {
      extinction[k] = CanopyConstantsAt(row, column + (k < n ? k : 0)).extinction;
    }
    // The highest present layer, 0 without one.
    const Ints none = Spread<Ints>(0);
    Ints highest = none;
    for (std::size_t j = layerCount; j >= 1; --j) {
      const Ints present = PresentIn(row.layers[j - 1], column, n, row.nodata);
      // Going upwards, the last hit is the uppermost present layer; with layers 2 and 3 present
      // the result is 2.
      highest = present ? Spread<Ints>(static_cast<std::int32_t>(j)) : highest;
    }
    const Doubles zero = Spread<Doubles>(0.0);
    Doubles calmOfCell = zero;
    for (std::size_t j = 1; j <= layerCount; ++j) {
      const LayerGridRows& rows = row.layers[j - 1];
      const std::size_t at = (j - 1) * row.kept.layerStride + cell;
      double* absorbedAt = row.kept.absorbed + at;
      double* dayAt = row.kept.daySurfaceResistance + at;
      const Ints presentNarrow = PresentIn(rows, column, n, row.nodata);
      if (!Any(presentNarrow)) {
        // Zeros are written for an absent layer too, so that no value from an earlier vegetation
        // state stays in the kept arrays.
        Store(absorbedAt, zero, n);
        Store(dayAt, zero, n);
        continue;
      }
      const Masks present = Convert<Masks>(presentNarrow);
      const Floats cover = Load<Floats>(rows.cover + column, n);
      const Floats leafArea = Load<Floats>(rows.leafAreaIndex + column, n);
      const Floats canopyResistance = Load<Floats>(rows.canopyResistance + column, n);
      const Floats roughness = Load<Floats>(rows.roughnessLength + column, n);
      const Ints layer = Spread<Ints>(static_cast<std::int32_t>(j));
      // Layer 1 sets ra wherever it is present. There highest is 1, so no lower layer matches as
      // well and each lane has at most one setter.
      const Masks sets =
          j == 1 ? Convert<Masks>(Spread<Ints>(-1)) : Convert<Masks>(Ints(highest == layer));

      const Doubles l = Base::Widen(leafArea);
      const Doubles absorbed =
          1 - EachValueWhere(-extinction * l, present, n, [](double x) { return std::exp(x); });
      // The day form of SurfaceResistancesOf.
      const Doubles c = Base::Widen(cover);
      const Doubles r = Base::Widen(canopyResistance);
      const Masks leafy = (l > 0.0) & (c > 0.0) & (r > 0.0);
      const Doubles leaves = l * c;
      const Doubles powered = EachValueWhere(leaves, present & leafy, n, [](double x) {
        return std::pow(penman::kDayResistanceBase, x);
      });
      const Doubles bare = r > 0.0 ? Spread<Doubles>(penman::kBareResistance) : zero;
      const Doubles day = leafy ? r / (1 - powered) : bare;
      // CalmTopLayerResistance on the WindProfile where the layer sets ra.
      const Doubles z0 = Base::Widen(roughness);
      const Masks tall = z0 > penman::kTallRoughness;
      const Doubles profile =
          EachValueWhere(penman::kReferenceHeight / z0, present & sets & ~tall, n,
                         [](double x) { return std::log(x); });
      const Doubles calm = tall ? Spread<Doubles>(penman::kTallResistance)
                                : penman::kLogProfileFactor * profile * profile;
      Store(absorbedAt, present ? absorbed : zero, n);
      Store(dayAt, present ? day : zero, n);
      // One value per cell is enough because a single layer sets ra; a cell without any present
      // layer keeps 0.
      calmOfCell = (present & sets) ? calm : calmOfCell;
    }
    Store(row.kept.calmResistance + cell, calmOfCell, n);
  }

  QUELLIX_LANES_INLINE static void Run(const CanopyRow& row, int column, std::size_t cell,
                                       int count) {
    EachGroup<kWidth>(count, [&](int first, int n) QUELLIX_LANES_BODY {
      Group(row, column + first, cell + static_cast<std::size_t>(first), n);
    });
  }
};

// Build wraps a kernel template for one instruction set and supplies the Run whose address is
// stored, so both entries of a table belong to the same set.
template <template <template <int> class> class Build>
constexpr PotentialLanes MakePotentialLanes(const char* instructionSet) {
  return PotentialLanes{instructionSet, &Build<PenmanMonteithKernel>::Run,
                        &Build<CanopyKernel>::Run};
}

constexpr PotentialLanes kBaseline = MakePotentialLanes<Baseline>("sse2");

#if QUELLIX_AVX2
// The functions behind this table may be called only on a processor with AVX2; elsewhere their
// instructions are illegal. It is therefore handed out through the check in Avx2PotentialLanes.
constexpr PotentialLanes kAvx2 = MakePotentialLanes<Avx2>("avx2");
#endif

}  // namespace

const PotentialLanes& BaselinePotentialLanes() { return kBaseline; }

// Null means that the build or the processor lacks AVX2, so the caller has to test the result
// before using it.
const PotentialLanes* Avx2PotentialLanes() {
#if QUELLIX_AVX2
  return ProcessorHasAvx2() ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const PotentialLanes& PotentialLanesOfTheProcessor() {
  // Initialised on the first call, which the language makes safe with several threads at once.
  // Both branches are lvalues of the same type, so the reference binds to the constant table
  // itself and not to a copy.
  static const PotentialLanes& chosen =
      Avx2PotentialLanes() != nullptr ? *Avx2PotentialLanes() : kBaseline;
  return chosen;
}

}  // namespace quellix

// Potential evapotranspiration of one vegetation layer for one part of a step (day or night) by
// the Penman-Monteith combination equation, with the energy passed down through the canopy
// layers and the soil evaporation below the lowest layer; and the saturation vapour pressure.
// Pure functions: they read only their arguments and may run on many threads.
//
// Units: temperatures degC, pressures hPa, radiation Wh/m2 per step, energies and results mm per
// step, resistances s/m, wind m/s, lengths m.
#pragma once

#include <algorithm>
#include <cmath>

namespace quellix {

namespace penman {
inline constexpr double kStandardPressure = 1013;  // hPa at sea level
inline constexpr double kBarometricSlope = 29.33;  // m/K
inline constexpr double kBarometricOffset = 7991;  // m
inline constexpr double kKelvin = 273.15;
inline constexpr double kEmissionConstant = 0.48;  // net longwave emission 0.48 - 0.065 sqrt(e)
inline constexpr double kEmissionSlope = 0.065;
inline constexpr double kLatentHeat = 694.67;       // Wh/m2 per mm of water at 0 degC
inline constexpr double kLatentHeatSlope = 0.6589;  // per degC
inline constexpr double kDaytimeShare = 0.9;  // of daytime net radiation, the rest heats the ground
inline constexpr double kSlopeFactor = 25029;  // saturation curve slope, hPa/K
inline constexpr double kSlopeExponent = 17.26;
inline constexpr double kSlopeOffset = 237.3;
inline constexpr double kPsychrometricFactor = 1.6158;  // gamma = 1.6158 P / (2500.8 - 2.372 T)
inline constexpr double kPsychrometricBase = 2500.8;
inline constexpr double kPsychrometricSlope = 2.372;
inline constexpr double kTallRoughness = 2;     // m: above it ra = 25 / (1 + 0.54 u)
inline constexpr double kTallResistance = 25;   // s/m
inline constexpr double kWindFactor = 0.54;     // per m/s
inline constexpr double kReferenceHeight = 20;  // m
inline constexpr double kLogProfileFactor = 4.72;
inline constexpr double kNightConductance = 0.0004;  // m/s per unit of LAI x cover
inline constexpr double kDayResistanceBase = 0.6;
inline constexpr double kBareResistance = 2500;  // s/m, a canopy without leaves
// rho cp / lambda with the gas law: mm K m/s per hPa and second
inline constexpr double kAerodynamicFactor = 0.216876;
inline constexpr double kStefanBoltzmann = 5.67e-8;  // W/m2/K4
}  // namespace penman

// Saturation vapour pressure over water, hPa (Magnus formula).
inline float SatVapPress(float temperature) {
  return static_cast<float>(6.1078 * std::exp(17.269 * temperature / (temperature + 237.3)));
}

// Latent heat of vaporisation as the energy of one mm of water, Wh/m2.
inline double LatentHeatPerMm(double temperature) {
  return penman::kLatentHeat - penman::kLatentHeatSlope * temperature;
}

// Air pressure from the elevation by the barometric formula, hPa.
inline double BarometricPressure(double elevation, double temperature) {
  return penman::kStandardPressure * std::exp(-elevation / (penman::kBarometricSlope * temperature +
                                                            penman::kBarometricOffset));
}

// Delta / gamma: slope of the saturation curve over the psychrometric constant.
inline double SlopeOverPsychrometric(double temperature, double pressure) {
  const double t = temperature + penman::kSlopeOffset;
  const double slope =
      penman::kSlopeFactor * std::exp(penman::kSlopeExponent * temperature / t) / (t * t);
  const double gamma = penman::kPsychrometricFactor * pressure /
                       (penman::kPsychrometricBase - penman::kPsychrometricSlope * temperature);
  return slope / gamma;
}

// ln(20 / z0) of the logarithmic wind profile over the top layer; 0 above the tall roughness,
// where the resistance does not take it.
inline double WindProfile(double roughnessLength) {
  if (roughnessLength > penman::kTallRoughness) return 0;
  return std::log(penman::kReferenceHeight / roughnessLength);
}

// The aerodynamic resistance of the top layer in calm air, s/m, on the layer's WindProfile: the
// resistance at wind u is this over WindFactor(u).
inline double CalmTopLayerResistance(double roughnessLength, double profile) {
  if (roughnessLength > penman::kTallRoughness) return penman::kTallResistance;
  return penman::kLogProfileFactor * profile * profile;
}

// 1 + 0.54 u; a wind below 0 counts as calm.
inline double WindFactor(double windSpeed) {
  return 1 + penman::kWindFactor * std::max(windSpeed, 0.0);
}

// Aerodynamic resistance of the top layer, s/m, on the layer's WindProfile.
inline double TopLayerResistance(double roughnessLength, double profile, double windSpeed) {
  return CalmTopLayerResistance(roughnessLength, profile) / WindFactor(windSpeed);
}

inline double TopLayerResistance(double roughnessLength, double windSpeed) {
  return TopLayerResistance(roughnessLength, WindProfile(roughnessLength), windSpeed);
}

// Surface resistance of a layer, s/m. Open water (a lake cell) has the day form in both parts.
inline double SurfaceResistance(double leafAreaIndex, double cover, double canopyResistance,
                                bool dayForm) {
  if (leafAreaIndex > 0 && cover > 0 && canopyResistance > 0) {
    const double leaves = leafAreaIndex * cover;
    if (dayForm) return canopyResistance / (1 - std::pow(penman::kDayResistanceBase, leaves));
    return 1 / (penman::kNightConductance * leaves);
  }
  return canopyResistance > 0 ? penman::kBareResistance : 0;
}

struct SurfaceResistances {
  double day = 0;    // s/m
  double night = 0;  // s/m
};

// Both forms of SurfaceResistance at once.
inline SurfaceResistances SurfaceResistancesOf(double leafAreaIndex, double cover,
                                               double canopyResistance) {
  if (leafAreaIndex > 0 && cover > 0 && canopyResistance > 0) {
    const double leaves = leafAreaIndex * cover;
    return {canopyResistance / (1 - std::pow(penman::kDayResistanceBase, leaves)),
            1 / (penman::kNightConductance * leaves)};
  }
  const double bare = canopyResistance > 0 ? penman::kBareResistance : 0;
  return {bare, bare};
}

// The night form of SurfaceResistancesOf alone, which takes no pow.
inline double NightSurfaceResistance(double leafAreaIndex, double cover, double canopyResistance) {
  if (leafAreaIndex > 0 && cover > 0 && canopyResistance > 0) {
    const double leaves = leafAreaIndex * cover;
    return 1 / (penman::kNightConductance * leaves);
  }
  return canopyResistance > 0 ? penman::kBareResistance : 0;
}

// The surface of one vegetation layer of a cell (a lake cell's lowest layer takes the open-water
// substitutes before the call).
struct LayerSurface {
  float cover = 0;                   // 0..1
  float leafAreaIndex = 0;           // m2/m2
  float canopyResistance = 0;        // s/m
  float roughnessLength = 0;         // m
  float interceptionResistance = 0;  // s/m
  float evaporationResistance = 0;   // s/m, of the soil below the lowest layer
};

// The air of one part of the step over a cell.
struct PartAir {
  double temperature = 0;  // degC
  double share = 0;        // day or night fraction of the step, 0..1
  bool day = false;
  double pressure = 0;       // hPa
  double vaporPressure = 0;  // hPa, not below 0
  double windSpeed = 0;      // m/s
  // SatVapPress of the temperature where the air was derived with it; 0: not worked out yet.
  float saturation = 0;  // hPa
};

// The energy a part of the step brings to the top layer, mm. With net radiation given the part
// takes its share of the step's net radiation; otherwise the net shortwave (day only) less the
// net longwave emission, of which 0.9 is available by day.
struct PartRadiation {
  bool netRadiationGiven = false;
  double netRadiation = 0;      // Wh/m2 per step
  double netShortwave = 0;      // Wh/m2 per step
  double relativeSunshine = 0;  // 0..1
  double diffuseShare = 0;      // CG[0]
  double longwaveFactor = 0;    // Stefan-Boltzmann constant x interval in hours, Wh/m2/K4
};

inline double TopLayerEnergy(const PartRadiation& r, const PartAir& air) {
  const double lambda = LatentHeatPerMm(air.temperature);
  if (r.netRadiationGiven) return air.share * r.netRadiation / lambda;
  const double kelvin = air.temperature + penman::kKelvin;
  const double longwave =
      r.longwaveFactor * air.share * kelvin * kelvin * kelvin * kelvin *
      (penman::kEmissionConstant - penman::kEmissionSlope * std::sqrt(air.vaporPressure)) *
      (r.diffuseShare + (1 - r.diffuseShare) * r.relativeSunshine);
  if (air.day) return (r.netShortwave - longwave) * penman::kDaytimeShare / lambda;
  return -longwave / lambda;
}

// What passes from one layer of a cell to the next: the energy left below the layers done, one
// for each part of the step, and the aerodynamic resistance of layer 1.
struct CanopyState {
  float nightEnergyLeft = 0;  // mm
  float dayEnergyLeft = 0;    // mm
  double topResistance = 0;   // s/m, set by layer 1 (or the first present one)
};

struct LayerEvaporation {
  float transpiration = 0;  // mm per step
  float interception = 0;
  float soil = 0;                    // only below the lowest layer of a land cell
  double aerodynamicResistance = 0;  // s/m, ra
  double surfaceResistance = 0;      // s/m, rs of the part
};

struct LayerCall {
  bool topLayer = false;      // layer 1: takes the radiation, sets ra
  bool firstPresent = false;  // the uppermost present layer of the cell
  bool lowestLayer = false;   // the cell's last present layer: soil evaporation below it
  bool lakeCell = false;      // open water: no interception or soil evaporation
  double extinction = 0.3;    // k_extinct
  double leafAreaScale = 10;  // LAI_scale, s/m per unit of leaf area above
  float leafAreaAbove = 0;    // of the present layers above
  double intervalMinutes = 0;
};

// What a part of the step gives every layer of the cell alike.
struct PartTerms {
  double saturation = 0;              // es, hPa
  double slopeOverPsychrometric = 0;  // Delta / gamma
  // The aerodynamic term times ra, mm s/m: phi dt 60 0.216876 D / (T + 273.15).
  double aerodynamicTimesResistance = 0;
};

inline PartTerms TermsOfPart(const PartAir& air, double intervalMinutes) {
  PartTerms terms;
  terms.saturation =
      air.saturation > 0 ? air.saturation : SatVapPress(static_cast<float>(air.temperature));
  terms.slopeOverPsychrometric = SlopeOverPsychrometric(air.temperature, air.pressure);
  const double deficit = std::max(terms.saturation - air.vaporPressure, 0.0);
  terms.aerodynamicTimesResistance = air.share * intervalMinutes * 60 *
                                     penman::kAerodynamicFactor * deficit /
                                     (air.temperature + penman::kKelvin);
  return terms;
}

// What a layer of a cell gives every step alike until its vegetation grids are rewritten: its
// place in the stack, its surface as the formula takes it and the terms of its leaf area, cover,
// canopy resistance and roughness (CanopyOfLayer). A module keeps of it only what takes exp, pow
// or log and forms the rest at the step (CanopyOfKept, potential_row.h).
struct LayerCanopy {
  bool present : 1 = false;         // land use not nodata
  bool topLayer : 1 = false;        // layer 1: takes the radiation
  bool setsResistance : 1 = false;  // the uppermost present layer: ra of its own roughness
  bool lowestLayer : 1 = false;     // soil evaporation below it
  bool openWater : 1 = false;  // a lake cell's lowest layer: no interception or soil evaporation
  float cover = 0;                    // 0..1
  float interceptionResistance = 0;   // s/m
  float evaporationResistance = 0;    // s/m, of the soil below the lowest layer
  double absorbed = 0;                // 1 - exp(-k L)
  double daySurfaceResistance = 0;    // s/m
  double nightSurfaceResistance = 0;  // s/m, the day form for open water
  // s/m: where the layer sets ra, its CalmTopLayerResistance; else LAI_scale times the leaf area
  // of the present layers above, which adds to the ra of the one that sets it.
  double resistance = 0;
};

// The layer's canopy from its call and its surface: the share of the energy it takes, the
// resistance it sets ra with or adds to it, and both surface resistances (open water takes the
// day form by night too).
inline LayerCanopy CanopyOfLayer(const LayerCall& call, const LayerSurface& surface) {
  LayerCanopy layer;
  layer.present = true;
  layer.topLayer = call.topLayer;
  layer.setsResistance = call.topLayer || call.firstPresent;
  layer.lowestLayer = call.lowestLayer;
  layer.openWater = call.lakeCell;
  layer.cover = surface.cover;
  layer.interceptionResistance = surface.interceptionResistance;
  layer.evaporationResistance = surface.evaporationResistance;
  layer.absorbed = 1 - std::exp(-call.extinction * surface.leafAreaIndex);
  const SurfaceResistances resistances =
      SurfaceResistancesOf(surface.leafAreaIndex, surface.cover, surface.canopyResistance);
  layer.daySurfaceResistance = resistances.day;
  layer.nightSurfaceResistance = call.lakeCell ? resistances.day : resistances.night;
  if (!layer.setsResistance) {
    layer.resistance = call.leafAreaScale * call.leafAreaAbove;
  } else {
    layer.resistance =
        CalmTopLayerResistance(surface.roughnessLength, WindProfile(surface.roughnessLength));
  }
  return layer;
}

// The layer for one part on the terms of its part and its canopy.
inline LayerEvaporation PenmanMonteith(const LayerCanopy& layer, const PartAir& air,
                                       const PartRadiation& radiation, const PartTerms& part,
                                       CanopyState& canopy) {
  float& energyLeft = air.day ? canopy.dayEnergyLeft : canopy.nightEnergyLeft;
  float energy = 0;
  if (layer.topLayer) {
    const float available = static_cast<float>(TopLayerEnergy(radiation, air));
    energy = static_cast<float>(layer.absorbed * available * layer.cover);
    energyLeft = std::max(available - energy, 0.0f);
  } else {
    energy = static_cast<float>(layer.cover * energyLeft * layer.absorbed);
    energyLeft = std::max(energyLeft - energy, 0.0f);
  }
  const double dg = part.slopeOverPsychrometric;

  double ra = 0;
  // Below an absent layer 1 no layer would set the base resistance and ra would be 0 (division
  // by 0 in every term); the uppermost present layer takes the top-layer formula on its own
  // roughness instead, and the layers below it build on that.
  if (layer.setsResistance) {
    ra = layer.resistance / WindFactor(air.windSpeed);
    canopy.topResistance = ra;
  } else {
    ra = layer.resistance + canopy.topResistance;
  }
  const double rs = air.day ? layer.daySurfaceResistance : layer.nightSurfaceResistance;
  const double aerodynamic = part.aerodynamicTimesResistance / ra;

  LayerEvaporation result;
  result.aerodynamicResistance = ra;
  result.surfaceResistance = rs;
  const double numerator = dg * energy + aerodynamic;
  result.transpiration = static_cast<float>(numerator / (dg + 1 + rs / ra));
  if (!layer.openWater) {
    result.interception =
        static_cast<float>(numerator / (dg + 1 + layer.interceptionResistance / ra));
    if (layer.lowestLayer) {
      result.soil = static_cast<float>((dg * energyLeft + aerodynamic) /
                                       (dg + 1 + layer.evaporationResistance / ra));
    }
  }
  return result;
}

// One call on its own: the terms of the part and of the layer worked out for it.
inline LayerEvaporation PenmanMonteith(const LayerCall& call, const LayerSurface& surface,
                                       const PartAir& air, const PartRadiation& radiation,
                                       CanopyState& canopy) {
  return PenmanMonteith(CanopyOfLayer(call, surface), air, radiation,
                        TermsOfPart(air, call.intervalMinutes), canopy);
}

}  // namespace quellix

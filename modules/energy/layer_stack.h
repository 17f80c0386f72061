// One cell of the Penman-Monteith method: the day/night split of a daily temperature, the air of
// each part of the step, and the stack of vegetation layers from the top down (energy passed
// down the canopy, the aerodynamic resistance built on the uppermost present layer's, soil
// evaporation below the lowest present layer). Pure functions: they read only their arguments
// and may run on many threads.
//
// Units as in penman_monteith.h: temperatures degC, pressures hPa, elevations and lengths m,
// radiation Wh/m2 per step, results mm per step, resistances s/m.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "modules/energy/penman_monteith.h"

namespace quellix {

// A day or night part whose share of the step is below this is left out.
inline constexpr float kShareOfAPart = 0.01f;

// The temperature amplitude of a daily step, the same for every cell.
struct DailyAmplitude {
  float dayAmplitude = 0;           // degC, A of the day
  float dayShareShift = 0;          // seasonal shift of the day share (fraction of A)
  float heightScale = 0;            // m, the amplitude falls off with exp(-elevation / scale)
  float dayShareOfAmplitude = 0;    // Amplitude_Anteil_Tag, fraction of A
  float nightShareOfAmplitude = 0;  // 1 - Amplitude_Anteil_Tag, fraction of A
};

struct PartTemperatures {
  float day = 0;    // degC
  float night = 0;  // degC
};

// exp(-z / scale): how the temperature amplitude falls off at elevation z (m).
inline float AmplitudeDecay(float elevation, float heightScale) {
  return std::exp(-elevation / heightScale);
}

// The day and night temperatures of a daily step: K = A d exp(-z / scale) raises the day and
// lowers the night. ratio is d (0 at night: nothing changes), decay the cell's AmplitudeDecay.
inline PartTemperatures SplitDailyTemperature(float temperature, float nightTemperature,
                                              float ratio, float decay, const DailyAmplitude& a) {
  const double k = a.dayAmplitude * ratio * decay;
  PartTemperatures t;
  t.day = static_cast<float>(temperature + k * (a.dayShareOfAmplitude + a.dayShareShift));
  t.night = static_cast<float>(nightTemperature - k * (a.nightShareOfAmplitude - a.dayShareShift));
  return t;
}

// The air inputs of a cell; the pressure and the vapour pressure where given, else derived.
struct CellAir {
  float elevation = 0;  // m
  bool pressureGiven = false;
  float pressure = 0;  // hPa
  bool vaporPressureGiven = false;
  float vaporPressure = 0;  // hPa
  float humidity = 0;       // relative, 0..1, where the vapour pressure is not given
  float windSpeed = 0;      // m/s
};

// The air of one part of the step at the part's temperature (degC) and share of the step.
inline PartAir AirOfPart(const CellAir& cell, double temperature, double share, bool day) {
  PartAir air;
  air.temperature = temperature;
  air.share = share;
  air.day = day;
  air.pressure =
      cell.pressureGiven ? cell.pressure : BarometricPressure(cell.elevation, temperature);
  if (!cell.vaporPressureGiven) air.saturation = SatVapPress(static_cast<float>(temperature));
  const double e = cell.vaporPressureGiven ? cell.vaporPressure : air.saturation * cell.humidity;
  air.vaporPressure = std::max(e, 0.0);
  air.windSpeed = cell.windSpeed;
  return air;
}

// What the layers of a cell share in a step.
struct StackAir {
  PartAir night;
  PartAir day;
  PartRadiation radiation;
  double intervalMinutes = 0;  // min, the step
};

// What the layers of a cell share from one rewrite of its vegetation grids to the next: the
// constants of its multilayer type and the open-water substitutes of a lake cell.
struct CanopyConstants {
  double extinction = 0.3;         // k_extinct, per unit of leaf area index
  double leafAreaScale = 10;       // LAI_scale, s/m per unit of leaf area index above
  float lakeCover = 0;             // 0..1
  float lakeLeafAreaIndex = 0;     // m2/m2
  float lakeCanopyResistance = 0;  // s/m
  float lakeRoughnessLength = 0;   // m, z0_OpenWater
};

// A cell's step and its canopy at once, for the stack worked out in one go.
struct StackCell : StackAir, CanopyConstants {
  bool lake = false;  // open water: the lowest present layer takes the substitutes
};

// One vegetation layer of the cell; an absent layer (land use nodata) has no surface.
struct StackLayer {
  bool present = false;
  LayerSurface surface;  // read only where present
};

struct StackLayerResult {
  float transpiration = 0;  // mm per step, day + night, not below 0
  float interception = 0;   // mm per step, day + night, not below 0
  float soil = 0;           // mm per step, day + night, below the lowest present layer only
  double aerodynamicResistance = 0;   // s/m, ra of the layer
  double daySurfaceResistance = 0;    // s/m, 0 when the part is left out
  double nightSurfaceResistance = 0;  // s/m, 0 when the part is left out
};

// The cell's sums over its layers, as layer 0 and the soil evaporation hold them.
struct StackTotals {
  float transpiration = 0;  // mm per step, with the soil evaporation
  float interception = 0;   // mm per step
  float soil = 0;           // mm per step
};

// The canopy of a cell's layers from the top down: layer k at layers[k - 1], its canopy at
// canopy[k - 1]. The lowest layer is the last one present: soil evaporation below it only. The
// highest present one sets the aerodynamic resistance the layers below build on. Where openWater
// is given it takes the lowest present layer as a lake cell's open water (untouched without a
// present layer). Both surface resistances are worked out, whichever part a step has.
inline void CanopyOfLayers(const CanopyConstants& constants, std::span<const StackLayer> layers,
                           std::span<LayerCanopy> canopy, LayerCanopy* openWater) {
  const int layerCount = static_cast<int>(layers.size());
  int lowest = 0;
  int highest = 0;
  for (int k = layerCount; k >= 1; --k) {
    if (layers[static_cast<std::size_t>(k - 1)].present) {
      if (lowest == 0) lowest = k;
      highest = k;
    }
  }
  LayerCall call;
  call.extinction = constants.extinction;
  call.leafAreaScale = constants.leafAreaScale;
  float leafAreaAbove = 0;
  for (int k = 1; k <= layerCount; ++k) {
    const StackLayer& layer = layers[static_cast<std::size_t>(k - 1)];
    LayerCanopy& kept = canopy[static_cast<std::size_t>(k - 1)];
    if (!layer.present) {
      kept = LayerCanopy{};
      continue;
    }
    call.topLayer = k == 1;
    call.firstPresent = k == highest;
    call.lowestLayer = k == lowest;
    call.lakeCell = false;
    call.leafAreaAbove = leafAreaAbove;
    kept = CanopyOfLayer(call, layer.surface);
    if (call.lowestLayer && openWater != nullptr) {
      LayerSurface water = layer.surface;
      water.cover = constants.lakeCover;
      water.leafAreaIndex = constants.lakeLeafAreaIndex;
      water.canopyResistance = constants.lakeCanopyResistance;
      water.roughnessLength = constants.lakeRoughnessLength;
      call.lakeCell = true;
      *openWater = CanopyOfLayer(call, water);
    }
    leafAreaAbove += layer.surface.leafAreaIndex;
  }
}

// The layers of a cell from the top down on their canopy (layer k at canopy[k - 1], its result
// at results[k - 1]); openWater, where the cell is a lake in this step, in place of the lowest
// present layer. The day and night parts are computed in turn where their share is at least
// kShareOfAPart.
inline StackTotals CellLayerStack(const StackAir& cell, std::span<const LayerCanopy> canopy,
                              const LayerCanopy* openWater, std::span<StackLayerResult> results) {
  const int layerCount = static_cast<int>(canopy.size());
  StackTotals totals;

  // The terms of each part are the same for every layer: worked out once per cell.
  const bool nightPresent = cell.night.share >= kShareOfAPart;
  const bool dayPresent = cell.day.share >= kShareOfAPart;
  PartTerms nightTerms;
  PartTerms dayTerms;
  if (nightPresent) nightTerms = TermsOfPart(cell.night, cell.intervalMinutes);
  if (dayPresent) dayTerms = TermsOfPart(cell.day, cell.intervalMinutes);

  CanopyState state;
  for (int k = 1; k <= layerCount; ++k) {
    const LayerCanopy& kept = canopy[static_cast<std::size_t>(k - 1)];
    StackLayerResult& result = results[static_cast<std::size_t>(k - 1)];
    result = StackLayerResult{};
    if (!kept.present) continue;
    const LayerCanopy& layer = kept.lowestLayer && openWater != nullptr ? *openWater : kept;
    LayerEvaporation nightPart;
    LayerEvaporation dayPart;
    if (nightPresent) {
      nightPart = PenmanMonteith(layer, cell.night, cell.radiation, nightTerms, state);
      result.aerodynamicResistance = nightPart.aerodynamicResistance;
      result.nightSurfaceResistance = nightPart.surfaceResistance;
    }
    if (dayPresent) {
      dayPart = PenmanMonteith(layer, cell.day, cell.radiation, dayTerms, state);
      result.aerodynamicResistance = dayPart.aerodynamicResistance;
      result.daySurfaceResistance = dayPart.surfaceResistance;
    }
    result.transpiration = std::max(dayPart.transpiration + nightPart.transpiration, 0.0f);
    result.interception = std::max(dayPart.interception + nightPart.interception, 0.0f);
    result.soil = dayPart.soil + nightPart.soil;
    totals.soil += result.soil;
    totals.transpiration += result.transpiration;
    totals.interception += result.interception;
    // The soil evaporation so far goes into layer 0 at every present layer; only the lowest
    // has any, so a regular stack counts it once.
    totals.transpiration += totals.soil;
  }
  return totals;
}

// The stack of a cell in one go, its canopy worked out for the call (results as many as layers).
inline StackTotals CellLayerStack(const StackCell& cell, std::span<const StackLayer> layers,
                              std::span<StackLayerResult> results) {
  std::vector<LayerCanopy> canopy(layers.size());
  LayerCanopy openWater;
  CanopyOfLayers(cell, layers, canopy, cell.lake ? &openWater : nullptr);
  return CellLayerStack(cell, canopy, cell.lake ? &openWater : nullptr, results);
}

}  // namespace quellix

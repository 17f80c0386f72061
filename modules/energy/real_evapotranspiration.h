// What the snow cover, the soil and open water give of the potential rates of a step. Water in mm
// per step; the soil storage is relative (0..1 of the available soil moisture, mm).
#pragma once

#include <algorithm>

namespace quellix {

// Below this relative soil moisture transpiration falls linearly to 0.
inline constexpr float kUnstressedSoilMoisture = 0.6f;

// Lets demand evaporate from the solid snow storage snow as far as it holds; both are lowered by
// the amount taken, which is returned.
inline float EvaporateFromSnow(float& demand, float& snow) {
  if (demand <= snow) {
    const float taken = demand;
    snow -= demand;
    demand = 0;
    return taken;
  }
  const float taken = snow;
  demand -= snow;
  snow = 0;
  return taken;
}

// Transpiration of potential rate potential at relative soil moisture r.
inline float StressedTranspiration(float potential, float relativeMoisture) {
  return relativeMoisture < kUnstressedSoilMoisture
             ? potential * relativeMoisture / kUnstressedSoilMoisture
             : potential;
}

// Takes demand [mm] from the root zone of available soil moisture available [mm] and relative
// storage storage; what the storage lacks is not taken. A cell without a root-zone store
// (available <= 0) gives nothing and keeps its storage. Returns the amount taken, mm.
inline float TakeFromSoil(float demand, float& storage, float available) {
  if (!(available > 0)) return 0;
  storage -= demand / available;
  if (storage < 0) {
    demand -= -storage * available;
    storage = 0;
  }
  return demand;
}

// Evaporation at rate potential from the ponded water ponding, both lowered by what is taken.
inline float EvaporateFromPonding(float& potential, float& ponding) {
  const float taken = std::min(potential, ponding);
  ponding -= taken;
  potential -= taken;
  return taken;
}

}  // namespace quellix

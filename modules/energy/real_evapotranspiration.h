// What the snow cover, the soil and open water give of the potential rates of a step. Water in mm
// per step; the soil storage is relative (0..1 of the available soil moisture, mm).
#pragma once

#include <algorithm>

#include "control/grid_codes.h"
#include "framework/cell_facts.h"

namespace quellix {

// What a catchment cell is to the evapotranspiration, from its facts.
struct EvapotranspirationKind {
  bool lake = false;     // open water while it holds ponded water
  bool glacier = false;  // ice or firn: no root zone to transpire or evaporate from
};
// A lake is a lake code above 0 with the lake switch on, as for the snow; the soil module takes
// one of 1 or more, its own rule for its soil storage, so a code between 0 and 1 is a lake here
// and land there. Lake and glacier are apart here, where the snow lets a glacier win: the
// potential step and the ponding treat a lake cell as open water whatever its ice, the real
// evapotranspiration takes nothing from the soil of either.
inline EvapotranspirationKind EvapotranspirationKindOf(const CellFact& fact, bool lakesOn) {
  return {lakesOn && fact.lakeCode > 0, IsGlacierCell(fact.iceFirn)};
}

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

// Interception of one vegetation layer: the storage of the leaves, what spills or falls through,
// and the evaporation from the storage. Water in mm per step, storages in mm. What the step does
// with a cell (its class, from the cell's facts) and how a cell's layer is kept between steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "control/grid_codes.h"
#include "framework/cell_facts.h"

namespace quellix {

// Outside: the zone grid holds no value. Glacier: ice or firn; the whole input passes. Layered:
// the input passes the layer cascade.
enum class InterceptionCellClass : std::uint8_t { kOutside, kGlacier, kLayered };

// The class of a cell from its facts. There is no lake class: the layers hold rain back over a
// lake cell as over land, and what leaves the lowest layer (throughfall0) is what the routing's
// lake cells take in. The snow (a lake code above 0, ponded) and the soil (a lake code of 1 or
// more) class lake cells because their water lies on the ground, each by the rule of its step.
inline InterceptionCellClass InterceptionCellClassOf(const CellFact& fact, float nodata) {
  if (fact.zone == nodata) return InterceptionCellClass::kOutside;
  // Not a number without an ice_firn grid: no glacier.
  if (IsGlacierCell(fact.iceFirn)) return InterceptionCellClass::kGlacier;
  return InterceptionCellClass::kLayered;
}

// Evaporation from the storage: 1 from the potential transpiration, 2 at the potential
// interception evaporation; any other method lets nothing evaporate.
enum InterceptionMethod : int {
  kInterceptionFromTranspiration = 1,
  kInterceptionAtPotentialRate = 2,
};

// A vegetation layer of a cell as it is kept between steps, in 4 bytes: the land use's capacity
// per unit leaf area (mm, not below 0; a not-a-number stays as the table gives it),
// kNoCapacity where the table gives none, kAbsentLayer where the cell has no such layer. Only
// an absent layer is kept below kNoCapacity.
inline constexpr float kNoCapacity = -1;
inline constexpr float kAbsentLayer = -std::numeric_limits<float>::infinity();
inline bool IsAbsentLayer(float keptLayer) { return keptLayer < kNoCapacity; }

// Storage capacity of a layer, mm: the land use's capacity per unit leaf area when it gives one
// (0 gives none), else storageDepth (mm per unit leaf area index) for every unit.
inline float InterceptionCapacity(float capacityPerLeafArea, float storageDepth,
                                  float leafAreaIndex) {
  return capacityPerLeafArea < 0 ? leafAreaIndex * storageDepth
                                 : capacityPerLeafArea * leafAreaIndex;
}

struct InterceptionFluxes {
  float throughfall = 0;  // mm, water leaving the layer downward
  float evaporation = 0;  // mm, from the storage
};

// One step of a layer with input [mm] on cover (fraction of the cell under the layer) and
// capacity [mm]. storage [mm] carries over; potTranspiration [mm] is lowered by what the
// storage takes of it; potInterception [mm] is the potential interception evaporation.
inline InterceptionFluxes InterceptLayer(int method, float input, float cover, float capacity,
                                         float& storage, float& potTranspiration,
                                         float potInterception) {
  InterceptionFluxes f;
  f.throughfall = (1 - cover) * input;
  storage += cover * input;
  if (storage > capacity) {
    f.throughfall += storage - capacity;
    storage = capacity;
  }
  if (method == kInterceptionFromTranspiration) {
    if (potTranspiration < storage) {
      f.evaporation = potTranspiration;
      potTranspiration = 0;
      storage -= f.evaporation;
    } else {
      f.evaporation = storage;
      potTranspiration -= storage;
      storage = 0;
    }
  } else if (method == kInterceptionAtPotentialRate) {
    if (potInterception < storage) {
      f.evaporation = potInterception;
      storage -= f.evaporation;
    } else {
      f.evaporation = storage;
      storage = 0;
    }
    potTranspiration -= std::min(potTranspiration, f.evaporation);
  }
  return f;
}

}  // namespace quellix

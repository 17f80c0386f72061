// Interception of one vegetation layer: the storage of the leaves, what spills or falls through,
// and the evaporation from the storage. Water in mm per step, storages in mm.
#pragma once

#include <algorithm>

namespace quellix {

// Evaporation from the storage: 1 from the potential transpiration, 2 at the potential
// interception evaporation; any other method lets nothing evaporate.
enum InterceptionMethod : int {
  kInterceptionFromTranspiration = 1,
  kInterceptionAtPotentialRate = 2,
};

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

// Adaptation of the root zone of a cell to a changed root depth. The soil column is split into
// the root zone (field capacity C in mm, relative moisture theta) and the soil below it
// (capacity U in mm, relative moisture thetaBelow); the saturated share s belongs to the root
// zone. Deeper roots take capacity from below at that soil's moisture, shallower ones hand it
// back at the root zone's moisture, so the water C * theta + U * thetaBelow stays the same; what
// deeper roots reach beyond the soil below is counted as full. The unsaturated part of the root
// zone, C * (1 - s) in mm, stays the same through the rescaling of s.
#pragma once

namespace quellix {

struct rootzonecell {
  float capacity;          // C: field capacity of the root zone, mm
  float moisture;          // theta: relative soil moisture of the root zone, 0..1
  float belowCapacity;     // U: field capacity of the soil below the roots, mm
  float belowMoisture;     // thetaBelow: relative moisture below the roots, 0..1
  float saturatedShare;    // s: saturated share of the root zone, 0..1
};

// New capacity C' = C * newDepth / oldDepth (depths in m), then the moves above. A cell whose old
// or new capacity is 0 or less keeps its moistures, its capacity below and its saturated share
// (the shares of an empty root zone are not defined); only the capacity is rescaled.
inline void AdaptRootZone(rootzonecell& cell, float oldDepth, float newDepth) {
  const float old = cell.capacity;
  const float capacity = old * newDepth / oldDepth;
  cell.capacity = capacity;
  if (!(old > 0) || !(capacity > 0)) return;
  if (capacity > old) {
    const float gained = capacity - old;
    if (capacity <= old + cell.belowCapacity) {
      cell.moisture = (old * cell.moisture + gained * cell.belowMoisture) / capacity;
      cell.belowCapacity -= gained;
    } else {
      cell.moisture = (capacity + old * (cell.moisture - 1) +
                       cell.belowCapacity * (cell.belowMoisture - 1)) /
                      capacity;
      cell.belowCapacity = 0;
      cell.belowMoisture = 1;
    }
  } else if (capacity < old) {
    const float handed = old - capacity;
    cell.belowMoisture = (cell.belowCapacity * cell.belowMoisture + handed * cell.moisture) /
                         (cell.belowCapacity + handed);
    cell.belowCapacity += handed;
  }
  cell.saturatedShare = old * (cell.saturatedShare - 1) / capacity + 1;
}

}  // namespace quellix

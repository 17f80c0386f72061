// Abstraction of one step, in mm per step.
#pragma once

#include <algorithm>

namespace quellix {

// A fraction of the available water Q above the threshold, with the water T already taken by
// the abstractions before: what is left never falls below the threshold, and the cap holds.
inline float ThresholdAbstraction(float Q, double T, float threshold, float fraction, float cap) {
  const double W = Q - T;
  double x = W >= threshold ? (static_cast<double>(Q) - threshold) * fraction : 0.0;
  if (W - x < threshold) x = static_cast<float>(W - threshold);
  x = std::max(x, 0.0);
  if (x > cap) x = cap;
  return static_cast<float>(x);
}

// The rule abstraction e (m3/s) held so that the receiver's discharge qt stays at its cap.
inline double CapByTarget(double e, float qt, float targetCap) {
  if (qt + e > targetCap) e = std::max(static_cast<double>(targetCap) - qt, 0.0);
  return e;
}

}  // namespace quellix

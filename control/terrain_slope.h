// Slope and aspect of a cell from the central differences of its four neighbours, degrees.
// g = (east - west) / (2 * cell size) and h = (north - south) / (2 * cell size), north being the
// row above. The arc tangent is taken in single precision.
#pragma once

#include <cmath>

namespace quellix {

inline constexpr double kDegreesPerRadian = 57.29577951307855;

// Inclination against the horizontal, 0..90.
inline float SlopeAngle(float g, float h) {
  if (g == 0 && h == 0) return 0.0f;
  return static_cast<float>(std::atan(std::sqrt(g * g + h * h)) * kDegreesPerRadian);
}

// Direction the slope faces, clockwise from north: 0 north, 90 east, 180 south, 270 west;
// 0 on flat ground.
inline float SlopeAspect(float g, float h) {
  if (g == 0) return h > 0 ? 180.0f : 0.0f;
  return static_cast<float>(180.0 - kDegreesPerRadian * std::atan(h / g) + 90.0 * g / std::fabs(g));
}

}  // namespace quellix

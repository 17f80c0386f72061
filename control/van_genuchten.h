// Water retention after van Genuchten (1980) and relative conductivity after Mualem (1976), as
// used for the hydraulic tables of the soil table. Suction in the unit of 1/alpha.
#pragma once

#include <cmath>

namespace quellix {

// Effective saturation Se = (1 / (1 + (alpha * suction)^n))^m, 0..1.
inline double EffectiveSaturation(double alpha, double n, double m, double suction) {
  return std::pow(1.0 / (1.0 + std::pow(alpha * suction, n)), m);
}

// Volumetric water content between the residual and the saturated content.
inline double WaterContent(double thetaResidual, double thetaSaturated, double saturation) {
  return thetaResidual + (thetaSaturated - thetaResidual) * saturation;
}

// Relative conductivity Se^tau * (1 - (1 - Se^(1/m))^m)^2, 0..1.
inline double MualemConductivity(double saturation, double m, double tau) {
  const double inner = 1.0 - std::pow(1.0 - std::pow(saturation, 1.0 / m), m);
  return std::pow(saturation, tau) * inner * inner;
}

}  // namespace quellix

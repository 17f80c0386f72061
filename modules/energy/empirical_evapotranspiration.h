// Potential evapotranspiration of daily steps by the single-layer empirical formulas of HAMON,
// WENDLING and HAUDE, mm per step. Pure functions.
#pragma once

#include <algorithm>
#include <cmath>

#include "framework/modelobject.h"
#include "modules/energy/penman_monteith.h"

namespace quellix {

// The monthly factor of a day, linear between the middles of the months: factors[0..13] hold
// December, January..December, January. monthDays: days of the month (February 28).
inline double MonthlyFactorOfDay(const float* factors, int day, int month, int monthDays) {
  if (day <= 15) {
    return modelobject::LinearInterpolate(1, factors[month - 1], monthDays, factors[month],
                                          day + 15);
  }
  return modelobject::LinearInterpolate(1, factors[month], monthDays, factors[month + 1], day - 15);
}

// HAMON: factor x 0.1651 x (day length / 12 h) x the saturated vapour density 216.7 es / T(K).
inline double HamonEvapotranspiration(double factor, double dayShare, float temperature) {
  return factor * 0.1651 * 2 * dayShare * 216.7 * SatVapPress(temperature) / (temperature + 273.3);
}

// WENDLING: global radiation in J/cm2 (Wh/m2 x 0.36) with albedo, and the coast factor fk.
inline double WendlingEvapotranspiration(double globalRadiation /* Wh/m2 per step */, double albedo,
                                         double coastFactor, double temperature) {
  return (globalRadiation * 0.36 * (1.1 - albedo) + 93 * coastFactor) * (temperature + 22) /
         (150 * (temperature + 123));
}

inline constexpr double kHaudeLimit = 7;  // mm per day

// Saturation vapour pressure of HAUDE's formula, hPa: over water from 0 degC, over ice below.
inline double HaudeSaturationPressure(double temperature) {
  if (temperature >= 0) return 6.11 * std::exp(17.62 * temperature / (243.12 + temperature));
  return 6.11 * std::exp(22.46 * temperature / (272.46 + temperature));
}

// HAUDE: the monthly factor fh times the saturation deficit at 14 h, at most 7 mm. The humidity
// term is 1 - relative humidity when that is given (relativeHumidity >= 0 then), else from the
// vapour pressure, held to 0..1.
inline double HaudeEvapotranspiration(double factor, double temperature14, bool humidityGiven,
                                      double relativeHumidity14, double vaporPressure14) {
  const double es = HaudeSaturationPressure(temperature14);
  double dryness = 0;
  if (humidityGiven) {
    dryness = 1 - relativeHumidity14;
  } else {
    const double ratio = vaporPressure14 / es;
    dryness = ratio < 0 ? 1 : (ratio > 1 ? 0 : 1 - ratio);
  }
  return std::min(dryness * es * factor, kHaudeLimit);
}

}  // namespace quellix

// Rain/snow partition, snow melt, refreezing, liquid water holding, snow albedo, glacier melt and
// the linear glacier reservoirs: the formulas of one cell and one step, without grids or I/O.
// Water in mm, fluxes in mm per step, temperatures in degrees C, stepsPerDay = 1440 / interval.
#pragma once

#include <algorithm>
#include <cmath>

namespace quellix {

// Day of the year with February of 28 days (1 March is day 60, 31 December day 365).
inline int SeasonalDayOfYear(int day, int month) {
  static constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int m = std::clamp(month, 1, 12);
  return kDaysBefore[m] + day;
}

// Seasonal coefficient: mean + halfAmplitude sin((d - 80) 2 pi / 365), in single precision; largest
// on day 171, smallest on day 354.
inline float SeasonalFactor(float mean, float halfAmplitude, int dayOfYear) {
  constexpr float kAngularStep = 0.017214205f;  // 2 pi / 365
  constexpr float kPhase = -80.0f;               // days
  return mean + halfAmplitude * std::sin((static_cast<float>(dayOfYear) + kPhase) * kAngularStep);
}

// Saturation vapour pressure over ice, hPa (Magnus form over ice).
inline float SatVapPressIce(float temperature) {
  return static_cast<float>(6.1078 * std::exp(21.874 * temperature / (temperature + 265.5)));
}

// Share 0..1 of the precipitation that falls as snow: all snow up to T0R - transzone, all rain
// above T0R + transzone, linear in between.
inline float SnowShare(float temperature, float rainSnowThreshold, float transzone) {
  if (temperature > rainSnowThreshold + transzone) return 0;
  if (temperature <= rainSnowThreshold - transzone) return 1;
  return (rainSnowThreshold + transzone - temperature) / (2 * transzone);
}

struct SnowMeltParameters {
  int method = 1;          // 1 degree-day, 2 with wind, 3 and 4 with radiation and rain terms
  float meltThreshold = 0;  // T0
  float c0 = 0;             // mm / (degree day), method 1
  float c1 = 0;             // mm / (degree day), methods 2 to 4
  float c2 = 0;             // mm / (degree day m/s), wind term of methods 2 to 4
  float stepsPerDay = 1;
};

// Potential melt of a step with snow on the cell and temperature above T0, mm. Methods 3 and 4 use
// the energy balance of rain on snow when the step's precipitation exceeds 2.4 mm per day (it can
// be negative with dry air), else the seasonal radiation melt factor scaled by
// radiationFactor = (1 + terrain correction) / 2. Method 3 takes the air as saturated over ice,
// method 4 (and any value above it) the cell's vapour pressure (hPa).
inline float PotentialSnowMelt(const SnowMeltParameters& p, float temperature,
                               float precipitation, float windSpeed, float vapourPressure,
                               float radiationMeltFactor, float radiationFactor) {
  const float spd = p.stepsPerDay;
  const float excess = temperature - p.meltThreshold;
  switch (p.method) {
    case 1:
      return p.c0 * excess / spd;
    case 2:
      return (p.c1 + p.c2 * windSpeed) * excess / spd;
    default: {
      if (precipitation > 2.4f / spd) {
        const float k = p.c1 + p.c2 * windSpeed;
        const float e = p.method == 3 ? SatVapPressIce(temperature) : vapourPressure;
        return 1.2f * temperature / spd + k * temperature / spd +
               k * (e - 6.11f) / (0.662f * spd) + 0.0125f * precipitation * temperature;
      }
      return radiationMeltFactor * radiationFactor * excess / spd;
    }
  }
}

struct SnowStorage {
  float solid = 0;   // S, mm
  float liquid = 0;  // W, mm
};

// Refreezing at T <= T0 (methods above 2): R = weight |CRFR RMF (T - T0) / spd| moves from W to S,
// all of W when W < R.
inline void Refreeze(SnowStorage& snow, float refreezingCoefficient, float radiationMeltFactor,
                     float temperature, float meltThreshold, float stepsPerDay, float weight) {
  const float refrozen = weight * std::fabs(refreezingCoefficient * radiationMeltFactor *
                                            (temperature - meltThreshold) / stepsPerDay);
  if (snow.liquid >= refrozen) {
    snow.liquid -= refrozen;
    snow.solid += refrozen;
  } else {
    snow.solid += snow.liquid;
    snow.liquid = 0;
  }
}

// Liquid water the cover holds: S x CWH, truncated to whole mm.
inline float HoldingCapacity(float solid, float holdingFraction) {
  return std::trunc(solid * holdingFraction);
}

struct SnowRelease {
  float outflow = 0;      // water leaving the cover, mm
  float meltOutflow = 0;  // the same when snow melted in the step, else 0
  float melt = 0;         // L, applied to the storages
};

// Applies the potential melt (at most S; a negative melt refreezes at most W, so W stays >= 0)
// and lets what exceeds the holding capacity leave the cover.
inline SnowRelease MeltAndRelease(SnowStorage& snow, float potentialMelt, float holdingFraction) {
  SnowRelease release;
  release.melt = std::max(std::min(potentialMelt, snow.solid), -snow.liquid);
  snow.liquid += release.melt;
  snow.solid -= release.melt;
  const float capacity = HoldingCapacity(snow.solid, holdingFraction);
  if (snow.liquid > capacity) {
    release.outflow = snow.liquid - capacity;
    if (release.melt > 0) release.meltOutflow = release.outflow;
    snow.liquid = capacity;
  }
  return release;
}

// Albedo of a snow cover of the given age (days): decays from fresh to old snow, faster above 0 C.
inline float SnowAlbedo(float oldSnowAlbedo, float freshSnowAlbedo, float snowAgeDays,
                        float temperature) {
  const double rate = temperature <= 0 ? 0.12 : 0.05;  // per day
  return static_cast<float>(oldSnowAlbedo + (freshSnowAlbedo - oldSnowAlbedo) *
                                                std::exp(-rate * snowAgeDays));
}

// Degree-day melt of snow, ice or firn on a glacier cell, mm per step: method 1 ddf (T - T0) / spd
// (ddf in mm / (degree day)); method 2 (MF / spd + A G) (T - T0) with G the step's global
// radiation (Wh/m2) and A its seasonal coefficient.
inline float GlacierMelt(int glacierMethod, float degreeDayFactor, float meltFactor,
                         float radiationCoefficient, float globalRadiation, float temperature,
                         float meltThreshold, float stepsPerDay) {
  const float excess = temperature - meltThreshold;
  if (glacierMethod == 1) return excess * degreeDayFactor / stepsPerDay;
  return (meltFactor / stepsPerDay + radiationCoefficient * globalRadiation) * excess;
}

// One step of a linear reservoir with recession constant k (steps): Q k steps after Q0 with a
// constant input q is q + (Q0 - q) exp(-k / recession). A constant of 0 retains nothing.
inline float LinearReservoir(float content, double input, float recessionSteps) {
  const double kept = recessionSteps > 0 ? std::exp(-1.0 / recessionSteps) : 0.0;
  return static_cast<float>(content * kept + (1 - kept) * input);
}

}  // namespace quellix

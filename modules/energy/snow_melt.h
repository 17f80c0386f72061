// Rain/snow partition, snow melt, refreezing, liquid water holding, snow albedo, glacier melt and
// the linear glacier reservoirs: the formulas of one cell and one step, without grids or I/O.
// Water in mm, fluxes in mm per step, temperatures in degrees C, stepsPerDay = 1440 / interval.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "control/grid_codes.h"
#include "framework/cell_facts.h"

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

// A cell holds a snow cover when its total storage exceeds this, mm.
inline constexpr float kSnowCoverThreshold = 5;
// Precipitation of a step that counts as fresh snow, mm.
inline constexpr float kFreshSnowThreshold = 1;

// What a cell is to the snow step: a snow cell or a glacier cell of bare ice or of firn.
enum class SnowCellKind { kSnow, kIce, kFirn };

// What the step takes a cell for, as its zone, lake code and ice/firn code fix it: outside the
// catchment, a snow cell, a snow cell of a lake (all its precipitation is rain in the steps its
// lake holds water), or a glacier cell of bare ice or of firn.
enum class SnowCellClass : std::uint8_t { kOutside, kSnow, kLake, kIce, kFirn };

// A lake cell of the snow step: lakes on (the lake switch, with the lake codes and a ponding grid)
// and a lake code above 0. Whether its lake holds water is the ponding of the step (above 0).
inline bool SnowLakeCell(float lakeCode, bool lakesOn) { return lakesOn && lakeCode > 0; }

// Outside > glacier (1 ice, 2 firn) > lake > snow; a code the run has no grid for is not a number
// and names no glacier and no lake. The soil module's classes look alike but follow its own rule,
// a lake code of 1 or more and the lake before the glacier: there a lake cell's water goes to the
// lake's ponding whatever its ice, and its codes are the lakes' numbers. Here the glacier path
// takes no lake test at all, and the rain of a lake is the snow's own test of a code above 0.
inline SnowCellClass SnowCellClassOf(const CellFact& fact, float nodata, bool lakesOn) {
  if (fact.zone == nodata) return SnowCellClass::kOutside;
  if (IsGlacierCell(fact.iceFirn)) {
    return fact.iceFirn == 2.0f ? SnowCellClass::kFirn : SnowCellClass::kIce;
  }
  return SnowLakeCell(fact.lakeCode, lakesOn) ? SnowCellClass::kLake : SnowCellClass::kSnow;
}

// The state grids of a cell, read before and written back after the step.
struct SnowCellState {
  float solid = 0;   // S, mm
  float liquid = 0;  // W, mm
  float age = 0;     // snow age, days
};

struct SnowCellInput {
  SnowCellKind kind = SnowCellKind::kSnow;
  float T = 0;                // day temperature, C
  float nightT = 0;           // night temperature, C (snow cells of steps longer than 12 hours)
  float P = 0;                // precipitation, mm per step
  float windSpeed = 0;        // m/s (0 without the grid)
  float vapourPressure = 0;   // hPa (0 without the grid)
  float radiationFactor = 1;  // (1 + terrain correction) / 2, no unit; 1 without the correction
  float globalRadiation = 0;  // G, Wh/m2 (glacier method 2, else 0)
  bool pondedLake = false;    // lake cell with ponded water: all precipitation is rain
};

// Settings and seasonal values of the step, the same for every cell.
struct SnowStepParameters {
  SnowMeltParameters melt;  // method, T0, C0..C2, steps per day
  int method = 1;           // snow method 1..4
  float T0R = 0;            // rain/snow threshold, C
  float transzone = 0;      // half width of the transition, degrees
  float T0 = 0;             // melt threshold, C
  float CWH = 0;            // liquid water holding capacity, fraction of S
  float CRFR = 0;           // refreezing coefficient, no unit
  float RMF = 0;            // seasonal radiation melt factor, mm / (degree day)
  float ALBsnow_min = 0;    // albedo of old snow, 0..1
  float ALBsnow_max = 0;    // albedo of fresh snow, 0..1
  int glacierMethod = 1;    // 1 degree-day, 2 with radiation term
  float DDFice = 0;         // degree-day factors of ice, firn and snow, mm / (degree day)
  float DDFfirn = 0;
  float DDFsnow = 0;
  float MF = 0;             // mm / (degree day), glacier method 2
  float Asnow = 0;          // seasonal radiation coefficients of glacier method 2,
  float Aice = 0;           // mm / (degree Wh/m2)
  float stepsPerDay = 1;    // 1440 / interval in minutes, per day
  bool dayAndNight = false;  // the step (longer than 12 hours) has a night and a day part
  float nightShare = 0;      // shares 0..1 of the step, adding up to 1
  float daylightShare = 1;
};

struct SnowCellResult {
  float outflow = 0;      // water leaving the cover, mm per step
  float meltOutflow = 0;  // the same when snow melted in the step, else 0
  float snowRate = 0;     // precipitation stored as snow, mm per step
  float rainRate = 0;     // precipitation stored as rain, mm per step
  float firnMelt = 0;     // glacier cells, mm per step
  float iceMelt = 0;      // glacier cells, mm per step
  float daysSnow = 0;     // days of snow cover in the step
  float total = 0;        // S + W, mm
  bool cover = false;     // S + W above the cover threshold: the albedo is the snow's
  float albedo = 0;       // snow albedo 0..1 when cover, else left to the land use
};

// Partition, accumulation and refreezing of one part of a step at temperature T (weight = the
// part's share of the step); returns weight x the potential melt of that part, mm.
inline float SnowPartMelt(SnowStorage& snow, const SnowCellInput& in, const SnowStepParameters& p,
                          float T, float weight, float& snowShare) {
  const float P = in.P;
  const float s = in.pondedLake ? 0.0f : SnowShare(T, p.T0R, p.transzone);
  snowShare = s;
  snow.solid += weight * s * P;
  snow.liquid += weight * (1 - s) * P;
  float melt = 0;
  if (T <= p.T0) {
    if (p.method > 2) Refreeze(snow, p.CRFR, p.RMF, T, p.T0, p.stepsPerDay, weight);
  } else if (snow.solid > 0) {
    melt = weight * PotentialSnowMelt(p.melt, T, P, in.windSpeed, in.vapourPressure, p.RMF,
                                      in.radiationFactor);
  }
  return melt;
}

// Snow days, snow age and, under a cover, the snow albedo, by the day temperature.
inline void SnowCoverUpdate(SnowCellState& s, const SnowCellInput& in, const SnowStepParameters& p,
                            SnowCellResult& out) {
  const float T = in.T;
  const float storage = s.solid + s.liquid;
  const bool cover = storage > kSnowCoverThreshold;
  out.daysSnow = cover ? 1 / p.stepsPerDay : 0.0f;
  if (T <= p.T0R + p.transzone && in.P > kFreshSnowThreshold && cover) {
    s.age = 0;
  } else {
    s.age += 1 / p.stepsPerDay;
  }
  out.cover = cover;
  if (cover) out.albedo = SnowAlbedo(p.ALBsnow_min, p.ALBsnow_max, s.age, T);
  out.total = storage;
}

// Snow cells: a step longer than 12 hours has a night part (night temperature) and a day part.
inline void SnowPathStep(SnowCellState& s, const SnowCellInput& in, const SnowStepParameters& p,
                         SnowCellResult& out) {
  const float P = in.P;
  SnowStorage snow{s.solid, s.liquid};
  float melt = 0;
  if (p.dayAndNight) {
    float nightSnowShare = 0;
    float daySnowShare = 0;
    melt = SnowPartMelt(snow, in, p, in.nightT, p.nightShare, nightSnowShare);
    melt += SnowPartMelt(snow, in, p, in.T, p.daylightShare, daySnowShare);
    // The rates report what the night and the day part put into the stores (the same products
    // as the accumulation), not the day's share applied to the whole precipitation: snowfall and
    // rain then add up to the precipitation and the snow balance closes from the rates.
    out.snowRate = p.nightShare * nightSnowShare * P + p.daylightShare * daySnowShare * P;
    out.rainRate =
        p.nightShare * (1 - nightSnowShare) * P + p.daylightShare * (1 - daySnowShare) * P;
  } else {
    float share = 0;
    melt = SnowPartMelt(snow, in, p, in.T, 1, share);
    out.snowRate = P * share;
    out.rainRate = (1 - share) * P;
  }
  const SnowRelease release = MeltAndRelease(snow, melt, p.CWH);
  s.solid = snow.solid;
  s.liquid = snow.liquid;
  out.outflow = release.outflow;
  out.meltOutflow = release.meltOutflow;
}

// Glacier cells: no lake test, no night part, no refreezing; snow melts by the glacier
// coefficients, bare ice and firn melt only in steps that begin without solid snow.
inline void GlacierPathStep(SnowCellState& s, const SnowCellInput& in, const SnowStepParameters& p,
                            SnowCellResult& out) {
  const float T = in.T;
  const float P = in.P;
  const float G = in.globalRadiation;
  const bool firn = in.kind == SnowCellKind::kFirn;
  const float share = SnowShare(T, p.T0R, p.transzone);
  out.snowRate = P * share;
  out.rainRate = (1 - share) * P;
  SnowStorage snow{s.solid + share * P, s.liquid + (1 - share) * P};
  SnowRelease release;
  if (T > p.T0) {
    const float spd = p.stepsPerDay;
    if (snow.solid > 0) {
      const float melt = GlacierMelt(p.glacierMethod, p.DDFsnow, p.MF, p.Asnow, G, T, p.T0, spd);
      release = MeltAndRelease(snow, melt, p.CWH);
      if (firn) {
        out.firnMelt = release.outflow;
        release.outflow = 0;
        release.meltOutflow = 0;
      }
    } else if (firn) {
      out.firnMelt = GlacierMelt(p.glacierMethod, p.DDFfirn, p.MF, p.Asnow, G, T, p.T0, spd);
    } else {
      out.iceMelt = GlacierMelt(p.glacierMethod, p.DDFice, p.MF, p.Aice, G, T, p.T0, spd);
    }
  }
  s.solid = snow.solid;
  s.liquid = snow.liquid;
  out.outflow = release.outflow;
  out.meltOutflow = release.meltOutflow;
}

// One step of a cell: its path by kind, then snow days, snow age and albedo. Only glacier cells
// form ice and firn melt (0 on snow cells).
inline void SnowCellStep(SnowCellState& s, const SnowCellInput& in, const SnowStepParameters& p,
                         SnowCellResult& out) {
  if (in.kind == SnowCellKind::kSnow) {
    SnowPathStep(s, in, p, out);
  } else {
    GlacierPathStep(s, in, p, out);
  }
  SnowCoverUpdate(s, in, p, out);
}

// One step of a linear reservoir with recession constant k (steps): Q k steps after Q0 with a
// constant input q is q + (Q0 - q) exp(-k / recession). A constant of 0 retains nothing.
inline float LinearReservoir(float content, double input, float recessionSteps) {
  const double kept = recessionSteps > 0 ? std::exp(-1.0 / recessionSteps) : 0.0;
  return static_cast<float>(content * kept + (1 - kept) * input);
}

}  // namespace quellix

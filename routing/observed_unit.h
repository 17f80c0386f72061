// What the means of a gauge over the steps compared say of its observed file's unit. The file is
// read as mm per step over the area the subbasin drains; a file in m3/s holds f times its mm,
// f = A / (0.06 dt) m3/s per mm per step (A in km2, dt in minutes: 0.31 for 26 km2 in daily
// steps, 7.3 in hourly ones). A mean cannot tell that factor from a model that routes as much
// more or less: a freshly started model routes up to half as much again in its first weeks, so
// nothing is judged over fewer than 30 days, and where f lies within a factor of 3 of 1 both
// readings are named, the unit and the model.
#pragma once

#include <cmath>

namespace quellix {

struct GaugeMeans {
  double observed = 0;   // mean observed value as read, mm per step
  double routed = 0;     // mean routed discharge, mm per step
  double routedM3s = 0;  // the same in m3/s, as the statistics convert it
  double steps = 0;      // steps compared
  double stepMinutes = 0;
};

enum class GaugeReading {
  kNothing,
  // The observed file is asked about as m3/s: its mean lies nearer to the routed m3/s than to
  // the routed mm, which lie more than a factor of 3 apart; kUnitApart where the observed and
  // the routed mm lie more than a factor of 5 apart as well.
  kUnitApart,
  kUnitNearer,
  // Nearer to the routed m3/s, where those lie within a factor of 1.5 .. 3 of the routed mm:
  // the file in m3/s, or the model that far off.
  kUnitOrModel,
  // The observed and the routed mm more than a factor of 5 apart, which the m3/s do not
  // explain: the model far off, or the file in another unit.
  kFarOff,
};

inline constexpr double kJudgedDays = 30;
inline constexpr double kFarApart = 5;
inline constexpr double kUnitsTold = 3;
// Units closer than this are not told apart at all.
inline constexpr double kUnitsAlike = 1.5;

inline GaugeReading ReadGauge(const GaugeMeans& m) {
  if (!(m.steps * m.stepMinutes >= kJudgedDays * 1440)) return GaugeReading::kNothing;
  const bool apart = !(m.observed <= kFarApart * m.routed && m.routed <= kFarApart * m.observed);
  if (m.observed > 0 && m.routed > 0 && m.routedM3s > 0) {
    // Distances by ratio.
    const double fromMm = std::fabs(std::log(m.observed / m.routed));
    const double fromM3s = std::fabs(std::log(m.observed / m.routedM3s));
    const double units = std::fabs(std::log(m.routedM3s / m.routed));
    if (fromM3s < fromMm && units > std::log(kUnitsAlike)) {
      if (units <= std::log(kUnitsTold)) return GaugeReading::kUnitOrModel;
      return apart ? GaugeReading::kUnitApart : GaugeReading::kUnitNearer;
    }
  }
  return apart ? GaugeReading::kFarOff : GaugeReading::kNothing;
}

}  // namespace quellix

// Global radiation and relative sunshine duration of a step, each derived from the other where
// only one is measured: the clear-sky radiation of the step from the sun's path, the cubic
// relations of the radiation ratio to the sunshine (CG) and of the sunshine to the radiation
// ratio (CS, zero below the threshold x0), and the terrain correction of the direct part.
// Pure functions. Radiation in Wh/m2 per step, sunshine as a fraction 0..1.
#pragma once

#include <algorithm>
#include <cmath>

#include "framework/sun_geometry.h"

namespace quellix {

// Real roots of x^2 + p x + q = 0, the smaller first; returns how many (2, 1 for a double root,
// 0 with both roots 0).
inline int SolveQuadratic(float p, float q, float& root1, float& root2) {
  const float d = p * p / 4 - q;
  if (d > 0) {
    root1 = -p / 2 - std::sqrt(d);
    root2 = -p / 2 + std::sqrt(d);
    return 2;
  }
  if (d == 0) {
    root1 = root2 = -p / 2;
    return 1;
  }
  root1 = root2 = 0;
  return 0;
}

enum class ThresholdResult { Found, NoLinearRelation, NoRootInRange };

// The sunshine threshold x0 of the relation S(x) = CS0 + CS1 x + CS2 x^2 + CS3 x^3: for a cubic
// the turning point in 0..1, for a quadratic its root in 0..1 (the larger when both are), for a
// line its root, which must lie in 0..1.
inline ThresholdResult SunshineThreshold(const float cs[4], float& x0) {
  auto inRange = [](float x) { return x >= 0 && x <= 1; };
  float root1 = 0;
  float root2 = 0;
  int roots = 0;
  if (cs[3] != 0) {
    roots = SolveQuadratic(2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]), root1, root2);
  } else if (cs[2] != 0) {
    roots = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], root1, root2);
  } else if (cs[1] != 0) {
    x0 = -cs[0] / cs[1];
    return inRange(x0) ? ThresholdResult::Found : ThresholdResult::NoRootInRange;
  } else {
    return ThresholdResult::NoLinearRelation;
  }
  if (roots == 2 && inRange(root2)) {
    x0 = root2;
  } else if (roots >= 1 && inRange(root1)) {
    x0 = root1;
  } else {
    return ThresholdResult::NoRootInRange;
  }
  return ThresholdResult::Found;
}

inline constexpr int kMaxSubSteps = 24;
inline constexpr double kAirMassPressureRatio = 970.0 / 1013.0;
inline constexpr double kLowSunSine = 0.017;   // sun about 1 degree above the horizon
inline constexpr double kRadiationCap = 1260;  // W/m2 of daylight

// The daylight hours of a step split into m sub-steps of about an hour (at most 24).
struct SubSteps {
  int count = 0;
  float length = 0;  // hours
};

inline SubSteps DaylightSubSteps(double intervalMinutes, double dayShare) {
  const double daylight = intervalMinutes / 60 * dayShare;
  const int count = std::clamp(static_cast<int>(std::ceil(daylight - 0.001)), 1, kMaxSubSteps);
  return SubSteps{count, static_cast<float>(daylight / count)};
}

// Atmospheric transmission of the day, a cosine over the year.
inline float Transmission(float mean, float amplitude, int day, int month) {
  const float angle = static_cast<float>(2 * 3.141592653 * ((month - 1) * 30.5 + 10 + day) / 365);
  return static_cast<float>(mean + amplitude * std::cos(angle));
}

// Clear-sky radiation of the step from the sines of the sun elevation at the middle of sub-steps
// 1..count (sines[1..count]); none when the sun is too low at the middle sub-step. A sub-step
// with the sun not above the horizon adds nothing.
inline float ClearSkyRadiation(const float* sines, SubSteps steps, float transmission) {
  if (sines[steps.count / 2 + 1] <= kLowSunSine) return 0;
  double sum = 0;
  for (int i = 1; i <= steps.count; ++i) {
    const double sine = sines[i];
    if (sine <= 0) continue;
    sum +=
        kSolarConstant * steps.length * std::pow(transmission, kAirMassPressureRatio / sine) * sine;
  }
  return static_cast<float>(sum);
}

// What a step knows for the radiation relations of its cells.
struct StepRadiation {
  bool radiationGiven = false;  // global or net radiation input
  bool sunshineGiven = false;
  bool night = false;
  float cg[4] = {};
  float cs[4] = {};
  float threshold = 0;  // x0
  float clearSky = 0;   // RGclear of the step
  double cap = 0;       // 1260 x interval hours x day share
};

struct CellRadiation {
  double sunshine = 0;  // S
  float ratio = 0;      // d: radiation over clear-sky radiation, 0 at night
  float corrected = 0;  // AspectCorrectedGlobalRadiation
  bool overwriteInput = false;
  float correctedInput = 0;    // the radiation input after the terrain factor
  bool sunshineKnown = false;  // false at night: SSDTemp holds nodata
};

// factor: the terrain factor of the cell, or null without a correction. radiation and sunshine
// are the cell's inputs where given; nightSunshine the mean sunshine of the cell's zone.
inline CellRadiation RelateRadiation(const StepRadiation& step, float radiation, float sunshine,
                                     const float* factor, double nightSunshine) {
  CellRadiation cell;
  if (step.night) {
    cell.sunshine = nightSunshine;
    return cell;
  }
  const float* cg = step.cg;
  const float* cs = step.cs;
  if (step.sunshineGiven) {
    const double s = sunshine;
    cell.sunshine = s;
    const double variable = cg[1] * s + cg[2] * s * s + cg[3] * s * s * s;
    cell.ratio = static_cast<float>(cg[0] + variable);
    if (!step.radiationGiven) {
      cell.corrected = factor != nullptr
                           ? static_cast<float>(step.clearSky * (cg[0] + *factor * variable))
                           : cell.ratio * step.clearSky;
    }
  } else if (step.radiationGiven) {
    if (step.clearSky > 0) {
      const double x = radiation / step.clearSky;
      cell.ratio = static_cast<float>(x);
      if (x > step.threshold) {
        cell.sunshine = std::clamp(cs[0] + cs[1] * x + cs[2] * x * x + cs[3] * x * x * x, 0.0, 1.0);
      }
    }
  }
  if (step.radiationGiven) {
    if (factor != nullptr) {
      cell.correctedInput =
          static_cast<float>(radiation * (1 + (1 - cg[0]) * cell.sunshine * (*factor - 1)));
      cell.corrected = cell.correctedInput;
      cell.overwriteInput = true;
    } else {
      cell.corrected = radiation;
    }
  }
  cell.sunshineKnown = true;
  if (cell.corrected > step.cap) cell.corrected = static_cast<float>(step.cap);
  return cell;
}

}  // namespace quellix

// Infiltration excess of one cell over one step: the time to saturation of the surface for a
// constant input P above the saturated conductivity K (ponding time after Mein and Larson),
// then an explicit form of the Green-Ampt infiltration for the rest of the step. A share of the
// excess still enters the soil through macropores. Millimetres per step, single precision.
#pragma once

#include <cmath>

namespace quellix {

// Fillable porosity of a cell, 0..1: the unfilled share of the deficit's drainable pores plus
// the unfilled root zone over the root depth (m).
inline float FillablePorosity(float SD, float SUZ, float drainablePorosity, float SB, float nFK,
                              float rootDepth) {
  float porosity = SD > 0 ? (1 - SUZ / SD) * drainablePorosity : 0.0f;
  if (rootDepth > 0) porosity = porosity + (1 - SB) * nFK * 0.001f / rootDepth;
  return porosity;
}

struct InfiltrationCell {
  float INFEX = 0;  // infiltration excess, mm per step
  float W = 0;      // water that enters the soil, mm per step
  float SATT = 0;   // 1 when the surface is saturated at the end of the step
};

// P: water input, K: saturated conductivity, FP: fillable porosity, suction (mm), macropore
// share f; saturated: the surface was saturated at the end of the previous step.
inline InfiltrationCell InfiltrationStep(float P, float K, float FP, float suction,
                                         float macroporeShare, bool saturated) {
  InfiltrationCell cell;
  cell.W = P;
  if (P <= K || K <= 0 || FP <= 0) return cell;
  const float S = suction * FP;
  float ts = 0;  // saturation time, steps
  float M = 1;   // rest of the step with a saturated surface
  if (!saturated) {
    ts = (S / P) / (P / K - 1);
    if (ts > 1) return cell;
    M = 1 - ts;
  }
  const float Kts = K * M;
  const float Pts = P * ts;
  float F = std::sqrt(Pts * Pts + (2 * S + Pts) * Kts + Kts * Kts / 4) + Kts / 2;
  if (F > P) F = P;
  cell.INFEX = (P - F) * (1 - macroporeShare);
  cell.W = F + (P - F) * macroporeShare;
  cell.SATT = 1;
  return cell;
}

}  // namespace quellix

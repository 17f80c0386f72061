// The per-subbasin parameters of the soil module and their conversion from the units of the
// control file into those of the step (dt in minutes).
#pragma once

#include <cmath>
#include <vector>

namespace quellix {

// Index 1..n is the subbasin in ascending code order; index 0 is unused (0).
struct SoilParameters {
  std::vector<float> code;       // subbasin code
  std::vector<float> m;          // recession of the saturated zone, mm
  std::vector<float> Tkorr;      // transmissivity scaling of the saturated zone
  std::vector<float> Kkorr;      // transmissivity scaling of the unsaturated zone
  std::vector<float> k_ELS_QD;   // recession of the direct-runoff store, minutes
  std::vector<float> SHmax;      // largest interflow storage, mm
  std::vector<float> k_ELS_QI;   // share of the interflow storage kept over one step
  std::vector<float> k_ELS_QBB;  // recession of the delayed base-flow store, minutes
  std::vector<float> alpha;      // delayed base-flow coefficient, per step
  std::vector<float> QBBini;     // delayed base flow, mm per step (the step's QBB)
  std::vector<float> SUZini;     // initial interflow storage, mm
  std::vector<float> SDini;      // initial saturation deficit, share of nFK
  std::vector<float> Pgrenz;     // macropore threshold, mm per step
  std::vector<float> Rrueck;     // reinfiltration factor
  std::vector<float> QDsnow;     // share of snowmelt that runs off at the surface
};

// Recession constant in minutes from hours; below 0.001 h (0 and negative too) 60 minutes.
inline float RecessionMinutes(float hours) { return hours < 0.001f ? 60.0f : hours * 60.0f; }

// Share of a linear store kept over one step of dtMinutes for a recession of kMinutes.
inline float StoreKeptPerStep(float kMinutes, float dtMinutes) {
  return std::exp(-dtMinutes / kMinutes);
}

// Per hour to per step.
inline float PerStep(float perHour, float dtMinutes) { return perHour * dtMinutes / 60.0f; }

// Macropore threshold of a one-hour step scaled to a step of dtMinutes: P (dt/60)^0.6.
inline float MacroporeThreshold(float hourlyThreshold, float dtMinutes) {
  return hourlyThreshold * std::pow(dtMinutes / 60.0f, 0.6f);
}

// Saturated conductivity in metres per second to millimetres per step.
inline float ConductivityPerStep(float metresPerSecond, float dtMinutes) {
  return metresPerSecond * (dtMinutes * 60000.0f);
}

// Base flow at a saturation deficit of 0, mm per step: e^(ln(dt 60 000 000 Tkorr) - lambda).
inline float BaseFlowAtSaturation(float dtMinutes, float Tkorr, double lambda) {
  return static_cast<float>(std::exp(std::log(dtMinutes * 60000000.0 * Tkorr) - lambda));
}

// Flow-time zone of a flow time in seconds: ceil(t / 60 / dt); a flow time of 0 is zone 1.
inline double FlowTimeZone(double seconds, double dtMinutes) {
  const double zone = std::ceil(seconds / 60.0 / dtMinutes);
  return zone < 1 ? 1 : zone;
}

}  // namespace quellix

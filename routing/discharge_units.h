// A discharge in m3/s and the same water as mm per step over an area, dt being the step in
// minutes and the area in km2: 1 m3/s for 1 minute is 60 m3, 0.06 mm over 1 km2.
#pragma once

namespace quellix {

// mm per step over area of a discharge Q.
inline double ConvertM3sToMm(double Q, double area, double dt) { return Q * 0.06 * dt / area; }

// m3/s of q mm per step over area.
inline double ConvertMmToM3s(double q, double area, double dt) {
  return q * area * 16.6666667 / dt;
}

// m3/s that one mm per step over area makes; times q it is ConvertMmToM3s rounded another way,
// the order the discharge statistics have always been written in.
inline double M3sPerMm(double area, double dt) { return area * 16.6666667 / dt; }

}  // namespace quellix

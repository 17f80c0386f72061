// Level/volume table of a lake: water levels in m descending from the highest level the lake can
// hold, in steps of 0.01 m for the first 4 m, 0.02 m for the next 10 m and 0.05 m below.
#pragma once

#include <cmath>
#include <vector>

namespace quellix {

struct LakeSegments {
  int count[3] = {0, 0, 0};
  double depth[2] = {0, 0};  // m covered by segments 1 and 2
  int total() const { return count[0] + count[1] + count[2]; }
};

// The three segments of a depth range R (m).
inline LakeSegments SplitDepthRange(double R) {
  LakeSegments s;
  if (R >= 4) {
    s.count[0] = 400;
    s.depth[0] = 4;
  } else {
    s.count[0] = static_cast<int>(R / 0.01);
    if (s.count[0] < 1) s.count[0] = 1;
    s.depth[0] = R;
  }
  const double R2 = R - s.depth[0];
  if (R2 >= 10) {
    s.count[1] = 500;
    s.depth[1] = 10;
  } else {
    s.count[1] = static_cast<int>(R2 / 0.02);
    s.depth[1] = R2;
  }
  s.count[2] = static_cast<int>((R2 - s.depth[1]) / 0.05);
  return s;
}

// The levels of the table below top (m), descending.
inline std::vector<double> TableLevels(double top, const LakeSegments& s) {
  std::vector<double> levels;
  levels.reserve(static_cast<std::size_t>(s.total()));
  for (int m = 0; m < s.count[0]; ++m) levels.push_back(top - m * 0.01);
  for (int m = 0; m < s.count[1]; ++m) levels.push_back(top - s.depth[0] - m * 0.02);
  for (int m = 0; m < s.count[2]; ++m) levels.push_back(top - s.depth[0] - s.depth[1] - m * 0.05);
  return levels;
}

// Linear interpolation in a descending table: x is searched in from, the result taken from to.
// The end intervals extrapolate; an interval of equal values gives its upper entry.
inline double InterpolateDescending(const std::vector<double>& from, const std::vector<double>& to,
                                    double x) {
  const int N = static_cast<int>(from.size());
  if (N < 2) return N == 1 ? to[0] : 0.0;
  int lo = 0;
  if (from[1] > x && N - 2 > 0) {
    lo = N - 2;
    for (int k = 1; k <= N - 2; ++k) {
      if (from[k + 1] <= x) {
        lo = k;
        break;
      }
    }
  }
  const int hi = lo + 1;
  const double span = from[lo] - from[hi];
  if (span == 0) return to[lo];
  return ((from[lo] - x) * to[hi] + (x - from[hi]) * to[lo]) / span;
}

}  // namespace quellix

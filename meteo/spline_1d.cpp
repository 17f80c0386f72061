/*
 * Finds the second derivatives of a cubic spline in one forward and one backward pass, and
 * evaluates the spline by walking from a remembered bracket to the one around t. The derivatives
 * must be ready before SplineValue1D is called. It writes the new bracket back to its caller, so a
 * nearby next point costs few steps.
 */
#include "meteo/spline_1d.h"

#include <algorithm>
#include <ostream>

namespace quellix {

namespace {

constexpr double kNaturalEndLimit = 9.9e29;

}  // namespace

void EqualAbscissae(std::ostream& console, const double* x, int low, int high) {
  console << "The two input coordinates " << x[low] << " (index " << low << ") \n"
          << "and " << x[high] << " (index " << high
          << ") for the 1-D-Splineevaluation are the same!\n";
  throw 82;
}

void SplineDerivatives1D(const double* x, const float* y, int first, int last, double firstSlope,
                         double lastSlope, double* y2, double* u) {
  if (last < first) return;
  if (last == first) {
    y2[first] = 0;
    return;
  }
  if (firstSlope > kNaturalEndLimit) {
    y2[first] = 0;
    u[first] = 0;
  } else {
    const double h = x[first + 1] - x[first];
    y2[first] = -0.5;
    u[first] = (3.0 / h) * ((static_cast<double>(y[first + 1]) - y[first]) / h - firstSlope);
  }
  // Forward elimination: until the loop at the end, y2 holds the factor of the next unknown and u
  // the right-hand side. With even spacing sig is 0.5, so after a natural end p is 2 and y2[i] is
  // -0.25.
  for (int i = first + 1; i < last; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    const double slopeChange = (static_cast<double>(y[i + 1]) - y[i]) / (x[i + 1] - x[i]) -
                               (static_cast<double>(y[i]) - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * slopeChange / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0, un = 0;
  if (!(lastSlope > kNaturalEndLimit)) {
    const double h = x[last] - x[last - 1];
    qn = 0.5;
    un = (3.0 / h) * (lastSlope - (static_cast<double>(y[last]) - y[last - 1]) / h);
  }
  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  // This must run downwards, since y2[k + 1] has to be final before it is used for y2[k].
  for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

SplineBracket HuntBracket(const double* x, int n, double t, SplineBracket hint) {
  // A hint left by a longer line must not point past this one.
  int low = std::clamp(hint.low, 0, std::max(n, 0));
  while (low >= 1 && t < x[low]) --low;
  while (low < n && t >= x[low + 1]) ++low;
  // For t at or beyond x[n] this gives n and n + 1, for t below x[1] 0 and 1; SplineValueInBracket
  // takes both as no value.
  int high = low + 1;
  while (high <= n && t > x[high]) ++high;
  return SplineBracket{low, high};
}

bool SplineValue1D(std::ostream& console, const double* x, const float* y, SplineBracket& bracket,
                   const double* y2, int n, double t, float& value, double threshold,
                   float invalid) {
  bracket = HuntBracket(x, n, t, bracket);
  return SplineValueInBracket(console, x, y, bracket, y2, n, t, value, threshold, invalid);
}

void RequireDistinctAbscissae(std::ostream& console, const double* x, int first, int last) {
  for (int i = first + 1; i <= last; ++i) {
    if (x[i] == x[i - 1]) EqualAbscissae(console, x, i - 1, i);
  }
}

}  // namespace quellix

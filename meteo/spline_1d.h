// Cubic splines along one line of the station mesh: the second derivatives of the interpolating
// spline (tridiagonal algorithm, natural or clamped ends) and its value at a point, found from the
// bracket of the previous evaluation. Arrays are indexed from 1 like the mesh lines (element 0 is
// not used). A value below threshold + 0.01 marks a node without value.
#pragma once

#include <iosfwd>

namespace quellix {

// End slope that asks for the natural end (second derivative 0); every slope above 9.9e29 does.
constexpr double kNaturalEndSlope = 1e30;

// Second derivatives y2[first..last] of the cubic spline through (x[i], y[i]), i = first..last;
// the abscissae run strictly up or strictly down. firstSlope and lastSlope are dy/dx at the ends.
// A run of one or two points gets 0 (a straight line). scratch holds at least last + 1 doubles;
// nothing outside first..last of x, y, y2 and scratch is read or written.
void SplineDerivatives1D(const double* x, const float* y, int first, int last, double firstSlope,
                         double lastSlope, double* y2, double* scratch);

// Bracket [low, high] of the last evaluation on a line; the next search starts from it.
struct SplineBracket {
  int low = 1;
  int high = 1;
};

// The bracket of t on nodes 1..n, hunted from hint.low: SplineValue1D's bracket, which depends on
// the abscissae and t alone.
SplineBracket HuntBracket(const double* x, int n, double t, SplineBracket hint);

// The message of two bracket nodes at the same abscissa on console, then code 82.
[[noreturn]] void EqualAbscissae(std::ostream& console, const double* x, int low, int high);

// The cubic between the nodes low and high = low + 1 at t, as float.
inline float SplineBetween(const double* x, const float* y, const double* y2, int low, int high,
                           double t) {
  const double d = x[high] - x[low];
  const double a = (x[high] - t) / d;
  const double b = (t - x[low]) / d;
  return static_cast<float>(a * y[low] + b * y[high] +
                            ((a * a * a - a) * y2[low] + (b * b * b - b) * y2[high]) * (d * d) /
                                6.0);
}

// SplineValue1D in the bracket HuntBracket gave for t.
inline bool SplineValueInBracket(std::ostream& console, const double* x, const float* y,
                                 const SplineBracket& bracket, const double* y2, int n, double t,
                                 float& value, double threshold, float invalid) {
  const int low = bracket.low;
  const int high = bracket.high;
  // high = n + 1 is the end of the line, which has no value.
  const double limit = threshold + 0.01;
  if (low < 1 || low > n || high <= 1 || high > n || y[low] < limit || y[high] < limit) {
    value = invalid;
    return false;
  }
  if (x[high] == x[low]) EqualAbscissae(console, x, low, high);
  value = SplineBetween(x, y, y2, low, high, t);
  return true;
}

// Value at t of the spline through nodes 1..n (x ascending, y2 from SplineDerivatives1D) into
// value. No value (value := invalid, result false) when t lies below x[1] or at or beyond x[n], or
// when a node of the bracket has a value below threshold + 0.01. Two bracket nodes at the same
// abscissa: the message on console and code 82.
bool SplineValue1D(std::ostream& console, const double* x, const float* y, SplineBracket& bracket,
                   const double* y2, int n, double t, float& value, double threshold,
                   float invalid);

// Code 82 with the message of the spline evaluation when two neighbours of x[first..last] have the
// same abscissa (the spline through them would divide by zero).
void RequireDistinctAbscissae(std::ostream& console, const double* x, int first, int last);

}  // namespace quellix

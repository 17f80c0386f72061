/*
 * Turns station and cell coordinates about the grid's lower-left corner and estimates from the
 * stations alone how far their mesh is tilted. One routine does the turning for stations and grid
 * cells, so both land in the same frame and distances between them stay comparable. The mesh
 * estimate gives degrees while the rotations take radians, which is what the conversion between
 * them is for. Stations, rows and columns count from 1, so element 0 of each array is left
 * untouched.
 */
#include "meteo/anisotropy.h"

#include <cmath>
#include <ostream>
#include <vector>

namespace quellix {

float SlopeToRadians(float slopeDegrees) {
  return static_cast<float>(slopeDegrees * kDegreesToRadians);
}

// Works in polar form: the distance from the corner is kept and only the angle is reduced by the
// slope. A point 3 east and 4 north of the corner has distance 5 and angle 0.9273; with a slope of
// 0.9273 it lands 5 east of the corner on its own row.
RotatedPoint RotateAboutCorner(double x, double y, double xll, double yll, double slopeRadians,
                               bool distanceAsFloat) {
  const double dx = x - xll;
  const double dy = y - yll;
  double distance = std::sqrt(dx * dx + dy * dy);
  if (distanceAsFloat) distance = static_cast<float>(distance);
  RotatedPoint p;
  // Points straight above or below the corner take the model's rounded half pi rather than the
  // library's result. The corner itself gets -half pi, which does no harm since its distance is 0.
  if (dx == 0) {
    p.angle = dy > 0 ? kAngleHalfPi : -kAngleHalfPi;
  } else {
    p.angle = std::atan2(dy, dx);
  }
  p.turnedAngle = p.angle - slopeRadians;
  p.x = xll + distance * std::cos(p.turnedAngle);
  p.y = yll + distance * std::sin(p.turnedAngle);
  return p;
}

MeshOrientation DeriveMeshOrientation(const double* x, const double* y, int count) {
  MeshOrientation result;
  if (count < 1) return result;
  constexpr int kNone = -9999;
  std::vector<int> neighbour(count + 1, kNone);
  std::vector<double> distance(count + 1, -9999);

  // Nearest neighbour, but not one that already points back, unless that one is clearly nearer.
  for (int i = 1; i <= count; ++i) {
    int lastPassed = 0;
    double lastPassedSquare = 0;
    for (int j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double q = dx * dx + dy * dy;
      // Until the end of this station's pass distance[i] holds a square, and a negative value
      // means that no neighbour has been accepted yet.
      if (distance[i] < 0 || distance[i] > q) {
        lastPassed = j;
        lastPassedSquare = q;
        // Only stations handled earlier can point back here, so the result depends on the station
        // order. With two stations, 1 takes 2, and 2 then finds only a station that points back
        // and stays without a neighbour.
        if (neighbour[j] != i) {
          neighbour[i] = j;
          distance[i] = q;
        }
      }
    }
    // A rejected candidate still wins if the accepted square exceeds its own by more than 1
    // percent: 100 against 64 passes, since 100 > 64.64. The first test keeps stations that
    // accepted nobody out of this.
    if (distance[i] > 0 && distance[i] > 1.01 * lastPassedSquare) {
      neighbour[i] = lastPassed;
      distance[i] = lastPassedSquare;
    }
    if (distance[i] > 0) distance[i] = std::sqrt(distance[i]);
  }

  // Directions folded to -90..90 degrees, counted in 18 classes of 10 degrees centred on
  // 0, 10, ..., 170 (class 9 holds both 85..90 and -90..-85).
  std::vector<double> direction(count + 1, 0);
  std::vector<int> directionClass(count + 1, -1);
  double histogram[37] = {};
  for (int i = 1; i <= count; ++i) {
    const int j = neighbour[i];
    if (j < 1) continue;
    double theta = std::atan2(y[j] - y[i], x[j] - x[i]);
    // A line between two stations has no sense of direction, so opposite directions must fall on
    // the same angle.
    if (theta > kAngleHalfPi) theta -= kAnglePi;
    if (theta < -kAngleHalfPi) theta += kAnglePi;
    const double delta = theta * 180.0 / kAnglePi;
    direction[i] = delta;
    int k = 0;
    if (!(delta > 355)) {
      // Adding 365 shifts by half a class and keeps the operand positive. For -88 this gives 277,
      // then 27, then class 9; for 88 it gives 93 and also class 9.
      k = static_cast<int>(std::trunc(std::fmod(std::trunc(std::fmod(delta + 365, 360) / 10), 18)));
    }
    directionClass[i] = k;
    histogram[k] += 1;
  }
  int mainClass = 0;
  for (int k = 1; k < 36; ++k) {
    // The strict comparison lets the lower class win a tie.
    if (static_cast<int>(histogram[k]) > static_cast<int>(histogram[mainClass])) mainClass = k;
  }

  double sum = 0;
  int counted = 0;
  for (int i = 1; i <= count; ++i) {
    if (directionClass[i] != mainClass) continue;
    // Brings the members of a class next to each other before averaging, or opposite signs would
    // cancel: -88 becomes 92 beside 88. Class 0 straddles the fold, so there 177 becomes -3.
    double m = std::fmod(direction[i] + 360, 180);
    if (mainClass == 0 && m > 5) m -= 180;
    if (10.0 * mainClass - 5 <= m && m <= 10.0 * mainClass + 5) {
      sum += m;
      ++counted;
    }
  }
  if (counted == 0) return result;
  float slope = static_cast<float>(sum / counted);
  // Exchanges a steep direction for the one at right angles to it: 92 becomes 2 and 60 becomes
  // -30.
  if (slope > 45) slope -= 90;
  if (std::fabs(slope) > 0.001f) {
    result.slopeDegrees = slope;
    // A ratio below 1 is what makes PrepareAnisotropy turn the stations at all.
    result.ratio = 0.995f;
  }
  return result;
}

void RotateGridCoordinates(const float* const* coordX, const float* const* coordY, int rows,
                           int columns, float gridNodata, double xll, double yll,
                           float slopeRadians, float** xRotated, float** yRotated) {
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      // Rotating the nodata value would turn it into an ordinary looking number that later tests
      // for nodata could not recognise.
      if (coordX[r][c] == gridNodata) {
        xRotated[r][c] = gridNodata;
        yRotated[r][c] = gridNodata;
        continue;
      }
      const RotatedPoint p = RotateAboutCorner(coordX[r][c], coordY[r][c], xll, yll, slopeRadians);
      xRotated[r][c] = static_cast<float>(p.x);
      yRotated[r][c] = static_cast<float>(p.y);
    }
  }
}

void PrepareAnisotropy(std::ostream& console, float slopeRadians, float ratio, double xll,
                       double yll, const double* x, const double* y, int count, double* xRotated,
                       double* yRotated, double* distance) {
  // Both checks come before the first write, so the output arrays are unchanged when the code is
  // thrown.
  if (slopeRadians < -kAngleHalfPi || slopeRadians > kAngleHalfPi) {
    console << "anisotropy slope has to range from -90 to +90 degree \n";
    throw 54;
  }
  if (ratio <= 0 || ratio > 1) {
    console << "ratio of anisotropy has to range from +1 to >0 liegen\n";
    throw 54;
  }
  for (int i = 1; i <= count; ++i) {
    if (ratio < 1) {
      const RotatedPoint p = RotateAboutCorner(x[i], y[i], xll, yll, slopeRadians);
      xRotated[i] = p.x;
      yRotated[i] = p.y;
      if (distance != nullptr) distance[i] = std::hypot(x[i] - xll, y[i] - yll);
    } else {
      xRotated[i] = x[i];
      yRotated[i] = y[i];
    }
  }
}

}  // namespace quellix

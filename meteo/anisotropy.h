// Anisotropy of the distance weighting: station and cell coordinates turned about the grid's
// lower-left corner by the negative slope of the ellipse's main axis, so that the main axis lies
// along x (the distance kernels then stretch x differences by b/a), and the orientation of a
// station mesh derived from the directions between neighbouring stations.
#pragma once

#include <iosfwd>

namespace quellix {

// The constants of the model's angle arithmetic (not the exact pi).
constexpr double kAngleHalfPi = 1.570796326795;
constexpr double kAnglePi = 3.14159265359;
constexpr double kDegreesToRadians = 0.017453292519944444;

// Slope in degrees to radians, in single precision as the input holds it.
float SlopeToRadians(float slopeDegrees);

struct RotatedPoint {
  double x = 0;
  double y = 0;
  double angle = 0;        // direction of the point seen from the corner (radians)
  double turnedAngle = 0;  // the same less the slope
};

// (x, y) turned by -slope about (xll, yll). distanceAsFloat rounds the corner distance to float
// first, as the evaluation at a single point does.
RotatedPoint RotateAboutCorner(double x, double y, double xll, double yll, double slopeRadians,
                               bool distanceAsFloat = false);

struct MeshOrientation {
  float slopeDegrees = 0;
  float ratio = 1;  // b/a: 0.995 for a turned mesh, 1 for an axis-aligned one
};

// Slope and b/a of the station mesh from the directions of every station to its nearest neighbour:
// the mean direction of the most frequent 10-degree class (stations 1..count, as read). A station
// without a neighbour it may point to does not count; without any counted station the mesh is
// taken as axis-aligned.
MeshOrientation DeriveMeshOrientation(const double* x, const double* y, int count);

// Rotated cell coordinates over the whole grid (rows 1..rows, columns 1..columns); cells whose
// CoordX is the grid nodata value get it in both grids.
void RotateGridCoordinates(const float* const* coordX, const float* const* coordY, int rows,
                           int columns, float gridNodata, double xll, double yll,
                           float slopeRadians, float** xRotated, float** yRotated);

// Checks slope (radians, -90..90 degrees) and b/a (0 < b/a <= 1), code 54 with its message; then
// the rotated coordinates of stations 1..count (the coordinates as read when b/a is 1) and, when
// turned and distance is not null, each station's distance from (xll, yll).
void PrepareAnisotropy(std::ostream& console, float slopeRadians, float ratio, double xll,
                       double yll, const double* x, const double* y, int count, double* xRotated,
                       double* yRotated, double* distance);

}  // namespace quellix

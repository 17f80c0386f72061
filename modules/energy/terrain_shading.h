// Terrain shading of the grid for one sun direction: a ray from every catchment cell toward the
// sun, stepped cell by cell (Bresenham) and raised by tan(elevation) per horizontal metre; a cell
// whose ray meets higher ground is shaded.
#pragma once

#include <vector>

namespace quellix {

// Row 1 is the northern edge, columns grow eastward; matrices indexed from 1.
struct ShadingTerrain {
  const float* const* zone = nullptr;       // zone codes, nodata outside the catchment
  const float* const* elevation = nullptr;  // m; cells outside the catchment block too
  int nrows = 0;
  int ncols = 0;
  float cellsize = 0;  // m
  float nodata = 0;
  double stopHeight = 0;  // m: a ray at or above it can meet nothing higher
};

// Work room of the low-sun shading on a team: per start cell (row x (ncols + 1) + column), how
// many cells of its path from the start cell on lie below its ray; reused from call to call.
struct ShadingPath {
  std::vector<int> cellsBelowRay;
};

// A sun at or below this elevation (radians) marks the whole path behind a blocker at once.
inline constexpr double kLowSunElevation = 0.3;

// Marks shade into shadow for the sun at azimuth (radians from north, clockwise) and elevation
// (radians, above the horizon): 1 for a shaded cell, and for the path cells of a low sun outside
// positive zones the nodata value. shadow holds 0 in the catchment cells beforehand; what is
// 0.5 or more counts as shaded.
void ShadeTerrain(const ShadingTerrain& terrain, double azimuth, double elevation, float** shadow,
                  ShadingPath& path);

}  // namespace quellix

// Terrain shading of the grid for one sun direction: a ray from every catchment cell toward the
// sun, stepped cell by cell (Bresenham) and raised by tan(elevation) per horizontal metre; a cell
// whose ray meets higher ground is shaded.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/catchment_cells.h"

namespace quellix {

// For every cell of the elevation model and each of the four directions a ray can travel in
// (rows north or south, columns east or west), the highest cell of the quadrant ahead: the cells
// between it and the corner of the grid in that direction (itself, nodata and cells outside the
// catchment included, NaN left out), at most the stop height. A rising ray at or above it where
// it is can meet nothing higher: it ends there, mostly long before the stop height. Cells of the
// elevation model lowered after they were built leave the highest cells bounds; a raised cell
// needs them built anew. The rays read the elevation model's cells row pitch by row pitch, so it
// takes one whose rows follow one another at one pitch, as a matrix of the model lays them out;
// for another none is built. A direction is built when the first sun of its quadrant shades
// the terrain: the suns of a season keep to some of them.
struct ShadingQuadrants {
  const float* const* elevation = nullptr;  // the grid they were built for
  double stopHeight = 0;                    // m: that of the terrain they were built for
  int nrows = 0;
  int ncols = 0;
  std::ptrdiff_t pitch = 0;  // floats from one row of the elevation model to the next; 0: none
  // m, by direction of travel (index 2 x (row step > 0) + (column step > 0)), at row x pitch +
  // column for rows 0..nrows + 1: row 0, row nrows + 1 and columns 0 and ncols + 1 hold -inf.
  // Empty until built.
  std::vector<float> highest[4];
};

// The layout of the quadrants of elevation, none built yet.
ShadingQuadrants BuildShadingQuadrants(const float* const* elevation, int nrows, int ncols,
                                       double stopHeight);
// The highest cells of one direction of travel, built if they are not yet (rows in parallel).
void BuildShadingDirection(ShadingQuadrants& quadrants, int direction);

// Row 1 is the northern edge, columns grow eastward; matrices indexed from 1.
struct ShadingTerrain {
  const CatchmentCells* cells = nullptr;    // the start cells of the rays, numbered
  const float* const* zone = nullptr;       // zone codes, nodata outside the catchment
  const float* const* elevation = nullptr;  // m; cells outside the catchment block too
  int nrows = 0;
  int ncols = 0;
  float cellsize = 0;  // m
  float nodata = 0;
  double stopHeight = 0;  // m: a ray at or above it can meet nothing higher
  // Quadrants of the same elevations and stop height, or none. A rising ray runs over them when
  // there are any (the direction it needs built on the way), else it tests every cell it passes
  // up to the stop height.
  ShadingQuadrants* quadrants = nullptr;
};

// Work room of the shading, reused from call to call. The low sun on a team: per start cell (by
// its number among the catchment cells), how many cells of its path from the start cell on lie
// below its ray. The rays over quadrants: every ray of one sun steps alike, so per step its
// offset along the minor axis and the cell reached, in floats from the start cell at the
// quadrants' pitch, and per minor offset the first step that reaches it.
struct ShadingPath {
  std::vector<int> cellsBelowRay;
  std::vector<int> minorOffset;
  std::vector<int> firstStepAt;
  std::vector<std::ptrdiff_t> cellOffset;
};

// A sun at or below this elevation (radians) marks the whole path behind a blocker at once.
inline constexpr double kLowSunElevation = 0.3;

// Marks shade into shadow for the sun at azimuth (radians from north, clockwise) and elevation
// (radians, above the horizon), a ray from every cell of terrain.cells: 1 for a shaded cell, and
// for the path cells of a low sun outside positive zones the nodata value. shadow holds 0 in the
// catchment cells beforehand; what is 0.5 or more counts as shaded.
void ShadeTerrain(const ShadingTerrain& terrain, double azimuth, double elevation, float** shadow,
                  ShadingPath& path);

}  // namespace quellix

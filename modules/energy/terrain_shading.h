// Terrain shading of the grid for one sun direction: a ray from every catchment cell toward the
// sun, stepped cell by cell (Bresenham) and raised by tan(elevation) per horizontal metre; a cell
// whose ray meets higher ground is shaded.
#pragma once

#include <vector>

namespace quellix {

// The highest cell of every square tile of the elevation model (nodata and cells outside the
// catchment included, as they block too), built once: a ray above a tile's highest cell where it
// enters the tile rises on and cannot meet higher ground inside it.
struct ShadingTiles {
  int shift = 0;    // tiles of 2^shift x 2^shift cells
  int columns = 0;  // tiles per row of tiles
  std::vector<float> highest;  // m, tile rows from the north, tiles from the west
  float lowest = 0;  // m: the lowest cell with an elevation
  // The rays go over the tiles where the climb from the lowest cell to the stop height takes
  // more than this many tiles' steps; shorter rays test every cell faster.
  double tilesClimbed = 4;
};

// Tiles of 64 x 64 cells: smaller ones cost more at their edges than they save.
inline constexpr int kShadingTileShift = 6;

ShadingTiles BuildShadingTiles(const float* const* elevation, int nrows, int ncols, float nodata,
                               int shift = kShadingTileShift);

// Row 1 is the northern edge, columns grow eastward; matrices indexed from 1.
struct ShadingTerrain {
  const float* const* zone = nullptr;       // zone codes, nodata outside the catchment
  const float* const* elevation = nullptr;  // m; cells outside the catchment block too
  int nrows = 0;
  int ncols = 0;
  float cellsize = 0;  // m
  float nodata = 0;
  double stopHeight = 0;  // m: a ray at or above it can meet nothing higher
  // Tiles of the same elevations, or none: then a ray tests every cell it passes.
  const ShadingTiles* tiles = nullptr;
};

// Work room of the shading, reused from call to call. The low sun on a team: per start cell
// (row x (ncols + 1) + column), how many cells of its path from the start cell on lie below its
// ray. The rays over tiles: every ray of one sun steps alike, so per step its offset along the
// minor axis, and per minor offset the first step that reaches it.
struct ShadingPath {
  std::vector<int> cellsBelowRay;
  std::vector<int> minorOffset;
  std::vector<int> firstStepAt;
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

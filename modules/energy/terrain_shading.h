// Terrain shading of the grid for one sun direction: a ray from every catchment cell toward the
// sun, stepped cell by cell (Bresenham) and raised by tan(elevation) per horizontal metre; a cell
// whose ray meets higher ground is shaded.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// For every cell of the elevation model and each of the four directions a ray can travel in
// (rows north or south, columns east or west), the highest cell of the quadrant ahead: the cells
// between it and the corner of the grid in that direction (itself, nodata and cells outside the
// catchment included, NaN left out), at most the stop height. A rising ray at or above it where
// it is can meet nothing higher: it ends there, mostly long before the stop height. Built once;
// cells of the elevation model lowered afterwards (the soil module lowers lake floors at its
// set-up) leave the highest cells bounds. The rays read the elevation model's cells row pitch by
// row pitch, so it takes one whose rows follow one another at one pitch, as a matrix of the
// model lays them out; for another it stays empty and is not used.
struct ShadingQuadrants {
  const float* const* elevation = nullptr;  // the grid they were built for
  double stopHeight = 0;                    // m: that of the terrain they were built for
  std::ptrdiff_t pitch = 0;  // floats from one row of the elevation model to the next
  // m, by direction of travel (index 2 x (row step > 0) + (column step > 0)), at row x pitch +
  // column for rows 0..nrows + 1: row 0, row nrows + 1 and columns 0 and ncols + 1 hold -inf.
  std::vector<float> highest[4];
};

ShadingQuadrants BuildShadingQuadrants(const float* const* elevation, int nrows, int ncols,
                                       double stopHeight);

// The height of a ray raised by many steps at once, each step rounded as the ray's own addition
// of rise rounds it. Within one binade of the doubles, [top / 2, top), the values are the
// multiples of its spacing, so every addition whose exact sum stays below top adds the same
// multiple: rise rounded to the spacing. A rise of exactly half a spacing more rounds to even,
// and heights below the smallest normal double, or a rise below 0, are raised one step at a time.
class RisingRayHeight {
 public:
  RisingRayHeight(double height, double rise) : value_(height), rise_(rise) {}

  double value() const { return value_; }

  // One step, as the ray takes it.
  void Step() { value_ += rise_; }

  void Raise(int steps) {
    while (steps > 0) {
      if (value_ >= top_) FindBinade();
      // Additions 1..steps stay below top when (steps - 1) x increment + rise < top - value:
      // the products are exact below it, and a rounded sum below it is below it exactly too.
      if (sameSteps_ && (steps - 1) * increment_ + rise_ < top_ - value_) {
        value_ += steps * increment_;
        return;
      }
      value_ += rise_;
      --steps;
    }
  }

 private:
  static double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  void FindBinade() {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    sameSteps_ = false;
    if (!(value_ >= DBL_MIN)) {
      top_ = DBL_MIN;
      return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value_, sizeof bits);
    const std::uint64_t exponent = bits >> 52;  // biased, the value being positive
    // The spacing 2^(exponent - 1075) has to be a normal double, and top finite.
    if (exponent < 53 || exponent > 2045) {
      top_ = HUGE_VAL;
      return;
    }
    top_ = FromBits((exponent + 1) << 52);
    const double spacing = FromBits((exponent - 52) << 52);
    const double units = rise_ * FromBits((2098 - exponent) << 52);  // rise / spacing, exact
    if (!(units >= 0 && units < kExactIntegers)) return;
    const double whole = static_cast<double>(static_cast<std::int64_t>(units));
    if (units - whole == 0.5) return;
    increment_ = (units - whole < 0.5 ? whole : whole + 1) * spacing;
    sameSteps_ = true;
  }

  double value_;
  double rise_;
  double top_ = -HUGE_VAL;  // found at the first raise
  double increment_ = 0;
  bool sameSteps_ = false;
};

// Row 1 is the northern edge, columns grow eastward; matrices indexed from 1.
struct ShadingTerrain {
  const float* const* zone = nullptr;       // zone codes, nodata outside the catchment
  const float* const* elevation = nullptr;  // m; cells outside the catchment block too
  int nrows = 0;
  int ncols = 0;
  float cellsize = 0;  // m
  float nodata = 0;
  double stopHeight = 0;  // m: a ray at or above it can meet nothing higher
  // Quadrants of the same elevations and stop height, or none. A rising ray runs over them when
  // there are any, else over tiles of the same elevations where there are any, else it tests
  // every cell it passes up to the stop height.
  const ShadingQuadrants* quadrants = nullptr;
  const ShadingTiles* tiles = nullptr;
};

// Work room of the shading, reused from call to call. The low sun on a team: per start cell
// (row x (ncols + 1) + column), how many cells of its path from the start cell on lie below its
// ray. The rays over quadrants or tiles: every ray of one sun steps alike, so per step its
// offset along the minor axis, and per minor offset the first step that reaches it; over
// quadrants, per step the cell reached, in floats from the start cell at the quadrants' pitch.
struct ShadingPath {
  std::vector<int> cellsBelowRay;
  std::vector<int> minorOffset;
  std::vector<int> firstStepAt;
  std::vector<std::ptrdiff_t> cellOffset;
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

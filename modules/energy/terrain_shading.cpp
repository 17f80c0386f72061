#include "modules/energy/terrain_shading.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "framework/parallel.h"

namespace quellix {

namespace {

// Quadrant bounds of the azimuth, radians from north.
constexpr double kEast = 1.570796326795;
constexpr double kSouth = 3.14159265359;
constexpr double kWest = 4.7123889803850005;

// Beyond this |cos(azimuth)| (45 degrees) the ray advances row by row.
constexpr double kDiagonal = 0.707106781;

// The direction of travel toward the sun and the Bresenham steps of every ray of one sun.
struct RayGeometry {
  int majorRowStep = 0;
  int majorColumnStep = 0;
  int minorRowStep = 0;
  int minorColumnStep = 0;
  // The major axis advances every step, the minor one minorCount times in majorCount steps.
  int majorCount = 0;
  int minorCount = 0;
  double rise = 0;  // m per step: tan(elevation) times the horizontal length of one step
  int lastRow = 0;
  int lastColumn = 0;
  // Start cells from the side away from the sun.
  int firstStartRow = 0;
  int firstStartColumn = 0;
  int rowStep = 0;
  int columnStep = 0;
};

RayGeometry Geometry(const ShadingTerrain& terrain, double azimuth, double elevation) {
  const int nrows = terrain.nrows;
  const int ncols = terrain.ncols;
  RayGeometry g;
  // Rows grow southward.
  if (azimuth <= kEast) {
    g.rowStep = -1;
    g.columnStep = 1;
  } else if (azimuth <= kSouth) {
    g.rowStep = 1;
    g.columnStep = 1;
  } else if (azimuth <= kWest) {
    g.rowStep = 1;
    g.columnStep = -1;
  } else {
    g.rowStep = -1;
    g.columnStep = -1;
  }
  const double cosAzimuth = std::cos(azimuth);
  const double sinAzimuth = std::sin(azimuth);
  const bool rowsMajor = std::fabs(cosAzimuth) > kDiagonal;
  if (rowsMajor) {
    g.majorCount = nrows;
    g.minorCount = static_cast<int>(std::fabs(sinAzimuth * nrows / cosAzimuth));
    g.rise = std::tan(elevation) * std::fabs(terrain.cellsize / cosAzimuth);
  } else {
    g.majorCount = ncols;
    g.minorCount = static_cast<int>(std::fabs(cosAzimuth * ncols / sinAzimuth));
    g.rise = std::tan(elevation) * std::fabs(terrain.cellsize / sinAzimuth);
  }
  g.lastRow = g.rowStep < 0 ? 1 : nrows;
  g.lastColumn = g.columnStep > 0 ? ncols : 1;
  g.majorRowStep = rowsMajor ? g.rowStep : 0;
  g.majorColumnStep = rowsMajor ? 0 : g.columnStep;
  g.minorRowStep = rowsMajor ? 0 : g.rowStep;
  g.minorColumnStep = rowsMajor ? g.columnStep : 0;
  g.firstStartRow = g.rowStep < 0 ? nrows : 1;
  g.firstStartColumn = g.columnStep > 0 ? 1 : ncols;
  return g;
}

// The cell a ray has reached, one Bresenham step at a time.
struct RayCursor {
  int row;
  int column;
  int error;

  RayCursor(const RayGeometry& g, int startRow, int startColumn)
      : row(startRow), column(startColumn), error(g.majorCount / 2) {}

  bool AtEdge(const RayGeometry& g) const { return row == g.lastRow || column == g.lastColumn; }

  void Advance(const RayGeometry& g) {
    row += g.majorRowStep;
    column += g.majorColumnStep;
    error -= g.minorCount;
    if (error < 1) {
      error += g.majorCount;
      row += g.minorRowStep;
      column += g.minorColumnStep;
    }
  }
};

// The cells of the ray from the start cell that lie below it: the path from the start cell up
// to the cell before the last blocker met (the start cell included), 0 when nothing blocks.
// With firstBlocker the ray ends at the first blocker. Reads the elevations only.
int CellsBelowRay(const ShadingTerrain& terrain, const RayGeometry& g, int startRow,
                  int startColumn, bool firstBlocker) {
  const float* const* height = terrain.elevation;
  double rayHeight = height[startRow][startColumn];
  RayCursor ray(g, startRow, startColumn);
  int passed = 1;
  int below = 0;
  while (!ray.AtEdge(g) && rayHeight < terrain.stopHeight) {
    rayHeight += g.rise;
    ray.Advance(g);
    ++passed;
    if (height[ray.row][ray.column] > rayHeight) {
      below = passed - 1;
      if (firstBlocker) break;
    }
  }
  return below;
}

// A low-sun ray shades the first cells of its path: 1 in positive zones, else the nodata value.
void MarkBelowRay(const ShadingTerrain& terrain, const RayGeometry& g, int startRow,
                  int startColumn, int cells, float** shadow) {
  RayCursor ray(g, startRow, startColumn);
  for (int k = 0; k < cells; ++k) {
    if (k > 0) ray.Advance(g);
    shadow[ray.row][ray.column] = terrain.zone[ray.row][ray.column] > 0 ? 1.0f : terrain.nodata;
  }
}

}  // namespace

void ShadeTerrain(const ShadingTerrain& terrain, double azimuth, double elevation, float** shadow,
                  ShadingPath& path) {
  const int nrows = terrain.nrows;
  const int ncols = terrain.ncols;
  const float nodata = terrain.nodata;
  const float* const* zone = terrain.zone;
  const RayGeometry g = Geometry(terrain, azimuth, elevation);

  if (elevation > kLowSunElevation) {
    // A high sun shades only the start cell of a ray: the rows are independent.
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        if (zone[row][col] == nodata || shadow[row][col] >= 0.5f) continue;
        if (CellsBelowRay(terrain, g, row, col, true) > 0) shadow[row][col] = 1;
      }
    }
    return;
  }

  // A low sun shades the whole path behind a blocker, and a ray starts only from a cell not yet
  // shaded, in the order from the side away from the sun. A positive zone's ray ends with its
  // own shade at the first blocker; another catchment cell stays lit and its ray runs on. What
  // a ray meets depends on the elevations alone, so a team traces every ray first and the
  // marking then follows the order on this thread.
  const bool team = RowLoopInParallel(nrows, ncols) && RowLoopThreads(nrows) > 1;
  const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
  if (team) {
    const std::size_t cells = (static_cast<std::size_t>(nrows) + 1) * stride;
    if (path.cellsBelowRay.size() < cells) path.cellsBelowRay.resize(cells);
    int* below = path.cellsBelowRay.data();
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        if (zone[row][col] == nodata) continue;
        below[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col)] =
            CellsBelowRay(terrain, g, row, col, zone[row][col] > 0);
      }
    }
  }
  for (int i = 0, startRow = g.firstStartRow; i < nrows; ++i, startRow += g.rowStep) {
    for (int j = 0, startColumn = g.firstStartColumn; j < ncols; ++j, startColumn += g.columnStep) {
      if (zone[startRow][startColumn] == nodata || shadow[startRow][startColumn] >= 0.5f) continue;
      const int cells =
          team ? path.cellsBelowRay[static_cast<std::size_t>(startRow) * stride +
                                    static_cast<std::size_t>(startColumn)]
               : CellsBelowRay(terrain, g, startRow, startColumn, zone[startRow][startColumn] > 0);
      MarkBelowRay(terrain, g, startRow, startColumn, cells, shadow);
    }
  }
}

}  // namespace quellix

#include "modules/energy/terrain_shading.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quellix {

namespace {

// Quadrant bounds of the azimuth, radians from north.
constexpr double kEast = 1.570796326795;
constexpr double kSouth = 3.14159265359;
constexpr double kWest = 4.7123889803850005;

// Beyond this |cos(azimuth)| (45 degrees) the ray advances row by row.
constexpr double kDiagonal = 0.707106781;

}  // namespace

void ShadeTerrain(const ShadingTerrain& terrain, double azimuth, double elevation, float** shadow,
                  ShadingPath& path) {
  const int nrows = terrain.nrows;
  const int ncols = terrain.ncols;
  const float nodata = terrain.nodata;
  const float* const* zone = terrain.zone;
  const float* const* height = terrain.elevation;

  // Direction of travel toward the sun; rows grow southward.
  int rowStep = -1;
  int columnStep = 1;
  if (azimuth <= kEast) {
    rowStep = -1;
    columnStep = 1;
  } else if (azimuth <= kSouth) {
    rowStep = 1;
    columnStep = 1;
  } else if (azimuth <= kWest) {
    rowStep = 1;
    columnStep = -1;
  } else {
    rowStep = -1;
    columnStep = -1;
  }
  const bool lowSun = elevation <= kLowSunElevation;
  const double cosAzimuth = std::cos(azimuth);
  const double sinAzimuth = std::sin(azimuth);
  const bool rowsMajor = std::fabs(cosAzimuth) > kDiagonal;
  // The major axis advances every step, the minor one minorCount times in majorCount steps; the
  // ray rises by tan(elevation) times the horizontal length of one step (m).
  int majorCount = 0;
  int minorCount = 0;
  double rise = 0;
  if (rowsMajor) {
    majorCount = nrows;
    minorCount = static_cast<int>(std::fabs(sinAzimuth * nrows / cosAzimuth));
    rise = std::tan(elevation) * std::fabs(terrain.cellsize / cosAzimuth);
  } else {
    majorCount = ncols;
    minorCount = static_cast<int>(std::fabs(cosAzimuth * ncols / sinAzimuth));
    rise = std::tan(elevation) * std::fabs(terrain.cellsize / sinAzimuth);
  }
  const int lastRow = rowStep < 0 ? 1 : nrows;
  const int lastColumn = columnStep > 0 ? ncols : 1;
  const int majorRowStep = rowsMajor ? rowStep : 0;
  const int majorColumnStep = rowsMajor ? 0 : columnStep;
  const int minorRowStep = rowsMajor ? 0 : rowStep;
  const int minorColumnStep = rowsMajor ? columnStep : 0;

  if (lowSun) {
    const std::size_t room = static_cast<std::size_t>(std::max(nrows, ncols)) + 1;
    if (path.rows.size() < room) {
      path.rows.resize(room);
      path.columns.resize(room);
    }
  }
  int* pathRows = path.rows.data();
  int* pathColumns = path.columns.data();

  // Start cells from the side away from the sun, so that a low-sun ray marks cells before
  // their own turn comes.
  const int firstStartRow = rowStep < 0 ? nrows : 1;
  const int firstStartColumn = columnStep > 0 ? 1 : ncols;
  for (int i = 0, startRow = firstStartRow; i < nrows; ++i, startRow += rowStep) {
    for (int j = 0, startColumn = firstStartColumn; j < ncols; ++j, startColumn += columnStep) {
      if (zone[startRow][startColumn] == nodata) continue;
      float& startShadow = shadow[startRow][startColumn];
      double rayHeight = height[startRow][startColumn];
      int error = majorCount / 2;
      int row = startRow;
      int column = startColumn;
      int passed = 0;
      if (lowSun) {
        pathRows[0] = row;
        pathColumns[0] = column;
        passed = 1;
      }
      while (row != lastRow && column != lastColumn && rayHeight < terrain.stopHeight &&
             startShadow < 0.5f) {
        rayHeight += rise;
        row += majorRowStep;
        column += majorColumnStep;
        error -= minorCount;
        if (error < 1) {
          error += majorCount;
          row += minorRowStep;
          column += minorColumnStep;
        }
        if (lowSun) {
          pathRows[passed] = row;
          pathColumns[passed] = column;
          ++passed;
        }
        if (height[row][column] > rayHeight) {
          if (!lowSun) {
            startShadow = 1;
          } else {
            // Everything behind the blocker lies below the same ray.
            for (int k = 0; k < passed - 1; ++k) {
              const int r = pathRows[k];
              const int c = pathColumns[k];
              shadow[r][c] = zone[r][c] > 0 ? 1.0f : nodata;
            }
          }
        }
      }
    }
  }
}

}  // namespace quellix

#include "modules/energy/terrain_shading.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "framework/catchment_cells.h"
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
  bool rowsMajor = false;
  int majorRowStep = 0;
  int majorColumnStep = 0;
  int minorRowStep = 0;
  int minorColumnStep = 0;
  // The major axis advances every step, the minor one minorCount times in majorCount steps.
  int majorCount = 0;
  int minorCount = 0;
  double rise = 0;  // m per step: tan(elevation) times the horizontal length of one step
  // For a rising ray over quadrants: the highest cell ahead of each cell, and their pitch.
  const float* ahead = nullptr;
  std::ptrdiff_t pitch = 0;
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
  g.rowsMajor = rowsMajor;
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

// The steps of every ray of one sun along its minor axis: the offset after each step from the
// start, and the first step at each offset.
void TraceMinorOffsets(const RayGeometry& g, ShadingPath& path) {
  const std::size_t steps = static_cast<std::size_t>(g.majorCount) + 1;
  if (path.minorOffset.size() < steps) path.minorOffset.resize(steps);
  if (path.firstStepAt.size() < steps + 1) path.firstStepAt.resize(steps + 1);
  RayCursor ray(g, 0, 0);
  int reached = 0;
  path.minorOffset[0] = 0;
  path.firstStepAt[0] = 0;
  for (int k = 1; k <= g.majorCount; ++k) {
    ray.Advance(g);
    const int offset = std::abs(g.rowsMajor ? ray.column : ray.row);
    path.minorOffset[static_cast<std::size_t>(k)] = offset;
    if (offset > reached) path.firstStepAt[static_cast<std::size_t>(++reached)] = k;
  }
  // An offset beyond the last one is reached by no ray: no ray takes majorCount steps.
  path.firstStepAt[static_cast<std::size_t>(reached) + 1] = g.majorCount + 1;
}

// The steps of a ray from the start cell to the last row or column of its direction of travel,
// from the offsets TraceMinorOffsets laid out.
int StepsToEdge(const RayGeometry& g, const ShadingPath& path, int startRow, int startColumn) {
  const int lastOffset = path.minorOffset[static_cast<std::size_t>(g.majorCount)];
  const int majorSteps =
      g.rowsMajor ? std::abs(g.lastRow - startRow) : std::abs(g.lastColumn - startColumn);
  const int minorCells =
      g.rowsMajor ? std::abs(g.lastColumn - startColumn) : std::abs(g.lastRow - startRow);
  // An offset beyond the last one is reached by no ray.
  return std::min(majorSteps, path.firstStepAt[static_cast<std::size_t>(
                                  std::min(minorCells, lastOffset + 1))]);
}

// The cell each step of the rays of one sun reaches, at the quadrants' pitch, from the offsets
// TraceMinorOffsets laid out.
void TraceCellOffsets(const RayGeometry& g, ShadingPath& path) {
  const std::size_t steps = static_cast<std::size_t>(g.majorCount) + 1;
  if (path.cellOffset.size() < steps) path.cellOffset.resize(steps);
  const std::ptrdiff_t rowMove = g.pitch * g.rowStep;
  const std::ptrdiff_t majorMove = g.rowsMajor ? rowMove : g.columnStep;
  const std::ptrdiff_t minorMove = g.rowsMajor ? g.columnStep : rowMove;
  for (std::size_t k = 0; k < steps; ++k) {
    path.cellOffset[k] =
        static_cast<std::ptrdiff_t>(k) * majorMove + path.minorOffset[k] * minorMove;
  }
}

// CellsBelowRay with the same decisions for a ray that never sinks, over the quadrants: a ray
// not below the highest cell ahead of where it is meets no blocker any more. Inlined where it is
// called: a call a ray costs more than the ray's few steps.
[[gnu::always_inline]] inline int CellsBelowRayAhead(const ShadingTerrain& terrain,
                                                     const RayGeometry& g, const ShadingPath& path,
                                                     int startRow, int startColumn,
                                                     bool firstBlocker) {
  const float* height = terrain.elevation[startRow] + startColumn;
  const float* ahead = g.ahead + startRow * g.pitch + startColumn;
  const std::ptrdiff_t* cell = path.cellOffset.data();
  const int steps = StepsToEdge(g, path, startRow, startColumn);
  double rayHeight = height[0];
  std::ptrdiff_t at = 0;  // the cell reached
  int below = 0;
  for (int k = 1; k <= steps && rayHeight < ahead[at]; ++k) {
    rayHeight += g.rise;
    at = cell[k];
    if (height[at] > rayHeight) {
      below = k;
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

// Whether the rows of grid follow one another at pitch floats, as those of the elevation model
// that the rays' cell offsets were laid out for.
bool RowsAtPitch(const float* const* grid, int nrows, std::ptrdiff_t pitch) {
  const auto address = [&](int row) { return reinterpret_cast<std::uintptr_t>(grid[row]); };
  const std::uintptr_t rowBytes = static_cast<std::uintptr_t>(pitch) * sizeof(float);
  for (int row = 2; row <= nrows; ++row) {
    if (address(row) - address(row - 1) != rowBytes) return false;
  }
  return true;
}

// MarkBelowRay over the cell offsets of the rays, for shadow and zone grids at their pitch.
void MarkBelowRayAtPitch(const ShadingTerrain& terrain, const ShadingPath& path, int startRow,
                         int startColumn, int cells, float** shadow) {
  float* shade = shadow[startRow] + startColumn;
  const float* zone = terrain.zone[startRow] + startColumn;
  const std::ptrdiff_t* cell = path.cellOffset.data();
  const float nodata = terrain.nodata;
  for (int k = 0; k < cells; ++k) {
    const std::ptrdiff_t at = cell[k];
    shade[at] = zone[at] > 0 ? 1.0f : nodata;
  }
}

// The cells below the ray of one start cell, over the quadrants where the ray never sinks.
struct RayTracer {
  const ShadingTerrain& terrain;
  const RayGeometry& g;
  const ShadingPath& path;

  int CellsBelow(int startRow, int startColumn, bool firstBlocker) const {
    if (g.ahead != nullptr) {
      return CellsBelowRayAhead(terrain, g, path, startRow, startColumn, firstBlocker);
    }
    return CellsBelowRay(terrain, g, startRow, startColumn, firstBlocker);
  }
};

}  // namespace

ShadingQuadrants BuildShadingQuadrants(const float* const* elevation, int nrows, int ncols,
                                       double stopHeight) {
  ShadingQuadrants quadrants;
  quadrants.elevation = elevation;
  quadrants.stopHeight = stopHeight;
  quadrants.nrows = nrows;
  quadrants.ncols = ncols;
  const float cap = static_cast<float>(stopHeight);
  // A stop height no float holds: the rays end at it.
  if (nrows < 1 || ncols < 1 || static_cast<double>(cap) != stopHeight) return quadrants;
  const auto address = [&](int row) { return reinterpret_cast<std::uintptr_t>(elevation[row]); };
  const std::uintptr_t shortest = (static_cast<std::uintptr_t>(ncols) + 1) * sizeof(float);
  if (nrows > 1 && address(2) < address(1) + shortest) return quadrants;
  const std::uintptr_t rowBytes = nrows > 1 ? address(2) - address(1) : shortest;
  if (rowBytes % sizeof(float) != 0) return quadrants;
  for (int row = 2; row <= nrows; ++row) {
    if (address(row) - address(row - 1) != rowBytes) return quadrants;
  }
  quadrants.pitch = static_cast<std::ptrdiff_t>(rowBytes / sizeof(float));
  return quadrants;
}

void BuildShadingDirection(ShadingQuadrants& quadrants, int direction) {
  std::vector<float>& highest = quadrants.highest[direction];
  if (quadrants.pitch == 0 || !highest.empty()) return;
  const int nrows = quadrants.nrows;
  const int ncols = quadrants.ncols;
  const std::ptrdiff_t pitch = quadrants.pitch;
  const float* const* elevation = quadrants.elevation;
  const float cap = static_cast<float>(quadrants.stopHeight);
  // Column ncols + 1 of a row is a cell of its own or, at the shortest pitch, column 0 of the
  // next row; the last one follows row nrows + 1.
  const std::size_t cells = static_cast<std::size_t>((nrows + 2) * pitch + 1);
  highest.assign(cells, -HUGE_VALF);
  float* tops = highest.data();
  const int rowStep = direction >= 2 ? 1 : -1;
  const int columnStep = direction % 2 == 1 ? 1 : -1;
  // The highest of a quadrant is that of the highest cells of its rows ahead: first, in each row
  // on its own, the highest cell from each cell to the edge (NaN never blocks a ray and is left
  // out), capped; then, down each column from the far row back, the higher of a cell's and the
  // one ahead of it. Both take the largest of the same values as a walk through the quadrant.
  ForEachRow(nrows, ncols, [&](int row) {
    const float* cell = elevation[row];
    float* top = tops + row * pitch;
    float run = -HUGE_VALF;
    for (int j = 0, col = columnStep > 0 ? ncols : 1; j < ncols; ++j, col -= columnStep) {
      if (cell[col] > run) run = cell[col];
      top[col] = std::min(run, cap);
    }
  });
  // Blocks of columns (a loop index each) walk the rows one after the other.
  constexpr int kBlockColumns = 64;
  const int blocks = (ncols + kBlockColumns - 1) / kBlockColumns;
  ForEachRow(blocks, ncols / blocks * nrows, [&](int block) {
    const int first = 1 + (block - 1) * kBlockColumns;
    const int last = std::min(ncols, first + kBlockColumns - 1);
    for (int i = 1, row = rowStep > 0 ? nrows - 1 : 2; i < nrows; ++i, row -= rowStep) {
      float* top = tops + row * pitch;
      const float* ahead = top + rowStep * pitch;
      for (int col = first; col <= last; ++col) top[col] = std::max(top[col], ahead[col]);
    }
  });
}

void ShadeTerrain(const ShadingTerrain& terrain, double azimuth, double elevation, float** shadow,
                  ShadingPath& path) {
  const int nrows = terrain.nrows;
  const int ncols = terrain.ncols;
  const float* const* zone = terrain.zone;
  RayGeometry g = Geometry(terrain, azimuth, elevation);
  // Ending a ray below the highest cell of the quadrant ahead needs a ray that never sinks.
  ShadingQuadrants* quadrants = terrain.quadrants;
  if (quadrants != nullptr && quadrants->pitch != 0 &&
      quadrants->elevation == terrain.elevation && quadrants->stopHeight == terrain.stopHeight &&
      g.rise >= 0) {
    const int direction = (g.rowStep > 0 ? 2 : 0) + (g.columnStep > 0 ? 1 : 0);
    BuildShadingDirection(*quadrants, direction);
    g.ahead = quadrants->highest[direction].data();
    g.pitch = quadrants->pitch;
  }
  if (g.ahead != nullptr) {
    TraceMinorOffsets(g, path);
    TraceCellOffsets(g, path);
  }
  const RayTracer tracer{terrain, g, path};
  const CatchmentCells& cells = *terrain.cells;

  if (elevation > kLowSunElevation) {
    // A high sun shades only the start cell of a ray: the rows are independent.
    ForEachRow(nrows, ncols, [&](int row) {
      float* shade = shadow[row];
      cells.ForEachCell(row, [&](int col, std::size_t) {
        if (shade[col] < 0.5f && tracer.CellsBelow(row, col, true) > 0) shade[col] = 1;
      });
    });
    return;
  }

  // A low sun shades the whole path behind a blocker, and a ray starts only from a cell not yet
  // shaded, in the order from the side away from the sun. A positive zone's ray ends with its
  // own shade at the first blocker; another catchment cell stays lit and its ray runs on. What
  // a ray meets depends on the elevations alone, so a team traces every ray first and the
  // marking then follows the order on this thread.
  const bool team = RowLoopInParallel(nrows, ncols) && RowLoopThreads(nrows) > 1;
  if (team) {
    if (path.cellsBelowRay.size() < cells.Count()) path.cellsBelowRay.resize(cells.Count());
    int* below = path.cellsBelowRay.data();
    ForEachRow(nrows, ncols, [&](int row) {
      const float* zoneRow = zone[row];
      cells.ForEachCell(row, [&](int col, std::size_t cell) {
        below[cell] = tracer.CellsBelow(row, col, zoneRow[col] > 0);
      });
    });
  }
  const bool eastward = g.columnStep > 0;
  // The marks follow the cell offsets of the rays when the shadow and zone grids lie as the
  // elevation model does.
  const bool atPitch = g.ahead != nullptr && RowsAtPitch(shadow, nrows, g.pitch) &&
                       RowsAtPitch(zone, nrows, g.pitch);
  const auto mark = [&](int startRow, int startColumn, int below) {
    if (atPitch) {
      MarkBelowRayAtPitch(terrain, path, startRow, startColumn, below, shadow);
    } else {
      MarkBelowRay(terrain, g, startRow, startColumn, below, shadow);
    }
  };
  if (team) {
    // A start cell that no blocker faces marks nothing, shaded or not: only the others are
    // looked at, in the same order.
    const int* below = path.cellsBelowRay.data();
    for (int i = 0, startRow = g.firstStartRow; i < nrows; ++i, startRow += g.rowStep) {
      const std::span<const CatchmentCells::Run> runs = cells.Runs(startRow);
      float* shade = shadow[startRow];
      for (std::size_t r = 0; r < runs.size(); ++r) {
        const CatchmentCells::Run& run = runs[eastward ? r : runs.size() - 1 - r];
        const int* runBelow = below + run.first;
        for (int k = 0; k < run.cells; ++k) {
          const int offset = eastward ? k : run.cells - 1 - k;
          const int cellsBelow = runBelow[offset];
          if (cellsBelow == 0) continue;
          const int startColumn = run.column + offset;
          if (shade[startColumn] >= 0.5f) continue;
          mark(startRow, startColumn, cellsBelow);
        }
      }
    }
    return;
  }
  for (int i = 0, startRow = g.firstStartRow; i < nrows; ++i, startRow += g.rowStep) {
    const std::span<const CatchmentCells::Run> runs = cells.Runs(startRow);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const CatchmentCells::Run& run = runs[eastward ? r : runs.size() - 1 - r];
      for (int k = 0; k < run.cells; ++k) {
        const int offset = eastward ? k : run.cells - 1 - k;
        const int startColumn = run.column + offset;
        if (shadow[startRow][startColumn] >= 0.5f) continue;
        const int below =
            tracer.CellsBelow(startRow, startColumn, zone[startRow][startColumn] > 0);
        mark(startRow, startColumn, below);
      }
    }
  }
}

}  // namespace quellix

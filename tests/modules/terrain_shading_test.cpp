// Terrain shading of one sun direction: a wall on flat ground shades exactly the cells whose
// distance to it, times tan(elevation), stays below its height; higher ground outside the
// catchment shades the catchment.
#include "modules/energy/terrain_shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/parallel.h"
#include "modules/energy/expokorrklasse.h"
#include "tests/modules/radiation_world.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RadiationSection;
using testing::RadiationWorld;

constexpr float N = -9999;
constexpr int kSide = 41;
constexpr int kWall = 21;          // row or column of the wall
constexpr float kCell = 10;        // m
constexpr float kWallHeight = 25;  // m

struct Sun {
  const char* name;
  double azimuth;
  int rowTowardSun;  // the wall lies this way from the cells it shades
  int columnTowardSun;
};

const Sun kSuns[] = {
    {"east", M_PI / 2, 0, 1},
    {"south", M_PI, 1, 0},
    {"north", 0, -1, 0},
    {"west", 3 * M_PI / 2, 0, -1},
};

// Flat ground inside a border of nodata cells, a wall across the middle facing the sun; one cell
// at distance 2 from the wall lies in zone 0.
class WallTerrain {
 public:
  explicit WallTerrain(const Sun& sun) : sun_(sun), world_(kSide, kSide, kCell) {
    for (int r = 1; r <= kSide; ++r) {
      for (int c = 1; c <= kSide; ++c) {
        if (r == 1 || c == 1 || r == kSide || c == kSide) world_.zone[r][c] = N;
        const bool wall = sun.columnTowardSun != 0 ? c == kWall : r == kWall;
        if (wall) world_.elevation[r][c] = kWallHeight;
      }
    }
    zoneZeroRow_ = sun.columnTowardSun != 0 ? 10 : kWall - 2 * sun.rowTowardSun;
    zoneZeroColumn_ = sun.columnTowardSun != 0 ? kWall - 2 * sun.columnTowardSun : 10;
    world_.zone[zoneZeroRow_][zoneZeroColumn_] = 0;
    cells_ = std::make_unique<CatchmentCells>(world_.zone.rows(), N, world_.extents, kSide, kSide);
    shadow_ = world_.owner.matrix(1, kSide, 1, kSide);
    for (int r = 1; r <= kSide; ++r) {
      for (int c = 1; c <= kSide; ++c) shadow_[r][c] = world_.zone[r][c] == N ? N : 0;
    }
  }

  ShadingTerrain Terrain() const {
    ShadingTerrain t;
    t.cells = cells_.get();
    t.zone = world_.zone.rows();
    t.elevation = world_.elevation.rows();
    t.nrows = kSide;
    t.ncols = kSide;
    t.cellsize = kCell;
    t.nodata = N;
    t.stopHeight = kWallHeight;
    return t;
  }

  // Cells before the wall, counted toward the sun (0 for the wall and the cells behind it).
  int DistanceToWall(int r, int c) const {
    if (sun_.columnTowardSun != 0) return (kWall - c) * sun_.columnTowardSun;
    return (kWall - r) * sun_.rowTowardSun;
  }

  float Expected(int r, int c, double elevation) const {
    if (world_.zone[r][c] == N) return N;
    const int d = DistanceToWall(r, c);
    const bool shaded = d >= 1 && d * kCell * std::tan(elevation) < kWallHeight;
    if (!shaded) return 0;
    // A low sun marks the path of a ray: nodata outside positive zones.
    if (r == zoneZeroRow_ && c == zoneZeroColumn_ && elevation <= kLowSunElevation) return N;
    return 1;
  }

  float** shadow() { return shadow_.rows(); }

 private:
  Sun sun_;
  RadiationWorld world_;
  std::unique_ptr<CatchmentCells> cells_;
  Matrix<float> shadow_;
  int zoneZeroRow_ = 0;
  int zoneZeroColumn_ = 0;
};

TEST(TerrainShading, AWallShadesTheCellsItsHeightHidesTheSunFrom) {
  for (const Sun& sun : kSuns) {
    for (double elevation : {0.2, 0.5}) {
      WallTerrain terrain(sun);
      ShadingPath path;
      ShadeTerrain(terrain.Terrain(), sun.azimuth, elevation, terrain.shadow(), path);
      int shaded = 0;
      for (int r = 1; r <= kSide; ++r) {
        for (int c = 1; c <= kSide; ++c) {
          ASSERT_EQ(terrain.shadow()[r][c], terrain.Expected(r, c, elevation))
              << sun.name << " sun at " << elevation << " rad, cell " << r << "/" << c;
          if (terrain.shadow()[r][c] != 0) ++shaded;
        }
      }
      // 39 rows or columns, 12 or 4 cells each, besides the border.
      EXPECT_GT(shaded, 39 * (elevation < 0.3 ? 11 : 3)) << sun.name;
    }
  }
}

// Higher ground outside the catchment, east of it, shades its eastern edge: the rays run on
// until they pass the highest cell of the whole elevation model.
TEST(TerrainShading, HighGroundOutsideTheCatchmentShadesIt) {
  RadiationWorld world(9, 30, kCell);
  for (int r = 1; r <= 9; ++r) {
    for (int c = 24; c <= 30; ++c) world.SetOutside(r, c);
    world.elevation[r][26] = kWallHeight;
  }
  RadiationSection section;
  expokorrklasse module(world.Arguments(section), "radiation_correction");
  world.table.CompleteSetUp();
  float** shadow = world.Grid("Shadow");
  ASSERT_NE(shadow, nullptr);
  for (double elevation : {0.2, 0.5}) {
    module.ShadeFor(M_PI / 2, elevation);
    for (int r = 2; r <= 8; ++r) {
      for (int c = 1; c <= 23; ++c) {
        const int d = 26 - c;
        const float expected = d * kCell * std::tan(elevation) < kWallHeight ? 1 : 0;
        EXPECT_EQ(shadow[r][c], expected) << elevation << " rad, cell " << r << "/" << c;
      }
      EXPECT_EQ(shadow[r][25], N);  // outside the catchment
    }
  }
  module.FreeMemory();
}

// Rough hills with cells of zone 0 and a ragged catchment edge: a low sun marks long paths
// across other start cells, so the marks depend on the order of the rays; a team traces the
// rays at once and must shade exactly the cells one thread does, for every sun.
TEST(TerrainShading, SameShadeForAnyThreadCountAndSchedule) {
  constexpr int kRows = 57;
  constexpr int kColumns = 63;
  RadiationWorld world(kRows, kColumns, kCell);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      world.elevation[r][c] = static_cast<float>(40 * std::sin(0.31 * r) * std::cos(0.23 * c) +
                                                 ((r * 7 + c * 13) % 11));
      if (c > kColumns - (r % 5)) world.zone[r][c] = N;
      if ((r * 3 + c) % 17 == 0) world.zone[r][c] = 0;
    }
  }
  const CatchmentCells cells(world.zone.rows(), N, world.extents, kRows, kColumns);
  ShadingTerrain terrain;
  terrain.cells = &cells;
  terrain.zone = world.zone.rows();
  terrain.elevation = world.elevation.rows();
  terrain.nrows = kRows;
  terrain.ncols = kColumns;
  terrain.cellsize = kCell;
  terrain.nodata = N;
  terrain.stopHeight = 51;
  ShadingQuadrants quadrants =
      BuildShadingQuadrants(terrain.elevation, kRows, kColumns, terrain.stopHeight);
  Matrix<float> shadow = world.owner.matrix(1, kRows, 1, kColumns);
  const double azimuths[] = {0.3, M_PI / 2, 2.0, M_PI, 3.6, 4.2, 3 * M_PI / 2 + 0.4, 6.0};
  auto shadeAll = [&] {
    std::vector<float> values;
    ShadingPath path;
    for (double azimuth : azimuths) {
      for (double elevation : {0.08, 0.25, 0.5}) {
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kColumns; ++c) shadow[r][c] = world.zone[r][c] == N ? N : 0;
        }
        ShadeTerrain(terrain, azimuth, elevation, shadow.rows(), path);
        testing::AppendGrid(values, shadow.rows(), kRows, kColumns);
      }
    }
    return values;
  };
  parallelCells = 0;
  testing::ExpectSameForEveryThreadSetting(shadeAll);
  // The rays over the quadrants too.
  terrain.quadrants = &quadrants;
  testing::ExpectSameForEveryThreadSetting(shadeAll);
  terrain.quadrants = nullptr;
  parallelCells = kParallelCells;
  // Both kinds of low-sun mark occur: shade in positive zones, nodata in zone 0.
  const std::vector<float> values = shadeAll();
  int shaded = 0;
  int markedZoneZero = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::size_t cell = k % static_cast<std::size_t>(kRows * kColumns);
    const int r = static_cast<int>(cell) / kColumns + 1;
    const int c = static_cast<int>(cell) % kColumns + 1;
    if (values[k] == 1) ++shaded;
    if (world.zone[r][c] == 0 && values[k] == N) ++markedZoneZero;
  }
  EXPECT_GT(shaded, 1000);
  EXPECT_GT(markedZoneZero, 10);
}

// A terrain for the rays over the quadrants, of its name's kind.
struct TerrainCase {
  const char* name;
  int rows;
  int columns;
};

Matrix<float> TerrainOf(const TerrainCase& c, RadiationWorld& world, std::mt19937& random) {
  Matrix<float> elevation = world.owner.matrix(1, c.rows, 1, c.columns);
  std::uniform_real_distribution<float> noise(0, 1);
  const std::string name = c.name;
  for (int r = 1; r <= c.rows; ++r) {
    for (int col = 1; col <= c.columns; ++col) {
      float& z = elevation[r][col];
      if (name == "rough") {
        // Noise around 1024 m, where the spacing of the doubles doubles.
        z = 990 + 60 * noise(random);
      } else if (name == "ridges") {
        // Steep ridges across and along the diagonal on ground crossing 512 m.
        const bool ridge = col % 13 == 0 || (r + col) % 17 == 0 || r % 11 == 0;
        z = 480 + 0.7f * static_cast<float>(r) + (ridge ? 520 + 30 * noise(random) : 0);
      } else if (name == "spikes") {
        // Flat ground with single high cells along every eighth row and column and the border.
        z = 300;
        const bool edge = r % 8 == 0 || r % 8 == 1 || col % 8 == 0 || col % 8 == 1;
        if (edge && noise(random) < 0.08f) z = 300 + 200 * noise(random);
        if ((r == 1 || r == c.rows || col == 1 || col == c.columns) && noise(random) < 0.2f)
          z = 600;
      } else {
        // Below and above sea level, a hill and a pit, nodata cells outside the catchment.
        const double x = col - c.columns / 2.0;
        const double y = r - c.rows / 2.0;
        z = static_cast<float>(-40 + 90 * std::exp(-(x * x + y * y) / 300) - 30 * noise(random));
        if ((r * 7 + col * 3) % 23 == 0) z = world.gridNodata;
      }
      if ((r * 3 + col) % 19 == 0) world.zone[r][col] = 0;
      if (col > c.columns - (r % 4)) world.zone[r][col] = world.gridNodata;
    }
  }
  return elevation;
}

// Rays that end below the highest cell of the quadrant ahead make exactly the decisions of rays
// that test every cell up to the stop height: rough, ridged, spiked and sunken terrains, low and
// high suns in every quadrant of the azimuth, on the axes and the diagonals, and a sun below the
// horizon (a sinking ray); with a stop height below the highest cell, and one that no float
// holds (the quadrants are not used then), and with cells lowered after they were built.
TEST(TerrainShading, RaysOverQuadrantsShadeExactlyAsRaysOverEveryCell) {
  const TerrainCase cases[] = {
      {"rough", 45, 70},
      {"ridges", 70, 37},
      {"spikes", 41, 53},
      {"sunken", 50, 50},
  };
  const double azimuths[] = {0.0,  0.2, M_PI / 4, 1.3, M_PI / 2, 2.3, 3 * M_PI / 4, M_PI,
                             3.9,  4.5, 3 * M_PI / 2, 5.6, 7 * M_PI / 4, 6.2};
  const double elevations[] = {-0.02, 0.01, 0.07, 0.2, 0.3, 0.31, 0.7, 1.3};
  std::mt19937 random(7);
  long shadedCells = 0;
  long lowQuadrants = 0;
  for (const TerrainCase& c : cases) {
    RadiationWorld world(c.rows, c.columns, kCell);
    Matrix<float> elevation = TerrainOf(c, world, random);
    const CatchmentCells cells(world.zone.rows(), N, world.extents, c.rows, c.columns);
    ShadingTerrain plain;
    plain.cells = &cells;
    plain.zone = world.zone.rows();
    plain.elevation = elevation.rows();
    plain.nrows = c.rows;
    plain.ncols = c.columns;
    plain.cellsize = kCell;
    plain.nodata = N;
    plain.stopHeight = -1e10;
    for (int r = 1; r <= c.rows; ++r) {
      for (int col = 1; col <= c.columns; ++col) {
        if (elevation[r][col] != N)
          plain.stopHeight = std::max<double>(plain.stopHeight, elevation[r][col]);
      }
    }
    // NaN cells block no ray.
    if (std::string(c.name) == "rough") {
      for (int r = 3; r <= c.rows; r += 9) elevation[r][(r * 5) % c.columns + 1] = NAN;
    }
    Matrix<float> expected = world.owner.matrix(1, c.rows, 1, c.columns);
    Matrix<float> shadow = world.owner.matrix(1, c.rows, 1, c.columns);
    auto shade = [&](const ShadingTerrain& terrain, double azimuth, double elevation,
                     float** grid) {
      for (int r = 1; r <= c.rows; ++r) {
        for (int col = 1; col <= c.columns; ++col) grid[r][col] = world.zone[r][col] == N ? N : 0;
      }
      ShadingPath path;
      ShadeTerrain(terrain, azimuth, elevation, grid, path);
    };
    auto expectSame = [&](const ShadingTerrain& fast, const ShadingTerrain& reference,
                          const std::string& how) {
      for (double azimuth : azimuths) {
        for (double sunElevation : elevations) {
          shade(reference, azimuth, sunElevation, expected.rows());
          shade(fast, azimuth, sunElevation, shadow.rows());
          for (int r = 1; r <= c.rows; ++r) {
            for (int col = 1; col <= c.columns; ++col) {
              ASSERT_EQ(shadow[r][col], expected[r][col])
                  << c.name << ", " << how << ", sun " << azimuth << "/" << sunElevation
                  << " rad, cell " << r << "/" << col;
              shadedCells += expected[r][col] == 1 ? 1 : 0;
            }
          }
        }
      }
    };
    const double highest = plain.stopHeight;
    for (const double stopHeight : {highest, highest - 25, highest + 0.1}) {
      ShadingTerrain reference = plain;
      reference.stopHeight = stopHeight;
      ShadingQuadrants quadrants =
          BuildShadingQuadrants(elevation.rows(), c.rows, c.columns, stopHeight);
      ShadingTerrain ahead = reference;
      ahead.quadrants = &quadrants;
      expectSame(ahead, reference, "quadrants below " + std::to_string(stopHeight));
      // Cells lowered after the quadrants were built, as lake floors are.
      Matrix<float> kept = world.owner.matrix(1, c.rows, 1, c.columns);
      for (int r = 1; r <= c.rows; ++r) {
        for (int col = 1; col <= c.columns; ++col) {
          kept[r][col] = elevation[r][col];
          if ((r / 4 + col / 5) % 3 == 0) elevation[r][col] -= 35;
        }
      }
      expectSame(ahead, reference, "lowered, quadrants below " + std::to_string(stopHeight));
      for (int r = 1; r <= c.rows; ++r) {
        for (int col = 1; col <= c.columns; ++col) elevation[r][col] = kept[r][col];
      }
      for (const std::vector<float>& tops : quadrants.highest) {
        for (const float top : tops) lowQuadrants += top > -1e30f && top < stopHeight ? 1 : 0;
      }
    }
  }
  EXPECT_GT(shadedCells, 100000);
  // The quadrants ahead of most cells lie below the stop height.
  EXPECT_GT(lowQuadrants, 20000);
}

// The highest cell ahead, built row by row and then down blocks of columns on a team, is that
// of a walk over every cell of the quadrant (NaN left out, capped at the stop height), for any
// team: a grid wider than one block of columns, with NaN and nodata, the stop height at the
// highest cell and below it; the edge rows and columns stay -inf.
TEST(TerrainShading, QuadrantsHoldTheHighestCellAheadForAnyTeam) {
  const TerrainCase terrainCase{"rough", 29, 150};
  RadiationWorld world(terrainCase.rows, terrainCase.columns, kCell);
  std::mt19937 random(11);
  Matrix<float> elevation = TerrainOf(terrainCase, world, random);
  const int rows = terrainCase.rows;
  const int columns = terrainCase.columns;
  for (int r = 2; r <= rows; r += 5) elevation[r][(r * 7) % columns + 1] = NAN;
  elevation[3][140] = N;
  float highest = -HUGE_VALF;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (elevation[r][c] > highest) highest = elevation[r][c];
    }
  }
  long belowCap = 0;
  for (const double stopHeight : {static_cast<double>(highest), highest - 10.0}) {
    const float cap = static_cast<float>(stopHeight);
    for (int direction = 0; direction < 4; ++direction) {
      const int rowStep = direction >= 2 ? 1 : -1;
      const int columnStep = direction % 2 == 1 ? 1 : -1;
      std::vector<float> walked;
      for (int r = 0; r <= rows + 1; ++r) {
        for (int c = 0; c <= columns + 1; ++c) {
          float top = -HUGE_VALF;
          if (r >= 1 && r <= rows && c >= 1 && c <= columns) {
            for (int a = r; a >= 1 && a <= rows; a += rowStep) {
              for (int b = c; b >= 1 && b <= columns; b += columnStep) {
                if (elevation[a][b] > top) top = elevation[a][b];
              }
            }
            top = std::min(top, cap);
            belowCap += top < cap ? 1 : 0;
          }
          walked.push_back(top);
        }
      }
      auto build = [&] {
        ShadingQuadrants quadrants =
            BuildShadingQuadrants(elevation.rows(), rows, columns, stopHeight);
        EXPECT_GT(quadrants.pitch, columns);
        BuildShadingDirection(quadrants, direction);
        std::vector<float> built;
        for (int r = 0; r <= rows + 1; ++r) {
          for (int c = 0; c <= columns + 1; ++c) {
            built.push_back(quadrants.highest[direction][r * quadrants.pitch + c]);
          }
        }
        return built;
      };
      parallelCells = 0;
      testing::ExpectSameForEveryThreadSetting(build);
      const std::vector<float> built = build();
      parallelCells = kParallelCells;
      ASSERT_EQ(built.size(), walked.size());
      for (std::size_t k = 0; k < built.size(); ++k) {
        ASSERT_EQ(built[k], walked[k]) << "direction " << direction << ", stop height "
                                       << stopHeight << ", cell " << k / (columns + 2) << "/"
                                       << k % (columns + 2);
      }
    }
  }
  EXPECT_GT(belowCap, 1000);
}

}  // namespace
}  // namespace quellix

// Soil grids, slope and aspect, and the glacier check on small grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/control_grid_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Rows;
// Marks a cell without a value, in the inputs as well as in the expected results; SetZones gets
// the same number as its nodata argument.
constexpr float N = -9999.0f;
constexpr double kPi = 3.14159265358979323846;

// The grids under test count rows and columns from 1, so cell (1, 1) lands in values[0][0]. The
// copy lets EXPECT_EQ compare a whole grid with a literal; rows and cols must not exceed the
// grid's size, as nothing here checks them.
Rows Values(float** grid, int rows, int cols) {
  Rows values(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols)));
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= cols; ++col) values[row - 1][col - 1] = grid[row][col];
  }
  return values;
}

// Smallest difference of two compass directions, degrees.
double AngleDifference(double a, double b) {
  // Directions wrap at 360: for 350 and 10 the plain difference is 340, and the smaller of 340 and
  // 20 is the result. The result therefore lies between 0 and 180.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Slope and compass direction of the downhill gradient from the elevation changes towards east
// and towards north per metre.
struct Terrain {
  double slope;
  double aspect;
};
// Passing the east part first to atan2 gives an angle counted clockwise from north, and the minus
// signs turn the uphill gradient downhill. A fall of 0.1 m per metre to the east gives a slope of
// atan(0.1) = 5.7106 degrees and an aspect of 90.
Terrain FromGradient(double towardsEast, double towardsNorth) {
  const double slope = std::atan(std::hypot(towardsEast, towardsNorth)) * 180.0 / kPi;
  double aspect = std::atan2(-towardsEast, -towardsNorth) * 180.0 / kPi;
  // atan2 gives -180 to 180, so a slope facing west comes out as -90 and becomes 270.
  if (aspect < 0) aspect += 360.0;
  // For two zeros atan2 depends on their signs and may give half a turn, so level ground is set to
  // 0 explicitly, which is what the flat plane expects of the grid.
  if (towardsEast == 0 && towardsNorth == 0) aspect = 0;
  return {slope, aspect};
}

// Gives each test a grid object on an empty table, with a scratch folder as the working directory,
// so relative grid names such as "dem.grd" and the files derived from them land there.
class TerrainTest : public ::testing::Test {
 protected:
  TerrainTest() : cwd(dir.path()) {
    // Starts at a value other than 0, so the check below proves that the constructor itself
    // reported success.
    int code = -1;
    object = std::make_unique<testing::TableGridObject>(code, out, table);
    EXPECT_EQ(code, 0);
    // Drops whatever the construction printed; the tests compare the console text from here on as
    // a whole.
    out.str("");
  }
  // Runs before the members are destroyed, so the table and the stream handed to the object still
  // exist while it releases its grids.
  ~TerrainTest() override { object->FreeMemory(); }

  // Turns an error thrown as an int into a return value, with 0 for a call that threw nothing. An
  // exception of another type passes through and fails the test.
  int Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // The order matters: members are destroyed from the last to the first, so the object goes before
  // the table and stream it was given, and the working directory is put back before the folder is
  // removed.
  testing::TempDir dir;
  testing::WorkingDirectory cwd;
  GridTable table;
  std::ostringstream out;
  std::unique_ptr<testing::TableGridObject> object;
};

TEST_F(TerrainTest, SlopeAndAspectOfTiltedPlanes) {
  struct Plane {
    const char* name;
    // The signs follow the grid, not the compass: "north-east" has -3 per column and 4 per row, so
    // it falls to the east and rises to the south. Over 100 m cells that is a gradient of 0.05, a
    // slope of 2.862 degrees and an aspect of 36.87.
    double perColumn;  // elevation change per column (eastwards), m
    double perRow;     // per row (southwards), m
  };
  const Plane planes[] = {{"east", -10, 0},   {"west", 10, 0},  {"north", 0, 10},
                          {"south", 0, -10},  {"flat", 0, 0},   {"north-east", -3, 4},
                          {"south-west", 7, -2}};
  const float cellSize = 100;
  for (const Plane& plane : planes) {
    // Each plane needs a table of its own: slope and aspect grids already present are kept rather
    // than computed again, as a later test shows.
    GridTable own;
    std::ostringstream console;
    int code = 0;
    testing::TableGridObject grids(code, console, own);
    Rows dem(5, std::vector<float>(6));
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 6; ++col) {
        dem[row][col] = static_cast<float>(1000 + plane.perColumn * col + plane.perRow * row);
      }
    }
    grids.SetZones(Rows(5, std::vector<float>(6, 1)), cellSize, N);
    grids.AddGrid("dem.grd", "[elevation_model]", dem);
    grids.SetTopographySwitch(1);
    console.str("");
    grids.CreateTopographyGrids();
    EXPECT_EQ(console.str(), "calculating the lokal topography (aspect, slope ...).. \n");
    // Rows are numbered southwards, so the change towards north is the change per row with its
    // sign turned.
    const Terrain expected = FromGradient(plane.perColumn / cellSize, -plane.perRow / cellSize);
    float** slope = grids.Grid("slope_angle");
    float** aspect = grids.Grid("slope_aspect");
    ASSERT_NE(slope, nullptr);
    ASSERT_NE(aspect, nullptr);
    // Border cells take the mean of their neighbours, which on a plane is the plane's value.
    for (int row = 1; row <= 5; ++row) {
      for (int col = 1; col <= 6; ++col) {
        EXPECT_NEAR(slope[row][col], expected.slope, 1e-4) << plane.name << row << col;
        // Compared as directions, because a north-facing cell may come out just below 360 where 0
        // is expected.
        EXPECT_NEAR(AngleDifference(aspect[row][col], expected.aspect), 0, 1e-3)
            << plane.name << " " << row << " " << col << " " << aspect[row][col];
      }
    }
    // The fixture's destructor frees only its own object, so this local one is released by hand.
    grids.FreeMemory();
  }
}

TEST_F(TerrainTest, EastwardSlopeOfTenMetresPerCell) {
  object->SetZones(Rows(3, std::vector<float>(3, 1)), 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", {{30, 20, 10}, {30, 20, 10}, {30, 20, 10}});
  object->SetTopographySwitch(1);
  object->CreateTopographyGrids();
  // The two neighbours of the middle cell are 200 m apart and differ by 20 m: atan(20 / 200) =
  // 5.7106 degrees, falling due east.
  EXPECT_NEAR(object->Grid("slope_angle")[2][2], 5.7106f, 1e-4);
  EXPECT_EQ(object->Grid("slope_aspect")[2][2], 90.0f);
}

TEST_F(TerrainTest, DerivedGridsAreWrittenNextToTheirSource) {
  std::filesystem::create_directory("terrain.d");
  struct Case {
    const char* dem;
    const char* angle;
    const char* aspect;
  };
  // Only a dot in the last part of the path starts an extension: "terrain.d/dem" has none and gets
  // one appended, while "dem.v2.grd" loses just ".grd".
  for (const Case& c : {Case{"dem.asc", "dem.$sl", "dem.$ex"},
                        Case{"terrain.d/dem", "terrain.d/dem.$sl", "terrain.d/dem.$ex"},
                        Case{"terrain.d/dem.v2.grd", "terrain.d/dem.v2.$sl",
                             "terrain.d/dem.v2.$ex"}}) {
    GridTable own;
    std::ostringstream console;
    int code = 0;
    testing::TableGridObject grids(code, console, own);
    grids.SetZones(Rows(3, std::vector<float>(3, 1)), 100, N);
    grids.AddGrid(c.dem, "[elevation_model]", {{3, 2, 1}, {3, 2, 1}, {3, 2, 1}});
    grids.SetTopographySwitch(1);
    grids.CreateTopographyGrids();
    // The derived grids come after the zone grid and the elevation model in the table, slope first
    // and aspect second.
    EXPECT_EQ(own[3].file_name, c.angle);
    EXPECT_EQ(*own[3].grid_name, "slope_angle");
    EXPECT_EQ(own[4].file_name, c.aspect);
    EXPECT_EQ(own[4].write_timing, 0);
    EXPECT_TRUE(std::filesystem::exists(c.angle)) << c.angle;
    EXPECT_TRUE(std::filesystem::exists(c.aspect)) << c.aspect;
    Matrix<float> written;
    // Reads the written file back and compares it with the grid in memory cell by cell, so the
    // text must carry enough digits to restore the same floats.
    grids.ReadGridFile(c.aspect, written, 0, true, false);
    EXPECT_EQ(Values(written.rows(), 3, 3), Values(own[4].grid_data, 3, 3));
    grids.FreeMemory();
  }
}

TEST_F(TerrainTest, CellsBesideNodataElevationsAreFilledFromTheirNeighbours) {
  // Elevation falls 10 m per cell to the east; (2, 3) and (2, 4) have no elevation.
  object->SetZones(Rows(4, std::vector<float>(6, 1)), 100, N);
  // Four rows and six columns keep every cell checked below off the border, so that a filled value
  // there comes from the missing elevation and not from the treatment of border cells.
  object->AddGrid("dem.grd", "[elevation_model]",
                  {{60, 50, 40, 30, 20, 10}, {60, 50, N, N, 20, 10}, {60, 50, 40, 30, 20, 10},
                   {60, 50, 40, 30, 20, 10}});
  object->SetTopographySwitch(1);
  object->CreateTopographyGrids();
  float** slope = object->Grid("slope_angle");
  float** aspect = object->Grid("slope_aspect");
  // Without an elevation of their own they keep the nodata of their missing neighbour.
  for (int col : {3, 4}) {
    EXPECT_EQ(slope[2][col], N) << col;
    EXPECT_EQ(aspect[2][col], N) << col;
  }
  // These had a nodata neighbour and took the mean of their valid ones.
  for (auto [row, col] : {std::pair{2, 2}, std::pair{2, 5}, std::pair{3, 3}, std::pair{3, 4}}) {
    EXPECT_NEAR(slope[row][col], 5.7106f, 1e-4) << row << col;
    EXPECT_NEAR(aspect[row][col], 90.0f, 1e-4) << row << col;
  }
}

TEST_F(TerrainTest, FillNodataCellTakesTheMeanOfValidNeighbours) {
  object->SetZones(Rows(3, std::vector<float>(3, 1)), 100, N);
  const int index = object->AddGrid("g", "g", {{N, N, 6}, {2, N, N}, {N, 4, 9}});
  // Points at the table's own cells, so the calls below work on each other's results.
  float** grid = table[index].grid_data;
  object->FillNodataCell(1, 1, grid);  // neighbours 2 and nodata
  EXPECT_EQ(grid[1][1], 2.0f);
  object->FillNodataCell(2, 2, grid);  // 2, 6, 2, 4, 9: the filled corner counts
  // The sum is 2 + 6 + 2 + 4 + 9 = 23 over five valid neighbours. Had the corner not been filled
  // first, the mean would be 21 / 4.
  EXPECT_EQ(grid[2][2], 23.0f / 5);
  const int lonely = object->AddGrid("h", "h", {{N, N, N}, {N, 7, N}, {N, N, N}});
  // None of the eight neighbours holds a value, so there is no mean to take and the cell keeps its
  // 7.
  object->FillNodataCell(2, 2, table[lonely].grid_data);
  EXPECT_EQ(table[lonely].grid_data[2][2], 7.0f);
  // The only valid neighbour of this corner is the diagonal one, so diagonal cells count as well.
  object->FillNodataCell(1, 1, table[lonely].grid_data);
  EXPECT_EQ(table[lonely].grid_data[1][1], 7.0f);
}

TEST_F(TerrainTest, NoTerrainGridsWithoutTheSwitchOrWhenBothAreGiven) {
  object->SetZones(Rows(3, std::vector<float>(3, 1)), 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", {{3, 2, 1}, {3, 2, 1}, {3, 2, 1}});
  object->SetTopographySwitch(0);
  object->CreateTopographyGrids();
  // FindGrid answers 0 when the table has no grid of that name.
  EXPECT_EQ(object->FindGrid("slope_angle"), 0);
  EXPECT_EQ(out.str(), "");

  object->AddGrid("sl.grd", "slope_angle", Rows(3, std::vector<float>(3, 12)));
  // The elevation model falls to the east and would give an aspect of 90, so a grid still full of
  // 200 proves that nothing was computed over the given one.
  object->AddGrid("ex.grd", "slope_aspect", Rows(3, std::vector<float>(3, 200)));
  object->SetTopographySwitch(1);
  object->CreateTopographyGrids();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(Values(object->Grid("slope_aspect"), 3, 3), Rows(3, std::vector<float>(3, 200)));
  EXPECT_FALSE(std::filesystem::exists("dem.$sl"));
}

// gdaldem slope/aspect of the same elevation model; empty when the tool fails.
Rows Gdaldem(const char* mode, const char* algorithm) {
  // The file name tells the two algorithms apart, for example slope_central.asc and
  // slope_horn.asc, so the runs in one folder do not overwrite each other. An empty algorithm
  // string leaves the tool at its default.
  const std::string output = std::string(mode) + (*algorithm != 0 ? "_central" : "_horn") + ".asc";
  const std::string command = std::string("gdaldem ") + mode + " -q -of AAIGrid " + algorithm +
                              " dem.asc " + output + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(output);
  std::string word;
  int cols = 0;
  int rows = 0;
  double value = 0;
  // The header has six lines of a key and a number. The first two give the size, and the rest are
  // read only to get past them to the cells.
  for (int line = 0; line < 6; ++line) {
    in >> word >> value;
    if (line == 0) cols = static_cast<int>(value);
    if (line == 1) rows = static_cast<int>(value);
  }
  Rows values(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols)));
  for (auto& row : values) {
    for (float& cell : row) in >> cell;
  }
  // A file that ends early or holds something other than numbers gives an empty result instead of
  // rows partly left at 0.
  return in ? values : Rows{};
}

TEST_F(TerrainTest, MatchesGdaldemOnHillyTerrain) {
  if (std::system("command -v gdaldem > /dev/null 2>&1") != 0) {
    // The comparison needs an outside program, so a machine without it reports the test as skipped
    // and not as failed.
    GTEST_SKIP() << "gdaldem (GDAL) is not installed";
  }
  const int rows = 12;
  const int cols = 14;
  const float cellSize = 50;
  Rows dem(rows, std::vector<float>(cols));
  std::ostringstream asc;
  asc << "ncols " << cols << "\nnrows " << rows << "\nxllcorner 0\nyllcorner 0\ncellsize "
      << cellSize << "\nNODATA_value -9999\n";
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      const double x = col * cellSize;
      const double y = row * cellSize;
      // Waves, a steady tilt and a 25 m hill around x = 300, y = 250 make slope and direction
      // change from cell to cell, so the two stencils give different answers. On a plane they
      // would agree and tell nothing.
      const double z = 800 + 60 * std::sin(x / 170) * std::cos(y / 230) + 0.05 * x - 0.08 * y +
                       25 * std::exp(-((x - 300) * (x - 300) + (y - 250) * (y - 250)) / 40000);
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", z);
      // The grid takes the value back from the rounded text that also goes into the file, so both
      // programs start from the same elevations.
      dem[row][col] = std::strtof(text, nullptr);
      asc << text << (col + 1 < cols ? " " : "\n");
    }
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // gdaldem reads it.
  std::ofstream("dem.asc") << asc.str();
  object->SetZones(Rows(rows, std::vector<float>(cols, 1)), cellSize, N);
  object->AddGrid("dem.asc", "[elevation_model]", dem);
  object->SetTopographySwitch(1);
  object->CreateTopographyGrids();
  float** slope = object->Grid("slope_angle");
  float** aspect = object->Grid("slope_aspect");

  // The same four-neighbour stencil: equal up to rounding.
  const Rows centralSlope = Gdaldem("slope", "-alg ZevenbergenThorne");
  const Rows centralAspect = Gdaldem("aspect", "-alg ZevenbergenThorne");
  // The default eight-neighbour stencil (Horn): equal within the difference of the stencils.
  const Rows hornSlope = Gdaldem("slope", "");
  const Rows hornAspect = Gdaldem("aspect", "");
  ASSERT_EQ(centralSlope.size(), static_cast<std::size_t>(rows));
  ASSERT_EQ(hornAspect.size(), static_cast<std::size_t>(rows));
  // Takes row and column from 1, like the grids under test, and widens to double so that the
  // expected values lose nothing in the differences.
  auto z = [&](int row, int col) { return static_cast<double>(dem[row - 1][col - 1]); };
  // Border cells are left out: gdaldem gives them nodata by default, while the program fills them
  // from their neighbours.
  for (int row = 2; row < rows; ++row) {
    for (int col = 2; col < cols; ++col) {
      const auto r = static_cast<std::size_t>(row - 1);
      const auto c = static_cast<std::size_t>(col - 1);
      EXPECT_NEAR(slope[row][col], centralSlope[r][c], 1e-3) << row << " " << col;
      EXPECT_NEAR(AngleDifference(aspect[row][col], centralAspect[r][c]), 0, 1e-2)
          << row << " " << col;

      // Horn's weights 1, 2, 1 add up to 4 on each side, and the two sides are two cells apart,
      // hence the division by 8 cell sizes.
      const double hornEast = ((z(row - 1, col + 1) + 2 * z(row, col + 1) + z(row + 1, col + 1)) -
                               (z(row - 1, col - 1) + 2 * z(row, col - 1) + z(row + 1, col - 1))) /
                              (8 * cellSize);
      const double hornNorth =
          ((z(row - 1, col - 1) + 2 * z(row - 1, col) + z(row - 1, col + 1)) -
           (z(row + 1, col - 1) + 2 * z(row + 1, col) + z(row + 1, col + 1))) /
          (8 * cellSize);
      const Terrain horn = FromGradient(hornEast, hornNorth);
      const Terrain central = FromGradient((z(row, col + 1) - z(row, col - 1)) / (2 * cellSize),
                                           (z(row - 1, col) - z(row + 1, col)) / (2 * cellSize));
      // The program may differ from Horn's result by as much as the two stencils differ at this
      // very cell, plus a small margin for rounding; a fixed tolerance would be too loose on even
      // ground or too tight on the hill.
      const double slopeTolerance = std::fabs(central.slope - horn.slope) + 1e-3;
      const double aspectTolerance = AngleDifference(central.aspect, horn.aspect) + 1e-2;
      EXPECT_LE(std::fabs(slope[row][col] - hornSlope[r][c]), slopeTolerance)
          << row << " " << col;
      EXPECT_LE(AngleDifference(aspect[row][col], hornAspect[r][c]), aspectTolerance)
          << row << " " << col;
    }
  }
}

// As the expected grids show, the numbers after the name begin with field capacity in percent,
// porosity in percent and conductivity: sand has 20, 30 and 0.0001.
const char* const kSoils = "[soil_table]\n2\n1 sand 20 30 0.0001 300\n2 clay 40 45 1e-6 800\n";

TEST_F(TerrainTest, SoilGridsFromTheSoilTable) {
  std::filesystem::create_directory("in.d");
  const Rows zones = {{1, 1, 2}, {1, 2, 2}, {2, 2, N}};
  object->SetZones(zones, 100, N);
  object->SetTables({}, testing::SoilsFrom(kSoils), std::nullopt);
  object->AddGrid("in.d/soil", "soil_types", {{1, 2, 2}, {1, 1, 2}, {2, 1, 1}});
  // Cell (1, 1) is sand with 0.5 m of roots: 0.5 x 20 x 10 = 100 mm. Cell (3, 3) has a soil type
  // but lies outside the zones and has no root depth; nodata is expected there in all three
  // derived grids.
  object->AddGrid("rd.grd", "root_depth1", {{0.5f, 1, 1}, {0.5f, 0.5f, 1}, {1, 0.5f, N}});
  object->CreateSoilGrids();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(table[4].file_name, "in.d/soil.$fk");
  EXPECT_EQ(*table[4].grid_name, "available_soil_moisture");
  EXPECT_EQ(table[5].file_name, "in.d/soil.$k");
  EXPECT_EQ(table[6].file_name, "in.d/soil.$na");
  EXPECT_EQ(*table[6].grid_name, "fillable_porosity");
  EXPECT_EQ(object->OwnedGridCount(), 5);
  for (const char* name : {"in.d/soil.$fk", "in.d/soil.$k", "in.d/soil.$na"}) {
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  // Root depth (m) x field capacity (%) x 10 = mm.
  EXPECT_EQ(Values(object->Grid("available_soil_moisture"), 3, 3),
            (Rows{{100, 400, 400}, {100, 100, 400}, {400, 100, N}}));
  EXPECT_EQ(Values(object->Grid("hydraulic_conductivity"), 3, 3),
            (Rows{{1e-4f, 1e-6f, 1e-6f}, {1e-4f, 1e-4f, 1e-6f}, {1e-6f, 1e-4f, N}}));
  // Worked out in float as percent times 0.01f, since the grids are compared exactly and a literal
  // such as 0.3f could differ in the last bit.
  const float sand = 30 * 0.01f;
  const float clay = 45 * 0.01f;
  EXPECT_EQ(Values(object->Grid("fillable_porosity"), 3, 3),
            (Rows{{sand, clay, clay}, {sand, sand, clay}, {clay, sand, N}}));
}

TEST_F(TerrainTest, GivenSoilGridsAreUsedAndNoSoilGridWithoutSoilTypes) {
  object->SetZones({{1, 1}}, 100, N);
  object->SetTables({}, testing::SoilsFrom(kSoils), std::nullopt);
  object->CreateSoilGrids();
  // Without a soil type grid the call creates nothing and raises no error, so it can be repeated
  // below once the inputs are there.
  EXPECT_EQ(object->FindGrid("fillable_porosity"), 0);

  object->AddGrid("soil.grd", "soil_types", {{1, 2}});
  object->AddGrid("rd.grd", "root_depth1", {{1, 1}});
  // The value 5 occurs in neither soil, so it would be lost if the conductivity were taken from
  // the table. The missing file soil.$k confirms that no such grid was derived.
  object->AddGrid("k.grd", "hydraulic_conductivity", {{5, 5}});
  object->CreateSoilGrids();
  EXPECT_EQ(Values(object->Grid("hydraulic_conductivity"), 1, 2), (Rows{{5, 5}}));
  EXPECT_EQ(table[object->FindGrid("fillable_porosity")].file_name, "soil.$na");
  EXPECT_FALSE(std::filesystem::exists("soil.$k"));
}

TEST_F(TerrainTest, GlacierZonesHoldOnlyIceAndFirn) {
  const Rows zones = {{1, 1, 2}, {1, 2, 2}, {2, 2, N}};
  struct Case {
    Rows ice;
    int code;
  };
  // Zone 2 holds ice or firn in the first three cases and must then be covered wholly by codes 1
  // and 2. A 0 at (2, 2) or nodata at (3, 2) breaks that, while zone 1 without any ice value is no
  // glacier and passes.
  const Case cases[] = {
      {{{N, N, 1}, {N, 2, 1}, {1, 2, 5}}, 0},  // the cell outside the zones does not count
      {{{N, N, 1}, {N, 0, 1}, {1, 2, N}}, 59},
      {{{N, N, 1}, {N, 2, 1}, {1, N, N}}, 59},
      {{{0.5f, N, N}, {N, N, N}, {N, N, N}}, 59},  // zone 1 becomes a glacier zone
  };
  for (const Case& c : cases) {
    GridTable own;
    std::ostringstream console;
    int code = 0;
    testing::TableGridObject grids(code, console, own);
    grids.SetZones(zones, 100, N);
    grids.SetZoneIndex({1, 2});
    grids.AddGrid("ice.grd", "ice_firn", c.ice);
    console.str("");
    const int thrown = Thrown([&] { grids.CheckIceFirnGrid(); });
    EXPECT_EQ(thrown, c.code);
    if (c.code == 59) {
      // A backward search that starts at position 0 can match only there, so a result of 0 means
      // that the text begins with these words.
      EXPECT_EQ(console.str().rfind("error in subbasin codes with respect to the codes in the "
                                    "ice_firn_grid:\nglaciers (which have the codes 1 for ice",
                                    0),
                0u);
      EXPECT_TRUE(console.str().ends_with("in the ice_firn_grid have to coincide).\n"));
    } else {
      EXPECT_EQ(console.str(), "");
    }
    grids.FreeMemory();
  }
  object->SetZones(zones, 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", zones);
  // A missing ice grid is no error: the call prints a note and returns, and an exception here
  // would fail the test.
  object->CheckIceFirnGrid();
  EXPECT_EQ(out.str(), "ice-grid not found in memory (at position 3)\n");
}

}  // namespace
}  // namespace quellix

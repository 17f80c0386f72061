// Station mesh and bicubic splines: mesh columns and their failures, the cell-to-node rule, the
// window around the catchment, planes reproduced on a regular and on a turned mesh, nodes without
// value and the cells that fall back, whatever the grid nodata value; and the surface against the
// tensor-product natural spline of SciPy (skipped without it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/text/text_format.h"
#include "meteo/anisotropy.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/tsplines.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

class Owner : public memory_handling {
 public:
  explicit Owner(std::ostream& console) : memory_handling(console) {}
};

struct Stations {
  std::vector<double> x{0}, y{0};
  void Add(double px, double py) {
    x.push_back(px);
    y.push_back(py);
  }
  int count() const { return static_cast<int>(x.size()) - 1; }
};

// Stations on the lines xs x ys (ys from south to north), added in a scrambled order.
Stations MeshStations(const std::vector<double>& xs, const std::vector<double>& ys) {
  Stations s;
  const int n = static_cast<int>(xs.size() * ys.size());
  for (int k = 0; k < n; ++k) {
    const int m = (k * 7 + 3) % n;  // 7 is prime to every count used here
    s.Add(xs[m % xs.size()], ys[m / xs.size()]);
  }
  return s;
}

SplineMesh MeshOf(Owner& owner, const Stations& s) {
  std::ostringstream quiet;
  const StationSpacing spacing = AverageStationDistance(quiet, s.x.data(), s.y.data(), s.count());
  return BuildSplineMesh(owner, s.x.data(), s.y.data(), s.count(), spacing);
}

// A model grid whose cells lie at CoordX = xll + (column - 1) cs, CoordY = yll + (rows - row) cs,
// every cell in zone 1 unless a test changes it.
struct Lattice {
  Lattice(Owner& owner, int rows, int columns, double xllIn, double yllIn, double cs, float g)
      : nrows(rows), ncols(columns), xll(xllIn), yll(yllIn), cellsize(cs), nodata(g) {
    zone = owner.matrix(1, rows, 1, columns);
    x = owner.matrix(1, rows, 1, columns);
    y = owner.matrix(1, rows, 1, columns);
    result = owner.matrix(1, rows, 1, columns);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        zone[r][c] = 1;
        x[r][c] = static_cast<float>(xll + (c - 1) * cs);
        y[r][c] = static_cast<float>(yll + (rows - r) * cs);
      }
    }
  }
  // The grid with its catchment cells (the extents spanning each row's cells of a zone other
  // than G, as the start-up lays them out) at the coordinates x, y (the grid's own by default),
  // as the zones stand now.
  SplineModelGrid View() const { return View(x.rows(), y.rows()); }
  SplineModelGrid View(const float* const* cellX, const float* const* cellY) const {
    std::vector<rowextent> extents(static_cast<std::size_t>(nrows) + 1);
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (zone[r][c] == nodata) continue;
        if (extents[r].first == 0) extents[r].first = c;
        extents[r].last = c;
      }
    }
    numberings.push_back(
        std::make_unique<CatchmentCells>(zone.rows(), nodata, extents, nrows, ncols));
    auto frame = std::make_shared<const CatchmentFrame>(*numberings.back(), cellX, cellY);
    return SplineModelGrid{cellX, cellY, zone.rows(), nrows, ncols, cellsize, nodata, frame};
  }
  int nrows, ncols;
  double xll, yll, cellsize;
  float nodata;
  Matrix<float> zone, x, y, result;
  mutable std::vector<std::unique_ptr<CatchmentCells>> numberings;
};

using Field = std::function<double(double, double)>;

void FillValues(SplineMesh& mesh, const Stations& s, const Field& field) {
  for (int i = 1; i <= mesh.rows; ++i) {
    for (int j = 1; j <= mesh.columns; ++j) {
      const int k = static_cast<int>(mesh.station[i][j]);
      mesh.value[i][j] = static_cast<float>(field(s.x[k], s.y[k]));
    }
  }
}

void RunStep(TSplines& splines, SplineMesh& mesh, Lattice& grid, FallbackMarks& marks) {
  splines.SplineColumns(mesh.value.rows(), mesh.secondDerivative.rows());
  splines.EvaluateGrid(mesh.value.rows(), mesh.secondDerivative.rows(), grid.result.rows(),
                       &marks);
}

template <typename Call>
std::pair<int, std::string> CodeOf(Call call) {
  std::ostringstream console;
  try {
    call(console);
  } catch (int code) {
    return {code, console.str()};
  }
  return {0, console.str()};
}

TEST(BuildSplineMesh, OrdersStationsIntoColumnsNorthToSouth) {
  // 3 x 4 stations, slightly off their lines, in a scrambled order.
  Stations s = MeshStations({1200, 1700, 2200, 2700}, {2300, 2700, 3100});
  for (int k = 1; k <= s.count(); ++k) {
    s.x[k] += (k % 3 - 1) * 20.0;
    s.y[k] += (k % 2) * 15.0;
  }
  std::ostringstream console;
  Owner owner(console);
  const SplineMesh mesh = MeshOf(owner, s);
  ASSERT_EQ(mesh.rows, 3);
  ASSERT_EQ(mesh.columns, 4);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 4; ++j) {
      const int k = static_cast<int>(mesh.station[i][j]);
      EXPECT_NEAR(s.x[k], 1200 + 500.0 * (j - 1), 21) << i << "," << j;
      EXPECT_NEAR(s.y[k], 3100 - 400.0 * (i - 1), 16) << i << "," << j;
      EXPECT_EQ(mesh.x[i][j], static_cast<float>(s.x[k]));
      EXPECT_EQ(mesh.y[i][j], static_cast<float>(s.y[k]));
    }
  }
}

TEST(BuildSplineMesh, RefusesMeshesWithoutEqualColumns) {
  const std::string header = "Error converting the station coordinates into a grid:\n";
  const std::string unequal = header +
                              "The actual version of Quellix accepts only station meshs\n"
                              "with an equal number of more or less equally spaced stations\n"
                              "in each column, whereas the total number of both, rows \n"
                              "and columns, are each virtually unlimited\n\n";
  Stations uneven;  // columns of 4, 4 and 3 stations
  for (double x : {1000.0, 1500.0, 2000.0}) {
    for (double y : {2000.0, 2500.0, 3000.0, 3500.0}) {
      if (!(x == 2000.0 && y == 3500.0)) uneven.Add(x, y);
    }
  }
  Stations row;  // one row: two columns of one station
  row.Add(1000, 2000);
  row.Add(1500, 2000);
  Stations column;  // one column on a north-south line
  for (double y : {2000.0, 2500.0, 3000.0}) column.Add(1000, y);

  struct Case {
    const char* name;
    const Stations* stations;
    std::string message;
  };
  const Case cases[] = {
      {"4+4+3", &uneven, unequal},
      {"one row", &row,
       header + "the bicubic spline interpolation needs at least two columns\n"
                "of at least two stations each (here: 2 columns of 1 stations)\n"},
      // Without an eastern neighbour the spacing is undefined, every station is a column.
      {"one column", &column,
       header + "the bicubic spline interpolation needs at least two columns\n"
                "of at least two stations each (here: 3 columns of 1 stations)\n"},
  };
  for (const auto& c : cases) {
    const auto [code, message] = CodeOf([&](std::ostream& console) {
      Owner owner(console);
      MeshOf(owner, *c.stations);
    });
    EXPECT_EQ(code, 70) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// Regular mesh of 3 x 4 stations, 500 m across and 400 m up, on a grid of 100 m cells.
struct RegularCase {
  std::ostringstream console;
  Owner owner{console};
  Stations stations = MeshStations({1200, 1700, 2200, 2700}, {2300, 2700, 3100});
  SplineMesh mesh = MeshOf(owner, stations);
  Lattice grid{owner, 16, 30, 1000, 2000, 100, -9999};
};

TEST(TSplines, CellToNodeRule) {
  RegularCase setup;
  Lattice& grid = setup.grid;
  // Cells placed by hand in row 1; xmin 1200, ymin 2300, 100 m spacing, 9 rows, 16 columns.
  struct Case {
    double x, y;
    int row, column;  // 0: no node
  };
  const Case cases[] = {
      {1200, 2300, 9, 1},      {1299.9, 2349.9, 9, 1}, {1300, 2350.1, 8, 2},
      {1150, 2160, 9, 1},      {1100, 2300, 0, 0},     {1200, 2149, 0, 0},
      {2799.9, 3100, 1, 16},   {2800, 3100, 0, 0},     {1200, 3150, 1, 1},
      {1200, 3150.1, 0, 0},    {1e12, -1e12, 0, 0},    {-9999, 2500, 0, 0},
      {1500, -9999, 0, 0},
  };
  const int count = static_cast<int>(std::size(cases));
  for (int c = 1; c <= count; ++c) {
    grid.x[1][c] = static_cast<float>(cases[c - 1].x);
    grid.y[1][c] = static_cast<float>(cases[c - 1].y);
  }
  grid.x[1][count + 1] = 1500;  // a node inside, but the cell lies outside the catchment
  grid.y[1][count + 1] = 2500;
  grid.zone[1][count + 1] = -9999;

  TSplines splines(setup.console, setup.mesh, grid.View());
  EXPECT_EQ(splines.SplineRowCount(), 9);
  EXPECT_EQ(splines.SplineColumnCount(), 16);
  EXPECT_DOUBLE_EQ(splines.XMin(), 1200);
  EXPECT_DOUBLE_EQ(splines.XMax(), 2700);
  EXPECT_DOUBLE_EQ(splines.YMin(), 2300);
  EXPECT_DOUBLE_EQ(splines.YMax(), 3100);
  for (int c = 1; c <= count + 1; ++c) {
    const Case expected = c <= count ? cases[c - 1] : Case{0, 0, 0, 0};
    int f = 0, g = 0;
    const bool inside = splines.NodeOfCell(1, c, f, g);
    EXPECT_EQ(inside, expected.row != 0) << "cell " << c;
    if (inside) {
      EXPECT_EQ(f, expected.row) << "cell " << c;
      EXPECT_EQ(g, expected.column) << "cell " << c;
    }
  }
}

TEST(TSplines, WindowCoversTheCatchmentPlusOneNode) {
  RegularCase setup;
  Lattice& grid = setup.grid;
  // Catchment: rows 6..9, columns 5..8 (x 1400..1700, y 2700..3000).
  for (int r = 1; r <= grid.nrows; ++r) {
    for (int c = 1; c <= grid.ncols; ++c) {
      if (r < 6 || r > 9 || c < 5 || c > 8) grid.zone[r][c] = -9999;
    }
  }
  TSplines splines(setup.console, setup.mesh, grid.View());
  const SplineWindow& w = splines.Window();
  EXPECT_EQ(w.rowLow, 1);
  EXPECT_EQ(w.rowHigh, 6);
  EXPECT_EQ(w.columnLow, 2);
  EXPECT_EQ(w.columnHigh, 7);
  for (int k = 0; k <= splines.SplineRowCount() + 1; ++k) {
    for (int g = 0; g <= splines.SplineColumnCount() + 1; ++g) {
      EXPECT_EQ(splines.IsNeeded(k, g), k >= 2 && k <= 5 && g >= 3 && g <= 6) << k << "," << g;
    }
  }
}

// The test's own reading of the cell-to-node rule and of the spline brackets on a regular mesh
// with lines xs (west to east) and ys (south to north): whether the surface has a value at node
// (X, Y) when the nodes listed in missing (mesh row from the north, mesh column) have none.
bool SurfaceReaches(const std::vector<double>& xs, const std::vector<double>& ys,
                    const std::set<std::pair<int, int>>& missing, double X, double Y) {
  auto bracket = [](const std::vector<double>& lines, double t) {
    for (std::size_t p = 0; p + 1 < lines.size(); ++p) {
      if (lines[p] <= t && t < lines[p + 1]) return static_cast<int>(p);
    }
    return -1;
  };
  const int h = static_cast<int>(ys.size());
  auto columnHasValue = [&](int j) {  // j from 1
    const int p = bracket(ys, Y);
    return p >= 0 && !missing.count({h - p, j}) && !missing.count({h - p - 1, j});
  };
  const int q = bracket(xs, X);
  return q >= 0 && columnHasValue(q + 1) && columnHasValue(q + 2);
}

struct ExpectedNode {
  bool inside = false;
  double x = 0, y = 0;
};

ExpectedNode NodeByRule(double cx, double cy, double xmin, double ymin, int rows, int columns,
                        double sp) {
  const int f = rows - static_cast<int>(std::trunc((cy - ymin) / sp + 0.4999));
  const int g = static_cast<int>(std::trunc((cx - xmin) / sp)) + 1;
  if (f < 1 || f > rows || g < 1 || g > columns) return {};
  return {true, xmin + (g - 1) * sp, ymin + (rows - f) * sp};
}

struct MissingCase {
  const char* name;
  std::set<std::pair<int, int>> missing;
  float nodata;
};

TEST(TSplines, PlaneOnARegularMeshAndTheCellsThatFallBack) {
  // 4 x 5 stations; the plane runs from about -17 to +15, below and above every grid nodata
  // value used, so a value is never taken for a marker.
  const std::vector<double> xs{1200, 1700, 2200, 2700, 3200}, ys{2300, 2700, 3100, 3500};
  const Field plane = [](double x, double y) { return -4.5 + 0.011 * (x - 1500) - 0.009 * (y - 2400); };
  const MissingCase cases[] = {
      {"complete", {}, -9999},
      {"inner node", {{2, 3}}, -9999},  // rows split into runs of two
      {"inner node, nodata 0", {{2, 3}}, 0},
      {"inner node, nodata -1", {{2, 3}}, -1},
      {"runs of one", {{2, 2}, {2, 4}}, 0},
      {"south-west corner", {{4, 1}}, -9999},
  };
  for (const auto& c : cases) {
    std::ostringstream console;
    Owner owner(console);
    const Stations stations = MeshStations(xs, ys);
    SplineMesh mesh = MeshOf(owner, stations);
    ASSERT_EQ(mesh.rows, 4);
    ASSERT_EQ(mesh.columns, 5);
    Lattice grid(owner, 18, 30, 1000, 2000, 100, c.nodata);
    grid.zone[5][7] = c.nodata;  // a cell outside the catchment
    TSplines splines(console, mesh, grid.View());
    FallbackMarks marks = splines.MakeFallbackMarks();
    FillValues(mesh, stations, plane);
    for (const auto& [i, j] : c.missing) mesh.value[i][j] = -10000;
    RunStep(splines, mesh, grid, marks);

    int reached = 0;
    for (int r = 1; r <= grid.nrows; ++r) {
      for (int col = 1; col <= grid.ncols; ++col) {
        const ExpectedNode node = NodeByRule(grid.x[r][col], grid.y[r][col], 1200, 2300,
                                             splines.SplineRowCount(),
                                             splines.SplineColumnCount(), 100);
        const bool expectValue = grid.zone[r][col] != c.nodata && node.inside &&
                                 SurfaceReaches(xs, ys, c.missing, node.x, node.y);
        const float v = grid.result[r][col];
        EXPECT_EQ(marks(r, col), !expectValue) << c.name << " cell " << r << "," << col;
        if (expectValue) {
          ++reached;
          EXPECT_NEAR(v, plane(node.x, node.y), 2e-4) << c.name << " cell " << r << "," << col;
        } else {
          EXPECT_EQ(v, c.nodata) << c.name << " cell " << r << "," << col;
        }
      }
    }
    EXPECT_GT(reached, 50) << c.name;
    EXPECT_TRUE(console.str().find("Error") == std::string::npos) << console.str();
  }
}

// Each cell takes the node the cell-to-node rule gives it, also on the borders between nodes
// (rows by rounding, columns by truncation, on the float coordinates of the cell) and beyond
// the ends of the mesh, step after step; checked against NodeOfCell, which applies the rule anew.
TEST(TSplines, EveryCellTakesTheNodeOfTheRuleInEveryStep) {
  RegularCase setup;
  Lattice& grid = setup.grid;
  const std::vector<double> xs{1200, 1700, 2200, 2700}, ys{2300, 2700, 3100};
  const double cells[][2] = {
      {1200, 2300},   {1299.9, 2349.9}, {1300, 2350.1}, {1250, 2350},   {1250, 2350.01},
      {1150, 2160},   {1100, 2300},     {1200, 2149},   {2599.9, 3049}, {2600, 3050.1},
      {2799.9, 3100}, {2800, 3100},     {1200, 3150},   {1200, 3150.1}, {-9999, 2500},
  };
  const int count = static_cast<int>(std::size(cells));
  for (int row : {1, 2}) {
    for (int c = 1; c <= count; ++c) {
      // Row 2 has the same cells in reverse order, so that no column keeps a node by chance.
      const auto& cell = cells[row == 1 ? c - 1 : count - c];
      grid.x[row][c] = static_cast<float>(cell[0]);
      grid.y[row][c] = static_cast<float>(cell[1]);
    }
  }
  grid.zone[3][4] = -9999;
  TSplines splines(setup.console, setup.mesh, grid.View());
  FallbackMarks marks = splines.MakeFallbackMarks();
  const Field planes[] = {
      [](double x, double y) { return -4.5 + 0.011 * (x - 1500) - 0.009 * (y - 2400); },
      [](double x, double y) { return 7.25 - 0.004 * (x - 1500) + 0.013 * (y - 2400); },
  };
  for (const Field& plane : planes) {
    FillValues(setup.mesh, setup.stations, plane);
    RunStep(splines, setup.mesh, grid, marks);
    int reached = 0;
    for (int r = 1; r <= grid.nrows; ++r) {
      for (int c = 1; c <= grid.ncols; ++c) {
        int f = 0, g = 0;
        const bool inside = splines.NodeOfCell(r, c, f, g);
        const bool expectValue =
            inside && SurfaceReaches(xs, ys, {}, splines.NodeX(g), splines.NodeY(f));
        EXPECT_EQ(marks(r, c), !expectValue) << "cell " << r << "," << c;
        if (expectValue) {
          ++reached;
          EXPECT_NEAR(grid.result[r][c], plane(splines.NodeX(g), splines.NodeY(f)), 2e-4)
              << "cell " << r << "," << c << " node " << f << "," << g;
        } else {
          EXPECT_EQ(grid.result[r][c], -9999.0f) << "cell " << r << "," << c;
        }
      }
    }
    EXPECT_GT(reached, 100);
  }
}

TEST(TSplines, CatchmentOutsideTheMeshFallsBackEverywhere) {
  RegularCase setup;
  Lattice& grid = setup.grid;
  // Only cells east of the spline grid (x from 2900) and south of it (y 2000) count.
  for (int r = 1; r <= grid.nrows; ++r) {
    for (int c = 1; c <= grid.ncols; ++c) {
      if (grid.x[r][c] < 2900 && grid.y[r][c] > 2000) grid.zone[r][c] = -9999;
    }
  }
  TSplines splines(setup.console, setup.mesh, grid.View());
  EXPECT_TRUE(splines.Window().empty());
  FallbackMarks marks = splines.MakeFallbackMarks();
  FillValues(setup.mesh, setup.stations, [](double x, double) { return x / 100; });
  for (int step = 0; step < 2; ++step) {
    RunStep(splines, setup.mesh, grid, marks);
    for (int r = 1; r <= grid.nrows; ++r) {
      for (int c = 1; c <= grid.ncols; ++c) {
        EXPECT_EQ(grid.result[r][c], -9999.0f);
        EXPECT_TRUE(marks(r, c));
      }
    }
  }
}

TEST(TSplines, PlaneOnAMeshTurnedBy20Degrees) {
  // Stations 600 m apart along 20 degrees and 900 m across, 4 rows of 5; the orientation, the
  // turned coordinates and the spacing come from the set-up of the anisotropy.
  const double xll = 1000, yll = 2000, cs = 100;
  const double turn = 20 * kDegreesToRadians;
  Stations s;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double u = 1500 + 600.0 * j, v = 300 + 900.0 * i;
      s.Add(xll + u * std::cos(turn) - v * std::sin(turn),
            yll + u * std::sin(turn) + v * std::cos(turn));
    }
  }
  const MeshOrientation orientation = DeriveMeshOrientation(s.x.data(), s.y.data(), s.count());
  ASSERT_NEAR(orientation.slopeDegrees, 20, 1e-3);
  ASSERT_LT(orientation.ratio, 1);
  const float slope = SlopeToRadians(orientation.slopeDegrees);

  std::ostringstream console;
  Owner owner(console);
  Lattice grid(owner, 45, 40, xll, yll, cs, -9999);
  Matrix<float> xTurned = owner.matrix(1, grid.nrows, 1, grid.ncols);
  Matrix<float> yTurned = owner.matrix(1, grid.nrows, 1, grid.ncols);
  RotateGridCoordinates(grid.x.rows(), grid.y.rows(), grid.nrows, grid.ncols, grid.nodata, xll,
                        yll, slope, xTurned.rows(), yTurned.rows());
  Stations turned;
  turned.x.resize(s.x.size());
  turned.y.resize(s.y.size());
  PrepareAnisotropy(console, slope, orientation.ratio, xll, yll, s.x.data(), s.y.data(),
                    s.count(), turned.x.data(), turned.y.data(), nullptr);
  SplineMesh mesh = MeshOf(owner, turned);
  ASSERT_EQ(mesh.rows, 4);
  ASSERT_EQ(mesh.columns, 5);

  const Field plane = [](double x, double y) { return 12 + 0.004 * (x - 2000) - 0.0025 * (y - 3000); };
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 5; ++j) {
      const int k = static_cast<int>(mesh.station[i][j]);
      mesh.value[i][j] = static_cast<float>(plane(s.x[k], s.y[k]));
    }
  }
  TSplines splines(console, mesh, grid.View(xTurned.rows(), yTurned.rows()));
  FallbackMarks marks = splines.MakeFallbackMarks();
  splines.SplineColumns(mesh.value.rows(), mesh.secondDerivative.rows());
  splines.EvaluateGrid(mesh.value.rows(), mesh.secondDerivative.rows(), grid.result.rows(),
                       &marks);

  // The node of each cell (by the cell's turned coordinates), turned back into the grid's frame,
  // carries the plane's value. Nodes clearly inside the turned mesh have a value, nodes clearly
  // outside none.
  const double xmin = 1000 + 1500, xmax = xmin + 2400, ymin = 2000 + 300, ymax = ymin + 2700;
  int reached = 0;
  for (int r = 1; r <= grid.nrows; ++r) {
    for (int c = 1; c <= grid.ncols; ++c) {
      const ExpectedNode node =
          NodeByRule(xTurned[r][c], yTurned[r][c], splines.XMin(), splines.YMin(),
                     splines.SplineRowCount(), splines.SplineColumnCount(), cs);
      if (!node.inside) {
        EXPECT_TRUE(marks(r, c));
        continue;
      }
      const double X = node.x, Y = node.y;
      const bool inside = X > xmin + 1 && X < xmax - 1 && Y > ymin + 1 && Y < ymax - 1;
      const bool outside = X < xmin - 1 || X > xmax + 1 || Y < ymin - 1 || Y > ymax + 1;
      if (inside) {
        EXPECT_FALSE(marks(r, c)) << r << "," << c;
      }
      if (outside) {
        EXPECT_TRUE(marks(r, c)) << r << "," << c;
      }
      if (marks(r, c)) {
        EXPECT_EQ(grid.result[r][c], -9999.0f);
        continue;
      }
      ++reached;
      const double dx = X - xll, dy = Y - yll;
      const double x = xll + dx * std::cos(slope) - dy * std::sin(slope);
      const double y = yll + dx * std::sin(slope) + dy * std::cos(slope);
      EXPECT_NEAR(grid.result[r][c], plane(x, y), 2e-4) << r << "," << c;
    }
  }
  EXPECT_GT(reached, 300);
}

TEST(TSplines, TwoMeshColumnsAtOneXEndWithCode82) {
  std::ostringstream console;
  Owner owner(console);
  SplineMesh mesh;
  mesh.rows = 2;
  mesh.columns = 3;
  mesh.station = owner.matrix(1, 2, 1, 3);
  mesh.value = owner.matrix(1, 2, 1, 3);
  mesh.secondDerivative = owner.matrix(1, 2, 1, 3);
  mesh.x = owner.matrix(1, 2, 1, 3);
  mesh.y = owner.matrix(1, 2, 1, 3);
  const float columnX[] = {0, 1200, 1700, 1700};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      mesh.x[i][j] = columnX[j];
      mesh.y[i][j] = i == 1 ? 2700 : 2300;
      mesh.value[i][j] = static_cast<float>(i + j);
    }
  }
  Lattice grid(owner, 8, 10, 1000, 2000, 100, -9999);
  const auto [code, message] = CodeOf([&](std::ostream& out) {
    TSplines splines(out, mesh, grid.View());
    splines.SplineColumns(mesh.value.rows(), mesh.secondDerivative.rows());
    splines.EvaluateGrid(mesh.value.rows(), mesh.secondDerivative.rows(), grid.result.rows(),
                         nullptr);
  });
  EXPECT_EQ(code, 82);
  EXPECT_EQ(message,
            "The two input coordinates 1700 (index 2) \nand 1700 (index 3) for the "
            "1-D-Splineevaluation are the same!\n");
}

bool Available(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command; the exit status must be 0.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
  return output;
}

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  double value;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

// Stations on cell points of an axis-aligned mesh with unequal spacing: every cell whose node the
// surface reaches equals scipy.interpolate.CubicSpline(bc_type="natural") down the mesh columns,
// then across the rows, at that node.
TEST(TSplinesReference, AgreesWithTheTensorProductNaturalSplineOfScipy) {
  if (!Available("/usr/bin/python3 -c 'import scipy.interpolate'")) {
    GTEST_SKIP() << "SciPy not installed (Debian python3-scipy)";
  }
  const std::vector<double> xs{1200, 1600, 2100, 2500, 3000}, ys{2300, 2600, 2900, 3300};
  const Field field = [](double x, double y) {
    return 3 * std::sin(x / 350) + 2 * std::cos(y / 270) + 1e-6 * x * y;
  };
  std::ostringstream console;
  Owner owner(console);
  const Stations stations = MeshStations(xs, ys);
  SplineMesh mesh = MeshOf(owner, stations);
  ASSERT_EQ(mesh.rows, 4);
  ASSERT_EQ(mesh.columns, 5);
  Lattice grid(owner, 16, 25, 1000, 2000, 100, -9999);
  TSplines splines(console, mesh, grid.View());
  FallbackMarks marks = splines.MakeFallbackMarks();
  FillValues(mesh, stations, field);
  RunStep(splines, mesh, grid, marks);

  // Station values as the mesh holds them (float), rows of v from south to north.
  std::string values = "[";
  for (int i = mesh.rows; i >= 1; --i) {
    values += "[";
    for (int j = 1; j <= mesh.columns; ++j) values += Printf("%.9g,", mesh.value[i][j]);
    values += "],";
  }
  values += "]";
  std::vector<std::pair<int, int>> cells;
  std::string nodes;
  for (int r = 1; r <= grid.nrows; ++r) {
    for (int c = 1; c <= grid.ncols; ++c) {
      const ExpectedNode node = NodeByRule(grid.x[r][c], grid.y[r][c], 1200, 2300,
                                           splines.SplineRowCount(), splines.SplineColumnCount(),
                                           100);
      if (node.inside && SurfaceReaches(xs, ys, {}, node.x, node.y)) {
        cells.emplace_back(r, c);
        nodes += Printf("(%.17g, %.17g),", node.x, node.y);
      } else {
        EXPECT_TRUE(marks(r, c)) << r << "," << c;
        EXPECT_EQ(grid.result[r][c], -9999.0f) << r << "," << c;
      }
    }
  }
  ASSERT_GT(cells.size(), 150u);
  const std::string script =
      "import numpy as np\nfrom scipy.interpolate import CubicSpline\n"
      "xs = np.array([1200., 1600., 2100., 2500., 3000.])\n"
      "ys = np.array([2300., 2600., 2900., 3300.])\n"
      "v = np.array(" + values + ", dtype=float)\n"
      "columns = [CubicSpline(ys, v[:, j], bc_type='natural') for j in range(len(xs))]\n"
      "for x, y in [" + nodes + "]:\n"
      "    across = np.array([float(s(y)) for s in columns])\n"
      "    print(repr(float(CubicSpline(xs, across, bc_type='natural')(x))))\n";
  testing::TempDir dir;
  const std::string file = dir.Write("tensor_spline.py", script);
  const std::vector<double> expected = Numbers(RunCommand("/usr/bin/python3 '" + file + "'"));
  ASSERT_EQ(expected.size(), cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto [r, c] = cells[k];
    EXPECT_FALSE(marks(r, c)) << r << "," << c;
    EXPECT_NEAR(grid.result[r][c], expected[k], 2e-5 * std::max(1.0, std::fabs(expected[k])))
        << r << "," << c;
  }
}

}  // namespace
}  // namespace quellix

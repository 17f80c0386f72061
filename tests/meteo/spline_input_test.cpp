// The bicubic-spline methods of a meteorological input (7, and 8 with a second station set
// times the cell's altitude): the surface against SciPy's tensor-product natural spline on a mesh
// aligned with the cells, and the cells around a station without value, which take the
// inverse-distance value whatever the input's nodata value is.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/meteo/reference_tools.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::ResultGrid;
using testing::Step;
using testing::BuiltInput;
using testing::HourAfter;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};

// Cells of 100 m from (1000, 2000): x 1000..2300, y 2000..3100. The mesh lines lie on the cells'
// lines and beyond them on every side, so every cell lies inside the mesh.
constexpr int kRows = 12, kColumns = 14;
const std::vector<double> kMeshX = {900, 1200, 1500, 1800, 2100, 2400};  // H = 300
const std::vector<double> kMeshY = {1900, 2300, 2700, 3100, 3500};       // V = 400

struct Mesh {
  std::vector<double> x, y, z;
  int count() const { return static_cast<int>(x.size()); }
};

// The mesh's stations in a scrambled order.
Mesh MeshStations() {
  Mesh m;
  const int n = static_cast<int>(kMeshX.size() * kMeshY.size());
  for (int k = 0; k < n; ++k) {
    const int s = (k * 7 + 2) % n;
    m.x.push_back(kMeshX[s % kMeshX.size()]);
    m.y.push_back(kMeshY[s / kMeshX.size()]);
    m.z.push_back(400 + s);
  }
  return m;
}

double Field(double x, double y) {
  return 10 * std::sin(x / 450) + 5 * std::cos(y / 610) + 0.002 * x - 0.001 * y;
}

std::string StationText(const Mesh& m, const std::function<double(double, double)>& value) {
  StationRecord record{kStart, {}};
  for (int i = 0; i < m.count(); ++i) record.values.push_back(value(m.x[i], m.y[i]));
  return StationFileText(m.z, m.x, m.y, {record});
}

BuiltInput SplineInput(MeteoWorld& world, const TempDir& dir, int method,
                       const std::vector<std::string>& stationTexts, const char* nodata = "9999") {
  MeteoSection section;
  section.method = method;
  section.stationLines = method == 8 ? std::vector<std::string>{"a", "b"}
                                     : std::vector<std::string>{"a"};
  section.nodata = nodata;
  return BuildInput(world, dir, section, stationTexts);
}

// Inverse distance with power 2 over the stations with a value.
double ReferenceIdw(const Mesh& m, const std::function<double(double, double)>& value,
                    const std::function<bool(double, double)>& valid, double x, double y) {
  double weights = 0, sum = 0;
  for (int i = 0; i < m.count(); ++i) {
    if (!valid(m.x[i], m.y[i])) continue;
    double q = (m.x[i] - x) * (m.x[i] - x) + (m.y[i] - y) * (m.y[i] - y);
    if (q == 0) q = 1;
    weights += 1 / q;
    sum += static_cast<float>(value(m.x[i], m.y[i])) / q;
  }
  return sum / weights;
}

TEST(SplineInput, AgreesWithTheTensorProductNaturalSplineOfScipy) {
  if (!testing::Available("/usr/bin/python3 -c 'import numpy, scipy.interpolate'")) {
    GTEST_SKIP() << "SciPy not installed";
  }
  MeteoWorld world(kRows, kColumns, 1000, 2000, 100);
  TempDir dir;
  const Mesh mesh = MeshStations();
  auto built = SplineInput(world, dir, 7, {StationText(mesh, Field)});
  ASSERT_EQ(built.code, 0) << built.console;
  ASSERT_NE(built.input->Splines(), nullptr);
  Step(*built.input);
  float** grid = ResultGrid(world);

  // Natural cubic splines down every mesh column at the cells' y, then across the columns at
  // the cells' x; node values in single precision as the mesh holds them.
  std::string xs, ys, values;
  for (double x : kMeshX) xs += Printf("%.17g,", x);
  for (double y : kMeshY) ys += Printf("%.17g,", y);
  for (double y : kMeshY) {
    values += "[";
    for (double x : kMeshX) values += Printf("%.9g,", static_cast<float>(Field(x, y)));
    values += "],";
  }
  const std::string script = Printf(
      "import numpy as np\nfrom scipy.interpolate import CubicSpline\n"
      "xs = np.array([%s]); ys = np.array([%s]); v = np.array([%s])\n"
      "cx = 1000 + 100 * np.arange(%d); cy = 2000 + 100 * (%d - 1 - np.arange(%d))\n"
      "cols = np.array([CubicSpline(ys, v[:, j], bc_type='natural')(cy) for j in range(len(xs))])\n"
      "for r in range(len(cy)):\n"
      "    print(' '.join(repr(float(w)) for w in CubicSpline(xs, cols[:, r], bc_type='natural')(cx)))\n",
      xs.c_str(), ys.c_str(), values.c_str(), kColumns, kRows, kRows);
  const std::vector<double> expected = testing::PythonNumbers(script);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows * kColumns));
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const double e = expected[static_cast<std::size_t>((r - 1) * kColumns + c - 1)];
      EXPECT_NEAR(grid[r][c], e, 2e-5 * std::fabs(e) + 2e-5) << r << ", " << c;
    }
  }
}

// The station at (1500, 2700) reports a value above N = 100, which the input keeps as its
// missing value -101. It is a mesh node without value although -101 lies far above the spline's
// own marker: the column splines of its column stop at it, and the cells whose brackets touch it
// (x from 1200 to below 1800, y from 2300 to below 3100) take the inverse-distance value of the
// other stations; every other cell keeps a spline value. Method 8 falls back on the same cells
// when the node of its second set is without value, and elsewhere adds the second spline times
// the cell's altitude.
TEST(SplineInput, NodeWithoutValueAndTheCellsThatFallBack) {
  const double mx = 1500, my = 2700;
  auto isMissing = [&](double x, double y) { return x == mx && y == my; };
  auto valid = [&](double x, double y) { return !isMissing(x, y); };
  auto first = [&](double x, double y) { return isMissing(x, y) ? 500.0 : Field(x, y); };
  auto plane = [](double x, double y) { return 3 + 0.004 * x - 0.002 * y; };
  auto gradient = [&](double x, double y) { return isMissing(x, y) ? 500.0 : -0.0065; };
  auto inBox = [&](double x, double y) {
    return x >= mx - 300 && x < mx + 300 && y >= my - 400 && y < my + 400;
  };
  const Mesh mesh = MeshStations();
  struct Case {
    const char* name;
    int method;
    std::vector<std::string> files;
    std::function<double(double, double)> idwField;
    std::function<bool(double, double)> idwValid;
  };
  const Case cases[] = {
      {"method 7", 7, {StationText(mesh, first)}, Field, valid},
      // File 1 has every value; only the second set's node is without value.
      {"method 8", 8, {StationText(mesh, plane), StationText(mesh, gradient)}, plane,
       [](double, double) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeteoWorld world(kRows, kColumns, 1000, 2000, 100);
    TempDir dir;
    auto built = SplineInput(world, dir, c.method, c.files, "100");
    ASSERT_EQ(built.code, 0) << built.console;
    Step(*built.input);
    float** grid = ResultGrid(world);
    int fallbacks = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kColumns; ++col) {
        const double x = world.X(col), y = world.Y(r);
        const double idw = ReferenceIdw(mesh, c.idwField, c.idwValid, x, y);
        if (inBox(x, y)) {
          ++fallbacks;
          EXPECT_NEAR(grid[r][col], idw, 1e-4 * std::fabs(idw) + 1e-4) << r << ", " << col;
          continue;
        }
        // On a station inverse distance gives nearly its value, as the spline does.
        bool onStation = false;
        for (int i = 0; i < mesh.count(); ++i) onStation |= mesh.x[i] == x && mesh.y[i] == y;
        if (!onStation) {
          EXPECT_GT(std::fabs(grid[r][col] - idw), 1e-3) << r << ", " << col;
        }
        if (c.method == 8) {
          // Both splines reproduce their linear data on the runs of nodes with value.
          const double expected = plane(x, y) - 0.0065 * world.elevation[r][col];
          EXPECT_NEAR(grid[r][col], expected, 1e-3) << r << ", " << col;
        }
      }
    }
    EXPECT_EQ(fallbacks, 6 * 8);
  }
}

}  // namespace
}  // namespace quellix

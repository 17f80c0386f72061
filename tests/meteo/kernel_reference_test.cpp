// The point kernels against independent implementations: GDAL's gdal_grid for inverse distance
// and nearest station, numpy for a general power, SciPy for the bilinear interpolation. Each test
// is skipped when its tool is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "meteo/interpolation_kernels.h"
#include "tests/meteo/reference_tools.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Available;
using testing::Numbers;
using testing::RunCommand;
using testing::TempDir;

// Index 0 is a filler so that station numbers equal indices; scratch arrays therefore need count()
// + 1 elements.
struct Stations {
  std::vector<double> x{0}, y{0}, values{0};
  void Add(double px, double py, double value) {
    x.push_back(px);
    y.push_back(py);
    values.push_back(value);
  }
  int count() const { return static_cast<int>(x.size()) - 1; }
  StationView view() const { return StationView{count(), x.data(), y.data(), values.data()}; }
};

// A model grid of 9 x 7 cells of 100 m from (1000, 2000): the kernels evaluate the cells' CoordX,
// CoordY, x = xll + (column - 1) cs, y = yll + (rows - row) cs.
constexpr int kColumns = 9, kRows = 7;
constexpr double kXll = 1000, kYll = 2000, kCell = 100;
// Row 1 is the northernmost: CellY(1) = 2600 and CellY(7) = 2000, while CellX runs from 1000 to
// 1800.
double CellX(int column) { return kXll + (column - 1) * kCell; }
double CellY(int row) { return kYll + (kRows - row) * kCell; }

// Stations between the cell points, at no equal distance from any of them.
Stations Scattered() {
  // With no station on a cell point, the kernel's rule that distance 0 counts as 1 never applies;
  // a plain inverse-distance mean has no such rule, and the results would differ there.
  Stations s;
  const double points[][3] = {{1033.3, 2047.1, 5.0},  {1420.7, 2310.2, 7.5},  {1190.4, 2111.9, -3.0},
                              {1712.9, 2555.5, 12.25}, {1288.8, 2640.3, 0.5},  {1866.6, 2077.7, 9.0},
                              {1555.1, 2222.2, -1.75}, {1101.9, 2509.8, 3.3},  {1640.4, 2390.1, 6.6},
                              {1350.5, 2020.2, 4.4},  {1920.3, 2680.7, -6.0}};
  for (const auto& p : points) s.Add(p[0], p[1], p[2]);
  return s;
}

// The result is keyed by (row, column), both counted from 1, so the tests turn a key back into a
// point with CellX(second) and CellY(first).
std::map<std::pair<int, int>, double> GdalGrid(const Stations& s, const std::string& algorithm) {
  return testing::GdalGrid(s.x, s.y, s.values, algorithm,
                           testing::CellPoints{kRows, kColumns, kXll, kYll, kCell});
}

TEST(KernelReference, IdwPowerTwoAgreesWithGdalGrid) {
  if (!Available("command -v gdal_grid && command -v gdal_translate")) {
    GTEST_SKIP() << "gdal_grid not installed (Debian gdal-bin)";
  }
  const Stations s = Scattered();
  const auto reference = GdalGrid(s, "invdist:power=2.0:smoothing=0.0");
  // The radius of 1e6 m reaches far beyond the grid, so all stations count, as they do in the
  // reference, which is given no radius.
  const IdwParameters p = MakeIdwParameters(2, 1e6f, 1, 9999);
  std::vector<double> scratch(s.count() + 1);
  for (const auto& [cell, expected] : reference) {
    const float value = IdwValue(s.view(), CellX(cell.second), CellY(cell.first), p, scratch.data());
    // The station values run from -6 to 12.25, so the mean may come close to 0, where a purely
    // relative tolerance would vanish. The max keeps it at 1e-5 or more.
    EXPECT_NEAR(value, expected, 1e-5 * std::max(1.0, std::fabs(expected)))
        << "row " << cell.first << " column " << cell.second;
  }
}

TEST(KernelReference, ThiessenAgreesWithGdalNearest) {
  if (!Available("command -v gdal_grid && command -v gdal_translate")) {
    GTEST_SKIP() << "gdal_grid not installed (Debian gdal-bin)";
  }
  const Stations s = Scattered();
  const auto reference = GdalGrid(s, "nearest");
  std::vector<double> scratch(s.count() + 1);
  for (const auto& [cell, expected] : reference) {
    const double x = CellX(cell.second), y = CellY(cell.first);
    // The fixture has no ties: the two nearest stations differ clearly in distance.
    std::vector<double> distances;
    for (int i = 1; i <= s.count(); ++i) distances.push_back(std::hypot(s.x[i] - x, s.y[i] - y));
    std::sort(distances.begin(), distances.end());
    // In a tie the kernel takes the later station, a rule the other tool need not share, so the
    // comparison only means something where the nearest station is clear.
    ASSERT_GT(distances[1] - distances[0], 1e-3);
    // The nearest station's value is passed on unchanged, so equality can be exact once the
    // reference is cast to float: 3.3 as a double differs from 3.3 as a float.
    EXPECT_EQ(ThiessenValue(s.view(), x, y, 9999, scratch.data()), static_cast<float>(expected))
        << "row " << cell.first << " column " << cell.second;
  }
}

TEST(KernelReference, GeneralPowerAgreesWithNumpy) {
  if (!Available("/usr/bin/python3 -c 'import numpy'")) {
    GTEST_SKIP() << "numpy not installed (Debian python3-numpy)";
  }
  const Stations s = Scattered();
  std::string stations, points;
  // Starts at 1 so that the filler does not reach the script as a station at (0, 0).
  for (int i = 1; i <= s.count(); ++i) {
    stations += Printf("[%.10g, %.10g, %.10g],", s.x[i], s.y[i], s.values[i]);
  }
  std::vector<std::pair<double, double>> at;
  // Every second row and column gives 4 x 5 = 20 points. Their order in this list is the order of
  // the printed results, which are matched by index below.
  for (int row = 1; row <= kRows; row += 2) {
    for (int column = 1; column <= kColumns; column += 2) at.push_back({CellX(column), CellY(row)});
  }
  for (auto [x, y] : at) points += Printf("[%.10g, %.10g],", x, y);
  // The script builds a matrix of distances with one row per point and one column per station, so
  // the sums along axis 1 give one mean per point. repr prints a double with enough digits to read
  // it back exactly.
  const std::string script =
      "import numpy as np\n"
      "s = np.array([" + stations + "])\n"
      "p = np.array([" + points + "])\n"
      "d = np.hypot(s[:, 0][None, :] - p[:, 0][:, None], s[:, 1][None, :] - p[:, 1][:, None])\n"
      "w = d ** -1.5\n"
      "for v in (w * s[:, 2]).sum(axis=1) / w.sum(axis=1): print(repr(float(v)))\n";
  TempDir dir;
  const std::string file = dir.Write("idw.py", script);
  const std::vector<double> expected = Numbers(RunCommand("/usr/bin/python3 '" + file + "'"));
  // If the script fails or prints less, the test stops here and does not index past the end of
  // expected.
  ASSERT_EQ(expected.size(), at.size());
  const IdwParameters p = MakeIdwParameters(1.5f, 1e6f, 1, 9999);
  // Makes sure the general power is what gets tested, not the modes 1000 or 2000.
  ASSERT_EQ(p.mode, 1500);
  std::vector<double> scratch(s.count() + 1);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const float value = IdwValue(s.view(), at[k].first, at[k].second, p, scratch.data());
    EXPECT_NEAR(value, expected[k], 1e-5 * std::max(1.0, std::fabs(expected[k]))) << k;
  }
}

// An axis-aligned mesh of 4 x 3 stations with unequal spacing; the corner stations of a point are
// those of the mesh cell that holds it.
TEST(KernelReference, BilinearAgreesWithScipyRegularGridInterpolator) {
  if (!Available("/usr/bin/python3 -c 'import scipy.interpolate'")) {
    GTEST_SKIP() << "SciPy not installed (Debian python3-scipy)";
  }
  const std::vector<double> xs = {0, 100, 250, 400};
  const std::vector<double> ys = {0, 150, 300};
  // Not bilinear, unlike a function that any mesh cell would reproduce, so choosing the wrong cell
  // changes the result.
  auto f = [](double x, double y) { return std::sin(x / 90) * 10 + std::cos(y / 70) * 4 + x * y / 5e4; };
  Stations s;
  // The number must match the order of the Add calls below, y outside and x inside: i = 2, j = 1
  // gives 1 * 4 + 2 + 1 = 7.
  auto station = [&](std::size_t i, std::size_t j) {
    return static_cast<int>(j * xs.size() + i + 1);  // row-major over y, then x
  };
  std::string grid = "[";
  for (std::size_t j = 0; j < ys.size(); ++j) {
    for (std::size_t i = 0; i < xs.size(); ++i) s.Add(xs[i], ys[j], f(xs[i], ys[j]));
  }
  // SciPy expects the values indexed by x first, then y, so the loops are nested the other way
  // round than for the stations. %.17g carries the doubles over without loss.
  for (std::size_t i = 0; i < xs.size(); ++i) {
    grid += "[";
    for (std::size_t j = 0; j < ys.size(); ++j) grid += Printf("%.17g,", f(xs[i], ys[j]));
    grid += "],";
  }
  grid += "]";
  // Points must stay inside the mesh, because RegularGridInterpolator raises an error outside it
  // by default.
  const std::vector<std::pair<double, double>> at = {
      {10, 10}, {99, 149}, {180, 60}, {333, 290}, {260, 151}, {55.5, 222.2}, {399, 1}};
  std::string points;
  for (auto [x, y] : at) points += Printf("[%.10g, %.10g],", x, y);
  // The axes are written out in the script and must be changed together with xs and ys.
  const std::string script =
      "import numpy as np\nfrom scipy.interpolate import RegularGridInterpolator\n"
      "f = RegularGridInterpolator((np.array([0., 100., 250., 400.]), np.array([0., 150., 300.])),"
      " np.array(" + grid + "), method='linear')\n"
      "for v in f(np.array([" + points + "])): print(repr(float(v)))\n";
  TempDir dir;
  const std::string file = dir.Write("bilinear.py", script);
  const std::vector<double> expected = Numbers(RunCommand("/usr/bin/python3 '" + file + "'"));
  ASSERT_EQ(expected.size(), at.size());

  const IdwParameters p = MakeIdwParameters(2, 1e6f, 1, 9999);
  std::vector<double> scratch(s.count() + 1);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const auto [x, y] = at[k];
    // The searches stop at the last cell, so i + 1 and j + 1 remain valid. For (260, 151) they end
    // at i = 2, j = 1, which gives the corners 12, 11, 7 and 8.
    std::size_t i = 0, j = 0;
    while (i + 2 < xs.size() && x > xs[i + 1]) ++i;
    while (j + 2 < ys.size() && y > ys[j + 1]) ++j;
    // The order is upper right, upper left, lower left, lower right. The parameters p matter only
    // for the inverse-distance fallback, which these four distinct, valid corners do not reach.
    const std::array<int, 4> corners = {station(i + 1, j + 1), station(i, j + 1), station(i, j),
                                        station(i + 1, j)};
    const float value = BilinearValue(s.view(), corners, x, y, p, scratch.data());
    EXPECT_NEAR(value, expected[k], 1e-5 * std::max(1.0, std::fabs(expected[k]))) << x << "," << y;
  }
}

}  // namespace
}  // namespace quellix

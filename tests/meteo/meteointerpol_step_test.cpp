// The per-step interpolation of a meteorological input: the cells against values computed
// another way, scaling, limits and scenarios, the mesh methods, the rotated frame, the point
// evaluation, and the same results for any number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "framework/parallel.h"
#include "framework/text/text_format.h"
#include "meteo/anisotropy.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_mesh.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/meteo/reference_tools.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::ResultGrid;
using testing::Step;
using testing::HourAfter;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};

struct StationSet {
  std::vector<double> altitude, x, y;
  int count() const { return static_cast<int>(x.size()); }
  void Add(double px, double py, double z = 500) {
    x.push_back(px);
    y.push_back(py);
    altitude.push_back(z);
  }
  std::string File(const std::vector<StationRecord>& records) const {
    return StationFileText(altitude, x, y, records);
  }
};

// Stations scattered over and around a grid from (1000, 2000), at no cell point.
StationSet Scattered(int count, double width, double height) {
  StationSet s;
  for (int i = 0; i < count; ++i) {
    s.Add(1000 - 37.3 + std::fmod(i * 271.37 + 13.1, width + 80),
          2000 - 41.9 + std::fmod(i * 173.91 + 7.7, height + 90), 300 + i);
  }
  return s;
}

// Quarter steps: exact in single precision.
double RecordValue(int station, int step) { return ((step * 37 + station * 11) % 400) * 0.25 - 30; }

std::vector<StationRecord> Records(int stations, int steps,
                                   const std::function<double(int, int)>& value = RecordValue) {
  std::vector<StationRecord> records;
  for (int t = 0; t < steps; ++t) {
    StationRecord r{HourAfter(kStart, t), {}};
    for (int i = 1; i <= stations; ++i) r.values.push_back(value(i, t));
    records.push_back(r);
  }
  return records;
}

// Inverse distance with power 2 in double precision: sum(v / d^2) / sum(1 / d^2).
double ReferenceIdw(const StationSet& s, const std::vector<double>& values, double x, double y) {
  double weights = 0, sum = 0;
  for (int i = 0; i < s.count(); ++i) {
    double q = (s.x[i] - x) * (s.x[i] - x) + (s.y[i] - y) * (s.y[i] - y);
    if (q == 0) q = 1;  // the model's weight of a station on the point
    weights += 1 / q;
    sum += values[i] / q;
  }
  return sum / weights;
}

// Many stations make the record blocks small (32 records for 2000 stations), so the walk of 45
// steps takes records from two blocks; every step's cells and zone means are checked against
// the file's records.
TEST(InterpolateStep, WalkAcrossBlocksMatchesTheRecords) {
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    TempDir dir;
    MeteoWorld world(3, 4, 1000, 2000, 100, [](int r, int c) { return r == 3 && c == 4; });
    const int stations = 2000, steps = 45;
    const StationSet s = Scattered(stations, 400, 300);
    const std::vector<StationRecord> records = Records(stations, steps);
    MeteoSection section;
    section.method = method;
    section.stationLines = {"x"};
    section.statisticsFile = dir.File("temperature.stat");
    section.statisticsCode = 2001;
    auto built = BuildInput(world, dir, section, {s.File(records)});
    ASSERT_EQ(built.code, 0) << built.console;
    ASSERT_EQ(built.input->StationFileAt(0)->blockCapacity(), 32);
    float** result = ResultGrid(world);

    std::vector<std::array<double, 3>> zoneMeans;
    for (int t = 0; t < steps; ++t) {
      Step(*built.input);
      std::array<double, 3> sums{}, cells{};
      for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) {
          if (world.zone[r][c] == world.gridNodata) {
            EXPECT_EQ(result[r][c], world.gridNodata);
            continue;
          }
          const double x = world.X(c), y = world.Y(r);
          double expected = 0;
          if (method == 1) {
            expected = ReferenceIdw(s, records[t].values, x, y);
          } else {
            double best = 1e300;
            for (int i = 0; i < stations; ++i) {
              const double q = std::hypot(s.x[i] - x, s.y[i] - y);
              if (q <= best) {
                best = q;
                expected = records[t].values[i];
              }
            }
          }
          // 2000 weights summed in single precision.
          EXPECT_NEAR(result[r][c], expected, 1e-4 * std::max(1.0, std::fabs(expected)))
              << "step " << t << " cell " << r << "," << c;
          const int zone = static_cast<int>(world.zone[r][c]);
          sums[zone] += result[r][c];
          cells[zone] += 1;
        }
      }
      zoneMeans.push_back({0, sums[1] / cells[1], sums[2] / cells[2]});
      built.input->NextStep();
    }
    EXPECT_EQ(built.input->IsFinished(), 1);
    built.input->FreeMemory();

    const auto lines = testing::SplitLines(testing::ReadFile(dir.File("temperature.stat")));
    ASSERT_EQ(lines.size(), 3u + steps);
    for (int t = 0; t < steps; ++t) {
      const std::vector<double> numbers = testing::Numbers(lines[3 + t]);
      ASSERT_EQ(numbers.size(), 7u);
      const StepDate date = HourAfter(kStart, t);
      EXPECT_EQ(numbers[3], date.hour);
      EXPECT_NEAR(numbers[4], zoneMeans[t][1], 1.5e-3) << lines[3 + t];
      EXPECT_NEAR(numbers[5], zoneMeans[t][2], 1.5e-3) << lines[3 + t];
    }
  }
}

// One station, nearest-station method: the station value, scaled, limited and combined with the
// scenario; a missing station value passes the same road. The cell outside the catchment keeps
// the grid nodata value whatever happens.
TEST(InterpolateStep, ScalingLimitsAndScenario) {
  struct Case {
    const char* name;
    double value;
    const char* scaling;
    std::array<const char*, 4> limits;
    const char* scenario;
    float expected;
  };
  const std::vector<Case> cases = {
      {"scaled", 4, "2.5", {"-1e30", "-1e30", "1e30", "1e30"}, "0\n", 10},
      {"below the lower limit", -41, "1", {"-40", "-40", "50", "50"}, "0\n", -40},
      {"on the lower limit", -40, "1", {"-40", "-40", "50", "50"}, "0\n", -40},
      {"above the upper limit", 51, "1", {"-40", "-40", "50", "50"}, "0\n", 50},
      {"replaced below", -1, "1", {"0", "5", "10", "20"}, "0\n", 5},
      {"replaced above", 11, "1", {"0", "5", "10", "20"}, "0\n", 20},
      {"replacement not tested again", -1, "1", {"0", "30", "10", "20"}, "0\n", 30},
      {"limits after scaling", 6, "2", {"0", "5", "10", "20"}, "0\n", 20},
      {"missing value scaled", 10000, "2", {"-1e30", "-1e30", "1e30", "1e30"}, "0\n", -20000},
      {"missing value replaced", -10001, "1", {"0", "0", "1e30", "1e30"}, "0\n", 0},
      {"scenario adds", 4, "1", {"-1e30", "-1e30", "1e30", "1e30"},
       "1\n1\n1\n0 0 3 3 3 3 3 3 3 3 3 3 3 3\n", 7},
      {"scenario multiplies", 4, "1", {"-1e30", "-1e30", "1e30", "1e30"},
       "1\n2\n1\n0 0 3 3 3 3 3 3 3 3 3 3 3 3\n", 12},
      {"scenario after the limits", 4, "1", {"-1e30", "-1e30", "3", "3"},
       "1\n2\n1\n0 0 3 3 3 3 3 3 3 3 3 3 3 3\n", 9},
      {"nearest scenario row, the later on equal distance", 4, "1",
       {"-1e30", "-1e30", "1e30", "1e30"},
       "1\n1\n3\n1e6 1e6 9 9 9 9 9 9 9 9 9 9 9 9\n1100 2000 1 1 1 1 1 1 1 1 1 1 1 1\n"
       "1100 2000 2 2 2 2 2 2 2 2 2 2 2 2\n",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MeteoWorld world(1, 2, 1000, 2000, 100, [](int, int column) { return column == 2; });
    MeteoSection section;
    section.method = 4;
    section.stationLines = {"x"};
    section.scaling = c.scaling;
    for (int k = 0; k < 4; ++k) section.limits[k] = c.limits[k];
    section.scenario = c.scenario;
    StationSet s;
    s.Add(1200, 2000);
    auto built = BuildInput(world, dir, section,
                            {s.File(Records(1, 2, [&](int, int) { return c.value; }))});
    ASSERT_EQ(built.code, 0) << built.console;
    float** result = ResultGrid(world);
    // Two steps: a value that is missing is not scaled again from the held value.
    for (int t = 0; t < 2; ++t) {
      Step(*built.input);
      EXPECT_EQ(result[1][1], c.expected) << "step " << t;
      EXPECT_EQ(result[1][2], world.gridNodata);
      built.input->NextStep();
    }
  }
}

TEST(InterpolateStep, ScenarioDayValueBetweenMidMonths) {
  const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  float months[13];
  for (int m = 1; m <= 12; ++m) months[m] = static_cast<float>(m * m);
  struct Case {
    int day, month;
    double expected;
  };
  const std::vector<Case> cases = {
      {15, 3, (28.0 + 15 - 16) / 28 * 9 + (16.0 - 15) / 28 * 4},
      {16, 3, (16.0 - 15) / 31 * 16 + (31.0 - 16 + 15) / 31 * 9},
      {1, 1, 16.0 / 31 * 1 + 15.0 / 31 * 144},
      {31, 12, 16.0 / 31 * 1 + 15.0 / 31 * 144},
      {28, 2, 13.0 / 28 * 9 + 15.0 / 28 * 4},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ScenarioDayValue(months, c.day, c.month, days), static_cast<float>(c.expected))
        << c.day << "." << c.month;
  }
}

// A regular mesh of stations: 6 columns 300 m apart, 4 rows 400 m apart, from (650, 1550),
// turned by angle degrees about the grid corner (1000, 2000).
StationSet Mesh(double angleDegrees) {
  StationSet s;
  const double a = angleDegrees * 3.14159265358979 / 180;
  for (int j = 3; j >= 0; --j) {
    for (int i = 0; i < 6; ++i) {
      const double dx = -350 + 300 * i, dy = -450 + 400 * j;
      s.Add(1000 + dx * std::cos(a) - dy * std::sin(a), 2000 + dx * std::sin(a) + dy * std::cos(a),
            400 + 10 * i);
    }
  }
  return s;
}

// A field bilinear in the mesh's own frame: bilinear interpolation reproduces it.
double MeshField(double u, double v) { return 3 + 0.01 * u - 0.02 * v + 2e-5 * u * v; }

TEST(InterpolateStep, BilinearReproducesABilinearField) {
  for (double angle : {0.0, 20.0}) {
    SCOPED_TRACE(angle);
    TempDir dir;
    // The grid lies inside the mesh (in the turned frame: 1000..1700 by 2000..2600).
    MeteoWorld world(7, 8, 1000, 2000, 100);
    const StationSet s = Mesh(angle);
    const double a = angle * 3.14159265358979 / 180;
    // Station values from their coordinates turned back into the mesh frame.
    auto frame = [&](double x, double y, double& u, double& v) {
      u = (x - 1000) * std::cos(a) + (y - 2000) * std::sin(a);
      v = -(x - 1000) * std::sin(a) + (y - 2000) * std::cos(a);
    };
    std::vector<StationRecord> records{{kStart, {}}};
    for (int i = 0; i < s.count(); ++i) {
      double u, v;
      frame(s.x[i], s.y[i], u, v);
      records[0].values.push_back(MeshField(u, v));
    }
    MeteoSection section;
    section.method = 5;
    section.stationLines = {"x"};
    auto built = BuildInput(world, dir, section, {s.File(records)});
    ASSERT_EQ(built.code, 0) << built.console;
    const int xIndex = [&] {
      for (int k = 1; k < GridTable::kFull; ++k) {
        if (world.table[k].grid_name && *world.table[k].grid_name == "CoordXRot_temperature") return k;
      }
      return 0;
    }();
    if (angle == 0) {
      EXPECT_EQ(xIndex, 0) << "an axis-aligned mesh needs no rotated coordinates";
    } else {
      ASSERT_GT(xIndex, 0);
      EXPECT_EQ(*world.table[xIndex + 1].grid_name, "CoordYRot_temperature");
      EXPECT_EQ(world.table[xIndex].file_name, "CoordXRot_temperature");
      // The cells turned by the negative mesh angle about the corner.
      for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) {
          double u, v;
          frame(world.X(c), world.Y(r), u, v);
          EXPECT_NEAR(world.table[xIndex].grid_data[r][c], 1000 + u, 2e-3);
          EXPECT_NEAR(world.table[xIndex + 1].grid_data[r][c], 2000 + v, 2e-3);
        }
      }
    }
    Step(*built.input);
    float** result = ResultGrid(world);
    for (int r = 1; r <= world.rows; ++r) {
      for (int c = 1; c <= world.columns; ++c) {
        double u, v;
        frame(world.X(c), world.Y(r), u, v);
        EXPECT_NEAR(result[r][c], MeshField(u, v), 2e-4) << r << "," << c;
      }
    }
  }
}

// Method 5 on an axis-aligned mesh of unequal spacing (within the quarter spacing the mesh search
// allows) against SciPy's RegularGridInterpolator.
TEST(InterpolateStep, BilinearAgreesWithScipy) {
  if (!testing::Available("/usr/bin/python3 -c 'import scipy.interpolate'")) {
    GTEST_SKIP() << "SciPy not installed (Debian python3-scipy)";
  }
  const std::vector<double> xs = {950, 1200, 1500, 1750}, ys = {1950, 2250, 2600};
  auto f = [](double x, double y) { return std::sin(x / 90) * 10 + std::cos(y / 70) * 4; };
  StationSet s;
  std::vector<StationRecord> records{{kStart, {}}};
  for (double y : ys) {
    for (double x : xs) {
      s.Add(x, y);
      records[0].values.push_back(f(x, y));
    }
  }
  TempDir dir;
  MeteoWorld world(6, 7, 1000, 2000, 100);
  MeteoSection section;
  section.method = 5;
  section.stationLines = {"x"};
  auto built = BuildInput(world, dir, section, {s.File(records)});
  ASSERT_EQ(built.code, 0) << built.console;
  Step(*built.input);

  std::string grid = "[", points;
  for (double x : xs) {
    grid += "[";
    for (double y : ys) grid += Printf("%.17g,", static_cast<double>(static_cast<float>(f(x, y))));
    grid += "],";
  }
  grid += "]";
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c) points += Printf("[%.10g, %.10g],", world.X(c), world.Y(r));
  }
  const std::vector<double> expected = testing::PythonNumbers(
      "import numpy as np\nfrom scipy.interpolate import RegularGridInterpolator\n"
      "f = RegularGridInterpolator((np.array([950., 1200., 1500., 1750.]), "
      "np.array([1950., 2250., 2600.])), np.array(" + grid + "), method='linear')\n"
      "for v in f(np.array([" + points + "])): print(repr(float(v)))\n");
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(world.rows * world.columns));
  float** result = ResultGrid(world);
  std::size_t k = 0;
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c, ++k) {
      EXPECT_NEAR(result[r][c], expected[k], 1e-5 * std::max(1.0, std::fabs(expected[k])))
          << r << "," << c;
    }
  }
}

// The cell values of the methods that take regression parameters, spline grids or a grid read
// for the step, on one cell halfway between two stations: inverse distance gives 8 there.
TEST(CellValue, RegressionSplineAndGridMethods) {
  const double x[] = {0, 0, 200}, y[] = {0, 0, 0}, values[] = {0, 4, 12};
  const double far[] = {0, 1e6, 2e6};
  RegressionLine lines[2];
  lines[1].a1 = 1;
  lines[1].b1 = 0.01;
  lines[1].h1 = 5000;  // z = 100 lies in range 1: 1 + 0.01 z = 2
  lines[1].h2 = 6000;
  lines[1].trendConstant = -10000;  // no trend
  RegressionLine invalid[2];
  invalid[1] = lines[1];
  invalid[1].a1 = -10000;
  float secondSplineRow[2] = {0, 0.5f};
  float* secondSpline[2] = {nullptr, secondSplineRow};
  double scratch[3];

  struct Case {
    const char* name;
    int method;
    const RegressionLine* regression;
    bool stationsInReach;
    float held;  // the result grid's cell before the step
    float expected;
  };
  const std::vector<Case> cases = {
      {"regression", 2, lines, true, 0, 2},
      {"regression without a valid intercept", 2, invalid, true, 0, -10000},
      {"regression and inverse distance", 3, lines, true, 0, 0.75f * 2 + 0.25f * 8},
      {"regression without inverse distance", 3, lines, false, 0, 2},
      {"inverse distance without regression", 3, invalid, true, 0, 8},
      {"neither", 3, invalid, false, 0, -10000},
      {"spline", 7, nullptr, true, 9, 9},
      {"spline without value", 7, nullptr, true, -9999, 8},
      {"splines of two sets", 8, nullptr, true, 9, 9 + 0.5f * 100},
      {"first spline without value", 8, nullptr, true, -9999, 8},
      {"grid read", 9, nullptr, true, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellInputs in;
    in.method = c.method;
    in.nodata = 9999;
    in.idw = MakeIdwParameters(2, 1e5f, 1, 9999);
    in.idwFraction = 0.25f;
    in.stations[0] = StationView{2, c.stationsInReach ? x : far, y, values};
    in.rotated[0] = in.stations[0];
    in.regression = c.regression;
    in.gridNodata = -9999;
    in.secondSpline = secondSpline;
    CellPoint cell;
    cell.row = 1;
    cell.column = 1;
    cell.x = cell.xRotated = 100;
    cell.z = 100;
    EXPECT_FLOAT_EQ(CellValue(in, cell, c.held, scratch, nullptr), c.expected);
  }
}

// The stations around a cell by the side of the nearest station it lies on.
TEST(StationMesh, CornersOfTheMeshCell) {
  // 3 x 3 stations 100 m apart; station k = 3 (row) + column, row 0 at the bottom.
  std::vector<double> x{0}, y{0};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      x.push_back(100.0 * column);
      y.push_back(100.0 * row);
    }
  }
  const StationMesh mesh(x.data(), y.data(), 9, StationSpacing{100, 100, 0.25});
  struct Case {
    double px, py;
    std::array<int, 4> corners;  // upper right, upper left, lower left, lower right
  };
  const std::vector<Case> cases = {
      {130, 120, {9, 8, 5, 6}},  // nearest 5, cell to its upper right
      {70, 80, {5, 4, 1, 2}},    // nearest 5, cell to its lower left
      {130, 80, {6, 5, 2, 3}},   // lower right of 5
      {70, 120, {8, 7, 4, 5}},   // upper left of 5
      {90, 100, {8, 7, 4, 5}},   // level with 5 and left of it: 5 is lower right
      {110, 100, {9, 8, 5, 6}},  // level with 5 and to its right: dx < 0, 5 lower left
      {210, 210, {0, 0, 9, 0}},  // beyond the mesh: only the nearest station
  };
  for (const Case& c : cases) EXPECT_EQ(mesh.Corners(c.px, c.py), c.corners) << c.px << "," << c.py;
  EXPECT_EQ(mesh.Left(0), 0);
  EXPECT_EQ(mesh.Above(5), 8);
  EXPECT_EQ(mesh.Right(3), 0);
}

// Every station reports 3 (from the second record on: the start record never takes the
// shortcut): the methods whose result is the station value give 3 everywhere, even without a
// station in reach; method 6 still adds its second file's gradient times altitude.
TEST(InterpolateStep, EqualValueShortcutOnlyForStationValueMethods) {
  struct Case {
    int method;
    const char* maximumDistance;
    std::function<double(double z)> expected;
  };
  const std::vector<Case> cases = {
      {1, "1", [](double) { return 3.0; }},
      {4, "1e7", [](double) { return 3.0; }},
      {5, "1e7", [](double) { return 3.0; }},
      {6, "1e7", [](double z) { return 3.0 + 0.01 * z; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    TempDir dir;
    MeteoWorld world(4, 5, 1000, 2000, 100);
    const StationSet s = Mesh(0);
    MeteoSection section;
    section.method = c.method;
    section.maximumDistance = c.maximumDistance;
    section.stationLines = c.method == 6 ? std::vector<std::string>{"x", "y"}
                                         : std::vector<std::string>{"x"};
    std::vector<std::string> files{s.File(Records(s.count(), 2, [](int, int) { return 3.0; }))};
    if (c.method == 6) files.push_back(s.File(Records(s.count(), 2, [](int, int) { return 0.01; })));
    auto built = BuildInput(world, dir, section, files);
    ASSERT_EQ(built.code, 0) << built.console;
    built.input->NextStep();
    Step(*built.input);
    float** result = ResultGrid(world);
    for (int r = 1; r <= world.rows; ++r) {
      for (int col = 1; col <= world.columns; ++col) {
        EXPECT_NEAR(result[r][col], c.expected(world.elevation[r][col]), 1e-5);
      }
    }
  }
}

// Method 6 has no value where either station set has none.
TEST(InterpolateStep, BilinearResidualsMissingWhenEitherPartIs) {
  for (int missingFile : {0, 1}) {
    SCOPED_TRACE(missingFile);
    TempDir dir;
    MeteoWorld world(2, 2, 1000, 2000, 100);
    const StationSet s = Mesh(0);
    MeteoSection section;
    section.method = 6;
    section.stationLines = {"x", "y"};
    auto values = [&](int file) {
      return s.File(Records(s.count(), 1, [&](int i, int) {
        return file == missingFile ? -10000.0 : 1.0 + i;
      }));
    };
    auto built = BuildInput(world, dir, section, {values(0), values(1)});
    ASSERT_EQ(built.code, 0) << built.console;
    Step(*built.input);
    float** result = ResultGrid(world);
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 2; ++c) EXPECT_EQ(result[r][c], -10000.0f);
    }
  }
}

// Turned and stretched inverse distance equals the plain one on points turned and stretched by
// hand: turn by -30 degrees about the grid corner, then x differences times b/a = 0.5.
TEST(InterpolateStep, AnisotropicIdwEqualsIsotropicOnTurnedPoints) {
  TempDir dir;
  MeteoWorld world(5, 6, 1000, 2000, 100);
  const StationSet s = Scattered(9, 500, 400);
  const std::vector<StationRecord> records = Records(s.count(), 1);
  MeteoSection section;
  section.stationLines = {"x"};
  section.slope = "30";
  section.ratio = "0.5";
  auto built = BuildInput(world, dir, section, {s.File(records)});
  ASSERT_EQ(built.code, 0) << built.console;
  Step(*built.input);
  float** result = ResultGrid(world);
  const double a = 30 * 3.14159265358979 / 180;
  auto turn = [&](double x, double y, double& u, double& v) {
    u = 0.5 * ((x - 1000) * std::cos(a) + (y - 2000) * std::sin(a));
    v = -(x - 1000) * std::sin(a) + (y - 2000) * std::cos(a);
  };
  StationSet turned;
  for (int i = 0; i < s.count(); ++i) {
    double u, v;
    turn(s.x[i], s.y[i], u, v);
    turned.Add(u, v);
  }
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c) {
      double u, v;
      turn(world.X(c), world.Y(r), u, v);
      const double expected = ReferenceIdw(turned, records[0].values, u, v);
      EXPECT_NEAR(result[r][c], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << r << "," << c;
    }
  }
}

// Inverse distance and nearest station of the input against gdal_grid on the cells' points.
TEST(InterpolateStep, AgreesWithGdalGrid) {
  if (!testing::GdalAvailable()) GTEST_SKIP() << "gdal_grid not installed (Debian gdal-bin)";
  const StationSet s = Scattered(13, 800, 600);
  const std::vector<StationRecord> records = Records(s.count(), 1);
  std::vector<double> x{0}, y{0}, v{0};
  for (int i = 0; i < s.count(); ++i) {
    x.push_back(s.x[i]);
    y.push_back(s.y[i]);
    v.push_back(records[0].values[i]);
  }
  struct Case {
    int method;
    const char* algorithm;
  };
  for (const Case& c : {Case{1, "invdist:power=2.0:smoothing=0.0"}, Case{4, "nearest"}}) {
    SCOPED_TRACE(c.algorithm);
    TempDir dir;
    MeteoWorld world(7, 9, 1000, 2000, 100);
    MeteoSection section;
    section.method = c.method;
    section.stationLines = {"x"};
    auto built = BuildInput(world, dir, section, {s.File(records)});
    ASSERT_EQ(built.code, 0) << built.console;
    Step(*built.input);
    float** result = ResultGrid(world);
    const auto reference =
        testing::GdalGrid(x, y, v, c.algorithm, testing::CellPoints{7, 9, 1000, 2000, 100});
    for (const auto& [cell, expected] : reference) {
      EXPECT_NEAR(result[cell.first][cell.second], expected, 1e-5 * std::max(1.0, std::fabs(expected)))
          << cell.first << "," << cell.second;
    }
  }
}

// The point evaluation of the precipitation correction: the cell that holds the point, clamped
// to the grid; no value is returned unscaled.
TEST(InterpolateAtPoint, CellOfThePointAndMissingValue) {
  TempDir dir;
  MeteoWorld world(3, 4, 1000, 2000, 100, nullptr,
                   [](int r, int c) { return static_cast<float>(100 * r + c); });
  const StationSet s = Mesh(0);
  MeteoSection section;
  section.method = 6;
  section.stationLines = {"x", "y"};
  auto built = BuildInput(world, dir, section,
                          {s.File(Records(s.count(), 1, [](int, int) { return 3.0; })),
                           s.File(Records(s.count(), 1, [](int, int) { return 0.01; }))});
  ASSERT_EQ(built.code, 0) << built.console;
  std::vector<double> scratch(s.count() + 1);
  struct Case {
    float x, y;
    int row, column;
  };
  const std::vector<Case> cases = {
      {1150, 2150, 2, 2},  // inside
      {900, 2150, 2, 1},   // west of the grid
      {1150, 2400, 1, 2},  // above the top row
      {1450, 1900, 3, 4},  // below the bottom row, beyond the right edge
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(built.input->InterpolateAtPoint(c.x, c.y, 0, scratch.data()),
                3 + 0.01 * (100 * c.row + c.column), 1e-5)
        << c.x << "," << c.y;
  }

  // Inverse distance without a station in reach: the missing value, not scaled or limited.
  TempDir other;
  MeteoWorld second(3, 4, 1000, 2000, 100);
  MeteoSection idw;
  idw.stationLines = {"x"};
  idw.maximumDistance = "10";
  idw.scaling = "2";
  idw.limits[0] = "0";
  idw.limits[1] = "0";
  idw.scenario = "1\n1\n1\n0 0 5 5 5 5 5 5 5 5 5 5 5 5\n";
  StationSet one;
  one.Add(1100, 2100);
  auto point = BuildInput(second, other, idw, {one.File(Records(1, 1, [](int, int) { return 4.0; }))});
  ASSERT_EQ(point.code, 0) << point.console;
  EXPECT_EQ(point.input->InterpolateAtPoint(1000, 2000, 0, scratch.data()), -10000.0f);
  // So far off that the cell offsets leave the int range: a border cell, no value.
  EXPECT_EQ(point.input->InterpolateAtPoint(1e12f, -1e12f, 0, scratch.data()), -10000.0f);
  // In reach: scaled, limited and the scenario added.
  EXPECT_EQ(point.input->InterpolateAtPoint(1105, 2100, 0, scratch.data()), 4 * 2 + 5.0f);
}

// The search radius is the section's maximum distance for every power, also for those that
// compare squared distances without being exactly 2.
TEST(InterpolateStep, SearchRadiusForEveryPower) {
  struct Case {
    const char* power;
    const char* maximumDistance;
    bool inReach;
  };
  const std::vector<Case> cases = {{"2", "5000", true},      {"2.0004", "5000", true},
                                   {"2.001", "5000", true},  {"1", "5000", true},
                                   {"2", "3000", false},     {"2.0004", "3000", false},
                                   {"1.5", "3000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.power) + " " + c.maximumDistance);
    TempDir dir;
    MeteoWorld world(1, 1, 1000, 2000, 100);
    MeteoSection section;
    section.stationLines = {"x"};
    section.power = c.power;
    section.maximumDistance = c.maximumDistance;
    StationSet s;
    s.Add(1000 + 2400, 2000 + 3200);  // 4000 m from the cell
    s.Add(1000 - 2400, 2000 + 3200);
    auto built = BuildInput(world, dir, section,
                            {s.File(Records(2, 1, [](int i, int) { return 2.0 * i; }))});
    ASSERT_EQ(built.code, 0) << built.console;
    Step(*built.input);
    EXPECT_FLOAT_EQ(ResultGrid(world)[1][1], c.inReach ? 3.0f : -10000.0f);
  }
}

// With the warning switch on, inverse distance names every cell without a station in reach, in
// column order: a cell beyond the maximum distance, and every cell of a record without any
// station value, the first (the start record, through the kernel) and the second (the
// equal-value shortcut) alike. Nearest station has no such line. Whatever the switch, the end of
// the run counts the records without a station value and names what their cells took.
TEST(InterpolateStep, WarningLineForCellsWithoutStation) {
  const std::string farCell = "bei x=1200, y=2000 no station within the specified search radius!\n";
  const std::string everyCell =
      "bei x=1000, y=2000 no station within the specified search radius!\n"
      "bei x=1100, y=2000 no station within the specified search radius!\n" + farCell;
  struct Case {
    const char* name;
    int method;
    double value;                    // of both stations in both records
    std::string lowerLimits;         // the lower limit and its replacement
    std::string linesOfEachRecord;   // with the switch on
    std::string endOfRun;            // whatever the switch
  };
  const std::vector<Case> cases = {
      {"the third cell out of reach", 1, 1.0, "-1e30", farCell, ""},
      {"no station value, inverse distance", 1, -99999, "-1e30", everyCell,
       "warning: 2 steps of temperature had no station value, the first on 01.01.2000 hour 0: "
       "the cells took the missing value -10000\n"},
      {"no station value, nearest station, the limits replace it", 4, -99999, "0", "",
       "warning: 2 steps of temperature had no station value, the first on 01.01.2000 hour 0: "
       "the cells took the missing value -10000, which the limits replaced by 0\n"},
  };
  for (const Case& c : cases) {
    for (int flag : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (flag == 1 ? ", warnings on" : ", warnings off"));
      TempDir dir;
      MeteoWorld world(1, 3, 1000, 2000, 100);
      MeteoSection section;
      section.method = c.method;
      section.stationLines = {"x"};
      section.maximumDistance = "140";
      section.limits[0] = section.limits[1] = c.lowerLimits;
      StationSet s;
      s.Add(1000, 2000);
      s.Add(1050, 2000);
      std::ostringstream console;
      auto built = BuildInput(
          world, dir, section,
          {s.File(Records(2, 3, [&](int i, int) { return c.value > 0 ? c.value * i : c.value; }))},
          &console);
      ASSERT_EQ(built.code, 0) << console.str();
      built.input->SetWarningFlag(flag);
      built.input->SetReady(1);
      const std::string lines = flag == 1 ? c.linesOfEachRecord : "";
      for (int record = 0; record < 2; ++record) {
        SCOPED_TRACE(record);
        if (record > 0) built.input->NextStep();
        console.str("");
        Step(*built.input);
        // The progress line once a day, at hour 0.
        EXPECT_EQ(console.str(),
                  (record == 0 ? "         temperature 1.1.2000 0. h \n" : "") + lines);
        EXPECT_EQ(ResultGrid(world)[1][3], c.lowerLimits == "0" ? 0.0f : -10000.0f);
      }
      console.str("");
      built.input->FreeMemory();
      EXPECT_EQ(console.str(), c.endOfRun);
    }
  }
}

TEST(InterpolateStep, ProgressLineFollowsTheReportInterval) {
  struct Case {
    int interval;
    float shiftHours;
    const char* scenario;
    int lines;
  };
  const std::vector<Case> cases = {
      {24, 0, "0\n", 2}, {24, 1, "0\n", 0}, {1, 0, "0\n", 26}, {0, 0, "0\n", 0},
      {24, 0, "1\n1\n1\n0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MeteoWorld world(1, 1, 1000, 2000, 100);
    world.end = HourAfter(kStart, 25);
    MeteoSection section;
    section.stationLines = {"x"};
    section.scenario = c.scenario;
    StationSet s;
    s.Add(1000, 2000);
    section.stationLines = {dir.Write("stations.txt", s.File(Records(1, 26)))};
    const std::string file = dir.Write("run.$$$", section.Text());
    std::ostringstream console;
    MeteoArguments arguments = world.Arguments(console, file);
    arguments.reportInterval = c.interval;
    int code = 0;
    auto input = BuildWithCode<meteointerpol>(code, arguments, "temperature");
    ASSERT_EQ(code, 0) << console.str();
    input->SetMinToIntEnd(c.shiftHours);
    console.str("");
    for (int t = 0; t < 26; ++t) {
      Step(*input);
      input->NextStep();
    }
    const std::string suffix = std::string(c.scenario) == "0\n" ? "\n" : "using scenarios!\n";
    const std::string first = "         temperature 1.1.2000 0. h " + suffix;
    const auto lines = testing::SplitLines(console.str());
    EXPECT_EQ(static_cast<int>(lines.size()), c.lines) << console.str();
    if (c.lines > 0) {
      EXPECT_EQ(lines[0] + "\n", first);
    }
  }
}

// Scenario methods 5 and 6 take their values from the month grids: the start month's grid is
// read at construction, the next month's at the first step in it.
TEST(InterpolateStep, MonthGridsOfTheScenario) {
  for (int scenarioMethod : {5, 6}) {
    SCOPED_TRACE(scenarioMethod);
    TempDir dir;
    MeteoWorld world(2, 2, 1000, 2000, 100);
    world.start = StepDate{23, 31, 1, 2000};
    modelobject writer(std::cerr, "");
    writer.SetGeometry(2, 2, 1000, 2000, 100, -9999);
    testing::GridOwner owner;
    std::string scenario = "1\n" + std::to_string(scenarioMethod) + "\n";
    for (int m = 1; m <= 12; ++m) {
      Matrix<float> grid = owner.matrix(1, 2, 1, 2);
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) grid[r][c] = static_cast<float>(m + r);
      }
      const std::string path = dir.File(Printf("month%02d.grd", m));
      writer.WriteGrid(path, grid.rows());
      scenario += path + "  month grid\n";
    }
    scenario += "0\n";
    MeteoSection section;
    section.stationLines = {"x"};
    section.scenario = scenario;
    StationSet s;
    s.Add(1000, 2000);
    std::vector<StationRecord> records{{StepDate{23, 31, 1, 2000}, {10}}, {StepDate{0, 1, 2, 2000}, {10}}};
    const int resultIndex = world.table.FirstFree();
    auto built = BuildInput(world, dir, section, {s.File(records)});
    ASSERT_EQ(built.code, 0) << built.console;
    const memorygrid& scaling = world.table[resultIndex + 1];
    ASSERT_TRUE(scaling.grid_name.has_value());
    EXPECT_EQ(*scaling.grid_name, "scalinggrid_temperature");
    EXPECT_EQ(scaling.file_name, dir.File("month01.grd"));
    for (int month : {1, 2}) {
      Step(*built.input);
      EXPECT_EQ(world.table[resultIndex + 1].file_name, dir.File(Printf("month%02d.grd", month)));
      float** result = ResultGrid(world);
      for (int r = 1; r <= 2; ++r) {
        const float grid = static_cast<float>(month + r);
        EXPECT_EQ(result[r][1], scenarioMethod == 5 ? 10 * grid : 10 + grid);
      }
      built.input->NextStep();
    }
    built.input->FreeMemory();
    EXPECT_FALSE(world.table[resultIndex + 1].grid_name.has_value());
  }
}

// Every thread writes only its rows and the kernels keep no state: the grids are the same bit
// for bit with any number of threads and any schedule.
TEST(InterpolateStep, SameResultsForAnyThreadCountAndSchedule) {
  // Small grids would run on one thread.
  parallelCells = 0;
  const testing::ThreadSettingScope scope;
  const std::vector<testing::ThreadSetting> settings = {{1, omp_sched_static, 0}, {2, omp_sched_static, 0},
                                         {8, omp_sched_static, 0}, {2, omp_sched_dynamic, 1},
                                         {8, omp_sched_dynamic, 3}, {8, omp_sched_guided, 2}};
  struct Case {
    int method;
    const char* power;
    const char* slope;
    const char* ratio;
  };
  for (const Case& c : {Case{1, "1.5", "25", "0.6"}, Case{4, "2", "0", "1"}, Case{5, "2", "0", "1"}}) {
    SCOPED_TRACE(c.method);
    std::vector<std::vector<float>> grids;
    for (const testing::ThreadSetting& setting : settings) {
      scope.Use(setting);
      TempDir dir;
      MeteoWorld world(41, 37, 1000, 2000, 25, [](int r, int col) { return (r + col) % 11 == 0; });
      const StationSet s = c.method == 5 ? Mesh(0) : Scattered(150, 925, 1025);
      MeteoSection section;
      section.method = c.method;
      section.stationLines = {"x"};
      section.power = c.power;
      section.slope = c.slope;
      section.ratio = c.ratio;
      auto built = BuildInput(world, dir, section, {s.File(Records(s.count(), 3))});
      ASSERT_EQ(built.code, 0) << built.console;
      std::vector<float> cells;
      for (int t = 0; t < 3; ++t) {
        Step(*built.input);
        float** result = ResultGrid(world);
        for (int r = 1; r <= world.rows; ++r) cells.insert(cells.end(), result[r] + 1, result[r] + 1 + world.columns);
        built.input->NextStep();
      }
      grids.push_back(cells);
    }
    for (std::size_t k = 1; k < grids.size(); ++k) {
      ASSERT_EQ(grids[k].size(), grids[0].size());
      EXPECT_EQ(std::memcmp(grids[k].data(), grids[0].data(), grids[0].size() * sizeof(float)), 0)
          << settings[k].threads << " threads";
    }
  }
  parallelCells = kParallelCells;
}

}  // namespace
}  // namespace quellix

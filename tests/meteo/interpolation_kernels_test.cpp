/*
 * Checks the interpolation kernels on small station sets whose results can be worked out by hand
 * or by a plain second computation. The tests fill a station set, turn it into a view, build the
 * parameters from power, radius, ratio and missing marker N, and compare the returned value, and
 * often the scratch array, with what is expected. Throughout, stations, regions and table rows
 * count from 1, so index 0 is a filler, and a value below -N means missing. Block kernels are held
 * to the bits of the single-cell kernels, and these in turn to a weighted mean summed in double.
 * The last test runs rows in parallel to show that results depend on the arguments alone.
 */
#include "meteo/interpolation_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace quellix {
namespace {

// Stations with 1-based arrays, as the input holds them.
struct Stations {
  // The filler at index 0 makes station i sit at index i, which is why view() passes the size less
  // one as the count.
  std::vector<double> x{0}, y{0}, values{0};
  void Add(double px, double py, double value) {
    x.push_back(px);
    y.push_back(py);
    values.push_back(value);
  }
  // Built from the vectors' data pointers, so take the view after the last Add: a later push_back
  // may reallocate and leave them dangling. Changing a value in place is fine.
  StationView view() const {
    return StationView{static_cast<int>(x.size()) - 1, x.data(), y.data(), values.data()};
  }
};

// Weighted mean written out directly: weights d^-power of the valid stations within the radius,
// a station on the point at distance 1.
double ReferenceIdw(const Stations& s, double px, double py, double power, double radius,
                    float nodata) {
  // A value of exactly -nodata still counts, since only smaller ones are skipped. The distance 0
  // is replaced by 1 before the radius test, and a station exactly at the radius stays in. With no
  // station left the division by zero is avoided by returning the missing value.
  double weights = 0, weighted = 0;
  for (std::size_t i = 1; i < s.x.size(); ++i) {
    if (s.values[i] < -nodata) continue;
    double d = std::hypot(s.x[i] - px, s.y[i] - py);
    if (d == 0) d = 1;
    if (d > radius) continue;
    weights += std::pow(d, -power);
    weighted += std::pow(d, -power) * s.values[i];
  }
  return weights == 0 ? MissingValue(nodata) : weighted / weights;
}

// Station 4 lies only 14.1 m from the point (50, 50), nearer than the others there (70.7, 70.7 and
// 158.1 m), so a kernel that failed to skip it would be pulled far towards -10000.
Stations FourStations() {
  Stations s;
  s.Add(0, 0, 10);
  s.Add(100, 0, 20);
  s.Add(0, 200, 40);
  s.Add(60, 60, -10000);  // missing with N = 9999
  return s;
}

TEST(IdwValue, WeightingModesRadiusAndMissingStations) {
  struct Case {
    const char* name;
    float power, maximumDistance;
    double px, py;
    double referencePower;  // powers the mode maps to power 2 weight by 1/d^2
    double referenceRadius;
  };
  // The inclusive case has station 2 exactly 100 m from (100, 100) and the others at 141 m, so the
  // value is 20; an exclusive test would find nothing. In the power 3 case the radius of 120 m
  // drops station 3 at 158.1 m, and the two equal weights left give 15.
  const std::vector<Case> cases = {
      {"power 2", 2, 1000, 50, 50, 2, 1000},
      {"power 2, station on the point", 2, 1000, 0, 0, 2, 1000},
      {"power 2, radius inclusive", 2, 100, 100, 100, 2, 100},
      {"power 1", 1, 1000, 50, 50, 1, 1000},
      {"power 1, station on the point", 1, 1000, 100, 0, 1, 1000},
      {"power 1.5", 1.5, 1000, 30, 170, 1.5, 1000},
      {"power 3, radius cuts", 3, 120, 50, 50, 3, 120},
      // 2.0004 weights as power 2 and its radius is squared as well: 80 m takes the two
      // stations at 70.7 m, not none.
      {"power 2.0004", 2.0004f, 80, 50, 50, 2, 80},
      {"no station in reach", 2, 10, 50, 50, 2, 10},
      {"power 1, no station in reach", 1, 10, 50, 50, 1, 10},
  };
  const Stations s = FourStations();
  for (const Case& c : cases) {
    const IdwParameters p = MakeIdwParameters(c.power, c.maximumDistance, 1, 9999);
    // Filled with -1 so that the 0 expected at index 4 must have been written by the kernel and
    // cannot be a leftover.
    std::vector<double> scratch(5, -1);
    const float value = IdwValue(s.view(), c.px, c.py, p, scratch.data());
    const double expected = ReferenceIdw(s, c.px, c.py, c.referencePower, c.referenceRadius, 9999);
    // The tolerance is relative because the kernel returns a float; for the missing value of
    // -10000 it comes to 0.1.
    EXPECT_NEAR(value, expected, 1e-5 * std::fabs(expected)) << c.name;
    EXPECT_EQ(scratch[4], 0) << c.name << ": a missing station weighs nothing";
  }
}

// Looks at the weights themselves, which the kernel leaves in the scratch array at the station's
// index. From (0, 0), station 2 is 100 m away and weighs 1/100² = 1e-4 with power 2 and 1/100 with
// power 1, while station 1 has distance 0 and weighs 1 in both.
TEST(IdwValue, StationOnThePointWeighsOne) {
  const Stations s = FourStations();
  std::vector<double> scratch(5, -1);
  IdwValue(s.view(), 0, 0, MakeIdwParameters(2, 1000, 1, 9999), scratch.data());
  EXPECT_EQ(scratch[1], 1);
  EXPECT_EQ(scratch[2], 1e-4);
  EXPECT_EQ(scratch[3], 1.0 / 40000);
  IdwValue(s.view(), 0, 0, MakeIdwParameters(1, 1000, 1, 9999), scratch.data());
  EXPECT_EQ(scratch[1], 1);
  EXPECT_EQ(scratch[2], 0.01);
}

TEST(IdwValue, ModeAndSearchRadius) {
  struct Case {
    float power;
    int mode;
    float limit;
  };
  // The mode is the power in thousandths, cut off and not rounded: 2.0004 gives 2000 but 1.9999
  // gives 1999. Only mode 2000 has the squared radius, 500² = 250000, as its limit; the others
  // keep 500, so limit and mode must be read together.
  for (const Case& c : {Case{2, 2000, 250000}, Case{2.0004f, 2000, 250000}, Case{1, 1000, 500},
                        Case{1.5f, 1500, 500}, Case{1.9999f, 1999, 500}}) {
    const IdwParameters p = MakeIdwParameters(c.power, 500, 0.5f, 99);
    EXPECT_EQ(p.mode, c.mode) << c.power;
    EXPECT_EQ(p.limit, c.limit) << c.power;
    EXPECT_EQ(p.ratio, 0.5f);
  }
}

// The missing value lies one below -N, here -1000 for N = 999, so it is itself recognised as
// missing by the test value < -N. An empty set and a set with only missing stations must both end
// there.
TEST(IdwValue, NoStationsGivesTheMissingValue) {
  Stations none;
  std::vector<double> scratch(1);
  EXPECT_EQ(IdwValue(none.view(), 0, 0, MakeIdwParameters(2, 1e6f, 1, 999), scratch.data()), -1000);
  Stations allMissing;
  allMissing.Add(1, 1, -1001);
  scratch.resize(2);
  EXPECT_EQ(IdwValue(allMissing.view(), 0, 0, MakeIdwParameters(1.5f, 1e6f, 1, 999),
                     scratch.data()),
            -1000);
}

// The row loop takes its inverse-distance values from the block kernels: every cell of a block,
// full or short, must have the bits of the one-cell kernel, for every weighting and both frames.
TEST(IdwValues, BlocksGiveTheBitsOfSingleCells) {
  Stations s;
  for (int i = 0; i < 37; ++i) {
    s.Add(std::fmod(i * 733.1, 5000), std::fmod(i * 517.9, 4000), std::sin(i * 0.7) * 20 + 3);
  }
  // Changed in place after filling; the position stays, so the kernels must skip the station by
  // its value.
  s.values[5] = -10000;  // missing with N = 9999
  // Cells on a station (distance 0), beyond the radius of some and off every station.
  std::vector<double> x, y;
  // Cell 3 copies the coordinates of station 7 instead of computing them, which makes the distance
  // exactly 0 and brings the replacement by 1 into play inside a block.
  for (int c = 0; c < 19; ++c) {
    x.push_back(c == 3 ? s.x[7] : 100.0 + c * 263.3);
    y.push_back(c == 3 ? s.y[7] : 3900.0 - c * 191.7);
  }
  x.push_back(1e7);  // no station in reach
  y.push_back(1e7);
  struct Case {
    float power, maximumDistance, ratio;
  };
  for (const Case& c : {Case{2, 1e6f, 1}, Case{2, 1500, 1}, Case{2, 1500, 0.6f}, Case{1, 2000, 1},
                        Case{1, 2000, 0.5f}, Case{1.5f, 2500, 1}, Case{3, 1e6f, 0.7f}}) {
    const IdwParameters p = MakeIdwParameters(c.power, c.maximumDistance, c.ratio, 9999);
    // A ratio below 1 goes to the kernels that stretch x, a ratio of 1 to the plain ones; block
    // and single cell must come from the same pair to be comparable.
    const bool stretched = c.ratio < 1;
    for (int cells : {1, 5, kIdwBlock}) {
      // Only whole blocks are run, so a remainder shorter than the block is left out at that size.
      // Size 1 still visits all 20 cells.
      for (std::size_t first = 0; first + cells <= x.size(); first += cells) {
        float block[kIdwBlock];
        if (stretched) {
          AnisotropicIdwValues(s.view(), &x[first], &y[first], cells, p, block);
        } else {
          IdwValues(s.view(), &x[first], &y[first], cells, p, block);
        }
        for (int k = 0; k < cells; ++k) {
          // The scratch pointer is null here, so the single-cell kernels must work without a place
          // to store the weights.
          const float single =
              stretched ? AnisotropicIdwValue(s.view(), x[first + k], y[first + k], p, nullptr)
                        : IdwValue(s.view(), x[first + k], y[first + k], p, nullptr);
          // Comparing bytes is stricter than comparing floats, for which 0 and -0 are equal.
          EXPECT_EQ(std::memcmp(&block[k], &single, sizeof single), 0)
              << "power " << c.power << ", ratio " << c.ratio << ", cell " << first + k;
          // The reference mean knows no ratio, so it can only judge the unstretched kernels.
          if (stretched) continue;
          // Summed in double, the value is the weighted mean rounded to float: within one unit
          // in the last place of the float grid.
          const double reference = ReferenceIdw(s, x[first + k], y[first + k], c.power,
                                                c.maximumDistance, 9999);
          const float rounded = static_cast<float>(reference);
          // The step is taken between floats, hence the rounded float and HUGE_VALF: for a value
          // between 2 and 4 it is about 2.4e-7. With a double argument nextafter would yield a far
          // smaller step and the bound would be too tight.
          EXPECT_LE(std::fabs(block[k] - reference),
                    std::fabs(std::nextafter(rounded, HUGE_VALF) - rounded))
              << "power " << c.power << ", cell " << first + k;
        }
      }
    }
  }
  // A block over an empty station set must still write its cell, here with -1000 for N = 999.
  Stations none;
  float value = 0;
  IdwValues(none.view(), x.data(), y.data(), 1, MakeIdwParameters(2, 1e6f, 1, 999), &value);
  EXPECT_EQ(value, -1000);
}

// The anisotropic kernel stretches x differences of rotated coordinates by b/a.
TEST(AnisotropicIdwValue, StretchesXDifferences) {
  Stations s;
  s.Add(0, 0, 1);
  s.Add(100, 0, 2);
  s.Add(0, 100, 3);
  std::vector<double> scratch(4);
  // The ratio 0.5 halves x differences before squaring, so of two stations 100 m away the one
  // along x weighs four times as much as the one along y.
  const IdwParameters p = MakeIdwParameters(2, 1e6f, 0.5f, 99);
  AnisotropicIdwValue(s.view(), 0, 0, p, scratch.data());
  EXPECT_DOUBLE_EQ(scratch[2], 1.0 / 2500);   // 100 m along x count as 50
  EXPECT_DOUBLE_EQ(scratch[3], 1.0 / 10000);  // along y unchanged
}

TEST(ThiessenValue, NearestValidStationLaterOnTies) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double px, py;
    float expected;
  };
  // At (5, 0) stations 1 and 2 are both 5 away, so the winner shows the tie rule: the later one
  // gives 2, or -999 where that value is still valid, and station 1 gives 1 once station 2 is
  // missing.
  const std::vector<Case> cases = {
      {"tie goes to the later station", {1, 2, 3}, 5, 0, 2},
      {"nearest", {1, 2, 3}, 0, 9, 3},
      {"missing stations are skipped", {1, -1000, 3}, 5, 0, 1},
      {"-N itself is valid", {1, -999, 3}, 5, 0, -999},
      {"nothing valid", {-1000, -5000, -1e6}, 5, 0, -1000},
  };
  for (const Case& c : cases) {
    Stations s;
    s.Add(0, 0, c.values[0]);
    s.Add(10, 0, c.values[1]);
    s.Add(0, 10, c.values[2]);
    std::vector<double> scratch(4, -1);
    EXPECT_EQ(ThiessenValue(s.view(), c.px, c.py, 999, scratch.data()), c.expected) << c.name;
    // The scratch array receives squared distances, 25 at (5, 0) and 81 at (0, 9). Unlike the
    // weights of the inverse-distance kernel, the entry of a missing station is left as it was.
    if (c.values[0] >= -999) {
      EXPECT_EQ(scratch[1], c.px * c.px + c.py * c.py) << c.name;
    }
    if (c.values[1] < -999) {
      EXPECT_EQ(scratch[2], -1) << c.name << ": not written";
    }
  }
}

TEST(RegressionValue, ThreeAltitudeRangesAndTrend) {
  RegressionLine line;
  line.a1 = 1, line.b1 = 0.01f, line.h1 = 500;
  line.a2 = 2, line.b2 = 0.02f, line.h2 = 1500;
  line.a3 = 3, line.b3 = 0.03f;
  line.trendConstant = -10000;  // no trend with N = 9999
  struct Case {
    double z;
    bool trend;
    double expected;
  };
  const double x = 1000, y = 2000;
  const double trend = 5 + x * 0.001 + y * 0.002;  // 10
  // Both limits belong to the middle range: z = 500 gives 2 + 10 = 12, not 6 by the first line,
  // and z = 1500 gives 32, not 48. With a trend of 10, the first range uses it in place of a1, and
  // the upper ranges are shifted by trend - a1 = 9, so z = 1000 gives 2 + 9 + 20 = 31.
  const std::vector<Case> cases = {
      {100, false, 1 + 100 * 0.01f},     {500, false, 2 + 500 * 0.02f},
      {1000, false, 2 + 1000 * 0.02f},   {1500, false, 2 + 1500 * 0.02f},
      {2000, false, 3 + 2000 * 0.03f},   {100, true, trend + 100 * 0.01f},
      {1000, true, 2 + (trend - 1) + 1000 * 0.02f}, {2000, true, 3 + (trend - 1) + 2000 * 0.03f},
  };
  for (const Case& c : cases) {
    RegressionLine l = line;
    if (c.trend) l.trendConstant = 5, l.trendX = 0.001f, l.trendY = 0.002f;
    // Without a blend the kernel takes the line at index 1; index 0 is the filler.
    const RegressionLine lines[2] = {{}, l};
    EXPECT_NEAR(RegressionValue(lines, nullptr, 1, 1, x, y, c.z, 9999), c.expected, 1e-4)
        << c.z << (c.trend ? " with trend" : "");
  }
  RegressionLine invalid = line;
  // A missing a1 marks the whole line as missing. The altitude 1000 used below lies in the middle
  // range, whose own a2 is still valid, and yet the result is the missing value.
  invalid.a1 = -10000;
  const RegressionLine lines[2] = {{}, invalid};
  EXPECT_EQ(RegressionValue(lines, nullptr, 1, 1, x, y, 1000, 9999), -10000);
}

// Up to three regions per cell blended by their weights; region codes 5, 7, 9.
TEST(RegressionValue, BlendsRegionsByWeight) {
  struct Grid {
    std::vector<std::vector<float>> cells;
    std::vector<float*> rows;
    // The row pointers are collected after the move into cells, since they point into it. Copying
    // a Grid would leave the copy's pointers at the original's cells.
    explicit Grid(std::vector<std::vector<float>> values) : cells(std::move(values)) {
      for (auto& row : cells) rows.push_back(row.data());
    }
    const float* const* get() const { return rows.data(); }
  };
  // Rows and columns 0..2 (0 unused).
  Grid regions1({{0, 0, 0}, {0, 5, 5}, {0, 5, 0}});
  // The code 6.9999 must be read as 7. Cut off to 6 it would meet codeToIndex[6] = 0, which stands
  // for no region.
  Grid regions2({{0, 0, 0}, {0, 6.9999f, 7}, {0, 7, 0}});
  Grid regions3({{0, 0, 0}, {0, 0, 9}, {0, 0, 0}});
  Grid weights1({{0, 0, 0}, {0, 0.75f, 0.5f}, {0, 1, 0}});
  Grid weights2({{0, 0, 0}, {0, 0.25f, 0.3f}, {0, 0, 0}});
  Grid weights3({{0, 0, 0}, {0, 0, 0.2f}, {0, 0, 0}});
  std::vector<int> codeToIndex(10, 0);
  codeToIndex[5] = 1, codeToIndex[7] = 2, codeToIndex[9] = 3;
  // An entry holds row, column, x and y of a region's reference cell. A cell whose codes are all 0
  // takes codes and weights from the nearest one: from (90, 10) that is region 2's cell, row 1
  // column 2, giving 5 + 6 + 8 = 19.
  const RegionReference references[4] = {{}, {1, 1, 0, 0}, {1, 2, 100, 0}, {2, 1, 0, 100}};
  RegionBlend blend;
  blend.count = 3;
  blend.regions[0] = regions1.get(), blend.regions[1] = regions2.get();
  blend.regions[2] = regions3.get();
  blend.weights[0] = weights1.get(), blend.weights[1] = weights2.get();
  blend.weights[2] = weights3.get();
  blend.codeToIndex = codeToIndex.data();
  blend.largestCode = 9;
  blend.references = references;

  // A line whose value is the given constant: z = 0 falls between the wide limits and cancels the
  // slopes, and the trend constant lies far below -N, so no trend applies.
  auto constant = [](float value) {
    RegressionLine l;
    l.a1 = l.a2 = l.a3 = value;
    l.h1 = -1e6f, l.h2 = 1e6f;
    l.trendConstant = -1e9f;
    return l;
  };
  RegressionLine lines[4] = {{}, constant(10), constant(20), constant(40)};
  struct Case {
    const char* name;
    int row, column;
    double x, y;
    float expected;
  };
  const std::vector<Case> cases = {
      {"two regions", 1, 1, 0, 0, 0.75f * 10 + 0.25f * 20},
      {"three regions", 1, 2, 0, 0, 0.5f * 10 + 0.3f * 20 + 0.2f * 40},
      {"weight 0 is skipped", 2, 1, 0, 0, 10},
      {"code 0 takes the nearest reference cell", 2, 2, 90, 10, 0.5f * 10 + 0.3f * 20 + 0.2f * 40},
      {"equal distance: the lower region", 2, 2, 50, 0, 0.75f * 10 + 0.25f * 20},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RegressionValue(lines, &blend, c.row, c.column, c.x, c.y, 0, 9999), c.expected,
                1e-5)
        << c.name;
  }
  // One missing region with a weight above 0 makes the whole blend missing, while a region of
  // weight 0 is not looked at. That is why cell (1, 1) fails and cell (2, 1) still gives 10.
  lines[2].a1 = -10000;
  EXPECT_EQ(RegressionValue(lines, &blend, 1, 1, 0, 0, 0, 9999), -10000) << "region 2 missing";
  EXPECT_EQ(RegressionValue(lines, &blend, 2, 1, 0, 0, 0, 9999), 10) << "region 2 weighs 0";
  codeToIndex[5] = 0;
  EXPECT_EQ(RegressionValue(lines, &blend, 2, 1, 0, 0, 0, 9999), -10000) << "code without region";
  // With no region layers the result is 0, not the missing value.
  blend.count = 0;
  EXPECT_EQ(RegressionValue(lines, &blend, 1, 1, 0, 0, 0, 9999), 0);
}

TEST(BilinearValue, CornersAndFallbacks) {
  // Mesh cell: 1 upper right, 2 upper left, 3 lower left, 4 lower right; f is bilinear.
  auto f = [](double x, double y) { return 2 + 3 * x + 5 * y + 0.01 * x * y; };
  Stations s;
  s.Add(100, 200, f(100, 200));
  s.Add(0, 200, f(0, 200));
  s.Add(0, 0, f(0, 0));
  s.Add(100, 0, f(100, 0));
  s.Add(500, 500, 7);
  const IdwParameters p = MakeIdwParameters(2, 1e6f, 1, 9999);
  std::vector<double> scratch(6);
  // The fallback computed directly. It captures the stations by reference, so calls after a value
  // is changed below see the change.
  auto idw = [&](double x, double y) {
    return AnisotropicIdwValue(s.view(), x, y, p, scratch.data());
  };
  struct Case {
    const char* name;
    std::array<int, 4> corners;
    double x, y;
    double expected;
  };
  // Corners 1 and 2 at one x, or 2 and 3 at one y, span no width to interpolate over, so the
  // kernel falls back to inverse distance. Four times the same station is handled before that and
  // gives the station's own value, 7.
  const std::vector<Case> cases = {
      {"inside", {1, 2, 3, 4}, 30, 80, f(30, 80)},
      {"on a corner", {1, 2, 3, 4}, 100, 0, f(100, 0)},
      {"outside, not clamped", {1, 2, 3, 4}, 150, -40, f(150, -40)},
      {"a corner not found", {1, 2, 3, 0}, 30, 80, idw(30, 80)},
      {"corners 1 and 2 at the same x", {2, 2, 3, 4}, 30, 80, idw(30, 80)},
      {"corners 2 and 3 at the same y", {1, 2, 1, 4}, 30, 80, idw(30, 80)},
      {"one station for all corners", {5, 5, 5, 5}, 30, 80, 7},
      {"no corners", {0, 0, 0, 0}, 30, 80, idw(30, 80)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(BilinearValue(s.view(), c.corners, c.x, c.y, p, scratch.data()), c.expected,
                1e-5 * std::fabs(c.expected))
        << c.name;
  }
  s.values[4] = -20000;  // a missing corner counts as not found
  const double fallback = idw(30, 80);
  EXPECT_EQ(BilinearValue(s.view(), {1, 2, 3, 4}, 30, 80, p, scratch.data()),
            static_cast<float>(fallback));
  // The shortcut for a single station must check for a missing value too, or -20000 would be
  // returned as data.
  s.values[5] = -20000;
  EXPECT_EQ(BilinearValue(s.view(), {5, 5, 5, 5}, 30, 80, p, scratch.data()),
            static_cast<float>(idw(30, 80)));
}

TEST(ScenarioValue, NearestTableRowOrMonthGrid) {
  // Rows 1..3, elements 1 x, 2 y, 15 the day's value.
  std::vector<std::vector<float>> table(4, std::vector<float>(16, 0));
  auto setRow = [&](int r, float x, float y, float value) {
    table[r][1] = x, table[r][2] = y, table[r][15] = value;
  };
  setRow(1, 0, 0, 1.5f);
  setRow(2, 10, 0, 2.5f);
  setRow(3, 0, 10, 3.5f);
  std::vector<float*> rows;
  for (auto& row : table) rows.push_back(row.data());
  // The point (5, 0) is equally far from rows 1 and 2, and the later one wins, as with stations.
  // With no rows, or with all of them out of reach, the result is 0.
  EXPECT_EQ(ScenarioValue(nullptr, rows.data(), 3, 1, 1, 5, 0), 2.5f) << "tie: later row";
  EXPECT_EQ(ScenarioValue(nullptr, rows.data(), 3, 1, 1, 0, 9), 3.5f);
  EXPECT_EQ(ScenarioValue(nullptr, rows.data(), 0, 1, 1, 0, 9), 0) << "no rows";
  EXPECT_EQ(ScenarioValue(nullptr, rows.data(), 3, 1, 1, 1e8, 0), 0) << "all rows too far";

  std::vector<float> gridRow0(3, 0), gridRow1 = {0, 0.8f, 1.2f};
  const float* grid[2] = {gridRow0.data(), gridRow1.data()};
  // A month grid takes precedence over the table: at (0, 0) the table's nearest row would give
  // 1.5, but the grid cell in row 1, column 2 gives 1.2.
  EXPECT_EQ(ScenarioValue(grid, rows.data(), 3, 1, 2, 0, 0), 1.2f) << "month grid";
}

TEST(FindStationInBox, StrictBoxInStationOrder) {
  const double x[] = {0, 10, 20, 10, 20.5};
  const double y[] = {0, 10, 10, 20, 10};
  // The last four arguments bound the differences from the point (10, 10), dx first, then dy.
  // Station 2 has dx = 10 and dy = 0: inside 5 to 15, but outside 5 to 10, as the edges do not
  // belong to the box. 0 means none found.
  EXPECT_EQ(FindStationInBox(x, y, 4, 10, 10, 5, 15, -5, 5), 2);
  EXPECT_EQ(FindStationInBox(x, y, 4, 10, 10, 5, 10, -5, 5), 0) << "on the edge: outside";
  EXPECT_EQ(FindStationInBox(x, y, 4, 10, 10, -5, 5, 0, 5), 0) << "on the lower edge";
  EXPECT_EQ(FindStationInBox(x, y, 4, 10, 10, -5, 5, -1, 5), 1);
  EXPECT_EQ(FindStationInBox(x, y, 4, 10, 10, 5, 15, -5, 15), 2) << "first of two";
}

TEST(AnyStationLeft, LooksAtFlagsOneToN) {
  // The flag at index 0 is set on purpose and must be ignored; with n = 2 the flag at index 3 is
  // likewise out of range.
  const int none[] = {1, 0, 0, 0};
  const int last[] = {0, 0, 0, 1};
  EXPECT_EQ(AnyStationLeft(none, 3), 0);
  EXPECT_EQ(AnyStationLeft(last, 3), 1);
  EXPECT_EQ(AnyStationLeft(last, 2), 0);
}

TEST(AverageStationDistance, EastAndNorthNeighbours) {
  // Two rows of three stations, 100 m apart along x and 200 m along y.
  const double x[] = {0, 0, 100, 200, 0, 100, 200};
  const double y[] = {0, 0, 0, 0, 200, 200, 200};
  std::ostringstream out;
  // Stations at the eastern or northern border have no neighbour on that side and must not distort
  // the means: the gaps are 100 m eastwards and 200 m northwards throughout.
  const StationSpacing spacing = AverageStationDistance(out, x, y, 6);
  EXPECT_EQ(spacing.horizontal, 100);
  EXPECT_EQ(spacing.vertical, 200);
  EXPECT_EQ(spacing.tolerance, 0.25);
  EXPECT_EQ(out.str(),
            "calculating average horizontal and vertical distance to the next station...\n"
            "avg. horizontal distance: 100 m\navg. vertical   distance: 200 m\n");

  std::ostringstream single;
  // A lone station has no neighbour in either direction, which is reported as -9999 and not as a
  // distance of 0.
  const StationSpacing one = AverageStationDistance(single, x, y, 1);
  EXPECT_EQ(one.horizontal, -9999);
  EXPECT_EQ(one.vertical, -9999);
}

// The kernels keep no state: rows computed by several threads, each with its own scratch array,
// give bit for bit the values of one thread.
TEST(IdwValue, SameValuesFromParallelRows) {
  Stations s;
  for (int i = 0; i < 40; ++i) s.Add(std::fmod(i * 377.7, 2000), std::fmod(i * 911.3, 2000), i * 0.37 - 5);
  const IdwParameters p = MakeIdwParameters(1.5f, 900, 1, 9999);
  constexpr int kRows = 120, kColumns = 120;
  // Both kernels write to the same scratch array, one after the other. Only the returned values
  // are used, so what is left in it does not matter.
  auto cell = [&](int r, int c, double* scratch) {
    const double x = c * 16.5, y = r * 16.5;
    return IdwValue(s.view(), x, y, p, scratch) + ThiessenValue(s.view(), x, y, 9999, scratch);
  };
  std::vector<float> serial(kRows * kColumns), parallel(kRows * kColumns);
  std::vector<double> scratch(41);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) serial[r * kColumns + c] = cell(r, c, scratch.data());
  }
#pragma omp parallel for schedule(dynamic, 3) num_threads(4)
  // An iteration writes only its own stretch of the result, row r from r * 120 on, and declares
  // its scratch array inside the loop. Sharing one array between threads would be a data race.
  for (int r = 0; r < kRows; ++r) {
    std::vector<double> rowScratch(41);
    for (int c = 0; c < kColumns; ++c) parallel[r * kColumns + c] = cell(r, c, rowScratch.data());
  }
  // Exact equality is intended: the order in which the rows are handed out must not change a
  // single value.
  EXPECT_EQ(serial, parallel);
}

}  // namespace
}  // namespace quellix

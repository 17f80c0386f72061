/*
 * Checks the handling of direction-dependent interpolation, from deriving a main direction out of
 * station positions to evaluating a kernel in a turned frame. Small builders lay out synthetic
 * stations with known directions, and the expected results come from plain trigonometry or
 * tabulated values. RotateAboutCorner is pinned down first on single points; the later tests then
 * use it as the reference for turned station arrays and grid cells. Station arrays count from 1,
 * so index 0 holds a placeholder throughout.
 */
#include "meteo/anisotropy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "meteo/interpolation_kernels.h"

namespace quellix {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Station coordinates in the layout the tested functions take: both vectors start with a dummy 0,
// so the first Add lands at index 1 and the data pointers can be passed together with count().
struct Points {
  std::vector<double> x{0}, y{0};
  void Add(double px, double py) {
    x.push_back(px);
    y.push_back(py);
  }
  // Leaves out the placeholder at index 0, so a default Points counts 0 stations although its
  // vectors hold one element.
  int count() const { return static_cast<int>(x.size()) - 1; }
};

// Stations every `spacing` m along a line at `degrees` from the x axis, from (1000, 2000).
Points Line(double degrees, int count, double spacing) {
  Points p;
  const double a = degrees * kPi / 180;
  for (int i = 0; i < count; ++i) {
    p.Add(1000 + i * spacing * std::cos(a), 2000 + i * spacing * std::sin(a));
  }
  return p;
}

// A rows x columns mesh, `along` m apart in the direction `degrees`, `across` m apart across it.
Points Mesh(double degrees, int rows, int columns, double along, double across) {
  Points p;
  const double a = degrees * kPi / 180;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // u runs along the mesh direction and v at right angles to it; the next step turns the pair
      // by `a`. At 20 degrees, r = 1, c = 0 and across = 150 give v = 150, an offset of about
      // (-51.3, 141.0) from (5000, 7000).
      const double u = c * along, v = r * across;
      p.Add(5000 + u * std::cos(a) - v * std::sin(a), 7000 + u * std::sin(a) + v * std::cos(a));
    }
  }
  return p;
}

// Tilted layouts give their slope and a ratio just under 1, while layouts along either axis, or
// with fewer than two stations, give slope 0 and ratio 1. A line at -20 degrees has the same
// direction as one at 160 and is reported as 70.
TEST(DeriveMeshOrientation, OrientationTable) {
  struct Case {
    const char* name;
    Points stations;
    float slope;
    float ratio;
  };
  const std::vector<Case> cases = {
      {"line at 20 degrees", Line(20, 6, 100), 20, 0.995f},
      {"line at -20 degrees", Line(-20, 6, 100), 70, 0.995f},  // class 16, 160 - 90
      {"north-south line", Line(90, 5, 250), 0, 1},
      {"axis-aligned line", Line(0, 5, 250), 0, 1},
      {"mesh turned by 20 degrees", Mesh(20, 3, 4, 100, 150), 20, 0.995f},
      {"mesh turned by 33 degrees", Mesh(33, 4, 3, 100, 170), 33, 0.995f},
      {"axis-aligned mesh", Mesh(0, 3, 3, 100, 130), 0, 1},
      {"one station", Line(20, 1, 100), 0, 1},
      {"no station", Points{}, 0, 1},
  };
  for (const Case& c : cases) {
    const MeshOrientation o =
        DeriveMeshOrientation(c.stations.x.data(), c.stations.y.data(), c.stations.count());
    EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-4) << c.name;
    EXPECT_EQ(o.ratio, c.ratio) << c.name;
  }
}

TEST(RotateAboutCorner, TurnsByTheNegativeSlope) {
  const double xll = 1000, yll = 2000;
  const double slope = 30 * kPi / 180;
  // A point 100 m east of the corner, turned by -30 degrees, ends at about (1086.6, 1950).
  const RotatedPoint p = RotateAboutCorner(xll + 100, yll, xll, yll, slope);
  EXPECT_NEAR(p.x, xll + 100 * std::cos(slope), 1e-9);
  EXPECT_NEAR(p.y, yll - 100 * std::sin(slope), 1e-9);
  EXPECT_EQ(p.angle, 0);
  EXPECT_EQ(p.turnedAngle, -slope);

  // Straight above or below the corner the angle is the model's quarter turn.
  const RotatedPoint above = RotateAboutCorner(xll, yll + 50, xll, yll, 0);
  // Compared exactly, so the angle must be this 12-decimal constant and not the full-precision
  // double for a quarter turn.
  EXPECT_EQ(above.angle, 1.570796326795);
  EXPECT_NEAR(above.y, yll + 50, 1e-9);
  EXPECT_EQ(RotateAboutCorner(xll, yll - 50, xll, yll, 0).angle, -1.570796326795);
  // The corner itself takes the negative quarter turn, like points below it; at distance 0 the
  // angle does not move the point.
  EXPECT_EQ(RotateAboutCorner(xll, yll, xll, yll, 0).angle, -1.570796326795);

  // The evaluation at one point rounds the corner distance to float first.
  const RotatedPoint exact = RotateAboutCorner(xll + 0.1, yll + 1234.56789, xll, yll, 0);
  const RotatedPoint rounded = RotateAboutCorner(xll + 0.1, yll + 1234.56789, xll, yll, 0, true);
  // About 1234.567894, where neighbouring floats lie some 0.00012 apart. Rounding shifts this
  // distance by roughly 2e-5, far beyond the 1e-9 tolerance, so the two variants can be told
  // apart.
  const double d = std::hypot(0.1, 1234.56789);
  EXPECT_NEAR(std::hypot(exact.x - xll, exact.y - yll), d, 1e-9);
  EXPECT_NEAR(std::hypot(rounded.x - xll, rounded.y - yll), static_cast<float>(d), 1e-9);
}

// The anisotropic kernel on the rotated frame equals the isotropic kernel on points turned by a
// rotation matrix and stretched along the main axis by hand.
TEST(AnisotropicIdwValue, EqualsIsotropicIdwOnTurnedAndStretchedPoints) {
  const double xll = 3000, yll = 4000;
  const float slope = SlopeToRadians(25);
  const float ratio = 0.6f;
  const double c = std::cos(static_cast<double>(slope)), s = std::sin(static_cast<double>(slope));
  // Leaves the result relative to the corner instead of adding xll and yll back. That is enough
  // here, because inverse distance weighting depends only on differences between points, and
  // stations and targets go through the same mapping.
  auto byHand = [&](double x, double y, double& u, double& v) {
    const double dx = x - xll, dy = y - yll;
    u = ratio * (c * dx + s * dy);  // turned by -slope, then stretched
    v = -s * dx + c * dy;
  };

  const double sx[] = {3120, 3555, 4010, 3300, 4480, 3890, 3050, 4200};
  const double sy[] = {4090, 4720, 4150, 5010, 4630, 5240, 4500, 5480};
  // Nine entries for eight stations: the leading 0 fills the unused index 0.
  const double values[] = {0, 3.2, -1.5, 7.75, 0.4, 12.0, -4.4, 2.2, 5.9};
  Points stations, turned;
  for (int i = 0; i < 8; ++i) {
    stations.Add(sx[i], sy[i]);
    double u, v;
    byHand(sx[i], sy[i], u, v);
    turned.Add(u, v);
  }
  std::vector<double> xr(9), yr(9), distance(9);
  std::ostringstream out;
  PrepareAnisotropy(out, slope, ratio, xll, yll, stations.x.data(), stations.y.data(), 8, xr.data(),
                    yr.data(), distance.data());
  EXPECT_EQ(out.str(), "");
  // Distances are measured from the corner: station 1 lies 120 m east and 90 m north of it, so 150
  // m away.
  EXPECT_NEAR(distance[1], std::hypot(120, 90), 1e-9);

  const StationView rotated{8, xr.data(), yr.data(), values};
  const StationView isotropic{8, turned.x.data(), turned.y.data(), values};
  std::vector<double> scratch(9);
  for (float power : {2.0f, 1.0f, 1.5f}) {
    const IdwParameters anisotropic = MakeIdwParameters(power, 1e5f, ratio, 9999);
    // Differs from the anisotropic set only in the ratio of 1, since the stretch is already
    // contained in the hand-made coordinates.
    const IdwParameters plain = MakeIdwParameters(power, 1e5f, 1, 9999);
    for (auto [px, py] : {std::pair{3400.0, 4400.0}, {4100.0, 5100.0}, {3010.0, 5400.0}}) {
      const RotatedPoint p = RotateAboutCorner(px, py, xll, yll, slope);
      double u, v;
      byHand(px, py, u, v);
      const float expected = IdwValue(isotropic, u, v, plain, scratch.data());
      const float value = AnisotropicIdwValue(rotated, p.x, p.y, anisotropic, scratch.data());
      EXPECT_NEAR(value, expected, 1e-5 * std::fabs(expected)) << power << " at " << px << "," << py;
      // and the stretch matters: the isotropic value on the rotated frame differs
      EXPECT_GT(std::fabs(IdwValue(rotated, p.x, p.y, plain, scratch.data()) - expected), 1e-3);
    }
  }
}

// Both slope limits are exclusive, whereas a ratio of 1 is allowed and 0 is not. A refusal shows
// up twice, as a message on the stream and as a thrown int, so each case checks both; accepted
// input must print nothing.
TEST(PrepareAnisotropy, ChecksSlopeAndRatio) {
  struct Case {
    float slopeDegrees;
    float ratio;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {90, 0.5f, 54, "anisotropy slope has to range from -90 to +90 degree \n"},
      {-90, 0.5f, 54, "anisotropy slope has to range from -90 to +90 degree \n"},
      {89.99f, 0.5f, 0, ""},
      {-89.99f, 0.5f, 0, ""},
      {10, 0, 54, "ratio of anisotropy has to range from +1 to >0 liegen\n"},
      {10, -0.2f, 54, "ratio of anisotropy has to range from +1 to >0 liegen\n"},
      {10, 1.5f, 54, "ratio of anisotropy has to range from +1 to >0 liegen\n"},
      {10, 1, 0, ""},
  };
  const double x[] = {0, 1500, 1700};
  const double y[] = {0, 2600, 2100};
  for (const Case& c : cases) {
    std::ostringstream out;
    double xr[3] = {}, yr[3] = {};
    int code = 0;
    try {
      // The null last argument shows that the corner distances are optional.
      PrepareAnisotropy(out, SlopeToRadians(c.slopeDegrees), c.ratio, 1000, 2000, x, y, 2, xr, yr,
                        nullptr);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.slopeDegrees << " " << c.ratio;
    EXPECT_EQ(out.str(), c.message) << c.slopeDegrees << " " << c.ratio;
    // After a refusal the output arrays carry no expectation, so only accepted cases go on to the
    // coordinates.
    if (code != 0) continue;
    if (c.ratio == 1) {
      // Not turned, whatever the slope.
      EXPECT_EQ(xr[1], x[1]);
      EXPECT_EQ(yr[2], y[2]);
    } else {
      // Exact equality holds only if the stations are turned without the float rounding of the
      // corner distance.
      const RotatedPoint p = RotateAboutCorner(x[2], y[2], 1000, 2000, SlopeToRadians(c.slopeDegrees));
      EXPECT_EQ(xr[2], p.x);
      EXPECT_EQ(yr[2], p.y);
    }
  }
}

TEST(RotateGridCoordinates, TurnsCellsAndKeepsNodata) {
  constexpr float kNodata = -9999;
  // Rows and columns 0..2 (0 unused); cell (2, 1) lies outside the catchment.
  float xCells[3][3] = {{0, 0, 0}, {0, 1000, 1100}, {0, kNodata, 1100}};
  float yCells[3][3] = {{0, 0, 0}, {0, 2100, 2100}, {0, kNodata, 2000}};
  // Zeroed outputs make the nodata checks meaningful: cell (2, 1) has to be written, not merely
  // skipped.
  float xOut[3][3] = {}, yOut[3][3] = {};
  // The grids are passed as arrays of row pointers, so the fixed-size arrays need these tables.
  const float* xRows[3] = {xCells[0], xCells[1], xCells[2]};
  const float* yRows[3] = {yCells[0], yCells[1], yCells[2]};
  float* xOutRows[3] = {xOut[0], xOut[1], xOut[2]};
  float* yOutRows[3] = {yOut[0], yOut[1], yOut[2]};
  const float slope = SlopeToRadians(20);
  RotateGridCoordinates(xRows, yRows, 2, 2, kNodata, 1000, 2000, slope, xOutRows, yOutRows);
  EXPECT_EQ(xOut[2][1], kNodata);
  EXPECT_EQ(yOut[2][1], kNodata);
  // The three cells inside the catchment; (1, 1) lies straight above the corner and so also covers
  // the quarter-turn case.
  for (auto [r, c] : {std::pair{1, 1}, {1, 2}, {2, 2}}) {
    const RotatedPoint p = RotateAboutCorner(xCells[r][c], yCells[r][c], 1000, 2000, slope);
    // The turn is computed in double and narrowed to float only when stored, so the expected value
    // is narrowed the same way and can be compared exactly.
    EXPECT_EQ(xOut[r][c], static_cast<float>(p.x)) << r << "," << c;
    EXPECT_EQ(yOut[r][c], static_cast<float>(p.y)) << r << "," << c;
  }
  // Distances from the corner are kept.
  EXPECT_NEAR(std::hypot(xOut[2][2] - 1000.0, yOut[2][2] - 2000.0), 100, 1e-3);
}

}  // namespace
}  // namespace quellix

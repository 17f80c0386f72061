// The altitude-regression methods of a meteorological input (2, and 3 mixed with inverse
// distance): text and binary regression files, the three altitude ranges with and without the
// trend plane, the blend of two regions at their boundary, an invalid regression, and how the
// files of one input end together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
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
using testing::RegressionBinary;
using testing::RegressionRecord;
using testing::RegressionText;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};
constexpr float kNoTrend = -10000;  // below -N for N = 9999
constexpr float kMissing = -10000;  // -N - 1

RegressionLine Constant(float value) {
  RegressionLine line;
  line.a1 = line.a2 = line.a3 = value;
  line.h1 = 500;
  line.h2 = 1500;
  line.trendConstant = kNoTrend;
  return line;
}

std::vector<RegressionRecord> ConstantRecords(const std::vector<float>& values) {
  std::vector<RegressionRecord> records;
  for (std::size_t t = 0; t < values.size(); ++t) {
    records.push_back({HourAfter(kStart, static_cast<int>(t)), Constant(values[t])});
  }
  return records;
}

// A method-2 or method-3 input whose regression files are written into dir.
BuiltInput RegressionInput(MeteoWorld& world, const TempDir& dir, const std::string& name,
                           int method, const std::vector<std::string>& regressionTexts,
                           const std::vector<std::string>& stationTexts = {}) {
  MeteoSection section;
  section.name = name;
  section.method = method;
  section.regressionFiles.clear();
  for (std::size_t k = 0; k < regressionTexts.size(); ++k) {
    section.regressionFiles.push_back(
        dir.Write(name + "_region" + std::to_string(k + 1) + ".reg", regressionTexts[k]));
  }
  return BuildInput(world, dir, section, stationTexts);
}

// The same records as text and as binary file give the same grid, bit for bit, in every step,
// and the file's dates are the steps' dates; the data end with the last record.
TEST(RegressionInput, TextAndBinaryTwinsGiveTheSameGridsEveryStep) {
  MeteoWorld world(3, 4, 1000, 2000, 100, [](int r, int c) { return r == 3 && c == 4; },
                   [](int r, int c) { return 300.0f + 250.0f * (r - 1) + 100.0f * (c - 1); });
  std::vector<RegressionRecord> records;
  for (int t = 0; t < 6; ++t) {
    RegressionLine l;
    l.a1 = 5.25f + t, l.b1 = -0.004f, l.h1 = 600 + 10.0f * t;
    l.a2 = 7.5f - 0.1f * t, l.b2 = -0.0065f, l.h2 = 1000;
    l.a3 = 9.125f, l.b3 = -0.008f + 0.0001f * t;
    l.trendConstant = t % 2 == 0 ? kNoTrend : 4.75f;
    l.trendX = 0.0013f, l.trendY = -0.0007f;
    records.push_back({HourAfter(kStart, t), l});
  }
  TempDir dir;
  auto text = RegressionInput(world, dir, "temperature", 2, {RegressionText(records)});
  auto binary = RegressionInput(world, dir, "wind_speed", 2, {RegressionBinary(records)});
  ASSERT_EQ(text.code, 0) << text.console;
  ASSERT_EQ(binary.code, 0) << binary.console;
  EXPECT_NE(text.input->Description().find("temperature interpolated with regression from  " +
                                           dir.File("temperature_region1.reg") + ", zones from"),
            std::string::npos)
      << text.input->Description();
  float** a = ResultGrid(world, "temperature");
  float** b = ResultGrid(world, "wind_speed");
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    int h, d, m, y;
    binary.input->GetDate(h, d, m, y);
    const StepDate expected = HourAfter(kStart, t);
    EXPECT_EQ((StepDate{h, d, m, y}.key()), expected.key());
    EXPECT_EQ(h, expected.hour);
    Step(*text.input);
    Step(*binary.input);
    for (int r = 1; r <= world.rows; ++r) {
      EXPECT_EQ(std::memcmp(a[r] + 1, b[r] + 1, sizeof(float) * world.columns), 0) << "row " << r;
    }
    EXPECT_NE(a[1][1], a[3][1]);  // the altitude matters
    EXPECT_EQ(a[3][4], world.gridNodata);
    EXPECT_FALSE(text.input->IsFinished());
    text.input->NextStep();
    binary.input->NextStep();
  }
  EXPECT_TRUE(text.input->IsFinished());
  EXPECT_TRUE(binary.input->IsFinished());
}

// Range 1 below h1, range 2 from h1 to h2 (both ends included), range 3 above h2; with the trend
// plane c0 + x cx + y cy in place of the first intercept. The cell's point is its CoordX, CoordY.
TEST(RegressionInput, ThreeAltitudeRangesWithAndWithoutTrend) {
  const std::vector<float> altitudes = {100, 499.5f, 500, 1000, 1500, 1500.5f, 3000};
  MeteoWorld world(1, static_cast<int>(altitudes.size()), 1000, 2000, 100, nullptr,
                   [&](int, int c) { return altitudes[c - 1]; });
  RegressionLine line;
  line.a1 = 12, line.b1 = -0.004f, line.h1 = 500;
  line.a2 = 14.5f, line.b2 = -0.009f, line.h2 = 1500;
  line.a3 = 8.25f, line.b3 = -0.005f;
  line.trendConstant = kNoTrend, line.trendX = 0.002f, line.trendY = -0.001f;
  RegressionLine withTrend = line;
  withTrend.trendConstant = 3.5f;
  TempDir dir;
  auto built = RegressionInput(world, dir, "temperature", 2,
                               {RegressionText({{kStart, line}, {HourAfter(kStart, 1), withTrend}})});
  ASSERT_EQ(built.code, 0) << built.console;
  float** grid = ResultGrid(world, "temperature");

  enum Range { kFirst, kSecond, kThird };
  const Range ranges[] = {kFirst, kFirst, kSecond, kSecond, kSecond, kThird, kThird};
  for (const RegressionLine& l : {line, withTrend}) {
    const bool trend = l.trendConstant >= -9999;
    SCOPED_TRACE(trend ? "with trend" : "without trend");
    Step(*built.input);
    for (int c = 1; c <= world.columns; ++c) {
      const double x = world.X(c), y = world.Y(1), z = altitudes[c - 1];
      const double t = l.trendConstant + x * l.trendX + y * l.trendY;
      double expected = 0;
      switch (ranges[c - 1]) {
        case kFirst:
          expected = (trend ? t : l.a1) + l.b1 * z;
          break;
        case kSecond:
          expected = l.a2 + (trend ? t - l.a1 : 0) + l.b2 * z;
          break;
        case kThird:
          expected = l.a3 + (trend ? t - l.a1 : 0) + l.b3 * z;
          break;
      }
      EXPECT_NEAR(grid[1][c], expected, 2e-5 * std::fabs(expected) + 1e-5) << "altitude " << z;
      // The point evaluation of the precipitation correction gives the same at the cell's point.
      double scratch[1];
      EXPECT_EQ(built.input->InterpolateAtPoint(static_cast<float>(x), static_cast<float>(y),
                                                static_cast<float>(z), scratch),
                grid[1][c]);
    }
    built.input->NextStep();
  }
}

// Region 3 on the left, region 7 on the right; the two middle cells blend their own region by
// 0.75 with the other by 0.25. When region 7 has no valid regression, every cell that draws on it
// has no regression value: method 2 gives the missing value there, method 3 the inverse-distance
// value.
TEST(RegressionInput, TwoRegionsBlendAtTheBoundary) {
  MeteoWorld world(1, 4, 1000, 2000, 100);
  world.AddRegions([](int, int c) { return c <= 2 ? 3 : 7; },
                   [](int, int c) { return c == 2 ? 7 : (c == 3 ? 3 : 0); },
                   [](int, int c, int k) {
                     const float own = (c == 2 || c == 3) ? 0.75f : 1.0f;
                     return k == 0 ? own : 1 - own;
                   });
  ASSERT_EQ(world.regionCount, 2);
  const std::vector<std::string> files = {RegressionText(ConstantRecords({10, 10})),
                                          RegressionBinary(ConstantRecords({20, -10000.5f}))};
  TempDir dir;
  auto alone = RegressionInput(world, dir, "temperature", 2, files);
  ASSERT_EQ(alone.code, 0) << alone.console;
  // One station far off reporting 4: the inverse-distance value is 4 everywhere.
  const std::string stations = StationFileText(
      {500}, {1150}, {2900}, {{kStart, {4}}, {HourAfter(kStart, 1), {4}}});
  auto mixed = RegressionInput(world, dir, "precipitation", 3, files, {stations});
  ASSERT_EQ(mixed.code, 0) << mixed.console;

  struct Expected {
    const char* name;
    float** grid;
    meteointerpol* input;
    std::vector<float> steps[2];
  };
  const Expected cases[] = {
      {"regression", ResultGrid(world, "temperature"), alone.input.get(),
       {{10, 12.5f, 17.5f, 20}, {10, kMissing, kMissing, kMissing}}},
      // Half regression, half inverse distance (fraction 0.5).
      {"regression and inverse distance", ResultGrid(world, "precipitation"), mixed.input.get(),
       {{7, 8.25f, 10.75f, 12}, {7, 4, 4, 4}}},
  };
  for (int t = 0; t < 2; ++t) {
    for (const Expected& e : cases) {
      SCOPED_TRACE(std::string(e.name) + ", step " + std::to_string(t));
      Step(*e.input);
      for (int c = 1; c <= 4; ++c) EXPECT_FLOAT_EQ(e.grid[1][c], e.steps[t][c - 1]) << "column " << c;
      e.input->NextStep();
    }
  }
}

// Method 2 ends at the end date as region 1 decides it; regression and station files of one
// input that end in different steps end the input; a file that skips a date fails with 52.
TEST(RegressionInput, EndOfTheDataAndDateChecks) {
  auto dates = [](std::vector<int> steps, float value) {
    std::vector<RegressionRecord> records;
    for (int t : steps) records.push_back({HourAfter(kStart, t), Constant(value)});
    return RegressionText(records);
  };
  auto stations = [](int steps) {
    std::vector<StationRecord> records;
    for (int t = 0; t < steps; ++t) records.push_back({HourAfter(kStart, t), {1}});
    return StationFileText({500}, {1100}, {2100}, records);
  };
  struct Case {
    const char* name;
    int method;
    bool twoRegions;
    std::vector<std::string> regression;
    std::vector<std::string> station;
    int endStep;  // the end date, steps after the start
    int steps;    // steps done when the input ends
    int code;
    std::string message;
  };
  const std::string dateMessage = "error in date column of temperature for IDW*Regress \n\n";
  const std::vector<Case> cases = {
      {"regression alone to the end date", 2, false, {dates({0, 1, 2, 3, 4, 5}, 1)}, {}, 3, 4, 0, ""},
      {"regression alone to the end of its file", 2, false, {dates({0, 1, 2}, 1)}, {}, 9, 3, 0, ""},
      {"regression ends before the station file", 3, false, {dates({0, 1, 2}, 1)}, {stations(6)},
       9, 3, 0, ""},
      {"station file ends before the regression", 3, false, {dates({0, 1, 2, 3, 4}, 1)},
       {stations(2)}, 9, 2, 0, ""},
      {"regression skips a date of the station file", 3, false, {dates({0, 1, 3, 4}, 1)},
       {stations(6)}, 9, 2, 52, dateMessage},
      {"second region skips a date", 2, true, {dates({0, 1, 2}, 1), dates({0, 2}, 2)}, {}, 9, 1,
       52, dateMessage + "Date from station/regress file "},
      {"two regions ending in different steps", 2, true, {dates({0, 1, 2, 3}, 1), dates({0, 1}, 2)},
       {}, 9, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeteoWorld world(1, 2, 1000, 2000, 100);
    world.end = HourAfter(kStart, c.endStep);
    if (c.twoRegions) {
      world.AddRegions([](int, int col) { return col; }, [](int, int col) { return 3 - col; },
                       [](int, int, int k) { return k == 0 ? 1.0f : 0.0f; });
    }
    TempDir dir;
    auto built = RegressionInput(world, dir, "temperature", c.method, c.regression, c.station);
    ASSERT_EQ(built.code, 0) << built.console;
    std::ostringstream& console = *built.stream;
    int steps = 0, code = 0;
    try {
      while (!built.input->IsFinished() && steps < 20) {
        Step(*built.input);
        ++steps;
        built.input->NextStep();
      }
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << console.str();
    EXPECT_EQ(steps, c.steps);
    EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
  }
}

}  // namespace
}  // namespace quellix

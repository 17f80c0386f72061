#include "meteo/precipitation_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"

namespace quellix {
namespace {

// Threshold 0.5 degC; rain 1.1 + 0.02 u, snow 1.3 + 0.1 u.
const CorrectionConstants kConstants{0.5, 1.1, 0.02, 1.3, 0.1};

PointInput Constant(float value, float nodata) {
  return PointInput{[value](float, float, float) { return value; }, nodata};
}

// Rain or snow pair by the temperature at the station, what stands in for a temperature or wind
// that cannot be had, and missing precipitation.
TEST(PrecipitationCorrection, RainOrSnowPairAtTheStation) {
  struct Case {
    const char* name;
    bool temperatureInput;
    float temperature;  // nodata 999
    bool windInput;
    float wind;            // nodata 99
    double precipitation;  // nodata 9999
    double expected;
    double expectedTemperature, expectedWind;  // as the correction took them
  };
  const Case cases[] = {
      {"above the threshold: rain", true, 2, true, 3, 10, 10 * (0.02 * 3 + 1.1), 2, 3},
      {"at the threshold: snow", true, 0.5f, true, 3, 10, 10 * (0.1 * 3 + 1.3), 0.5, 3},
      {"below the threshold: snow", true, -4, true, 3, 10, 10 * (0.1 * 3 + 1.3), -4, 3},
      {"missing temperature: rain", true, -1000, true, 3, 10, 10 * (0.02 * 3 + 1.1), 1.5, 3},
      {"-N is a temperature", true, -999, true, 3, 10, 10 * (0.1 * 3 + 1.3), -999, 3},
      {"no temperature input: rain", false, -4, true, 3, 10, 10 * (0.02 * 3 + 1.1), 1.5, 3},
      {"no wind input, rain", true, 2, false, 3, 10, 10 * 1.1, 2, 0},
      {"no wind input, snow", true, -4, false, 3, 10, 10 * 1.3, -4, 0},
      {"missing wind: calm", true, 2, true, -100, 10, 10 * 1.1, 2, 0},
      {"missing precipitation stays", true, 2, true, 3, -10000, -10000, 2, 3},
      {"no precipitation", true, -4, true, 3, 0, 0, -4, 3},
  };
  for (const Case& c : cases) {
    const PointInput temperature =
        c.temperatureInput ? Constant(c.temperature, 999) : PointInput{{}, 999};
    const PointInput wind = c.windInput ? Constant(c.wind, 99) : PointInput{{}, 99};
    const double x[2] = {0, 1}, y[2] = {0, 2}, z[2] = {0, 3};
    double values[2] = {0, c.precipitation}, temperatures[2] = {}, winds[2] = {};
    CorrectStationValues(kConstants, temperature, wind, 1, x, y, z, 9999, values, temperatures,
                         winds);
    EXPECT_NEAR(values[1], c.expected, 1e-9) << c.name;
    EXPECT_NEAR(temperatures[1], c.expectedTemperature, 1e-6) << c.name;
    EXPECT_NEAR(winds[1], c.expectedWind, 1e-6) << c.name;
  }
}

// Every station's temperature comes first, then every wind speed, each at the station's x, y and
// altitude as floats; each station gets its own factor.
TEST(PrecipitationCorrection, StationsAreEvaluatedAtTheirPlaces) {
  std::vector<std::string> calls;
  // Warm in the west (station 1: rain), cold in the east (station 2: snow); wind 4 m/s.
  const PointInput temperature{[&calls](float x, float y, float z) {
                                 calls.push_back(Printf("T %.3f %.3f %.3f", x, y, z));
                                 return x < 1500 ? 5.0f : -2.0f;
                               },
                               999};
  const PointInput wind{[&calls](float x, float y, float z) {
                          calls.push_back(Printf("u %.3f %.3f %.3f", x, y, z));
                          return 4.0f;
                        },
                        99};
  const double x[3] = {0, 1000.1, 2000.2}, y[3] = {0, 5000.5, 6000.25}, z[3] = {0, 450, 1210.75};
  double values[3] = {0, 2, 3}, temperatures[3] = {}, winds[3] = {};
  CorrectStationValues(kConstants, temperature, wind, 2, x, y, z, 999, values, temperatures, winds);
  EXPECT_EQ(calls,
            (std::vector<std::string>{Printf("T %.3f %.3f %.3f", 1000.1f, 5000.5f, 450.0f),
                                      Printf("T %.3f %.3f %.3f", 2000.2f, 6000.25f, 1210.75f),
                                      Printf("u %.3f %.3f %.3f", 1000.1f, 5000.5f, 450.0f),
                                      Printf("u %.3f %.3f %.3f", 2000.2f, 6000.25f, 1210.75f)}));
  EXPECT_NEAR(values[1], 2 * (0.02 * 4 + 1.1), 1e-9);
  EXPECT_NEAR(values[2], 3 * (0.1 * 4 + 1.3), 1e-9);
}

// After the correction the stations of one record need no longer agree.
TEST(PrecipitationCorrection, AllEqualFlagOfCorrectedValues) {
  struct Case {
    const char* name;
    std::vector<double> values;  // 1..n
    bool expected;
  };
  const std::vector<Case> cases = {
      {"all equal", {3, 3, 3}, true},
      {"different", {3, 3.5, 3}, false},
      {"missing ones are left out", {-10000, 3, 3}, true},
      {"none valid", {-10000, -10001}, true},
      {"-N is valid", {-9999, 3}, false},
      {"equal as floats", {1.0, 1.0 + 1e-12}, true},
  };
  for (const Case& c : cases) {
    std::vector<double> values = {0};
    values.insert(values.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(AllValidValuesEqual(values.data(), static_cast<int>(c.values.size()), 9999),
              c.expected)
        << c.name;
  }
}

bool NumpyAvailable() {
  return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
}

// numpy.polyfit(z, y, 1) of the lines "z y" given; returns intercept and gradient.
std::pair<double, double> NumpyLine(const std::string& samples) {
  const std::string command =
      "/usr/bin/python3 -c \"import numpy, sys\nd = numpy.loadtxt(sys.stdin, ndmin=2)\n"
      "b, a = numpy.polyfit(d[:, 0], d[:, 1], 1)\nprint(repr(a), repr(b))\" <<'EOF'\n" +
      samples + "EOF\n";
  FILE* pipe = popen(command.c_str(), "r");
  double a = NAN, b = NAN;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf %lf", &a, &b) != 2) a = b = NAN;
    pclose(pipe);
  }
  return {a, b};
}

// Samples of one range as the refit is meant to take them: 11 altitudes from z0 to zTop.
std::string Samples(double z0, double zTop, float a, float b,
                    const std::function<double(double)>& f) {
  std::string text;
  for (int i = 0; i <= 10; ++i) {
    const double z = z0 + (zTop - z0) * i / 10.0;
    text += Printf("%.17g %.17g\n", z, f(z) * (static_cast<double>(a) + b * z));
  }
  return text;
}

// With no wind and the temperature above the threshold the factor is the rain constant c; lines
// that join at h1 and h2 come back multiplied by c, checked against numpy's least-squares lines
// of the 11 samples of ranges 1 and 3.
TEST(PrecipitationRefit, ConstantFactorGivesTheLinesTimesTheFactor) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy not installed";
  const double c = kConstants.rainConstant;
  RegressionLine line;
  line.a1 = 2, line.b1 = 0.004f, line.h1 = 500;   // 4 at h1
  line.a3 = 1, line.b3 = 0.003f, line.h2 = 1500;  // 5.5 at h2
  line.b2 = 0.0015f, line.a2 = 3.25f;             // joins both
  line.trendConstant = 7, line.trendX = 0.5f, line.trendY = 0.25f;
  const RegressionLine original = line;

  std::vector<double> sampled;
  const PointInput warm = Constant(12, 999);
  const PointInput noWind{{}, 99};
  RefitRegression(line, 3000, 9999, [&](double z) {
    sampled.push_back(z);
    return FactorAtPoint(kConstants, warm, noWind, 500000, 250000, static_cast<float>(z));
  });

  std::vector<double> expectedSamples;
  for (int i = 0; i <= 10; ++i) expectedSamples.push_back(50.0 * i);
  for (int i = 0; i <= 10; ++i) expectedSamples.push_back(1500 + 150.0 * i);
  EXPECT_EQ(sampled, expectedSamples);

  auto constant = [c](double) { return c; };
  const auto [a1, b1] = NumpyLine(Samples(0, 500, original.a1, original.b1, constant));
  const auto [a3, b3] = NumpyLine(Samples(1500, 3000, original.a3, original.b3, constant));
  EXPECT_NEAR(line.a1, a1, 1e-5);
  EXPECT_NEAR(line.b1, b1, 1e-8);
  EXPECT_NEAR(line.a3, a3, 1e-5);
  EXPECT_NEAR(line.b3, b3, 1e-8);
  const float scaled[6] = {original.a1, original.b1, original.a2,
                           original.b2, original.a3, original.b3};
  const float got[6] = {line.a1, line.b1, line.a2, line.b2, line.a3, line.b3};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(got[k], c * scaled[k], 1e-5 * std::fabs(c * scaled[k]) + 1e-7) << "value " << k;
  }
  EXPECT_EQ(line.h1, original.h1);
  EXPECT_EQ(line.h2, original.h2);
  EXPECT_EQ(line.trendConstant, original.trendConstant);
}

// A factor that changes with altitude (rain below the snow line at 1000 m, wind rising with
// altitude): the fitted line is numpy's least-squares line of the same 11 samples.
TEST(PrecipitationRefit, FitOfOneRangeIsTheLeastSquaresLine) {
  if (!NumpyAvailable()) GTEST_SKIP() << "numpy not installed";
  auto factor = [](double z) {
    const double t = 7 - 0.0065 * z, u = 2 + z / 500;
    return t > 0.5 ? 1.1 + 0.02 * u : 1.3 + 0.1 * u;
  };
  struct Case {
    double z0, zTop;
    float a, b;
  };
  const Case cases[] = {{0, 1800, 1.5f, 0.002f}, {1200, 3333.3f, 4, -0.001f}, {0, 333.3f, 2, 0}};
  for (const Case& c : cases) {
    float a = c.a, b = c.b;
    ASSERT_TRUE(FitRange(a, b, c.z0, (c.zTop - c.z0) / 10, c.zTop, factor));
    const auto [na, nb] = NumpyLine(Samples(c.z0, c.zTop, c.a, c.b, factor));
    EXPECT_NEAR(a, na, 1e-5 * std::fabs(na) + 1e-6) << c.z0 << ".." << c.zTop;
    EXPECT_NEAR(b, nb, 1e-5 * std::fabs(nb) + 1e-9) << c.z0 << ".." << c.zTop;
  }
}

// The ranges the refit takes and the continuity step, worked by hand with constant factors.
TEST(PrecipitationRefit, RangesAndContinuity) {
  struct Case {
    const char* name;
    double factor;
    float top;
    RegressionLine line, expected;
  };
  auto make = [](float a1, float b1, float h1, float a2, float b2, float h2, float a3, float b3) {
    RegressionLine l;
    l.a1 = a1, l.b1 = b1, l.h1 = h1, l.a2 = a2, l.b2 = b2, l.h2 = h2, l.a3 = a3, l.b3 = b3;
    l.trendConstant = -10000;
    return l;
  };
  const std::vector<Case> cases = {
      // Range 2 from 0 to h2 unchanged by factor 1; h2 moves to (2 - 0.5) / (0.003 - 0.001).
      {"h1 0: h2 moves to where ranges 2 and 3 meet", 1, 3000,
       make(9, 9, 0, 2, 0.001f, 1000, 0.5f, 0.003f), make(9, 9, 0, 2, 0.001f, 750, 0.5f, 0.003f)},
      {"h1 0, nearly parallel: h2 stays", 2, 3000, make(9, 9, 0, 2, 0.001f, 1000, 0.5f, 0.00104f),
       make(9, 9, 0, 4, 0.002f, 1000, 1, 0.00208f)},
      // Range 1 is not fitted; range 2 is fitted and then replaced by the join of range 1 (3 at
      // h1 = 400) and the doubled range 3 (2 + 0.004 * 1400 = 7.6 at h2).
      {"b1 0: range 2 joins range 1 and range 3", 2, 2400,
       make(3, 0, 400, 5, 0.001f, 1400, 1, 0.002f),
       make(3, 0, 400, 3 - 0.0046f * 400, 0.0046f, 1400, 2, 0.004f)},
      {"b3 0: range 3 stays", 2, 3000, make(1, 0.002f, 500, 0, 0, 1500, 6, 0),
       make(2, 0.004f, 500, 3, 0.002f, 1500, 6, 0)},
      {"top not above h2: range 3 stays", 2, 1500, make(1, 0.002f, 500, 0, 0, 1500, 4, 0.001f),
       make(2, 0.004f, 500, 4 - 0.0015f * 500, 0.0015f, 1500, 4, 0.001f)},
      {"no valid regression: nothing changes", 2, 3000, make(-10000, 1, 500, 2, 3, 1500, 4, 5),
       make(-10000, 1, 500, 2, 3, 1500, 4, 5)},
      // h2 equal to h1: the join would divide by 0, so range 2 keeps its values.
      {"h2 equal to h1: range 2 stays", 2, 3000, make(1, 0.002f, 800, 7, 0.5f, 800, 2, 0.001f),
       make(2, 0.004f, 800, 7, 0.5f, 800, 4, 0.002f)},
      // Range 2 from 0 to h2 = 0 has no sample step: it is skipped; range 3 is fitted and h2
      // moves to where the unchanged range 2 meets it: (2.5 - 2) / (0.002 - 0.001).
      {"h1 and h2 0: range 2 skipped", 2, 1000, make(9, 9, 0, 2.5f, 0.001f, 0, 1, 0.001f),
       make(9, 9, 0, 2.5f, 0.001f, 500, 2, 0.002f)},
      {"h2 below 0: range 2 skipped", 1, 1000, make(9, 9, -5, 2, 0.001f, -100, 1, 0.003f),
       make(9, 9, -5, 2, 0.001f, 500, 1, 0.003f)},
  };
  for (const Case& c : cases) {
    RegressionLine line = c.line;
    const double factor = c.factor;
    RefitRegression(line, c.top, 9999, [factor](double) { return factor; });
    const RegressionLine& e = c.expected;
    const float got[9] = {line.a1, line.b1, line.h1, line.a2,           line.b2,
                          line.h2, line.a3, line.b3, line.trendConstant};
    const float want[9] = {e.a1, e.b1, e.h1, e.a2, e.b2, e.h2, e.a3, e.b3, e.trendConstant};
    for (int k = 0; k < 9; ++k) {
      EXPECT_TRUE(std::isfinite(got[k])) << c.name << " value " << k;
      EXPECT_NEAR(got[k], want[k], 1e-5 * std::fabs(want[k]) + 2e-6) << c.name << " value " << k;
    }
  }
}

// A range that cannot be fitted keeps its line: no step, no second sample altitude.
TEST(PrecipitationRefit, RangesThatCannotBeFitted) {
  struct Case {
    const char* name;
    double z0, step, zTop;
  };
  const Case cases[] = {
      {"step 0", 0, 0, 100},
      {"negative step", 0, -10, 100},
      {"step not a number", 0, NAN, 100},
      {"infinite step", 0, INFINITY, INFINITY},
      {"one sample", 100, 10, 100},
      {"no sample", 100, 10, 50},
  };
  int calls = 0;
  for (const Case& c : cases) {
    float a = 1.5f, b = 0.25f;
    EXPECT_FALSE(FitRange(a, b, c.z0, c.step, c.zTop, [&calls](double) {
      ++calls;
      return 2.0;
    })) << c.name;
    EXPECT_EQ(a, 1.5f) << c.name;
    EXPECT_EQ(b, 0.25f) << c.name;
  }
  EXPECT_EQ(calls, 1) << "only the single sample is evaluated";
}

}  // namespace
}  // namespace quellix

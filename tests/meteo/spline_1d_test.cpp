// Cubic splines along one mesh line: second derivatives against closed forms (three-point natural
// spline, exact reproduction of a cubic with clamped ends), short runs inside longer arrays, and
// the evaluation at nodes, between them, beyond the ends and next to a node without value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "meteo/spline_1d.h"

namespace quellix {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct DerivativeCase {
  const char* name;
  std::vector<double> x;  // element 0 unused
  std::vector<float> y;
  std::vector<double> expected;
};

TEST(SplineDerivatives1D, NaturalSplinesMatchClosedForms) {
  // Three points: the middle second derivative m solves (h1 + h2)/3 m = s2 - s1.
  const double uneven = 3.0 * ((7.0 - 1.0) / 3.0 - (1.0 - 2.0) / 1.0) / (1.0 + 3.0);
  const DerivativeCase cases[] = {
      {"three equal steps", {0, 10, 12, 14}, {0, 1, 4, 2}, {0, 0, 3.0 * (1 - 8 + 2) / (2 * 4.0), 0}},
      {"three uneven steps", {0, 0, 1, 4}, {0, 2, 1, 7}, {0, 0, uneven, 0}},
      {"straight line", {0, -3, 0.5, 2, 7, 7.25}, {0, -7, 0, 3, 13, 13.5}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.x.size()) - 1;
    std::vector<double> y2(n + 1, kNan), scratch(n + 1, kNan);
    SplineDerivatives1D(c.x.data(), c.y.data(), 1, n, kNaturalEndSlope, kNaturalEndSlope,
                        y2.data(), scratch.data());
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(y2[i], c.expected[i], 1e-12) << c.name << " " << i;
  }
}

TEST(SplineDerivatives1D, ClampedEndsReproduceACubic) {
  // y = x^3 with its true end slopes: the spline is the cubic itself, y2 = 6x.
  const std::vector<double> x{0, -2, -0.5, 1, 1.5, 3};
  std::vector<float> y(x.size());
  for (std::size_t i = 1; i < x.size(); ++i) y[i] = static_cast<float>(x[i] * x[i] * x[i]);
  std::vector<double> y2(x.size()), scratch(x.size());
  SplineDerivatives1D(x.data(), y.data(), 1, 5, 3 * 4.0, 3 * 9.0, y2.data(), scratch.data());
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(y2[i], 6 * x[i], 1e-9) << i;
}

TEST(SplineDerivatives1D, DescendingAbscissaeGiveTheSameSpline) {
  const std::vector<double> up{0, 100, 250, 330, 600, 700};
  const std::vector<float> upValues{0, 3, -1, 4, 4.5f, 0};
  std::vector<double> down(6), upY2(6), downY2(6), scratch(6);
  std::vector<float> downValues(6);
  for (int i = 1; i <= 5; ++i) {
    down[i] = up[6 - i];
    downValues[i] = upValues[6 - i];
  }
  SplineDerivatives1D(up.data(), upValues.data(), 1, 5, kNaturalEndSlope, kNaturalEndSlope,
                      upY2.data(), scratch.data());
  SplineDerivatives1D(down.data(), downValues.data(), 1, 5, kNaturalEndSlope, kNaturalEndSlope,
                      downY2.data(), scratch.data());
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(downY2[i], upY2[6 - i], 1e-15) << i;
}

TEST(SplineDerivatives1D, RunsOfOneOrTwoNodesTouchNothingOutside) {
  // Runs in the middle of a line whose other entries are NaN: a read outside the run would show
  // as NaN, a write outside it would overwrite a NaN.
  struct Run {
    int first, last;
  };
  for (const Run run : {Run{3, 3}, Run{3, 4}, Run{1, 1}, Run{6, 6}, Run{5, 6}}) {
    std::vector<double> x(7, kNan), y2(7, kNan), scratch(run.last + 1, kNan);
    std::vector<float> y(7, std::numeric_limits<float>::quiet_NaN());
    for (int i = run.first; i <= run.last; ++i) {
      x[i] = 10.0 * i;
      y[i] = static_cast<float>(i * i);
    }
    SplineDerivatives1D(x.data(), y.data(), run.first, run.last, kNaturalEndSlope,
                        kNaturalEndSlope, y2.data(), scratch.data());
    for (int i = 0; i <= 6; ++i) {
      if (i >= run.first && i <= run.last) {
        EXPECT_EQ(y2[i], 0.0) << run.first << ".." << run.last << " at " << i;
      } else {
        EXPECT_TRUE(std::isnan(y2[i])) << run.first << ".." << run.last << " wrote " << i;
      }
    }
  }
}

// The cubic x^3 on x = 0..4 with clamped ends: between the nodes the spline is the cubic itself.
struct CubicLine {
  std::vector<double> x{0, 0, 1, 2, 3, 4};
  std::vector<float> y{0, 0, 1, 8, 27, 64};
  std::vector<double> y2 = std::vector<double>(6);
  CubicLine() {
    std::vector<double> scratch(6);
    SplineDerivatives1D(x.data(), y.data(), 1, 5, 0.0, 48.0, y2.data(), scratch.data());
  }
};

TEST(SplineValue1D, NodesBetweenAndBeyondTheEnds) {
  const CubicLine line;
  struct Case {
    double t;
    bool valid;
    double expected;
  };
  const Case cases[] = {
      {0, true, 0},        {1, true, 1},         {2, true, 8},         {3, true, 27},
      {0.5, true, 0.125},  {2.25, true, 11.390625}, {3.75, true, 52.734375},
      {4, false, -9999},   {4.5, false, -9999},  {-0.25, false, -9999},
  };
  for (const auto& c : cases) {
    // Every starting bracket, stale ones beyond the line included, finds the same value.
    for (int hint = -2; hint <= 8; ++hint) {
      std::ostringstream console;
      SplineBracket bracket{hint, hint};
      float value = 123;
      const bool valid = SplineValue1D(console, line.x.data(), line.y.data(), bracket,
                                       line.y2.data(), 5, c.t, value, -9999, -9999);
      EXPECT_EQ(valid, c.valid) << "t " << c.t << " hint " << hint;
      if (c.valid && std::floor(c.t) == c.t) {
        EXPECT_EQ(value, static_cast<float>(c.expected)) << "t " << c.t;
      } else {
        EXPECT_NEAR(value, c.expected, 2e-5) << "t " << c.t << " hint " << hint;
      }
      if (c.valid) {
        EXPECT_LE(line.x[bracket.low], c.t);
        EXPECT_GT(line.x[bracket.high], c.t);
      }
      EXPECT_TRUE(console.str().empty());
    }
  }
}

// The bracket hunted once and kept gives the evaluation of the hunt: along a line of abscissae
// that do not rise throughout (mesh columns of a turned mesh), from each previous bracket.
TEST(HuntBracket, KeptBracketsGiveTheValuesOfTheHunt) {
  const std::vector<double> x = {kNan, 0, 1.5, 1.25, 3, 4.5};  // not ascending at 2..3
  const std::vector<float> y = {0, 1, -2, 0.5f, 4, 3};
  const std::vector<double> y2 = {0, 0, 0.75, -1.5, 0.25, 0};
  SplineBracket hunted;
  SplineBracket evaluated;
  for (double t = -0.5; t <= 5; t += 0.125) {
    hunted = HuntBracket(x.data(), 5, t, hunted);
    std::ostringstream console;
    float kept = 0, hunt = 0;
    const bool keptValid = SplineValueInBracket(console, x.data(), y.data(), hunted, y2.data(), 5,
                                                t, kept, -9999, -9999);
    const bool huntValid = SplineValue1D(console, x.data(), y.data(), evaluated, y2.data(), 5, t,
                                         hunt, -9999, -9999);
    EXPECT_EQ(hunted.low, evaluated.low) << "t " << t;
    EXPECT_EQ(hunted.high, evaluated.high) << "t " << t;
    EXPECT_EQ(keptValid, huntValid) << "t " << t;
    EXPECT_EQ(kept, hunt) << "t " << t;
  }
}

TEST(SplineValue1D, NodeWithoutValueEmptiesItsBrackets) {
  CubicLine line;
  line.y[3] = -10000;  // node at x = 2
  struct Case {
    double t;
    bool valid;
  };
  for (const Case c : {Case{0.5, true}, Case{1.0, false}, Case{1.5, false}, Case{2.0, false},
                       Case{2.9, false}, Case{3.0, true}, Case{3.5, true}}) {
    std::ostringstream console;
    SplineBracket bracket;
    float value = 0;
    EXPECT_EQ(SplineValue1D(console, line.x.data(), line.y.data(), bracket, line.y2.data(), 5,
                            c.t, value, -9999, -7777),
              c.valid)
        << c.t;
    if (!c.valid) {
      EXPECT_EQ(value, -7777.0f) << c.t;
    }
  }
}

TEST(SplineValue1D, EqualAbscissaeEndWithCode82) {
  const std::vector<double> x{0, 5, 12.5, 12.5, 20};
  std::ostringstream console;
  int code = 0;
  try {
    RequireDistinctAbscissae(console, x.data(), 1, 4);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 82);
  EXPECT_EQ(console.str(),
            "The two input coordinates 12.5 (index 2) \nand 12.5 (index 3) for the "
            "1-D-Splineevaluation are the same!\n");
  std::ostringstream quiet;
  EXPECT_NO_THROW(RequireDistinctAbscissae(quiet, x.data(), 1, 2));
  EXPECT_NO_THROW(RequireDistinctAbscissae(quiet, x.data(), 3, 4));
  EXPECT_TRUE(quiet.str().empty());
}

}  // namespace
}  // namespace quellix

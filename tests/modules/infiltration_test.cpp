// The infiltration part: the explicit infiltration against the implicit Green-Ampt solution
// with Mein-Larson ponding, its branches, and the codes of its construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/build_object.h"
#include "modules/soil/infiltration_excess.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

constexpr float N = testing::SoilCatchment::kNodata;

// Cumulative infiltration over one step of constant input P: ponding at tp = (S/P)/(P/K - 1)
// with Fp = P tp, then F - Fp - S ln((S + F)/(S + Fp)) = K (1 - tp), solved by bisection.
double GreenAmpt(double P, double K, double S) {
  if (P <= K) return P;
  const double tp = (S / P) / (P / K - 1);
  if (tp >= 1) return P;
  const double Fp = P * tp;
  double low = Fp;
  double high = P;
  for (int i = 0; i < 200; ++i) {
    const double F = 0.5 * (low + high);
    const double g = F - Fp - S * std::log((S + F) / (S + Fp)) - K * (1 - tp);
    (g > 0 ? high : low) = F;
  }
  return std::min(0.5 * (low + high), P);
}

TEST(Infiltration, NeverAboveGreenAmptAndLessThanNinePercentBelow) {
  double worst = 0;
  for (double P = 1; P <= 100; P *= 1.25) {
    for (double K = 0.1; K <= 30; K *= 1.3) {
      for (double S = 1; S <= 300; S *= 1.3) {
        // FP 1: S is the suction itself.
        const InfiltrationCell cell = InfiltrationStep(static_cast<float>(P), static_cast<float>(K),
                                                       1, static_cast<float>(S), 0, false);
        const double F = cell.W;
        const double exact = GreenAmpt(P, K, S);
        ASSERT_LE(F, exact * (1 + 1e-5)) << P << " " << K << " " << S;
        worst = std::max(worst, 1 - F / exact);
      }
    }
  }
  EXPECT_LT(worst, 0.09);
}

TEST(Infiltration, Branches) {
  struct Case {
    const char* name;
    float P, K, FP, suction, f;
    bool saturated;
    InfiltrationCell expected;
  };
  // Saturated before: F = sqrt(2 S K + K^2/4) + K/2 with S = 100 x 0.5, K = 2.
  const float Fs = std::sqrt(2 * 50.0f * 2 + 1) + 1;
  const std::vector<Case> cases = {
      {"P <= K", 2, 2, 0.5f, 100, 0.2f, false, {0, 2, 0}},
      {"K <= 0", 5, 0, 0.5f, 100, 0.2f, false, {0, 5, 0}},
      {"FP <= 0", 50, 2, 0, 100, 0.2f, false, {0, 50, 0}},
      // ts = (50/20)/(20/2 - 1) = 0.278: saturates within the step
      {"ponds, f 0", 20, 2, 0.5f, 100, 0, false, {-1, -1, 1}},
      // ts = (50/4)/(4/2 - 1) = 12.5 > 1: all infiltrates
      {"ts > 1", 4, 2, 0.5f, 100, 0.2f, false, {0, 4, 0}},
      // ts exactly 1: P = 10, K = 5, S = 10: (10/10)/(10/5 - 1) = 1; F = P, saturated
      {"ts = 1", 10, 5, 0.1f, 100, 0, false, {0, 10, 1}},
      {"saturated before", 50, 2, 0.5f, 100, 0.25f, true,
       {(50 - Fs) * 0.75f, Fs + (50 - Fs) * 0.25f, 1}},
      {"f 1", 50, 2, 0.5f, 100, 1, true, {0, 50, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InfiltrationCell cell = InfiltrationStep(c.P, c.K, c.FP, c.suction, c.f, c.saturated);
    if (c.expected.INFEX >= 0) {
      EXPECT_NEAR(cell.INFEX, c.expected.INFEX, 1e-4f);
    }
    if (c.expected.W >= 0) {
      EXPECT_NEAR(cell.W, c.expected.W, 1e-4f);
    }
    EXPECT_EQ(cell.SATT, c.expected.SATT);
    EXPECT_NEAR(cell.INFEX + cell.W, c.P, 1e-4f);  // no water lost
  }
  // FP from the deficit and the root zone: (1 - 10/40) 0.25 + 0.5 x 100 x 0.001 / 1
  EXPECT_NEAR(FillablePorosity(40, 10, 0.25f, 0.5f, 100, 1), 0.1875f + 0.05f, 1e-6f);
  EXPECT_EQ(FillablePorosity(0, 10, 0.25f, 1, 100, 0), 0);
}

class InfiltrationPart : public testing::SoilModuleTest {
 protected:
  // The soil section and [infiltration_model], in which the text from (when given) is replaced
  // by to.
  int Build(int ownFlag, float interval, const char* from = nullptr, const char* to = nullptr) {
    std::string infiltration =
        testing::InfiltrationSectionText(folder.path(), ownFlag, interval, 0.2f);
    if (from != nullptr) infiltration.replace(infiltration.find(from), std::strlen(from), to);
    int code = 0;
    object = BuildWithCode<infiltrationsmodellklasse>(
        code, catchment->Arguments(folder.path(), section.Text(folder.path()) + infiltration),
        "infiltration_model");
    catchment->CompleteSetUp();
    return code;
  }
  std::unique_ptr<infiltrationsmodellklasse> object;
};

TEST_F(InfiltrationPart, CodesOfTheConstruction) {
  struct Case {
    const char* name;
    int soil;
    int ownFlag;
    float interval;
    bool porosity;
    int code;
    const char* text;
    const char* from = nullptr;  // replaced in [infiltration_model] by to
    const char* to = nullptr;
  };
  const std::vector<Case> cases = {
      {"soil off, flag 1", 0, 1, 60, true, 47,
       "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"},
      {"other interval", 1, 1, 30, true, 47, "(30 min) differs from the time interval of"},
      {"no fillable porosity", 1, 1, 60, false, 33, ""},
      {"soil off, flag 2", 0, 2, 60, true, 0, ""},
      {"flag 2", 1, 2, 60, true, 0, "file infilt, compiled at "},
      // A negative flag builds the grids and statistic like 2 and releases them.
      {"flag -1", 1, -1, 60, true, 0, "file infilt, compiled at "},
      {"no section", 1, 1, 60, true, 17, "[infiltration_model]", "[infiltration_model]",
       "[infiltration]"},
      {"unreadable share", 1, 1, 60, true, 17, "Durch Makroporen versickernder Anteil P fuer ",
       "0.2 f", "x f"},
      {"unreadable flag", 1, 1, 60, true, 17,
       "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom [infiltration_model]",
       "1 own flag", "one flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    out.str("");
    section.flowControl = c.soil;
    if (c.porosity) catchment->Set("fillable_porosity", std::vector<float>(12, 0));
    EXPECT_EQ(Build(c.ownFlag, c.interval, c.from, c.to), c.code) << out.str();
    EXPECT_NE(out.str().find(c.text), std::string::npos) << out.str();
    if (c.code != 0) continue;
    const bool built = c.soil != 0;
    EXPECT_EQ(catchment->Find("infiltration_excess") != 0, built);
    if (built) {
      // Flag 2: the grids exist, nothing is computed; the soil step runs.
      catchment->Set("precipitation", std::vector<float>(12, 80));
      object->Step(1, 1, 1, 2002);
      EXPECT_EQ(catchment->At("infiltration_excess", 1, 1), 0);
      EXPECT_EQ(catchment->At("infiltration_saturation", 1, 1), 0);
    }
    object->FreeMemory();
    EXPECT_EQ(catchment->Find("infiltration_excess"), 0);
    EXPECT_EQ(catchment->Find("infiltration_saturation"), 0);
  }
}

// Flag 1: heavy rain on the small catchment leaves an excess, the water input is what enters
// the soil, and glacier cells pass untouched.
TEST_F(InfiltrationPart, ExcessOfAStep) {
  catchment->Set("fillable_porosity", std::vector<float>(12, 0));
  catchment->Set("ice_firn", {0, 0, 1, 0, 0, 0, 0, 0, N, 0, 0, 0});
  catchment->Set("precipitation", std::vector<float>(12, 100));
  catchment->At("precipitation", 3, 1) = N;
  ASSERT_EQ(Build(1, 60), 0) << out.str();
  object->Step(1, 1, 1, 2002);
  EXPECT_GT(catchment->At("infiltration_excess", 1, 1), 0);
  EXPECT_EQ(catchment->At("infiltration_saturation", 1, 1), 1);
  EXPECT_GT(catchment->At("fillable_porosity", 1, 1), 0);
  EXPECT_LT(catchment->At("precipitation", 1, 1), 100);
  EXPECT_EQ(catchment->At("infiltration_excess", 1, 3), 0);
  EXPECT_EQ(catchment->At("infiltration_saturation", 1, 3), 0);
  EXPECT_EQ(catchment->At("precipitation", 1, 3), 100);
}

// The daily update rewrites the root depths and says so: the next step's fillable porosity of
// every cell takes its new depth: (1 - SUZ / SD) dP + (1 - SB) nFK / 1000 / depth of the state
// the step begins with.
TEST_F(InfiltrationPart, RootDepthsOfTheDailyUpdateReachTheNextStep) {
  catchment->Set("fillable_porosity", std::vector<float>(12, 0));
  ASSERT_EQ(Build(1, 60), 0) << out.str();
  object->Step(1, 1, 1, 2002);
  const soilrecord& soil = catchment->soils[1];  // every cell's soil type
  const float drainablePorosity = (soil.mSB - soil.FCap) / 100;
  for (int step = 2; step <= 3; ++step) {
    std::vector<float> expected(12, 0);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (catchment->At("[zone_grid]", r, c) == N) continue;
        const float depth = 0.3f + 0.2f * static_cast<float>(r + c * step);
        catchment->At("root_depth1", r, c) = depth;
        expected[static_cast<std::size_t>((r - 1) * 4 + c - 1)] = FillablePorosity(
            object->Grid(kSaturationDeficit)[r][c], object->Grid(kUnsaturatedStorage)[r][c],
            drainablePorosity, catchment->At("soil_storage", r, c),
            catchment->At("available_soil_moisture", r, c), depth);
      }
    }
    catchment->table.NoteWritten(catchment->Grid("root_depth1"));
    object->Step(step, 1, 1, 2002);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (catchment->At("[zone_grid]", r, c) == N) continue;
        EXPECT_EQ(catchment->At("fillable_porosity", r, c),
                  expected[static_cast<std::size_t>((r - 1) * 4 + c - 1)])
            << "step " << step << " cell " << r << "," << c;
      }
    }
  }
}

// The statistic: per subbasin the mean excess weighted by RelCellArea, without the glacier
// cell, against the grid of the step.
TEST_F(InfiltrationPart, ExcessStatisticPerSubbasin) {
  catchment->Set("fillable_porosity", std::vector<float>(12, 0));
  catchment->Set("ice_firn", {0, 0, 1, 0, 0, 0, 0, 0, N, 0, 0, 0});
  catchment->Set("precipitation", {100, 160, 120, 200, 90, 150, 170, 130, N, 140, 180, 110});
  ASSERT_EQ(Build(1, 60, "infex.sta 0", "infex.sta 2001"), 0) << out.str();
  object->Step(1, 1, 1, 2002);
  const int codes[3][4] = {{1, 1, 2, 2}, {1, 1, 2, 3}, {0, 1, 3, 3}};
  double sums[4] = {};
  double weights[4] = {};
  double withGlacier = 0;  // subbasin 2 with its glacier cell
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      const int p = codes[r - 1][c - 1];
      if (p == 0) continue;
      const double w = catchment->At("RelCellArea", r, c);
      const double excess = catchment->At("infiltration_excess", r, c);
      if (r == 1 && c == 3) {
        withGlacier = w;
        continue;
      }
      EXPECT_GT(excess, 0) << r << " " << c;
      sums[p] += w * excess;
      weights[p] += w;
    }
  }
  withGlacier = sums[2] / (weights[2] + withGlacier);
  object->SetReady(1);
  object->FreeMemory();
  object.reset();
  const std::vector<std::string> lines = testing::SplitLines(testing::ReadFile(folder.File("infex.sta")));
  ASSERT_EQ(lines.size(), 4u) << testing::ReadFile(folder.File("infex.sta"));
  std::istringstream line(lines[3]);
  std::string field;
  for (int k = 0; k < 4; ++k) line >> field;
  for (int p = 1; p <= 3; ++p) {
    line >> field;
    EXPECT_NEAR(std::stod(field), sums[p] / weights[p], 1e-4) << p;
  }
  EXPECT_GT(sums[2] / weights[2] - withGlacier, 1);
}

// Without the excess statistic its cells are never formed, and need not be: after the first
// step nothing is left to form, with the infiltration part or without it (own flag 0).
TEST_F(InfiltrationPart, NothingLeftToFormAfterTheFirstStep) {
  for (const int ownFlag : {1, 0}) {
    SCOPED_TRACE(ownFlag);
    Fresh();
    catchment->Set("fillable_porosity", std::vector<float>(12, 0));
    catchment->Set("precipitation", std::vector<float>(12, 100));
    ASSERT_EQ(Build(ownFlag, 60), 0) << out.str();
    EXPECT_TRUE(object->KeptTermsStale());
    object->Step(1, 1, 1, 2002);
    EXPECT_FALSE(object->KeptTermsStale());
    object->Step(2, 1, 1, 2002);
    EXPECT_FALSE(object->KeptTermsStale());
    object->FreeMemory();
    object.reset();
  }
}

// The excess statistic takes the subbasin records for its sums, in which the soil then sums its
// percolation: the soil's deficits after a few steps are the same with the statistic as without.
TEST_F(InfiltrationPart, ExcessStatisticLeavesTheSoilAsWithout) {
  auto deficits = [&](const char* statistic) {
    Fresh();
    catchment->Set("fillable_porosity", std::vector<float>(12, 0));
    std::vector<float> result;
    if (Build(1, 60, "infex.sta 0", statistic) != 0) {
      ADD_FAILURE() << out.str();
      return result;
    }
    for (int step = 1; step <= 3; ++step) {
      catchment->Set("precipitation", {100, 160, 120, 200, 90, 150, 170, 130, N, 140, 180, 110});
      object->Step(step, 1, 1, 2002);
    }
    EXPECT_GT(catchment->At("infiltration_excess", 1, 1), 0);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) result.push_back(object->Grid(kSaturationDeficit)[r][c]);
    }
    object->FreeMemory();
    object.reset();
    return result;
  };
  const std::vector<float> without = deficits("infex.sta 0");
  EXPECT_EQ(deficits("infex.sta 2001"), without);
}

}  // namespace
}  // namespace quellix

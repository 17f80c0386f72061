// The soil water balance step: the water balance of a long run, recessions, the flow-time
// queues, the cell cases by hand, glacier cells, the failure message and the independence of
// the results from the number of threads and the order of the subbasin sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/build_object.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "modules/soil/soil_cell.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::SoilCatchment;
using testing::SoilSection;
constexpr float N = SoilCatchment::kNodata;

class SoilObject : public infiltrationsmodellklasse {
 public:
  using infiltrationsmodellklasse::infiltrationsmodellklasse;
  using bodenmodellklasse::parameters;
  using bodenmodellklasse::QD;
  using bodenmodellklasse::QDd;
  using bodenmodellklasse::QI;
  using bodenmodellklasse::SDmean;
  using bodenmodellklasse::subbasinrunoff;
  using bodenmodellklasse::weightSum;
  using bodenmodellklasse::accumulators;
  using bodenmodellklasse::SubbasinOf;
  using bodenmodellklasse::zoneFZT;
};

class SoilStep : public testing::SoilModuleTest {
 protected:
  // The soil object with [infiltration_model] (own flag, f) behind the soil section.
  int BuildObject(int ownFlag = 1, float f = 0.2f, float interval = 60) {
    int code = 0;
    object = BuildWithCode<SoilObject>(
        code,
        catchment->Arguments(folder.path(), section.Text(folder.path()) +
                                                testing::InfiltrationSectionText(
                                                    folder.path(), ownFlag, interval, f)),
        "infiltration_model");
    catchment->CompleteSetUp();
    return code;
  }
  void Run(int step) { object->Step(step % 24, 1 + step / 24 % 28, 1, 2002); }
  // sum over the cells of w x value of grid
  double CellSum(float** grid, bool timesCapacity = false) {
    double sum = 0;
    float** w = catchment->Grid("RelCellArea");
    float** nFK = catchment->Grid("available_soil_moisture");
    for (int row = 1; row <= catchment->rows; ++row) {
      for (int col = 1; col <= catchment->columns; ++col) {
        if (catchment->At("zonegrid_soilmodel", row, col) == N) continue;
        sum += w[row][col] * grid[row][col] * (timesCapacity ? nFK[row][col] : 1.0f);
      }
    }
    return sum;
  }
  std::unique_ptr<SoilObject> object;
};

// The 14 parameter rows with one row replaced: (row index, value for both listed codes).
std::vector<std::string> WithRow(std::vector<std::string> rows, int index, const char* value) {
  rows[static_cast<std::size_t>(index)] = std::string(value) + "\t" + value + "\treplaced\n";
  return rows;
}

// Every millimetre that falls is stored in a cell, in the saturated zone, in a flow-time
// queue or a linear store, or has run off.
TEST_F(SoilStep, WaterBalanceOfALongRun) {
  catchment->Set("snowstorage_solid", {25, 0, 25, 0, 0, 11, 0, 25, N, 0, 10, 25});
  catchment->Set("fillable_porosity", std::vector<float>(12, 0));
  catchment->Set("hydraulic_conductivity", std::vector<float>(12, 1e-6f));  // 3.6 mm per step
  catchment->Set("root_depth1", std::vector<float>(12, 2));
  ASSERT_EQ(BuildObject(), 0) << out.str();
  const int n = object->SubbasinCount();
  ASSERT_EQ(n, 3);
  float** rain = catchment->Grid("precipitation");
  float** SB = catchment->Grid("soil_storage");
  auto stored = [&] {
    double sum = CellSum(SB, true) + CellSum(object->Grid(kUnsaturatedStorage)) +
                 CellSum(object->Grid(kInterflowStorage));
    for (int p = 1; p <= n; ++p) {
      const double w = object->weightSum[p];
      sum -= w * object->SDmean[p];
      const std::vector<zonerecord>& queue = object->zoneFZT[p];
      for (std::size_t k = 2; k < queue.size(); ++k) sum += queue[k].sx;
      const double e = std::exp(-60.0 / object->parameters.k_ELS_QD[p]);
      const double e2 = std::exp(-60.0 / object->parameters.k_ELS_QBB[p]);
      sum += w * (object->QD[p] * e / (1 - e) + object->parameters.QBBini[p] * e2 / (1 - e2));
    }
    return sum;
  };
  const double before = stored();
  double input = 0;
  double runoff = 0;
  double excess = 0;
  for (int t = 0; t < 500; ++t) {
    catchment->Rain(t);
    input += CellSum(rain);
    Run(t);
    excess += CellSum(catchment->Grid("infiltration_excess"));
    for (int p = 1; p <= n; ++p) runoff += object->weightSum[p] * object->subbasinrunoff[p];
  }
  EXPECT_GT(excess, 0.01 * input);  // the infiltration part took part
  EXPECT_NEAR(stored() - before + runoff, input, 1e-4 * input);
}

// Without input and transmissivity the mean deficit stays; with transmissivity it follows the
// exponential store 1/QB_t = 1/QB_0 + t/m; the interflow storage empties by its factor. Lake
// cells in the subbasin, shown saturated, change none of it: they neither fill nor drain its
// saturated zone.
TEST_F(SoilStep, RecessionsWithoutInput) {
  for (const bool lakes : {false, true}) {
    SCOPED_TRACE(lakes ? "with lake cells" : "without lakes");
    make = [this, lakes] {
      auto c = SoilCatchment::Uniform(out, 1, 4, {1, 1, 3, 3});
      c->Set("RelCellArea", {1, 0.5f, 2, 1.5f});
      c->Set("topographic_faktor", {19, 21, 20, 22});
      c->Set("soil_storage", {1, 1, 1, 1});
      if (lakes) {
        c->Set("lake_codes", {1, N, 1, N});
        c->Set("ponding_storage_top", {1000, 0, 1000, 0});
        c->Set("max_ponding_storage", {2, 0, 2, 0});
      }
      return c;
    };
    section.baseFlowMethod = 1;
    section.lakeSection = lakes ? "[lake_model]\n1\n1\n" : "";
    const std::vector<std::string> rows = WithRow(SoilSection::DefaultRows(2), 2, "0");  // Kkorr
    for (const char* Tkorr : {"0", "0.1"}) {
      SCOPED_TRACE(Tkorr);
      Fresh();
      section.parameterRows = WithRow(rows, 1, Tkorr);
      ASSERT_EQ(BuildObject(0), 0) << out.str();
      const float m = object->parameters.m[1];
      const double Q0 = object->BaseFlowAtSaturation()[1];
      double deficit = object->SDmean[1];
      const double QB0 = Q0 * std::exp(-deficit / m);
      const float SIF0 = object->Grid(kInterflowStorage)[1][2];
      const float kept = object->parameters.k_ELS_QI[1];
      if (Q0 > 0) {
        ASSERT_LE(QB0 / m, 0.02);
      }
      for (int t = 1; t <= 500; ++t) {
        Run(t);
        deficit += Q0 * std::exp(-deficit / m);
        ASSERT_NEAR(object->SDmean[1], deficit, 1e-4 * deficit) << t;
        if (Q0 > 0) {
          const double QB = Q0 * std::exp(-object->SDmean[1] / m);
          EXPECT_NEAR(1 / QB, 1 / QB0 + t / m, 0.01 * (1 / QB0 + t / m)) << t;
        }
        if (t <= 100) {
          EXPECT_NEAR(object->Grid(kInterflowStorage)[1][2], SIF0 * std::pow(kept, t),
                      1e-5 * SIF0 + 1e-5f) << t;
        }
        if (lakes) {
          EXPECT_EQ(object->Grid(kSaturationDeficit)[1][1], 0) << t;
        }
      }
    }
  }
}

// Direct runoff of a zone-3 cell heads the queue two steps later, then leaves the store by
// (1 - e) e^t.
TEST_F(SoilStep, PulseThroughTheFlowTimeQueue) {
  catchment->Set("snowstorage_solid", std::vector<float>(12, 20));
  catchment->Set("soil_storage", std::vector<float>(12, 1));
  section.parameterRows = WithRow(SoilSection::DefaultRows(2), 13, "1");  // QDsnow
  ASSERT_EQ(BuildObject(0), 0) << out.str();
  float** rain = catchment->Grid("precipitation");
  rain[3][2] = 10;  // subbasin 1, 10000 s: zone 3
  const double share = 1.5 * 10 / object->weightSum[1];
  const double e = std::exp(-60.0 / object->parameters.k_ELS_QD[1]);
  for (int t = 1; t <= 8; ++t) {
    Run(t);
    rain[3][2] = 0;
    EXPECT_NEAR(object->QDd[1], t == 3 ? share : 0.0, 1e-6) << t;
    const double expected = t < 3 ? 0 : (1 - e) * share * std::pow(e, t - 3);
    EXPECT_NEAR(object->QD[1], expected, 1e-6) << t;
  }
}

// The cases of one soil cell, by hand.
TEST(SoilCell, CasesByHand) {
  SubbasinSoil p;
  p.m = 20;
  p.Kkorr = 1;
  p.SHmax = 20;
  p.interflowKept = 0.9f;
  p.alpha = 0.1f;
  p.Pgrenz = 5;
  p.Rrueck = 0.5f;
  p.QDsnow = 0.2f;
  p.delayedBaseFlow = true;
  SoilCellState base;
  base.SD = 30;
  base.SUZ = 0;
  base.SIF = 0;
  base.SB = 0.5f;
  base.SBold = 0.5f;
  base.SBia = 1;
  base.SSP = 0.5f;
  SoilCellInput in0;
  in0.nFK = 100;
  in0.capacity = 100;
  in0.Ksat = 2;
  struct Case {
    const char* name;
    SoilCellState s;
    SoilCellInput in;
    SubbasinSoil p;
    SoilCellState expected;  // NaN: not checked
    float QD;
    float QI;
    float percolation;
  };
  const float X = NAN;
  auto state = [&](float SD, float SUZ, float SIF, float SB, float nFKia, float SSP) {
    SoilCellState s;
    s.SD = SD;
    s.SUZ = SUZ;
    s.SIF = SIF;
    s.SB = SB;
    s.nFKia = nFKia;
    s.SSP = SSP;
    s.SBold = X;
    s.SBia = X;
    return s;
  };
  auto with = [](SoilCellState s, auto&& change) {
    change(s);
    return s;
  };
  auto input = [&](auto&& change) {
    SoilCellInput in = in0;
    change(in);
    return in;
  };
  auto params = [&](auto&& change) {
    SubbasinSoil q = p;
    change(q);
    return q;
  };
  const float perc30 = 2 * std::exp(-30.0f / 20);
  const std::vector<Case> cases = {
      // Saturated into the root zone: the root zone fills from below.
      {"SD <= 0.1", with(base, [](auto& s) { s.SD = 0.1f; }), in0, p,
       state(50.1f, 0, 0, 1, 0, 1), 0, 0, 0},
      // The saturated share shrinks: SBold - SB is 0 here, no exchange.
      {"SSP >= SSPneu", with(base, [](auto& s) { s.SSP = 0.9f; }), in0, p,
       state(30, 0, 0, 0.5f, 0, 0.7f), 0, 0, 0},
      // The saturated share grows from 0.5 to 0.7: 0.2 x 50 / 0.5 = 20 mm rise.
      {"SSP < SSPneu", base, in0, p, state(50, 0, 0, 0.7f, 0, 0.7f), 0, 0, 0},
      // Deficit below the root zone: SSPneu = -0.5, nFKia 50.
      // Deficit below the root zone (SSPneu -0.5) with a large inactive part (q = -1): the
      // inactive part shrinks to 50 mm, its unfilled half adds to the deficit.
      {"inactive soil", with(base, [](auto& s) { s.SD = 150; s.nFKia = 200; s.SBia = 0.5f; }),
       in0, p, state(225, 0, 0, 0.5f, 50, -0.5f), 0, 0, X},
      {"inactive soil, q = 1", with(base, [](auto& s) { s.SD = 150; }), in0, p,
       state(150, 0, 0, 0.5f, 0, -0.5f), 0, 0, X},
      {"inactive soil without nFK", with(base, [](auto& s) { s.SD = 150; }),
       input([](auto& in) { in.nFK = 0; }), p, state(150, 0, 0, 0.5f, 0, -0.5f), 0, 0, X},
      // Snow storage of exactly 10 gives no share; W = Pgrenz all into SB.
      {"snow 10, W = Pgrenz", with(base, [](auto& s) { s.SSP = 0.9f; }),
       input([](auto& in) { in.snow = 10; in.W = 5; }), p, state(30, 0, 0, 0.55f, 0, 0.7f), 0, 0,
       0},
      // Snow 11: 20 % of 10 mm runs off; 5 to SB, 3 to SUZ (percolates 2 e^-1.5).
      {"snowmelt share, macropores", with(base, [](auto& s) { s.SSP = 0.9f; }),
       input([](auto& in) { in.snow = 11; in.W = 10; }), p,
       state(30, 3 - perc30, 0, 0.55f, 0, 0.7f), 2, 0, perc30},
      // SB reaches exactly 1: no overflow.
      {"SB exactly 1", with(base, [](auto& s) { s.SSP = 0.9f; s.SB = 0.75f; s.SBold = 0.75f; }),
       input([](auto& in) { in.W = 5; in.nFK = 20; }), p, state(30, 0, 0, 1, 0, 0.7f), 0, 0, 0},
      // Overflow into the unsaturated zone.
      {"overflow", with(base, [](auto& s) { s.SSP = 0.9f; s.SB = 0.98f; s.SBold = 0.98f; }),
       input([](auto& in) { in.W = 5; }), p, state(30, 3 - 2 * std::exp(-1.5f), 0, 1, 0, 0.7f),
       0, 0, 2 * std::exp(-1.5f)},
      // SHmax 0.001 switches the reinfiltration off; SIF above SHmax runs off.
      {"no reinfiltration, SIF > SHmax",
       with(base, [](auto& s) { s.SSP = 0.9f; s.SIF = 0.5f; }), in0,
       params([](auto& q) { q.SHmax = 0.001f; }), state(30, 0, 0.0009f, 0.5f, 0, 0.7f),
       0.499f, 0.0001f, 0},
      // Reinfiltration 10 x (10/20) x 0.5 = 2.5 mm into SB; SB now above SBold, the
      // shrinking saturated share gives 0.7 x 100 x -0.025 = -1.75 mm back to the deficit.
      {"reinfiltration", with(base, [](auto& s) { s.SSP = 0.9f; s.SIF = 10; }), in0, p,
       state(28.25f, 0, 6.75f, 0.5075f, 0, 0.7f), 0, 0.75f, 0},
      // Reinfiltration at most SIF (SIF above SHmax, Rrueck 3).
      {"reinfiltration at most SIF", with(base, [](auto& s) { s.SSP = 0.9f; s.SIF = 40; }),
       input([](auto& in) { in.capacity = 300; }), params([](auto& q) { q.SHmax = 20; q.Rrueck = 3; }),
       state(-6, 0, 0, 0.54f, 0, 0.9f), 0, 0, 0},
      // With SD below SHmax the unsaturated zone passes into the interflow storage before
      // it percolates: a negative deficit leaves nothing to percolate.
      {"SD < 0", with(base, [](auto& s) { s.SD = -5; s.SUZ = 1; s.SSP = 1; s.SB = 1; s.SBold = 1; }),
       in0, p, state(-5, 0, 0.9f, 1, 0, 1), 0, 0.1f, 0},
      // No root-zone store: the input goes to the unsaturated zone, nothing divides by nFK.
      {"nFK 0", base, input([](auto& in) { in.nFK = 0; in.W = 4; }), p,
       state(30, 4 - 2 * std::exp(-1.5f), 0, 0.5f, 0, 0.7f), 0, 0, 2 * std::exp(-1.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilCellState s = c.s;
    SoilCellResult out;
    SoilCellStep(s, c.in, c.p, out);
    ASSERT_FALSE(out.failed);
    auto expect = [](float actual, float expected, const char* what) {
      if (!std::isnan(expected)) {
        EXPECT_NEAR(actual, expected, 1e-4f) << what;
      }
    };
    expect(s.SD, c.expected.SD, "SD");
    expect(s.SUZ, c.expected.SUZ, "SUZ");
    expect(s.SIF, c.expected.SIF, "SIF");
    expect(s.SB, c.expected.SB, "SB");
    expect(s.nFKia, c.expected.nFKia, "nFKia");
    expect(s.SSP, c.expected.SSP, "SSP");
    expect(s.SBold, s.SB, "SBold");
    expect(out.QD, c.QD, "QD");
    expect(out.QI, c.QI, "QI");
    expect(out.percolation, c.percolation, "percolation");
    for (float v : {s.SD, s.SUZ, s.SIF, s.SB, s.SBia, s.nFKia, s.SSP, out.QD, out.QI}) {
      EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_GE(s.SIF, 0);
  }
}

// Glacier cells (ice_firn 1 or 2) are reset and give nothing; a glacier subbasin keeps the
// runoff the snow module wrote and its mean deficit becomes 0. An ice_firn of 0 is soil.
TEST_F(SoilStep, GlacierCellsAndSubbasins) {
  catchment->Set("ice_firn", {0, 0, 1, N, 0, 0, N, N, N, 0, N, N});
  catchment->Set("precipitation", std::vector<float>(12, 3));
  ASSERT_EQ(BuildObject(0), 0) << out.str();
  object->subbasinrunoff[2] = 7.5f;
  Run(1);
  EXPECT_FLOAT_EQ(object->subbasinrunoff[2], 7.5f);
  EXPECT_EQ(object->SDmean[2], 0);
  EXPECT_EQ(object->Grid(kSaturationDeficit)[1][3], 0);
  EXPECT_EQ(catchment->At("soil_storage", 1, 3), 1);
  EXPECT_EQ(catchment->At("precipitation", 1, 3), 3);
  EXPECT_NE(object->Grid(kSaturationDeficit)[1][1], 0);
  EXPECT_GT(object->subbasinrunoff[1], 0);
  EXPECT_NE(object->SDmean[1], 0);
}

// With the lake model on, a cell whose lake code is above 0 (truncated) is a lake cell: its
// input goes into its ponding storage, the infiltration part passes it untouched, its state is
// reset to saturation and it enters its subbasin's sums with its weight and nothing else. Codes
// 0 and below are soil cells. A glacier cell is reset the same way and ponds only with a lake
// code above 0.
TEST_F(SoilStep, LakeAndGlacierCells) {
  catchment->Set("fillable_porosity", std::vector<float>(12, 0));
  catchment->Set("lake_codes", {3, 0, 0.5f, -1, N, 1, N, 2, N, N, N, N});
  catchment->Set("ice_firn", {N, N, N, N, N, N, 1, 2, N, N, N, N});
  catchment->Set("ponding_storage_top", std::vector<float>(12, 10));
  catchment->Set("max_ponding_storage", std::vector<float>(12, 0.5f));
  // A burst above every cell's conductivity (36 to 108 mm/h).
  catchment->Set("precipitation", std::vector<float>(12, 150));
  section.lakeSection = "[lake_model]\n1\n1\n";
  ASSERT_EQ(BuildObject(), 0) << out.str();
  Run(1);
  struct Case {
    const char* name;
    int row;
    int col;
    bool reset;
    float ponding;  // after the step
  };
  const std::vector<Case> cases = {
      {"lake code 3", 1, 1, true, 160},     {"lake code 1", 2, 2, true, 160},
      {"lake code 0", 1, 2, false, 10},     {"lake code 0.5", 1, 3, false, 10},
      {"lake code -1", 1, 4, false, 10},    {"no lake code", 2, 1, false, 10},
      {"glacier, no lake", 2, 3, true, 10}, {"glacier with lake code 2", 2, 4, true, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = [&](const char* grid) { return catchment->At(grid, c.row, c.col); };
    auto own = [&](SoilGrid grid) { return object->Grid(grid)[c.row][c.col]; };
    EXPECT_EQ(at("ponding_storage_top"), c.ponding);
    if (c.reset) {
      EXPECT_EQ(at("precipitation"), 150);
      EXPECT_EQ(at("infiltration_excess"), 0);
      EXPECT_EQ(at("infiltration_saturation"), 0);
      for (const float value : {at("soil_storage"), own(kSoilStorageOld), own(kInactiveMoisture),
                                own(kInactiveCapacity), own(kSaturatedPartition)}) {
        EXPECT_EQ(value, 1);
      }
      for (const float value : {own(kSaturationDeficit), own(kUnsaturatedStorage),
                                own(kInterflowStorage), own(kDirectFlow), own(kInterflowGrid),
                                own(kPeakFlow)}) {
        EXPECT_EQ(value, 0);
      }
    } else {
      // Soil: the rain above the conductivity leaves an excess, the rest enters the soil.
      EXPECT_GT(at("infiltration_excess"), 0);
      EXPECT_EQ(at("infiltration_saturation"), 1);
      EXPECT_LT(at("precipitation"), 150);
      EXPECT_GT(own(kDirectFlow), 0);
      EXPECT_LT(at("soil_storage"), 1.0f + 1e-6f);
    }
  }
  // Subbasin 1 (lake cells (1,1) and (2,2)): the lake cells weigh in the means with nothing.
  float** w = catchment->Grid("RelCellArea");
  float** interflow = object->Grid(kInterflowGrid);
  double sum = 0;
  for (const auto& [row, col] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{3, 2}}) {
    sum += static_cast<double>(w[row][col]) * interflow[row][col];
  }
  ASSERT_GT(sum, 0);
  EXPECT_NEAR(object->QI[1], sum / object->weightSum[1], 1e-6);
  EXPECT_NEAR(object->zoneFZT[1][1].RelCellSum, object->weightSum[1], 1e-9);
}

// The capillary failure's message on the console and in "modell.log"; 61 without the log.
TEST_F(SoilStep, CapillaryFailureMessage) {
  CapillaryFailure f{3, 4, 0.5f, 1.25f, 1, 100, 0.5f, 20};
  std::ostringstream console;
  try {
    ReportCapillaryFailure(console, f);
    FAIL();
  } catch (int code) {
    EXPECT_EQ(code, 55);
  }
  EXPECT_EQ(console.str(),
            "\nFehler bei Kapillarflow in Zelle 3,4\ndump: SSPneu = 0.5, kapillarflow = 1.25 \n"
            "      SSP[3][4] = 1, nFK[3][4] = 100\n      SB[3][4]  = 0.5, SD[3][4] = 20\n\n");
  EXPECT_EQ(Log(),
            "\nFehler bei Kapillarflow in Zelle 3, 4\ndump: SSPneu = 0.500000, kapillarflow = "
            "1.250000 \n      SSP[3][4] = 1.000000, nFK[3][4] = 100.000000\n      SB[3][4]  = "
            "0.500000, SD[3][4] = 20.000000\n\n");
  std::filesystem::remove(folder.File("modell.log"));
  std::filesystem::create_directory(folder.File("modell.log"));
  console.str("");
  try {
    ReportCapillaryFailure(console, f);
    FAIL();
  } catch (int code) {
    EXPECT_EQ(code, 61);
  }
  EXPECT_NE(console.str().find("error opening log file modell.log\nIs a directory\n"),
            std::string::npos);
}

// The subbasin sums of a step, written out: per record the cells of each row in column order,
// then the rows in order, onto what the record held. The deficit and interflow sums and the
// flow-time queues take the weights as they are, the statistic of SB (the last to use the
// subbasin records) by its rule; a flow-time zone's record gets its own cells only. The same
// values summed cell after cell differ in their last bits, so the order is seen.
TEST_F(SoilStep, SubbasinSumsAddedRowByRow) {
  make = [this] { return SoilCatchment::Large(out, 60, 70, 3, 4); };
  section.codeRow = "1 3 codes\n";
  section.statisticCodes = std::vector<int>(9, 2001);
  Fresh();
  ASSERT_EQ(BuildObject(), 0) << out.str();
  const int n = object->SubbasinCount();
  ASSERT_EQ(n, 3);
  for (int t = 0; t < 3; ++t) {
    catchment->Rain(t);
    Run(t);
  }
  // What the queues hold before the step, moved on by one zone.
  std::vector<std::vector<zonerecord>> queues = object->zoneFZT;
  for (int p = 1; p <= n; ++p) {
    std::vector<zonerecord>& queue = queues[static_cast<std::size_t>(p)];
    const std::size_t last = static_cast<std::size_t>(object->FlowTimeZones()[p]);
    for (std::size_t k = 1; k < last; ++k) queue[k] = queue[k + 1];
    queue[last].n = queue[last].sx = queue[last].RelCellSum = 0;
  }
  catchment->Rain(3);
  Run(3);

  float** w = catchment->Grid("RelCellArea");
  float** zoneOfCell = catchment->Grid("flow_times");  // zones since the set-up
  const int rows = catchment->rows;
  const int columns = catchment->columns;
  // key(row, col): the record of a cell, -1 for none; byRows or cell after cell.
  auto add = [&](std::vector<zonerecord> records, auto&& key, float** grid, bool byRows) {
    std::vector<zonerecord> row(records.size());
    for (int r = 1; r <= rows; ++r) {
      for (zonerecord& z : row) z.n = z.sx = z.RelCellSum = 0;
      for (int c = 1; c <= columns; ++c) {
        const int k = key(r, c);
        if (k < 0) continue;
        const std::size_t at = static_cast<std::size_t>(k);
        zonerecord& z = byRows ? row[at] : records[at];
        z.n += 1;
        z.RelCellSum += static_cast<double>(w[r][c]);
        z.sx += static_cast<double>(grid[r][c]) * w[r][c];
      }
      for (std::size_t k = 0; byRows && k < row.size(); ++k) {
        if (row[k].n == 0) continue;
        records[k].n += row[k].n;
        records[k].sx += row[k].sx;
        records[k].RelCellSum += row[k].RelCellSum;
      }
    }
    return records;
  };
  auto subbasin = [&](int r, int c) {
    const int p = object->SubbasinOf(r, c);
    return p != 0 ? p : -1;
  };
  auto same = [](const std::vector<zonerecord>& a, const std::vector<zonerecord>& b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k].n != b[k].n || a[k].sx != b[k].sx || a[k].RelCellSum != b[k].RelCellSum) {
        return false;
      }
    }
    return true;
  };
  bool orderSeen = false;
  auto check = [&](const std::vector<zonerecord>& got, const std::vector<zonerecord>& start,
                   auto&& key, float** grid, const char* what) {
    ASSERT_EQ(got.size(), start.size()) << what;
    const std::vector<zonerecord> expected = add(start, key, grid, true);
    for (std::size_t k = 1; k < got.size(); ++k) {
      EXPECT_EQ(got[k].n, expected[k].n) << what << " " << k;
      EXPECT_EQ(got[k].sx, expected[k].sx) << what << " " << k;
      EXPECT_EQ(got[k].RelCellSum, expected[k].RelCellSum) << what << " " << k;
    }
    orderSeen = orderSeen || !same(expected, add(start, key, grid, false));
  };
  const std::vector<zonerecord> zero(static_cast<std::size_t>(n) + 1);
  check(object->accumulators[0], zero, subbasin, object->Grid(kSaturationDeficit), "SD");
  check(object->accumulators[1], zero, subbasin, object->Grid(kInterflowGrid), "QI");
  check(*object->SubbasinRecords(), zero, subbasin, catchment->Grid("soil_storage"), "SB");
  for (int p = 1; p <= n; ++p) {
    const auto zone = [&](int r, int c) {
      return object->SubbasinOf(r, c) == p ? static_cast<int>(zoneOfCell[r][c]) : -1;
    };
    ASSERT_GE(object->FlowTimeZones()[p], 3);
    check(object->FlowTimeQueue(p), queues[static_cast<std::size_t>(p)], zone,
          object->Grid(kDirectFlow), "QD");
  }
  EXPECT_TRUE(orderSeen);
}

// Grids, runoff and statistics are the same bit for bit for 1, 2 and 8 threads, static and
// dynamic schedules.
TEST_F(SoilStep, ResultsDoNotDependOnThreads) {
#ifndef _OPENMP
  GTEST_SKIP() << "built without OpenMP";
#else
  make = [this] { return SoilCatchment::Large(out, 160, 130, 4, 3); };
  section.codeRow = "1 4 codes\n";
  section.statisticCodes = std::vector<int>(9, 2001);  // every subbasin, every step
  std::vector<std::vector<float>> reference;
  std::vector<std::string> referenceFiles;
  const testing::ThreadSettingScope scope;
  for (const auto& [threads, kind] :
       std::vector<std::pair<int, omp_sched_t>>{{1, omp_sched_static},
                                                {2, omp_sched_static},
                                                {8, omp_sched_static},
                                                {8, omp_sched_dynamic},
                                                {2, omp_sched_dynamic}}) {
    SCOPED_TRACE(threads);
    scope.Use({threads, kind, 1});
    Fresh();
    ASSERT_EQ(BuildObject(), 0) << out.str();
    std::vector<float> values;
    for (int t = 0; t < 12; ++t) {
      catchment->Rain(t);
      Run(t);
      for (int p = 1; p <= 4; ++p) values.push_back(object->subbasinrunoff[p]);
    }
    for (float** grid :
         {object->Grid(kSaturationDeficit), object->Grid(kUnsaturatedStorage),
          object->Grid(kInterflowStorage), object->Grid(kDirectFlow), object->Grid(kInterflowGrid),
          object->Grid(kSaturatedPartition), object->Grid(kInactiveCapacity),
          catchment->Grid("soil_storage"), catchment->Grid("infiltration_excess"),
          catchment->Grid("precipitation")}) {
      for (int row = 1; row <= catchment->rows; ++row) {
        for (int col = 1; col <= catchment->columns; ++col) values.push_back(grid[row][col]);
      }
    }
    object->SetReady(1);
    object->FreeMemory();
    object.reset();
    std::vector<std::string> files;
    for (const char* name : testing::kSoilStatisticFiles) {
      files.push_back(testing::ReadFile(folder.File(name)));
    }
    if (reference.empty()) {
      reference.push_back(values);
      referenceFiles = files;
      ASSERT_GT(referenceFiles[0].size(), 100u);
      continue;
    }
    ASSERT_EQ(values.size(), reference[0].size());
    EXPECT_EQ(0, std::memcmp(values.data(), reference[0].data(), values.size() * sizeof(float)));
    EXPECT_EQ(files, referenceFiles);
  }
#endif
}

}  // namespace
}  // namespace quellix

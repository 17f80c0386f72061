// The snow module on small worlds: its set-up, the water balance over a winter, melt and
// partition by hand, snow age and albedo, threads, and a code raised in the cell loop.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_lookups.h"
#include "control/multilayer_table.h"
#include "framework/build_object.h"
#include "framework/parallel.h"
#include "framework/sun_geometry.h"
#include "modules/energy/schneemodellklasse.h"
#include "tests/modules/snow_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::IceFirnSection;
using testing::SnowSection;
using testing::SnowWorld;
using Grid = schneemodellklasse::OutputGrid;
constexpr float N = SnowWorld::kNodata;

class SnowModel : public ::testing::Test {
 protected:
  std::unique_ptr<schneemodellklasse> Build(SnowWorld& world, const std::string& control,
                                            int& code) {
    return testing::BuildSnowModule(world, folder.Write("run.$$$", control), code);
  }
  std::unique_ptr<schneemodellklasse> Build(SnowWorld& world, const std::string& control) {
    int code = 0;
    auto module = Build(world, control, code);
    EXPECT_EQ(code, 0) << out.str();
    return module;
  }
  SnowSection Section() {
    SnowSection s;
    s.folder = folder.path().string();
    return s;
  }
  // The files of the seven state grids of a 2 x 2 world, value(grid, row, column) in each cell.
  void WriteStateGrids(const std::function<float(int, int, int)>& value) {
    SnowWorld world(out, 2, 2, [](int, int) { return 1.0f; });
    modelobject writer(out, "");
    writer.SetGeometry(2, 2, 0, 0, 100, N);
    for (int k = 0; k < 7; ++k) {
      Matrix<float> grid = world.maker.matrix(1, 2, 1, 2);
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) grid[r][c] = value(k, r, c);
      }
      writer.WriteGrid(folder.File(kStateFiles[k]), grid.rows());
    }
  }
  static constexpr const char* kStateFiles[7] = {"solid.grd", "liquid.grd", "total.grd",
                                                 "days.grd",  "age.grd",    "snow.grd",
                                                 "rain.grd"};

  testing::TempDir folder;
  std::ostringstream out;
};

TEST_F(SnowModel, SetUpRegistersNineConsecutiveGrids) {
  SnowWorld world(out, 1, 3, [](int, int c) { return c == 2 ? N : 1.0f; });
  auto module = Build(world, Section().Text());
  ASSERT_TRUE(module);
  EXPECT_NE(out.str().find("file snowmod, compiled at "), std::string::npos);
  EXPECT_FALSE(module->HasGlacierPart());
  const char* names[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                         "days_snow",         "snow_age",           "snow_rate",
                         "rain_rate",         "snowcover_outflow",  "melt_from_snowcover"};
  const int first = world.Find(names[0]);
  ASSERT_GT(first, 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(world.table[first + k].grid_name, names[k]);
  EXPECT_EQ(world.Find("melt_from_firn"), 0);
  EXPECT_EQ(module->GetSnowStorageGrid(), world.Registered("snowstorage_solid"));
  EXPECT_EQ(world.table[first].file_name, folder.File("solid.grd"));
  float** total = world.Registered("snow_storage_total");
  EXPECT_EQ(total[1][1], 0);
  EXPECT_EQ(total[1][2], N);  // outside the catchment
  module->FreeMemory();
  EXPECT_EQ(world.Find("snowstorage_solid"), 0);
}

TEST_F(SnowModel, SwitchedOffReadsTwoLinesAndPublishesNothing) {
  SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
  SnowSection s = Section();
  s.flowControl = 0;
  auto module = Build(world, s.Text());
  ASSERT_TRUE(module);
  EXPECT_EQ(module->GetSnowStorageGrid(), nullptr);
  EXPECT_EQ(world.Find("snowcover_outflow"), 0);
  module->Step(1, 1, 1, 2031);
  module->FreeMemory();
}

// The grids each snow method needs, the night temperature of long steps and the section's
// unreadable or refused values.
TEST_F(SnowModel, RequiredGridsAndRefusedSettings) {
  struct Case {
    int method;
    int interval;
    const char* hidden;  // grid taken out of sight, or none
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {1, 60, "wind_speed", 0, ""},
      {1, 60, "vapor_pressure", 0, ""},
      {2, 60, "wind_speed", 33, "wind_speed not found in memory"},
      {3, 60, "vapor_pressure", 0, ""},
      {3, 60, "wind_speed", 33, "wind_speed not found in memory"},
      {4, 60, "vapor_pressure", 33, "vapor_pressure not found in memory"},
      {7, 60, "vapor_pressure", 33, "vapor_pressure not found in memory"},
      {1, 60, "albedo", 33, "albedo not found in memory"},
      {1, 60, "landuse1", 33, "landuse1 not found in memory"},
      {1, 60, "precipitation", 33, "precipitation not found in memory"},
      {1, 60, "temperature", 33, "One of these data sets has to be present within snow_model"},
      {1, 720, "temperature_night", 0, ""},
      {1, 721, "temperature_night", 33, "temperature_night not found in memory"},
      {0, 60, nullptr, 17, "snow method of snow_model must be 1, 2, 3 or 4, not 0\n"},
      {-2, 60, nullptr, 17, "must be 1, 2, 3 or 4, not -2\n"},
  };
  for (const Case& c : cases) {
    SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
    if (c.hidden != nullptr) world.Hide(c.hidden);
    SnowSection s = Section();
    s.method = c.method;
    s.interval = c.interval;
    out.str("");
    int code = 0;
    Build(world, s.Text(), code);
    EXPECT_EQ(code, c.code) << c.method << " " << (c.hidden ? c.hidden : "") << out.str();
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    if (code != 0) {
      EXPECT_EQ(world.Find("snowstorage_solid"), 0) << "entries left behind";
    }
  }
  // The corrected temperature serves as well.
  SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
  world.Hide("temperature");
  world.Add("corr_temperature", 0);
  int code = 0;
  Build(world, Section().Text(), code);
  EXPECT_EQ(code, 0);
}

TEST_F(SnowModel, UnreadableLineNamesItsLabel) {
  SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
  std::string text = Section().Text();
  // Cut the section after the CRFR line (line 8).
  std::size_t cut = 0;
  for (int line = 0; line < 9; ++line) cut = text.find('\n', cut) + 1;
  int code = 0;
  Build(world, text.substr(0, cut), code);
  EXPECT_EQ(code, 17);
  EXPECT_TRUE(out.str().ends_with("error in control file, C0 fuer snow_modelnot found!\n"))
      << out.str();
}

TEST_F(SnowModel, EveryLayerNeedsItsLandUseGrid) {
  std::vector<multilayerrecord> layers(2);
  layers[1].layerCount = 2;
  for (const bool second : {false, true}) {
    SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
    if (second) world.Add("landuse2", 1);
    ModuleArguments a = world.Arguments(folder.Write("run.$$$", Section().Text()));
    a.multilayerTable = &layers;
    int code = 0;
    BuildWithCode<schneemodellklasse>(code, a, "snow_model");
    EXPECT_EQ(code, second ? 0 : 33);
  }
}

TEST_F(SnowModel, MeltThresholdAboveRainThresholdIsRaised) {
  for (const float T0 : {1.0f, 2.0f}) {
    SnowWorld world(out, 1, 1, [](int, int) { return 1.0f; });
    SnowSection s = Section();
    s.T0R = 1;
    s.T0 = T0;
    out.str("");
    auto module = Build(world, s.Text());
    const bool notice =
        out.str().find("   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
                       "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n") !=
        std::string::npos;
    EXPECT_EQ(notice, T0 > 1);
    EXPECT_EQ(module->Settings().T0R, T0);
  }
}

// With read flag 1 the seven state grids come from their files; with 2 they start at 0.
TEST_F(SnowModel, StorageReadFlag) {
  // The snow-day share (grid 3) is a share of the step: hundredths.
  auto value = [](int k, int r, int c) {
    const float v = static_cast<float>(10 * k + 2 * r + c);
    return k == 3 ? v / 100 : v;
  };
  WriteStateGrids(value);
  for (const int flag : {1, 2}) {
    SnowWorld world(out, 2, 2, [](int, int) { return 1.0f; });
    SnowSection s = Section();
    s.readFlag = flag;
    auto module = Build(world, s.Text());
    ASSERT_TRUE(module);
    for (int k = 0; k < 7; ++k) {
      float** grid = module->OutputGridRows(static_cast<Grid>(k));
      EXPECT_EQ(grid[2][1], flag == 1 ? value(k, 2, 1) : 0) << kStateFiles[k];
    }
  }
}

// What a state grid read with read flag 1 can hold: stores up to 1e12 mm, the snow days of a step
// up to 1 / steps per day where a step is longer than a day (2 for steps of two days); beyond
// that the file is damaged, 22 with its name, the cell and the value.
TEST_F(SnowModel, StateGridsBeyondWhatAStateHoldsEndWith22) {
  struct Case {
    int grid;      // 0 solid, 1 liquid, 3 snow days, 4 age, 6 rain
    int interval;  // minutes
    float value;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {3, 2880, 2, ""},
      {3, 2880, 2.01f, "value 2.01 in row 2, col 1 is above 2"},
      {3, 1440, 1, ""},
      {3, 1440, 2, "value 2 in row 2, col 1 is above 1"},
      {3, 60, 1, ""},
      {0, 1440, 1e12f, ""},
      {0, 1440, 1e38f, "value 1e+38 in row 2, col 1 is above 1e+12"},
      {1, 1440, 3e12f, "value 3e+12 in row 2, col 1 is above 1e+12"},
      {4, 1440, 1e13f, "value 1e+13 in row 2, col 1 is above 1e+12"},
      {6, 1440, -1, "value -1 in row 2, col 1 is below 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kStateFiles[c.grid]) + " " + std::to_string(c.value));
    WriteStateGrids([&](int k, int r, int col) {
      return k == c.grid && r == 2 && col == 1 ? c.value : 0.0f;
    });
    SnowWorld world(out, 2, 2, [](int, int) { return 1.0f; });
    SnowSection s = Section();
    s.readFlag = 1;
    s.interval = c.interval;
    out.str("");
    int code = 0;
    auto module = Build(world, s.Text(), code);
    if (c.refusal.empty()) {
      ASSERT_EQ(code, 0) << out.str();
      EXPECT_EQ(module->OutputGridRows(static_cast<Grid>(c.grid))[2][1], c.value);
    } else {
      EXPECT_EQ(code, 22);
      EXPECT_NE(out.str().find("error reading grid " + folder.File(kStateFiles[c.grid]) + ": " +
                               c.refusal +
                               "\n"),
                std::string::npos)
          << out.str();
    }
  }
}

// One season (1 November to 30 April) of hourly and of daily steps on four single cells: a plain
// cell, a lake cell, a bare-ice cell and a firn cell. On each the precipitation equals the change
// of solid and liquid storage plus the outflow (on the firn cell the outflow moved into
// melt_from_firn, with no firn melt of its own), and the liquid storage never falls below 0.
TEST_F(SnowModel, WinterWaterBalanceOfEveryMethod) {
  for (const int interval : {60, 1440}) {
    for (int method = 1; method <= 4; ++method) {
      SnowWorld world(out, 1, 4, [](int, int c) { return c <= 2 ? 1.0f : 2.0f; });
      Matrix<float>& ice = world.Add("ice_firn", N);
      ice[1][3] = 1;
      ice[1][4] = 2;
      Matrix<float>& lake = world.Add("lake_codes", 0);
      lake[1][2] = 4;
      world.Add("ponding_storage", 0)[1][2] = 10;
      world.Add("radiation_correction", 0.6f);
      SnowSection s = Section();
      s.method = method;
      s.interval = interval;
      s.T0R = 0.5f;
      s.T0 = -1;
      IceFirnSection g;
      g.folder = s.folder;
      g.DDFfirn = 0;
      auto module = Build(world, s.Text() + g.Text() + "[lake_model]\n1\n");
      ASSERT_TRUE(module) << out.str();
      module->InitLakeModel("[lake_model]");
      module->SetRadiationCorrection(world.Grid("radiation_correction"));
      float** S = module->OutputGridRows(schneemodellklasse::kSolid);
      float** W = module->OutputGridRows(schneemodellklasse::kLiquid);
      float** outflow = module->OutputGridRows(schneemodellklasse::kOutflow);
      float** firn = module->OutputGridRows(schneemodellklasse::kFirnMelt);
      float** snowRate = module->OutputGridRows(schneemodellklasse::kSnowRate);

      double precipitationSum = 0;
      double outflowSum[5] = {};
      double largestStorage = 0;
      int negativeMelts = 0;
      unsigned seed = 12345u + static_cast<unsigned>(method);
      auto random = [&]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xffff) / 65536.0;
      };
      const int spd = 1440 / interval;
      int day = 1, month = 11, year = 2030;
      for (int n = 0; n < 181; ++n) {
        // Cold from December to February, a thaw from mid-March on.
        const double season = n < 140 ? 1 - 8 * std::sin(3.14159 * n / 140.0) : 1 + 0.25 * (n - 140);
        for (int h = 1; h <= 24; h += 24 / spd) {
          const int hour = spd == 1 ? 24 : h;
          const double diurnal = spd == 1 ? 0 : 4 * std::sin(2 * 3.14159 * (h - 9) / 24.0);
          const float T = static_cast<float>(season + diurnal + 6 * (random() - 0.5));
          const bool wet = random() < 0.25;
          const float P = wet ? static_cast<float>(random() * (spd == 1 ? 10 : 1.2)) : 0.0f;
          const float e = random() < 0.3 ? 1.0f : static_cast<float>(4 + 4 * random());
          world.Fill("temperature", T);
          world.Fill("temperature_night", T - 3);
          world.Fill("precipitation", P);
          world.Fill("vapor_pressure", e);
          world.Fill("wind_speed", static_cast<float>(5 * random()));
          const float solidBefore = S[1][1];
          module->Step(hour, day, month, year);
          precipitationSum += P;
          if (spd == 24 && T > -1 && S[1][1] > solidBefore + snowRate[1][1] + 1e-6f) {
            ++negativeMelts;
          }
          for (int c = 1; c <= 4; ++c) {
            outflowSum[c] += outflow[1][c] + (c == 4 ? firn[1][c] : 0.0f);
            const double change = static_cast<double>(S[1][c]) + W[1][c];
            largestStorage = std::max(largestStorage, change);
            ASSERT_NEAR(precipitationSum, change + outflowSum[c], 1e-3)
                << "method " << method << " interval " << interval << " cell " << c << " day "
                << day << "." << month << " " << hour;
            ASSERT_GE(W[1][c], 0) << "method " << method << " cell " << c;
          }
          EXPECT_EQ(snowRate[1][2], 0) << "a lake cell takes all precipitation as rain";
        }
        if (++day > (month == 2 ? 28 : (month == 4 || month == 11 ? 30 : 31))) {
          day = 1;
          if (++month > 12) {
            month = 1;
            ++year;
          }
        }
      }
      EXPECT_GT(largestStorage, 50) << "a snow cover built up";
      EXPECT_GT(outflowSum[1], 50) << "and melted, method " << method << " interval " << interval;
      if (method == 4 && spd == 24) {
        EXPECT_GT(negativeMelts, 0) << "rain on snow in dry air";
      }
      module->FreeMemory();
    }
  }
}

// Melt, refreezing and their seasonal factor on one cell of 20 mm snow and 1 mm water, hourly,
// on 20 June (day 171: RMF = RMFMAX = 3) with a terrain correction of 0.5 (f = 0.75).
// The operation of one part of a step on the cell's grids: partition and accumulation by the
// weight, the rates of the whole precipitation, and weight x the potential melt returned.
TEST_F(SnowModel, CalcSnowMeltOnTheCellGrids) {
  SnowWorld world(out, 1, 1, [](int, int) { return 1.0f; });
  SnowSection s = Section();
  s.T0R = 0;
  s.transzone = 0;
  auto module = Build(world, s.Text());
  ASSERT_TRUE(module);
  float** solid = module->OutputGridRows(schneemodellklasse::kSolid);
  float** liquid = module->OutputGridRows(schneemodellklasse::kLiquid);
  solid[1][1] = 20;
  liquid[1][1] = 1;
  world.Fill("precipitation", 4);
  float share = -1;
  // 2 C: all rain; half of it stored, melt 0.5 x 3 x 2 / 24 (C0 3, hourly)
  EXPECT_NEAR(module->CalcSnowMelt(1, 1, 2, 0.5f, share), 0.5 * 3 * 2 / 24.0, 1e-6);
  EXPECT_EQ(share, 0);
  EXPECT_FLOAT_EQ(solid[1][1], 20);
  EXPECT_FLOAT_EQ(liquid[1][1], 3);
  EXPECT_FLOAT_EQ(module->OutputGridRows(schneemodellklasse::kRainRate)[1][1], 4);
  EXPECT_FLOAT_EQ(module->OutputGridRows(schneemodellklasse::kSnowRate)[1][1], 0);
  // -1 C: all snow, no melt (method 1 does not refreeze)
  EXPECT_EQ(module->CalcSnowMelt(1, 1, -1, 0.25f, share), 0);
  EXPECT_EQ(share, 1);
  EXPECT_FLOAT_EQ(solid[1][1], 21);
  EXPECT_FLOAT_EQ(liquid[1][1], 3);
  EXPECT_FLOAT_EQ(module->OutputGridRows(schneemodellklasse::kSnowRate)[1][1], 4);
}

TEST_F(SnowModel, MeltAndRefreezingByHand) {
  const double rmf = 1 + 2 * std::sin(static_cast<float>(171 - 80) * 0.017214205f) * 1.0;
  struct Case {
    int method;
    float T;
    float P;
    double solid, liquid;
  };
  const std::vector<Case> cases = {
      {1, 4, 0, 20 - 3 * 4 / 24.0, 1 + 3 * 4 / 24.0},
      {2, 4, 0, 20 - (2 + 0.5 * 2) * 4 / 24.0, 1 + (2 + 0.5 * 2) * 4 / 24.0},
      {3, 4, 0.05f, 20 - rmf * 0.75 * 4 / 24, 1.05 + rmf * 0.75 * 4 / 24},
      {3, -3, 0, 20 + 0.5 * rmf * 3 / 24, 1 - 0.5 * rmf * 3 / 24},  // refreezing
      {2, -3, 0, 20, 1},                                          // none with method 2
  };
  for (const Case& c : cases) {
    SnowWorld world(out, 1, 1, [](int, int) { return 1.0f; });
    world.Add("radiation_correction", 0.5f);
    SnowSection s = Section();
    s.method = c.method;
    s.T0R = 0;
    s.transzone = 0;
    s.T0 = 0;
    s.RMFMIN = -1;
    s.RMFMAX = 3;
    s.CWH = 0.2f;  // Wmax = 3 mm
    auto module = Build(world, s.Text());
    module->SetRadiationCorrection(world.Grid("radiation_correction"));
    module->OutputGridRows(schneemodellklasse::kSolid)[1][1] = 20;
    module->OutputGridRows(schneemodellklasse::kLiquid)[1][1] = 1;
    world.Fill("temperature", c.T);
    world.Fill("precipitation", c.P);
    module->Step(12, 20, 6, 2031);
    EXPECT_NEAR(module->OutputGridRows(schneemodellklasse::kSolid)[1][1], c.solid, 1e-5)
        << "method " << c.method << " T " << c.T;
    EXPECT_NEAR(module->OutputGridRows(schneemodellklasse::kLiquid)[1][1], c.liquid, 1e-5)
        << "method " << c.method << " T " << c.T;
    EXPECT_EQ(module->OutputGridRows(schneemodellklasse::kOutflow)[1][1], 0);
  }
}

// Daily steps: the night part of the precipitation is partitioned at the night temperature, the
// day part at the day temperature. The rates, and the snowfall and rain statistics, report what
// the two parts put into the stores: snowfall + rain = P, and from empty stores without melt the
// solid store holds the snowfall, P (night share x snow share at night + day share x snow share
// by day). Night frost under a day above the rain threshold, the reverse, both parts in the
// transition zone (T0R 1 +- 1 K) and a day all rain.
TEST_F(SnowModel, LongStepsSplitIntoNightAndDay) {
  struct Case {
    const char* name;
    float night, day;                 // C
    double nightSnowShare, daySnowShare;
  };
  const std::vector<Case> cases = {
      {"night frost", -5, 5, 1, 0},
      {"cold day, mild night", 5, -5, 0, 1},
      {"both in the transition zone", 0.5f, 1.5f, 0.75, 0.25},
      {"all rain", 3, 5, 0, 0},
  };
  const DaylightShares shares = DaylightFraction(15, 1, 24, 47, 11, 15, 1440, 0);
  ASSERT_GT(shares.nightShare, 0.5f);
  ASSERT_GT(shares.daylightShare, 0.2f);
  constexpr float P = 10;
  for (const Case& c : cases) {
    SnowWorld world(out, 1, 1, [](int, int) { return 1.0f; });
    SnowSection s = Section();
    s.interval = 1440;
    s.C0 = 0;  // no melt
    s.statisticsCode = 2001;  // every step
    auto module = Build(world, s.Text());
    world.Fill("temperature", c.day);
    world.Fill("temperature_night", c.night);
    world.Fill("precipitation", P);
    module->Step(24, 15, 1, 2031);
    module->FlushStatistics();
    const double snowfall =
        P * (shares.nightShare * c.nightSnowShare + shares.daylightShare * c.daySnowShare);
    const float snowRate = module->OutputGridRows(schneemodellklasse::kSnowRate)[1][1];
    const float rainRate = module->OutputGridRows(schneemodellklasse::kRainRate)[1][1];
    const float solid = module->OutputGridRows(schneemodellklasse::kSolid)[1][1];
    const float liquid = module->OutputGridRows(schneemodellklasse::kLiquid)[1][1];
    const float outflow = module->OutputGridRows(schneemodellklasse::kOutflow)[1][1];
    EXPECT_NEAR(snowRate, snowfall, 1e-5) << c.name;
    EXPECT_NEAR(snowRate + rainRate, P, 1e-5) << c.name;
    EXPECT_NEAR(solid, snowfall, 1e-5) << c.name << ": the solid store took the snowfall";
    EXPECT_NEAR(solid + liquid + outflow, snowRate + rainRate, 1e-5) << c.name;
    // S below 10 mm holds no water: the rain leaves the cover, but no snow melted.
    EXPECT_NEAR(outflow, P - snowfall, 1e-5) << c.name;
    EXPECT_EQ(module->OutputGridRows(schneemodellklasse::kMeltOutflow)[1][1], 0) << c.name;
    const auto lastValue = [&](const char* file) {
      const std::string line = testing::SplitLines(testing::ReadFile(folder.File(file))).back();
      return std::stod(line.substr(line.rfind('\t') + 1));
    };
    EXPECT_NEAR(lastValue("snow.sta"), snowfall, 1e-3) << c.name;
    EXPECT_NEAR(lastValue("rain.sta"), P - snowfall, 1e-3) << c.name;
    module->FreeMemory();
  }
}

// Fresh snow resets the snow age; it then grows by 1/24 a day per hour, the albedo decays from
// ALBsnow_max, faster below 0 C; without a cover the land use's albedo (0.2) returns.
TEST_F(SnowModel, SnowDaysAgeAndAlbedo) {
  SnowWorld world(out, 1, 1, [](int, int) { return 1.0f; });
  SnowSection s = Section();
  s.C0 = 0;
  auto module = Build(world, s.Text());
  float** age = module->OutputGridRows(schneemodellklasse::kSnowAge);
  float** days = module->OutputGridRows(schneemodellklasse::kDaysSnow);
  float** albedo = world.Grid("albedo");
  world.Fill("temperature", -2);
  world.Fill("precipitation", 1);  // 1 mm is not fresh snow
  module->Step(1, 3, 2, 2031);
  EXPECT_FLOAT_EQ(age[1][1], 1 / 24.0f);
  EXPECT_EQ(days[1][1], 0);
  EXPECT_FLOAT_EQ(albedo[1][1], 0.2f);
  world.Fill("precipitation", 8);
  module->Step(2, 3, 2, 2031);
  EXPECT_EQ(age[1][1], 0);
  EXPECT_FLOAT_EQ(days[1][1], 1 / 24.0f);
  EXPECT_FLOAT_EQ(albedo[1][1], 0.9f);
  world.Fill("precipitation", 0);
  for (int hour = 3; hour <= 14; ++hour) module->Step(hour, 3, 2, 2031);
  EXPECT_NEAR(age[1][1], 0.5, 1e-5);
  EXPECT_NEAR(albedo[1][1], 0.45 + 0.45 * std::exp(-0.12 * 0.5), 1e-6);
  world.Fill("temperature", -0.5f);
  module->Step(15, 3, 2, 2031);
  EXPECT_NEAR(albedo[1][1], 0.45 + 0.45 * std::exp(-0.12 * (0.5 + 1 / 24.0)), 1e-6);
  world.Fill("temperature", 0.5f);
  module->Step(16, 3, 2, 2031);
  EXPECT_NEAR(albedo[1][1], 0.45 + 0.45 * std::exp(-0.05 * (0.5 + 2 / 24.0)), 1e-6);
}

// A cell without a snow cover takes its land use's albedo of the step's day at its altitude, as
// a lookup in the step gives it, over days whose values differ and after the land use is written
// anew within a day: a record the day table holds (one shift for every fix point), one it does
// not (shifts of two sizes), and a cell of no land use of the table, which keeps its albedo.
TEST_F(SnowModel, BareAlbedoOfEachDayAndOfALandUseWrittenAnew) {
  SnowWorld world(out, 2, 3, [](int, int) { return 1.0f; });
  auto record = [](int code, const std::string& lists) {
    landuserecord r(code);
    std::ostringstream quiet;
    ParseLanduseBlock(r, quiet,
                      std::to_string(code) +
                          " grass method VariableDayCount { RootDist = 1; TReduWet = 1; "
                          "HReduDry = 1; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; "
                          "JDReset_TStart = 1; maxStartJDforDP1 = 100; " + lists +
                          " rsc = 1 1 1 1; LAI = 1 2 3 4; Z0 = 1 1 1 1; VCF = 1 1 1 1; "
                          "RootDepth = 0.5 1 1.5 2; }",
                      "VariableDayCount");
    return r;
  };
  world.landuse.push_back(
      record(2, "JulDays = 60 150 250 300; AltDep = 0.05 0.05 0.05 0.05; "
                "Albedo = 0.1 0.3 0.5 0.7;"));
  world.landuse.push_back(
      record(3, "JulDays = 60 150 250 330; AltDep = 0.1 0.2 0 0; Albedo = 0.6 0.2 0.4 0.1;"));
  const float elevation[2][3] = {{400, 650, 880}, {1234, 700, 500}};
  const float before[2][3] = {{1, 2, 3}, {2, 3, -1}};
  const float after[2][3] = {{3, 2, 2}, {2, 1, -1}};
  auto setLanduse = [&](const float (&codes)[2][3]) {
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 3; ++c) world.Grid("landuse1")[r][c] = codes[r - 1][c - 1];
    }
  };
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) world.Grid("[elevation_model]")[r][c] = elevation[r - 1][c - 1];
  }
  setLanduse(before);
  world.Fill("albedo", 0.33f);
  world.Fill("temperature", 10);
  auto module = Build(world, Section().Text());
  auto expectLookups = [&](int day, int hour) {
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 3; ++c) {
        const float code = world.Grid("landuse1")[r][c];
        std::ostringstream quiet;
        const float expected =
            code < 0 ? 0.33f
                     : GetAlbedoByDate(world.landuse[static_cast<std::size_t>(code)], quiet, day,
                                       5, 2031, elevation[r - 1][c - 1], 1, r, c);
        EXPECT_EQ(world.Grid("albedo")[r][c], expected)
            << "day " << day << " hour " << hour << " cell " << r << "," << c;
      }
    }
  };
  float firstDay = 0;
  for (int day = 9; day <= 11; ++day) {
    for (const int hour : {1, 12, 13, 24}) {
      // Written anew at noon of the second day.
      if (day == 10 && hour == 13) {
        setLanduse(after);
        world.table.NoteWritten(world.Find("landuse1"));
      }
      module->Step(hour, day, 5, 2031);
      expectLookups(day, hour);
    }
    if (day == 9) firstDay = world.Grid("albedo")[2][1];
  }
  // The days' values differ where a record interpolates between fix points.
  EXPECT_NE(world.Grid("albedo")[2][1], firstDay);
  module->FreeMemory();
}

// The same grids for any number of threads and any schedule, on a grid large enough for a team.
TEST_F(SnowModel, SameGridsForAnyThreadCountAndSchedule) {
  constexpr int kRows = 160;
  constexpr int kColumns = 130;
  ASSERT_TRUE(RowLoopInParallel(kRows, kColumns));
  const testing::ThreadSettingScope scope;
  const auto& settings = testing::ThreadSettings();
  std::vector<std::vector<float>> results;
  for (const testing::ThreadSetting& setting : settings) {
    scope.Use(setting);
    SnowWorld world(out, kRows, kColumns, [](int r, int c) {
      if ((r * 7 + c * 3) % 13 == 0) return N;
      return r < 60 ? 5.0f : 3.0f;
    });
    Matrix<float>& ice = world.Add("ice_firn", N);
    for (int r = 1; r < 60; ++r) {
      for (int c = 1; c <= kColumns; ++c) ice[r][c] = (r + c) % 3 == 0 ? 2.0f : 1.0f;
    }
    world.Add("RelCellArea", 1);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        world.Grid("RelCellArea")[r][c] = 0.5f + 0.01f * static_cast<float>((r * c) % 50);
        world.Grid("[elevation_model]")[r][c] = 400 + 5.0f * static_cast<float>(r);
      }
    }
    world.OutsideToNodata();
    SnowSection s = Section();
    s.method = 4;
    IceFirnSection g;
    g.folder = s.folder;
    g.method = 2;
    auto module = Build(world, s.Text() + g.Text());
    ASSERT_TRUE(module);
    std::vector<float> values;
    for (int step = 0; step < 12; ++step) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          if (world.Grid("[zone_grid]")[r][c] == N) continue;
          world.Grid("temperature")[r][c] = static_cast<float>(((r * 5 + c * 3 + step * 7) % 17) - 8) * 0.7f;
          world.Grid("precipitation")[r][c] = static_cast<float>((r + c * step) % 5) * 0.4f;
          world.Grid("vapor_pressure")[r][c] = 1 + static_cast<float>((r * c + step) % 7);
        }
      }
      module->Step(step % 24 + 1, 10, 3, 2031);
    }
    for (int k = 0; k < schneemodellklasse::kOutputGrids; ++k) {
      float** grid = module->OutputGridRows(static_cast<Grid>(k));
      for (int r = 1; r <= kRows; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + kColumns + 1);
    }
    for (int r = 1; r <= kRows; ++r) {
      float** albedo = world.Grid("albedo");
      values.insert(values.end(), albedo[r] + 1, albedo[r] + kColumns + 1);
    }
    for (int k = 1; k <= 2; ++k) {
      values.push_back(module->IceReservoir(k));
      values.push_back(module->FirnReservoir(k));
      values.push_back(module->SnowReservoir(k));
    }
    results.push_back(std::move(values));
    module->FreeMemory();
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), results[0].size());
    EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(float)),
              0)
        << settings[i].threads << " threads";
  }
  EXPECT_GT(results[0][results[0].size() - 3], 0) << "the ice reservoir of the glacier zone filled";
}

// Each statistic's line holds, per zone, the weighted mean of its cells' values (the glacier
// statistics of the glacier cells only), computed here cell by cell from the grids; the files
// have the same bytes for every thread setting although the rows are summed in parallel.
TEST_F(SnowModel, ZoneStatisticsAreTheWeightedMeansOfTheirCells) {
  constexpr int kRows = 120;
  constexpr int kColumns = 170;
  ASSERT_TRUE(RowLoopInParallel(kRows, kColumns));
  // The cell's value: grid (plus added), -1 for the albedo grid.
  struct Expected {
    const char* file;
    int decimals;
    int grid;
    int added;
    bool glacierCells;
  };
  using M = schneemodellklasse;
  const Expected expected[] = {
      {"outflow.sta", 4, M::kOutflow, -1, false}, {"melt.sta", 4, M::kMeltOutflow, -1, false},
      {"storage.sta", 3, M::kSolid, M::kLiquid, false}, {"days.sta", 3, M::kDaysSnow, -1, false},
      {"age.sta", 3, M::kSnowAge, -1, false},     {"snow.sta", 3, M::kSnowRate, -1, false},
      {"rain.sta", 3, M::kRainRate, -1, false},   {"albedo.sta", 3, -1, -1, false},
      {"qfirn.sta", 4, M::kFirnMelt, -1, true},   {"qice.sta", 4, M::kIceMelt, -1, true},
  };
  const testing::ThreadSettingScope scope;
  const auto& settings = testing::ThreadSettings();
  std::vector<std::string> firstFiles;
  for (const testing::ThreadSetting& setting : settings) {
    scope.Use(setting);
    SnowWorld world(out, kRows, kColumns, [](int r, int c) {
      if ((r * 7 + c * 3) % 13 == 0) return N;
      return r < 50 || c > 150 ? 5.0f : 3.0f;
    });
    Matrix<float>& ice = world.Add("ice_firn", N);
    world.Add("RelCellArea", 1);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (r < 50) ice[r][c] = (r + c) % 3 == 0 ? 2.0f : 1.0f;
        world.Grid("RelCellArea")[r][c] = 0.5f + 0.01f * static_cast<float>((r * c) % 50);
        world.Grid("[elevation_model]")[r][c] = 400 + 5.0f * static_cast<float>(r);
      }
    }
    world.OutsideToNodata();
    SnowSection s = Section();
    s.statisticsCode = 2001;
    IceFirnSection g;
    g.folder = s.folder;
    g.statisticsCode = 2001;
    auto module = Build(world, s.Text() + g.Text());
    ASSERT_TRUE(module);
    for (int step = 0; step < 3; ++step) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          world.Grid("temperature")[r][c] =
              static_cast<float>(((r * 5 + c * 3 + step * 7) % 17) - 6) * 0.9f;
          world.Grid("precipitation")[r][c] = static_cast<float>((r + c * step) % 5) * 0.7f;
        }
      }
      module->Step(12, 10, 5, 2031);
    }
    module->FlushStatistics();
    std::vector<std::string> files;
    for (const Expected& e : expected) {
      // Zone indices: 1 for code 3, 2 for code 5.
      double sums[3] = {}, weights[3] = {};
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          const float code = world.Grid("[zone_grid]")[r][c];
          if (code == N || (e.glacierCells && !(ice[r][c] >= 1 && ice[r][c] <= 2))) continue;
          const int zone = code == 3 ? 1 : 2;
          const double w = world.Grid("RelCellArea")[r][c];
          float value = e.grid < 0 ? world.Grid("albedo")[r][c]
                                   : module->OutputGridRows(static_cast<Grid>(e.grid))[r][c];
          if (e.added >= 0) value += module->OutputGridRows(static_cast<Grid>(e.added))[r][c];
          sums[zone] += w * value;
          weights[zone] += w;
        }
      }
      const std::string text = testing::ReadFile(folder.File(e.file));
      files.push_back(text);
      const std::vector<std::string> lines = testing::SplitLines(text);
      ASSERT_FALSE(lines.empty()) << e.file;
      std::istringstream last(lines.back());
      int year = 0, month = 0, day = 0, hour = 0;
      double zone1 = 0, zone2 = 0;
      last >> year >> month >> day >> hour >> zone1 >> zone2;
      ASSERT_TRUE(last) << e.file << ": " << lines.back();
      const double half = 0.5 * std::pow(10.0, -e.decimals) + 1e-9;
      EXPECT_NEAR(zone1, weights[1] > 0 ? sums[1] / weights[1] : 0.0, half) << e.file;
      EXPECT_NEAR(zone2, weights[2] > 0 ? sums[2] / weights[2] : 0.0, half) << e.file;
    }
    if (firstFiles.empty()) {
      firstFiles = files;
    } else {
      for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i], firstFiles[i]) << expected[i].file << ", " << setting.threads
                                           << " threads";
      }
    }
    module->FreeMemory();
  }
}

// A failing albedo lookup inside the parallel loop ends the step with its code, and the message
// is the one of the lowest failing row.
TEST_F(SnowModel, AlbedoCodeFromTheCellLoop) {
  const testing::ThreadSettingScope scope;
  omp_set_num_threads(8);
  SnowWorld world(out, 200, 100, [](int, int) { return 1.0f; });
  ASSERT_TRUE(RowLoopInParallel(200, 100));
  // 0.2 days per metre above 400 m: 2000 m push the first fix point to day 380, 3000 m to 580.
  world.Grid("[elevation_model]")[60][2] = 2000;
  world.Grid("[elevation_model]")[180][1] = 3000;
  auto module = Build(world, Section().Text());
  out.str("");
  int code = 0;
  try {
    module->Step(1, 10, 1, 2031);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 152);
  EXPECT_NE(out.str().find("Julian day of 380"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("580"), std::string::npos) << out.str();
}

TEST_F(SnowModel, StatisticsHeadersAndDecimals) {
  SnowWorld world(out, 1, 2, [](int, int c) { return static_cast<float>(c); });
  SnowSection s = Section();
  s.statisticsCode = 2001;  // every zone, every step
  auto module = Build(world, s.Text());
  int entries = 0;
  for (const statisticsentry& entry : world.registry) entries += entry.values != nullptr;
  EXPECT_EQ(entries, 8);
  const std::string header = testing::ReadFile(folder.File("outflow.sta"));
  EXPECT_NE(header.find("snow_melt_(effective_outflow_from_snow_cover)____submodel:snow_model"),
            std::string::npos)
      << header;
  world.Fill("temperature", -3);
  world.Fill("precipitation", 12.34567f);
  module->Step(1, 10, 1, 2031);
  module->FlushStatistics();
  const std::vector<std::string> outflow = testing::SplitLines(testing::ReadFile(folder.File("outflow.sta")));
  const std::vector<std::string> snow = testing::SplitLines(testing::ReadFile(folder.File("snow.sta")));
  EXPECT_TRUE(outflow.back().ends_with("\t0.0000\t0.0000")) << outflow.back();
  EXPECT_NE(snow.back().find("\t12.346\t12.346"), std::string::npos) << snow.back();
  module->FreeMemory();
}

}  // namespace
}  // namespace quellix

// The glacier part of the snow module: [ice_firn], ice and firn melt, the glacier subbasins and
// their reservoirs, and where the glacier runoff goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/build_object.h"
#include "modules/energy/schneemodellklasse.h"
#include "tests/modules/snow_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::IceFirnSection;
using testing::SnowSection;
using testing::SnowWorld;
constexpr float N = SnowWorld::kNodata;
using M = schneemodellklasse;

class Glacier : public ::testing::Test {
 protected:
  std::unique_ptr<M> Build(SnowWorld& world, const std::string& control, int& code) {
    return testing::BuildSnowModule(world, folder.Write("run.$$$", control), code);
  }
  std::unique_ptr<M> Build(SnowWorld& world, const std::string& control) {
    int code = 0;
    auto module = Build(world, control, code);
    EXPECT_EQ(code, 0) << out.str();
    return module;
  }
  SnowSection Snow() {
    SnowSection s;
    s.folder = folder.path().string();
    return s;
  }
  IceFirnSection Ice() {
    IceFirnSection g;
    g.folder = folder.path().string();
    return g;
  }

  testing::TempDir folder;
  std::ostringstream out;
};

// Zone 4 without glacier, zone 7 with one ice and one firn cell.
SnowWorld& TwoZones(std::unique_ptr<SnowWorld>& world, std::ostream& out) {
  world = std::make_unique<SnowWorld>(out, 1, 3, [](int, int c) { return c == 1 ? 4.0f : 7.0f; });
  Matrix<float>& ice = world->Add("ice_firn", N);
  ice[1][2] = 1;
  ice[1][3] = 2;
  return *world;
}

TEST_F(Glacier, SetUpAddsTwoGridsThreeStatisticsAndTheReservoirs) {
  std::unique_ptr<SnowWorld> holder;
  SnowWorld& world = TwoZones(holder, out);
  SnowSection s = Snow();
  s.statisticsCode = 1001;
  IceFirnSection g = Ice();
  g.statisticsCode = 1001;
  g.Qice = 1;
  g.Qfirn = 2;
  g.Qsnow = 3;
  auto module = Build(world, s.Text() + g.Text());
  ASSERT_TRUE(module);
  EXPECT_TRUE(module->HasGlacierPart());
  const int first = world.Find("snowstorage_solid");
  EXPECT_EQ(world.table[first + 9].grid_name, "melt_from_firn");
  EXPECT_EQ(world.table[first + 10].grid_name, "melt_from_ice");
  int entries = 0;
  for (const statisticsentry& entry : world.registry) entries += entry.values != nullptr;
  EXPECT_EQ(entries, 11);
  EXPECT_NE(testing::ReadFile(folder.File("qglac.sta")).find("glacier_melt_total(firn+ice)__"),
            std::string::npos);
  EXPECT_FALSE(module->IsGlacierSubbasin(1));
  EXPECT_TRUE(module->IsGlacierSubbasin(2));
  for (int k = 1; k <= 2; ++k) {  // every zone, glacier or not
    EXPECT_EQ(module->IceReservoir(k), 1);
    EXPECT_EQ(module->FirnReservoir(k), 2);
    EXPECT_EQ(module->SnowReservoir(k), 3);
  }
}

TEST_F(Glacier, RefusedSections) {
  struct Case {
    std::string iceSection;
    const char* hidden;
    int code;
    const char* message;
  };
  IceFirnSection method3 = Ice();
  method3.method = 3;
  IceFirnSection negative = Ice();
  negative.kfirn = -1;
  IceFirnSection radiation = Ice();
  radiation.method = 2;
  const std::string whole = Ice().Text();
  const std::string truncated(whole, 0, whole.find("0.01\n"));  // up to Aice_min
  const std::vector<Case> cases = {
      {"", nullptr, 17, "error in control file, [ice_firn](EOF)not found!\n"},
      {method3.Text(), nullptr, 70,
       "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with correction by "
       "radiation)\n"},
      {negative.Text(), nullptr, 17, "must not be negative (here -1)\n"},
      {truncated, nullptr, 17, "error in control file, Aice_min for snow_modelnot found!\n"},
      {radiation.Text(), "global_radiation", 33, "global_radiation not found in memory"},
      {radiation.Text(), nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SnowWorld> holder;
    SnowWorld& world = TwoZones(holder, out);
    if (c.hidden != nullptr) world.Hide(c.hidden);
    out.str("");
    int code = 0;
    Build(world, Snow().Text() + c.iceSection, code);
    EXPECT_EQ(code, c.code) << c.iceSection;
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
  }
}

// Daily steps, T0 = 0, DDFice 6, DDFfirn 4, DDFsnow 3, CWH 0.1.
TEST_F(Glacier, IceAndFirnMeltByHand) {
  SnowWorld world(out, 1, 4, [](int, int) { return 2.0f; });
  Matrix<float>& ice = world.Add("ice_firn", 1);
  ice[1][3] = 2;
  ice[1][4] = 2;
  SnowSection s = Snow();
  s.interval = 1440;
  s.T0 = 0;
  s.T0R = 0;
  s.transzone = 2;
  auto module = Build(world, s.Text() + Ice().Text());
  float** S = module->OutputGridRows(M::kSolid);
  float** W = module->OutputGridRows(M::kLiquid);
  float** outflow = module->OutputGridRows(M::kOutflow);
  float** meltOutflow = module->OutputGridRows(M::kMeltOutflow);
  float** firn = module->OutputGridRows(M::kFirnMelt);
  float** iceMelt = module->OutputGridRows(M::kIceMelt);
  S[1][2] = 5;  // ice under 5 mm of snow
  S[1][4] = 30;  // firn under 30 mm of snow and 2 mm of water
  W[1][4] = 2;
  world.Fill("temperature", 2);
  world.Fill("temperature_night", -20);  // glacier cells have no night part
  module->Step(24, 1, 7, 2031);
  // Bare ice: 6 x 2 = 12 mm, the storages unchanged.
  EXPECT_FLOAT_EQ(iceMelt[1][1], 12);
  EXPECT_EQ(S[1][1] + W[1][1], 0);
  // The snow melts away (6 mm potential, 5 mm there): no ice melts in this step.
  EXPECT_EQ(S[1][2], 0);
  EXPECT_FLOAT_EQ(outflow[1][2], 5);
  EXPECT_FLOAT_EQ(meltOutflow[1][2], 5);
  EXPECT_EQ(iceMelt[1][2], 0);
  // Bare firn: 4 x 2 = 8 mm.
  EXPECT_FLOAT_EQ(firn[1][3], 8);
  // Firn under snow: 6 mm melt, W = 8 above Wmax = 2; the 6 mm leave as firn melt.
  EXPECT_FLOAT_EQ(S[1][4], 24);
  EXPECT_FLOAT_EQ(W[1][4], 2);
  EXPECT_FLOAT_EQ(firn[1][4], 6);
  EXPECT_EQ(outflow[1][4], 0);
  EXPECT_EQ(meltOutflow[1][4], 0);

  module->Step(24, 2, 7, 2031);
  EXPECT_FLOAT_EQ(iceMelt[1][2], 12) << "bare from the next step on";

  // At T <= T0 the rain stays in W: s = (0 + 2 + 0.5) / 4 = 0.625.
  world.Fill("temperature", -0.5f);
  world.Fill("precipitation", 4);
  module->Step(24, 3, 7, 2031);
  EXPECT_FLOAT_EQ(S[1][1], 2.5f);
  EXPECT_FLOAT_EQ(W[1][1], 1.5f);
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(outflow[1][c] + firn[1][c] + iceMelt[1][c], 0) << c;
  }
  EXPECT_FLOAT_EQ(W[1][4], 2.5f);  // 1 + 1.5, above Wmax = 2: held until a melt step
}

// Glacier method 2: MF per step plus Asnow G for snow and firn, Aice G for ice (on 20 June,
// day 171, both at their maximum).
TEST_F(Glacier, RadiationMethodTakesItsSeasonalCoefficients) {
  SnowWorld world(out, 1, 2, [](int, int) { return 1.0f; });
  Matrix<float>& ice = world.Add("ice_firn", 1);
  ice[1][2] = 2;
  IceFirnSection g = Ice();
  g.method = 2;
  g.MF = 2.4f;
  g.Aice_min = g.Aice_max = 0.02f;
  g.Asnow_min = g.Asnow_max = 0.01f;
  auto module = Build(world, Snow().Text() + g.Text());
  world.Fill("temperature", 3);
  world.Fill("global_radiation", 50);
  module->Step(12, 20, 6, 2031);
  EXPECT_FLOAT_EQ(module->OutputGridRows(M::kIceMelt)[1][1], (0.1f + 0.02f * 50) * 3);
  EXPECT_FLOAT_EQ(module->OutputGridRows(M::kFirnMelt)[1][2], (0.1f + 0.01f * 50) * 3);
}

// Two bare-ice cells of different area melt 0.3 mm an hour (DDFice 6, T0 + 1.2): the ice
// reservoir approaches 0.3, the firn and snow reservoirs only drain. The contents are the same
// with the statistics off, written every step and over an interval of 720 steps, and the sum
// lands at the soil subbasin of the glacier's code.
TEST_F(Glacier, ReservoirsFollowTheirClosedFormWhateverTheStatistics) {
  std::vector<std::vector<float>> runs;
  for (const int statisticsCode : {0, 1001, 1720}) {
    SnowWorld world(out, 1, 3, [](int, int c) { return c == 1 ? 3.0f : 7.0f; });
    Matrix<float>& ice = world.Add("ice_firn", N);
    ice[1][2] = 1;
    ice[1][3] = 1;
    Matrix<float>& area = world.Add("RelCellArea", 1);
    area[1][3] = 3;
    SnowSection s = Snow();
    s.statisticsCode = statisticsCode;
    s.T0 = 0;
    IceFirnSection g = Ice();
    g.statisticsCode = statisticsCode;
    g.Qice = 1;
    g.Qfirn = 2;
    g.Qsnow = 3;
    auto module = Build(world, s.Text() + g.Text());
    ASSERT_TRUE(module);
    // Soil subbasins 2, 3 and 7: code 7 is the third, though it is the snow module's second zone.
    zoneindex soilIndex(8, 0);
    soilIndex[2] = 1;
    soilIndex[3] = 2;
    soilIndex[7] = 3;
    SubbasinRunoff runoff(world.maker, 3);
    for (int k = 1; k <= 3; ++k) runoff[k] = -5;
    module->SetGlacierRunoffTarget(&runoff, &soilIndex);
    world.Fill("temperature", 1.2f);
    std::vector<float> contents;
    for (int k = 1; k <= 30; ++k) {
      module->Step(k % 24 + 1, 1 + k / 24, 8, 2031);
      const float Q = module->IceReservoir(2) + module->FirnReservoir(2) + module->SnowReservoir(2);
      EXPECT_NEAR(module->IceReservoir(2), 0.3 + 0.7 * std::exp(-k / 5.0), 1e-5) << k;
      EXPECT_NEAR(module->FirnReservoir(2), 2 * std::exp(-k / 10.0), 1e-5) << k;
      EXPECT_NEAR(module->SnowReservoir(2), 3 * std::exp(-k / 20.0), 1e-5) << k;
      EXPECT_EQ(runoff[3], Q);
      EXPECT_EQ(runoff[1], -5);
      EXPECT_EQ(runoff[2], -5) << "the plain zone's entry is the soil module's";
      contents.push_back(Q);
    }
    EXPECT_EQ(module->IceReservoir(1), 1) << "a zone without glacier keeps its contents";
    runs.push_back(contents);
    module->FreeMemory();
  }
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

// With the statistics on, the reservoirs take the sums of the statistics of their grids, which
// weigh the cells as they do; with the statistics off they make their own. The contents are the
// same, the ice reservoir's input the mean melt of its cells weighted by RelCellArea (1 where it
// holds -9999 or less).
TEST_F(Glacier, ReservoirsTakeTheStatisticsSumsOrTheirOwn) {
  const float kWeights[][3] = {{1, 3, 2}, {-9999, 3, 0.5f}};
  for (const auto& weights : kWeights) {
    std::vector<float> contents[2];
    for (const int statisticsCode : {0, 1001}) {
      SnowWorld world(out, 1, 3, [](int, int) { return 5.0f; });
      world.Add("ice_firn", 1);
      Matrix<float>& area = world.Add("RelCellArea", 1);
      SnowSection s = Snow();
      s.statisticsCode = statisticsCode;
      s.T0 = 0;
      IceFirnSection g = Ice();
      g.statisticsCode = statisticsCode;
      for (int c = 1; c <= 3; ++c) area[1][c] = weights[c - 1];
      auto module = Build(world, s.Text() + g.Text());
      ASSERT_TRUE(module);
      for (int c = 1; c <= 3; ++c) world.Grid("temperature")[1][c] = 0.5f * static_cast<float>(c);
      for (int hour = 1; hour <= 3; ++hour) {
        module->Step(hour, 1, 8, 2031);
        contents[statisticsCode != 0].insert(
            contents[statisticsCode != 0].end(),
            {module->IceReservoir(1), module->FirnReservoir(1), module->SnowReservoir(1)});
      }
      module->FreeMemory();
    }
    EXPECT_EQ(contents[1], contents[0]) << weights[0];
    double sum = 0;
    double weightSum = 0;
    for (int c = 1; c <= 3; ++c) {
      const float melt = GlacierMelt(1, Ice().DDFice, 0, 0, 0, 0.5f * static_cast<float>(c), 0, 24);
      const double weight = weights[c - 1] > -9999 ? weights[c - 1] : 1;
      sum += static_cast<double>(melt) * weight;
      weightSum += weight;
    }
    const float expected = LinearReservoir(0, sum / weightSum, 5);
    EXPECT_NEAR(contents[0][0], expected, 1e-5 * expected) << weights[0];
  }
}

TEST_F(Glacier, GlacierZoneWithoutSoilSubbasinIsRefused) {
  std::unique_ptr<SnowWorld> holder;
  SnowWorld& world = TwoZones(holder, out);
  auto module = Build(world, Snow().Text() + Ice().Text());
  zoneindex soilIndex(8, 0);
  soilIndex[4] = 1;  // code 7 is no soil subbasin
  SubbasinRunoff runoff(world.maker, 1);
  int code = 0;
  try {
    module->SetGlacierRunoffTarget(&runoff, &soilIndex);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 59);
  EXPECT_NE(out.str().find("glacier subbasin 7 of the zone grid is no subbasin of the soil model"),
            std::string::npos)
      << out.str();
  // Without a runoff array the reservoirs still run and nothing else is written.
  module->SetGlacierRunoffTarget(nullptr, &soilIndex);
  world.Fill("temperature", 3);
  module->Step(1, 1, 8, 2031);
  EXPECT_EQ(runoff[1], 0);
  EXPECT_GT(module->IceReservoir(2), 0);
}

// A 0 or -1 for "no glacier" outside the glacier zones is no glacier: those cells take the snow
// path, keep their precipitation, and their zone is no glacier subbasin.
TEST_F(Glacier, NoGlacierValuesTakeTheSnowPath) {
  SnowWorld world(out, 1, 3, [](int, int c) { return c <= 2 ? 1.0f : 2.0f; });
  Matrix<float>& ice = world.Add("ice_firn", 0);
  ice[1][2] = -1;
  ice[1][3] = 1;
  auto module = Build(world, Snow().Text() + Ice().Text());
  EXPECT_FALSE(module->IsGlacierSubbasin(1));
  EXPECT_TRUE(module->IsGlacierSubbasin(2));
  world.Fill("temperature", 5);
  world.Fill("precipitation", 3);
  module->Step(1, 1, 8, 2031);
  for (int c = 1; c <= 2; ++c) {
    EXPECT_FLOAT_EQ(module->OutputGridRows(M::kRainRate)[1][c], 3) << c;
    EXPECT_FLOAT_EQ(module->OutputGridRows(M::kOutflow)[1][c], 3) << c;
  }
}

}  // namespace
}  // namespace quellix

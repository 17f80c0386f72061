/*
 * Feeds control-file text to ReadSoilTable and checks the records, the thrown codes and the
 * console messages. The helper Read adds the section heading, catches the integer code and gathers
 * everything in a Result, which the tests examine. They cover one-line entries, blocks with groups
 * of horizons, defaults and unit conversion, the tables derived from the soil parameters, and
 * rejected input. The last test takes a record read this way and passes it to the lookup
 * functions, which interpolate in those tables.
 */
#include "control/soil_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/control_grid_fixture.h"

namespace quellix {
namespace {

// Outcome of one reading. A code of 0 means nothing was thrown; after a throw the table stays
// empty, because it is assigned only when ReadSoilTable returns.
struct Result {
  std::vector<soilrecord> table;
  int code = 0;
  std::string console;
};

// entries starts with the line giving the number of soil types, since the section heading is added
// here. Only integer exceptions are turned into a code; others end the test.
Result Read(const std::string& entries) {
  std::ostringstream out;
  testing::TextControlObject reader(out, "[soil_table]\n" + entries);
  Result result;
  try {
    result.table = ReadSoilTable(reader, 1);
  } catch (int code) {
    result.code = code;
  }
  result.console = out.str();
  return result;
}

// Two groups of 2 and 3 horizons, five in all; per-layer keys carry one value per group. Several
// tests share this text, so changing a number here changes the expected values in each of them.
const std::string kBlock =
    "5 loam method MultipleHorizons {\n"
    "  layers = 2 3; ksat = 1e-5 1e-6; theta_sat = 0.45 0.40; theta_res = 0.05 0.03;\n"
    "  alpha = 1.5 0.8; Par_n = 2 1.4; thickness = 0.5 0.5;\n"
    "  ksat_topmodel = 0.002; FCap = 30; mSB = 42;\n"
    "}\n";

TEST(SoilTable, OneLineEntries) {
  // Words after the count and after the last value are ignored, as "soil types" and "comment"
  // show.
  const Result result = Read("2 soil types\n1 sand 25 35 0.0001 300 comment\n7 clay 40 45 1e-6 "
                             "800\n");
  ASSERT_EQ(result.code, 0) << result.console;
  ASSERT_EQ(result.table.size(), 3u);
  // Record 0 is no soil: its code holds the number of entries, and the soils follow from index 1
  // in the order of the text, whatever their own codes are.
  EXPECT_EQ(result.table[0].code, 2);
  const soilrecord& sand = result.table[1];
  EXPECT_EQ(sand.code, 1);
  EXPECT_EQ(sand.name, "sand");
  EXPECT_EQ(sand.FCap, 25.0f);
  EXPECT_EQ(sand.mSB, 35.0f);
  // Derived as (mSB - FCap) / 100, here (35 - 25) / 100 = 0.1. The block entry below gives (42 -
  // 30) / 100 = 0.12.
  EXPECT_FLOAT_EQ(sand.drainablePorosity, 0.1f);
  EXPECT_EQ(sand.ksat_topmodel, 0.0001f);
  EXPECT_EQ(sand.suction, 300.0f);
  // A one-line entry has no horizons and hence no tables, so the lookup functions have nothing to
  // work on for such a soil.
  EXPECT_EQ(sand.horizonCount, 0);
  EXPECT_TRUE(sand.waterContentTables.empty());
  EXPECT_EQ(sand.PMacroThresh, 1.0);
  EXPECT_EQ(sand.CapacityRedu, 1.0);
  EXPECT_EQ(sand.clay, 0.3334);
  EXPECT_EQ(result.table[2].code, 7);
  EXPECT_EQ(result.table[2].ksat_topmodel, 1e-6f);
}

TEST(SoilTable, BlockWithHorizonsPerGroup) {
  const Result result = Read("1\n" + kBlock);
  ASSERT_EQ(result.code, 0) << result.console;
  const soilrecord& loam = result.table[1];
  EXPECT_EQ(loam.code, 5);
  EXPECT_EQ(loam.name, "loam");
  EXPECT_EQ(loam.horizonCount, 5);
  EXPECT_EQ(loam.layerGroupCount, 2);
  // Element 0 holds the total and the group sizes follow, so group g is found at index g.
  EXPECT_EQ(loam.horizonsPerGroup, (std::vector<int>{5, 2, 3}));
  // ksat is the per-layer key, not the text of ksat_topmodel; the recession factor defaults to 1.
  EXPECT_EQ(loam.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6}));
  EXPECT_EQ(loam.theta_sat, (std::vector<double>{0.45, 0.45, 0.45, 0.40, 0.40, 0.40}));
  EXPECT_EQ(loam.ksat_topmodel, 0.002f);
  EXPECT_EQ(loam.FCap, 30.0f);
  EXPECT_EQ(loam.mSB, 42.0f);
  EXPECT_FLOAT_EQ(loam.drainablePorosity, 0.12f);
  EXPECT_EQ(loam.suction, 300.0f);
  EXPECT_EQ(loam.maxratio, 1000.0);
  // The default of 1000 is divided by 3600000, the factor from mm/h to m/s. One-line entries keep
  // a plain 1.0 instead.
  EXPECT_DOUBLE_EQ(loam.PMacroThresh, 1000.0 / 3600000.0);
  EXPECT_EQ(loam.MacroCapacity, 0.0);
  EXPECT_EQ(loam.MacroDepth, 1.0);
  EXPECT_EQ(loam.CapacityRedu, 1.0);
  EXPECT_EQ(loam.Par_tau, std::vector<double>(6, 0.5));
  // m = 1 - 1/n per horizon when Par_m is not given.
  EXPECT_EQ(loam.Par_m[1], 0.5);
  EXPECT_DOUBLE_EQ(loam.Par_m[4], 1.0 - 1.0 / 1.4);
  EXPECT_EQ(loam.sand, 0.3333);
  EXPECT_EQ(loam.stones4, 0.0);
  EXPECT_EQ(loam.thetaTableLength, 30);
  EXPECT_EQ(loam.waterContentTables.size(), 6u);
}

TEST(SoilTable, BlockDefaultsAndMacropores) {
  const Result result = Read(
      "1\n3 silt MultipleHorizons { layers = 1; ksat = 2e-6; theta_sat = 0.5; theta_res = 0.1;"
      " alpha = 2; Par_n = 3; Par_m = 0.6; thickness = 1; PMacroThresh = 36; MacroCapacity = 7.2;"
      " Par_tau = 0.8; }\n");
  ASSERT_EQ(result.code, 0) << result.console;
  const soilrecord& silt = result.table[1];
  // ksat_topmodel, FCap and mSB are absent from this block, so these are the defaults.
  EXPECT_EQ(silt.ksat_topmodel, 0.00001f);
  EXPECT_EQ(silt.FCap, 25.0f);
  EXPECT_EQ(silt.mSB, 35.0f);
  // Both macropore rates are converted on reading: 36 / 3600000 = 1e-5 and 7.2 / 3600000 = 2e-6.
  EXPECT_DOUBLE_EQ(silt.PMacroThresh, 1e-5);
  EXPECT_DOUBLE_EQ(silt.MacroCapacity, 2e-6);
  // A given Par_m takes precedence over 1 - 1/n, which would be about 0.667 for n = 3.
  EXPECT_EQ(silt.Par_m, (std::vector<double>{0.6, 0.6}));
  EXPECT_EQ(silt.Par_tau, (std::vector<double>{0.8, 0.8}));
}

// theta(h) and K_r(h) in the closed forms of van Genuchten (1980), eqs. 3 and 8 (m = 1 - 1/n,
// tortuosity 0.5), written in the suction rather than the effective saturation.
TEST(SoilTable, TablesFollowTheClosedFormOfVanGenuchten) {
  const Result result = Read("1\n" + kBlock);
  ASSERT_EQ(result.code, 0) << result.console;
  const soilrecord& loam = result.table[1];
  // The 30 support points of the tables. Table index i belongs to suctions[i - 1], so index 12 is
  // a suction of 0.1.
  const double suctions[] = {0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                             0.07, 0.1,   0.15,  0.2,   0.3,   0.4,   0.6,  0.8,  1.2,  1.6,
                             2.6,  3.45,  6.9,   20,    35,    50,    75,   100,  125,  150};
  struct Horizon {
    int index;
    double alpha, n, thetaSat, thetaRes;
  };
  // Index 0 must match horizon 1, 2 is the last horizon of the first group and 5 the last of the
  // second, so a value assigned to the wrong group would show up.
  for (const Horizon& h : {Horizon{0, 1.5, 2, 0.45, 0.05}, Horizon{2, 1.5, 2, 0.45, 0.05},
                           Horizon{5, 0.8, 1.4, 0.40, 0.03}}) {
    const auto& water = loam.waterContentTables[static_cast<std::size_t>(h.index)];
    const auto& forSuction = loam.waterContentForSuctionTables[static_cast<std::size_t>(h.index)];
    const auto& conductivity = loam.conductivityTables[static_cast<std::size_t>(h.index)];
    const auto& suction = loam.suctionTables[static_cast<std::size_t>(h.index)];
    const double m = 1.0 - 1.0 / h.n;
    // Point 30 is left out because the tables do not follow the formula there; it is fixed at the
    // residual content and zero conductivity, as checked after the loop.
    for (int i = 1; i <= 29; ++i) {
      const double psi = suctions[i - 1];
      const double term = 1.0 + std::pow(h.alpha * psi, h.n);
      // For alpha = 1.5, n = 2 and a suction of 0.2, term is 1 + 0.3 * 0.3 = 1.09 and its power
      // -0.5 is about 0.958, so theta is about 0.05 + 0.4 * 0.958 = 0.433. At suction 0 term is 1
      // and theta equals thetaSat.
      const double theta = h.thetaRes + (h.thetaSat - h.thetaRes) * std::pow(term, -m);
      const double numerator = 1.0 - std::pow(h.alpha * psi, h.n - 1) * std::pow(term, -m);
      // Relative conductivity, without ksat: at suction 0 the numerator and term are both 1, so
      // the result is 1.
      const double relative = numerator * numerator / std::pow(term, m / 2);
      EXPECT_EQ(suction[static_cast<std::size_t>(i)], psi);
      EXPECT_NEAR(water[static_cast<std::size_t>(i)], theta, 1e-12) << h.index << " " << i;
      EXPECT_EQ(forSuction[static_cast<std::size_t>(i)], water[static_cast<std::size_t>(i)]);
      EXPECT_NEAR(conductivity[static_cast<std::size_t>(i)], relative, 1e-9)
          << h.index << " " << i;
    }
    EXPECT_EQ(suction[30], 150.0);
    EXPECT_EQ(water[0], h.thetaSat);
    EXPECT_EQ(water[30], h.thetaRes);
    EXPECT_EQ(forSuction[30], h.thetaRes);
    EXPECT_EQ(conductivity[30], 0.0);
  }
}

TEST(SoilTable, ConductivityRecedesWithDepthWithinItsGroup) {
  const Result result = Read(
      "1\n5 loam method MultipleHorizons { layers = 2 3; ksat = 1 1; theta_sat = 0.4 0.4;"
      " theta_res = 0 0; alpha = 1 1; Par_n = 2 2; thickness = 0.5 0.5;"
      " k_recession = 0.5 0.25; }\n");
  ASSERT_EQ(result.code, 0) << result.console;
  const auto& ksat = result.table[1].ksat;
  // Centres at 0.25, 0.75, 1.25, 1.75 and 2.25 m; the depth counts from the top of the group.
  EXPECT_DOUBLE_EQ(ksat[1], std::pow(0.5, 0.25));
  EXPECT_DOUBLE_EQ(ksat[2], std::pow(0.5, 0.75));
  // Horizon 3 has its centre at 1.25 m and its group starts at 1.0 m, so the exponent is 0.25 and
  // the factor about 0.707. Counted from the surface it would be 0.25 to the power 1.25, about
  // 0.177.
  EXPECT_DOUBLE_EQ(ksat[3], std::pow(0.25, 0.25));
  EXPECT_DOUBLE_EQ(ksat[4], std::pow(0.25, 0.75));
  EXPECT_EQ(ksat[5], 1.0);
}

TEST(SoilTable, GrainSizeDistribution) {
  // The block is left open here; each case appends its clause and the closing brace.
  const std::string head =
      "1\n5 loam method MultipleHorizons { layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0;"
      " alpha = 1; Par_n = 2; thickness = 1; ";
  struct Case {
    const char* clause;
    int code;
    const char* message;
  };
  // The second case sums to 1.1. The third and fourth sum to 1.0, so only the rule on sand or on
  // negative fractions can reject them. The last gives 2 of the 7 required values.
  const Case cases[] = {
      {"GrainSizeDist = 0.5 0.3 0.2 0 0 0 0;", 0, ""},
      {"GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;", 29,
       " Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
       "1.0\n soil type: 5\n"},
      {"GrainSizeDist = 0 0.5 0.5 0 0 0 0;", 29,
       " Grainsize distribution: fraction of sand must be > 0 \nsoil type: 5\n"},
      {"GrainSizeDist = 0.5 0.6 -0.1 0 0 0 0;", 29,
       " Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil "
       "type: 5\n"},
      {"GrainSizeDist = 0.5 0.5;", 29, "parameter \"GrainSizeDist\" of soil type 5: 2 of 7 "},
  };
  for (const Case& c : cases) {
    const Result result = Read(head + c.clause + " }\n");
    EXPECT_EQ(result.code, c.code) << c.clause;
    if (c.code == 0) {
      EXPECT_EQ(result.table[1].sand, 0.5);
      EXPECT_EQ(result.table[1].clay, 0.2);
      continue;
    }
    // rfind with position 0 matches only at the start, so the specific message must come first.
    // The general message that quotes the block follows it.
    EXPECT_EQ(result.console.rfind(c.message, 0), 0u) << result.console;
    EXPECT_NE(result.console.find("Soil table code 5: some values couldn't be read\n{ layers"),
              std::string::npos)
        << result.console;
  }
}

TEST(SoilTable, Failures) {
  struct Case {
    std::string entries;
    int code;
    const char* message;  // the console ends with it
  };
  // A bad value in a one-line entry and differing horizon counts give 30; block errors and a
  // section that ends too early give 29.
  const Case cases[] = {
      {"1\n1 sand 25 35 0.0001\n", 30,
       "soil table code 1: some values couldn't be read\n1 sand 25 35 0.0001\n"},
      {"1\n1 sand 25 x 0.0001 300\n", 30, "1 sand 25 x 0.0001 300\n"},
      {"2\n1 sand 25 35 0.0001 300\n" + kBlock, 30,
       "the numbers of soil layers has to be equal for all soil types\n(here: soil type 5: 5 "
       "layers, but soil type 1: 0 layers)\n\n"},
      {"1\n5 loam method Horizons { layers = 1; }\n", 29,
       "soil table definition method unknown 5 loam method Horizons { layers = 1; }\n"},
      // Per-layer values short of the group count, group sizes separated by commas, a missing
      // required key, a value that is not a number.
      {"1\n5 loam MultipleHorizons { layers = 2 3; ksat = 1e-5; theta_sat = 0.4 0.4; }\n", 29,
       "Soil table code 5: some values couldn't be read\n{ layers = 2 3; ksat = 1e-5; theta_sat "
       "= 0.4 0.4; }\n"},
      {"1\n5 loam MultipleHorizons { layers = 2,3; }\n", 29, "{ layers = 2,3; }\n"},
      // Values no soil can have; the second group begins with horizon 3.
      {"1\n5 loam MultipleHorizons { layers = 2 3; ksat = 1 1; theta_sat = 0.4 1.2; theta_res = 0"
       " 0; alpha = 1 1; Par_n = 2 2; thickness = 0.5 0.5; }\n",
       29,
       "impossible value 1.2 at soil table code 5, theta_sat of horizon 3: it must lie between 0 "
       "and 1\nSoil table code 5: some values couldn't be read\n{ layers = 2 3; ksat = 1 1; "
       "theta_sat = 0.4 1.2; theta_res = 0 0; alpha = 1 1; Par_n = 2 2; thickness = 0.5 0.5; }\n"},
      {"1\n5 loam MultipleHorizons { layers = 2 3; ksat = 1 1; theta_sat = 0.4 0.4; theta_res = 0"
       " 0; alpha = 1 1; Par_n = 2 2; thickness = 0.5 -0.5; }\n",
       29,
       "impossible value -0.5 at soil table code 5, thickness of horizon 3: it must not be "
       "negative\nSoil table code 5: some values couldn't be read\n{ layers = 2 3; ksat = 1 1; "
       "theta_sat = 0.4 0.4; theta_res = 0 0; alpha = 1 1; Par_n = 2 2; thickness = 0.5 -0.5; "
       "}\n"},
      {"1\n5 loam MultipleHorizons { layers = 1; ksat = 1; theta_sat = 1; theta_res = 0;"
       " alpha = 1; Par_n = 2; }\n",
       29, "Par_n = 2; }\n"},
      {"1\n5 loam MultipleHorizons { layers = 1; ksat = 1; theta_sat = 1; theta_res = 0;"
       " alpha = 1; Par_n = 2; thickness = 1; FCap = high; }\n",
       29, "FCap = high; }\n"},
      {"1\n5 loam MultipleHorizons { layers = 1;\n", 29,
       "Soil table code 1: the section ends before the closing \"}\" of the entry\n5 loam "
       "MultipleHorizons { layers = 1;\n"},
      {"2\n1 sand 25 35 0.0001 300\n", 29,
       "soil table: the section ends before entry 2 of 2\n"},
      // A count far beyond the entries is not allocated for.
      {"2000000000\n1 sand 25 35 0.0001 300\n", 29,
       "soil table: the section ends before entry 2 of 2000000000\n"},
      // Horizon counts whose sum leaves the int range, or whose tables would fill the memory.
      {"1\n5 loam MultipleHorizons { layers = 2000000000 2000000000; }\n", 29,
       "parameter \"layers\" of soil type 5: more than 1000 horizons\nSoil table code 5: some "
       "values couldn't be read\n{ layers = 2000000000 2000000000; }\n"},
      {"1\n5 loam MultipleHorizons { layers = 600 401; }\n", 29,
       "more than 1000 horizons\nSoil table code 5: some values couldn't be read\n{ layers = 600 "
       "401; }\n"},
  };
  for (const Case& c : cases) {
    const Result result = Read(c.entries);
    EXPECT_EQ(result.code, c.code) << c.entries;
    // Only the end of the console text is compared, so a case can leave out the more specific
    // message printed before it.
    EXPECT_TRUE(result.console.ends_with(c.message)) << result.console;
  }
  // The code counts as value 1 and the name as value 2, which makes x the fourth value.
  EXPECT_NE(Read("1\n1 sand 25 x 0.0001 300\n").console.find("value 4, \"x\" is not a number"),
            std::string::npos);
  // 600 + 400 is exactly the limit of 1000 horizons and must still be read, while 600 + 401 is
  // refused above. The tables number 1001 because index 0 is filled as well.
  const Result largest = Read(
      "1\n5 loam MultipleHorizons { layers = 600 400; ksat = 1 1; theta_sat = 0.4 0.4; "
      "theta_res = 0 0; alpha = 1 1; Par_n = 2 2; thickness = 0.01 0.01; }\n");
  ASSERT_EQ(largest.code, 0) << largest.console;
  EXPECT_EQ(largest.table[1].horizonCount, 1000);
  EXPECT_EQ(largest.table[1].waterContentTables.size(), 1001u);
}

TEST(SoilTable, MissingSectionGives17) {
  std::ostringstream out;
  testing::TextControlObject reader(out, "[landuse_table]\n0\n");
  // EXPECT_THROW checks only the type of the exception. The inner try checks the value 17 and
  // throws again, so that the outer check still sees an int.
  EXPECT_THROW(
      {
        try {
          ReadSoilTable(reader, 1);
        } catch (int code) {
          EXPECT_EQ(code, 17);
          throw;
        }
      },
      int);
  EXPECT_EQ(out.str(), "error in control file, [soil_table](EOF)not found!\n");
}

TEST(SoilTable, LookupsOnTheTables) {
  const Result result = Read(
      "1\n5 loam MultipleHorizons { layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0.1;"
      " alpha = 1; Par_n = 2; thickness = 1; }\n");
  ASSERT_EQ(result.code, 0) << result.console;
  const soilrecord& loam = result.table[1];
  // The record has a single horizon, so index 1 is the horizon the lookups below are asked for.
  const auto& water = loam.waterContentTables[1];
  const auto& conductivity = loam.conductivityTables[1];
  // Table points are returned exactly; halfway between two points the mean.
  EXPECT_DOUBLE_EQ(SuctionFromTheta(loam, 1, water[12]), 0.1);
  // Contents halfway between points 12 and 13 give the mean of the suctions 0.1 and 0.15, so the
  // interpolation is linear in the water content.
  EXPECT_DOUBLE_EQ(SuctionFromTheta(loam, 1, (water[12] + water[13]) / 2), 0.125);
  // The residual content leads to the last table point, whose suction is 150.
  EXPECT_DOUBLE_EQ(SuctionFromTheta(loam, 1, 0.1), 150.0);
  EXPECT_EQ(SuctionFromTheta(loam, 1, 0.5), 0.0);  // wetter than saturation
  EXPECT_DOUBLE_EQ(ConductivityFromTheta(loam, 1, water[12]), conductivity[12]);
  EXPECT_EQ(ConductivityFromTheta(loam, 1, 0.1), 0.0);  // at the residual content
  EXPECT_EQ(ConductivityFromTheta(loam, 1, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(ThetaFromSuction(loam, 1, 0.1), water[12]);
  EXPECT_DOUBLE_EQ(ThetaFromSuction(loam, 1, 0.125), (water[12] + water[13]) / 2);
  // Suctions outside the table are held at its ends: beyond 150 the residual content 0.1 is
  // returned, below 0 the saturated content 0.4.
  EXPECT_EQ(ThetaFromSuction(loam, 1, 200), 0.1);
  EXPECT_EQ(ThetaFromSuction(loam, 1, -1), 0.4);
}

}  // namespace
}  // namespace quellix

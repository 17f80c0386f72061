// Lakes: lake cells, the level/volume table, levelling and the balance error of a still lake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_reader.h"
#include "routing/SP_class.h"
#include "routing/lake_table.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// A 3 x 3 grid of 1000 m cells, indexed from 1; subbasin code 10 (index 1), 20 (index 2).
class Grid {
 public:
  explicit Grid(float value) : cells(4, std::vector<float>(4, value)) {
    // rows points into cells: a Grid is never copied.
    for (auto& row : cells) rows.push_back(row.data());
  }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  float** get() { return rows.data(); }
  std::vector<std::vector<float>> cells;
  std::vector<float*> rows;
};

class Lakes : public ::testing::Test {
 protected:
  Lakes() {
    index.assign(21, 0);
    index[10] = 1;
    index[20] = 2;
  }
  // The lake's highest level (elevation + maximum ponding) is top at every lake cell.
  void SetCell(int row, int column, float elevationM, float top) {
    codes.cells[row][column] = 1;
    elevation.cells[row][column] = elevationM;
    maxPonding.cells[row][column] = (top - elevationM) * 1000;
  }
  // Builds the lake; returns the code thrown, 0 for none.
  int Init() {
    lake.Initialize(console, nullptr, 0, 10, nullptr, &index, nullptr, nullptr, 1, 20, 3, 3, 0,
                    0, 1000.0f, -9999.0f, 1);
    lake.reservoirnumber = 1;
    LakeGrids g;
    g.lakeCodes = codes.get();
    g.maxPonding = maxPonding.get();
    g.ponding = ponding.get();
    g.zoneGrid = zone.get();
    g.elevation = elevation.get();
    g.evaporation = zero.get();
    g.waterInput = zero.get();
    lake.SetLakeGrids(g);
    try {
      lake.InitLake();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // Sum over the lake cells of max(0, L - elevation) x cell area.
  double VolumeBelow(double L) const {
    double v = 0;
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 3; ++c) {
        if (codes.cells[r][c] == 1) v += std::max(0.0, L - elevation.cells[r][c]) * 1e6;
      }
    }
    return v;
  }

  testing::TempDir dir;
  testing::WorkingDirectory here{dir.path()};
  std::ostringstream console;
  zoneindex index;
  Grid codes{0}, maxPonding{0}, ponding{0}, zone{10}, elevation{90}, zero{0};
  SP_class lake;
};

TEST(LakeTable, SegmentsOfTheDepthRange) {
  struct Case {
    double R;
    int first, second, third;
  };
  const Case cases[] = {{3.5, 350, 0, 0}, {20, 400, 500, 120}, {5, 400, 50, 0}, {0.005, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.R);
    const LakeSegments s = SplitDepthRange(c.R);
    EXPECT_EQ(s.count[0], c.first);
    EXPECT_EQ(s.count[1], c.second);
    EXPECT_EQ(s.count[2], c.third);
  }
}

// Cells on a diagonal from the upper right to the lower left, all reaching 105 m.
TEST_F(Lakes, TableOfADiagonalLakeAgainstTheVolumeOfItsCells) {
  SetCell(1, 3, 100, 105);
  SetCell(2, 2, 101, 105);
  SetCell(3, 1, 102.5f, 105);
  ASSERT_EQ(Init(), 0) << console.str();
  const int* rect = lake.rectangle();
  EXPECT_EQ(rect[0], 1);
  EXPECT_EQ(rect[1], 1);
  EXPECT_EQ(rect[2], 3);
  EXPECT_EQ(rect[3], 3);
  ASSERT_EQ(lake.levels().size(), 450u);  // 5 m: 400 steps of 0.01 m, 50 of 0.02 m
  EXPECT_DOUBLE_EQ(lake.levels()[0], 105);
  for (std::size_t m = 0; m < lake.levels().size(); ++m) {
    EXPECT_NEAR(lake.volumes()[m], VolumeBelow(lake.levels()[m]), 1e-3);
  }
  const std::vector<std::string> lines = testing::SplitLines(testing::ReadFile("W_V_Table_01.dat"));
  ASSERT_EQ(lines.size(), 452u);
  EXPECT_EQ(lines[0], "waterlevel-volume-table lake 1");
  EXPECT_EQ(lines[1], "Level[m a.s.l.]\tVolume[m^3]");
  EXPECT_EQ(lines[2], "105\t1.15e+07");
  // A volume above the first entry extrapolates through the first interval.
  const double dV = lake.volumes()[0] - lake.volumes()[1];
  EXPECT_NEAR(lake.VolumeToLevel(lake.volumes()[0] + dV), 105.01, 1e-9);
  EXPECT_NEAR(lake.LevelToVolume(104.005), VolumeBelow(104.005), 1e-3);
}

TEST_F(Lakes, SetUpFaults) {
  struct Case {
    float secondTop;  // highest level of the second cell; the first reaches 100 m
    int secondZone;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {100.005f, 10, 0, ""},
      {100.02f, 10, 213, "All Cells for a lake must have the same Altitude value for DEM + MAXPOND"},
      {100, 20, 224, " Lake 1 must be located completely within subbasin 10."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    console.str("");
    SetCell(1, 1, 95, 100);
    SetCell(2, 2, 96, c.secondTop);
    zone.cells[2][2] = static_cast<float>(c.secondZone);
    EXPECT_EQ(Init(), c.code);
    EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
  }
  // A lake code without cells, and a depth range below 0.02 m.
  for (auto& row : codes.cells) std::fill(row.begin(), row.end(), 0.0f);
  EXPECT_EQ(Init(), 213);
  SetCell(1, 1, 99.99f, 100);
  EXPECT_EQ(Init(), 213);
  EXPECT_NE(console.str().find("Error in initialization for lake 1."), std::string::npos);
}

TEST_F(Lakes, LevellingGivesOneSurfaceAndAStillLakeKeepsItsVolume) {
  SetCell(1, 3, 100, 105);
  SetCell(2, 2, 101, 105);
  SetCell(3, 1, 102.5f, 105);
  ASSERT_EQ(Init(), 0);
  TextReader rules("[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n");
  lake.ReadRuleTable(rules);
  const double V0 = 2.5e6;
  lake.content[0] = V0;
  lake.SetPondingFromLevel(V0);
  const double L = lake.VolumeToLevel(V0);
  EXPECT_GT(L, 101);
  EXPECT_LT(L, 102.5);
  EXPECT_NEAR(ponding.cells[1][3] / 1000.0 + 100, L, 1e-4);
  EXPECT_NEAR(ponding.cells[2][2] / 1000.0 + 101, L, 1e-4);
  EXPECT_EQ(ponding.cells[3][1], 0);
  const float noInflow[1] = {0};
  for (int step = 0; step < 3; ++step) {
    lake.ComputeBalance(60, 0, 0, nullptr, noInflow, 2000, 1, 1, step);
    EXPECT_EQ(lake.lakeArea(), 2e6);
    // Within what the table's 0.01 m steps can hold over the lake area.
    EXPECT_LT(std::fabs(lake.term(kErr).m3), 0.01 * 2e6);
    EXPECT_NEAR(lake.content[0], V0, 0.01 * 2e6);
  }
}

}  // namespace
}  // namespace quellix

/*
 * Checks the blending of regression regions, first as plain functions of distances, then as whole
 * grids made by CreateRegionGrids. The fixture tests go through Build, which writes a control file
 * and a zone grid into a temporary folder and adds the region grid, and then through CodeOf, which
 * turns a thrown int into a return value. Results are read back by grid name, from the shared
 * table or from the files written beside the region grid. A further Build replaces the table and
 * clears the console text, so an earlier object has to be read before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "control/region_weights.h"
#include "tests/grid_fixtures.h"

namespace quellix {
namespace {

using testing::BinaryGrid;
using testing::GridObject;

// In the zone grid this value marks a cell outside the domain. The result grids must carry it in
// the same cells.
constexpr float N = -9999.0f;

// Reference values of the cosine blend, computed independently (Python, double precision).
TEST(RegionWeightKernels, ThreeRegionBlend) {
  // All three distances are in cells. The weights of a case add up to 1.
  struct Case {
    double second, third, transition;
    double own, secondWeight, thirdWeight;
  };
  const Case cases[] = {
      {1, 1, 2, 0.6869562088458603, 0.15652189557706994, 0.15652189557706975},
      {1, 2, 2, 0.7357388503228837, 0.16763694398469497, 0.09662420569242136},
      {1, 2, 3, 0.6266666648515152, 0.2266666673267217, 0.14666666782176307},
      // Every term vanishes (transition distance below one cell): the own region takes all.
      {1, 1, 0.5, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const regionweights w = ThreeRegionWeights(c.second, c.third, c.transition);
    EXPECT_NEAR(w.own, c.own, 1e-6);
    EXPECT_NEAR(w.second, c.secondWeight, 1e-6);
    EXPECT_NEAR(w.third, c.thirdWeight, 1e-6);
  }
  // The own weight is 0.5 at distance 0, 0.75 half way through the transition and 1 from its end
  // on. These values are exact in a float, so they are compared without a tolerance.
  EXPECT_EQ(OwnRegionWeight(1, 2), 0.75f);
  EXPECT_EQ(OwnRegionWeight(2, 2), 1.0f);
  EXPECT_EQ(OwnRegionWeight(0, 2), 0.5f);
  EXPECT_EQ(OwnRegionWeight(9, 2), 1.0f);
}

class RegionGridTest : public ::testing::Test {
 protected:
  // Zone grid of rows x columns cells of 10 m (nodata where zones holds N), `regression_regions`
  // from regions, and [region_transition_distance] with distance (none when empty).
  std::unique_ptr<GridObject> Build(int columns, int rows, const std::vector<float>& zones,
                                    const std::vector<float>& regions,
                                    const std::string& distance,
                                    const std::string& regionFile = "regions.grd") {
    // A fresh table for each object, so that grids of an earlier Build in the same test cannot be
    // found by name.
    GridTable fresh;
    table = std::move(fresh);
    // Without a distance the file still holds another section, which makes the missing one the
    // single reason for a failure.
    const std::string control =
        distance.empty() ? "[variable_grids]\n0\n"
                         : "[region_transition_distance]\n" + distance + " m\n";
    int code = -1;
    auto object =
        std::make_unique<GridObject>(code, out, dir.Write("run.cntrl", control), table);
    EXPECT_EQ(code, 0);
    object->LoadZones(dir.Write("zones.grd", BinaryGrid({columns, rows, 0, 0, 10, N}, zones)));
    if (!regions.empty()) object->AddUserGrid("regression_regions", dir.File(regionFile), regions);
    // Drops what construction and loading printed, so that tests see the messages of
    // CreateRegionGrids alone.
    out.str("");
    return object;
  }
  // Index 0 means that no grid has the name. The check then fails and an empty vector goes back
  // instead of a read from entry 0.
  std::vector<float> Values(GridObject& object, const char* name) {
    const int index = object.FindGrid(name);
    EXPECT_NE(index, 0) << name;
    return index != 0 ? object.GridValues(index) : std::vector<float>{};
  }
  // CreateRegionGrids reports errors by throwing an int. 0 stands for a run without a throw.
  static int CodeOf(GridObject& object) {
    try {
      object.CreateRegionGrids();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

// Two strips of three columns, transition distance 20 m = 2 cells; one nodata cell.
TEST_F(RegionGridTest, TwoStrips) {
  const std::vector<float> zones = {1, 1, 1, 1, 1, 1,  //
                                    1, 1, 1, 1, 1, N};
  const std::vector<float> regions = {1, 1, 1, 2, 2, 2,  //
                                      1, 1, 1, 2, 2, 2};
  auto object = Build(6, 2, zones, regions, "20");
  // Taken before the call, because the new grids must fill the table from the first free entry in
  // the order checked below.
  const int first = table.FirstFree();
  const int owned = object->OwnedGridCount();
  ASSERT_EQ(CodeOf(*object), 0);

  const std::string path = dir.File("regions.grd");
  EXPECT_EQ(out.str(),
            "ranking regions from " + path + " for defaults\ngenerating region weight grids\n..\n");
  EXPECT_EQ(table[first].grid_name, "regression_weights1");
  EXPECT_EQ(table[first + 1].grid_name, "regression_regions2");
  EXPECT_EQ(table[first + 2].grid_name, "regression_weights2");
  EXPECT_EQ(object->FindGrid("regression_regions3"), 0);
  EXPECT_EQ(object->OwnedGridCount(), owned + 3);

  // Distance 1 to the other region gives 0.75, distance 2 gives 1, beyond no second region.
  EXPECT_EQ(Values(*object, "regression_weights1"), (std::vector<float>{1, 1, 0.75f, 0.75f, 1, 1,
                                                                        1, 1, 0.75f, 0.75f, 1, N}));
  // The complement of the first weight in each cell of the domain.
  EXPECT_EQ(Values(*object, "regression_weights2"), (std::vector<float>{0, 0, 0.25f, 0.25f, 0, 0,
                                                                        0, 0, 0.25f, 0.25f, 0, N}));
  // Columns 2 and 5 lie at distance 2: their own region already weighs 1, yet the other region is
  // still named. Columns 1 and 6 lie at distance 3 and hold 0.
  EXPECT_EQ(Values(*object, "regression_regions2"), (std::vector<float>{0, 2, 2, 1, 1, 0,  //
                                                                        0, 2, 2, 1, 1, N}));
  // The input grid is changed as well: the region code of the cell without a zone becomes nodata.
  EXPECT_EQ(Values(*object, "regression_regions"), (std::vector<float>{1, 1, 1, 2, 2, 2,  //
                                                                       1, 1, 1, 2, 2, N}));
  EXPECT_DOUBLE_EQ(object->TransitionDistance(), 20);

  EXPECT_EQ(object->RegionCount(), 2);
  EXPECT_EQ(object->LargestRegionCode(), 2);
  EXPECT_EQ(object->RegionCodes(), (zoneindex{0, 1, 2}));
  const auto& records = object->Regions();
  // Records are counted from 1, so two regions need three entries.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_DOUBLE_EQ(records[1].meanRow, 1.5);
  EXPECT_DOUBLE_EQ(records[1].meanColumn, 2);
  EXPECT_EQ(records[1].row, 1);
  EXPECT_EQ(records[1].column, 2);
  EXPECT_EQ(records[1].cellCount, 6);
  // The nodata cell is left out of the means: the rows give (3 * 1 + 2 * 2) / 5 = 1.4, the columns
  // (4 + 5 + 6 + 4 + 5) / 5 = 4.8. The centre column drops the fraction and is 4.
  EXPECT_DOUBLE_EQ(records[2].meanRow, 1.4);
  EXPECT_DOUBLE_EQ(records[2].meanColumn, 4.8);
  EXPECT_EQ(records[2].column, 4);
  EXPECT_EQ(records[2].cellCount, 5);

  for (const char* file : {"regions.$w1", "regions.$r2", "regions.$w2"}) {
    const testing::gridfile written = testing::ReadBinaryGridFile(dir.File(file));
    EXPECT_EQ(written.values.size(), 12u) << file;
  }
  EXPECT_EQ(testing::ReadBinaryGridFile(dir.File("regions.$w1")).values,
            Values(*object, "regression_weights1"));
}

// A corner neighbour is at distance 1 as well; a transition distance of 0 counts as 0.01 m.
TEST_F(RegionGridTest, CornerNeighbourAndZeroDistance) {
  const std::vector<float> zones(9, 1);
  const std::vector<float> regions = {1, 1, 1,  //
                                      1, 1, 1,  //
                                      1, 1, 2};
  auto object = Build(3, 3, zones, regions, "20");
  ASSERT_EQ(CodeOf(*object), 0);
  const std::vector<float> weights = Values(*object, "regression_weights1");
  EXPECT_EQ(weights[4], 0.75f);  // (2, 2), diagonal to (3, 3)
  EXPECT_EQ(weights[0], 1.0f);   // (1, 1): (3, 3) lies beyond the transition distance
  EXPECT_EQ(weights[8], 0.75f);

  auto zero = Build(3, 3, zones, regions, "0");
  ASSERT_EQ(CodeOf(*zero), 0);
  EXPECT_DOUBLE_EQ(zero->TransitionDistance(), 0.01);
  // 0.01 m is a thousandth of a 10 m cell, so no neighbour lies within reach: the own region takes
  // the full weight and no second region is named.
  EXPECT_EQ(Values(*zero, "regression_weights1"), std::vector<float>(9, 1));
  EXPECT_EQ(Values(*zero, "regression_regions2"), std::vector<float>(9, 0));
}

TEST_F(RegionGridTest, OneRegion) {
  // The region file has no extension here, which changes the names of the written files: the
  // weights go to regions.$rw1 instead of regions.$w1.
  auto object = Build(2, 2, {1, 1, N, 1}, {4, 4, 0, 4}, "50", "regions");
  ASSERT_EQ(CodeOf(*object), 0);
  EXPECT_EQ(Values(*object, "regression_weights1"), (std::vector<float>{1, 1, N, 1}));
  EXPECT_EQ(object->FindGrid("regression_regions2"), 0);
  EXPECT_EQ(object->FindGrid("regression_weights2"), 0);
  // The region value of a cell outside the domain becomes nodata.
  EXPECT_EQ(Values(*object, "regression_regions"), (std::vector<float>{4, 4, N, 4}));
  EXPECT_TRUE(std::filesystem::exists(dir.File("regions.$rw1")));
  // The list is indexed by region code and gives the record number, so code 4 leads to record 1
  // and the codes below it to 0.
  EXPECT_EQ(object->RegionCodes(), (zoneindex{0, 0, 0, 0, 1}));
}

// A region of 1700 x 1700 cells: the sums of its row indices pass the int range.
TEST_F(RegionGridTest, MeanCellOfALargeRegion) {
  // The row indices add up to 1700 * (1700 * 1701 / 2) = 2457945000, above the int limit of
  // 2147483647. The mean is (1 + 1700) / 2 = 850.5, and the centre cell drops the half.
  const int size = 1700;
  const std::vector<float> ones(static_cast<std::size_t>(size) * size, 1.0f);
  auto object = Build(size, size, ones, std::vector<float>(ones.size(), 3.0f), "50");
  ASSERT_EQ(CodeOf(*object), 0);
  const regionrecord& region = object->Regions()[1];
  EXPECT_DOUBLE_EQ(region.meanRow, 850.5);
  EXPECT_DOUBLE_EQ(region.meanColumn, 850.5);
  EXPECT_EQ(region.row, 850);
  EXPECT_EQ(region.column, 850);
}

// Three regions in a row, 2 cells transition: the blend; four regions: the nearer fourth one
// replaces the second region of the cell.
TEST_F(RegionGridTest, ThreeAndFourRegions) {
  auto three = Build(3, 1, {1, 1, 1}, {2, 1, 3}, "20");
  ASSERT_EQ(CodeOf(*three), 0);
  const std::vector<float> w1 = Values(*three, "regression_weights1");
  const std::vector<float> w2 = Values(*three, "regression_weights2");
  const std::vector<float> w3 = Values(*three, "regression_weights3");
  EXPECT_EQ(Values(*three, "regression_regions2"), (std::vector<float>{1, 2, 2}));
  EXPECT_EQ(Values(*three, "regression_regions3"), (std::vector<float>{3, 3, 1}));
  // The second and third places are not sorted by distance. Cell 3 names region 2, two cells away,
  // as its second and region 1, one cell away, as its third, so its last two weights are those of
  // cell 1 exchanged. The middle cell has both neighbours at distance 1 and splits the rest
  // evenly.
  const double expected[3][3] = {{0.7357388503228837, 0.16763694398469497, 0.09662420569242136},
                                 {0.6869562088458603, 0.15652189557706994, 0.15652189557706975},
                                 {0.7357388503228837, 0.09662420569242136, 0.16763694398469497}};
  for (int col = 0; col < 3; ++col) {
    SCOPED_TRACE(col + 1);
    EXPECT_NEAR(w1[col], expected[col][0], 1e-6);
    EXPECT_NEAR(w2[col], expected[col][1], 1e-6);
    EXPECT_NEAR(w3[col], expected[col][2], 1e-6);
    EXPECT_NEAR(w1[col] + w2[col] + w3[col], 1.0, 1e-6);
  }
  for (const char* file : {"regions.$w1", "regions.$r2", "regions.$w2", "regions.$r3",
                           "regions.$w3"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(file))) << file;
  }

  auto four = Build(4, 1, {1, 1, 1, 1}, {1, 2, 3, 4}, "30");
  ASSERT_EQ(CodeOf(*four), 0);
  // Seen from cell 4, regions 3, 2 and 1 lie at distances 1, 2 and 3. Region 1 is the farthest and
  // gives up the second place to region 3, while region 2 stays third.
  EXPECT_EQ(Values(*four, "regression_regions2")[3], 3);
  EXPECT_EQ(Values(*four, "regression_regions3")[3], 2);
  // The same numbers as the kernel case with distances 1 and 2 and a transition of 3 cells, here
  // 30 m.
  EXPECT_NEAR(Values(*four, "regression_weights1")[3], 0.6266666648515152, 1e-6);
  EXPECT_NEAR(Values(*four, "regression_weights2")[3], 0.2266666673267217, 1e-6);
  // Cell 1 keeps the two nearest: the fourth region is farther than both.
  EXPECT_EQ(Values(*four, "regression_regions2")[0], 2);
  EXPECT_EQ(Values(*four, "regression_regions3")[0], 3);
}

TEST_F(RegionGridTest, RefusedRegionGrids) {
  std::vector<float> thirty;
  for (int code = 1; code <= 30; ++code) thirty.push_back(static_cast<float>(code));
  std::vector<float> thirtyOne = thirty;
  thirtyOne.push_back(31);
  struct Case {
    const char* what;
    std::vector<float> zones, regions;
    std::string distance;
    int code;
    std::string message;  // end of the console text; the file name follows "in "
  };
  const std::string path = dir.File("regions.grd");
  const std::string invalid =
      "invalid region code in " + path + "!\n (codes has to be between 1 and 32767)!\n";
  // The limits are tried from both sides: 30 regions pass and 31 do not, and 32768 is one above
  // the largest code. A code of 0 is refused inside the domain but accepted in a cell without a
  // zone.
  const Case cases[] = {
      {"30 regions", std::vector<float>(30, 1), thirty, "10", 0, ".\n"},
      {"31 regions", std::vector<float>(31, 1), thirtyOne, "10", 4,
       "too much zones in " + path + ", (max. 30)!\n"},
      {"region 0", {1, 1}, {1, 0}, "10", 3, invalid},
      {"region -0.6", {1, 1}, {1, -0.6f}, "10", 3, invalid},
      {"region 32768", {1, 1}, {1, 32768}, "10", 3, invalid},
      {"nodata region in the domain", {1, 1}, {1, N}, "10", 3, invalid},
      {"region 0 outside the domain", {1, N}, {1, 0}, "10", 0, ".\n"},
      {"no transition distance", {1, 1}, {1, 2}, "", 17,
       "error in control file, [region_transition_distance](EOF)not found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto object = Build(static_cast<int>(c.zones.size()), 1, c.zones, c.regions, c.distance);
    EXPECT_EQ(CodeOf(*object), c.code);
    // The ranking message may come first, so the end of the text is compared and not the whole.
    EXPECT_TRUE(out.str().ends_with(c.message)) << out.str();
  }
}

// The control file has no transition distance either, yet error 17 must not appear: without a
// region grid the call returns before it needs one, prints nothing and adds no grid.
TEST_F(RegionGridTest, NothingWithoutARegionGrid) {
  auto object = Build(2, 1, {1, 1}, {}, "");
  const int owned = object->OwnedGridCount();
  ASSERT_EQ(CodeOf(*object), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(object->OwnedGridCount(), owned);
  EXPECT_EQ(object->RegionCount(), 0);
  EXPECT_EQ(object->FindGrid("regression_weights1"), 0);
}

}  // namespace
}  // namespace quellix

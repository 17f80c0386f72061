/*
 * Checks how grids of cell sizes, relative cell areas and coordinates are made from a zone grid,
 * and how their file names are derived. The fixture writes a binary zone grid to a temporary
 * directory and loads it into a new grid object; the tests then add given grids, have the missing
 * ones created and compare values, console text and files. Cell size grids are created before
 * coordinate grids, since the coordinates are summed from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "control/derived_names.h"
#include "tests/grid_fixtures.h"

namespace quellix {
namespace {

using testing::BinaryGrid;
using testing::GridObject;

constexpr float N = -9999.0f;

// The extension is looked for after the last slash or backslash, so the dot of run.1 is left
// alone, and it starts at the last dot there: zones.v2.grd keeps .v2. An empty withoutExtension
// means that the suffix serves names without extension too; otherwise regions takes .$rw1 and
// regions.grd takes .$w1.
TEST(DerivedGridName, ExtensionOfTheFilePartReplaced) {
  struct Case {
    const char* source;
    const char* suffix;
    const char* withoutExtension;
    const char* expected;
  };
  const Case cases[] = {
      {"zones.grd", ".$csx", "", "zones.$csx"},
      {"zones", ".$cx", "", "zones.$cx"},
      {"grids/zones.v2.grd", ".$csy", "", "grids/zones.v2.$csy"},
      {"/data/run.1/zones", ".$csx", "", "/data/run.1/zones.$csx"},
      {"/data/run.1/zones.grd", ".$csx", "", "/data/run.1/zones.$csx"},
      {"d:\\data\\run.1\\zones", ".$rca", "", "d:\\data\\run.1\\zones.$rca"},
      {"d:\\data\\run.1\\zones.asc", ".$rca", "", "d:\\data\\run.1\\zones.$rca"},
      {"./zones", ".$cy", "", "./zones.$cy"},
      {"regions", ".$w1", ".$rw1", "regions.$rw1"},
      {"regions.grd", ".$w1", ".$rw1", "regions.$w1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DerivedGridName(c.source, c.suffix, c.withoutExtension), c.expected) << c.source;
  }
}

class CellSizeTest : public ::testing::Test {
 protected:
  std::unique_ptr<GridObject> Build(const std::string& zoneFile, const testing::gridgeometry& g,
                                    const std::vector<float>& zones) {
    // A new table drops the entries of the case before. That case's object was given the same
    // table and must be gone by now; in the loop below it ends with its pass.
    GridTable fresh;
    table = std::move(fresh);
    int code = -1;
    auto object = std::make_unique<GridObject>(code, out, dir.File("run.cntrl"), table);
    EXPECT_EQ(code, 0);
    object->LoadZones(dir.Write(zoneFile, BinaryGrid(g, zones)));
    // Drops what construction and loading printed, so the tests compare the text of the grid
    // creation alone.
    out.str("");
    return object;
  }
  std::vector<float> Values(GridObject& object, const char* name) {
    // Index 0 means not found; the empty vector then fails the caller's comparison without reading
    // an entry.
    const int index = object.FindGrid(name);
    EXPECT_NE(index, 0) << name;
    return index != 0 ? object.GridValues(index) : std::vector<float>{};
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

// One domain cell and one nodata cell, cell size 100; given grids hold 7 on the nodata cell.
TEST_F(CellSizeTest, CombinationsOfGivenAndCreatedGrids) {
  struct Case {
    const char* what;
    std::optional<float> x, y, area;  // given values of the domain cell
    float expectedX, expectedY, expectedArea;
    int code;
    bool warning;
  };
  // The relative area is x times y over the mean cell area, here 100 * 100 = 10000. Area 0.25
  // alone gives a square with sides 100 * sqrt(0.25) = 50; x 50 with area 2 gives y = 2 * 10000 /
  // 50 = 400; x 50 alone takes y = 100 and area 5000 / 10000 = 0.5. Three given values stay as
  // they are.
  const Case cases[] = {
      {"none given", {}, {}, {}, 100, 100, 1, 0, false},
      {"area given", {}, {}, 0.25f, 50, 50, 0.25f, 0, false},
      {"both sizes given", 50, 200, {}, 50, 200, 1, 0, false},
      {"all given, area too large", 100, 100, 1.5f, 100, 100, 1.5f, 0, true},
      {"all given, area smaller", 100, 100, 0.5f, 100, 100, 0.5f, 0, false},
      {"x and area given", 50, {}, 2, 50, 400, 2, 0, false},
      {"y and area given", {}, 25, 0.5f, 200, 25, 0.5f, 0, false},
      {"only x given", 50, {}, {}, 50, 100, 0.5f, 0, false},
      {"only y given", {}, 300, {}, 100, 300, 3, 0, false},
      {"x zero", 0, {}, 1, 0, 0, 0, 64, false},
      {"x zero with y", 0, 5, {}, 0, 0, 0, 64, false},
      {"y zero, x created", {}, 0, 1, 0, 0, 0, 64, false},
      {"only y given, zero", {}, 0, {}, 0, 0, 0, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto object = Build("zones.grd", {2, 1, 0, 0, 100, N}, {1, N});
    if (c.x) object->AddUserGrid("CellSizeX", "x.grd", {*c.x, 7});
    if (c.y) object->AddUserGrid("CellSizeY", "y.grd", {*c.y, 7});
    if (c.area) object->AddUserGrid("RelCellArea", "rca.grd", {*c.area, 7});
    int code = 0;
    try {
      object->CreateCellSizeGrids();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    std::string expectedText = "Checking cell sizes for variable Cells...\n";
    if (c.code == 64) {
      expectedText += c.x && *c.x == 0
                          ? "cell size in x direction is zero at row 1, column 1,\nread from file "
                            "x.grd\n"
                          : "cell size in y direction is zero at row 1, column 1,\nread from file "
                            "y.grd\n";
      EXPECT_EQ(out.str(), expectedText);
      // This also skips the removals below; the cases with code 64 stand last, so no existence
      // check follows them.
      continue;
    }
    if (c.warning) {
      expectedText +=
          "Cell size Y (100, from y.grd) times\ncell size X (100, from x.grd) \ndivided by the "
          "mean cell area is 1 and differs from \nthe relative grid cell size 1.5 (from "
          "rca.grd) by more than 0.001%%\n";
    }
    EXPECT_EQ(out.str(), expectedText);
    EXPECT_EQ(Values(*object, "CellSizeX"), (std::vector<float>{c.expectedX, N}));
    EXPECT_EQ(Values(*object, "CellSizeY"), (std::vector<float>{c.expectedY, N}));
    EXPECT_EQ(Values(*object, "RelCellArea"), (std::vector<float>{c.expectedArea, N}));
    // Only the created grids are written.
    EXPECT_EQ(std::filesystem::exists(dir.File("zones.$csx")), !c.x);
    EXPECT_EQ(std::filesystem::exists(dir.File("zones.$csy")), !c.y);
    EXPECT_EQ(std::filesystem::exists(dir.File("zones.$rca")), !c.area);
    // The directory serves all cases of this test, so a file left here would upset the next
    // existence check. Removing a file that does not exist is no error.
    std::filesystem::remove(dir.File("zones.$csx"));
    std::filesystem::remove(dir.File("zones.$csy"));
    std::filesystem::remove(dir.File("zones.$rca"));
  }
}

// Without any given grid: the five grids are registered in order and written next to the zone
// grid file "zones" (no extension).
TEST_F(CellSizeTest, CreatedGridsAreWrittenOnce) {
  auto object = Build("zones", {2, 2, 1000, 5000, 25, N}, {1, 1, N, 2});
  const int first = table.FirstFree();
  object->CreateCellSizeGrids();
  object->CreateCoordinateGrids();
  const char* names[] = {"CellSizeX", "CellSizeY", "RelCellArea", "CoordX", "CoordY"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(table[first + k].grid_name, names[k]);
  EXPECT_EQ(object->OwnedGridCount(), 5);

  struct Expected {
    const char* file;
    std::vector<float> values;
  };
  // Row 1 is the upper row: its lower-left corners lie one cell size above the grid's corner, 5000
  // + 25 = 5025. Column 2 starts at 1000 + 25 = 1025.
  const Expected files[] = {
      {"zones.$csx", {25, 25, N, 25}},
      {"zones.$csy", {25, 25, N, 25}},
      {"zones.$rca", {1, 1, N, 1}},
      {"zones.$cx", {1000, 1025, N, 1025}},
      {"zones.$cy", {5025, 5025, N, 5000}},
  };
  for (const Expected& file : files) {
    SCOPED_TRACE(file.file);
    const testing::gridfile written = testing::ReadBinaryGridFile(dir.File(file.file));
    ASSERT_EQ(written.header.size(), 12u);
    EXPECT_EQ(std::vector<float>(written.header.begin(), written.header.begin() + 6),
              (std::vector<float>{2, 2, 1000, 5000, 25, N}));
    EXPECT_EQ(written.header[6], 3);  // valid cells
    EXPECT_EQ(written.values, file.values);
  }
}

// 3 x 4 with given cell sizes: lower-left corners summed from the real sizes.
TEST_F(CellSizeTest, CoordinatesFollowTheRealCellSizes) {
  auto object = Build("zones.grd", {4, 3, 1000, 5000, 10, N},
                      {1, 1, 1, N,  //
                       1, 1, 1, 1,  //
                       N, 1, 1, 1});
  // The 30 and the 40 in column 1 of row 3 lie on nodata cells and must not enter a result. In row
  // 3, x therefore starts at column 2 with the regular 1000 + 10 = 1010, and the size 20 leads to
  // 1030.
  object->AddUserGrid("CellSizeX", "x.grd", {8, 12, 10, 30,  //
                                             10, 5, 15, 10,  //
                                             40, 20, 10, 10});
  object->AddUserGrid("CellSizeY", "y.grd", {10, 10, 10, 30,  //
                                             6, 8, 10, 12,    //
                                             40, 14, 9, 11});
  object->CreateCellSizeGrids();
  object->CreateCoordinateGrids();

  EXPECT_EQ(Values(*object, "RelCellArea"), (std::vector<float>{0.8f, 1.2f, 1, N,       //
                                                                0.6f, 0.4f, 1.5f, 1.2f,  //
                                                                N, 2.8f, 0.9f, 1.1f}));
  // x: each row from the left edge (the last row from its first domain cell) plus the sizes of
  // the cells to the left; y: column 1 and the last row regular, otherwise the corner of the
  // cell below plus its size.
  EXPECT_EQ(Values(*object, "CoordX"), (std::vector<float>{1000, 1008, 1020, N,    //
                                                           1000, 1010, 1015, 1030,  //
                                                           N, 1010, 1030, 1040}));
  // Column 2 from below: 5000, then 5000 + 14 = 5014, then 5014 + 8 = 5022. Column 1 counts with
  // the regular 10 instead, giving 5010 and 5020.
  EXPECT_EQ(Values(*object, "CoordY"), (std::vector<float>{5020, 5022, 5019, N,    //
                                                           5010, 5014, 5009, 5011,  //
                                                           N, 5000, 5000, 5000}));
}

}  // namespace
}  // namespace quellix

/*
 * Writes small zone grids to files, runs them through a GridObject and checks the ranked zones,
 * the printed text and the int codes thrown. LoadZones reads and ranks in one call; ReadZones
 * followed by RankZones does it in two, which lets a test supply relative cell areas. Ranking
 * leaves a zone list sorted by code, a table from code to list position and the first and last
 * zone column of each row. The fixture owns the table and the stream that the object works on, so
 * tests that loop over cases empty the table before each Build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sstream>

#include "framework/run_files/interrupt.h"
#include "tests/grid_fixtures.h"

namespace quellix {
namespace {

using testing::AsciiGrid;
using testing::BinaryGrid;
using testing::gridgeometry;
using testing::GridObject;

constexpr float N = -9999.0f;

class ZoneGridTest : public ::testing::Test {
 protected:
  // The code starts at -1, so the check for 0 also shows that the constructor set it. Clearing the
  // stream afterwards lets tests compare the whole output with what the later calls print. EXPECT
  // is needed here because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<GridObject> Build() {
    int code = -1;
    auto object = std::make_unique<GridObject>(code, out, dir.File("run.cntrl"), table);
    EXPECT_EQ(code, 0);
    out.str("");
    return object;
  }
  // The code thrown by LoadZones, 0 when none.
  int LoadCode(GridObject& object, const std::string& path) {
    // Only an int is caught; an exception of another type leaves the helper and fails the test.
    try {
      object.LoadZones(path);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // Members outlive the object, which is a local of the test body. They are new for each test but
  // shared by all passes of a loop inside one.
  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

TEST_F(ZoneGridTest, TwoByTwoGridGivesTwoZones) {
  auto object = Build();
  // The geometry is columns, rows, lower left x and y, cell size and nodata; cells follow row by
  // row, here 3 1 and then nodata 3.
  const std::string path = dir.Write("zones.grd", BinaryGrid({2, 2, 0, 0, 1, N}, {3, 1, N, 3}));
  object->LoadZones(path);

  EXPECT_EQ(out.str(), "ranking zones from " + path + " for defaults\n");
  EXPECT_EQ(object->ZoneCount(), 2);
  EXPECT_EQ(object->LargestZoneCode(), 3);
  const auto& zones = object->Zones();
  // Two zones plus element 0, which holds totals; zones count from 1.
  ASSERT_EQ(zones.size(), 3u);
  // Code 1 comes first although the file starts with a 3: the order is by code, not by appearance.
  EXPECT_EQ(zones[1].zonenwert, 1);
  EXPECT_EQ(zones[1].sx, 1);
  EXPECT_EQ(zones[1].n, 1);
  EXPECT_EQ(zones[1].RelCellSum, 1);
  EXPECT_DOUBLE_EQ(zones[1].rel, 1.0 / 3.0);
  EXPECT_EQ(zones[2].zonenwert, 3);
  EXPECT_EQ(zones[2].sx, 2);
  EXPECT_EQ(zones[2].n, 2);
  EXPECT_DOUBLE_EQ(zones[2].rel, 2.0 / 3.0);
  // Element 0: total area 3 cells of 1 m2, in km2.
  EXPECT_EQ(zones[0].n, 0);
  EXPECT_EQ(zones[0].sx, 0);
  EXPECT_DOUBLE_EQ(zones[0].rel, 3e-6);
  // Indexed by code up to the largest, 3: code 1 is zone 1, code 3 is zone 2, and 0 marks codes
  // that do not occur.
  EXPECT_EQ(object->ZoneCodes(), (zoneindex{0, 1, 0, 2}));
  const auto& extents = object->RowExtents();
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(extents[1].first, 1);
  EXPECT_EQ(extents[1].last, 2);
  // Row 2 starts with nodata, so its extent shrinks to column 2.
  EXPECT_EQ(extents[2].first, 2);
  EXPECT_EQ(extents[2].last, 2);
}

// 4 x 5 with a row of nodata, code 0, a zone whose first cell is 4.6 (code 5) and relative cell
// areas; the same grid as an ASCII and as a binary file.
TEST_F(ZoneGridTest, FourByFiveGridInBothFormats) {
  // Both corner coordinates are fractions a float holds exactly, so they can be compared with ==
  // after reading.
  const gridgeometry geometry{5, 4, 1000.5f, 2000.25f, 10, N};
  const std::vector<float> values = {N,    N, 2, 2, 7,  //
                                     0,    2, 2, 7, 7,  //
                                     N,    N, N, N, N,  //
                                     4.6f, 0, N, 7, 5};
  const std::vector<float> areas = {N, N, 1, 0.5f, 2,     //
                                    1, 1, 1, 1,    0.5f,  //
                                    N, N, N, N,    N,     //
                                    2, 1, N, 1,    1};
  for (const bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "ascii" : "binary");
    GridTable fresh;
    // The previous pass's object is already destroyed here, so nothing still uses the zones being
    // dropped.
    table = std::move(fresh);
    auto object = Build();
    const std::string path =
        dir.Write(ascii ? "zones.asc" : "zones.grd",
                  ascii ? AsciiGrid(geometry, values) : BinaryGrid(geometry, values));
    object->ReadZones(path);
    EXPECT_EQ(object->Columns(), 5);
    EXPECT_EQ(object->Rows(), 4);
    EXPECT_EQ(object->XLowerLeft(), 1000.5f);
    EXPECT_EQ(object->YLowerLeft(), 2000.25f);
    EXPECT_EQ(object->CellSize(), 10.0f);
    EXPECT_EQ(object->Nodata(), N);
    // Reading keeps the cell values as they are: 4.6 stays 4.6 and is rounded only to find its
    // code.
    EXPECT_EQ(object->GridValues(1), values);

    Matrix<float> relativeArea = object->matrix(1, 4, 1, 5);
    for (int row = 1; row <= 4; ++row) {
      // The matrix counts from 1 and the vector from 0: row 4, column 1 takes areas[15], the 2
      // that belongs to the 4.6 cell.
      for (int col = 1; col <= 5; ++col) relativeArea[row][col] = areas[(row - 1) * 5 + col - 1];
    }
    object->RankZones(&table, relativeArea.rows(), 5, 4, N);

    struct Expected {
      double code, n, sx;
    };
    // n sums the relative areas and sx counts the cells. Code 5 joins the 4.6 cell (area 2) and
    // the 5 cell (area 1), giving n 3 and sx 2, and keeps the unrounded value of its first cell.
    // The four n add up to 13, the divisor of rel.
    const Expected expected[] = {{0, 2, 2}, {2, 3.5, 4}, {4.6f, 3, 2}, {7, 4.5, 4}};
    const auto& zones = object->Zones();
    ASSERT_EQ(zones.size(), 5u);
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(zones[k].zonenwert, expected[k - 1].code);
      EXPECT_EQ(zones[k].n, expected[k - 1].n);
      EXPECT_EQ(zones[k].RelCellSum, expected[k - 1].n);
      EXPECT_EQ(zones[k].sx, expected[k - 1].sx);
      EXPECT_DOUBLE_EQ(zones[k].rel, expected[k - 1].n / 13.0);
    }
    EXPECT_DOUBLE_EQ(zones[0].rel, 10.0 * 13.0 * 10.0 / 1e6);
    // Code 0 is a real zone here, so element 0 is 1; the zeros at 1, 3, 4 and 6 are codes without
    // a zone.
    EXPECT_EQ(object->ZoneCodes(), (zoneindex{1, 0, 2, 0, 0, 3, 0, 4}));
    EXPECT_EQ(object->LargestZoneCode(), 7);
    // Element 0 is filler. Row 3 has no zone cell and gets 0 to -1, so a loop from first to last
    // does not run. In row 4 the nodata cell in column 3 lies inside the extent 1 to 5.
    const int firsts[] = {0, 3, 1, 0, 1};
    const int lasts[] = {0, 5, 5, -1, 5};
    for (int row = 1; row <= 4; ++row) {
      EXPECT_EQ(object->RowExtents()[row].first, firsts[row]) << row;
      EXPECT_EQ(object->RowExtents()[row].last, lasts[row]) << row;
    }
  }
}

// A one-row grid of the given cells: the code thrown and the message.
TEST_F(ZoneGridTest, CodeLimits) {
  struct Case {
    const char* what;
    std::vector<float> cells;
    int code;
    double zoneValue;  // of the single zone when accepted
  };
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  // The limits apply to the rounded code. -0.5 goes up to 0, where std::round would give -1. 3e38
  // is still a finite float, so it passes the reader and is refused by the ranking with 3, not 22.
  const Case cases[] = {
      {"-0.4 is code 0", {-0.4f, N}, 0, -0.4f},
      {"-0.5 is code 0", {-0.5f}, 0, -0.5f},
      {"-0.6 is code -1", {N, -0.6f}, 3, 0},
      {"32767", {32767}, 0, 32767},
      {"32768", {32768}, 3, 0},
      {"32767.4 rounds to 32767", {32767.4f}, 0, 32767.4f},
      // Refused by the reader: a grid file has only its nodata value to mark a cell empty.
      {"not a number", {1, notANumber}, 22, 0},
      {"huge", {3e38f}, 3, 0},
      {"all nodata", {N, N}, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    table = std::move(fresh);
    auto object = Build();
    const gridgeometry geometry{static_cast<int>(c.cells.size()), 1, 0, 0, 1, N};
    const std::string path = dir.Write("limits.grd", BinaryGrid(geometry, c.cells));
    EXPECT_EQ(LoadCode(*object, path), c.code);
    // Printed once the file has been read, so the message for code 22 comes without it.
    const std::string ranking = "ranking zones from " + path + " for defaults\n";
    if (c.code == 3) {
      EXPECT_EQ(out.str(), ranking + "invalid zone code in " + path +
                               "!\n (codes has to be between 0 and 32767)!\n");
    } else if (c.code == 22) {
      EXPECT_EQ(out.str(), "error reading grid " + path +
                               ": value nan in row 1, col 2 is not a finite number\n");
    } else if (c.code == 7) {
      EXPECT_EQ(out.str(), ranking + "all cells in the zone grid " + path + " are NODATA!\n");
    } else {
      // Must be an ASSERT, as the next line indexes element 1. The stored value is the raw cell,
      // such as 32767.4.
      ASSERT_EQ(object->ZoneCount(), 1);
      EXPECT_EQ(object->Zones()[1].zonenwert, c.zoneValue);
    }
  }
}

TEST_F(ZoneGridTest, AtMostSixteenThousandZones) {
  for (const int codes : {16000, 16001}) {
    SCOPED_TRACE(codes);
    GridTable fresh;
    table = std::move(fresh);
    auto object = Build();
    // Descending, so the ranking has to reverse the whole list.
    std::vector<float> cells;
    // Even codes only: 16001 zones reach 32000, still below 32767, so the count alone can cause
    // the refusal. The unused odd codes also give the check of element 1 below.
    for (int i = codes - 1; i >= 0; --i) cells.push_back(static_cast<float>(2 * i));
    const std::string path = dir.Write("many.grd", BinaryGrid({codes, 1, 0, 0, 1, N}, cells));
    const int code = LoadCode(*object, path);
    if (codes == 16001) {
      EXPECT_EQ(code, 4);
      EXPECT_TRUE(out.str().ends_with("too much zones in " + path + ", (max. 16000)!\n"));
      continue;
    }
    ASSERT_EQ(code, 0);
    const auto& zones = object->Zones();
    ASSERT_EQ(zones.size(), 16001u);
    EXPECT_EQ(object->LargestZoneCode(), 2 * 15999);
    for (int k = 1; k <= 16000; ++k) {
      // ASSERT stops at the first wrong zone instead of reporting thousands.
      ASSERT_EQ(zones[k].zonenwert, 2 * (k - 1)) << k;
      ASSERT_EQ(object->ZoneCodes()[2 * (k - 1)], k) << k;
    }
    EXPECT_EQ(object->ZoneCodes()[1], 0);
  }
}

TEST_F(ZoneGridTest, RelativeCellAreasAllZero) {
  auto object = Build();
  const std::string path = dir.Write("zones.grd", BinaryGrid({2, 1, 0, 0, 1, N}, {1, 2}));
  object->ReadZones(path);
  // Used just as matrix() returns it, so the test relies on its elements starting at 0. Both cells
  // have valid codes, but the total area that rel divides by is 0.
  Matrix<float> zero = object->matrix(1, 1, 1, 2);
  try {
    object->RankZones(&table, zero.rows(), 2, 1, N);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 7);
  }
}

TEST_F(ZoneGridTest, AHundredByAHundredDomainOfHundredMetreCells) {
  auto object = Build();
  const std::string path =
      dir.Write("zones.grd", BinaryGrid({100, 100, 0, 0, 100, N}, std::vector<float>(10000, 1)));
  object->LoadZones(path);
  // 10000 cells of 100 m by 100 m are 1e8 m2, or 100 km2.
  EXPECT_DOUBLE_EQ(object->Zones()[0].rel, 100.0);
  EXPECT_EQ(object->Zones()[1].sx, 10000);
}

// Files that cannot be read; nothing is allocated from a header that the file cannot back.
TEST_F(ZoneGridTest, UnreadableFiles) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    int code;
    const char* message;  // followed by the path
    // The default suits messages that end with the path; the other cases give the rest of the
    // line.
    std::string after = "\n";
  };
  const std::string shortHeader = testing::LittleEndianBytes({2, 2, 0});
  std::string truncated = BinaryGrid({2, 2, 0, 0, 1, N}, {1, 2, 3, 4});
  // Drops one 4-byte cell: the header still promises four cells but three remain.
  truncated.resize(truncated.size() - 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The nan column count is patched into the first four bytes because the geometry takes an int.
  // The huge sizes test the cell count itself: 70000 x 70000 is 4.9e9, beyond 32 bits, and 2e9 x
  // 2e9 is 4e18, whose size in bytes exceeds a signed 64-bit number.
  const Case cases[] = {
      {"missing", "", 21, "error opening ", "\nNo such file or directory\n"},
      {"short header", shortHeader, 22, "error reading "},
      {"not-a-number columns",
       BinaryGrid({0, 2, 0, 0, 1, N}, {}).replace(0, 4, testing::LittleEndianBytes({nan})), 22,
       "error reading ", ": number of columns nan in its header is not a count of cells\n"},
      {"negative rows", BinaryGrid({2, -3, 0, 0, 1, N}, {}), 22, "error reading ",
       ": number of rows -3 in its header is not a count of cells\n"},
      {"no columns", BinaryGrid({0, 2, 0, 0, 1, N}, {}), 22, "error reading ",
       ": number of columns 0 in its header is not a count of cells\n"},
      {"negative ascii columns", "ncols -4\nnrows 3\nx 0\ny 0\ncs 1\nnd -9999\n1 2 3\n", 22,
       "error reading ", ": number of columns -4 in its header is not a count of cells\n"},
      {"huge binary", BinaryGrid({2000000000, 2000000000, 0, 0, 1, N}, {1, 2}), 22,
       "error reading grid ",
       ": 2000000000 columns and 2000000000 rows in its header are more cells than the file "
       "holds\n"},
      {"huge ascii", "ncols 70000\nnrows 70000\nx 0\ny 0\ncs 1\nnd -9999\n1 2 3\n", 22,
       "error reading grid ",
       ": 70000 columns and 70000 rows in its header are more cells than the file holds\n"},
      {"truncated binary", truncated, 22, "error reading grid ",
       ": 2 columns and 2 rows in its header are more cells than the file holds\n"},
      {"ascii value missing", AsciiGrid({2, 2, 0, 0, 1, N}, {1, 2, 3, 4}).substr(0, 70), 22,
       "error reading grid "},
      {"ascii letters", "ncols 2\nnrows 1\nx 0\ny 0\ncs 1\nnd -9999\n1 a\n", 22,
       "error reading grid "},
      {"ascii header word", "ncols 2\nnrows x\n", 22, "error reading "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    table = std::move(fresh);
    auto object = Build();
    const std::string path =
        c.content.empty() ? dir.File("absent.grd") : dir.Write("bad.grd", c.content);
    try {
      object->ReadZones(path);
      FAIL() << "no code thrown";
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    // Compares the whole output, so a failed read must print its one message and nothing before
    // it.
    EXPECT_EQ(out.str(), std::string(c.message) + path + c.after);
  }
}

void (*CurrentInterruptAction())(int) {
  struct sigaction current {};
  // With a null new action, sigaction only reports the current one and changes nothing.
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}
// Does nothing; only its address is compared.
void RunHandler(int) {}

// The disposition in force before the read (the run's Ctrl-C handler) is back afterwards, also
// after a failed read.
TEST_F(ZoneGridTest, InterruptDispositionIsRestored) {
  struct sigaction before {};
  struct sigaction mine {};
  mine.sa_handler = RunHandler;
  sigemptyset(&mine.sa_mask);
  // Installed before the read, with the earlier action saved for the end of the test.
  sigaction(SIGINT, &mine, &before);

  auto object = Build();
  const std::string path = dir.Write("zones.grd", BinaryGrid({1, 1, 0, 0, 1, N}, {1}));
  object->ReadZones(path);
  EXPECT_EQ(CurrentInterruptAction(), &RunHandler);
  EXPECT_THROW(object->ReadZones(dir.File("absent.grd")), int);
  EXPECT_EQ(CurrentInterruptAction(), &RunHandler);

  // The disposition belongs to the whole process, so later tests would inherit RunHandler without
  // this. The checks above are EXPECT, so a failed one still gets here.
  sigaction(SIGINT, &before, nullptr);
}

}  // namespace
}  // namespace quellix

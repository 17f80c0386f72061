/*
 * Exercises the grid table through a small model object that registers grids and looks them up by
 * name. Entries are numbered from 1, so a lookup result of 0 can mean not found. Each test starts
 * with a fresh table, and the expected indices follow from the order in which it adds grids.
 * Failures arrive as thrown int codes, with their text in the stream given to the model object.
 */
#include "framework/grids/grid_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/modelobject.h"
#include "framework/text/text_format.h"

namespace quellix {
namespace {

class Publisher : public modelobject {
 public:
  Publisher(std::ostream& out, GridTable& table) : modelobject(out, "x.$$$") {
    // This name appears in the expected error texts as the place where the data are needed.
    objectName_ = "snow_model";
    SetGridTable(&table);
    // Columns come before rows here: 4 columns and 3 rows, matching matrix(1, 3, 1, 4) in Add.
    SetGeometry(4, 3, 0, 0, 100, -9999);
  }
};

class GridTableTest : public ::testing::Test {
 protected:
  GridTableTest() : publisher(out, table) {}
  // Registers a grid of the model size under name at the first free entry.
  int Add(const std::string& name, int writeCode = 0) {
    grids.push_back(publisher.matrix(1, 3, 1, 4));
    const int index = table.FirstFree();
    publisher.RegisterGrid(index, name + ".grd", grids.back().rows(), nullptr, 1, name, writeCode);
    return index;
  }
  std::ostringstream out;
  GridTable table;
  // Must stay declared after out and table: members are built in declaration order, and this one's
  // constructor takes both and hands the table's address on.
  Publisher publisher;
  std::vector<Matrix<float>> grids;
};

TEST_F(GridTableTest, WriteCodeDigitsAllocateTheirStatisticsGrids) {
  struct Case {
    int code;
    int timing, period, minFlag, maxFlag, vegper;
  };
  // The code is read by decimal digit: units give the timing, tens the period statistic, thousands
  // the vegper statistic. In the hundreds, 1 sets the minimum flag, 2 the maximum, 3 both and 4
  // neither. So 1337 gives timing 7, period 3, both flags and vegper 1.
  const std::vector<Case> cases = {
      {1137, 7, 3, 1, 0, 1}, {1337, 7, 3, 1, 1, 1}, {0, 0, 0, 0, 0, 0},    {400, 0, 0, 0, 0, 0}, {100, 0, 0, 1, 0, 0},
      {200, 0, 0, 0, 1, 0},  {2052, 2, 5, 0, 0, 2}, {99, 9, 9, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string name = Printf("g%d", c.code);
    const int index = Add(name, c.code);
    const memorygrid& e = table[index];
    EXPECT_EQ(e.write_timing, c.timing) << c.code;
    EXPECT_EQ(e.period_statistic, c.period) << c.code;
    EXPECT_EQ(e.min_flag, c.minFlag) << c.code;
    EXPECT_EQ(e.max_flag, c.maxFlag) << c.code;
    EXPECT_EQ(e.vegper_statistic, c.vegper) << c.code;
    EXPECT_EQ(static_cast<bool>(e.sum_grid), c.period != 0) << c.code;
    EXPECT_EQ(static_cast<bool>(e.min_grid), c.minFlag == 1) << c.code;
    EXPECT_EQ(static_cast<bool>(e.max_grid), c.maxFlag == 1) << c.code;
    EXPECT_EQ(static_cast<bool>(e.vegper_sum_grid), c.vegper != 0) << c.code;
    // Registration resets the count, which is 1.0 in an entry never used.
    EXPECT_EQ(e.step_count, 0.0);
    EXPECT_EQ(e.file_name, name + ".grd");
    if (e.sum_grid) {
      // Bounds are inclusive and start at 1, so the last row and column equal the model size.
      EXPECT_EQ(e.sum_grid.lastRow(), 3);
      EXPECT_EQ(e.sum_grid.lastColumn(), 4);
      EXPECT_EQ(e.sum_file_name, e.file_name);
    }
  }
}

TEST_F(GridTableTest, FreshTableEntries) {
  EXPECT_EQ(table[1].top_layer, 1);
  EXPECT_EQ(table[1000].step_count, 1.0);
  EXPECT_EQ(table.FirstFree(), 1);
}

TEST_F(GridTableTest, FindGridStopsAtAnEntryWithoutGrid) {
  Add("zones");
  Add("elevation");
  const int empty = table.FirstFree();
  // The name alone occupies the entry, so the next Add goes to entry 4 rather than filling this
  // one.
  publisher.RegisterGrid(empty, "later.grd", nullptr, nullptr, 1, "later", 0);  // grid set later
  Add("beyond");
  EXPECT_EQ(publisher.FindGrid("zones"), 1);
  EXPECT_EQ(publisher.FindGrid("elevation"), 2);
  EXPECT_EQ(publisher.FindGrid("later"), 0);   // its grid is still null
  EXPECT_EQ(publisher.FindGrid("beyond"), 0);  // beyond the null grid
  EXPECT_EQ(publisher.FindGrid("absent"), 0);
  // FindGrid reports a miss only by returning 0; the error text belongs to RequireGrid.
  EXPECT_EQ(out.str(), "");
  // RequireGrid goes on while entries have names.
  EXPECT_EQ(publisher.RequireGrid("later"), 3);
  EXPECT_EQ(publisher.RequireGrid("beyond"), 4);
}

TEST_F(GridTableTest, RequireGridStopsAtAnEntryWithoutName) {
  Add("zones");
  Add("elevation");
  const int gone = Add("gone");
  Add("beyond");
  // Entries behind a released one keep their index: "beyond" stays at 4, but both searches stop at
  // the nameless entry 3.
  publisher.ReleaseGrid(gone);
  EXPECT_EQ(publisher.FindGrid("beyond"), 0);
  try {
    publisher.RequireGrid("beyond");
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_EQ(out.str(),
            "\n---------------- !!! ERROR !!!  --------------------------\n"
            "beyond not found in memory,\nThese data are needed within snow_model \n"
            "if they are interpolated data, please specify an interpolator for\n"
            "beyond in the control file or read it in as a standardfile,\n"
            "-----------------------------------------------------------\n\n");
}

TEST_F(GridTableTest, RequireOneOfTakesTheFirstPresentName) {
  Add("zones");
  Add("snowcover_outflow");
  Add("precipitation");
  // The order of the arguments decides, not the order in the table. Once "throughfall0" is added
  // at entry 4 it wins over entry 2, and "precipitation" at 3 wins over "zones" at 1.
  EXPECT_EQ(publisher.RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation"), 2);
  Add("throughfall0");
  EXPECT_EQ(publisher.RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation"), 4);
  EXPECT_EQ(publisher.RequireOneOf4Grids("a", "b", "precipitation", "zones"), 3);
  try {
    publisher.RequireOneOf3Grids("a", "b", "c");
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_EQ(out.str(),
            "\n---------------- !!! ERROR !!!  ------------------------------------\n"
            "Wether a, b or c \nwhere found in memory,\n"
            "One of these data sets has to be present within snow_model \n"
            "If the data are to be interpolated, please specify an interpolatior for\n"
            "a, b or c in the control file,\n"
            "or read it as a standard grid \n"
            "-----------------------------------------------------------------------\n\n");
}

TEST_F(GridTableTest, FullTableGives12) {
  // Index 1000 already counts as full, although table[1000] can be read.
  for (int index : {1000, 1001, 5000}) {
    std::ostringstream message;
    Publisher other(message, table);
    try {
      other.RegisterGrid(index, "f.grd", nullptr, nullptr, 1, "f", 0);
      FAIL() << "no code thrown for " << index;
    } catch (int code) {
      EXPECT_EQ(code, 12);
    }
    EXPECT_EQ(message.str(), "no free grid in memory,(max. 1000)!\n");
  }
}

TEST_F(GridTableTest, ReleaseGridFreesTheEntrysOwnGrids) {
  const int index = Add("etp", 1137);
  publisher.ReleaseGrid(1001);  // does nothing
  EXPECT_TRUE(table[index].grid_name);
  publisher.ReleaseGrid(index);
  const memorygrid& e = table[index];
  EXPECT_FALSE(e.grid_name);
  // Only the pointer is dropped; the matrix itself is held by the fixture's grids.
  EXPECT_EQ(e.grid_data, nullptr);
  EXPECT_FALSE(e.sum_grid);
  EXPECT_FALSE(e.min_grid);
  EXPECT_FALSE(e.max_grid);
  EXPECT_FALSE(e.vegper_sum_grid);
  EXPECT_EQ(e.top_layer, 0);
  EXPECT_EQ(e.period_statistic, 3);  // digits stay until the next registration
  EXPECT_EQ(table.FirstFree(), index);
}

// A noted write counts for its entry and the table alone; a grid of no entry counts for nothing.
TEST_F(GridTableTest, NotedWritesCountPerEntry) {
  const int weights = Add("RelCellArea");
  const int glaciers = Add("ice_firn");
  table.NoteWritten(weights);
  table.NoteWritten(table[glaciers].grid_data);
  table.NoteWritten(weights);
  // A one-cell grid built by hand, with the pointer shape of a registered grid but no entry in the
  // table.
  float cell = 0;
  float* row = &cell;
  float** loose = &row;
  table.NoteWritten(loose);
  table.NoteWritten(static_cast<const float* const*>(nullptr));
  EXPECT_EQ(table.WritesOf(weights), 2u);
  EXPECT_EQ(table.WritesOf(glaciers), 1u);
  EXPECT_EQ(table.EntryOf(table[weights].grid_data), weights);
  EXPECT_EQ(table.EntryOf(loose), 0);
  // Two writes for weights and one for glaciers; the loose and the null grid add nothing.
  EXPECT_EQ(table.Writes(), 3u);
}

}  // namespace
}  // namespace quellix

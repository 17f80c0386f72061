/*
 * Checks which files a modelobject writes for a grid at a given write code and date, and what the
 * cells in those files hold. The tests register grids in a GridTable, step an Owner through a list
 * of dates, let it write, and then compare the names found in a temporary out directory and the
 * floats read back with expected values. Grids, row extents and the table are shared by address
 * between test and owner, so a test fills cells in place before a write and reads the running sums
 * straight from the table afterwards. Extents, grids, end date and step date have to be set before
 * a write. The last test works without owner or files: it feeds equal input to two builds of the
 * row addition and compares the bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/statistic_rows.h"
#include "framework/statistics/shared_types.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WorkingDirectory;

constexpr float kNodata = -9999.0f;

// The 12 header values and the cells of a binary grid file.
std::vector<float> FileFloats(const std::string& path) {
  const std::string bytes = ReadFile(path);
  // Bytes left over after the last whole group of four are dropped, so the tests check the size of
  // the result before they index into it.
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      // Puts the word together from its lowest byte up, so the file is read as little-endian
      // whatever the byte order of the machine. The cast to unsigned char keeps a byte of 0x80 or
      // more from being sign-extended over the higher bits.
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    }
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

// Opens up the protected state that a running model would set: geometry, row extents, the date of
// the step and the offset to the end of the interval. It works on the caller's table, so a test
// sees in table[index] what the owner has summed up.
class Owner : public modelobject {
 public:
  Owner(std::ostream& out, GridTable& table) : modelobject(out, "x.$$$") {
    objectName_ = "evapotranspiration";
    SetGridTable(&table);
    SetGeometry(3, 2, 0, 0, 100, kNodata);
  }
  // Keeps the address and makes no copy: the vector has to outlive the writes, and later changes
  // to it are seen by the owner.
  void SetExtents(std::vector<rowextent>* extents) { rowExtents = extents; }
  void Resize(int columns, int rows) { SetGeometry(columns, rows, 0, 0, 100, kNodata); }
  void SetStep(const StepDate& date) { currentDate = date; }
  // Sets the offset in minutes and in hours together, as the two must agree. With 60 the step
  // dated hour 23 closes its day (23 + 1 = 24); with 0 the step dated hour 24 does.
  void SetOffsetMinutes(float minutes) {
    minToIntEnd = minutes;
    minToIntEndHours = minutes / 60;
  }
};

// A 2 x 3 model. Zone grid: row 1 = 1, nodata, 1 (extent 1..3); row 2 = nodata, 2, 2
// (extent 2..3). So (1,2) lies inside the extents but outside the domain, (2,1) outside both.
class OutputGridsTest : public ::testing::Test {
 protected:
  // The members are built in the order of their declaration: out and table come before owner,
  // which takes references to them, and dir comes before cwd, which needs its path.
  OutputGridsTest() : owner(out, table), cwd(dir.path()) {
    zones = owner.matrix(1, 2, 1, 3);
    const float values[2][3] = {{1, kNodata, 1}, {kNodata, 2, 2}};
    for (int r = 1; r <= 2; ++r) {
      // The zone matrix counts rows and columns from 1, the literal array from 0.
      for (int c = 1; c <= 3; ++c) zones[r][c] = values[r - 1][c - 1];
    }
    // Entry 1 is the zone grid that decides the domain: a cell belongs to it when its zone is
    // greater than nodata. It is registered before the first Add, so FirstFree hands out other
    // indices. Write code 0 means that it is looked up but not written.
    owner.RegisterGrid(1, "zones.grd", zones.rows(), nullptr, 1, "zones", 0);
    owner.SetExtents(&extents);
    std::filesystem::create_directory(dir.path() / "out");
  }

  // Registers a grid under name, written as out/<fileName>, and returns its entry.
  int Add(const std::string& name, const std::string& fileName, int writeCode) {
    // The table receives the bare row pointers of this matrix, so the matrix is kept in grids for
    // as long as the test runs.
    grids.push_back(owner.matrix(1, 2, 1, 3));
    const int index = table.FirstFree();
    owner.RegisterGrid(index, (dir.path() / "out" / fileName).string(), grids.back().rows(),
                       nullptr, 1, name, writeCode);
    outputs.push_back(index);
    return index;
  }
  float** Grid(int index) { return table[index].grid_data; }

  // Runs the steps: sets the date, lets fill set the grids, writes every registered output and
  // collects (and removes) the files that appeared in out/.
  std::vector<std::set<std::string>> Run(const std::vector<StepDate>& dates,
                                         const std::function<void(int step)>& fill = {}) {
    std::vector<std::set<std::string>> written;
    for (std::size_t step = 0; step < dates.size(); ++step) {
      // The date comes first, then the cell values, then the writes: what a write adds and which
      // files it makes depend on both. The step number given to fill starts at 1, while the index
      // into the result starts at 0.
      owner.SetStep(dates[step]);
      if (fill) fill(static_cast<int>(step) + 1);
      for (int index : outputs) owner.WriteStatisticGrids(index);
      std::set<std::string> names;
      for (const auto& file : std::filesystem::directory_iterator(dir.path() / "out")) {
        names.insert(file.path().filename().string());
        // A file named in keep stays in the directory, so it turns up again in the set of each
        // later step. The expected sets have to list it from the step that wrote it onwards.
        if (keep.count(file.path().filename().string()) == 0) {
          std::filesystem::remove(file.path());
        }
      }
      written.push_back(names);
    }
    return written;
  }

  std::string Out(const std::string& name) const { return (dir.path() / "out" / name).string(); }

  std::ostringstream out;
  GridTable table;
  Owner owner;
  TempDir dir;
  WorkingDirectory cwd;
  Matrix<float> zones;
  // Rows count from 1, so the first pair only fills the place of row 0. A pair holds the first and
  // the last column, both included.
  std::vector<rowextent> extents = {{0, -1}, {1, 3}, {2, 3}};
  std::vector<Matrix<float>> grids;
  std::vector<int> outputs;
  std::set<std::string> keep;  // files left in out/ for the test to read
};

// Returns count dates one hour apart, the first being from itself, with hours running from 0 to
// 23. The order in a StepDate is hour, day, month, year.
std::vector<StepDate> HourlySteps(StepDate from, int count) {
  // The leading 0 lets the month number serve as the index without subtracting 1.
  static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<StepDate> dates;
  StepDate d = from;
  for (int i = 0; i < count; ++i) {
    dates.push_back(d);
    if (++d.hour == 24) {
      d.hour = 0;
      // For 2008: divisible by 4 and not by 100, so February has 29 days and the hour after 23 on
      // the 28th falls on the 29th.
      const bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
      const int length = d.month == 2 && leap ? 29 : kDays[d.month];
      if (++d.day > length) {
        d.day = 1;
        if (++d.month == 13) {
          d.month = 1;
          ++d.year;
        }
      }
    }
  }
  return dates;
}

// Gives the date part of a stamped file name, which takes the place of the extension: hour 0 of 28
// February 2008 becomes _20080228.000.
std::string Stamp(const StepDate& d) {
  char text[32];
  std::snprintf(text, sizeof text, "_%04d%02d%02d.%03d", d.year, d.month, d.day, d.hour);
  return text;
}

TEST_F(OutputGridsTest, HourlyStepsThroughALeapFebruary) {
  owner.SetOffsetMinutes(60);
  // 24 steps on the 28th, 24 on the 29th and 2 in March make 50, so the run ends in the middle of
  // a day and of a month. Outputs tied to the end of the run can thus be told from those tied to
  // the end of a day or month.
  const std::vector<StepDate> dates = HourlySteps({0, 28, 2, 2008}, 50);  // to 1 March, hour 1
  owner.SetEndDate(2008, 3, 1, 1);
  Add("every_step", "g2.grd", 2);
  Add("day_plain", "g4.grd", 4);
  // The digits of a code work side by side: 5 writes the grid with a date stamp at the end of a
  // day, 10 writes its sum at the end of the run, and 15 does both. Code 4 also writes at the end
  // of a day, but under the plain name.
  Add("day_and_run_sum", "g5", 15);
  Add("month", "g6.grd", 6);
  Add("run_end", "g3.grd", 3);
  Add("year", "g7.grd", 7);
  Add("month_mean", "m.grd", 70);
  Add("day_mean", "d.grd", 80);
  Add("minmax", "x.grd", 300);
  Add("lookup_only", "n.grd", 0);
  Add("accumulate_only", "z.grd", 90);

  const auto written = Run(dates);
  for (std::size_t step = 0; step < dates.size(); ++step) {
    const StepDate& d = dates[step];
    const bool dayEnd = d.hour == 23;
    const bool last = step + 1 == dates.size();
    std::set<std::string> expected = {"g2" + Stamp(d)};
    if (dayEnd) {
      // The day is not padded here, which is enough because the days that end in this run are the
      // 28th and the 29th. The expected names of the next test show a padded day, as in
      // h_1001.01s.
      expected.insert({"g4.grd", "g5" + Stamp(d), "d_0802." + std::to_string(d.day) + "m"});
    }
    // The month closes on the 29th because of the leap year. The year output appears in no
    // expected set, since no year ends between February and 1 March.
    if (dayEnd && d.day == 29) expected.insert({"g6" + Stamp(d), "m_0802.mit"});
    if (last) expected.insert({"g5.sum", "g3.grd", "x.min", "x.max"});
    EXPECT_EQ(written[step], expected) << "step " << step + 1 << " " << Stamp(d);
  }
  // Index 0 and 1001 do nothing.
  owner.WriteStatisticGrids(0);
  owner.WriteStatisticGrids(1001);
  // Run has removed the files of all steps, as keep is empty here, so a file found now could only
  // come from the two calls above.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(OutputGridsTest, DailyStepsOverTheTurnOfTheYear) {
  owner.SetOffsetMinutes(0);
  // Daily steps are dated by their end, hour 24, with an offset of 0. Each step therefore closes a
  // day, and code 4 writes at every step.
  const std::vector<StepDate> dates = {
      {24, 30, 12, 2009}, {24, 31, 12, 2009}, {24, 1, 1, 2010}, {24, 2, 1, 2010}};
  owner.SetEndDate(2010, 1, 2, 24);
  const int value = Add("every_day", "a.grd", 4);
  Add("year_stamp", "b.grd", 7);
  const int yearSum = Add("year_sum", "c.grd", 20);
  const int yearMean = Add("year_mean", "e.grd", 60);
  Add("month_sum", "f.grd", 30);
  Add("day_sum", "h.grd", 40);
  const int runSum = Add("run_sum", "k.grd", 10);
  const int runMean = Add("run_mean", "l.grd", 50);
  // These files are read after the run. The others are checked by name only.
  keep = {"c_0900.sum", "e_0900.mit", "k.sum", "l.mit"};

  // Each of the four cells of the domain holds the step number times its own factor.
  const auto written = Run(dates, [&](int step) {
    for (int index : {value, yearSum, yearMean, runSum, runMean}) {
      float** g = Grid(index);
      // The different factors give each cell its own result, so a mix-up of cells would show in
      // the sums.
      g[1][1] = step, g[1][3] = 10.0f * step, g[2][2] = 100.0f * step, g[2][3] = 0.5f * step;
      // Large values where nothing may be added: a writer that ignored the domain would put them
      // in the files in place of nodata.
      g[1][2] = 5000, g[2][1] = 6000;  // outside the domain
    }
  });
  // Step 2 closes day, month and year at once, and step 4 closes the run. In the yearly name the
  // month is 00, and the run's files carry no date. The two yearly files recur in steps 3 and 4
  // because they are kept.
  const std::vector<std::set<std::string>> expected = {
      {"a.grd", "h_0912.30s"},
      {"a.grd", "b_20091231.024", "c_0900.sum", "e_0900.mit", "f_0912.sum", "h_0912.31s"},
      {"a.grd", "h_1001.01s", "c_0900.sum", "e_0900.mit"},
      {"a.grd", "h_1001.02s", "k.sum", "l.mit", "c_0900.sum", "e_0900.mit"},
  };
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t step = 0; step < expected.size(); ++step) {
    EXPECT_EQ(written[step], expected[step]) << "step " << step + 1;
  }
  // Sums and means of the domain cells; nodata elsewhere, in the file's header counted out.
  const float factors[4] = {1, 10, 100, 0.5f};
  struct Case {
    const char* file;
    float stepSum;  // sum of the step numbers of the period
    float divisor;
  };
  const Case cases[] = {{"c_0900.sum", 1 + 2, 1}, {"e_0900.mit", 1 + 2, 2},
                        {"k.sum", 1 + 2 + 3 + 4, 1}, {"l.mit", 1 + 2 + 3 + 4, 4}};
  for (const Case& c : cases) {
    const std::vector<float> file = FileFloats(Out(c.file));
    ASSERT_EQ(file.size(), 12u + 6u) << c.file;
    // Six cells less the two outside the domain.
    EXPECT_EQ(file[6], 4.0f) << c.file;  // count of valid cells
    const float* cells = file.data() + 12;
    EXPECT_EQ(cells[1], kNodata) << c.file;
    EXPECT_EQ(cells[3], kNodata) << c.file;
    // Places in the file, row by row from 0: (1,1) is 0, (1,3) is 2, (2,2) is 4 and (2,3) is 5.
    // The gaps at 1 and 3 are the nodata cells tested above.
    const int domain[4] = {0, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
      // For cell (2,2) with factor 100: the sum of 2009 is 100 * 3 = 300 and its mean 150, the sum
      // of the run is 100 * 10 = 1000 and its mean 250.
      EXPECT_FLOAT_EQ(cells[domain[i]], factors[i] * c.stepSum / c.divisor) << c.file;
    }
  }
  // After the year's output its sums start again: the next year holds steps 3 and 4 only.
  EXPECT_DOUBLE_EQ(table[yearSum].sum_grid[2][2], 100.0 * (3 + 4));
  EXPECT_EQ(table[yearSum].step_count, 2.0);
  // The run's output was written at the last step, and writing it sets its count of steps back to
  // 0.
  EXPECT_EQ(table[runSum].step_count, 0.0);
  // The published grid is blanked outside the row extents by the writer.
  EXPECT_EQ(Grid(value)[2][1], kNodata);
  // Cell (1,2) has no zone but lies between the first and last column of its row, so it keeps its
  // value; blanking goes by the extents, not by the domain.
  EXPECT_EQ(Grid(value)[1][2], 5000.0f);
}

TEST_F(OutputGridsTest, MonthOfHourlyStepsMeansOver744Steps) {
  owner.SetOffsetMinutes(60);
  // 31 days of 24 hours. The last step closes the month and the run together, so all four files
  // are due at that one step.
  const std::vector<StepDate> dates = HourlySteps({0, 1, 1, 2009}, 744);
  owner.SetEndDate(2009, 1, 31, 23);
  const int mean = Add("mean", "m.grd", 70);
  const int sum = Add("sum", "s.grd", 10);
  const int extremes = Add("extremes", "x.grd", 300);
  keep = {"m_0901.mit", "s.sum", "x.min", "x.max"};
  // Cell values swing around a level of its own so that minimum and maximum are not the first
  // and last steps.
  const float level[2][3] = {{1000, 0, 2000}, {0, 3000, 4000}};
  auto valueAt = [](int step) { return static_cast<float>((step * 37) % 744 + 1); };
  const auto written = Run(dates, [&](int step) {
    for (int index : {mean, sum, extremes}) {
      float** g = Grid(index);
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) g[r][c] = level[r - 1][c - 1] + valueAt(step);
      }
    }
  });
  for (std::size_t step = 0; step + 1 < dates.size(); ++step) {
    EXPECT_TRUE(written[step].empty()) << step + 1;
  }
  EXPECT_EQ(written.back(), keep);
  // 37 and 744 have no common divisor, so every value 1..744 occurs once.
  const int domain[4][2] = {{1, 1}, {1, 3}, {2, 2}, {2, 3}};
  struct Case {
    const char* file;
    double expected;  // above the cell's level
    double perLevel;  // times the level
  };
  // The values 1 to 744 add up to 744 * 745 / 2 = 277140, and their mean is 745 / 2 = 372.5. The
  // sum takes in the level once per step, mean and extremes once in all. Cell (1,1) with level
  // 1000 gives a sum of 1021140, a mean of 1372.5, a minimum of 1001 and a maximum of 1744.
  const Case cases[] = {{"m_0901.mit", 372.5, 1},
                        {"s.sum", 744.0 * 745.0 / 2.0, 744},
                        {"x.min", 1, 1},
                        {"x.max", 744, 1}};
  for (const Case& c : cases) {
    const std::vector<float> file = FileFloats(Out(c.file));
    ASSERT_EQ(file.size(), 18u) << c.file;
    const float* cells = file.data() + 12;
    for (const auto& cell : domain) {
      const double expected = c.expected + c.perLevel * level[cell[0] - 1][cell[1] - 1];
      EXPECT_FLOAT_EQ(cells[(cell[0] - 1) * 3 + cell[1] - 1], static_cast<float>(expected))
          << c.file << " " << cell[0] << "," << cell[1];
    }
    EXPECT_EQ(cells[1], kNodata) << c.file;  // inside the extents, outside the domain
    EXPECT_EQ(cells[3], kNodata) << c.file;  // outside the extents
  }
}

TEST_F(OutputGridsTest, VegetationPeriodSumsAndMeans) {
  owner.SetOffsetMinutes(0);
  // The number after _Layer_ in the file name ties an output to the vegetation grids whose names
  // end in the same number, here 2. The thousands of the write code choose between the sum (1000)
  // and the mean (2000) over the vegetation period.
  const int sumIndex = Add("lai_sum", "sum_Layer_2.grd", 1000);
  const int meanIndex = Add("lai_mean", "mean_Layer_2.x.grd", 2000);
  // The vegetation grids of layer 2 (write code 0: looked up, never written).
  const int start = Add("VegetationStart2", "vs.grd", 0);
  const int stop = Add("VegetationStop2", "ve.grd", 0);
  const int duration = Add("VegetationDuration2", "vd.grd", 0);
  // (1,1) in its period, (1,3) not begun, (2,2) on both limits, (2,3) ended.
  const float starts[2][3] = {{10, 10, -1}, {10, 0, 5}};
  const float stops[2][3] = {{-5, -5, -5}, {-5, 0, 3}};
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      Grid(start)[r][c] = starts[r - 1][c - 1];
      Grid(stop)[r][c] = stops[r - 1][c - 1];
      Grid(duration)[r][c] = 4;
    }
  }
  // The expected name of the mean drops everything from the first dot of mean_Layer_2.x.grd, not
  // just the last extension.
  keep = {"sum_Layer_2_2009_vegper.sum", "mean_Layer_2_2009_vegper.mit"};
  std::vector<StepDate> dates;
  for (int day = 1; day <= 5; ++day) dates.push_back({24, day, 6, 2009});
  // The end of the run lies far beyond the five steps, so the files can only come from the write
  // mark.
  owner.SetEndDate(2009, 12, 31, 24);
  const auto written = Run(dates, [&](int step) {
    for (int index : {sumIndex, meanIndex}) {
      float** g = Grid(index);
      for (int r = 1; r <= 2; ++r) {
        // The cells outside the domain are filled too, so nodata in the file has to come from the
        // domain and not from the input.
        for (int c = 1; c <= 3; ++c) g[r][c] = 2;
      }
      if (step == 3) g[2][2] = kNodata;  // left out of the sum
      // The daily update marks the reset on the first day and the output on the last.
      if (step == 1) table[index].vegper_reset_mark = 1;
      if (step == 5) table[index].vegper_write_mark = 1;
    }
  });
  for (int step = 0; step < 4; ++step) EXPECT_TRUE(written[step].empty()) << step + 1;
  EXPECT_EQ(written[4], keep);
  // Both marks are used up by the writer. A mark left standing would reset or write again at the
  // next step.
  EXPECT_EQ(table[sumIndex].vegper_write_mark, 0);
  EXPECT_EQ(table[sumIndex].vegper_reset_mark, 0);
  // The reset came after the first step was added, so steps 2..5 count.
  const float sums[6] = {8, kNodata, 0, kNodata, 6, 0};
  const std::vector<float> sumFile = FileFloats(Out("sum_Layer_2_2009_vegper.sum"));
  const std::vector<float> meanFile = FileFloats(Out("mean_Layer_2_2009_vegper.mit"));
  ASSERT_EQ(sumFile.size(), 18u);
  ASSERT_EQ(meanFile.size(), 18u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(sumFile[12 + i], sums[i]) << i;
    // The mean divides by the duration grid, 4 here, and not by the number of steps added: cell
    // (2,2) gives 6 / 4 = 1.5 although three values went in.
    EXPECT_EQ(meanFile[12 + i], sums[i] == kNodata ? kNodata : sums[i] / 4) << i;
  }

  // A layer without its vegetation grids ends the run with 33.
  const int orphan = Add("orphan", "orphan_Layer_3.grd", 1000);
  try {
    owner.WriteStatisticGrids(orphan);
    ADD_FAILURE() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_NE(out.str().find("VegetationStart3 not found in memory"), std::string::npos);
}

// With a stack registered, the write first copies layer 1 into the flat grid for the cells of the
// domain and then adds that grid to the statistics. Code 12 joins a run sum (10) with a stamped
// file at every step (2).
TEST_F(OutputGridsTest, LayerStackFeedsTheStatisticsAndTheTableOutput) {
  owner.SetOffsetMinutes(60);
  owner.SetEndDate(2009, 12, 31, 23);
  LayerStack stack = owner.Matrix3D(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      // The tens tell the layer and the ones the column, so 13 can only be layer 1, column 3.
      // Layer 0 is filled as well, since the stack is written with it.
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = static_cast<float>(10 * l + c);
    }
  }
  grids.push_back(owner.matrix(1, 2, 1, 3));
  float** grid = grids.back().rows();
  grid[1][2] = 77;  // outside the domain: keeps its value
  const int index = table.FirstFree();
  owner.RegisterGrid(index, Out("landuse.grd"), grid, stack.data(), 2, "landuse", 12);
  owner.SetStep({12, 21, 3, 2009});
  owner.WriteTableGrid(index);

  EXPECT_EQ(grid[1][1], 11.0f);
  EXPECT_EQ(grid[1][3], 13.0f);
  EXPECT_EQ(grid[2][2], 12.0f);
  EXPECT_EQ(grid[1][2], 77.0f);
  EXPECT_DOUBLE_EQ(table[index].sum_grid[2][3], 13.0);
  std::set<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "out")) {
    names.insert(file.path().filename().string());
  }
  // One file for the flat grid and one for the whole stack. The stack's name is made of the first
  // four letters, month and day, with the hour as extension.
  EXPECT_EQ(names, (std::set<std::string>{"landuse_20090321.012", "land0321.012"}));
  const std::vector<float> stackFile = FileFloats(Out("land0321.012"));
  // Six cells of three layers each, 0 to 2, after the header. The last header value is 2, the
  // highest layer number.
  ASSERT_EQ(stackFile.size(), 12u + 6u * 3u);
  EXPECT_EQ(stackFile[11], 2.0f);
  // The layers of a cell lie next to each other. Cell (2,3) is the sixth, so its layers start at
  // 12 + 3 * 5, and layer 2 holds 23.
  EXPECT_EQ(stackFile[12 + 3 * 5 + 2], stack[2][3][2]);
}

// The statistics of every kind of write code against a plain cell-by-cell account of what a step
// adds, bit for bit, on a grid whose rows have holes, cells below nodata, extents narrower than
// the zones and an empty row, rows on a team: the sums, means, extremes and vegetation-period
// sums after every step and in every file written. Halfway the zone grid changes and is noted
// written, so the domain moves.
TEST(OutputStatistics, EveryWriteCodeAddsWhatTheCellByCellAccountAdds) {
  constexpr int kRows = 9;
  constexpr int kColumns = 41;
  // Differs from nodata but is still outside the domain, because the test is greater than nodata
  // and not unequal to it.
  constexpr float kBelowNodata = -10000.5f;
  constexpr float kSentinel = 123456.0f;  // outside the extents: only a writer blanks it
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::ostringstream out;
  GridTable table;
  Owner owner(out, table);
  owner.Resize(kColumns, kRows);
  TempDir dir;
  WorkingDirectory cwd(dir.path());
  std::filesystem::create_directory(dir.path() / "out");
  owner.SetOffsetMinutes(60);

  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // A fixed seed makes each run see the same numbers. The unsigned product wraps around at 32
    // bits, and the shift drops the low bits, which repeat after short cycles in such a generator.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  Matrix<float> zones = owner.matrix(1, kRows, 1, kColumns);
  auto layZones = [&](int variant) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        // The picks run from 0 to 10, so about two cells in eleven fall outside the domain.
        // Another variant shifts the pattern by 7, which moves those cells.
        const std::uint32_t pick = (static_cast<std::uint32_t>(r * 131 + c * 17 + variant * 7)) % 11;
        zones[r][c] = pick == 0 ? kNodata : pick == 1 ? kBelowNodata : static_cast<float>(pick);
      }
    }
    for (int c = 1; c <= 9; ++c) zones[3][c] = kNodata;  // a hole of more than a lane's width
  };
  layZones(0);
  owner.RegisterGrid(1, "zones.grd", zones.rows(), nullptr, 1, "zones", 0);
  // Row 2 cut short on both sides, row 5 empty, row 7 running past the grid.
  std::vector<rowextent> extents(kRows + 1, rowextent{1, kColumns});
  extents[2] = {4, 33};
  extents[5] = {0, 0};
  extents[7] = {2, kColumns + 5};
  owner.SetExtents(&extents);
  // Clips the extents to the grid. Row 5 with {0, 0} has no column left, and row 7 ends at 41
  // instead of 46.
  auto inExtent = [&](int r, int c) { return c >= std::max(extents[r].first, 1) &&
                                             c <= std::min(extents[r].last, kColumns); };

  // The vegetation grids of layer 2: (start >= 0, stop <= 0) is the period.
  std::vector<Matrix<float>> grids;
  auto addGrid = [&](const std::string& name, const std::string& file, int code,
                     float*** stack) {
    grids.push_back(owner.matrix(1, kRows, 1, kColumns));
    const int index = table.FirstFree();
    owner.RegisterGrid(index, (dir.path() / "out" / file).string(), grids.back().rows(), stack,
                       2, name, code);
    return index;
  };
  const int start = addGrid("VegetationStart2", "vs.grd", 0, nullptr);
  const int stop = addGrid("VegetationStop2", "ve.grd", 0, nullptr);
  const int duration = addGrid("VegetationDuration2", "vd.grd", 0, nullptr);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      // NaN fails both >= 0 and <= 0, so such a cell is outside its period. On the limit itself,
      // 0, it is inside.
      const float limits[4] = {-3, 0, 2, nan};
      table[start].grid_data[r][c] = limits[next() % 4];
      table[stop].grid_data[r][c] = limits[next() % 4];
      // Durations run from 1.5 to 7.5, so the division of the mean never meets a zero.
      table[duration].grid_data[r][c] = 1.5f + static_cast<float>(next() % 7);
    }
  }
  LayerStack stack = owner.Matrix3D(1, kRows, 1, kColumns, 2);

  // Sums and means of every period (run, year, month, day), minimum, maximum or both, the
  // vegetation-period sum and mean, alone and together, one fed from a layer stack.
  struct Output {
    int code;
    bool stacked;
    int index = 0;
    std::vector<double> sum, vegetationSum;
    std::vector<float> minimum, maximum;
    int periodSteps = 0;
  };
  // The tens choose the period and whether it is summed (10 to 40) or averaged (50 to 80), the
  // hundreds the extremes, the thousands the vegetation period. So 2370 is a vegetation mean with
  // both extremes and a monthly mean.
  std::vector<Output> outputs = {{10, false}, {20, false}, {30, false},   {40, false},
                                 {50, false}, {60, false}, {70, false},   {80, false},
                                 {100, false}, {200, false}, {300, false}, {1000, false},
                                 {2000, false}, {2370, false}, {1140, true}, {300, true},
                                 {1380, false}};
  const std::size_t cells = (kRows + 1) * (kColumns + 1);
  // Row 0 and column 0 take up unused places, so the account can use the same indices, from 1, as
  // the grids.
  auto at = [](int r, int c) { return static_cast<std::size_t>(r) * (kColumns + 1) + c; };
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    Output& o = outputs[k];
    o.index = addGrid("g" + std::to_string(k), "g" + std::to_string(k) + "_Layer_2.grd",
                      o.code, o.stacked ? stack.data() : nullptr);
    memorygrid& entry = table[o.index];
    // The grids as registered, and a sentinel outside the extents.
    o.sum.assign(cells, 0), o.vegetationSum.assign(cells, 0);
    o.minimum.assign(cells, 0), o.maximum.assign(cells, 0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (entry.period_statistic != 0) {
          if (!inExtent(r, c)) entry.sum_grid[r][c] = kSentinel;
          // The account starts from what registration left in the grid, so the test assumes
          // nothing about those first values.
          o.sum[at(r, c)] = entry.sum_grid[r][c];
        }
        if (entry.min_flag == 1) {
          if (!inExtent(r, c)) entry.min_grid[r][c] = kSentinel;
          o.minimum[at(r, c)] = entry.min_grid[r][c];
        }
        if (entry.max_flag == 1) {
          if (!inExtent(r, c)) entry.max_grid[r][c] = kSentinel;
          o.maximum[at(r, c)] = entry.max_grid[r][c];
        }
        if (entry.vegper_statistic != 0) {
          if (!inExtent(r, c)) entry.vegper_sum_grid[r][c] = kSentinel;
          o.vegetationSum[at(r, c)] = entry.vegper_sum_grid[r][c];
        }
      }
    }
  }
  auto same = [](auto a, auto b) {
    // Equality by bits lets a NaN match the same NaN and tells -0.0 from 0.0. A plain == would do
    // neither.
    if constexpr (sizeof(a) == 8) {
      return std::bit_cast<std::uint64_t>(static_cast<double>(a)) ==
             std::bit_cast<std::uint64_t>(static_cast<double>(b));
    } else {
      return std::bit_cast<std::uint32_t>(static_cast<float>(a)) ==
             std::bit_cast<std::uint32_t>(static_cast<float>(b));
    }
  };
  // A value of the step: mostly plain, some nodata, signed zeros, a NaN now and then.
  auto value = [&] {
    const std::uint32_t kind = next() % 40;
    if (kind == 0) return kNodata;
    if (kind == 1) return -0.0f;
    if (kind == 2) return 0.0f;
    if (kind == 3) return nan;
    // Dividing by 37 leaves fractions that a float mostly can't hold exactly, so a sum made in
    // another order or precision is likely to differ in its last bits.
    return (static_cast<float>(next() % 200001) - 100000.0f) / 37.0f;
  };

  // Hours 18 to 23 of 31 December, then 0 to 5 of 1 January. The sixth step closes day, month and
  // year together.
  const std::vector<StepDate> dates = HourlySteps({18, 31, 12, 2008}, 12);
  owner.SetEndDate(2009, 1, 1, 5);
  // Rows handed out one by one to three threads.
  const testing::ThreadSettingScope scope;
  scope.Use({3, omp_sched_dynamic, 1});
  struct SmallGridsOnATeam {
    // Lowers the size from which rows go to a team, so that this small grid uses the threads. The
    // destructor puts the usual value back even when an ASSERT leaves the test early.
    SmallGridsOnATeam() { parallelCells = 1; }
    ~SmallGridsOnATeam() { parallelCells = kParallelCells; }
  } team;
  for (std::size_t step = 0; step < dates.size(); ++step) {
    const StepDate& date = dates[step];
    owner.SetStep(date);
    if (step == 7) {
      layZones(1);
      // Changing the zone cells in place is not enough: the table has to be told, so that anything
      // derived from the zones is made anew.
      table.NoteWritten(1);
    }
    const bool dayEnd = date.hour == 23;
    const bool runEnd = step + 1 == dates.size();
    for (Output& o : outputs) {
      memorygrid& entry = table[o.index];
      float** grid = entry.grid_data;
      std::vector<float> filled(cells, 0);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          grid[r][c] = value();
          // Layer 1 is filled afresh for each output, also for those without a stack, so the
          // stream of numbers doesn't depend on which outputs are stacked.
          stack[r][c][1] = value();
          filled[at(r, c)] = grid[r][c];
        }
      }
      if (entry.vegper_statistic != 0) {
        entry.vegper_reset_mark = step == 2 ? 1 : 0;
        entry.vegper_write_mark = step == 9 ? 1 : 0;
      }
      const int period = entry.period_statistic;
      // One test on dayEnd serves year, month and day, since the only day that ends in this run
      // also ends its month and year. Codes 1 and 5, the sum and mean of the run, wait for the
      // last step.
      const bool periodEnds = period == 1 || period == 5 ? runEnd : dayEnd && period != 0;
      const bool mean = period >= 5;
      const bool vegetation = entry.vegper_statistic != 0;
      const bool vegetationMean = entry.vegper_statistic == 2;

      // The cell-by-cell account of the step.
      ++o.periodSteps;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          if (!inExtent(r, c)) continue;
          const std::size_t i = at(r, c);
          const bool domain = zones[r][c] > kNodata;
          if (o.stacked && domain) filled[i] = stack[r][c][1];
          const float v = filled[i];
          // A nodata value inside the domain is added like any other, unlike in the vegetation sum
          // below. A cell that joins the domain when the zones change goes on from the nodata it
          // held: a value of 5 gives -9994.
          if (period != 0) o.sum[i] = domain ? o.sum[i] + v : kNodata;
          if (step == 0) o.minimum[i] = o.maximum[i] = domain ? v : kNodata;
          if (domain) {
            // The order of the arguments matters for NaN and for signed zeros: on an unordered or
            // equal pair the value already held stays. So a NaN in the first step remains to the
            // end, while a later one changes nothing.
            o.minimum[i] = std::min(o.minimum[i], v);
            o.maximum[i] = std::max(o.maximum[i], v);
          }
          if (vegetation && domain && table[start].grid_data[r][c] >= 0 &&
              table[stop].grid_data[r][c] <= 0 && v != kNodata) {
            o.vegetationSum[i] += v;
          }
        }
      }

      owner.WriteStatisticGrids(o.index);

      // The files of the step, each against the account.
      std::map<std::string, std::vector<float>> files;
      for (const auto& file : std::filesystem::directory_iterator(dir.path() / "out")) {
        files[file.path().filename().string()] = FileFloats(file.path().string());
        // Emptying the directory after each write means that the next output finds its own files
        // only.
        std::filesystem::remove(file.path());
      }
      std::set<std::string> kinds;
      for (const auto& [name, file] : files) {
        const std::string tag = "code " + std::to_string(o.code) + " step " +
                                std::to_string(step + 1) + " " + name;
        ASSERT_EQ(file.size(), 12u + kRows * kColumns) << tag;
        const bool isMinimum = name.ends_with(".min");
        const bool isMaximum = name.ends_with(".max");
        const bool isVegetation = name.find("vegper") != std::string::npos;
        kinds.insert(isMinimum ? "min" : isMaximum ? "max" : isVegetation ? "veg" : "period");
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kColumns; ++c) {
            if (!inExtent(r, c)) continue;
            const std::size_t i = at(r, c);
            const bool domain = zones[r][c] > kNodata;
            float expected = 0;
            if (isMinimum) {
              expected = o.minimum[i];
            } else if (isMaximum) {
              expected = o.maximum[i];
            } else if (isVegetation) {
              // The division is done in double and rounded to float once, at the end; rounding
              // earlier could change the last bit.
              expected = static_cast<float>(
                  vegetationMean && domain
                      ? o.vegetationSum[i] / table[duration].grid_data[r][c]
                      : o.vegetationSum[i]);
            } else {
              // For the daily, monthly and yearly means periodSteps is 6 at the only file written,
              // for the mean of the run 12. Cells outside the domain are not divided, so they
              // remain exactly nodata.
              expected = static_cast<float>(mean && domain ? o.sum[i] / o.periodSteps
                                                           : o.sum[i]);
            }
            ASSERT_TRUE(same(file[12 + (r - 1) * kColumns + (c - 1)], expected))
                << tag << " cell " << r << "," << c << ": "
                << file[12 + (r - 1) * kColumns + (c - 1)] << " for " << expected;
          }
        }
      }
      std::set<std::string> expectedKinds;
      if (periodEnds) expectedKinds.insert("period");
      if (runEnd && entry.min_flag == 1) expectedKinds.insert("min");
      if (runEnd && entry.max_flag == 1) expectedKinds.insert("max");
      if (vegetation && step == 9) expectedKinds.insert("veg");
      EXPECT_EQ(kinds, expectedKinds) << "code " << o.code << " step " << step + 1;

      // After the files: a period that ended starts again, the vegetation period as marked.
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          if (!inExtent(r, c)) continue;
          const std::size_t i = at(r, c);
          const bool domain = zones[r][c] > kNodata;
          if (periodEnds && domain) o.sum[i] = 0.0;
          // The reset comes after the step's own values were added, so the third step is wiped and
          // the sum holds steps 4 to 10 when the file is written.
          if (vegetation && step == 2) o.vegetationSum[i] = domain ? 0.0 : kNodata;
          if (vegetation && step == 9 && vegetationMean && domain) {
            // The mean is made in the held grid itself, so the last two steps add to the divided
            // value.
            o.vegetationSum[i] /= table[duration].grid_data[r][c];
          }
        }
      }
      // Set back after the files were compared, because the divisor of the mean is needed until
      // then.
      if (periodEnds) o.periodSteps = 0;

      // The grids held between steps, every cell.
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          const std::size_t i = at(r, c);
          const std::string tag = "code " + std::to_string(o.code) + " step " +
                                  std::to_string(step + 1) + " cell " + std::to_string(r) +
                                  "," + std::to_string(c);
          if (!inExtent(r, c)) {
            // Untouched, or blanked by the writer of a file.
            if (period != 0) {
              EXPECT_TRUE(entry.sum_grid[r][c] == kSentinel || entry.sum_grid[r][c] == kNodata)
                  << tag;
            }
            if (entry.min_flag == 1) {
              EXPECT_TRUE(entry.min_grid[r][c] == kSentinel || entry.min_grid[r][c] == kNodata)
                  << tag;
            }
            continue;
          }
          // Inside the extents the input grid has to come out unchanged, except that a stacked
          // output has layer 1 in the cells of the domain.
          ASSERT_TRUE(same(grid[r][c], filled[i])) << tag << " grid";
          if (period != 0) {
            ASSERT_TRUE(same(entry.sum_grid[r][c], o.sum[i])) << tag << " sum";
          }
          if (entry.min_flag == 1) {
            ASSERT_TRUE(same(entry.min_grid[r][c], o.minimum[i])) << tag << " minimum";
          }
          if (entry.max_flag == 1) {
            ASSERT_TRUE(same(entry.max_grid[r][c], o.maximum[i])) << tag << " maximum";
          }
          if (vegetation) {
            ASSERT_TRUE(same(entry.vegper_sum_grid[r][c], o.vegetationSum[i]))
                << tag << " vegetation sum";
          }
        }
      }
    }
  }
  EXPECT_EQ(out.str(), "");
}

// The baseline and the AVX2 build of a row's additions give the same bits, with the extremes
// starting and going on, over runs of every length up to past two registers' worth.
TEST(OutputStatistics, TheBaselineAndTheAvx2BuildOfTheRowAddTheSameBits) {
  // Where the processor lacks AVX2 there is no second build to compare, and the test is skipped
  // rather than passed.
  if (Avx2StatisticRow() == nullptr) GTEST_SKIP() << "no AVX2 build on this processor";
  constexpr int kRows = 6;
  constexpr int kColumns = 53;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto value = [&] {
    const std::uint32_t kind = next() % 30;
    if (kind == 0) return kNodata;
    if (kind == 1) return -0.0f;
    if (kind == 2) return nan;
    return (static_cast<float>(next() % 100001) - 50000.0f) / 7.0f;
  };
  // Float and double grids of rows 1..kRows, columns 1..kColumns, from one list of values.
  struct Grids {
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> doubles;
    std::vector<std::vector<float*>> floatRows;
    std::vector<std::vector<double*>> doubleRows;
    float** Floats(std::size_t k) { return floatRows[k].data(); }
    double** Doubles(std::size_t k) { return doubleRows[k].data(); }
  };
  auto makeGrids = [&](std::uint32_t from) {
    // Starting again from the same seed gives both builds identical grids.
    seed = from;
    Grids g;
    g.floats.resize(6), g.doubles.resize(2), g.floatRows.resize(6), g.doubleRows.resize(2);
    for (std::size_t k = 0; k < 6; ++k) {
      g.floats[k].resize((kRows + 1) * (kColumns + 1));
      // Grid 0 serves as the vegetation start and holds whole numbers from -1 to 3, so the limit 0
      // is met often. The other grids take general values, NaN and nodata among them.
      for (float& v : g.floats[k]) v = k == 0 ? static_cast<float>(next() % 5) - 1 : value();
      // The row pointers are taken after the cells have their final size. Moving the struct keeps
      // the buffers and so the pointers; a copy would still point into the grids it was copied
      // from.
      for (int r = 0; r <= kRows; ++r) g.floatRows[k].push_back(&g.floats[k][r * (kColumns + 1)]);
    }
    for (std::size_t k = 0; k < 2; ++k) {
      g.doubles[k].resize((kRows + 1) * (kColumns + 1));
      for (double& v : g.doubles[k]) v = value();
      for (int r = 0; r <= kRows; ++r) g.doubleRows[k].push_back(&g.doubles[k][r * (kColumns + 1)]);
    }
    return g;
  };
  // The zone grid: row r has runs of r * 3 - 2 cells between single nodata cells.
  std::vector<float> zoneCells((kRows + 1) * (kColumns + 1), 1);
  std::vector<float*> zones;
  for (int r = 0; r <= kRows; ++r) {
    zones.push_back(&zoneCells[r * (kColumns + 1)]);
    for (int c = 1; c <= kColumns; ++c) {
      // For row 6 every 17th column is cut out, which leaves runs of 16 cells; row 1 is left with
      // single cells. The cut cells hold nodata or a value below it, and both must count as
      // outside.
      if (c % (r * 3 - 1) == 0) zones[r][c] = (r + c) % 2 == 0 ? kNodata : -10000.0f;
    }
  }
  StatisticCells cells;
  cells.Lay(zones.data(), kNodata, kRows, kColumns, [](int row) {
    // Row 2 starts at column 3 and stops at 49, so its first and last runs are cut by the extents
    // and not by the zones.
    return row == 2 ? rowextent{3, kColumns - 4} : rowextent{1, kColumns};
  });
  // The layer stack's layer 1 taken from grid 5.
  for (const bool starts : {true, false}) {
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> doubles;
    for (const StatisticRowBuild build : {BaselineStatisticRow(), Avx2StatisticRow()}) {
      Grids g = makeGrids(99);
      std::vector<std::vector<float*>> stack(kRows + 1, std::vector<float*>(kColumns + 1));
      std::vector<float**> stackRows;
      for (int r = 0; r <= kRows; ++r) {
        // The pointer lies one float before the cell of grid 5, so that index 1, the layer read,
        // lands on the cell.
        for (int c = 0; c <= kColumns; ++c) stack[r][c] = &g.floats[5][r * (kColumns + 1) + c] - 1;
        stackRows.push_back(stack[r].data());
      }
      for (const bool stacked : {false, true}) {
        EntryStep step;
        step.grid = g.Floats(1);
        step.stack = stacked ? stackRows.data() : nullptr;
        step.sum = g.Doubles(0);
        step.minimum = g.Floats(2);
        step.maximum = g.Floats(3);
        // The stacked pass runs second on the same grids, so it goes on from the extremes of the
        // first pass even when that one started them.
        step.startsExtremes = starts && !stacked;
        step.vegetationSum = g.Doubles(1);
        step.vegetationStart = g.Floats(0);
        step.vegetationStop = g.Floats(4);
        for (int row = 1; row <= kRows; ++row) build(step, cells, row, kNodata);
      }
      // All grids are kept, the inputs too, so a build that wrote to a grid it should only read
      // would be noticed as well.
      for (const auto& grid : g.floats) floats.push_back(grid);
      for (const auto& grid : g.doubles) doubles.push_back(grid);
    }
    // The first half of the list comes from the baseline build and the second from AVX2: with six
    // float grids each, grid 2 is compared with entry 8.
    const std::size_t half = floats.size() / 2;
    for (std::size_t k = 0; k < half; ++k) {
      for (std::size_t i = 0; i < floats[k].size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(floats[k][i]),
                  std::bit_cast<std::uint32_t>(floats[half + k][i]))
            << "float grid " << k << " cell " << i << " starts " << starts;
      }
    }
    for (std::size_t k = 0; k < doubles.size() / 2; ++k) {
      for (std::size_t i = 0; i < doubles[k].size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(doubles[k][i]),
                  std::bit_cast<std::uint64_t>(doubles[doubles.size() / 2 + k][i]))
            << "double grid " << k << " cell " << i << " starts " << starts;
      }
    }
  }
}

}  // namespace
}  // namespace quellix

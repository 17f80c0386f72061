#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "framework/modelobject.h"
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
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    }
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

class Owner : public modelobject {
 public:
  Owner(std::ostream& out, GridTable& table) : modelobject(out, "x.$$$") {
    objectName_ = "evapotranspiration";
    SetGridTable(&table);
    SetGeometry(3, 2, 0, 0, 100, kNodata);
  }
  void SetExtents(std::vector<rowextent>* extents) { rowExtents = extents; }
  void SetStep(const StepDate& date) { currentDate = date; }
  void SetOffsetMinutes(float minutes) {
    minToIntEnd = minutes;
    minToIntEndHours = minutes / 60;
  }
};

// A 2 x 3 model. Zone grid: row 1 = 1, nodata, 1 (extent 1..3); row 2 = nodata, 2, 2
// (extent 2..3). So (1,2) lies inside the extents but outside the domain, (2,1) outside both.
class OutputGridsTest : public ::testing::Test {
 protected:
  OutputGridsTest() : owner(out, table), cwd(dir.path()) {
    zones = owner.matrix(1, 2, 1, 3);
    const float values[2][3] = {{1, kNodata, 1}, {kNodata, 2, 2}};
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 3; ++c) zones[r][c] = values[r - 1][c - 1];
    }
    owner.RegisterGrid(1, "zones.grd", zones.rows(), nullptr, 1, "zones", 0);
    owner.SetExtents(&extents);
    std::filesystem::create_directory(dir.path() / "out");
  }

  // Registers a grid under name, written as out/<fileName>, and returns its entry.
  int Add(const std::string& name, const std::string& fileName, int writeCode) {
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
      owner.SetStep(dates[step]);
      if (fill) fill(static_cast<int>(step) + 1);
      for (int index : outputs) owner.WriteStatisticGrids(index);
      std::set<std::string> names;
      for (const auto& file : std::filesystem::directory_iterator(dir.path() / "out")) {
        names.insert(file.path().filename().string());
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
  std::vector<rowextent> extents = {{0, -1}, {1, 3}, {2, 3}};
  std::vector<Matrix<float>> grids;
  std::vector<int> outputs;
  std::set<std::string> keep;  // files left in out/ for the test to read
};

std::vector<StepDate> HourlySteps(StepDate from, int count) {
  static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<StepDate> dates;
  StepDate d = from;
  for (int i = 0; i < count; ++i) {
    dates.push_back(d);
    if (++d.hour == 24) {
      d.hour = 0;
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

std::string Stamp(const StepDate& d) {
  char text[32];
  std::snprintf(text, sizeof text, "_%04d%02d%02d.%03d", d.year, d.month, d.day, d.hour);
  return text;
}

TEST_F(OutputGridsTest, HourlyStepsThroughALeapFebruary) {
  owner.SetOffsetMinutes(60);
  const std::vector<StepDate> dates = HourlySteps({0, 28, 2, 2008}, 50);  // to 1 March, hour 1
  owner.SetEndDate(2008, 3, 1, 1);
  Add("every_step", "g2.grd", 2);
  Add("day_plain", "g4.grd", 4);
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
      expected.insert({"g4.grd", "g5" + Stamp(d), "d_0802." + std::to_string(d.day) + "m"});
    }
    if (dayEnd && d.day == 29) expected.insert({"g6" + Stamp(d), "m_0802.mit"});
    if (last) expected.insert({"g5.sum", "g3.grd", "x.min", "x.max"});
    EXPECT_EQ(written[step], expected) << "step " << step + 1 << " " << Stamp(d);
  }
  // Index 0 and 1001 do nothing.
  owner.WriteStatisticGrids(0);
  owner.WriteStatisticGrids(1001);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(OutputGridsTest, DailyStepsOverTheTurnOfTheYear) {
  owner.SetOffsetMinutes(0);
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
  keep = {"c_0900.sum", "e_0900.mit", "k.sum", "l.mit"};

  // Each of the four cells of the domain holds the step number times its own factor.
  const auto written = Run(dates, [&](int step) {
    for (int index : {value, yearSum, yearMean, runSum, runMean}) {
      float** g = Grid(index);
      g[1][1] = step, g[1][3] = 10.0f * step, g[2][2] = 100.0f * step, g[2][3] = 0.5f * step;
      g[1][2] = 5000, g[2][1] = 6000;  // outside the domain
    }
  });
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
    EXPECT_EQ(file[6], 4.0f) << c.file;  // count of valid cells
    const float* cells = file.data() + 12;
    EXPECT_EQ(cells[1], kNodata) << c.file;
    EXPECT_EQ(cells[3], kNodata) << c.file;
    const int domain[4] = {0, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(cells[domain[i]], factors[i] * c.stepSum / c.divisor) << c.file;
    }
  }
  // After the year's output its sums start again: the next year holds steps 3 and 4 only.
  EXPECT_DOUBLE_EQ(table[yearSum].sum_grid[2][2], 100.0 * (3 + 4));
  EXPECT_EQ(table[yearSum].step_count, 2.0);
  EXPECT_EQ(table[runSum].step_count, 0.0);
  // The published grid is blanked outside the row extents by the writer.
  EXPECT_EQ(Grid(value)[2][1], kNodata);
  EXPECT_EQ(Grid(value)[1][2], 5000.0f);
}

TEST_F(OutputGridsTest, MonthOfHourlyStepsMeansOver744Steps) {
  owner.SetOffsetMinutes(60);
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
  keep = {"sum_Layer_2_2009_vegper.sum", "mean_Layer_2_2009_vegper.mit"};
  std::vector<StepDate> dates;
  for (int day = 1; day <= 5; ++day) dates.push_back({24, day, 6, 2009});
  owner.SetEndDate(2009, 12, 31, 24);
  const auto written = Run(dates, [&](int step) {
    for (int index : {sumIndex, meanIndex}) {
      float** g = Grid(index);
      for (int r = 1; r <= 2; ++r) {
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

TEST_F(OutputGridsTest, LayerStackFeedsTheStatisticsAndTheTableOutput) {
  owner.SetOffsetMinutes(60);
  owner.SetEndDate(2009, 12, 31, 23);
  LayerStack stack = owner.Matrix3D(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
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
  EXPECT_EQ(names, (std::set<std::string>{"landuse_20090321.012", "land0321.012"}));
  const std::vector<float> stackFile = FileFloats(Out("land0321.012"));
  ASSERT_EQ(stackFile.size(), 12u + 6u * 3u);
  EXPECT_EQ(stackFile[11], 2.0f);
  EXPECT_EQ(stackFile[12 + 3 * 5 + 2], stack[2][3][2]);
}

}  // namespace
}  // namespace quellix

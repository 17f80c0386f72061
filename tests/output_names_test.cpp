#include "framework/output_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/output_walk.h"
#include "framework/statistics/shared_types.h"

namespace quellix {
namespace {

TEST(OutputNames, FolderAndStemOfEitherSeparator) {
  const std::string stamp = DateStampSuffix(2009, 3, 21, 12);
  EXPECT_EQ(stamp, "_20090321.012");
  struct Case {
    const char* fileName;
    const char* suffix;
    const char* expected;
  };
  const Case cases[] = {
      {"out\\etp.grd", "_20090321.012", "out\\etp_20090321.012"},
      {"out\\etp.grd", "_0903.sum", "out\\etp_0903.sum"},
      {"out\\etp.grd", ".min", "out\\etp.min"},
      {"out/etp.grd", "_20090321.012", "out/etp_20090321.012"},
      {"./out/etp.grd", "_20090321.012", "./out/etp_20090321.012"},
      {"/data/run.1/out/etp.grd", ".sum", "/data/run.1/out/etp.sum"},
      {"c:\\runs/out\\etp.x.grd", ".mit", "c:\\runs/out\\etp.mit"},
      {"etp", ".sum", "etp.sum"},
      {"out/.grd", ".max", "out/.max"},
      {"etp.grd", "", "etp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputGridName(c.fileName, c.suffix), c.expected) << c.fileName;
  }
}

TEST(OutputNames, PeriodAndVegetationSuffixes) {
  struct Case {
    int tens;
    const char* expected;
  };
  const Case cases[] = {
      {1, ".sum"},       {5, ".mit"},       {2, "_0900.sum"},    {6, "_0900.mit"},
      {3, "_0903.sum"},  {7, "_0903.mit"},  {4, "_0903.21s"},    {8, "_0903.21m"},
      {9, ""},           {0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodStatisticSuffix(c.tens, 2009, 3, 21), c.expected) << c.tens;
  }
  EXPECT_EQ(PeriodStatisticSuffix(3, 2000, 12, 1), "_0012.sum");
  EXPECT_EQ(VegetationPeriodSuffix(false, 2009), "_2009_vegper.sum");
  EXPECT_EQ(VegetationPeriodSuffix(true, 2009), "_2009_vegper.mit");
  EXPECT_EQ(TableStackName("out/landuse.grd", 3, 21, 12), "out/land0321.012");
  EXPECT_EQ(TableStackName("lu.grd", 1, 2, 24), "lu0102.024");
  EXPECT_EQ(VegetationLayerOf("out/lai_Layer_2.grd"), "2");
  EXPECT_EQ(VegetationLayerOf("out/lai_Layer_12"), "12");
  EXPECT_EQ(VegetationLayerOf("out/lai.grd"), "1");
}

TEST(OutputMoments, DayMonthYearAndRunEnds) {
  const int end = datekey(2009, 12, 31, 23);
  struct Case {
    int hour, day, month, year;
    float offsetHours;
    bool runEnd, dayEnd, monthEnd, yearEnd;
  };
  const Case cases[] = {
      // hourly steps with a 60-minute offset: the day ends at hour 23
      {22, 15, 6, 2009, 1.0f, false, false, false, false},
      {23, 15, 6, 2009, 1.0f, false, true, false, false},
      {23, 30, 6, 2009, 1.0f, false, true, true, false},
      {23, 31, 12, 2009, 1.0f, true, true, true, true},
      // daily steps stamped at hour 24 without offset; the offset counts in whole hours
      {24, 30, 12, 2009, 0.0f, false, true, false, false},
      {23, 30, 12, 2009, 1.9f, false, true, false, false},
      // February by the Gregorian calendar
      {24, 28, 2, 2009, 0.0f, false, true, true, false},
      {24, 28, 2, 2008, 0.0f, false, true, false, false},
      {24, 29, 2, 2008, 0.0f, false, true, true, false},
      {24, 28, 2, 1900, 0.0f, false, true, true, false},
      {24, 29, 2, 2000, 0.0f, false, true, true, false},
      // past the end key
      {0, 1, 1, 2010, 0.0f, true, false, false, false},
  };
  for (const Case& c : cases) {
    const OutputMoments m = MomentsOfStep(c.hour, c.day, c.month, c.year, end, c.offsetHours);
    const std::string at = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                           std::to_string(c.day) + " " + std::to_string(c.hour);
    EXPECT_EQ(m.runEnd, c.runEnd) << at;
    EXPECT_EQ(m.dayEnd, c.dayEnd) << at;
    EXPECT_EQ(m.monthEnd, c.monthEnd) << at;
    EXPECT_EQ(m.yearEnd, c.yearEnd) << at;
  }
}

// The steps of a run of hourly records from `from` on, count of them, the hours 1..24 of a day
// (offset 0) or 0..23 (an offset of 60 minutes: the hour begins the step).
std::vector<StepDate> HourlyRecords(StepDate from, int count, bool fromHour0) {
  std::vector<StepDate> dates;
  StepDate d = from;
  for (int i = 0; i < count; ++i) {
    dates.push_back(d);
    if (++d.hour == (fromHour0 ? 24 : 25)) {
      d.hour = fromHour0 ? 0 : 1;
      const int length = d.month == 2 ? (IsGregorianLeapYear(d.year) ? 29 : 28)
                                      : (d.month == 4 || d.month == 6 || d.month == 9 ||
                                         d.month == 11)
                                            ? 30
                                            : 31;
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

// The walk only asks whether an entry has a grid.
float* kSomeRow = nullptr;
float** kSomeGrid = &kSomeRow;

memorygrid EntryWritten(int writeCode) {
  memorygrid entry;
  entry.grid_name = "x";
  entry.file_name = entry.sum_file_name = entry.min_file_name = entry.max_file_name =
      entry.vegper_file_name = "out/x.grd";
  const WriteCodeDigits digits = SplitWriteCode(writeCode);
  entry.write_timing = digits.write_timing;
  entry.period_statistic = digits.period_statistic;
  entry.min_flag = (digits.minmax == 1 || digits.minmax == 3) ? 1 : 0;
  entry.max_flag = (digits.minmax == 2 || digits.minmax == 3) ? 1 : 0;
  entry.vegper_statistic = digits.vegper_statistic;
  entry.step_count = 0;
  return entry;
}

// The names one entry, written at every step, writes in place over the hourly records from
// 30 January 2001 to hour 12 of 1 March 2001, the end of the run: each found where the run
// writes it, none outside the span or at a moment the code does not write. With records stamped
// 0..23 the day ends at hour 23, and the stamps are those hours.
TEST(OutputNameWalk, NamesOfAnEntryWrittenAtEveryStep) {
  struct Case {
    bool fromHour0;
    int writeCode;
    const char* name;
    bool written;
  };
  const Case cases[] = {
      {false, 1, "out/x.grd", true},
      {false, 4, "out/x.grd", true},
      {false, 3, "out/x.grd", false},  // the state, put in place
      {false, 2, "out/x_20010130.001", true},
      {false, 2, "out/x_20010301.012", true},
      {false, 2, "out/x_20010301.013", false},
      {false, 2, "out/x_20010129.024", false},
      {false, 5, "out/x_20010228.024", true},
      {false, 5, "out/x_20010301.024", false},  // the day has not ended
      {false, 6, "out/x_20010131.024", true},
      {false, 6, "out/x_20010130.024", false},
      {false, 7, "out/x_20011231.024", false},
      {false, 10, "out/x.sum", true},
      {false, 50, "out/x.mit", true},
      {false, 30, "out/x_0101.sum", true},
      {false, 30, "out/x_0102.sum", true},
      {false, 70, "out/x_0103.mit", false},  // March does not end
      {false, 20, "out/x_0100.sum", false},  // nor the year
      {false, 40, "out/x_0102.15s", true},
      {false, 80, "out/x_0103.01m", false},
      {false, 300, "out/x.min", true},
      {false, 200, "out/x.min", false},
      {false, 200, "out/x.max", true},
      {false, 1000, "out/x_2001_vegper.sum", false},  // no day marks it
      {true, 2, "out/x_20010130.000", true},
      {true, 2, "out/x_20010228.023", true},
      {true, 2, "out/x_20010228.024", false},
      {true, 5, "out/x_20010228.023", true},
      {true, 5, "out/x_20010228.024", false},
      {true, 40, "out/x_0102.28s", true},
      {true, 30, "out/x_0102.sum", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.writeCode) + " " + c.name + (c.fromHour0 ? " from 0" : ""));
    GridTable table;
    table[1] = EntryWritten(c.writeCode);
    table[1].grid_data = kSomeGrid;
    const std::vector<StepDate> dates =
        HourlyRecords(StepDate{c.fromHour0 ? 0 : 1, 30, 1, 2001}, 30 * 24 + 12, c.fromHour0);
    OutputNameWalk walk(table, c.fromHour0 ? 1.0f : 0.0f);
    for (const StepDate& date : dates) {
      walk.At(date, dates.back().key());
      walk.WriteStatisticGrids(1);
    }
    const std::vector<std::string>& names = walk.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.written ? 1 : 0);
  }
}

// What the other calls add: a grid of each part of a step under the part's stamp, the periods
// a step without a value closes (but not one in which no step gave a value), the vegetation
// period of the year whose write day is marked, a stack by its name.
TEST(OutputNameWalk, PartsOfStepsClosedPeriodsMarksAndStacks) {
  GridTable table;
  table[1] = EntryWritten(2);
  table[2] = EntryWritten(30);
  table[2].file_name = table[2].sum_file_name = "out/y.grd";
  table[3] = EntryWritten(1000);
  table[3].vegper_file_name = "out/v.grd";
  for (int index = 1; index <= 3; ++index) table[index].grid_data = kSomeGrid;
  OutputNameWalk walk(table, 0.0f);
  const int end = datekey(2002, 2, 1, 24);
  walk.At(StepDate{24, 30, 12, 2001}, end);
  walk.WriteSubIntervalGrid(1, 240);
  walk.WriteSubIntervalGrid(1, 241);
  walk.WriteSubIntervalGrid(2, 240);  // writes no grid at every step
  walk.MarkVegetationPeriod(false);
  walk.WriteStatisticGrids(3);
  walk.WriteStatisticGrids(3);  // the mark is taken
  walk.WriteStatisticGrids(2);
  walk.At(StepDate{24, 31, 12, 2001}, end);
  walk.EndPeriodsWithoutValue(2);  // December ends
  walk.At(StepDate{24, 31, 1, 2002}, end);
  walk.EndPeriodsWithoutValue(2);  // January ends without a value
  walk.WriteStackGrid("out/s_End", nullptr, 1);
  const std::vector<std::string> expected = {"out/x_20011230.240", "out/x_20011230.241",
                                             "out/v_2001_vegper.sum", "out/y_0112.sum",
                                             "out/s_End"};
  EXPECT_EQ(walk.Names(), expected);
}

}  // namespace
}  // namespace quellix

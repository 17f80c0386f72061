#include "framework/output_names.h"

#include <gtest/gtest.h>

#include "framework/grids/grid_table.h"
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

// The names an entry writes in place over a run from hour 1 of 30 January 2001 to hour 12 of
// 1 March 2001 in hourly steps: each found where the run writes it, none outside the span or at
// a moment the code does not write.
TEST(OutputNames, WrittenInPlaceOverTheRun) {
  const RunSpan span{1, 30, 1, 2001, 12, 1, 3, 2001, 60};
  struct Case {
    int writeCode;
    const char* name;
    bool written;
  };
  const Case cases[] = {
      {1, "out/x.grd", true},
      {4, "out/x.grd", true},
      {3, "out/x.grd", false},  // the state, put in place
      {2, "out/x_20010130.001", true},
      {2, "out/x_20010301.012", true},
      {2, "out/x_20010301.013", false},
      {2, "out/x_20010129.024", false},
      {5, "out/x_20010228.024", true},
      {5, "out/x_20010301.024", false},  // the day has not ended
      {6, "out/x_20010131.024", true},
      {6, "out/x_20010130.024", false},
      {7, "out/x_20011231.024", false},
      {10, "out/x.sum", true},
      {50, "out/x.mit", true},
      {30, "out/x_0101.sum", true},
      {30, "out/x_0102.sum", true},
      {70, "out/x_0103.mit", false},  // March does not end
      {20, "out/x_0100.sum", false},  // nor the year
      {40, "out/x_0102.15s", true},
      {80, "out/x_0103.01m", false},
      {300, "out/x.min", true},
      {200, "out/x.min", false},
      {200, "out/x.max", true},
      {1000, "out/x_2001_vegper.sum", true},
      {2000, "out/x_2001_vegper.mit", true},
      {2000, "out/x_2002_vegper.mit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.writeCode) + " " + c.name);
    memorygrid entry;
    entry.file_name = entry.sum_file_name = entry.min_file_name = entry.max_file_name =
        entry.vegper_file_name = "out/x.grd";
    const WriteCodeDigits digits = SplitWriteCode(c.writeCode);
    entry.write_timing = digits.write_timing;
    entry.period_statistic = digits.period_statistic;
    entry.min_flag = (digits.minmax == 1 || digits.minmax == 3) ? 1 : 0;
    entry.max_flag = (digits.minmax == 2 || digits.minmax == 3) ? 1 : 0;
    entry.vegper_statistic = digits.vegper_statistic;
    EXPECT_EQ(FirstWrittenInPlace(entry, span, {c.name, "out/y.sum"}),
              c.written ? c.name : "");
  }
}

}  // namespace
}  // namespace quellix

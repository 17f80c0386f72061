#include "framework/output_names.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quellix

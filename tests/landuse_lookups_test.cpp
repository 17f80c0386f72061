#include "control/landuse_lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/parallel.h"

namespace quellix {
namespace {

// A block-form record with the given keys; the method's phenology keys are supplied.
landuserecord Block(const std::string& keys, std::string_view method = "VariableDayCount") {
  landuserecord record(1);
  std::ostringstream out;
  ParseLanduseBlock(record, out,
                    "8 field method " + std::string(method) +
                        " { RootDist = 1; TReduWet = 1; HReduDry = 1; F* = 1; DP1_t1_dorm = 1; "
                        "DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 100; " +
                        keys + " }",
                    method);
  EXPECT_EQ(out.str(), "");
  return record;
}

const std::string kLists =
    "rsc = 1 1 1 1; LAI = 1 2 3 4; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 0.5 1 1.5 2;";

// Record with four fix points, each shifting differently with altitude.
landuserecord FourFixPoints() {
  return Block("JulDays = 60 150 250 330; AltDep = 0.025 0.05 -0.025 -0.05; "
               "Albedo = 0.1 0.3 0.25 0.15; " +
               kLists);
}

int Code(const std::function<void()>& call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(JulianDay, GregorianCalendar) {
  const landuserecord record;
  const struct {
    int day, month, year, julianDay;
  } cases[] = {{29, 2, 2000, 60}, {1, 3, 2000, 61}, {31, 12, 2000, 366}, {1, 3, 1900, 60},
               {31, 12, 2001, 365}, {1, 1, 2001, 1}, {5, 0, 2001, 5}, {5, 13, 2001, 339},
               {0, 1, 2001, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(JulianDay(record, c.day, c.month, c.year), c.julianDay)
        << c.day << "." << c.month << "." << c.year;
  }
  EXPECT_EQ(Code([&] { JulianDay(record, 33, 12, 2001); }), 150);
  EXPECT_EQ(Code([&] { JulianDay(record, -1, 1, 2001); }), 150);
}

// The year at three altitudes against a periodic piecewise-linear interpolation built here from
// the shifted fix points (period 366 days).
TEST(LanduseLookup, YearAtThreeAltitudesRunsSmoothlyOverNewYear) {
  const landuserecord record = FourFixPoints();
  const double days400[] = {60, 150, 250, 330};
  const double shiftPerMetre[] = {0.025, 0.05, -0.025, -0.05};
  const double values[] = {0.1, 0.3, 0.25, 0.15};
  std::ostringstream out;
  for (const float altitude : {0.0f, 400.0f, 800.0f}) {
    std::vector<double> x;
    std::vector<double> y;
    for (int period = -1; period <= 1; ++period) {
      for (int i = 0; i < 4; ++i) {
        x.push_back(days400[i] + std::trunc((altitude - 400.0) * shiftPerMetre[i]) + 366 * period);
        y.push_back(static_cast<float>(values[i]));
      }
    }
    for (int day = 1; day <= 366; ++day) {
      std::size_t s = 0;
      while (!(x[s] <= day && day <= x[s + 1])) ++s;
      const double expected = y[s] + (y[s + 1] - y[s]) * (day - x[s]) / (x[s + 1] - x[s]);
      const float albedo = GetAlbedo(record, out, day, altitude, 1, 1, 1);
      EXPECT_NEAR(albedo, expected, 1e-6) << "day " << day << " at " << altitude << " m";
    }
    // Fix points are hit exactly (a fix point's value, not an interpolation close to it).
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(GetAlbedo(record, out, static_cast<int>(x[4 + i]), altitude, 1, 1, 1),
                static_cast<float>(values[i]))
          << "fix point " << i + 1 << " at " << altitude << " m";
    }
    // No jump from 31 December to 1 January: one day's step of the winter interval.
    const double winterSlope = (y[4] - y[3]) / (x[4] - x[3]);
    EXPECT_NEAR(GetAlbedo(record, out, 1, altitude, 1, 1, 1) -
                    GetAlbedo(record, out, 366, altitude, 1, 1, 1),
                winterSlope, 1e-6);
  }
  EXPECT_EQ(out.str(), "");
}

TEST(LanduseLookup, AltitudeShiftLimits) {
  const struct {
    const char* days;
    const char* shift;
    float altitude;
    int firstDay;  // shifted day of fix point 1 when valid
    int lastDay;
    const char* message;  // empty when valid
  } cases[] = {
      {"9 200", "0.025 0", 0.0f, -1, 200, ""},
      {"9 200", "0.025 0", 40.0f, 0, 200, ""},
      {"9 200", "0.025 0", 300.0f, 7, 200, ""},  // -2.5 truncates to -2
      {"9 200", "0.025 0", -40.0f, 0, 0,
       "\n---ERROR--\naltitude correction resulted in a Julian day of -2 for fix point 1 (JD "
       "should be between 1 and 366)\n"
       "to change: the days of [landuse_table] hold at 400 m a.s.l., and fix point 1 of land use 8 "
       "moves by 0.025 days per m of altitude above it (2.5 days per 100 m), by -11 days at "
       "-40 m: give it a day within 10..366 here, one that stays within -1..366 once shifted at "
       "the catchment's lowest and highest cells\n"},
      {"100 360", "0 0.025", 640.0f, 100, 366, ""},
      {"100 360", "0 0.025", 680.0f, 0, 0,
       "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix point 2 (JD "
       "should be between 1 and 366)\n"
       "to change: the days of [landuse_table] hold at 400 m a.s.l., and fix point 2 of land use 8 "
       "moves by 0.025 days per m of altitude above it (2.5 days per 100 m), by 7 days at "
       "680 m: give it a day within -1..359 here, one that stays within -1..366 once shifted at "
       "the catchment's lowest and highest cells\n"},
  };
  for (const auto& c : cases) {
    const landuserecord record =
        Block(std::string("JulDays = ") + c.days + "; AltDep = " + c.shift +
              "; Albedo = 0.1 0.2; rsc = 1 1; LAI = 1 1; Z0 = 1 1; VCF = 1 1; RootDepth = 1 1;");
    std::ostringstream out;
    int shifted[3] = {};
    const int code = Code([&] { FixPointDays(record, out, c.altitude, -1, shifted); });
    EXPECT_EQ(out.str(), c.message) << c.days << " at " << c.altitude;
    if (*c.message == '\0') {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(shifted[1], c.firstDay);
      EXPECT_EQ(shifted[2], c.lastDay);
      EXPECT_EQ(shifted[0], c.lastDay - 366);
    } else {
      EXPECT_EQ(code, 152);
      std::ostringstream lookupOut;
      EXPECT_EQ(Code([&] { GetAlbedoByDate(record, lookupOut, 1, 5, 2001, c.altitude, 1, 1, 1); }),
                152);
    }
  }
}

// A shifted day outside -1..366 says what to change: the day of the fix point, which holds at
// 400 m, within the days that stay inside at the failing altitude (2.5 days per 100 m in the line
// form, later upwards for the first two fix points and earlier for the last two), or a smaller
// shift where no day does.
TEST(LanduseLookup, AShiftOutOfTheYearSaysWhatToChange) {
  landuserecord meadow(1);
  std::ostringstream parsed;
  // The example's meadow: fix points on days 1, 120, 240 and 366 at 400 m.
  ParseLanduseLine(meadow, parsed,
                   "11 meadow 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 120 240 366 2 3 3 2 0.05 "
                   "0.1 0.1 0.05 0.9 0.9 0.9 0.9 0.25 0.25 0.25 0.25",
                   1);
  ASSERT_EQ(parsed.str(), "");
  const std::string rest =
      " here, one that stays within -1..366 once shifted at the catchment's lowest and highest "
      "cells\n";
  const struct {
    const landuserecord record;
    float altitude;
    std::string message;
  } cases[] = {
      // Fix point 4 comes a day later 40 m below 400 m: day 366 fits no lower cell.
      {meadow, 360.0f,
       "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix point 4 (JD "
       "should be between 1 and 366)\nto change: the days of [landuse_table] hold at 400 m "
       "a.s.l., and fix point 4 of land use 11 moves by -0.025 days per m of altitude above it "
       "(-2.5 days per 100 m), by 1 days at 360 m: give it a day within -1..365" +
           rest},
      // Fix point 1 comes 5 days earlier at 200 m: day 1 becomes -4.
      {meadow, 200.0f,
       "\n---ERROR--\naltitude correction resulted in a Julian day of -4 for fix point 1 (JD "
       "should be between 1 and 366)\nto change: the days of [landuse_table] hold at 400 m "
       "a.s.l., and fix point 1 of land use 11 moves by 0.025 days per m of altitude above it "
       "(2.5 days per 100 m), by -5 days at 200 m: give it a day within 4..366" +
           rest},
      // A day per metre: 600 days at 1000 m, more than a year.
      {Block("JulDays = 100 200; AltDep = 1 0; Albedo = 0.1 0.2; rsc = 1 1; LAI = 1 1; Z0 = 1 1; "
             "VCF = 1 1; RootDepth = 1 1;"),
       1000.0f,
       "\n---ERROR--\naltitude correction resulted in a Julian day of 700 for fix point 1 (JD "
       "should be between 1 and 366)\nto change: the days of [landuse_table] hold at 400 m "
       "a.s.l., and fix point 1 of land use 8 moves by 1 days per m of altitude above it (100 "
       "days per 100 m), by 600 days at 1000 m: no day stays within -1..366 here; give it a "
       "smaller AltDep\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.altitude);
    std::ostringstream out;
    int shifted[5] = {};
    EXPECT_EQ(Code([&] { FixPointDays(c.record, out, c.altitude, -1, shifted); }), 152);
    EXPECT_EQ(out.str(), c.message);
  }
  // Days within both ranges (fix point 1 from 4, fix point 4 up to 361 at 200 m) stay inside
  // at both altitudes, and at the edges.
  landuserecord moved = meadow;
  moved.JulDays[1] = 4;
  moved.JulDays[4] = 361;
  std::ostringstream out;
  int shifted[5] = {};
  EXPECT_EQ(Code([&] { FixPointDays(moved, out, 360.0f, -1, shifted); }), 0);
  EXPECT_EQ(shifted[4], 362);
  EXPECT_EQ(Code([&] { FixPointDays(moved, out, 200.0f, -1, shifted); }), 0);
  EXPECT_EQ(shifted[1], -1);
  EXPECT_EQ(shifted[4], 366);
  EXPECT_EQ(out.str(), "");
}

TEST(LanduseLookup, StartFixPointOfDynamicPhenology) {
  landuserecord record =
      Block("JulDays = 60 -1 30 300; AltDep = 0.1 0.1 0.1 0.1; Albedo = 0.1 0.2 0.6 0.4; " + kLists,
            "DynamicPhenology_1");
  ASSERT_EQ(record.TStartIndex, 2);
  std::ostringstream out;
  // Start not yet known: the value of fix point 1 holds on every day after fix point 1.
  for (const int day : {61, 100, 200, 366}) {
    EXPECT_EQ(GetAlbedo(record, out, day, 400.0f, 1, 1, 1), 0.1f) << day;
  }
  // A start day on day 120 per cell: fix point 3 follows it by 30 days, neither shifts with
  // altitude, while fix points 1 and 4 do.
  float startCells[2] = {0.0f, 120.0f};
  float& start = startCells[1];
  float* startRow[2] = {nullptr, startCells};
  float** startLayer[2] = {nullptr, startRow};
  record.cellStartDay = startLayer;
  int shifted[5] = {};
  FixPointDays(record, out, 500.0f, 120, shifted);
  EXPECT_EQ(std::vector<int>(shifted, shifted + 5),
            (std::vector<int>{310 - 366, 70, 120, 150, 310}));
  EXPECT_EQ(GetAlbedo(record, out, 119, 400.0f, 1, 1, 1), 0.1f);  // holds until the start
  EXPECT_EQ(GetAlbedo(record, out, 120, 400.0f, 1, 1, 1), 0.1f);
  EXPECT_FLOAT_EQ(GetAlbedo(record, out, 130, 400.0f, 1, 1, 1), 0.2f * 20 / 30 + 0.6f * 10 / 30);
  EXPECT_EQ(GetAlbedo(record, out, 150, 400.0f, 1, 1, 1), 0.6f);
  EXPECT_EQ(out.str(), "");

  const struct {
    float startDay;
    const char* message;
  } faults[] = {{400.0f,
                 "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian "
                 "day of 400 for fix point 2 (JD should be between 1 and 366)\n"},
                {350.0f,
                 "\n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a "
                 "Julian day of 380 for fix point 3 (JD should be between 1 and 366)\n"}};
  for (const auto& f : faults) {
    start = f.startDay;
    std::ostringstream faultOut;
    EXPECT_EQ(Code([&] { GetLAI(record, faultOut, 200, 400.0f, 1, 1, 1); }), 152);
    EXPECT_EQ(faultOut.str(), f.message);
  }
}

TEST(LanduseLookup, RootDepthReportsTheCellOfAFailure) {
  const landuserecord record = FourFixPoints();
  std::ostringstream out;
  EXPECT_EQ(Code([&] { GetRootDepth(record, out, 100, 13000.0f, 2, 5, 7); }), 152);
  EXPECT_EQ(out.str(),
            "\n---ERROR--\naltitude correction resulted in a Julian day of 375 for fix point 1 (JD "
            "should be between 1 and 366)\n"
            "to change: the days of [landuse_table] hold at 400 m a.s.l., and fix point 1 of land use 8 "
            "moves by 0.025 days per m of altitude above it (2.5 days per 100 m), by 315 days at "
            "13000 m: give it a day within -1..51 here, one that stays within -1..366 once shifted at "
            "the catchment's lowest and highest cells\n"
            "Coordinates: i=5, j=7\nLayer=2\nAltitude=13000m\nJulday=100\nLanduse Code=8\n"
            "TStart=-1\n");
}

TEST(LanduseLookup, TwoFixPointsOnOneDay) {
  const landuserecord record =
      Block("JulDays = 100 200 200 300; AltDep = 0 0 0 0; Albedo = 0.1 0.2 0.5 0.7; " + kLists);
  std::ostringstream out;
  EXPECT_EQ(GetAlbedo(record, out, 200, 400.0f, 1, 1, 1), 0.2f);
  EXPECT_FLOAT_EQ(GetAlbedo(record, out, 250, 400.0f, 1, 1, 1), 0.6f);
  EXPECT_FLOAT_EQ(GetAlbedo(record, out, 150, 400.0f, 1, 1, 1), 0.15f);
}

// Line form: resistances are monthly values that belong to the 15th of each month.
TEST(LanduseLookup, MidMonthRuleOfTheLineForm) {
  landuserecord record(1);
  std::ostringstream out;
  ParseLanduseLine(record, out,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const struct {
    int day, month, year;
    double expected;
  } cases[] = {
      {15, 3, 2001, 30},
      {14, 3, 2001, 30.0 * 26 / 31 + 20.0 * 5 / 31},
      {14, 3, 2000, 30.0 * 27 / 31 + 20.0 * 4 / 31},  // February of 29 days before
      {20, 12, 2001, 10.0 * 5 / 31 + 120.0 * 26 / 31},  // towards January
      {1, 1, 2001, 10.0 * 16 / 31 + 120.0 * 15 / 31},   // from the December before
      {28, 2, 2001, 30.0 * 13 / 28 + 20.0 * 15 / 28},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(GetRscByDate(record, out, c.day, c.month, c.year, 400.0f, 1, 1, 1), c.expected)
        << c.day << "." << c.month << "." << c.year;
    EXPECT_FLOAT_EQ(GetRsEvaporationByDate(record, out, c.day, c.month, c.year, 400.0f, 1, 1, 1),
                    c.expected);
  }
  EXPECT_EQ(GetRsInterceptionByDate(record, out, 14, 3, 2001, 400.0f, 1, 1, 1), 20.0f);
  // By Julian day February has 28 days: day 73 is 14 March, day 366 counts as 1 January.
  EXPECT_FLOAT_EQ(GetRsc(record, out, 73, 400.0f, 1, 1, 1), 30.0 * 26 / 31 + 20.0 * 5 / 31);
  EXPECT_FLOAT_EQ(GetRsc(record, out, 366, 400.0f, 1, 1, 1), 10.0 * 16 / 31 + 120.0 * 15 / 31);
  EXPECT_FLOAT_EQ(GetRsc(record, out, 0, 400.0f, 1, 1, 1), 10.0 * 16 / 31 + 120.0 * 15 / 31);
  EXPECT_EQ(Code([&] { GetRsc(record, out, -3, 400.0f, 1, 1, 1); }), 153);
  EXPECT_EQ(Code([&] { GetRscByDate(record, out, 1, 13, 2001, 400.0f, 1, 1, 1); }), 154);
  EXPECT_EQ(Code([&] { GetRscByDate(record, out, 1, 0, 2001, 400.0f, 1, 1, 1); }), 154);
  EXPECT_EQ(out.str(), "");
}

TEST(LanduseLookup, VegetationStartAndStopDays) {
  landuserecord record = Block("JulDays = 60 150 250 330; AltDep = 0 0 0 0; Albedo = 1 1 1 1; "
                               "StartVegetationPeriodForBalance = 2; "
                               "StopVegetationPeriodForBalance = 4; " +
                               kLists);
  std::ostringstream out;
  const struct {
    int day;
    float start, stop;
  } cases[] = {{60, -1, -1},  {100, -1, -1}, {150, 150, -1}, {151, -1, -1}, {250, 250, -1},
               {300, -1, -1}, {329, -1, -1}, {330, -1, 330}, {340, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(VegetationStartDay(record, out, c.day, 400.0f, 1, 1, 1), c.start) << c.day;
    EXPECT_EQ(VegetationStopDay(record, out, c.day, 400.0f, 1, 1, 1), c.stop) << c.day;
  }
  EXPECT_EQ(VegetationStartDayByDate(record, out, 30, 5, 2001, 400.0f, 1, 1, 1), 150.0f);
  record.StartVegetationPeriodForBalance = 0;
  record.StopVegetationPeriodForBalance = 0;
  EXPECT_EQ(VegetationStartDay(record, out, 150, 400.0f, 1, 1, 1), 0.0f);
  EXPECT_EQ(VegetationStopDay(record, out, 330, 400.0f, 1, 1, 1), 0.0f);
  EXPECT_EQ(out.str(), "");
}

// One cell with its own sample days p[1..n] and forcing values (DynamicPhenology_3).
struct CellLists {
  float sampleDays[6] = {};
  float* sampleRow[2] = {nullptr, sampleDays};
  float** sampleGrid[2] = {nullptr, sampleRow};
  float*** sampleLayers[2] = {nullptr, sampleGrid};
  float forcingSum[2] = {};
  float* sumRow[2] = {nullptr, forcingSum};
  float** sumLayers[2] = {nullptr, sumRow};

  void Attach(landuserecord& record) {
    // The grids are indexed [layer][row][column]; this is cell (1, 1) of layer 1.
    record.cellSampleDays = sampleLayers;
    record.cellForcingSum = sumLayers;
    record.cellListLength = record.fixPointCount;
  }
};

TEST(LanduseLookup, CellSampleDaysAndForcingSum) {
  landuserecord record =
      Block("JulDays = 1 100 200 366; ForcingThreshold = -1 -1 150 -1; AltDep = 0 0 0 0; "
            "Albedo = 0.1 0.3 0.5 0.2; StartVegetationPeriodForBalance = 2; "
            "StopVegetationPeriodForBalance = 3; " +
                kLists,
            "DynamicPhenology_3");
  CellLists cell;
  // The cell reached its second sample day on day 90, the third is still to come.
  const float days[] = {50, 1, 90, -1, 366};
  std::copy(days, days + 5, cell.sampleDays);
  cell.forcingSum[1] = 100;
  cell.Attach(record);
  std::ostringstream out;
  EXPECT_FLOAT_EQ(GetAlbedo(record, out, 45, 3000.0f, 1, 1, 1), 0.1f + 0.2f * 44 / 89);
  // Between days 90 and the third sample day the value follows the forcing sum: half way from
  // 50 to the threshold 150, whatever the day.
  for (const int day : {90, 120, 300}) {
    EXPECT_FLOAT_EQ(GetAlbedo(record, out, day, 400.0f, 1, 1, 1), 0.4f) << day;
  }
  cell.forcingSum[1] = 150;
  EXPECT_FLOAT_EQ(GetAlbedo(record, out, 120, 400.0f, 1, 1, 1), 0.5f);

  // Balance period from sample day 2 on, up to before sample day 3.
  EXPECT_EQ(VegetationStartDay(record, out, 89, 400.0f, 1, 1, 1), -1.0f);
  EXPECT_EQ(VegetationStartDay(record, out, 90, 400.0f, 1, 1, 1), 90.0f);
  EXPECT_EQ(VegetationStartDay(record, out, 150, 400.0f, 1, 1, 1), 150.0f);
  cell.sampleDays[3] = 200;
  EXPECT_EQ(VegetationStartDay(record, out, 200, 400.0f, 1, 1, 1), -1.0f);
  EXPECT_EQ(VegetationStopDay(record, out, 200, 400.0f, 1, 1, 1), 200.0f);
  EXPECT_EQ(VegetationStopDay(record, out, 201, 400.0f, 1, 1, 1), -1.0f);
  EXPECT_EQ(out.str(), "");
}

TEST(LanduseRecord, ElementsOutsideTheListsAndTheStartLimit) {
  landuserecord record =
      Block("JulDays = 60 -1 30 300; AltDep = 0 0.1 0.2 0.3; Albedo = 1 1 1 1; " + kLists,
            "DynamicPhenology_1");
  EXPECT_EQ(JulDaysAt(record, 3), 30);
  EXPECT_EQ(JulDaysAt(record, 5), -1);
  EXPECT_EQ(JulDaysAt(record, -1), -1);
  EXPECT_EQ(AltDepAt(record, 4), 0.3f);
  EXPECT_EQ(AltDepAt(record, 5), 0.0f);
  EXPECT_EQ(ForcingThresholdAt(record, 1), -1.0f);  // not DynamicPhenology_3

  // maxStartJDforDP1 is 100: a run starting later starts the phenology on day 100 - 30.
  LimitTStart(record, 1, 3, 2001);
  EXPECT_TRUE(record.forcingSwitch);
  EXPECT_EQ(record.TStart, -1);
  LimitTStart(record, 1, 5, 2001);
  EXPECT_EQ(record.TStart, 70);
  EXPECT_EQ(Code([&] { LimitTStart(record, 40, 12, 2001); }), 150);

  landuserecord plain = FourFixPoints();
  LimitTStart(plain, 1, 5, 2001);
  EXPECT_FALSE(plain.forcingSwitch);
  EXPECT_EQ(plain.TStart, -1);
}

// The snow module calls GetAlbedoByDate for every cell inside its parallel row loop.
TEST(LanduseLookup, AlbedoFromManyThreadsEqualsSerial) {
  std::vector<landuserecord> table(3);
  table[1] = FourFixPoints();
  std::ostringstream lineOut;
  ParseLanduseLine(table[2], lineOut,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const int rows = 60;
  const int columns = 40;
  auto altitude = [](int row, int column) { return 50.0f + 17.5f * row + 3.25f * column; };
  auto record = [&](int row, int column) -> const landuserecord& {
    return table[(row + column) % 2 + 1];
  };
  const int dates[][3] = {{1, 1, 2001}, {29, 2, 2004}, {15, 6, 2001}, {31, 12, 2000}};

  for (const auto& date : dates) {
    std::vector<float> serial(static_cast<std::size_t>(rows * columns));
    std::ostringstream out;
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= columns; ++column) {
        serial[static_cast<std::size_t>((row - 1) * columns + column - 1)] = GetAlbedoByDate(
            record(row, column), out, date[0], date[1], date[2], altitude(row, column), 1, row,
            column);
      }
    }
    std::vector<float> parallel(serial.size(), -1.0f);
    LoopFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
    for (int row = 1; row <= rows; ++row) {
      try {
        for (int column = 1; column <= columns; ++column) {
          parallel[static_cast<std::size_t>((row - 1) * columns + column - 1)] = GetAlbedoByDate(
              record(row, column), out, date[0], date[1], date[2], altitude(row, column), 1, row,
              column);
        }
      } catch (int code) {
        failure.Record(row, code);
      }
    }
    EXPECT_FALSE(failure.Failed());
    EXPECT_EQ(parallel, serial) << date[0] << "." << date[1] << "." << date[2];
    EXPECT_EQ(out.str(), "");
  }

  // A fault in one cell of one row leaves the loop as its own code.
  std::ostringstream out;
  LoopFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
  for (int row = 1; row <= rows; ++row) {
    try {
      for (int column = 1; column <= columns; ++column) {
        const float height = row == 37 && column == 5 ? 9000.0f : altitude(row, column);
        GetAlbedoByDate(table[1], out, 10, 7, 2001, height, 1, row, column);
      }
    } catch (int code) {
      failure.Record(row, code);
    }
  }
  EXPECT_EQ(Code([&] { failure.Rethrow(); }), 152);
  EXPECT_NE(out.str().find("resulted in a Julian day of"), std::string::npos);
}

}  // namespace
}  // namespace quellix

namespace quellix {
namespace {

// The lookups of one cell and layer that share their fix-point interval give, value by value
// and failure by failure (code and message), what the single lookups give.
TEST(LanduseLookup, SharedIntervalOfACellGivesTheSingleLookups) {
  struct Case {
    const char* name;
    landuserecord record;
  };
  landuserecord dynamicStart =
      Block("JulDays = 60 -1 30 300; AltDep = 0.1 0.1 0.1 0.1; Albedo = 0.1 0.2 0.6 0.4; " +
                kLists + " rs_interception = 5 6 7 8;",
            "DynamicPhenology_1");
  float startCells[2] = {0.0f, 120.0f};
  float* startRow[2] = {nullptr, startCells};
  float** startLayer[2] = {nullptr, startRow};
  dynamicStart.cellStartDay = startLayer;
  landuserecord sampled =
      Block("JulDays = 1 100 200 366; ForcingThreshold = -1 -1 150 -1; AltDep = 0 0 0 0; "
            "Albedo = 0.1 0.3 0.5 0.2; " +
                kLists,
            "DynamicPhenology_3");
  CellLists cell;
  const float days[] = {50, 1, 90, -1, 366};
  std::copy(days, days + 5, cell.sampleDays);
  cell.forcingSum[1] = 100;
  cell.Attach(sampled);
  landuserecord lineForm(1);
  std::ostringstream parsed;
  ParseLanduseLine(lineForm, parsed,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  // A root-depth list shorter than the fix points: the first lookup that searches is the LAI's.
  landuserecord shortRoots = FourFixPoints();
  shortRoots.RootDepth.resize(2);
  const Case cases[] = {{"four fix points", FourFixPoints()},
                        {"dynamic start", dynamicStart},
                        {"cell sample days", sampled},
                        {"line form", lineForm},
                        {"short root list", shortRoots}};
  struct Outcome {
    std::vector<float> values;
    int code = 0;
    std::string message;
  };
  for (const Case& c : cases) {
    for (const float altitude : {400.0f, 2500.0f, 13000.0f}) {
      for (const int month : {1, 3, 6, 9, 12}) {
        const int day = 14;
        const int julianDay = JulianDay(c.record, day, month, 2001);
        Outcome single;
        Outcome shared;
        std::ostringstream singleOut;
        single.code = Code([&] {
          single.values.push_back(GetRootDepth(c.record, singleOut, julianDay, altitude, 1, 1, 1));
          single.values.push_back(GetLAI(c.record, singleOut, julianDay, altitude, 1, 1, 1));
          single.values.push_back(GetVCF(c.record, singleOut, julianDay, altitude, 1, 1, 1));
          single.values.push_back(
              GetRscByDate(c.record, singleOut, day, month, 2001, altitude, 1, 1, 1));
          single.values.push_back(
              GetRsInterceptionByDate(c.record, singleOut, day, month, 2001, altitude, 1, 1, 1));
          single.values.push_back(GetZ0(c.record, singleOut, julianDay, altitude, 1, 1, 1));
        });
        single.message = singleOut.str();
        std::ostringstream sharedOut;
        shared.code = Code([&] {
          CellDayLookups lookups(c.record, sharedOut, julianDay, altitude, 1, 1, 1);
          shared.values.push_back(lookups.RootDepth());
          shared.values.push_back(lookups.LAI());
          shared.values.push_back(lookups.VCF());
          shared.values.push_back(lookups.Rsc(day, month, 2001));
          shared.values.push_back(lookups.RsInterception(day, month, 2001));
          shared.values.push_back(lookups.Z0());
        });
        shared.message = sharedOut.str();
        const std::string where =
            std::string(c.name) + " at " + std::to_string(altitude) + " m, month " +
            std::to_string(month);
        EXPECT_EQ(shared.values, single.values) << where;
        EXPECT_EQ(shared.code, single.code) << where;
        EXPECT_EQ(shared.message, single.message) << where;
      }
    }
  }
  // The altitudes reach both the failures and values that differ by cell and day.
  std::ostringstream out;
  EXPECT_EQ(Code([&] { CellDayLookups(FourFixPoints(), out, 100, 13000.0f, 1, 1, 1).RootDepth(); }),
            152);
  EXPECT_EQ(Code([&] { CellDayLookups(shortRoots, out, 100, 13000.0f, 1, 1, 1).LAI(); }), 152);
}

// The day's table against the single lookups of a layer-1 cell, for records whose fix points
// shift by one integer (of either sign, or not at all) and for records that are not tabled. The
// altitudes sit on every shift's edges (400 + j / |AltDep| and one float step either side), so
// the shifts move the fix points across each other, across the year's ends and past -1 and
// 366, where the table ends and the cell's own lookup fails with 152.
TEST(LanduseDayTable, EqualsTheSingleLookupsAtEveryShift) {
  struct Case {
    const char* name;
    landuserecord record;
    float shiftPerMetre;  // |AltDep|, 0 when it does not shift
    bool tabled;
  };
  landuserecord lineForm(1);
  std::ostringstream parsed;
  // Line form: AltDep +0.025 for the first two fix points, -0.025 for the last two.
  ParseLanduseLine(lineForm, parsed,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const std::string period =
      " StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;"
      " rs_interception = 5 6 7 8; rs_evaporation = 40 60 80 20;";
  landuserecord dynamicStart =
      Block("JulDays = 60 -1 30 300; AltDep = 0.1 0.1 0.1 0.1; Albedo = 0.1 0.2 0.6 0.4; " +
                kLists,
            "DynamicPhenology_1");
  const Case cases[] = {
      {"line form", lineForm, 0.025f, true},
      {"year's ends, one sign",
       Block("JulDays = 1 100 200 366; AltDep = 0.05 0.05 0.05 0.05; "
             "Albedo = 0.1 0.3 0.5 0.2;" + kLists + period),
       0.05f, true},
      {"crossing fix points",
       Block("JulDays = 60 150 170 330; AltDep = 0.03 -0.03 0.03 -0.03; "
             "Albedo = 0.1 0.3 0.5 0.2;" + kLists + period),
       0.03f, true},
      {"two on one day, one still",
       Block("JulDays = 100 200 200 300; AltDep = 0.02 0 -0.02 0.02; "
             "Albedo = 0.1 0.2 0.5 0.7;" + kLists + period),
       0.02f, true},
      {"no shift",
       Block("JulDays = 10 120 240 350; AltDep = 0 0 0 0; Albedo = 0.1 0.3 0.5 0.2;" + kLists +
             period),
       0.0f, true},
      {"shifts of two sizes", FourFixPoints(), 0.025f, false},
      {"dynamic start", dynamicStart, 0.1f, false},
  };
  std::vector<landuserecord> records;
  for (const Case& c : cases) records.push_back(c.record);

  std::vector<std::pair<int, int>> dates;  // day and month
  const int monthLength[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= monthLength[month]; day += 10) dates.emplace_back(day, month);
  }
  for (const auto& d : {std::pair{31, 12}, {30, 12}, {28, 2}, {29, 2}, {1, 3}, {2, 1}}) {
    dates.push_back(d);
  }

  LanduseDayTable table;
  LanduseDayTable albedoTable;
  std::vector<int> tabledCells(records.size(), 0);
  for (const int year : {2000, 2001}) {
    for (const auto& [day, month] : dates) {
      if (month == 2 && day == 29 && year == 2001) continue;
      table.Build(records, day, month, year, LanduseDayTable::Values::kAll);
      albedoTable.Build(records, day, month, year, LanduseDayTable::Values::kAlbedo);
      for (std::size_t r = 0; r < records.size(); ++r) {
        const Case& c = cases[r];
        const landuserecord& record = records[r];
        const int jd = JulianDay(record, day, month, year);
        std::vector<float> altitudes = {-3000.0f, 0.0f, 399.0f, 400.0f, 401.0f, 1234.5f, 9000.0f};
        if (c.shiftPerMetre > 0) {
          for (int j = -370; j <= 370; ++j) {
            const auto edge = static_cast<float>(400.0 + j / static_cast<double>(c.shiftPerMetre));
            altitudes.insert(altitudes.end(), {std::nextafter(edge, -1e9f), edge,
                                               std::nextafter(edge, 1e9f)});
          }
        }
        std::vector<bool> inTable;
        for (const float altitude : altitudes) {
          inTable.push_back(table.Find(r, altitude) != nullptr);
        }
        for (std::size_t a = 0; a < altitudes.size(); ++a) {
          const float altitude = altitudes[a];
          const std::string where = std::string(c.name) + " on " + std::to_string(day) + "." +
                                    std::to_string(month) + "." + std::to_string(year) +
                                    " at " + std::to_string(altitude) + " m";
          std::ostringstream out;
          const LanduseDayValues* tabled = table.Find(r, altitude);
          const LanduseDayValues* albedoOnly = albedoTable.Find(r, altitude);
          ASSERT_EQ(tabled == nullptr, albedoOnly == nullptr) << where;
          if (tabled == nullptr) {
            // Outside the table the cell looks itself up: for a tabled record that is where
            // the shifted days leave -1..366 (checked next to the table's ends and now and
            // then beyond).
            const bool nearEnd = std::any_of(
                inTable.begin() + static_cast<long>(a < 3 ? 0 : a - 3),
                inTable.begin() + static_cast<long>(std::min(a + 4, inTable.size())),
                [](bool b) { return b; });
            if (c.tabled && (nearEnd || a % 50 == 0)) {
              EXPECT_EQ(Code([&] { GetAlbedo(record, out, jd, altitude, 1, 1, 1); }), 152)
                  << where;
            }
            continue;
          }
          ++tabledCells[r];
          const float expected[] = {
              GetAlbedo(record, out, jd, altitude, 1, 1, 1),
              GetRsEvaporationByDate(record, out, day, month, year, altitude, 1, 1, 1),
              GetRootDepth(record, out, jd, altitude, 1, 1, 1),
              GetLAI(record, out, jd, altitude, 1, 1, 1),
              GetVCF(record, out, jd, altitude, 1, 1, 1),
              GetZ0(record, out, jd, altitude, 1, 1, 1),
              GetRscByDate(record, out, day, month, year, altitude, 1, 1, 1),
              GetRsInterceptionByDate(record, out, day, month, year, altitude, 1, 1, 1),
              VegetationStartDay(record, out, jd, altitude, 1, 1, 1),
              VegetationStopDay(record, out, jd, altitude, 1, 1, 1)};
          const float got[] = {tabled->albedo, tabled->rsEvaporation, tabled->rootDepth,
                               tabled->lai,    tabled->vcf,           tabled->z0,
                               tabled->rsc,    tabled->rsInterception, tabled->vegetationStart,
                               tabled->vegetationStop};
          for (std::size_t v = 0; v < std::size(expected); ++v) {
            EXPECT_EQ(got[v], expected[v]) << where << ", value " << v;
          }
          EXPECT_EQ(albedoOnly->albedo, expected[0]) << where;
        }
      }
    }
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (cases[r].tabled) {
      EXPECT_GT(tabledCells[r], 0) << cases[r].name;
    } else {
      EXPECT_EQ(tabledCells[r], 0) << cases[r].name;
    }
  }
}

// With the altitudes of a record's cells the table holds the shifts of those altitudes, with the
// values of the whole table, and nothing beyond them; a record without cells, one whose cells lie
// at one altitude and one that does not shift.
TEST(LanduseDayTable, AltitudeRangesTableTheirShiftsOnly) {
  const std::vector<landuserecord> records = {
      Block("JulDays = 60 150 250 330; AltDep = 0.02 0.02 0.02 0.02; "
            "Albedo = 0.1 0.3 0.25 0.15; " + kLists),
      Block("JulDays = 60 150 250 330; AltDep = -0.05 -0.05 -0.05 -0.05; "
            "Albedo = 0.2 0.6 0.4 0.1; " + kLists),
      Block("JulDays = 60 150 250 330; AltDep = 0 0 0 0; Albedo = 0.3 0.5 0.2 0.1; " + kLists),
      Block("JulDays = 60 150 250 330; AltDep = 0.02 0.02 0.02 0.02; "
            "Albedo = 0.1 0.3 0.25 0.15; " + kLists)};
  using Range = LanduseDayTable::AltitudeRange;
  const std::vector<Range> ranges = {{650, 1830}, {1200, 1200}, {-10, 3000}, {1, 0}};
  LanduseDayTable whole;
  LanduseDayTable part;
  whole.Build(records, 20, 7, 2001, LanduseDayTable::Values::kAll);
  part.Build(records, 20, 7, 2001, LanduseDayTable::Values::kAll, ranges);
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (float altitude = -100; altitude <= 2500; altitude += 12.5f) {
      const std::string where = std::to_string(r) + " at " + std::to_string(altitude) + " m";
      const LanduseDayValues* all = whole.Find(r, altitude);
      const LanduseDayValues* some = part.Find(r, altitude);
      const bool inRange = altitude >= ranges[r].lowest && altitude <= ranges[r].highest;
      if (inRange) {
        ASSERT_NE(some, nullptr) << where;
        ASSERT_NE(all, nullptr) << where;
        EXPECT_EQ(some->albedo, all->albedo) << where;
        EXPECT_EQ(some->lai, all->lai) << where;
        EXPECT_EQ(some->rsc, all->rsc) << where;
      } else if (r != 2) {
        // Beyond the range only the altitudes of a shift its ends share are tabled.
        const bool endShift = some != nullptr &&
                              (some == part.Find(r, ranges[r].lowest) ||
                               some == part.Find(r, ranges[r].highest));
        EXPECT_TRUE(some == nullptr || endShift) << where;
      }
    }
  }
  EXPECT_EQ(part.Find(3, 400.0f), nullptr);
}

// A cell's position in the table gives what Find gives, on every day of one layout; a record
// that fails on a day (a line-form month outside 1..12) changes the layout, and so does its
// return, while days of the same records and shifts keep it.
TEST(LanduseDayTable, PositionsHoldWhileTheLayoutDoes) {
  landuserecord lineForm(1);
  std::ostringstream parsed;
  ParseLanduseLine(lineForm, parsed,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const std::vector<landuserecord> records = {
      lineForm, Block("JulDays = 60 150 250 330; AltDep = 0.02 0.02 0.02 0.02; "
                      "Albedo = 0.1 0.3 0.25 0.15; " + kLists)};
  const float altitudes[] = {-500.0f, 400.0f, 1234.5f, 3000.0f};
  LanduseDayTable table;
  std::vector<std::size_t> positions;
  struct Day {
    int day, month;
    bool sameLayout;  // as the day before
  };
  const Day days[] = {{5, 4, false}, {6, 4, true}, {30, 11, true},
                      {5, 13, false}, {6, 13, true}, {7, 12, false}};
  for (const Day& d : days) {
    const std::uint64_t layout = table.Layout();
    table.Build(records, d.day, d.month, 2001, LanduseDayTable::Values::kAll);
    const std::string where = std::to_string(d.day) + "." + std::to_string(d.month);
    EXPECT_EQ(table.Layout() == layout, d.sameLayout) << where;
    if (!d.sameLayout) {
      positions.clear();
      for (std::size_t r = 0; r < records.size(); ++r) {
        for (const float altitude : altitudes) positions.push_back(table.Position(r, altitude));
      }
    }
    std::size_t k = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (const float altitude : altitudes) {
        const std::size_t position = positions[k++];
        const LanduseDayValues* found = table.Find(r, altitude);
        ASSERT_EQ(position == LanduseDayTable::kNotTabled, found == nullptr) << where;
        if (found != nullptr) {
          EXPECT_EQ(&table.At(position), found) << where;
        }
      }
    }
  }
  EXPECT_EQ(table.Position(2, 400.0f), LanduseDayTable::kNotTabled);
}

// A record the day cannot be looked up for (a line-form month outside 1..12) is left to its
// cells, which fail with the lookup's own code; the other records stay tabled.
TEST(LanduseDayTable, FailingRecordIsLeftToItsCells) {
  landuserecord lineForm(1);
  std::ostringstream parsed;
  ParseLanduseLine(lineForm, parsed,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const std::vector<landuserecord> records = {
      lineForm, Block("JulDays = 60 150 250 330; AltDep = 0 0 0 0; Albedo = 0.1 0.3 0.25 0.15; " +
                      kLists)};
  LanduseDayTable table;
  table.Build(records, 5, 13, 2001, LanduseDayTable::Values::kAll);
  EXPECT_EQ(table.Find(0, 500.0f), nullptr);
  EXPECT_NE(table.Find(1, 500.0f), nullptr);
  std::ostringstream out;
  EXPECT_EQ(Code([&] { GetRscByDate(lineForm, out, 5, 13, 2001, 500.0f, 1, 1, 1); }), 154);
  // The albedo alone does not need the month: the line form is tabled for it.
  table.Build(records, 5, 13, 2001, LanduseDayTable::Values::kAlbedo);
  ASSERT_NE(table.Find(0, 500.0f), nullptr);
  EXPECT_EQ(table.Find(0, 500.0f)->albedo,
            GetAlbedoByDate(lineForm, out, 5, 13, 2001, 500.0f, 1, 1, 1));
}

// The bands against the day table: a band for every altitude the table holds and none
// elsewhere, numbered by the layout alone, so that an altitude keeps its band from day to day;
// a day's band values are the table's, bit for bit, for the bands in use, and a record that
// fails on the day (a line-form month outside 1..12) leaves its bands unknown.
TEST(LanduseBandTable, BandsOfTheDayTablesShiftsWithItsValues) {
  landuserecord lineForm(1);
  std::ostringstream parsed;
  ParseLanduseLine(lineForm, parsed,
                   "3 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 300 1 2 3 4 1 "
                   "2 3 4 1 1 1 1 1 1 1 1",
                   1);
  const std::string period =
      " StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;"
      " rs_interception = 5 6 7 8; rs_evaporation = 40 60 80 20;";
  const std::vector<landuserecord> records = {
      lineForm,
      Block("JulDays = 60 150 170 330; AltDep = 0.03 -0.03 0.03 -0.03; "
            "Albedo = 0.1 0.3 0.5 0.2;" + kLists + period),
      FourFixPoints(),  // shifts of two sizes: no bands
      Block("JulDays = 10 120 240 350; AltDep = 0 0 0 0; Albedo = 0.1 0.3 0.5 0.2;" + kLists +
            period)};
  std::vector<float> altitudes;
  for (float altitude = -4000.0f; altitude <= 16000.0f; altitude += 37.5f) {
    altitudes.push_back(altitude);
  }
  LanduseBandTable bands;
  bands.Layout(records);
  EXPECT_EQ(bands.BandsOf(2), 0u);
  EXPECT_EQ(bands.BandsOf(3), 1u);

  // Every other band in use: the others stay unknown.
  std::vector<unsigned char> used(bands.BandCount(), 0);
  for (std::size_t band = 0; band < used.size(); band += 2) used[band] = 1;
  LanduseDayTable table;
  const int days[][3] = {{1, 1, 2001}, {9, 4, 2001}, {10, 4, 2001}, {29, 2, 2000}, {31, 12, 2000}};
  for (const auto& date : days) {
    const std::string on = std::to_string(date[0]) + "." + std::to_string(date[1]) + "." +
                           std::to_string(date[2]);
    table.Build(records, date[0], date[1], date[2], LanduseDayTable::Values::kAll);
    bands.Fill(records, date[0], date[1], date[2], used);
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (const float altitude : altitudes) {
        const std::string where = on + ", record " + std::to_string(r) + " at " +
                                  std::to_string(altitude) + " m";
        const LanduseDayValues* tabled = table.Find(r, altitude);
        const long band = bands.Band(r, altitude);
        ASSERT_EQ(band == LanduseBandTable::kNoBand, tabled == nullptr) << where;
        if (tabled == nullptr) continue;
        const auto b = static_cast<std::size_t>(band);
        ASSERT_GE(b, bands.FirstBand(r)) << where;
        ASSERT_LT(b, bands.FirstBand(r) + bands.BandsOf(r)) << where;
        const LanduseDayValues* values = bands.DayValues(b);
        ASSERT_EQ(values != nullptr, used[b] != 0) << where;
        if (values == nullptr) continue;
        const float expected[] = {tabled->albedo, tabled->rsEvaporation, tabled->rootDepth,
                                  tabled->lai, tabled->vcf, tabled->z0, tabled->rsc,
                                  tabled->rsInterception, tabled->vegetationStart,
                                  tabled->vegetationStop};
        const float got[] = {values->albedo, values->rsEvaporation, values->rootDepth,
                             values->lai, values->vcf, values->z0, values->rsc,
                             values->rsInterception, values->vegetationStart,
                             values->vegetationStop};
        for (std::size_t v = 0; v < std::size(expected); ++v) {
          EXPECT_EQ(got[v], expected[v]) << where << ", value " << v;
        }
      }
    }
  }

  // All bands in use (no marks); a month the line form has no resistances for.
  bands.Fill(records, 5, 13, 2001, {});
  for (std::size_t band = bands.FirstBand(0); band < bands.FirstBand(0) + bands.BandsOf(0);
       ++band) {
    EXPECT_EQ(bands.DayValues(band), nullptr) << band;
  }
  EXPECT_NE(bands.DayValues(bands.FirstBand(1)), nullptr);
  ASSERT_NE(bands.DayValues(bands.FirstBand(3)), nullptr);
  std::ostringstream out;
  EXPECT_EQ(bands.DayValues(bands.FirstBand(3))->lai,
            GetLAIByDate(records[3], out, 5, 13, 2001, 400.0f, 1, 1, 1));
}

}  // namespace
}  // namespace quellix

// Abstractions: threshold elements, from_file tables, rule tables and their output files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "framework/text/text_reader.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ElementCounts;
using testing::RoutingFixture;

// mm per step of 1 m3/s over 10 km2 in 60 minutes.
constexpr double kMmPerM3s = 0.06 * 60 / 10;

// Shared setup for the abstraction tests: each one builds a description, registers its AL elements
// from text and, for rule modes, reads the rule tables, then asks an element for its abstraction.
// Faults arrive as thrown int codes, which the helpers turn into return values so that a test can
// compare them.
class Abstractions : public ::testing::Test {
 protected:
  // A description of subbasin 10 (10 km2) whose text holds the AL elements.
  std::unique_ptr<routingclass> Build(int count, double tgarea = 10) {
    // The fifth count is the number of AL elements. It has to cover every position that a test
    // registers afterwards.
    auto description = fixture.Build(ElementCounts{0, 0, 0, 0, count, 0}, 10, tgarea, 1.0);
    EXPECT_EQ(fixture.constructorCode, 0);
    return description;
  }
  // Registers element position of the text; returns the code thrown, 0 for none.
  int Register(routingclass& description, int position, std::string text) {
    // The text is passed directly as a string, so the reader handed over beside it can stay empty.
    // The last four arguments are the start of the run as year, month, day and hour; from_file
    // elements look for that date in their table.
    try {
      description.SetAblaufModus(control, position, text, 1, 2000, 1, 1, 0);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  int ReadRules(routingclass& description, const std::string& controlText) {
    TextReader reader(controlText);
    try {
      description.ReadAbstractionRules(reader);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // Members are constructed in this order, and the working directory needs the path of the
  // temporary one, so dir must stay first. The relative names in the tests, such as in.txt and
  // out.txt, depend on it.
  testing::TempDir dir;
  testing::WorkingDirectory here{dir.path()};
  RoutingFixture fixture{{1}, 10};
  TextReader control{""};
};

TEST_F(Abstractions, ThresholdFractionCapAndTheWaterLeftByEarlierOnes) {
  struct Case {
    float available;
    double taken;  // by the abstractions before
    float expected;
  };
  // Threshold 2, fraction 0.5, cap 10: 6 gives (6 - 2) x 0.5 = 2, 1 lies below the threshold, and
  // 40 would give 19 but is capped at 10. With 3 already taken, the share of 6 is still 2, but
  // only 6 - 2 - 3 = 1 remains above the threshold.
  const Case cases[] = {{6, 0, 2}, {1, 0, 0}, {40, 0, 10}, {6, 3, 1}};
  auto description = Build(1);
  ASSERT_EQ(Register(*description, 1, "AL1 = intern 2 0.5 10 mm)"), 0);
  AL_class& a = description->abstractionAt(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    // T is a running total passed by reference: the call reads what earlier abstractions took and
    // adds its own amount, so the last case ends at 3 + 1 = 4.
    double T = c.taken;
    EXPECT_FLOAT_EQ(a.ComputeAbstraction(nullptr, T, c.available, 2000, 1, 1, 0), c.expected);
    EXPECT_DOUBLE_EQ(T, c.taken + c.expected);
  }
}

TEST_F(Abstractions, UnitsConvertWithTheAdjustedArea) {
  struct Case {
    const char* unit;
    double threshold;  // mm per step
  };
  // A closing bracket stuck to the unit is tolerated, and a missing unit counts as mm. In m3/s the
  // threshold 2 becomes 2 x 0.36 = 0.72 mm and the cap 3 becomes 1.08 mm, so the cap is 1.5 times
  // the threshold in either unit.
  const Case cases[] = {{"m3s", 2 * kMmPerM3s}, {"m^3/s", 2 * kMmPerM3s}, {"m3/s)", 2 * kMmPerM3s},
                        {"mm", 2}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    // The control file says 5 km2; the zone grid's 10 km2 hold from the area weights on.
    auto description = Build(1, 5);
    ASSERT_EQ(Register(*description, 1, std::string("AL1 = intern 2 0.5 3 ") + c.unit), 0);
    // The order matters: the limits are read back only after this call. With the 5 km2 of the
    // control file 1 m3/s would be 0.72 mm, and the threshold would come out at 1.44 instead of
    // 0.72.
    description->ComputeAreaWeights();
    const AL_class& a = description->abstractionAt(1);
    EXPECT_NEAR(a.threshold(), c.threshold, 1e-6);
    EXPECT_NEAR(a.cap(), c.threshold * 1.5, 1e-6);
    EXPECT_FLOAT_EQ(a.fraction(), 0.5f);
  }
}

TEST_F(Abstractions, ExternWritesItsHeaderAndRowsInternWritesNothing) {
  auto description = Build(2);
  // The text runs on into the next element, as it does in a control file, so the first
  // registration must stop at its own values.
  ASSERT_EQ(Register(*description, 1, "AL1 = extern out.txt 2 0.5 10 mm AL2 = intern 1 1 1 mm"), 0);
  ASSERT_EQ(Register(*description, 2, "AL2 = intern 1 1 1 mm"), 0);
  AL_class& extern1 = description->abstractionAt(1);
  AL_class& intern2 = description->abstractionAt(2);
  EXPECT_EQ(extern1.outputFileName(), "out.txt");
  // Unsigned division rounds down: the buffer holds 13107 whole rows.
  EXPECT_EQ(extern1.capacity(), 262143u / 20u);
  EXPECT_TRUE(intern2.outputFileName().empty());
  const float first[1] = {1.5f};
  const float second[1] = {0.25f};
  extern1.AppendOutputRow(2000, 1, 1, 0, first);
  extern1.AppendOutputRow(2000, 12, 31, 23, second);
  intern2.AppendOutputRow(2000, 1, 1, 0, first);
  EXPECT_EQ(intern2.rowsFilled(), 0u);
  // Rows are collected in memory, so the file is compared only after the flush.
  description->FlushOutputs();
  // Month, day and hour are padded to two places, while the values are written as they were passed
  // in, without conversion or padding.
  EXPECT_EQ(testing::ReadFile("out.txt"),
            "abstraction_1\nYY\tMM\tDD\tHH\tm^3/s\nYY\tMM\tDD\tHH\t----------\n"
            "2000\t 1\t 1\t 0\t1.5\n2000\t12\t31\t23\t0.25\n");
  EXPECT_NE(fixture.TakeConsole().find("flushing to disk: out.txt (262143 buffersize)\n"),
            std::string::npos);
}

TEST_F(Abstractions, FromFileTakesAtMostTheWaterAndNothingForNegativeValues) {
  // The row before the start date holds 7 and must be skipped by the search for the start row.
  // Both negative values, not just -9999, stand for no abstraction.
  dir.Write("in.txt",
            "YY MM DD HH Q\n1999 12 31 23 7\n2000 1 1 0 5\n2000 1 1 1 -3\n2000 1 1 2 -9999\n"
            "2000 1 1 3 0.5\n");
  auto description = Build(1);
  ASSERT_EQ(Register(*description, 1,
                     "AL1 = from_file input_file = in.txt column = 0 output_file = o.txt"),
            0);
  AL_class& a = description->abstractionAt(1);
  // Warm-up steps (month 0) take the start row and keep it.
  for (int k = 0; k < 2; ++k) {
    double T = 0;
    EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 1.0f, 0, 0, 0, 0), 1.0f, 1e-6);
  }
  // The 5 m3/s of hour 0 are 1.8 mm, so the 1 mm available is the limit. If the warm-up had moved
  // on in the table, hour 0 would meet the -3 and give 0. The 0.5 m3/s of hour 3 are 0.18 mm and
  // fit.
  const float expected[] = {1.0f, 0.0f, 0.0f, static_cast<float>(0.5 * kMmPerM3s)};
  for (int hour = 0; hour < 4; ++hour) {
    double T = 0;
    EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 1.0f, 2000, 1, 1, hour), expected[hour], 1e-6);
  }
}

// The rows of a from_file table are read one a step on their dates, as those of an inflow
// table: the row of the start date is searched, and each row must be dated as its step.
TEST_F(Abstractions, FromFileRowsFollowTheStepsByTheirDates) {
  const std::string outOfStep =
      " of in.txt (abstraction 1): the table holds one row a step from the start date, so a row "
      "missing or repeated before it puts every later row out of step\n";
  struct Case {
    const char* name;
    std::vector<int> hours;  // of the rows on 1.1.2000 (-1: 31.12.1999, 23 h)
    int failingHour;         // the step that ends the run, -1 for none
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"every step a row", {0, 1, 2, 3}, -1, 0, ""},
      {"begins before the start date", {-1, 0, 1, 2, 3}, -1, 0, ""},
      {"three rows missing", {0, 4, 5, 6}, 1, 36,
       "error comparing dates in in.txt:\n     read: 2000.1.1, 4. h,\nshould be: 2000.1.1, 1. "
       "h.\nline 3" + outOfStep},
      {"a row twice", {-1, 0, 0, 1, 2}, 1, 36,
       "error comparing dates in in.txt:\n     read: 2000.1.1, 0. h,\nshould be: 2000.1.1, 1. "
       "h.\nline 4" + outOfStep},
      {"ends before the run", {0, 1}, 2, 35,
       "error reading from in.txt (or from its buffer) for abstraction 1\nreached end of file!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value of hour h is (h + 2) / 10 m3/s, so a row taken on another step tells.
    std::string table = "YY MM DD HH Q\n";
    for (int h : c.hours) {
      table += h < 0 ? "1999 12 31 23 0.1\n" : Printf("2000 1 1 %d %g\n", h, (h + 2) / 10.0);
    }
    dir.Write("in.txt", table);
    auto description = Build(1);
    ASSERT_EQ(Register(*description, 1,
                       "AL1 = from_file input_file = in.txt column = 0 output_file = o.txt"),
              0);
    AL_class& a = description->abstractionAt(1);
    // Empties the console after registration, because the comparison at the end is for the whole
    // text: a good table must print nothing at all.
    fixture.TakeConsole();
    // The loop ends with the failing step, since a run does not go on after the throw.
    const int steps = c.failingHour < 0 ? 4 : c.failingHour + 1;
    for (int hour = 0; hour < steps; ++hour) {
      double T = 0;
      try {
        const float taken = a.ComputeAbstraction(nullptr, T, 10.0f, 2000, 1, 1, hour);
        // Reached only if nothing was thrown, so this fails when the expected error stays out. The
        // check in the handler covers an error on the wrong step.
        EXPECT_NE(hour, c.failingHour);
        EXPECT_NEAR(taken, (hour + 2) / 10.0 * kMmPerM3s, 1e-6) << hour;
      } catch (int code) {
        EXPECT_EQ(hour, c.failingHour);
        EXPECT_EQ(code, c.code);
      }
    }
    EXPECT_EQ(fixture.TakeConsole(), c.message);
  }
}

TEST_F(Abstractions, ElementFaultsEndWithTheirCodeAndMessage) {
  dir.Write("in.txt", "YY MM DD HH Q\n2000 1 1 0 5\n");
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  // Columns are counted from 0 after the four date columns, so column 1 does not exist in this
  // table with its single Q. An output file that cannot be opened is reported at registration,
  // before any row is written.
  const Case cases[] = {
      {"AL1 = outward x 1 1 1", 44, "the modus \"outward\" is not supported for abstraction 1\n"},
      {"AL1 = from_file input_file = missing.txt column = 0 output_file = o.txt", 37,
       "error opening missing.txt for abstraction 1\n"},
      {"AL1 = from_file input_file = in.txt column = 1 output_file = o.txt", 38,
       "there is not the required number of columns in in.txt"},
      {"AL1 = from_file column = 0 output_file = o.txt", 35,
       "for abstraction 1: no \"input_file =\" found!\n"},
      // The key of a later element does not count for this one.
      {"AL1 = from_file input_file = in.txt column = 0 AL2 = from_file input_file = in.txt "
       "column = 0 output_file = o.txt",
       35, "for abstraction 1: no \"output_file =\" found!\n"},
      {"AL1 = extern nodir/o.txt 1 1 1 mm", 37, "error opening nodir/o.txt for abstraction 1\nNo such file or directory\n"},
      // The fraction is a share of the discharge above the threshold.
      {"AL1 = intern 1 -1 1 mm", 35,
       "impossible value -1 at abstraction 1, fraction: it must lie between 0 and 1\n"},
      {"AL1 = extern o.txt 1 1.5 1 m3/s", 35,
       "impossible value 1.5 at abstraction 1, fraction: it must lie between 0 and 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Two elements, because one of the texts also names AL2.
    auto description = Build(2);
    fixture.TakeConsole();
    EXPECT_EQ(Register(*description, 1, c.text), c.code);
    EXPECT_NE(fixture.TakeConsole().find(c.message), std::string::npos);
  }
  // The same text registers without error when the start date is in the table, so the failure
  // below comes from the date alone.
  auto description = Build(1);
  fixture.TakeConsole();
  EXPECT_EQ(Register(*description, 1,
                     "AL1 = from_file input_file = in.txt column = 0 output_file = o.txt"),
            0);
  TextReader none("");
  std::string text = "AL1 = from_file input_file = in.txt column = 0 output_file = o.txt";
  try {
    // Year 2001, month 2, day 3, hour 4: the message prints them as 3.2.2001, 4. h.
    description->SetAblaufModus(none, 1, text, 1, 2001, 2, 3, 4);
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, 38);
  }
  EXPECT_NE(fixture.TakeConsole().find("starting date 3.2.2001, 4. h in in.txt not found.\n"),
            std::string::npos);
}

// The first line gives the number of rows and the last day of the year for each column. Each row
// holds a discharge and one abstraction per column, in m3/s, and TargetCap has one value per
// column.
constexpr const char* kRules =
    "[abstraction_rule_abstraction_1]\n"
    "3 90 180\n"
    "1 0.5 1\n"
    "4 2 3\n"
    "10 5 6\n"
    "TargetCap = 7 7\n";

TEST_F(Abstractions, RuleTableBySeasonAndDischarge) {
  struct Case {
    double q;  // m3/s
    int month, day;
    double expected;  // m3/s
  };
  // Nothing is taken at or below the first row's discharge, although that row lists 0.5. Above the
  // last row its value holds, and between rows it is interpolated: 7 lies halfway between 4 and
  // 10, giving 2 + 3 x 0.5 = 3.5.
  const Case cases[] = {
      {20, 4, 10, 6},            // day 100: column 2, above the last row
      {1, 1, 10, 0},             // at the first row
      {0.5, 1, 10, 0},           // below it
      {2.5, 1, 10, 0.5 + 1.5 * 0.5},  // column 1 between rows 1 and 2
      {7, 3, 31, 2 + 3 * 0.5},   // day 90: still column 1
  };
  auto description = Build(1);
  ASSERT_EQ(Register(*description, 1, "AL1 = extern_with_rule rule.txt"), 0);
  ASSERT_EQ(ReadRules(*description, kRules), 0);
  AL_class& a = description->abstractionAt(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    // The discharge goes in as m3/s and the result comes back in mm per step.
    EXPECT_NEAR(a.RuleAbstraction(nullptr, c.q, 2000, c.month, c.day, 0), c.expected * kMmPerM3s,
                1e-5);
  }
  // 1 mm is 1 / 0.36 m3/s, ruled 1 + (1 / 0.36 - 1) x 2 / 3 m3/s, bounded by the water left.
  const double ruled = (1 + (1 / kMmPerM3s - 1) * 2 / 3) * kMmPerM3s;
  // The rule gives about 0.787 mm here. With 0.5 already taken, the rule still works on the full 1
  // mm and only its result is cut to the remaining 0.5; applied to the remainder it would give
  // about 0.453.
  double T = 0;
  EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 1.0f, 2000, 4, 10, 0), ruled, 1e-5);
  T = 0.5;
  EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 1.0f, 2000, 4, 10, 0), 0.5, 1e-6);
}

TEST_F(Abstractions, TargetCapHoldsTheReceiverAndNoCapTakesNothingOnceBound) {
  fixture.MakeFlowArrays(1, 1);
  // The receiver (flow index 2, 10 km2) carries 5 m3/s.
  fixture.routed[2] = static_cast<float>(5 * kMmPerM3s);
  // Without day limits on the first line, the single column holds for the whole year.
  const std::string withoutCap = "[abstraction_rule_abstraction_1]\n2\n1 1\n10 6\n";
  struct Case {
    const char* rules;
    bool bound;
    double expected;  // m3/s for 20 m3/s at the outlet
  };
  // The rule gives 6 for 20 m3/s. A bound receiver with 5 m3/s under a TargetCap of 7 has room for
  // 2. Without a bound receiver the cap plays no part.
  const Case cases[] = {{kRules, true, 2}, {kRules, false, 6}, {withoutCap.c_str(), true, 0},
                        {withoutCap.c_str(), false, 6}};
  for (const Case& c : cases) {
    auto description = Build(1);
    ASSERT_EQ(Register(*description, 1, "AL1 = intern_with_rule"), 0);
    ASSERT_EQ(ReadRules(*description, c.rules), 0);
    AL_class& a = description->abstractionAt(1);
    if (c.bound) a.SetTransferTarget(2, 10, 1);
    EXPECT_NEAR(a.RuleAbstraction(fixture.routedRows, 20, 2000, 6, 1, 0), c.expected * kMmPerM3s,
                1e-5);
  }
}

TEST_F(Abstractions, RuleTableFaultsNameTheSection) {
  const std::string section = "[abstraction_rule_abstraction_1]\n";
  struct Case {
    std::string text;
    const char* message;
  };
  // In the last case the row and column of the message count from 1 and leave out the discharge,
  // so the third number of a row is column 2.
  const Case cases[] = {
      {"[other]\n2\n", "section [abstraction_rule_abstraction_1] not found in control file\n"},
      {section + "2 a90\n1 1\n2 2\n", "a character other than a number"},
      {section + "0\n", "a row count below 1"},
      {section + "2\n5 1\n4 2\n", "a descending first column"},
      {section + "2 90 180\n1 1 1\n2 2\n", "fewer numbers than columns"},
      {section + "3\n1 1\n2 2\n", "the table is cut short"},
      // An abstraction below 0 would bring water in.
      {section + "2 90 180\n1 0 0\n2 1 -0.5\n",
       "impossible value -0.5 at rule table [abstraction_rule_abstraction_1] row 2, column 2: it "
       "must not be negative\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto description = Build(1);
    ASSERT_EQ(Register(*description, 1, "AL1 = extern_with_rule rule.txt"), 0);
    fixture.TakeConsole();
    // Registration accepts the element without its table; the faults appear only when the rules
    // are read, all with code 34.
    EXPECT_EQ(ReadRules(*description, c.text), 34);
    const std::string console = fixture.TakeConsole();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // Checked on its own, because several of the expected fragments do not contain the section
    // name.
    EXPECT_NE(console.find("[abstraction_rule_abstraction_1]"), std::string::npos);
  }
}

}  // namespace
}  // namespace quellix

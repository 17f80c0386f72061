// Reservoirs: the element, the rule outflow, the balance of a few steps and the output table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/text/text_reader.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ElementCounts;
using testing::RoutingFixture;

constexpr const char* kRules =
    "[abstraction_rule_reservoir_1]\n"
    "3 90 180\n"
    "0 0 0\n"
    "1000 20 5\n"
    "2000 30 10\n";

class Reservoirs : public ::testing::Test {
 protected:
  std::unique_ptr<routingclass> Build(const std::string& element, float timestep = 1) {
    auto description = fixture.Build(ElementCounts{0, 0, 0, 0, 0, 1}, 10, 10, 1.0, timestep);
    EXPECT_EQ(fixture.constructorCode, 0);
    std::string text = element;
    TextReader none("");
    try {
      description->SetSpeicherParams(none, 1, text, 1);
      code = 0;
    } catch (int thrown) {
      code = thrown;
    }
    return description;
  }

  testing::TempDir dir;
  testing::WorkingDirectory here{dir.path()};
  RoutingFixture fixture{{1}, 10};
  int code = -1;
};

TEST_F(Reservoirs, DayOfYearAndSeasonColumns) {
  EXPECT_EQ(DayOfYear(3, 1), 60);  // 28 days in February in every year
  EXPECT_EQ(DayOfYear(12, 31), 365);
  EXPECT_EQ(DayOfYear(0, 0), 0);
  TextReader reader(kRules);
  SeekRuleSection(std::cout, reader, "[abstraction_rule_reservoir_1]");
  const RuleTable table = ReadRuleTableRows(std::cout, reader, "[abstraction_rule_reservoir_1]");
  EXPECT_EQ(table.ColumnFor(90), 1);
  EXPECT_EQ(table.ColumnFor(91), 2);
  EXPECT_EQ(table.ColumnFor(200), 2);
  // A single column is keyed 1 whatever the header says.
  TextReader single("[s]\n2 300\n0 0\n10 1\n");
  SeekRuleSection(std::cout, single, "[s]");
  const RuleTable one = ReadRuleTableRows(std::cout, single, "[s]");
  EXPECT_EQ(one.columns, 1);
  EXPECT_EQ(one.keys[1], 1);
  EXPECT_FLOAT_EQ(one.slope[1][1], 0.1f);
}

// Worked by hand with a 1-minute step (60 s): column 1 (to day 90) has the slope 0.02 m3/s per
// m3 up to 1000 m3, column 2 (after day 90) 0.005.
TEST_F(Reservoirs, BalanceWorkedByHandAndItsOutputRows) {
  auto description = Build("SP1 (file = res.txt V0 = 500 C0 = 0)");
  ASSERT_EQ(code, 0);
  TextReader rules(kRules);
  description->ReadReservoirRules(rules);
  SP_class& r = description->reservoirAt(1);
  EXPECT_NEAR(r.outflow, 500.0 / 60, 1e-9);  // 10 m3/s by rule, held to the content

  struct Step {
    int year, month, day;
    float inflow;        // m3/s
    double abstraction;  // m3
    double outflow;      // m3/s
    double content;      // m3
  };
  const Step steps[] = {
      {2000, 7, 19, 2, 0, 0.005 * 620, 620 - 186},      // day 200: interpolated in column 2
      {2000, 7, 19, 0, 100, 0.005 * 334, 334 - 100.2},  // abstraction volume first
      {2000, 7, 19, 30, 0, 30, 233.8},                  // above the last row: passed on
      {0, 0, 0, 5, 0, 233.8 / 60, 233.8},               // year 0: volume kept, outflow set
      {2000, 3, 1, 0, 0, 233.8 / 60, 0},                // day 60: column 1, held to the content
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.year * 100 + s.day);
    const float transfer[1] = {s.inflow};
    r.ComputeBalance(1, 0, s.abstraction, fixture.routedRows, transfer, s.year, s.month, s.day,
                     0);
    // Rule outflows are single-precision floats.
    EXPECT_NEAR(r.outflow, s.outflow, 1e-6 * s.outflow);
    EXPECT_NEAR(r.content[0], s.content, 1e-4);
    if (s.month > 0) r.AppendOutputRow(s.year, s.month, s.day, 0);
  }
  description->FlushOutputs();

  const std::vector<std::string> lines = testing::SplitLines(testing::ReadFile("res.txt"));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "reservoir_1");
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_EQ(lines[0].rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u);
  EXPECT_EQ(lines[3].rfind("2000\t 7\t19\t 0\t", 0), 0u);
  double previous = 500;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<double> v;
    const char* p = lines[i].c_str();
    char* end = nullptr;
    for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
      v.push_back(x);
      p = end;
    }
    ASSERT_EQ(v.size(), 34u);
    const double V = v[6], Qin = v[7], Qout = v[10], Abstr = v[28];
    EXPECT_GE(V, 0);
    EXPECT_NEAR(V, previous + Qin - Qout - Abstr, 1e-5 * std::max(1.0, previous + Qin));
    previous = V;
  }
}

// An outflow held to the content takes all of it: the content ends at 0 exactly, not a rounding
// below 0 that a restart could not read back. An inflow below 0 takes the reservoir below 0
// first; its outflow then is below 0 as well. 1-minute steps on day 60 (column 1, 10 m3/s by
// rule at 500 m3).
TEST_F(Reservoirs, AnOutflowThatTakesTheWholeContentLeavesExactlyNothing) {
  struct Case {
    float inflow;    // m3/s
    double outflow;  // m3/s
  };
  for (const Case c : {Case{0, 500.0 / 60}, Case{-20, (500.0 - 1200) / 60}}) {
    SCOPED_TRACE(c.inflow);
    auto description = Build("SP1 (file = res.txt V0 = 500 C0 = 0)");
    ASSERT_EQ(code, 0);
    TextReader rules(kRules);
    description->ReadReservoirRules(rules);
    SP_class& r = description->reservoirAt(1);
    const float transfer[1] = {c.inflow};
    r.ComputeBalance(1, 0, 0, fixture.routedRows, transfer, 2000, 3, 1, 0);
    EXPECT_NEAR(r.outflow, c.outflow, 1e-9);
    EXPECT_EQ(r.content[0], 0.0);
  }
}

// Near the last row (2000 m3): the reservoir passes its inflow on when its content plus the
// step's inflow exceeds it. A real step has added the inflow to the content before the rule is
// looked up, a warm-up step (year 0) adds none; 1-minute steps, day 200 in column 2, day 0 in 1.
TEST_F(Reservoirs, InflowCountsOnceAgainstTheLastRow) {
  struct Case {
    const char* name;
    int year, month, day;
    double start;    // m3
    float inflow;    // m3/s
    double outflow;  // m3/s
  };
  const Case cases[] = {
      {"1900 m3 with the inflow: by rule", 2000, 7, 19, 1000, 15, 5 + 900 * 0.005},
      {"2020 m3 with the inflow: passed on", 2000, 7, 19, 1000, 17, 17},
      {"just at the last row: by rule", 2000, 7, 19, 800, 20, 10},
      {"warm-up, 1500 m3 and one step of 600 m3 above the row: passed on", 0, 0, 0, 1500, 10, 10},
      {"warm-up, 1500 m3 and one step of 300 m3: by rule", 0, 0, 0, 1500, 5, 20 + 500 * 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto description = Build("SP1 file = res.txt V0 = " + std::to_string(c.start) + " C0 = 0");
    ASSERT_EQ(code, 0);
    TextReader rules(kRules);
    description->ReadReservoirRules(rules);
    SP_class& r = description->reservoirAt(1);
    const float transfer[1] = {c.inflow};
    r.ComputeBalance(1, 0, 0, fixture.routedRows, transfer, c.year, c.month, c.day, 0);
    EXPECT_NEAR(r.outflow, c.outflow, 1e-6 * c.outflow);
    const double content = c.year > 0 ? c.start + 60 * (c.inflow - c.outflow) : c.start;
    EXPECT_NEAR(r.content[0], content, 1e-3);
  }
}

TEST_F(Reservoirs, StartOutflowOfAFullReservoirAndTheBufferOf936Rows) {
  auto description = Build("SP1 file = res.txt V0 = 5000 C0 = ");
  ASSERT_EQ(code, 0);
  TextReader rules(kRules);
  description->ReadReservoirRules(rules);
  SP_class& r = description->reservoirAt(1);
  EXPECT_EQ(r.outflow, 0);  // above the last row with no inflow: passes 0 on
  EXPECT_EQ(r.capacity(), 936u);
  for (int i = 0; i < 936; ++i) r.AppendOutputRow(2000, 1, 1, i % 24);
  EXPECT_EQ(testing::SplitLines(testing::ReadFile("res.txt")).size(), 3u);
  fixture.TakeConsole();
  r.AppendOutputRow(2000, 1, 2, 0);
  EXPECT_EQ(fixture.TakeConsole(), "flushing to disk: res.txt (262143 buffersize)\n");
  EXPECT_EQ(testing::SplitLines(testing::ReadFile("res.txt")).size(), 3u + 936u);
  EXPECT_EQ(r.rowsFilled(), 1u);
}

TEST_F(Reservoirs, ElementFaults) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"SP1 V0 = 1 C0 = 0", 35, "for reservoir 1: no \"file =\" found!\n"},
      {"SP1 file = r.txt C0 = 0", 35, "for reservoir 1: no \"V0 =\" found!\n"},
      {"SP1 file = r.txt V0 = 1 C0= 0", 35, "for reservoir 1: no \"C0 =\" found!\n"},
      // A key of the next element does not count for this one.
      {"SP1 file = r.txt V0 = 1 SP2 file = s.txt V0 = 1 C0 = 0", 35,
       "for reservoir 1: no \"C0 =\" found!\n"},
      {"SP1 file = nodir/r.txt V0 = 1 C0 = 0", 37, "error opening nodir/r.txt for reservoir 1\nNo such file or directory\n"},
      // A volume below 0, or beyond the largest lakes, no reservoir holds.
      {"SP1 file = r.txt V0 = -0.5 C0 = 0", 35,
       "impossible value -0.5 at reservoir 1, V0: it must lie between 0 and 1e+14\n"},
      {"SP1 file = r.txt V0 = inf C0 = 0", 35,
       "impossible value inf at reservoir 1, V0: it must lie between 0 and 1e+14\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fixture.TakeConsole();
    Build(c.text);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(fixture.TakeConsole(), c.message);
  }
}

}  // namespace
}  // namespace quellix

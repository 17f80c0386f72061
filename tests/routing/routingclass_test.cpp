/*
 * Tests how a routing description weights its contributing areas, turns inflows and channel flows
 * into buffered water depths, reads external inflow tables, reports failures and releases memory.
 * A test gets a description from a RoutingFixture, which also holds the arrays, console text and
 * recorded constructor code that the description works on. Channels and inflows are added first,
 * MakeFlowArrays then sizes the arrays, and start flows are set before Allocate copies them into
 * the buffers. Stepping, storage setup and the river flow table come after that. Failures arrive
 * as thrown int codes along with console text, and both are compared exactly.
 */
#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "routing/discharge_units.h"
#include "tests/routing/routing_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Channel;
using testing::ElementCounts;
using testing::RoutingFixture;

// Shared by the tests whose expected numbers do not depend on channel geometry. The failure cases
// also use it, so that only the argument under test is out of range.
const channelvalues kPlainChannel = Channel(1, 1, 2, 2, 1, 20, 20, 0.01f, 1000, 10);

// TG 30 (shares 0.2, 0.3, 0.5 of 100 km2) with an OL channel from 10 and a SUMTRIB channel from 20.
struct TwoChannels {
  // Must stay declared before description: members are constructed in this order and destroyed in
  // reverse, so the description goes before the fixture that built it.
  RoutingFixture fixture{{0.2f, 0.3f, 0.5f}, 100};
  std::unique_ptr<routingclass> description;

  TwoChannels(double tgarea, double tgfactor) {
    description = fixture.Build(ElementCounts{1, 1, 0, 0, 0, 0}, 30, tgarea, tgfactor);
    description->BuildWqTable(1, 10, {}, kPlainChannel, 1, 100, 4, 2, 0);
    description->BuildWqTable(2, 20, {}, kPlainChannel, 1, 100, 4, 2, 0);
  }
};

// The description's area is checked against the zone grid's 100 km2. A difference of 0.0009 is
// accepted silently and the given area kept, while 102.5 is reported and replaced by 100. The
// weights come from the grid shares times the factor in either case.
TEST(AreaWeights, WeightsAreaShareAndTheAreaCheck) {
  struct Case {
    double tgarea, tgfactor;
    const char* message;
    float area;
  };
  const Case cases[] = {
      {100, 1, "", 100},
      {100.0009, 1, "", 100.0009f},
      {102.5, 1, "Basin 30: area in contr.file: 102.5 <-> zone-grid 100 (adjusted to the latter)\n",
       100},
      {100, 2, "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tgarea);
    TwoChannels setup(c.tgarea, c.tgfactor);
    RoutingFixture& fixture = setup.fixture;
    // Drops anything written while the description was built, so the next comparison sees only the
    // text of ComputeAreaWeights.
    fixture.TakeConsole();
    setup.description->ComputeAreaWeights();
    EXPECT_EQ(fixture.TakeConsole(), c.message);
    EXPECT_FLOAT_EQ(setup.description->tgArea(), c.area);
    const float f = static_cast<float>(c.tgfactor);
    // Weight 0 belongs to the TG's own area, weights 1 and 2 to the channels in the order of their
    // tables. With factor 2 the shares 0.5, 0.2 and 0.3 become 1.0, 0.4 and 0.6.
    EXPECT_FLOAT_EQ(setup.description->channelWeight(0), 0.5f * f);
    EXPECT_FLOAT_EQ(setup.description->channelWeight(1), 0.2f * f);
    EXPECT_FLOAT_EQ(setup.description->channelWeight(2), 0.3f * f);
    // A later description drawing from TG 30 sees the summed share and the factor.
    EXPECT_FLOAT_EQ(fixture.share[3], 1.0f);
    EXPECT_EQ(fixture.factor[3], f);
    // The factor is stored for TG 30 alone; the entry of the upstream TG 10 keeps its 1.
    EXPECT_EQ(fixture.factor[1], 1.0f);
  }
}

TEST(AreaWeights, SumtribJoinsItsCodesAndInflowOnlyKeepsTheFactor) {
  RoutingFixture fixture({0.1f, 0.2f, 0.3f, 0.4f}, 50);
  // The third count is the number of further codes that join the SUMTRIB channel, here 20 and 30
  // besides 10. Their shares add up to 0.1 + 0.2 + 0.3 = 0.6 in the single weight 1, and TG 40
  // keeps 0.4 for itself.
  auto description = fixture.Build(ElementCounts{0, 1, 2, 0, 0, 0}, 40, 50, 1);
  description->BuildWqTable(1, 10, {20, 30}, kPlainChannel, 1, 100, 4, 2, 0);
  description->ComputeAreaWeights();
  EXPECT_FLOAT_EQ(description->channelWeight(0), 0.4f);
  EXPECT_FLOAT_EQ(description->channelWeight(1), 0.6f);
  EXPECT_EQ(fixture.TakeConsole(), "");

  RoutingFixture inflowOnly({0.5f, 0.5f}, 20);
  // TG 20 covers half of 20 km2, which agrees with the given 10 km2. With an inflow as the only
  // element its own weight is the bare factor 1.5, not share times factor, which would be 0.75.
  auto inflow = inflowOnly.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 20, 10, 1.5);
  inflow->AddInflow(1, 1, kInflowConstant, "", 0, 0, 2, 2000, 1, 1, 0);
  inflow->BuildWqTable(1, 1, {}, kPlainChannel, 1, 100, 4, 2, 0);
  inflow->ComputeAreaWeights();
  EXPECT_FLOAT_EQ(inflow->channelWeight(0), 1.5f);
}

TEST(FlowArrays, ConstantInflowEntersInMillimetres) {
  RoutingFixture fixture({1}, 10);
  auto description = fixture.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 10, 10, 1);
  description->AddInflow(1, 1, kInflowConstant, "", 0, 0, 2, 2000, 1, 1, 0);
  description->BuildWqTable(1, 1, {}, Channel(1, 1, 2, 2, 1, 20, 20, 0.01f, 1000, 10), 1, 100, 4,
                            2, 0);
  // The flow rows hold the subbasins first and the inflows behind them. With one subbasin, inflow
  // 1 therefore sits at index 2 of routed and of bufferTable.
  fixture.MakeFlowArrays(1, 2);
  fixture.Allocate(*description, 2);
  // 2 m3/s on 10 km2 over 60 minutes.
  EXPECT_NEAR(fixture.routed[2], 2 * 0.06 * 60 / 10, 1e-6);
  EXPECT_NEAR(fixture.routed[2], 0.72f, 1e-6);
  EXPECT_NEAR(ConvertMmToM3s(0.72, 10, 60), 2, 1e-6);
  // The inflow's buffer is full with its start flow.
  const float* buffer = fixture.bufferTable[2];
  ASSERT_NE(buffer, nullptr);
  // A buffer is counted from 1 and holds the sub-intervals of one step plus the storage elements
  // of its channel, so the loop runs up to and including length.
  const int length = 2 + description->table(1).elements;
  for (int m = 1; m <= length; ++m) EXPECT_FLOAT_EQ(buffer[m], 0.72f) << m;
}

// Observed values of 0 or more fill a gauged channel; a missing observation (-9999) does not.
TEST(FlowArrays, ObservationFillsTheChannelOnlyWhenPresent) {
  // Zero is the edge case: it is a valid observation and must replace the routed 1.25, whereas
  // -9999 leaves 1.25 in the buffer.
  for (float observation : {-9999.0f, 0.0f, 3.5f}) {
    SCOPED_TRACE(observation);
    RoutingFixture fixture({0.5f, 0.5f}, 10);
    auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 10, 1);
    description->BuildWqTable(1, 20, {}, kPlainChannel, 1, 100, 4, 2, 1);
    fixture.MakeFlowArrays(0, 2);
    fixture.routed[2] = 1.25f;
    // Links flow index 2, the channel from subbasin 20, to column 1 of the observation window,
    // where the value is placed below.
    fixture.columns[2] = 1;
    fixture.window[10][1] = observation;
    fixture.Allocate(*description, 2, true);
    const float expected = observation >= 0 ? observation : 1.25f;
    const float* buffer = fixture.bufferTable[2];
    for (int m = 1; m <= 2 + description->table(1).elements; ++m) EXPECT_EQ(buffer[m], expected);
  }
}

// With no channel table to supply a sub-interval count, it stays 0 until Allocate hands over the
// module's 3. The own flow then has 4 entries because slot 0 is unused, and MaxStorageElements
// gives back the value passed in when there is no channel to exceed it.
TEST(FlowArrays, DescriptionWithoutElementsTakesTheModuleSubintervals) {
  RoutingFixture fixture({1}, 10);
  auto description = fixture.Build(ElementCounts{}, 10, 10, 1);
  EXPECT_EQ(description->subintervalCount(), 0);
  fixture.MakeFlowArrays(0, 3);
  fixture.Allocate(*description, 3);
  EXPECT_EQ(description->subintervalCount(), 3);
  EXPECT_EQ(description->ownFlow().size(), 4u);
  EXPECT_EQ(description->MaxStorageElements(5), 5);
}

// A flood plain so slow that the top row's delay exceeds row 1's: the sub-channel blocks are
// sized by the largest delay and do not overlap.
TEST(ChannelStorage, FillPositionsWithTheStrideOfTheLargestDelay) {
  RoutingFixture fixture({0.5f, 0.5f}, 200);
  auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
  const int D = 2;
  description->BuildWqTable(1, 20, {}, Channel(1, 1, 1, 500, 0.5f, 30, 2, 0.001f, 30000, 100), 1,
                            1000, 20, D, 0);
  const wqtab& tab = description->table(1);
  // Guards the premise of the test: if row 1 had the largest delay, a stride wrongly taken from
  // row 1 would pass unnoticed.
  ASSERT_GT(tab.largestdelay, tab.delta[1]);
  const int n = static_cast<int>(tab.subchannels);
  // Each sub-channel gets room for one step's D values plus the largest delay of any row. If D is
  // 2, row 1's delay 3 and the largest 5, the stride is 7; a stride of 5 taken from row 1 would
  // let a block filled to 2 + 5 = 7 run into its neighbour.
  const int stride = D + tab.largestdelay;
  EXPECT_EQ(description->BlockStride(1), stride);
  EXPECT_EQ(tab.elements, n * stride);
  for (float start : {0.0f, 0.01f, 0.5f, 5.0f, 50.0f}) {
    SCOPED_TRACE(start);
    fixture.MakeFlowArrays(0, D);
    fixture.routed[2] = start;
    fixture.Allocate(*description, D);
    description->InitChannelStorage();
    const int row = description->TableIndex(1, start);
    for (int k = 1; k <= n; ++k) {
      // The fill position depends on the row that the start flow selects, offset by the blocks
      // before it. With D 2, delay 3 and stride 7, sub-channel 2 fills at 2 + 3 + 7 = 12, within
      // its end at 14.
      EXPECT_EQ(tab.fillpos[k], D + tab.delta[row] + (k - 1) * stride);
      EXPECT_LE(tab.fillpos[k], k * stride);
      EXPECT_EQ(tab.qvzuq[k], 0);
      for (int s = 1; s <= D; ++s) EXPECT_EQ(tab.Qaus[k][s], start);
    }
  }
}

// Supplies external inflow files in a temporary directory, opened by bare name from there. The
// hourly rows of inflow.txt cross a year end, gap.txt lacks hour 1 and twice.txt repeats hour 0.
// The member dir must precede here, which is built from its path.
class ExternInflow : public ::testing::Test {
 protected:
  ExternInflow() : here(dir.path()) {
    dir.Write("inflow.txt",
              "YYYY MM DD HH Q T\n"
              "95 12 31 22 1.0 10\n"
              "95 12 31 23 2.0 20\n"
              "96 1 1 0 3.0 30\n"
              "96 1 1 1 4.0 40\n");
    dir.Write("gap.txt", "1996 1 1 0 3.0\n1996 1 1 2 5.0\n");
    dir.Write("twice.txt", "1996 1 1 0 3.0\n1996 1 1 0 3.0\n");
  }

  // Inflow ZL 1 on a channel of 10 km2, positioned at the start date.
  std::unique_ptr<routingclass> Add(const std::string& file, long startRow, int column,
                                    StepDate start) {
    // Start row, column and start date are resolved before Add returns, so failures to open or
    // position the file surface here. Allocate is left to the caller, which must run it before the
    // first ReadInflows.
    auto description = fixture.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 10, 10, 1);
    description->AddInflow(1, 1, kInflowExtern, file, startRow, column, 0, start.year,
                           start.month, start.day, start.hour);
    description->BuildWqTable(1, 1, {}, kPlainChannel, 1, 100, 4, 1, 0);
    fixture.MakeFlowArrays(1, 1);
    return description;
  }

  testing::TempDir dir;
  testing::WorkingDirectory here;
  RoutingFixture fixture{{1}, 10};
};

TEST_F(ExternInflow, StartRowAndColumnAndEverySteppedRow) {
  // Start row 3 still reaches 23 h on 31 December, while row 4, used in the failure test, is
  // already past it. Column 1 gives the same value as column 5, the first one after the four date
  // columns.
  struct Case {
    long startRow;
    int column;
    float first;  // m3/s at the start date
  };
  // Two-digit years are years of the 1900s; column 6 is the second value column.
  const Case cases[] = {{1, 5, 2}, {0, 1, 2}, {3, 5, 2}, {2, 6, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startRow);
    auto description = Add("inflow.txt", c.startRow, c.column, StepDate{23, 31, 12, 1995});
    EXPECT_EQ(description->inflowValue(1), c.first);
    fixture.Allocate(*description, 1);
    // Turns m3/s into mm per step on 10 km2: 0.06 * 60 / 10 = 0.36, so 2 m3/s becomes 0.72 mm.
    const float scale = 0.06f * 60 / 10;
    EXPECT_FLOAT_EQ(fixture.routed[2], c.first * scale);
    // The first step repeats the start date because positioning does not use up that row. The
    // three steps yield 2, 3 and 4 m3/s, or 20, 30 and 40 from column 6.
    const StepDate steps[] = {{23, 31, 12, 1995}, {0, 1, 1, 1996}, {1, 1, 1, 1996}};
    for (int k = 0; k < 3; ++k) {
      description->ReadInflows(fixture.routedRows, steps[k].year, steps[k].month, steps[k].day,
                               steps[k].hour);
      EXPECT_FLOAT_EQ(fixture.routed[2], (c.column == 6 ? 10 : 1) * (2 + k) * scale) << k;
    }
    // The last row served its step; the next finds the table at its end.
    fixture.TakeConsole();
    int code = 0;
    try {
      description->ReadInflows(fixture.routedRows, 1996, 1, 1, 2);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 35);
    EXPECT_EQ(fixture.TakeConsole(),
              "error reading from inflow.txt (or from its buffer) for inflow 1\n"
              "reached end of file!\n");
  }
}

// The first data row on the start date, found from start row 1; the first step reads it.
TEST_F(ExternInflow, StartDateOnTheFirstDataRow) {
  auto description = Add("inflow.txt", 1, 5, StepDate{22, 31, 12, 1995});
  EXPECT_EQ(description->inflowValue(1), 1.0f);
  fixture.Allocate(*description, 1);
  description->ReadInflows(fixture.routedRows, 1995, 12, 31, 22);
  EXPECT_FLOAT_EQ(fixture.routed[2], 1.0f * 0.06f * 60 / 10);
  // One read moves the index to 1, which shows that no row was skipped between positioning and the
  // first step.
  EXPECT_EQ(description->inflowTable(1).currentIndex(), 1);
}

// Every failure of the descriptions, with its code and message.
TEST_F(ExternInflow, FailuresWithCodesAndMessages) {
  const StepDate start{23, 31, 12, 1995};
  struct Case {
    const char* name;
    std::function<void()> run;
    int code;
    std::string message;
  };
  // The first step is also the start date, so it succeeds; the mismatch appears on the second
  // read, when the row's date differs from the date asked for.
  auto readSteps = [this](const std::string& file, std::vector<StepDate> steps) {
    auto description = Add(file, 1, 5, steps.front());
    fixture.Allocate(*description, 1);
    for (const StepDate& s : steps) {
      description->ReadInflows(fixture.routedRows, s.year, s.month, s.day, s.hour);
    }
  };
  auto table = [this](float qminValue, float qmaxValue, float intervals, int D,
                      const channelvalues& values) {
    auto description = fixture.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 10, 10, 1);
    description->BuildWqTable(1, 1, {}, values, qminValue, qmaxValue, intervals, D, 0);
  };
  // Needs a fixture of its own for another grid area, which has its own console. The text is
  // copied to the shared console before the code is thrown on, because the loop below compares
  // only that one. For area 0 the grid is 0 too, so the two agree and no adjustment message comes
  // first.
  auto weights = [this](double tgarea, double tgfactor, float total) {
    RoutingFixture local({1}, total);
    auto description = local.Build(ElementCounts{}, 10, tgarea, tgfactor);
    try {
      description->ComputeAreaWeights();
    } catch (int) {
      fixture.console << local.console.str();
      throw;
    }
  };
  auto outOfStep = [](const std::string& file) {
    return "line 2 of " + file +
           " (inflow 1): the table holds one row a step from the start date, so a row missing or "
           "repeated before it puts every later row out of step\n";
  };
  const std::string where = "error in the water-level/discharge table of channel 1 to the outlet "
                            "of subbasin 10: ";
  // The lambdas capture the helpers and the start date by reference, so they have to run within
  // this test. Each range case breaks one argument and leaves the others valid: a maximum of -3 is
  // reached only because the minimum of 1 passes.
  const Case cases[] = {
      {"missing file", [&] { Add("absent.txt", 1, 5, start); }, 37,
       "error opening absent.txt for inflow 1\n"},
      {"start row beyond the end", [&] { Add("inflow.txt", 10, 5, start); }, 38,
       "error searching in inflow.txt for row 10\nactual reached row: 4\n"},
      {"start date before the start row", [&] { Add("inflow.txt", 4, 5, start); }, 38,
       "starting date 31.12.1995, 23. h in inflow.txt not found (search started at row 4)\n"},
      {"too few columns", [&] { Add("inflow.txt", 1, 7, start); }, 38,
       " there is not the required number of columns in inflow.txt for reading ZL[1] and the "
       "follwoing 0 tracer values starting from column 7\n"},
      // The line of the row that is out of step: the second of the file.
      {"missing row", [&] { readSteps("gap.txt", {{0, 1, 1, 1996}, {1, 1, 1, 1996}}); }, 36,
       "error comparing dates in gap.txt:\n     read: 1996.1.1, 2. h,\n"
       "should be: 1996.1.1, 1. h.\n" + outOfStep("gap.txt")},
      {"row twice", [&] { readSteps("twice.txt", {{0, 1, 1, 1996}, {1, 1, 1, 1996}}); }, 36,
       "error comparing dates in twice.txt:\n     read: 1996.1.1, 0. h,\n"
       "should be: 1996.1.1, 1. h.\n" + outOfStep("twice.txt")},
      {"qmin 0", [&] { table(0, 100, 4, 1, kPlainChannel); }, 17,
       where + "minimum specific discharge 0 l/s/km^2 is not greater than 0\n"},
      {"qmax below 0", [&] { table(1, -3, 4, 1, kPlainChannel); }, 17,
       where + "maximum specific discharge -3 l/s/km^2 is not greater than 0\n"},
      {"no interval", [&] { table(1, 100, 0.5f, 1, kPlainChannel); }, 17,
       where + "intervals for w-q-table 0.5 is not in 1..100000000\n"},
      {"no sub-interval", [&] { table(1, 100, 4, 0, kPlainChannel); }, 17,
       where + "sub-intervals (time) 0 is less than 1\n"},
      {"very slow channel",
       [&] { table(1, 100, 4, 1, Channel(1, 1, 1e30f, 1, 1, 1e-30f, 1, 1e-30f, 1e30f, 1)); }, 17,
       where + "flow time inf h at the minimum specific discharge needs more sub-channels or storage "
               "elements than can be counted (a very slow channel)\n"},
      {"factor 0", [&] { weights(1, 0, 1); }, 41,
       "routing description of TG 10: the area factor 0 is not greater than 0\n"},
      {"area 0", [&] { weights(0, 1, 0); }, 41,
       "routing description of TG 10: the area 0 km^2 is not greater than 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.TakeConsole();
    // Starting from 0 makes a case that throws nothing fail, since every expected code is nonzero.
    int code = 0;
    try {
      c.run();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(fixture.TakeConsole(), c.message);
  }
  // A count the description cannot hold ends its construction with the array's number.
  auto broken = fixture.Build(ElementCounts{-5, 0, 0, 0, 0, 0}, 10, 10, 1);
  EXPECT_EQ(fixture.constructorCode, 1);
  EXPECT_EQ(fixture.TakeConsole(), "routing: memory allocation error 2 \n");
}

TEST(RoutingDescription, SmallArithmetic) {
  RoutingFixture fixture({1}, 10);
  auto description = fixture.Build(ElementCounts{}, 10, 10, 1);
  // Two zero flows give 0 instead of a division by zero. In the next call the flow -1 counts by
  // its size: (3 * 1 + 5 * 3) / 4 = 4.5.
  EXPECT_EQ(description->MixConcentration(3, 5, 0, 0), 0);
  EXPECT_DOUBLE_EQ(description->MixConcentration(3, 5, -1, 3), (3 + 15) / 4.0);
  EXPECT_EQ(description->ComputeScaledRatio(2, 4, 4), 0);
  EXPECT_DOUBLE_EQ(description->ComputeScaledRatio(2, 4, 3), 8);
  EXPECT_EQ(description->MultiplyValues(2.5, 4), 10);
  // The 99 sits in the unused slot 0 and must not win. Allocate sets 3 sub-intervals, so the
  // maximum is taken over 1, 5 and 2.
  const float values[] = {99, 1, 5, 2};
  fixture.MakeFlowArrays(0, 3);
  fixture.Allocate(*description, 3);
  EXPECT_EQ(description->MaxOverSubintervals(values), 5);
  EXPECT_DOUBLE_EQ(ConvertM3sToMm(2, 10, 60), 0.72);
}

TEST(RoutingDescription, RiverflowTableOnlyWhenGiven) {
  TwoChannels setup(100, 1);
  setup.fixture.MakeFlowArrays(0, 2);
  // Has to be set before Allocate, which fills the channel's buffer with it. On 10 km2 in 60
  // minutes, 0.36 mm equals 0.36 * 10 / 3.6 = 1 m3/s.
  setup.fixture.routed[1] = 0.36f;
  setup.fixture.Allocate(*setup.description, 2);
  setup.description->SetRiverflowTable(nullptr, 1);
  setup.description->UpdateRiverflowTable();  // nothing to update
  // Records are numbered like the channels, from 1. With two channels, entry 3 is left untouched
  // and keeps channel 0.
  std::vector<riverflowrecord> table(4);
  setup.description->SetRiverflowTable(&table, 7);
  EXPECT_EQ(table[1].channel, 1);
  EXPECT_EQ(table[2].channel, 2);
  EXPECT_EQ(table[1].description, 7);
  EXPECT_DOUBLE_EQ(table[1].channelarea, 10);
  EXPECT_FLOAT_EQ(table[1].flow_mm[0], 0.36f);
  EXPECT_NEAR(table[1].flowm3s, ConvertMmToM3s(0.36f, 10, 60), 1e-9);
  EXPECT_EQ(table[1].speed, setup.description->table(1).v[setup.description->TableIndex(1, 0.36f)]);
  EXPECT_EQ(table[3].channel, 0);
}

TEST(RoutingDescription, FreeMemoryTextsAndBuffers) {
  RoutingFixture fixture({0.25f, 0.25f, 0.25f, 0.25f}, 40);
  auto description = fixture.Build(ElementCounts{1, 1, 1, 1, 1, 1}, 30, 40, 1);
  description->BuildWqTable(1, 10, {}, kPlainChannel, 1, 100, 4, 2, 0);
  description->BuildWqTable(2, 20, {40}, kPlainChannel, 1, 100, 4, 2, 0);
  description->AddInflow(3, 1, kInflowConstant, "", 0, 0, 1, 2000, 1, 1, 0);
  description->BuildWqTable(3, 1, {}, kPlainChannel, 1, 100, 4, 2, 0);
  fixture.MakeFlowArrays(1, 2);
  fixture.Allocate(*description, 2);
  EXPECT_NE(fixture.bufferTable[1], nullptr);
  // Four subbasins come first in the flow rows, so the buffer of inflow 1 is at index 5.
  EXPECT_NE(fixture.bufferTable[5], nullptr);
  fixture.TakeConsole();
  description->FreeMemory();
  EXPECT_EQ(fixture.TakeConsole(),
            " free memory TG 30\n, OL 1 (Subb. 10), OL 2 (Subb. 20, 40),(only ZL's) \n --> ZLs... "
            "1,\n --> ALs... 0,\n --> SPs... 1 \n Rest... ok\n");
  // Release also clears the pointers in the shared table, so nothing is left there that refers to
  // freed memory.
  for (float* buffer : fixture.bufferTable) EXPECT_EQ(buffer, nullptr);
  description->FreeMemory();  // a second release does nothing
  EXPECT_EQ(fixture.TakeConsole(), "");
}

}  // namespace
}  // namespace quellix

/*
 * Checks the table that gives a routing channel its velocity, travel time and delay for a range of
 * discharges. The numeric kernels come first, compared with a bisection root, a SciPy root and
 * hand-worked numbers. The later tests build whole tables through a RoutingFixture with
 * BuildWqTable and read them back by table(), by TableIndex() or from the files of WriteWqTables.
 * Those files land in the current directory, so a test that writes them first moves into a
 * temporary one.
 */
#include "routing/channel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/meteo/reference_tools.h"
#include "tests/routing/routing_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Channel;
using testing::ElementCounts;
using testing::RoutingFixture;

// Velocity (m/s) of discharge Q in a rectangle of width b from Manning's equation
// Q = b h M (b h / (b + 2 h))^(2/3) sqrt(I), the depth found by bisection.
double ManningRoot(double Q, double b, double M, double sqrtSlope) {
  // For a positive width, roughness and slope the discharge rises steadily with the depth, so
  // exactly one depth belongs to each Q and bisection can't settle on a wrong one.
  auto discharge = [&](double h) {
    return b * h * M * std::pow(b * h / (b + 2 * h), 2.0 / 3.0) * sqrtSlope;
  };
  double low = 0;
  // Doubling must reach a depth that carries at least Q before the halving starts. For Q = 50, b =
  // 5, M = 25 and a root slope of 0.1, depths 1, 2 and 4 carry about 10, 27 and 67, so high ends
  // at 4. With a slope or width of 0 the loop would not end.
  double high = 1;
  while (discharge(high) < Q) high *= 2;
  // A fixed count of 200 halvings exhausts the precision of a double, so no tolerance has to be
  // tuned for the very shallow cases.
  for (int k = 0; k < 200; ++k) {
    // The conditional below yields a reference to low or high, and the end on the same side of the
    // root as the middle is moved, so the root stays between them.
    const double middle = (low + high) / 2;
    (discharge(middle) < Q ? low : high) = middle;
  }
  const double h = (low + high) / 2;
  return Q / (b * h);
}

TEST(ChannelTable, ManningIterationMeetsTheRootOfManningsEquation) {
  struct Case {
    float Q, width, manning, sqrtSlope;
  };
  const Case cases[] = {{0.05f, 5, 25, 0.1f}, {50, 5, 25, 0.1f},     {1e-6f, 0.1f, 1, 0.0316f},
                        {300, 40, 35, 0.03f}, {2, 1, 10, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Printf("Q %g b %g", c.Q, c.width));
    float depth = 0, radius = 0, velocity = 1;
    // Depth, radius and velocity are references that receive the result; 0.005 is the change of
    // velocity at which the iteration stops.
    ManningRectangle(c.Q, c.width, depth, radius, velocity, c.manning, c.sqrtSlope, 50, 0.005f);
    // The iteration contracts by at most 2/3 a pass: stopped at a change of 0.005, it lies within
    // twice that of the root.
    EXPECT_NEAR(velocity, ManningRoot(c.Q, c.width, c.manning, c.sqrtSlope), 0.01);
    // The returned radius must belong to the returned depth: wetted area over bottom plus two
    // sides. The tolerance grows with the radius because the values are floats.
    EXPECT_NEAR(radius, depth * c.width / (2 * depth + c.width), 1e-6 * (1 + radius));
  }
}

// Checks the bisection itself against an independent solver, since other tests here take
// ManningRoot as their reference. Without SciPy the test is skipped, not failed.
TEST(ChannelTable, ManningRootAgreesWithScipy) {
  if (!testing::Available("/usr/bin/python3 -c 'import scipy.optimize'")) {
    GTEST_SKIP() << "SciPy not installed";
  }
  const std::string output = testing::RunCommand(
      "/usr/bin/python3 -c \"from scipy.optimize import brentq\n"
      "Q,b,M,s=50.0,5.0,25.0,0.1\n"
      "h=brentq(lambda h: b*h*M*(b*h/(b+2*h))**(2/3)*s-Q,1e-9,1e3,xtol=1e-14)\n"
      "print(repr(Q/(b*h)))\"");
  const std::vector<double> numbers = testing::Numbers(output);
  // An assertion, because numbers[0] is read below and a failed script would leave the list empty.
  ASSERT_EQ(numbers.size(), 1u);
  float depth = 0, radius = 0, velocity = 1;
  ManningRectangle(50, 5, depth, radius, velocity, 25, 0.1f, 50, 0.005f);
  EXPECT_NEAR(velocity, numbers[0], 0.01);
  EXPECT_NEAR(ManningRoot(50, 5, 25, 0.1), numbers[0], 1e-9);
}

// Above the bank the water is split between main channel and flood plain, conserving Q.
TEST(ChannelTable, FloodPlainSplitConservesTheDischarge) {
  const channelsection section{4, 60, 1.5, 30, 8, std::sqrt(0.002f)};
  // Declared outside the loop, so each call receives the main channel velocity the previous one
  // left behind, as the comparison with flow.vm confirms.
  float velocity = 1;
  bool overbank = false;
  // Steps by a factor instead of a fixed amount: sixteen discharges cover 0.5 to just under 2000
  // and reach both sides of the bank.
  for (float Q = 0.5f; Q < 2000; Q *= 1.7f) {
    SCOPED_TRACE(Q);
    const sectionflow flow = ChannelFlow(Q, section, velocity);
    EXPECT_NEAR(flow.Qm + flow.Qf, Q, 1e-5 * Q);
    EXPECT_EQ(velocity, flow.vm);
    if (flow.Qf == 0) {
      EXPECT_LE(flow.dm, section.depthmain);
      EXPECT_EQ(flow.df, 0);
    } else {
      overbank = true;
      EXPECT_GT(flow.Qf, 0);
      EXPECT_GT(flow.df, 0);
    }
  }
  // Without this check the test would also pass if no discharge ever left the main channel.
  EXPECT_TRUE(overbank);
}

// The count is the smallest that fits. For times 20.5 h and 4.3 h and a step of 60 minutes, 16.2 h
// over 16 sub-channels is 1.0125 h, still too long, while 17 give 0.953 h.
TEST(ChannelTable, SubchannelCountAndTableRow) {
  // (t1 - tLast) / n <= dt / 60.
  EXPECT_EQ(SubchannelCount(20.5, 4.3, 60), 17);
  EXPECT_EQ(SubchannelCount(3, 3, 60), 1);
  // A negative spread already meets the limit, so the count stays at its minimum of 1.
  EXPECT_EQ(SubchannelCount(2, 5, 60), 1);
  EXPECT_EQ(SubchannelCount(10, 0, 1440), 1);
  // The limit itself is allowed: 10 h over 40 sub-channels is exactly the step of 0.25 h.
  EXPECT_EQ(SubchannelCount(10, 0, 15), 40);
  // The count must be returned in a floating type, so that a caller can see that it doesn't fit an
  // int. The negated comparison also accepts NaN.
  EXPECT_FALSE(SubchannelCount(1e30, 1, 60) <= 2147483647.0);

  // qmin 1, qmax 1000, N 3: rows at 1, 10, 100, 1000 l/s/km2; dt 60 min: 1 l/s/km2 = 0.0036 mm.
  const double lnstep = std::log(1000.0) / 3;
  struct Case {
    double flowMm;
    int row;
  };
  // A flow gets the last row whose q it reaches. 0.035 mm is 9.7 l/s/km2 and stays in row 1,
  // 0.0361 mm is 10.03 and moves to row 2. Flows below qmin take row 1, flows above qmax the last
  // row.
  const Case cases[] = {{0, 1},    {0.001, 1}, {0.0035, 1}, {0.035, 1}, {0.0361, 2},
                        {0.359, 2}, {0.37, 3},  {3.59, 3},   {3.61, 4},  {1e6, 4}};
  for (const Case& c : cases) EXPECT_EQ(TableRow(c.flowMm, 60, 1, lnstep, 4), c.row) << c.flowMm;
  // With equal limits the logarithmic step is 0 and can't serve as a divisor.
  EXPECT_EQ(TableRow(3.6, 60, 5, 0, 4), 1);       // qmin = qmax
  EXPECT_EQ(TableRow(NAN, 60, 1, lnstep, 4), 1);  // no flow
}

// One channel without flood plain, recomputed from the formulas of the table.
TEST(ChannelTable, TableOfAChannelWithoutFloodPlain) {
  RoutingFixture fixture({0.5f, 0.5f});
  auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
  ASSERT_EQ(fixture.constructorCode, 0);
  const float length = 20000, area = 50, width = 5, manning = 25, slope = 0.01f;
  const int N = 30, D = 4;
  const double dt = 60;
  // Channel takes storage constants, widths, main channel depth, Manning coefficients, slope,
  // length and area, main channel before flood plain. The largest discharge, 1000 l/s/km2 from 50
  // km2, is 50 m3/s and runs less than 4 m deep, so a bank at 20 m keeps every row free of flood
  // plain flow.
  description->BuildWqTable(1, 20, {},
                            Channel(2, 3, width, 10, 20, manning, 5, slope, length, area), 1,
                            1000, N, D, 0);
  const wqtab& tab = description->table(1);
  ASSERT_EQ(tab.rows(), N + 1);
  for (int r = 1; r <= N + 1; ++r) {
    SCOPED_TRACE(r);
    // Rows count from 1 and are spaced evenly in the logarithm: row 11 of N = 30 lies at
    // 1000^(10/30) = 10 l/s/km2, which is 0.5 m3/s from 50 km2.
    const double q = std::pow(1000.0, (r - 1.0) / N);
    const double Q = q / 1000 * area;
    EXPECT_NEAR(tab.q[r], q, 1e-5 * q);
    EXPECT_NEAR(tab.q_mm[r], q * 0.0036 * dt / 60, 1e-5 * q);
    EXPECT_NEAR(tab.Q[r], Q, 1e-5 * Q);
    EXPECT_LE(tab.dm[r], 20);
    EXPECT_EQ(tab.floodshare[r], 0);
    EXPECT_EQ(tab.v[r], tab.vm[r]);
    const double v = ManningRoot(Q, width, manning, std::sqrt(slope));
    EXPECT_NEAR(tab.v[r], v, 0.01);
    EXPECT_NEAR(tab.t[r], length / tab.v[r] / 3600, 1e-5 * tab.t[r]);
  }
  // Searches for the count by trial instead of calling SubchannelCount, so the two can't share an
  // error.
  int n = 1;
  while ((tab.t[1] - tab.t[N + 1]) / n > dt / 60) ++n;
  EXPECT_GT(n, 10);
  EXPECT_EQ(tab.subchannels, n);
  int largest = 0;
  for (int r = 1; r <= N + 1; ++r) {
    // Delay of one sub-channel in sub-intervals of the time step, truncated. A travel time of 20.5
    // h over 17 sub-channels with D = 4 is 4.82 and gives 4.
    const int delay = static_cast<int>(tab.t[r] / n / dt * 60 * D);
    EXPECT_EQ(tab.delta[r], delay) << r;
    largest = std::max(largest, delay);
  }
  // Each sub-channel needs room for the longest delay plus the D values of one step.
  EXPECT_EQ(tab.elements, (largest + D) * n);
  // The step of 60 minutes is 1 h, set against storage constants of 2 h and 3 h.
  EXPECT_NEAR(description->storageFactorMain(1), std::exp(-1.0 / 2), 1e-7);
  EXPECT_NEAR(description->storageFactorFlood(1), std::exp(-1.0 / 3), 1e-7);
  EXPECT_EQ(description->subintervalCount(), D);
  // The argument is a maximum found so far; the larger of it and this description's need comes
  // back.
  EXPECT_EQ(description->MaxStorageElements(0), tab.elements);
  EXPECT_EQ(description->MaxStorageElements(tab.elements + 5), tab.elements + 5);
}

TEST(ChannelTable, FloodPlainShareOnlyAboveTheBank) {
  RoutingFixture fixture({0.5f, 0.5f});
  auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
  // The discharges run from 0.2 to 1000 m3/s through a main channel 4 m wide and 1.5 m deep, so
  // the rows lie on both sides of the bank.
  description->BuildWqTable(1, 20, {}, Channel(2, 6, 4, 60, 1.5f, 30, 8, 0.002f, 5000, 200), 1,
                            5000, 40, 3, 0);
  const wqtab& tab = description->table(1);
  bool overbank = false;
  for (int r = 1; r <= tab.rows(); ++r) {
    SCOPED_TRACE(r);
    if (tab.floodshare[r] == 0) {
      EXPECT_LE(tab.dm[r], 1.5f);
      EXPECT_EQ(tab.v[r], tab.vm[r]);
    } else {
      overbank = true;
      // The iterated depth of an overbank row may fall slightly short of the bank, hence the
      // margin.
      EXPECT_GT(tab.dm[r], 1.5f - 0.011f);
      EXPECT_GT(tab.floodshare[r], 0);
      EXPECT_LT(tab.floodshare[r], 1);
    }
  }
  EXPECT_TRUE(overbank);
  EXPECT_EQ(tab.floodshare[1], 0);
}

// Every value at or below 0 takes its default; factors exp(-100) pass the inflow on.
TEST(ChannelTable, ChannelOfDefaults) {
  testing::TempDir dir;
  testing::WorkingDirectory here(dir.path());
  RoutingFixture fixture({1});
  auto description = fixture.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 10, 1, 1);
  description->AddInflow(1, 1, kInflowConstant, "", 0, 0, 0, 2000, 1, 1, 0);
  // The NaN area counts as unset as well and ends at 1e-6 km2, which the file prints as 0.00.
  description->BuildWqTable(1, 1, {}, Channel(0, -1, 0, 0, 0, 0, 0, 0, -5, NAN), 1, 100, 10, 2, 0);
  // exp(-1 / 0.01), a float below the normal range.
  EXPECT_EQ(description->storageFactorMain(1), static_cast<float>(std::exp(-1.0 / 0.01f)));
  EXPECT_EQ(description->storageFactorFlood(1), static_cast<float>(std::exp(-1.0 / 0.01f)));
  EXPECT_LT(description->storageFactorMain(1), 1e-43f);
  EXPECT_FLOAT_EQ(description->channelArea(1), 1e-6f);
  // The film of water such a channel carries stays in its main channel.
  const wqtab& tab = description->table(1);
  for (int r = 1; r <= tab.rows(); ++r) {
    EXPECT_EQ(tab.floodshare[r], 0) << r;
    EXPECT_GT(tab.v[r], 0) << r;
    // A velocity of 0 would make the travel time infinite, and no delay could be derived from it.
    EXPECT_TRUE(std::isfinite(tab.t[r])) << r;
  }
  description->WriteWqTables();
  // Inflows are numbered behind the subbasins: with one subbasin, inflow 1 has index 2, and the
  // file carries that index as its extension.
  const std::vector<std::string> lines =
      testing::SplitLines(testing::ReadFile(dir.File("wq_tabZL.002")));
  // The iterators below reach 13 lines into the file, so a shorter one must end the test here.
  ASSERT_GT(lines.size(), 18u);
  EXPECT_EQ(lines[0], "waterlevel-discharge-table for the channel of inflow 1 to the outlet of "
                      "subbasin 10");
  const std::vector<std::string> parameters(lines.begin() + 3, lines.begin() + 13);
  EXPECT_EQ(parameters, (std::vector<std::string>{
                            "storage constant mean channel [h] :    0.01",
                            "storage constant flood plain [h]  :    0.01",
                            "width of the mean channel [m]     :    0.10",
                            "width of flood plains  [m]        :    0.10",
                            "depth of mean channel  [m]        :    0.10",
                            "Manning-coef. mean chan[m^(1/3)/s]:    1.00",
                            "Manning-ceof. flood pl.[m^(1/3)/s]:    1.00",
                            "slope angle            [1/1]      :  0.0010",
                            "channel length         [m]        :     1.0",
                            "catchment area         [km^2]     :    0.00",
                        }));
}

// The table file of the channel from the subbasin with index 7, line by line.
TEST(ChannelTable, TableFileLineByLine) {
  testing::TempDir dir;
  testing::WorkingDirectory here(dir.path());
  RoutingFixture fixture({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.4f});
  auto description = fixture.Build(ElementCounts{1, 1, 2, 0, 0, 0}, 10, 100, 1);
  description->BuildWqTable(1, 70, {}, Channel(2, 10, 5, 50, 2, 25, 10, 0.0025f, 12000, 40), 2,
                            800, 5, 3, 0);
  description->BuildWqTable(2, 20, {30, 40}, Channel(1, 1, 1, 1, 1, 1, 1, 0.01f, 100, 1), 1, 10,
                            2, 3, 0);
  description->WriteWqTables();
  const wqtab& tab = description->table(1);
  // Only the layout is tested here, as the numbers are taken from the table itself. The 5
  // intervals of the call appear as 6, the number of rows, and the 23 heading lines put row 1 at
  // expected[23].
  std::vector<std::string> expected = {
      "waterlevel-discharge-table for the channel of subbasin 70 to the outlet of subbasin 10",
      "input parameters from the control file:",
      "------------------------------------------",
      "storage constant mean channel [h] :    2.00",
      "storage constant flood plain [h]  :   10.00",
      "width of the mean channel [m]     :    5.00",
      "width of flood plains  [m]        :   50.00",
      "depth of mean channel  [m]        :    2.00",
      "Manning-coef. mean chan[m^(1/3)/s]:   25.00",
      "Manning-ceof. flood pl.[m^(1/3)/s]:   10.00",
      "slope angle            [1/1]      :  0.0025",
      "channel length         [m]        : 12000.0",
      "catchment area         [km^2]     :   40.00",
      "min. spec. discharge   [l/s/km^2] :     2.0",
      "max. spec. discharge   [l/s/km^2] :   800.0",
      "intervals for w-q-table[-]        :       6",
      "sub-intervals (time)   [-]        :       3  ",
      Printf("number of sub-channels            : %7.0f", tab.subchannels),
      Printf("total number of storage elements  : %7d  ", 3 + tab.elements),
      "-------------------------------------------------------------------------------",
      "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ",
      "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]",
      "-------------------------------------------------------------------------------",
  };
  for (int r = 1; r <= 6; ++r) {
    expected.push_back(Printf("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  "
                              "%3d   %5.3f",
                              r, tab.q_mm[r], tab.q[r], tab.Q[r], tab.dm[r], tab.df[r], tab.v[r],
                              tab.vm[r], tab.vf[r], tab.t[r], tab.delta[r], tab.floodshare[r]));
  }
  const std::string text = testing::ReadFile(dir.File("wq_table.007"));
  EXPECT_EQ(testing::SplitLines(text), expected);
  EXPECT_EQ(text.back(), '\n');
  // Row 1 as numbers: 2 l/s/km2 is 0.0072 mm per hour and 0.08 m3/s from 40 km2.
  EXPECT_EQ(expected[23].substr(0, 27), "  1  0.007    2.0    0.08  ");
  // A channel shared by several subbasins is filed under the first of them, here code 20 with
  // index 2.
  const std::vector<std::string> sumtrib =
      testing::SplitLines(testing::ReadFile(dir.File("wq_table.002")));
  ASSERT_FALSE(sumtrib.empty());
  EXPECT_EQ(sumtrib[0], "waterlevel-discharge-table for the channel of subbasins 20, 30 and 40 "
                        "to the outlet of subbasin 10");
}

TEST(ChannelTable, TableFileThatCannotBeCreated) {
  testing::TempDir dir;
  testing::WorkingDirectory here(dir.path());
  // A directory of the same name makes opening the file fail whatever rights the user has.
  std::filesystem::create_directory(dir.File("wq_table.002"));
  RoutingFixture fixture({0.5f, 0.5f});
  auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
  description->BuildWqTable(1, 20, {}, Channel(1, 1, 1, 1, 1, 1, 1, 0.01f, 100, 1), 1, 10, 2, 3,
                            0);
  // Discards what the set-up printed, so that the comparison below sees the message of the writer
  // alone.
  fixture.TakeConsole();
  description->WriteWqTables();
  EXPECT_EQ(fixture.TakeConsole(),
            "error opening file wq_table.002 (check user rights or disk space)\n");
}

TEST(ChannelTable, TableIndexOfAChannel) {
  RoutingFixture fixture({0.5f, 0.5f});
  auto description = fixture.Build(ElementCounts{2, 0, 0, 0, 0, 0}, 10, 100, 1);
  description->BuildWqTable(1, 20, {}, Channel(1, 1, 1, 1, 1, 1, 1, 0.01f, 100, 1), 1, 1000, 3,
                            1, 0);
  description->BuildWqTable(2, 20, {}, Channel(1, 1, 1, 1, 1, 1, 1, 0.01f, 100, 1), 7, 7, 3, 1,
                            0);
  EXPECT_EQ(description->TableIndex(1, 0), 1);
  // Table 1 has rows at 1, 10, 100 and 1000 l/s/km2, and 55.6 has passed only the second.
  EXPECT_EQ(description->TableIndex(1, 0.2f), 2);  // 55.6 l/s/km2
  EXPECT_EQ(description->TableIndex(1, 100), 4);
  EXPECT_EQ(description->TableIndex(2, 5), 1);  // qmin = qmax: row 1
}

}  // namespace
}  // namespace quellix

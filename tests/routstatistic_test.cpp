/*
 * Runs routstatistic on temporary files and compares the written text, the registry entries and
 * the subbasin records with expected values. The tests build records counted from 1, construct the
 * writer on them, call WriteHeader, pass in steps through RouteStep or prepared efficiency sums
 * where needed, and call Finish before a file is read back. Writer and test share the records:
 * RouteStep adds discharge to them, and WriteEfficiencies leaves results in them. Expected
 * efficiencies come from two-pass formulas over the same pairs, so the running sums are checked by
 * a separate calculation.
 */
#include "framework/statistics/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

std::vector<zonerecord> Subbasins(int count) {
  // Record 0 keeps its defaults because subbasins count from 1: three subbasins need four records,
  // and zones[3].zonenwert is 3.
  std::vector<zonerecord> zones(count + 1);
  for (int i = 1; i <= count; ++i) zones[i].zonenwert = i;
  return zones;
}

// What the routing module does each step: one value per subbasin, no AddCellValue.
void RouteStep(routstatistic& statistic, std::vector<zonerecord>& zones,
               const std::vector<double>& discharge, int hour) {
  // The values are added between BeginStep and EndStep. The date given to EndStep appears in the
  // line that closes an interval, so two steps at hours 1 and 2 give one line dated hour 2.
  statistic.BeginStep();
  for (std::size_t i = 0; i < discharge.size(); ++i) {
    // discharge counts from 0 and the records from 1, so discharge[0] goes to subbasin 1. With a
    // count and weight of 1, the step's mean is the discharge itself.
    zones[i + 1].n += 1;
    zones[i + 1].RelCellSum += 1;
    zones[i + 1].sx += discharge[i];
  }
  statistic.EndStep(1995, 8, 14, hour);
}

std::vector<std::string> Split(const std::string& line, char separator = '\t') {
  // An empty field between two separators is kept, but getline yields no field after a trailing
  // separator: "a\t\tb" gives three fields, "a\t" only one.
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// The thousands digit of the code is the mode, the rest the interval in steps. 2002 averages two
// steps, 4002 adds them up, 5002 averages only the listed subbasins, and 1002 writes dates without
// values. Subbasin 1 routes 1.5 and 2.5, so modes 2 and 5 print 2.00000 and mode 4 prints 4.00000.
TEST(RoutStatistic, OneColumnPerSubbasinWithoutTotal) {
  // Routed discharge of subbasins 1..3 over two steps: (1.5, 3, 10) and (2.5, 5, 20).
  const float headerValues[4] = {0, 12.5f, 30.25f, 100};
  struct Case {
    int statisticsCode;
    std::vector<int> list;
    std::vector<std::string> expected;
    // Expected valueCount of both registry entries. It equals the number of value columns, except
    // in mode 1, which writes no column but still registers one value.
    int simulatedCount;
  };
  const std::vector<Case> cases = {
      {2002,
       {},
       {"YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"", "discharge_submodel:routing_model",
        "--\t--\t--\t--\t12.5000000\t30.2500000\t100.0000000",
        "1995\t 8\t14\t 2\t2.00000\t4.00000\t15.00000"},
       3},
      {4002,
       {},
       {"YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"", "discharge_submodel:routing_model",
        "--\t--\t--\t--\t12.5000000\t30.2500000\t100.0000000",
        "1995\t 8\t14\t 2\t4.00000\t8.00000\t30.00000"},
       3},
      {5002,
       {1, 3},
       {"YY\tMM\tDD\tHH\t\"1\"\t\"3\"", "discharge_submodel:routing_model",
        "--\t--\t--\t--\t12.5000000\t100.0000000", "1995\t 8\t14\t 2\t2.00000\t15.00000"},
       2},
      {1002,
       {},
       {"YY\tMM\tDD\tHH", "discharge_submodel:routing_model", "--\t--\t--\t--",
        "1995\t 8\t14\t 2"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statisticsCode);
    TempDir dir;
    const std::string path = dir.File("Q.stat");
    std::vector<zonerecord> zones = Subbasins(3);
    // The list handed to the writer begins with its own length: subbasins 1 and 3 become {2, 1,
    // 3}, and an empty list becomes {0}.
    std::vector<int> list = {static_cast<int>(c.list.size())};
    list.insert(list.end(), c.list.begin(), c.list.end());
    std::ostringstream console;
    int code = -1;
    // The 5 before the path sets the decimals. Data values get five, and the header values two
    // more, as in 12.5000000.
    routstatistic statistic(code, console, nullptr, 1, 1, zones.data(), headerValues, 3,
                            c.statisticsCode, 5, path, static_cast<int>(c.list.size()),
                            list.data());
    ASSERT_EQ(code, 0);
    std::vector<statisticsentry> registry(101);
    // The result is 1 here, where entries 0 and 1 are both free and take the simulated and the
    // observed series. The next test gets 0 when entry 1 is occupied.
    EXPECT_EQ(statistic.WriteHeader("discharge", "routing_model", registry.data(), 100), 1);
    RouteStep(statistic, zones, {1.5, 3, 10}, 1);
    RouteStep(statistic, zones, {2.5, 5, 20}, 2);
    statistic.Finish();
    EXPECT_EQ(SplitLines(ReadFile(path)), c.expected);
    EXPECT_EQ(registry[0].valueCount, c.simulatedCount);
    EXPECT_EQ(*registry[0].description, "discharge_submodel:routing_model");
    EXPECT_EQ(registry[1].valueCount, c.simulatedCount);
    EXPECT_EQ(*registry[1].description, "observed Runoff");
    EXPECT_EQ(registry[2].values, nullptr);
  }
}

TEST(RoutStatistic, ObservedEntryNeedsTheNextEntryFree) {
  TempDir dir;
  const float headerValues[3] = {0, 1, 2};
  std::vector<zonerecord> zones = Subbasins(2);
  std::ostringstream console;
  std::vector<statisticsentry> registry(101);
  const double taken = 0;
  // A non-null values pointer marks a registry entry as occupied; what it points to does not
  // matter here.
  registry[1].values = &taken;
  int code = -1;
  routstatistic statistic(code, console, nullptr, 1, 1, zones.data(), headerValues, 2, 2001, 5,
                          dir.File("Q.stat"), 0, nullptr);
  EXPECT_EQ(statistic.WriteHeader("d", "m", registry.data(), 100), 0);
  EXPECT_NE(registry[0].values, nullptr);
  EXPECT_EQ(registry[0].fractions[2], 2.0);
  // The observed series is dropped rather than moved on to the next free entry, so entry 2 stays
  // empty.
  EXPECT_EQ(registry[2].values, nullptr);
  statistic.Finish();

  int offCode = -1;
  routstatistic off(offCode, console, nullptr, 1, 1, zones.data(), headerValues, 2, 1000, 5,
                    dir.File("off.stat"), 0, nullptr);
  // Code 1000 has an interval of 0, which turns the output off: the header call registers nothing
  // and no file appears. The sums passed next hold empty tables, so WriteEfficiencies must not
  // index them in this state.
  EXPECT_EQ(off.WriteHeader("d", "m", registry.data(), 100), 0);
  off.WriteEfficiencies(EfficiencySums{}, EfficiencySums{});
  off.Finish();
  EXPECT_FALSE(std::filesystem::exists(dir.File("off.stat")));
}

// Six running sums of simulated against observed values.
void AddPair(std::vector<PairSums>& sums, int zone, double simulated, double observed) {
  // For simulated 3 and observed 5 this adds -2 to differences, 4 to squaredDifferences, 5 to
  // observedSum and 25 to observedSquares. Error and variance can be formed from these sums
  // without keeping the series.
  PairSums& s = sums[zone];
  s.pairs += 1;
  s.differences += simulated - observed;
  s.squaredDifferences += (simulated - observed) * (simulated - observed);
  s.observations += 1;
  s.observedSum += observed;
  s.observedSquares += observed * observed;
}

// Two-pass forms of the two efficiencies (n - 1 cancels between the error and the variance).
double DirectNashSutcliffe(const std::vector<double>& sim, const std::vector<double>& obs) {
  // One minus the squared error over the squared spread of the observations. With sim {2, 2} and
  // obs {1, 3} the mean is 2, error and spread are both 2, and the result is 0. obs must not be
  // empty or constant, or the division has no finite meaning.
  double mean = 0;
  for (double o : obs) mean += o / obs.size();
  double error = 0, spread = 0;
  for (std::size_t t = 0; t < obs.size(); ++t) {
    error += (sim[t] - obs[t]) * (sim[t] - obs[t]);
    spread += (obs[t] - mean) * (obs[t] - mean);
  }
  return 1 - error / spread;
}

// Removes the mean difference before squaring, so a constant offset costs nothing: sim = obs + 2
// gives d = 0 at each step and a result of 1.
double DirectVarianceEfficiency(const std::vector<double>& sim, const std::vector<double>& obs) {
  double meanObserved = 0, meanDifference = 0;
  for (std::size_t t = 0; t < obs.size(); ++t) {
    meanObserved += obs[t] / obs.size();
    meanDifference += (sim[t] - obs[t]) / obs.size();
  }
  double error = 0, spread = 0;
  for (std::size_t t = 0; t < obs.size(); ++t) {
    const double d = sim[t] - obs[t] - meanDifference;
    error += d * d;
    spread += (obs[t] - meanObserved) * (obs[t] - meanObserved);
  }
  return 1 - error / spread;
}

TEST(RoutStatistic, EfficienciesMatchADirectComputation) {
  // Subbasin 1 simulates the observed series plus 2, subbasin 2 a damped and disturbed copy.
  // At shift s the simulated value of step t is compared with the observed value of step t + s.
  constexpr int kSteps = 40;
  std::vector<double> observed(kSteps), simulated1(kSteps), simulated2(kSteps);
  for (int t = 0; t < kSteps; ++t) {
    observed[t] = 5 + 3 * std::sin(t / 3.0) + 0.1 * t;
    simulated1[t] = observed[t] + 2;
    simulated2[t] = 0.8 * observed[t] + 0.5 * std::cos(t);
  }
  const std::vector<double>* simulated[3] = {nullptr, &simulated1, &simulated2};
  EfficiencySums linear, logarithmic;
  // Pairs per zone and shift, kept for the direct computation.
  std::vector<double> pairSim[3][21], pairObs[3][21], logSim[3][21], logObs[3][21];
  // Index i stands for the shift i - 10, so 0..20 cover -10..10 and index 10 is the unshifted
  // comparison. The tables have three places because place 0 is unused.
  for (int i = 0; i < 21; ++i) {
    linear[i].assign(3, PairSums{});
    logarithmic[i].assign(3, PairSums{});
    for (int zone = 1; zone <= 2; ++zone) {
      for (int t = 0; t < kSteps; ++t) {
        const int u = t + i - 10;
        // Pairs whose observed step lies outside the series are dropped. At i = 0 only steps
        // 10..39 remain, 30 pairs instead of 40.
        if (u < 0 || u >= kSteps) continue;
        const double s = (*simulated[zone])[t];
        AddPair(linear[i], zone, s, observed[u]);
        // Both series stay above 0, which the logarithm needs: observed is at least 2 and
        // simulated2 at least 0.8 * 2 - 0.5 = 1.1.
        AddPair(logarithmic[i], zone, std::log(s), std::log(observed[u]));
        pairSim[zone][i].push_back(s);
        pairObs[zone][i].push_back(observed[u]);
        logSim[zone][i].push_back(std::log(s));
        logObs[zone][i].push_back(std::log(observed[u]));
      }
    }
  }

  TempDir dir;
  const std::string path = dir.File("Q.stat");
  const float headerValues[3] = {0, 10, 20};
  std::vector<zonerecord> zones = Subbasins(2);
  std::ostringstream console;
  int code = -1;
  routstatistic statistic(code, console, nullptr, 1, 1, zones.data(), headerValues, 2, 2001, 5,
                          path, 0, nullptr);
  statistic.WriteHeader("d", "routing_model", nullptr, 0);
  RouteStep(statistic, zones, {1, 2}, 1);
  statistic.WriteEfficiencies(linear, logarithmic);
  statistic.Finish();

  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  // Three header lines and one data line, a separator, then four blocks of 21 shifts, each closed
  // by a separator. That makes 93 lines, and block b begins at index 5 + 22 * b.
  ASSERT_EQ(lines.size(), 4u + 1u + 4u * 22u);
  EXPECT_EQ(lines[3], "1995\t 8\t14\t 1\t1.00000\t2.00000");  // flushed before the tables
  EXPECT_EQ(lines[4], "----------------------");
  const char* unshifted[4] = {"LIN. R-SQUARE", "LOG. R-SQUARE", "COEFF.VAR.LIN", "COEFF.VAR.LOG"};
  const char* shifted[4] = {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"};
  for (int block = 0; block < 4; ++block) {
    const bool logs = block % 2 == 1;
    for (int i = 0; i < 21; ++i) {
      const std::string& line = lines[5 + block * 22 + i];
      SCOPED_TRACE(line);
      const std::vector<std::string> fields = Split(line);
      ASSERT_EQ(fields.size(), 4u);
      EXPECT_EQ(fields[0], i == 10 ? unshifted[block] : shifted[block]);
      EXPECT_EQ(fields[1], std::to_string(i - 10));
      for (int zone = 1; zone <= 2; ++zone) {
        const auto& sim = logs ? logSim[zone][i] : pairSim[zone][i];
        const auto& obs = logs ? logObs[zone][i] : pairObs[zone][i];
        const double expected =
            block < 2 ? DirectNashSutcliffe(sim, obs) : DirectVarianceEfficiency(sim, obs);
        const std::string& text = fields[1 + zone];
        EXPECT_EQ(text.size() - text.find('.'), 5u) << "four decimals";
        // The file holds rounded text, so the tolerance is half a unit of the fourth decimal plus
        // a little for floating-point noise.
        EXPECT_NEAR(std::strtod(text.c_str(), nullptr), expected, 0.5e-4 + 1e-12);
      }
    }
    EXPECT_EQ(lines[5 + block * 22 + 21], "----------------------");
  }
  // A constant bias leaves the variance efficiency at 1 and lowers the R-square.
  EXPECT_EQ(Split(lines[5 + 2 * 22 + 10])[2], "1.0000");
  EXPECT_LT(DirectNashSutcliffe(pairSim[1][10], pairObs[1][10]), 0.9);
  EXPECT_EQ(Split(lines[5 + 10])[2],
            Printf("%.4f", DirectNashSutcliffe(pairSim[1][10], pairObs[1][10])));
  // The unshifted linear variance efficiency stays in the subbasin records.
  EXPECT_EQ(zones[1].n, 1);
  EXPECT_EQ(zones[1].sx, 1.0);
  EXPECT_EQ(zones[2].n, 1);
  // The routed value of subbasin 2 was 2, so this shows that the record now holds the efficiency
  // at shift 0 instead of the discharge.
  EXPECT_NEAR(zones[2].sx, DirectVarianceEfficiency(pairSim[2][10], pairObs[2][10]), 1e-9);
}

TEST(RoutStatistic, DegenerateSumsGiveOne) {
  // Subbasin 1: two pairs only; subbasin 2: observed values that never vary; subbasin 3: a
  // perfect simulation (no error). Mode 5 writes only the listed subbasins 1 and 3, but every
  // subbasin record takes its value.
  EfficiencySums sums;
  for (auto& table : sums) {
    table.assign(4, PairSums{});
    table[1] = {2, 1, 1, 2, 10, 50};  // two pairs
    // The observed spread is 80 - 20 * 20 / 5 = 0, so dividing by it is impossible and the writer
    // must fall back to 1.
    table[2] = {5, 5, 9, 5, 20, 80};  // flat
    // Here the spread is 55 - 15 * 15 / 5 = 10 and the error 0, so 1 is the regular result.
    table[3] = {5, 0, 0, 5, 15, 55};  // perfect
  }
  TempDir dir;
  const std::string path = dir.File("Q.stat");
  const float headerValues[4] = {0, 1, 1, 1};
  std::vector<zonerecord> zones = Subbasins(3);
  const int list[3] = {2, 1, 3};
  std::ostringstream console;
  int code = -1;
  routstatistic statistic(code, console, nullptr, 1, 1, zones.data(), headerValues, 3, 5001, 3,
                          path, 2, list);
  ASSERT_EQ(code, 0);
  statistic.WriteHeader("d", "m", nullptr, 0);
  statistic.WriteEfficiencies(sums, sums);
  statistic.Finish();
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  // No step was routed, so there is no data line and the blocks begin at index 4, one earlier than
  // in the test above.
  ASSERT_EQ(lines.size(), 3u + 1u + 4u * 22u);
  // Efficiencies are printed with one decimal fewer than the constructor was given: 3 gives 1.00
  // here, 5 gave four decimals above.
  EXPECT_EQ(lines[4], "lin. R-square\t-10\t1.00\t1.00");
  EXPECT_EQ(lines[4 + 10], "LIN. R-SQUARE\t0\t1.00\t1.00");
  EXPECT_EQ(lines[4 + 22 + 20], "log. R-square\t10\t1.00\t1.00");
  EXPECT_EQ(lines[4 + 66 + 10], "COEFF.VAR.LOG\t0\t1.00\t1.00");
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(zones[k].n, 1);
    EXPECT_EQ(zones[k].sx, 1.0);
  }
  // Total-only modes write the labels alone.
  int totalCode = -1;
  routstatistic total(totalCode, console, nullptr, 1, 1, zones.data(), headerValues, 3, 3001, 3,
                      dir.File("T.stat"), 0, nullptr);
  total.WriteHeader("d", "m", nullptr, 0);
  total.WriteEfficiencies(sums, sums);
  total.Finish();
  EXPECT_EQ(SplitLines(ReadFile(dir.File("T.stat"))).at(4), "lin. R-square\t-10");
}

TEST(RoutStatistic, IntervalMeansAndSumsAcrossALongerInterval) {
  // Mode 2 and 4 over three steps: means (1 + 2 + 6) / 3 = 3, sums 9; the interval starts
  // afresh after each line.
  struct Case {
    int statisticsCode;
    std::vector<std::string> data;
  };
  const std::vector<Case> cases = {
      {2003, {"1995\t 8\t14\t 3\t3.00000", "1995\t 8\t14\t 6\t10.00000"}},
      {4003, {"1995\t 8\t14\t 3\t9.00000", "1995\t 8\t14\t 6\t30.00000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statisticsCode);
    TempDir dir;
    const std::string path = dir.File("Q.stat");
    const float headerValues[2] = {0, 1};
    std::vector<zonerecord> zones = Subbasins(1);
    std::ostringstream console;
    int code = -1;
    routstatistic statistic(code, console, nullptr, 1, 1, zones.data(), headerValues, 1,
                            c.statisticsCode, 5, path, 0, nullptr);
    statistic.WriteHeader("d", "m", nullptr, 0);
    const double discharge[6] = {1, 2, 6, 10, 10, 10};
    // Steps 4 to 6 route 10 each, giving a mean of 10 and a sum of 30. Sums carried over from the
    // first interval would give 39 instead.
    for (int step = 0; step < 6; ++step) RouteStep(statistic, zones, {discharge[step]}, step + 1);
    statistic.Finish();
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    // Drops the three header lines so that only data lines are compared.
    lines.erase(lines.begin(), lines.begin() + 3);
    EXPECT_EQ(lines, c.data);
  }
}

}  // namespace
}  // namespace quellix

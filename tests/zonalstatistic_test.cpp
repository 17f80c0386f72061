#include "framework/statistics/zonalstatistic.h"
#include "framework/statistics/zone_sums.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/run_files/console_lines.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_writer.h"
#include "framework/parallel.h"
#include "framework/run_files/step_outputs.h"
#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

// Zone records 0..codes.size() with the given codes and area fractions.
std::vector<zonerecord> Zones(const std::vector<int>& codes, const std::vector<double>& fractions) {
  std::vector<zonerecord> zones(codes.size() + 1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    zones[i + 1].zonenwert = codes[i];
    zones[i + 1].rel = fractions[i];
  }
  return zones;
}

// Two rows, three columns: zone 10 on (1,1) (1,2) (2,1), zone 20 on (1,3) (2,2) (2,3), whose
// first two cells have the weight -9999 and therefore count with weight 1.
struct TwoZoneGrid {
  static constexpr int kRows = 2;
  static constexpr int kColumns = 3;
  int zoneOf[kRows + 1][kColumns + 1] = {{0, 0, 0, 0}, {0, 1, 1, 2}, {0, 1, 2, 2}};
  float weights[kRows + 1][kColumns + 1] = {
      {0, 0, 0, 0}, {0, 0.5f, 1.5f, -9999}, {0, 1.0f, -9999, 2.0f}};
  float* rows[kRows + 1] = {weights[0], weights[1], weights[2]};
  std::vector<zonerecord> zones = Zones({10, 20}, {0.4, 0.6});

  // One step with the cell values given row by row.
  void Step(zonalstatistic& statistic, const std::vector<double>& values, int hour) {
    statistic.BeginStep();
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        statistic.AddCellValue(row, column, zoneOf[row][column],
                               values[(row - 1) * kColumns + column - 1]);
      }
    }
    statistic.EndStep(2001, 3, 7, hour);
  }
};

TEST(ZonalStatistic, MeansAndSumsOverAnIntervalGiveTheExactTable) {
  // Zone 10 has the weights 0.5, 1.5, 1 and zone 20 the weights 1, 1, 2. Step values:
  //  1: zone 10 (1, 2, 3) -> weighted 6.5;  zone 20 (4, 5, 6) -> 21
  //  2: zone 10 (2, 4, 0) -> 7;             zone 20 (1, 1, 1) -> 4
  //  3: zone 10 (0, 0, 0) -> 0;             zone 20 (8, 8, 8) -> 32
  //  4: zone 10 (3, 3, 3) -> 9;             zone 20 (0, 0, 0) -> 0
  // Means of two steps: 13.5/6 = 2.25 and 25/8 = 3.125, then 9/6 = 1.5 and 32/8 = 4.
  // Sums of the step means: 6.5/3 + 7/3 = 4.5 and 21/4 + 4/4 = 6.25, then 3 and 8.
  // Totals weight the zones by 0.4 and 0.6.
  const std::vector<std::vector<double>> steps = {
      {1, 2, 4, 3, 5, 6}, {2, 4, 1, 0, 1, 1}, {0, 0, 8, 0, 8, 8}, {3, 3, 0, 3, 0, 0}};
  struct Case {
    int code;
    std::vector<std::string> dataLines;
  };
  const std::vector<Case> cases = {
      {2002, {"2001\t 3\t 7\t 2\t2.250\t3.125\t2.775", "2001\t 3\t 7\t 4\t1.500\t4.000\t3.000"}},
      {4002, {"2001\t 3\t 7\t 2\t4.500\t6.250\t5.550", "2001\t 3\t 7\t 4\t3.000\t8.000\t6.000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    const std::string path = dir.File("tair.stat");
    TwoZoneGrid grid;
    std::ostringstream console;
    int code = -1;
    zonalstatistic statistic(code, console, grid.rows, TwoZoneGrid::kRows, TwoZoneGrid::kColumns,
                             grid.zones.data(), 2, c.code, 3, path, 0, nullptr);
    ASSERT_EQ(code, 0);
    std::vector<statisticsentry> registry(101);
    EXPECT_EQ(statistic.WriteHeader("temperature", "snow_model", registry.data(), 100), 0);
    for (int step = 0; step < 4; ++step) grid.Step(statistic, steps[step], step + 1);
    // Two lines are buffered; nothing reaches the file before the flush.
    EXPECT_EQ(SplitLines(ReadFile(path)).size(), 3u);
    statistic.Finish();
    EXPECT_EQ(ReadFile(path), "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\ttot_average\n"
                              "temperature_submodel:snow_model\n"
                              "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n" +
                                  c.dataLines[0] + "\n" + c.dataLines[1] + "\n");
    EXPECT_EQ(console.str(), "write " + path + "(56 of 262143 buffer-bytes)\n");
    // After the header the registry points at the object's last values.
    EXPECT_EQ(registry[0].valueCount, 3);
    EXPECT_EQ(*registry[0].description, "temperature_submodel:snow_model");
    EXPECT_EQ(registry[1].values, nullptr);
  }
}

TEST(ZonalStatistic, ZoneMeanMatchesADirectWeightedMean) {
  // One step of mode 2: each zone's value is sum(value * weight) / sum(weight) over its cells,
  // with -9999 weights taken as 1; checked against the current values in the registry.
  TempDir dir;
  TwoZoneGrid grid;
  std::ostringstream console;
  int code = -1;
  zonalstatistic statistic(code, console, grid.rows, 2, 3, grid.zones.data(), 2, 2001, 5,
                           dir.File("s.txt"), 0, nullptr);
  std::vector<statisticsentry> registry(101);
  statistic.WriteHeader("x", "y", registry.data(), 100);
  const std::vector<double> values = {0.3, -1.7, 2.9, 4.1, 5.5, 0.25};
  grid.Step(statistic, values, 1);
  double expected[3] = {0, 0, 0};
  double weightSum[3] = {0, 0, 0};
  for (int row = 1; row <= 2; ++row) {
    for (int column = 1; column <= 3; ++column) {
      const double weight = grid.weights[row][column] > -9999 ? grid.weights[row][column] : 1.0;
      expected[grid.zoneOf[row][column]] += values[(row - 1) * 3 + column - 1] * weight;
      weightSum[grid.zoneOf[row][column]] += weight;
    }
  }
  EXPECT_NEAR(registry[0].values[1], expected[1] / weightSum[1], 1e-12);
  EXPECT_NEAR(registry[0].values[2], expected[2] / weightSum[2], 1e-12);
  EXPECT_NEAR(registry[0].values[3], 0.4 * expected[1] / weightSum[1] +
                                         0.6 * expected[2] / weightSum[2], 1e-12);
  statistic.Finish();
}

// Rows summed in parallel add their partials in row order: the records hold the cell counts and
// weight sums of AddCellValue exactly and the weighted sums to rounding, for any thread count.
TEST(ZonalStatistic, RowSumsGiveTheSumsOfTheCells) {
  TempDir dir;
  TwoZoneGrid grid;
  std::ostringstream console;
  const std::vector<double> values = {0.3, -1.7, 2.9, 4.1, 5.5, 0.25};
  auto value = [&](int row, int column) { return values[(row - 1) * 3 + column - 1]; };
  // Cell by cell; row 3 lies off the weight grid and counts with weight 1.
  std::vector<zonerecord> expected = grid.zones;
  int code = -1;
  zonalstatistic cells(code, console, grid.rows, 2, 3, expected.data(), 2, 2001, 5,
                       dir.File("a.txt"), 0, nullptr);
  cells.BeginStep();
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 3; ++column) {
      cells.AddCellValue(row, column, row == 3 ? 1 : grid.zoneOf[row][column], 7.5 * column);
      if (row < 3) cells.AddCellValue(row, column, grid.zoneOf[row][column], value(row, column));
    }
  }
  // Sum 0 of every cell, sum 1 of the cells of rows 1 and 2.
  RowZoneLayout layout;
  layout.Build(1, 3, 3,
               [&](int row, int column) { return row == 3 ? 1 : grid.zoneOf[row][column]; });
  auto weight = [&](int row, int column) { return cells.CellWeight(row, column); };
  ZoneCells everyCell;
  everyCell.Build(layout, [](int, int) { return true; }, weight);
  ZoneCells upperRows;
  upperRows.Build(layout, [](int row, int) { return row < 3; }, weight);
  const testing::ThreadSettingScope scope;
  const long savedCells = parallelCells;
  parallelCells = 1;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    SCOPED_TRACE(setting.threads);
    scope.Use(setting);
    std::vector<zonerecord> zones = grid.zones;
    zonalstatistic byRows(code, console, grid.rows, 2, 3, zones.data(), 2, 2001, 5,
                          dir.File("b.txt"), 0, nullptr);
    byRows.BeginStep();
    RowZoneSums sums;
    sums.Lay(layout, {&everyCell, &upperRows});
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(3, 3)
    for (int row = 1; row <= 3; ++row) {
      sums.StartRow(row);
      sums.AddRow(row, 0, [](int column) { return 7.5 * column; });
      sums.AddRow(row, 1, [&](int column) { return value(row, column); });
    }
    sums.AddInRowOrder([&](int zone, int, const ZoneSum& s) { byRows.AddSums(zone, s); });
    for (int zone = 0; zone <= 2; ++zone) {
      EXPECT_EQ(zones[zone].n, expected[zone].n) << zone;
      EXPECT_EQ(zones[zone].RelCellSum, expected[zone].RelCellSum) << zone;
      EXPECT_NEAR(zones[zone].sx, expected[zone].sx, 1e-12) << zone;
    }
    EXPECT_EQ(zones[1].n, 9);
  }
  parallelCells = savedCells;
}

// The weight each cell takes: at and below the threshold 1, off the weight grid 1.
TEST(ZonalStatistic, CellWeightsAtTheThresholdAndOffTheGrid) {
  TempDir dir;
  std::ostringstream console;
  float weights[2][5] = {{0, 0.5f, -9999, 1.25f, -10000}, {0, 1, 2, 3, 4}};
  float* weightRows[3] = {nullptr, weights[0], weights[1]};  // rows 1 and 2 of 2
  std::vector<zonerecord> zones = Zones({10, 20}, {0.4, 0.6});
  int code = -1;
  zonalstatistic statistic(code, console, weightRows, 2, 4, zones.data(), 2, 2001, 5,
                           dir.File("z.txt"), 0, nullptr);
  ASSERT_EQ(code, 0);
  struct Case {
    int row, column;
    float weight;
  };
  const std::vector<Case> cases = {{1, 1, 0.5f}, {1, 2, 1}, {1, 3, 1.25f}, {1, 4, 1},
                                   {2, 4, 4},    {3, 1, 1}, {1, 5, 1},     {0, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(statistic.CellWeight(c.row, c.column), c.weight) << c.row << " " << c.column;
  }
}

TEST(ZonalStatistic, CodesBelow1001SwitchTheObjectOff) {
  for (int statisticsCode : {0, 1000}) {
    TempDir dir;
    const std::string path = dir.File("off.stat");
    TwoZoneGrid grid;
    grid.zones[1].n = 7;
    std::ostringstream console;
    int code = -1;
    zonalstatistic statistic(code, console, grid.rows, 2, 3, grid.zones.data(), 2,
                             statisticsCode, 3, path, 0, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(statistic.IsActive());
    std::vector<statisticsentry> registry(101);
    EXPECT_EQ(statistic.WriteHeader("d", "m", registry.data(), 100), -1);
    grid.Step(statistic, {1, 2, 3, 4, 5, 6}, 1);
    statistic.Flush();
    statistic.Finish();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(registry[0].values, nullptr);
    EXPECT_EQ(grid.zones[1].n, 7);  // the owner's records stay untouched
  }
}

// One zone (code 5, fraction 1) without weights; every step writes one line.
std::vector<std::string> DataLinesOf(int statisticsCode, int precision,
                                     const std::vector<double>& stepValues) {
  TempDir dir;
  const std::string path = dir.File("one.stat");
  std::vector<zonerecord> zones = Zones({5}, {1.0});
  std::ostringstream console;
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 1, statisticsCode,
                           precision, path, 0, nullptr);
  statistic.WriteHeader("d", "m", nullptr, 0);
  int hour = 0;
  for (double value : stepValues) {
    statistic.BeginStep();
    statistic.AddCellValue(1, 1, 1, value);
    statistic.EndStep(1999, 12, 31, hour++);
  }
  statistic.Finish();
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  lines.erase(lines.begin(), lines.begin() + 3);
  return lines;
}

TEST(ZonalStatistic, NumberFormatsFollowThePrecision) {
  struct Case {
    int statisticsCode;
    int precision;
    double value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1001, 3, 0.12345, "1999\t12\t31\t 0\t0.123"},
      {1001, 99, 0.000123456, "1999\t12\t31\t 0\t0.000123456"},
      {1001, 99, 1234567, "1999\t12\t31\t 0\t1.23457e+06"},
      {2001, 5, -2.5, "1999\t12\t31\t 0\t-2.50000\t-2.50000"},
      // Values pass through a float in the buffer.
      {1001, 9, 0.1, "1999\t12\t31\t 0\t0.100000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DataLinesOf(c.statisticsCode, c.precision, {c.value}),
              std::vector<std::string>{c.line});
  }
}

TEST(ZonalStatistic, AZoneWithoutCellsGetsZero) {
  TempDir dir;
  const std::string path = dir.File("z.stat");
  std::vector<zonerecord> zones = Zones({1, 2}, {0.5, 0.5});
  std::ostringstream console;
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 2, 4003, 2, path, 0,
                           nullptr);
  statistic.WriteHeader("d", "m", nullptr, 0);
  for (int hour = 1; hour <= 3; ++hour) {
    statistic.BeginStep();
    statistic.AddCellValue(1, 1, 1, hour);
    statistic.EndStep(2000, 1, 1, hour);
  }
  statistic.Finish();
  // Sum of the step means of zone 1: 1 + 2 + 3.
  EXPECT_EQ(SplitLines(ReadFile(path)).at(3), "2000\t 1\t 1\t 3\t6.00\t0.00\t3.00");
}

TEST(ZonalStatistic, ListedZonesAndTotalOnlyLayouts) {
  // Zones 10, 20, 30 (fractions 0.2, 0.3, 0.5) with one cell each holding 1, 2, 4.
  struct Case {
    int statisticsCode;
    std::vector<int> list;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {5001,
       {10, 30},
       {"YY\tMM\tDD\tHH\t\"10\"\t\"30\"\ttot_average", "d_submodel:m",
        "--\t--\t--\t--\t0.2000000\t0.5000000\t1.0000", "2002\t 6\t 1\t12\t1.0\t4.0\t2.8"}},
      {6001,
       {20},
       {"YY\tMM\tDD\tHH\t\"20\"\ttot_average", "d_submodel:m",
        "--\t--\t--\t--\t0.3000000\t1.0000", "2002\t 6\t 1\t12\t2.0\t2.8"}},
      // The list is ignored outside the listed modes, but its codes must still exist.
      {1001,
       {10, 30},
       {"YY\tMM\tDD\tHH\ttot_average", "d_submodel:m", "--\t--\t--\t--\t1.0000",
        "2002\t 6\t 1\t12\t2.8"}},
      {7001,
       {},
       {"YY\tMM\tDD\tHH\ttot_average", "d_submodel:m", "--\t--\t--\t--\t1.0000",
        "2002\t 6\t 1\t12\t2.8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statisticsCode);
    TempDir dir;
    const std::string path = dir.File("listed.stat");
    std::vector<zonerecord> zones = Zones({10, 20, 30}, {0.2, 0.3, 0.5});
    std::vector<int> list = {static_cast<int>(c.list.size())};
    list.insert(list.end(), c.list.begin(), c.list.end());
    std::ostringstream console;
    int code = -1;
    zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 3, c.statisticsCode, 1,
                             path, static_cast<int>(c.list.size()), list.data());
    ASSERT_EQ(code, 0);
    statistic.WriteHeader("d", "m", nullptr, 0);
    statistic.BeginStep();
    statistic.AddCellValue(1, 1, 1, 1);
    statistic.AddCellValue(1, 2, 2, 2);
    statistic.AddCellValue(1, 3, 3, 4);
    statistic.EndStep(2002, 6, 1, 12);
    statistic.Finish();
    EXPECT_EQ(SplitLines(ReadFile(path)), c.expected);
  }
}

TEST(ZonalStatistic, ListedCodeWithoutAZoneFailsTheConstruction) {
  // The search for each listed code starts at its own position, so codes out of zone order fail.
  struct Case {
    std::vector<int> list;
    std::string missing;
  };
  const std::vector<Case> cases = {{{20, 10}, "10"}, {{10, 15}, "15"}, {{10, 10}, "10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    TempDir dir;
    std::vector<zonerecord> zones = Zones({10, 20}, {0.5, 0.5});
    std::vector<int> list = {2, c.list[0], c.list[1]};
    std::ostringstream console;
    int code = -1;
    zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 2, 5001, 3,
                             dir.File("x.stat"), 2, list.data());
    EXPECT_EQ(code, 1);
    EXPECT_EQ(console.str(),
              "\n\n ------ error ------\n\n there is a code in the output list which no zone "
              "exists for (" +
                  c.missing + ")\n");
    statistic.Finish();
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.stat")));
  }
}

TEST(ZonalStatistic, FiftyZonesFlushWhenTheBufferIsFull) {
  // 262143 / (4 * 50 + 20) = 1191 lines, each of 51 values.
  TempDir dir;
  const std::string path = dir.File("fifty.stat");
  std::vector<int> codes;
  std::vector<double> fractions;
  for (int i = 1; i <= 50; ++i) {
    codes.push_back(i);
    fractions.push_back(0.02);
  }
  std::vector<zonerecord> zones = Zones(codes, fractions);
  std::ostringstream console;
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 50, 2001, 1, path, 0,
                           nullptr);
  statistic.WriteHeader("d", "m", nullptr, 0);
  auto step = [&](int n) {
    statistic.BeginStep();
    for (int zone = 1; zone <= 50; ++zone) statistic.AddCellValue(1, 1, zone, zone);
    statistic.EndStep(2000 + n / 1000, 1, 1, n % 24);
  };
  for (int n = 1; n <= 1190; ++n) step(n);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(SplitLines(ReadFile(path)).size(), 3u);
  step(1191);
  EXPECT_EQ(console.str(), "write " + path + "(262020 of 262143 buffer-bytes)\n");
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 3u + 1191u);
  EXPECT_EQ(lines[3].substr(0, 21), "2000\t 1\t 1\t 1\t1.0\t2.0");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 10), "\t50.0\t25.5");
  console.str("");
  step(1192);
  statistic.Finish();
  EXPECT_EQ(console.str(), "write " + path + "(220 of 262143 buffer-bytes)\n");
  EXPECT_EQ(SplitLines(ReadFile(path)).size(), 3u + 1192u);
}

TEST(ZonalStatistic, FlushWithNothingBufferedLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.File("empty.stat");
  std::vector<zonerecord> zones = Zones({1}, {1.0});
  std::ostringstream console;
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 1, 1002, 3, path, 0,
                           nullptr);
  statistic.WriteHeader("d", "m", nullptr, 0);
  const std::string header = ReadFile(path);
  statistic.BeginStep();
  statistic.EndStep(2000, 1, 1, 1);  // half an interval: no line yet
  statistic.Flush();
  std::filesystem::remove(path);
  statistic.Flush();
  statistic.Finish();
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(header.substr(0, 2), "YY");
}

TEST(ZonalStatistic, HeaderFillsTheFirstFreeRegistryEntry) {
  TempDir dir;
  std::vector<zonerecord> zones = Zones({10, 20}, {0.25, 0.75});
  std::ostringstream console;
  std::vector<statisticsentry> registry(101);
  const double taken = 0;
  registry[0].values = &taken;
  registry[1].values = &taken;
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 2, 2001, 3,
                           dir.File("r.stat"), 0, nullptr);
  EXPECT_EQ(statistic.WriteHeader("precipitation", "", registry.data(), 100), 2);
  const statisticsentry& entry = registry[2];
  EXPECT_EQ(entry.valueCount, 3);
  EXPECT_EQ(*entry.description, "precipitation_submodel:");
  EXPECT_EQ(entry.codes[1], 10);
  EXPECT_EQ(entry.codes[2], 20);
  EXPECT_EQ(entry.codes[3], 0);
  EXPECT_EQ(entry.fractions[1], 0.25);
  EXPECT_EQ(entry.fractions[3], 1.0);
  EXPECT_EQ(entry.values[3], 0.0);

  // A full registry leaves the object unregistered; the file is written all the same.
  int second = -1;
  zonalstatistic other(second, console, nullptr, 0, 0, zones.data(), 2, 2001, 3,
                       dir.File("s.stat"), 0, nullptr);
  EXPECT_EQ(other.WriteHeader("d", "m", registry.data(), 3), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("s.stat")));
  statistic.Finish();
  other.Finish();
}

TEST(ZonalStatistic, FilesThatCannotBeOpenedOrClosedEndTheRun) {
  struct Case {
    std::string path;
    int code;
    std::string message;
  };
  TempDir dir;
  const std::string missing = dir.File("no/such/dir.stat");
  std::filesystem::create_directory(dir.File("taken"));
  std::vector<Case> cases = {
      // The folder is what is missing, and named.
      {missing, 15,
       "error opening \n" + missing + "\nNo such file or directory\nthe folder " +
           dir.File("no/such") + " does not exist: make it before the run\n"},
      {dir.File("taken"), 15, "error opening \n" + dir.File("taken") + "\nIs a directory\n"}};
  if (std::filesystem::exists("/dev/full")) {
    // Writes to /dev/full fail, which must not pass as a good close.
    cases.push_back({"/dev/full", 16, "Fehler beim Schliessen /dev/full\nNo space left on device\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<zonerecord> zones = Zones({1}, {1.0});
    std::ostringstream console;
    int code = -1;
    zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 1, 2001, 3, c.path, 0,
                             nullptr);
    try {
      statistic.WriteHeader("d", "m", nullptr, 0);
      FAIL() << "no code thrown";
    } catch (int thrown) {
      EXPECT_EQ(thrown, c.code);
    }
    EXPECT_EQ(console.str(), c.message);
  }
}

void (*CurrentInterruptAction())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

void RunHandler(int) {}

TEST(ZonalStatistic, HeaderAndFlushLeaveTheRunsInterruptHandlerInPlace) {
  TempDir dir;
  std::vector<zonerecord> zones = Zones({1}, {1.0});
  std::ostringstream console;
  SetInterruptHandler(&RunHandler);
  InstallInterruptHandler();
  int code = -1;
  zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 1, 1001, 3,
                           dir.File("i.stat"), 0, nullptr);
  statistic.WriteHeader("d", "m", nullptr, 0);
  EXPECT_EQ(CurrentInterruptAction(), &RunHandler);
  statistic.BeginStep();
  statistic.EndStep(2000, 1, 1, 1);
  statistic.Flush();
  EXPECT_EQ(CurrentInterruptAction(), &RunHandler);
  statistic.Finish();
  SetInterruptHandler(nullptr);
  RestoreDefaultInterrupt();
}

// 6550 zones: 262143 / (4 * 6550 + 20) = 9 lines a buffer, so a step can fill it and carry its
// own line out. A failed step is taken back to the mark of the step it failed in (or of the step
// before, for a file the writer could not write): the file then holds what a statistic that
// stopped before that step writes.
// A block that a full disk took only in part leaves the file shorter than a later line's mark:
// taking the step back must not lengthen the file with zero bytes up to that mark.
TEST(WrittenLines, AFileShorterThanItsMarkKeepsWhatItHolds) {
  TempDir dir;
  const std::string path = dir.File("short.sta");
  WrittenLines lines;
  lines.Start(10);
  lines.BlockWritten(3, 30);  // header and three lines: 40 bytes
  lines.Mark(0, 2);           // two more lines buffered as the step begins
  lines.LineBegins(2, 20);    // their block: the step's lines begin 20 bytes in, at 60
  lines.BlockWritten(4, 40);
  struct Case {
    std::size_t onDisk;
    std::size_t after;
  };
  for (const Case c : {Case{80, 60}, Case{50, 50}}) {
    WrittenLines copy = lines;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text(c.onDisk, 'x');
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    EXPECT_EQ(copy.RollBack(0, path, 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), c.after) << c.onDisk;
    EXPECT_EQ(testing::ReadFile(path), std::string(c.after, 'x')) << c.onDisk;
  }
}

TEST(ZonalStatistic, AFailedStepIsTakenBackAlsoFromTheFile) {
  constexpr int kZones = 6550;
  std::vector<int> codes;
  std::vector<double> fractions;
  for (int i = 1; i <= kZones; ++i) {
    codes.push_back(i);
    fractions.push_back(1.0 / kZones);
  }
  struct Case {
    const char* what;
    int code;
    int failedIn;    // the step under way at the failure
    int rolledBack;  // the step whose mark is restored
    bool throughWriter;
  };
  const std::vector<Case> cases = {
      {"line of the failing step in the buffer", 2001, 5, 5, false},
      {"the failing step's line filled the buffer and went out", 2001, 9, 9, false},
      {"the same through the writer", 2001, 9, 9, true},
      {"a block carried the step before out", 2001, 10, 9, false},
      {"the same through the writer", 2001, 10, 9, true},
      {"a block went out in the step before, kept", 2001, 10, 10, false},
      {"intervals of three steps, the ninth line out in the failing step", 2003, 27, 27, false},
      {"intervals of three steps, back to the step whose line a block carried out", 2003, 28, 27,
       true},
      {"nothing completed", 2001, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string files[2];
    for (int failing = 0; failing <= 1; ++failing) {
      const std::string path = dir.File("run" + std::to_string(failing) + ".sta");
      std::vector<zonerecord> zones = Zones(codes, fractions);
      std::ostringstream console;
      int code = -1;
      zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), kZones, c.code, 1,
                               path, 0, nullptr);
      ASSERT_EQ(code, 0);
      statistic.WriteHeader("d", "m", nullptr, 0);
      std::unique_ptr<OutputWriterScope> writing;
      if (c.throughWriter) writing = std::make_unique<OutputWriterScope>(console);
      // The failing statistic runs to the failure, the other one stops before the step whose
      // mark is restored.
      const int last = failing == 1 ? c.failedIn : c.rolledBack - 1;
      for (int step = 1; step <= last; ++step) {
        statistic.MarkStep(StepSlot(step));
        statistic.BeginStep();
        for (int zone = 1; zone <= kZones; ++zone) {
          statistic.AddCellValue(1, 1, zone, 0.5 * zone + step);
        }
        statistic.EndStep(2001, 1 + step / 28, 1 + step % 28, 24);
      }
      if (writing) writing->writer().Settle();
      if (failing == 1) statistic.RollBackStep(StepSlot(c.rolledBack));
      statistic.Finish();
      writing.reset();
      files[failing] = ReadFile(path);
    }
    const std::size_t lines = (c.rolledBack - 1) / (c.code % 1000);
    EXPECT_EQ(SplitLines(files[1]).size(), 3 + lines);
    EXPECT_TRUE(files[1] == files[0]);
  }
}

// Every output takes part while it exists; the marks of two steps are kept.
TEST(ZonalStatistic, EveryLiveStatisticIsMarkedAndTakenBack) {
  TempDir dir;
  std::vector<zonerecord> zones = Zones({1}, {1.0});
  std::ostringstream console;
  auto step = [&](zonalstatistic& statistic, int n) {
    statistic.BeginStep();
    statistic.AddCellValue(1, 1, 1, n);
    statistic.EndStep(2001, 1, n, 24);
  };
  int code = -1;
  zonalstatistic first(code, console, nullptr, 0, 0, zones.data(), 1, 1001, 1, dir.File("a"), 0,
                       nullptr);
  first.WriteHeader("d", "m", nullptr, 0);
  {
    zonalstatistic gone(code, console, nullptr, 0, 0, zones.data(), 1, 1001, 1, dir.File("b"),
                        0, nullptr);
    gone.WriteHeader("d", "m", nullptr, 0);
  }
  zonalstatistic second(code, console, nullptr, 0, 0, zones.data(), 1, 1001, 1, dir.File("c"), 0,
                        nullptr);
  second.WriteHeader("d", "m", nullptr, 0);
  for (int n = 1; n <= 4; ++n) {
    MarkStepOutputs(n);
    step(first, n);
    step(second, n);
  }
  // Back to the start of step 3: the lines of steps 1 and 2 stay.
  RollBackStepOutputs(3);
  first.Finish();
  second.Finish();
  for (const char* name : {"a", "c"}) {
    const std::vector<std::string> lines = SplitLines(ReadFile(dir.File(name)));
    ASSERT_EQ(lines.size(), 5u) << name;
    EXPECT_EQ(lines[4], "2001\t 1\t 2\t24\t2.0") << name;
  }
}

// A flush prints "write <file>" before the lines go out; a failure of the open or the close
// begins on a line of its own on a console that knows its open line, and a console without it
// is left as it is.
TEST(ZonalStatistic, AFailedFlushBeginsItsMessageOnALineOfItsOwn) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string path = dir.File("rgex.sta");
  const std::string missing = dir.File("gone/rgex.sta");
  struct Case {
    const char* what;
    bool lines;
    std::string replaced;  // what the file's path leads to at the flush
    int code;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"full disk", true, "/dev/full", 16,
       "write " + path + "\nFehler beim Schliessen " + path + "\nNo space left on device\n"},
      {"full disk, plain console", false, "/dev/full", 16,
       "write " + path + "Fehler beim Schliessen " + path + "\nNo space left on device\n"},
      {"folder gone", true, missing, 15,
       "write " + path + "\nerror opening \n" + path + "\nNo such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    std::vector<zonerecord> zones = Zones({1}, {1.0});
    std::ostringstream console;
    std::unique_ptr<ConsoleLines> lines;
    if (c.lines) lines = std::make_unique<ConsoleLines>(console);
    int code = -1;
    zonalstatistic statistic(code, console, nullptr, 0, 0, zones.data(), 1, 1001, 1, path, 0,
                             nullptr);
    statistic.WriteHeader("d", "m", nullptr, 0);
    statistic.BeginStep();
    statistic.EndStep(2001, 1, 1, 24);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(c.replaced, path);
    console.str("");
    try {
      statistic.Flush();
      ADD_FAILURE() << "no code";
    } catch (int thrown) {
      EXPECT_EQ(thrown, c.code);
    }
    EXPECT_EQ(console.str(), c.shown);
    lines.reset();
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace quellix

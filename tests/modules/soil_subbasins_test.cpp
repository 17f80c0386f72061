// Subbasins of the soil module: ranking, weights, flow-time zones with their log lines, the
// topographic index and the initial deficit, base flow and runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/grid_codes.h"
#include "control/zone_ranking.h"
#include "framework/text/model_log.h"
#include "framework/text/text_format.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::SoilCatchment;
using testing::SoilProbe;
using testing::SoilSection;
// A float, so that cells can be compared with it exactly, and so that no conversion comes between
// it and the grid values.
constexpr float N = SoilCatchment::kNodata;
constexpr int kRows = 3;
constexpr int kColumns = 4;

// Copies matter here because the set-up and the first step overwrite some input grids in place. A
// test that derives its expected numbers from the inputs must take them with Values before Build
// or Step.
class SoilSubbasins : public testing::SoilModuleTest {
 protected:
  // The cell values of a grid of the small catchment, before the set-up converts it.
  std::vector<std::vector<float>> Values(const std::string& name) {
    // Row 0 and column 0 are padding that stays nodata, so a copy is indexed from 1 like the grids
    // themselves.
    std::vector<std::vector<float>> values(kRows + 1, std::vector<float>(kColumns + 1, N));
    for (int row = 1; row <= kRows; ++row) {
      for (int col = 1; col <= kColumns; ++col) values[row][col] = catchment->At(name, row, col);
    }
    return values;
  }
};

// Subbasin indices run from 1 in ascending order of the rounded code, whatever order the cells
// come in. For the cells 5, 2, 9 the codes 2, 5, 9 get the indices 1, 2, 3.
TEST_F(SoilSubbasins, RankingOfCodes) {
  struct Case {
    std::vector<float> cells;
    const char* codeRow;
    int listed;
    std::vector<int> codes;  // by index
    std::map<int, int> map;  // code -> index, 0 elsewhere
  };
  // Cells round to the nearest code by floor(x + 0.5): 2.5 gives 3 and -0.4 gives 0. The code row
  // may leave out codes that the grid holds, as 5 in the first case and 0 in the last; they still
  // count as subbasins.
  const std::vector<Case> cases = {
      {{5, 2, 9}, "2 9\n", 2, {2, 5, 9}, {{2, 1}, {5, 2}, {9, 3}}},
      {{2.5f, 1, N}, "1 3\n", 2, {1, 3}, {{1, 1}, {3, 2}}},
      {{32767, 1, 1}, "1 32767\n", 2, {1, 32767}, {{1, 1}, {32767, 2}}},
      {{-0.4f, 1, 1}, "1\n", 1, {0, 1}, {{0, 1}, {1, 2}}},  // code 0 is a subbasin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeRow);
    catchment = SoilCatchment::Uniform(out, 1, 3, c.cells);
    section.codeRow = c.codeRow;
    section.parameterRows = SoilSection::DefaultRows(c.listed);
    ASSERT_EQ(Build(), 0) << out.str();
    const int count = static_cast<int>(c.codes.size());
    ASSERT_EQ(soil->SubbasinCount(), count);
    EXPECT_EQ(soil->LargestSubbasinCode(), c.codes.back());
    // The table is indexed by the code itself, so it needs one entry more than the largest code:
    // 10 entries for the codes 2, 5, 9. Codes without a cell hold 0, which is why real indices
    // start at 1.
    ASSERT_EQ(soil->SubbasinIndex()->size(), static_cast<std::size_t>(c.codes.back()) + 1);
    for (int code = 0; code <= c.codes.back(); ++code) {
      const auto found = c.map.find(code);
      EXPECT_EQ((*soil->SubbasinIndex())[code], found == c.map.end() ? 0 : found->second) << code;
    }
    for (int i = 1; i <= count; ++i) {
      EXPECT_EQ(soil->Parameters().code[i], c.codes[i - 1]);
      // The record keeps the cell value as read, for example 2.5 for code 3, so it has to be
      // rounded before it is compared with the code.
      EXPECT_EQ(std::floor((*soil->SubbasinRecords())[i].zonenwert + 0.5), c.codes[i - 1]);
    }
  }
}

// Each failure has its own return code and console text. Only the failures of the ranking itself
// also reach the log; the later checks on the subbasins leave it empty.
TEST_F(SoilSubbasins, RankingAndWeightFailures) {
  const std::string control = folder.File("run.$$$");
  // Gives the distinct codes 0 to count - 1, so the number of cells is also the number of
  // subbasins.
  auto many = [](int count) {
    std::vector<float> codes;
    for (int i = 0; i < count; ++i) codes.push_back(static_cast<float>(i));
    return codes;
  };
  struct Case {
    const char* name;
    std::vector<float> cells;
    std::vector<float> weights;  // empty: no RelCellArea
    int code;
    std::string console;
    std::string log;
  };
  const std::string invalid =
      "Falscher Zonenwert in zonegrid_soilmodel.grd!\n Zonen muessen zwischen 0 und 32767 "
      "liegen!\n";
  // The values sit just past the limits: 32767.5 rounds to 32768 and -0.6 to -1, whereas -0.4
  // would still be code 0. 16001 codes stop the ranking at its limit of 16000, while 8001 pass it
  // and fail at the lower limit for subbasins. In the last case both cells of subbasin 2 weigh 0,
  // so a mean over it would divide by zero.
  const std::vector<Case> cases = {
      {"above the largest code",
       {1, 32767.5f},
       {},
       3,
       invalid,
       control + ": soil_model: " + invalid},
      {"below 0", {-0.6f, 1}, {}, 3, invalid, control + ": soil_model: " + invalid},
      {"too many codes",
       many(16001),
       {},
       4,
       "Zu viele Zonen in zonegrid_soilmodel.grd, es duerfen maximal 16000 sein!\n",
       control + ": soil_model: Zu viele Zonen in zonegrid_soilmodel.grd, es duerfen maximal "
                 "16000 sein!\n"},
      {"too many subbasins",
       many(8001),
       {},
       4,
       "Zu viele Teilgebiete (8001) im Zonengrid im soil_model (max. 8000). Ende!\n",
       ""},
      {"no subbasin cell",
       {N, N},
       {},
       7,
       "Alle Zellen im Zonengrid zonegrid_soilmodel.grd sind NODATA!\n",
       ""},
      {"a subbasin without weight",
       {1, 2, 2},
       {1, 0, 0},
       7,
       "the cells of subbasin 2 in the zone grid zonegrid_soilmodel.grd have no weight (sum of "
       "RelCellArea 0)!\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to, so text left by the case before would break the exact comparison
    // below.
    std::filesystem::remove(folder.File("modell.log"));
    out.str("");
    const int columns = static_cast<int>(c.cells.size());
    // The zone grid covers every cell; the subbasin grid is the case's.
    catchment = SoilCatchment::Uniform(out, 1, columns, std::vector<float>(c.cells.size(), 1));
    catchment->Set("zonegrid_soilmodel", c.cells);
    if (!c.weights.empty()) catchment->Set("RelCellArea", c.weights);
    EXPECT_EQ(Build(), c.code);
    // Only the end is compared, since the set-up may print other messages before it fails.
    EXPECT_TRUE(out.str().ends_with(c.console)) << out.str();
    EXPECT_EQ(Log(), c.log);
  }

  // 8000 subbasins are accepted.
  catchment = SoilCatchment::Uniform(out, 1, 8000, many(8000));
  // The codes run from 0 to 7999, and a single listed code is enough for the set-up to succeed.
  section.codeRow = "7999\n";
  section.parameterRows = SoilSection::DefaultRows(1);
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(soil->SubbasinCount(), 8000);

  // Without "modell.log" the ranking's failure is 61.
  std::filesystem::remove(folder.File("modell.log"));
  // A folder of the log's name makes opening the file fail without any change to access rights.
  std::filesystem::create_directory(folder.File("modell.log"));
  out.str("");
  catchment = SoilCatchment::Uniform(out, 1, 2, {1, 1});
  catchment->Set("zonegrid_soilmodel", {1, -3});
  // The cell -3 alone would give 3, as in the cases above; the log that cannot be opened takes
  // precedence, though the message about the code is still printed first.
  EXPECT_EQ(Build(), 61);
  EXPECT_TRUE(out.str().ends_with(invalid + "error opening log file modell.log\nIs a directory\n")) << out.str();
}

TEST(CodeRanking, StopsAtTheLimitAndSortsStably) {
  // Element 0 is padding, as the extent covers columns 1 to 4. 3.2 and 2.8 both round to 3, so the
  // four cells hold two codes, with the larger one met first.
  std::vector<float> row1 = {0, 7, 3.2f, 7, 2.8f};
  float* rows[] = {nullptr, row1.data()};
  const std::vector<rowextent> extents = {{}, {1, 4}};
  // Slot 0 is kept apart from the subbasins, so a limit of three codes needs four records.
  std::vector<zonerecord> records(4);
  zoneindex map(kLargestGridCode + 1, 0);
  CodeRanking ranking;
  EXPECT_EQ(RankCodes(rows, extents, 1, -9999, 3, records, map, ranking), RankingFault::kNone);
  EXPECT_EQ(ranking.count, 2);
  EXPECT_EQ(ranking.largest, 7);
  EXPECT_EQ(records[1].zonenwert, 3.2f);  // the first cell of the code keeps its value
  // Code 7 is met first but ends up at index 2: the map has to follow the records when they are
  // sorted.
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[7], 2);

  std::vector<zonerecord> few(2);
  // A new map, because the one above already holds indices for codes 3 and 7.
  zoneindex fresh(kLargestGridCode + 1, 0);
  const std::vector<rowextent> all = {{}, {1, 4}};
  std::vector<float> three = {0, 1, 2, 3, 3};
  float* rows3[] = {nullptr, three.data()};
  // With a limit of 1, code 1 in column 1 fills the only place and code 2 in column 2 exceeds it,
  // so the ranking reports column 2 and does not go on to column 3.
  EXPECT_EQ(RankCodes(rows3, all, 1, -9999, 1, few, fresh, ranking), RankingFault::kTooManyCodes);
  EXPECT_EQ(ranking.column, 2);
}

TEST_F(SoilSubbasins, WeightsAndAreas) {
  // Taken before Build, so the expected sums rest on the weights as they were supplied.
  const auto weights = Values("RelCellArea");
  ASSERT_EQ(Build(), 0) << out.str();
  std::vector<double> sums(4, 0);
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kColumns; ++col) {
      const float code = catchment->At("zonegrid_soilmodel", row, col);
      if (code != N) sums[static_cast<int>(code)] += weights[row][col];
    }
  }
  const double total = sums[1] + sums[2] + sums[3];
  const std::vector<zonerecord>& records = *soil->SubbasinRecords();
  // Record 0 stands for the whole catchment, and its rel is an area in km2 instead of a share: a
  // weight sum of 11 with cells of 100 m by 100 m gives 0.11.
  EXPECT_NEAR(records[0].rel, total * 100.0 * 100.0 / 1e6, 1e-6);
  EXPECT_EQ(records[0].zonenwert, 1);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(records[i].n, sums[i], 1e-6);
    EXPECT_NEAR(records[i].RelCellSum, sums[i], 1e-6);
    // For a subbasin rel is its share of the total weight, so the three shares add up to 1.
    EXPECT_NEAR(records[i].rel, sums[i] / total, 1e-6);
    EXPECT_NEAR(soil->weightSum[i], sums[i], 1e-6);
  }
}

// Every lookup of a cell's subbasin rounds its code as the ranking does and keeps to the row
// extents of the catchment.
TEST_F(SoilSubbasins, FractionalCodesAndCellsOutsideTheRows) {
  // 1.6 + 0.5 has the floor 2, whereas cutting off the fraction would give 1. A lookup that
  // truncates would put this cell in another subbasin than the ranking did.
  catchment->At("zonegrid_soilmodel", 1, 2) = 1.6f;  // joins subbasin 2, not 1
  catchment->At("zonegrid_soilmodel", 3, 1) = 1;     // outside the catchment's rows
  catchment->At("topographic_faktor", 3, 1) = 100;
  const auto weights = Values("RelCellArea");
  ASSERT_EQ(Build(), 0) << out.str();
  EXPECT_EQ(soil->SubbasinCount(), 3);
  const std::vector<zonerecord>& records = *soil->SubbasinRecords();
  // Cell 3/1 carries code 1 but is missing from this sum, because it lies outside the row extents.
  EXPECT_NEAR(records[1].RelCellSum,
              weights[1][1] + weights[2][1] + weights[2][2] + weights[3][2], 1e-6);
  EXPECT_NEAR(records[2].RelCellSum,
              weights[1][2] + weights[1][3] + weights[1][4] + weights[2][3], 1e-6);
  EXPECT_EQ(soil->SubbasinOf(1, 2), 2);
  // Index 0 means that the cell belongs to no subbasin, even though its code exists elsewhere.
  EXPECT_EQ(soil->SubbasinOf(3, 1), 0);
  // The first step converts the topographic index in place, cell by cell; the value 100 shows
  // whether it leaves the row extents.
  soil->Step(1, 1, 1, 2002);
  EXPECT_EQ(catchment->At("topographic_faktor", 3, 1), 100);  // not converted
  EXPECT_EQ(soil->Grid(kSaturationDeficit)[3][1], N);
}

TEST_F(SoilSubbasins, FlowTimeZonesQueuesAndTheirLogLines) {
  // Build replaces the seconds in this grid by zone numbers, so the seconds must be copied first.
  const auto seconds = Values("flow_times");
  const auto weights = Values("RelCellArea");
  ASSERT_EQ(Build(), 0) << out.str();
  // One-hour steps: ceil(t / 3600), a flow time of 0 in zone 1.
  std::vector<std::map<int, double>> zoneWeight(4);
  std::vector<int> largest(4, 0);
  float** zones = catchment->Grid("flow_times");
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kColumns; ++col) {
      const float code = catchment->At("zonegrid_soilmodel", row, col);
      if (code == N) continue;
      const int p = static_cast<int>(code);
      // The upper bound belongs to the zone: 3600 s falls in zone 1 and 3601 s in zone 2. A time
      // of 0 s would give zone 0, which max lifts to 1.
      const int zone = std::max(1, static_cast<int>(std::ceil(seconds[row][col] / 3600.0)));
      EXPECT_EQ(zones[row][col], zone) << row << " " << col;
      zoneWeight[p][zone] += weights[row][col];
      largest[p] = std::max(largest[p], zone);
    }
  }
  std::string log = "Fliesszeitverteilung:\n";
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(soil->FlowTimeZones()[p], largest[p]);
    const std::vector<zonerecord>& queue = soil->FlowTimeQueue(p);
    // Entry 0 is not a zone, so zone k sits at index k and the queue is one longer than the number
    // of zones.
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(largest[p]) + 1);
    double sum = 0;
    for (const auto& [zone, weight] : zoneWeight[p]) sum += weight;
    log += Printf("TG\t%4d\t(%3d\tZonen):", p, largest[p]);
    double later = sum;  // weight of this zone and every later one
    for (int k = 1; k <= largest[p]; ++k) {
      // A zone without cells is not in the map yet; the lookup adds it with weight 0, which is the
      // share expected for it.
      const double own = zoneWeight[p][k];
      EXPECT_NEAR(queue[k].rel, own / sum, 1e-6) << k;
      // n and RelCellSum run down from the full weight, while rel is the zone's own share. Zone
      // weights of 2, 1, 1 give n = 4, 2, 1 and rel = 0.5, 0.25, 0.25.
      EXPECT_NEAR(queue[k].n, later, 1e-6) << k;
      EXPECT_NEAR(queue[k].RelCellSum, later, 1e-6) << k;
      EXPECT_EQ(queue[k].zonenwert, k);
      EXPECT_EQ(queue[k].sx, 0);
      log += Printf("\t%5.3f", own / sum);
      later -= own;
    }
    log += "\n";
    EXPECT_EQ(queue[0].n, 0);
  }
  EXPECT_EQ(Log(), log);
  EXPECT_NE(out.str().find("looking for longest flow travel time\n...\n"), std::string::npos);
}

TEST_F(SoilSubbasins, FlowTimeFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::pair<int, int>, float>> cells;  // changed flow times
    bool logWritable;
    int code;
    std::string console;
    std::string logEnd;
  };
  const std::string file = "flow_times.grd";
  // A nodata flow time gets a message of its own, since -9999 would otherwise read as a plain
  // negative time. 1e30 s would need about 2.8e26 zones, more than an int holds. 4000 s lies in
  // zone 2 at one-hour steps, so moving both cells there empties the first zone of subbasin 3; its
  // share of 0.000 is logged before the set-up stops, hence the unfinished line.
  const std::vector<Case> cases = {
      {"negative",
       {{{2, 1}, -5}},
       true,
       6,
       "invalid flow travel time -5 s at row 2, column 1 of the flow-time grid " + file +
           " (a flow time of 0 s or more is needed at every subbasin cell)\n",
       ""},
      {"nodata",
       {{{1, 2}, N}},
       true,
       6,
       "invalid flow travel time -9999 s at row 1, column 2 of the flow-time grid " + file +
           ": the value equals the nodata value -9999 of the zone grid, which every grid "
           "shares\n",
       ""},
      {"not a number",
       {{{3, 3}, std::nanf("")}},
       true,
       6,
       "invalid flow travel time nan s at row 3, column 3",
       ""},
      {"beyond the zones",
       {{{3, 4}, 1e30f}},
       true,
       6,
       "invalid flow travel time 1e+30 s at row 3, column 4",
       ""},
      {"first zone empty",
       {{{2, 4}, 4000}, {{3, 4}, 4000}},
       true,
       61,
       "Error in flow-travel-time grid: the first time zone of subbasin 3 has no cells!\n",
       "TG\t   3\t(  2\tZonen):\t0.000"},
      {"log not writable", {}, false, 5, "logdatei laesst sich nicht oeffnen\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    // remove_all copes with a log that is a file, a folder or absent.
    std::filesystem::remove_all(folder.File("modell.log"));
    if (!c.logWritable) std::filesystem::create_directory(folder.File("modell.log"));
    catchment = SoilCatchment::Small(out);
    for (const auto& [cell, value] : c.cells) {
      catchment->At("flow_times", cell.first, cell.second) = value;
    }
    EXPECT_EQ(Build(), c.code);
    // Searched for anywhere in the output, as some of the expected texts are only the start of a
    // message.
    EXPECT_NE(out.str().find(c.console), std::string::npos) << out.str();
    if (c.logWritable) {
      // The lines written before the failure stay.
      EXPECT_TRUE(Log().ends_with(c.logEnd)) << Log();
    }
  }
}

TEST_F(SoilSubbasins, WithoutFlowTimesOneZonePerSubbasin) {
  // Without this grid the set-up still succeeds: it warns on the console and in the log, and gives
  // each subbasin a single zone.
  catchment->Remove("flow_times");
  ASSERT_EQ(Build(), 0) << out.str();
  EXPECT_NE(out.str().find("\nACHTUNG! Es wurde kein Fliesszeitengrid fuer den "
                           "Landoberflaechenabfluss\neinglesen."),
            std::string::npos);
  EXPECT_EQ(Log(), "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(soil->FlowTimeZones()[p], 1);
    const std::vector<zonerecord>& queue = soil->FlowTimeQueue(p);
    ASSERT_EQ(queue.size(), 2u);
    // The one zone takes the whole share, but n and RelCellSum stay 0 because no cell weights are
    // summed up for it.
    EXPECT_EQ(queue[1].rel, 1);
    EXPECT_EQ(queue[1].n, 0);
    EXPECT_EQ(queue[1].RelCellSum, 0);
  }
}

// Writes an ASCII grid of the small catchment's measures.
void WriteGrid(const std::string& path, const std::vector<float>& values) {
  std::ofstream file(path);
  file << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  // Values go row by row from row 1, with a line break after every fourth, so cell (row, col) is
  // element (row - 1) * 4 + col - 1.
  for (std::size_t i = 0; i < values.size(); ++i) file << values[i] << (i % 4 == 3 ? "\n" : " ");
}

// The set-up's means are weighted by the relative cell areas: the deficit a cell starts with
// is SDmean - m (TI - lambda), whose weighted mean over the subbasin is SDmean.
TEST_F(SoilSubbasins, InitialDeficitBaseFlowAndRunoffWithUnequalWeights) {
  // Element 8 is row 3, column 1, the cell outside the subbasins. The values are deliberately
  // uneven, so a mean that ignores the weights would differ from the expected one.
  const std::vector<float> readDeficit = {10, 40, 25, 90, 60, 5, 75, 30, N, 120, 50, 15};
  // With 0 the storages start from the section's parameters, with 1 from the grids written below.
  for (int storageFlag : {0, 1}) {
    SCOPED_TRACE(storageFlag);
    catchment = SoilCatchment::Small(out);
    section.storageFlag = storageFlag;
    if (storageFlag == 1) {
      SaveSoilSection();
      const std::vector<float> filled = {0, 0, 0, 0, 0, 0, 0, 0, N, 0, 0, 0};
      WriteGrid(folder.File("sd.grd"), readDeficit);
      for (const char* name : {"suz.grd", "sbia.grd", "nfkia.grd", "ssp.grd"}) {
        WriteGrid(folder.File(name), filled);
      }
      std::vector<float> interflow(12, 8);
      interflow[8] = N;
      WriteGrid(folder.File("sif.grd"), interflow);
    }
    // The index must be copied before Build and Step, as the first step overwrites it with TF.
    const auto ti = Values("topographic_faktor");
    const auto weights = Values("RelCellArea");
    const auto capacity = Values("available_soil_moisture");
    ASSERT_EQ(Build(), 0) << out.str();

    // keptShare is exp(-0.1), about 0.905, so some 9.5 % of the interflow storage drains in one
    // step: about 0.76 of 8, or 0.48 of 5.
    const double m = 20, dt = 60, keptShare = std::exp(-60.0 / 600);
    const double storage = storageFlag == 1 ? 8 : 5;  // SIF read, or SUZini
    float** deficit = soil->Grid(kSaturationDeficit);
    // The conversion happens in place, so this pointer, taken before the step, shows TF after it.
    float** tf = catchment->Grid("topographic_faktor");
    for (int p = 1; p <= 3; ++p) {
      SCOPED_TRACE(p);
      double w = 0, wTI = 0, wSD = 0;
      for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kColumns; ++col) {
          if (catchment->At("zonegrid_soilmodel", row, col) != p) continue;
          // Without stored grids the deficit starts at a fifth of the cell's available soil
          // moisture.
          const double start =
              storageFlag == 1 ? readDeficit[(row - 1) * 4 + col - 1] : 0.2 * capacity[row][col];
          const double weight = weights[row][col];
          w += weight;
          wTI += weight * ti[row][col];
          wSD += weight * start;
        }
      }
      const double lambda = wTI / w;
      const double meanDeficit = wSD / w;
      EXPECT_NEAR(soil->Lambda()[p], lambda, 1e-12);
      EXPECT_NEAR(soil->MeanDeficit()[p], meanDeficit, 1e-4);
      const double q0 = dt * 6e7 * std::exp(-lambda);
      EXPECT_NEAR(soil->BaseFlowAtSaturation()[p], q0, 1e-6 * q0);
      // Base flow falls exponentially with the mean deficit: a deficit equal to m = 20 leaves
      // exp(-1), about 37 %, of the flow at saturation.
      const double qb = q0 * std::exp(-meanDeficit / m);
      EXPECT_NEAR(soil->BaseFlow()[p], qb, 1e-5 * qb);
      EXPECT_NEAR(soil->subbasinrunoff[p], (1 - keptShare) * storage + qb, 1e-5 * qb);
      // sx holds the weighted sum of the deficits, not their mean.
      EXPECT_NEAR((*soil->SubbasinRecords())[p].sx, wSD, 1e-3);

      double wDeficit = 0;
      for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kColumns; ++col) {
          if (catchment->At("zonegrid_soilmodel", row, col) != p) continue;
          // Build replaces the starting deficits of the cells by a spread around their mean: an
          // index 1 above lambda lowers the deficit by m = 20, one below raises it.
          EXPECT_NEAR(deficit[row][col], meanDeficit - m * (ti[row][col] - lambda), 1e-4);
          wDeficit += weights[row][col] * deficit[row][col];
        }
      }
      // The spread must not change the subbasin's water balance. The weighted mean of TI - lambda
      // is 0 only if lambda was formed with the same weights.
      EXPECT_NEAR(wDeficit / w, meanDeficit, 1e-4);
    }
    // The index is turned into TF in place at the first step, with the same levels.
    soil->Step(1, 1, 1, 2002);
    for (int p = 1; p <= 3; ++p) {
      SCOPED_TRACE(p);
      double w = 0, wTF = 0;
      for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kColumns; ++col) {
          if (catchment->At("zonegrid_soilmodel", row, col) != p) continue;
          // TF is the deviation from lambda scaled by m, so the deficit of a cell is the mean
          // deficit less TF.
          EXPECT_NEAR(tf[row][col], (ti[row][col] - soil->Lambda()[p]) * m, 1e-4);
          w += weights[row][col];
          wTF += weights[row][col] * tf[row][col];
        }
      }
      // TF has to average to 0 over the weights, or each step would shift the mean deficit.
      EXPECT_NEAR(wTF / w, 0, 1e-5);
    }
  }
}

TEST(ModelLog, AppendsPlainTextAndReportsAFolderInItsWay) {
  testing::TempDir folder;
  testing::WorkingDirectory cwd(folder.path());
  EXPECT_TRUE(AppendToModelLog("first line\n"));
  {
    // The block ends the log's life before the file is read back, so both pieces have been written
    // out by then.
    ModelLog log;
    ASSERT_TRUE(log.IsOpen());
    log.Write("second ");
    log.Write("line\n");
  }
  EXPECT_EQ(testing::ReadFile(folder.File("modell.log")), "first line\nsecond line\n");
  std::filesystem::remove(folder.File("modell.log"));
  // The file has to go first, since a folder cannot be created under a name already in use.
  std::filesystem::create_directory(folder.File("modell.log"));
  EXPECT_FALSE(AppendToModelLog("lost\n"));
  EXPECT_FALSE(ModelLog().IsOpen());
}

}  // namespace
}  // namespace quellix

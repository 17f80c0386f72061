// A run continued from the storage content file and the state grids of an earlier run goes on
// exactly as the run that never stopped: 2N days in one run, or N days, tear-down, and N days
// from the files the first run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/app/run_fixture.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::RunOptions;
using testing::SplitLines;
using testing::TempDir;
using testing::WriteRun;

constexpr int kN = 3;  // days of each half

const std::string kHeader =
    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";

std::string Day(int day) { return Printf("24\n%d\n1\n2001\n", day); }

std::string TenValues(float k, float length, float area) {
  return Printf(" k=%g kf=1 b=2 bf=2 d=1 M=20 Mf=20 I=0.01 L=%g A=%g", k, length, area);
}

// Four subbasins; subbasin 3 gives half its water through AL 1 to ZL 1 of TG 4, whose
// description comes later. TG 4 takes 1 and 3 by a SUMTRIB, an extern inflow with its own
// channel and a reservoir. The inflow changes from day to day, and with it the delays.
RunOptions Options(int firstDay, int lastDay, int storageFlag) {
  RunOptions o;
  o.startDate = Day(firstDay);
  o.endDate = Day(lastDay);
  o.soil = 1;
  o.routing = 1;
  o.soilBaseFlow = 1;
  // The six state grids written at the end of the run (plain names).
  o.soilWriteCodes = {3, 3, 3, 3, 3, 3, 0, 0};
  o.soilStorageFlag = storageFlag;
  // The relative soil moisture is a grid of its own, outside the storage content file.
  o.soilStorageWriteCode = 3;
  o.soilStorageRead = storageFlag == 1 ? 1 : 0;
  o.soilCodeRow = "1 4 codes\n";
  // One rain station gives the steps their dates (and the inflow table its rows).
  o.meteoCount = 1;
  o.meteoNames = "precipitation";
  o.extraSections =
      "[precipitation]\n1 method\nprecipitation.txt\nnone.reg\nprecipitation.grd\n0 write code\n"
      "1.0 scaling\nprecipitation.sta 0\n9999 nodata\n2 idw weight\n0.5\n1e6 maximum distance\n"
      "0 slope\n1 b/a\n-1000\n-1000\n1000\n1000\n0 SzenUse\n";
  o.routingSection =
      "1 2000 20 4 qmin qmax intervals sub-intervals\nrouted.sta 2001\nnone.txt\n0\n0\n"
      "TG 3 A=0.05 F=1 OL 2" + TenValues(0.6f, 3000, 0.02f) + " AL 1 = intern 0 0.5 10\n"
      "TG 4 A=0.10 F=1 SUMTRIB 1 & 3 (" + TenValues(0.8f, 5000, 0.08f) + ")\n"
      "  ZL 1 = intern" + TenValues(0.5f, 1000, 0.01f) + "\n"
      "  ZL 2 = extern inflow.txt 1 5" + TenValues(0.4f, 2000, 5) + "\n"
      "  SP 1 (file = reservoir_1.txt V0 = 3000 C0 = 0)\n"
      "end of the routing descriptions\n"
      "[abstraction_rule_reservoir_1]\n3 180 365\n0 0 0\n2000 0.6 0.4\n10000 4 3\n";
  return o;
}

void WriteCatchment(const TempDir& folder) {
  folder.Write("subbasins.asc", kHeader + "1 1 2 2\n3 3 4 4\n-9999 1 4 -9999\n");
  // Flow times in seconds: every subbasin's first zone has cells.
  folder.Write("flowtimes.asc", kHeader + "0 60000 0 90000\n0 100000 0 150000\n-9999 3600 3600 -9999\n");
  std::string inflow = "inflow from outside, m3/s\nYY MM DD HH Q\n";
  for (int day = 1; day <= 2 * kN + 1; ++day) {
    inflow += Printf("2001 01 %02d 24 %.3f\n", day, 0.02 + 0.5 * ((day * 7) % 5));
  }
  folder.Write("inflow.txt", inflow);
  std::string rain = "precipitation at one station\nYY MM DD HH 500\nYY MM DD HH 150\n"
                     "YY MM DD HH 150\nname name name name st1\n";
  const double mm[] = {12, 0, 30, 4, 0, 25, 8};
  for (int day = 1; day <= 2 * kN + 1; ++day) {
    rain += Printf("2001 01 %02d 24 %g\n", day, mm[day - 1]);
  }
  folder.Write("precipitation.txt", rain);
}

// The lines of a file dated from firstDay on (year month day hour in front).
std::vector<std::string> LinesFrom(const std::string& path, int firstDay) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    int year = 0, month = 0, day = 0, hour = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &year, &month, &day, &hour) == 4 &&
        year == 2001 && day >= firstDay) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(RestartRun, SecondHalfFromTheStorageFileEqualsTheRunThatNeverStopped) {
  TempDir whole;
  WriteRun(whole, Options(1, 2 * kN, 0));
  WriteCatchment(whole);
  auto result = testing::RunProgram({"basin.cntrl"}, whole.path());
  ASSERT_EQ(result.status, 0) << result.output;

  TempDir halves;
  WriteRun(halves, Options(1, kN, 0), "first");
  WriteCatchment(halves);
  result = testing::RunProgram({"first.cntrl"}, halves.path());
  ASSERT_EQ(result.status, 0) << result.output;
  ASSERT_EQ(ReadFile(halves.File("storage.ftz")).rfind("[routing_model]\n", 0), 0u);
  WriteRun(halves, Options(kN + 1, 2 * kN, 1), "second");
  WriteCatchment(halves);
  result = testing::RunProgram({"second.cntrl"}, halves.path());
  ASSERT_EQ(result.status, 0) << result.output;

  for (const char* file : {"routed.sta", "reservoir_1.txt", "qd.sta", "qi.sta", "qb.sta",
                           "qg.sta", "sb.sta", "suz.sta", "sif.sta", "sd.sta"}) {
    SCOPED_TRACE(file);
    const std::vector<std::string> expected = LinesFrom(whole.File(file), kN + 1);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kN));
    EXPECT_EQ(LinesFrom(halves.File(file), kN + 1), expected);
  }
}

// With the routing module off each run appends its soil section; a later run reads the newest.
// The oldest section is of four subbasins, the newer ones of two: reading the oldest would end
// with 71.
TEST(RestartRun, WithoutRoutingTheNewestSoilSectionIsRead) {
  TempDir folder;
  RunOptions options;
  options.soil = 1;
  options.soilCodeRow = "1 4 codes\n";
  WriteRun(folder, options, "four");
  WriteCatchment(folder);
  auto result = testing::RunProgram({"four.cntrl"}, folder.path());
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string oldest = ReadFile(folder.File("storage.ftz"));
  ASSERT_EQ(oldest.rfind("[soil_model]\n", 0), 0u);

  for (const int flag : {0, 3}) {
    SCOPED_TRACE(flag);
    options.soilCodeRow = "1 2 codes\n";
    options.soilStorageFlag = flag;
    WriteRun(folder, options, "two");
    result = testing::RunProgram({"two.cntrl"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.output;
  }
  const std::string file = ReadFile(folder.File("storage.ftz"));
  EXPECT_EQ(file.rfind(oldest, 0), 0u);
  int sections = 0;
  for (std::size_t at = file.find("[soil_model]\n"); at != std::string::npos;
       at = file.find("[soil_model]\n", at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, 3);
}

// What a restart reads back is checked: a number of the storage content file that no state
// can hold ends with 71 and the line, a state grid outside what it can hold with 22 and the
// cell; a state of another date than the step before the first is run, with a warning.
TEST(RestartRun, DamagedStatesAreRefusedAndForeignDatesWarned) {
  TempDir folder;
  WriteRun(folder, Options(1, kN, 0), "first");
  WriteCatchment(folder);
  auto result = testing::RunProgram({"first.cntrl"}, folder.path());
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string state = ReadFile(folder.File("storage.ftz"));
  const std::vector<std::string> lines = SplitLines(state);
  const std::string dateLine = "2001 1 3 24 (date of the state: year, month, day, hour)";
  ASSERT_EQ(lines.back(), dateLine);

  // The first word of line k (from 1) replaced.
  auto replaceFirst = [&](std::size_t k, const std::string& word) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      text += (i + 1 == k ? word + line.substr(line.find_first_of(" \t")) : line) + "\n";
    }
    return [&folder, text] { folder.Write("storage.ftz", text); };
  };
  auto lineOf = [&](const std::string& marker) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(marker) != std::string::npos) return i + 1;
    }
    return std::size_t{0};
  };
  // Every cell of a state grid that holds a value set to value.
  auto spoilGrid = [&](const std::string& file, float value) {
    return [&folder, file, value] {
      testing::gridfile grid = testing::ReadBinaryGridFile(folder.File(file));
      const std::vector<float>& h = grid.header;
      for (float& cell : grid.values) {
        if (cell != h[5]) cell = value;
      }
      folder.Write(file, testing::BinaryGrid({static_cast<int>(h[0]), static_cast<int>(h[1]), h[2],
                                              h[3], h[4], h[5]},
                                             grid.values));
    };
  };
  const std::size_t buffer = lineOf("(tracer/flow index") + 1;
  const std::size_t queue = lineOf("(zoneFZT.");
  const std::size_t date = lines.size();
  struct Case {
    const char* what;
    std::function<void()> spoil;
    int firstDay;
    int code;
    std::string message;  // a line of the output
  };
  const Case cases[] = {
      {"the step after the state", [] {}, kN + 1, 0, ""},
      {"nan in a routing buffer", replaceFirst(buffer, "nan"), kN + 1, 71,
       Printf("error in storage content file storage.ftz, line %zu: nan is not a possible value",
              buffer)},
      {"1e30 in a flow-time queue", replaceFirst(queue, "1e30"), kN + 1, 71,
       Printf("error in storage content file storage.ftz, line %zu: 1e30 is not a possible value",
              queue)},
      {"inf as the year of the state", replaceFirst(date, "inf"), kN + 1, 71,
       Printf("error in storage content file storage.ftz, line %zu: inf is not a possible value",
              date)},
      {"a relative soil moisture of 7", spoilGrid("storage.grd", 7), kN + 1, 22,
       "error reading grid storage.grd: value 7 in row 1, col 1 is above 1"},
      {"a negative unsaturated zone", spoilGrid("suz.grd", -3), kN + 1, 22,
       "error reading grid suz.grd: value -3 in row 1, col 1 is below 0"},
      {"1e30 mm in the interflow storage", spoilGrid("sif.grd", 1e30f), kN + 1, 22,
       "error reading grid sif.grd: value 1e+30 in row 1, col 1 is above 1e+12"},
      {"a deficit beyond any catchment", spoilGrid("sd.grd", -2e12f), kN + 1, 22,
       "error reading grid sd.grd: value -2e+12 in row 1, col 1 is below -1e+12"},
      {"a saturation deficit of -500 mm", spoilGrid("sd.grd", -500), kN + 1, 22,
       "error reading grid sd.grd: mean saturation deficit -500 of subbasin 1 is below -1"},
      {"a state of the third day restarted on the first", [] {}, 1, 0,
       "warning: the state in storage.ftz belongs to the step of 03.01.2001 hour 24, but the run "
       "starts with the step of 01.01.2001 hour 24, which is not the step after it"},
  };
  const std::vector<std::string> files = {"storage.ftz", "storage.grd", "sd.grd", "suz.grd",
                                          "sif.grd"};
  std::vector<std::string> pristine;
  for (const std::string& file : files) pristine.push_back(ReadFile(folder.File(file)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i = 0; i < files.size(); ++i) folder.Write(files[i], pristine[i]);
    c.spoil();
    WriteRun(folder, Options(c.firstDay, c.firstDay + kN - 1, 1), "second");
    WriteCatchment(folder);
    result = testing::RunProgram({"second.cntrl"}, folder.path());
    EXPECT_EQ(result.status, c.code) << result.output;
    const std::vector<std::string> output = SplitLines(result.output);
    if (!c.message.empty()) {
      EXPECT_NE(std::find(output.begin(), output.end(), c.message), output.end())
          << result.output;
    }
    EXPECT_EQ(result.output.find("warning: the state") != std::string::npos, c.firstDay != kN + 1)
        << result.output;
  }
}

}  // namespace
}  // namespace quellix

// Runs of the program with station inputs from the command line: every step of the period to
// its end date, the run's end when one input's data end early, and the same grids with any
// number of threads and any schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "tests/app/run_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RunProgram;
using testing::SplitLines;
using testing::TempDir;

struct Station {
  double x, y, altitude;
};

struct Input {
  std::string name;
  int method = 1;
  int writeCode = 0;
  std::string slope = "0";
  std::string ratio = "1";
  std::vector<Station> stations;
  int records = 0;  // hourly every six hours from 1.1.2001 0h
  std::function<double(int station, int record)> value;
};

// A catchment of rows x columns cells of 100 m from (0, 0); zone 1 on the left, 2 on the right,
// the last cell of the last row outside.
struct Basin {
  int rows = 2;
  int columns = 3;
  bool Outside(int r, int c) const { return r == rows && c == columns; }
  int Zone(int c) const { return c <= (columns + 1) / 2 ? 1 : 2; }
  double X(int c) const { return (c - 1) * 100.0; }
  double Y(int r) const { return (rows - r) * 100.0; }
};

std::string AsciiGrid(const Basin& b, const std::function<double(int, int)>& cell) {
  std::ostringstream s;
  s << "ncols " << b.columns << "\nnrows " << b.rows
    << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= b.rows; ++r) {
    for (int c = 1; c <= b.columns; ++c) {
      s << (b.Outside(r, c) ? -9999.0 : cell(r, c)) << (c < b.columns ? " " : "\n");
    }
  }
  return s.str();
}

StepDate RecordDate(int k) { return StepDate{(k % 4) * 6, 1 + k / 4, 1, 2001}; }

std::string StationFile(const Input& in) {
  std::ostringstream s;
  s.precision(12);
  s << in.name << " stations\n";
  const char* labels[3] = {"altitude", "x", "y"};
  for (int row = 0; row < 3; ++row) {
    s << "YY MM DD " << labels[row];
    for (const Station& st : in.stations) s << " " << (row == 0 ? st.altitude : row == 1 ? st.x : st.y);
    s << "\n";
  }
  s << "names\n";
  for (int k = 0; k < in.records; ++k) {
    const StepDate d = RecordDate(k);
    s << d.year << " " << d.month << " " << d.day << " " << d.hour;
    for (std::size_t i = 0; i < in.stations.size(); ++i) s << " " << in.value(static_cast<int>(i), k);
    s << "\n";
  }
  return s.str();
}

// Writes the control file "basin.cntrl" of the shared run fixture with the inputs' sections, the
// basin's grids and the station files; the period runs from 1.1.2001 0h to 2.1.2001 12h.
void WriteRun(const TempDir& dir, const Basin& basin, const std::vector<Input>& inputs) {
  testing::RunOptions options;
  options.reportInterval = 24;
  options.startDate = "0\n1\n1\n2001\n";
  options.endDate = "12\n2\n1\n2001\n";
  options.meteoCount = static_cast<int>(inputs.size());
  for (const Input& in : inputs) {
    options.meteoNames += (options.meteoNames.empty() ? "" : "\n") + in.name;
    dir.Write(in.name + ".txt", StationFile(in));
    std::ostringstream s;
    s << "[" << in.name << "]\n" << in.method << " method\n" << in.name << ".txt\n"
      << "regression.txt\n" << in.name << ".grd\n" << in.writeCode << " write code\n"
      << "1.0 scaling\n" << in.name << ".stat 2001\n9999 nodata\n2 idw weight\n0.5\n"
      << "1e6 maximum distance\n" << in.slope << " slope\n" << in.ratio << " b/a\n"
      << "-1000\n-1000\n1000\n1000\n0 SzenUse\n";
    options.extraSections += s.str();
  }
  testing::WriteRun(dir, options);
  // The basin replaces the fixture's grids.
  dir.Write("zones.asc", AsciiGrid(basin, [&](int, int c) { return basin.Zone(c); }));
  dir.Write("dem.asc", AsciiGrid(basin, [](int r, int c) { return 400 + 10 * r + c; }));
  dir.Write("landuse.asc", AsciiGrid(basin, [](int, int c) { return c % 2 == 0 ? 11 : 12; }));
  dir.Write("soil.asc", AsciiGrid(basin, [](int r, int) { return r % 2 == 0 ? 5 : 3; }));
}

// Lines of a statistics file after its three header lines, as numbers.
std::vector<std::vector<double>> StatisticLines(const std::string& path) {
  std::vector<std::vector<double>> lines;
  const auto text = SplitLines(testing::ReadFile(path));
  for (std::size_t k = 3; k < text.size(); ++k) {
    std::istringstream in(text[k]);
    std::vector<double> numbers;
    double v;
    while (in >> v) numbers.push_back(v);
    lines.push_back(numbers);
  }
  return lines;
}

double Idw(const Input& in, int record, double x, double y) {
  double weights = 0, sum = 0;
  for (std::size_t i = 0; i < in.stations.size(); ++i) {
    const double q = std::pow(in.stations[i].x - x, 2) + std::pow(in.stations[i].y - y, 2);
    weights += 1 / q;
    sum += in.value(static_cast<int>(i), record) / q;
  }
  return sum / weights;
}

Input Temperature(int records) {
  Input in;
  in.name = "temperature";
  in.stations = {{50, 50, 400}, {250, 150, 500}, {130, 170, 450}};
  in.records = records;
  in.value = [](int i, int k) { return 10.0 * (i + 1) + 0.25 * k; };
  return in;
}

TEST(MeteoRun, InterpolatesEveryStepToTheEndDate) {
  TempDir dir;
  const Basin basin;
  const Input temperature = Temperature(12);
  WriteRun(dir, basin, {temperature});
  const auto result = RunProgram({"basin.cntrl"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("end of simulation reached successfully!\n"), std::string::npos);
  EXPECT_NE(result.output.find("exitcode 0\n"), std::string::npos);
  EXPECT_NE(result.output.find("file meteoint, compiled at "), std::string::npos);

  // Seven steps, 1.1. 0h to 2.1. 12h: the end-date record is used, nothing after it.
  const auto lines = StatisticLines(dir.File("temperature.stat"));
  ASSERT_EQ(lines.size(), 7u) << testing::ReadFile(dir.File("temperature.stat"));
  for (int k = 0; k < 7; ++k) {
    const StepDate date = RecordDate(k);
    ASSERT_EQ(lines[k].size(), 7u);
    EXPECT_EQ(lines[k][0], date.year);
    EXPECT_EQ(lines[k][2], date.day);
    EXPECT_EQ(lines[k][3], date.hour);
    double sums[3] = {0, 0, 0}, cells[3] = {0, 0, 0};
    for (int r = 1; r <= basin.rows; ++r) {
      for (int c = 1; c <= basin.columns; ++c) {
        if (basin.Outside(r, c)) continue;
        // The cells' points are their lower-left corners.
        sums[basin.Zone(c)] += Idw(temperature, k, basin.X(c), basin.Y(r));
        cells[basin.Zone(c)] += 1;
      }
    }
    EXPECT_NEAR(lines[k][4], sums[1] / cells[1], 6e-4) << "step " << k;
    EXPECT_NEAR(lines[k][5], sums[2] / cells[2], 6e-4) << "step " << k;
  }
}

// The run ends after the first step after which an input's data have ended, and says which
// inputs had further data.
TEST(MeteoRun, EndsWhenTheFirstInputEnds) {
  TempDir dir;
  const Basin basin;
  Input wind;
  wind.name = "wind_speed";
  wind.method = 4;
  wind.stations = {{20, 20, 400}, {220, 120, 400}};
  wind.records = 12;
  wind.value = [](int i, int k) { return 1.0 + i + k; };
  WriteRun(dir, basin, {Temperature(4), wind});
  const auto result = RunProgram({"basin.cntrl"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("\nWARNING --> the data of temperature end here; the run ends, "
                               "although wind_speed would have further data.\n\n"),
            std::string::npos)
      << result.output;
  for (const char* file : {"temperature.stat", "wind_speed.stat"}) {
    const auto lines = StatisticLines(dir.File(file));
    ASSERT_EQ(lines.size(), 4u) << file;
    EXPECT_EQ(lines.back()[3], 18);
  }
  // Nearest station: the cells of zone 1 at (0, 100), (100, 100), (0, 0) and (100, 0) are all
  // nearest to (20, 20); the one cell of zone 2 at (200, 100) is nearest to (220, 120).
  const auto windLines = StatisticLines(dir.File("wind_speed.stat"));
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(windLines[k][4], wind.value(0, k), 6e-4);
    EXPECT_NEAR(windLines[k][5], wind.value(1, k), 6e-4);
  }
}

// Every grid of every step is the same bit for bit with one thread, eight threads and a dynamic
// schedule, set as a user sets them, in the program's environment.
TEST(MeteoRun, SameGridsForAnyThreadsAndSchedule) {
  Basin basin;
  // Enough cells for the row loops to run on a team.
  basin.rows = 150;
  basin.columns = 140;
  Input temperature;
  temperature.name = "temperature";
  temperature.writeCode = 2;  // every step, date-stamped
  temperature.slope = "35";
  temperature.ratio = "0.6";
  for (int i = 0; i < 40; ++i) {
    temperature.stations.push_back(
        {std::fmod(i * 263.3 + 11, 2800), std::fmod(i * 157.9 + 7, 3100), 400.0 + i});
  }
  temperature.records = 12;
  temperature.value = [](int i, int k) { return std::sin(i * 0.7 + k) * 10; };
  Input wind = temperature;
  wind.name = "wind_speed";
  wind.method = 4;
  wind.slope = "0";
  wind.ratio = "1";

  const std::vector<std::pair<const char*, const char*>> settings = {
      {"1", "static"}, {"8", "static"}, {"8", "dynamic,1"}, {"3", "guided,2"}};
  std::vector<std::map<std::string, std::string>> runs;
  for (const auto& [threads, schedule] : settings) {
    TempDir dir;
    WriteRun(dir, basin, {temperature, wind});
    setenv("OMP_NUM_THREADS", threads, 1);
    setenv("OMP_SCHEDULE", schedule, 1);
    setenv("OMP_DYNAMIC", "false", 1);  // the team at its count, however busy the machine
    const auto result = RunProgram({"basin.cntrl"}, dir.path());
    unsetenv("OMP_NUM_THREADS");
    unsetenv("OMP_SCHEDULE");
    unsetenv("OMP_DYNAMIC");
    ASSERT_EQ(result.status, 0) << result.output;
    std::map<std::string, std::string> grids;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("temperature_", 0) == 0 || name.find(".stat") != std::string::npos) {
        grids[name] = testing::ReadFile(entry.path().string());
      }
    }
    runs.push_back(grids);
  }
  ASSERT_EQ(runs[0].size(), 7u + 2u);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    EXPECT_TRUE(runs[k] == runs[0]) << settings[k].first << " threads, " << settings[k].second;
  }
}

}  // namespace
}  // namespace quellix

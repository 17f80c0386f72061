// The example's output readers and plots (examples/read_outputs.py, examples/plot_example.py)
// run on the example, checked against the files they read; and the generator's input grids,
// whose headers carry the statistics the model's own grids carry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "framework/grid_statistic.h"
#include "framework/text_format.h"
#include "tests/app/example_files.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SplitLines;
using testing::ReadBinaryGridFile;
using testing::TempDir;

bool PythonHas(const std::string& modules) {
  const std::string probe = "/usr/bin/python3 -c 'import " + modules + "' > /dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// The fields of a tab-separated line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  return fields;
}

// The data lines of a statistics file: after its three header lines, up to the first line that
// does not begin with a year.
std::vector<std::string> DataLines(const std::string& path) {
  const auto lines = SplitLines(ReadFile(path));
  std::vector<std::string> data;
  for (std::size_t l = 3; l < lines.size() && !lines[l].empty() && std::isdigit(lines[l][0]); ++l) {
    data.push_back(lines[l]);
  }
  return data;
}

// The values of a data line after its date, each as written ("-7.297", not -7.297).
std::string ValuesOf(const std::string& line, const char* separator = " ") {
  const auto fields = Fields(line);
  std::string values;
  for (std::size_t i = 4; i < fields.size(); ++i) values += (i > 4 ? separator : "") + fields[i];
  return values;
}

// The example as run_example.sh runs it, and what read_outputs.py prints of its out/ folder.
class ExampleReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    const fs::path catchment = folder->path() / "catchment";
    testing::GenerateExample(catchment);
    const auto observed = testing::RunProgram({"catchment_observed.cntrl"}, catchment);
    EXPECT_EQ(observed.status, 0) << observed.output;
    testing::ChildProcess gauges(
        QUELLIX_GENERATOR,
        {"--observed", "out_observed/routed_discharge.sta", "observed_discharge.dat"}, catchment);
    EXPECT_EQ(gauges.Wait(), 0) << gauges.ReadOutput();
    const auto run = testing::RunProgram({"catchment.cntrl"}, catchment);
    EXPECT_EQ(run.status, 0) << run.output;
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static fs::path Catchment() { return folder->path() / "catchment"; }
  static std::string Out(const std::string& name) { return (Catchment() / "out" / name).string(); }

  // What read_outputs.py prints, line by line under its first word.
  static std::map<std::string, std::string> Readings() {
    const std::string printed = (folder->path() / "readings.txt").string();
    const std::string command = "/usr/bin/python3 '" + std::string(QUELLIX_SOURCE_DIR) +
                                "/examples/read_outputs.py' '" + (Catchment() / "out").string() +
                                "' > '" + printed + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(printed);
    std::map<std::string, std::string> readings;
    for (const std::string& line : SplitLines(ReadFile(printed))) {
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) readings[line.substr(0, blank)] += line.substr(blank + 1);
    }
    return readings;
  }

  static TempDir* folder;
};
TempDir* ExampleReaders::folder = nullptr;

TEST_F(ExampleReaders, ReadOutputsReadsWhatTheFilesHold) {
  if (!PythonHas("numpy, pandas")) GTEST_SKIP() << "numpy or pandas is missing (python3-pandas)";
  const auto readings = Readings();

  // Daily means: a line per day, the first covering 1 October, every zone and the total.
  const auto temperature = DataLines(Out("temperature.sta"));
  ASSERT_EQ(temperature.size(), 365u);
  EXPECT_EQ(readings.at("temperature.sta"),
            "lines 365 first 2000-10-01 " + ValuesOf(temperature.front()));

  // Sums of 30 steps: the line dated 30 October covers 1 to 30 October.
  const auto rain = DataLines(Out("rain.sta"));
  ASSERT_FALSE(rain.empty());
  EXPECT_EQ(Fields(rain.front())[2], "30");
  EXPECT_EQ(readings.at("rain.sta"), Printf("lines %zu first 2000-10-01 total %s", rain.size(),
                                            Fields(rain.front()).back().c_str()));

  // The routed discharge without its efficiency tables, then the tables by name and shift.
  const auto routed = DataLines(Out("routed_discharge.sta"));
  ASSERT_EQ(routed.size(), 365u);
  EXPECT_EQ(readings.at("routed_discharge.sta"),
            "lines 365 last 2001-09-30 " + ValuesOf(routed.back()));
  std::string shift0;
  for (const std::string& line : SplitLines(ReadFile(Out("routed_discharge.sta")))) {
    if (line.rfind("LIN. R-SQUARE\t0\t", 0) == 0) shift0 = line.substr(16);
  }
  ASSERT_FALSE(shift0.empty());
  for (char& c : shift0) c = c == '\t' ? ' ' : c;
  EXPECT_EQ(readings.at("lin."), "R-square 0 " + shift0);
  EXPECT_EQ(readings.at("tables"), "lin. R-square,log. R-square,coeff.var.lin,coeff.var.log");

  // A monthly mean grid: the cells above nodata + 1 are the header's count; their sum.
  const auto grid = ReadBinaryGridFile(Out("temperature_0101.mit"));
  ASSERT_EQ(grid.header.size(), 12u);
  double sum = 0;
  int cells = 0;
  for (const float value : grid.values) {
    if (value > grid.header[5] + 1) {
      sum += value;
      ++cells;
    }
  }
  EXPECT_EQ(cells, static_cast<int>(grid.header[6]));
  EXPECT_GT(cells, 0);
  EXPECT_EQ(grid.values.front(), grid.header[5]);  // the top-left corner lies outside
  EXPECT_EQ(readings.at("temperature_0101.mit"),
            Printf("cells %d header %d sum %.3f header %.3f corner nan shape %dx%d", cells, cells,
                   sum, grid.header[9], static_cast<int>(grid.header[1]),
                   static_cast<int>(grid.header[0])));

  // The lake's table after its three header lines, the volume in its seventh column.
  const auto lake = SplitLines(ReadFile(Out("reservoir_1.txt")));
  ASSERT_GT(lake.size(), 4u);
  EXPECT_EQ(readings.at("reservoir_1.txt"),
            Printf("lines %zu first V %g", lake.size() - 3, std::stod(Fields(lake[3]).at(6))));
  const auto supply = SplitLines(ReadFile(Out("abstraction_4.txt")));
  ASSERT_GT(supply.size(), 4u);
  double taken = 0;
  for (std::size_t l = 3; l < supply.size(); ++l) taken += std::stod(Fields(supply[l]).at(4));
  EXPECT_EQ(readings.at("abstraction_4.txt"),
            Printf("lines %zu mean %.5f", supply.size() - 3, taken / (supply.size() - 3)));
}

TEST_F(ExampleReaders, PlotExampleDrawsItsThreePlots) {
  if (!PythonHas("numpy, pandas, matplotlib")) {
    GTEST_SKIP() << "numpy, pandas or matplotlib is missing (python3-pandas, python3-matplotlib)";
  }
  const fs::path plots = folder->path() / "plots";  // made by the script
  const std::string log = (folder->path() / "plots.txt").string();
  const std::string command = "/usr/bin/python3 '" + std::string(QUELLIX_SOURCE_DIR) +
                              "/examples/plot_example.py' '" + Catchment().string() + "' '" +
                              plots.string() + "' > '" + log + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
  for (const char* name : {"hydrograph.png", "balance.png", "maps.png"}) {
    const std::string png = ReadFile((plots / name).string());
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << name;
    EXPECT_GT(png.size(), 10000u) << name;
  }
  // The maps come from grids the example's control file asks for.
  EXPECT_TRUE(fs::exists(Catchment() / "state" / "snow_storage_0104.mit"));
  EXPECT_TRUE(fs::exists(Catchment() / "out" / "etr.sum"));
}

// Every input grid the generator writes holds in its header the count, minimum, maximum, sum,
// mean and standard deviation of its cells above nodata + 1, as the model's grid writer sums
// them.
TEST_F(ExampleReaders, GeneratedGridsCarryTheirHeaderStatistics) {
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Catchment())) {
    const fs::path& path = entry.path();
    if (path.extension() != ".grd" || path.parent_path().filename() == "out" ||
        path.parent_path().filename() == "state") {
      continue;
    }
    const auto grid = ReadBinaryGridFile(path.string());
    ASSERT_EQ(grid.header.size(), 12u) << path;
    GridStatistic statistic;
    statistic.Reset(grid.header[5]);
    for (const float value : grid.values) statistic.Add(value, 1.0f);
    float expected[6] = {};
    statistic.Results(expected[0], expected[1], expected[2], expected[3], expected[4],
                      expected[5]);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(grid.header[6 + k], expected[k]) << path << " " << k;
    ++checked;
  }
  EXPECT_GE(checked, 9 + 12);  // the nine grids of the catchment and the twelve soil temperatures
}

// On coarse cells the generator's hourly catchment still has a cell in the first flow-time zone
// of every subbasin: the smallest sizes run.
TEST(ExampleGenerator, SmallestHourlyCatchmentsRun) {
  for (const auto& size : std::vector<std::vector<std::string>>{{"8", "6"}, {"10", "7"}}) {
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    testing::GenerateExample(catchment, {size[0], size[1], "3", "2", "60"});
    const auto run = testing::RunProgram({"catchment.cntrl"}, catchment);
    EXPECT_EQ(run.status, 0) << size[0] << " x " << size[1] << "\n" << run.output;
  }
}

// --help asks for the usage; it is no folder to write into.
TEST(ExampleGenerator, HelpPrintsTheUsage) {
  TempDir folder;
  testing::ChildProcess generator(QUELLIX_GENERATOR, {"--help"}, folder.path());
  const int status = generator.Wait();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(generator.ReadOutput().rfind("usage: generate_catchment <folder>", 0), 0u)
      << generator.ReadOutput();
  EXPECT_FALSE(fs::exists(folder.path() / "--help"));
}

}  // namespace
}  // namespace quellix

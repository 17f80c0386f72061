// The example's output readers and plots (examples/read_outputs.py, examples/plot_example.py)
// run on the example, checked against the files they read; and the generator's input grids,
// whose headers carry the statistics the model's own grids carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "framework/grids/grid_statistic.h"
#include "framework/text/text_format.h"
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

// An ASCII grid of the cells and measures of a binary grid read back.
std::string AsciiCopy(const testing::gridfile& grid) {
  const testing::gridgeometry geometry{static_cast<int>(grid.header[0]),
                                       static_cast<int>(grid.header[1]), grid.header[2],
                                       grid.header[3], grid.header[4], grid.header[5]};
  return testing::AsciiGrid(geometry, grid.values);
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
  EXPECT_EQ(readings.at("rain.sta"),
            Printf("lines %zu first 2000-10-01 ", rain.size()) + ValuesOf(rain.front()));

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

// read_grid takes a grid in either format the model reads as input: an ASCII copy of a binary
// grid, however its blanks, line ends and keywords are laid out, reads as the same array and
// measures as the binary grid, whose cells are read here independently of it.
TEST_F(ExampleReaders, ReadGridTakesTheAsciiAndBinaryGridsTheModelReads) {
  if (!PythonHas("numpy, pandas")) GTEST_SKIP() << "numpy or pandas is missing (python3-pandas)";
  // What the script prints of a grid: its six measures, then every cell (nodata as nan).
  auto expected = [](const testing::gridfile& grid) {
    std::string text;
    for (int k = 0; k < 6; ++k) text += Printf(k ? " %.9g" : "%.9g", grid.header[k]);
    text += " |";
    for (const float value : grid.values) {
      text += value > grid.header[5] + 1 ? Printf(" %.9g", value) : std::string(" nan");
    }
    return text;
  };
  struct Layout {
    const char* name;
    std::string (*lay)(const std::string& text);
  };
  const Layout layouts[] = {
      {"a row a line", [](const std::string& text) { return text; }},
      // Tabs, Windows line ends and upper-case keywords after the first: the model reads any
      // word before each of the six numbers.
      {"tabs and CRLF",
       [](const std::string& text) {
         const auto lines = SplitLines(text);
         std::string laid;
         for (std::size_t l = 0; l < lines.size(); ++l) {
           std::string line = lines[l];
           for (char& c : line) {
             if (c == ' ') c = '\t';
             if (l >= 1 && l < 6) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           }
           laid += line + "\r\n";
         }
         return laid;
       }},
      // Values wrapped seven to a line, with an empty line between header and values.
      {"wrapped",
       [](const std::string& text) {
         const auto lines = SplitLines(text);
         std::string laid;
         for (std::size_t l = 0; l < 6; ++l) laid += lines[l] + "\n";
         laid += "\n";
         int count = 0;
         for (std::size_t l = 6; l < lines.size(); ++l) {
           std::istringstream values(lines[l]);
           for (std::string value; values >> value;) laid += value + (++count % 7 ? " " : "\n");
         }
         return laid + "\n";
       }},
  };

  std::vector<std::string> paths;
  std::vector<std::string> expectations;
  for (const char* name : {"zones.grd", "dem.grd", "topographic_index.grd"}) {
    const std::string binary = (Catchment() / name).string();
    const auto grid = ReadBinaryGridFile(binary);
    ASSERT_EQ(grid.header.size(), 12u) << name;
    paths.push_back(binary);
    expectations.push_back(expected(grid));
    const std::string ascii = AsciiCopy(grid);
    for (const Layout& layout : layouts) {
      paths.push_back(folder->Write(Printf("ascii_%zu.asc", paths.size()), layout.lay(ascii)));
      expectations.push_back(expected(grid));
    }
  }
  const std::string printed = (folder->path() / "grids.txt").string();
  std::string command = "cd '" + std::string(QUELLIX_SOURCE_DIR) +
                        "/examples' && /usr/bin/python3 -c 'import sys\n"
                        "from read_outputs import read_grid\n"
                        "for path in sys.argv[1:]:\n"
                        "  v, h = read_grid(path)\n"
                        "  keys = (\"columns\", \"rows\", \"x\", \"y\", \"cellsize\", \"nodata\")\n"
                        "  print(\" \".join(\"%.9g\" % h[k] for k in keys) + \" |\" + \"\".join("
                        "\" nan\" if x != x else \" %.9g\" % x for x in v.ravel()))' ";
  for (const std::string& path : paths) command += " '" + path + "'";
  command += " > '" + printed + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(printed);
  const auto lines = SplitLines(ReadFile(printed));
  ASSERT_EQ(lines.size(), paths.size()) << ReadFile(printed);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(lines[i], expectations[i]) << paths[i] << " (" << (i % 4 ? layouts[i % 4 - 1].name
                                                                     : "binary") << ")";
  }
}

// The monthly balance of plot_example.py closes: what its bars leave to the rest (the stores no
// output gives) stays a few per cent of the year's precipitation and a few tens of mm a month,
// so no storage or flow is left out or counted twice.
TEST_F(ExampleReaders, PlottedBalanceClosesUpToTheStoresNoOutputGives) {
  if (!PythonHas("numpy, pandas")) GTEST_SKIP() << "numpy or pandas is missing (python3-pandas)";
  const std::string printed = (folder->path() / "balance.txt").string();
  const std::string command =
      "cd '" + std::string(QUELLIX_SOURCE_DIR) + "/examples' && /usr/bin/python3 -c '"
      "import plot_example as p\n"
      "b = p.monthly_balance(p.Run(\"" + Catchment().string() + "\", \"catchment.cntrl\"))\n"
      "for month, row in b.iterrows(): print(row[\"precipitation\"], row[\"rest\"],"
      " row[\"change of snow\"], row[\"change of soil\"])' > '" + printed + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(printed);
  const auto months = SplitLines(ReadFile(printed));
  ASSERT_EQ(months.size(), 12u) << ReadFile(printed);
  double precipitation = 0, rest = 0, snowMelt = 0;
  for (const std::string& month : months) {
    std::istringstream values(month);
    double p = 0, r = 0, snow = 0, soil = 0;
    ASSERT_TRUE(values >> p >> r >> snow >> soil) << month;
    precipitation += p;
    rest += r;
    snowMelt = std::min(snowMelt, snow);
    EXPECT_LT(std::fabs(r), 40) << month;
  }
  EXPECT_LT(std::fabs(rest), 0.03 * precipitation);
  EXPECT_LT(snowMelt, -500);  // May's melt: the snow cover's change is in the balance
}

// The readers and the plots on catchments other than the example: a finer grid over 60 days, an
// hourly run of 5 days and a run whose zone and soil grids are ASCII grids, each with their own
// number of lines, the 30-day sums empty where the run is shorter, and the discharge axes in
// their step's unit with m3/s over the drained area.
TEST(ExampleReadersElsewhere, ReadAndPlotFinerDailyAndHourlyCatchments) {
  if (!PythonHas("numpy, pandas, matplotlib")) {
    GTEST_SKIP() << "numpy, pandas or matplotlib is missing (python3-pandas, python3-matplotlib)";
  }
  struct Case {
    std::vector<std::string> arguments;
    int minutes;
    int lines;          // of a statistics file of every step
    int thirtyDayLines;  // of rain.sta
    const char* unit;
    bool asciiGrids;  // the control file names ASCII copies of the zone and soil grids
  };
  for (const Case& c : {Case{{"30", "20", "3", "60"}, 1440, 60, 2, "mm per day", false},
                        Case{{"30", "20", "3", "5", "60"}, 60, 120, 0, "mm per hour", false},
                        Case{{"30", "20", "3", "20"}, 1440, 20, 0, "mm per day", true}}) {
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    testing::GenerateExample(catchment, c.arguments);
    if (c.asciiGrids) {
      for (const char* stem : {"zones", "soil"}) {
        const auto grid = ReadBinaryGridFile((catchment / (std::string(stem) + ".grd")).string());
        ASSERT_EQ(grid.header.size(), 12u) << stem;
        folder.Write(std::string("catchment/") + stem + ".asc", AsciiCopy(grid));
      }
      std::string control = ReadFile((catchment / "catchment.cntrl").string());
      for (const auto& [binary, ascii] :
           {std::pair<std::string, std::string>{"\nzones.grd    subbasin codes",
                                                "\nzones.asc    subbasin codes"},
            {"\nsoil.grd soil_types", "\nsoil.asc soil_types"}}) {
        const std::size_t at = control.find(binary);
        ASSERT_NE(at, std::string::npos) << binary;
        control.replace(at, binary.size(), ascii);
      }
      folder.Write("catchment/catchment.cntrl", control);
    }
    const auto run = testing::RunProgram({"catchment.cntrl"}, catchment);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string script = std::string(QUELLIX_SOURCE_DIR) + "/examples/";
    const std::string printed = (folder.path() / "readings.txt").string();
    const std::string read = "/usr/bin/python3 '" + script + "read_outputs.py' '" +
                             (catchment / "out").string() + "' > '" + printed + "' 2>&1";
    ASSERT_EQ(std::system(read.c_str()), 0) << ReadFile(printed);
    const std::string readings = ReadFile(printed);
    EXPECT_NE(readings.find(Printf("\ntemperature.sta lines %d first 2000-10-01 ", c.lines)),
              std::string::npos) << readings;
    EXPECT_NE(readings.find(c.thirtyDayLines == 0
                                ? std::string("\nrain.sta lines 0\n")
                                : Printf("\nrain.sta lines %d first ", c.thirtyDayLines)),
              std::string::npos) << readings;
    EXPECT_NE(readings.find(Printf("\nrouted_discharge.sta lines %d last ", c.lines)),
              std::string::npos) << readings;

    const std::string plotted = (folder.path() / "plots.txt").string();
    const std::string plot = "/usr/bin/python3 '" + script + "plot_example.py' '" +
                             catchment.string() + "' > '" + plotted + "' 2>&1";
    ASSERT_EQ(std::system(plot.c_str()), 0) << ReadFile(plotted);
    for (const char* name : {"hydrograph.png", "balance.png", "maps.png"}) {
      EXPECT_EQ(ReadFile((catchment / "plots" / name).string()).substr(0, 4), "\x89PNG") << name;
    }

    // The second axis: m3/s of 1 mm per step over the area subbasin 1 drains, from the zone
    // grid's cells and the routed file's area share; the balance's root zone from the field
    // capacity the start-up derived beside the soil grid.
    const std::string factors = (folder.path() / "factors.txt").string();
    const std::string units =
        "cd '" + script + "' && /usr/bin/python3 -c 'import plot_example as p\n"
        "from read_outputs import read_routed\n"
        "r = p.Run(\"" + catchment.string() + "\", \"catchment.cntrl\")\n"
        "d, e = read_routed(r.routed)\n"
        "print(r.step_unit()); print(r.m3s_per_mm(d.attrs[\"shares\"][\"1\"] * r.area))\n"
        "print(r.field_capacity is not None)' > '" +
        factors + "' 2>&1";
    ASSERT_EQ(std::system(units.c_str()), 0) << ReadFile(factors);
    const auto lines = SplitLines(ReadFile(factors));
    ASSERT_EQ(lines.size(), 3u) << ReadFile(factors);
    EXPECT_EQ(lines[0], c.unit);
    EXPECT_EQ(lines[2], "True");
    const auto zones = testing::ReadBinaryGridFile((catchment / "zones.grd").string());
    const double cells = static_cast<double>(
        std::count_if(zones.values.begin(), zones.values.end(), [](float v) { return v > -9998; }));
    const auto routed = SplitLines(ReadFile((catchment / "out/routed_discharge.sta").string()));
    const double share = std::stod(Fields(routed.at(2)).at(4));
    const double km2 = cells * zones.header[4] * zones.header[4] / 1e6;
    // 1 mm over km2 is 1000 m3 a km2, spread over the step's seconds.
    EXPECT_NEAR(std::stod(lines[1]), share * km2 * 1000 / (c.minutes * 60.0), 1e-6);
  }
}

// --help of the two scripts asks for their usage: printed, exit 0, and taken for no folder; a
// folder that is not there is a usage error (2) with a line that names it, not a traceback.
TEST(ExampleReadersElsewhere, ScriptsPrintTheirUsage) {
  if (!PythonHas("numpy, pandas")) GTEST_SKIP() << "numpy or pandas is missing (python3-pandas)";
  struct Case {
    const char* script;
    const char* argument;
    int status;
    const char* begins;   // the output's first line
    const char* holds;    // somewhere in the output
  };
  const Case cases[] = {
      {"read_outputs.py", "--help", 0, "usage: read_outputs.py", "[output folder]"},
      {"plot_example.py", "--help", 0, "usage: plot_example.py", "from the current directory"},
      {"read_outputs.py", "missing", 2, "usage: read_outputs.py", "error: missing is no folder"},
      {"plot_example.py", "missing", 2, "usage: plot_example.py",
       "error: no control file catchment.cntrl in missing"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string printed = (folder.path() / "printed.txt").string();
    const std::string command = "cd '" + folder.path().string() + "' && /usr/bin/python3 '" +
                                std::string(QUELLIX_SOURCE_DIR) + "/examples/" + c.script + "' " +
                                c.argument + " > '" + printed + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadFile(printed);
    ASSERT_TRUE(WIFEXITED(status)) << c.script << " " << c.argument;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.script << " " << c.argument << "\n" << output;
    EXPECT_EQ(output.rfind(c.begins, 0), 0u) << c.script << " " << c.argument << "\n" << output;
    EXPECT_NE(output.find(c.holds), std::string::npos) << c.script << "\n" << output;
    EXPECT_EQ(output.find("Traceback"), std::string::npos) << c.script << "\n" << output;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << c.script << " " << c.argument << ": wrote more than its output";
  }
}

// The generated glacier is zoned as glaciers are: its firn, the accumulation zone, lies above
// every cell of its bare ice.
TEST_F(ExampleReaders, GlacierFirnLiesAboveItsBareIce) {
  const auto glacier = ReadBinaryGridFile((Catchment() / "ice_firn.grd").string());
  const auto dem = ReadBinaryGridFile((Catchment() / "dem.grd").string());
  ASSERT_EQ(glacier.values.size(), dem.values.size());
  float lowestFirn = 1e9f, highestIce = -1e9f;
  int ice = 0, firn = 0;
  for (std::size_t i = 0; i < glacier.values.size(); ++i) {
    if (glacier.values[i] == 1) {
      highestIce = std::max(highestIce, dem.values[i]);
      ++ice;
    } else if (glacier.values[i] == 2) {
      lowestFirn = std::min(lowestFirn, dem.values[i]);
      ++firn;
    }
  }
  EXPECT_GT(ice, 0);
  EXPECT_GT(firn, 0);
  EXPECT_GE(lowestFirn, highestIce);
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

// The generator says what it wrote: the run's days in one count, the station data's (twice as
// many, for the continued run) in the other.
TEST(ExampleGenerator, SaysWhichDaysTheRunsAndTheStationDataCover) {
  TempDir folder;
  testing::ChildProcess generator(QUELLIX_GENERATOR,
                                  {(folder.path() / "c").string(), "4", "4", "3", "3"},
                                  folder.path());
  ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
  EXPECT_EQ(generator.ReadOutput(),
            "example catchment of 4 x 4 cells and 3 stations written to " +
                (folder.path() / "c").string() +
                "\nstation data of 6 days, 1.10.2000 to 6.10.2000, daily: catchment.cntrl runs "
                "the first 3 days (1.10.2000 to 3.10.2000), catchment_restart.cntrl the other 3 "
                "(4.10.2000 to 6.10.2000), catchment_observed.cntrl all 6\n");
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

// The example catchment run as a hydrologist runs it, and what a hydrologist would check of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "framework/text/text_format.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

constexpr int kDays = 365;
const char* const kInputs[] = {"temperature",     "precipitation",     "wind_speed",
                               "air_humidity",    "global_radiation",  "sunshine_duration",
                               "air_pressure",    "vapor_pressure",    "temperature_max",
                               "soil_temperature"};

void Generate(const fs::path& folder, const std::vector<std::string>& size = {}) {
  std::vector<std::string> arguments = {folder.string()};
  arguments.insert(arguments.end(), size.begin(), size.end());
  testing::ChildProcess generator(QUELLIX_GENERATOR, arguments, folder.parent_path());
  ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
}

// The values of the record of the run's last day in a station file (the data go on for the run
// continued from its end).
std::vector<double> LastRecord(const std::string& path) {
  const auto lines = SplitLines(ReadFile(path));
  const auto record = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("2001 09 30 24 ", 0) == 0;
  });
  EXPECT_NE(record, lines.end()) << path;
  if (record == lines.end()) return {};
  std::istringstream last(*record);
  std::vector<double> values;
  double value = 0;
  for (int i = 0; i < 4; ++i) last >> value;  // the date
  while (last >> value) values.push_back(value);
  return values;
}

// The values of every step of a statistics file (after its three header lines), without the date.
std::vector<std::vector<double>> StepValues(const std::string& path) {
  std::vector<std::vector<double>> values;
  const auto lines = SplitLines(ReadFile(path));
  for (std::size_t l = 3; l < lines.size(); ++l) {
    std::istringstream line(lines[l]);
    std::vector<double> step;
    double value = 0;
    for (int i = 0; i < 4; ++i) line >> value;
    while (line >> value) step.push_back(value);
    values.push_back(step);
  }
  return values;
}

// The values of the steps of a statistics file or table within a month (1 .. 12) of the run,
// without the date: the lines that begin with a date.
std::vector<std::vector<double>> MonthValues(const std::string& path, int month) {
  std::vector<std::vector<double>> values;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    std::istringstream fields(line);
    double date[4] = {};
    if (!(fields >> date[0] >> date[1] >> date[2] >> date[3]) || date[1] != month) continue;
    std::vector<double> step;
    for (double value = 0; fields >> value;) step.push_back(value);
    values.push_back(step);
  }
  return values;
}

// The example as run_example.sh runs it: the run over all the data that gives the gauges their
// "true" discharge, the observed discharge made from it, then the run of the year.
class ExampleRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    const fs::path catchment = folder->path() / "catchment";
    Generate(catchment);
    observedRun = new testing::RunResult(
        testing::RunProgram({"catchment_observed.cntrl"}, catchment));
    testing::ChildProcess observed(
        QUELLIX_GENERATOR,
        {"--observed", "out_observed/routed_discharge.sta", "observed_discharge.dat"}, catchment);
    EXPECT_EQ(observed.Wait(), 0) << observed.ReadOutput();
    result = new testing::RunResult(testing::RunProgram({"catchment.cntrl"}, catchment));
  }
  static void TearDownTestSuite() {
    delete result;
    delete observedRun;
    delete folder;
  }
  static std::string File(const std::string& name) {
    return (folder->path() / "catchment" / name).string();
  }

  static TempDir* folder;
  static testing::RunResult* observedRun;
  static testing::RunResult* result;
};
TempDir* ExampleRun::folder = nullptr;
testing::RunResult* ExampleRun::observedRun = nullptr;
testing::RunResult* ExampleRun::result = nullptr;

// examples/catchment.cntrl, the control file to read and copy without building the generator,
// is the one the generator writes.
TEST_F(ExampleRun, TheControlFileToReadIsTheOneTheGeneratorWrites) {
  const std::string reference = std::string(QUELLIX_SOURCE_DIR) + "/examples/catchment.cntrl";
  EXPECT_TRUE(ReadFile(reference) == ReadFile(File("catchment.cntrl")))
      << reference << " is not the control file the generator writes: copy "
      << "examples/catchment/catchment.cntrl (written by make example) over it";
}

TEST_F(ExampleRun, EndsNormallyWithTheTearDown) {
  EXPECT_EQ(observedRun->status, 0) << observedRun->output;
  EXPECT_TRUE(observedRun->output.ends_with("o.k.\n\nthe end.\nexitcode 0\n"));
  EXPECT_EQ(result->status, 0) << result->output;
  EXPECT_TRUE(result->output.ends_with("o.k.\n\nthe end.\nexitcode 0\n")) << result->output;
  // The success line once every file is closed, the state in place.
  const std::size_t end = result->output.find("end of simulation reached successfully!\n"
                                              "o.k.\nnow removing modules...");
  const std::size_t inputs = result->output.find("meteointerpolators are freed...\n");
  EXPECT_NE(end, std::string::npos);
  EXPECT_NE(inputs, std::string::npos);
  EXPECT_LT(inputs, end);
  EXPECT_EQ(result->output.find("WARNING --> the data of"), std::string::npos);
  // Every step of the example has station values within reach of every cell, with the warnings
  // of [output_interval] on.
  for (const testing::RunResult* run : {observedRun, result}) {
    for (const char* warning :
         {" had no station value", "no station within the specified search radius!"}) {
      EXPECT_EQ(run->output.find(warning), std::string::npos) << warning;
    }
  }
  // Nor a warning of any kind: the gauges' observed means lie near the routed mm per step.
  EXPECT_EQ(result->output.find("warning"), std::string::npos) << result->output;
}

TEST_F(ExampleRun, WritesEveryOutputTheControlFileAsksFor) {
  for (const char* input : kInputs) {
    const auto lines = SplitLines(ReadFile(File(Printf("out/%s.sta", input))));
    EXPECT_EQ(lines.size(), 3u + kDays) << input;  // three header lines, a line per day
    EXPECT_EQ(lines.back().rfind("2001\t 9\t30\t24\t", 0), 0u) << input;
  }
  // The months of the hydrological year, October 2000 to September 2001.
  for (int month = 1; month <= 12; ++month) {
    const std::string stamp = Printf("%02d%02d", month >= 10 ? 0 : 1, month);
    EXPECT_TRUE(fs::exists(File("out/temperature_" + stamp + ".mit"))) << month;
    EXPECT_TRUE(fs::exists(File("out/precipitation_" + stamp + ".sum"))) << month;
  }
  for (const char* grid : {"wind_speed", "air_humidity", "sunshine_duration"}) {
    EXPECT_TRUE(fs::exists(File(Printf("out/%s.grd", grid)))) << grid;
  }
  // Every statistics file: its three header lines and a line a day; the snow module's monthly
  // sums a line per 30 days; the routed discharge before its efficiency tables.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder->path() / "catchment" / "out")) {
    if (entry.path().extension() != ".sta") continue;
    const std::string name = entry.path().filename().string();
    const auto lines = SplitLines(ReadFile(entry.path().string()));
    const bool monthly = name == "rain.sta" || name == "snowfall.sta" || name == "days_snow.sta";
    const std::size_t expected = 3u + (monthly ? kDays / 30 : kDays);
    if (name == "routed_discharge.sta") {
      ASSERT_GT(lines.size(), expected);
      EXPECT_EQ(lines[expected], "----------------------");
    } else {
      EXPECT_EQ(lines.size(), expected) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 50);
}

// Inverse distance, the nearest station and bilinear interpolation cannot leave the range of
// the station values.
TEST_F(ExampleRun, InterpolatedGridsStayWithinTheStationValues) {
  const auto zones = testing::ReadBinaryGridFile(File("zones.grd"));
  struct Case {
    const char* grid;
    const char* stations;
    bool nearest;
  };
  for (const Case c : {Case{"out/air_humidity.grd", "stations/air_humidity.dat", false},
                       Case{"out/wind_speed.grd", "stations/wind_speed.dat", true},
                       Case{"out/sunshine_duration.grd", "stations/sunshine_duration.dat", false}}) {
    const auto grid = testing::ReadBinaryGridFile(File(c.grid));
    const auto stations = LastRecord(File(c.stations));
    ASSERT_EQ(grid.values.size(), zones.values.size()) << c.grid;
    const auto [low, high] = std::minmax_element(stations.begin(), stations.end());
    int cells = 0;
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
      if (zones.values[i] == -9999) continue;
      ++cells;
      const double v = grid.values[i];
      EXPECT_GE(v, *low - 1e-5) << c.grid << " cell " << i;
      EXPECT_LE(v, *high + 1e-5) << c.grid << " cell " << i;
      if (c.nearest) {
        const bool isStationValue = std::any_of(stations.begin(), stations.end(),
                                                [&](double s) { return std::fabs(s - v) < 1e-4; });
        EXPECT_TRUE(isStationValue) << c.grid << " cell " << i << " value " << v;
      }
    }
    EXPECT_GT(cells, 0);
  }
}

// The last line of a statistics file holds the zone means of the last day's grid: the written
// humidity grid, and the September grid the soil temperature is read from.
TEST_F(ExampleRun, ZoneMeansAgreeWithTheGridOfTheDay) {
  const auto zones = testing::ReadBinaryGridFile(File("zones.grd"));
  for (const auto& [gridFile, statistics] :
       {std::pair{"out/air_humidity.grd", "out/air_humidity.sta"},
        std::pair{"grids/soil_temperature_09.grd", "out/soil_temperature.sta"}}) {
    const auto grid = testing::ReadBinaryGridFile(File(gridFile));
    std::map<int, std::pair<double, int>> sums;  // zone code: sum, cells
    double total = 0;
    int cells = 0;
    for (std::size_t i = 0; i < zones.values.size(); ++i) {
      if (zones.values[i] == -9999) continue;
      auto& [sum, count] = sums[static_cast<int>(std::lround(zones.values[i]))];
      sum += grid.values[i];
      ++count;
      total += grid.values[i];
      ++cells;
    }
    const auto lines = SplitLines(ReadFile(File(statistics)));
    std::istringstream last(lines.back());
    double value = 0;
    for (int i = 0; i < 4; ++i) last >> value;
    for (const auto& [code, sumAndCount] : sums) {
      ASSERT_TRUE(last >> value) << statistics;
      EXPECT_NEAR(value, sumAndCount.first / sumAndCount.second, 0.0006)
          << statistics << " zone " << code;
    }
    ASSERT_TRUE(last >> value);
    EXPECT_NEAR(value, total / cells, 0.0006) << statistics << " total";
  }
}

// The potential evapotranspiration of the two vegetation layers: every day a line, never
// negative, and the cell total the layers' transpiration plus the soil evaporation.
TEST_F(ExampleRun, PotentialEvapotranspirationOfTheYear) {
  const auto total = StepValues(File("out/etp.sta"));
  const auto top = StepValues(File("out/etp_Layer_1.sta"));
  const auto below = StepValues(File("out/etp_Layer_2.sta"));
  const auto soil = StepValues(File("out/evap.sta"));
  ASSERT_EQ(total.size(), static_cast<std::size_t>(kDays));
  ASSERT_EQ(top.size(), total.size());
  ASSERT_EQ(below.size(), total.size());
  ASSERT_EQ(soil.size(), total.size());
  double year = 0;
  double understorey = 0;
  for (std::size_t d = 0; d < total.size(); ++d) {
    ASSERT_EQ(total[d].size(), 6u) << d;  // five subbasins and the catchment
    for (std::size_t z = 0; z < total[d].size(); ++z) {
      EXPECT_GE(top[d][z], 0) << d;
      EXPECT_GE(below[d][z], 0) << d;
      EXPECT_GE(soil[d][z], 0) << d;
      EXPECT_NEAR(total[d][z], top[d][z] + below[d][z] + soil[d][z], 3e-5)
          << "day " << d << " zone " << z;
    }
    year += total[d].back();
    understorey += below[d].back();
  }
  EXPECT_GT(year, 100);
  EXPECT_LT(year, 1500);
  EXPECT_GT(understorey, 0);  // the meadow under the forest
  EXPECT_TRUE(fs::exists(File("out/etp_Layer_1_0107.sum")));
}

// Interception and real evapotranspiration: every day a line, nothing negative, the cell's
// evapotranspiration the sum of the layers' transpiration and the soil, snow and interception
// evaporation, and over the year no more than the potential rate plus the snow evaporation.
TEST_F(ExampleRun, InterceptionAndRealEvapotranspirationOfTheYear) {
  const auto real = StepValues(File("out/etr.sta"));
  const auto top = StepValues(File("out/etr_Layer_1.sta"));
  const auto below = StepValues(File("out/etr_Layer_2.sta"));
  const auto soil = StepValues(File("out/evar.sta"));
  const auto snow = StepValues(File("out/evrs.sta"));
  const auto interception = StepValues(File("out/interception_evaporation.sta"));
  const auto storage = StepValues(File("out/interception_storage.sta"));
  const auto throughfall = StepValues(File("out/throughfall.sta"));
  const auto potential = StepValues(File("out/etp.sta"));
  for (const auto* values : {&real, &top, &below, &soil, &snow, &interception, &storage,
                             &throughfall}) {
    ASSERT_EQ(values->size(), static_cast<std::size_t>(kDays));
  }
  double realYear = 0;
  double potentialYear = 0;
  double snowYear = 0;
  double interceptionYear = 0;
  for (std::size_t d = 0; d < real.size(); ++d) {
    for (std::size_t z = 0; z < real[d].size(); ++z) {
      for (const auto* values : {&real, &top, &below, &soil, &snow, &interception, &storage,
                                 &throughfall}) {
        EXPECT_GE((*values)[d][z], 0) << "day " << d << " zone " << z;
      }
      EXPECT_NEAR(real[d][z],
                  top[d][z] + below[d][z] + soil[d][z] + snow[d][z] + interception[d][z], 3e-5)
          << "day " << d << " zone " << z;
    }
    realYear += real[d].back();
    potentialYear += potential[d].back();
    snowYear += snow[d].back();
    interceptionYear += interception[d].back();
  }
  EXPECT_GT(interceptionYear, 1);
  EXPECT_GT(realYear, 100);
  EXPECT_LE(realYear, potentialYear + snowYear);
  EXPECT_TRUE(fs::exists(File("state/interception_storage_Layer_2.grd")));
}

// The soil module and the infiltration excess: a line a day in every statistics file, no
// negative flux or storage; the total runoff of a soil subbasin is its direct runoff plus the
// interflow file's sum of interflow and base flows; the glacier subbasin's total runoff is the
// glacier runoff the snow module formed; over the year the soil subbasins give off less water
// than the snow cover released onto them (plus their initial storages), but most of it.
TEST_F(ExampleRun, SoilRunoffOfTheYear) {
  const char* const files[] = {"direct_runoff",      "interflow",        "base_flow",
                               "delayed_base_flow",  "total_runoff",     "soil_moisture",
                               "unsaturated_zone",   "interflow_storage", "saturation_deficit",
                               "infiltration_excess"};
  std::map<std::string, std::vector<std::vector<double>>> values;
  for (const char* name : files) {
    values[name] = StepValues(File(Printf("out/%s.sta", name)));
    const auto& days = values[name];
    ASSERT_EQ(days.size(), static_cast<std::size_t>(kDays)) << name;
    for (std::size_t d = 0; d < days.size(); ++d) {
      ASSERT_EQ(days[d].size(), 6u) << name << " day " << d;  // five subbasins, the catchment
      for (const double v : days[d]) {
        EXPECT_TRUE(std::isfinite(v) && v >= 0) << name << " day " << d << ": " << v;
      }
    }
  }
  const auto glacier = StepValues(File("out/glacier_runoff.sta"));
  const auto outflow = StepValues(File("out/snow_outflow.sta"));
  ASSERT_EQ(glacier.size(), static_cast<std::size_t>(kDays));
  ASSERT_EQ(outflow.size(), static_cast<std::size_t>(kDays));
  std::vector<double> runoff(4, 0), input(4, 0);
  double glacierYear = 0;
  for (std::size_t d = 0; d < static_cast<std::size_t>(kDays); ++d) {
    for (std::size_t z = 0; z < 4; ++z) {
      const double total = values["total_runoff"][d][z];
      EXPECT_NEAR(total, values["direct_runoff"][d][z] + values["interflow"][d][z], 3e-5)
          << "day " << d << " subbasin " << z + 1;
      EXPECT_GE(values["base_flow"][d][z] + 1e-5, values["delayed_base_flow"][d][z]);
      EXPECT_LE(values["soil_moisture"][d][z], 1.0);
      EXPECT_LT(values["saturation_deficit"][d][z], 1000) << "day " << d;
      runoff[z] += total;
      input[z] += outflow[d][z];
    }
    EXPECT_NEAR(values["total_runoff"][d][4], glacier[d][4], 1e-4) << "day " << d;
    EXPECT_EQ(values["saturation_deficit"][d][4], 0) << "day " << d;
    glacierYear += glacier[d][4];
  }
  for (std::size_t z = 0; z < 4; ++z) {
    EXPECT_GT(runoff[z], 0.3 * input[z]) << "subbasin " << z + 1;
    EXPECT_LT(runoff[z], 1.05 * input[z] + 50) << "subbasin " << z + 1;
  }
  EXPECT_GT(glacierYear, 100);
  EXPECT_TRUE(fs::exists(File("out/peak_flow.grd")));
  // The routing module creates the storage content file; the soil section follows its section.
  const std::string storage = ReadFile(File("state/storage.ftz"));
  EXPECT_EQ(storage.rfind("[routing_model]\n", 0), 0u);
  EXPECT_NE(storage.find("\n\n[soil_model]\n"), std::string::npos);
  EXPECT_EQ(storage.find("[soil_model]\n"), storage.rfind("[soil_model]\n"));
  EXPECT_TRUE(fs::exists(File("state/saturation_deficit.grd")));
}

// The routed discharge of every subbasin, a line a day, then the efficiency tables against the
// two gauges. Subbasin 5 is no routing target: its routed discharge is its runoff. Subbasin 4
// has no tributary but the irrigation channel from subbasin 3, which brings it at most
// 0.15 m3/s a day.
TEST_F(ExampleRun, RoutedDischargeOfTheYear) {
  const auto lines = SplitLines(ReadFile(File("out/routed_discharge.sta")));
  const std::string rule = "----------------------";
  const auto first = std::find(lines.begin(), lines.end(), rule);
  ASSERT_NE(first, lines.end());
  const std::size_t tables = static_cast<std::size_t>(first - lines.begin());
  ASSERT_EQ(tables, 3u + kDays);
  EXPECT_EQ(lines[1], "routed discharge [mm per subbasin] _submodel:routing_model");
  std::vector<std::vector<double>> routed;
  for (std::size_t l = 3; l < tables; ++l) {
    std::istringstream line(lines[l]);
    std::vector<double> step;
    double value = 0;
    for (int i = 0; i < 4; ++i) line >> value;
    while (line >> value) step.push_back(value);
    ASSERT_EQ(step.size(), 5u) << "line " << l;
    for (const double v : step) EXPECT_TRUE(std::isfinite(v) && v >= 0) << "line " << l;
    routed.push_back(step);
  }
  const auto runoff = StepValues(File("out/total_runoff.sta"));
  ASSERT_EQ(runoff.size(), routed.size());
  const auto zones = testing::ReadBinaryGridFile(File("zones.grd"));
  const double area4 = static_cast<double>(std::count(zones.values.begin(), zones.values.end(),
                                                      4.0f)) * zones.header[4] * zones.header[4] / 1e6;
  const double cap = 0.15 * 86400 / (area4 * 1e6) * 1000;  // mm per day over subbasin 4
  double transferred = 0;
  for (std::size_t d = 0; d < routed.size(); ++d) {
    EXPECT_NEAR(routed[d][4], runoff[d][4], 2e-5) << "day " << d;
    EXPECT_GE(routed[d][3], runoff[d][3] - 2e-5) << "day " << d;
    EXPECT_LE(routed[d][3], runoff[d][3] + cap * 1.0001) << "day " << d;
    transferred += routed[d][3] - runoff[d][3];
  }
  EXPECT_GT(transferred, 0.05 * cap * kDays);

  // Four blocks of 21 shifts, each closed by the rule; shift 0 in capitals.
  const char* const labels[4][2] = {{"LIN. R-SQUARE", "lin. R-square"},
                                    {"LOG. R-SQUARE", "log. R-square"},
                                    {"COEFF.VAR.LIN", "coeff.var.lin"},
                                    {"COEFF.VAR.LOG", "coeff.var.log"}};
  ASSERT_EQ(lines.size(), tables + 1 + 4 * 22);
  double rSquare[2] = {};
  std::vector<double> rSquareByShift[2];  // of the linear values, shifts -10 .. 10
  for (int b = 0; b < 4; ++b) {
    for (int shift = -10; shift <= 10; ++shift) {
      const std::string& line = lines[tables + 1 + b * 22 + (shift + 10)];
      const std::string label = Printf("%s\t%d\t", labels[b][shift == 0 ? 0 : 1], shift);
      EXPECT_EQ(line.rfind(label, 0), 0u) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2 + 4) << line;
      if (b == 0) {
        std::istringstream values(line.substr(label.size()));
        double gauges[2] = {};
        values >> gauges[0] >> gauges[1];
        for (int gauge = 0; gauge < 2; ++gauge) rSquareByShift[gauge].push_back(gauges[gauge]);
        if (shift == 0) std::copy(gauges, gauges + 2, rSquare);
      }
    }
    EXPECT_EQ(lines[tables + 1 + b * 22 + 21], rule);
  }
  // The R-square of the gauges from the observed table and the routed series, step by step on
  // the same day: 1 - mean squared error / variance of the observations.
  const auto observedLines = SplitLines(ReadFile(File("observed_discharge.dat")));
  for (int gauge = 0; gauge < 2; ++gauge) {
    double n = 0, errors = 0, sum = 0, squares = 0;
    for (std::size_t d = 0; d < routed.size(); ++d) {
      std::istringstream row(observedLines[2 + d]);
      double value = 0, observed[2] = {};
      for (int i = 0; i < 4; ++i) row >> value;
      row >> observed[0] >> observed[1];
      const double obs = static_cast<float>(observed[gauge]);
      const double sim = routed[d][static_cast<std::size_t>(gauge)];
      n += 1;
      errors += (sim - obs) * (sim - obs);
      sum += obs;
      squares += obs * obs;
    }
    const double variance = (squares - sum * sum / n) / (n - 1);
    const double expected = 1 - errors / (n - 1) / variance;
    EXPECT_NEAR(rSquare[gauge], expected, 1e-3 + 1e-4 * std::fabs(expected)) << gauge;
    // The observations are the routed discharge of a catchment with slower soils and faster
    // snow melt, with a few per cent of error and no lag: good, not perfect, and best without
    // a shift.
    EXPECT_GT(rSquare[gauge], 0.5) << gauge;
    EXPECT_LT(rSquare[gauge], 0.99) << gauge;
    const auto& shifts = rSquareByShift[gauge];
    ASSERT_EQ(shifts.size(), 21u);
    EXPECT_EQ(std::max_element(shifts.begin(), shifts.end()) - shifts.begin(), 10) << gauge;
  }
  EXPECT_TRUE(fs::exists(File("out/reservoir_1.txt")));
  EXPECT_NE(result->output.find("routing the initialization discharges ("), std::string::npos);
}

// The lake's and the water supply's tables: a line a day after their headers; the lake keeps
// water and levels it below its surface plus a flood rise, the supply takes at most its cap of
// 0.08 m3/s.
TEST_F(ExampleRun, LakeAndWaterSupplyOfTheYear) {
  const auto lake = SplitLines(ReadFile(File("out/reservoir_1.txt")));
  ASSERT_EQ(lake.size(), 3u + kDays);  // the column header, the title, the header again
  EXPECT_EQ(lake[1], "reservoir_1");
  EXPECT_EQ(lake[2].rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u) << lake[2];
  const auto dem = testing::ReadBinaryGridFile(File("dem.grd"));
  const auto codes = testing::ReadBinaryGridFile(File("lake_codes.grd"));
  double surface = 0, lakeArea = 0;
  for (std::size_t i = 0; i < codes.values.size(); ++i) {
    if (codes.values[i] != 1) continue;
    surface = dem.values[i];
    lakeArea += dem.header[4] * dem.header[4];
  }
  ASSERT_GT(lakeArea, 0);
  for (std::size_t l = 3; l < lake.size(); ++l) {
    std::istringstream row(lake[l]);
    double date[4], level = 0, area = 0, volume = 0, in = 0;
    for (double& field : date) row >> field;
    row >> level >> area >> volume >> in;
    EXPECT_GT(volume, 0) << lake[l];
    EXPECT_GT(level, surface - 6) << lake[l];
    EXPECT_LT(level, surface + 2) << lake[l];
    EXPECT_LE(area, lakeArea + 1) << lake[l];
    EXPECT_GE(in, 0) << lake[l];
  }
  const auto supply = SplitLines(ReadFile(File("out/abstraction_4.txt")));
  ASSERT_EQ(supply.size(), 3u + kDays);
  double taken = 0;
  for (std::size_t l = 3; l < supply.size(); ++l) {
    std::istringstream row(supply[l]);
    double date[4], q = -1;
    for (double& field : date) row >> field;
    row >> q;
    EXPECT_GE(q, 0) << supply[l];
    EXPECT_LE(q, 0.08 + 1e-6) << supply[l];
    taken += q;
  }
  EXPECT_GT(taken, 0);
}

// What the example promises a hydrologist. The glacier (subbasin 5) keeps snow through July and
// melts some of its ice in August and September.
TEST_F(ExampleRun, GlacierKeepsSnowIntoJulyAndMeltsIceInLateSummer) {
  const auto snow = MonthValues(File("out/snow_storage.sta"), 7);
  ASSERT_EQ(snow.size(), 31u);
  for (std::size_t d = 0; d < snow.size(); ++d) {
    EXPECT_GT(snow[d].at(4), 50) << "mm on " << d + 1 << " July";
  }
  double ice = 0;  // mm
  for (const int month : {8, 9}) {
    for (const auto& day : MonthValues(File("out/ice_melt.sta"), month)) ice += day.at(4);
  }
  EXPECT_GT(ice, 100);
}

// The lake fills in the melt beyond its last rule row, where it passes its inflow on, and falls
// below that row again after the melt: in September every step's content plus inflow lies below
// it, so the rule sets the outflow.
TEST_F(ExampleRun, LakeFillsInTheMeltAndDrainsBelowItsLastRuleRowAfterwards) {
  const auto control = SplitLines(ReadFile(File("catchment.cntrl")));
  const auto rules = std::find(control.begin(), control.end(), "[abstraction_rule_reservoir_1]");
  ASSERT_LT(rules + 5, control.end());
  const double full = std::stod(rules[4]), lastRow = std::stod(rules[5]);  // m3
  ASSERT_GT(lastRow, 1.5 * full);
  // The columns after the date: W, A, V, Qin in m3, mm and m3/s, Qout in m3, mm and m3/s.
  int passed = 0;
  double highest = 0;
  for (const int month : {5, 6}) {
    for (const auto& day : MonthValues(File("out/reservoir_1.txt"), month)) {
      highest = std::max(highest, day.at(2));
      if (day.at(2) + day.at(3) > lastRow && day.at(8) == day.at(5)) ++passed;
    }
  }
  EXPECT_GT(highest, 1.2 * full);
  EXPECT_GE(passed, 10);
  const auto september = MonthValues(File("out/reservoir_1.txt"), 9);
  ASSERT_EQ(september.size(), 30u);
  for (const auto& day : september) EXPECT_LT(day.at(2) + day.at(3), lastRow);
}

// The soils of the lower subbasins (1 and 2) dry out in summer: from June to September their
// real evapotranspiration stays clearly below the potential.
TEST_F(ExampleRun, LowerSoilsDryOutInSummer) {
  for (const std::size_t zone : {0u, 1u}) {
    double real = 0, potential = 0;  // mm
    for (int month = 6; month <= 9; ++month) {
      for (const auto& day : MonthValues(File("out/etr.sta"), month)) real += day.at(zone);
      for (const auto& day : MonthValues(File("out/etp.sta"), month)) potential += day.at(zone);
    }
    EXPECT_GT(real, 0.5 * potential) << "subbasin " << zone + 1;
    EXPECT_LT(real, 0.95 * potential) << "subbasin " << zone + 1;
  }
}

// catchment_restart.cntrl continues the year from the state the run left in state/: the next
// year's lines under out_restart/, every state file read, and the lake at the level it had.
TEST_F(ExampleRun, TheRestartControlFileContinuesFromTheState) {
  TempDir copy;
  const fs::path catchment = copy.path() / "catchment";
  fs::copy(folder->path() / "catchment", catchment, fs::copy_options::recursive);
  const auto restart = testing::RunProgram({"catchment_restart.cntrl"}, catchment);
  ASSERT_EQ(restart.status, 0) << restart.output;
  EXPECT_TRUE(restart.output.ends_with("o.k.\n\nthe end.\nexitcode 0\n"));
  for (const char* state : {"albedo", "soil_storage", "ponding_storage", "snow_solid",
                            "snow_liquid", "interception_storage_Layer_2", "saturation_deficit",
                            "unsaturated_zone", "interflow_storage"}) {
    EXPECT_NE(restart.output.find(Printf("reading state/%s.grd for ", state)), std::string::npos)
        << state;
  }
  const auto routed = SplitLines(ReadFile((catchment / "out_restart/routed_discharge.sta").string()));
  ASSERT_GT(routed.size(), 3u + kDays);
  EXPECT_EQ(routed[3].rfind("2001\t10\t 1\t24\t", 0), 0u) << routed[3];
  EXPECT_EQ(routed[2 + kDays].rfind("2002\t 9\t30\t24\t", 0), 0u) << routed[2 + kDays];
  const auto level = [](const std::string& path, std::size_t line) {
    std::istringstream row(SplitLines(ReadFile(path)).at(line));
    double value = 0;
    for (int i = 0; i < 5; ++i) row >> value;
    return value;
  };
  EXPECT_NEAR(level((catchment / "out_restart/reservoir_1.txt").string(), 3),
              level(File("out/reservoir_1.txt"), 2 + kDays), 0.05);
}

// A second run of the same files, in the same folder over what the first run left there, writes
// the same outputs, byte for byte (the routing module creates the storage content file anew, so
// it holds one routing and one soil section again).
TEST_F(ExampleRun, ASecondRunGivesIdenticalOutputs) {
  const fs::path catchment = folder->path() / "catchment";
  std::map<fs::path, std::string> first;
  for (const auto& entry : fs::recursive_directory_iterator(catchment)) {
    if (!entry.is_regular_file() || entry.path().filename() == "modell.log") continue;
    first[fs::relative(entry.path(), catchment)] = ReadFile(entry.path().string());
  }
  const auto second = testing::RunProgram({"catchment.cntrl"}, catchment);
  ASSERT_EQ(second.status, 0) << second.output;
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(catchment)) {
    if (!entry.is_regular_file() || entry.path().filename() == "modell.log") continue;
    const fs::path relative = fs::relative(entry.path(), catchment);
    ASSERT_TRUE(first.count(relative)) << "new file " << relative;
    EXPECT_TRUE(ReadFile(entry.path().string()) == first[relative]) << relative;
    ++compared;
  }
  EXPECT_EQ(compared, first.size());
  EXPECT_GT(compared, 40u);
}

// The station records of a file: per record its date (year, month, day, hour) and values.
std::vector<std::pair<std::vector<int>, std::vector<double>>> StationRecords(
    const std::string& path) {
  std::vector<std::pair<std::vector<int>, std::vector<double>>> records;
  const auto lines = SplitLines(ReadFile(path));
  for (std::size_t l = 5; l < lines.size(); ++l) {
    std::istringstream line(lines[l]);
    std::vector<int> date(4);
    for (int& field : date) line >> field;
    std::vector<double> values;
    double value = 0;
    while (line >> value) values.push_back(value);
    records.emplace_back(date, values);
  }
  return records;
}

// Hourly steps: the generator spreads the weather of each day over its hours (the rain of a day
// summing to the daily file's, the radiation 0 at night), and a run of the hourly control file
// writes a line per hour into every statistics file and the routed discharge.
TEST(ExampleHourly, HoursCarryTheDaysAndEveryFileHasALinePerHour) {
  constexpr int kHourlyDays = 3;
  TempDir folder;
  Generate(folder.path() / "daily", {"40", "30", "8", std::to_string(kHourlyDays)});
  Generate(folder.path() / "hourly", {"40", "30", "8", std::to_string(kHourlyDays), "60"});
  const fs::path hourly = folder.path() / "hourly";
  const auto days = StationRecords((folder.path() / "daily/stations/precipitation.dat").string());
  const auto hours = StationRecords((hourly / "stations/precipitation.dat").string());
  // The data go on for as many days again, for the run continued from the end of the first.
  ASSERT_EQ(days.size(), 2u * kHourlyDays);
  ASSERT_EQ(hours.size(), 24u * days.size());
  double rain = 0;
  for (std::size_t h = 0; h < hours.size(); ++h) {
    EXPECT_EQ(hours[h].first[3], static_cast<int>(h % 24) + 1) << h;
    EXPECT_EQ(hours[h].first[2], days[h / 24].first[2]) << h;
    for (std::size_t s = 0; s < hours[h].second.size(); ++s) {
      const auto& day = days[h / 24].second;
      if (h % 24 == 23) {
        double sum = 0;
        for (std::size_t k = h - 23; k <= h; ++k) sum += hours[k].second[s];
        EXPECT_NEAR(sum, day[s], 0.05 + 24 * 0.005) << "day " << h / 24 << " station " << s;
      }
    }
    rain += hours[h].second[0];
  }
  EXPECT_GT(rain, 0);
  const auto radiation = StationRecords((hourly / "stations/global_radiation.dat").string());
  ASSERT_EQ(radiation.size(), hours.size());
  for (const auto& [date, values] : radiation) {
    const bool night = date[3] <= 6 || date[3] >= 19;  // 3 January: sun from about 7.8 to 16.2 h
    for (const double v : values) {
      if (night) {
        EXPECT_EQ(v, 0) << date[3];
      }
    }
    if (date[3] == 12) {
      EXPECT_GT(*std::max_element(values.begin(), values.end()), 0);
    }
  }
  const std::string control = ReadFile((hourly / "catchment.cntrl").string());
  EXPECT_EQ(control.find("1440 "), std::string::npos);
  EXPECT_NE(control.find("[model_time]\n1 "), std::string::npos);

  const auto run = testing::RunProgram({"catchment.cntrl"}, hourly);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.output.ends_with("o.k.\n\nthe end.\nexitcode 0\n")) << run.output;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(hourly / "out")) {
    if (entry.path().extension() != ".sta") continue;
    const std::string name = entry.path().filename().string();
    const auto lines = SplitLines(ReadFile(entry.path().string()));
    // The monthly sums of the snow module (30 days of hours) have no line yet.
    const bool monthly = name == "rain.sta" || name == "snowfall.sta" || name == "days_snow.sta";
    const std::size_t expected = monthly ? 3u : 3u + 24 * kHourlyDays;
    if (name == "routed_discharge.sta") {
      ASSERT_GE(lines.size(), expected) << name;
      EXPECT_EQ(lines[expected], "----------------------") << name;
    } else {
      EXPECT_EQ(lines.size(), expected) << name;
    }
    if (!monthly) {
      EXPECT_EQ(lines[3].rfind("2000\t10\t 1\t 1\t", 0), 0u) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 40);
}

}  // namespace
}  // namespace quellix

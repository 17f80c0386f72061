// Runs of the program from the command line with the inputs that read regression files, spline
// meshes and grid lists, and with the precipitation correction switched on; each run's zone
// means are checked against values computed from its input files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/text/text_format.h"
#include "tests/app/run_fixture.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RunProgram;
using testing::SplitLines;
using testing::TempDir;

// Two rows of three cells of 100 m from (0, 0); zone 1 in columns 1 and 2, zone 2 in column 3;
// cell (2, 3) outside. The cells' points are their lower-left corners.
constexpr int kRows = 2, kColumns = 3;
bool Outside(int r, int c) { return r == 2 && c == 3; }
int Zone(int c) { return c <= 2 ? 1 : 2; }
double X(int c) { return (c - 1) * 100.0; }
double Y(int r) { return (kRows - r) * 100.0; }
double Altitude(int r, int c) { return 400 + 10 * r + c; }
constexpr int kSteps = 3;  // 1.1.2001 0h, 6h, 12h
StepDate DateOf(int t) { return StepDate{6 * t, 1, 1, 2001}; }

std::string AsciiGrid(const std::function<double(int, int)>& cell) {
  std::string s = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      s += Printf("%.9g%s", Outside(r, c) ? -9999.0 : cell(r, c), c < kColumns ? " " : "\n");
    }
  }
  return s;
}

struct Station {
  double x, y, altitude;
};

std::string StationFile(const std::vector<Station>& stations,
                        const std::function<double(const Station&, int)>& value) {
  std::vector<double> z, x, y;
  for (const Station& s : stations) {
    z.push_back(s.altitude);
    x.push_back(s.x);
    y.push_back(s.y);
  }
  std::vector<testing::StationRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    testing::StationRecord r{DateOf(t), {}};
    for (const Station& s : stations) r.values.push_back(value(s, t));
    records.push_back(r);
  }
  return testing::StationFileText(z, x, y, records);
}

struct Input {
  std::string name;
  int method = 1;
  std::vector<std::string> fileLines;        // station files or the grid list
  std::vector<std::string> regressionFiles;  // one per region
  std::string scaling = "1.0";
  std::string limits = "-1000\n-1000\n1000\n1000\n";
};

std::string Section(const Input& in) {
  std::ostringstream s;
  s << "[" << in.name << "]\n" << in.method << " method\n";
  for (const std::string& line : in.fileLines) s << line << "\n";
  for (const std::string& file : in.regressionFiles) s << file << "\n";
  s << in.name << ".grd\n0 write code\n" << in.scaling << " scaling\n" << in.name
    << ".stat 2001\n9999 nodata\n2 idw weight\n0.5 idw fraction\n1e6 maximum distance\n"
    << "0 slope\n1 b/a\n" << in.limits << "0 SzenUse\n";
  return s.str();
}

// The control file, the basin's grids; options may add grids and sections.
void WriteRun(const TempDir& dir, const std::vector<Input>& inputs,
              testing::RunOptions options = {}) {
  options.reportInterval = 24;
  options.startDate = "0\n1\n1\n2001\n";
  options.endDate = "12\n1\n1\n2001\n";
  options.meteoCount = static_cast<int>(inputs.size());
  for (const Input& in : inputs) {
    options.meteoNames += (options.meteoNames.empty() ? "" : "\n") + in.name;
    options.extraSections += Section(in);
  }
  testing::WriteRun(dir, options);
  dir.Write("zones.asc", AsciiGrid([](int, int c) { return Zone(c); }));
  dir.Write("dem.asc", AsciiGrid(Altitude));
  dir.Write("landuse.asc", AsciiGrid([](int, int c) { return c % 2 == 0 ? 11 : 12; }));
  dir.Write("soil.asc", AsciiGrid([](int r, int) { return r % 2 == 0 ? 5 : 3; }));
}

// Zone means of each step from a statistics file (after its three header lines).
std::vector<std::vector<double>> ZoneMeans(const std::string& path) {
  std::vector<std::vector<double>> means;
  const auto lines = SplitLines(testing::ReadFile(path));
  for (std::size_t k = 3; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    std::vector<double> numbers;
    double v;
    while (in >> v) numbers.push_back(v);
    if (numbers.size() >= 6) means.push_back({numbers[4], numbers[5]});
  }
  return means;
}

// Zone means of a cell function for step t.
std::vector<double> Means(const std::function<double(int, int, int)>& cell, int t) {
  double sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (Outside(r, c)) continue;
      sums[Zone(c)] += cell(r, c, t);
      counts[Zone(c)] += 1;
    }
  }
  return {sums[1] / counts[1], sums[2] / counts[2]};
}

void ExpectMeans(const std::string& path, const std::function<double(int, int, int)>& cell,
                 double tolerance = 6e-4) {
  const auto means = ZoneMeans(path);
  ASSERT_EQ(means.size(), static_cast<std::size_t>(kSteps)) << testing::ReadFile(path);
  for (int t = 0; t < kSteps; ++t) {
    const std::vector<double> expected = Means(cell, t);
    EXPECT_NEAR(means[t][0], expected[0], tolerance) << path << " step " << t;
    EXPECT_NEAR(means[t][1], expected[1], tolerance) << path << " step " << t;
  }
}

// Regression lines of one region: the three ranges on one line a + b z.
std::vector<testing::RegressionRecord> Lines(double base, float gradient, float h1 = 0,
                                             float h2 = 5000) {
  std::vector<testing::RegressionRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    RegressionLine l;
    l.a1 = l.a2 = l.a3 = static_cast<float>(base + t);
    l.b1 = l.b2 = l.b3 = gradient;
    l.h1 = h1, l.h2 = h2;
    l.trendConstant = -10000;
    records.push_back({DateOf(t), l});
  }
  return records;
}

// Method 2 with a region grid: region 1 in columns 1 and 2, region 2 in column 3, a transition
// distance of two cells. The cells next to the other region (side or corner) weigh their own
// region 0.75 and the other 0.25; regions read from a text and a binary file.
TEST(MeteoMethodsRun, RegressionBlendsTwoRegions) {
  TempDir dir;
  dir.Write("regions.asc", AsciiGrid([](int, int c) { return c <= 2 ? 1 : 2; }));
  dir.Write("region1.reg", testing::RegressionText(Lines(10, -0.01f)));
  dir.Write("region2.reg", testing::RegressionBinary(Lines(20, -0.02f)));
  Input in;
  in.name = "temperature";
  in.method = 2;
  in.fileLines = {"unused.txt"};
  in.regressionFiles = {"region1.reg", "region2.reg"};
  testing::RunOptions options;
  options.extraStandardGrids = "regions.asc regression_regions 0\n";
  options.extraStandardGridCount = 1;
  options.extraSections = "[region_transition_distance]\n200\n";
  WriteRun(dir, {in}, options);
  const auto result = RunProgram({"basin.cntrl"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  auto cell = [](int r, int c, int t) {
    const double z = Altitude(r, c);
    const double g1 = 10 + t - 0.01 * z, g2 = 20 + t - 0.02 * z;
    const bool nextToOther = (c == 2) || (c == 3);
    const double own = nextToOther ? 0.75 : 1;
    return c <= 2 ? own * g1 + (1 - own) * g2 : own * g2 + (1 - own) * g1;
  };
  ExpectMeans(dir.File("temperature.stat"), cell);
}

// Method 3 (inverse distance and regression, half each) for precipitation with a temperature
// above the threshold everywhere and no wind input: with the correction switched on every
// station value and the regression line are the rain constant 1.1 times the uncorrected ones.
// The ranges join at h1 = 300 m and h2 = 350 m, below the basin's top (422 m), so that ranges 1
// and 3 are refitted and range 2 joins them.
TEST(MeteoMethodsRun, PrecipitationCorrectionOfIdwAndRegression) {
  const std::vector<Station> stations = {{20, 30, 400}, {180, 120, 450}, {260, 10, 500}};
  auto rain = [](const Station& s, int t) { return 2.0 + s.x / 100 + t; };
  std::vector<std::vector<double>> runs[2];
  for (const bool corrected : {false, true}) {
    TempDir dir;
    dir.Write("rain.txt", StationFile(stations, rain));
    dir.Write("rain.reg", testing::RegressionBinary(Lines(1, 0.004f, 300, 350)));
    dir.Write("temperature.txt", StationFile(stations, [](const Station&, int t) { return 8.0 + t; }));
    Input precipitation;
    precipitation.name = "precipitation";
    precipitation.method = 3;
    precipitation.fileLines = {"rain.txt"};
    precipitation.regressionFiles = {"rain.reg"};
    Input temperature;
    temperature.name = "temperature";
    temperature.method = 4;
    temperature.fileLines = {"temperature.txt"};
    temperature.regressionFiles = {"unused.reg"};
    testing::RunOptions options;
    if (corrected) options.precipitationCorrection = "1 do_it\n0.5\n1.1\n0.02\n1.3\n0.1\n";
    WriteRun(dir, {temperature, precipitation}, options);
    const auto result = RunProgram({"basin.cntrl"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.output;
    runs[corrected ? 1 : 0] = ZoneMeans(dir.File("precipitation.stat"));
  }
  ASSERT_EQ(runs[0].size(), static_cast<std::size_t>(kSteps));
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (int t = 0; t < kSteps; ++t) {
    for (int zone = 0; zone < 2; ++zone) {
      EXPECT_GT(runs[0][t][zone], 1);
      EXPECT_NEAR(runs[1][t][zone], 1.1 * runs[0][t][zone], 1.5e-3) << "step " << t;
    }
  }
}

// A 3 x 3 station mesh around the basin. Method 7 reproduces a plane at the cells; method 8 adds
// the spline of a constant gradient times the cell's altitude.
TEST(MeteoMethodsRun, SplinesOfOneAndTwoStationSets) {
  std::vector<Station> mesh;
  for (double x : {-100.0, 150.0, 400.0}) {
    for (double y : {400.0, -100.0, 150.0}) mesh.push_back({x, y, 450});
  }
  auto plane = [](double x, double y, int t) { return 3 + 0.01 * x - 0.02 * y + 0.5 * t; };
  TempDir dir;
  dir.Write("plane.txt", StationFile(mesh, [&](const Station& s, int t) { return plane(s.x, s.y, t); }));
  dir.Write("gradient.txt", StationFile(mesh, [](const Station&, int) { return -0.0065; }));
  Input one;
  one.name = "temperature";
  one.method = 7;
  one.fileLines = {"plane.txt"};
  one.regressionFiles = {"unused.reg"};
  Input two = one;
  two.name = "wind_speed";
  two.method = 8;
  two.fileLines = {"plane.txt", "gradient.txt"};
  WriteRun(dir, {one, two});
  const auto result = RunProgram({"basin.cntrl"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  ExpectMeans(dir.File("temperature.stat"),
              [&](int r, int c, int t) { return plane(X(c), Y(r), t); }, 1e-3);
  ExpectMeans(dir.File("wind_speed.stat"),
              [&](int r, int c, int t) { return plane(X(c), Y(r), t) - 0.0065 * Altitude(r, c); },
              1e-3);
}

// Method 9: the grid of each step halved, then values below 2 become 2 and above 8 become 8.
TEST(MeteoMethodsRun, GridListThroughScalingAndLimits) {
  auto value = [](int r, int c, int t) { return 1.0 + 2.5 * r + 1.25 * c + 3 * t; };
  TempDir dir;
  std::string list = "grid list\n2\n3\n4\nYY MM DD HH grid\n";
  for (int t = 0; t < kSteps; ++t) {
    const std::string name = "grid" + std::to_string(t) + ".asc";
    dir.Write(name, AsciiGrid([&](int r, int c) { return value(r, c, t); }));
    const StepDate d = DateOf(t);
    list += Printf("%d %d %d %d %s\n", d.year, d.month, d.day, d.hour, name.c_str());
  }
  dir.Write("grids.txt", list);
  Input in;
  in.name = "temperature";
  in.method = 9;
  in.fileLines = {"grids.txt"};
  in.regressionFiles = {"unused.reg"};
  in.scaling = "0.5";
  in.limits = "2\n2\n8\n8\n";
  WriteRun(dir, {in});
  const auto result = RunProgram({"basin.cntrl"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  ExpectMeans(dir.File("temperature.stat"), [&](int r, int c, int t) {
    const double v = 0.5 * value(r, c, t);
    return v < 2 ? 2 : (v > 8 ? 8 : v);
  });
}

}  // namespace
}  // namespace quellix

// The example's gauges at the end of a run: the observed file's unit is asked about only where
// the means of the run can tell it from a model that routes too much or too little. The short
// runs of the example ask nothing, a file in m3/s is named over a month and more, and where the
// units lie near each other (subbasin 2's 52 km2 in daily steps: 0.60 m3/s to the mm) the line
// names the model as well.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/routing/gauge_warning.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::GaugeWarning;
using testing::ReadFile;

void ReplaceOnce(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file.string());
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary) << text;
}

// The drained area (km2) of a gauged subbasin as its TG line gives it.
double DrainedArea(const fs::path& control, int subbasin) {
  const std::string text = ReadFile(control.string());
  const std::string key = Printf("\nTG %d A=", subbasin);
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0.0 : std::stod(text.substr(at + key.size()));
}

// The value columns 1 and 2 of the rows of a table dated from the first day of the example on.
std::vector<std::vector<double>> TwoColumns(const std::string& text, std::size_t rows) {
  std::vector<std::vector<double>> columns(2);
  for (const std::string& line : testing::LinesFrom(text, testing::ExampleDay(1))) {
    if (columns[0].size() == rows) break;
    double values[2] = {};
    if (std::sscanf(line.c_str(), "%*d %*d %*d %*d %lf %lf", &values[0], &values[1]) != 2) break;
    for (int g = 0; g < 2; ++g) columns[static_cast<std::size_t>(g)].push_back(values[g]);
  }
  return columns;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// Values of the observed file in m3/s: q x A / (0.06 dt), A the drained area of each gauge.
void ObservedInM3s(const fs::path& catchment, double minutes) {
  const fs::path file = catchment / "observed_discharge.dat";
  const double area[2] = {DrainedArea(catchment / "catchment.cntrl", 1),
                          DrainedArea(catchment / "catchment.cntrl", 2)};
  const std::vector<std::string> lines = testing::SplitLines(ReadFile(file.string()));
  std::string text = lines[0] + ", as m3/s\n" + lines[1] + "\n";
  for (std::size_t l = 2; l < lines.size(); ++l) {
    int date[4] = {};
    double q[2] = {};
    if (std::sscanf(lines[l].c_str(), "%d %d %d %d %lf %lf", &date[0], &date[1], &date[2],
                    &date[3], &q[0], &q[1]) != 6) {
      continue;
    }
    text += Printf("%04d %02d %02d %02d %.5f %.5f\n", date[0], date[1], date[2], date[3],
                   q[0] * area[0] / (0.06 * minutes), q[1] * area[1] / (0.06 * minutes));
  }
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ObservedUnit, AskedWhereTheExampleCanTell) {
  testing::TempDir folder;
  // The daily example over its two years of data, its observed discharge made as
  // run_example.sh makes it (over its first three weeks the model, freshly started, routes up
  // to half as much again as its gauges see).
  const fs::path daily = folder.path() / "daily";
  testing::GenerateExample(daily);
  ASSERT_NO_FATAL_FAILURE(testing::MakeObservedDischarge(daily));
  // 32 days of the hourly example, and its own routed discharge in m3/s over all its 64 days
  // of data written as an observed file: a gauge in m3/s that the model fits (7.3 and 14.5 m3/s
  // to the mm per hour).
  const fs::path hourly = folder.path() / "hourly";
  testing::GenerateExample(hourly, {"40", "30", "8", "32", "60"});
  std::string hourlyInM3s = "observed discharge, m3/s\nYY MM DD HH Q1 Q2\n";
  {
    const fs::path run = folder.path() / "m3s";
    fs::copy(hourly, run, fs::copy_options::recursive);
    ReplaceOnce(run / "catchment.cntrl", "0       unit switch", "1       unit switch");
    ReplaceOnce(run / "catchment.cntrl", "\n1       end day\n11      end month",
                "\n3       end day\n12      end month");
    const auto result = testing::RunProgram({"catchment.cntrl"}, run);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<std::string> rows =
        testing::LinesFrom(ReadFile((run / "out" / "routed_discharge.sta").string()),
                           testing::ExampleDay(1));
    ASSERT_EQ(rows.size(), 64u * 24u);
    for (const std::string& row : rows) {
      int date[4] = {};
      double q[2] = {};
      ASSERT_EQ(std::sscanf(row.c_str(), "%d %d %d %d %lf %lf", &date[0], &date[1], &date[2],
                            &date[3], &q[0], &q[1]),
                6)
          << row;
      hourlyInM3s +=
          Printf("%d %d %d %d %.5f %.5f\n", date[0], date[1], date[2], date[3], q[0], q[1]);
    }
  }

  const auto runDays = [](int days) {
    return [days](const fs::path& catchment) {
      const fs::path control = catchment / "catchment.cntrl";
      const std::string text = testing::WithModelTime(
          ReadFile(control.string()), testing::ExampleDay(1), testing::ExampleDay(days));
      std::ofstream(control, std::ios::binary) << text;
    };
  };
  const auto rain = [](double factor) {
    return [factor](const fs::path& catchment) {
      testing::RewriteStationValues(catchment / "stations" / "precipitation.dat",
                                    [&](int, int, const std::string& value) {
                                      return Printf("%g", std::stod(value) * factor);
                                    });
    };
  };
  const auto unitSwitch = [](const fs::path& catchment) {
    ReplaceOnce(catchment / "catchment.cntrl", "0       unit switch", "1       unit switch");
  };
  const auto inM3s = [](const fs::path& catchment) { ObservedInM3s(catchment, 1440); };
  const auto hourlyFileInM3s = [&](const fs::path& catchment) {
    std::ofstream(catchment / "observed_discharge.dat", std::ios::binary) << hourlyInM3s;
    unitSwitch(catchment);
  };
  const auto fourDays = [](const fs::path& catchment) {
    ReplaceOnce(catchment / "catchment.cntrl", "\n1       end day\n11      end month",
                "\n4       end day\n10      end month");
  };

  using Kind = GaugeWarning::Kind;
  struct Case {
    const char* name;
    std::vector<std::function<void(const fs::path&)>> changes;
    int steps;  // of the run
    bool hourly;
    Kind expected[2];
  };
  const std::vector<Case> cases = {
      {"the example's run of 3 days", {runDays(3)}, 3, false, {Kind::kNone, Kind::kNone}},
      {"the example's run of 10 days", {runDays(10)}, 10, false, {Kind::kNone, Kind::kNone}},
      {"the example's run of 20 days", {runDays(20)}, 20, false, {Kind::kNone, Kind::kNone}},
      // The model routes 1.26 times the observed: a bias the m3/s do not come nearer to.
      {"rain 1.4 times over the year", {rain(1.4)}, 365, false, {Kind::kNone, Kind::kNone}},
      // 1.44 times: at gauge 2 as near to its m3/s (0.6 times the mm) as to its mm.
      {"rain 1.6 times over the year", {rain(1.6)}, 365, false,
       {Kind::kNone, Kind::kUnitOrModel}},
      {"m3/s over 20 days", {inM3s, runDays(20)}, 20, false, {Kind::kNone, Kind::kNone}},
      // 0.31 m3/s to the mm at gauge 1: the unit alone.
      {"m3/s over 40 days with the unit switch 1", {inM3s, unitSwitch, runDays(40)}, 40, false,
       {Kind::kNearerM3s, Kind::kUnitOrModel}},
      {"m3/s over the year", {inM3s}, 365, false, {Kind::kNearerM3s, Kind::kUnitOrModel}},
      {"hourly m3/s over 4 days", {hourlyFileInM3s, fourDays}, 4 * 24, true,
       {Kind::kNone, Kind::kNone}},
      {"hourly m3/s over 32 days", {hourlyFileInM3s}, 32 * 24, true,
       {Kind::kApart, Kind::kApart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path catchment = folder.path() / "catchment";
    fs::remove_all(catchment);
    fs::copy(c.hourly ? hourly : daily, catchment, fs::copy_options::recursive);
    for (const auto& change : c.changes) change(catchment);
    const auto result = testing::RunProgram({"catchment.cntrl"}, catchment);
    ASSERT_EQ(result.status, 0) << result.output;
    const bool inCubicMetres =
        ReadFile((catchment / "catchment.cntrl").string()).find("1       unit switch") !=
        std::string::npos;
    const auto steps = static_cast<std::size_t>(c.steps);
    const std::vector<std::vector<double>> observed =
        TwoColumns(ReadFile((catchment / "observed_discharge.dat").string()), steps);
    const std::vector<std::vector<double>> routed =
        TwoColumns(ReadFile((catchment / "out" / "routed_discharge.sta").string()), steps);
    ASSERT_EQ(routed[0].size(), steps);
    for (int gauge = 1; gauge <= 2; ++gauge) {
      SCOPED_TRACE(gauge);
      const GaugeWarning warning = testing::FindGaugeWarning(result.output, gauge, gauge);
      EXPECT_EQ(warning.kind, c.expected[gauge - 1]) << result.output;
      if (warning.kind == Kind::kNone) continue;
      // The TG lines give the areas to 0.001 km2.
      const double m3sPerMm =
          DrainedArea(catchment / "catchment.cntrl", gauge) / (0.06 * (c.hourly ? 60 : 1440));
      const double observedMean = Mean(observed[static_cast<std::size_t>(gauge) - 1]);
      const double routedMean = Mean(routed[static_cast<std::size_t>(gauge) - 1]);
      EXPECT_EQ(warning.steps, c.steps);
      EXPECT_NEAR(warning.observed, observedMean, 1e-5 * observedMean);
      EXPECT_NEAR(warning.observedM3s, observedMean * m3sPerMm, 5e-5 * warning.observedM3s);
      EXPECT_NEAR(warning.routedM3s, warning.routed * m3sPerMm, 5e-5 * warning.routedM3s);
      // The statistics file as its unit switch has it.
      if (inCubicMetres) {
        EXPECT_NEAR(warning.routedM3s, routedMean, 1e-4 * routedMean);
      } else {
        EXPECT_NEAR(warning.routed, routedMean, 1e-4 * routedMean);
      }
      if (warning.kind == Kind::kUnitOrModel) {
        EXPECT_NEAR(warning.unitFactor, 1 / m3sPerMm, 0.006 / m3sPerMm);
        EXPECT_NEAR(warning.modelFactor, warning.routed / warning.observed,
                    0.006 * warning.modelFactor);
      }
    }
  }
}

}  // namespace
}  // namespace quellix

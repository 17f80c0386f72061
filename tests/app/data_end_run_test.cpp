// Runs of the example catchment whose data end before the end date of their control file. The
// step of the last record is the end of the run: its grids of the run's end, its sums, means and
// extremes over the run and its state are those of a run whose control file ends on that step,
// to the byte, and the console says which inputs ended and which had further data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::Day;
using testing::ExampleDay;
using testing::ReadFile;
using testing::TempDir;

// The inputs of the example, in the order of [meteo_names].
const std::vector<std::string> kInputs = {
    "temperature",       "precipitation", "wind_speed",     "air_humidity",    "global_radiation",
    "sunshine_duration", "air_pressure",  "vapor_pressure", "temperature_max", "soil_temperature"};

constexpr int kLastDay = 50;  // of the runs' model time; the data end before it

// The date columns of a record: the station files and the grid list pad month and day to two
// digits, the regression files do not.
std::string RecordDate(Day day, int hour, bool padded) {
  return Printf(padded ? "%d %02d %02d %02d" : "%d %d %d %d", day.year, day.month, day.day, hour);
}

void Rewrite(const fs::path& file, const std::function<std::string(const std::string&)>& change) {
  const std::string text = change(ReadFile(file.string()));
  std::ofstream(file, std::ios::binary) << text;
}

// Where the record of the date begins (the text must hold it).
std::size_t RecordAt(const std::string& text, const std::string& date) {
  const std::size_t at = text.find("\n" + date + " ");
  EXPECT_NE(at, std::string::npos) << date;
  return at == std::string::npos ? text.size() : at + 1;
}

// The file's records end with the one before date.
std::function<void(const fs::path&)> EndBefore(const std::string& file, const std::string& date) {
  return [file, date](const fs::path& catchment) {
    Rewrite(catchment / file,
            [&](const std::string& text) { return text.substr(0, RecordAt(text, date)); });
  };
}

// A record dated 0.0.0 in front of date: the data end there, though records follow.
std::function<void(const fs::path&)> EndMarkBefore(const std::string& file,
                                                   const std::string& date) {
  return [file, date](const fs::path& catchment) {
    Rewrite(catchment / file, [&](const std::string& text) {
      const std::size_t at = RecordAt(text, date);
      const std::string record = text.substr(at, text.find('\n', at) - at);
      return text.substr(0, at) + "0 0 0 0" + record.substr(date.size()) + "\n" + text.substr(at);
    });
  };
}

// The warning after the last step, naming the inputs whose data end (with the files that end,
// when one is not the first station file: files) and those that go on.
std::string DataEndWarning(const std::vector<std::string>& ending,
                           const std::map<std::string, std::string>& files) {
  std::string ended, goingOn;
  for (const std::string& input : kInputs) {
    const bool ends = std::find(ending.begin(), ending.end(), input) != ending.end();
    std::string& list = ends ? ended : goingOn;
    list += (list.empty() ? "" : ", ") + input;
    if (ends && files.count(input) != 0) list += " (" + files.at(input) + ")";
  }
  return "\nWARNING --> the data of " + ended + " end here; the run ends, although " + goingOn +
         " would have further data.\n\n";
}

struct RunOutputs {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> results;  // out/
  std::map<std::string, std::string> state;    // state/
};

class DataEndRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    testing::GenerateExample(source->path() / "daily", {"12", "9"});
    // Hourly steps over 8 days of data.
    testing::GenerateExample(source->path() / "hourly", {"12", "9", "5", "4", "60"});
  }
  static void TearDownTestSuite() {
    delete source;
    source = nullptr;
  }

  // The catchment, changed, run from its first day to day `last`, hour `lastHour`.
  RunOutputs Run(const std::string& kind, const std::function<void(const fs::path&)>& change,
                 int last, int lastHour, const std::string& name) {
    const fs::path catchment = folder.path() / name;
    fs::copy(source->path() / kind, catchment, fs::copy_options::recursive);
    if (change) change(catchment);
    const std::string control = ReadFile((catchment / "catchment.cntrl").string());
    std::ofstream(catchment / "span.cntrl")
        << testing::WithModelTime(control, ExampleDay(1), ExampleDay(last), lastHour);
    const testing::RunResult result = testing::RunProgram({"span.cntrl"}, catchment);
    EXPECT_EQ(result.status, 0) << name << "\n" << result.output;
    return RunOutputs{result.status, result.output, testing::ReadOutputs(catchment, "out"),
                      testing::ReadOutputs(catchment, "state")};
  }

  static TempDir* source;
  TempDir folder;
};
TempDir* DataEndRun::source = nullptr;

TEST_F(DataEndRun, TheLastRecordEndsTheRunAsItsEndDateWould) {
  struct Case {
    std::string name;
    std::string kind;  // of the example: "daily" or "hourly"
    std::function<void(const fs::path&)> change;
    int lastDay;  // and hour of the last record
    int lastHour;
    std::vector<std::string> ending;  // the inputs whose data end
    std::map<std::string, std::string> files = {};  // and the files named with them
  };
  const auto date = [](int day, int hour, bool padded) {
    return RecordDate(ExampleDay(day), hour, padded);
  };
  const std::vector<Case> cases = {
      {"the temperature's station file ends (regression and IDW)", "daily",
       EndBefore("stations/temperature.dat", date(31, 24, true)), 30, 24, {"temperature"}},
      {"the temperature's regression file ends (regression and IDW)", "daily",
       EndBefore("stations/temperature.reg", date(31, 24, false)), 30, 24, {"temperature"},
       {{"temperature", "regression file stations/temperature.reg"}}},
      {"the temperature's station and regression files end on the same day", "daily",
       [&](const fs::path& catchment) {
         EndBefore("stations/temperature.dat", date(31, 24, true))(catchment);
         EndBefore("stations/temperature.reg", date(31, 24, false))(catchment);
       },
       30, 24, {"temperature"},
       {{"temperature", "station file stations/temperature.dat, regression file "
                        "stations/temperature.reg"}}},
      {"the air pressure's regression file ends (regression alone)", "daily",
       EndBefore("stations/air_pressure.reg", date(31, 24, false)), 30, 24, {"air_pressure"},
       {{"air_pressure", "regression file stations/air_pressure.reg"}}},
      {"an end mark in the air pressure's regression file", "daily",
       EndMarkBefore("stations/air_pressure.reg", date(31, 24, false)), 30, 24, {"air_pressure"},
       {{"air_pressure", "regression file stations/air_pressure.reg"}}},
      {"an end mark in the precipitation file, records after it", "daily",
       EndMarkBefore("stations/precipitation.dat", date(31, 24, true)), 30, 24,
       {"precipitation"}},
      {"the soil temperature's grid list ends", "daily",
       EndBefore("grids/soil_temperature.lst", date(31, 24, true)), 30, 24, {"soil_temperature"}},
      {"the second station file of the vapour pressure ends", "daily",
       EndBefore("stations/vapor_pressure_gradient.dat", date(31, 24, true)), 30, 24,
       {"vapor_pressure"},
       {{"vapor_pressure", "second station file stations/vapor_pressure_gradient.dat"}}},
      {"the second station file of the maximum temperature ends (splines)", "daily",
       EndBefore("stations/temperature_max_gradient.dat", date(31, 24, true)), 30, 24,
       {"temperature_max"},
       {{"temperature_max", "second station file stations/temperature_max_gradient.dat"}}},
      {"two inputs end on the same day", "daily",
       [&](const fs::path& catchment) {
         EndBefore("stations/wind_speed.dat", date(31, 24, true))(catchment);
         EndBefore("stations/global_radiation.dat", date(31, 24, true))(catchment);
       },
       30, 24, {"wind_speed", "global_radiation"}},
      {"the wind data end on the first day", "daily",
       EndBefore("stations/wind_speed.dat", date(2, 24, true)), 1, 24, {"wind_speed"}},
      {"hourly steps: the temperature data end in the afternoon", "hourly",
       EndBefore("stations/temperature.dat", date(3, 14, true)), 3, 13, {"temperature"}},
  };
  std::map<std::string, RunOutputs> references;  // the runs that end by their end date
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = c.kind + Printf(" %d %d", c.lastDay, c.lastHour);
    if (references.count(key) == 0) {
      references[key] = Run(c.kind, nullptr, c.lastDay, c.lastHour, "reference " + key);
    }
    const RunOutputs& reference = references[key];
    const bool daily = c.kind == "daily";
    const RunOutputs ended =
        Run(c.kind, c.change, daily ? kLastDay : 6, daily ? 24 : 23, "ended " + c.name);
    if (reference.status != 0 || ended.status != 0) continue;

    // Said once, after the last step, before the tear-down.
    const std::string warning = DataEndWarning(c.ending, c.files);
    const std::size_t at = ended.console.find(warning);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no warning " << warning << "\n" << ended.console;
      continue;
    }
    EXPECT_EQ(ended.console.find(warning, at + 1), std::string::npos);
    EXPECT_LT(at, ended.console.find("free memory ...\n"));
    EXPECT_TRUE(ended.console.ends_with("exitcode 0\n")) << ended.console;
    // Apart from it, the console is that of the run ending on that step.
    EXPECT_EQ(ended.console.substr(0, at) + ended.console.substr(at + warning.size()),
              reference.console);

    EXPECT_GT(reference.state.size(), 15u);
    EXPECT_EQ(reference.state.count("storage.ftz"), 1u);
    EXPECT_GT(reference.results.size(), 40u);
    for (const auto* outputs : {&reference.state, &reference.results}) {
      const auto& other = outputs == &reference.state ? ended.state : ended.results;
      for (const auto& [name, content] : *outputs) {
        const auto found = other.find(name);
        EXPECT_TRUE(found != other.end() && found->second == content) << name;
      }
      EXPECT_EQ(other.size(), outputs->size());
    }
  }
}

}  // namespace
}  // namespace quellix

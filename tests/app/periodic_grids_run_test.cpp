// Periodic standard grids in a run of the example: a periodicity that never reads its grid again,
// and one whose grid no module takes once it is read again, each give one console line at the
// start, and the run goes on; a periodicity that works gives none. The subbasins, the flow-time
// zones and the lake depth are laid out at set-up alone: read again with other values, they
// change no output. The topographic index and the conductivity are converted again when they are
// read again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ExampleDay;
using testing::ReadFile;
using testing::TempDir;

// The example's first step, 1 October 2000 at hour 24, as a re-read file stamps it.
constexpr const char* kFirstStamp = "_2000100124";

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The standard-grid line of the example that begins with start, as the model reads it.
std::string LineOf(const std::string& control, const std::string& start) {
  const std::size_t at = control.find("\n" + start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return "";
  return control.substr(at + 1, control.find('\n', at + 1) - at - 1);
}

std::string Warning(const std::string& grid, const std::string& line, const std::string& reason) {
  return "warning: periodicity of the standard grid " + grid + " (\"" + line + "\"): " + reason +
         "\n";
}

class PeriodicGridsRun : public ::testing::Test {
 protected:
  PeriodicGridsRun() {
    testing::GenerateExample(catchment);
    control = testing::WithModelTime(ReadFile((catchment / "catchment.cntrl").string()),
                                     ExampleDay(1), ExampleDay(3));
  }
  void Write(const std::string& text) {
    std::ofstream(catchment / "catchment.cntrl", std::ios::binary) << text;
  }
  // A copy of grid as the file the first step reads again.
  void Stamp(const std::string& grid, const std::string& from) {
    fs::copy_file(catchment / from, catchment / (grid + kFirstStamp),
                  fs::copy_options::overwrite_existing);
  }
  testing::RunResult Run() { return testing::RunProgram({"catchment.cntrl"}, catchment); }

  TempDir dir;
  fs::path catchment = dir.path() / "catchment";
  std::string control;
};

TEST_F(PeriodicGridsRun, EveryIdlePeriodicityIsNamedOnceAtTheStart) {
  const std::string never = ", so the grid is never read again";
  const std::string unused = "the grid is read again, but no module takes the re-read grid: ";
  // The seven forms that never read their grid again (daily steps), on grids no module needs.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"periodicity = 1 m 1", "the unit \"m\" holds none of the capitals H, D, M and Y" + never},
      {"periodicity = 1 W 1", "the unit \"W\" holds none of the capitals H, D, M and Y" + never},
      {"periodicity = 0 M 1", "N, the number of units, is no whole number above 0" + never},
      {"periodicity = 1 M 40",
       "position 40 lies beyond the 31 days of a month (a unit M counts the days)" + never},
      {"periodicity = x M 1", "N, the number of units, is no whole number above 0" + never},
      {"periodicity 1 M 1", "no \"=\" follows \"periodicity\": N, U and M are not read" + never},
      {"periodicity = 1 D 1",
       "with steps of a day the hour never changes, so a unit D or H counts the first step "
       "alone: the grid is read again at the first step and never after"},
  };
  std::string text = control;
  std::string extra;
  for (std::size_t k = 0; k < forms.size(); ++k) {
    extra += "lake_codes.grd spare" + std::to_string(k + 1) + " 0 " + forms[k].first + "\n";
  }
  Replace(text, "[standard_grids]\n8 ", "[standard_grids]\n" + std::to_string(8 + forms.size()) + " ");
  Replace(text, "[variable_grids]\n", extra + "[variable_grids]\n");
  // The three grids the modules lay out at set-up alone, and a working periodicity (the glacier
  // cells, which the modules classify anew when they are read again).
  for (const char* line : {"zones.grd zonegrid_soilmodel 0 ", "flow_times.grd flow_times 0 ",
                           "max_ponding.grd max_ponding_storage 0 ", "ice_firn.grd ice_firn 0 "}) {
    Replace(text, line, std::string(line) + "periodicity = 1 M 1 ");
  }
  Write(text);
  for (const char* grid : {"zones.grd", "flow_times.grd", "max_ponding.grd", "ice_firn.grd",
                           "lake_codes.grd"}) {
    Stamp(grid, grid);
  }

  const testing::RunResult result = Run();
  ASSERT_EQ(result.status, 0) << result.output;
  // At the set-up where the line is read, or once the modules are built, as the line's reason
  // is known; before the first step.
  std::vector<std::string> expected;
  for (std::size_t k = 0; k + 1 < forms.size(); ++k) {
    const std::string grid = "spare" + std::to_string(k + 1);
    expected.push_back(Warning(grid, LineOf(text, "lake_codes.grd " + grid + " "), forms[k].second));
  }
  expected.push_back(Warning("zonegrid_soilmodel", LineOf(text, "zones.grd zonegrid_soilmodel "),
                             unused + "the soil module lays out its subbasins once at set-up "
                                      "(and the lake model its lakes)"));
  expected.push_back(Warning("flow_times", LineOf(text, "flow_times.grd "),
                             unused + "the soil module lays out its flow-time zones once at "
                                      "set-up"));
  expected.push_back(Warning("max_ponding_storage", LineOf(text, "max_ponding.grd "),
                             unused + "the soil module turns the lake depth into mm once at "
                                      "set-up, and the lake model builds its level/volume table "
                                      "from it then"));
  expected.push_back(Warning("spare7", LineOf(text, "lake_codes.grd spare7 "), forms[6].second));
  std::vector<std::string> named;
  for (const std::string& line : testing::SplitLines(result.output)) {
    if (line.rfind("warning: periodicity", 0) == 0) named.push_back(line + "\n");
  }
  EXPECT_EQ(named, expected);
  const std::size_t firstRead = result.output.find(std::string("ice_firn.grd") + kFirstStamp);
  ASSERT_NE(firstRead, std::string::npos);
  EXPECT_LT(result.output.find(expected.back()), firstRead);
}

// Read again at the first step with other values (a flow time of seconds that puts every cell
// into zone 1, subbasin codes no ranking takes, other lake depths), the three grids change
// no output.
TEST_F(PeriodicGridsRun, ReadAgainTheSubbasinsFlowTimesAndLakeDepthChangeNothing) {
  Write(control);
  const testing::RunResult plain = Run();
  ASSERT_EQ(plain.status, 0) << plain.output;
  const std::map<std::string, std::string> before = testing::ReadOutputs(catchment);
  const std::map<std::string, std::string> stateBefore = testing::ReadOutputs(catchment, "state");

  std::string text = control;
  for (const char* line : {"zones.grd zonegrid_soilmodel 0 ", "flow_times.grd flow_times 0 ",
                           "max_ponding.grd max_ponding_storage 0 "}) {
    Replace(text, line, std::string(line) + "periodicity = 1 M 1 ");
  }
  Write(text);
  Stamp("zones.grd", "lake_codes.grd");
  Stamp("flow_times.grd", "topographic_index.grd");
  Stamp("max_ponding.grd", "topographic_index.grd");
  const testing::RunResult periodic = Run();
  ASSERT_EQ(periodic.status, 0) << periodic.output;
  for (const char* grid : {"zones.grd", "flow_times.grd", "max_ponding.grd"}) {
    EXPECT_NE(periodic.output.find("reading " + std::string(grid) + kFirstStamp),
              std::string::npos)
        << grid;
  }
  EXPECT_EQ(testing::ReadOutputs(catchment), before);
  EXPECT_EQ(testing::ReadOutputs(catchment, "state"), stateBefore);
}

// The soil module reads the topographic index and the conductivity converted in place (into
// its topographic term and into mm per step): read again, at the first step or at a later one,
// they are converted again, so that read again with their own values they change no output.
TEST_F(PeriodicGridsRun, ReadAgainTheTopographicIndexAndConductivityAreConvertedAgain) {
  Write(control);
  const testing::RunResult plain = Run();
  ASSERT_EQ(plain.status, 0) << plain.output;
  const std::map<std::string, std::string> before = testing::ReadOutputs(catchment);
  const std::map<std::string, std::string> stateBefore = testing::ReadOutputs(catchment, "state");
  // The conductivity the plain run derived from the soil table, given as a standard grid.
  fs::copy_file(catchment / "soil.$k", catchment / "conductivity.grd",
                fs::copy_options::overwrite_existing);

  for (const char* day : {"01", "02"}) {
    SCOPED_TRACE(day);
    std::string text = control;
    const std::string periodicity = std::string("periodicity = 1 M ") + (day[1] == '1' ? "1" : "2");
    Replace(text, "topographic_index.grd topographic_faktor 0 ",
            "topographic_index.grd topographic_faktor 0 " + periodicity + " ");
    Replace(text, "[standard_grids]\n8 ", "[standard_grids]\n9 ");
    Replace(text, "[variable_grids]\n",
            "conductivity.grd hydraulic_conductivity 0 " + periodicity + "\n[variable_grids]\n");
    Write(text);
    const std::string stamp = std::string("_200010") + day + "24";
    for (const char* grid : {"topographic_index.grd", "conductivity.grd"}) {
      fs::copy_file(catchment / grid, catchment / (std::string(grid) + stamp),
                    fs::copy_options::overwrite_existing);
    }
    const testing::RunResult periodic = Run();
    ASSERT_EQ(periodic.status, 0) << periodic.output;
    for (const char* grid : {"topographic_index.grd", "conductivity.grd"}) {
      EXPECT_NE(periodic.output.find("reading " + std::string(grid) + stamp), std::string::npos)
          << grid;
    }
    EXPECT_EQ(testing::ReadOutputs(catchment), before);
    EXPECT_EQ(testing::ReadOutputs(catchment, "state"), stateBefore);
  }
}

}  // namespace
}  // namespace quellix

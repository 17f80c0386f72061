// The water balance of the example catchment, every term taken from what the run writes (grids
// summed over the run, state grids at its end, zone statistics, the storage content file, the
// reservoir table), never from a balance line of the model itself.
//
// Vertical part, per subbasin, over the whole run from the initial state the parameters give:
//   precipitation (corrected) + glacier melt = real evapotranspiration + runoff into the routing
//     + what reaches the lakes less their open-water evaporation
//     + change of snow, interception per layer, root zone, inactive soil, unsaturated zone,
//       interflow storage, groundwater (minus the saturation deficit), flow-time queue, the
//       linear stores of direct runoff and delayed base flow, and of the glacier reservoirs.
// The soil column is counted as (minus) its deficits: -(1 - SB) nFK - (1 - SBia) nFKia + SUZ +
// SIF - SDmean, so that the rescaling of the root zone when the roots grow or shrink, which keeps
// the deficits, moves no water.
//
// Routing part, over the steps after the first (the channel state that the warm-up routing
// leaves before the first step is written nowhere; the state after the first step is, by a run of
// one step): runoff into the routing + what reaches the lakes + inflows from outside = outflow
// at the outlet + abstractions leaving the catchment + change of the lakes, the reservoirs and
// the channels' translation buffers and linear stores; and both parts together for the whole
// catchment.
//
// Both for the daily example over a year and for the hourly one over two months, whose direct
// runoff passes flow-time queues of 37 to 62 zones and whose channels are cascades of up to
// eight sub-channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

// The example's step length and the span of its balance run. The sanitizer build runs the model
// many times slower: a month of days and four days of hours there.
struct Example {
  const char* name;
  int minutes;
  int days;
  int Steps() const { return days * (1440 / minutes); }
};
void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }
#if defined(__SANITIZE_ADDRESS__)
constexpr Example kExamples[] = {{"daily", 1440, 30}, {"hourly", 60, 4}};
#else
constexpr Example kExamples[] = {{"daily", 1440, 365}, {"hourly", 60, 61}};
#endif

constexpr float kNodata = -9999;

// ---------------------------------------------------------------------------------------------
// The control file of the balance run: the example's own, with more outputs.

// The first token of the line after the line whose value ends in key (a comment may follow it)
// becomes value.
void SetValueAfter(std::string& text, const std::string& key, const std::string& value) {
  std::size_t at = text.find(key);
  while (at != std::string::npos && at + key.size() < text.size() &&
         text[at + key.size()] != ' ' && text[at + key.size()] != '\n') {
    at = text.find(key, at + 1);
  }
  ASSERT_NE(at, std::string::npos) << key;
  const std::size_t line = text.find('\n', at + 1) + 1;
  std::size_t end = line;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
  text.replace(line, end - line, value);
}

// Write codes: 10 sums the grid over the run, 3 writes it at the end, 13 both.
void AddBalanceOutputs(std::string& text) {
  SetValueAfter(text, "//precipitation.grd", "10");
  SetValueAfter(text, "//etr.grd", "10");
  SetValueAfter(text, "//ice_melt.grd", "10");
  SetValueAfter(text, "//firn_melt.grd", "10");
  for (const char* grid : {"snow_solid", "snow_liquid", "interception_storage", "unsaturated_zone",
                           "interflow_storage", "inactive_moisture", "inactive_capacity",
                           "saturation_deficit"}) {
    SetValueAfter(text, Printf("//%s.grd", grid), "3");
  }
  // The root-zone moisture at the end, and the field capacity it belongs to: a variable grid
  // read from the file the set-up derived it into, written back at the end.
  const std::size_t at = text.find("\n", text.find("soil_storage ")) + 1;
  ASSERT_NE(at, 0u);
  text.replace(at, text.find('\n', at) - at, "3");
  const std::size_t after = text.find('\n', text.find('\n', at) + 1) + 1;
  text.insert(after, "nfk.grd available_soil_moisture 0 0\n3\n1\n");
  const std::size_t count = text.find("[variable_grids]\n") + 17;
  const int grids = std::atoi(text.c_str() + count);
  text.replace(count, text.find('\n', count) - count, std::to_string(grids + 1));
}

// The file a run writes under a name of its control file: the token that ends in "//" + stem,
// its $set symbols replaced by their values; a grid's sum over the run takes the extension
// ".sum".
fs::path Output(const fs::path& run, const std::string& control, const std::string& stem,
                const char* extension = nullptr) {
  const std::size_t at = control.find("//" + stem);
  if (at == std::string::npos) {
    ADD_FAILURE() << stem << " is no file of the control file";
    return run / stem;
  }
  const std::size_t begin = control.find_last_of(" \n", at) + 1;
  std::string name = control.substr(begin, at + 2 + stem.size() - begin);
  const std::regex symbol("\\n\\$set (\\$\\w+) = (\\S+)");
  for (std::sregex_iterator it(control.begin(), control.end(), symbol), none; it != none; ++it) {
    const std::string key = (*it)[1];
    if (name.rfind(key, 0) == 0) name = (*it)[2].str() + name.substr(key.size());
  }
  fs::path path = run / name;
  if (extension != nullptr) path.replace_extension(extension);
  return path;
}

// The same run ending after its first step: the end hour and the three date lines after it
// become the start hour and those after it.
std::string FirstStepOnly(std::string text) {
  auto lines = [&](const std::string& label) {
    const std::size_t at = text.rfind('\n', text.find(label)) + 1;
    std::size_t end = at;
    for (int line = 0; line < 4; ++line) end = text.find('\n', end) + 1;
    return std::pair{at, end};
  };
  const auto [startAt, startEnd] = lines("start hour");
  std::string start = text.substr(startAt, startEnd - startAt);
  start.replace(start.find("start hour"), 10, "end hour");
  const auto [endAt, endEnd] = lines("end hour");
  text.replace(endAt, endEnd - endAt, start);
  return text;
}

// The spring's channel (ZL 1 into TG 2) of the "fall" runs: slow at low flows and on a wide flood
// plain of a small roughness coefficient, fast near bankfull. Its flow times at the table's ends
// differ by less than a step, so it has one sub-channel, whose delay falls by more than the step's
// sub-intervals when the spring jumps from its low to its high discharge, as it does in one step
// of seven. Daily (D = 4) the delay falls from 5 to 0, hourly (D = 1) from 4 to 0.
constexpr double kSpringLow = 0.05, kSpringHigh = 5;  // m3/s
const char* FallingDelayChannel(const Example& example) {
  return example.minutes == 1440
             ? "(k=4 h, kf=8 h, b=4 m, bf=1000 m, d=1.2 m, M=25, Mf=2, I=0.01, L=30000 m, "
               "A=40 km2)"
             : "(k=4 h, kf=8 h, b=4 m, bf=5000 m, d=1.2 m, M=25, Mf=2, I=0.01, L=5000 m, "
               "A=60 km2)";
}
void MakeDelaysFall(std::string& control, const fs::path& catchment, const Example& example) {
  const std::size_t at = control.find("ZL 1 = extern spring.dat");
  ASSERT_NE(at, std::string::npos);
  const std::size_t open = control.find('(', at);
  control.replace(open, control.find(')', open) + 1 - open, FallingDelayChannel(example));
  const fs::path spring = catchment / "spring.dat";
  const std::vector<std::string> lines = SplitLines(ReadFile(spring.string()));
  ASSERT_GT(lines.size(), 2u);
  std::string text = lines[0] + "\n" + lines[1] + "\n";
  // The date of a row, "YYYY MM DD HH ", then the discharge.
  for (std::size_t k = 2; k < lines.size(); ++k) {
    if (lines[k].size() < 14) continue;
    text += lines[k].substr(0, 14) + Printf("%.3f\n", k % 7 == 1 ? kSpringHigh : kSpringLow);
  }
  std::ofstream(spring.string()) << text;
}

// ---------------------------------------------------------------------------------------------
// Readers of the run's outputs.

struct Grid {
  int columns = 0;
  int rows = 0;
  float cellsize = 0;
  std::vector<double> values;  // top row first
};
Grid ReadGrid(const fs::path& path) {
  const auto file = testing::ReadBinaryGridFile(path.string());
  Grid grid;
  if (file.header.size() < 12) {
    ADD_FAILURE() << "no grid " << path;
    return grid;
  }
  grid.columns = static_cast<int>(file.header[0]);
  grid.rows = static_cast<int>(file.header[1]);
  grid.cellsize = file.header[4];
  grid.values.assign(file.values.begin(), file.values.end());
  EXPECT_EQ(grid.values.size(), static_cast<std::size_t>(grid.columns) * grid.rows) << path;
  return grid;
}

// The dated lines of a statistics file (after its three header lines, up to the efficiency
// tables): the date and the values.
struct StatisticsLine {
  int year, month, day, hour;
  std::vector<double> values;
};
std::vector<StatisticsLine> ReadStatistics(const fs::path& path) {
  std::vector<StatisticsLine> result;
  const auto lines = SplitLines(ReadFile(path.string()));
  for (std::size_t l = 3; l < lines.size(); ++l) {
    if (lines[l].rfind("---", 0) == 0) break;
    std::istringstream line(lines[l]);
    StatisticsLine step{};
    line >> step.year >> step.month >> step.day >> step.hour;
    double value = 0;
    while (line >> value) step.values.push_back(value);
    result.push_back(step);
  }
  return result;
}

// The numbers of the lines of a control-file section (the first token of every line).
std::vector<std::string> SectionTokens(const std::string& text, const std::string& section) {
  std::vector<std::string> tokens;
  std::size_t at = text.find("\n" + section + "\n");
  if (at == std::string::npos) return tokens;
  std::istringstream lines(text.substr(at + section.size() + 2));
  std::string line;
  while (std::getline(lines, line) && (line.empty() || line[0] != '[')) {
    std::istringstream first(line);
    std::string token;
    first >> token;
    tokens.push_back(token);
  }
  return tokens;
}

// The rows of subbasin parameters of [soil_model]: the codes with values of their own, then one
// row per parameter; a code without values of its own takes those of the largest listed code
// below it.
struct SoilRows {
  std::vector<int> listed;
  std::vector<std::vector<double>> rows;
  double Of(std::size_t row, int code) const {
    std::size_t column = 0;
    for (std::size_t c = 0; c < listed.size(); ++c) {
      if (listed[c] <= code) column = c;
    }
    return rows[row][column];
  }
};
enum SoilRow { kM, kTkorr, kKkorr, kRecessionQD, kSHmax, kRecessionQI, kRecessionQBB, kAlpha,
               kQBBini, kSUZini, kSDini };
SoilRows ReadSoilRows(const std::string& text) {
  SoilRows soil;
  const std::size_t at = text.rfind("\n", text.find("subbasin codes with values of their own"));
  std::istringstream lines(text.substr(at + 1));
  std::string line;
  std::getline(lines, line);
  std::istringstream codes(line);
  int code = 0;
  while (codes >> code) soil.listed.push_back(code);
  for (int r = 0; r <= kSDini; ++r) {
    std::getline(lines, line);
    std::istringstream values(line);
    std::vector<double> row(soil.listed.size());
    for (double& v : row) values >> v;
    soil.rows.push_back(row);
  }
  return soil;
}

// What the storage content file holds that the balance needs.
struct StorageContent {
  // Soil section, per subbasin in code order.
  std::vector<double> directRecession;  // k_ELS_QD, minutes
  std::vector<double> initialInterflow;  // SUZini, mm
  std::vector<double> initialDeficit;   // SDini, share of nFK
  std::vector<double> queued;           // direct runoff still in the flow-time queue, mm
  // Routing section: per description (TG code), per channel (its local number), its
  // translation buffer (positions 1..) and per sub-channel the outflow of every sub-interval of
  // the last step, the flood-plain share of that outflow and the last position of the
  // sub-channel's block that holds water still to come.
  struct Subchannel {
    std::vector<double> outflow;
    double floodShare = 0;
    int fill = 0;
  };
  struct Channel {
    std::vector<double> buffer;
    std::map<int, Subchannel> subchannels;
  };
  std::map<int, std::map<int, Channel>> channels;
  std::vector<int> descriptionOrder;
  std::map<int, std::vector<double>> reservoirs;  // TG code: volumes, m3
};
StorageContent ReadStorageContent(const fs::path& path) {
  StorageContent content;
  const std::string text = ReadFile(path.string());
  const std::size_t soilAt = text.find("\n[soil_model]\n");
  EXPECT_NE(soilAt, std::string::npos) << path;
  std::istringstream routing(text.substr(0, soilAt));
  std::string line;
  int tg = 0;
  const std::regex head("^(\\d+) \\(routing subbasin with tributaries");
  const std::regex buffer("^0 \\d+ \\(tracer/flow index");
  const std::regex outflow(
      "^(.*)\\(wqtab\\[local tributary (\\d+)\\]\\.Qaus\\[subchannel (\\d+)\\]");
  const std::regex flood(
      "^(\\S+) (\\d+) \\(wqtab\\[local tributary (\\d+)\\]\\.qvzuq\\[subchannel (\\d+)\\]");
  const std::regex reservoir("^(\\S+)\\s+\\(reservoir \\d+\\)");
  std::smatch match;
  // The buffer values stand on the lines after their block's head, up to the sub-channel lines
  // of the channel they belong to.
  std::vector<double> values;
  bool inBuffer = false;
  while (std::getline(routing, line)) {
    if (std::regex_search(line, match, head)) {
      tg = std::stoi(match[1]);
      content.descriptionOrder.push_back(tg);
    } else if (std::regex_search(line, match, buffer)) {
      values.clear();
      inBuffer = true;
    } else if (std::regex_search(line, match, outflow)) {
      auto& channel = content.channels[tg][std::stoi(match[2])];
      if (inBuffer) channel.buffer = values;
      inBuffer = false;
      auto& subchannel = channel.subchannels[std::stoi(match[3])];
      subchannel.outflow.clear();
      std::istringstream numbers(match[1].str());
      double v = 0;
      while (numbers >> v) subchannel.outflow.push_back(v);
    } else if (std::regex_search(line, match, flood)) {
      auto& subchannel = content.channels[tg][std::stoi(match[3])].subchannels[std::stoi(match[4])];
      subchannel.floodShare = std::stod(match[1]);
      subchannel.fill = std::stoi(match[2]);
    } else if (std::regex_search(line, match, reservoir)) {
      content.reservoirs[tg].push_back(std::stod(match[1]));
    } else if (inBuffer) {
      std::istringstream numbers(line);
      double v = 0;
      while (numbers >> v) values.push_back(v);
    }
  }

  std::istringstream soil(text.substr(soilAt + 14));
  std::getline(soil, line);  // the number of subbasins
  const int count = std::atoi(line.c_str());
  auto row = [&](std::vector<double>& into) {
    std::getline(soil, line);
    std::istringstream values(line);
    into.assign(static_cast<std::size_t>(count), 0);
    for (double& v : into) values >> v;
  };
  std::vector<double> skipped;
  row(skipped);  // codes
  for (int r = 0; r < 3; ++r) row(skipped);  // m, Tkorr, Kkorr
  row(content.directRecession);
  row(skipped);  // SHmax
  row(skipped);  // interflow recession factor
  row(content.initialInterflow);
  row(content.initialDeficit);
  for (int r = 0; r < 3; ++r) row(skipped);  // Pgrenz, Rrueck, QDsnow
  for (int i = 0; i < count; ++i) {
    std::getline(soil, line);
    int zone = 0, elements = 0;
    std::sscanf(line.c_str(), "%d %d", &zone, &elements);
    double pending = 0, weight = 0;
    for (int k = 1; k <= elements; ++k) {
      std::getline(soil, line);
      double n = 0, sx = 0, code = 0, rel = 0, weights = 0;
      std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &n, &sx, &code, &rel, &weights);
      // Element 1 left the subbasin in the last step and carries the weight of all its cells.
      if (k == 1) weight = weights;
      if (k > 1) pending += sx;
    }
    content.queued.push_back(weight > 0 ? pending / weight : 0);
    std::getline(soil, line);  // QDd
  }
  return content;
}

// A linear store whose outflow is q = e q' + (1 - e) input holds q e / (1 - e).
double LinearStore(double outflow, double e) { return outflow * e / (1 - e); }

// ---------------------------------------------------------------------------------------------
// The runs: the whole run with the balance outputs, and its first step alone.

class CatchmentWaterBalance : public ::testing::TestWithParam<Example> {
 protected:
  static void SetUpTestSuite() { folder = new TempDir; }
  // Generates and runs each named run of the example once per test program: "whole" (the
  // whole run), "first" (its first step), "fall" and "fall_first" (the same with the spring's
  // channel of falling delays). The set-up derives the field capacity of the root
  // zone into soil.$fk for the date the run starts; the balance runs read it back as a given
  // grid, so that it is written at their end.
  void Prepare(std::initializer_list<const char*> runs) {
    const Example& example = GetParam();
    const fs::path examplePath = folder->path() / example.name;
    for (const char* run : runs) {
      const std::string name = example.name + std::string("/") + run;
      if (results.count(name) != 0) continue;
      const fs::path catchment = examplePath / run;
      fs::create_directories(examplePath);
      testing::ChildProcess generator(
          QUELLIX_GENERATOR,
          {catchment.string(), "40", "30", "8", std::to_string(example.days),
           std::to_string(example.minutes)},
          examplePath);
      ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
      const std::string control = ReadFile((catchment / "catchment.cntrl").string());
      const fs::path capacity = examplePath / "soil.$fk";
      if (!fs::exists(capacity)) {
        std::ofstream((catchment / "derive.cntrl").string()) << FirstStepOnly(control);
        const auto derive = testing::RunProgram({"derive.cntrl"}, catchment);
        ASSERT_EQ(derive.status, 0) << derive.output;
        fs::copy_file(catchment / "soil.$fk", capacity);
      }
      for (const char* copy : {"nfk_start.grd", "nfk.grd"}) {
        fs::copy_file(capacity, catchment / copy, fs::copy_options::overwrite_existing);
      }
      std::string text = control;
      AddBalanceOutputs(text);
      if (std::string(run).starts_with("fall")) {
        ASSERT_NO_FATAL_FAILURE(MakeDelaysFall(text, catchment, example));
      }
      if (name.ends_with("first")) text = FirstStepOnly(text);
      std::ofstream((catchment / "balance.cntrl").string()) << text;
      results[name] = testing::RunProgram({"balance.cntrl"}, catchment);
      ASSERT_EQ(results[name].status, 0) << results[name].output;
    }
  }
  static void TearDownTestSuite() { delete folder; }
  fs::path Path(const std::string& run, const std::string& name) const {
    return folder->path() / GetParam().name / run / name;
  }

  static TempDir* folder;
  static std::map<std::string, testing::RunResult> results;
};
TempDir* CatchmentWaterBalance::folder = nullptr;
std::map<std::string, testing::RunResult> CatchmentWaterBalance::results;

// The terms of one subbasin, mm over the subbasin.
struct VerticalTerms {
  double precipitation = 0, glacierMelt = 0, evapotranspiration = 0, runoff = 0;
  // Storages at the end of the span less those at its start.
  double snow = 0, interception1 = 0, interception2 = 0, rootZone = 0, inactiveSoil = 0,
         unsaturated = 0, interflowStorage = 0, groundwater = 0, queue = 0, directStore = 0,
         delayedStore = 0, glacierReservoirs = 0;
  // Snow-cover outflow of firn cells, which the snow module passes on as firn melt.
  double firnSnowOutflow = 0;
  // What reaches the lakes of the subbasin from above, less their open-water evaporation.
  double ontoLakes = 0;
  double Gap() const {
    return precipitation + glacierMelt - firnSnowOutflow - evapotranspiration - runoff - ontoLakes - snow -
           interception1 - interception2 - rootZone - inactiveSoil - unsaturated -
           interflowStorage - groundwater - queue - directStore - delayedStore -
           glacierReservoirs;
  }
};


// The rows of a reservoir's (or lake's) output file: volumes and the water it took from above
// and gave to the air, m3 per step.
struct ReservoirFile {
  int number = 0;
  bool lake = false;
  struct Row {
    double precipitation = 0, evaporation = 0;
  };
  std::vector<Row> rows;
};
std::vector<ReservoirFile> ReservoirFiles(const fs::path& run, const std::string& control) {
  std::vector<ReservoirFile> files;
  const bool lakes = SectionTokens(control, "[lake_model]").size() > 0 &&
                     SectionTokens(control, "[lake_model]")[0] == "1";
  const std::regex element("SP\\s+(\\d+)\\s*\\(file\\s*=\\s*\\$out//(\\S+)");
  for (std::sregex_iterator it(control.begin(), control.end(), element), none; it != none; ++it) {
    ReservoirFile file;
    file.number = std::stoi((*it)[1]);
    file.lake = lakes;
    const auto lines = SplitLines(ReadFile(Output(run, control, (*it)[2]).string()));
    std::vector<std::string> header;
    std::size_t precipitation = 0, evaporation = 0;
    for (const std::string& line : lines) {
      std::istringstream values(line);
      std::vector<std::string> cells;
      std::string cell;
      while (values >> cell) cells.push_back(cell);
      if (cells.empty()) continue;
      if (cells[0] == "YY") {
        for (std::size_t c = 0; c < cells.size(); ++c) {
          if (cells[c] == "PREC[m3]") precipitation = c;
          if (cells[c] == "ETR[m3]") evaporation = c;
        }
        continue;
      }
      if (precipitation == 0 || cells.size() <= std::max(precipitation, evaporation)) continue;
      file.rows.push_back({std::stod(cells[precipitation]), std::stod(cells[evaporation])});
    }
    files.push_back(file);
  }
  return files;
}

// The relative soil moisture: the variable grid soil_storage, its file the first token of its
// line.
fs::path SoilStoragePath(const fs::path& run, const std::string& control) {
  const std::size_t at = control.find(" soil_storage ");
  const std::size_t begin = control.rfind('\n', at) + 1;
  const std::string name = control.substr(begin, at - begin);
  const std::size_t slash = name.find("//");
  if (slash == std::string::npos) return run / name;
  return Output(run, control, name.substr(slash + 2));
}

class Catchment {
 public:
  explicit Catchment(const fs::path& folder) : folder_(folder) {
    zones_ = ReadGrid(folder / "zones.grd");
    weights_ = ReadGrid(folder / "zones.$rca");
    iceFirn_ = ReadGrid(folder / "ice_firn.grd");
    if (fs::exists(folder / "lake_codes.grd")) lakes_ = ReadGrid(folder / "lake_codes.grd");
    for (const double z : zones_.values) {
      if (z != kNodata) codes_.push_back(static_cast<int>(z));
    }
    std::sort(codes_.begin(), codes_.end());
    codes_.erase(std::unique(codes_.begin(), codes_.end()), codes_.end());
  }
  const std::vector<int>& codes() const { return codes_; }
  std::size_t IndexOf(double zone) const {
    return static_cast<std::size_t>(
        std::lower_bound(codes_.begin(), codes_.end(), static_cast<int>(zone)) - codes_.begin());
  }
  bool Glacier(std::size_t cell) const {
    return iceFirn_.values[cell] == 1 || iceFirn_.values[cell] == 2;
  }
  // A lake cell: lake code above 0 (with the lake model on, as in the example).
  int LakeOf(std::size_t cell) const {
    return lakes_.values.empty() ? 0 : static_cast<int>(std::trunc(lakes_.values[cell]));
  }
  bool Soil(std::size_t cell) const { return !Glacier(cell) && LakeOf(cell) <= 0; }
  bool HasLake(int lake) const {
    for (std::size_t c = 0; c < zones_.values.size(); ++c) {
      if (zones_.values[c] != kNodata && LakeOf(c) == lake) return true;
    }
    return false;
  }
  // The subbasin of the cells of a lake.
  std::size_t SubbasinOfLake(int lake) const {
    for (std::size_t c = 0; c < zones_.values.size(); ++c) {
      if (zones_.values[c] != kNodata && LakeOf(c) == lake) return IndexOf(zones_.values[c]);
    }
    ADD_FAILURE() << "no cell of lake " << lake;
    return 0;
  }
  bool GlacierSubbasin(std::size_t z) const {
    for (std::size_t c = 0; c < zones_.values.size(); ++c) {
      if (zones_.values[c] != kNodata && IndexOf(zones_.values[c]) == z && Glacier(c)) return true;
    }
    return false;
  }
  // Weighted subbasin means of a per-cell value (the statistics' weights), over the cells that
  // take is true for.
  template <typename Value, typename Take>
  std::vector<double> Means(Value value, Take take) const {
    std::vector<double> sums(codes_.size(), 0), weights(codes_.size(), 0);
    for (std::size_t c = 0; c < zones_.values.size(); ++c) {
      if (zones_.values[c] == kNodata) continue;
      const std::size_t z = IndexOf(zones_.values[c]);
      weights[z] += weights_.values[c];
      if (take(c)) sums[z] += weights_.values[c] * value(c);
    }
    for (std::size_t z = 0; z < sums.size(); ++z) sums[z] /= weights[z];
    return sums;
  }
  std::vector<double> Means(const std::string& grid) const {
    const Grid g = ReadGrid(folder_ / grid);
    return Means([&](std::size_t c) { return g.values[c]; }, [](std::size_t) { return true; });
  }
  double CellArea() const { return zones_.cellsize * static_cast<double>(zones_.cellsize); }
  std::vector<double> Areas() const {  // m2
    std::vector<double> areas(codes_.size(), 0);
    for (const double z : zones_.values) {
      if (z != kNodata) areas[IndexOf(z)] += CellArea();
    }
    return areas;
  }
  const Grid& iceFirn() const { return iceFirn_; }

 private:
  fs::path folder_;
  Grid zones_, weights_, iceFirn_, lakes_;
  std::vector<int> codes_;
};

// Three linear reservoirs per glacier subbasin take the step's ice melt, firn melt and
// snow-cover outflow; their sum is the subbasin's runoff.
struct GlacierReservoirs {
  double recession[3];
  double outflow[3];
  double Store() const {
    double store = 0;
    for (int r = 0; r < 3; ++r) store += LinearStore(outflow[r], std::exp(-1 / recession[r]));
    return store;
  }
};

// Everything the run folder says about its end, with the sums of the run.
struct EndOfRun {
  std::vector<double> precipitation, evapotranspiration, glacierMelt, firnSnowOutflow, runoff,
      ontoLakes;
  std::vector<double> snow, interception1, interception2, rootZone, inactiveSoil, unsaturated,
      interflowStorage, deficit, queue, directStore, delayedStore, glacierStore;
};

EndOfRun ReadEndOfRun(const Catchment& catchment, const fs::path& run, const std::string& control,
                      int steps) {
  EndOfRun end;
  const auto all = [](std::size_t) { return true; };
  end.precipitation = catchment.Means(Output(run, control, "precipitation.grd", ".sum"));
  end.evapotranspiration = catchment.Means(Output(run, control, "etr.grd", ".sum"));
  {
    const Grid ice = ReadGrid(Output(run, control, "ice_melt.grd", ".sum"));
    const Grid firn = ReadGrid(Output(run, control, "firn_melt.grd", ".sum"));
    end.glacierMelt = catchment.Means(
        [&](std::size_t c) { return ice.values[c] + firn.values[c]; },
        [&](std::size_t c) { return catchment.Glacier(c); });
  }
  // Snow at the end of the last step: the solid storage written for the end of the run is the
  // one the snow evaporation of the last step left.
  const Grid solid = ReadGrid(Output(run, control, "snow_solid.grd"));
  const Grid liquid = ReadGrid(Output(run, control, "snow_liquid.grd"));
  const auto snowOf = [&](std::size_t c) { return solid.values[c] + liquid.values[c]; };
  end.snow = catchment.Means(snowOf, all);
  {
    // The snow cover of a firn cell leaves it as firn melt: what fell on it, less what
    // evaporated and what it still holds.
    const Grid p = ReadGrid(Output(run, control, "precipitation.grd", ".sum"));
    const Grid et = ReadGrid(Output(run, control, "etr.grd", ".sum"));
    end.firnSnowOutflow = catchment.Means(
        [&](std::size_t c) { return p.values[c] - et.values[c] - snowOf(c); },
        [&](std::size_t c) { return catchment.iceFirn().values[c] == 2; });
  }
  const Grid layer1 = ReadGrid(Output(run, control, "interception_storage.grd").replace_filename("interception_storage_Layer_1.grd"));
  const Grid layer2 = ReadGrid(Output(run, control, "interception_storage.grd").replace_filename("interception_storage_Layer_2.grd"));
  end.interception1 = catchment.Means([&](std::size_t c) { return layer1.values[c]; }, all);
  end.interception2 = catchment.Means([&](std::size_t c) { return layer2.values[c]; }, all);

  const Grid moisture = ReadGrid(SoilStoragePath(run, control));
  const Grid capacity = ReadGrid(run / "nfk.grd");
  const Grid inactiveMoisture = ReadGrid(Output(run, control, "inactive_moisture.grd"));
  const Grid inactiveCapacity = ReadGrid(Output(run, control, "inactive_capacity.grd"));
  const Grid unsaturated = ReadGrid(Output(run, control, "unsaturated_zone.grd"));
  const Grid interflow = ReadGrid(Output(run, control, "interflow_storage.grd"));
  const auto soil = [&](std::size_t c) { return catchment.Soil(c); };
  end.rootZone = catchment.Means(
      [&](std::size_t c) { return -(1 - moisture.values[c]) * capacity.values[c]; }, soil);
  end.inactiveSoil = catchment.Means(
      [&](std::size_t c) {
        return -(1 - inactiveMoisture.values[c]) * inactiveCapacity.values[c];
      },
      soil);
  end.unsaturated = catchment.Means([&](std::size_t c) { return unsaturated.values[c]; }, soil);
  end.interflowStorage =
      catchment.Means([&](std::size_t c) { return interflow.values[c]; }, soil);

  const auto total = ReadStatistics(Output(run, control, "total_runoff.sta"));
  const auto deficit = ReadStatistics(Output(run, control, "saturation_deficit.sta"));
  const auto direct = ReadStatistics(Output(run, control, "direct_runoff.sta"));
  const auto delayed = ReadStatistics(Output(run, control, "delayed_base_flow.sta"));
  EXPECT_EQ(total.size(), static_cast<std::size_t>(steps));
  const std::size_t n = catchment.codes().size();
  end.runoff.assign(n, 0);
  for (const auto& step : total) {
    for (std::size_t z = 0; z < n; ++z) end.runoff[z] += step.values[z];
  }
  end.ontoLakes.assign(n, 0);
  for (const ReservoirFile& lake : ReservoirFiles(run, control)) {
    if (!lake.lake || !catchment.HasLake(lake.number)) continue;
    const std::size_t z = catchment.SubbasinOfLake(lake.number);
    for (const auto& row : lake.rows) {
      end.ontoLakes[z] += (row.precipitation - row.evaporation) / catchment.Areas()[z] * 1e3;
    }
  }
  const StorageContent storage = ReadStorageContent(Output(run, control, "storage.ftz"));
  const SoilRows rows = ReadSoilRows(control);
  const double dt = std::stod(SectionTokens(control, "[soil_model]")[1]);  // minutes
  end.deficit.assign(n, 0);
  end.queue.assign(n, 0);
  end.directStore.assign(n, 0);
  end.delayedStore.assign(n, 0);
  for (std::size_t z = 0; z < n; ++z) {
    end.deficit[z] = deficit.back().values[z];
    end.queue[z] = storage.queued[z];
    end.directStore[z] =
        LinearStore(direct.back().values[z], std::exp(-dt / storage.directRecession[z]));
    const double e = std::exp(-dt / (rows.Of(kRecessionQBB, catchment.codes()[z]) * 60));
    end.delayedStore[z] = LinearStore(delayed.back().values[z], e);
  }

  // The glacier reservoirs, run from the statistics of their three inputs; their sum must be
  // the glacier runoff of every step.
  const auto ice = ReadStatistics(Output(run, control, "ice_melt.sta"));
  const auto firn = ReadStatistics(Output(run, control, "firn_melt.sta"));
  const auto outflow = ReadStatistics(Output(run, control, "snow_outflow.sta"));
  const auto glacierRunoff = ReadStatistics(Output(run, control, "glacier_runoff.sta"));
  const std::vector<std::string> glacier = SectionTokens(control, "[ice_firn]");
  end.glacierStore.assign(n, 0);
  for (std::size_t z = 0; z < n; ++z) {
    if (!catchment.GlacierSubbasin(z)) continue;
    GlacierReservoirs reservoirs{};
    for (int r = 0; r < 3; ++r) {
      reservoirs.recession[r] = std::stod(glacier[9 + r]);
      reservoirs.outflow[r] = std::stod(glacier[12 + r]);
    }
    for (std::size_t s = 0; s < glacierRunoff.size(); ++s) {
      const double input[3] = {ice[s].values[z], firn[s].values[z], outflow[s].values[z]};
      double sum = 0;
      for (int r = 0; r < 3; ++r) {
        const double e = std::exp(-1 / reservoirs.recession[r]);
        reservoirs.outflow[r] = reservoirs.outflow[r] * e + (1 - e) * input[r];
        sum += reservoirs.outflow[r];
      }
      // Inputs and runoff are printed with four decimals.
      EXPECT_NEAR(sum, glacierRunoff[s].values[z], 3e-4) << "glacier reservoirs, step " << s;
      EXPECT_NEAR(total[s].values[z], glacierRunoff[s].values[z], 1e-4) << "step " << s;
    }
    end.glacierStore[z] = reservoirs.Store();
  }
  return end;
}

// The storages the run starts from: empty snow cover, interception storages and flow-time
// queues, and the soil state the parameters give.
EndOfRun InitialState(const Catchment& catchment, const fs::path& run, const std::string& control) {
  EndOfRun start;
  const std::size_t n = catchment.codes().size();
  for (auto* v : {&start.precipitation, &start.evapotranspiration, &start.glacierMelt,
                  &start.firnSnowOutflow, &start.runoff, &start.ontoLakes, &start.snow,
                  &start.interception1,
                  &start.interception2, &start.inactiveSoil, &start.unsaturated, &start.queue,
                  &start.directStore}) {
    v->assign(n, 0);
  }
  const SoilRows rows = ReadSoilRows(control);
  const StorageContent storage = ReadStorageContent(Output(run, control, "storage.ftz"));
  // The grouping of the parameter rows is the one the soil module read.
  for (std::size_t z = 0; z < n; ++z) {
    EXPECT_FLOAT_EQ(rows.Of(kSUZini, catchment.codes()[z]), storage.initialInterflow[z]) << z;
    EXPECT_FLOAT_EQ(rows.Of(kSDini, catchment.codes()[z]), storage.initialDeficit[z]) << z;
  }
  // The relative soil moisture starts at the value its variable grid is created with.
  std::istringstream grid(control.substr(control.find("soil_storage ")));
  std::string name;
  double fill = 0, moisture = 0;
  grid >> name >> fill >> moisture;
  const Grid capacity = ReadGrid(run / "nfk_start.grd");
  const auto soil = [&](std::size_t c) { return catchment.Soil(c); };
  const auto all = [](std::size_t) { return true; };
  start.rootZone =
      catchment.Means([&](std::size_t c) { return -(1 - moisture) * capacity.values[c]; }, soil);
  const auto zones = ReadGrid(run / "zones.grd");
  const auto codeOf = [&](std::size_t c) { return static_cast<int>(zones.values[c]); };
  start.interflowStorage =
      catchment.Means([&](std::size_t c) { return rows.Of(kSUZini, codeOf(c)); }, soil);
  start.deficit = catchment.Means(
      [&](std::size_t c) { return rows.Of(kSDini, codeOf(c)) * capacity.values[c]; }, all);
  const double dt = std::stod(SectionTokens(control, "[soil_model]")[1]);
  start.delayedStore.assign(n, 0);
  start.glacierStore.assign(n, 0);
  const std::vector<std::string> glacier = SectionTokens(control, "[ice_firn]");
  for (std::size_t z = 0; z < n; ++z) {
    const int code = catchment.codes()[z];
    const double e = std::exp(-dt / (rows.Of(kRecessionQBB, code) * 60));
    start.delayedStore[z] = LinearStore(rows.Of(kQBBini, code), e);
    if (!catchment.GlacierSubbasin(z)) continue;
    GlacierReservoirs reservoirs{};
    for (int r = 0; r < 3; ++r) {
      reservoirs.recession[r] = std::stod(glacier[9 + r]);
      reservoirs.outflow[r] = std::stod(glacier[12 + r]);
    }
    start.glacierStore[z] = reservoirs.Store();
  }
  return start;
}

std::vector<VerticalTerms> Balance(const Catchment& catchment, const EndOfRun& from,
                                   const EndOfRun& to) {
  std::vector<VerticalTerms> terms(catchment.codes().size());
  for (std::size_t z = 0; z < terms.size(); ++z) {
    VerticalTerms& t = terms[z];
    const bool glacier = catchment.GlacierSubbasin(z);
    t.precipitation = to.precipitation[z] - from.precipitation[z];
    t.glacierMelt = to.glacierMelt[z] - from.glacierMelt[z];
    t.firnSnowOutflow = to.firnSnowOutflow[z] - from.firnSnowOutflow[z];
    t.evapotranspiration = to.evapotranspiration[z] - from.evapotranspiration[z];
    t.runoff = to.runoff[z] - from.runoff[z];
    t.ontoLakes = to.ontoLakes[z] - from.ontoLakes[z];
    t.snow = to.snow[z] - from.snow[z];
    t.interception1 = to.interception1[z] - from.interception1[z];
    t.interception2 = to.interception2[z] - from.interception2[z];
    t.glacierReservoirs = to.glacierStore[z] - from.glacierStore[z];
    // A glacier subbasin has no soil: its runoff is the glacier reservoirs'.
    if (glacier) continue;
    t.rootZone = to.rootZone[z] - from.rootZone[z];
    t.inactiveSoil = to.inactiveSoil[z] - from.inactiveSoil[z];
    t.unsaturated = to.unsaturated[z] - from.unsaturated[z];
    t.interflowStorage = to.interflowStorage[z] - from.interflowStorage[z];
    t.groundwater = -(to.deficit[z] - from.deficit[z]);
    t.queue = to.queue[z] - from.queue[z];
    t.directStore = to.directStore[z] - from.directStore[z];
    t.delayedStore = to.delayedStore[z] - from.delayedStore[z];
  }
  return terms;
}

std::string Table(const Catchment& catchment, const std::vector<VerticalTerms>& terms,
                  const std::vector<double>& areas) {
  struct Row {
    const char* label;
    double VerticalTerms::*term;
  };
  const Row rows[] = {
      {"precipitation (corrected)", &VerticalTerms::precipitation},
      {"+ ice and firn melt", &VerticalTerms::glacierMelt},
      {"- of it snow outflow of firn", &VerticalTerms::firnSnowOutflow},
      {"real evapotranspiration", &VerticalTerms::evapotranspiration},
      {"runoff into the routing", &VerticalTerms::runoff},
      {"onto lakes, less their evap.", &VerticalTerms::ontoLakes},
      {"d snow (solid + liquid)", &VerticalTerms::snow},
      {"d interception, layer 1", &VerticalTerms::interception1},
      {"d interception, layer 2", &VerticalTerms::interception2},
      {"d root zone", &VerticalTerms::rootZone},
      {"d inactive soil", &VerticalTerms::inactiveSoil},
      {"d unsaturated zone", &VerticalTerms::unsaturated},
      {"d interflow storage", &VerticalTerms::interflowStorage},
      {"d groundwater (-deficit)", &VerticalTerms::groundwater},
      {"d flow-time queue", &VerticalTerms::queue},
      {"d direct-runoff store", &VerticalTerms::directStore},
      {"d delayed base-flow store", &VerticalTerms::delayedStore},
      {"d glacier reservoirs", &VerticalTerms::glacierReservoirs},
  };
  double total = 0;
  for (const double a : areas) total += a;
  std::string text = Printf("%-28s", "term, mm");
  for (const int code : catchment.codes()) text += Printf("%12s", Printf("subbasin %d", code).c_str());
  text += Printf("%12s\n", "catchment");
  auto line = [&](const char* label, auto value) {
    text += Printf("%-28s", label);
    double whole = 0;
    for (std::size_t z = 0; z < terms.size(); ++z) {
      text += Printf("%12.4f", value(terms[z]));
      whole += value(terms[z]) * areas[z] / total;
    }
    text += Printf("%12.4f\n", whole);
  };
  for (const Row& row : rows) {
    line(row.label, [&](const VerticalTerms& t) { return t.*row.term; });
  }
  line("gap (in - out - storage)", [](const VerticalTerms& t) { return t.Gap(); });
  return text;
}

// Float storages of up to ~1e3 mm keep ~1e-4 mm (24-bit mantissa, 6e-8 of the value); the
// model rounds each store to a float a few times per step, so over a year of steps a store of a
// cell can drift by at most ~365 x 10 x 3e-5 mm = 0.1 mm, but the drifts of the ~200 cells of a
// subbasin are rounding errors of both signs and average out in its mean to ~1e-4 mm. The
// statistics the runoff is summed from print five decimals: 365 x 5e-6 = 2e-3 mm at the worst.
// The run-sum grids are floats of ~3e3 mm: 2e-4 mm. Together: 5e-3 mm per subbasin over the
// 365 steps of the daily year. Every term rounds once a step, so the bound grows with the steps:
// 2e-2 mm for the 1464 of the hourly two months.
double StepsOver365(const Example& example) { return std::max(example.Steps(), 365) / 365.0; }
double VerticalTolerance(const Example& example) { return 5e-3 * StepsOver365(example); }  // mm

TEST_P(CatchmentWaterBalance, VerticalBalanceOfEverySubbasinOverTheWholeRun) {
  const Example& example = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare({"whole"}));
  const fs::path run = Path("whole", "");
  const std::string control = ReadFile(Path("whole", "balance.cntrl").string());
  const Catchment catchment(run);
  const EndOfRun start = InitialState(catchment, run, control);
  const EndOfRun end = ReadEndOfRun(catchment, run, control, example.Steps());
  const auto terms = Balance(catchment, start, end);
  const auto areas = catchment.Areas();
  std::cout << "water balance of the " << example.name << " example catchment, " << example.days
            << " days\n"
            << Table(catchment, terms, areas);
  const double tolerance = VerticalTolerance(example);
  double total = 0, gap = 0;
  for (std::size_t z = 0; z < terms.size(); ++z) {
    EXPECT_NEAR(terms[z].Gap(), 0, tolerance) << "subbasin " << catchment.codes()[z];
    total += areas[z];
    gap += terms[z].Gap() * areas[z];
  }
  EXPECT_NEAR(gap / total, 0, tolerance);
  // Every term is there: over the year, and over the two months of hours, the example rains and
  // snows, evaporates, melts its glacier, fills its lake and ends with direct runoff on its way.
  if (example.days < 60) return;
  EXPECT_GT(terms[0].precipitation, 100);
  EXPECT_GT(terms[0].evapotranspiration, 50);
  EXPECT_GT(terms.back().glacierMelt, 10);
  EXPECT_GT(terms[0].runoff, 100);
  double lakes = 0;
  for (const VerticalTerms& t : terms) lakes = std::max(lakes, t.ontoLakes);
  EXPECT_GT(lakes, 10);
  EXPECT_GT(*std::max_element(end.queue.begin(), end.queue.end()), 0);
}

// ---------------------------------------------------------------------------------------------
// The routing part.

// A channel of a routing description: its storage constants (h) and the area (km2) its flow in
// mm refers to; an extern inflow also its table and column.
struct RoutedChannel {
  double main = 0, flood = 0, area = 0;
  std::string inflowTable;  // an extern inflow's table and column
  int inflowColumn = 0;
  double constantInflow = 0;  // m3/s
  bool intern = false;        // fed by an abstraction of another description
  std::vector<int> sources;  // subbasin codes whose routed flow enters (none for an inflow)
};
struct RoutingDescription {
  int tg = 0;
  double area = 0;  // km2
  std::vector<RoutedChannel> channels;  // OL, then SUMTRIB, then inflow channels
  std::vector<std::string> abstractionFiles;  // extern abstractions: water leaving the catchment
  bool internAbstraction = false;
};

double Parameter(const std::string& text, const std::string& name) {
  std::smatch match;
  const std::regex value("(^|[ (,])" + name + "=([0-9.eE+-]+)");
  if (!std::regex_search(text, match, value)) {
    ADD_FAILURE() << name << " in " << text;
    return 0;
  }
  return std::stod(match[2]);
}

std::vector<RoutingDescription> ReadDescriptions(const std::string& control) {
  std::vector<RoutingDescription> descriptions;
  const std::size_t begin = control.find("\nTG ", control.find("[routing_model]"));
  const std::size_t end = control.find("end of the routing descriptions", begin);
  std::istringstream lines(control.substr(begin + 1, end - begin - 1));
  std::string line;
  std::vector<RoutedChannel> ol, sumtrib, inflows;
  auto close = [&] {
    if (descriptions.empty()) return;
    auto& channels = descriptions.back().channels;
    for (auto* group : {&ol, &sumtrib, &inflows}) {
      channels.insert(channels.end(), group->begin(), group->end());
      group->clear();
    }
  };
  const std::regex tg("^\\s*TG\\s+(\\d+)\\s+A=([0-9.]+)");
  const std::regex olChannel("OL\\s+(\\d+)\\s*\\(([^)]*)\\)");
  const std::regex sumtribChannel("SUMTRIB\\s+([0-9&\\s]+?)\\s*\\(([^)]*)\\)");
  const std::regex inflow("ZL\\s+\\d+\\s*=\\s*(\\w+)([^(]*)\\(([^)]*)\\)");
  const std::regex abstraction("AL\\s+\\d+\\s*=\\s*(\\w+)\\s+(\\S+)");
  std::smatch match;
  auto channelOf = [](const std::string& values) {
    RoutedChannel c;
    c.main = Parameter(values, "k");
    c.flood = Parameter(values, "kf");
    c.area = Parameter(values, "A");
    return c;
  };
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, tg)) {
      close();
      RoutingDescription d;
      d.tg = std::stoi(match[1]);
      d.area = std::stod(match[2]);
      descriptions.push_back(d);
    }
    if (std::regex_search(line, match, olChannel)) {
      RoutedChannel c = channelOf(match[2]);
      c.sources = {std::stoi(match[1])};
      ol.push_back(c);
    }
    if (std::regex_search(line, match, sumtribChannel)) {
      RoutedChannel c = channelOf(match[2]);
      std::string codes = match[1];
      std::replace(codes.begin(), codes.end(), '&', ' ');
      std::istringstream list(codes);
      int code = 0;
      while (list >> code) c.sources.push_back(code);
      sumtrib.push_back(c);
    }
    if (std::regex_search(line, match, inflow)) {
      RoutedChannel c = channelOf(match[3]);
      std::istringstream values(match[2].str());
      if (match[1] == "extern") {
        values >> c.inflowTable >> c.inflowColumn;
      } else if (match[1] == "constant") {
        values >> c.constantInflow;
      } else {
        EXPECT_EQ(match[1], "intern") << line;
        c.intern = true;
      }
      inflows.push_back(c);
    }
    if (std::regex_search(line, match, abstraction)) {
      if (match[1] == "extern") {
        const std::string file = match[2];
        descriptions.back().abstractionFiles.push_back(file.substr(file.find("//") + 2));
      } else {
        EXPECT_EQ(match[1], "intern") << line;
        descriptions.back().internAbstraction = true;
      }
    }
  }
  close();
  return descriptions;
}

// The water of a description's channels (m3) in the state of a storage content file. A channel
// of n sub-channels has a translation buffer of D + n L positions, sub-channel k owning the block
// (k - 1) L + 1 .. k L: its first D positions hold what the sub-channel released in the last
// step, the positions after them up to its fill mark the water still to come. Every sub-channel
// holds besides, per sub-interval, a main-channel and a flood-plain linear store whose outflows
// are the flood-plain share of its last outflow and the rest. A position and a sub-interval
// carry a flow in mm per step: their water is a D-th of it.
double ChannelWater(const RoutingDescription& d, const StorageContent& storage, int subintervals) {
  double water = 0;
  const auto found = storage.channels.find(d.tg);
  if (found == storage.channels.end()) return 0;
  for (const auto& [local, state] : found->second) {
    const RoutedChannel& c = d.channels.at(static_cast<std::size_t>(local - 1));
    const double main = std::exp(-1 / c.main);
    const double flood = std::exp(-1 / c.flood);
    const int n = static_cast<int>(state.subchannels.size());
    const int length = static_cast<int>(state.buffer.size());
    EXPECT_EQ((length - subintervals) % n, 0) << Printf("TG %d, channel %d", d.tg, local);
    const int stride = (length - subintervals) / n;
    double mm = 0;
    for (const auto& [k, subchannel] : state.subchannels) {
      const int blockStart = (k - 1) * stride;
      const std::string where = Printf("TG %d, channel %d, sub-channel %d", d.tg, local, k);
      EXPECT_GE(subchannel.fill, blockStart + subintervals) << where;
      EXPECT_LE(subchannel.fill, blockStart + stride) << where;
      for (int m = blockStart + subintervals + 1; m <= subchannel.fill; ++m) {
        mm += state.buffer[static_cast<std::size_t>(m - 1)] / subintervals;
      }
      for (const double q : subchannel.outflow) {
        mm += ((1 - subchannel.floodShare) * LinearStore(q, main) +
               subchannel.floodShare * LinearStore(q, flood)) /
              subintervals;
      }
    }
    water += mm * c.area * 1e3;
  }
  return water;
}

// Discharge (m3/s) of an inflow table by the date of each step.
std::map<std::tuple<int, int, int, int>, double> InflowTable(const fs::path& path, int column) {
  std::map<std::tuple<int, int, int, int>, double> rows;
  for (const std::string& line : SplitLines(ReadFile(path.string()))) {
    std::istringstream values(line);
    int y = 0, m = 0, d = 0, h = 0;
    if (!(values >> y >> m >> d >> h)) continue;
    double q = 0;
    for (int c = 1; c <= column; ++c) values >> q;
    rows[{y, m, d, h}] = q;
  }
  return rows;
}

struct RoutingTerms {
  double runoff = 0, ontoLakes = 0, inflows = 0, outlet = 0, abstractions = 0, reservoirs = 0,
         channels = 0;
  // Per description, mm over its area; descriptions joined by an intern transfer count as one,
  // and their gap in m3 is kept apart.
  std::map<std::string, double> descriptionGaps;
  double transferGap = 0;
  double Gap() const {
    return runoff + ontoLakes + inflows - outlet - abstractions - reservoirs - channels;
  }
};

// The routing over the steps of the run in folder whole after those of the run in folder first.
RoutingTerms RoutingBalance(const fs::path& whole, const fs::path& first) {
  const std::string control = ReadFile((whole / "balance.cntrl").string());
  const Catchment catchment(whole);
  const auto descriptions = ReadDescriptions(control);
  const auto line = SplitLines(control.substr(control.find("[routing_model]")));
  int subintervals = 0;
  {
    std::istringstream values(line[3]);
    double qmin = 0, qmax = 0, intervals = 0;
    values >> qmin >> qmax >> intervals >> subintervals;
  }
  const double dt = std::stod(SectionTokens(control, "[routing_model]")[1]) * 60;  // s
  const auto runoff = ReadStatistics(Output(whole, control, "total_runoff.sta"));
  const auto routed = ReadStatistics(Output(whole, control, "routed_discharge.sta"));
  const std::size_t firstSteps = ReadStatistics(Output(first, control, "routed_discharge.sta")).size();
  EXPECT_EQ(firstSteps, 1u);
  EXPECT_EQ(routed.size(), runoff.size());
  const auto areas = catchment.Areas();  // m2
  const auto column = [&](int code) {
    return static_cast<std::size_t>(
        std::find(catchment.codes().begin(), catchment.codes().end(), code) -
        catchment.codes().begin());
  };
  // Routed flow of a code in m3: a description's over its area, a plain subbasin's over its own.
  std::map<int, double> areaOf;
  for (std::size_t z = 0; z < areas.size(); ++z) areaOf[catchment.codes()[z]] = areas[z];
  // A description's area from the zone grid, as the routing settles it: its own subbasin and
  // the areas its channels drain (the control file gives it rounded to 1e-3 km2).
  for (const auto& d : descriptions) {
    double area = areas[column(d.tg)];
    for (const RoutedChannel& c : d.channels) {
      for (const int source : c.sources) area += areaOf[source];
    }
    EXPECT_NEAR(area * 1e-6, d.area, 1e-3) << "TG " << d.tg;
    areaOf[d.tg] = area;
  }
  auto routedVolume = [&](int code) {
    double sum = 0;
    for (std::size_t s = firstSteps; s < routed.size(); ++s) sum += routed[s].values[column(code)];
    return sum * 1e-3 * areaOf[code];
  };
  auto runoffVolume = [&](int code) {
    double sum = 0;
    for (std::size_t s = firstSteps; s < runoff.size(); ++s) sum += runoff[s].values[column(code)];
    return sum * 1e-3 * areas[column(code)];
  };

  RoutingTerms terms;
  for (const int code : catchment.codes()) terms.runoff += runoffVolume(code);
  // Rows 2.. of a file of one row per step.
  std::map<int, double> ontoLake;  // per lake, m3
  for (const ReservoirFile& file : ReservoirFiles(whole, control)) {
    if (!file.lake || !catchment.HasLake(file.number)) continue;
    EXPECT_EQ(file.rows.size(), routed.size());
    for (std::size_t s = firstSteps; s < file.rows.size(); ++s) {
      ontoLake[file.number] += file.rows[s].precipitation - file.rows[s].evaporation;
    }
    terms.ontoLakes += ontoLake[file.number];
  }
  const StorageContent before = ReadStorageContent(Output(first, control, "storage.ftz"));
  const StorageContent after = ReadStorageContent(Output(whole, control, "storage.ftz"));
  std::string joined;  // descriptions joined by intern transfers, in order
  double joinedGap = 0, joinedArea = 0;
  for (const auto& d : descriptions) {
    double in = runoffVolume(d.tg);
    // The lakes of the description's own subbasin.
    for (const auto& [lake, volume] : ontoLake) {
      if (catchment.codes()[catchment.SubbasinOfLake(lake)] == d.tg) in += volume;
    }
    for (const RoutedChannel& c : d.channels) {
      for (const int source : c.sources) in += routedVolume(source);
      in += c.constantInflow * dt * static_cast<double>(routed.size() - firstSteps);
      terms.inflows += c.constantInflow * dt * static_cast<double>(routed.size() - firstSteps);
      if (c.inflowTable.empty()) continue;
      const auto table = InflowTable(whole / c.inflowTable, c.inflowColumn);
      double inflow = 0;
      for (std::size_t s = firstSteps; s < routed.size(); ++s) {
        const auto& r = routed[s];
        const auto row = table.find({r.year, r.month, r.day, r.hour});
        EXPECT_NE(row, table.end()) << c.inflowTable << " " << r.day << "." << r.month;
        if (row != table.end()) inflow += row->second * dt;
      }
      terms.inflows += inflow;
      in += inflow;
    }
    const double channels = ChannelWater(d, after, subintervals) -
                            ChannelWater(d, before, subintervals);
    double reservoirs = 0;
    const auto end = after.reservoirs.find(d.tg);
    const auto start = before.reservoirs.find(d.tg);
    if (end != after.reservoirs.end() && start != before.reservoirs.end()) {
      for (std::size_t r = 0; r < end->second.size(); ++r) {
        reservoirs += end->second[r] - start->second[r];
      }
    }
    double abstractions = 0;
    for (const std::string& file : d.abstractionFiles) {
      const auto rows = InflowTable(Output(whole, control, file), 1);
      EXPECT_EQ(rows.size(), routed.size()) << file;
      for (std::size_t s = firstSteps; s < routed.size(); ++s) {
        const auto& r = routed[s];
        const auto row = rows.find({r.year, r.month, r.day, r.hour});
        EXPECT_NE(row, rows.end()) << file;
        if (row != rows.end()) abstractions += row->second * dt;
      }
    }
    terms.abstractions += abstractions;
    const double out = routedVolume(d.tg) + abstractions;
    const double gap = in - out - channels - reservoirs;
    const bool intern = d.internAbstraction ||
                        std::any_of(d.channels.begin(), d.channels.end(),
                                    [](const RoutedChannel& c) { return c.intern; });
    if (intern) {
      // What one hands over the other receives: their gaps count together.
      joined += (joined.empty() ? "TG " : " + TG ") + std::to_string(d.tg);
      joinedGap += gap;
      joinedArea += areaOf[d.tg];
    } else {
      terms.descriptionGaps["TG " + std::to_string(d.tg)] = gap / areaOf[d.tg] * 1e3;
    }
    terms.channels += channels;
    terms.reservoirs += reservoirs;
  }
  if (!joined.empty()) terms.descriptionGaps[joined] = joinedGap / joinedArea * 1e3;
  terms.transferGap = joinedGap;
  // The outlet: the description routed last, which no other one takes.
  terms.outlet = routedVolume(after.descriptionOrder.back());
  return terms;
}

std::string RoutingTable(const RoutingTerms& t, double area) {
  std::string text = Printf("%-32s%16s%12s\n", "routing, steps 2..N", "m3", "mm");
  auto line = [&](const char* label, double m3) {
    text += Printf("%-32s%16.1f%12.4f\n", label, m3, m3 / area * 1e-3);
  };
  line("runoff into the routing", t.runoff);
  line("+ onto lakes, less their evap.", t.ontoLakes);
  line("+ inflows from outside", t.inflows);
  line("outflow at the outlet", t.outlet);
  line("abstractions leaving", t.abstractions);
  line("d reservoirs", t.reservoirs);
  line("d channels", t.channels);
  line("gap (in - out - storage)", t.Gap());
  for (const auto& [descriptions, gap] : t.descriptionGaps) {
    text += Printf("  gap of %-24s%16.4f mm over its area\n", descriptions.c_str(), gap);
  }
  return text;
}

// Runoff, inflows, reservoirs, channels and the outlet, m3: a float discharge of ~1e1 mm per step
// keeps ~1e-6 mm, the statistics print five decimals (0.5e-5 mm x 365 steps x 5 columns ~ 1e-2
// mm of a subbasin, 2e-3 mm of the catchment), the channel states six digits (~1e-6 of ~50 mm
// held): 5e-3 mm of the catchment over the daily year. As in the vertical part, the rounding of
// the statistics grows with the steps.
double RoutingTolerance(const Example& example) { return 5e-3 * StepsOver365(example); }  // mm
// One description over its own area: the rounding of its subbasins' columns, 1e-2 mm.
double DescriptionTolerance(const Example& example) {
  return 1e-2 * StepsOver365(example);  // mm
}
// The whole catchment: the vertical and the routing tolerance.
double CatchmentTolerance(const Example& example) {
  return VerticalTolerance(example) + RoutingTolerance(example);  // mm
}

TEST_P(CatchmentWaterBalance, RoutingBalanceAfterTheFirstStep) {
  const Example& example = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare({"whole", "first"}));
  const Catchment catchment(Path("whole", ""));
  double area = 0;
  for (const double a : catchment.Areas()) area += a;
  area *= 1e-6;  // km2
  const RoutingTerms routing = RoutingBalance(Path("whole", ""), Path("first", ""));
  std::cout << RoutingTable(routing, area);
  EXPECT_GT(routing.outlet, 0.5 * (routing.runoff + routing.inflows));
  EXPECT_GT(routing.inflows, 0);

  // The whole catchment over the same steps: the vertical part from the state after the first
  // step, joined to the routing by its runoff and what reaches the lakes.
  const EndOfRun afterFirst =
      ReadEndOfRun(catchment, Path("first", ""), ReadFile(Path("first", "balance.cntrl").string()), 1);
  const EndOfRun end =
      ReadEndOfRun(catchment, Path("whole", ""), ReadFile(Path("whole", "balance.cntrl").string()),
                   example.Steps());
  const auto vertical = Balance(catchment, afterFirst, end);
  const auto areas = catchment.Areas();
  auto volume = [&](auto term) {
    double m3 = 0;
    for (std::size_t z = 0; z < vertical.size(); ++z) m3 += term(vertical[z]) * areas[z] * 1e-3;
    return m3;
  };
  struct Line {
    const char* label;
    double m3;
  };
  const double precipitation = volume([](const VerticalTerms& v) { return v.precipitation; });
  const double melt =
      volume([](const VerticalTerms& v) { return v.glacierMelt - v.firnSnowOutflow; });
  const double evapotranspiration =
      volume([](const VerticalTerms& v) { return v.evapotranspiration; });
  const double verticalStores = volume([](const VerticalTerms& v) {
    return v.snow + v.interception1 + v.interception2 + v.rootZone + v.inactiveSoil +
           v.unsaturated + v.interflowStorage + v.groundwater + v.queue + v.directStore +
           v.delayedStore + v.glacierReservoirs;
  });
  const double verticalGap = volume([](const VerticalTerms& v) { return v.Gap(); });
  const Line lines[] = {
      {"precipitation (corrected)", precipitation},
      {"+ glacier melt (ice and firn)", melt},
      {"+ inflows from outside", routing.inflows},
      {"real evapotranspiration", evapotranspiration},
      {"outflow at the outlet", routing.outlet},
      {"abstractions leaving", routing.abstractions},
      {"d snow, interception, soil, glacier", verticalStores},
      {"d lakes and reservoirs", routing.reservoirs},
      {"d channels", routing.channels},
      {"gap (in - out - storage)", precipitation + melt + routing.inflows - evapotranspiration -
                                       routing.outlet - routing.abstractions - verticalStores -
                                       routing.reservoirs - routing.channels},
  };
  std::string table = Printf("%-36s%16s%12s\n", "catchment, steps 2..N", "m3", "mm");
  for (const Line& l : lines) table += Printf("%-36s%16.1f%12.4f\n", l.label, l.m3, l.m3 / area * 1e-3);
  std::cout << table;
  EXPECT_NEAR(verticalGap / area * 1e-3, 0, VerticalTolerance(example));
  EXPECT_NEAR(lines[9].m3, routing.Gap() + verticalGap, 1e-6 * precipitation);
  // Every description keeps its water, also the two joined by the intern transfer, whose
  // channel's delay changes as the transfer starts and stops, and the outlet's, whose channels
  // have flood plains with storage constants of their own.
  for (const auto& [descriptions, gap] : routing.descriptionGaps) {
    EXPECT_NEAR(gap, 0, DescriptionTolerance(example)) << descriptions;
  }
  const auto descriptions = ReadDescriptions(ReadFile(Path("whole", "balance.cntrl").string()));
  EXPECT_TRUE(std::any_of(descriptions.begin(), descriptions.end(), [](const auto& d) {
    return std::any_of(d.channels.begin(), d.channels.end(),
                       [](const RoutedChannel& c) { return c.flood != c.main; });
  }));
  EXPECT_NEAR(routing.Gap() / area * 1e-3, 0, RoutingTolerance(example));
  EXPECT_NEAR(lines[9].m3 / area * 1e-3, 0, CatchmentTolerance(example));
}

// A channel's table as its file shows it: the sub-intervals of a step, the sub-channels, and per
// row the discharge (m3/s) and the delay (sub-intervals).
struct ChannelTableFile {
  int subintervals = 0;
  int subchannels = 0;
  std::vector<std::pair<double, int>> rows;
  // The delay of a discharge: row r holds Q[r] < Q <= Q[r + 1], row 1 below, the last above.
  int DelayAt(double Q) const {
    std::size_t r = 0;
    while (r + 1 < rows.size() && rows[r + 1].first < Q) ++r;
    return rows.empty() ? -1 : rows[r].second;
  }
};
ChannelTableFile ReadChannelTable(const fs::path& path) {
  ChannelTableFile table;
  for (const std::string& line : SplitLines(ReadFile(path.string()))) {
    const std::size_t colon = line.find(':');
    if (line.rfind("sub-intervals (time)", 0) == 0) {
      table.subintervals = std::stoi(line.substr(colon + 1));
    }
    if (line.rfind("number of sub-channels", 0) == 0) {
      table.subchannels = std::stoi(line.substr(colon + 1));
    }
    // #, q (mm), q (l/s/km2), Q, dm, df, v, vm, vf, t, delta, share
    std::istringstream values(line);
    std::vector<double> row;
    for (double v = 0; values >> v;) row.push_back(v);
    if (row.size() == 12 && values.eof()) {
      table.rows.emplace_back(row[3], static_cast<int>(row[10]));
    }
  }
  EXPECT_FALSE(table.rows.empty()) << path;
  return table;
}

// The spring's channel of falling delays: water that lies beyond the write position of a delay
// fallen by more than the step's sub-intervals is counted at the end of the run and leaves with
// the outflow in between, so every description keeps its water as in the example itself.
TEST_P(CatchmentWaterBalance, RoutingBalanceWithADelayFallingByMoreThanTheSubintervals) {
  const Example& example = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare({"fall", "fall_first"}));
  // The spring's channel: flow index 5 subbasins + ZL 1.
  const ChannelTableFile table = ReadChannelTable(Path("fall", "wq_tabZL.006"));
  EXPECT_EQ(table.subintervals, example.minutes == 1440 ? 4 : 1);
  EXPECT_EQ(table.subchannels, 1);
  EXPECT_GT(table.DelayAt(kSpringLow) - table.DelayAt(kSpringHigh), table.subintervals);
  const Catchment catchment(Path("fall", ""));
  double area = 0;
  for (const double a : catchment.Areas()) area += a;
  area *= 1e-6;  // km2
  const RoutingTerms routing = RoutingBalance(Path("fall", ""), Path("fall_first", ""));
  std::cout << RoutingTable(routing, area);
  EXPECT_GT(routing.inflows, 0.8 * kSpringHigh * example.days * 86400 / 7);
  for (const auto& [descriptions, gap] : routing.descriptionGaps) {
    EXPECT_NEAR(gap, 0, DescriptionTolerance(example)) << descriptions;
  }
  EXPECT_NEAR(routing.Gap() / area * 1e-3, 0, RoutingTolerance(example));
}

INSTANTIATE_TEST_SUITE_P(Examples, CatchmentWaterBalance, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quellix

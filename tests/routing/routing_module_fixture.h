// The routing module on subbasins the test lays out: its section text, the soil module's
// subbasin records and runoff, and a scratch folder as working directory (the channel tables
// and statistics files land there).
#pragma once

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/build_object.h"
#include "framework/grids/grid_table.h"
#include "framework/statistics/shared_types.h"
#include "framework/subbasin_runoff.h"
#include "framework/text/text_format.h"
#include "routing/abflussmodellklasse.h"
#include "tests/test_support.h"

namespace quellix::testing {

// The values of [routing_model] in file order, and the sections read with it.
struct RoutingSection {
  int flowControl = 1;
  float interval = 60;                 // minutes
  std::string limits = "1 1000 10 1";  // qmin qmax (l/s/km2), intervals, sub-intervals
  std::string statFile = "routed.sta";
  int statCode = 2001;  // every subbasin, means, every step
  std::string observedFile = "observed.txt";
  std::vector<std::pair<int, int>> columns;  // subbasin code, observed column
  static constexpr int kFromColumns = INT_MIN;
  int descriptorCount = kFromColumns;  // the count line, the number of columns unless set
  int offset = 0;
  std::string descriptions;  // description lines, each ended by a line end
  std::string end = "end of the routing descriptions\n";
  int unit = 0;       // third value of [output_interval]
  std::string extra;  // put before the section as it stands ([lake_model], rule tables)

  // The routing section comes last, so that the file may end inside its descriptions.
  std::string Text() const {
    const int count =
        descriptorCount != kFromColumns ? descriptorCount : static_cast<int>(columns.size());
    std::string text = "[output_interval]\n1 report\n0 min_to_int_end\n" + std::to_string(unit) +
                       " unit\n" + extra + "[routing_model]\n" + std::to_string(flowControl) +
                       " flow control\n" + Printf("%g", interval) + " interval\n" + limits +
                       " qmin qmax\n" + statFile + " " + std::to_string(statCode) +
                       " statistics\n" + observedFile + " observed\n" + std::to_string(count) +
                       " descriptors\n";
    for (const auto& [code, column] : columns) {
      text += std::to_string(code) + " " + std::to_string(column) + "\n";
    }
    text += std::to_string(offset) + " offset\n" + descriptions + end;
    return text;
  }
};

// Channel values "= v" ten times.
inline std::string TenValues(float kMain = 1, float length = 1000, float area = 10) {
  return Printf(" k=%g kf=1 b=2 bf=2 d=1 M=20 Mf=20 I=0.01 L=%g A=%g", kMain, length, area);
}

class RunoffAllocator : public memory_handling {
 public:
  explicit RunoffAllocator(std::ostream& out) : memory_handling(out) {}
};

// Subbasin k = 1..n has code k and the area share shares[k-1] of totalArea (km2).
class RoutingModuleFixture {
 public:
  explicit RoutingModuleFixture(std::vector<float> shares, double totalArea = 100)
      : subbasins(static_cast<int>(shares.size())), scope(folder.path()) {
    index.assign(static_cast<std::size_t>(subbasins) + 1, 0);
    records.resize(static_cast<std::size_t>(subbasins) + 1);
    records[0].rel = totalArea;
    for (int k = 1; k <= subbasins; ++k) {
      index[static_cast<std::size_t>(k)] = k;
      records[static_cast<std::size_t>(k)].zonenwert = k;
      records[static_cast<std::size_t>(k)].rel = shares[static_cast<std::size_t>(k) - 1];
    }
    RunoffAllocator allocator(console);
    runoff = SubbasinRunoff(allocator, subbasins);
    registry.resize(100);
  }

  // A grid "lake_codes" makes the module read [lake_model].
  void AddLakeGrid() {
    lakeCells.assign(4, 0.0f);
    cellRows[0] = lakeCells.data();
    cellRows[1] = lakeCells.data();
    grids[1].grid_data = cellRows;
    grids[1].grid_name = "[zone_grid]";
    grids[2].grid_data = cellRows;
    grids[2].grid_name = "lake_codes";
  }

  // Builds the module on the section with start date start; code holds the failure.
  std::unique_ptr<abflussmodellklasse> Build(const RoutingSection& section, StepDate start,
                                             int& code) {
    const std::string path = folder.Write("basin.$$$", section.Text());
    ModuleArguments a;
    a.console = &console;
    a.registry = &registry;
    a.registrySize = static_cast<int>(registry.size());
    a.controlFileName = path;
    a.gridTable = &grids;
    a.zoneIndex = &index;
    a.zoneRecords = &records;
    a.rowExtents = &extents;
    a.zoneCount = subbasins;
    a.largestZoneCode = subbasins;
    a.ncols = 1;
    a.nrows = 1;
    a.cellsize = 1000;
    a.nodata = -9999;
    a.date = start;
    return BuildWithCode<abflussmodellklasse>(code, a, "routing_model", 0, nullptr);
  }

  // Builds the module and makes it ready as the application does; code as for Build.
  std::unique_ptr<abflussmodellklasse> Start(const RoutingSection& section, StepDate start,
                                             int& code) {
    auto module = Build(section, start, code);
    if (code != 0) return module;
    try {
      module->SetRunoff(&runoff);
      module->StartRouting();
      module->AttachRiverflowTable(nullptr);
      module->SetReady(1);
    } catch (int thrown) {
      code = thrown;
    }
    return module;
  }

  void SetRunoff(int subbasin, float mm) { runoff[subbasin] = mm; }

  std::string TakeConsole() {
    std::string text = console.str();
    console.str("");
    return text;
  }
  std::string Read(const std::string& name) const { return ReadFile(folder.File(name)); }
  std::string Write(const std::string& name, const std::string& text) const {
    return folder.Write(name, text);
  }

  int subbasins;
  TempDir folder;
  WorkingDirectory scope;
  std::ostringstream console;
  GridTable grids;
  zoneindex index;
  std::vector<zonerecord> records;
  std::vector<rowextent> extents;
  std::vector<statisticsentry> registry;
  SubbasinRunoff runoff;
  std::vector<float> lakeCells;
  float* cellRows[2] = {};
};

// Hour t after 1.1.2000, 0 h.
inline StepDate HourAfterStart(int t) { return StepDate{t % 24, 1 + t / 24, 1, 2000}; }

// An observed table with one row per hour from 1.1.2000, 0 h; columns[c][t] the value of
// column c + 1 at hour t.
inline std::string ObservedTable(const std::vector<std::vector<double>>& columns) {
  std::string text = "observed discharge\nYY MM DD HH";
  for (std::size_t c = 0; c < columns.size(); ++c) text += " gauge" + std::to_string(c + 1);
  text += "\n";
  const std::size_t rows = columns.empty() ? 0 : columns[0].size();
  for (std::size_t t = 0; t < rows; ++t) {
    const StepDate d = HourAfterStart(static_cast<int>(t));
    text += Printf("%d %d %d %d", d.year, d.month, d.day, d.hour);
    for (const auto& column : columns) text += Printf(" %.9g", column[t]);
    text += "\n";
  }
  return text;
}

}  // namespace quellix::testing

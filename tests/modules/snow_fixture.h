// A small world for the snow module: zone grid, elevation, land use, albedo and the
// meteorological grids registered as the model registers them, the [snow_model] and [ice_firn]
// sections, and a land-use table with one land use. Used by the tests and the benchmark.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "framework/build_object.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "framework/teilmodellklasse.h"
#include "modules/energy/schneemodellklasse.h"
#include "tests/catchment_fixture.h"

namespace quellix::testing {

struct SnowSection {
  int flowControl = 1;
  int interval = 60;  // minutes
  int method = 1;
  float transzone = 1;
  float T0R = 1;
  float T0 = 0;
  float CWH = 0.1f;
  float CRFR = 0.5f;
  float C0 = 3;
  float C1 = 2;
  float C2 = 0.5f;
  float RMFMIN = 1;
  float RMFMAX = 3;
  float ALBmin = 0.45f;
  float ALBmax = 0.9f;
  std::string folder = ".";    // where file names point
  int statisticsCode = 0;      // every statistic of the section; below 1001: off
  int readFlag = 0;

  std::string File(const char* name) const { return std::string(folder).append("/").append(name); }
  std::string Text() const {
    std::ostringstream s;
    const std::string stat = std::string(" ").append(std::to_string(statisticsCode));
    s << "[snow_model]\n"
      << flowControl << " flow control\n"
      << interval << " interval\n";
    if (flowControl == 0) return s.str();
    s << method << " method\n"
      << transzone << "\n" << T0R << "\n" << T0 << "\n" << CWH << "\n" << CRFR << "\n"
      << C0 << "\n" << C1 << "\n" << C2 << "\n" << 0.01 << " z0\n"
      << RMFMIN << "\n" << RMFMAX << "\n" << ALBmin << "\n" << ALBmax << "\n"
      << File("rain.grd") << "\n0\n" << File("rain.sta") << stat << "\n"
      << File("snow.grd") << "\n0\n" << File("snow.sta") << stat << "\n"
      << File("days.grd") << "\n0\n" << File("days.sta") << stat << "\n"
      << File("age.grd") << "\n0\n" << File("age.sta") << stat << "\n"
      << File("albedo.sta") << stat << "\n"
      << File("outflow.grd") << "\n0\n" << File("outflow.sta") << stat << "\n"
      << File("melt.grd") << "\n0\n" << File("melt.sta") << stat << "\n"
      << File("solid.grd") << "\n0\n"
      << File("liquid.grd") << "\n0\n" << File("storage.sta") << stat << "\n"
      << File("total.grd") << "\n0\n"
      << readFlag << " read flag\n";
    return s.str();
  }
};

struct IceFirnSection {
  int method = 1;
  float DDFice = 6;
  float DDFfirn = 4;
  float DDFsnow = 3;
  float MF = 2;
  float Aice_min = 0.01f;
  float Aice_max = 0.02f;
  float Asnow_min = 0.005f;
  float Asnow_max = 0.01f;
  float kice = 5;
  float kfirn = 10;
  float ksnow = 20;
  float Qice = 0;
  float Qfirn = 0;
  float Qsnow = 0;
  std::string folder = ".";
  int statisticsCode = 0;

  std::string Text() const {
    std::ostringstream s;
    const std::string stat = std::string(" ").append(std::to_string(statisticsCode));
    s << "[ice_firn]\n"
      << method << "\n" << DDFice << "\n" << DDFfirn << "\n" << DDFsnow << "\n" << MF << "\n"
      << Aice_min << "\n" << Aice_max << "\n" << Asnow_min << "\n" << Asnow_max << "\n"
      << kice << "\n" << kfirn << "\n" << ksnow << "\n"
      << Qice << "\n" << Qfirn << "\n" << Qsnow << "\n"
      << folder << "/firn.grd\n0\n" << folder << "/qfirn.sta" << stat << "\n"
      << folder << "/ice.grd\n0\n" << folder << "/qice.sta" << stat << "\n"
      << folder << "/qglac.sta" << stat << "\n";
    return s.str();
  }
};

// Makes the world's grids as the model makes its own.
class SnowGridMaker : public memory_handling {
 public:
  explicit SnowGridMaker(std::ostream& out) : memory_handling(out) {}
};

class SnowWorld {
 public:
  static constexpr float kNodata = -9999;

  // zoneCode(row, column): the zone code of a cell, or kNodata outside the catchment.
  SnowWorld(std::ostream& console, int rows, int columns,
            const std::function<float(int, int)>& zoneCode)
      : out(console), maker(console), nrows(rows), ncols(columns) {
    Add("[zone_grid]", 0);
    Add("[elevation_model]", 500);
    std::map<int, int> cells;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const float code = zoneCode(r, c);
        Grid("[zone_grid]")[r][c] = code;
        if (code != kNodata) ++cells[static_cast<int>(code)];
      }
    }
    largestCode = cells.empty() ? 0 : cells.rbegin()->first;
    zones.assign(static_cast<std::size_t>(largestCode) + 1, 0);
    records.assign(cells.size() + 1, zonerecord{});
    double total = 0;
    for (const auto& [code, count] : cells) total += count;
    int index = 0;
    for (const auto& [code, count] : cells) {
      zones[static_cast<std::size_t>(code)] = ++index;
      records[static_cast<std::size_t>(index)].zonenwert = code;
      records[static_cast<std::size_t>(index)].rel = count / total;
    }
    extents.assign(static_cast<std::size_t>(rows) + 1, rowextent{1, columns});
    Add("albedo", 0.2f);
    Add("landuse1", 1);
    Add("temperature", 0);
    Add("precipitation", 0);
    Add("wind_speed", 2);
    Add("vapor_pressure", 5);
    Add("temperature_night", 0);
    Add("global_radiation", 100);
    OutsideToNodata();

    landuse.emplace_back(1);  // header: one record
    landuseRecord(1);
  }

  // Registers a grid filled with value; cells outside the catchment are set by OutsideToNodata.
  Matrix<float>& Add(const std::string& name, float value) {
    grids.push_back(maker.matrix(1, nrows, 1, ncols));
    Matrix<float>& grid = grids.back();
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) grid[r][c] = value;
    }
    const int index = table.FirstFree();
    table[index].grid_data = grid.rows();
    table[index].grid_name = name;
    table[index].file_name = name;
    names[name] = index;
    return grid;
  }
  void OutsideToNodata() {
    float** zone = table[1].grid_data;
    for (auto& grid : grids) {
      for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
          if (zone[r][c] == kNodata) grid[r][c] = kNodata;
        }
      }
    }
  }
  float** Grid(const std::string& name) { return table[names.at(name)].grid_data; }
  // Takes a grid out of sight of the lookups by name (the entry stays in use).
  void Hide(const std::string& name) {
    table[names.at(name)].grid_name = std::string("hidden ").append(name);
  }
  void Show(const std::string& name) { table[names.at(name)].grid_name = name; }
  void Fill(const std::string& name, float value) {
    float** grid = Grid(name);
    float** zone = table[1].grid_data;
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) grid[r][c] = zone[r][c] == kNodata ? kNodata : value;
    }
  }
  // The grid-table entry of a name, 0 when absent.
  int Find(const std::string& name) const {
    for (int index = 1; index < GridTable::kFull; ++index) {
      if (table[index].grid_name == name) return index;
    }
    return 0;
  }
  float** Registered(const std::string& name) {
    const int index = Find(name);
    return index == 0 ? nullptr : table[index].grid_data;
  }

  // The arguments of a module built on the world as its grids stand now: its catchment's
  // numbering and cell facts laid out anew (those of a module built before go with it).
  ModuleArguments Arguments(const std::string& controlFile, int minToIntEnd = 0) {
    ModuleArguments a;
    a.console = &out;
    a.registry = &registry;
    a.registrySize = static_cast<int>(registry.size());
    a.controlFileName = controlFile;
    a.reportInterval = 0;
    a.minToIntEnd = static_cast<float>(minToIntEnd);
    a.gridTable = &table;
    a.zoneIndex = &zones;
    a.zoneRecords = &records;
    a.rowExtents = &extents;
    a.zoneCount = static_cast<int>(records.size()) - 1;
    a.largestZoneCode = largestCode;
    a.ncols = ncols;
    a.nrows = nrows;
    a.cellsize = 100;
    a.nodata = kNodata;
    a.latitude = 47;
    a.longitude = 11;
    a.referenceMeridian = 15;
    a.date = StepDate{24, 31, 12, 2030};
    a.landuseTable = &landuse;
    catchment.LayOut(a);
    return a;
  }

  std::ostream& out;
  SnowGridMaker maker;
  int nrows;
  int ncols;
  int largestCode = 0;
  GridTable table;
  std::vector<Matrix<float>> grids;
  std::map<std::string, int> names;
  zoneindex zones;
  std::vector<zonerecord> records;
  std::vector<rowextent> extents;
  std::vector<statisticsentry> registry = std::vector<statisticsentry>(100);
  std::vector<landuserecord> landuse;
  FixtureCatchment catchment;

 private:
  // One land use whose albedo is 0.2 all year; AltDep 1 day per metre on the first fix point
  // lets a high cell push it beyond the year (code 152).
  void landuseRecord(int code) {
    landuserecord record(code);
    std::ostringstream quiet;
    ParseLanduseBlock(record, quiet,
                      "1 grass method VariableDayCount { RootDist = 1; TReduWet = 1; "
                      "HReduDry = 1; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; "
                      "JDReset_TStart = 1; maxStartJDforDP1 = 100; JulDays = 60 150 250 330; "
                      "AltDep = 0.2 0 0 0; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; "
                      "LAI = 1 2 3 4; Z0 = 1 1 1 1; VCF = 1 1 1 1; "
                      "RootDepth = 0.5 1 1.5 2; }",
                      "VariableDayCount");
    landuse.push_back(std::move(record));
  }
};

// The module built from the control file at controlPath; code as the application receives it.
// The set-up is then complete, as the application's is after building its modules: what the
// module keeps is formed at its first step.
inline std::unique_ptr<schneemodellklasse> BuildSnowModule(SnowWorld& world,
                                                           const std::string& controlPath,
                                                           int& code) {
  auto module = BuildWithCode<schneemodellklasse>(code, world.Arguments(controlPath), "snow_model");
  world.table.CompleteSetUp();
  return module;
}

}  // namespace quellix::testing

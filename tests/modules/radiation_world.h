// A small terrain for the radiation correction: the grid table with the zone grid, the elevation
// model, slope, aspect and optional temperature and sunshine grids, the zone tables, the
// numbering of the catchment cells, and the module's control-file section. A test that steps the
// module completes the set-up of the table (GridTable::CompleteSetUp) once the module is built.
#pragma once

#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "framework/statistics/shared_types.h"
#include "framework/teilmodellklasse.h"
#include "tests/catchment_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {

// The settings of [radiation_correction], written as the model reads them.
struct RadiationSection {
  int flowControl = 1;
  float interval = 60;  // minutes
  int method = 2;
  std::string correctedTemperatureFile = "tkorr.grd";
  int correctedTemperatureCode = 0;
  float spreadFactor = 2;
  std::string factorFile = "exkorr.grd";
  int factorCode = 0;
  std::string shadowFile = "shape.grd";
  int shadowCode = 0;
  int stepsBetweenCorrections = 1;
  int splittings = 1;

  std::string Text() const {
    std::ostringstream text;
    text << "[radiation_correction]\n"
         << flowControl << " flow control\n"
         << interval << " time interval\n"
         << method << " method\n"
         << correctedTemperatureFile << "\n"
         << correctedTemperatureCode << "\n"
         << spreadFactor << " spreizfaktor\n"
         << factorFile << "\n"
         << factorCode << "\n"
         << shadowFile << "\n"
         << shadowCode << "\n"
         << stepsBetweenCorrections << " steps between corrections\n"
         << splittings << " splittings\n";
    return text.str();
  }
};

class RadiationGridOwner : public memory_handling {
 public:
  RadiationGridOwner() : memory_handling(std::cerr) {}
};

// rows x columns cells, every one in zone 1 unless set otherwise; flat ground at 0 m.
struct RadiationWorld {
  int rows = 0;
  int columns = 0;
  float cellSize = 0;
  float gridNodata = -9999;
  float latitude = 47;
  float longitude = 9;
  float referenceMeridian = 15;
  float timeShift = 0;
  float minToIntEnd = 0;

  RadiationGridOwner owner;
  GridTable table;
  Matrix<float> zone, elevation, slope, aspect, temperature, sunshine;
  std::vector<zonerecord> zones = std::vector<zonerecord>(2);
  zoneindex zoneIndex{0, 1};
  std::vector<rowextent> extents;
  std::vector<int> outputCodes{0};
  // The numbering of the catchment cells of each call of Arguments, as the zone grid and the
  // extents stood then.
  std::list<FixtureCatchment> catchments;
  std::ostringstream out;
  TempDir folder;

  RadiationWorld(int rowCount, int columnCount, float cell)
      : rows(rowCount), columns(columnCount), cellSize(cell) {
    zone = Register("[zone_grid]", 1);
    elevation = Register("[elevation_model]", 0);
    slope = Register("slope_angle", 0);
    aspect = Register("slope_aspect", 0);
    extents.assign(static_cast<std::size_t>(rows) + 1, rowextent{1, columns});
    zones[1].zonenwert = 1;
  }

  Matrix<float> Register(const std::string& name, float value) {
    Matrix<float> grid = owner.matrix(1, rows, 1, columns);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) grid[r][c] = value;
    }
    const int index = table.FirstFree();
    table[index].grid_data = grid.rows();
    table[index].grid_name = name;
    return grid;
  }
  void AddTemperature(float value) { temperature = Register("temperature", value); }
  void AddSunshine(float value) { sunshine = Register("sunshine_duration", value); }
  // Outside the catchment: nodata in the zone grid and in the grids the inputs fill.
  void SetOutside(int row, int column) {
    zone[row][column] = gridNodata;
    if (temperature) temperature[row][column] = gridNodata;
    if (sunshine) sunshine[row][column] = gridNodata;
  }

  int Find(const std::string& name) const {
    for (int index = 1; index < GridTable::kFull; ++index) {
      if (table[index].grid_name == name) return index;
    }
    return 0;
  }
  float** Grid(const std::string& name) const {
    const int index = Find(name);
    return index == 0 ? nullptr : table[index].grid_data;
  }

  ModuleArguments Arguments(const RadiationSection& section, std::ostream* console = nullptr) {
    ModuleArguments a;
    a.console = console != nullptr ? console : &out;
    a.controlFileName = folder.Write("run.$$$", section.Text());
    a.reportInterval = 24;
    a.minToIntEnd = minToIntEnd;
    a.outputListCount = 0;
    a.outputListCodes = &outputCodes;
    a.gridTable = &table;
    a.zoneIndex = &zoneIndex;
    a.zoneRecords = &zones;
    a.rowExtents = &extents;
    a.zoneCount = 1;
    a.largestZoneCode = 1;
    a.ncols = columns;
    a.nrows = rows;
    a.cellsize = cellSize;
    a.nodata = gridNodata;
    a.date = StepDate{24, 31, 12, 2001};
    a.latitude = latitude;
    a.longitude = longitude;
    a.referenceMeridian = referenceMeridian;
    a.timeShift = timeShift;
    catchments.emplace_back().LayOut(a);
    return a;
  }
};

}  // namespace quellix::testing

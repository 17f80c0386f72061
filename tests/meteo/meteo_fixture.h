// A small model world for the meteorological inputs: the grid table with the zone grid, the
// elevation model, RelCellArea and the cell coordinates, the zone tables, and writers of the
// input's control-file section and of station data files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/statistics/shared_types.h"
#include "meteo/meteointerpol.h"
#include "tests/catchment_fixture.h"

namespace quellix::testing {

// Allocates the world's matrices.
class GridOwner : public memory_handling {
 public:
  GridOwner() : memory_handling(std::cerr) {}
};

// rows x columns cells of cellSize from (xll, yll); zone code 1 on the left half, 2 on the
// right half; cells for which outside(row, column) is true lie outside the catchment.
struct MeteoWorld {
  int rows = 0;
  int columns = 0;
  float xll = 0;
  float yll = 0;
  float cellSize = 0;
  float gridNodata = -9999;

  GridOwner owner;
  GridTable table;
  Matrix<float> zone, elevation, relativeArea, coordX, coordY;
  std::vector<zonerecord> zones;
  zoneindex zoneIndex;
  std::vector<rowextent> extents;
  std::vector<statisticsentry> registry = std::vector<statisticsentry>(100);
  std::vector<int> outputCodes{0};
  StepDate start{0, 1, 1, 2000};
  StepDate end{0, 31, 12, 2000};
  float latitude = 0;  // degrees
  // Regression regions (none unless AddRegions is called).
  zoneindex regionIndex;
  std::vector<regionrecord> regionRecords;
  int regionCount = 0;
  int largestRegionCode = 0;
  std::vector<Matrix<float>> regionGrids;
  // The numbering of the catchment cells, laid out from the table at the first Arguments (the
  // zone grid and extents as they stand then) and handed to every input of the world.
  FixtureCatchment catchment;

  MeteoWorld(int rowCount, int columnCount, float x0, float y0, float cell,
             const std::function<bool(int, int)>& outside = nullptr,
             const std::function<float(int, int)>& altitude = nullptr)
      : rows(rowCount), columns(columnCount), xll(x0), yll(y0), cellSize(cell) {
    zone = owner.matrix(1, rows, 1, columns);
    elevation = owner.matrix(1, rows, 1, columns);
    relativeArea = owner.matrix(1, rows, 1, columns);
    coordX = owner.matrix(1, rows, 1, columns);
    coordY = owner.matrix(1, rows, 1, columns);
    extents.assign(static_cast<std::size_t>(rows) + 1, rowextent{});
    zones.assign(3, zonerecord{});
    zoneIndex.assign(3, 0);
    for (int k = 1; k <= 2; ++k) {
      zones[k].zonenwert = k;
      zoneIndex[k] = k;
    }
    int cells[3] = {0, 0, 0};
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const bool out = outside && outside(r, c);
        const int code = c <= (columns + 1) / 2 ? 1 : 2;
        zone[r][c] = out ? gridNodata : static_cast<float>(code);
        elevation[r][c] = out ? gridNodata : (altitude ? altitude(r, c) : 500.0f + 10.0f * r);
        relativeArea[r][c] = out ? gridNodata : 1.0f;
        coordX[r][c] = out ? gridNodata : x0 + (c - 1) * cell;
        coordY[r][c] = out ? gridNodata : y0 + (rows - r) * cell;
        if (out) continue;
        ++cells[code];
        if (extents[r].last < 0) extents[r].first = c;
        extents[r].last = c;
      }
    }
    const double total = cells[1] + cells[2];
    for (int k = 1; k <= 2; ++k) zones[k].rel = total > 0 ? cells[k] / total : 0;
    Register(1, "zones.grd", zone, "[zone_grid]");
    Register(2, "dem.grd", elevation, "[elevation_model]");
    Register(3, "zones.$rca", relativeArea, "RelCellArea");
    Register(4, "zones.$cx", coordX, "CoordX");
    Register(5, "zones.$cy", coordY, "CoordY");
  }

  void Register(int index, const std::string& file, Matrix<float>& grid, const std::string& name) {
    memorygrid& entry = table[index];
    entry.file_name = file;
    entry.grid_name = name;
    entry.grid_data = grid.rows();
  }

  // Region grids as the start-up leaves them: the codes (regression_regions), the weights of the
  // cell's own region, and with more regions the second region and its weight; cells outside the
  // catchment hold the grid nodata value. codes[r][c] and weights(r, c, k) for k = 0, 1.
  void AddRegions(const std::function<int(int, int)>& code,
                  const std::function<int(int, int)>& secondCode,
                  const std::function<float(int, int, int)>& weight) {
    std::vector<int> codes;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        if (zone[r][c] == gridNodata) continue;
        const int k = code(r, c);
        if (std::find(codes.begin(), codes.end(), k) == codes.end()) codes.push_back(k);
      }
    }
    std::sort(codes.begin(), codes.end());
    regionCount = static_cast<int>(codes.size());
    largestRegionCode = codes.back();
    regionIndex.assign(static_cast<std::size_t>(largestRegionCode) + 1, 0);
    regionRecords.assign(static_cast<std::size_t>(regionCount) + 1, regionrecord{});
    for (int j = 1; j <= regionCount; ++j) regionIndex[codes[j - 1]] = j;
    const char* names[4] = {"regression_regions", "regression_weights1", "regression_regions2",
                            "regression_weights2"};
    const int grids = regionCount > 1 ? 4 : 2;
    regionGrids.resize(4);
    for (int g = 0; g < grids; ++g) regionGrids[g] = owner.matrix(1, rows, 1, columns);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const bool out = zone[r][c] == gridNodata;
        const float values[4] = {static_cast<float>(code(r, c)), weight(r, c, 0),
                                 static_cast<float>(secondCode(r, c)), weight(r, c, 1)};
        for (int g = 0; g < grids; ++g) regionGrids[g][r][c] = out ? gridNodata : values[g];
        if (out) continue;
        regionrecord& record = regionRecords[regionIndex[code(r, c)]];
        record.meanRow += r;
        record.meanColumn += c;
        record.cellCount += 1;
      }
    }
    for (int j = 1; j <= regionCount; ++j) {
      regionrecord& record = regionRecords[j];
      record.meanRow /= record.cellCount;
      record.meanColumn /= record.cellCount;
      record.row = static_cast<int>(record.meanRow);
      record.column = static_cast<int>(record.meanColumn);
    }
    for (int g = 0; g < grids; ++g) {
      Register(table.FirstFree(), std::string(names[g]) + ".grd", regionGrids[g], names[g]);
    }
  }

  MeteoArguments Arguments(std::ostream& console, const std::string& controlFile) {
    MeteoArguments a;
    a.console = &console;
    a.registry = &registry;
    a.registrySize = static_cast<int>(registry.size());
    a.controlFileName = controlFile;
    a.reportInterval = 24;
    a.minToIntEnd = 0;
    a.outputListCount = 0;
    a.outputListCodes = &outputCodes;
    a.gridTable = &table;
    a.resultGridIndex = table.FirstFree();
    a.zoneIndex = &zoneIndex;
    a.zoneRecords = &zones;
    a.rowExtents = &extents;
    a.zoneCount = 2;
    a.largestZoneCode = 2;
    a.ncols = columns;
    a.nrows = rows;
    a.xll = xll;
    a.yll = yll;
    a.cellsize = cellSize;
    a.nodata = gridNodata;
    a.start = start;
    a.end = end;
    a.latitude = latitude;
    if (!catchment.cells) catchment.LayOut(a);
    a.catchmentCells = catchment.cells.get();
    a.cellFacts = catchment.facts.get();
    if (regionCount > 0) {
      a.regionIndex = &regionIndex;
      a.regionRecords = &regionRecords;
      a.regionCount = regionCount;
      a.largestRegionCode = largestRegionCode;
    }
    return a;
  }

  double X(int column) const { return xll + (column - 1) * cellSize; }
  double Y(int row) const { return yll + (rows - row) * cellSize; }
};

// The values of an input's section, one line each in the order the input reads them.
struct MeteoSection {
  std::string name = "temperature";
  int method = 1;
  std::vector<std::string> stationLines{"stations.txt"};
  std::vector<std::string> regressionFiles{"regression.txt"};
  std::string resultGrid = "result.grd";
  int writeCode = 0;
  std::string scaling = "1.0";
  std::string statisticsFile = "statistics.txt";
  int statisticsCode = 0;
  std::string nodata = "9999";
  std::string power = "2";
  std::string fraction = "0.5";
  std::string maximumDistance = "1e7";
  std::string slope = "0";
  std::string ratio = "1";
  std::string limits[4] = {"-1e30", "-1e30", "1e30", "1e30"};
  // Everything from the SzenUse line on.
  std::string scenario = "0  SzenUse\n";

  std::string Text() const {
    std::ostringstream s;
    s << "[" << name << "]\n" << method << "   method\n";
    for (const std::string& line : stationLines) s << line << "\n";
    for (const std::string& file : regressionFiles) s << file << "   regression\n";
    s << resultGrid << "   result grid\n"
      << writeCode << "   write code\n"
      << scaling << "   scaling\n"
      << statisticsFile << " " << statisticsCode << "   statistics\n"
      << nodata << "   nodata\n"
      << power << "   idw weight\n"
      << fraction << "   idw fraction\n"
      << maximumDistance << "   maximum distance\n"
      << slope << "   anisotropy slope\n"
      << ratio << "   anisotropy b/a\n";
    for (const std::string& limit : limits) s << limit << "   limit\n";
    s << scenario;
    return s.str();
  }
};

struct StationRecord {
  StepDate date;
  std::vector<double> values;  // one per station
};

// A station data file: altitudes, x and y of every station, then the records.
inline std::string StationFileText(const std::vector<double>& altitude, const std::vector<double>& x,
                                   const std::vector<double>& y,
                                   const std::vector<StationRecord>& records) {
  std::ostringstream s;
  s.precision(17);
  s << "station data\n";
  const std::vector<double>* rows[3] = {&altitude, &x, &y};
  const char* labels[3] = {"altitude", "x", "y"};
  for (int k = 0; k < 3; ++k) {
    s << "YY MM DD " << labels[k];
    for (double v : *rows[k]) s << " " << v;
    s << "\n";
  }
  s << "station names\n";
  for (const StationRecord& r : records) {
    s << r.date.year << " " << r.date.month << " " << r.date.day << " " << r.date.hour;
    for (double v : r.values) s << " " << v;
    s << "\n";
  }
  return s.str();
}

// One record of a regression file.
struct RegressionRecord {
  StepDate date;
  RegressionLine line;
};

inline std::vector<float> RegressionValues(const RegressionLine& l) {
  return {l.a1, l.b1, l.h1, l.a2, l.b2, l.h2, l.a3, l.b3, l.trendConstant, l.trendX, l.trendY};
}

// The text form: its heading, then one line per record (floats written so they read back exact).
inline std::string RegressionText(const std::vector<RegressionRecord>& records) {
  std::ostringstream s;
  s.precision(9);
  s << "jr mo dy hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
  for (const RegressionRecord& r : records) {
    s << r.date.year << " " << r.date.month << " " << r.date.day << " " << r.date.hour;
    for (float v : RegressionValues(r.line)) s << " " << v;
    s << "\n";
  }
  return s.str();
}

// The binary form: 60-byte little-endian records.
inline std::string RegressionBinary(const std::vector<RegressionRecord>& records) {
  std::string bytes;
  auto append = [&](std::uint32_t word) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
  };
  for (const RegressionRecord& r : records) {
    for (int v : {r.date.year, r.date.month, r.date.day, r.date.hour}) {
      append(static_cast<std::uint32_t>(v));
    }
    for (float v : RegressionValues(r.line)) {
      std::uint32_t word;
      std::memcpy(&word, &v, 4);
      append(word);
    }
  }
  return bytes;
}

// Hourly dates from the start on.
inline StepDate HourAfter(const StepDate& start, int hours) {
  static const int days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  StepDate d = start;
  for (int k = 0; k < hours; ++k) {
    if (++d.hour < 24) continue;
    d.hour = 0;
    if (++d.day <= days[d.month]) continue;
    d.day = 1;
    if (++d.month <= 12) continue;
    d.month = 1;
    ++d.year;
  }
  return d;
}

}  // namespace quellix::testing

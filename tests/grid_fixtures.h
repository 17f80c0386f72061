// Small grid files and a control-file object with its grid internals opened, for the tests of the
// zone, standard, variable, cell-size, coordinate and region grids.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "tests/test_support.h"

namespace quellix::testing {

struct gridgeometry {
  int columns = 0;
  int rows = 0;
  float xLowerLeft = 0;
  float yLowerLeft = 0;
  float cellSize = 1;
  float nodata = -9999;
};

// Bytes of float32 values as the binary grid files hold them (little-endian).
inline std::string LittleEndianBytes(const std::vector<float>& values) {
  std::string bytes;
  for (float value : values) {
    const auto word = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
  }
  return bytes;
}

inline std::vector<float> FloatsOfBytes(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    }
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

// Binary grid file: the six geometry values, six zero statistics, then the values row by row.
inline std::string BinaryGrid(const gridgeometry& g, const std::vector<float>& values) {
  std::vector<float> all = {static_cast<float>(g.columns), static_cast<float>(g.rows),
                            g.xLowerLeft, g.yLowerLeft, g.cellSize, g.nodata, 0, 0, 0, 0, 0, 0};
  all.insert(all.end(), values.begin(), values.end());
  return LittleEndianBytes(all);
}

// ASCII grid file with the usual keywords.
inline std::string AsciiGrid(const gridgeometry& g, const std::vector<float>& values) {
  std::ostringstream text;
  text.precision(9);
  text << "ncols " << g.columns << "\nnrows " << g.rows << "\nxllcorner " << g.xLowerLeft
       << "\nyllcorner " << g.yLowerLeft << "\ncellsize " << g.cellSize << "\nNODATA_value "
       << g.nodata << "\n";
  for (int row = 0; row < g.rows; ++row) {
    for (int col = 0; col < g.columns; ++col) {
      text << values[static_cast<std::size_t>(row * g.columns + col)]
           << (col + 1 < g.columns ? " " : "\n");
    }
  }
  return text.str();
}

// A written binary grid: its twelve header values and the cells row by row.
struct gridfile {
  std::vector<float> header;
  std::vector<float> values;
};
inline gridfile ReadBinaryGridFile(const std::string& path) {
  const std::vector<float> all = FloatsOfBytes(ReadFile(path));
  gridfile file;
  if (all.size() < 12) return file;
  file.header.assign(all.begin(), all.begin() + 12);
  file.values.assign(all.begin() + 12, all.end());
  return file;
}

// The control-file object with the grid members the tests need to set up or inspect.
class GridObject : public defaultini {
 public:
  GridObject(int& code, std::ostream& out, const std::string& controlFile, GridTable& table)
      : defaultini(code, out, controlFile, 1, &table) {}

  // Loads the zone grid file into entry 1 (setting the geometry) and ranks its zones.
  void LoadZones(const std::string& path, float** relativeCellArea = nullptr) {
    ReadZones(path);
    RankZones(gridTable, relativeCellArea, ncols, nrows, nodata);
  }
  void ReadZones(const std::string& path) {
    (*gridTable)[1].file_name = path;
    (*gridTable)[1].grid_name = "[zone_grid]";
    ReadZoneGrid(ncols, nrows, xll, yll, cellsize, nodata);
    zoneGrid = (*gridTable)[1].grid_data;
  }
  // A grid the user read in (a standard grid), values row by row; returns its entry.
  int AddUserGrid(const std::string& name, const std::string& fileName,
                  const std::vector<float>& values) {
    const int index = gridTable->FirstFree();
    Matrix<float>& grid = entryGrids[static_cast<std::size_t>(index)];
    grid = matrix(1, nrows, 1, ncols);
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        grid[row][col] = values[static_cast<std::size_t>((row - 1) * ncols + col - 1)];
      }
    }
    RegisterGrid(index, fileName, grid.rows(), nullptr, 0, name, 0);
    ++owned_grid_count;
    if (name == "RelCellArea") relCellArea = grid.rows();
    return index;
  }
  // Entry 2, as the set-up reads it (not counted among the owned grids after entry 2).
  void SetElevationModel(const std::vector<float>& values) {
    Matrix<float>& grid = entryGrids[2];
    grid = matrix(1, nrows, 1, ncols);
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        grid[row][col] = values[static_cast<std::size_t>((row - 1) * ncols + col - 1)];
      }
    }
    RegisterGrid(2, "dem.grd", grid.rows(), nullptr, 0, "[elevation_model]", 0);
  }
  // Row by row, columns 1..ncols.
  std::vector<float> GridValues(int index) const {
    std::vector<float> values;
    float** grid = (*gridTable)[index].grid_data;
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) values.push_back(grid[row][col]);
    }
    return values;
  }
  float** Grid(int index) const { return (*gridTable)[index].grid_data; }

  void OpenControl() { OpenControlFile(); }
  int Columns() const { return ncols; }
  int Rows() const { return nrows; }
  float XLowerLeft() const { return xll; }
  float YLowerLeft() const { return yll; }
  float CellSize() const { return cellsize; }
  float Nodata() const { return nodata; }
  const std::vector<zonerecord>& Zones() const { return zoneList; }
  const zoneindex& ZoneCodes() const { return zoneCodes; }
  const std::vector<rowextent>& RowExtents() const { return rowExtentTable; }
  int ZoneCount() const { return zoneCount; }
  int LargestZoneCode() const { return largestZoneCode; }
  int OwnedGridCount() const { return owned_grid_count; }
  int FirstVariableGrid() const { return firstVariableGrid; }
  int VariableGridCount() const { return variableGridCount; }
  float** SoilStorage() const { return soilStorage; }
  const std::vector<regionrecord>& Regions() const { return regionList; }
  const zoneindex& RegionCodes() const { return regionCodes; }
  int RegionCount() const { return regionCount; }
  int LargestRegionCode() const { return largestRegionCode; }
  double TransitionDistance() const { return transitionDistance; }
  void SetTransitionDistance(double distance) { transitionDistance = distance; }
  using defaultini::ReadStandardGrids;
};

}  // namespace quellix::testing

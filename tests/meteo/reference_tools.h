// The independent tools the meteorological tests compare with: gdal_grid (Debian gdal-bin) and
// /usr/bin/python3 with numpy and SciPy. Tests skip when a tool is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix::testing {

inline bool Available(const std::string& probe) {
  return std::system(("(" + probe + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool GdalAvailable() { return Available("command -v gdal_grid && command -v gdal_translate"); }

// Standard output of a shell command; the exit status must be 0.
inline std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
  return output;
}

inline std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  double value;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

// The model's cell points of a grid: x = xll + (column - 1) cs, y = yll + (rows - row) cs.
struct CellPoints {
  int rows = 0;
  int columns = 0;
  double xll = 0;
  double yll = 0;
  double cellSize = 0;
  double X(int column) const { return xll + (column - 1) * cellSize; }
  double Y(int row) const { return yll + (rows - row) * cellSize; }
};

// gdal_grid with the given algorithm over the stations (arrays 1..count), on a raster placed so
// that its pixel centres are the cell points. Values keyed by (row, column).
inline std::map<std::pair<int, int>, double> GdalGrid(const std::vector<double>& x,
                                                      const std::vector<double>& y,
                                                      const std::vector<double>& values,
                                                      const std::string& algorithm,
                                                      const CellPoints& g) {
  TempDir dir;
  std::string csv = "x,y,z\n";
  for (std::size_t i = 1; i < x.size(); ++i) csv += Printf("%.10g,%.10g,%.10g\n", x[i], y[i], values[i]);
  dir.Write("stations.csv", csv);
  dir.Write("stations.vrt",
            "<OGRVRTDataSource>\n  <OGRVRTLayer name=\"stations\">\n"
            "    <SrcDataSource>" + dir.File("stations.csv") + "</SrcDataSource>\n"
            "    <GeometryType>wkbPoint</GeometryType>\n"
            "    <GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\"/>\n"
            "  </OGRVRTLayer>\n</OGRVRTDataSource>\n");
  const std::string tif = dir.File("grid.tif"), xyz = dir.File("grid.xyz");
  RunCommand(Printf("gdal_grid -q -zfield z -a %s -txe %.6f %.6f -tye %.6f %.6f -outsize %d %d "
                    "-ot Float64 -of GTiff -l stations '%s' '%s' 2>&1",
                    algorithm.c_str(), g.xll - g.cellSize / 2, g.xll + (g.columns - 0.5) * g.cellSize,
                    g.yll - g.cellSize / 2, g.yll + (g.rows - 0.5) * g.cellSize, g.columns, g.rows,
                    dir.File("stations.vrt").c_str(), tif.c_str()));
  RunCommand(Printf("gdal_translate -q -of XYZ -co DECIMAL_PRECISION=12 '%s' '%s' 2>&1",
                    tif.c_str(), xyz.c_str()));
  const std::vector<double> numbers = Numbers(ReadFile(xyz));
  std::map<std::pair<int, int>, double> cells;
  for (std::size_t k = 0; k + 2 < numbers.size(); k += 3) {
    const int column = static_cast<int>(std::lround((numbers[k] - g.xll) / g.cellSize)) + 1;
    const int row = g.rows - static_cast<int>(std::lround((numbers[k + 1] - g.yll) / g.cellSize));
    EXPECT_NEAR(numbers[k], g.X(column), 1e-6);
    EXPECT_NEAR(numbers[k + 1], g.Y(row), 1e-6);
    cells[{row, column}] = numbers[k + 2];
  }
  EXPECT_EQ(cells.size(), static_cast<std::size_t>(g.rows * g.columns));
  return cells;
}

// Runs a python script with /usr/bin/python3 and returns the numbers it prints.
inline std::vector<double> PythonNumbers(const std::string& script) {
  TempDir dir;
  const std::string file = dir.Write("script.py", script);
  return Numbers(RunCommand("/usr/bin/python3 '" + file + "'"));
}

}  // namespace quellix::testing

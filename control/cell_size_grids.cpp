// Cell sizes, relative cell areas and cell coordinates. A grid the user read in under one of these
// names is used (and blanked outside the domain); the others are created from it and written
// once next to the zone grid.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "control/defaultini.h"
#include "control/derived_names.h"
#include "framework/catchment_cells.h"

namespace quellix {

void defaultini::CreateCellSizeGrids() {
  std::ostream& out = console();
  const std::string zoneFile = gridTable->ZoneGridEntry().file_name;

  auto useOrCreate = [&](const char* name, const char* suffix, bool& given) {
    int index = FindGrid(name);
    given = index != 0;
    if (!given) index = AddDerivedGrid(name, DerivedGridName(zoneFile, suffix));
    return index;
  };
  cellSizeXIndex = useOrCreate("CellSizeX", ".$csx", cellSizeXGiven);
  cellSizeX = (*gridTable)[cellSizeXIndex].grid_data;
  cellSizeYIndex = useOrCreate("CellSizeY", ".$csy", cellSizeYGiven);
  cellSizeY = (*gridTable)[cellSizeYIndex].grid_data;
  relCellAreaGiven = relCellArea != nullptr;
  if (relCellAreaGiven) {
    relCellAreaIndex = FindGrid("RelCellArea");
  } else {
    relCellAreaIndex = AddDerivedGrid("RelCellArea", DerivedGridName(zoneFile, ".$rca"));
    relCellArea = (*gridTable)[relCellAreaIndex].grid_data;
  }
  const std::string& fileX = (*gridTable)[cellSizeXIndex].file_name;
  const std::string& fileY = (*gridTable)[cellSizeYIndex].file_name;
  const std::string& fileArea = (*gridTable)[relCellAreaIndex].file_name;

  float** zones = ReferenceGrid();
  out << "Checking cell sizes for variable Cells...\n";
  const float cs = cellsize;
  const float meanCellArea = cs * cs;
  // A grid of the user's may print a message at a cell, and a zero size ends the set-up there:
  // then the rows go one after another; without one no cell prints, and the rows run in
  // parallel.
  auto fillRow = [&](int row, std::ostream& rowOut) {
    for (int col = 1; col <= ncols; ++col) {
      float& x = cellSizeX[row][col];
      float& y = cellSizeY[row][col];
      float& area = relCellArea[row][col];
      if (zones[row][col] == nodata) {
        x = y = area = nodata;
        continue;
      }
      if (cellSizeXGiven && x == 0) {
        rowOut << "cell size in x direction is zero at row " << row << ", column " << col
               << ",\nread from file " << fileX << "\n";
        throw 64;
      }
      if (!cellSizeXGiven && cellSizeYGiven && y == 0) {
        rowOut << "cell size in y direction is zero at row " << row << ", column " << col
               << ",\nread from file " << fileY << "\n";
        throw 64;
      }
      if (cellSizeXGiven && cellSizeYGiven) {
        const float product = x * y / meanCellArea;
        if (!relCellAreaGiven) {
          area = product;
        } else if (area - product > 0.00001f) {
          rowOut << "Cell size Y (" << y << ", from " << fileY << ") times\ncell size X (" << x
                 << ", from " << fileX << ") \ndivided by the mean cell area is " << product
                 << " and differs from \nthe relative grid cell size " << area << " (from "
                 << fileArea << ") by more than 0.001%%\n";
        }
      } else if (cellSizeXGiven || cellSizeYGiven) {
        // One size given: the other follows from the relative area, or is the model cell size
        // when no relative area was given either.
        float& known = cellSizeXGiven ? x : y;
        float& missing = cellSizeXGiven ? y : x;
        if (relCellAreaGiven) {
          missing = cs * (cs * area) / known;
        } else {
          missing = cs;
          area = x * y / meanCellArea;
        }
      } else {
        if (!relCellAreaGiven) area = 1;
        x = std::sqrt(meanCellArea * area);
        y = x;
      }
    }
  };
  if (cellSizeXGiven || cellSizeYGiven) {
    for (int row = 1; row <= nrows; ++row) fillRow(row, out);
  } else {
    ForEachRow(nrows, ncols, [&](int row) { fillRow(row, out); });
  }

  if (!relCellAreaGiven) WriteGridOnce(relCellAreaIndex);
  if (!cellSizeXGiven) WriteGridOnce(cellSizeXIndex);
  if (!cellSizeYGiven) WriteGridOnce(cellSizeYIndex);
}

void defaultini::CreateCoordinateGrids() {
  const std::string zoneFile = gridTable->ZoneGridEntry().file_name;
  coordXIndex = AddDerivedGrid("CoordX", DerivedGridName(zoneFile, ".$cx"));
  coordX = (*gridTable)[coordXIndex].grid_data;
  coordYIndex = AddDerivedGrid("CoordY", DerivedGridName(zoneFile, ".$cy"));
  coordY = (*gridTable)[coordYIndex].grid_data;

  float** zones = ReferenceGrid();
  const float cs = cellsize;
  ForEachRow(nrows, ncols, [&](int row) {
    for (int col = 1; col <= ncols; ++col) {
      coordX[row][col] = xll + static_cast<float>(col - 1) * cs;
      coordY[row][col] = yll + static_cast<float>(nrows - row) * cs;
    }
  });

  // Lower-left corners refined by the real cell sizes; outside the domain a cell counts with the
  // model cell size. The last row starts at its first domain cell, every other row at column 1,
  // and column 1 and the last row keep their regular y.
  auto size = [&](float value) { return value > nodata ? value : cs; };
  const int lastRow = nrows;
  const int firstDomainColumn = RowExtent(lastRow).first;
  for (int col = std::max(firstDomainColumn + 1, 2); col <= ncols; ++col) {
    coordX[lastRow][col] = coordX[lastRow][col - 1] + size(cellSizeX[lastRow][col - 1]);
  }
  for (int row = nrows - 1; row >= 1; --row) {
    coordX[row][1] = xll;
    for (int col = 2; col <= ncols; ++col) {
      coordX[row][col] = coordX[row][col - 1] + size(cellSizeX[row][col - 1]);
      coordY[row][col] = coordY[row + 1][col] + size(cellSizeY[row + 1][col]);
    }
  }

  ForEachRow(nrows, ncols, [&](int row) {
    for (int col = 1; col <= ncols; ++col) {
      if (zones[row][col] == nodata) coordX[row][col] = coordY[row][col] = nodata;
    }
  });

  WriteGridOnce(coordXIndex);
  WriteGridOnce(coordYIndex);
}

}  // namespace quellix

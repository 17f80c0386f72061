// The zone grid (grid-table entry 1), which sets the geometry of the run, and the zone list built
// from it: zone records, the code map and the row extents that bound every cell loop.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

#include "control/defaultini.h"
#include "control/grid_codes.h"
#include "control/zone_ranking.h"
#include "framework/grids/grid_format.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"

namespace quellix {

namespace {

constexpr int kZoneLimit = 16000;

// Bytes in the file, or -1 when it cannot be told; the file is rewound.
long FileLength(std::FILE* file) {
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  std::rewind(file);
  return length;
}

// A header count that can describe a grid: finite, at least 1 once rounded down, an int.
bool IsGridCount(float value) {
  const double count = std::floor(static_cast<double>(value));
  return count >= 1 && count <= static_cast<double>(INT_MAX - 1);
}

}  // namespace

void defaultini::ReadZoneGrid(int& columns, int& rows, float& xLowerLeft, float& yLowerLeft,
                              float& cellSize, float& nodataValue) {
  std::ostream& out = console();
  memorygrid& entry = gridTable->ZoneGridEntry();
  const std::string path = entry.file_name;
  InterruptPause pause;

  FileHandle file = OpenFile(path, "rb", 21, FifoLimit::ZoneGrid());
  if (!file) {
    out << "error opening " << path << "\n" << SystemReason(errno) << "\n";
    throw 21;
  }
  const long fileBytes = FileLength(file.get());
  const bool ascii = IsAsciiGrid(file.get());
  float header[kGridHeaderValues] = {};
  const bool headerRead = ascii ? ReadAsciiGridHeader(file.get(), header)
                                : ReadFloats(file.get(), header, kGridHeaderValues);
  if (!headerRead) {
    out << "error reading " << path << "\n";
    throw 22;
  }
  // An absurd header is named: the count that cannot describe a grid.
  for (const auto& [at, what] : {std::pair{0, "columns"}, std::pair{1, "rows"}}) {
    if (IsGridCount(header[at])) continue;
    out << "error reading " << path << ": number of " << what << " " << header[at]
        << " in its header is not a count of cells\n";
    throw 22;
  }
  const int fileColumns = static_cast<int>(std::floor(header[0]));
  const int fileRows = static_cast<int>(std::floor(header[1]));
  // Nothing is allocated for more values than the file can hold (4 bytes each in a binary file,
  // at least one character each in an ASCII file): such a file fails where its rows run out.
  const double cells = static_cast<double>(fileColumns) * fileRows;
  const double bytesNeeded = ascii ? cells : kGridDataOffset + 4.0 * cells;
  if (fileBytes >= 0 && bytesNeeded > static_cast<double>(fileBytes)) {
    out << "error reading grid " << path << ": " << fileColumns << " columns and " << fileRows
        << " rows in its header are more cells than the file holds\n";
    throw 22;
  }

  // The cell size gives every area and distance of the run.
  if (!(header[4] > 0) || !std::isfinite(header[4])) {
    out << "error reading " << path << ": cell size " << header[4]
        << " in its header is not a length above 0\n";
    throw 22;
  }

  columns = fileColumns;
  rows = fileRows;
  xLowerLeft = header[2];
  yLowerLeft = header[3];
  cellSize = header[4];
  nodataValue = header[5];

  Matrix<float>& grid = entryGrids[1];
  grid = matrix(1, rows, 1, columns);
  entry.grid_data = grid.rows();

  for (int row = 1; row <= rows; ++row) {
    float* values = grid[row] + 1;
    int failed = 0;
    const bool read = ascii ? ReadAsciiValues(file.get(), values, columns, &failed)
                            : ReadFloats(file.get(), values, static_cast<std::size_t>(columns));
    if (!read) {
      out << "error reading grid " << path << "\n";
      throw 22;
    }
    if (!RowIsFinite(out, path, row, values, columns)) throw 22;
  }
  if (!CloseFile(file)) {
    out << "error closing grid " << path << "\n";
    throw 23;
  }
}

void defaultini::RankZones(GridTable* table, float** relativeCellArea, int columns, int rows,
                           float nodataValue) {
  std::ostream& out = console();
  const memorygrid& zoneEntry = (*table)[1];
  const std::string& path = zoneEntry.file_name;
  float** zones = zoneEntry.grid_data;
  out << "ranking zones from " << path << " for " << objectName_ << "\n";

  std::vector<zonerecord> work = Allocate<zonerecord>(kZoneLimit + 1, 1);
  zoneindex codeMap = Allocate<int>(kLargestGridCode + 1, 1);
  rowExtentTable = Allocate<rowextent>(static_cast<std::size_t>(rows) + 1, 1);

  // The row extents: first and last cell of each row that is not nodata.
  for (int row = 1; row <= rows; ++row) {
    rowextent& extent = rowExtentTable[static_cast<std::size_t>(row)];
    for (int col = 1; col <= columns; ++col) {
      if (zones[row][col] == nodataValue) continue;
      if (extent.first == 0) extent.first = col;
      extent.last = col;
    }
  }

  CodeRanking ranking;
  switch (RankCodes(zones, rowExtentTable, rows, nodataValue, kZoneLimit, work, codeMap,
                    ranking)) {
    case RankingFault::kInvalidCode:
      out << "invalid zone code in " << path << "!\n (codes has to be between 0 and "
          << kLargestGridCode << ")!\n";
      throw 3;
    case RankingFault::kTooManyCodes:
      out << "too much zones in " << path << ", (max. " << kZoneLimit << ")!\n";
      throw 4;
    case RankingFault::kNone:
      break;
  }
  const int count = ranking.count;
  const int largest = ranking.largest;

  zoneList.assign(work.begin(), work.begin() + count + 1);
  zoneCodes.assign(codeMap.begin(), codeMap.begin() + largest + 1);
  zoneCount = count;
  largestZoneCode = largest;

  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      const float value = zones[row][col];
      if (value == nodataValue) continue;
      zonerecord& zone = zoneList[static_cast<std::size_t>(
          zoneCodes[static_cast<std::size_t>(RoundedCode(value))])];
      zone.sx += 1;
      const double weight = relativeCellArea != nullptr ? relativeCellArea[row][col] : 1.0f;
      zone.n += weight;
      zone.RelCellSum += weight;
    }
  }

  float total = 0;
  for (int k = 1; k <= count; ++k) {
    total = static_cast<float>(total + zoneList[static_cast<std::size_t>(k)].n);
  }
  if (count == 0 || total == 0) {
    out << "all cells in the zone grid " << path << " are NODATA!\n";
    throw 7;
  }
  for (int k = 1; k <= count; ++k) {
    zonerecord& zone = zoneList[static_cast<std::size_t>(k)];
    zone.rel = zone.n / total;
  }
  // km2 from a cell size in metres
  zoneList[0].rel = cellsize * (total * cellsize) / 1000000.0;
}

}  // namespace quellix

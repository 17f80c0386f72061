// Grid files of the model objects: the 2-D reader (binary or ASCII) with its measures check and
// hole filling, the 2-D and stack writers, and the weighted statistics of the file header.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "framework/catchment_cells.h"
#include "framework/grids/grid_format.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/interrupt.h"
#include "framework/modelobject.h"
#include "framework/run_files/output_files.h"
#include "framework/run_files/output_writer.h"
#include "framework/parallel.h"

namespace quellix {

namespace {

constexpr int kOpenRetries = 5;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr char kLogFileName[] = "modell.log";
constexpr int kLargestHoleRadius = 10;  // cells

std::string_view LastCharacters(std::string_view text, std::size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// A header value in full: the shortest text that reads back as the same float, without an
// exponent where a grid's measures lie (a corner of 5160000 is not 5.16e+06).
std::string FullValue(float value) {
  char text[64];
  const auto format =
      std::fabs(value) < 1e15f ? std::chars_format::fixed : std::chars_format::general;
  const auto result = std::to_chars(text, text + sizeof text, value, format);
  return std::string(text, result.ptr);
}

}  // namespace

rowextent modelobject::RowExtent(int row) const {
  if (rowExtents == nullptr) return {1, ncols};
  if (row < 0 || static_cast<std::size_t>(row) >= rowExtents->size()) return {0, -1};
  rowextent extent = (*rowExtents)[static_cast<std::size_t>(row)];
  extent.first = std::max(extent.first, 1);
  extent.last = std::min(extent.last, ncols);
  return extent;
}

float** modelobject::ReferenceGrid() const {
  return gridTable != nullptr ? gridTable->ZoneGridEntry().grid_data : nullptr;
}

void modelobject::LogMessage(int, const std::string& message) {
  FileHandle log = OpenFile(kLogFileName, "a");
  if (!log) return;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  ctime_r(&now, stamp);
  std::fprintf(log.get(), "%s: %s\n", stamp, message.c_str());
}

// ---------------------------------------------------------------------------------------------
// Weighted statistics of the valid cells

void modelobject::ResetGridStatistics(double nodataValue) { gridStatistic.Reset(nodataValue); }

void modelobject::AddGridStatistic(double value, float weight) { gridStatistic.Add(value, weight); }

void modelobject::GridStatistics(float& count, float& minimum, float& maximum, float& sum,
                                 float& mean, float& standardDeviation) const {
  gridStatistic.Results(count, minimum, maximum, sum, mean, standardDeviation);
}

// ---------------------------------------------------------------------------------------------
// Reading

void modelobject::ReadGridFile(const std::string& path, Matrix<float>& grid, int fillHoles,
                               bool allocate, bool verbose) {
  ReadGrid(path, &grid, allocate, nullptr, fillHoles, verbose);
}

void modelobject::ReadGridFile(const std::string& path, float** grid, int fillHoles,
                               bool verbose) {
  ReadGrid(path, nullptr, false, grid, fillHoles, verbose);
}

void modelobject::ReadGrid(const std::string& path, Matrix<float>* target, bool allocate,
                           float** grid, int fillHoles, bool verbose) {
  std::ostream& out = console();
  InterruptPause pause;

  FileHandle file;
  for (int retriesLeft = kOpenRetries;; --retriesLeft) {
    file = OpenFile(path, "rb", 21, FifoLimit::Grid(ncols, nrows));
    if (file) break;
    const int error = errno;
    if (retriesLeft == 0) {
      out << "still error opening " << path << " - no retry.\n" << SystemReason(error)
          << std::endl;
      throw 21;
    }
    out << "error opening " << path << ". Will try again in 200ms... (retriesleft = "
        << retriesLeft << ")" << std::endl;
    if (retryPause) {
      retryPause();
    } else {
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  const bool ascii = IsAsciiGrid(file.get());
  if (verbose) out << "reading " << path << " for " << objectName_ << "...\n";

  float* header = gridHeader;
  if (ascii) {
    if (!ReadAsciiGridHeader(file.get(), header)) {
      out << "error reading " << path << " \n";
      throw 22;
    }
  } else if (!ReadFloats(file.get(), header, kGridHeaderValues)) {
    out << "error reading " << path << std::endl;
    throw 22;
  }
  header[2] = std::floor(header[2]);
  header[3] = std::floor(header[3]);

  // Compared as floating-point values, so that no header value is ever converted to an integer
  // it does not fit: absurd measures are refused before anything is allocated.
  const bool refused = static_cast<double>(ncols) != std::floor(static_cast<double>(header[0])) ||
                       static_cast<double>(nrows) != std::floor(static_cast<double>(header[1])) ||
                       std::floor(xll) != header[2] || std::floor(yll) != header[3] ||
                       cellsize != header[4] || header[5] > nodata;
  if (refused) {
    RefuseGridMeasures(path, header, true);
    if (!CloseFile(file)) {
      out << "error closing grid " << path << std::endl;
      throw 23;
    }
    throw 24;
  }
  const float fileNodata = header[5];

  if (allocate) {
    *target = matrix(1, nrows, 1, ncols);
    grid = target->rows();
  } else if (target != nullptr) {
    const bool modelSize = target->lastRow() >= nrows && target->lastColumn() >= ncols;
    grid = modelSize ? target->rows() : nullptr;
  }
  if (grid == nullptr) {
    out << "error reading grid " << path
        << " no memory allocated (pointer given to function is NULL)";
    throw 22;
  }

  if (ascii) {
    for (int row = 1; row <= nrows; ++row) {
      float* values = grid[row] + 1;
      int failed = 0;
      if (!ReadAsciiValues(file.get(), values, ncols, &failed)) {
        out << "error reading grid " << path << " in ASCII-Format in row " << row << ", col "
            << failed + 1 << "\n";
        throw 22;
      }
      if (!RowIsFinite(out, path, row, values, ncols)) throw 22;
    }
  } else {
    // The first row that is not finite is refused as it would be when read, ahead of a file
    // that ends later; the rows after the first short one count as not read.
    int readRows = 0;
    LowestRow<bool> notFinite;
    const auto lookAt = [&](int row) {
      const float* values = grid[row] + 1;
      bool finite = true;
      for (int col = 0; col < ncols; ++col) finite &= static_cast<bool>(std::isfinite(values[col]));
      if (!finite) notFinite.Keep(row, true);
    };
    const int fd = ::fileno(file.get());
    const off_t start = ::ftello(file.get());
    struct stat status {};
    if (fd >= 0 && start >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      // A file on disk: each row read from its own place in it by the team, and looked at.
      const auto rowBytes = static_cast<std::uint64_t>(ncols) * sizeof(float);
      LowestRow<bool> shortRow;
      ForEachRow(nrows, ncols, [&](int row) {
        const std::uint64_t at = static_cast<std::uint64_t>(start) +
                                 static_cast<std::uint64_t>(row - 1) * rowBytes;
        if (!ReadFloatsAt(fd, grid[row] + 1, static_cast<std::size_t>(ncols), at)) {
          shortRow.Keep(row, true);
          return;
        }
        lookAt(row);
      });
      readRows = shortRow.Any() ? shortRow.Row() - 1 : nrows;
    } else {
      // A stream: the rows read one after the other, then looked at in parallel.
      while (readRows < nrows &&
             ReadFloats(file.get(), grid[readRows + 1] + 1, static_cast<std::size_t>(ncols))) {
        ++readRows;
      }
      ForEachRow(readRows, ncols, lookAt);
    }
    if (notFinite.Any() && notFinite.Row() <= readRows) {
      RowIsFinite(out, path, notFinite.Row(), grid[notFinite.Row()] + 1, ncols);
      throw 22;
    }
    if (readRows < nrows) {
      out << "error reading grid " << path << std::endl;
      throw 22;
    }
  }
  if (!CloseFile(file)) {
    out << "error closing grid " << path << std::endl;
    throw 23;
  }

  if (fillHoles == 1) FillNodataHoles(path, grid, fileNodata, verbose);
}

void modelobject::CheckGridRange(const std::string& path, float** grid, float low, float high) {
  // The domain by the zone grid itself: the row extents may not exist yet at start-up.
  float** reference = ReferenceGrid();
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      const float value = grid[row][col];
      if (value == nodata || (reference != nullptr && reference[row][col] == nodata)) continue;
      if (value >= low && value <= high) continue;
      console() << "error reading grid " << path << ": value " << value << " in row " << row
                << ", col " << col << (value < low ? " is below " : " is above ")
                << (value < low ? low : high) << "\n";
      throw 22;
    }
  }
}

void modelobject::RefuseGridMeasures(const std::string& path, const float* fileHeader,
                                     bool roundedDown) {
  std::ostream& out = console();
  const std::string referenceName =
      gridTable != nullptr ? gridTable->ZoneGridEntry().file_name : "";
  out << path << " has not the specified grid measures (in " << objectName_ << ")!\n";
  out << LastCharacters(referenceName, 35) << " " << LastCharacters(path, 35) << "\n";
  // The 2-D reader compares the counts and corners rounded down (the file's corners are rounded
  // down already) and takes a file nodata value up to the model's; the stack reader takes only
  // equal measures.
  enum class Rule { kWhole, kCorner, kEqual, kNodata };
  const struct {
    const char* name;  // as in an ASCII grid's header
    std::string model;
    double modelValue;
    float file;
    Rule rule;
  } measures[] = {
      {"ncols", std::to_string(ncols), static_cast<double>(ncols), fileHeader[0], Rule::kWhole},
      {"nrows", std::to_string(nrows), static_cast<double>(nrows), fileHeader[1], Rule::kWhole},
      {"xllcorner", FullValue(xll), xll, fileHeader[2], Rule::kCorner},
      {"yllcorner", FullValue(yll), yll, fileHeader[3], Rule::kCorner},
      {"cellsize", FullValue(cellsize), cellsize, fileHeader[4], Rule::kEqual},
      {"NODATA_value", FullValue(nodata), nodata, fileHeader[5], Rule::kNodata},
  };
  for (const auto& measure : measures) {
    out << measure.name << " " << measure.model << " " << FullValue(measure.file) << "\n";
  }
  for (const auto& measure : measures) {
    const bool whole =
        roundedDown && (measure.rule == Rule::kWhole || measure.rule == Rule::kCorner);
    const double model = whole ? std::floor(measure.modelValue) : measure.modelValue;
    const double file = whole ? std::floor(static_cast<double>(measure.file)) : measure.file;
    const bool upTo = roundedDown && measure.rule == Rule::kNodata;
    if (upTo ? !(file > model) : file == model) continue;
    out << "the file's " << measure.name << " " << FullValue(measure.file)
        << (upTo ? " is above the model grid's " : " differs from the model grid's ")
        << FullValue(static_cast<float>(model))
        << (roundedDown && measure.rule == Rule::kCorner ? " (both rounded down)" : "") << "\n";
  }
  out << std::flush;
}

// Replaces the file's nodata value by the model's, blanks cells outside the model domain and
// fills a nodata cell inside the domain from the nearest valid cell above or beside it. Only
// the grid as read serves as source, never a filled cell.
void modelobject::FillNodataHoles(const std::string& path, float** grid, float fileNodata,
                                  bool verbose) {
  std::ostream& out = console();
  if (verbose) out << "... " << path << " checking nodata values and replace\n";
  FileHandle log = OpenFile(kLogFileName, "a", 61);
  if (!log) {
    out << "error opening log file modell.log\n" << SystemReason(errno) << "\n";
    throw 61;
  }
  float** reference = ReferenceGrid();
  const auto outsideDomain = [&](int row, int col) {
    return reference == nullptr || reference[row][col] == nodata;
  };
  // The file's nodata value becomes the model's, rows in parallel; a hole is a cell of the
  // domain that still holds the file's value after that (the two values are the same).
  std::vector<unsigned char> rowHasHole(static_cast<std::size_t>(nrows) + 1, 0);
  ForEachRow(nrows, ncols, [&](int row) {
    float* values = grid[row];
    bool hole = false;
    for (int col = 1; col <= ncols; ++col) {
      if (values[col] == fileNodata) values[col] = nodata;
      hole = hole || (values[col] == fileNodata && !outsideDomain(row, col));
    }
    rowHasHole[static_cast<std::size_t>(row)] = hole ? 1 : 0;
  });

  // A hole takes the first value found around it in the grid as it is now (never another hole's
  // fill): in cell order, as the log lists them and the first hole too big stops the read.
  struct Fill {
    int row;
    int col;
    float value;
  };
  std::vector<Fill> fills;
  for (int row = 1; row <= nrows; ++row) {
    if (rowHasHole[static_cast<std::size_t>(row)] == 0) continue;
    for (int col = 1; col <= ncols; ++col) {
      if (grid[row][col] != fileNodata || outsideDomain(row, col)) continue;
      bool found = false;
      for (int radius = 1; radius <= kLargestHoleRadius && !found; ++radius) {
        // The search area widens downwards from the cell radius rows above the hole.
        for (int i = 0; i <= 2 * radius && !found; ++i) {
          const int y = row - radius + i;
          if (y < 1 || y > nrows) continue;
          for (int x = std::max(col - i, 1); x <= std::min(col + i, ncols); ++x) {
            if (grid[y][x] == nodata) continue;
            fills.push_back(Fill{row, col, grid[y][x]});
            std::fprintf(log.get(), "y: %d x: %d  in %s %f replaced by %f!\n", row, col,
                         path.c_str(), static_cast<double>(grid[row][col]),
                         static_cast<double>(grid[y][x]));
            found = true;
            break;
          }
        }
      }
      if (!found) {
        out << "In " << path << " is a too big hole at x/y = " << col << "/" << row << "\n!\n";
        std::fprintf(log.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), col,
                     row);
        throw 25;
      }
    }
  }
  if (fills.empty()) return;
  std::fprintf(log.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(),
               static_cast<long>(fills.size()));
  // With the holes filled, every cell outside the domain takes the model's nodata value (those
  // that hold the file's have it already).
  ForEachRow(nrows, ncols, [&](int row) {
    float* values = grid[row];
    for (int col = 1; col <= ncols; ++col) {
      if (values[col] != fileNodata && outsideDomain(row, col)) values[col] = nodata;
    }
  });
  for (const Fill& fill : fills) grid[fill.row][fill.col] = fill.value;
}

int modelobject::ReadStackGrid(const std::string& path, LayerStack& stack) {
  std::ostream& out = console();
  InterruptPause pause;
  FileHandle file = OpenFile(path, "rb", 21);
  if (!file) {
    out << "error opening " << path << std::endl;
    throw 21;
  }
  float* header = gridHeader;
  if (!ReadFloats(file.get(), header, kGridHeaderValues)) {
    out << "error reading " << path << std::endl;
    throw 22;
  }
  const bool sameGeometry = static_cast<double>(header[0]) == ncols &&
                            static_cast<double>(header[1]) == nrows && header[2] == xll &&
                            header[3] == yll && header[4] == cellsize && header[5] == nodata;
  if (!sameGeometry) {
    RefuseGridMeasures(path, header, false);
    throw 24;
  }
  // The layer count must be whole and the file must hold every value before the stack is
  // allocated.
  const double top = header[11];
  std::fseek(file.get(), 0, SEEK_END);
  const double fileBytes = static_cast<double>(std::ftell(file.get()));
  std::fseek(file.get(), kGridDataOffset, SEEK_SET);
  const double needed = static_cast<double>(nrows) * ncols * (top + 1) * sizeof(float);
  if (!(top >= 0) || top != std::floor(top) || needed > fileBytes - kGridDataOffset) {
    out << "error reading grid " << path << std::endl;
    throw 22;
  }
  const int topLayer = static_cast<int>(top);
  const std::size_t layers = static_cast<std::size_t>(topLayer) + 1;
  stack = Matrix3D(1, nrows, 1, ncols, topLayer);
  std::vector<float> values = Allocate<float>(static_cast<std::size_t>(ncols) * layers, 1);
  for (int row = 1; row <= nrows; ++row) {
    if (!ReadFloats(file.get(), values.data(), values.size())) {
      out << "error reading grid " << path << std::endl;
      throw 22;
    }
    for (int col = 1; col <= ncols; ++col) {
      std::copy_n(values.begin() + static_cast<std::ptrdiff_t>((col - 1) * layers), layers,
                  stack[row][col]);
    }
  }
  if (!CloseFile(file)) {
    out << "error closing grid " << path << std::endl;
    throw 23;
  }
  return topLayer;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The row of a float grid goes out as it stands; a double row is rounded into the buffer.
const float* FloatRow(float* row, std::vector<float>&) { return row + 1; }
const float* FloatRow(double* row, std::vector<float>& buffer) {
  for (std::size_t col = 0; col < buffer.size(); ++col) {
    buffer[col] = static_cast<float>(row[col + 1]);
  }
  return buffer.data();
}

}  // namespace

namespace {

// SIGINT ignored, then the file opened for writing under the run's lock; 26 with the system's
// reason when it cannot be (the message ends with a line end for float grids). A state file is
// opened under its staged name; its messages name the file it becomes. values: the floats the
// file will hold, header included.
FileHandle OpenOutputGrid(std::ostream& out, const std::string& path, bool endLines,
                          const std::string& openPath, std::size_t values) {
  IgnoreInterrupt();
  FileHandle file =
      OpenOutputFile(out, openPath, "wb", static_cast<off_t>(values * sizeof(float)));
  if (!file) {
    out << "error opening " << path << "\n" << SystemReason(errno);
    if (endLines) out << std::endl;
    throw 26;
  }
  return file;
}

// The floats of a grid file of rows x columns cells of layers values each, header included.
std::size_t GridFileValues(int rows, int columns, std::size_t layers = 1) {
  return kGridHeaderValues +
         static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * layers;
}

// A short write: the write error with the system's reason on the next line.
[[noreturn]] void GridWriteError(std::ostream& out, const std::string& path) {
  const int error = errno;
  out << "write error " << path << " ! (" << 18 << ")\n" << SystemReason(error) << "\n";
  throw 18;
}

// A failed close (the last buffered bytes did not reach the disk), with the reason.
[[noreturn]] void GridCloseError(std::ostream& out, const std::string& path, bool endLines) {
  const int error = errno;
  out << "error closing " << path << "\n" << SystemReason(error);
  if (endLines) out << std::endl;
  throw 27;
}

}  // namespace

template <typename T>
void modelobject::WriteTwoDimensionalGrid(const std::string& path, T** grid, bool endLines,
                                          const std::string& openPath) {
  if (OutputWriter* writer = ActiveOutputWriter()) {
    HandGridToWriter(*writer, path, grid, endLines, openPath);
    return;
  }
  std::ostream& out = console();
  FileHandle file = OpenOutputGrid(out, path, endLines, openPath, GridFileValues(nrows, ncols));
  float* header = gridHeader;
  const float geometry[6] = {static_cast<float>(ncols), static_cast<float>(nrows), xll, yll,
                             cellsize, nodata};
  std::fill(header, header + kGridHeaderValues, 0.0f);
  std::copy(geometry, geometry + 6, header);
  if (!WriteFloats(file.get(), header, kGridHeaderValues)) GridWriteError(out, path);

  ResetGridStatistics(nodata);
  std::vector<float> buffer = Allocate<float>(static_cast<std::size_t>(ncols), 1);
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    T* values = grid[row];
    for (int col = 1; col <= ncols; ++col) {
      if (col < extent.first || col > extent.last) {
        values[col] = static_cast<T>(nodata);
      } else {
        const float weight = weightGrid != nullptr ? weightGrid[row][col] : 1.0f;
        AddGridStatistic(static_cast<float>(values[col]), weight);
      }
    }
    if (!WriteFloats(file.get(), FloatRow(values, buffer), static_cast<std::size_t>(ncols))) {
      GridWriteError(out, path);
    }
  }

  GridStatistics(header[6], header[7], header[8], header[9], header[10], header[11]);
  if (std::fseek(file.get(), kGridStatisticsOffset, SEEK_SET) != 0 ||
      !WriteFloats(file.get(), header + 6, 6)) {
    GridWriteError(out, path);
  }
  if (!CloseFile(file)) GridCloseError(out, path, endLines);
  InstallInterruptHandler();
}

// The same file as WriteTwoDimensionalGrid writes: the grid is blanked outside the row extents
// here and copied as float32 rows; the writer sums the header statistics in the same cell order.
template <typename T>
void modelobject::HandGridToWriter(OutputWriter& writer, const std::string& path, T** grid,
                                   bool endLines, const std::string& openPath) {
  writer.ReportFailure();
  FileHandle file =
      OpenOutputGrid(console(), path, endLines, openPath, GridFileValues(nrows, ncols));
  int snapshot = 0;
  try {
    snapshot = writer.TakeSnapshot(nrows, ncols);
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
  float* cells = writer.SnapshotCells(snapshot);
  const std::size_t columns = static_cast<std::size_t>(ncols);
  const T missing = static_cast<T>(nodata);
  ForEachRow(nrows, ncols, [&](int row) {
    const rowextent extent = RowExtent(row);
    T* values = grid[row];
    float* copy = cells + static_cast<std::size_t>(row - 1) * columns;
    for (int col = 1; col <= ncols; ++col) {
      if (col < extent.first || col > extent.last) values[col] = missing;
      copy[col - 1] = static_cast<float>(values[col]);
    }
  });
  const float geometry[6] = {static_cast<float>(ncols), static_cast<float>(nrows), xll, yll,
                             cellsize, nodata};
  writer.WriteGrid(std::move(file), path, geometry, weightGrid, snapshot, endLines,
                   openPath != path);
  InstallInterruptHandler();
}

void modelobject::WriteGrid(const std::string& path, float** grid) {
  WriteTwoDimensionalGrid(path, grid, true, path);
}

void modelobject::WriteDoubleGrid(const std::string& path, double** grid) {
  WriteTwoDimensionalGrid(path, grid, false, path);
}

// A grid a later run starts from: staged until the end of the tear-down. Its failure is kept for
// the end of the run, so the statistics and tables are still written.
void modelobject::WriteStateGrid(const std::string& path, float** grid) {
  try {
    WriteTwoDimensionalGrid(path, grid, true, StagedPath(console(), path));
  } catch (int code) {
    if (code == 28) throw;
    InstallInterruptHandler();
    StagedFileFailed(code);
  }
}

void modelobject::WriteStackGrid(const std::string& path, float*** stack, int topLayer) {
  std::ostream& out = console();
  const std::size_t layers = topLayer >= 0 ? static_cast<std::size_t>(topLayer) + 1 : 0;
  FileHandle file =
      OpenOutputGrid(out, path, false, path, GridFileValues(nrows, ncols, layers));
  float* header = gridHeader;
  const float values[kGridHeaderValues] = {
      static_cast<float>(ncols), static_cast<float>(nrows), xll, yll, cellsize, nodata,
      0, 0, 0, 0, 0, static_cast<float>(topLayer)};
  std::copy(values, values + kGridHeaderValues, header);
  if (!WriteFloats(file.get(), header, kGridHeaderValues)) GridWriteError(out, path);

  std::vector<float> buffer = Allocate<float>(static_cast<std::size_t>(ncols) * layers, 1);
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      std::copy_n(stack[row][col], layers,
                  buffer.begin() + static_cast<std::ptrdiff_t>((col - 1) * layers));
    }
    if (!WriteFloats(file.get(), buffer.data(), buffer.size())) GridWriteError(out, path);
  }
  if (!CloseFile(file)) GridCloseError(out, path, false);
  InstallInterruptHandler();
}

}  // namespace quellix

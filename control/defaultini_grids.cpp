// The grid names of the control file, the standard, variable and periodic grids, the end-of-step
// output and the grid-table helpers of the derived grids. The zone grid is in zone_grid.cpp, the
// cell-size and coordinate grids in cell_size_grids.cpp, the region grids in region_grids.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/periodic_grids.h"
#include "framework/grids/grid_names.h"
#include "framework/run_files/output_files.h"
#include "framework/run_files/output_writer.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

// Copies the cells of rows 1..rows, columns 1..columns of grid into cells (sized rows x columns),
// row after row: what a periodic re-read is compared with, bit for bit, to tell whether it
// changed the grid.
void CopyCells(const float* const* grid, int rows, int columns, std::vector<float>& cells) {
  const auto width = static_cast<std::size_t>(std::max(columns, 0));
  for (int row = 1; row <= rows; ++row) {
    std::memcpy(cells.data() + static_cast<std::size_t>(row - 1) * width, grid[row] + 1,
                width * sizeof(float));
  }
}

// Whether a cell of grid differs in its bits from copy (of CopyCells): 0 and -0 differ, as do
// NaNs of other payloads.
bool CellsDiffer(const float* const* grid, const std::vector<float>& copy, int rows, int columns) {
  const auto width = static_cast<std::size_t>(std::max(columns, 0));
  for (int row = 1; row <= rows; ++row) {
    if (std::memcmp(copy.data() + static_cast<std::size_t>(row - 1) * width, grid[row] + 1,
                    width * sizeof(float)) != 0) {
      return true;
    }
  }
  return false;
}

// Entries 3..999 can hold standard grids.
constexpr int kLargestStandardGridCount = GridTable::kFull - 3;

// A periodic re-read would put raw codes where the start-up has put table positions.
bool HoldsTablePositions(const std::string& gridName) {
  return gridName == "landuse" || gridName == "soil_types";
}

// Variable grids that carry the state of a run from one run to the next, and what they can
// hold: shares of light and of the root zone's capacity, a storage in mm.
struct StateGridRange {
  const char* name;
  float low;
  float high;
};
constexpr StateGridRange kStateGridRanges[] = {
    {"albedo", 0, 1},
    {"soil_storage", 0, 1},
    {"ponding_storage", 0, static_cast<float>(kLargestStore)},
};

// Empties the periodicity fields of a standard-grid entry: no re-reading.
void ClearPeriodicity(memorygrid& entry) {
  entry.reread_interval = -1;
  entry.reread_position = -1;
  entry.reread_unit.clear();
  entry.reread_file_name.clear();
}

}  // namespace

void defaultini::ReadGridNames() {
  TextReader& file = *controlFile;

  auto readNamedFile = [&](int index, const char* section) {
    SeekSection(section, true);
    std::string fileName;
    ReadValue(file, "%s", &fileName, " Name fuer ");
    memorygrid& entry = (*gridTable)[index];
    entry.file_name = fileName;
    entry.grid_name = std::string(section);
    entry.fill_code = 0;
  };
  readNamedFile(GridTable::kZoneGridIndex, "[zone_grid]");
  readNamedFile(GridTable::kElevationIndex, grid_names::kElevationModel);

  SeekSection("[standard_grids]", true);
  int count = 0;
  ReadValue(file, "%d", &count, "Anzahl der Grids fuer ");
  if (count < 0) {
    // Entry 2 would stay unread: the elevation model is read with the standard grids.
    console() << "negative number of standard grids (" << count << ") in [standard_grids] of "
              << controlFileName << "\n";
    throw 17;
  }
  if (count > kLargestStandardGridCount) {
    console() << "no free grid in memory,(max. " << GridTable::kFull << ")!\n";
    throw 12;
  }
  owned_grid_count = count;
  periodicLines.clear();

  for (int i = 1; i <= count; ++i) {
    std::string fileName;
    std::string gridName;
    int fillCode = 0;
    if (file.Scan("%s%s%d", {&fileName, &gridName, &fillCode}) < 3) {
      ControlFileError(
          Printf("\nFehler beim Lesen des Standard-Gridnamens oder des Groessenbezeichners %d "
                 "in\n",
                 i),
          objectName_);
    }
    const std::string lineText = file.LineTextAt(file.Tell());
    file.ReadRestOfLine(lineBuffer);

    memorygrid& entry = (*gridTable)[i + 2];
    entry.file_name = fileName;
    entry.grid_name = gridName;
    entry.fill_code = fillCode;
    ClearPeriodicity(entry);
    const std::size_t marker = lineBuffer.find("periodicity");
    if (marker != std::string::npos) {
      if (HoldsTablePositions(gridName)) {
        console() << "the standard grid " << gridName << " (" << fileName
                  << ") cannot be periodic: its codes are replaced by table positions at "
                     "start-up\n";
        throw 17;
      }
      // "periodicity = N U M"; values that cannot be read leave N at 0, which never re-reads.
      entry.reread_interval = 0;
      entry.reread_position = 0;
      PeriodicityText read;
      const std::size_t equals = lineBuffer.find('=', marker);
      if (equals != std::string::npos) {
        read.equals = true;
        TextReader values(lineBuffer.substr(equals + 1));
        read.valuesRead = values.Scan(
            "%d%s%d", {&entry.reread_interval, &entry.reread_unit, &entry.reread_position});
      }
      // A periodicity that never re-reads is said at once: its run would look like one that
      // does, with outputs that never change.
      const std::string never = NeverRereads(entry, read);
      if (!never.empty()) console() << PeriodicityWarning(gridName, lineText, never);
      periodicLines.push_back(PeriodicLine{i + 2, lineText, !never.empty()});
    }
    entry.units_elapsed = 0;
    entry.position_count = 0;
    entry.last_date_part = 9999;
  }
}

void defaultini::ReadStandardGrids() {
  for (int index = 2; index <= owned_grid_count + 2; ++index) {
    memorygrid& entry = (*gridTable)[index];
    Matrix<float>& grid = entryGrids[static_cast<std::size_t>(index)];
    ReadGridFile(entry.file_name, grid, entry.fill_code, true, true);
    entry.grid_data = grid.rows();
  }
}

void defaultini::ReadVariableGrids() {
  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 21;
  }
  TextReader& file = *controlFile;
  SeekSection("[variable_grids]", true);
  int count = 0;
  ReadValue(file, "%d", &count, " number of variable grids ");
  if (count <= 0) return;

  int first = 1;
  while (first < GridTable::kFull && !(*gridTable)[first].file_name.empty()) ++first;
  if (first >= GridTable::kFull) {
    console() << "no free grid found in memory (an Position " << GridTable::kFull << ")\n";
    throw 12;
  }
  firstVariableGrid = first;
  // Grows grid by grid: a count the section cannot hold ends where its lines do.
  variableReadFlags.assign(1, 0);
  variableGridCount = 0;

  float** zones = ReferenceGrid();
  for (int j = 1; j <= count; ++j) {
    std::string fileName;
    std::string identifier;
    int fillCode = 0;
    float defaultValue = 0;
    if (file.Scan("%s%s%d%f", {&fileName, &identifier, &fillCode, &defaultValue}) < 4) {
      ControlFileError(Printf("\nfile for vargrid %d or the identifier or the fillcode or the "
                              "defaultvalue (which is new in version 7.7) in ",
                              j),
                       objectName_);
    }
    file.ReadRestOfLine(lineBuffer);
    int writeCode = 0;
    ReadValue(file, "%d", &writeCode, "Writegrid for a variable grid ");
    int readFlag = 0;
    ReadValue(file, "%d", &readFlag, "Readgrid for a variable grid ");
    variableReadFlags.push_back(readFlag);

    const int index = owned_grid_count + 3;
    RegisterGrid(index, fileName, nullptr, nullptr, 0, identifier, writeCode);
    Matrix<float>& grid = entryGrids[static_cast<std::size_t>(index)];
    if (variableReadFlags[static_cast<std::size_t>(j)] == 1) {
      ReadGridFile(fileName, grid, fillCode, true, true);
      for (const StateGridRange& range : kStateGridRanges) {
        if (identifier == range.name) CheckGridRange(fileName, grid.rows(), range.low, range.high);
      }
    } else {
      grid = matrix(1, nrows, 1, ncols);
      for (int row = 1; row <= nrows; ++row) {
        for (int col = 1; col <= ncols; ++col) {
          grid[row][col] = zones[row][col] > nodata ? defaultValue : nodata;
        }
      }
    }
    (*gridTable)[index].grid_data = grid.rows();
    ++owned_grid_count;
    ++variableGridCount;
    if (identifier == "soil_storage") soilStorage = grid.rows();
  }
}

void defaultini::UpdatePeriodicGrids(int hour, int day, int month, int year) {
  for (int index = 3; index <= owned_grid_count + 2; ++index) {
    memorygrid& entry = (*gridTable)[index];
    if (entry.reread_interval <= 0) continue;

    // The unit counts changes of the next finer date part: a day is a fall of the hour.
    int part = 0;
    switch (CountedPart(entry.reread_unit)) {
      case PeriodicPart::kHour: part = hour; break;
      case PeriodicPart::kDay: part = day; break;
      case PeriodicPart::kMonth: part = month; break;
      case PeriodicPart::kNone: continue;
    }
    if (part > entry.last_date_part) {
      ++entry.position_count;
    } else if (part < entry.last_date_part) {
      ++entry.units_elapsed;
      entry.position_count = 1;
    }
    entry.last_date_part = part;

    if (entry.units_elapsed == entry.reread_interval &&
        entry.position_count == entry.reread_position) {
      entry.reread_file_name = Printf("%s_%04ld%02ld%02ld%02ld", entry.file_name.c_str(),
                                      static_cast<long>(year), static_cast<long>(month),
                                      static_cast<long>(day), static_cast<long>(hour));
      // The output writer reads the cell weights (RelCellArea may be periodic) until the files
      // handed to it are written.
      WaitForOutputs();
      // A failed allocation of the copy ends the step with the memory error, as any grid's.
      const std::size_t cells = static_cast<std::size_t>(std::max(nrows, 0)) *
                                static_cast<std::size_t>(std::max(ncols, 0));
      std::vector<float> before = Allocate<float>(cells, 1);
      CopyCells(entry.grid_data, nrows, ncols, before);
      ReadGridFile(entry.reread_file_name, entry.grid_data, entry.fill_code, true);
      // What modules keep from the grid is formed anew only when the file changed it.
      if (CellsDiffer(entry.grid_data, before, nrows, ncols)) gridTable->NoteWritten(index);
      entry.units_elapsed = 0;
      entry.position_count = 0;
    }
  }
}

void defaultini::WarnOnPeriodicGrids(int stepMinutes,
                                     std::span<const GridTakenAtSetUp> takenAtSetUp) {
  for (const PeriodicLine& line : periodicLines) {
    if (line.named) continue;
    const memorygrid& entry = (*gridTable)[line.index];
    const std::string gridName = entry.grid_name.value_or("");
    std::string reason = StepKeepsFromRereading(entry, stepMinutes);
    if (reason.empty()) {
      for (const GridTakenAtSetUp& grid : takenAtSetUp) {
        if (gridName != grid.name) continue;
        reason = std::string("the grid is read again, but no module takes the re-read grid: ") +
                 grid.why;
      }
    }
    if (!reason.empty()) console() << PeriodicityWarning(gridName, line.text, reason);
  }
}

void defaultini::WriteStepGrids(int hour, int day, int month, int year) {
  currentDate = StepDate{hour, day, month, year};
  StepGridOutputs(*this);
}

void defaultini::StepGridOutputs(OutputCalls& calls) const {
  for (int index = firstVariableGrid; index < firstVariableGrid + variableGridCount; ++index) {
    calls.WriteStatisticGrids(index);
  }
}

float defaultini::GridMaximum(int index) {
  float** grid = (*gridTable)[index].grid_data;
  float result = -9999.0f;
  maxElevation = -9999.0f;
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      if (grid[row][col] > result) {
        result = grid[row][col];
        maxElevation = result;
      }
    }
  }
  return result;
}

int defaultini::AddDerivedGrid(const std::string& name, const std::string& fileName) {
  const int index = gridTable->FirstFree();
  if (index >= GridTable::kFull) {
    console() << "no free grid found in memory (at position " << GridTable::kFull << ")\n";
    throw 12;
  }
  Matrix<float>& grid = entryGrids[static_cast<std::size_t>(index)];
  grid = matrix(1, nrows, 1, ncols);
  RegisterGrid(index, fileName, grid.rows(), nullptr, 0, name, 0);
  ++owned_grid_count;
  return index;
}

void defaultini::WriteGridOnce(int index) {
  memorygrid& entry = (*gridTable)[index];
  StartUpGrids grids;
  entry.write_timing = 1;
  WriteStatisticGrids(index);
  entry.write_timing = 0;
  grids.Place(console());
}

}  // namespace quellix

// The model object's part of the grid table: registering a grid, looking one up by name and
// giving an entry back.
#include <iostream>

#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"

namespace quellix {

// Fills numbered entries of the grid table, finds them again by name and empties them.
// Registration splits the write code into digits and allocates just the statistics grids these ask
// for; the codes and flags kept in the entry later tell ReleaseGrid which of them to free. Lookups
// walk up from entry 1 and return an index, or 0 for not found, which the Require methods turn
// into a console message and a thrown 33. The grid and its layer stack are held as plain pointers
// and are not freed here.
void modelobject::RegisterGrid(int index, const std::string& fileName, float** grid,
                               float*** stack, int topLayer, const std::string& name,
                               int writeCode) {
  // Index 0 is refused because the lookups return it for not found, and kFull because their walks
  // end before it.
  if (index < 1 || index >= GridTable::kFull) {
    console() << "no free grid in memory,(max. " << GridTable::kFull << ")!\n";
    throw 12;
  }
  memorygrid& entry = (*gridTable)[index];
  try {
    entry.file_name = fileName;
    entry.grid_name = name;
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
  entry.grid_data = grid;
  entry.layer_stack = stack;
  entry.top_layer = topLayer;
  const WriteCodeDigits digits = SplitWriteCode(writeCode);
  entry.write_timing = digits.write_timing;
  entry.period_statistic = digits.period_statistic;
  entry.vegper_statistic = digits.vegper_statistic;
  entry.step_count = 0;
  entry.minmax_started = 0;
  // WriteStatisticGrids faults in the statistics pages once per registration; the grids allocated
  // below need that anew on their first adding step.
  entry.statistics_faulted_in = false;
  // Digit 1 keeps a minimum, 2 a maximum and 3 both: with 3 both flags become 1 and two grids are
  // allocated below.
  entry.min_flag = (digits.minmax == 1 || digits.minmax == 3) ? 1 : 0;
  entry.max_flag = (digits.minmax == 2 || digits.minmax == 3) ? 1 : 0;
  if (entry.period_statistic != 0) {
    entry.sum_grid = DoubleMatrix(1, nrows, 1, ncols);
    entry.sum_file_name = fileName;
  }
  if (entry.min_flag == 1) {
    entry.min_grid = matrix(1, nrows, 1, ncols);
    entry.min_file_name = fileName;
  }
  if (entry.max_flag == 1) {
    entry.max_grid = matrix(1, nrows, 1, ncols);
    entry.max_file_name = fileName;
  }
  if (entry.vegper_statistic != 0) {
    entry.vegper_sum_grid = DoubleMatrix(1, nrows, 1, ncols);
    entry.vegper_file_name = fileName;
  }
}

int modelobject::FindGrid(std::string_view name) const {
  const GridTable& table = *gridTable;
  for (int index = 1; index < GridTable::kFull; ++index) {
    const memorygrid& entry = table[index];
    // Entries from 2 on must be filled without gaps: with entry 3 released, a grid in entry 4 is
    // not reached. An empty entry 1 does not end the walk.
    if (index > 1 && entry.grid_data == nullptr) break;
    if (entry.grid_name && *entry.grid_name == name) return index;
  }
  return 0;
}

namespace {

// RequireGrid's search: entry 1 always, then on while the entry has a name.
int SearchNamed(const GridTable& table, std::string_view name) {
  for (int index = 1; index < GridTable::kFull; ++index) {
    const memorygrid& entry = table[index];
    // The name decides here, not the grid pointer as in FindGrid, so a named entry without a grid
    // is still found and does not end the walk.
    if (index > 1 && !entry.grid_name) break;
    if (entry.grid_name && *entry.grid_name == name) return index;
  }
  return 0;
}

}  // namespace

int modelobject::RequireGrid(std::string_view name) {
  const int index = SearchNamed(*gridTable, name);
  if (index != 0) return index;
  console() << "\n---------------- !!! ERROR !!!  --------------------------\n"
            << name << " not found in memory,\nThese data are needed within " << objectName_
            << " \nif they are interpolated data, please specify an interpolator for\n"
            << name << " in the control file or read it in as a standardfile,\n"
            << "-----------------------------------------------------------\n\n";
  throw 33;
}

namespace {

void AlternativesMessage(std::ostream& out, std::string_view list, std::string_view objectName) {
  out << "\n---------------- !!! ERROR !!!  ------------------------------------\n"
      << "Wether " << list << " \nwhere found in memory,\n"
      << "One of these data sets has to be present within " << objectName << " \n"
      << "If the data are to be interpolated, please specify an interpolatior for\n"
      << list << " in the control file,\n"
      << "or read it as a standard grid \n"
      << "-----------------------------------------------------------------------\n\n";
}

}  // namespace

int modelobject::RequireOneOf3Grids(std::string_view name1, std::string_view name2,
                                    std::string_view name3) {
  // The argument order is the priority: name1 gets its own walk first and wins over name2 even if
  // that has the lower index.
  for (std::string_view name : {name1, name2, name3}) {
    if (const int index = SearchNamed(*gridTable, name)) return index;
  }
  std::string list = std::string(name1) + ", " + std::string(name2) + " or " + std::string(name3);
  AlternativesMessage(console(), list, objectName_);
  throw 33;
}

int modelobject::RequireOneOf4Grids(std::string_view name1, std::string_view name2,
                                    std::string_view name3, std::string_view name4) {
  for (std::string_view name : {name1, name2, name3, name4}) {
    if (const int index = SearchNamed(*gridTable, name)) return index;
  }
  std::string list = std::string(name1) + ", " + std::string(name2) + ", " + std::string(name3) +
                     " or " + std::string(name4);
  AlternativesMessage(console(), list, objectName_);
  throw 33;
}

void modelobject::ReleaseGrid(int index) {
  if (index < 0 || index > GridTable::kFull) return;
  memorygrid& entry = (*gridTable)[index];
  entry.file_name.clear();
  // Without a name the entry ends SearchNamed's walk, and without a grid pointer FindGrid's,
  // unless it is entry 1.
  entry.grid_name.reset();
  entry.write_timing = 0;
  entry.top_layer = 0;
  entry.grid_data = nullptr;
  entry.layer_stack = nullptr;
  entry.step_count = 0;
  // The release leaves the statistic codes and flags set, so they still show which grids
  // registration allocated.
  if (entry.period_statistic != 0) {
    entry.sum_grid.reset();
    entry.sum_file_name.clear();
  }
  if (entry.min_flag == 1) {
    entry.min_grid.reset();
    entry.min_file_name.clear();
  }
  if (entry.max_flag == 1) {
    entry.max_grid.reset();
    entry.max_file_name.clear();
  }
  if (entry.vegper_statistic != 0) {
    entry.vegper_sum_grid.reset();
    entry.vegper_file_name.clear();
  }
}

}  // namespace quellix

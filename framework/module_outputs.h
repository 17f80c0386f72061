// The outputs a process module creates: grids it registers in the grid table, each with the
// file name and write code of its section, and zone statistics. A module holds them in arrays
// indexed by its own enums; registration, flush and release go through the loops below.
#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "framework/statistics/shared_types.h"
#include "framework/statistics/zonalstatistic.h"

namespace quellix {

class GridTable;

// One grid a module creates and registers.
struct OutputGrid {
  Matrix<float> values;
  std::string fileName;
  int writeCode = 0;
  int index = 0;  // grid-table entry, 0 while not registered
};

// One zone statistic a module writes: its file and code from the section, the zone records it
// fills (when the module keeps them itself) and the statistic, none while not created.
struct OutputStatistic {
  std::string fileName;
  int code = 0;
  std::vector<zonerecord> zones;
  std::unique_ptr<zonalstatistic> statistic;
};

// The first free grid-table entry. An entry at or above kFull - reserve counts as none: the
// message (with purpose between its two halves, ", " for most modules) and 12.
int FirstFreeEntry(const GridTable& table, std::ostream& console, int reserve = 0,
                   const char* purpose = ", ");

// Flushes every statistic that was created.
void FlushStatistics(std::span<OutputStatistic> statistics);
// Finishes the file of a statistic and frees it with its zones and file name.
void FinishStatistic(OutputStatistic& statistic);

}  // namespace quellix

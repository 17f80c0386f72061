/*
 * Checks that the grid table has room before a grid is registered, and flushes or finishes zone
 * statistics, passing over those not created.
 */
#include "framework/module_outputs.h"

#include <ostream>

#include "framework/grids/grid_table.h"

namespace quellix {

int FirstFreeEntry(const GridTable& table, std::ostream& console, int reserve,
                   const char* purpose) {
  const int first = table.FirstFree();
  // With reserve 2, kFull - 3 is the last entry returned and kFull - 2 is refused.
  if (first >= GridTable::kFull - reserve) {
    console << "kein freies Grid mehr" << purpose << "gridmaxanzahl hoeher als "
            << GridTable::kFull << " setzen!\n";
    throw 12;
  }
  return first;
}

void FlushStatistics(std::span<OutputStatistic> statistics) {
  for (OutputStatistic& output : statistics) {
    if (output.statistic) output.statistic->Flush();
  }
}

void FinishStatistic(OutputStatistic& output) {
  if (output.statistic) output.statistic->Finish();
  output.statistic.reset();
  // Swapping with an empty temporary gives up the storage too, which clear() would keep.
  std::vector<zonerecord>().swap(output.zones);
  std::string().swap(output.fileName);
}

}  // namespace quellix

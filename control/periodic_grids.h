// The periodicity of a standard grid, "periodicity = N U M" behind its line: the grid is read
// again every N units U at position M within the unit. What the unit counts, and what keeps a
// periodicity from ever reading its grid again, so that a user learns of it at the start and not
// from outputs that never change.
#pragma once

#include <string>

#include "framework/grids/grid_table.h"

namespace quellix {

// The date part whose rises a unit counts (a fall of it is the change of the unit): the letters
// H or D count the hour, M the day, Y the month, tested in this order; a unit with none of the
// four counts nothing.
enum class PeriodicPart { kNone, kHour, kDay, kMonth };
PeriodicPart CountedPart(const std::string& unit);

// What the line gave: whether an "=" follows the word "periodicity", and how many of N, U, M
// were read after it (as the scan counts them, -1 for none at the end of the line).
struct PeriodicityText {
  bool equals = false;
  int valuesRead = 0;
};

// Why the periodicity of entry (N, U and M as read) never reads the grid again with any step,
// ending in what follows for the grid; empty when it may.
std::string NeverRereads(const memorygrid& entry, const PeriodicityText& read);

// Why it never reads the grid again with steps of stepMinutes, or only at the first step; empty
// when it may. A unit of hours (H, D) counts one position a day with daily steps, and the day
// never changes after the first step.
std::string StepKeepsFromRereading(const memorygrid& entry, int stepMinutes);

// The console line of a standard grid's periodicity: the grid, its line as read and why.
std::string PeriodicityWarning(const std::string& gridName, const std::string& line,
                               const std::string& reason);

}  // namespace quellix

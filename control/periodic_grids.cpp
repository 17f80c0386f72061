/*
 * Explains in words why a grid's periodicity would not lead to another read, with an empty string
 * meaning that no obstacle was found. NeverRereads judges the values on their own, while
 * StepKeepsFromRereading adds the obstacles that come from the length of the time step. Both rely
 * on CountedPart to translate the unit into the date part it counts. PeriodicityWarning wraps such
 * a reason into a console line.
 */
#include "control/periodic_grids.h"

#include "framework/text/text_format.h"

namespace quellix {

namespace {

constexpr const char* kNever = ", so the grid is never read again";

// The most positions a unit holds: hours of a day, days of a month, months of a year.
int LargestPosition(PeriodicPart part) {
  // These are upper limits: day 31 is accepted although shorter months do not reach it. The 0 for
  // kNone is not used by NeverRereads, which returns before it asks for the limit of such a unit.
  switch (part) {
    case PeriodicPart::kHour: return 24;
    case PeriodicPart::kDay: return 31;
    case PeriodicPart::kMonth: return 12;
    case PeriodicPart::kNone: break;
  }
  return 0;
}

const char* PositionsOf(PeriodicPart part) {
  switch (part) {
    case PeriodicPart::kHour: return "hours of a day (a unit D or H counts the hours)";
    case PeriodicPart::kDay: return "days of a month (a unit M counts the days)";
    case PeriodicPart::kMonth: return "months of a year (a unit Y counts the months)";
    case PeriodicPart::kNone: break;
  }
  return "";
}

}  // namespace

PeriodicPart CountedPart(const std::string& unit) {
  // Capitals are searched anywhere in the unit, and the first test that succeeds decides: "MD"
  // counts hours because D is tested before M, and a lower-case "m" counts nothing.
  if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos) {
    return PeriodicPart::kHour;
  }
  if (unit.find('M') != std::string::npos) return PeriodicPart::kDay;
  if (unit.find('Y') != std::string::npos) return PeriodicPart::kMonth;
  return PeriodicPart::kNone;
}

std::string NeverRereads(const memorygrid& entry, const PeriodicityText& read) {
  if (!read.equals) {
    return std::string("no \"=\" follows \"periodicity\": N, U and M are not read") + kNever;
  }
  // The checks follow the order N, U, M, so the reason names the first value that is missing or
  // unusable. The test below 1 also covers the -1 of a scan that met the end of the line.
  if (read.valuesRead < 1 || entry.reread_interval <= 0) {
    return std::string("N, the number of units, is no whole number above 0") + kNever;
  }
  if (read.valuesRead < 2) return std::string("the unit U and the position M are missing") + kNever;
  const PeriodicPart part = CountedPart(entry.reread_unit);
  if (part == PeriodicPart::kNone) {
    return "the unit \"" + entry.reread_unit + "\" holds none of the capitals H, D, M and Y" +
           kNever;
  }
  if (read.valuesRead < 3 || entry.reread_position <= 0) {
    return std::string("M, the position within the unit, is no whole number above 0") + kNever;
  }
  // A unit "Y" with position 13 ends here, since a year has 12 months; position 12 passes.
  if (entry.reread_position > LargestPosition(part)) {
    return Printf("position %d lies beyond the %d ", entry.reread_position, LargestPosition(part)) +
           PositionsOf(part) + kNever;
  }
  return "";
}

std::string StepKeepsFromRereading(const memorygrid& entry, int stepMinutes) {
  // Steps of up to 60 minutes leave no hour of the day out, so they add no obstacle. Units that
  // count days or months do not depend on the step within the day and pass as well.
  if (entry.reread_interval <= 0 || CountedPart(entry.reread_unit) != PeriodicPart::kHour ||
      stepMinutes <= 60) {
    return "";
  }
  if (stepMinutes >= 1440) {
    const bool firstStep = entry.reread_interval == 1 && entry.reread_position == 1;
    return std::string("with steps of a day the hour never changes, so a unit D or H counts the "
                       "first step alone") +
           (firstStep ? ": the grid is read again at the first step and never after" : kNever);
  }
  // Rounded up, so that a last, shorter part of the day counts as a step: 420 minutes give (1440 +
  // 419) / 420 = 4 steps. Position 4 can then be reached and position 5 cannot.
  const int steps = (1440 + stepMinutes - 1) / stepMinutes;
  if (entry.reread_position <= steps) return "";
  return Printf("position %d lies beyond the %d steps of %d minutes in a day (a unit D or H "
                "counts the hours of the steps)",
                entry.reread_position, steps, stepMinutes) +
         kNever;
}

std::string PeriodicityWarning(const std::string& gridName, const std::string& line,
                               const std::string& reason) {
  return "warning: periodicity of the standard grid " + gridName + " (\"" + line + "\"): " +
         reason + "\n";
}

}  // namespace quellix

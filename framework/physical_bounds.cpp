/*
 * Returns silently for a value within its bound, ends included, and otherwise prints one line and
 * throws the caller's code.
 */
#include "framework/physical_bounds.h"

#include <cmath>
#include <ostream>

namespace quellix {

void RequirePhysical(std::ostream& console, double value, PhysicalBound bound,
                     std::string_view row, std::string_view column, int code) {
  // Tested as inside rather than outside, since comparisons with NaN are false.
  if (value >= bound.lowest && value <= bound.highest) return;
  console << "impossible value " << value << " at " << row << ", " << column << ": ";
  if (std::isinf(bound.highest)) {
    console << "it must not be negative\n";
  } else {
    console << "it must lie between " << bound.lowest << " and " << bound.highest << "\n";
  }
  console.flush();
  throw code;
}

}  // namespace quellix

// Parameters no catchment can have: a negative depth, capacity, leaf area or store, an albedo or
// a share outside 0..1. The set-up refuses them as it refuses a value it cannot read.
#pragma once

#include <iosfwd>
#include <limits>
#include <string_view>

namespace quellix {

struct PhysicalBound {
  double lowest;
  double highest;
};

inline constexpr PhysicalBound kNotNegative{0.0, std::numeric_limits<double>::infinity()};
inline constexpr PhysicalBound kShare{0.0, 1.0};
// Water contents of the soil table, volume per cent.
inline constexpr PhysicalBound kPercent{0.0, 100.0};

// Outside the bound (NaN too): prints "impossible value <value> at <row>, <column>: ..." and
// throws code, the code of an unreadable value of that table or section.
void RequirePhysical(std::ostream& console, double value, PhysicalBound bound,
                     std::string_view row, std::string_view column, int code);

}  // namespace quellix

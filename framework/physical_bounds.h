// Parameters no catchment can have: a negative depth, capacity, conductivity or store, an albedo
// or a share outside 0..1. The set-up refuses them as it refuses a value it cannot read. A value
// that a limit of the model takes is no such value (a leaf area index below 0 at a fix point,
// which the vegetation grids raise to 0).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <limits>
#include <string>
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

// A store or flow of the state (mm, mm per step, m3/s) and a volume (m3, above the largest
// lakes) no catchment comes near: a state grid or a number of the storage content file beyond
// them is a damaged file.
inline constexpr double kLargestStore = 1e12;
inline constexpr double kLargestVolume = 1e14;
inline constexpr PhysicalBound kReservoirVolume{0.0, kLargestVolume};  // m3

// Outside the bound (NaN too): prints "impossible value <value> at <row>, <column>: ..." and
// throws code, the code of an unreadable value of that table or section.
void RequirePhysical(std::ostream& console, double value, PhysicalBound bound,
                     std::string_view row, std::string_view column, int code);

// Elements 1..last of a list indexed from 1 (fix points, horizons), each named "<key><position>
// <index>".
template <class List>
void RequirePhysicalList(std::ostream& console, const List& list, std::size_t last,
                         PhysicalBound bound, std::string_view row, std::string_view key,
                         std::string_view position, int code) {
  for (std::size_t i = 1; i <= last && i < list.size(); ++i) {
    RequirePhysical(console, list[i], bound, row,
                    std::string(key) + std::string(position) + std::to_string(i), code);
  }
}

}  // namespace quellix

// Grid-table names that several modules look up, spelled once.
#pragma once

namespace quellix::grid_names {

inline constexpr const char* kIceFirn = "ice_firn";  // glacier code per cell
inline constexpr const char* kLakeCodes = "lake_codes";  // lake code per cell
inline constexpr const char* kElevationModel = "[elevation_model]";  // m, entry 2 of the table
// Meteorological inputs whose values a bound of the quantity holds.
inline constexpr const char* kGlobalRadiation = "global_radiation";  // Wh/m2 per step
inline constexpr const char* kAirHumidity = "air_humidity";          // relative, 0..1
inline constexpr const char* kAirHumidity14 = "air_humidity_14";     // relative, 0..1, at 14 h

}  // namespace quellix::grid_names

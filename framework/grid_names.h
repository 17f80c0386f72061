// Grid-table names that several modules look up, spelled once.
#pragma once

namespace quellix::grid_names {

inline constexpr const char* kIceFirn = "ice_firn";  // glacier code per cell
inline constexpr const char* kElevationModel = "[elevation_model]";  // m, entry 2 of the table

}  // namespace quellix::grid_names

// Which cells of the ice_firn grid are glacier: the one rule that the snow, interception and soil
// modules share. 1 marks bare ice, 2 firn; nodata and any other value (0 or -1 for "no glacier"
// outside the glacier zones) is no glacier.
#pragma once

namespace quellix {

inline bool IsGlacierCell(float iceFirnValue) { return iceFirnValue >= 1 && iceFirnValue <= 2; }

// A glacier cell that is firn rather than bare ice.
inline bool IsFirnCell(float iceFirnValue) { return iceFirnValue == 2; }

}  // namespace quellix

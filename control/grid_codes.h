// Zone and region codes of grid cells.
#pragma once

#include <cmath>

namespace quellix {

// Largest zone or region code; the code maps have room for 0..kLargestGridCode.
inline constexpr int kLargestGridCode = 32767;

// The cell value rounded to the nearest integer: the largest integer not above value + 0.5.
// Kept as a double so that a value out of the int range (or not a number) can be refused.
inline double RoundedCode(float value) { return std::floor(static_cast<double>(value) + 0.5); }

// True when the rounded code lies in lowest..kLargestGridCode (false for not-a-number).
inline bool IsValidCode(double code, int lowest) {
  return code >= lowest && code <= kLargestGridCode;
}

// A glacier cell: ice (1) or firn (2) in the grid ice_firn. Any other value, 0 or -1 included,
// is a cell without glacier.
inline bool IsGlacierCell(float iceFirn) { return iceFirn == 1.0f || iceFirn == 2.0f; }

}  // namespace quellix

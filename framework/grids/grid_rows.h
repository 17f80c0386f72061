// A row's grids gathered at once: a module names the grids a row function reads (or writes) by
// the slots of an enum, holds them in one array, and takes the rows of all of them with one call
// instead of a line per grid.
//
//   enum Input : std::size_t { kTemperature, kPrecipitation, kInputs };
//   std::array<float**, kInputs> inputGrids;
//   const RowsOf<kInputs> in = GatherRows(inputGrids, row, zeros.data());
//   ... in[kTemperature][column] ...
#pragma once

#include <array>
#include <cstddef>

namespace quellix {

template <std::size_t N>
using RowsOf = std::array<const float*, N>;
template <std::size_t N>
using WritableRowsOf = std::array<float*, N>;

// Row `row` of every grid; a grid the module goes without (null) gives missing, a row of zeros as
// a rule, or null where nothing reads it.
template <std::size_t N>
RowsOf<N> GatherRows(const std::array<float**, N>& grids, int row,
                     const float* missing = nullptr) {
  RowsOf<N> rows;
  for (std::size_t k = 0; k < N; ++k) rows[k] = grids[k] != nullptr ? grids[k][row] : missing;
  return rows;
}

// The same for grids the row writes: a missing grid gives null.
template <std::size_t N>
WritableRowsOf<N> GatherWritableRows(const std::array<float**, N>& grids, int row) {
  WritableRowsOf<N> rows;
  for (std::size_t k = 0; k < N; ++k) rows[k] = grids[k] != nullptr ? grids[k][row] : nullptr;
  return rows;
}

}  // namespace quellix

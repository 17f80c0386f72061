// Row kernels of the interpolation on vector lanes: the catchment cells of a run (neighbouring
// columns of one row) go four at a time side by side, and each lane does what the cell kernels do
// for its cell: the same operations on the same values in the same order (sums over the stations
// in station order, no fused multiply-add, nothing reassociated, libm left to the cell kernels).
// A cell therefore has the same bits whether it is computed alone or in lanes, and whichever
// instruction set runs the lanes.
//
// The kernels are built for baseline x86-64 (SSE2, two doubles a register) and, where the build
// allows (QUELLIX_AVX2), once more for AVX2 (four); RowLanesOfTheProcessor is the AVX2 build where
// the processor has AVX2, chosen once per process.
//
// Each kernel writes the values of the count cells of a run into values[0..count - 1] (as a rule
// the run's part of the result row). A cell whose value a kernel leaves to its caller (a fallback
// to inverse distance, the single station of a mesh cell) is only reported by the return value:
// the caller finds such cells as the cell kernels would and writes them over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meteo/cell_stations.h"
#include "meteo/cell_value.h"
#include "meteo/interpolation_kernels.h"

namespace quellix {

// The inverse-distance weights a StationWeights keeps: the entries of block b are
// blockEntry[b]..blockEntry[b + 1] - 1, each a station (entryStation) with its kIdwBlock weights
// at the block's cells (entryWeights, 0 beyond the cells of a short block). Where the weight is
// 1/q of the squared distance q (entryWeights null), the kernel forms it at the block's cells
// from their frame coordinates (cellX, cellY; the block's first cell is the run's first cell
// plus kIdwBlock per block before it), the stations' (1..n; x differences times ratio with
// stretch) and the squared radius, as StationWeight does.
struct KeptWeightsView {
  const std::size_t* blockEntry = nullptr;
  const std::int32_t* entryStation = nullptr;
  const double* entryWeights = nullptr;
  const float* cellX = nullptr;
  const float* cellY = nullptr;
  const double* stationX = nullptr;
  const double* stationY = nullptr;
  double limit = 0;
  double ratio = 1;
  bool stretch = false;
};

// A run's cells for the regression of one region (RegionRegression): CoordX, CoordY and the
// elevation (m; null: 0) of each cell.
struct RegressionCells {
  const RegressionLine* line = nullptr;
  const float* x = nullptr;
  const float* y = nullptr;
  const float* z = nullptr;
  float nodata = 0;
};

// A run's cells for the bilinear methods: the corner key of each cell, how the cells of each key
// take their value in the step from station file 1 and (method 6) file 2, the cell's fractions
// s and t, and for method 6 the elevation (m; null: 0).
struct BilinearCells {
  const std::int32_t* keys = nullptr;
  const BilinearCorners* corners[2] = {nullptr, nullptr};
  const double* s = nullptr;
  const double* t = nullptr;
  const float* z = nullptr;
  float nodata = 0;
};

// A run's cells for the spline methods: the window node of each cell (nodeCount or more: none),
// the step's node values of station file 1 and (method 8) file 2, the least node value that is a
// value of the surface (TSplines::HasValue), and for method 8 the elevation (m; null: 0).
struct SplineCells {
  const std::uint32_t* nodes = nullptr;
  const float* values[2] = {nullptr, nullptr};
  std::size_t nodeCount = 0;
  double threshold = 0;
  const float* z = nullptr;
};

// Neighbouring nodes of one spline row in one bracket [low, high] of the row spline: count nodes
// from spline column column on, at x = xmin + (g - 1) spacing (TSplines::NodeX).
struct SplineSpan {
  double xLow = 0, xHigh = 0;    // abscissae of the bracket
  float yLow = 0, yHigh = 0;     // node values
  double y2Low = 0, y2High = 0;  // second derivatives
  double xmin = 0;
  double spacing = 0;
  int column = 0;
  int count = 0;
};

struct RowLanes {
  const char* instructionSet;
  // Methods 1 and 3: the inverse-distance values of the run's cells (firstCell on, in the
  // frame's numbering) from the kept weights of its blocks (firstBlock on, kIdwBlock cells each)
  // and the step's station values (1..n); true when a value is below -N.
  bool (*inverseDistance)(const KeptWeightsView& weights, std::size_t firstBlock,
                          std::size_t firstCell, const double* stationValues, float nodata,
                          int count, float* values);
  // Method 2 with one region: the regression of the cells as float.
  void (*regression)(const RegressionCells& cells, int count, float* values);
  // Method 3 with one region: the inverse-distance values in values blended with the regression
  // by the fraction (BlendWithRegression).
  void (*blendRegression)(const RegressionCells& cells, float fraction, int count, float* values);
  // Methods 5 and 6 (BilinearOfCell of each file, or the single station of a mesh cell; method 6
  // with the gradients of file 2 times the elevation, the missing value where either is missing);
  // true when a cell's corners are kFallback in a file (its value is left to the caller).
  bool (*bilinear)(const BilinearCells& cells, int count, float* values);
  // Methods 7 and 8 (the node value; method 8 plus the second file's value times the elevation);
  // true when a cell has no node or its node no value in a file.
  bool (*spline)(const SplineCells& cells, int count, float* values);
  // Method 4 from the kept stations (1..n, 0 none: the missing value).
  void (*nearestStation)(const std::int32_t* stations, const double* stationValues, float missing,
                         int count, float* values);
  // ScaleAndLimit of every value, in place.
  void (*scaleAndLimit)(float scaling, const ResultLimits& limits, int count, float* values);
  // SplineBetween at the span's nodes into values[0..count - 1].
  void (*splineSpan)(const SplineSpan& span, float* values);
};

// The kernels for this processor: the AVX2 build where it was built and the processor has AVX2,
// otherwise the baseline build.
const RowLanes& RowLanesOfTheProcessor();
// The baseline build (SSE2 on x86-64).
const RowLanes& BaselineRowLanes();
// The AVX2 build; null where it was not built or the processor lacks AVX2.
const RowLanes* Avx2RowLanes();

}  // namespace quellix

// The row loops of a meteorological input, one per interpolation method, and what they keep per
// catchment cell: what depends on the places of stations and cells alone is built once at
// set-up (and shared with every input that would build it the same), so that a step only
// combines the station values of the step.
#include <algorithm>
#include <new>
#include <ostream>

#include "meteo/meteointerpol.h"

namespace quellix {

// Scaling, limits and scenario of a cell's value, as the step applies them to every value.
struct CellFinish {
  float scaling;
  ResultLimits limits;
  bool scenario;
  int scenarioMethod;
  int scenarioRows;
  const float* const* monthGrid;
  const float* const* table;
  const float* const* coordX;
  const float* const* coordY;

  [[gnu::always_inline]] float operator()(int row, int column, float value) const {
    value = ScaleAndLimit(value, scaling, limits);
    if (!scenario) return value;
    return Scenario(row, column, value);
  }
  // The scenario of a value already scaled and limited.
  float Scenario(int row, int column, float value) const {
    const double x = coordX[row][column];
    const double y = coordY[row][column];
    const float scenarioValue = ScenarioValue(monthGrid, table, scenarioRows, row, column, x, y);
    return ApplyScenario(value, scenarioValue, scenarioMethod);
  }
};

namespace {

void WarnNoStation(std::ostream& warnings, const char* prefix, double x, double y) {
  // One whole line per cell, whichever thread computes it.
#pragma omp critical(quellix_meteo_warning)
  warnings << prefix << x << ", y=" << y << " "
           << "no station within the specified search radius!" << "\n";
}

}  // namespace

void meteointerpol::KeepCellStores() {
  const bool inverseDistance = method_ == kMethodIdw || method_ == kMethodIdwRegression;
  const bool bilinear = method_ == kMethodBilinear || method_ == kMethodBilinearResiduals;
  const bool spline = method_ == kMethodSpline || method_ == kMethodSplineResiduals;
  try {
    // The catchment cells of every method, in the frame of the method's distances: the
    // anisotropy frame for the inverse distance when b/a < 1 and for the mesh methods, the cell
    // coordinates themselves for the nearest station and the methods without distances.
    const bool turned = bilinear || spline || (inverseDistance && ratio_ < 1);
    const float* const* x = turned ? cellXRotated_ : coordX_;
    const float* const* y = turned ? cellYRotated_ : coordY_;
    auto own = std::make_shared<const CatchmentFrame>(*catchmentCells_, x, y);
    cellFrame_ = SharedPerCell<const CatchmentFrame>::Find(
        [&](const CatchmentFrame& frame) { return frame.SameAs(*own); }, [&] { return own; });
    own.reset();
    if (spline) {
      BuildSplineMesh();
      // The step's values of the spline surface, of each station file.
      const int files = method_ == kMethodSplineResiduals ? 2 : 1;
      for (int k = 0; k < files; ++k) {
        splineNodes_[k] = Allocate<float>(splines_->NodeCount(), 1);
        std::fill(splineNodes_[k].begin(), splineNodes_[k].end(),
                  static_cast<float>(kSplineMissingThreshold));
      }
    }
    if (!inverseDistance && !bilinear && method_ != kMethodThiessen) return;
    const StationFile& first = stations_.file(0);
    if (inverseDistance) {
      const StationView stations =
          ratio_ < 1 ? StationView{first.count(), rotatedStationX_[0].data(),
                                   rotatedStationY_[0].data(), nullptr}
                     : first.view();
      stationWeights_ = StationWeights::Shared(cellFrame_, stations, idw_, ratio_ < 1);
    }
    if (method_ == kMethodThiessen) nearestStations_.Allocate(cellFrame_->CellCount());
    if (bilinear) {
      ChooseLookupStations(stations_.fileCount());
      const MeshCornerKeys& keys = *cornerKeys_;
      const StationView rotated{first.count(), rotatedStationX_[0].data(),
                                rotatedStationY_[0].data(), nullptr};
      bilinearFractions_ = BilinearFractions::Shared(
          cellFrame_, rotated, [&](std::size_t cell) { return keys.KeyCorners()[keys.Key(cell)]; });
      for (int k = 0; k < stations_.fileCount() && k < 2; ++k) {
        stepCorners_[k] = Allocate<BilinearCorners>(keys.KeyCorners().size(), 1);
      }
    }
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
}

std::size_t meteointerpol::CellStoreBytes() const {
  std::size_t bytes = 0;
  if (cellFrame_) bytes += cellFrame_->Bytes();
  if (stationWeights_) bytes += stationWeights_->Bytes();
  if (cornerKeys_) bytes += cornerKeys_->Bytes();
  if (bilinearFractions_) bytes += bilinearFractions_->Bytes();
  bytes += nearestStations_.Bytes();
  if (splines_) bytes += splines_->Bytes();
  for (const std::vector<float>& nodes : splineNodes_) bytes += nodes.size() * sizeof(float);
  return bytes;
}

void meteointerpol::PrepareCellStores(const CellInputs& in) {
  weightsServe_ = false;
  nearestStale_ = false;
  if (in.equalValues) return;
  if (stationWeights_) {
    weightsServe_ = StationWeights::ValuesAreFinite(in.stations[0], in.nodata);
  }
  if (method_ == kMethodThiessen && cellFrame_) {
    nearestStale_ = nearestStations_.Stale(in.stations[0], in.nodata);
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<BilinearCorners>& corners = stepCorners_[k];
    for (std::size_t key = 0; key < corners.size(); ++key) {
      corners[key] = CornersOfTheStep(in.rotated[k], cornerKeys_->KeyCorners()[key], in.nodata);
    }
  }
}

CellFinish meteointerpol::Finish() const {
  return CellFinish{scaling_,
                          limits_,
                          scenarioUse_ == 1,
                          scenarioMethod_,
                          scenarioRows_,
                          (scenarioMethod_ == 5 || scenarioMethod_ == 6) ? scalingGrid_.rows()
                                                                          : nullptr,
                          scenarioTable_.rows(),
                          coordX_,
                          coordY_};
}

// The row's catchment cells run by run: runValues(run, values) writes the method's values of the
// run's cells into values, their place in the result row; the scaling and limits follow in lanes
// and the scenario cell by cell. The other cells of the row's extent take G.
template <typename RunValues>
void meteointerpol::RowByRuns(int row, RunValues&& runValues) {
  const float gridNodata = nodata;
  float* result = resultGrid_[row];
  const rowextent extent = RowExtent(row);
  const bool scenario = scenarioUse_ == 1;
  int column = extent.first;
  for (const CatchmentFrame::Run& run : cellFrame_->Runs(row)) {
    for (; column < run.column; ++column) result[column] = gridNodata;
    float* values = result + run.column;
    runValues(run, values);
    lanes_->scaleAndLimit(scaling_, limits_, run.cells, values);
    if (scenario) {
      const CellFinish finish = Finish();
      for (int k = 0; k < run.cells; ++k) {
        values[k] = finish.Scenario(row, run.column + k, values[k]);
      }
    }
    column = run.column + run.cells;
  }
  for (; column <= extent.last; ++column) result[column] = gridNodata;
}

// value(column, cell) of every catchment cell of the row, in column order.
template <typename Value>
void meteointerpol::FinishRow(int row, Value&& value) {
  RowByRuns(row, [&](const CatchmentFrame::Run& run, float* values) {
    for (int k = 0; k < run.cells; ++k) {
      values[k] = value(run.column + k, run.first + static_cast<std::size_t>(k));
    }
  });
}

void meteointerpol::InterpolateRow(int row, const CellInputs& in) {
  if (in.equalValues) return EqualValueRow(row, in);
  switch (method_) {
    case kMethodIdw:
    case kMethodIdwRegression:
      return InverseDistanceRow(row, in);
    case kMethodRegression:
      return RegressionRow(row, in);
    case kMethodThiessen:
      return NearestStationRow(row, in);
    case kMethodBilinear:
    case kMethodBilinearResiduals:
      return BilinearRow(row, in);
    case kMethodSpline:
    case kMethodSplineResiduals:
      return SplineRow(row, in);
    default:
      return GridRow(row, in);
  }
}

void meteointerpol::EqualValueRow(int row, const CellInputs& in) {
  std::ostream* warnings = warningFlag == 1 ? &console() : nullptr;
  // No station has a value: inverse distance finds none in reach of any cell.
  const bool warn = warnings != nullptr && in.method == kMethodIdw && in.equalValue < -in.nodata;
  if (!warn && scenarioUse_ != 1) {
    // Every catchment cell of the row takes the same finished value.
    const float value = ScaleAndLimit(in.equalValue, scaling_, limits_);
    const float gridNodata = nodata;
    const float* zone = zoneGrid_[row];
    float* result = resultGrid_[row];
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      result[column] = zone[column] == gridNodata ? gridNodata : value;
    }
    return;
  }
  FinishRow(row, [&](int column, std::size_t) {
    if (warn) {
      const double x = in.anisotropic ? cellXRotated_[row][column] : coordX_[row][column];
      const double y = in.anisotropic ? cellYRotated_[row][column] : coordY_[row][column];
      WarnNoStation(*warnings, "bei x=", x, y);
    }
    return in.equalValue;
  });
}

void meteointerpol::RegressionRow(int row, const CellInputs& in) {
  if (in.blend != nullptr) {
    return FinishRow(row, [&](int column, std::size_t) {
      return RegressionCellValue(in, CellAt(row, column));
    });
  }
  // One region: its first intercept decides for every cell alike.
  if (!HasRegression(in, 1)) {
    const float missing = MissingValue(in.nodata);
    return FinishRow(row, [&](int, std::size_t) { return missing; });
  }
  RowByRuns(row, [&](const CatchmentFrame::Run& run, float* values) {
    lanes_->regression(RegressionOfRun(in, row, run), run.cells, values);
  });
}

RegressionCells meteointerpol::RegressionOfRun(const CellInputs& in, int row,
                                               const CatchmentFrame::Run& run) const {
  return RegressionCells{&in.regression[1], coordX_[row] + run.column, coordY_[row] + run.column,
                         elevation_ != nullptr ? elevation_[row] + run.column : nullptr,
                         in.nodata};
}

// Method 9: the grid of the step, read into the result grid before the rows.
void meteointerpol::GridRow(int row, const CellInputs& in) {
  // The values read are in their places already.
  if (in.method == kMethodReadGrid) {
    return RowByRuns(row, [](const CatchmentFrame::Run&, float*) {});
  }
  const float missing = MissingValue(in.nodata);
  FinishRow(row, [&](int, std::size_t) { return missing; });
}

// From the kept weights run by run in lanes, or, when a reporting value is not finite, from the
// distances as the kernels compute them, in blocks of kIdwBlock catchment cells in column order.
void meteointerpol::InverseDistanceRow(int row, const CellInputs& in) {
  std::ostream* warnings = warningFlag == 1 ? &console() : nullptr;
  const float* cellX = (in.anisotropic ? cellXRotated_ : coordX_)[row];
  const float* cellY = (in.anisotropic ? cellYRotated_ : coordY_)[row];
  const bool oneRegion = in.blend == nullptr && HasRegression(in, 1);
  const bool mixed = in.method == kMethodIdwRegression;
  const char* warningPrefix = mixed ? "x=" : "bei x=";
  const float lowest = -in.nodata;

  // Method 3 where the cell's region has a regression (regions by the blend grids).
  auto mixedInRegions = [&](int column, float inverseDistance) {
    const double x = coordX_[row][column];
    const double y = coordY_[row][column];
    if (!HasRegression(in, RegionAtCell(in.blend, row, column, x, y))) return inverseDistance;
    const double z = elevation_ != nullptr ? elevation_[row][column] : 0.0;
    return BlendWithRegression(
        RegressionValue(in.regression, in.blend, row, column, x, y, z, in.nodata),
        inverseDistance, in.idwFraction, in.nodata);
  };

  if (weightsServe_) {
    const StationWeights& weights = *stationWeights_;
    const KeptWeightsView kept = weights.Kept();
    std::size_t block = weights.RowBlock(row);
    const double* values = in.stations[0].values;
    return RowByRuns(row, [&](const CatchmentFrame::Run& run, float* distances) {
      const bool below = lanes_->inverseDistance(kept, block, run.first, values, in.nodata,
                                                 run.cells, distances);
      block += (static_cast<std::size_t>(run.cells) + kIdwBlock - 1) / kIdwBlock;
      if (below && warnings != nullptr) {
        for (int k = 0; k < run.cells; ++k) {
          if (!(distances[k] < lowest)) continue;
          WarnNoStation(*warnings, warningPrefix, cellX[run.column + k], cellY[run.column + k]);
        }
      }
      if (!mixed) return;
      if (in.blend == nullptr) {
        if (oneRegion) {
          lanes_->blendRegression(RegressionOfRun(in, row, run), in.idwFraction, run.cells,
                                  distances);
        }
        return;
      }
      for (int k = 0; k < run.cells; ++k) {
        distances[k] = mixedInRegions(run.column + k, distances[k]);
      }
    });
  }

  const float gridNodata = nodata;
  const float* zone = zoneGrid_[row];
  float* result = resultGrid_[row];
  const CellFinish finish = Finish();
  const rowextent extent = RowExtent(row);
  int column = extent.first;
  while (column <= extent.last) {
    // The next block: up to kIdwBlock catchment cells in column order.
    int pending[kIdwBlock];
    int waiting = 0;
    for (; column <= extent.last && waiting < kIdwBlock; ++column) {
      if (zone[column] == gridNodata) {
        result[column] = gridNodata;
      } else {
        pending[waiting++] = column;
      }
    }
    if (waiting == 0) break;
    float distance[kIdwBlock];
    double x[kIdwBlock], y[kIdwBlock];
    for (int k = 0; k < waiting; ++k) {
      x[k] = cellX[pending[k]];
      y[k] = cellY[pending[k]];
    }
    InverseDistances(in, x, y, waiting, distance);
    for (int k = 0; k < waiting; ++k) {
      const int c = pending[k];
      float value = distance[k];
      if (warnings != nullptr && value < lowest) {
        WarnNoStation(*warnings, warningPrefix, cellX[c], cellY[c]);
      }
      if (mixed) {
        if (in.blend != nullptr) {
          value = mixedInRegions(c, value);
        } else if (oneRegion) {
          const double z = elevation_ != nullptr ? elevation_[row][c] : 0.0;
          const float fitted = static_cast<float>(
              RegionRegression(in.regression[1], coordX_[row][c], coordY_[row][c], z, in.nodata));
          value = BlendWithRegression(fitted, value, in.idwFraction, in.nodata);
        }
      }
      result[c] = finish(row, c, value);
    }
  }
}

void meteointerpol::NearestStationRow(int row, const CellInputs& in) {
  const StationView& stations = in.stations[0];
  const float missing = MissingValue(in.nodata);
  if (!nearestStale_) {
    return RowByRuns(row, [&](const CatchmentFrame::Run& run, float* values) {
      lanes_->nearestStation(&nearestStations_[run.first], stations.values, missing, run.cells,
                             values);
    });
  }
  FinishRow(row, [&](int column, std::size_t cell) {
    const int station =
        NearestValidStation(stations, coordX_[row][column], coordY_[row][column], in.nodata);
    nearestStations_[cell] = station;
    return station > 0 ? static_cast<float>(stations.values[station]) : missing;
  });
}

inline float meteointerpol::BilinearCellValue(int file, int row, int column, std::size_t cell,
                                              const CellInputs& in) const {
  const std::size_t key = static_cast<std::size_t>(cornerKeys_->Key(cell));
  const BilinearCorners& corners = stepCorners_[file][key];
  if (corners.kind == BilinearCorners::kBilinear) {
    return BilinearOfCell(corners, bilinearFractions_->s(cell), bilinearFractions_->t(cell));
  }
  if (corners.kind == BilinearCorners::kStation) return static_cast<float>(corners.station);
  return AnisotropicIdwValue(in.rotated[file], cellXRotated_[row][column],
                             cellYRotated_[row][column], in.idw, nullptr);
}

// Method 6: gradient field times altitude plus residual field; missing when either is missing.
float meteointerpol::BilinearResidualCellValue(int row, int column, std::size_t cell,
                                               const CellInputs& in) const {
  const float residual = BilinearCellValue(0, row, column, cell, in);
  const float gradient = BilinearCellValue(1, row, column, cell, in);
  if (residual < -in.nodata || gradient < -in.nodata) return MissingValue(in.nodata);
  const double altitude = elevation_ != nullptr ? elevation_[row][column] : 0.0;
  return static_cast<float>(residual + gradient * altitude);
}

void meteointerpol::BilinearRow(int row, const CellInputs& in) {
  const bool gradients = method_ == kMethodBilinearResiduals;
  const std::int32_t* keys = cornerKeys_->Keys();
  const BilinearCorners* residuals = stepCorners_[0].data();
  const BilinearCorners* gradientCorners = gradients ? stepCorners_[1].data() : nullptr;
  RowByRuns(row, [&](const CatchmentFrame::Run& run, float* values) {
    BilinearCells cells;
    cells.keys = keys + run.first;
    cells.corners[0] = residuals;
    cells.corners[1] = gradientCorners;
    cells.s = bilinearFractions_->S() + run.first;
    cells.t = bilinearFractions_->T() + run.first;
    cells.z = gradients && elevation_ != nullptr ? elevation_[row] + run.column : nullptr;
    cells.nodata = in.nodata;
    if (!lanes_->bilinear(cells, run.cells, values)) return;
    // The cells of a mesh cell without its corners in a file take the inverse distance there.
    for (int k = 0; k < run.cells; ++k) {
      const std::int32_t key = cells.keys[k];
      if (residuals[key].kind != BilinearCorners::kFallback &&
          (!gradients || gradientCorners[key].kind != BilinearCorners::kFallback)) {
        continue;
      }
      const int column = run.column + k;
      const std::size_t cell = run.first + static_cast<std::size_t>(k);
      values[k] = gradients ? BilinearResidualCellValue(row, column, cell, in)
                            : BilinearCellValue(0, row, column, cell, in);
    }
  });
}

bool meteointerpol::SplineAt(int file, std::size_t cell, float& value) const {
  const std::uint32_t node = splines_->CellNode(cell);
  if (node == TSplines::kNoNode) return false;
  value = splineNodes_[file][node];
  return splines_->HasValue(value);
}

// Where a spline does not reach the cell, the inverse-distance value of station file 1.
void meteointerpol::SplineRow(int row, const CellInputs& in) {
  const bool gradients = method_ == kMethodSplineResiduals;
  const std::uint32_t* nodes = splines_->Nodes();
  RowByRuns(row, [&](const CatchmentFrame::Run& run, float* values) {
    if (nodes != nullptr) {
      SplineCells cells;
      cells.nodes = nodes + run.first;
      cells.values[0] = splineNodes_[0].data();
      cells.values[1] = gradients ? splineNodes_[1].data() : nullptr;
      cells.nodeCount = splines_->NodeCount();
      cells.threshold = splines_->ValueThreshold();
      cells.z = gradients && elevation_ != nullptr ? elevation_[row] + run.column : nullptr;
      if (!lanes_->spline(cells, run.cells, values)) return;
    }
    for (int k = 0; k < run.cells; ++k) {
      const int column = run.column + k;
      const std::size_t cell = run.first + static_cast<std::size_t>(k);
      float held, second;
      if (SplineAt(0, cell, held) && (!gradients || SplineAt(1, cell, second))) continue;
      values[k] = InverseDistanceAtCell(in, CellAt(row, column), nullptr);
    }
  });
}

float meteointerpol::DirectCellValue(int row, int column) {
  const CellInputs in = StepInputs();
  const CellPoint cell = CellAt(row, column);
  std::ostream* none = nullptr;
  if (in.equalValues) return in.equalValue;
  if (method_ == kMethodSpline || method_ == kMethodSplineResiduals) {
    const std::size_t number = catchmentCells_->CellOf(row, column);
    float held = 0, second = 0;
    const bool reached = number != CatchmentCells::kNoCell && SplineAt(0, number, held) &&
                         (method_ == kMethodSpline || SplineAt(1, number, second));
    if (!reached) return InverseDistanceAtCell(in, cell, nullptr);
    return method_ == kMethodSpline ? held : static_cast<float>(held + second * cell.z);
  }
  return CellValue(in, cell, resultGrid_[row][column], nullptr, none);
}

}  // namespace quellix

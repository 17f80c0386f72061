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
  if (splines_) {
    // The step's values of the spline surface, of each station file.
    const int files = method_ == kMethodSplineResiduals ? 2 : 1;
    for (int k = 0; k < files; ++k) {
      splineNodes_[k] = Allocate<float>(splines_->NodeCount(), 1);
      std::fill(splineNodes_[k].begin(), splineNodes_[k].end(),
                static_cast<float>(kSplineMissingThreshold));
    }
  }
  const bool inverseDistance = method_ == kMethodIdw || method_ == kMethodIdwRegression;
  const bool bilinear = method_ == kMethodBilinear || method_ == kMethodBilinearResiduals;
  if (!inverseDistance && !bilinear && method_ != kMethodThiessen) return;
  try {
    std::vector<rowextent> extents(static_cast<std::size_t>(nrows) + 1);
    for (int row = 1; row <= nrows; ++row) extents[static_cast<std::size_t>(row)] = RowExtent(row);
    // The frame of the method's distances: the anisotropy frame for the inverse distance when
    // b/a < 1 and for the mesh methods, the cell coordinates themselves for the nearest station.
    const bool turned = bilinear || (inverseDistance && ratio_ < 1);
    const float* const* x = turned ? cellXRotated_ : coordX_;
    const float* const* y = turned ? cellYRotated_ : coordY_;
    auto own = std::make_shared<const CatchmentFrame>(x, y, zoneGrid_, nodata, extents, nrows, ncols);
    cellFrame_ = SharedPerCell<CatchmentFrame>::Find(
        [&](const CatchmentFrame& frame) { return frame.SameAs(*own); }, [&] { return own; });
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
      // Catchment cell number -> its grid cell, for the corner keys of the grid.
      std::vector<std::size_t> cellKey(cellFrame_->CellCount());
      const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
      for (int row = 1; row <= nrows; ++row) {
        std::size_t cell = cellFrame_->RowStart(row);
        const rowextent extent = extents[static_cast<std::size_t>(row)];
        for (int column = extent.first; column <= extent.last; ++column) {
          if (zoneGrid_[row][column] == nodata) continue;
          cellKey[cell++] = static_cast<std::size_t>(cornerKeys_[row * stride + column]);
        }
      }
      const StationView rotated{first.count(), rotatedStationX_[0].data(),
                                rotatedStationY_[0].data(), nullptr};
      bilinearFractions_ = BilinearFractions::Shared(
          cellFrame_, rotated, [&](std::size_t cell) { return keyCorners_[cellKey[cell]]; });
      for (int k = 0; k < stations_.fileCount() && k < 2; ++k) {
        stepCorners_[k] = Allocate<BilinearCorners>(keyCorners_.size(), 1);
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
  if (bilinearFractions_) bytes += bilinearFractions_->Bytes();
  bytes += nearestStations_.Bytes();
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
      corners[key] = CornersOfTheStep(in.rotated[k], keyCorners_[key], in.nodata);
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

template <typename Value>
void meteointerpol::FinishRow(int row, Value&& value) {
  const CellFinish finish = Finish();
  const float gridNodata = nodata;
  const float* zone = zoneGrid_[row];
  float* result = resultGrid_[row];
  std::size_t cell = cellFrame_ ? cellFrame_->RowStart(row) : 0;
  const rowextent extent = RowExtent(row);
  for (int column = extent.first; column <= extent.last; ++column) {
    if (zone[column] == gridNodata) {
      result[column] = gridNodata;
      continue;
    }
    result[column] = finish(row, column, value(column, cell));
    ++cell;
  }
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
  const RegressionLine& line = in.regression[1];
  FinishRow(row, [&](int column, std::size_t) {
    const double z = elevation_ != nullptr ? elevation_[row][column] : 0.0;
    return static_cast<float>(
        RegionRegression(line, coordX_[row][column], coordY_[row][column], z, in.nodata));
  });
}

// Method 9: the grid of the step, read into the result grid before the rows.
void meteointerpol::GridRow(int row, const CellInputs& in) {
  const float* held = resultGrid_[row];
  if (in.method == kMethodReadGrid) {
    return FinishRow(row, [&](int column, std::size_t) { return held[column]; });
  }
  const float missing = MissingValue(in.nodata);
  FinishRow(row, [&](int, std::size_t) { return missing; });
}

// Blocks of kIdwBlock catchment cells in column order: from the kept weights, or, when a
// reporting value is not finite, from the distances as the kernels compute them.
void meteointerpol::InverseDistanceRow(int row, const CellInputs& in) {
  std::ostream* warnings = warningFlag == 1 ? &console() : nullptr;
  const float gridNodata = nodata;
  const float* zone = zoneGrid_[row];
  float* result = resultGrid_[row];
  const float* cellX = (in.anisotropic ? cellXRotated_ : coordX_)[row];
  const float* cellY = (in.anisotropic ? cellYRotated_ : coordY_)[row];
  const StationWeights* weights = weightsServe_ ? stationWeights_.get() : nullptr;
  std::size_t block = weights != nullptr ? weights->RowBlock(row) : 0;
  const double* values = in.stations[0].values;
  const bool oneRegion = in.blend == nullptr && HasRegression(in, 1);
  const CellFinish finish = Finish();

  // Method 3: mixed with the regression where the cell's region has one.
  auto mixed = [&](int column, float inverseDistance) {
    if (warnings != nullptr && inverseDistance < -in.nodata) {
      WarnNoStation(*warnings, "x=", cellX[column], cellY[column]);
    }
    const double x = coordX_[row][column];
    const double y = coordY_[row][column];
    const bool regression = in.blend != nullptr
                                ? HasRegression(in, RegionAtCell(in.blend, row, column, x, y))
                                : oneRegion;
    if (!regression) return inverseDistance;
    const double z = elevation_ != nullptr ? elevation_[row][column] : 0.0;
    const float fitted =
        in.blend != nullptr
            ? RegressionValue(in.regression, in.blend, row, column, x, y, z, in.nodata)
            : static_cast<float>(RegionRegression(in.regression[1], x, y, z, in.nodata));
    return BlendWithRegression(fitted, inverseDistance, in.idwFraction, in.nodata);
  };

  const rowextent extent = RowExtent(row);
  const bool warn = warnings != nullptr;
  const float lowest = -in.nodata;
  if (weights != nullptr) {
    // The cells of the row in the order of the weights' blocks.
    std::size_t cell = cellFrame_->RowStart(row);
    const std::size_t end = cellFrame_->RowStart(row + 1);
    float distance[kIdwBlock];
    int lane = kIdwBlock;
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zone[column] == gridNodata) {
        result[column] = gridNodata;
        continue;
      }
      if (lane == kIdwBlock) {
        const int cells = static_cast<int>(std::min<std::size_t>(end - cell, kIdwBlock));
        weights->BlockValues(block++, values, in.nodata, cells, distance);
        lane = 0;
      }
      float value = distance[lane++];
      ++cell;
      if (in.method == kMethodIdw) {
        if (warn && value < lowest) WarnNoStation(*warnings, "bei x=", cellX[column], cellY[column]);
      } else {
        value = mixed(column, value);
      }
      result[column] = finish(row, column, value);
    }
    return;
  }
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
      if (in.method == kMethodIdw) {
        if (warn && value < lowest) WarnNoStation(*warnings, "bei x=", cellX[c], cellY[c]);
      } else {
        value = mixed(c, value);
      }
      result[c] = finish(row, c, value);
    }
  }
}

void meteointerpol::NearestStationRow(int row, const CellInputs& in) {
  const StationView& stations = in.stations[0];
  const float missing = MissingValue(in.nodata);
  const bool find = nearestStale_ || !cellFrame_;
  FinishRow(row, [&](int column, std::size_t cell) {
    int station;
    if (find) {
      station = NearestValidStation(stations, coordX_[row][column], coordY_[row][column],
                                    in.nodata);
      if (cellFrame_) nearestStations_[cell] = station;
    } else {
      station = nearestStations_[cell];
    }
    return station > 0 ? static_cast<float>(stations.values[station]) : missing;
  });
}

inline float meteointerpol::BilinearCellValue(int file, int row, int column, std::size_t cell,
                                              const CellInputs& in) const {
  const std::size_t key =
      static_cast<std::size_t>(cornerKeys_[row * (static_cast<std::size_t>(ncols) + 1) + column]);
  const BilinearCorners& corners = stepCorners_[file][key];
  if (corners.kind == BilinearCorners::kBilinear) {
    return BilinearOfCell(corners, bilinearFractions_->s(cell), bilinearFractions_->t(cell));
  }
  if (corners.kind == BilinearCorners::kStation) return static_cast<float>(corners.station);
  return AnisotropicIdwValue(in.rotated[file], cellXRotated_[row][column],
                             cellYRotated_[row][column], in.idw, nullptr);
}

void meteointerpol::BilinearRow(int row, const CellInputs& in) {
  if (method_ == kMethodBilinear) {
    return FinishRow(row, [&](int column, std::size_t cell) {
      return BilinearCellValue(0, row, column, cell, in);
    });
  }
  // Gradient field times altitude plus residual field; missing when either is missing.
  const float missing = MissingValue(in.nodata);
  FinishRow(row, [&](int column, std::size_t cell) {
    const float residual = BilinearCellValue(0, row, column, cell, in);
    const float gradient = BilinearCellValue(1, row, column, cell, in);
    if (residual < -in.nodata || gradient < -in.nodata) return missing;
    const double altitude = elevation_ != nullptr ? elevation_[row][column] : 0.0;
    return static_cast<float>(residual + gradient * altitude);
  });
}

bool meteointerpol::SplineAt(int file, int row, int column, float& value) const {
  const std::uint32_t node = splines_->CellNode(row, column);
  if (node == TSplines::kNoNode) return false;
  value = splineNodes_[file][node];
  return splines_->HasValue(value);
}

// Where a spline does not reach the cell, the inverse-distance value of station file 1.
void meteointerpol::SplineRow(int row, const CellInputs& in) {
  if (method_ == kMethodSpline) {
    return FinishRow(row, [&](int column, std::size_t) {
      float spline;
      if (!SplineAt(0, row, column, spline)) {
        return InverseDistanceAtCell(in, CellAt(row, column), nullptr);
      }
      return spline;
    });
  }
  FinishRow(row, [&](int column, std::size_t) {
    float held, second;
    if (!SplineAt(0, row, column, held) || !SplineAt(1, row, column, second)) {
      return InverseDistanceAtCell(in, CellAt(row, column), nullptr);
    }
    const double z = elevation_ != nullptr ? elevation_[row][column] : 0.0;
    return static_cast<float>(held + second * z);
  });
}

float meteointerpol::DirectCellValue(int row, int column) {
  const CellInputs in = StepInputs();
  const CellPoint cell = CellAt(row, column);
  std::ostream* none = nullptr;
  if (in.equalValues) return in.equalValue;
  if (method_ == kMethodSpline || method_ == kMethodSplineResiduals) {
    float held = 0, second = 0;
    const bool reached = SplineAt(0, row, column, held) &&
                         (method_ == kMethodSpline || SplineAt(1, row, column, second));
    if (!reached) return InverseDistanceAtCell(in, cell, nullptr);
    return method_ == kMethodSpline ? held : static_cast<float>(held + second * cell.z);
  }
  return CellValue(in, cell, resultGrid_[row][column], nullptr, none);
}

}  // namespace quellix

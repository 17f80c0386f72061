// The inputs that are not read from station files alone: the regression files of methods 2 and 3
// with the blend of the regression regions, the grid list of method 9, and the per-step work that
// these and the spline methods do before the cells are computed.
#include <algorithm>
#include <ostream>

#include "meteo/meteointerpol.h"

namespace quellix {

// One regression file per region, each at the start date (codes 49 to 51); for method 3 after
// the station file, whose start record fixes the date as well.
void meteointerpol::SetUpRegression() {
  regressions_.Open(console(), objectName_, regressionFiles_, startDate);
  if (method_ == kMethodRegression) currentDate = startDate;
  SetUpRegionBlend();
}

// With region grids every cell blends the regressions of up to three regions by the weight grids.
// The reference point of a region is its mean cell: its row and column truncated, its x and y
// the cell's CoordX and CoordY (the cell's regular lower-left corner when the mean cell lies
// outside the catchment), so that distances to it compare with those of the cells.
void meteointerpol::SetUpRegionBlend() {
  regionBlend_ = nullptr;
  if (regionIndex_ == nullptr || regionIndex_->empty()) return;
  const char* regionNames[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
  const char* weightNames[3] = {"regression_weights1", "regression_weights2",
                                "regression_weights3"};
  const int pairs = std::min(regressionRegions_, 3);
  blend_ = RegionBlend{};
  blend_.count = regressionRegions_;
  for (int k = 0; k < pairs; ++k) {
    regionGridIndex_[k] = RequireGrid(regionNames[k]);
    regionWeightIndex_[k] = RequireGrid(weightNames[k]);
    blend_.regions[k] = (*gridTable)[regionGridIndex_[k]].grid_data;
    blend_.weights[k] = (*gridTable)[regionWeightIndex_[k]].grid_data;
  }
  blend_.codeToIndex = regionIndex_->data();
  blend_.largestCode = std::min(largestRegionCode_, static_cast<int>(regionIndex_->size()) - 1);

  regionReferences_.assign(static_cast<std::size_t>(regressionRegions_) + 1, RegionReference{});
  for (int j = 1; j <= regressionRegions_; ++j) {
    RegionReference& reference = regionReferences_[j];
    if (regionRecords_ != nullptr && j < static_cast<int>(regionRecords_->size())) {
      reference.row = std::clamp((*regionRecords_)[j].row, 1, nrows);
      reference.column = std::clamp((*regionRecords_)[j].column, 1, ncols);
    } else {
      reference.row = 1;
      reference.column = 1;
    }
    const int r = reference.row, c = reference.column;
    const bool inside = zoneGrid_[r][c] != nodata && coordX_[r][c] != nodata;
    reference.x = inside ? coordX_[r][c] : xll + (c - 1) * static_cast<double>(cellsize);
    reference.y = inside ? coordY_[r][c] : yll + (nrows - r) * static_cast<double>(cellsize);
  }
  blend_.references = regionReferences_.data();
  regionBlend_ = &blend_;
}

void meteointerpol::NextRegressionStep() {
  const std::string stationPath = stationLines_.empty() ? std::string() : stationLines_[0].path;
  regressions_.NextStep(console(), objectName_, method_ == kMethodIdwRegression, stationPath,
                        currentDate, endKey, dataEnded_);
}

// The grid list stands on the line of the station file; its start row gives the first date.
void meteointerpol::SetUpGridList() {
  const StationFileSet::FileLine& line = stationLines_[0];
  gridList_ = std::make_unique<GridListFile>(console(), objectName_, line.path,
                                             line.additionalColumns);
  gridList_->SeekGridListStart(startDate);
  currentDate = gridList_->date();
}

void meteointerpol::NextGridListRow() {
  gridList_->NextGridListRow(endKey, dataEnded_);
  currentDate = gridList_->date();
}

// The grid named by the current row into the result grid, holes filled, no reading notice. The
// reader ignores SIGINT while it reads and then puts back the disposition in force before (the
// run's Ctrl-C handler), so a Ctrl-C around the read still opens the menu.
void meteointerpol::ReadGridOfTheStep() {
  ReadGridFile(gridList_->gridPath(), resultGrid_, 1, false, false);
}

void meteointerpol::SplinePass() {
  EvaluateSpline(0);
  if (method_ == kMethodSplineResiduals) EvaluateSpline(1);
}

// The station values of file k onto the mesh nodes and the spline surface at the window nodes of
// the catchment cells. A value below -N is stored below the spline's missing threshold, so that
// it is a node without value whatever N is.
void meteointerpol::EvaluateSpline(int file) {
  const double* values = stations_.file(file).values();
  const float noValue = static_cast<float>(kSplineMissingThreshold) - 1;
  for (int i = 1; i <= mesh_.rows; ++i) {
    for (int j = 1; j <= mesh_.columns; ++j) {
      const double value = values[static_cast<int>(mesh_.station[i][j])];
      mesh_.value[i][j] = value < -inputNodata_ ? noValue : static_cast<float>(value);
    }
  }
  splines_->SplineColumns(mesh_.value.rows(), mesh_.secondDerivative.rows());
  splines_->EvaluateNodes(mesh_.value.rows(), mesh_.secondDerivative.rows(),
                          splineNodes_[file].data());
}

}  // namespace quellix

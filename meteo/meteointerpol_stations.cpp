// Station set-up of a meteorological input (station files, mesh orientation, rotated
// coordinates, anisotropy, station spacing, mesh corners) and its step to the next record.
#include <algorithm>
#include <ostream>
#include <string>

#include "meteo/anisotropy.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_mesh.h"

namespace quellix {

void meteointerpol::SetUpStations() {
  stations_.Open(console(), objectName_, stationLines_, inputNodata_, startDate);
  DeriveMeshOrientation();
  slope_ = SlopeToRadians(slope_);
  RotateGridCoordinates();
  PrepareAnisotropy();
  AverageStationDistance();
  currentDate = stations_.file(0).date();
}

// The mesh methods take slope and b/a from the layout of the stations, not from the section.
void meteointerpol::DeriveMeshOrientation() {
  if (method_ < kMethodBilinear || method_ > kMethodSplineResiduals) return;
  const StationFile& first = stations_.file(0);
  const MeshOrientation mesh = quellix::DeriveMeshOrientation(first.x(), first.y(), first.count());
  slope_ = mesh.slopeDegrees;
  ratio_ = mesh.ratio;
}

void meteointerpol::RotateGridCoordinates() {
  if (!(ratio_ < 1) || !IsStationMethod(method_)) return;
  const int first = gridTable->FirstFree();
  const bool secondFree = first + 1 < GridTable::kFull && !(*gridTable)[first + 1].grid_name;
  if (first >= GridTable::kFull || !secondFree) {
    console() << "no more free grids in memeory, (max. " << GridTable::kFull << ")!\n";
    throw 12;
  }
  rotatedX_ = matrix(1, nrows, 1, ncols);
  rotatedY_ = matrix(1, nrows, 1, ncols);
  const std::string xName = "CoordXRot_" + objectName_;
  const std::string yName = "CoordYRot_" + objectName_;
  RegisterGrid(first, xName, rotatedX_.rows(), nullptr, 1, xName, 0);
  rotatedXIndex_ = first;
  RegisterGrid(first + 1, yName, rotatedY_.rows(), nullptr, 1, yName, 0);
  rotatedYIndex_ = first + 1;
  quellix::RotateGridCoordinates(coordX_, coordY_, nrows, ncols, nodata, xll, yll, slope_,
                                 rotatedX_.rows(), rotatedY_.rows());
  cellXRotated_ = rotatedX_.rows();
  cellYRotated_ = rotatedY_.rows();
}

void meteointerpol::PrepareAnisotropy() {
  idw_ = MakeIdwParameters(idwPower_, maximumDistance_, ratio_, inputNodata_);
  for (int k = 0; k < stations_.fileCount(); ++k) {
    const StationFile& file = stations_.file(k);
    const std::size_t size = static_cast<std::size_t>(file.count()) + 1;
    rotatedStationX_[k] = Allocate<double>(size, 1);
    rotatedStationY_[k] = Allocate<double>(size, 1);
    stationDistance_[k] = Allocate<double>(size, 1);
    quellix::PrepareAnisotropy(console(), slope_, ratio_, xll, yll, file.x(), file.y(),
                               file.count(), rotatedStationX_[k].data(),
                               rotatedStationY_[k].data(), stationDistance_[k].data());
  }
}

void meteointerpol::AverageStationDistance() {
  spacing_ = quellix::AverageStationDistance(console(), rotatedStationX_[0].data(),
                                             rotatedStationY_[0].data(), stations_.file(0).count());
}

// The four mesh stations around every catchment cell of the frame, once at set-up, from station
// file 1: BilinearValue reads them for both files, which hold the same stations at the same
// places, so the keys of file 2 would never be read. The progress dots still go out once per file
// and row.
void meteointerpol::ChooseLookupStations(int fileCount) {
  console() << "choosing look-up-stations...";
  const StationView rotated{stations_.file(0).count(), rotatedStationX_[0].data(),
                            rotatedStationY_[0].data(), nullptr};
  cornerKeys_ = MeshCornerKeys::Shared(cellFrame_, rotated, spacing_);
  const std::string dots(static_cast<std::size_t>(std::max(nrows, 0)), '.');
  for (int k = 0; k < fileCount; ++k) console() << dots << "\n";
}

// The mesh of station file 1 and the spline surface over the catchment cells of the frame (code
// 70 for a mesh without equal columns); method 8 fits file 2 on the same mesh and surface.
void meteointerpol::BuildSplineMesh() {
  mesh_ = quellix::BuildSplineMesh(*this, rotatedStationX_[0].data(), rotatedStationY_[0].data(),
                                   stations_.file(0).count(), spacing_);
  const SplineModelGrid grid{cellXRotated_, cellYRotated_, zoneGrid_, nrows,
                             ncols,         cellsize,      nodata,    cellFrame_};
  splines_ = std::make_unique<TSplines>(console(), mesh_, grid);
}

void meteointerpol::NextStep() {
  if (dataEnded_) return;
  if (IsStationMethod(method_)) stations_.NextStep(console(), currentDate, endKey, dataEnded_);
  if (method_ == kMethodRegression || method_ == kMethodIdwRegression) NextRegressionStep();
  if (method_ == kMethodReadGrid) NextGridListRow();
}

}  // namespace quellix

// What the nearest-station and bilinear methods keep per catchment cell (numbered as in its
// CatchmentFrame): the station a cell takes under the current set of reporting stations
// (method 4), and the mesh cell of a cell and its fractions between the mesh cell's corners
// (methods 5, 6).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "meteo/catchment_frame.h"
#include "meteo/interpolation_kernels.h"

namespace quellix {

// The nearest reporting station of every catchment cell (NearestValidStation). Its staleness is
// of its own kind, not that of a grid: the stations are found for one set of reporting stations
// (those with a value of at least -N), and are stale in a step whose set differs from it, until
// the step that found them anew has completed.
class NearestStations {
 public:
  // Whether the cells must find their station anew for the step's stations: none was found yet,
  // or the set of reporting stations differs from the one they were found for. Changes nothing.
  bool Stale(const StationView& stations, float nodata) const;
  // After a step whose cells all found or read their station for these stations.
  void Taken(const StationView& stations, float nodata);
  // Cell number -> station (0: none reports).
  std::int32_t& operator[](std::size_t cell) { return station_[cell]; }
  std::int32_t operator[](std::size_t cell) const { return station_[cell]; }
  void Allocate(std::size_t cells) { station_.assign(cells, 0); }
  std::size_t Bytes() const { return station_.size() * sizeof(std::int32_t) + reporting_.size(); }

 private:
  std::vector<std::int32_t> station_;
  std::vector<unsigned char> reporting_;  // 1..count, of the set the stations were found for
  bool taken_ = false;
};

// The mesh cell of every catchment cell (numbered as in its frame) by the key of its corners
// (StationMesh::CornerKey of the cell's place in the anisotropy frame among the stations of
// file 1), 4 bytes a cell where its four corners would take 16, and the four corners of every
// key. From the places of stations and cells alone: built once at set-up, shared by every input
// whose cells and stations lie at the same places with the same spacing.
class MeshCornerKeys {
 public:
  // rotatedStations: stations of file 1 in the anisotropy frame, spacing theirs; frame: the
  // cells in the same frame.
  MeshCornerKeys(std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
                 const StationSpacing& spacing);
  static std::shared_ptr<const MeshCornerKeys> Shared(std::shared_ptr<const CatchmentFrame> frame,
                                                      const StationView& rotatedStations,
                                                      const StationSpacing& spacing);

  // Each by cell number.
  const std::int32_t* Keys() const { return keys_.data(); }
  std::int32_t Key(std::size_t cell) const { return keys_[cell]; }
  // The corners of every key, upper right, upper left, lower left, lower right (0: none).
  const std::vector<std::array<int, 4>>& KeyCorners() const { return keyCorners_; }
  std::size_t Bytes() const;

 private:
  bool SameAs(const CatchmentFrame* frame, const StationView& rotatedStations,
              const StationSpacing& spacing) const;

  std::shared_ptr<const CatchmentFrame> frame_;
  std::vector<double> stationX_, stationY_;  // 1..count
  StationSpacing spacing_;
  std::vector<std::int32_t> keys_;
  std::vector<std::array<int, 4>> keyCorners_;
};

// The corners of a catchment cell's mesh cell (upper right, upper left, lower left, lower right,
// station numbers from station file 1) and the cell's fractions between them in the anisotropy
// frame: s across from upper left to upper right, t down from upper left to lower left, as
// BilinearValue forms them. Kept for the cells whose four corners exist and span the mesh cell;
// the fractions of other cells are not read.
class BilinearFractions {
 public:
  // rotatedStations: stations of file 1 in the anisotropy frame; frame: the cells in the same
  // frame; cornersOf(cell) the four corners of catchment cell number cell.
  BilinearFractions(std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
                    const std::function<std::array<int, 4>(std::size_t)>& cornersOf);
  static std::shared_ptr<const BilinearFractions> Shared(
      std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
      const std::function<std::array<int, 4>(std::size_t)>& cornersOf);

  double s(std::size_t cell) const { return s_[cell]; }
  double t(std::size_t cell) const { return t_[cell]; }
  // Each by cell number, so that neighbouring cells load side by side.
  const double* S() const { return s_.data(); }
  const double* T() const { return t_.data(); }
  std::size_t Bytes() const;

 private:
  std::shared_ptr<const CatchmentFrame> frame_;
  std::vector<double> stationX_, stationY_;  // 1..count
  std::vector<double> s_, t_;                // of each cell
};

// How the cells of one mesh-cell key take their value in one step, from the station values of
// one file: BilinearValue up to the fractions of the cell.
struct BilinearCorners {
  enum Kind : std::uint8_t { kFallback, kStation, kBilinear };
  Kind kind = kFallback;
  double upperRight = 0, upperLeft = 0, lowerLeft = 0, lowerRight = 0;  // station values
  double station = 0;  // kStation: the value of the one station at all four corners
};
BilinearCorners CornersOfTheStep(const StationView& rotatedStations,
                                 const std::array<int, 4>& corners, float nodata);
// The bilinear value of a cell at fractions s, t, grouped as BilinearValue groups it.
inline float BilinearOfCell(const BilinearCorners& c, double s, double t) {
  return static_cast<float>(c.upperLeft * (1 - s) * (1 - t) + c.upperRight * s * (1 - t) +
                            c.lowerLeft * t * (1 - s) + c.lowerRight * s * t);
}

}  // namespace quellix

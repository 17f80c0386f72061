// What the nearest-station and bilinear methods keep per catchment cell (numbered as in its
// CatchmentFrame): the station a cell takes under the current set of reporting stations
// (method 4), and the fractions of a cell between the corners of its mesh cell (methods 5, 6).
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

// The nearest reporting station of every catchment cell (NearestValidStation), found for one set
// of reporting stations and found again in the first step whose set differs.
class NearestStations {
 public:
  // Before the cells of a step: true when the cells must find their station anew (the set of
  // stations at least -N differs from that of the last completed step, or none was completed).
  bool Stale(const StationView& stations, float nodata);
  // After a step whose cells all found or read their station.
  void Completed() { completed_ = true; }
  // Cell number -> station (0: none reports).
  std::int32_t& operator[](std::size_t cell) { return station_[cell]; }
  std::int32_t operator[](std::size_t cell) const { return station_[cell]; }
  void Allocate(std::size_t cells) { station_.assign(cells, 0); }
  std::size_t Bytes() const { return station_.size() * sizeof(std::int32_t) + reporting_.size(); }

 private:
  std::vector<std::int32_t> station_;
  std::vector<unsigned char> reporting_;  // 1..count, of the set the stations were found for
  bool completed_ = false;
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

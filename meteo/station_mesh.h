// The stations as nodes of a roughly rectangular mesh in the anisotropy frame: the neighbour of a
// station to the left, right, below and above (the first station in a box one average spacing
// away, a quarter spacing wide across), and the four mesh stations around a cell.
#pragma once

#include <array>

#include "meteo/interpolation_kernels.h"

namespace quellix {

class StationMesh {
 public:
  // Rotated coordinates of stations 1..count; spacing from AverageStationDistance.
  StationMesh(const double* xRotated, const double* yRotated, int count,
              const StationSpacing& spacing)
      : x_(xRotated), y_(yRotated), count_(count), spacing_(spacing) {}

  // Neighbours of station s (0 when there is none, or when s is 0).
  int Left(int s) const;
  int Right(int s) const;
  int Below(int s) const;
  int Above(int s) const;

  // The nearest station to (x, y), the lower number on equal distance; 0 without stations.
  int Nearest(double x, double y) const;

  // Corners upper right, upper left, lower left, lower right of the mesh cell around (x, y),
  // found from the nearest station by the side the cell lies on; 0 where none is found.
  std::array<int, 4> Corners(double x, double y) const { return CornersOfKey(CornerKey(x, y)); }

  // The corners depend only on the nearest station g and the quarter around it the point lies
  // in, so a cell can keep the key 4 g + quarter (0..3 without stations) in place of its four
  // corners; KeyCount keys cover every point.
  int CornerKey(double x, double y) const;
  int KeyCount() const { return 4 * (count_ + 1); }
  std::array<int, 4> CornersOfKey(int key) const;

 private:
  int InBox(int s, double dx1, double dx2, double dy1, double dy2) const;

  const double* x_;
  const double* y_;
  int count_;
  StationSpacing spacing_;
};

}  // namespace quellix

/*
 * Finds mesh neighbours and cell corners by searching the station coordinates on each call, with
 * no stored adjacency. The four neighbour methods differ only in the box of offsets they pass to
 * InBox. CornersOfKey chains two of them to reach the station diagonal to the nearest one, and a
 * missing station passes through that chain as 0.
 */
#include "meteo/station_mesh.h"

namespace quellix {

int StationMesh::InBox(int s, double dx1, double dx2, double dy1, double dy2) const {
  // Ends a chain of neighbour steps: a 0 from one step gives 0 in the next and does not index the
  // coordinates.
  if (s < 1 || s > count_) return 0;
  return FindStationInBox(x_, y_, count_, x_[s], y_[s], dx1, dx2, dy1, dy2);
}

int StationMesh::Left(int s) const {
  // With a spacing of 10 and a tolerance of 0.25 the box spans 12.5 to 7.5 to the left.
  const double h = spacing_.horizontal, v = spacing_.vertical, u = spacing_.tolerance;
  return InBox(s, -(1 + u) * h, -(1 - u) * h, -u * v, u * v);
}

int StationMesh::Right(int s) const {
  const double h = spacing_.horizontal, v = spacing_.vertical, u = spacing_.tolerance;
  return InBox(s, (1 - u) * h, (1 + u) * h, -u * v, u * v);
}

int StationMesh::Below(int s) const {
  const double h = spacing_.horizontal, v = spacing_.vertical, u = spacing_.tolerance;
  return InBox(s, -u * h, u * h, -(1 + u) * v, -(1 - u) * v);
}

int StationMesh::Above(int s) const {
  const double h = spacing_.horizontal, v = spacing_.vertical, u = spacing_.tolerance;
  return InBox(s, -u * h, u * h, (1 - u) * v, (1 + u) * v);
}

int StationMesh::Nearest(double x, double y) const {
  double best = 1e30;
  int nearest = 0;
  for (int i = 1; i <= count_; ++i) {
    const double q = (x_[i] - x) * (x_[i] - x) + (y_[i] - y) * (y_[i] - y);
    if (q < best) {
      best = q;
      nearest = i;
    }
  }
  return nearest;
}

namespace {
// The quarters around the nearest station: the point lies below and left of it, below and right,
// above and left, above and right (the station's own row or column counts as right or above).
enum Quarter { kBelowLeft = 0, kBelowRight = 1, kAboveLeft = 2, kAboveRight = 3 };
}  // namespace

int StationMesh::CornerKey(double x, double y) const {
  const int g = Nearest(x, y);
  if (g == 0) return 0;
  const double dx = x_[g] - x;
  const double dy = y_[g] - y;
  const int quarter = dx > 0 ? (dy > 0 ? kBelowLeft : kAboveLeft)
                             : (dy > 0 ? kBelowRight : kAboveRight);
  // Station 5 with the point above and left of it gives 4 * 5 + 2 = 22, which CornersOfKey splits
  // into 22 / 4 = 5 and 22 % 4 = 2.
  return 4 * g + quarter;
}

std::array<int, 4> StationMesh::CornersOfKey(int key) const {
  const int g = key / 4;
  if (g < 1 || g > count_) return {0, 0, 0, 0};
  const int quarter = key % 4;
  std::array<int, 4> c{};  // upper right, upper left, lower left, lower right
  if (quarter == kBelowLeft) {
    c[0] = g;
    c[1] = Left(g);
    // The diagonal station is sought from the left neighbour, so it is 0 where that one is
    // missing.
    c[2] = Below(c[1]);
    c[3] = Below(g);
  } else if (quarter == kAboveLeft) {
    c[3] = g;
    c[2] = Left(g);
    c[1] = Above(c[2]);
    c[0] = Above(g);
  } else if (quarter == kBelowRight) {
    c[1] = g;
    c[2] = Below(g);
    c[3] = Right(c[2]);
    c[0] = Right(g);
  } else {
    c[2] = g;
    c[1] = Above(g);
    c[0] = Right(c[1]);
    c[3] = Right(g);
  }
  return c;
}

}  // namespace quellix

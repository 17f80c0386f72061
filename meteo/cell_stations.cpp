/*
 * Prepares what nearest-station and bilinear interpolation can reuse from step to step, apart from
 * the station values themselves. Places of stations and cells give mesh keys and fractions once;
 * each step then turns the corners of a key and the current values into a rule for its cells. The
 * nearest stations depend instead on which stations report, so they are checked for staleness
 * before a step and marked as taken after it.
 */
#include "meteo/cell_stations.h"

#include <cstring>

#include "meteo/station_mesh.h"

namespace quellix {

// Compares only who reports, not the values, so a step with new values from the same stations
// keeps its result. A changed station count shows up as a different size. A NaN fails the
// comparison and counts as not reporting.
bool NearestStations::Stale(const StationView& stations, float nodata) const {
  const std::size_t size = static_cast<std::size_t>(stations.count) + 1;
  if (!taken_ || reporting_.size() != size) return true;
  for (int i = 1; i <= stations.count; ++i) {
    const unsigned char reports = stations.values[i] >= -nodata ? 1 : 0;
    if (reporting_[static_cast<std::size_t>(i)] != reports) return true;
  }
  return false;
}

void NearestStations::Taken(const StationView& stations, float nodata) {
  reporting_.assign(static_cast<std::size_t>(stations.count) + 1, 0);
  for (int i = 1; i <= stations.count; ++i) {
    // This must remain the same test as in Stale; if the two differed, an unchanged set could look
    // stale or a changed one could go unnoticed.
    reporting_[static_cast<std::size_t>(i)] = stations.values[i] >= -nodata ? 1 : 0;
  }
  taken_ = true;
}

// Copies the station places, so later comparisons do not depend on the caller's arrays. The
// parameter frame is empty after the move, which is why the later initialisers and the body read
// frame_; it is declared first and therefore initialised first.
MeshCornerKeys::MeshCornerKeys(std::shared_ptr<const CatchmentFrame> frame,
                               const StationView& rotatedStations, const StationSpacing& spacing)
    : frame_(std::move(frame)),
      stationX_(rotatedStations.x, rotatedStations.x + rotatedStations.count + 1),
      stationY_(rotatedStations.y, rotatedStations.y + rotatedStations.count + 1),
      spacing_(spacing),
      keys_(frame_->CellCount(), 0) {
  const StationMesh mesh(stationX_.data(), stationY_.data(), rotatedStations.count, spacing_);
  keyCorners_.resize(static_cast<std::size_t>(mesh.KeyCount()));
  // The mesh exists only during construction, so the corners of every key are written out here for
  // later lookups.
  for (int key = 0; key < mesh.KeyCount(); ++key) {
    keyCorners_[static_cast<std::size_t>(key)] = mesh.CornersOfKey(key);
  }
  const CatchmentFrame& cells = *frame_;
  ForEachCatchmentRow(cells.Cells(), [&](int row) {
    for (std::size_t cell = cells.RowStart(row); cell < cells.RowStart(row + 1); ++cell) {
      keys_[cell] = mesh.CornerKey(cells.X(cell), cells.Y(cell));
    }
  });
}

// The frame is matched by address, so inputs must share their frame before they can share keys. A
// live entry holds its frame, which keeps that address from being reused by another one.
std::shared_ptr<const MeshCornerKeys> MeshCornerKeys::Shared(
    std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
    const StationSpacing& spacing) {
  return SharedPerCell<const MeshCornerKeys>::Find(
      [&](const MeshCornerKeys& keys) {
        return keys.SameAs(frame.get(), rotatedStations, spacing);
      },
      [&] { return std::make_shared<const MeshCornerKeys>(frame, rotatedStations, spacing); });
}

bool MeshCornerKeys::SameAs(const CatchmentFrame* frame, const StationView& rotatedStations,
                            const StationSpacing& spacing) const {
  const int count = rotatedStations.count;
  auto sameBits = [count](const double* a, const std::vector<double>& b) {
    // Element 0 is left out, as stations count from 1. The size is tested first so that memcmp
    // stays within the stored copy.
    return static_cast<int>(b.size()) == count + 1 &&
           (count < 1 || std::memcmp(a + 1, b.data() + 1, sizeof(double) * count) == 0);
  };
  auto sameSpacing = [](const StationSpacing& a, const StationSpacing& b) {
    return std::memcmp(&a.horizontal, &b.horizontal, sizeof(double)) == 0 &&
           std::memcmp(&a.vertical, &b.vertical, sizeof(double)) == 0 &&
           std::memcmp(&a.tolerance, &b.tolerance, sizeof(double)) == 0;
  };
  return frame_.get() == frame && sameBits(rotatedStations.x, stationX_) &&
         sameBits(rotatedStations.y, stationY_) && sameSpacing(spacing_, spacing);
}

std::size_t MeshCornerKeys::Bytes() const {
  return (stationX_.size() + stationY_.size()) * sizeof(double) +
         keys_.size() * sizeof(std::int32_t) + keyCorners_.size() * sizeof(std::array<int, 4>);
}

// Cells that are skipped below keep fractions of 0, which are placeholders and not a position in
// the mesh.
BilinearFractions::BilinearFractions(
    std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
    const std::function<std::array<int, 4>(std::size_t)>& cornersOf)
    : frame_(std::move(frame)),
      stationX_(rotatedStations.x, rotatedStations.x + rotatedStations.count + 1),
      stationY_(rotatedStations.y, rotatedStations.y + rotatedStations.count + 1),
      s_(frame_->CellCount(), 0.0),
      t_(frame_->CellCount(), 0.0) {
  const CatchmentFrame& cells = *frame_;
  const int count = rotatedStations.count;
  ForEachCatchmentRow(cells.Cells(), [&](int row) {
    for (std::size_t cell = cells.RowStart(row); cell < cells.RowStart(row + 1); ++cell) {
      const std::array<int, 4> c = cornersOf(cell);
      bool exist = true;
      // Corner 0 means none, and the station arrays may be indexed only once all four numbers lie
      // within 1..count.
      for (int corner : c) exist = exist && corner >= 1 && corner <= count;
      if (!exist) continue;
      const int upperRight = c[0], upperLeft = c[1], lowerLeft = c[2];
      // Corners that coincide along an axis would give a division by zero.
      if (stationX_[upperRight] == stationX_[upperLeft] ||
          stationY_[lowerLeft] == stationY_[upperLeft]) {
        continue;
      }
      const double x = cells.X(cell);
      const double y = cells.Y(cell);
      // With upper left at (100, 500), upper right at x 300 and lower left at y 400, a cell at
      // (150, 425) gets s = 50 / 200 = 0.25 and t = -75 / -100 = 0.75.
      s_[cell] = (x - stationX_[upperLeft]) / (stationX_[upperRight] - stationX_[upperLeft]);
      t_[cell] = (y - stationY_[upperLeft]) / (stationY_[lowerLeft] - stationY_[upperLeft]);
    }
  });
}

// cornersOf takes no part in the match, so callers with the same frame and station places must
// pass functions that give the same corners.
std::shared_ptr<const BilinearFractions> BilinearFractions::Shared(
    std::shared_ptr<const CatchmentFrame> frame, const StationView& rotatedStations,
    const std::function<std::array<int, 4>(std::size_t)>& cornersOf) {
  const int count = rotatedStations.count;
  auto sameBits = [count](const double* a, const std::vector<double>& b) {
    return static_cast<int>(b.size()) == count + 1 &&
           (count < 1 || std::memcmp(a + 1, b.data() + 1, sizeof(double) * count) == 0);
  };
  return SharedPerCell<const BilinearFractions>::Find(
      [&](const BilinearFractions& f) {
        return f.frame_.get() == frame.get() && sameBits(rotatedStations.x, f.stationX_) &&
               sameBits(rotatedStations.y, f.stationY_);
      },
      [&] { return std::make_shared<const BilinearFractions>(frame, rotatedStations, cornersOf); });
}

std::size_t BilinearFractions::Bytes() const {
  return (stationX_.size() + stationY_.size() + s_.size() + t_.size()) * sizeof(double);
}

// Decides once per key what holds for all its cells. Corners that are absent or do not report in
// this step become 0, so the tests below need to look only for that number.
BilinearCorners CornersOfTheStep(const StationView& s, const std::array<int, 4>& corners,
                                 float nodata) {
  int c[4];
  for (int k = 0; k < 4; ++k) {
    c[k] = corners[k];
    // The order matters: the range tests guard the subscript into the values.
    if (c[k] < 1 || c[k] > s.count || s.values[c[k]] < -nodata) c[k] = 0;
  }
  BilinearCorners step;
  // Four equal corners are either one station, whose value applies unchanged, or four zeros, which
  // leave the fallback kind.
  if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) {
    if (c[0] > 0) {
      step.kind = BilinearCorners::kStation;
      step.station = s.values[c[0]];
    }
    return step;
  }
  if (c[0] == 0 || c[1] == 0 || c[2] == 0 || c[3] == 0) return step;
  // Repeats the test made when the fractions were formed, so the bilinear kind is not given to a
  // mesh cell whose fractions were skipped for it.
  if (s.x[c[0]] == s.x[c[1]] || s.y[c[2]] == s.y[c[1]]) return step;
  // The fractions weight these four values: s = 0.25 and t = 0.75 give upper left 0.1875, upper
  // right 0.0625, lower left 0.5625 and lower right 0.1875, together 1.
  step.kind = BilinearCorners::kBilinear;
  step.upperRight = s.values[c[0]];
  step.upperLeft = s.values[c[1]];
  step.lowerLeft = s.values[c[2]];
  step.lowerRight = s.values[c[3]];
  return step;
}

}  // namespace quellix

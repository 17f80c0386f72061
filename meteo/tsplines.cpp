/*
 * Interpolates station values onto a fine grid of spline nodes with natural cubic splines, first
 * along the mesh columns and then across them, and copies the node values to the model's cells.
 * BuildSplineMesh sorts the stations into columns, and the constructor lays out what depends on
 * coordinates alone as a Geometry that equal meshes can share. For each set of values
 * SplineColumns must come first, as EvaluateGrid takes its second derivatives; it runs
 * EvaluateColumns, EvaluateRows and CopyToGrid in that order. Mesh rows and spline rows both count
 * from the top, so y falls as the row number grows.
 */
#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <ostream>

#include "framework/parallel.h"
#include "meteo/row_lanes.h"

namespace quellix {

namespace {

// Spline grids beyond this many nodes per side come from coordinates that cannot be meant.
constexpr double kLargestSplineLine = 1e8;

// The thrown int carries no text, so the message is written first.
[[noreturn]] void UnequalColumns(std::ostream& console) {
  console << "Error converting the station coordinates into a grid:\n"
             "The actual version of Quellix accepts only station meshs\n"
             "with an equal number of more or less equally spaced stations\n"
             "in each column, whereas the total number of both, rows \n"
             "and columns, are each virtually unlimited\n"
          << "\n";
  throw 70;
}

[[noreturn]] void MeshTooSmall(std::ostream& console, int columns, int rows) {
  console << "Error converting the station coordinates into a grid:\n"
             "the bicubic spline interpolation needs at least two columns\n"
             "of at least two stations each (here: "
          << columns << " columns of " << rows << " stations)\n";
  throw 70;
}

}  // namespace

// Takes the westmost station still free, follows its neighbours down and then up, and makes them
// one column, until no station is free. With x of 0.3, 0, 10 and 10.2 the first column grows from
// the station at 0 and the second from the one at 10, so the columns come out from west to east,
// each ordered from top to bottom.
SplineMesh BuildSplineMesh(memory_handling& owner, const double* x, const double* y, int count,
                           const StationSpacing& spacing) {
  const double u = spacing.tolerance;
  const double h = spacing.horizontal;
  const double v = spacing.vertical;
  // With spacings of 10 across and 20 down and a tolerance of 0.25, the box is 2.5 to either side
  // and 15 to 25 below.
  auto below = [&](int s) {
    return FindStationInBox(x, y, count, x[s], y[s], -u * h, u * h, -(1 + u) * v, -(1 - u) * v);
  };
  auto above = [&](int s) {
    return FindStationInBox(x, y, count, x[s], y[s], -u * h, u * h, (1 - u) * v, (1 + u) * v);
  };

  // The maximum keeps the size positive for a negative count; element 0 is unused.
  std::vector<int> isFree = owner.Allocate<int>(static_cast<std::size_t>(std::max(count, 0)) + 1, 1);
  for (int i = 1; i <= count; ++i) isFree[i] = 1;
  std::vector<std::deque<int>> columns;
  while (AnyStationLeft(isFree.data(), count)) {
    int start = 0;
    double smallest = 1e40;
    for (int i = 1; i <= count; ++i) {
      // The strict comparison keeps the lower station number where two share the smallest x.
      if (isFree[i] != 0 && x[i] < smallest) {
        smallest = x[i];
        start = i;
      }
    }
    std::deque<int> column;
    for (int current = start;;) {
      column.push_back(current);
      isFree[current] = 0;
      const int next = below(current);
      // A station already taken ends the walk as a missing one does; otherwise it would stand in
      // two columns.
      if (next == 0 || isFree[next] == 0) break;
      current = next;
    }
    // Starts again from the same station, which is already in the column, so only the stations
    // above it are added, each in front of the last.
    for (int current = start;;) {
      const int next = above(current);
      if (next == 0 || isFree[next] == 0) break;
      column.push_front(next);
      isFree[next] = 0;
      current = next;
    }
    columns.push_back(std::move(column));
  }

  for (const auto& column : columns) {
    if (column.size() != columns.front().size()) UnequalColumns(owner.console());
  }
  const int columnCount = static_cast<int>(columns.size());
  const int rowCount = columns.empty() ? 0 : static_cast<int>(columns.front().size());
  // An empty station list ends here as 0 columns of 0 rows, since the loop above then has nothing
  // to compare.
  if (columnCount < 2 || rowCount < 2) MeshTooSmall(owner.console(), columnCount, rowCount);

  SplineMesh mesh;
  mesh.rows = rowCount;
  mesh.columns = columnCount;
  mesh.station = owner.matrix(1, rowCount, 1, columnCount);
  mesh.value = owner.matrix(1, rowCount, 1, columnCount);
  mesh.secondDerivative = owner.matrix(1, rowCount, 1, columnCount);
  mesh.x = owner.matrix(1, rowCount, 1, columnCount);
  mesh.y = owner.matrix(1, rowCount, 1, columnCount);
  for (int j = 1; j <= columnCount; ++j) {
    for (int i = 1; i <= rowCount; ++i) {
      // The deques count from 0 and the mesh from 1.
      const int s = columns[j - 1][i - 1];
      // A float holds whole numbers exactly up to 16,777,216, so station numbers up to there are
      // kept unchanged.
      mesh.station[i][j] = static_cast<float>(s);
      mesh.x[i][j] = static_cast<float>(x[s]);
      mesh.y[i][j] = static_cast<float>(y[s]);
    }
  }
  return mesh;
}

// The coordinate members are taken from the mesh's own row pointers, so the mesh's storage has to
// last as long as this object. The bounds and the grid size are set before the geometry is sought,
// because laying it out reads them.
TSplines::TSplines(std::ostream& console, const SplineMesh& mesh, const SplineModelGrid& grid,
                   double missingThreshold)
    : memory_handling(console),
      meshX_(mesh.x.rows()),
      meshY_(mesh.y.rows()),
      grid_(grid),
      meshRows_(mesh.rows),
      meshColumns_(mesh.columns),
      missing_(missingThreshold),
      noValue_(static_cast<float>(missingThreshold)),
      spacing_(grid.cellsize / 1.0) {
  objectName_ = "TSplines";
  const int h = meshRows_;
  const int c = meshColumns_;
  // Has to precede the bounds, which read the mesh's corner nodes.
  if (h < 2 || c < 2) MeshTooSmall(console, c, h);

  // Bounds of the mesh, each search started from the lower-left node.
  const double x0 = meshX_[h][1];
  const double y0 = meshY_[h][1];
  xmin_ = xmax_ = x0;
  ymin_ = ymax_ = y0;
  // Reads the first column for the west bound and the last for the east, and below the bottom row
  // for the south and the top row for the north. This relies on the node order BuildSplineMesh
  // gives.
  for (int i = 1; i <= h; ++i) {
    xmin_ = std::min(xmin_, static_cast<double>(meshX_[i][1]));
    xmax_ = std::max(xmax_, static_cast<double>(meshX_[i][c]));
  }
  for (int j = 1; j <= c; ++j) {
    ymin_ = std::min(ymin_, static_cast<double>(meshY_[h][j]));
    ymax_ = std::max(ymax_, static_cast<double>(meshY_[1][j]));
  }

  // Rounds the extent to whole spacings and adds the starting node: an extent of 110 at a spacing
  // of 30 gives trunc(3.667 + 0.49999) + 1 = 5 rows, one of 100 gives 4.
  const double rows = std::trunc((ymax_ - ymin_) / spacing_ + 0.49999) + 1;
  const double columns = std::trunc((xmax_ - xmin_) / spacing_ + 0.49999) + 1;
  // Tested while still double, since converting a value too large for an int is undefined. The
  // negated form also catches a NaN from the coordinates or a spacing of 0.
  if (!(rows >= 1 && rows <= kLargestSplineLine && columns >= 1 &&
        columns <= kLargestSplineLine)) {
    MemoryError(1);
  }
  splineRows_ = static_cast<int>(rows);
  splineColumns_ = static_cast<int>(columns);

  geometry_ = SharedPerCell<const Geometry>::Find(
      [&](const Geometry& g) { return g.SameAs(mesh, grid_); },
      [&] { return LayOutGeometry(mesh); });
  // Without a window EvaluateNodes returns before it needs this array.
  if (!geometry_->window.empty()) columnValue_ = matrix(1, splineRows_ + 2, 1, c + 2);
}

// The frame and the zone grid are matched by address, the mesh coordinates by content. The zone
// values must therefore stay unchanged while a geometry laid out from them is in use.
bool TSplines::Geometry::SameAs(const SplineMesh& mesh, const SplineModelGrid& grid) const {
  auto sameBits = [](const void* a, const void* b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
  };
  if (frame != grid.frame || zone != grid.zone ||
      !sameBits(&cellsize, &grid.cellsize, sizeof cellsize) ||
      !sameBits(&nodata, &grid.nodata, sizeof nodata) || meshRows != mesh.rows ||
      meshColumns != mesh.columns) {
    return false;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(meshColumns) * sizeof(float);
  for (int i = 1; i <= meshRows; ++i) {
    // The copy is packed row after row from 0: with 4 columns, mesh row 2 begins at 4. The mesh
    // rows count from 1, hence the + 1 on their pointers.
    const std::size_t at = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(meshColumns);
    if (!sameBits(meshX.data() + at, mesh.x[i] + 1, rowBytes) ||
        !sameBits(meshY.data() + at, mesh.y[i] + 1, rowBytes)) {
      return false;
    }
  }
  return true;
}

// Runs while geometry_ is not yet set, so the helpers called here get the new geometry as an
// argument and must not read the member.
std::shared_ptr<const TSplines::Geometry> TSplines::LayOutGeometry(const SplineMesh& mesh) {
  auto made = std::make_shared<Geometry>();
  Geometry& g = *made;
  g.frame = grid_.frame;
  g.zone = grid_.zone;
  g.cellsize = grid_.cellsize;
  g.nodata = grid_.nodata;
  g.meshRows = meshRows_;
  g.meshColumns = meshColumns_;
  for (int i = 1; i <= meshRows_; ++i) {
    // Copied so that SameAs can compare later meshes after this one is gone.
    g.meshX.insert(g.meshX.end(), mesh.x[i] + 1, mesh.x[i] + 1 + meshColumns_);
    g.meshY.insert(g.meshY.end(), mesh.y[i] + 1, mesh.y[i] + 1 + meshColumns_);
  }
  // Comes first because the window sets the size and the indexing of the node arrays below.
  FindWindow(g);
  if (!g.window.empty()) {
    const SplineWindow& w = g.window;
    g.windowStride = static_cast<std::size_t>(w.columnHigh - w.columnLow + 1);
    const std::size_t nodes = static_cast<std::size_t>(w.rowHigh - w.rowLow + 1) * g.windowStride;
    g.needed = Allocate<std::int16_t>(nodes, 1);
    // Window nodes are indexed in 32 bits: 2^32 nodes would be 16 GB of window values alone.
    if (nodes >= kNoNode) MemoryError(1);
    g.cellNode = Allocate<std::uint32_t>(grid_.frame->CellCount(), 1);
    // The marks and the column positions must both be there before HuntRowBrackets, which skips
    // unmarked nodes and hunts in columnX.
    MarkNeededNodes(g);
    g.rowY = matrix(1, splineRows_ + 2, 1, meshColumns_ + 2);
    g.columnX = matrix(1, splineRows_ + 2, 1, meshColumns_ + 2);
    LayColumnPositions(g);
    HuntRowBrackets(g);
  }
  return made;
}

void TSplines::LayColumnPositions(Geometry& geometry) const {
  const int h = meshRows_;
  for (int j = 1; j <= meshColumns_; ++j) {
    int i = 2;
    for (int k = 1; k <= splineRows_; ++k) {
      const double yk = NodeY(k);
      // Moves down by at most one mesh row per spline row, which keeps pace as long as mesh rows
      // lie at least one spline spacing apart. With mesh y of 30, 20 and 10, a yk of 19 moves i
      // from 2 to 3; the test against h keeps the last pair for nodes below the column.
      if (yk < meshY_[i][j] && i < h) ++i;
      // The column's x at yk, linear between mesh rows i - 1 and i (extrapolated at the ends).
      const double xUpper = meshX_[i - 1][j], yUpper = meshY_[i - 1][j];
      const double xLower = meshX_[i][j], yLower = meshY_[i][j];
      // Between (0, 30) and (3, 20) a yk of 25 gives 0 + (-5) * 3 / (-10) = 1.5. Two mesh rows of
      // equal y in a column would make the divisor 0.
      const double xk = xUpper + (yk - yUpper) * (xLower - xUpper) / (yLower - yUpper);
      geometry.columnX[k][j] = static_cast<float>(xk);
      geometry.rowY[k][j] = static_cast<float>(yk);
    }
  }
}

// Along each window row the nodes are evaluated from west to east, each bracket hunted from the
// one before, as the row splines of a step do it.
void TSplines::HuntRowBrackets(Geometry& geometry) {
  const int c = meshColumns_;
  const SplineWindow& window = geometry.window;
  std::vector<NodeSpan>& spans = geometry.spans;
  std::vector<double> abscissa = Allocate<double>(static_cast<std::size_t>(c) + 1, 1);
  // One element more than there are window rows, so that each row's spans end where the next row's
  // start: rows 3 to 5 take 4 elements.
  geometry.rowSpanStart =
      Allocate<std::size_t>(static_cast<std::size_t>(window.rowHigh - window.rowLow) + 2, 1);
  spans.clear();
  for (int k = window.rowLow; k <= window.rowHigh; ++k) {
    geometry.rowSpanStart[static_cast<std::size_t>(k - window.rowLow)] = spans.size();
    const std::size_t rowStart = spans.size();
    for (int j = 1; j <= c; ++j) abscissa[j] = geometry.columnX[k][j];
    // Begins afresh in each row, as the mesh columns lie at other x there.
    SplineBracket bracket;
    for (int g = window.columnLow; g <= window.columnHigh; ++g) {
      const std::size_t node = geometry.WindowIndex(k, g);
      if (geometry.needed[node] == 0) continue;
      bracket = HuntBracket(abscissa.data(), c, NodeX(g), bracket);
      const int low = bracket.low, high = bracket.high;
      // Holds when the bracket names two existing mesh columns at different x, so that
      // EvaluateRows may read both ends and divide by their distance.
      const bool inside = low >= 1 && low <= c && high > 1 && high <= c &&
                          abscissa[static_cast<std::size_t>(high)] !=
                              abscissa[static_cast<std::size_t>(low)];
      // Keeps a span from being joined to the last one of the row before.
      if (spans.size() > rowStart) {
        NodeSpan& span = spans.back();
        // A span grows only by the very next node in the same bracket. Needed nodes 7, 8 and 9
        // between mesh columns 2 and 3 make one span of 3; if 10 is not needed, node 11 opens a
        // new one, since 7 + 3 is not 11.
        if (span.column + span.count == g && span.node + span.count == node &&
            span.bracket.low == low && span.bracket.high == high && span.inside == inside) {
          ++span.count;
          continue;
        }
      }
      try {
        spans.push_back(NodeSpan{static_cast<std::uint32_t>(node), g, 1, bracket, inside});
      } catch (const std::bad_alloc&) {
        MemoryError(1);
      }
    }
  }
  // Closes the last row.
  geometry.rowSpanStart[static_cast<std::size_t>(window.rowHigh - window.rowLow) + 1] =
      spans.size();
}

// Gives the spline node a cell takes its value from. On false the two outputs are left untouched.
bool TSplines::NodeOf(float zone, float x, float y, int& splineRow, int& splineColumn) const {
  const double limit = static_cast<double>(grid_.nodata) + 0.01;
  // Written as a negation so that a NaN in the zone or a coordinate is rejected like a missing
  // value.
  if (!(zone > limit && x > limit && y > limit)) return false;
  // Rows by rounding, columns by truncation toward zero, both in double so that cells far off
  // the mesh cannot overflow an int.
  const double f = splineRows_ - std::trunc((y - ymin_) / spacing_ + 0.4999);
  // With 5 rows and a spacing of 10, a y 24 above ymin_ gives trunc(2.8999) = 2 and row 3, a y 26
  // above it row 2. Truncation toward zero also lets in cells just outside: an x 5 west of xmin_
  // still gives column 1.
  const double g = std::trunc((x - xmin_) / spacing_) + 1;
  // Must stand before the casts, which need values within the range of an int.
  if (!(f >= 1 && f <= splineRows_ && g >= 1 && g <= splineColumns_)) return false;
  splineRow = static_cast<int>(f);
  splineColumn = static_cast<int>(g);
  return true;
}

bool TSplines::NodeOfCell(int row, int column, int& splineRow, int& splineColumn) const {
  return NodeOf(grid_.zone[row][column], grid_.cellX[row][column], grid_.cellY[row][column],
                splineRow, splineColumn);
}

// Only catchment cells can count, so the window is that of the frame's cells.
void TSplines::FindWindow(Geometry& geometry) const {
  // The bounds start crossed over, so the first node found sets all four.
  int rowLow = splineRows_, rowHigh = 1, columnLow = splineColumns_, columnHigh = 1;
  bool any = false;
  const CatchmentFrame& cells = *grid_.frame;
  for (int r = 1; r <= grid_.nrows; ++r) {
    cells.Cells().ForEachCell(r, [&](int c, std::size_t cell) {
      int f, g;
      if (!NodeOf(grid_.zone[r][c], cells.X(cell), cells.Y(cell), f, g)) return;
      any = true;
      rowLow = std::min(rowLow, f);
      rowHigh = std::max(rowHigh, f);
      columnLow = std::min(columnLow, g);
      columnHigh = std::max(columnHigh, g);
    });
  }
  // A catchment that falls on no spline node has no window: every cell takes the fallback.
  if (!any) return;
  // Widens the window by one node on each side where the grid goes on: rows 4 to 9 become 3 to 10.
  // No cell falls on these added nodes, so MarkNeededNodes leaves them unmarked and no span covers
  // them.
  if (rowLow > 1) --rowLow;
  if (rowHigh < splineRows_) ++rowHigh;
  if (columnLow > 1) --columnLow;
  if (columnHigh < splineColumns_) ++columnHigh;
  geometry.window = SplineWindow{rowLow, rowHigh, columnLow, columnHigh};
}

// Reads geometry_, so it can be used only once the constructor has set it. The bounds are tested
// first because WindowIndex is meant for nodes of the window.
bool TSplines::IsNeeded(int splineRow, int splineColumn) const {
  const Geometry& g = *geometry_;
  const SplineWindow& window = g.window;
  if (window.empty() || splineRow < window.rowLow || splineRow > window.rowHigh ||
      splineColumn < window.columnLow || splineColumn > window.columnHigh) {
    return false;
  }
  return g.needed[g.WindowIndex(splineRow, splineColumn)] != 0;
}

// The window holds the node of every counting cell, so each such cell has its window node.
void TSplines::MarkNeededNodes(Geometry& geometry) const {
  // Cells that NodeOf rejects keep this marker, and CopyToGrid then leaves them to the fallback.
  std::fill(geometry.cellNode.begin(), geometry.cellNode.end(), kNoNode);
  const CatchmentFrame& cells = *grid_.frame;
  for (int r = 1; r <= grid_.nrows; ++r) {
    cells.Cells().ForEachCell(r, [&](int c, std::size_t cell) {
      int f, g;
      if (!NodeOf(grid_.zone[r][c], cells.X(cell), cells.Y(cell), f, g)) return;
      const std::size_t node = geometry.WindowIndex(f, g);
      geometry.needed[node] = 1;
      geometry.cellNode[cell] = static_cast<std::uint32_t>(node);
    });
  }
}

// A grid cell outside the catchment has no cell number and gives the same marker as a catchment
// cell without a node.
std::uint32_t TSplines::CellNode(int row, int column) const {
  const std::size_t cell = grid_.frame->Cells().CellOf(row, column);
  return cell == CatchmentCells::kNoCell ? kNoNode : CellNode(cell);
}

// Counts the geometry in full, also where other objects share it. The three line arrays are rowY,
// columnX and columnValue_, which exist only with a window.
std::size_t TSplines::Bytes() const {
  const Geometry& g = *geometry_;
  const std::size_t lines = static_cast<std::size_t>(splineRows_ + 3) *
                            static_cast<std::size_t>(meshColumns_ + 3) * sizeof(float);
  return (g.meshX.size() + g.meshY.size()) * sizeof(float) +
         g.needed.size() * sizeof(std::int16_t) + g.spans.size() * sizeof(NodeSpan) +
         g.rowSpanStart.size() * sizeof(std::size_t) +
         g.cellNode.size() * sizeof(std::uint32_t) + (g.window.empty() ? 0 : 3 * lines) +
         windowValue_.size() * sizeof(float);
}

namespace {

// Natural splines through every maximal run of nodes with value on positions 1..n; the second
// derivative of a node without value is the marker.
void FitRuns(std::ostream& console, const double* x, const float* y, int n, double limit,
             float noValue, double* y2, double* scratch) {
  int i = 1;
  while (i <= n) {
    // The negated test treats a NaN as missing too.
    if (!(y[i] >= limit)) {
      y2[i] = noValue;
      ++i;
      continue;
    }
    // With values at positions 1, 2, 4, 5 and 6 the runs are 1 to 2 and 4 to 6, each with its own
    // spline, so a gap does not shape the curve on either side.
    int last = i;
    while (last < n && y[last + 1] >= limit) ++last;
    // Checked before the fit, which divides by the distances between neighbouring positions.
    RequireDistinctAbscissae(console, x, i, last);
    SplineDerivatives1D(x, y, i, last, kNaturalEndSlope, kNaturalEndSlope, y2, scratch);
    i = last + 1;
  }
}

}  // namespace

// Work arrays of one mesh line, one set per thread of a pass.
struct TSplines::LineWork {
  // One element more than the length, as positions count from 1.
  explicit LineWork(int length)
      : abscissa(static_cast<std::size_t>(length) + 1),
        second(static_cast<std::size_t>(length) + 1),
        scratch(static_cast<std::size_t>(length) + 1),
        values(static_cast<std::size_t>(length) + 1) {}
  std::vector<double> abscissa, second, scratch;
  std::vector<float> values;
  SplineBracket bracket;
};

// Lines first..last are independent (each writes only its own nodes), so they run in parallel
// (cellsPerLine: the nodes a line evaluates, for the thread rule) with a silent stream. A line that raises a code is run again alone on the calling thread with
// the console: the message and code are then those of the lowest failing line, as a pass in line
// order would give them.
template <typename Line>
void TSplines::EachLine(int first, int last, int length, int cellsPerLine, Line&& line) {
  LoopFailure failure;
  const int lines = last - first + 1;
  auto makeWork = [length]() -> std::unique_ptr<LineWork> {
    // An exception must not leave an OpenMP region, so a failed allocation becomes a null pointer
    // that run records as a failure of each line it is given.
    try {
      return std::make_unique<LineWork>(length);
    } catch (...) {
      return nullptr;
    }
  };
  auto run = [&](int i, std::ostream& quiet, LineWork* work) __attribute__((always_inline)) {
    // Every outcome is turned into a record here, and the remaining lines still run, so the lowest
    // failing line can be told whatever the order of the threads.
    if (work == nullptr) {
      failure.Record(i, 1);
      return;
    }
    try {
      line(i, quiet, *work);
    } catch (int code) {
      failure.Record(i, code);
    } catch (...) {
      failure.Record(i, 1);
    }
  };
  if (RowLoopAlone(lines, cellsPerLine)) {
    // A stream without a buffer drops what is written to it, so that messages of several threads
    // do not mix.
    std::ostream quiet(nullptr);
    const std::unique_ptr<LineWork> work = makeWork();
    for (int i = first; i <= last; ++i) run(i, quiet, work.get());
  } else {
#pragma omp parallel QUELLIX_ROW_TEAM(lines, cellsPerLine)
    {
      std::ostream quiet(nullptr);
      const std::unique_ptr<LineWork> work = makeWork();
#pragma omp for schedule(runtime)
      for (int i = first; i <= last; ++i) run(i, quiet, work.get());
    }
  }
  if (!failure.Failed()) return;
  try {
    LineWork work(length);
    // A line must give the same result when it is run twice, since this call repeats it from the
    // start; a code it throws leaves the method from here.
    line(failure.Row(), console(), work);
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
  // Reached when the second run succeeds, for instance after a passing shortage of memory; the
  // first failure still counts.
  failure.Rethrow();
}

// Fits one spline down each mesh column and leaves its second derivatives for EvaluateColumns.
// They depend on the values, so each new set of values needs a new call.
void TSplines::SplineColumns(const float* const* values, float** secondDerivatives) {
  const int h = meshRows_;
  EachLine(1, meshColumns_, h, h, [&](int j, std::ostream& out, LineWork& work) {
    for (int i = 1; i <= h; ++i) {
      // Here y falls with i, while EvaluateColumns runs upwards. The second derivative at a node
      // is the same in either direction, so it can be taken over without a change of sign.
      work.abscissa[i] = meshY_[i][j];
      work.values[i] = values[i][j];
    }
    // Covers the whole column, nodes without value included, whereas FitRuns checks only within
    // its runs.
    RequireDistinctAbscissae(out, work.abscissa.data(), 1, h);
    FitRuns(out, work.abscissa.data(), work.values.data(), h, missing_ + 0.01, noValue_,
            work.second.data(), work.scratch.data());
    for (int i = 1; i <= h; ++i) secondDerivatives[i][j] = static_cast<float>(work.second[i]);
  });
}

// Carries each mesh column to all spline rows, filling columnValue_ as the input of the row
// splines. The threads share the array but write different columns of it.
void TSplines::EvaluateColumns(const float* const* values,
                               const float* const* secondDerivatives) {
  const int h = meshRows_;
  EachLine(1, meshColumns_, h, splineRows_, [&](int j, std::ostream& out, LineWork& work) {
    // Ascending y: position p holds mesh row h - p + 1.
    for (int p = 1; p <= h; ++p) {
      // With 4 mesh rows, position 1 holds row 4 and position 4 holds row 1.
      const int i = h - p + 1;
      work.abscissa[p] = meshY_[i][j];
      work.values[p] = values[i][j];
      work.second[p] = secondDerivatives[i][j];
    }
    RequireDistinctAbscissae(out, work.abscissa.data(), 1, h);
    // The work arrays pass from column to column within a thread, so the bracket is reset to keep
    // the result independent of the column before. Within a column it carries over from row to row
    // as the start of the next search.
    work.bracket = SplineBracket{};
    for (int k = 1; k <= splineRows_; ++k) {
      SplineValue1D(out, work.abscissa.data(), work.values.data(), work.bracket,
                    work.second.data(), h, NodeY(k), columnValue_[k][j], missing_, noValue_);
    }
  });
}

// Fits a spline across the mesh columns in each window row and evaluates it over the spans
// HuntRowBrackets laid out, so no bracket is searched for in a step. Needs the columnValue_ of the
// same step.
void TSplines::EvaluateRows(float* nodeValues) {
  const RowLanes& lanes = RowLanesOfTheProcessor();
  const int c = meshColumns_;
  // The geometry's arrays by value in the lines' closure: one load each, not two, after the
  // calls of a line.
  const Geometry& geometry = *geometry_;
  const SplineWindow window = geometry.window;
  const float* const* columnX = geometry.columnX.rows();
  const std::size_t* rowSpans = geometry.rowSpanStart.data();
  const int rowLow = window.rowLow;
  const NodeSpan* spans = geometry.spans.data();
  const int width = window.columnHigh - window.columnLow + 1;
  EachLine(window.rowLow, window.rowHigh, c, width,
           [&, columnX, rowSpans, rowLow, spans](int k, std::ostream& out, LineWork& work) {
    for (int j = 1; j <= c; ++j) {
      work.abscissa[j] = columnX[k][j];
      work.values[j] = columnValue_[k][j];
    }
    // The fit is made anew in each row, since both the values and the x of the mesh columns change
    // from row to row.
    FitRuns(out, work.abscissa.data(), work.values.data(), c, missing_ + 0.01, noValue_,
            work.second.data(), work.scratch.data());
    const std::size_t first = rowSpans[k - rowLow];
    const std::size_t last = rowSpans[k - rowLow + 1];
    const double* x = work.abscissa.data();
    const float* y = work.values.data();
    const double* y2 = work.second.data();
    const double limit = missing_ + 0.01;
    for (std::size_t n = first; n < last; ++n) {
      const NodeSpan& span = spans[n];
      float* spanValues = nodeValues + span.node;
      const int low = span.bracket.low, high = span.bracket.high;
      // Such a bracket may lack an end or have no width, so its nodes go one by one through the
      // general routine.
      if (!span.inside) {
        for (int i = 0; i < span.count; ++i) {
          SplineValueInBracket(out, x, y, span.bracket, y2, c, NodeX(span.column + i),
                               spanValues[i], missing_, noValue_);
        }
        continue;
      }
      // A span lies in a single bracket, so one missing end leaves all of its nodes without value;
      // nothing is interpolated across a gap.
      if (y[low] < limit || y[high] < limit) {
        std::fill(spanValues, spanValues + span.count, noValue_);
        continue;
      }
      // The kernel gets the bracket's ends once for the whole span and places the nodes by xmin_,
      // the spacing and the first column.
      lanes.splineSpan(SplineSpan{x[low], x[high], y[low], y[high], y2[low], y2[high], xmin_,
                                  spacing_, span.column, span.count},
                       spanValues);
    }
  });
}

void TSplines::EvaluateGrid(const float* const* values, const float* const* secondDerivatives,
                            float** target, FallbackMarks* fallback) {
  // True on the first call; later calls write over the same array. The fill gives nodes that no
  // span covers the marker, as EvaluateRows does not touch them.
  if (windowValue_.size() != NodeCount()) {
    windowValue_ = Allocate<float>(NodeCount(), 1);
    std::fill(windowValue_.begin(), windowValue_.end(), noValue_);
  }
  EvaluateNodes(values, secondDerivatives, windowValue_.data());
  CopyToGrid(target, fallback);
}

// Writes only the nodes that spans cover, so the caller fills the rest of nodeValues beforehand.
void TSplines::EvaluateNodes(const float* const* values, const float* const* secondDerivatives,
                             float* nodeValues) {
  if (geometry_->window.empty()) return;
  EvaluateColumns(values, secondDerivatives);
  EvaluateRows(nodeValues);
}

// Sets every cell of the grid to nodata and marks it for the fallback, then overwrites the
// catchment cells whose node has a value. A null fallback skips the marks.
void TSplines::CopyToGrid(float** target, FallbackMarks* fallback) const {
  const float nodata = grid_.nodata;
  // Before the first EvaluateGrid no node has a value.
  const bool values = !geometry_->window.empty() && windowValue_.size() == NodeCount();
  const CatchmentCells& cells = grid_.frame->Cells();
  const std::vector<std::uint32_t>& cellNode = geometry_->cellNode;
  ForEachRow(grid_.nrows, grid_.ncols, [&](int r) {
    for (int c = 1; c <= grid_.ncols; ++c) {
      target[r][c] = nodata;
      if (fallback != nullptr) fallback->Set(r, c, true);
    }
    if (!values) return;
    cells.ForEachCell(r, [&](int c, std::size_t cell) {
      const std::uint32_t node = cellNode[cell];
      // The marker is tested first, as it is no index into windowValue_.
      if (node == kNoNode || !HasValue(windowValue_[node])) return;
      target[r][c] = windowValue_[node];
      if (fallback != nullptr) fallback->Set(r, c, false);
    });
  });
}

FallbackMarks TSplines::MakeFallbackMarks() {
  // Rows and columns count from 1, so a grid of 3 rows and 4 columns takes 4 * 5 = 20 bytes.
  const std::size_t cells =
      (static_cast<std::size_t>(grid_.nrows) + 1) * (static_cast<std::size_t>(grid_.ncols) + 1);
  std::vector<unsigned char> storage = Allocate<unsigned char>(cells, 1);
  std::fill(storage.begin(), storage.end(), 1);
  return FallbackMarks(std::move(storage), grid_.ncols);
}

}  // namespace quellix

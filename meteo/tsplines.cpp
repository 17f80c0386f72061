#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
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

SplineMesh BuildSplineMesh(memory_handling& owner, const double* x, const double* y, int count,
                           const StationSpacing& spacing) {
  const double u = spacing.tolerance;
  const double h = spacing.horizontal;
  const double v = spacing.vertical;
  auto below = [&](int s) {
    return FindStationInBox(x, y, count, x[s], y[s], -u * h, u * h, -(1 + u) * v, -(1 - u) * v);
  };
  auto above = [&](int s) {
    return FindStationInBox(x, y, count, x[s], y[s], -u * h, u * h, (1 - u) * v, (1 + u) * v);
  };

  std::vector<int> isFree = owner.Allocate<int>(static_cast<std::size_t>(std::max(count, 0)) + 1, 1);
  for (int i = 1; i <= count; ++i) isFree[i] = 1;
  std::vector<std::deque<int>> columns;
  while (AnyStationLeft(isFree.data(), count)) {
    int start = 0;
    double smallest = 1e40;
    for (int i = 1; i <= count; ++i) {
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
      if (next == 0 || isFree[next] == 0) break;
      current = next;
    }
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
      const int s = columns[j - 1][i - 1];
      mesh.station[i][j] = static_cast<float>(s);
      mesh.x[i][j] = static_cast<float>(x[s]);
      mesh.y[i][j] = static_cast<float>(y[s]);
    }
  }
  return mesh;
}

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
  if (h < 2 || c < 2) MeshTooSmall(console, c, h);

  // Bounds of the mesh, each search started from the lower-left node.
  const double x0 = meshX_[h][1];
  const double y0 = meshY_[h][1];
  xmin_ = xmax_ = x0;
  ymin_ = ymax_ = y0;
  for (int i = 1; i <= h; ++i) {
    xmin_ = std::min(xmin_, static_cast<double>(meshX_[i][1]));
    xmax_ = std::max(xmax_, static_cast<double>(meshX_[i][c]));
  }
  for (int j = 1; j <= c; ++j) {
    ymin_ = std::min(ymin_, static_cast<double>(meshY_[h][j]));
    ymax_ = std::max(ymax_, static_cast<double>(meshY_[1][j]));
  }

  const double rows = std::trunc((ymax_ - ymin_) / spacing_ + 0.49999) + 1;
  const double columns = std::trunc((xmax_ - xmin_) / spacing_ + 0.49999) + 1;
  if (!(rows >= 1 && rows <= kLargestSplineLine && columns >= 1 &&
        columns <= kLargestSplineLine)) {
    MemoryError(1);
  }
  splineRows_ = static_cast<int>(rows);
  splineColumns_ = static_cast<int>(columns);

  FindWindow();
  if (!window_.empty()) {
    windowStride_ = static_cast<std::size_t>(window_.columnHigh - window_.columnLow + 1);
    const std::size_t nodes =
        static_cast<std::size_t>(window_.rowHigh - window_.rowLow + 1) * windowStride_;
    windowValue_ = Allocate<float>(nodes, 1);
    std::fill(windowValue_.begin(), windowValue_.end(), noValue_);
    needed_ = Allocate<std::int16_t>(nodes, 1);
    // Window nodes are indexed in 32 bits: 2^32 nodes would be 16 GB of window values alone.
    if (nodes >= kNoNode) MemoryError(1);
    cellNode_ = Allocate<std::uint32_t>(CellIndex(grid_.nrows, grid_.ncols) + 1, 1);
    MarkNeededNodes();
    columnValue_ = matrix(1, splineRows_ + 2, 1, c + 2);
    rowY_ = matrix(1, splineRows_ + 2, 1, c + 2);
    columnX_ = matrix(1, splineRows_ + 2, 1, c + 2);
    LayColumnPositions();
    HuntRowBrackets();
  }
}

void TSplines::LayColumnPositions() {
  const int h = meshRows_;
  for (int j = 1; j <= meshColumns_; ++j) {
    int i = 2;
    for (int k = 1; k <= splineRows_; ++k) {
      const double yk = NodeY(k);
      if (yk < meshY_[i][j] && i < h) ++i;
      // The column's x at yk, linear between mesh rows i - 1 and i (extrapolated at the ends).
      const double xUpper = meshX_[i - 1][j], yUpper = meshY_[i - 1][j];
      const double xLower = meshX_[i][j], yLower = meshY_[i][j];
      const double xk = xUpper + (yk - yUpper) * (xLower - xUpper) / (yLower - yUpper);
      columnX_[k][j] = static_cast<float>(xk);
      rowY_[k][j] = static_cast<float>(yk);
    }
  }
}

// Along each window row the nodes are evaluated from west to east, each bracket hunted from the
// one before, as the row splines of a step do it.
void TSplines::HuntRowBrackets() {
  const int c = meshColumns_;
  std::vector<double> abscissa = Allocate<double>(static_cast<std::size_t>(c) + 1, 1);
  rowSpanStart_ = Allocate<std::size_t>(
      static_cast<std::size_t>(window_.rowHigh - window_.rowLow) + 2, 1);
  spans_.clear();
  for (int k = window_.rowLow; k <= window_.rowHigh; ++k) {
    rowSpanStart_[static_cast<std::size_t>(k - window_.rowLow)] = spans_.size();
    const std::size_t rowStart = spans_.size();
    for (int j = 1; j <= c; ++j) abscissa[j] = columnX_[k][j];
    SplineBracket bracket;
    for (int g = window_.columnLow; g <= window_.columnHigh; ++g) {
      const std::size_t node = WindowIndex(k, g);
      if (needed_[node] == 0) continue;
      bracket = HuntBracket(abscissa.data(), c, NodeX(g), bracket);
      const int low = bracket.low, high = bracket.high;
      const bool inside = low >= 1 && low <= c && high > 1 && high <= c &&
                          abscissa[static_cast<std::size_t>(high)] !=
                              abscissa[static_cast<std::size_t>(low)];
      if (spans_.size() > rowStart) {
        NodeSpan& span = spans_.back();
        if (span.column + span.count == g && span.node + span.count == node &&
            span.bracket.low == low && span.bracket.high == high && span.inside == inside) {
          ++span.count;
          continue;
        }
      }
      try {
        spans_.push_back(NodeSpan{static_cast<std::uint32_t>(node), g, 1, bracket, inside});
      } catch (const std::bad_alloc&) {
        MemoryError(1);
      }
    }
  }
  rowSpanStart_[static_cast<std::size_t>(window_.rowHigh - window_.rowLow) + 1] = spans_.size();
}

bool TSplines::Counts(int row, int column) const {
  const double limit = static_cast<double>(grid_.nodata) + 0.01;
  return grid_.zone[row][column] > limit && grid_.cellX[row][column] > limit &&
         grid_.cellY[row][column] > limit;
}

bool TSplines::NodeOfCell(int row, int column, int& splineRow, int& splineColumn) const {
  if (!Counts(row, column)) return false;
  // Rows by rounding, columns by truncation toward zero, both in double so that cells far off
  // the mesh cannot overflow an int.
  const double f =
      splineRows_ - std::trunc((grid_.cellY[row][column] - ymin_) / spacing_ + 0.4999);
  const double g = std::trunc((grid_.cellX[row][column] - xmin_) / spacing_) + 1;
  if (!(f >= 1 && f <= splineRows_ && g >= 1 && g <= splineColumns_)) return false;
  splineRow = static_cast<int>(f);
  splineColumn = static_cast<int>(g);
  return true;
}

void TSplines::FindWindow() {
  int rowLow = splineRows_, rowHigh = 1, columnLow = splineColumns_, columnHigh = 1;
  bool any = false;
  for (int r = 1; r <= grid_.nrows; ++r) {
    for (int c = 1; c <= grid_.ncols; ++c) {
      int f, g;
      if (!NodeOfCell(r, c, f, g)) continue;
      any = true;
      rowLow = std::min(rowLow, f);
      rowHigh = std::max(rowHigh, f);
      columnLow = std::min(columnLow, g);
      columnHigh = std::max(columnHigh, g);
    }
  }
  // A catchment that falls on no spline node has no window: every cell takes the fallback.
  if (!any) return;
  if (rowLow > 1) --rowLow;
  if (rowHigh < splineRows_) ++rowHigh;
  if (columnLow > 1) --columnLow;
  if (columnHigh < splineColumns_) ++columnHigh;
  window_ = SplineWindow{rowLow, rowHigh, columnLow, columnHigh};
}

std::size_t TSplines::WindowIndex(int splineRow, int splineColumn) const {
  return static_cast<std::size_t>(splineRow - window_.rowLow) * windowStride_ +
         static_cast<std::size_t>(splineColumn - window_.columnLow);
}

bool TSplines::IsNeeded(int splineRow, int splineColumn) const {
  if (window_.empty() || splineRow < window_.rowLow || splineRow > window_.rowHigh ||
      splineColumn < window_.columnLow || splineColumn > window_.columnHigh) {
    return false;
  }
  return needed_[WindowIndex(splineRow, splineColumn)] != 0;
}

// The window holds the node of every counting cell, so each such cell has its window node.
void TSplines::MarkNeededNodes() {
  std::fill(cellNode_.begin(), cellNode_.end(), kNoNode);
  for (int r = 1; r <= grid_.nrows; ++r) {
    for (int c = 1; c <= grid_.ncols; ++c) {
      int f, g;
      if (!NodeOfCell(r, c, f, g)) continue;
      const std::size_t node = WindowIndex(f, g);
      needed_[node] = 1;
      cellNode_[CellIndex(r, c)] = static_cast<std::uint32_t>(node);
    }
  }
}

namespace {

// Natural splines through every maximal run of nodes with value on positions 1..n; the second
// derivative of a node without value is the marker.
void FitRuns(std::ostream& console, const double* x, const float* y, int n, double limit,
             float noValue, double* y2, double* scratch) {
  int i = 1;
  while (i <= n) {
    if (!(y[i] >= limit)) {
      y2[i] = noValue;
      ++i;
      continue;
    }
    int last = i;
    while (last < n && y[last + 1] >= limit) ++last;
    RequireDistinctAbscissae(console, x, i, last);
    SplineDerivatives1D(x, y, i, last, kNaturalEndSlope, kNaturalEndSlope, y2, scratch);
    i = last + 1;
  }
}

}  // namespace

// Work arrays of one mesh line, one set per thread of a pass.
struct TSplines::LineWork {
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
#pragma omp parallel QUELLIX_ROW_TEAM(lines, cellsPerLine)
  {
    std::ostream quiet(nullptr);
    std::unique_ptr<LineWork> work;
    try {
      work = std::make_unique<LineWork>(length);
    } catch (...) {
    }
#pragma omp for schedule(runtime)
    for (int i = first; i <= last; ++i) {
      if (!work) {
        failure.Record(i, 1);
        continue;
      }
      try {
        line(i, quiet, *work);
      } catch (int code) {
        failure.Record(i, code);
      } catch (...) {
        failure.Record(i, 1);
      }
    }
  }
  if (!failure.Failed()) return;
  try {
    LineWork work(length);
    line(failure.Row(), console(), work);
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
  failure.Rethrow();
}

void TSplines::SplineColumns(const float* const* values, float** secondDerivatives) {
  const int h = meshRows_;
  EachLine(1, meshColumns_, h, h, [&](int j, std::ostream& out, LineWork& work) {
    for (int i = 1; i <= h; ++i) {
      work.abscissa[i] = meshY_[i][j];
      work.values[i] = values[i][j];
    }
    RequireDistinctAbscissae(out, work.abscissa.data(), 1, h);
    FitRuns(out, work.abscissa.data(), work.values.data(), h, missing_ + 0.01, noValue_,
            work.second.data(), work.scratch.data());
    for (int i = 1; i <= h; ++i) secondDerivatives[i][j] = static_cast<float>(work.second[i]);
  });
}

void TSplines::EvaluateColumns(const float* const* values,
                               const float* const* secondDerivatives) {
  const int h = meshRows_;
  EachLine(1, meshColumns_, h, splineRows_, [&](int j, std::ostream& out, LineWork& work) {
    // Ascending y: position p holds mesh row h - p + 1.
    for (int p = 1; p <= h; ++p) {
      const int i = h - p + 1;
      work.abscissa[p] = meshY_[i][j];
      work.values[p] = values[i][j];
      work.second[p] = secondDerivatives[i][j];
    }
    RequireDistinctAbscissae(out, work.abscissa.data(), 1, h);
    work.bracket = SplineBracket{};
    for (int k = 1; k <= splineRows_; ++k) {
      SplineValue1D(out, work.abscissa.data(), work.values.data(), work.bracket,
                    work.second.data(), h, NodeY(k), columnValue_[k][j], missing_, noValue_);
    }
  });
}

void TSplines::EvaluateRows(float* nodeValues) {
  const RowLanes& lanes = RowLanesOfTheProcessor();
  const int c = meshColumns_;
  const int width = window_.columnHigh - window_.columnLow + 1;
  EachLine(window_.rowLow, window_.rowHigh, c, width, [&](int k, std::ostream& out, LineWork& work) {
    for (int j = 1; j <= c; ++j) {
      work.abscissa[j] = columnX_[k][j];
      work.values[j] = columnValue_[k][j];
    }
    FitRuns(out, work.abscissa.data(), work.values.data(), c, missing_ + 0.01, noValue_,
            work.second.data(), work.scratch.data());
    const std::size_t first = rowSpanStart_[static_cast<std::size_t>(k - window_.rowLow)];
    const std::size_t last = rowSpanStart_[static_cast<std::size_t>(k - window_.rowLow) + 1];
    const double* x = work.abscissa.data();
    const float* y = work.values.data();
    const double* y2 = work.second.data();
    const double limit = missing_ + 0.01;
    for (std::size_t n = first; n < last; ++n) {
      const NodeSpan& span = spans_[n];
      float* spanValues = nodeValues + span.node;
      const int low = span.bracket.low, high = span.bracket.high;
      if (!span.inside) {
        for (int i = 0; i < span.count; ++i) {
          SplineValueInBracket(out, x, y, span.bracket, y2, c, NodeX(span.column + i),
                               spanValues[i], missing_, noValue_);
        }
        continue;
      }
      if (y[low] < limit || y[high] < limit) {
        std::fill(spanValues, spanValues + span.count, noValue_);
        continue;
      }
      lanes.splineSpan(SplineSpan{x[low], x[high], y[low], y[high], y2[low], y2[high], xmin_,
                                  spacing_, span.column, span.count},
                       spanValues);
    }
  });
}

void TSplines::EvaluateGrid(const float* const* values, const float* const* secondDerivatives,
                            float** target, FallbackMarks* fallback) {
  EvaluateNodes(values, secondDerivatives, windowValue_.data());
  CopyToGrid(target, fallback);
}

void TSplines::EvaluateNodes(const float* const* values, const float* const* secondDerivatives,
                             float* nodeValues) {
  if (window_.empty()) return;
  EvaluateColumns(values, secondDerivatives);
  EvaluateRows(nodeValues);
}

void TSplines::CopyToGrid(float** target, FallbackMarks* fallback) const {
  const float nodata = grid_.nodata;
  const bool window = !window_.empty();
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(grid_.nrows, grid_.ncols)
  for (int r = 1; r <= grid_.nrows; ++r) {
    const std::uint32_t* nodes = window ? cellNode_.data() + CellIndex(r, 0) : nullptr;
    for (int c = 1; c <= grid_.ncols; ++c) {
      bool reached = false;
      float value = nodata;
      if (window && nodes[c] != kNoNode) {
        const float node = windowValue_[nodes[c]];
        if (HasValue(node)) {
          value = node;
          reached = true;
        }
      }
      target[r][c] = value;
      if (fallback != nullptr) fallback->Set(r, c, !reached);
    }
  }
}

FallbackMarks TSplines::MakeFallbackMarks() {
  const std::size_t cells =
      (static_cast<std::size_t>(grid_.nrows) + 1) * (static_cast<std::size_t>(grid_.ncols) + 1);
  std::vector<unsigned char> storage = Allocate<unsigned char>(cells, 1);
  std::fill(storage.begin(), storage.end(), 1);
  return FallbackMarks(std::move(storage), grid_.ncols);
}

}  // namespace quellix

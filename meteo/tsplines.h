// Bicubic splines on the station mesh (interpolation methods 7 and 8). The stations, in the
// anisotropy frame, are ordered into columns of equal length (BuildSplineMesh); every step a
// natural cubic spline runs down each mesh column, is evaluated on the rows of a spline grid with
// the model's cell size, and natural splines across the mesh columns give the value of each spline
// node that a catchment cell falls into (TSplines). Cells the surface does not reach get the grid
// nodata value and a fallback mark, and the input takes the inverse-distance value there.
//
// Mesh rows run from north (1) to south (h), mesh columns from west (1) to east (C). A node value
// below the missing threshold (-9999) + 0.01 is a node without value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/spline_1d.h"

namespace quellix {

constexpr double kSplineMissingThreshold = -9999;

// The station mesh of one station file: [1..rows][1..columns] each.
struct SplineMesh {
  int rows = 0;     // h, stations per column
  int columns = 0;  // C
  Matrix<float> station;           // station number of the node
  Matrix<float> value;             // station value of the step
  Matrix<float> secondDerivative;  // along the column, from SplineColumns
  Matrix<float> x;                 // rotated coordinates of the node's station
  Matrix<float> y;
};

// Orders stations 1..count (rotated coordinates) into mesh columns, each begun at the westernmost
// free station and walked south, then north, through the neighbour boxes of the station spacing.
// Columns of unequal length: message and code 70; the same code when the mesh has fewer than two
// columns or fewer than two stations per column (no spline exists). The matrices are allocated by
// owner (memory error on its console).
SplineMesh BuildSplineMesh(memory_handling& owner, const double* xRotated, const double* yRotated,
                           int count, const StationSpacing& spacing);

// Cells of the model grid without a spline value, [1..nrows][1..ncols]: the input takes the
// inverse-distance value there.
class FallbackMarks {
 public:
  FallbackMarks() = default;
  FallbackMarks(std::vector<unsigned char> storage, int ncols)
      : marks_(std::move(storage)), stride_(ncols + 1) {}
  bool operator()(int row, int column) const { return marks_[Index(row, column)] != 0; }
  void Set(int row, int column, bool fallback) { marks_[Index(row, column)] = fallback ? 1 : 0; }
  bool empty() const { return marks_.empty(); }

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row) * stride_ + column;
  }
  std::vector<unsigned char> marks_;
  std::size_t stride_ = 0;
};

// The model grid as the spline pass reads it; none of the grids is owned.
struct SplineModelGrid {
  const float* const* cellX = nullptr;  // the cells' rotated x (CoordX when b/a is 1)
  const float* const* cellY = nullptr;
  const float* const* zone = nullptr;
  int nrows = 0;
  int ncols = 0;
  double cellsize = 0;
  float nodata = 0;  // G
};

// Inclusive bounds of the spline rows and columns that the catchment covers, plus one on each
// side within the spline grid.
struct SplineWindow {
  int rowLow = 0;
  int rowHigh = -1;
  int columnLow = 0;
  int columnHigh = -1;
  bool empty() const { return rowHigh < rowLow || columnHigh < columnLow; }
};

class TSplines : public memory_handling {
 public:
  // The mesh's x and y and the model grids must outlive the object. Geometry, window and needed
  // nodes are fixed here. A mesh of fewer than two rows or columns: code 70 as BuildSplineMesh.
  TSplines(std::ostream& console, const SplineMesh& mesh, const SplineModelGrid& grid,
           double missingThreshold = kSplineMissingThreshold);

  // Second derivatives along every mesh column of the node values ([1..h][1..C]); nodes without
  // value split a column into runs, each with its own natural spline.
  void SplineColumns(const float* const* values, float** secondDerivatives);
  // The spline surface at the needed nodes, then CopyToGrid. fallback may be null.
  void EvaluateGrid(const float* const* values, const float* const* secondDerivatives,
                    float** target, FallbackMarks* fallback);
  // The spline surface at the needed nodes into nodeValues (NodeCount() values, by the window
  // node of CellNode); the other nodes are not written.
  void EvaluateNodes(const float* const* values, const float* const* secondDerivatives,
                     float* nodeValues);
  std::size_t NodeCount() const { return windowValue_.size(); }
  // The window node of a model cell, kNoNode for a cell the surface cannot reach (a cell that
  // does not count, or no window).
  static constexpr std::uint32_t kNoNode = 0xffffffffu;
  std::uint32_t CellNode(int row, int column) const {
    return cellNode_.empty() ? kNoNode : cellNode_[CellIndex(row, column)];
  }
  // The window nodes of the row's cells by column (CellNode), null without a window.
  const std::uint32_t* RowNodes(int row) const {
    return cellNode_.empty() ? nullptr : cellNode_.data() + CellIndex(row, 0);
  }
  // A node value that is a value of the surface (not the marker of a node without one): at
  // least ValueThreshold().
  bool HasValue(float v) const { return v >= ValueThreshold(); }
  double ValueThreshold() const { return missing_ + 0.01; }
  // Every model cell: the value of its node, or G (and the fallback mark) outside the catchment,
  // outside the window or at a node without value. The node of each cell is the one the
  // cell-to-node rule gave at construction.
  void CopyToGrid(float** target, FallbackMarks* fallback) const;

  // Marks for the whole model grid, all set; allocated once per spline grid of the input.
  FallbackMarks MakeFallbackMarks();

  // The cell-to-node rule: false when the cell does not count (zone, x or y not above G + 0.01)
  // or its node lies outside the spline grid.
  bool NodeOfCell(int row, int column, int& splineRow, int& splineColumn) const;
  // Position of spline row k and spline column g in the anisotropy frame.
  double NodeY(int splineRow) const { return ymin_ + (splineRows_ - splineRow) * spacing_; }
  double NodeX(int splineColumn) const { return xmin_ + (splineColumn - 1) * spacing_; }

  int SplineRowCount() const { return splineRows_; }
  int SplineColumnCount() const { return splineColumns_; }
  const SplineWindow& Window() const { return window_; }
  bool IsNeeded(int splineRow, int splineColumn) const;
  double XMin() const { return xmin_; }
  double XMax() const { return xmax_; }
  double YMin() const { return ymin_; }
  double YMax() const { return ymax_; }

 private:
  bool Counts(int row, int column) const;
  void FindWindow();
  void MarkNeededNodes();
  std::size_t WindowIndex(int splineRow, int splineColumn) const;
  // The mesh columns' x at every spline row and the bracket of every needed node on its row
  // spline: both depend on the mesh and the window alone.
  void LayColumnPositions();
  void HuntRowBrackets();
  void EvaluateColumns(const float* const* values, const float* const* secondDerivatives);
  void EvaluateRows(float* nodeValues);
  struct LineWork;
  // line(index, console, work) for every index first..last, in parallel; length: nodes per line.
  template <typename Line>
  void EachLine(int first, int last, int length, int cellsPerLine, Line&& line);

  // Borrowed.
  const float* const* meshX_;
  const float* const* meshY_;
  SplineModelGrid grid_;

  int meshRows_;
  int meshColumns_;
  double missing_;
  float noValue_;  // the marker of a node without value in the work arrays
  double spacing_;
  double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
  int splineRows_ = 0;
  int splineColumns_ = 0;
  SplineWindow window_;

  // [1..NY][1..C]: the column spline at each spline row, the row's y, the column's x there.
  Matrix<float> columnValue_;
  Matrix<float> rowY_;
  Matrix<float> columnX_;
  // Window values and needed-node marks, row-major over the window.
  std::vector<float> windowValue_;
  std::vector<std::int16_t> needed_;
  // The needed nodes of every window row (from rowSpanStart_[k - rowLow]), west to east, in spans
  // of neighbouring nodes that share the bracket of their column's x on the row spline, so that
  // a span's nodes go side by side in the lanes of the row kernel (row_lanes.h).
  struct NodeSpan {
    std::uint32_t node;  // window index of the first node; the others follow it
    int column;          // spline column g of the first node
    int count;
    SplineBracket bracket;
    // The bracket lies on the line and spans two abscissae: only the node values can then
    // leave the nodes without value.
    bool inside;
  };
  std::vector<NodeSpan> spans_;
  std::vector<std::size_t> rowSpanStart_;
  std::size_t windowStride_ = 0;
  // The window node of every model cell ((ncols + 1) per row), kNoNode for a cell that does not
  // count: the cell positions and zones do not change, so the rule runs once, not every step.
  std::vector<std::uint32_t> cellNode_;
  std::size_t CellIndex(int row, int column) const {
    return static_cast<std::size_t>(row) * (static_cast<std::size_t>(grid_.ncols) + 1) +
           static_cast<std::size_t>(column);
  }
};

}  // namespace quellix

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
#include <memory>
#include <utility>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "meteo/catchment_frame.h"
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

// The model grid as the spline pass reads it; none of the grids is owned. frame holds the
// catchment cells (the run's numbering, from zone with the nodata value G) at their coordinates
// cellX, cellY: every cell that counts (see NodeOfCell) is one of them, and the surface keeps
// the node of each by its number.
struct SplineModelGrid {
  const float* const* cellX = nullptr;  // the cells' rotated x (CoordX when b/a is 1)
  const float* const* cellY = nullptr;
  const float* const* zone = nullptr;
  int nrows = 0;
  int ncols = 0;
  double cellsize = 0;
  float nodata = 0;  // G
  std::shared_ptr<const CatchmentFrame> frame;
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

// The geometry of the surface (window, needed nodes, the mesh columns' x at every spline row,
// the needed nodes in spans with their brackets, the window node of every catchment cell)
// depends on the places of the mesh's stations and of the cells alone, which do not move during
// a run: it is laid out once, at construction, never goes stale, and is shared by the surfaces
// of every input whose mesh and cells lie at the same places, bit for bit (two spline inputs on
// one station mesh). A step only evaluates the splines through the step's values.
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
  std::size_t NodeCount() const { return geometry_->needed.size(); }
  // The window node of a catchment cell by its number, kNoNode for a cell the surface cannot
  // reach (a cell that does not count, or no window).
  static constexpr std::uint32_t kNoNode = 0xffffffffu;
  std::uint32_t CellNode(std::size_t cell) const {
    return geometry_->cellNode.empty() ? kNoNode : geometry_->cellNode[cell];
  }
  // The same for a model cell (kNoNode outside the catchment).
  std::uint32_t CellNode(int row, int column) const;
  // The window nodes of the catchment cells by number (CellNode), null without a window.
  const std::uint32_t* Nodes() const {
    return geometry_->cellNode.empty() ? nullptr : geometry_->cellNode.data();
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
  const SplineWindow& Window() const { return geometry_->window; }
  bool IsNeeded(int splineRow, int splineColumn) const;
  double XMin() const { return xmin_; }
  double XMax() const { return xmax_; }
  double YMin() const { return ymin_; }
  double YMax() const { return ymax_; }
  // Bytes of the geometry (shared ones counted in full) and of the surface's own arrays.
  std::size_t Bytes() const;

 private:
  struct Geometry;
  // The rule on a cell's zone value and coordinates.
  bool NodeOf(float zone, float x, float y, int& splineRow, int& splineColumn) const;
  std::shared_ptr<const Geometry> LayOutGeometry(const SplineMesh& mesh);
  void FindWindow(Geometry& g) const;
  void MarkNeededNodes(Geometry& g) const;
  // The mesh columns' x at every spline row and the bracket of every needed node on its row
  // spline: both depend on the mesh and the window alone.
  void LayColumnPositions(Geometry& g) const;
  void HuntRowBrackets(Geometry& g);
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

  // The needed nodes of every window row (from rowSpanStart[k - rowLow]), west to east, in spans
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
  struct Geometry {
    // What it was laid out from: the cells, the zone grid, the spacing, G and the mesh's places.
    std::shared_ptr<const CatchmentFrame> frame;
    const float* const* zone = nullptr;
    double cellsize = 0;
    float nodata = 0;
    int meshRows = 0;
    int meshColumns = 0;
    std::vector<float> meshX, meshY;  // row after row
    bool SameAs(const SplineMesh& mesh, const SplineModelGrid& grid) const;

    SplineWindow window;
    std::size_t windowStride = 0;
    // [1..NY][1..C]: the spline row's y and the mesh column's x there.
    Matrix<float> rowY;
    Matrix<float> columnX;
    // Needed-node marks, row-major over the window.
    std::vector<std::int16_t> needed;
    std::vector<NodeSpan> spans;
    std::vector<std::size_t> rowSpanStart;
    // The window node of every catchment cell by the numbering, kNoNode for a cell that does not
    // count: the cell positions and zones do not change, so the rule runs once, not every step.
    std::vector<std::uint32_t> cellNode;
    std::size_t WindowIndex(int splineRow, int splineColumn) const {
      return static_cast<std::size_t>(splineRow - window.rowLow) * windowStride +
             static_cast<std::size_t>(splineColumn - window.columnLow);
    }
  };
  std::shared_ptr<const Geometry> geometry_;

  // [1..NY][1..C]: the column spline at each spline row, of the step.
  Matrix<float> columnValue_;
  // Window values of EvaluateGrid, allocated at its first call, row-major over the window.
  std::vector<float> windowValue_;
};

}  // namespace quellix

// The 2-D grid reader (binary and ASCII) with its measures check and hole filling, and the
// stack grid reader. The model geometry is taken from the file's own header when that describes
// a small grid, so that the rows are read; otherwise the file meets a fixed 4 x 3 model grid.
#include <cmath>
#include <cstdio>

#include "framework/grids/grid_format.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace quellix;

constexpr double kLargestSide = 64;

class GridReader : public modelobject {
 public:
  GridReader() : modelobject(fuzz::Console(), "basin.$$$") {
    objectName_ = "fuzz";
    SetRetryPause([] {});
  }
};

// The header as the reader sees it; false when it cannot be read.
bool PeekHeader(const std::string& path, float* header) {
  FileHandle file = OpenFile(path, "rb");
  if (!file) return false;
  if (IsAsciiGrid(file.get())) return ReadAsciiGridHeader(file.get(), header);
  return ReadFloats(file.get(), header, kGridHeaderValues);
}

bool IsSmallSide(float value) {
  const double side = std::floor(static_cast<double>(value));
  return side >= 1 && side <= kLargestSide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteInput("grid.grd", data, size);
  fuzz::Remove("modell.log");

  GridReader reader;
  GridTable& table = fuzz::EmptyGridTable();
  reader.SetGridTable(&table);
  float header[kGridHeaderValues] = {};
  if (PeekHeader(path, header) && IsSmallSide(header[0]) && IsSmallSide(header[1]) &&
      std::isfinite(header[2]) && std::isfinite(header[3])) {
    reader.SetGeometry(static_cast<int>(std::floor(header[0])),
                       static_cast<int>(std::floor(header[1])), header[2], header[3], header[4],
                       std::isnan(header[5]) ? -9999.0f : header[5]);
  } else {
    reader.SetGeometry(4, 3, 0, 0, 100, -9999);
  }

  // Entry 1 marks the domain for the hole filling: every cell of the model grid.
  Matrix<float> domain = reader.matrix(1, 64, 1, 64);
  for (int row = 1; row <= 64; ++row) {
    for (int col = 1; col <= 64; ++col) domain[row][col] = 1;
  }
  reader.RegisterGrid(1, "zones.grd", domain.rows(), nullptr, 0, "zonegrid", 0);

  Matrix<float> grid;
  for (int fill = 0; fill <= 1; ++fill) {
    try {
      reader.ReadGridFile(path, grid, fill, true, fill == 1);
    } catch (int) {
    }
  }
  try {
    LayerStack stack;
    reader.ReadStackGrid(path, stack);
  } catch (int) {
  }
  return 0;
}

/*
 * Hands out the zeroed matrices of the model and counts the bytes of their cells. AllocateMatrix
 * checks the row length, asks MatrixBlockPlan how many rows go into each block, callocs the blocks
 * one by one and points the rows into them; Matrix3D builds a stack from one such matrix per row.
 * The totals held and peak are atomics shared by the whole process. A failed request prints to the
 * object's stream and throws an int.
 */
#include "framework/memory_handling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>

namespace quellix {

namespace {

constexpr double kBlockLimit = 2147480000.0;  // bytes
constexpr double kBlockOverhead = 24.0;       // bytes the allocator keeps per block

}  // namespace

// Halving is exact, so powers of two come out even: 8 gives 3, and 5 goes 2.5, 1.25, 0.625 and
// also gives 3.
double Log2Ceiling(double x) {
  double halvings = 0;
  while (x > 1) {
    x /= 2;
    halvings += 1;
  }
  return halvings;
}

// Each full block takes the rows that fit into half the power of two that would hold the rest. For
// 1000 rows of 1000 floats the blocks get 524, 262, 131 and 65 rows; the last 18 rows, 72000
// bytes, are under the 200000 of five per cent and go together.
std::vector<int> MatrixBlockPlan(int lastRow, int lastColumn, std::size_t elementSize) {
  std::vector<int> plan;
  const long long rowCount = static_cast<long long>(lastRow) + 1;
  const double rowBytes = static_cast<double>(lastColumn + 1) * static_cast<double>(elementSize);
  if (rowCount <= 0) return plan;
  const double total = static_cast<double>(rowCount) * rowBytes;
  const double threshold = std::floor(total * 0.05);
  long long start = 0;
  double rest = total;
  for (;;) {
    const double k = Log2Ceiling(rest + kBlockOverhead);
    const double power = std::ldexp(1.0, static_cast<int>(k));
    const double halfPower = std::ldexp(1.0, static_cast<int>(k) - 1);
    if ((rest <= threshold && power < kBlockLimit) || halfPower < rowBytes + kBlockOverhead) {
      plan.push_back(static_cast<int>(rowCount - start));
      return plan;
    }
    long long rows =
        static_cast<long long>(std::floor(std::min(halfPower - kBlockOverhead, kBlockLimit) / rowBytes));
    // At least one row a turn, or the loop would not end for a row longer than the limit.
    rows = std::max<long long>(1, std::min(rows, rowCount - start));
    plan.push_back(static_cast<int>(rows));
    start += rows;
    rest = static_cast<double>(rowCount - start) * rowBytes;
    if (rest <= 0) return plan;
  }
}

memory_handling::memory_handling() : console_(&std::cout) {}

memory_handling::memory_handling(std::ostream& stream) : console_(&stream) {}

void memory_handling::MemoryError(int code) {
  console() << "Speicherbelegungsfehler in " << objectName_ << " (" << code << "\n";
  throw code;
}

namespace {
std::atomic<std::size_t> matrixBytesHeld{0};
std::atomic<std::size_t> matrixBytesPeak{0};
}  // namespace

std::size_t MatrixBytesHeld() { return matrixBytesHeld.load(); }
std::size_t MatrixBytesPeak() { return matrixBytesPeak.load(); }

CountedMatrixBytes::CountedMatrixBytes(std::size_t bytes) : bytes_(bytes) {
  const std::size_t held = matrixBytesHeld.fetch_add(bytes) + bytes;
  std::size_t peak = matrixBytesPeak.load();
  // A failed exchange reloads peak, so the loop also ends once another thread has stored a higher
  // one.
  while (held > peak && !matrixBytesPeak.compare_exchange_weak(peak, held)) {
  }
}

void CountedMatrixBytes::Release() noexcept {
  if (bytes_ != 0) matrixBytesHeld.fetch_sub(bytes_);
  bytes_ = 0;
}

template <typename T>
Matrix<T> memory_handling::AllocateMatrix(int rh, int ch, const char* tooLongMessage) {
  const double rowBytes = static_cast<double>(ch + 1) * sizeof(T);
  if (rowBytes + kBlockOverhead > kBlockLimit) {
    console() << tooLongMessage;
    throw 1;
  }
  Matrix<T> m;
  // Negative bounds give an empty matrix, not an error.
  if (rh < 0 || ch < 0) return m;
  try {
    m.rowPointers_.assign(static_cast<std::size_t>(rh) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    console() << "memory allocation error 1 in matrix()\n";
    throw 1;
  }
  m.lastColumn_ = ch;
  m.blockRows_ = MatrixBlockPlan(rh, ch, sizeof(T));
  const std::size_t rowLength = static_cast<std::size_t>(ch) + 1;
  std::size_t row = 0;
  for (int rows : m.blockRows_) {
    // float and double are trivial types whose zero is all bits zero.
    static_assert(std::is_trivial_v<T>);
    // Owned at once, so a throw on a later block frees this one and those already in m.
    std::unique_ptr<T[], FreeMatrixBlock> block(
        static_cast<T*>(std::calloc(static_cast<std::size_t>(rows) * rowLength, sizeof(T))));
    if (!block) {
      console() << "memory allocation error 2 in matrix()\n";
      throw 1;
    }
    for (int i = 0; i < rows; ++i) m.rowPointers_[row + i] = block.get() + i * rowLength;
    row += rows;
    m.blocks_.push_back(std::move(block));
  }
  // Counted last: a matrix that fails half-way does not touch the totals.
  m.counted_ = CountedMatrixBytes(static_cast<std::size_t>(rh + 1) * rowLength * sizeof(T));
  return m;
}

Matrix<float> memory_handling::matrix(int, int rh, int, int ch) {
  return AllocateMatrix<float>(rh, ch, "too long matrix rows\n");
}

Matrix<double> memory_handling::DoubleMatrix(int, int rh, int, int ch) {
  return AllocateMatrix<double>(rh, ch, "too long grid rows\n");
}

void memory_handling::FreeMatrix(Matrix<float>& m) { m.reset(); }

void memory_handling::FreeDoubleMatrix(Matrix<double>& m) { m.reset(); }

LayerStack memory_handling::Matrix3D(int, int rh, int, int ch, int dh) {
  LayerStack stack;
  if (rh < 0) return stack;
  try {
    stack.rowMatrices_.reserve(static_cast<std::size_t>(rh) + 1);
    stack.pointers_.assign(static_cast<std::size_t>(rh) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    console() << "memory allocation error (1) in 3_d_matrix()\n";
    throw 1;
  }
  for (int row = 0; row <= rh; ++row) {
    // One matrix of columns by layers per row, so a value is found at [row][column][layer].
    stack.rowMatrices_.push_back(matrix(0, ch, 0, dh));
    stack.pointers_[row] = stack.rowMatrices_.back().rows();
  }
  return stack;
}

void memory_handling::Free3DMatrix(LayerStack& m) { m.reset(); }

}  // namespace quellix

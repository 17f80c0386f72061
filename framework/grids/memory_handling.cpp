#include "framework/grids/memory_handling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

namespace quellix {

namespace {

constexpr double kBlockLimit = 2147480000.0;  // bytes
constexpr double kBlockOverhead = 24.0;       // bytes the allocator keeps per block

}  // namespace

double Log2Ceiling(double x) {
  double halvings = 0;
  while (x > 1) {
    x /= 2;
    halvings += 1;
  }
  return halvings;
}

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
  while (held > peak && !matrixBytesPeak.compare_exchange_weak(peak, held)) {
  }
}

void CountedMatrixBytes::Release() noexcept {
  if (bytes_ != 0) matrixBytesHeld.fetch_sub(bytes_);
  bytes_ = 0;
}

namespace {

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// Fresh zero pages of at least bytes from the system, aligned to a huge page; nullptr when the
// system has none. The length mapped is set in length.
void* MapZeroPages(std::size_t bytes, std::size_t& length) {
  static const std::size_t pageBytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Whole huge pages as far as the cells fill them, the last rows on small pages: a huge page
  // half filled would be resident whole (4.6 % more on a grid of 1000 x 1000 cells).
  length = RoundUp(bytes, pageBytes);
  // Mapped with a huge page to spare, so the start can move to a boundary; what lies before and
  // after is given back at once.
  const std::size_t reserved = length + kHugePageBytes;
  void* area = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::size_t head = RoundUp(start, kHugePageBytes) - start;
  char* aligned = static_cast<char*>(area) + head;
  if (head > 0) ::munmap(area, head);
  const std::size_t tail = reserved - head - length;
  if (tail > 0) ::munmap(aligned + length, tail);
#ifdef MADV_HUGEPAGE
  // Refused where the kernel has no transparent huge pages: the small pages serve as well.
  ::madvise(aligned, length, MADV_HUGEPAGE);
#endif
  return aligned;
}

}  // namespace

bool FaultInForWrite(const void* begin, const void* end) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / pageBytes * pageBytes;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end);
  if (last <= first) return true;
  return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
  (void)begin;
  (void)end;
  return false;
#endif
}

MatrixCells MatrixCells::Zeroed(std::size_t bytes) {
  static std::atomic<std::size_t> turns{0};
  MatrixCells cells;
  if (bytes >= kMappedMatrixBytes) {
    const std::size_t stagger = turns.fetch_add(1) % kMatrixStaggers * kMatrixStagger;
    cells.mapping_ = MapZeroPages(stagger + bytes, cells.mappedBytes_);
    if (cells.mapping_ != nullptr) {
      cells.data_ = static_cast<char*>(cells.mapping_) + stagger;
      return cells;
    }
    cells.mappedBytes_ = 0;
  }
  cells.data_ = std::calloc(bytes, 1);
  return cells;
}

void MatrixCells::Release() noexcept {
  if (data_ == nullptr) return;
  if (mappedBytes_ != 0) {
    ::munmap(mapping_, mappedBytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapping_ = nullptr;
  mappedBytes_ = 0;
}

template <typename T>
Matrix<T> memory_handling::AllocateMatrix(int rh, int ch, const char* tooLongMessage) {
  const double rowBytes = static_cast<double>(ch + 1) * sizeof(T);
  if (rowBytes + kBlockOverhead > kBlockLimit) {
    console() << tooLongMessage;
    throw 1;
  }
  Matrix<T> m;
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
  const std::size_t bytes = (static_cast<std::size_t>(rh) + 1) * rowLength * sizeof(T);
  // float and double are trivial types whose zero is all bits zero.
  static_assert(std::is_trivial_v<T>);
  // The blocks of the plan one after another in one allocation: a few large allocations became
  // one, and the rows of each block stay consecutive.
  m.cells_ = MatrixCells::Zeroed(bytes);
  if (m.cells_.data() == nullptr) {
    console() << "memory allocation error 2 in matrix()\n";
    throw 1;
  }
  T* cells = static_cast<T*>(m.cells_.data());
  for (std::size_t row = 0; row <= static_cast<std::size_t>(rh); ++row) {
    m.rowPointers_[row] = cells + row * rowLength;
  }
  m.counted_ = CountedMatrixBytes(bytes);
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
    stack.rowMatrices_.push_back(matrix(0, ch, 0, dh));
    stack.pointers_[row] = stack.rowMatrices_.back().rows();
  }
  return stack;
}

void memory_handling::Free3DMatrix(LayerStack& m) { m.reset(); }

}  // namespace quellix

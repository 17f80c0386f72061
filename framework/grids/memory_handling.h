// Matrices of the model grids and zeroed allocation with the memory error.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace quellix {

// Number of halvings of x until it is at most 1: the smallest k with 2^k >= x (0 for x <= 1).
double Log2Ceiling(double x);

// Rows per block of a matrix with rows 0..lastRow and columns 0..lastColumn of elements of
// elementSize bytes: blocks of a power of two less 24 bytes until the rest is at most five per
// cent of the whole, which goes into one last block. The row-length limit is not checked here.
std::vector<int> MatrixBlockPlan(int lastRow, int lastColumn, std::size_t elementSize);

// Bytes of the cells of all matrices alive in the process, and the most there were at once: the
// benchmark compares a run's peak memory with the grids it holds.
std::size_t MatrixBytesHeld();
std::size_t MatrixBytesPeak();

// Counts the cell bytes of one matrix in the totals above while it lives.
class CountedMatrixBytes {
 public:
  CountedMatrixBytes() = default;
  explicit CountedMatrixBytes(std::size_t bytes);
  CountedMatrixBytes(CountedMatrixBytes&& other) noexcept : bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  CountedMatrixBytes& operator=(CountedMatrixBytes&& other) noexcept {
    if (this != &other) {
      Release();
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }
  ~CountedMatrixBytes() { Release(); }

 private:
  void Release() noexcept;
  std::size_t bytes_ = 0;
};

// The zeroed cells of one matrix, all its blocks one after another. A matrix of at least
// kMappedMatrixBytes comes straight from the system as fresh zero pages, a mapping that starts
// on a huge page and is offered huge pages: nothing is zeroed or faulted in until a row is first
// written, and that writer (the thread that later works the row) faults in a few huge pages
// instead of hundreds of small ones. The cells start kMatrixStagger bytes times the matrix's
// turn (of kMatrixStaggers) into the mapping: were they all on the boundary, the same cell of
// every matrix would fall into the same set of each cache, and a pass over twenty grids at once
// would find them evicting one another. A smaller matrix comes from calloc.
class MatrixCells {
 public:
  MatrixCells() = default;
  MatrixCells(MatrixCells&& other) noexcept
      : data_(other.data_), mapping_(other.mapping_), mappedBytes_(other.mappedBytes_) {
    other.data_ = nullptr;
    other.mapping_ = nullptr;
    other.mappedBytes_ = 0;
  }
  MatrixCells& operator=(MatrixCells&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = other.data_;
      mapping_ = other.mapping_;
      mappedBytes_ = other.mappedBytes_;
      other.data_ = nullptr;
      other.mapping_ = nullptr;
      other.mappedBytes_ = 0;
    }
    return *this;
  }
  MatrixCells(const MatrixCells&) = delete;
  MatrixCells& operator=(const MatrixCells&) = delete;
  ~MatrixCells() { Release(); }

  // bytes zeroed bytes; empty when the system has none.
  static MatrixCells Zeroed(std::size_t bytes);
  void* data() const { return data_; }
  bool mapped() const { return mappedBytes_ != 0; }
  // The bytes mapped for the cells from the start of the mapping, 0 for cells from calloc.
  std::size_t mappedBytes() const { return mappedBytes_; }

 private:
  void Release() noexcept;
  void* data_ = nullptr;
  void* mapping_ = nullptr;  // where the mapping starts, a huge-page boundary
  std::size_t mappedBytes_ = 0;
};

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMappedMatrixBytes = kHugePageBytes;
// A page and a cache line: each turn moves the cells to other sets of the first-level and the
// second-level cache alike.
inline constexpr std::size_t kMatrixStagger = 4096 + 64;
inline constexpr std::size_t kMatrixStaggers = 16;

// Faults in the pages of the bytes [begin, end) as writes to them would, what they hold kept:
// one call instead of a fault a page, and no zero page mapped by a read first. False where the
// kernel cannot (before Linux 5.14) or the range is not all mapped; the first writes then fault
// the pages in as before.
bool FaultInForWrite(const void* begin, const void* end) noexcept;

// Row-pointer matrix [0..lastRow][0..lastColumn], zeroed; the model uses rows and columns from 1.
// Rows of one block are consecutive in memory; the blocks follow one another in one allocation.
template <typename T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(Matrix&&) noexcept = default;
  Matrix& operator=(Matrix&&) noexcept = default;
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  T* operator[](std::size_t row) const { return rowPointers_[row]; }
  // The row-pointer array, stable for the life of the matrix (also across moves).
  T** rows() { return rowPointers_.empty() ? nullptr : rowPointers_.data(); }
  T* const* rows() const { return rowPointers_.empty() ? nullptr : rowPointers_.data(); }
  bool empty() const { return rowPointers_.empty(); }
  explicit operator bool() const { return !empty(); }
  int lastRow() const { return static_cast<int>(rowPointers_.size()) - 1; }
  int lastColumn() const { return lastColumn_; }
  const std::vector<int>& blockRows() const { return blockRows_; }
  const MatrixCells& cells() const { return cells_; }
  void reset() { *this = Matrix(); }

 private:
  friend class memory_handling;
  std::vector<T*> rowPointers_;
  MatrixCells cells_;
  std::vector<int> blockRows_;
  int lastColumn_ = -1;
  CountedMatrixBytes counted_;
};

// Layer stack [0..lastRow][0..lastColumn][0..topLayer], zeroed.
class LayerStack {
 public:
  LayerStack() = default;
  LayerStack(LayerStack&&) noexcept = default;
  LayerStack& operator=(LayerStack&&) noexcept = default;

  float** operator[](std::size_t row) const { return pointers_[row]; }
  float*** data() { return pointers_.empty() ? nullptr : pointers_.data(); }
  bool empty() const { return pointers_.empty(); }
  explicit operator bool() const { return !empty(); }
  int lastRow() const { return static_cast<int>(pointers_.size()) - 1; }
  int lastColumn() const { return rowMatrices_.empty() ? -1 : rowMatrices_[0].lastRow(); }
  int topLayer() const { return rowMatrices_.empty() ? -1 : rowMatrices_[0].lastColumn(); }
  void reset() { *this = LayerStack(); }

 private:
  friend class memory_handling;
  std::vector<Matrix<float>> rowMatrices_;
  std::vector<float**> pointers_;
};

// Root of the model classes: matrices, zeroed buffers and the memory error on the object's
// message stream.
class memory_handling {
 public:
  virtual ~memory_handling() = default;

  // Bounds as the callers give them: the lower bounds are accepted and ignored.
  LayerStack Matrix3D(int rl, int rh, int cl, int ch, int dh);
  void Free3DMatrix(LayerStack& m);
  Matrix<double> DoubleMatrix(int rl, int rh, int cl, int ch);
  void FreeDoubleMatrix(Matrix<double>& m);
  Matrix<float> matrix(int rl, int rh, int cl, int ch);
  void FreeMatrix(Matrix<float>& m);

  // count zeroed elements (value-initialised: Vector's allocator may leave them as they come);
  // a failure prints the memory error and throws code.
  template <typename T, typename Vector = std::vector<T>>
  Vector Allocate(std::size_t count, int code) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Under the fuzzer's sanitizers a failed allocation aborts instead of throwing; a request
    // beyond this budget takes the path of a failed allocation instead.
    constexpr std::size_t kFuzzingBudget = std::size_t{256} << 20;  // bytes
    if (count > kFuzzingBudget / sizeof(T)) MemoryError(code);
#endif
    try {
      return Vector(count);
    } catch (const std::bad_alloc&) {
      MemoryError(code);
    } catch (const std::length_error&) {
      MemoryError(code);
    }
  }
  // "Speicherbelegungsfehler in <name> (<code>\n", then throws code.
  [[noreturn]] void MemoryError(int code);

  std::ostream& console() const { return *console_; }
  void SetConsole(std::ostream& stream) { console_ = &stream; }
  const std::string& ObjectName() const { return objectName_; }

 protected:
  memory_handling();
  explicit memory_handling(std::ostream& stream);

  std::ostream* console_;
  std::string objectName_;

 private:
  template <typename T>
  Matrix<T> AllocateMatrix(int rh, int ch, const char* tooLongMessage);
};

}  // namespace quellix

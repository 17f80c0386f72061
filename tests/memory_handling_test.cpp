#include "framework/grids/memory_handling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

namespace quellix {
namespace {

class Allocator : public memory_handling {
 public:
  explicit Allocator(std::ostream& out) : memory_handling(out) { objectName_ = "tester"; }
};

struct PlanCase {
  int lastRow;
  int lastColumn;
  std::size_t elementSize;
  std::vector<int> blocks;
};

TEST(MatrixBlockPlan, FollowsThePowerOfTwoRule) {
  const std::vector<PlanCase> cases = {
      {1, 1, 4, {1, 1}},                        // W 8, T 16: one row, then the final block
      {1000, 1000, 4, {523, 261, 130, 65, 22}},  // 1001 x 1001 floats
      {1000, 1000, 8, {523, 261, 130, 65, 22}},  // the same in doubles
      {0, 0, 4, {1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatrixBlockPlan(c.lastRow, c.lastColumn, c.elementSize), c.blocks)
        << c.lastRow << "x" << c.lastColumn << " size " << c.elementSize;
  }
}

TEST(MatrixBlockPlan, CoversEveryRowWithAFinalBlockOfAtMostFivePercent) {
  for (int rows : {2, 7, 100, 999, 4000}) {
    for (int columns : {1, 13, 500}) {
      const auto plan = MatrixBlockPlan(rows, columns, 4);
      int total = 0;
      for (int r : plan) total += r;
      EXPECT_EQ(total, rows + 1) << rows << "x" << columns;
      if (plan.size() > 1 && plan.back() > 1) {
        EXPECT_LE(plan.back(), 0.05 * (rows + 1) + 1) << rows << "x" << columns;
      }
    }
  }
}

TEST(Log2Ceiling, CountsHalvings) {
  EXPECT_EQ(Log2Ceiling(1), 0);
  EXPECT_EQ(Log2Ceiling(0.3), 0);
  EXPECT_EQ(Log2Ceiling(1.5), 1);
  EXPECT_EQ(Log2Ceiling(1024), 10);
  EXPECT_EQ(Log2Ceiling(1025), 11);
  EXPECT_EQ(Log2Ceiling(40), 6);
}

TEST(Matrix, RowsAreZeroedAndConsecutiveWithinABlock) {
  std::ostringstream out;
  Allocator allocator(out);
  Matrix<float> m = allocator.matrix(1, 1000, 1, 1000);
  ASSERT_EQ(m.blockRows(), (std::vector<int>{523, 261, 130, 65, 22}));
  EXPECT_EQ(m.lastRow(), 1000);
  EXPECT_EQ(m.lastColumn(), 1000);
  int row = 0;
  for (int rows : m.blockRows()) {
    for (int i = 1; i < rows; ++i) EXPECT_EQ(m[row + i], m[row + i - 1] + 1001);
    row += rows;
  }
  for (int r = 0; r <= 1000; r += 97) {
    for (int c = 0; c <= 1000; c += 89) EXPECT_EQ(m[r][c], 0.0f);
  }
  m[1000][1000] = 5;
  float** rows = m.rows();
  Matrix<float> moved = std::move(m);
  EXPECT_EQ(moved.rows(), rows);  // the row array stays where the grid table saw it
  allocator.FreeMatrix(moved);
  EXPECT_TRUE(moved.empty());
  allocator.FreeMatrix(moved);  // a released matrix can be released again
}

// A large matrix is mapped from the system from a huge-page boundary, whole small pages beyond
// its last whole huge page, its cells a turn of the stagger into the mapping; matrices mapped one
// after the other take other turns. Fresh cells are zero also where the memory of a freed matrix
// is handed out again.
TEST(Matrix, LargeMatricesAreMappedOnHugePageBoundariesAndZeroed) {
  std::ostringstream out;
  Allocator allocator(out);
  struct Case {
    int rows, columns;
    bool mapped;
  };
  // The bytes mapped from the boundary: the stagger and the cells in whole small pages.
  auto whole = [](std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; };
  const std::vector<Case> cases = {
      // Whole pages only: a huge page the last rows fill in part would be resident whole.
      {1000, 1000, true},  // 4008004 bytes: one huge page, the rest on small pages
      {1100, 1100, true},  // 4848804 bytes
      {400, 400, false},   // 644804 bytes: from calloc
  };
  std::size_t lastStagger = kHugePageBytes;
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      Matrix<float> m = allocator.matrix(1, c.rows, 1, c.columns);
      const std::size_t bytes = static_cast<std::size_t>(c.rows + 1) * (c.columns + 1) * 4;
      ASSERT_EQ(m.cells().mapped(), c.mapped) << c.rows;
      if (c.mapped) {
        const std::size_t stagger = reinterpret_cast<std::uintptr_t>(m[0]) % kHugePageBytes;
        EXPECT_EQ(stagger % kMatrixStagger, 0u) << c.rows;
        EXPECT_LT(stagger / kMatrixStagger, kMatrixStaggers) << c.rows;
        EXPECT_NE(stagger, lastStagger) << c.rows;
        lastStagger = stagger;
        EXPECT_EQ(m.cells().mappedBytes(), whole(stagger + bytes)) << c.rows;
      } else {
        EXPECT_EQ(m.cells().mappedBytes(), 0u) << c.rows;
      }
      EXPECT_EQ(m[c.rows] + c.columns + 1, m[0] + bytes / 4) << c.rows;
      for (int r = 0; r <= c.rows; r += 7) {
        for (int col = 0; col <= c.columns; ++col) {
          ASSERT_EQ(m[r][col], 0.0f) << c.rows << " round " << round << " at " << r << "/" << col;
          m[r][col] = 3;  // left behind for the next round's allocation to zero
        }
      }
      m[c.rows][c.columns] = 3;
    }
  }
  Matrix<double> doubles = allocator.DoubleMatrix(1, 1000, 1, 1000);
  EXPECT_TRUE(doubles.cells().mapped());
  EXPECT_EQ(doubles.cells().mappedBytes(),
            whole(reinterpret_cast<std::uintptr_t>(doubles[0]) % kHugePageBytes + 8016008));
  EXPECT_EQ(doubles[1000][1000], 0.0);
}

// The pages of a range are resident afterwards, the cells written before keep their values, and
// the rest of the mapping stays as it was; a range that is not mapped is refused.
TEST(FaultInForWrite, MakesTheRangeResidentAndKeepsWhatItHolds) {
  std::ostringstream out;
  Allocator allocator(out);
  Matrix<float> m = allocator.matrix(1, 1000, 1, 1000);
  ASSERT_TRUE(m.cells().mapped());
  const auto resident = [](const void* at) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char in = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page);
    return ::mincore(start, 1, &in) == 0 && (in & 1) != 0;
  };
  m[600][5] = 7.5f;
  // Rows 700..900 on small pages, past the huge page the rows before fill.
  ASSERT_FALSE(resident(m[800]));
  // A kernel before Linux 5.14 refuses the call itself.
#ifdef MADV_POPULATE_WRITE
  void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool known = ::madvise(probe, 4096, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
  ::munmap(probe, 4096);
  if (!known) GTEST_SKIP() << "kernel without MADV_POPULATE_WRITE";
#else
  GTEST_SKIP() << "headers without MADV_POPULATE_WRITE";
#endif
  ASSERT_TRUE(FaultInForWrite(m[500] + 3, m[900] + 1001));
  for (int row = 500; row <= 900; row += 50) EXPECT_TRUE(resident(m[row] + 500)) << row;
  EXPECT_FALSE(resident(m[990]));
  EXPECT_EQ(m[600][5], 7.5f);
  EXPECT_EQ(m[800][1000], 0.0f);

  void* hole = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(hole, MAP_FAILED);
  ::munmap(hole, 4096);
  EXPECT_FALSE(FaultInForWrite(hole, static_cast<char*>(hole) + 4096));
}

// The benchmark's grid bytes: every cell of a live matrix counted once, moves included.
TEST(Matrix, CellBytesAreCountedWhileTheMatrixLives) {
  std::ostringstream out;
  Allocator a(out);
  const std::size_t before = MatrixBytesHeld();
  {
    Matrix<float> floats = a.matrix(1, 10, 1, 20);
    Matrix<double> doubles = a.DoubleMatrix(1, 3, 1, 4);
    const std::size_t cells = 11u * 21u * sizeof(float) + 4u * 5u * sizeof(double);
    EXPECT_EQ(MatrixBytesHeld(), before + cells);
    EXPECT_GE(MatrixBytesPeak(), before + cells);
    Matrix<float> moved = std::move(floats);
    Matrix<float> other;
    other = std::move(moved);
    EXPECT_EQ(MatrixBytesHeld(), before + cells);
    a.FreeDoubleMatrix(doubles);
    EXPECT_EQ(MatrixBytesHeld(), before + 11u * 21u * sizeof(float));
    other = a.matrix(1, 2, 1, 2);
    EXPECT_EQ(MatrixBytesHeld(), before + 9u * sizeof(float));
  }
  EXPECT_EQ(MatrixBytesHeld(), before);
}

TEST(Matrix, TooLongRowsFailBeforeAllocating) {
  std::ostringstream out;
  Allocator allocator(out);
  try {
    allocator.matrix(1, 1, 1, 536869994);  // 536869995 floats per row
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  EXPECT_EQ(out.str(), "too long matrix rows\n");
  out.str("");
  try {
    allocator.DoubleMatrix(1, 1, 1, 268434997);  // 268434998 doubles per row
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  EXPECT_EQ(out.str(), "too long grid rows\n");
}

TEST(Matrix3D, IsRowColumnLayer) {
  std::ostringstream out;
  Allocator allocator(out);
  LayerStack stack = allocator.Matrix3D(1, 3, 1, 4, 2);
  EXPECT_EQ(stack.lastRow(), 3);
  EXPECT_EQ(stack.lastColumn(), 4);
  EXPECT_EQ(stack.topLayer(), 2);
  stack[3][4][2] = 7;
  EXPECT_EQ(stack.data()[3][4][2], 7.0f);
  EXPECT_EQ(stack[0][0][0], 0.0f);
  allocator.Free3DMatrix(stack);
  EXPECT_TRUE(stack.empty());
}

TEST(Allocate, FailureGivesTheMemoryMessageAndTheCallersCode) {
  std::ostringstream out;
  Allocator allocator(out);
  EXPECT_EQ(allocator.Allocate<char>(1201, 1), std::vector<char>(1201, 0));
  try {
    allocator.Allocate<double>(static_cast<std::size_t>(-1), 7);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 7);
  }
  EXPECT_EQ(out.str(), "Speicherbelegungsfehler in tester (7\n");
}

}  // namespace
}  // namespace quellix

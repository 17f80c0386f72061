/*
 * Checks how a model object writes, reads, validates and repairs grid files, by comparing file
 * bytes, matrix cells, thrown integer codes and the exact text of messages. A typical test calls
 * Model() to set the geometry and register the zone grid that marks the domain, puts a file into a
 * temporary folder and reads it back through Read(), which turns a thrown code into a return
 * value. Expected bytes come from helpers here and not from the library's encoder, so an error
 * shared by writer and reader still shows. Messages gather in one stream, which has to be emptied
 * before a second comparison within a test. The working directory is the temporary folder, because
 * modell.log is opened by its bare name. The SIGINT disposition and parallelCells belong to the
 * whole process, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "framework/grids/grid_format.h"
#include "framework/run_files/interrupt.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;
using testing::WorkingDirectory;

// The model's nodata value in these tests. As a whole number below 2^24 it is exact in a float, so
// cells can be compared with it by ==.
constexpr float kNodata = -9999.0f;

// Bytes of float32 values as the binary grid files hold them (little-endian).
std::string LittleEndian(const std::vector<float>& values) {
  std::string bytes;
  for (float value : values) {
    const auto word = std::bit_cast<std::uint32_t>(value);
    // Shifting the word, rather than copying its memory, gives the low byte first on a host of
    // either byte order: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
  }
  return bytes;
}

// The inverse of LittleEndian. The division by 4 rounds down, so one to three bytes left over at
// the end are dropped.
std::vector<float> FloatsOf(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      // The cast through unsigned char is needed where char is signed: a byte 0x80 would otherwise
      // widen to 0xFFFFFF80 and set every higher bit of the word.
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    }
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

// Asks for the SIGINT handler in force without changing it: sigaction with a null new action only
// fills in the current one.
void (*CurrentInterruptAction())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}
// This handler and the next do nothing; tests tell them apart by address, to see which one is
// installed after a read or a write.
void RunHandler(int) {}
void OtherHandler(int) {}

// Encoding and decoding are each held against bytes written out by hand, not against each other,
// so a byte order wrong in both directions cannot cancel out.
TEST(GridFormat, FloatsAreLittleEndianSinglePrecision) {
  struct Case {
    float value;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {1.0f, {0x00, 0x00, 0x80, 0x3F}},
      {-9999.0f, {0x00, 0x3C, 0x1C, 0xC6}},
      {0.1f, {0xCD, 0xCC, 0xCC, 0x3D}},
      {-0.0f, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    unsigned char bytes[4] = {};
    EncodeFloatsLittleEndian(&c.value, 1, bytes);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(bytes[b], c.bytes[b]) << c.value << " byte " << b;
    float back = 0;
    DecodeFloatsLittleEndian(c.bytes, 1, &back);
    // Compared as bytes because == takes -0.0f and 0.0f for equal, and a lost sign bit would go
    // unnoticed.
    EXPECT_EQ(std::memcmp(&back, &c.value, 4), 0) << c.value;
  }
}

// A model that opens up what the tests have to set from outside: the row extents, the weights and
// the pause between attempts to open a file.
class GridModel : public modelobject {
 public:
  GridModel(std::ostream& out, GridTable& table) : modelobject(out, "x.$$$") {
    objectName_ = "snow_model";
    SetGridTable(&table);
    // Counting replaces waiting, so a test of the retries takes no time and can still tell how
    // often the model would have paused. The lambda holds this, so the model must stay where it
    // was built.
    SetRetryPause([this] { ++pauses; });
  }
  void SetExtents(std::vector<rowextent>* extents) { rowExtents = extents; }
  void SetWeights(float** weights) { weightGrid = weights; }
  const float* Header() const { return gridHeader; }
  int pauses = 0;
};

// A model of columns x rows cells with a zone grid in entry 1 whose valid cells are those of
// `domain` (1) and the rest nodata.
class GridFilesTest : public ::testing::Test {
 protected:
  GridFilesTest() : model(out, table), cwd(dir.path()) {}

  // Can be called again within a test, for instance once per case, to replace the geometry and the
  // zones. An empty domain makes every cell valid; otherwise domain counts rows and columns from 0
  // while the matrix counts them from 1.
  void Model(int columns, int rows, float x, float y, float cell, float nodataValue,
             const std::vector<std::vector<int>>& domain = {}) {
    model.SetGeometry(columns, rows, x, y, cell, nodataValue);
    zones = model.matrix(1, rows, 1, columns);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const bool valid = domain.empty() || domain[r - 1][c - 1] == 1;
        zones[r][c] = valid ? 1.0f : nodataValue;
      }
    }
    // Has to come after the assignment to zones, so that the table gets the rows of the new matrix
    // and not those of the one just replaced. The file name given here turns up again in the
    // refusal reports.
    model.RegisterGrid(1, "zones/catchment.grd", zones.rows(), nullptr, 1, "zones", 0);
  }

  // Binary grid file with the given header geometry and rows.
  std::string BinaryGrid(const std::string& name, std::vector<float> header,
                         const std::vector<float>& values) {
    // Tests give just the six values of the geometry; the other six header values become 0. The
    // header is then always 12 floats, 48 bytes, and the rows start right behind it.
    header.resize(12, 0.0f);
    return dir.Write(name, LittleEndian(header) + LittleEndian(values));
  }

  // Reads path into a new matrix; returns the thrown code or 0.
  int Read(const std::string& path, Matrix<float>& grid, int fill = 0) {
    // With the fourth argument true the reader allocates the matrix itself; with the fifth false
    // it leaves out its progress lines, so that out holds nothing but error messages. An exception
    // that is not an int passes through and fails the test.
    try {
      model.ReadGridFile(path, grid, fill, true, false);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // The order of these members matters. The model is built from out and table, and cwd from the
  // path of dir, so each comes after what it uses; in destruction cwd goes before the folder it
  // stands in.
  std::ostringstream out;
  GridTable table;
  GridModel model;
  TempDir dir;
  WorkingDirectory cwd;
  Matrix<float> zones;
};

// Lays out the whole expected file by hand, with and without weights, and compares the float
// writer, the double writer and the reader with it. Entry 0 of extents is unused because rows
// count from 1, and {0, -1} is a range that no column meets.
TEST_F(GridFilesTest, WrittenGridMatchesTheFileLayoutAndReadsBack) {
  // Row 1 keeps columns 3..5, row 2 all, row 3 none.
  std::vector<rowextent> extents = {{0, -1}, {3, 5}, {1, 7}, {0, -1}};
  for (bool weighted : {false, true}) {
    SCOPED_TRACE(weighted ? "weighted" : "unweighted");
    Model(7, 3, 1000.5f, 2000.0f, 25.0f, kNodata);
    model.SetExtents(&extents);
    Matrix<float> weights = model.matrix(1, 3, 1, 7);
    Matrix<float> grid = model.matrix(1, 3, 1, 7);
    Matrix<double> doubles = model.DoubleMatrix(1, 3, 1, 7);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 7; ++c) {
        // Quarters are exact in a float, so the double matrix holds exactly the same numbers,
        // 24.25 in row 2, column 4 for one, and the two written files can be compared byte for
        // byte.
        grid[r][c] = static_cast<float>(r * 10 + c) + 0.25f;
        doubles[r][c] = grid[r][c];
        weights[r][c] = 0.5f + 0.1f * static_cast<float>(c);
      }
    }
    // Null stands for no weights, which the expected statistics below treat as a weight of 1 for
    // each cell.
    model.SetWeights(weighted ? weights.rows() : nullptr);

    // The file laid out here: the valid cells' weighted statistics, nodata outside the extents.
    std::vector<float> rows;
    // Unweighted, the ten cells kept are 13.25 to 15.25 in row 1 and 21.25 to 27.25 in row 2:
    // count 10, sum 212.5, mean 21.25. Weighted, column c counts 0.5 + 0.1 c, and the weights add
    // up to 9.
    double weightSum = 0, sum = 0;
    float minimum = 1e30f, maximum = -1e30f;
    std::vector<std::pair<double, double>> valid;
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 7; ++c) {
        const bool inside = c >= extents[r].first && c <= extents[r].last;
        rows.push_back(inside ? grid[r][c] : kNodata);
        if (!inside) continue;
        const double w = weighted ? weights[r][c] : 1.0;
        valid.emplace_back(grid[r][c], w);
        weightSum += w;
        sum += grid[r][c] * w;
        minimum = std::min(minimum, grid[r][c]);
        maximum = std::max(maximum, grid[r][c]);
      }
    }
    const double mean = sum / weightSum;
    double squares = 0;
    for (auto [value, w] : valid) squares += w * (value - mean) * (value - mean);
    // The divisor is the sum of the weights less 1. Without weights the squares add up to 240, so
    // the deviation is the root of 240 / 9, about 5.16.
    const float deviation = static_cast<float>(std::sqrt(squares / (weightSum - 1)));
    const std::string expected =
        LittleEndian({7, 3, 1000.5f, 2000.0f, 25.0f, kNodata, static_cast<float>(weightSum),
                      minimum, maximum, static_cast<float>(sum),
                      static_cast<float>(sum) / static_cast<float>(weightSum)}) +
        LittleEndian({deviation}) + LittleEndian(rows);

    const std::string floatPath = dir.File("grid.bin");
    const std::string doublePath = dir.File("double.bin");
    model.WriteGrid(floatPath, grid.rows());
    model.WriteDoubleGrid(doublePath, doubles.rows());
    const std::string written = ReadFile(floatPath);
    ASSERT_EQ(written.size(), expected.size());
    // The deviation is the twelfth header value, bytes 44 to 47. Its last bits depend on the order
    // of summation, so it is left out of the two byte comparisons and checked on its own with a
    // relative tolerance.
    EXPECT_EQ(written.substr(0, 44), expected.substr(0, 44));
    EXPECT_EQ(written.substr(48), expected.substr(48));
    EXPECT_NEAR(FloatsOf(written)[11], deviation, 1e-5 * deviation);
    EXPECT_EQ(ReadFile(doublePath), written);

    // The blanking happened in memory too, for both grids.
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 7; ++c) {
        EXPECT_EQ(grid[r][c], rows[(r - 1) * 7 + (c - 1)]) << r << "," << c;
        EXPECT_EQ(doubles[r][c], rows[(r - 1) * 7 + (c - 1)]) << r << "," << c;
      }
    }
    Matrix<float> back;
    ASSERT_EQ(Read(floatPath, back), 0) << out.str();
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 7; ++c) EXPECT_EQ(back[r][c], grid[r][c]) << r << "," << c;
    }
  }
}

// The reference files are written first, under names that did not exist before; the same grid and
// stack then go over files of various lengths, and the results must equal the references byte for
// byte.
TEST_F(GridFilesTest, AGridWrittenOverAnOlderFileLeavesNothingOfIt) {
  // The file is cut to the grid's size and overwritten, not emptied first: whatever it held,
  // longer, shorter or as long, it ends as a fresh write of the grid and of the stack.
  Model(3, 2, 10, 20, 5, kNodata);
  Matrix<float> grid = model.matrix(1, 2, 1, 3);
  LayerStack stack = model.Matrix3D(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      grid[r][c] = static_cast<float>(10 * r + c);
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = static_cast<float>(100 * r + 10 * c + l);
    }
  }
  model.WriteGrid(dir.File("fresh.bin"), grid.rows());
  model.WriteStackGrid(dir.File("fresh_stack.bin"), stack.data(), 2);
  const std::string fresh = ReadFile(dir.File("fresh.bin"));
  const std::string freshStack = ReadFile(dir.File("fresh_stack.bin"));
  // The grid file has 48 + 2 x 3 x 4 = 72 bytes, the stack file 48 + 2 x 3 x 3 x 4 = 120. The
  // lengths tried are therefore 0, 5, 72, 120 and 4216, which lie below, at and above both sizes.
  for (const std::size_t before : {std::size_t{0}, std::size_t{5}, fresh.size(), freshStack.size(),
                                   freshStack.size() + 4096}) {
    SCOPED_TRACE(before);
    // The old content is not zero, because leftover zero bytes could pass for header values that
    // are 0 anyway.
    model.WriteGrid(dir.Write("over.bin", std::string(before, '\x7f')), grid.rows());
    EXPECT_EQ(ReadFile(dir.File("over.bin")), fresh);
    model.WriteStackGrid(dir.Write("over_stack.bin", std::string(before, '\x7f')), stack.data(),
                         2);
    EXPECT_EQ(ReadFile(dir.File("over_stack.bin")), freshStack);
  }
}

// Feeds values straight into the statistics, without a file or a geometry, so the rules for few,
// light or no values can be checked one at a time.
TEST_F(GridFilesTest, HeaderStatistics) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, float>> values;  // value, weight
    float count, minimum, maximum, sum, mean, deviation;
  };
  // The weighted sum of squares less the squared sum over the weights, divided by the weights less
  // 1: 0.8 x 276 = 220.8, less 25.6 x 25.6 / 3.2 = 204.8, leaves 16; 16 / 2.2 gives a deviation of
  // about 2.697.
  const double sd4 = std::sqrt((0.8 * (25 + 49 + 81 + 121) - 25.6 * 25.6 / 3.2) / 2.2);
  // The deviation is nodata for weight sums of 0, 1, 1.5 and 2 and a number for 3 and 3.2. With
  // nothing counted the mean is nodata too, while minimum, maximum and sum are 0.
  const std::vector<Case> cases = {
      {"1 2 3", {{1, 1}, {2, 1}, {3, 1}}, 3, 1, 3, 6, 2, 1},
      {"two valid", {{1, 1}, {2, 1}}, 2, 1, 2, 3, 1.5f, -9999},
      {"none", {}, 0, 0, 0, 0, -9999, -9999},
      {"nodata+1 out, nodata+1.5 in", {{-9998, 1}, {-9997.5, 1}}, 1, -9997.5f, -9997.5f,
       -9997.5f, -9997.5f, -9999},
      // Minimum and maximum start at the first counted value whatever the weights.
      {"weights 0.8", {{5, 0.8f}, {7, 0.8f}, {9, 0.8f}, {11, 0.8f}}, 3.2f, 5, 11, 25.6f, 8,
       static_cast<float>(sd4)},
      {"negative, weights 0.5", {{-5, 0.5f}, {-3, 0.5f}, {-4, 0.5f}}, 1.5f, -5, -3, -6, -4,
       -9999},
  };
  for (const Case& c : cases) {
    // The sums live in the model from one call to the next, so each case has to start with a reset
    // or it would include the values of the case before.
    model.ResetGridStatistics(kNodata);
    for (auto [value, weight] : c.values) model.AddGridStatistic(value, weight);
    float count, minimum, maximum, sum, mean, deviation;
    model.GridStatistics(count, minimum, maximum, sum, mean, deviation);
    EXPECT_FLOAT_EQ(count, c.count) << c.what;
    EXPECT_FLOAT_EQ(minimum, c.minimum) << c.what;
    EXPECT_FLOAT_EQ(maximum, c.maximum) << c.what;
    EXPECT_FLOAT_EQ(sum, c.sum) << c.what;
    EXPECT_FLOAT_EQ(mean, c.mean) << c.what;
    EXPECT_NEAR(deviation, c.deviation, 1e-5) << c.what;
  }
  // 23 equal values whose variance comes out just below 0 by rounding: no negative deviation.
  model.ResetGridStatistics(kNodata);
  for (int i = 0; i < 23; ++i) model.AddGridStatistic(0.1f, 1.0f);
  float count, minimum, maximum, sum, mean, deviation;
  model.GridStatistics(count, minimum, maximum, sum, mean, deviation);
  // This also rules out the root of a negative variance: that would be NaN, which equals nothing.
  EXPECT_EQ(deviation, 0.0f);
}

// Columns, rows and corners are compared after rounding down, the cell size as it stands, and the
// file's nodata value may lie below the model's but not above. So a corner of 1000.7 fits the
// model's 1000.2, as both give 1000, while 499.5 gives 499 and does not fit 500.
TEST_F(GridFilesTest, MeasuresCheck) {
  struct Case {
    const char* what;
    std::vector<float> header;
    std::string ascii;  // a text file instead of a binary one
    int code;
  };
  // NaN and 1e30 have no int value, and converting them to int is undefined in C++. These two
  // cases require a plain refusal with code 24.
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"same", {4, 3, 1000.2f, 500, 25, -9999}, "", 0},
      {"corner fractions round down", {4, 3, 1000.7f, 500.9f, 25, -9999}, "", 0},
      {"column count rounds down", {4.5f, 3.7f, 1000, 500, 25, -9999}, "", 0},
      {"x corner", {4, 3, 1001, 500, 25, -9999}, "", 24},
      {"y corner", {4, 3, 1000, 499.5f, 25, -9999}, "", 24},
      {"columns", {5, 3, 1000, 500, 25, -9999}, "", 24},
      {"rows", {4, 2, 1000, 500, 25, -9999}, "", 24},
      {"cell size", {4, 3, 1000, 500, 25.001f, -9999}, "", 24},
      {"file nodata greater", {4, 3, 1000, 500, 25, -9998}, "", 24},
      {"file nodata smaller", {4, 3, 1000, 500, 25, -10000}, "", 0},
      {"absurd column count", {1e30f, 3, 1000, 500, 25, -9999}, "", 24},
      {"column count not a number", {nan, 3, 1000, 500, 25, -9999}, "", 24},
      {"ascii", {},
       "ncols 4\nnrows 3\nxllcorner 1000.4\nyllcorner 500\ncellsize 25\nNODATA_value -9999\n", 0},
      {"capital NCOLS is read as binary", {},
       "NCOLS 4\nNROWS 3\nXLLCORNER 1000\nYLLCORNER 500\nCELLSIZE 25\nNODATA_VALUE -9999\n", 24},
  };
  Model(4, 3, 1000.2f, 500, 25, kNodata);
  for (const Case& c : cases) {
    std::string path;
    if (c.ascii.empty()) {
      path = BinaryGrid("case.grd", c.header, std::vector<float>(12, 1.0f));
    } else {
      path = dir.Write("case.asc", c.ascii + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    }
    Matrix<float> grid;
    out.str("");
    EXPECT_EQ(Read(path, grid), c.code) << c.what << "\n" << out.str();
    EXPECT_EQ(grid.empty(), c.code != 0) << c.what;  // a refused file allocates nothing
    if (c.code == 0) {
      // The last cell shows that the rows were read to their end, and from the right kind of file:
      // 1 in the binary one, 12 in the text.
      EXPECT_EQ(grid[3][4], c.ascii.empty() ? 1.0f : 12.0f) << c.what;
    }
  }
  // The report of a refusal.
  const std::string path = BinaryGrid("far/away/a_rather_long_folder_name/cellsize.grd",
                                      {4, 3, 1000.7f, 500, 25.001f, -9999}, {});
  Matrix<float> grid;
  out.str("");
  // This file has a header and no rows at all. Code 24 instead of 22 shows that the measures are
  // judged before the rows are read.
  ASSERT_EQ(Read(path, grid), 24);
  // The report shortens the path to its last 35 characters. The name below the temporary folder
  // alone has 47, so the cut is certain to fall inside the path.
  const std::string tail = path.substr(path.size() - 35);
  // The table shows the model's corner in full, 1000.2, and the file's rounded down, 1000.7 as
  // 1000. The closing line names the cell size alone, since the rounded corners agree.
  EXPECT_EQ(out.str(), path + " has not the specified grid measures (in snow_model)!\n"
                           "zones/catchment.grd " + tail + "\n"
                           "ncols 4 4\nnrows 3 3\nxllcorner 1000.2 1000\nyllcorner 500 500\n"
                           "cellsize 25 25.001\nNODATA_value -9999 -9999\n"
                           "the file's cellsize 25.001 differs from the model grid's 25\n");
  // Corners in full, each measure that refuses the file named once.
  struct Refusal {
    const char* what;
    std::vector<float> header;
    std::string table;  // the lines after the two file names
  };
  const Refusal refusals[] = {
      {"an origin 5 m off",
       {4, 3, 600005, 5160000, 25, -9999},
       "ncols 4 4\nnrows 3 3\nxllcorner 600000 600005\nyllcorner 5160000 5160000\n"
       "cellsize 25 25\nNODATA_value -9999 -9999\n"
       "the file's xllcorner 600005 differs from the model grid's 600000 (both rounded down)\n"},
      {"one column more and a nodata value above the model's",
       {5, 3, 600000.5f, 5160000, 25, -9998},
       "ncols 4 5\nnrows 3 3\nxllcorner 600000 600000\nyllcorner 5160000 5160000\n"
       "cellsize 25 25\nNODATA_value -9999 -9998\n"
       "the file's ncols 5 differs from the model grid's 4\n"
       "the file's NODATA_value -9998 is above the model grid's -9999\n"},
  };
  // Corners of this size test the number format: a stream's default six digits would turn 5160000
  // into 5.16e+06, and an origin a few metres off could not be seen in the table.
  Model(4, 3, 600000, 5160000, 25, kNodata);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const std::string refused = BinaryGrid("refused.grd", r.header, {});
    out.str("");
    ASSERT_EQ(Read(refused, grid), 24);
    EXPECT_EQ(out.str(), refused + " has not the specified grid measures (in snow_model)!\n"
                             "zones/catchment.grd " + refused.substr(refused.size() - 35) +
                             "\n" + r.table);
  }
}

// Whatever goes wrong after the file has been opened, in the header, in the rows or for want of a
// matrix, ends in code 22; the message tells which it was and, for a bad value, where.
TEST_F(GridFilesTest, UnreadableFilesGiveCode22) {
  Model(4, 3, 0, 0, 10, kNodata);
  const float kInf = std::numeric_limits<float>::infinity();
  const std::vector<float> header = {4, 3, 0, 0, 10, -9999};
  struct Case {
    const char* what;
    std::string content;
    std::string before, after;  // the message around the path
  };
  const std::string binaryHeader = LittleEndian({4, 3, 0, 0, 10, -9999, 0, 0, 0, 0, 0, 0});
  const std::string asciiHeader = "ncols 4\nnrows 3\nxll 0\nyll 0\ncellsize 10\nnodata -9999\n";
  // Rows and columns in the messages count from 1. In a grid of four columns the value at index 7
  // is in row 7 / 4 + 1 = 2, column 7 % 4 + 1 = 4, so -inf is reported there and the inf at index
  // 8, in row 3, is not.
  const std::vector<Case> cases = {
      {"empty file", "", "error reading ", "\n"},
      {"short header", binaryHeader.substr(0, 40), "error reading ", "\n"},
      {"short rows", binaryHeader + LittleEndian(std::vector<float>(11, 1.0f)),
       "error reading grid ", "\n"},
      {"short ascii header", "ncols 4\nnrows 3\nxll 0\n", "error reading ", " \n"},
      {"bad ascii value", asciiHeader + "1 2 3 4\n5 6 x 8\n9 10 11 12\n", "error reading grid ",
       " in ASCII-Format in row 2, col 3\n"},
      {"ascii ends early", asciiHeader + "1 2 3 4\n5 6 7 8\n9 10\n", "error reading grid ",
       " in ASCII-Format in row 3, col 3\n"},
      // The first value that is not finite, row by row, even when the file ends later.
      {"infinite rows", binaryHeader + LittleEndian({1, 1, 1, 1, 1, 1, 1, -kInf, kInf, 1, 1, 1}),
       "error reading grid ", ": value -inf in row 2, col 4 is not a finite number\n"},
      {"infinite, then short rows", binaryHeader + LittleEndian({1, 1, 1, 1, 1, kInf, 1, 1, 1}),
       "error reading grid ", ": value inf in row 2, col 2 is not a finite number\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("bad.grd", c.content);
    Matrix<float> grid;
    out.str("");
    EXPECT_EQ(Read(path, grid), 22) << c.what;
    EXPECT_EQ(out.str(), c.before + path + c.after) << c.what;
  }
  // A folder opens but cannot be read.
  Matrix<float> grid;
  EXPECT_EQ(Read(dir.path().string(), grid), 22);

  // No matrix to read into.
  const std::string path = BinaryGrid("good.grd", header, std::vector<float>(12, 1.0f));
  const std::string message =
      "error reading grid " + path + " no memory allocated (pointer given to function is NULL)";
  // The fourth argument is false here, so the reader may not allocate. An empty matrix, one with
  // two rows for the model's three, and a null row pointer all have to give the same message.
  for (int variant = 0; variant < 3; ++variant) {
    out.str("");
    Matrix<float> empty;
    Matrix<float> tooSmall = model.matrix(1, 2, 1, 4);
    try {
      if (variant == 0) model.ReadGridFile(path, empty, 0, false, false);
      if (variant == 1) model.ReadGridFile(path, tooSmall, 0, false, false);
      if (variant == 2) model.ReadGridFile(path, static_cast<float**>(nullptr), 0, false);
      ADD_FAILURE() << variant;
    } catch (int code) {
      EXPECT_EQ(code, 22);
    }
    EXPECT_EQ(out.str(), message) << variant;
  }
}

// Rows read by a team, each from its own place in the file: the message names the first row
// that is not finite before the file ends, and the rows after a short one count as unread,
// whatever the team.
TEST_F(GridFilesTest, RowsReadByATeamReportTheFirstFaultAsReadInOrder) {
  constexpr int kColumns = 40;
  constexpr int kRows = 60;
  Model(kColumns, kRows, 0, 0, 10, kNodata);
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<int> infiniteRows;
    int fullRows;  // the file ends after them (with half a row more where fewer than kRows)
    std::string after;
  };
  const std::vector<Case> cases = {
      {"two rows not finite", {51, 17}, kRows,
       ": value inf in row 17, col 3 is not a finite number\n"},
      {"not finite beyond the end", {55}, 30, "\n"},
      {"not finite, then the end", {29, 45}, 30,
       ": value inf in row 29, col 3 is not a finite number\n"},
  };
  // The setting is global, so it goes back to kParallelCells after the loop. The checks in between
  // are EXPECT and not ASSERT, because an ASSERT would return from the test before that line.
  parallelCells = 0;
  for (const Case& c : cases) {
    std::vector<float> values(static_cast<std::size_t>(kColumns) * kRows, 1.5f);
    // The + 2 puts the value into column 3, the column the messages name: row 17 has it at index
    // 16 x 40 + 2 = 642.
    for (int row : c.infiniteRows) values[static_cast<std::size_t>(row - 1) * kColumns + 2] = kInf;
    if (c.fullRows < kRows) {
      // With 30 full rows the file ends after 30 x 40 + 20 = 1220 values, in the middle of row 31.
      // The infinities of rows 45 and 55 are cut off with the rest, so no message may name them.
      values.resize(static_cast<std::size_t>(c.fullRows) * kColumns + kColumns / 2);
    }
    const std::string path = BinaryGrid("rows.grd", {kColumns, kRows, 0, 0, 10, -9999}, values);
    testing::ExpectSameForEveryThreadSetting([&] {
      Matrix<float> grid;
      out.str("");
      const int code = Read(path, grid);
      EXPECT_EQ(code, 22) << c.what;
      EXPECT_EQ(out.str(), "error reading grid " + path + c.after) << c.what;
      std::vector<float> read;
      testing::AppendGrid(read, grid.rows(), kRows, kColumns);
      // Returning the cells has the helper compare the matrix a refused read leaves behind,
      // besides the code and the message checked above.
      return read;
    });
  }
  parallelCells = kParallelCells;
}

// A state grid holds what the state can be within its domain: one value set into cell (2, 3),
// the rest 0.5; outside the domain (cell (1, 1)) and nodata cells anything goes.
TEST_F(GridFilesTest, StateGridRange) {
  Model(4, 3, 0, 0, 10, kNodata, {{0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}});
  // An infinite bound leaves that side open: 1e30 passes with no upper bound, -15.5 with no lower
  // one.
  const float open = std::numeric_limits<float>::infinity();
  struct Case {
    float low, high, value;
    std::string message;  // empty: accepted
  };
  // Both bounds belong to the range, so 0 and 1 pass. The value -9999 passes as nodata although it
  // is below 0, while -500 is refused.
  const Case cases[] = {
      {0, 1, 0, ""},
      {0, 1, 1, ""},
      {0, 1, kNodata, ""},
      {0, 1, 7, "value 7 in row 2, col 3 is above 1"},
      {0, 1, -0.25f, "value -0.25 in row 2, col 3 is below 0"},
      {0, open, 1e30f, ""},
      {0, open, -500, "value -500 in row 2, col 3 is below 0"},
      {-open, 1, -15.5f, ""},
      {-open, 1, 1.0001f, "value 1.0001 in row 2, col 3 is above 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Matrix<float> grid = model.matrix(1, 3, 1, 4);
    for (int r = 1; r <= 3; ++r) {
      for (int col = 1; col <= 4; ++col) grid[r][col] = 0.5f;
    }
    grid[1][1] = -1e30f;  // outside the domain
    grid[3][4] = 99;      // outside the domain
    grid[2][3] = c.value;
    out.str("");
    int code = 0;
    try {
      model.CheckGridRange("state.grd", grid.rows(), c.low, c.high);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.message.empty() ? 0 : 22);
    EXPECT_EQ(out.str(), c.message.empty() ? "" : "error reading grid state.grd: " + c.message + "\n");
  }
}

TEST_F(GridFilesTest, MissingFileIsRetriedFiveTimes) {
  Model(4, 3, 0, 0, 10, kNodata);
  const std::string path = dir.File("missing.grd");
  Matrix<float> grid;
  EXPECT_EQ(Read(path, grid), 21);
  std::string expected;
  // One line and one pause for each retry, with the count going down from 5 to 1; the text of the
  // system error comes only once, after the last attempt.
  for (int left = 5; left >= 1; --left) {
    expected += "error opening " + path + ". Will try again in 200ms... (retriesleft = " +
                std::to_string(left) + ")\n";
  }
  expected += "still error opening " + path + " - no retry.\nNo such file or directory\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(model.pauses, 5);
}

TEST_F(GridFilesTest, HolesAreFilledInsideTheDomain) {
  // Column 4 lies outside the domain.
  Model(4, 3, 0, 0, 10, kNodata, {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}});
  const std::vector<float> values = {1, 5, 3, 7,  //
                                     4, -9999, 6, 8,  //
                                     7, 8, 9, 9};
  const std::string path = BinaryGrid("hole.grd", {4, 3, 0, 0, 10, -9999}, values);
  Matrix<float> grid;
  // The last argument is true here and nowhere else in these tests, which brings the two progress
  // lines into the output.
  model.ReadGridFile(path, grid, 1, true, true);
  EXPECT_EQ(out.str(), "reading " + path + " for snow_model...\n... " + path +
                           " checking nodata values and replace\n");
  // Filled from the cell above; the valid cells outside the domain are blanked.
  const std::vector<float> expected = {1, 5, 3, -9999, 4, 5, 6, -9999, 7, 8, 9, -9999};
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(grid[r][c], expected[(r - 1) * 4 + c - 1]);
  }
  // The log names the row as y and the column as x, both from 1, and closes the read with the
  // number of cells replaced and an empty line.
  EXPECT_EQ(ReadFile("modell.log"), "y: 2 x: 2  in " + path +
                                        " -9999.000000 replaced by 5.000000!\n"
                                        "in " + path + ": 1 nodata values replaced!\n\n");

  // With a smaller file nodata its cells only become the model's nodata: no hole, no blanking.
  std::vector<float> other = values;
  other[5] = -10000;
  const std::string normalised = BinaryGrid("other.grd", {4, 3, 0, 0, 10, -10000}, other);
  // Index 5 is row 2, column 2. Its -10000 becomes the model's -9999 and is not filled, and the 7,
  // 8 and 9 in column 4 stay although they lie outside the domain.
  model.ReadGridFile(normalised, grid, 1, true, false);
  other[5] = -9999;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(grid[r][c], other[(r - 1) * 4 + c - 1]);
  }
  EXPECT_EQ(SplitLines(ReadFile("modell.log")).size(), 3u);  // nothing appended

  // Without filling the file's values stay as they are.
  model.ReadGridFile(normalised, grid, 0, true, false);
  // The change to the model's nodata value belongs to the filling. A caller that passes 0 has to
  // expect the file's own nodata value in the matrix.
  EXPECT_EQ(grid[2][2], -10000.0f);
}

// With one hole and one or two sources per case, the value that ends up in the hole shows which
// cell the search met first.
TEST_F(GridFilesTest, HoleSearchWidensDownwardsAndStopsAtRadiusTen) {
  // Only the centre of a 5 x 5 grid belongs to the domain; sources lie outside it.
  std::vector<std::vector<int>> centre(5, std::vector<int>(5, 0));
  // Counted from 0; in the matrix this is cell (3, 3), the one checked below.
  centre[2][2] = 1;
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> sources;  // cell index (row-major, 0-based), value
    float filled;
  };
  // An index becomes a cell by row = index / 5 + 1 and column = index % 5 + 1: 7 is (2, 3) just
  // above the hole, 18 is (4, 4), and 0 is the corner (1, 1), two steps away.
  const std::vector<Case> cases = {
      {"straight above", {{7, 3}}, 3},
      // radius 1 reaches (4,4) on its last row before radius 2 reaches (2,4)
      {"below right before above right", {{8, 7}, {18, 9}}, 9},
      {"left before right in a row", {{11, 4}, {13, 6}}, 4},
      {"far corner", {{0, 2}}, 2},
  };
  for (const Case& c : cases) {
    Model(5, 5, 0, 0, 10, kNodata, centre);
    std::vector<float> values(25, kNodata);
    for (auto [cell, value] : c.sources) values[cell] = value;
    const std::string path = BinaryGrid("search.grd", {5, 5, 0, 0, 10, -9999}, values);
    Matrix<float> grid;
    ASSERT_EQ(Read(path, grid, 1), 0) << c.what;
    EXPECT_EQ(grid[3][3], c.filled) << c.what;
  }
  // The log is appended to, and the cases above leave their own lines about replaced values in it.
  // The last check of this test, that there is no such line, needs a new log.
  std::remove("modell.log");

  // No valid cell within radius 10.
  Model(12, 12, 0, 0, 10, kNodata);
  std::vector<float> values(144, kNodata);
  values[0] = 1;  // the only source, in the top left corner
  const std::string path = BinaryGrid("big.grd", {12, 12, 0, 0, 10, -9999}, values);
  Matrix<float> grid;
  out.str("");
  EXPECT_EQ(Read(path, grid, 1), 25);
  // A hole at (row, col) reaches (1,1) from radius row + col - 2 on: (1,11) is filled at
  // radius 10, (1,12) is the first hole that finds nothing.
  EXPECT_EQ(out.str(), "In " + path + " is a too big hole at x/y = 12/1\n!\n");
  const std::string log = ReadFile("modell.log");
  EXPECT_NE(log.find("y: 1 x: 11  in " + path + " -9999.000000 replaced by 1.000000!\n"),
            std::string::npos);
  // The refusal goes to the log as well as to the output, and it is the last thing there: the line
  // that counts the replaced values is written only when the filling has come to its end.
  EXPECT_EQ(log.substr(log.size() - out.str().size()), out.str());
  EXPECT_EQ(log.find("nodata values replaced"), std::string::npos);
}

// Rows run on a team: the filled grid and the log are the same for any team, holes in runs
// (a fill is never taken from another hole's fill) and valid cells outside the domain blanked.
TEST_F(GridFilesTest, HolesAreFilledAlikeForAnyTeam) {
  constexpr int kColumns = 37;
  constexpr int kRows = 29;
  std::vector<std::vector<int>> domain(kRows, std::vector<int>(kColumns, 1));
  for (int r = 0; r < kRows; ++r) {
    // Cells outside the domain are scattered over the grid, about one in 23, so that holes and
    // sources fall on both sides of its border.
    for (int c = 0; c < kColumns; ++c) domain[r][c] = (r * 5 + c * 3) % 23 == 0 ? 0 : 1;
  }
  Model(kColumns, kRows, 0, 0, 10, kNodata, domain);
  std::vector<float> values(kColumns * kRows);
  int holes = 0;
  for (int k = 0; k < kColumns * kRows; ++k) {
    // The first two conditions make pairs of holes side by side, the third adds single ones. In a
    // pair, the hole next door must not serve as a source once it has been filled.
    const bool hole = k % 13 == 0 || k % 13 == 1 || k % 31 == 4;
    // Neighbours in a row get different values, so a fill taken from another source would change
    // the result.
    values[k] = hole ? kNodata : static_cast<float>(k % 17) + 0.25f;
    // Only holes inside the domain are counted, since those outside are neither filled nor logged;
    // the sum is needed for the length of the log below.
    holes += hole && domain[k / kColumns][k % kColumns] == 1 ? 1 : 0;
  }
  const std::string path = BinaryGrid("holes.grd", {kColumns, kRows, 0, 0, 10, -9999}, values);
  std::vector<std::string> logs;
  auto fill = [&] {
    // Each run needs a log of its own. In an appended one the later texts would contain the
    // earlier ones and could not be equal.
    std::remove("modell.log");
    Matrix<float> grid;
    EXPECT_EQ(Read(path, grid, 1), 0);
    logs.push_back(ReadFile("modell.log"));
    std::vector<float> filled;
    testing::AppendGrid(filled, grid.rows(), kRows, kColumns);
    return filled;
  };
  parallelCells = 0;
  testing::ExpectSameForEveryThreadSetting(fill);
  parallelCells = kParallelCells;
  for (const std::string& log : logs) EXPECT_EQ(log, logs[0]);
  // One line for each hole filled, then the line with their number and the empty line that ends
  // the read.
  EXPECT_EQ(SplitLines(logs[0]).size(), static_cast<std::size_t>(holes) + 2);
  // One more run, now with the usual setting of parallelCells; its cells are held against the
  // input one by one.
  const std::vector<float> filled = fill();
  for (int k = 0; k < kColumns * kRows; ++k) {
    const bool inside = domain[k / kColumns][k % kColumns] == 1;
    if (!inside) {
      EXPECT_EQ(filled[k], kNodata) << k;
    } else if (values[k] != kNodata) {
      EXPECT_EQ(filled[k], values[k]) << k;
    } else {
      EXPECT_NE(filled[k], kNodata) << k;
    }
  }
}

TEST_F(GridFilesTest, AsciiGridIsReadRowByRow) {
  Model(3, 2, 100, 200, 5, kNodata);
  const std::string path = dir.Write(
      "small.asc",
      "ncols         3\nnrows 2\nxllcorner 100.0\nyllcorner 200.5\ncellsize 5\n"
      "NODATA_value -9999\n  1.5 -2e1 3\n\t4\n5 -9999\n");
  Matrix<float> grid;
  // Values may be parted by any white space, and line ends do not mark rows: the second row is
  // made of the 4 on one line and the 5 and -9999 on the next. The corner 200.5 fits the model's
  // 200 by rounding down.
  ASSERT_EQ(Read(path, grid), 0) << out.str();
  const float expected[2][3] = {{1.5f, -20.0f, 3.0f}, {4.0f, 5.0f, kNodata}};
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid[r][c], expected[r - 1][c - 1]);
  }
}

// GDAL's XYZ export lists the cell centres row by row from the top, like the rows of the grid:
// every centre and value must match.
void ExpectCellsOfXyz(const std::string& xyz, const Matrix<float>& grid, int columns, int rows,
                      double xll, double yll, double cellSize) {
  std::ifstream in(xyz);
  double x, y, z;
  int cell = 0;
  while (in >> x >> y >> z) {
    // Cells are numbered from 0 along the rows: with six columns, cell 7 is row 2, column 2.
    const int r = cell / columns + 1, c = cell % columns + 1;
    EXPECT_DOUBLE_EQ(x, xll + (c - 0.5) * cellSize);
    // Rows count from the top but yll is the lower edge, hence rows - r. With four rows of 100
    // from 5400000 up, the centres of row 1 lie at 5400350.
    EXPECT_DOUBLE_EQ(y, yll + (rows - r + 0.5) * cellSize);
    EXPECT_EQ(grid[r][c], static_cast<float>(z)) << r << "," << c;
    ++cell;
  }
  // The loop also ends on a file that is missing, cut short or not a list of numbers; without this
  // count such a file would pass with nothing compared.
  EXPECT_EQ(cell, columns * rows);
}

TEST_F(GridFilesTest, AsciiReaderAgreesWithGdal) {
  if (std::system("gdal_translate --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gdal_translate is not installed";
  }
  const int columns = 6, rows = 4;
  Model(columns, rows, 3500000, 5400000, 100, kNodata);
  std::ostringstream text;
  text << "ncols " << columns << "\nnrows " << rows
       << "\nxllcorner 3500000\nyllcorner 5400000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      // Puts one nodata cell into each row, at (1, 3), (2, 5), (3, 1) and (4, 6). The grid is read
      // without filling, so they must come back as -9999, just as GDAL lists them.
      const bool hole = (r * c) % 7 == 3;
      text << (hole ? std::string("-9999") : std::to_string(r * 100 + c) + "." +
                                                  std::to_string((r * 37 + c * 11) % 1000))
           << (c < columns ? " " : "\n");
    }
  }
  const std::string path = dir.Write("dem.asc", text.str());
  const std::string xyz = dir.File("dem.xyz");
  const std::string command =
      "gdal_translate -q -of XYZ '" + path + "' '" + xyz + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  Matrix<float> grid;
  ASSERT_EQ(Read(path, grid), 0) << out.str();
  ExpectCellsOfXyz(xyz, grid, columns, rows, 3500000, 5400000, 100);
}

// The header sidecar of examples/envi_header.py lets GDAL (and so QGIS) read a written grid:
// size, corner, cell size, nodata and every cell value.
TEST_F(GridFilesTest, WrittenGridOpensInGdalThroughItsEnviHeader) {
  if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0 ||
      std::system("command -v gdal_translate > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GDAL (gdalinfo, gdal_translate) is not installed";
  }
  if (std::system("test -x /usr/bin/python3") != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const int columns = 5, rows = 3;
  Model(columns, rows, 600000, 5200000, 250, kNodata);
  Matrix<float> grid = model.matrix(1, rows, 1, columns);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) grid[r][c] = r == 3 && c == 2 ? kNodata : r * 10.25f + c;
  }
  const std::string path = dir.File("temperature_0101.mit");
  model.WriteGrid(path, grid.rows());
  const std::string header = "/usr/bin/python3 '" + std::string(QUELLIX_SOURCE_DIR) +
                             "/examples/envi_header.py' '" + path + "'";
  ASSERT_EQ(std::system(header.c_str()), 0);

  const std::string info = dir.File("info.txt");
  ASSERT_EQ(std::system(("gdalinfo '" + path + "' > '" + info + "' 2>&1").c_str()), 0);
  const std::string text = ReadFile(info);
  // GDAL gives the upper left corner, the grid header the lower left: 5200000 + 3 x 250 = 5200750.
  // The pixel height is negative because the rows run downwards.
  for (const char* expected : {"Driver: ENVI/", "Size is 5, 3",
                               "Origin = (600000.000000000000000,5200750.000000000000000)",
                               "Pixel Size = (250.000000000000000,-250.000000000000000)",
                               "NoData Value=-9999"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  const std::string xyz = dir.File("grid.xyz");
  ASSERT_EQ(std::system(("gdal_translate -q -of XYZ '" + path + "' '" + xyz + "' > /dev/null 2>&1")
                            .c_str()),
            0);
  ExpectCellsOfXyz(xyz, grid, columns, rows, 600000, 5200000, 250);
}

// In a stack file the layers of a cell lie next to each other, then come the columns, then the
// rows. The last header value is the highest layer index, so 2 means three layers, 0 to 2.
TEST_F(GridFilesTest, StackGridLayoutAndReadBack) {
  Model(3, 2, 10, 20, 5, kNodata);
  LayerStack stack = model.Matrix3D(1, 2, 1, 3, 2);
  std::vector<float> values;
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      for (int l = 0; l <= 2; ++l) {
        // Row, column and layer are the digits of the value, 231 for row 2, column 3, layer 1, so
        // two indices exchanged anywhere would show.
        stack[r][c][l] = static_cast<float>(100 * r + 10 * c + l);
        values.push_back(stack[r][c][l]);
      }
    }
  }
  const std::string path = dir.File("stack.bin");
  model.WriteStackGrid(path, stack.data(), 2);
  const std::string written = ReadFile(path);
  EXPECT_EQ(written, LittleEndian({3, 2, 10, 20, 5, kNodata, 0, 0, 0, 0, 0, 2}) +
                         LittleEndian(values));

  LayerStack back;
  EXPECT_EQ(model.ReadStackGrid(path, back), 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      for (int l = 0; l <= 2; ++l) EXPECT_EQ(back[r][c][l], stack[r][c][l]);
    }
  }
  // A cut file or an absurd layer count is refused before the stack is allocated.
  struct Case {
    const char* what;
    std::string content;
    int code;
  };
  // A billion layers for six cells would take some 24 GB, so that count has to be checked against
  // the file first. The corner is stricter here than for a plain grid: 10.5 is refused against 10,
  // though both round down to 10.
  const std::vector<Case> cases = {
      {"cut", written.substr(0, written.size() - 4), 22},
      {"layer count", LittleEndian({3, 2, 10, 20, 5, kNodata, 0, 0, 0, 0, 0, 1e9f}) +
                          LittleEndian(values), 22},
      {"half a layer", LittleEndian({3, 2, 10, 20, 5, kNodata, 0, 0, 0, 0, 0, 1.5f}) +
                           LittleEndian(values), 22},
      {"geometry", LittleEndian({3, 2, 10.5f, 20, 5, kNodata, 0, 0, 0, 0, 0, 2}) +
                       LittleEndian(values), 24},
  };
  for (const Case& c : cases) {
    LayerStack refused;
    try {
      model.ReadStackGrid(dir.Write("bad_stack.bin", c.content), refused);
      ADD_FAILURE() << c.what;
    } catch (int code) {
      EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_TRUE(refused.empty()) << c.what;
  }
}

TEST_F(GridFilesTest, WriterFailures) {
  Model(3, 2, 0, 0, 10, kNodata);
  Matrix<float> grid = model.matrix(1, 2, 1, 3);
  Matrix<double> doubles = model.DoubleMatrix(1, 2, 1, 3);
  LayerStack stack = model.Matrix3D(1, 2, 1, 3, 1);
  const std::string path = dir.File("no/such/folder/grid.bin");
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string message;
  };
  // All three writers throw 26 when the file cannot be opened, but only the plain grid's message
  // ends with a line break.
  const std::vector<Case> cases = {
      {"grid", [&] { model.WriteGrid(path, grid.rows()); },
       "error opening " + path + "\nNo such file or directory\n"},
      {"double grid", [&] { model.WriteDoubleGrid(path, doubles.rows()); },
       "error opening " + path + "\nNo such file or directory"},
      {"stack", [&] { model.WriteStackGrid(path, stack.data(), 1); },
       "error opening " + path + "\nNo such file or directory"},
  };
  for (const Case& c : cases) {
    out.str("");
    try {
      c.write();
      ADD_FAILURE() << c.what;
    } catch (int code) {
      EXPECT_EQ(code, 26) << c.what;
    }
    EXPECT_EQ(out.str(), c.message) << c.what;
  }
  // A full disk: the rows are lost when the seek to the statistics flushes them.
  if (std::ifstream("/dev/full").good()) {
    out.str("");
    try {
      model.WriteGrid("/dev/full", grid.rows());
      ADD_FAILURE() << "no failure on a full disk";
    } catch (int code) {
      // The device can be opened and fails only when data is written, hence 18 here and not the 26
      // of the cases above.
      EXPECT_EQ(code, 18);
    }
    EXPECT_EQ(out.str(), "write error /dev/full ! (18)\nNo space left on device\n");
  }
}

TEST_F(GridFilesTest, InterruptDispositionAroundReadsAndWrites) {
  Model(3, 2, 0, 0, 10, kNodata);
  Matrix<float> grid = model.matrix(1, 2, 1, 3);
  const std::string path = dir.File("grid.bin");
  SetInterruptHandler(&RunHandler);

  // A writer installs the run's handler afterwards.
  RestoreDefaultInterrupt();
  // The default action was in force before the write and the run's handler is afterwards: unlike a
  // reader, a writer does not put back what it found.
  model.WriteGrid(path, grid.rows());
  EXPECT_EQ(CurrentInterruptAction(), &RunHandler);

  // A reader puts back whatever was in force before it, with or without hole filling.
  for (int fill : {0, 1}) {
    // Neither disposition is the run's handler, so a reader that simply installed that one, as a
    // writer does, would be noticed.
    for (void (*before)(int) : {&OtherHandler, SIG_DFL}) {
      struct sigaction action {};
      action.sa_handler = before;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      Matrix<float> back;
      ASSERT_EQ(Read(path, back, fill), 0) << out.str();
      EXPECT_EQ(CurrentInterruptAction(), before) << fill;
    }
  }
  // Leaves neither RunHandler nor another disposition of this test to the tests that follow in the
  // same process.
  SetInterruptHandler(nullptr);
  RestoreDefaultInterrupt();
}

TEST_F(GridFilesTest, LogMessageAppendsATimeStampedLine) {
  dir.Write("modell.log", "earlier\n");
  model.LogMessage(0, "grid table full");
  const std::vector<std::string> lines = SplitLines(ReadFile("modell.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  // The time changes from run to run, so only its length is checked. It stands on a line of its
  // own, and the message follows on the next, after a colon.
  EXPECT_EQ(lines[1].size(), 24u);  // "Wed Jun 30 21:49:08 1993"
  EXPECT_EQ(lines[2], ": grid table full");
}

}  // namespace
}  // namespace quellix

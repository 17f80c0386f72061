/*
 * Checks that grids and statistics lines handed to a background output writer reach disk with the
 * bytes, messages and codes of a direct write. While an OutputWriterScope lives, its writer is the
 * active one, and the model's write calls and zonalstatistic's flushes go through it without
 * naming it. Each comparison first produces its reference with no scope open, then repeats the
 * same calls inside one. Wait() or the end of the scope has to come before a file is read back,
 * since a write call may return before its file is complete. Wait() is also where a failure found
 * by the writer is thrown as an int on the calling thread.
 */
#include "framework/run_files/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/statistics/zonalstatistic.h"
#include "tests/test_support.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::ThreadSettings;
using testing::ThreadSettingScope;

constexpr float kNodata = -9999.0f;

// Opens the row extents and cell weights of modelobject to the tests. Both setters store bare
// pointers, so the fixture keeps the vector and the matrix they point into.
class WritingModel : public modelobject {
 public:
  explicit WritingModel(std::ostream& out) : modelobject(out, "x.$$$") {}
  void SetExtents(std::vector<rowextent>* extents) { rowExtents = extents; }
  void SetWeights(float** weights) { weightGrid = weights; }
};

// A grid of 151 x 143 cells (more than a row loop needs for a team) whose rows keep only a
// stretch of columns that moves from row to row, with values of several magnitudes, a few
// nodata cells inside the extents and cell weights between 0.3 and 1.7.
class OutputWriterTest : public ::testing::Test {
 protected:
  static constexpr int kColumns = 151;
  static constexpr int kRows = 143;

  OutputWriterTest() : model(out) {
    model.SetGeometry(kColumns, kRows, 3500.25f, 1200.0f, 50.0f, kNodata);
    extents.resize(kRows + 1);
    // Rows count from 1, so entry 0 stays unused. Row 20 gets first = 1 + 20 % 17 = 4 and last =
    // 151 - 140 % 23 = 149; its columns 1 to 3, 150 and 151 lie outside.
    for (int r = 1; r <= kRows; ++r) extents[r] = {1 + r % 17, kColumns - (r * 7) % 23};
    model.SetExtents(&extents);
    weights = model.matrix(1, kRows, 1, kColumns);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        weights[r][c] = 0.3f + 1.4f * static_cast<float>((r * 31 + c * 17) % 97) / 96.0f;
      }
    }
  }

  // Fresh cell values of the given step (the grid is blanked by every write).
  void Fill(Matrix<float>& grid, Matrix<double>& doubles, int step) {
    grid = model.matrix(1, kRows, 1, kColumns);
    doubles = model.DoubleMatrix(1, kRows, 1, kColumns);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        // Row 11 and column 11 are nodata throughout, because their products divide by 11.
        // Elsewhere a step adds 0.001 * (1 + r % 5), 0.002 in row 1, so the files of two steps
        // differ and a mix-up shows.
        const double value = (r * c % 11 == 0) ? kNodata
                                                : 0.001 * (r * 7 + c * 13 + step) * (1 + r % 5) -
                                                      3.0 * (c % 3);
        grid[r][c] = static_cast<float>(value);
        // The small factor keeps the doubles from being plain copies of the float cells.
        doubles[r][c] = value * 1.000000123;
      }
    }
  }

  // Declared before the model, which is constructed with a reference to it; members are built in
  // this order and destroyed in reverse.
  std::ostringstream out;
  WritingModel model;
  std::vector<rowextent> extents;
  Matrix<float> weights;
  TempDir dir;
};

TEST_F(OutputWriterTest, FilesWrittenByTheRunsWriterHaveTheBytesOfAWriteAtOnce) {
  ThreadSettingScope threads;
  const long parallelBefore = parallelCells;
  // The grid's 21593 cells lie far above this value. The variable is shared by the whole process,
  // so the old value is put back at the end.
  parallelCells = 1000;
  for (const auto& setting : ThreadSettings()) {
    threads.Use(setting);
    for (bool weighted : {false, true}) {
      SCOPED_TRACE(std::to_string(setting.threads) + " threads, " +
                   (weighted ? "weighted" : "unweighted"));
      model.SetWeights(weighted ? weights.rows() : nullptr);
      Matrix<float> grid;
      Matrix<double> doubles;
      // Written at once: steps 1 to 3 into files of their own and into one file written every
      // step, as write code 1 does.
      std::vector<std::string> expected;
      for (int step = 1; step <= 3; ++step) {
        Fill(grid, doubles, step);
        model.WriteGrid(dir.File("now.bin"), grid.rows());
        // No writer is active yet, so the file is complete when the call returns and its name can
        // be used again. Step s leaves its float bytes at index 2 * (s - 1) and its double bytes
        // right after them.
        expected.push_back(ReadFile(dir.File("now.bin")));
        model.WriteDoubleGrid(dir.File("now.bin"), doubles.rows());
        expected.push_back(ReadFile(dir.File("now.bin")));
      }
      std::vector<Matrix<float>> blankedGrids;
      std::vector<Matrix<double>> blankedDoubles;
      {
        OutputWriterScope writing(out);
        EXPECT_EQ(ActiveOutputWriter(), &writing.writer());
        for (int step = 1; step <= 3; ++step) {
          Fill(grid, doubles, step);
          const std::string stem = dir.File("later" + std::to_string(step));
          model.WriteGrid(stem + ".grd", grid.rows());
          model.WriteDoubleGrid(stem + ".sum", doubles.rows());
          // Second write of a grid the first has already blanked. It must still give the bytes of
          // a single write, so blanking may not change what ends up in the file.
          model.WriteGrid(dir.File("every_step.grd"), grid.rows());
          // Blanked in memory at the hand-over, before the file is written.
          blankedGrids.push_back(std::move(grid));
          blankedDoubles.push_back(std::move(doubles));
        }
        // A failed write would throw here, inside the test, and not be left to the end of the
        // scope.
        writing.writer().Wait();
      }
      EXPECT_EQ(ActiveOutputWriter(), nullptr);
      for (int step = 1; step <= 3; ++step) {
        const std::string stem = dir.File("later" + std::to_string(step));
        EXPECT_EQ(ReadFile(stem + ".grd"), expected[2 * (step - 1)]) << step;
        EXPECT_EQ(ReadFile(stem + ".sum"), expected[2 * (step - 1) + 1]) << step;
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kColumns; ++c) {
            // Both ends of an extent belong to it; the cells outside are the ones that must hold
            // nodata.
            if (c >= extents[r].first && c <= extents[r].last) continue;
            EXPECT_EQ(blankedGrids[step - 1][r][c], kNodata);
            EXPECT_EQ(blankedDoubles[step - 1][r][c], kNodata);
          }
        }
      }
      // Index 4 is the float grid of step 3. Three writes went to this one name, so they must be
      // carried out in the order they were handed over.
      EXPECT_EQ(ReadFile(dir.File("every_step.grd")), expected[4]);
      EXPECT_EQ(out.str(), "");
    }
  }
  parallelCells = parallelBefore;
}

TEST_F(OutputWriterTest, SnapshotsAreAllocatedOnceAndReused) {
  OutputWriterScope writing(out);
  OutputWriter& writer = writing.writer();
  std::set<const float*> seen;
  for (int grid = 0; grid < 12; ++grid) {
    // The cells are never filled, as only buffer addresses and the file size are checked. Passing
    // the number on to WriteGrid gives the buffer back for a later grid.
    const int snapshot = writer.TakeSnapshot(kRows, kColumns);
    seen.insert(writer.SnapshotCells(snapshot));
    const float geometry[6] = {kColumns, kRows, 0, 0, 1, kNodata};
    std::string name = "g";
    name += std::to_string(grid);
    writer.WriteGrid(OpenFile(dir.File(name), "wb"), name, geometry, nullptr, snapshot, true);
  }
  writer.Wait();
  EXPECT_LE(seen.size(), static_cast<std::size_t>(OutputWriter::kSnapshots));
  // The last of the twelve files: 12 four-byte values besides the 143 * 151 cells, 86420 bytes in
  // all. Without the Wait() above it might still be incomplete.
  EXPECT_EQ(std::filesystem::file_size(dir.File("g11")),
            4u * (12 + static_cast<std::size_t>(kRows) * kColumns));
}

// Failures the writer finds come out on the model's thread, with the message and code of a
// write at once; a file that cannot be opened still ends the run at the write itself.
TEST_F(OutputWriterTest, FailuresEndTheRunWithTheirCodeAndMessage) {
  Matrix<float> grid;
  Matrix<double> doubles;
  Fill(grid, doubles, 1);
  {
    OutputWriterScope writing(out);
    const std::string missing = dir.File("no/such/dir.grd");
    try {
      model.WriteGrid(missing, grid.rows());
      ADD_FAILURE() << "no code at the write";
    } catch (int code) {
      // Thrown by WriteGrid itself, with no Wait() involved, because the file is opened on the
      // calling thread.
      EXPECT_EQ(code, 26);
    }
    EXPECT_EQ(out.str(), "error opening " + missing + "\nNo such file or directory\n");
  }
  // On Linux this device opens normally and then refuses the data with "No space left on device",
  // which makes the failure appear after the hand-over. The open failure above has been checked by
  // the time the rest is skipped.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";

  std::vector<zonerecord> zones(2);
  zones[1].zonenwert = 1;
  zones[1].rel = 1;
  struct Case {
    const char* what;
    int code;
    std::string message;
  };
  // Grids and statistics lines fail with different codes. The 20 bytes in the last message are the
  // text of a single step, since no header is written in that case.
  const Case cases[] = {
      {"float grid", 18, "write error /dev/full ! (18)\nNo space left on device\n"},
      {"double grid", 18, "write error /dev/full ! (18)\nNo space left on device\n"},
      {"statistics lines", 16, "write /dev/full(20 of 262143 buffer-bytes)\n"
                               "Fehler beim Schliessen /dev/full\nNo space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out.str("");
    int built = -1;
    // Built before the scope, so it outlives the writer that receives its lines.
    zonalstatistic statistic(built, out, nullptr, 0, 0, zones.data(), 1, 1001, 3, "/dev/full", 0,
                             nullptr);
    OutputWriterScope writing(out);
    const std::string what = c.what;
    // Handed over without a code: the failure is found by the writer.
    if (what == "float grid") model.WriteGrid("/dev/full", grid.rows());
    if (what == "double grid") model.WriteDoubleGrid("/dev/full", doubles.rows());
    if (what == "statistics lines") {
      statistic.BeginStep();
      statistic.AddCellValue(1, 1, 1, 2.5);
      statistic.EndStep(2001, 1, 1, 24);
      statistic.Flush();
    }
    try {
      writing.writer().Wait();
      ADD_FAILURE() << "no code";
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(out.str(), c.message);
    // Reported once.
    EXPECT_NO_THROW(writing.writer().Wait());
    statistic.Finish();
  }

  // A failure not reported before the run ends with another code is still printed.
  out.str("");
  {
    OutputWriterScope writing(out);
    model.WriteGrid("/dev/full", grid.rows());
    // Settle() prints the pending failure but must not throw, so that it can run while another
    // code is already ending the run.
    writing.writer().Settle();
    EXPECT_EQ(out.str(), "write error /dev/full ! (18)\nNo space left on device\n");
  }
}

TEST_F(OutputWriterTest, StatisticsLinesThroughTheWriterAreThoseWrittenAtOnce) {
  std::vector<zonerecord> zones(3);
  zones[1].zonenwert = 4;
  zones[1].rel = 0.25;
  zones[2].zonenwert = 9;
  zones[2].rel = 0.75;
  std::string files[2];
  // Pass 0 writes directly and pass 1 through the writer; everything else is the same.
  for (int through = 0; through <= 1; ++through) {
    const std::string path = dir.File("zones" + std::to_string(through) + ".sta");
    int built = -1;
    zonalstatistic statistic(built, out, nullptr, 0, 0, zones.data(), 2, 2001, 5, path, 0,
                             nullptr);
    ASSERT_EQ(built, 0);
    statistic.WriteHeader("test", "writer", nullptr, 0);
    std::unique_ptr<OutputWriterScope> writing;
    // The statistic already exists and has its header when the writer becomes active, so it has to
    // pick up the writer in the middle of its life.
    if (through == 1) writing = std::make_unique<OutputWriterScope>(out);
    for (int step = 1; step <= 30; ++step) {
      statistic.BeginStep();
      statistic.AddCellValue(1, 1, 1, 0.1 * step);
      statistic.AddCellValue(1, 2, 2, 100.0 / step);
      statistic.EndStep(2001, 1, step, 24);
      // Flushed twice while the run goes on: the second append comes after the first.
      if (step == 10 || step == 20) statistic.Flush();
    }
    // Steps 21 to 30 are still unflushed here. Finish() comes before the reset so that they too go
    // through the writer, and the reset then completes the file for reading.
    statistic.Finish();
    writing.reset();
    files[through] = ReadFile(path);
  }
  EXPECT_EQ(files[1], files[0]);
  // 30 step lines and 3 header lines. The equality above carries the count over to the other file,
  // so a lost or doubled flush would show in either.
  EXPECT_EQ(std::count(files[0].begin(), files[0].end(), '\n'), 33);
}

}  // namespace
}  // namespace quellix

#include "routing/tablefileclass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::TempDir;

struct Row {
  int year, month, day, hour;
  std::vector<float> values;
};

Row Current(const tablefileclass& table) {
  Row row{};
  table.GetRecordDate(row.year, row.month, row.day, row.hour);
  for (int c = 0; c < table.columns(); ++c) row.values.push_back(table.GetColumnValue(c));
  return row;
}

// Rows 1..count dated 1.1.2000 + k hours, values k and k / 4.
std::string HourlyRows(int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) {
    text += Printf("2000 1 %d %d %d %.2f\n", 1 + (k - 1) / 24, (k - 1) % 24, k, k / 4.0);
  }
  return text;
}

// Whether this process holds a descriptor open on path.
bool HoldsOpen(const std::string& path) {
  const auto target = std::filesystem::weakly_canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target) return true;
  }
  return false;
}

TEST(TableFile, HeaderLinesColumnsAndCapacity) {
  struct Case {
    const char* text;
    unsigned int size;
    int headers, columns, capacity;
    float firstValue;
  };
  const Case cases[] = {
      {"2000 1 1 0 3.5 4.25 -9999\n", 1000, 0, 3, 1000 / 28, 3.5f},
      // Column titles, then a line beginning with a blank: both are header lines.
      {"YYYY MM DD HH Q1\n 2000 1 1 0 7\n2000 1 1 1 8\n", 1000, 2, 1, 1000 / 20, 8.0f},
      {"# sign\n-1 heading\n2000 1 1 0\n", 1000, 2, 0, 1000 / 16, -9999.0f},
      {"2000 1 1 0 1 2 3 4 5 6 7 8 9 10\n", 1000000, 0, 10, 17857, 1.0f},
      {"2000 1 1 0 1 2 3\n", 100000, 0, 3, 3571, 1.0f},
      // At least one row, however small the buffer.
      {"2000 1 1 0 1 2 3\n", 5, 0, 3, 1, 1.0f},
      // Values end at the first field that is no number.
      {"2000 1 1 0 1.5 2x 9\n", 100, 0, 2, 100 / 24, 1.5f},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.Write("table.txt", c.text);
    std::ostringstream console;
    tablefileclass table(console);
    EXPECT_EQ(table.OpenTable(path, c.size), c.headers);
    // A fill that is full with the last row does not know yet that the file ends.
    EXPECT_EQ(table.state(), c.capacity == 1 ? tablefileclass::kOpen : tablefileclass::kFileEnded);
    EXPECT_EQ(table.columns(), c.columns);
    EXPECT_EQ(table.capacity(), c.capacity);
    EXPECT_EQ(table.currentIndex(), 0);
    EXPECT_EQ(table.GetColumnValue(0), c.firstValue);
    EXPECT_EQ(table.GetColumnValue(-1), -9999.0f);
    EXPECT_EQ(table.GetColumnValue(c.columns), -9999.0f);
    EXPECT_EQ(console.str(), "");
  }
}

TEST(TableFile, FailuresOfTheFirstRowAndMissingFile) {
  struct Case {
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"", 202},
      {"heading only\nsecond heading\n", 202},
      {"heading without line end", 202},
      {"2000 1 x 0 4\n", 201},
      {"2000 1 1\n", 201},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.Write("table.txt", c.text);
    std::ostringstream console;
    int code = 0;
    try {
      tablefileclass table(console, path, 1000);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(console.str(), "");
  }
  std::ostringstream console;
  tablefileclass missing(console, dir.File("absent.txt"), 1000);
  EXPECT_EQ(missing.state(), tablefileclass::kOpenFailed);
  EXPECT_EQ(missing.OpenTable(dir.File("absent.txt"), 1000), 0);  // only from state 0
  tablefileclass again(console);
  EXPECT_EQ(again.OpenTable(dir.File("absent.txt"), 1000), 3);
  EXPECT_EQ(again.state(), tablefileclass::kOpenFailed);
}

// A buffer of three rows walked across the refills of a 20-row file gives the rows a direct
// parse gives, holds no more rows than its capacity and keeps the file closed between fills.
TEST(TableFile, SmallBufferWalksTheFileAcrossRefills) {
  TempDir dir;
  const std::string path = dir.Write("flows.txt", "heading\n" + HourlyRows(20));
  const unsigned int threeRows = 3 * (4 * 2 + 16) + 5;
  std::ostringstream console;
  tablefileclass table(console, path, threeRows);
  ASSERT_EQ(table.capacity(), 3);
  EXPECT_FALSE(HoldsOpen(path));

  std::istringstream direct(HourlyRows(20));
  std::vector<Row> expected;
  Row row{};
  row.values.resize(2);
  while (direct >> row.year >> row.month >> row.day >> row.hour >> row.values[0] >> row.values[1]) {
    expected.push_back(row);
  }
  ASSERT_EQ(expected.size(), 20u);

  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const Row got = Current(table);
    EXPECT_EQ(got.year, expected[k].year);
    EXPECT_EQ(got.day, expected[k].day);
    EXPECT_EQ(got.hour, expected[k].hour);
    EXPECT_EQ(got.values, expected[k].values);
    // Behind the heading line.
    EXPECT_EQ(table.GetRecordLine(), static_cast<long>(k) + 2);
    EXPECT_LE(table.rowsHeld(), 3);
    EXPECT_FALSE(HoldsOpen(path));
    EXPECT_NE(table.state(), tablefileclass::kExhausted);
    table.NextRecord();
  }
  // Past the last row: exhausted, and the last row stays current.
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_EQ(table.state(), tablefileclass::kExhausted);
    EXPECT_EQ(Current(table).values, expected.back().values);
    table.NextRecord();
  }
}

// The next fill begins where the last one ended: rows written after it are read, rows before
// it are not read again.
TEST(TableFile, RefillReopensAtTheSavedPosition) {
  TempDir dir;
  const std::string path = dir.Write("flows.txt", HourlyRows(2));
  std::ostringstream console;
  tablefileclass table(console, path, 4 * 2 + 16);  // one row a fill
  ASSERT_EQ(table.capacity(), 1);
  std::ofstream(path, std::ios::app) << "2000 1 1 2 30 7.5\n";
  table.NextRecord();
  EXPECT_EQ(Current(table).values, (std::vector<float>{2, 0.5f}));
  table.NextRecord();
  EXPECT_EQ(Current(table).values, (std::vector<float>{30, 7.5f}));
  table.NextRecord();
  EXPECT_EQ(table.state(), tablefileclass::kExhausted);
}

// A table of exactly one capacity: the refill after the last row finds nothing and leaves the
// reader on the last row.
TEST(TableFile, TableOfExactlyOneCapacity) {
  TempDir dir;
  const int capacity = 17857;
  std::string text;
  for (int k = 1; k <= capacity; ++k) text += Printf("2000 1 1 0 %d 0 0 0 0 0 0 0 0 0\n", k);
  const std::string path = dir.Write("long.txt", text);
  std::ostringstream console;
  tablefileclass table(console, path, 1000000);
  ASSERT_EQ(table.columns(), 10);
  ASSERT_EQ(table.capacity(), capacity);
  EXPECT_EQ(table.rowsHeld(), capacity);
  EXPECT_EQ(table.state(), tablefileclass::kOpen);
  table.SetRecord(capacity - 1);
  EXPECT_EQ(table.GetColumnValue(0), capacity);
  table.NextRecord();
  EXPECT_EQ(table.state(), tablefileclass::kExhausted);
  EXPECT_EQ(table.currentIndex(), capacity - 1);
  EXPECT_EQ(table.rowsHeld(), capacity);
  EXPECT_EQ(table.GetColumnValue(0), capacity);
}

TEST(TableFile, SetRecordAndMoveRecordStayWithinTheRowsHeld) {
  TempDir dir;
  const std::string path = dir.Write("flows.txt", HourlyRows(4));
  std::ostringstream console;
  tablefileclass table(console, path, 1000);
  ASSERT_EQ(table.rowsHeld(), 4);
  struct Step {
    bool set;  // SetRecord, else MoveRecord
    int argument;
    int index;
  };
  const Step steps[] = {{true, 2, 2},  {true, -2, 2}, {true, 5, 2},   {true, 4, 4},
                        {true, -1, -1}, {false, -1, -1}, {false, 5, 4}, {false, 1, 4},
                        {false, -3, 1}, {false, -2, -1}, {true, 0, 0}};
  for (const Step& step : steps) {
    if (step.set) {
      table.SetRecord(step.argument);
    } else {
      table.MoveRecord(step.argument);
    }
    EXPECT_EQ(table.currentIndex(), step.index) << step.set << " " << step.argument;
  }
  // Outside the rows held no record is read.
  for (int index : {-1, 4}) {
    table.SetRecord(index);
    const Row row = Current(table);
    EXPECT_EQ(row.year + row.month + row.day + row.hour, 0);
    EXPECT_EQ(row.values, (std::vector<float>{-9999, -9999}));
    EXPECT_EQ(table.GetRecordLine(), 0);
  }
  // From before the first row, NextRecord reaches the first row.
  table.SetRecord(-1);
  table.NextRecord();
  EXPECT_EQ(table.GetColumnValue(0), 1.0f);
}

// A later row that cannot be read ends the table like the end of the file, with its line; empty
// lines are skipped.
TEST(TableFile, UnreadableLaterRowEndsTheTable) {
  const char* const cases[] = {"2000 1 1 2 3\n", "2000 1 1 2 3 x\n", "2000 1 1 two 3 4\n"};
  TempDir dir;
  for (const char* bad : cases) {
    SCOPED_TRACE(bad);
    const std::string path =
        dir.Write("flows.txt", "heading\n2000 1 1 0 1 2\n\n2000 1 1 1 5 6\n" + std::string(bad) +
                                   "2000 1 1 3 7 8\n");
    for (unsigned int size : {1000u, 24u}) {
      std::ostringstream console;
      tablefileclass table(console, path, size);
      EXPECT_EQ(table.GetRecordLine(), 2);
      table.NextRecord();
      EXPECT_EQ(table.GetColumnValue(0), 5.0f);
      // The empty line counts as a line of the file.
      EXPECT_EQ(table.GetRecordLine(), 4);
      table.NextRecord();
      EXPECT_EQ(table.state(), tablefileclass::kExhausted);
      EXPECT_EQ(table.GetColumnValue(0), 5.0f);
      EXPECT_EQ(table.GetRecordLine(), 4);
      EXPECT_EQ(console.str(), "error reading " + path + " line 5\n");
    }
  }
}

}  // namespace
}  // namespace quellix

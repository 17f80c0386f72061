#include "meteo/grid_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::TempDir;

const std::string kHeader = "grid list\nline 2\nline 3\nline 4\nline 5\n";

// Hourly rows from 1.1.2000 0 h naming grid_<t>.asc.
std::string Rows(int from, int to, const std::string& extraColumns = "") {
  std::string text;
  for (int t = from; t <= to; ++t) {
    text += Printf("2000 1 %d %d %sgrid_%d.asc rest of the row\n", 1 + t / 24, t % 24,
                   extraColumns.c_str(), t);
  }
  return text;
}

int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(GridListFile, FindsTheStartRow) {
  struct Case {
    const char* name;
    std::string text;
    int additionalColumns;
    StepDate start;
    int code;
    std::string gridPath;
    std::string message;  // part of the console text; PATH stands for the list
  };
  const StepDate hour3{3, 1, 1, 2000};
  const std::vector<Case> cases = {
      {"plain rows", kHeader + Rows(0, 5), 0, hour3, 0, "grid_3.asc",
       "looking for starting date 1.1.2000 for temperature in PATH\n.\n"},
      {"two additional columns", kHeader + Rows(0, 5, "a b "), 2, hour3, 0, "grid_3.asc", ""},
      {"year 99 is 1999", kHeader + "99 12 31 23 last.asc\n00 1 1 0 first.asc\n", 0,
       StepDate{0, 1, 1, 1900}, 0, "first.asc", ""},
      {"empty lines and CRLF", kHeader + "\n2000 1 1 2 a.asc\r\n\r\n2000 1 1 3 b.asc\r\n", 0, hour3,
       0, "b.asc", ""},
      {"last row without line end", kHeader + "2000 1 1 3 c.asc", 0, hour3, 0, "c.asc", ""},
      {"start missing", kHeader + Rows(0, 2), 0, hour3, 51, "",
       "\nfile PATH dosnt contain date 1.1.2000, hour 3(feof)!\n"},
      {"header only", "a\nb\nc\n", 0, hour3, 51, "", "dosnt contain date"},
      {"row without grid path", kHeader + "2000 1 1 0 a b\n", 2, hour3, 49, "",
       "\nerror reading PATH line 6\n"},
      {"date that is no number", kHeader + Rows(0, 1) + "2000 x 1 2 g.asc\n", 0, hour3, 49, "",
       "\nerror reading PATH line 8\n"},
      {"no file", "", 0, hour3, 49, "", "\nerror opening file PATH\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    const std::string path = c.text.empty() ? dir.File("none") : dir.Write("list.txt", c.text);
    GridListFile list(out, "temperature", path, c.additionalColumns);
    const int code = CodeOf([&] { list.SeekGridListStart(c.start); });
    std::string message = c.message;
    for (auto at = message.find("PATH"); at != std::string::npos; at = message.find("PATH")) {
      message.replace(at, 4, path);
    }
    EXPECT_NE(out.str().find(message), std::string::npos) << c.name << "\n" << out.str();
    ASSERT_EQ(code, c.code) << c.name << "\n" << out.str();
    if (code != 0) continue;
    EXPECT_EQ(list.gridPath(), c.gridPath) << c.name;
    EXPECT_EQ(list.date().key(), c.start.key()) << c.name;
    EXPECT_FALSE(list.isOpen()) << c.name;
  }
}

// Stepping: the rows after the start in order, the file open from step to step, and the end by
// the end date (the row at it is used, then the file is closed) or by the end of the list (the
// last row stays).
TEST(GridListFile, StepsRowByRowUntilTheEnd) {
  struct Case {
    const char* name;
    int lastRow;   // rows 0..lastRow in the list
    int endHour;   // end date 1.1.2000 at this hour
    int rowsUsed;  // rows after the start row taken before the end
  };
  const Case cases[] = {
      {"end date at the tenth row after the start", 30, 12, 10},
      {"list ends before the end date", 6, 20, 4},
      {"end date at the start row", 30, 2, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    const std::string path = dir.Write("list.txt", kHeader + Rows(0, c.lastRow));
    GridListFile list(out, "precipitation", path, 0);
    list.SeekGridListStart(StepDate{2, 1, 1, 2000});
    const int endKey = StepDate{c.endHour, 1, 1, 2000}.key();
    // Read ahead, the dates of the rows the steps will take.
    std::vector<StepDate> ahead;
    list.DatesAfter(endKey, SIZE_MAX, ahead);
    ASSERT_EQ(ahead.size(), static_cast<std::size_t>(c.rowsUsed)) << c.name << ": read ahead";
    for (int k = 0; k < c.rowsUsed; ++k) EXPECT_EQ(ahead[k].hour, 3 + k) << c.name;
    bool ended = false;
    int taken = 0;
    for (int step = 0; step < 50 && !ended; ++step) {
      const bool last = list.IsLastRow(endKey);
      list.NextGridListRow(endKey, ended);
      EXPECT_EQ(last, ended) << c.name << ": known before the step " << step;
      if (ended) break;
      ++taken;
      EXPECT_EQ(list.date().hour, 2 + taken) << c.name;
      EXPECT_EQ(list.gridPath(), Printf("grid_%d.asc", 2 + taken)) << c.name;
      if (taken == 1) {
        EXPECT_TRUE(list.isOpen()) << c.name;
        // Kept open: the rows still come after the file has been removed.
        std::filesystem::remove(path);
      }
    }
    EXPECT_EQ(taken, c.rowsUsed) << c.name;
    EXPECT_TRUE(ended) << c.name;
    EXPECT_FALSE(list.isOpen()) << c.name;
    EXPECT_EQ(list.gridPath(), Printf("grid_%d.asc", 2 + c.rowsUsed)) << c.name;
    // Nothing more is taken once the data have ended.
    list.NextGridListRow(StepDate{23, 31, 12, 2100}.key(), ended);
    EXPECT_EQ(list.gridPath(), Printf("grid_%d.asc", 2 + c.rowsUsed)) << c.name;
  }
}

// The list knows before a step whether its row is the last one: after the start search and
// after every row it looks for a further row, and leaves the file where it was.
TEST(GridListFile, KnowsItsLastRowBeforeTheStep) {
  struct Case {
    const char* name;
    std::string rows;  // after the header; the start row is hour 2
    int rowsUsed;      // rows after the start row taken before the end
  };
  const std::vector<Case> cases = {
      {"the start row is the last", Rows(0, 2), 0},
      {"the start row without a line end", Rows(0, 1) + "2000 1 1 2 g.asc", 0},
      {"blank lines after the start row", Rows(0, 2) + "\n \t\n\r\n", 0},
      {"blank lines between rows and after the last", Rows(0, 3) + "\n\n" + Rows(4, 5) + " \n", 3},
      {"the last row without a line end", Rows(0, 5) + "2000 1 1 6 grid_6.asc", 4},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    GridListFile list(out, "precipitation", dir.Write("list.txt", kHeader + c.rows), 0);
    list.SeekGridListStart(StepDate{2, 1, 1, 2000});
    const int endKey = StepDate{23, 31, 12, 2100}.key();
    std::vector<StepDate> ahead;
    list.DatesAfter(endKey, SIZE_MAX, ahead);
    EXPECT_EQ(ahead.size(), static_cast<std::size_t>(c.rowsUsed)) << c.name << ": read ahead";
    bool ended = false;
    int taken = 0;
    for (int step = 0; step < 50 && !ended; ++step) {
      const bool last = list.IsLastRow(endKey);
      list.NextGridListRow(endKey, ended);
      EXPECT_EQ(last, ended) << c.name << ": known before the step " << step;
      if (ended) break;
      ++taken;
      // The look ahead took no row: each row comes in its turn.
      EXPECT_EQ(list.gridPath(), Printf("grid_%d.asc", 2 + taken)) << c.name;
    }
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(taken, c.rowsUsed) << c.name;
  }
}

TEST(GridListFile, FailuresWhileStepping) {
  TempDir dir;
  std::ostringstream out;
  const StepDate start{0, 1, 1, 2000};
  {
    const std::string path = dir.Write("gone.txt", kHeader + Rows(0, 3));
    GridListFile list(out, "wind_speed", path, 0);
    list.SeekGridListStart(start);
    std::filesystem::remove(path);
    bool ended = false;
    EXPECT_EQ(CodeOf([&] { list.NextGridListRow(StepDate{0, 1, 1, 2001}.key(), ended); }), 49);
    EXPECT_NE(out.str().find("\nerror opening file " + path + "\n"), std::string::npos);
  }
  {
    const std::string path = dir.Write("short.txt", kHeader + Rows(0, 1) + "2000 1 1 2\n");
    GridListFile list(out, "wind_speed", path, 0);
    list.SeekGridListStart(start);
    // Read ahead, the rows before the one the run fails at, and no message.
    std::vector<StepDate> ahead;
    const std::size_t told = out.str().size();
    list.DatesAfter(StepDate{0, 1, 1, 2001}.key(), SIZE_MAX, ahead);
    EXPECT_EQ(ahead.size(), 1u);
    EXPECT_EQ(out.str().size(), told);
    bool ended = false;
    list.NextGridListRow(StepDate{0, 1, 1, 2001}.key(), ended);
    EXPECT_EQ(CodeOf([&] { list.NextGridListRow(StepDate{0, 1, 1, 2001}.key(), ended); }), 49);
    EXPECT_NE(out.str().find("\nerror reading " + path + " line 8\n"), std::string::npos)
        << out.str();
  }
}

}  // namespace
}  // namespace quellix

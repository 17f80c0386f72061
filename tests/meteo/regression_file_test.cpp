#include "meteo/regression_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::TempDir;

constexpr float kNodata = 9999;

struct Record {
  int year = 0, month = 0, day = 0, hour = 0;
  float p[11] = {};  // a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy
};

// Dates of step t: hourly, months of 28 days (the reader looks at no calendar).
StepDate DateOf(int t) {
  return StepDate{t % 24, 1 + (t / 24) % 28, 1 + (t / (24 * 28)) % 12, 2000 + t / (24 * 28 * 12)};
}

// Parameters of step t: quarter steps, exact in single precision and in two decimals.
Record RecordOf(int t) {
  const StepDate d = DateOf(t);
  Record r{d.year, d.month, d.day, d.hour, {}};
  for (int j = 0; j < 11; ++j) r.p[j] = ((t * 13 + j * 7) % 400) * 0.25f - 50;
  r.p[2] = 500 + (t % 7) * 10.0f;              // h1
  r.p[5] = 1500 + (t % 5) * 10.0f;             // h2
  r.p[8] = (t % 3 == 0) ? -10000.0f : r.p[8];  // every third record without trend
  return r;
}

std::vector<Record> Records(int count) {
  std::vector<Record> records;
  for (int t = 0; t < count; ++t) records.push_back(RecordOf(t));
  return records;
}

std::string TextForm(const std::vector<Record>& records, const std::string& heading = "jr mo dy hh",
                     const std::string& lineEnd = "\n", bool finalLineEnd = true) {
  std::string text = heading + " a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy" + lineEnd;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    text += Printf("%d %d\t%d %d", r.year, r.month, r.day, r.hour);
    for (float v : r.p) text += Printf(" %.2f", v);
    if (k + 1 < records.size() || finalLineEnd) text += " comment" + lineEnd;
  }
  return text;
}

void AppendInt32(std::string& bytes, std::int32_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
}

std::string BinaryForm(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) {
    AppendInt32(bytes, r.year);
    AppendInt32(bytes, r.month);
    AppendInt32(bytes, r.day);
    AppendInt32(bytes, r.hour);
    for (float v : r.p) {
      std::uint32_t word;
      std::memcpy(&word, &v, 4);
      AppendInt32(bytes, static_cast<std::int32_t>(word));
    }
  }
  return bytes;
}

void ExpectLine(const RegressionLine& l, const Record& r, const std::string& where) {
  const float got[11] = {l.a1,     l.b1,    l.h1, l.a2, l.b2, l.h2, l.a3, l.b3, l.trendConstant,
                         l.trendX, l.trendY};
  for (int j = 0; j < 11; ++j) EXPECT_EQ(got[j], r.p[j]) << where << " parameter " << j + 1;
}

bool SameDate(const StepDate& a, const StepDate& b) {
  return a.key() == b.key() && a.hour == b.hour;
}

int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(RegressionFile, RecognisesTheTextFormByItsFirstBytes) {
  struct Case {
    const char* bytes;
    bool text;
  };
  const Case cases[] = {{"jr mo dy hh", true}, {"jr\tmo", true}, {"jrXmo", true},
                        {"year month", false}, {"Jr mo", false}, {"jr mO", false},
                        {"jr m", false},       {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextRegressionFile(c.bytes, std::strlen(c.bytes)), c.text) << c.bytes;
  }
}

// Text variants and the binary twin of 5000 records, started at record 10: every step brings
// the same date and parameters, the regression grids are identical, blocks of 4095 records are
// crossed and the data end with the file.
TEST(RegressionFile, TextAndBinaryTwinsGiveTheSameStepsAcrossBlocks) {
  constexpr int kRecords = 5000, kStart = 10;
  const std::vector<Record> records = Records(kRecords);
  struct Variant {
    const char* name;
    std::string text;
  };
  std::string withGaps = TextForm(records, "jr\tmo dy hh");
  for (std::size_t at = withGaps.find('\n', 30000); at != std::string::npos;
       at = withGaps.find('\n', at + 400000)) {
    withGaps.insert(at + 1, "\n \t\n");
  }
  const std::vector<Variant> variants = {
      {"line ends", TextForm(records)},
      {"CRLF, no line end after the last record", TextForm(records, "jr mo", "\r\n", false)},
      {"tab in the heading, empty lines", withGaps},
  };
  // A 2 x 3 grid of cell altitudes across the three ranges.
  const double altitudes[2][3] = {{0, 499, 800}, {1499, 1600, 3000}};
  for (const Variant& v : variants) {
    TempDir dir;
    std::ostringstream out;
    const StepDate start = DateOf(kStart);
    RegressionFileSet text, binary;
    text.Open(out, "temperature", {dir.Write("r.txt", v.text)}, start);
    binary.Open(out, "temperature", {dir.Write("r.bin", BinaryForm(records))}, start);
    ASSERT_TRUE(text.file(1).textForm()) << v.name;
    ASSERT_FALSE(binary.file(1).textForm()) << v.name;
    StepDate textDate = start, binaryDate = start;
    bool textEnded = false, binaryEnded = false;
    int steps = 0;
    for (int t = kStart;; ++t) {
      const std::string where = std::string(v.name) + " step " + std::to_string(t);
      ASSERT_TRUE(SameDate(textDate, DateOf(t))) << where;
      ASSERT_TRUE(SameDate(binaryDate, DateOf(t))) << where;
      ExpectLine(text.lines()[1], records[t], where);
      ExpectLine(binary.lines()[1], records[t], where);
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
          const double x = 1000 + 100 * c, y = 5000 - 100 * r;
          EXPECT_EQ(
              RegressionValue(text.lines(), nullptr, r + 1, c + 1, x, y, altitudes[r][c], kNodata),
              RegressionValue(binary.lines(), nullptr, r + 1, c + 1, x, y, altitudes[r][c],
                              kNodata))
              << where;
        }
      }
      const bool textLast = text.IsLastRecord(false, textDate, DateOf(kRecords + 10).key());
      const bool binaryLast =
          binary.IsLastRecord(false, binaryDate, DateOf(kRecords + 10).key());
      text.NextStep(out, "temperature", false, "", textDate, DateOf(kRecords + 10).key(),
                    textEnded);
      binary.NextStep(out, "temperature", false, "", binaryDate, DateOf(kRecords + 10).key(),
                      binaryEnded);
      if (t == kStart) {
        EXPECT_EQ(text.file(1).recordsInBlock(), kRegressionBlockCapacity) << v.name;
        EXPECT_EQ(binary.file(1).recordsInBlock(), kRegressionBlockCapacity) << v.name;
      }
      ASSERT_EQ(textEnded, binaryEnded) << where;
      ASSERT_EQ(textLast, textEnded) << where << ": known before the step";
      ASSERT_EQ(binaryLast, binaryEnded) << where << ": known before the step";
      if (textEnded) break;
      ++steps;
    }
    EXPECT_EQ(steps, kRecords - 1 - kStart) << v.name;
    EXPECT_TRUE(SameDate(textDate, StepDate{0, 0, 0, 0})) << v.name;
    EXPECT_TRUE(SameDate(binaryDate, StepDate{0, 0, 0, 0})) << v.name;
    // The parameters of the last record stay.
    ExpectLine(text.lines()[1], records.back(), v.name);
  }
}

// A binary file of three records whose second holds the start date: the first block holds the
// third record only, and the data end after it.
TEST(RegressionFile, ThreeBinaryRecordsStartingAtTheSecond) {
  TempDir dir;
  std::ostringstream out;
  const std::vector<Record> records = Records(3);
  RegressionFile file(out, "precipitation", dir.Write("r.bin", BinaryForm(records)));
  file.SeekRegressionStart(DateOf(1));
  ExpectLine(file.parameters(), records[1], "start");
  EXPECT_EQ(out.str(), "looking for starting date 1.1.2000 for precipitation in " +
                           dir.File("r.bin") + "\n.\n");
  StepDate current = DateOf(1);
  bool ended = false;
  EXPECT_TRUE(file.NextRegressionRecord(true, DateOf(100).key(), current, ended));
  EXPECT_EQ(file.recordsInBlock(), 1);
  EXPECT_TRUE(SameDate(current, DateOf(2)));
  ExpectLine(file.parameters(), records[2], "third record");
  EXPECT_FALSE(file.NextRegressionRecord(true, DateOf(100).key(), current, ended));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(SameDate(current, StepDate{0, 0, 0, 0}));
  ExpectLine(file.parameters(), records[2], "after the end");
  // Nothing is taken once the data have ended.
  current = DateOf(2);
  EXPECT_FALSE(file.NextRegressionRecord(false, DateOf(100).key(), current, ended));
  EXPECT_TRUE(SameDate(current, DateOf(2)));
}

// The year of a record taken during the run, in both forms; year, month and day 0 end the data
// with the record's hour in the current date.
TEST(RegressionFile, YearsOfTheRecordsAndTheEndMark) {
  struct Case {
    int year, month, day, hour;
    bool ends;
    StepDate expected;
  };
  const Case cases[] = {
      {98, 2, 3, 4, false, {4, 3, 2, 1998}},  {500, 2, 3, 4, false, {4, 3, 2, 2400}},
      {999, 2, 3, 4, false, {4, 3, 2, 2899}}, {1000, 2, 3, 4, false, {4, 3, 2, 1000}},
      {0, 3, 1, 0, false, {0, 1, 3, 1900}},   {0, 0, 5, 0, false, {0, 5, 0, 1900}},
      {0, 0, 0, 7, true, {7, 0, 0, 0}},
  };
  for (bool textForm : {true, false}) {
    for (const Case& c : cases) {
      Record startRecord = RecordOf(0);
      startRecord.year = 98;  // the start search adds 1900 as well
      Record next = RecordOf(1);
      next.year = c.year, next.month = c.month, next.day = c.day, next.hour = c.hour;
      const std::vector<Record> records = {startRecord, next, RecordOf(2)};
      TempDir dir;
      std::ostringstream out;
      const std::string path = dir.Write("r", textForm ? TextForm(records) : BinaryForm(records));
      RegressionFile file(out, "temperature", path);
      const StepDate start{0, 1, 1, 1998};
      file.SeekRegressionStart(start);
      StepDate current = start;
      std::vector<StepDate> ahead;
      file.DatesAfter(true, DateOf(100).key(), 1, ahead);
      bool ended = false;
      const bool last = file.IsLastRecord(true, DateOf(100).key(), current);
      const bool taken = file.NextRegressionRecord(true, DateOf(100).key(), current, ended);
      const std::string where = Printf("%s year %d month %d day %d", textForm ? "text" : "binary",
                                       c.year, c.month, c.day);
      EXPECT_EQ(taken, !c.ends) << where;
      EXPECT_EQ(ended, c.ends) << where;
      EXPECT_EQ(last, c.ends) << where << ": known before the step";
      EXPECT_TRUE(SameDate(current, c.expected)) << where << ": " << current.year;
      ExpectLine(file.parameters(), c.ends ? startRecord : next, where);
      // Read ahead, the same date (none at the end mark).
      ASSERT_EQ(ahead.size(), c.ends ? 0u : 1u) << where;
      if (!c.ends) {
        EXPECT_TRUE(SameDate(ahead[0], c.expected)) << where;
      }
    }
  }
}

// Regression alone: region 1 decides the end date, the record at it is used, then the data end.
// Mixed with IDW the station file decides, so the regression files go on past that date.
TEST(RegressionFileSet, EndDateOfRegressionAloneAndMixed) {
  const std::vector<Record> records = Records(10);
  for (bool mixed : {false, true}) {
    TempDir dir;
    std::ostringstream out;
    RegressionFileSet set;
    const std::string first = dir.Write("r1.txt", TextForm(records));
    const std::string second = dir.Write("r2.bin", BinaryForm(records));
    set.Open(out, "temperature", {first, second}, DateOf(2));
    StepDate current = DateOf(2);
    bool ended = false;
    const int endKey = DateOf(5).key();
    int steps = 0;
    while (!ended && steps < 20) {
      if (mixed) current = DateOf(3 + steps);  // the station file's record of the step
      const bool last = set.IsLastRecord(mixed, current, endKey);
      set.NextStep(out, "temperature", mixed, "st.txt", current, endKey, ended);
      EXPECT_EQ(last, ended) << (mixed ? "mixed" : "alone") << " step " << steps;
      if (!ended) ++steps;
    }
    if (!mixed) {
      EXPECT_EQ(steps, 3) << "records 3, 4 and 5 taken";
      EXPECT_TRUE(SameDate(current, DateOf(5)));
      ExpectLine(set.lines()[1], records[5], "region 1 at the end date");
      ExpectLine(set.lines()[2], records[5], "region 2 at the end date");
    } else {
      EXPECT_EQ(steps, 7) << "up to the end of the files";
    }
  }
}

// Files of one input that end in different steps end the input normally; a date that differs
// before the end is code 52.
TEST(RegressionFileSet, FilesEndingInDifferentSteps) {
  struct Case {
    const char* name;
    bool mixed;
    int firstRecords, secondRecords;  // records of the two region files
    bool skipSecondsNext;             // the second file lacks the record after the start
    bool stationEnded;                // the station file ended the data before
    int code;
    int steps;  // steps taken before the end
  };
  const Case cases[] = {
      {"alone, second region shorter", false, 8, 6, false, false, 0, 4},
      {"alone, first region shorter", false, 6, 8, false, false, 0, 4},
      {"mixed, a regression file shorter than the station file", true, 8, 5, false, false, 0, 3},
      {"mixed, the station file ended first", true, 8, 8, false, true, 0, 0},
      {"alone, second region lacks a record", false, 8, 8, true, false, 52, 0},
      {"mixed, second region lacks a record", true, 8, 8, true, false, 52, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    std::vector<Record> second = Records(c.secondRecords);
    if (c.skipSecondsNext) second.erase(second.begin() + 2);
    const std::string firstPath = dir.Write("r1.txt", TextForm(Records(c.firstRecords)));
    const std::string secondPath = dir.Write("r2.txt", TextForm(second));
    RegressionFileSet set;
    set.Open(out, "precipitation", {firstPath, secondPath}, DateOf(1));
    const RegressionLine before = set.lines()[1];
    StepDate current = DateOf(1);
    bool ended = c.stationEnded;
    int steps = 0;
    const int code = CodeOf([&] {
      while (!ended && steps < 20) {
        if (c.mixed) current = DateOf(2 + steps);  // the station file's record of the step
        const bool last = set.IsLastRecord(c.mixed, current, DateOf(50).key());
        set.NextStep(out, "precipitation", c.mixed, "stations.txt", current, DateOf(50).key(),
                     ended);
        EXPECT_EQ(last, ended) << c.name << " step " << steps;
        if (!ended) ++steps;
      }
    });
    EXPECT_EQ(code, c.code) << c.name << "\n" << out.str();
    EXPECT_EQ(steps, c.steps) << c.name;
    if (c.stationEnded) {
      EXPECT_TRUE(SameDate(current, DateOf(1))) << c.name;
      EXPECT_EQ(std::memcmp(&before, &set.lines()[1], sizeof before), 0) << c.name;
    }
    if (c.code == 52) {
      const std::string from = c.mixed ? "stations.txt" : firstPath;
      EXPECT_NE(out.str().find("error in date column of precipitation for IDW*Regress \n\nDate "
                               "from station/regress file " +
                               from +
                               ":\n1.1.2000 2 h\n\nbut "
                               "date from regres file " +
                               secondPath + ":\n1.1.2000 3 h\n"),
                std::string::npos)
          << c.name << "\n"
          << out.str();
    }
  }
}

TEST(RegressionFile, FailureCodesAndMessages) {
  const std::vector<Record> records = Records(6);
  std::string shortInSearch = TextForm(records);
  shortInSearch.insert(shortInSearch.find('\n') + 1, "2000 1 1 0 1 2 3\n");
  std::string wordInBlock = TextForm(records);
  wordInBlock += "2000 1 1 9 1 2 3 4 5 six 7 8 9 10 11\n";
  std::string partial = BinaryForm(records);
  partial.resize(partial.size() - 7);
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    bool removeAfterSearch;
    int code;
    std::string message;  // PATH stands for the file
  };
  const std::vector<Case> cases = {
      {"no file", "", false, 49,
       "looking for starting date 1.1.2000 for temperature in PATH\n\nerror opening file PATH"},
      {"start date missing", TextForm(Records(1)), false, 51,
       "\n\nEOF reached: PATH, date 1.1.2000, 2. h not found!\n"},
      {"start date missing, binary", BinaryForm(Records(2)), false, 51,
       "EOF reached: PATH, date 1.1.2000, 2. h not found!\n"},
      {"short record in the search", shortInSearch, false, 49, "\nerror reading PATH line 2\n"},
      {"a word in a record of a block", wordInBlock, false, 49, "\nerror reading PATH line 8\n"},
      {"text file gone before the block", TextForm(records), true, 49,
       "\nerror opening file PATH\n"},
      {"binary file gone before the block", BinaryForm(records), true, 49,
       "error opening regression file PATH in binary mode\n"},
      {"binary file ending in a partial record", partial, false, 0, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    const std::string path = c.content.empty() ? dir.File("none") : dir.Write("r", c.content);
    RegressionFile file(out, "temperature", path);
    StepDate current = DateOf(2);
    bool ended = false;
    int steps = 0;
    const int code = CodeOf([&] {
      file.SeekRegressionStart(DateOf(2));
      if (c.removeAfterSearch) std::filesystem::remove(path);
      while (!ended) {
        if (file.NextRegressionRecord(true, DateOf(50).key(), current, ended)) ++steps;
      }
    });
    EXPECT_EQ(code, c.code) << c.name << "\n" << out.str();
    std::string message = c.message;
    for (auto at = message.find("PATH"); at != std::string::npos; at = message.find("PATH")) {
      message.replace(at, 4, path);
    }
    EXPECT_NE(out.str().find(message), std::string::npos) << c.name << "\n" << out.str();
    if (c.code == 0) {
      EXPECT_EQ(steps, 2) << c.name << ": the partial record is no record";
    }
  }
}

// The input knows before a step whether its record is the last one, without reading further:
// the start search and each block look at the record after their last one. Blocks of 4095
// records; after the start record the file holds `records` records and then `tail`.
TEST(RegressionFile, KnowsItsLastRecordBeforeTheStep) {
  Record mark = RecordOf(0);
  mark.year = mark.month = mark.day = 0;
  const auto text = [](const std::vector<Record>& records) {
    const std::string form = TextForm(records);
    return form.substr(form.find('\n') + 1);
  };
  const int far = DateOf(100000).key();
  const std::vector<Record> more = {RecordOf(5000), RecordOf(5001)};
  struct Case {
    const char* name;
    bool textForm;
    int records;
    std::string tail;
    int code;   // while stepping
    int steps;  // records taken after the start before the end (or the failure)
  };
  const std::vector<Case> cases = {
      {"text, the file ends with the first block", true, 4095, "", 0, 4095},
      {"binary, the file ends with the first block", false, 4095, "", 0, 4095},
      {"text, blank lines after the first block", true, 4095, "\n \t\n", 0, 4095},
      {"binary, a partial record after the first block", false, 4095, std::string(30, 'x'), 0,
       4095},
      {"text, the end mark opens the second block", true, 4095, text({mark, RecordOf(4096)}), 0,
       4095},
      {"binary, the end mark opens the second block", false, 4095,
       BinaryForm({mark, RecordOf(4096)}), 0, 4095},
      {"text, the end mark inside the second block", true, 4100, text({mark, RecordOf(4101)}), 0,
       4100},
      {"binary, the start record is the last", false, 0, "", 0, 0},
      {"text, the start record and the end mark", true, 0, text({mark}), 0, 0},
      // No whole record: it is no end, and the block that reads it fails as without the look.
      {"text, an end mark without parameters opens the second block", true, 4095, "0 0 0 5\n",
       49, 4095},
  };
  for (const Case& c : cases) {
    const std::vector<Record> records = Records(1 + c.records);
    TempDir dir;
    std::ostringstream out;
    const std::string path =
        dir.Write("r", (c.textForm ? TextForm(records) : BinaryForm(records)) + c.tail);
    RegressionFile file(out, "temperature", path);
    file.SeekRegressionStart(DateOf(0));
    // Read ahead: as many dates as the steps take (up to a line that is no whole record).
    std::vector<StepDate> ahead;
    file.DatesAfter(true, far, SIZE_MAX, ahead);
    EXPECT_EQ(ahead.size(), static_cast<std::size_t>(c.steps)) << c.name << ": read ahead";
    if (!ahead.empty()) {
      EXPECT_TRUE(SameDate(ahead.back(), DateOf(c.steps))) << c.name;
    }
    StepDate current = DateOf(0);
    bool ended = false;
    int steps = 0;
    int wrong = 0;  // steps whose end was not told before
    const int code = CodeOf([&] {
      while (!ended && steps < 5000) {
        const bool last = file.IsLastRecord(true, far, current);
        file.NextRegressionRecord(true, far, current, ended);
        if (last != ended) ++wrong;
        if (!ended) ++steps;
      }
    });
    EXPECT_EQ(code, c.code) << c.name << "\n" << out.str();
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// Two regions blended at a boundary cell; a record whose a1 lies below -N leaves its region
// without regression, and every cell that draws on it gets the missing value.
TEST(RegressionFileSet, InvalidRegressionOfOneRegionGivesTheMissingValue) {
  auto constant = [](int t, float value) {
    Record r = RecordOf(t);
    for (float& p : r.p) p = 0;
    r.p[0] = r.p[3] = r.p[6] = value;
    r.p[2] = -1000, r.p[5] = 10000;
    r.p[8] = -10000;
    return r;
  };
  std::vector<Record> first = {constant(0, 10), constant(1, 12)};
  std::vector<Record> second = {constant(0, 20), constant(1, -10000.5f)};
  TempDir dir;
  std::ostringstream out;
  RegressionFileSet set;
  set.Open(out, "temperature",
           {dir.Write("r1.bin", BinaryForm(first)), dir.Write("r2.txt", TextForm(second))},
           DateOf(0));

  // One row of three cells: region 1 (code 4), the boundary cell, region 2 (code 6); rows and
  // columns from 0 (0 unused).
  struct Grid {
    std::vector<std::vector<float>> cells;
    std::vector<float*> rows;
    explicit Grid(std::vector<float> row) : cells{{0, 0, 0, 0}, row} {
      for (auto& r : cells) rows.push_back(r.data());
    }
    const float* const* get() const { return rows.data(); }
  };
  const Grid regions1({0, 4, 4, 6}), regions2({0, 4, 6, 6});
  const Grid weights1({0, 1, 0.5f, 1}), weights2({0, 0, 0.5f, 0});
  std::vector<int> codeToIndex = {0, 0, 0, 0, 1, 0, 2};
  const RegionReference references[3] = {{}, {1, 1, 0, 0}, {1, 3, 200, 0}};
  RegionBlend blend;
  blend.count = 2;
  blend.regions[0] = regions1.get(), blend.regions[1] = regions2.get();
  blend.weights[0] = weights1.get(), blend.weights[1] = weights2.get();
  blend.codeToIndex = codeToIndex.data();
  blend.largestCode = 6;
  blend.references = references;
  auto row = [&] {
    std::vector<float> values;
    for (int c = 1; c <= 3; ++c) {
      values.push_back(
          RegressionValue(set.lines(), &blend, 1, c, 100.0 * (c - 1), 0, 500, kNodata));
    }
    return values;
  };
  EXPECT_EQ(row(), (std::vector<float>{10, 15, 20}));
  StepDate current = DateOf(0);
  bool ended = false;
  set.NextStep(out, "temperature", false, "", current, DateOf(9).key(), ended);
  ASSERT_FALSE(ended);
  EXPECT_EQ(row(), (std::vector<float>{12, -10000, -10000}));
}

}  // namespace
}  // namespace quellix

/*
 * Writes station files as text into a temporary directory, reads them back and compares stations,
 * dates, values, console text and thrown codes with what was written. StationFile is driven
 * directly at first: the description is read, then the start record is sought. The stepping tests
 * go through StationFileSet, where Open leaves the start record current and NextStep moves the
 * date, the values and the ended flag on by one record. Several of them also ask IsLastRecord and
 * DatesAfter beforehand and hold the answers against the steps. The last test checks the dates of
 * regression files, with a callback in place of their readers.
 */
#include "meteo/station_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::TempDir;

// The fields run hour, day, month, year. As an end date it lies so late that the data, not the end
// date, finishes a run; only the record of the year 300000 further down lies beyond it.
constexpr StepDate kFarEnd{23, 31, 12, 2100};

// Value of station i in the record of step t: quarter steps, exact in single precision.
double WalkValue(int i, int t) { return ((t * 31 + i * 7) % 2000) * 0.25 - 250; }

std::string Header(int count, int additionalColumns) {
  std::ostringstream text;
  text << "walk test file\n";
  const char* rows[3] = {"altitude", "x", "y"};
  for (int r = 0; r < 3; ++r) {
    text << "YYYY MM DD HH";
    // Each additional column is filled with a word, so a reader that did not skip exactly this
    // many columns would meet text where the first station's number belongs.
    for (int a = 0; a < additionalColumns; ++a) text << " " << rows[r];
    // Station 1 gets altitude 101, x 1010 and y 2010; station 3000 gets 3100, 31000 and 32000.
    // Each number depends on row and station, so a shifted column shows.
    for (int i = 1; i <= count; ++i) text << " " << (r == 0 ? 100 + i : r * 1000 + i * 10);
    text << "\n";
  }
  text << "names\n";
  return text.str();
}

// The figures fit a record of 20 bytes plus 4 for each station: 24 bytes for one station, 12020
// for 3000, of which 21 go into 262143 bytes. At 65531 stations the record is one byte larger than
// that, the division gives 0 and the capacity is raised to 1.
TEST(StationFile, BlockCapacityFollowsTheRecordSize) {
  EXPECT_EQ(StationBlockCapacity(1), 262143 / 24);
  EXPECT_EQ(StationBlockCapacity(3000), 21);
  EXPECT_EQ(StationBlockCapacity(65531), 1);   // one record of 262144 bytes
  EXPECT_EQ(StationBlockCapacity(100000), 1);  // at least one
}

// Header and start record of small files: what is read, or the code and message.
TEST(StationFile, ParsesHeaderAndStartRecord) {
  struct Case {
    const char* name;
    std::string text;
    // Number of columns between the four date columns and the first station, in the header lines
    // as well as in the records.
    int additionalColumns;
    float nodata;
    StepDate start;
    int code;  // 0: read
    std::vector<double> altitudes, x, y, values;
    std::string message;  // part of the console text
  };
  const StepDate jan1{0, 1, 1, 2000};
  const std::vector<Case> cases = {
      {"count stops at a word",
       "t\nY M D H 410 520 name 630\nY M D H 1 2 3\nY M D H 4 5 6\nn\n2000 1 1 0 7 8 9\n", 0,
       9999, jan1, 0, {410, 520}, {1, 2}, {4, 5}, {7, 8}, " (2) Stationen \n"},
      {"additional columns",
       "t\nY M D H A B 410 520\nY M D H A B 1 2\nY M D H A B 3 4\nn\n"
       "2000 1 1 0 x y 5.5 -6.25 rest\n",
       2, 9999, jan1, 0, {410, 520}, {1, 2}, {3, 4}, {5.5, -6.25}, ""},
      {"nodata boundaries",
       "t\nY M D H 1 2 3 4 5\nY M D H 1 2 3 4 5\nY M D H 1 2 3 4 5\nn\n"
       "2000 1 1 0 9999 -9999 10000 -10000 -9999.5\n",
       0, 9999, jan1, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5},
       {9999, -9999, -10000, -10000, -10000}, ""},
      {"year 98 is 1998", "t\nY M D H 1\nY M D H 2\nY M D H 3\nn\n98 3 1 12 4.5\n", 0, 999,
       StepDate{12, 1, 3, 1998}, 0, {1}, {2}, {3}, {4.5}, ""},
      {"year 0 is 1900 in the search",
       "t\nY M D H 1\nY M D H 2\nY M D H 3\nn\n0 0 0 7 1\n0 3 1 0 2\n", 0, 999,
       StepDate{0, 1, 3, 1900}, 0, {1}, {2}, {3}, {2}, ""},
      {"CRLF line ends",
       "t\r\nY M D H 10 20\r\nY M D H 1 2\r\nY M D H 3 4\r\nn\r\n1999 12 31 23 1 2\r\n"
       "2000 1 1 0 3 4\r\n",
       0, 999, jan1, 0, {10, 20}, {1, 2}, {3, 4}, {3, 4}, ""},
      {"lines longer than any buffer",
       "t\nY M D H 1 2 3" + std::string(20000, ' ') + "\nY M D H 1 2 3 " +
           std::string(30000, 'z') + "\nY M D H 1 2 3\nn\n2000 1 1 0 1 2 3\n",
       0, 999, jan1, 0, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, ""},
      {"dots mark skipped months",
       "t\nY M D H 1\nY M D H 2\nY M D H 3\nn\n1999 11 1 0 1\n1999 12 1 0 1\n2000 1 1 0 5\n", 0,
       999, jan1, 0, {1}, {2}, {3}, {5},
       "looking for starting date 1.1.2000 for temperature in PATH\n...\n"},
      {"missing start date",
       "t\nY M D H 1\nY M D H 2\nY M D H 3\nn\n2000 1 1 1 5\n", 0, 999, jan1, 51, {}, {}, {}, {},
       "\nfile PATH dosnt contain date 1.1.2000, hour 0(feof)!\n"},
      {"no station in line 2", "t\nY M D H name 1 2\nY M D H 1 2\nY M D H 1 2\nn\n", 0, 999, jan1,
       49, {}, {}, {}, {}, "\nerror reading PATH line 2: no station found"},
      {"leading blank uses up one column",
       "t\n Y M D H 1 2\nY M D H 1 2\nY M D H 1 2\nn\n", 0, 999, jan1, 49, {}, {}, {}, {},
       "line 2: no station found after the 4 leading columns"},
      {"short coordinate line", "t\nY M D H 1 2\nY M D H 1\nY M D H 1 2\nn\n", 0, 999, jan1, 49,
       {}, {}, {}, {}, "\nerror reading PATH line 3\n"},
      {"coordinate that is no number", "t\nY M D H 1 2\nY M D H 1 2\nY M D H 1 y\nn\n", 0, 999,
       jan1, 49, {}, {}, {}, {}, "\nerror reading PATH line 4\n"},
      {"short start record",
       "t\nY M D H 1 2\nY M D H 1 2\nY M D H 1 2\nn\n2000 1 1 0 5\n2000 1 1 1 6 7\n", 0, 999,
       jan1, 49, {}, {}, {}, {}, "\nerror reading PATH line 6\n"},
      {"start record value that is no number",
       "t\nY M D H 1 2\nY M D H 1 2\nY M D H 1 2\nn\n\n2000 1 1 0 5 x\n", 0, 999, jan1, 49, {}, {},
       {}, {}, "\nerror reading PATH line 7\n"},
      {"date that is no number", "t\nY M D H 1\nY M D H 1\nY M D H 1\nn\n2000 1 x 0 5\n", 0, 999,
       jan1, 49, {}, {}, {}, {}, "\nerror reading PATH line 6\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("stations.txt", c.text);
    std::ostringstream out;
    StationFile file(out, "temperature", path, c.additionalColumns, c.nodata);
    int code = 0;
    try {
      // The description has to come first, since it yields the number of stations that the search
      // for the start record reads. Both report failure by throwing an int, which is kept here for
      // the comparison below.
      file.ReadStationDescription();
      file.SeekStationStart(c.start);
    } catch (int thrown) {
      code = thrown;
    }
    std::string message = c.message;
    // The path of the temporary file is known only at run time, so the expected text carries PATH
    // in its place.
    if (auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path);
    // This runs before the code is compared, so a failing case is checked for its console text
    // too. A case with an empty message passes here, as an empty string is found in any text.
    EXPECT_NE(out.str().find(message), std::string::npos) << c.name << "\n" << out.str();
    ASSERT_EQ(code, c.code) << c.name << "\n" << out.str();
    if (code != 0) continue;
    // The count must agree before the loop, because it bounds the indices into the expected
    // vectors. The arrays of the file start at element 1, the expected vectors at 0.
    ASSERT_EQ(file.count(), static_cast<int>(c.altitudes.size())) << c.name;
    for (int i = 1; i <= file.count(); ++i) {
      EXPECT_EQ(file.altitudes()[i], c.altitudes[i - 1]) << c.name << " station " << i;
      EXPECT_EQ(file.x()[i], c.x[i - 1]) << c.name << " station " << i;
      EXPECT_EQ(file.y()[i], c.y[i - 1]) << c.name << " station " << i;
      EXPECT_EQ(file.values()[i], c.values[i - 1]) << c.name << " station " << i;
    }
    EXPECT_EQ(file.date().key(), c.start.key()) << c.name;
    // This also holds for the files with a single station, whose one value has nothing to differ
    // from.
    EXPECT_FALSE(file.allEqual()) << c.name;
  }
}

TEST(StationFile, MissingFileGives49) {
  TempDir dir;
  std::ostringstream out;
  StationFile file(out, "precipitation", dir.File("none.txt"), 0, 999);
  try {
    file.ReadStationDescription();
    // Reached only if nothing was thrown; FAIL then leaves the test at once.
    FAIL() << "no code";
  } catch (int code) {
    EXPECT_EQ(code, 49);
  }
  // The whole console text is compared: the file is announced before the attempt to open it, so
  // both lines appear in this order.
  EXPECT_EQ(out.str(), "reading station description for precipitation from " +
                           dir.File("none.txt") + " ...\nerror opening " + dir.File("none.txt") +
                           "\n");
}

// Before its first record a file is dated -N - 1 in every field; a nodata value N beyond the
// int range gives the end of that range.
TEST(StationFile, DateBeforeTheFirstRecordFollowsTheNodataValue) {
  // For 9999.5 the sum is -10000.5, and the fraction is dropped towards zero to give -10000. The
  // last three values have no int counterpart, and converting them directly would be undefined in
  // C++, so fixed results are expected for them; NaN goes to the lower end.
  const struct {
    float nodata;
    int date;
  } cases[] = {{999, -1000}, {9999.5f, -10000}, {-5, 4}, {1e20f, INT_MIN}, {-1e20f, INT_MAX},
               {std::numeric_limits<float>::quiet_NaN(), INT_MIN}};
  for (const auto& c : cases) {
    std::ostringstream out;
    // Nothing is read here: the date is already set by the constructor, so the named file need not
    // exist.
    const StationFile file(out, "precipitation", "none.txt", 0, c.nodata);
    EXPECT_EQ(file.date().year, c.date) << c.nodata;
    EXPECT_EQ(file.date().hour, c.date) << c.nodata;
  }
}

// Many stations make blocks of 21 records: every step across two block boundaries is compared
// with the file, and the file ends after its last record without a line end.
TEST(StationFile, WalksAcrossBlocksAndEndsWithTheFile) {
  constexpr int kStations = 3000;
  // The search stops at record 3 and the blocks start after it: records 4 to 24, 25 to 45 and 46
  // to 59. The steps therefore cross two boundaries, and the last block is only partly filled.
  constexpr int kRecords = 60;
  std::ostringstream text;
  text << Header(kStations, 1);
  for (int t = 0; t < kRecords; ++t) {
    text << "2000 1 " << 1 + t / 24 << " " << t % 24 << " col";
    for (int i = 1; i <= kStations; ++i) {
      double value = WalkValue(i, t);
      if (t == 10) value = 5;                           // all equal
      if (t == 11) value = -99999;                      // all missing
      if (t == 12 && i % 2 == 0) value = -99999;        // the valid ones equal
      if (t == 12 && i % 2 == 1) value = 3;
      // The stream prints six significant digits, which is enough for quarter steps between -250
      // and 249.75, so the text loses nothing and the values can be compared exactly.
      text << " " << value;
    }
    text << (t == 20 ? "\n\n" : "\n");  // an empty line inside the first block
  }
  std::string content = text.str();
  // Drops the final line end, so that the last record is closed by the end of the file alone.
  content.pop_back();
  TempDir dir;
  const std::string path = dir.Write("many.txt", content);

  std::ostringstream out;
  StationFileSet set;
  set.Open(out, "temperature", {{path, 1}}, 9999, StepDate{3, 1, 1, 2000});
  StationFile& file = set.file(0);
  ASSERT_EQ(file.count(), kStations);
  EXPECT_EQ(file.blockCapacity(), 21);
  EXPECT_EQ(file.altitudes()[kStations], 100 + kStations);
  EXPECT_EQ(file.y()[1], 2010);
  EXPECT_EQ(file.view().count, kStations);
  EXPECT_EQ(file.view().values, file.values());

  StepDate current = file.date();
  bool ended = false;
  for (int t = 3; t < kRecords; ++t) {
    ASSERT_FALSE(ended) << t;
    EXPECT_EQ(current.key(), datekey(2000, 1, 1 + t / 24, t % 24)) << t;
    // Equality is judged over the stations with a value: step 12 counts as equal although every
    // second station is missing, and step 11, where all are missing, counts as equal too.
    EXPECT_EQ(file.allEqual(), t >= 10 && t <= 12) << t;
    for (int i = 1; i <= kStations; ++i) {
      double expected = WalkValue(i, t);
      if (t == 10) expected = 5;
      // The -99999 in the file lies beyond the nodata value 9999 and is held as -9999 - 1.
      if (t == 11 || (t == 12 && i % 2 == 0)) expected = -10000;
      if (t == 12 && i % 2 == 1) expected = 3;
      ASSERT_EQ(file.values()[i], expected) << "step " << t << " station " << i;
    }
    // Known before the step: the last record of the file, without a line end.
    EXPECT_EQ(set.IsLastRecord(kFarEnd.key()), t == kRecords - 1) << t;
    // The step comes after the checks, so each pass looks at the record taken by the one before.
    // In the last pass, with record 59 current, the step meets the end of the file and sets the
    // flag.
    set.NextStep(out, current, kFarEnd.key(), ended);
  }
  EXPECT_TRUE(ended);
  // The end of the file reads as a record dated 0.0.0, hour 0.
  EXPECT_EQ(current.year, 0);
  EXPECT_EQ(current.month, 0);
  EXPECT_EQ(current.day, 0);
  // The step that ends the data changes the date but leaves the values of the last record in
  // place.
  EXPECT_EQ(file.values()[1], WalkValue(1, kRecords - 1));
}

TEST(StationFile, RecordErrorsNameTheLineAlsoInLaterBlocks) {
  constexpr int kStations = 3000;
  // Record 4 lies in the first block after the start record (1 to 21), record 30 in the second (22
  // to 42).
  for (int badRecord : {4, 30}) {
    std::ostringstream text;
    text << Header(kStations, 0);
    for (int t = 0; t < 40; ++t) {
      text << "2000 1 1 " << t;
      // The bad record lacks just its last value. The reader must not take the missing number from
      // the following line.
      const int values = t == badRecord ? kStations - 1 : kStations;
      for (int i = 1; i <= values; ++i) text << " 1";
      text << "\n";
    }
    TempDir dir;
    const std::string path = dir.Write("short.txt", text.str());
    std::ostringstream out;
    StationFileSet set;
    set.Open(out, "wind_speed", {{path, 0}}, 9999, StepDate{0, 1, 1, 2000});
    StepDate current = set.file(0).date();
    bool ended = false;
    int code = 0;
    int steps = 0;
    try {
      while (!ended) {
        set.NextStep(out, current, kFarEnd.key(), ended);
        // Counts completed steps only, because a step that throws never gets here.
        ++steps;
      }
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 49) << badRecord;
    // The whole block is read at once: the error shows at the first step of its block.
    EXPECT_EQ(steps, badRecord < 22 ? 0 : 21) << badRecord;
    EXPECT_NE(out.str().find("\nerror reading " + path + " line " + std::to_string(6 + badRecord) +
                             "\n"),
              std::string::npos)
        << out.str().substr(out.str().size() > 300 ? out.str().size() - 300 : 0);
  }
}

// Years and the end of the data while stepping, on a file of hourly records.
TEST(StationFile, RecordDatesAndEndOfData) {
  struct Case {
    const char* name;
    std::string records;  // after the start record 2000 1 1 0
    int endKey;
    std::function<void(StationFileSet&, StepDate&, int&)> beforeStep;  // may change the end
    std::vector<int> keys;  // dates of the records taken, then the input has ended
    StepDate dateAtEnd;
  };
  const int far = kFarEnd.key();
  // The record dated exactly at the end date is still taken, and so is the first one beyond it;
  // the step after that ends the input and leaves the date alone. A date of zeros ends the data
  // and becomes the current date, here with its hour 7, whereas year 0 with a month is 1900 and is
  // taken as a record. Dates may run backwards within a single file, as from 2000 to 1998.
  const std::vector<Case> cases = {
      {"end date record is the last one used",
       "2000 1 1 1 1\n2000 1 1 2 2\n2000 1 1 3 3\n2000 1 1 4 4\n", datekey(2000, 1, 1, 2), {},
       {datekey(2000, 1, 1, 1), datekey(2000, 1, 1, 2)}, StepDate{2, 1, 1, 2000}},
      {"a record far beyond the end date is the last one used",
       "2000 1 1 1 1\n300000 1 1 2 2\n2000 1 1 3 3\n", far, {},
       {datekey(2000, 1, 1, 1), datekey(300000, 1, 1, 2)}, StepDate{2, 1, 1, 300000}},
      {"zero date ends the data", "2000 1 1 1 1\n0 0 0 7 2\n2000 1 1 3 3\n", far, {},
       {datekey(2000, 1, 1, 1)}, StepDate{7, 0, 0, 0}},
      {"years below 100 and year 0 with a month", "98 1 1 1 1\n0 3 1 0 2\n", far, {},
       {datekey(1998, 1, 1, 1), datekey(1900, 3, 1, 0)}, StepDate{0, 0, 0, 0}},
      {"end set to the current date",
       "2000 1 1 1 1\n2000 1 1 2 2\n2000 1 1 3 3\n", far,
       [](StationFileSet&, StepDate& current, int& endKey) {
         // Pulls the end back to the record just taken, so the very next step must end the input.
         // The end key is handed over anew at each call, which is what lets it change during a
         // run.
         if (current.hour == 1) endKey = current.key();
       },
       {datekey(2000, 1, 1, 1)}, StepDate{1, 1, 1, 2000}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path =
        dir.Write("s.txt", "t\nY M D H 1\nY M D H 1\nY M D H 1\nn\n2000 1 1 0 0\n" + c.records);
    std::ostringstream out;
    StationFileSet set;
    set.Open(out, "temperature", {{path, 0}}, 999, StepDate{0, 1, 1, 2000});
    StepDate current = set.file(0).date();
    int endKey = c.endKey;
    // Read ahead, the dates of the records the steps will take.
    std::vector<StepDate> ahead;
    // SIZE_MAX sets no limit on the number of dates. Reading ahead must not move the file on,
    // since the steps below still have to deliver the same records.
    set.file(0).DatesAfter(endKey, SIZE_MAX, ahead);
    std::vector<int> aheadKeys;
    for (const StepDate& date : ahead) aheadKeys.push_back(date.key());
    // Where the end date changes during the run, the dates read ahead with the old end go further
    // than the steps, so they are not compared.
    if (!c.beforeStep) {
      EXPECT_EQ(aheadKeys, c.keys) << c.name << ": read ahead";
    }
    bool ended = false;
    std::vector<int> keys;
    for (int step = 0; step < 10 && !ended; ++step) {
      // Must run before the two calls below, so that the question and the step see the same end
      // key.
      if (c.beforeStep) c.beforeStep(set, current, endKey);
      const double before = set.file(0).values()[1];
      const bool last = set.IsLastRecord(endKey);
      set.NextStep(out, current, endKey, ended);
      EXPECT_EQ(last, ended) << c.name << ": known before the step";
      if (!ended) {
        keys.push_back(current.key());
        // The records carry their hour as their value, except the one of hour 0 in March 1900,
        // which carries 2.
        EXPECT_EQ(set.file(0).values()[1], current.hour == 0 ? 2 : current.hour) << c.name;
      } else {
        EXPECT_EQ(set.file(0).values()[1], before) << c.name << ": values kept at the end";
      }
    }
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(current.key(), c.dateAtEnd.key()) << c.name;
    // Once ended, nothing more is taken.
    set.NextStep(out, current, endKey, ended);
    EXPECT_EQ(current.key(), c.dateAtEnd.key()) << c.name;
  }
}

// The input knows before a step whether its record is the last one, without reading further:
// the start search and each block look at the line after their last record. Blocks of 21
// records; after the start record the file holds `records` hourly records and then `tail`.
constexpr int kManyStations = 3000;  // blocks of 21 records

TEST(StationFile, KnowsItsLastRecordBeforeTheStep) {
  const auto record = [](int t, int values = kManyStations) {
    std::string line = Printf("2000 1 %d %d", 1 + t / 24, t % 24);
    for (int i = 1; i <= values; ++i) line += " " + Printf("%g", WalkValue(i, t));
    return line;
  };
  // An end mark with a full set of values: record 0 with its date cut off and replaced by zeros
  // and hour 5. The values matter, because a zero date without them is not a whole record and does
  // not count as an end.
  const std::string mark = "0 0 0 5" + record(0).substr(std::string("2000 1 1 0").size());
  struct Case {
    const char* name;
    int records;
    bool lineEnd;  // after the last record
    std::string tail;
    int endHour;  // end date 2.1.2000 at this hour, or none
    int code;     // while stepping
    int steps;    // records taken after the start before the end (or the failure)
  };
  // The first block holds records 1 to 21, so 21 records put the end exactly on its edge, where
  // only a look at the following line can tell. Record 34 is reached as 24 hours of the first day
  // plus 10. In the last two cases the line after the block is no whole record: it is not
  // announced as an end, and the next step throws 49 after 21 good ones.
  const std::vector<Case> cases = {
      {"the file ends with the first block", 21, true, "", -1, 0, 21},
      {"blank lines after the first block", 21, true, "\n \t\n\n", -1, 0, 21},
      {"the end mark opens the second block", 21, true, mark + "\n" + record(22) + "\n", -1, 0, 21},
      {"the end mark inside the second block", 30, true, mark + "\n" + record(31) + "\n", -1, 0,
       30},
      {"the file ends without a line end in the second block", 25, false, "", -1, 0, 25},
      {"the start record is the last", 0, true, "", -1, 0, 0},
      {"the start record and the end mark", 0, true, mark + "\n", -1, 0, 0},
      {"the end date in the second block", 40, true, "", 10, 0, 34},  // 2.1. 10 h is record 34
      // No whole record: it is no end, and the block that reads it fails as without the look.
      {"an end mark without values opens the second block", 21, true, "0 0 0 5\n", -1, 49, 21},
      {"a short record opens the second block", 21, true, record(22, kManyStations - 1) + "\n", -1,
       49, 21},
  };
  for (const Case& c : cases) {
    std::string text = Header(kManyStations, 0) + record(0) + "\n";
    for (int t = 1; t <= c.records; ++t) text += record(t) + "\n";
    if (!c.lineEnd) text.pop_back();
    text += c.tail;
    TempDir dir;
    const std::string path = dir.Write("s.txt", text);
    std::ostringstream out;
    StationFileSet set;
    set.Open(out, "temperature", {{path, 0}}, 9999, StepDate{0, 1, 1, 2000});
    ASSERT_EQ(set.file(0).blockCapacity(), 21);
    StepDate current = set.file(0).date();
    const int endKey = c.endHour < 0 ? kFarEnd.key() : StepDate{c.endHour, 2, 1, 2000}.key();
    // Read ahead: as many dates as the steps take (up to a line that is no whole record).
    std::vector<StepDate> ahead;
    // This stands outside the try block: at a broken line reading ahead must stop quietly and
    // return the dates so far, even where the steps later throw.
    set.file(0).DatesAfter(endKey, SIZE_MAX, ahead);
    EXPECT_EQ(ahead.size(), static_cast<std::size_t>(c.steps)) << c.name << ": read ahead";
    std::vector<StepDate> first;
    // A second call from the same position starts again at the first date. The limit of 3 caps it,
    // and a start record that is the last one gives 0 dates.
    set.file(0).DatesAfter(endKey, 3, first);
    EXPECT_EQ(first.size(), std::min<std::size_t>(3, c.steps)) << c.name << ": at most 3";
    bool ended = false;
    int steps = 0;
    int code = 0;
    try {
      // The bound only stops a run whose end is never reported; the longest case takes 34 records.
      while (!ended && steps < 50) {
        const bool last = set.IsLastRecord(endKey);
        set.NextStep(out, current, endKey, ended);
        // Not reached when the step throws, so the broken lines are judged by code and number of
        // steps alone.
        EXPECT_EQ(last, ended) << c.name << " after " << steps << " records";
        if (!ended) ++steps;
      }
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

// Two station files of one input: same stations, dates that must agree while data last.
TEST(StationFile, TwoFilesOfOneInput) {
  const std::string header = "t\nY M D H 1 2\nY M D H 10 20\nY M D H 30 40\nn\n";
  // The record of hour h holds h for station 1 and 10 h for station 2, so a value tells which hour
  // it came from.
  auto records = [](int count) {
    std::string text;
    for (int h = 0; h < count; ++h) text += Printf("2000 1 1 %d %d %d\n", h, h, 10 * h);
    return text;
  };
  struct Case {
    const char* name;
    std::string first, second;
    int code;         // at Open or while stepping
    int stepsTaken;   // records taken after the start
    std::string message;
  };
  // Four records are the start and three steps, and the input ends as soon as either file does,
  // whichever it is. With hour 2 missing from the second file, hour 1 still agrees, then 2 meets 3
  // and the step throws 73. Differences in the number or place of stations throw the same code
  // before any step.
  const std::vector<Case> cases = {
      {"second file ends first", header + records(6), header + records(4), 0, 3, ""},
      {"first file ends first", header + records(4), header + records(6), 0, 3, ""},
      {"a record missing in the second file", header + records(6),
       header + "2000 1 1 0 0 0\n2000 1 1 1 1 10\n2000 1 1 3 3 30\n2000 1 1 4 4 40\n", 73, 1,
       "error reading date from stationfiles:\nfile FIRST: YYYY=2000, MM=1, DD=1, HH=2\n"
       "file SECOND: YYYY=2000, MM=1, DD=1, HH=3\n"},
      {"other station count", header + records(3),
       "t\nY M D H 1 2 3\nY M D H 10 20 30\nY M D H 30 40 50\nn\n" + records(3), 73, 0,
       "meteorological station files SECOND \nand FIRST contain a different number of stations "
       "\n(3 and 2, resp.)\n"},
      {"station elsewhere", header + records(3),
       "t\nY M D H 1 2\nY M D H 10 20\nY M D H 30 40.5\nn\n" + records(3), 73, 0,
       "Altitude and/or coordinates of station 2 are different in\nmeteorological station files "
       "SECOND\nH: 2,\tX: 20\tY: 40.5\nand\nFIRST\nH: 2,\tX: 20\tY: 40\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string first = dir.Write("a.txt", c.first);
    const std::string second = dir.Write("b.txt", c.second);
    std::ostringstream out;
    StationFileSet set;
    int code = 0;
    int steps = 0;
    bool ended = false;
    try {
      // Inside the try block because files whose stations disagree are already rejected here.
      set.Open(out, "temperature", {{first, 0}, {second, 0}}, 999, StepDate{0, 1, 1, 2000});
      StepDate current = set.file(0).date();
      while (!ended && steps < 20) {
        const bool last = set.IsLastRecord(kFarEnd.key());
        set.NextStep(out, current, kFarEnd.key(), ended);
        EXPECT_EQ(last, ended) << c.name;
        if (!ended) {
          ++steps;
          // Looks at the second file while the date came from the first: both must have moved on
          // together.
          EXPECT_EQ(set.file(1).values()[2], 10 * current.hour) << c.name;
        }
      }
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.name << "\n" << out.str();
    EXPECT_EQ(steps, c.stepsTaken) << c.name;
    std::string message = c.message;
    for (auto [key, value] : {std::pair{"FIRST", first}, std::pair{"SECOND", second}}) {
      for (auto at = message.find(key); at != std::string::npos; at = message.find(key)) {
        message.replace(at, std::string(key).size(), value);
      }
    }
    EXPECT_NE(out.str().find(message), std::string::npos) << c.name << "\n" << out.str();
  }
}

// The regression files of a step: their record dates against the station file's (mixed with
// IDW) or against the region before (regression alone).
TEST(NextRegressionStep, DatesOfTheRegressionFiles) {
  struct Case {
    const char* name;
    bool mixedWithIdw;
    std::vector<StepDate> recordDates;  // the date each region's record brings
    int endingRegion;                   // 0: none; else its reader ends the data
    int code;
    std::string message;
  };
  const StepDate station{6, 2, 1, 2000};
  const StepDate later{7, 2, 1, 2000};
  const std::string rule(77, '-');
  // Mixed with IDW, the date on entry is the station file's and each region has to match it, the
  // first included. Alone, the first region replaces that date freely and each later one is held
  // against the region before, so the message names r2.txt when the third differs. Once a region
  // has ended the data, the dates no longer count: the zero date of the second region raises no
  // error.
  const std::vector<Case> cases = {
      {"mixed, all agree", true, {station, station, station}, 0, 0, ""},
      {"mixed, second region later", true, {station, later, station}, 0, 52,
       rule + "\nerror in date column of temperature for IDW*Regress \n\nDate from "
              "station/regress file st.txt:\n2.1.2000 6 h\n\nbut date from regres file r2.txt:\n"
              "2.1.2000 7 h\n\n" + rule + "\n"},
      {"mixed, first region later", true, {later, later, later}, 0, 52,
       "Date from station/regress file st.txt:\n2.1.2000 6 h\n\nbut date from regres file r1.txt"},
      {"alone, the first region sets the date", false, {later, later, later}, 0, 0, ""},
      {"alone, third region differs", false, {later, later, station}, 0, 52,
       "Date from station/regress file r2.txt:\n2.1.2000 7 h\n\nbut date from regres file r3.txt"},
      {"data end in one file", true, {station, StepDate{0, 0, 0, 0}, later}, 2, 0, ""},
  };
  const std::vector<std::string> files = {"r1.txt", "r2.txt", "r3.txt"};
  for (const Case& c : cases) {
    std::ostringstream out;
    StepDate current = station;
    bool ended = false;
    std::vector<int> taken;
    int code = 0;
    try {
      NextRegressionStep(out, "temperature", c.mixedWithIdw, "st.txt", files, current, ended,
                         [&](int k) {
                           taken.push_back(k);
                           // Stands in for a region's reader, which takes no further record once
                           // the input has ended. Region numbers start at 1, the dates at 0.
                           if (ended) return;
                           current = c.recordDates[k - 1];
                           if (k == c.endingRegion) ended = true;
                         });
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.name;
    if (code == 0) {
      // All regions are visited in order, also the third one after the second has ended the data.
      // After a date error the visits are left open, so they are compared only for code 0.
      EXPECT_EQ(taken, (std::vector<int>{1, 2, 3})) << c.name;
    }
    if (c.message.empty()) {
      EXPECT_EQ(out.str(), "") << c.name;
    } else {
      EXPECT_NE(out.str().find(c.message), std::string::npos) << c.name << "\n" << out.str();
    }
  }
}

}  // namespace
}  // namespace quellix

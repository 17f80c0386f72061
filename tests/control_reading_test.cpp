/*
 * Runs the control-file reading of modelobject on text held in memory and checks the values, the
 * rest of the line, the console text and the thrown int. SeekSection has to come first, because it
 * places the reader behind a header; ReadValue and ReadValuePair then take one line per call. A
 * failed read writes its message to the stream given to the Reader and throws. The tests at the
 * end call TextReader::Scan, CutSubstring and FindOffset directly, without a model object.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/modelobject.h"
#include "framework/text/string_helpers.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// A model object reading a control file given as text.
class Reader : public modelobject {
 public:
  Reader(std::ostream& out, const std::string& text) : modelobject(out, "test.cntrl") {
    // The name ends up in error lines: ReadValue puts it behind the caller's description, so "time
    // interval for " becomes "time interval for snow_model".
    objectName_ = "snow_model";
    controlFile = std::make_unique<TextReader>(text, "test.cntrl");
  }
  TextReader& file() { return *controlFile; }
};

TEST(SeekSection, FindsAHeaderThatIsTheFirstWordOfItsLine) {
  struct Case {
    const char* text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"[other]\n1\n[snow_model] # the snow\n1\n", true},    // followed by a comment
      {"x [snow_model]\n1\n", false},                         // not the first word
      {"[other]\n\n   [snow_model]\n", true},                 // indented, then a line end
      {"[other]\n1\n[snow_model]", false},                    // last line without a line end
      {"[other]\n1\n[snow_model] comment", false},            // likewise, with a comment
      {"[snow_model_x]\n1\n", false},                         // names compare exactly
      {"", false},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Reader reader(out, c.text);
    // With false as second argument a missing section is only a return value: nothing is thrown
    // and, as the next check shows, nothing is printed.
    EXPECT_EQ(reader.SeekSection("[snow_model]", false), c.found) << c.text;
    EXPECT_EQ(out.str(), "") << c.text;
  }
}

TEST(SeekSection, PositionsAfterTheHeaderLine) {
  std::ostringstream out;
  Reader reader(out, "[a]\n7\n[snow_model] note\n3 flow control\n60\n");
  ASSERT_TRUE(reader.SeekSection("[snow_model]", true));
  int flow = 0;
  EXPECT_EQ(reader.ReadValue(reader.file(), "%d", &flow, "flow control parameter for "), 1);
  EXPECT_EQ(flow, 3);
  // The line buffer keeps what follows the value, from the blank up to and including the line end.
  // The next read starts on the line after it, so it gets 60 and not "flow".
  EXPECT_EQ(reader.LineBuffer(), " flow control\n");
  float interval = 0;
  reader.ReadValue(reader.file(), "%f", &interval, "time interval for ");
  EXPECT_EQ(interval, 60.0f);
}

TEST(SeekSection, MissingRequiredSectionGives17) {
  std::ostringstream out;
  Reader reader(out, "[a]\n1\n");
  try {
    reader.SeekSection("[lake_model]", true);
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  EXPECT_EQ(out.str(), "error in control file, [lake_model](EOF)not found!\n");
}

TEST(ReadValue, UnreadableValueDumpsTheReadStatementAndGives17) {
  std::ostringstream out;
  Reader reader(out, "[snow_model]\n1\nabc next\n");
  reader.SeekSection("[snow_model]", true);
  int first = 0;
  // This read succeeds and leaves only the line end as the rest of its line. The dump of the
  // failing read prints that rest, which is why lines[3] ends after its label and lines[4] is
  // empty.
  reader.ReadValue(reader.file(), "%d", &first, "flow control parameter for ");
  int second = 0;
  try {
    reader.ReadValue(reader.file(), "%d", &second, "time interval for ");
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  // The first byte of the previous rest of line is its line end, printed as it is.
  const auto lines = testing::SplitLines(out.str());
  ASSERT_EQ(lines.size(), 12u) << out.str();
  EXPECT_EQ(lines[0], "--> In .");
  EXPECT_EQ(lines[1], " Status of read statement: 0");
  EXPECT_EQ(lines[2], "     Format of input read: %d");
  EXPECT_EQ(lines[3], "                   string: ");
  EXPECT_EQ(lines[4], "");
  // What follows "&val: " is not fixed, so only the start of the line and the label in its middle
  // are compared.
  EXPECT_EQ(lines[5].rfind("                     &val: ", 0), 0u);
  EXPECT_NE(lines[5].find(" or direct as var: "), std::string::npos);
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "  Next line in Quellix control file: ");
  EXPECT_EQ(lines[8], "abc");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "error in control file, time interval for snow_modelnot found!");
}

TEST(ReadValue, EndOfFileHasStatusMinusOne) {
  std::ostringstream out;
  Reader reader(out, "[snow_model]\n");
  reader.SeekSection("[snow_model]", true);
  float value = 0;
  EXPECT_THROW(reader.ReadValue(reader.file(), "%f", &value, "x "), int);
  EXPECT_NE(out.str().find(" Status of read statement: -1\n"), std::string::npos);
}

TEST(ReadValue, ReadsTheFormatsOfTheModel) {
  std::ostringstream out;
  Reader reader(out,
                "[s]\n"
                "-12 comment\n"
                "  3.25e2\n"
                "out\\grid.grd 2001 comment\n"
                "12345678901\n"
                "0.1 0.2 rest\n");
  reader.SeekSection("[s]", true);
  long count = 0;
  double value = 0;
  std::string name;
  int code = 0;
  float a = 0;
  float b = 0;
  reader.ReadValue(reader.file(), "%ld", &count, "count ");
  EXPECT_EQ(count, -12);
  reader.ReadValue(reader.file(), "%lf", &value, "value ");
  EXPECT_EQ(value, 325.0);
  EXPECT_EQ(reader.ReadValuePair(reader.file(), "%s%d", &name, &code, "grid "), 2);
  EXPECT_EQ(name, "out\\grid.grd");
  EXPECT_EQ(code, 2001);
  int big = 0;
  reader.ReadValue(reader.file(), "%d", &big, "big ");
  EXPECT_EQ(big, 2147483647);  // clamped, never undefined
  reader.ReadValuePair(reader.file(), "%f %f", &a, &b, "pair ");
  EXPECT_EQ(a, 0.1f);
  EXPECT_EQ(b, 0.2f);
  EXPECT_EQ(reader.LineBuffer(), " rest\n");
}

TEST(ReadValuePair, ShortPairGives17WithoutDump) {
  std::ostringstream out;
  Reader reader(out, "[s]\nfile.grd x\n");
  reader.SeekSection("[s]", true);
  std::string name;
  int code = 0;
  // "file.grd" fills the %s, but "x" is no number for %d, and one of two values is not enough.
  // Unlike ReadValue, the pair read prints the error line alone.
  EXPECT_THROW(reader.ReadValuePair(reader.file(), "%s%d", &name, &code, "grid file for "), int);
  EXPECT_EQ(out.str(), "error in control file, grid file for snow_modelnot found!\n");
}

// A number that goes on with a comma and a digit is a decimal comma: refused like an unreadable
// value, the line named. A comma elsewhere (in a word, before a blank, at the line's end) is no
// number's part and stays the comment it was.
TEST(ReadValue, DecimalCommaGives17AndNamesTheLine) {
  struct Case {
    const char* line;
    bool pair;      // read by ReadValuePair "%s%d", else ReadValue "%f"
    bool refused;
    bool dump;      // the read statement's dump before the error line
  };
  // For "0,5" the %f takes 0 and stops at the comma; the digit behind it is what makes the read
  // fail. In "0.5 CWH,5" a blank ends the number first, and in "12,\n" no digit follows, so both
  // are accepted.
  const Case cases[] = {
      {"0,5     CWH\n", false, true, true},
      {"-1,25\n", false, true, true},
      {"stats.sta 2001,5 zones\n", true, true, false},
      {"0.5,     CWH, a comment\n", false, false, false},
      {"0.5 CWH,5\n", false, false, false},
      {"out,1\\grid.grd 2001\n", true, false, false},
      {"12,\n", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ostringstream out;
    Reader reader(out, std::string("[s]\n") + c.line + "next\n");
    reader.SeekSection("[s]", true);
    float value = 0;
    std::string name;
    int code = 0;
    auto read = [&] {
      if (c.pair) return reader.ReadValuePair(reader.file(), "%s%d", &name, &code, "statistics of ");
      return reader.ReadValue(reader.file(), "%f", &value, "CWH of ");
    };
    if (!c.refused) {
      EXPECT_EQ(read(), c.pair ? 2 : 1);
      EXPECT_EQ(out.str(), "");
      continue;
    }
    int thrown = 0;
    try {
      read();
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 17);
    std::string line = c.line;
    line.pop_back();
    const std::string error = std::string("error in control file, ") +
                              (c.pair ? "statistics of " : "CWH of ") +
                              "snow_model: a decimal comma in the line \"" + line +
                              "\"; write the number with a decimal point\n";
    EXPECT_TRUE(out.str().ends_with(error)) << out.str();
    // The status in the dump is 1, not 0, since the number before the comma did convert.
    // ReadValuePair prints no dump, so its refused case expects none.
    EXPECT_EQ(out.str().find(" Status of read statement: 1\n") != std::string::npos, c.dump)
        << out.str();
  }
}

TEST(ReadValue, LongLinesAreReadWhole) {
  std::ostringstream out;
  const std::string longName(5000, 'n');
  // The line has 8001 characters before its line end: 5000 for the name, a blank and 3000 of
  // comment. Reading 7 afterwards proves that the whole comment was skipped.
  Reader reader(out, "[s]\n" + longName + " " + std::string(3000, 'c') + "\n7\n");
  reader.SeekSection("[s]", true);
  std::string name;
  reader.ReadValue(reader.file(), "%s", &name, "name ");
  EXPECT_EQ(name, longName);
  int next = 0;
  reader.ReadValue(reader.file(), "%d", &next, "next ");
  EXPECT_EQ(next, 7);
}

TEST(TextReader, ScanFollowsScanfRules) {
  TextReader text("  42abc 1.5e3x -7\n");
  int i = 0;
  std::string word;
  double d = 0;
  EXPECT_EQ(text.Scan("%d%s", {&i, &word}), 2);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(word, "abc");
  EXPECT_EQ(text.Scan("%lf", {&d}), 1);
  EXPECT_EQ(d, 1500.0);
  EXPECT_EQ(text.Scan("%d", {&i}), 0);  // "x" is no number
  std::string x;
  // The failed %d consumed nothing, so "x" is still there; %1s takes this one character and %d
  // goes on with -7.
  EXPECT_EQ(text.Scan("%1s%d", {&x, &i}), 2);
  EXPECT_EQ(x, "x");
  EXPECT_EQ(i, -7);
  // The line end is still unread. The next scan skips it as white space and finds nothing more,
  // which gives -1 and sets the end state.
  EXPECT_FALSE(text.AtEnd());
  EXPECT_EQ(text.Scan("%d", {&i}), -1);
  EXPECT_TRUE(text.AtEnd());
}

TEST(CutSubstring, KeepsNPlusOneCharacters) {
  std::string word = "abcdef";
  // Offsets count from 0: offset 1 and n = 2 give the three characters 1 to 3. A negative offset
  // leaves the word as it is, and a length beyond the end is cut there.
  EXPECT_EQ(CutSubstring(word, 1, 2), "bcd");
  std::string unchanged = "abcdef";
  EXPECT_EQ(CutSubstring(unchanged, -1, 2), "abcdef");
  std::string shortText = "ab";
  EXPECT_EQ(CutSubstring(shortText, 1, 10), "b");
}

TEST(FindOffset, ZeroWhenAbsentOrAtTheStart) {
  EXPECT_EQ(FindOffset("grid.asc", "."), 4);
  // A result of 0 has two meanings, so a caller cannot tell a missing text from one at the start.
  EXPECT_EQ(FindOffset("grid.asc", "/"), 0);
  EXPECT_EQ(FindOffset(".grid", "."), 0);
}

}  // namespace
}  // namespace quellix

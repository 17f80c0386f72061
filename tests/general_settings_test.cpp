/*
 * Checks how the control-file object reads its general settings, model time and radiation switch.
 * Each test builds section text, hands it over as a file or directly in memory, and compares the
 * stored values, the thrown integer code and the console text. Most messages are compared exactly
 * or by their ending, so rewording one in the reader means changing it here too. The console is
 * cleared between building a reader and reading wherever the whole output matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "control/defaultini.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// The control-file object reading sections from text.
class SettingsReader : public defaultini {
 public:
  SettingsReader(int& code, std::ostream& out, GridTable& table)
      : defaultini(code, out, "test.$$$", 1, &table) {}
  // Replaces the open control file, so one reader can take several texts in turn without being
  // rebuilt.
  void Use(const std::string& text) { controlFile = std::make_unique<TextReader>(text, "test.$$$"); }
  const StepDate& Start() const { return startDate; }
  // Months index the table from 1, so element 2 is February, the one month whose length depends on
  // the year.
  int February() const { return daysPerMonth[2]; }
};

// The defaults form a complete valid input. A test overwrites just the section it is about, so a
// failure can be traced to that section.
struct GeneralSections {
  std::string outputInterval = "24 report interval\n1 warnings\n0 units\n30 min_to_int_end\n";
  std::string outputList = "2\n10\n20\n";
  std::string coordinates = "47.5\n8.25\n15\n1\n";
  std::string meteoCount = "2\n";
  // Holds one name more than meteoCount asks for, which shows that reading stops at the count and
  // not at the end of the section.
  std::string meteoNames = "temperature one\nprecipitation two\nwind three\n";

  std::string Text() const {
    return "[output_interval]\n" + outputInterval + "[output_list]\n" + outputList +
           "[coordinates]\n" + coordinates + "[meteo_data_count]\n" + meteoCount +
           "[meteo_names]\n" + meteoNames;
  }
};

// GoogleTest builds a new fixture for each test, so folder, table and console are not shared
// between tests. Within one test, repeated calls of Read write the same file name again.
class GeneralSettingsTest : public ::testing::Test {
 protected:
  // Reads the sections from a file; returns the thrown code (0 when none).
  int Read(const GeneralSections& sections, generalsettings& settings) {
    const std::string file = dir.Write("basin.$$$", sections.Text());
    int code = 0;
    SettingsReader reader(code, out, table);
    // Drops anything printed while the reader was constructed, so that the comparisons afterwards
    // see the output of this read alone.
    out.str("");
    try {
      reader.ReadGeneralSettings(file, settings);
    } catch (int thrown) {
      return thrown;
    }
    return 0;
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

TEST_F(GeneralSettingsTest, ReadsTheFiveSections) {
  generalsettings settings;
  ASSERT_EQ(Read(GeneralSections(), settings), 0) << out.str();
  EXPECT_EQ(settings.reportInterval, 24);
  EXPECT_EQ(settings.warningSwitch, 1);
  EXPECT_EQ(settings.unitSwitch, 0);
  EXPECT_EQ(settings.minToIntEnd, 30.0f);
  EXPECT_EQ(settings.outputListCount, 2);
  EXPECT_EQ(settings.outputListCodes, (std::vector<int>{2, 10, 20}));
  EXPECT_EQ(settings.latitude, 47.5f);
  EXPECT_EQ(settings.longitude, 8.25f);
  EXPECT_EQ(settings.referenceMeridian, 15.0f);
  EXPECT_EQ(settings.timeShift, 1.0f);
  EXPECT_EQ(settings.meteoCount, 2);
  // Exactly two names, one per line, whatever follows.
  EXPECT_EQ(settings.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
  EXPECT_EQ(out.str(), "");
}

// The two switches treat out-of-range values differently. Any nonzero warning value becomes 1, as
// -1 and 7 show, while a unit value other than 1 becomes 0, as 2 and -1 show. Negative minutes are
// raised to 0, and fractions such as 15.5 are kept.
TEST_F(GeneralSettingsTest, SwitchesAreForcedIntoTheirRange) {
  struct Case {
    const char* warning;
    const char* unit;
    const char* minutes;
    int expectedWarning;
    int expectedUnit;
    float expectedMinutes;
  };
  const std::vector<Case> cases = {
      {"-1", "2", "-30", 1, 0, 0.0f},
      {"7", "1", "15.5", 1, 1, 15.5f},
      {"0", "-1", "0", 0, 0, 0.0f},
      {"1", "0", "60", 1, 0, 60.0f},
      {"x", "y", "z", 0, 0, 0.0f},  // unreadable values keep the preset 0
  };
  for (const Case& c : cases) {
    GeneralSections sections;
    sections.outputInterval = std::string("6\n") + c.warning + " w\n" + c.unit + " u\n" +
                              c.minutes + " m\n";
    // A new object for each case, so that a value left from the case before cannot pass for the
    // one just read.
    generalsettings settings;
    ASSERT_EQ(Read(sections, settings), 0) << c.warning << " " << out.str();
    EXPECT_EQ(settings.reportInterval, 6);
    EXPECT_EQ(settings.warningSwitch, c.expectedWarning) << c.warning;
    EXPECT_EQ(settings.unitSwitch, c.expectedUnit) << c.unit;
    EXPECT_EQ(settings.minToIntEnd, c.expectedMinutes) << c.minutes;
  }
}

// These three texts are refused with code 17, unlike the plain letter z in the test above, which
// leaves the preset 0 and lets the run go on. 1e20 shows that being finite is not enough.
TEST_F(GeneralSettingsTest, MinToIntEndMustBeANumberOfMinutes) {
  for (const char* minutes : {"1e20", "nan", "inf"}) {
    GeneralSections sections;
    sections.outputInterval = std::string("6\n0 w\n0 u\n") + minutes + " m\n";
    generalsettings settings;
    out.str("");
    EXPECT_EQ(Read(sections, settings), 17) << minutes;
    EXPECT_NE(out.str().find(" in [output_interval] is not a number of minutes\n"),
              std::string::npos)
        << out.str();
  }
}

// The count is readable, so the answer is the grid-limit code 12 and not 17, the code for
// unreadable values. Only the ending of the message is compared.
TEST_F(GeneralSettingsTest, MoreInputsThanGridEntriesGive12) {
  GeneralSections sections;
  sections.meteoCount = "100000000\n";
  generalsettings settings;
  EXPECT_EQ(Read(sections, settings), 12);
  EXPECT_TRUE(out.str().ends_with("no more free grids in memeory, (max. 1000)!\n")) << out.str();
}

// Equal neighbours are refused like falling ones: 3, 5, 5 fails just as 5, 3 does, both with code
// 97. A count of zero or below is accepted and leaves the list empty, without even the count in
// element 0.
TEST_F(GeneralSettingsTest, OutputListCodesMustRiseStrictly) {
  const std::string orderMessage =
      "\nError in control file: order of subbasin codes in output_list!\n"
      "if output should be written for a specified set of subbasins,\n"
      "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
      "than the codes has to be arranged in ascendend order\n"
      ".look in [output_list]\n";
  struct Case {
    const char* list;
    int code;
    std::vector<int> codes;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"3\n3\n5\n5\n", 97, {}, orderMessage},
      {"2\n5\n3\n", 97, {}, orderMessage},
      {"1\n7 a single zone\n", 0, {1, 7}, ""},
      {"0\n", 0, {}, ""},
      {"-2\n", 0, {}, ""},
      {"2\n3\nabc\n", 17, {}, "error in control file, codes in output-listnot found!\n"},
      {"many\n", 17, {}, "error in control file, number of subbasins in output listnot found!\n"},
  };
  for (const Case& c : cases) {
    GeneralSections sections;
    sections.outputList = c.list;
    generalsettings settings;
    EXPECT_EQ(Read(sections, settings), c.code) << c.list;
    EXPECT_EQ(out.str(), c.console) << c.list;
    // A refused list is judged by its code and console text alone; what the settings hold after
    // the throw is left open.
    if (c.code == 0) {
      EXPECT_EQ(settings.outputListCodes, c.codes) << c.list;
    }
  }
}

TEST_F(GeneralSettingsTest, UnreadableAndMissingValuesGive17) {
  struct Case {
    const char* name;
    GeneralSections sections;
    std::string console;
  };
  // Every case starts from the valid default sections, and the line after each initialiser spoils
  // a single one, so the message must name that value.
  std::vector<Case> cases(5);
  cases[0] = {"report interval", {}, "error in control file, output controlnot found!\n"};
  cases[0].sections.outputInterval = "hourly\n1\n0\n0\n";
  cases[1] = {"time shift", {}, "error in control file, time shift of data time to lokal timenot found!\n"};
  // Only three of the four coordinates are given. The line after 15 is then the header
  // [meteo_data_count], which cannot serve as the time shift.
  cases[1].sections.coordinates = "47\n8\n15\n";
  cases[2] = {"input count", {}, "error in control file, number of meteorological variablesnot found!\n"};
  cases[2].sections.meteoCount = "two\n";
  cases[3] = {"latitude", {}, "error in control file, geographic latitudenot found!\n"};
  cases[3].sections.coordinates = "north\n8\n15\n1\n";
  // A count far beyond the codes is not allocated for: the first missing code ends the run.
  cases[4] = {"output-list count", {}, "error in control file, codes in output-listnot found!\n"};
  // Two billion codes are announced and one is given, so the line after 3 is the header
  // [coordinates] and the second code is missing.
  cases[4].sections.outputList = "2000000000\n3\n";
  for (const Case& c : cases) {
    generalsettings settings;
    EXPECT_EQ(Read(c.sections, settings), 17) << c.name;
    EXPECT_EQ(out.str(), c.console) << c.name;
  }
}

// Two different failures on the same reader: a file that ends before [coordinates] gives 17, and a
// file that does not exist gives 28. The second read also shows that the reader can be used again
// after a throw.
TEST_F(GeneralSettingsTest, MissingSectionOrFileEndsTheRun) {
  const std::string file = dir.Write("short.$$$", "[output_interval]\n1\n0\n0\n0\n[output_list]\n0\n");
  int code = 0;
  SettingsReader reader(code, out, table);
  generalsettings settings;
  out.str("");
  try {
    reader.ReadGeneralSettings(file, settings);
    FAIL() << "no code thrown";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 17);
  }
  EXPECT_EQ(out.str(), "error in control file, [coordinates](EOF)not found!\n");

  out.str("");
  try {
    reader.ReadGeneralSettings(dir.File("none.$$$"), settings);
    FAIL() << "no code thrown";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 28);
  }
  EXPECT_EQ(out.str(), "Fehler beim Oeffnen " + dir.File("none.$$$") + "\n");
}

// Puts each blank-separated value on a line of its own, the start before the end. The pair "24 1 1
// 99" and "24 31 12 99" becomes eight lines after the header, in the order hour, day, month, year.
std::string ModelTime(const std::string& start, const std::string& end) {
  std::istringstream s(start);
  std::istringstream e(end);
  std::string text = "[model_time]\n";
  std::string value;
  while (s >> value) text += value + "\n";
  while (e >> value) text += value + "\n";
  return text;
}

// Years below 1000 have 1900 added, so 99 becomes 1999 and 999 becomes 2899, while 1000 stays.
// Months are held within 1 to 12 and days within 1 and the length of the month. Hours pass
// unchanged, as the start hour 25 shows.
TEST(ModelTime, YearsMonthsAndDaysAreClamped) {
  struct Case {
    const char* start;  // hour day month year
    const char* end;
    StepDate expectedStart;  // hour, day, month, year
    StepDate expectedEnd;
    int february;
  };
  const std::vector<Case> cases = {
      {"24 1 1 99", "24 31 12 99", {24, 1, 1, 1999}, {24, 31, 12, 1999}, 28},
      {"24 1 1 999", "24 1 1 2905", {24, 1, 1, 2899}, {24, 1, 1, 2905}, 28},
      {"0 1 1 1000", "0 1 1 0", {0, 1, 1, 1000}, {0, 1, 1, 1900}, 28},
      {"1 1 2 2000", "24 29 2 2000", {1, 1, 2, 2000}, {24, 29, 2, 2000}, 29},
      {"1 1 2 1900", "24 29 2 1900", {1, 1, 2, 1900}, {24, 28, 2, 1900}, 28},
      {"1 1 4 2001", "24 31 4 2001", {1, 1, 4, 2001}, {24, 30, 4, 2001}, 28},
      // February's length comes from the end year for the start day too.
      {"1 29 2 2004", "24 1 3 2005", {1, 28, 2, 2004}, {24, 1, 3, 2005}, 28},
      {"1 29 2 2003", "24 1 3 2004", {1, 29, 2, 2003}, {24, 1, 3, 2004}, 29},
      {"25 1 0 2001", "24 5 13 2001", {25, 1, 1, 2001}, {24, 5, 12, 2001}, 28},
      {"1 0 6 2001", "1 -3 6 2001", {1, 1, 6, 2001}, {1, 1, 6, 2001}, 28},
      {"1 40 12 2001", "1 32 1 2002", {1, 31, 12, 2001}, {1, 31, 1, 2002}, 28},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    GridTable table;
    int code = 0;
    SettingsReader reader(code, out, table);
    reader.Use(ModelTime(c.start, c.end));
    reader.ReadModelTime();
    const StepDate& start = reader.Start();
    const StepDate& end = reader.EndDate();
    EXPECT_EQ((std::vector<int>{start.hour, start.day, start.month, start.year}),
              (std::vector<int>{c.expectedStart.hour, c.expectedStart.day, c.expectedStart.month,
                                c.expectedStart.year}))
        << c.start;
    EXPECT_EQ((std::vector<int>{end.hour, end.day, end.month, end.year}),
              (std::vector<int>{c.expectedEnd.hour, c.expectedEnd.day, c.expectedEnd.month,
                                c.expectedEnd.year}))
        << c.end;
    // The year 1900 can be divided by 100 but not by 400, so February keeps 28 days and the end
    // day 29 falls to 28; 2000 passes both divisions and gets 29.
    EXPECT_EQ(reader.February(), c.february) << c.end;
  }
}

// The clamped end day checked against the calendar of the standard library over four centuries.
TEST(ModelTime, EndDayIsTheLastDayOfTheMonthByTheCalendar) {
  using namespace std::chrono;
  std::ostringstream out;
  GridTable table;
  int code = 0;
  SettingsReader reader(code, out, table);
  // The range crosses the century years 1900, 2000, 2100, 2200 and 2300, of which only 2000 is a
  // leap year, so a rule that looks at division by 4 alone would fail.
  for (int y = 1896; y <= 2304; y += 1) {
    // February varies with the year, April has 30 days and December 31, so the requested day 31 is
    // cut in the first two and kept in the last.
    for (unsigned m : {2u, 4u, 12u}) {
      // The same reader serves all years, so February's length must be set afresh by each read:
      // the 29 days of 1896 have to go back to 28 for 1897.
      reader.Use(ModelTime("1 1 1 " + std::to_string(y),
                           "24 31 " + std::to_string(m) + " " + std::to_string(y)));
      reader.ReadModelTime();
      const year_month_day_last last{year{y} / month{m} / std::chrono::last};
      ASSERT_EQ(reader.EndDate().day, static_cast<int>(static_cast<unsigned>(last.day())))
          << y << "-" << m;
    }
  }
}

TEST(ModelTime, UnreadableValueNamesIt) {
  std::ostringstream out;
  GridTable table;
  int code = 0;
  SettingsReader reader(code, out, table);
  // The four start values and the end hour are valid, and the word stands where the end day
  // belongs, so the message must name the day.
  reader.Use("[model_time]\n24\n1\n1\n2001\n24\nlast\n");
  out.str("");
  try {
    reader.ReadModelTime();
    FAIL() << "no code thrown";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 17);
  }
  const std::string text = out.str();
  // Only the opening, the quoted line and the ending are checked; the text between them may change
  // without failing the test.
  EXPECT_EQ(text.substr(0, 9), "--> In .\n");
  EXPECT_NE(text.find("  Next line in Quellix control file: \nlast\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\n\nerror in control file, and day in defaultsnot found!\n")) << text;
}

// A letter within a date value would leave the rest of the number as a comment ("20O1" as 20,
// 1920): refused as unreadable. Every form without one reads as before.
TEST(ModelTime, ADateValueWithALetterIsUnreadable) {
  struct Case {
    const char* endYear;  // the line of the end year
    int year;             // 0: refused
  };
  // A letter directly after the digits is refused even where the leading number would be right, as
  // in 2001a. A blank, # or ; ends the number, and a sign is allowed. The value 01 is read as 1
  // and becomes 1901.
  const Case cases[] = {
      {"20O1    end year", 0},
      {"200O", 0},
      {"2001a", 0},
      {"2e3", 0},
      {"2001    end year", 2001},
      {"2001#end year", 2001},
      {"2001;", 2001},
      {"+2001", 2001},
      {"01", 1901},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endYear);
    std::ostringstream out;
    GridTable table;
    int code = 0;
    SettingsReader reader(code, out, table);
    // The end year is the last of the eight values and the seven before it are valid, so nothing
    // else can cause the refusal.
    reader.Use(std::string("[model_time]\n1\n1\n1\n1900\n24\n31\n12\n") + c.endYear + "\n");
    out.str("");
    int thrown = 0;
    try {
      reader.ReadModelTime();
    } catch (int value) {
      thrown = value;
    }
    // Zero can mark a refusal because no accepted line yields it: a year of 0 would be stored as
    // 1900.
    if (c.year != 0) {
      EXPECT_EQ(thrown, 0) << out.str();
      EXPECT_EQ(reader.EndDate().year, c.year);
      EXPECT_EQ(out.str(), "");
      continue;
    }
    EXPECT_EQ(thrown, 17);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, 9), "--> In .\n");
    EXPECT_NE(text.find(" Status of read statement: 1\n     Format of input read: %ld\n"),
              std::string::npos)
        << text;
    // The message quotes the whole line, trailing words included, so the user can find it in the
    // control file: for the first case that is the year, the blanks and "end year".
    EXPECT_TRUE(text.ends_with("\n\n\nerror in control file, end year in defaults: a letter in "
                               "the date value of the line \"" +
                               std::string(c.endYear) + "\"; write the date in digits\n"))
        << text;
  }
}

TEST(RadiationCorrection, FirstValueIsTheTopographySwitch) {
  struct Case {
    const char* text;
    int code;
    int topography;
  };
  // A word in place of the number is no error and leaves the switch at 0, whereas a missing
  // section throws 17. The 60 in the first case only shows that further lines do not disturb the
  // switch.
  const std::vector<Case> cases = {
      {"[radiation_correction]\n1 flow control\n60\n", 0, 1},
      {"[radiation_correction]\n0\n", 0, 0},
      {"[radiation_correction]\non\n", 0, 0},
      {"[snow_model]\n1\n", 17, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    GridTable table;
    int code = 0;
    SettingsReader reader(code, out, table);
    reader.Use(c.text);
    int thrown = 0;
    try {
      reader.ReadRadiationCorrection();
    } catch (int value) {
      thrown = value;
    }
    EXPECT_EQ(thrown, c.code) << c.text;
    // Compared after a throw as well, so a missing section must leave the switch at 0.
    EXPECT_EQ(reader.TopographySwitch(), c.topography) << c.text;
  }
}

}  // namespace
}  // namespace quellix

// The soil section of the storage content file: save, load into a fresh module and save again;
// the checks of the reader with their messages; damaged files; the newest of several sections.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/build_object.h"
#include "framework/storage_content.h"
#include "framework/text/text_format.h"
#include "framework/text/text_reader.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::ReadFile;
using testing::SoilCatchment;

// The using-declarations re-export members of the base class as public, so the tests can copy the
// queues and stores, call the save directly and try the parameter check alone. The inherited
// constructors let BuildWithCode create this type with the same arguments as its base.
class StoredSoil : public infiltrationsmodellklasse {
 public:
  using infiltrationsmodellklasse::infiltrationsmodellklasse;
  using bodenmodellklasse::CheckStorageValue;
  using bodenmodellklasse::QD;
  using bodenmodellklasse::QDd;
  using bodenmodellklasse::SaveStorageSection;
  using bodenmodellklasse::zoneFZT;
};

// Element k of every queue and QDd, to compare two modules exactly.
struct SoilState {
  // The outer index is the subbasin, the inner one the flow-time zone. Both count from 1 in these
  // tests, and element 0 takes no part in any comparison.
  std::vector<std::vector<zonerecord>> queues;
  std::vector<float> QDd;
  std::vector<float> QD;  // the direct-runoff store
};

// Compares with != on purpose and allows no tolerance: a state that went through the file must
// come back with exactly the same values. The sizes are compared first, so the loop can index b
// with the positions of a.
bool SameRecords(const std::vector<zonerecord>& a, const std::vector<zonerecord>& b) {
  if (a.size() != b.size()) return false;
  // Starts at 1 because element 0 holds no zone. Two vectors of size 0 or 1 therefore count as
  // equal without looking at a record.
  for (std::size_t k = 1; k < a.size(); ++k) {
    if (a[k].n != b[k].n || a[k].sx != b[k].sx || a[k].zonenwert != b[k].zonenwert ||
        a[k].rel != b[k].rel || a[k].RelCellSum != b[k].RelCellSum) {
      return false;
    }
  }
  return true;
}

// The usual order is Fresh(), BuildObject(), RunSteps(), Save(). The folder keeps state.ftz across
// a later Fresh(), which is how a second module gets to read what the first one wrote. A test that
// needs another catchment assigns make and calls Fresh() again before it builds.
class SoilStorage : public testing::SoilModuleTest {
 protected:
  // Sets the file name and make before calling Fresh(), because make has to be in place when the
  // catchment is set up.
  SoilStorage() {
    section.storageFile = "state.ftz";
    // A slow soil, so that the rain runs off through the flow-time zones.
    make = [this] {
      std::unique_ptr<SoilCatchment> slow = SoilCatchment::Small(out);
      // One value for each of 12 cells, so the vector has to fit the grid of the small catchment.
      slow->Set("hydraulic_conductivity", std::vector<float>(12, 1e-6f));
      return slow;
    };
    Fresh();
  }

  // The infiltration and soil object as the application builds it; the construction's code.
  int BuildObject(int storageFlag, float interval = 60) {
    // Flag and interval are written into the shared section, from which section.Text() below makes
    // the control text. The interval also goes into the infiltration section, so the two cannot
    // disagree.
    section.storageFlag = storageFlag;
    section.interval = interval;
    // Adds a grid of zeros, one per cell, just when the catchment has none, so a test that set its
    // own porosity keeps it.
    if (catchment->Find("fillable_porosity") == 0) {
      catchment->Set("fillable_porosity",
                     std::vector<float>(static_cast<std::size_t>(catchment->rows * catchment->columns), 0));
    }
    int code = 0;
    // Empties the console text first, so that what a test finds in out afterwards comes from this
    // construction and not from an earlier one.
    out.str("");
    object = BuildWithCode<StoredSoil>(
        code,
        catchment->Arguments(folder.path(), section.Text(folder.path()) +
                                                testing::InfiltrationSectionText(
                                                    folder.path(), 1, interval, 0.2f)),
        "infiltration_model");
    // Runs whatever the code was, so a test for a failing construction takes the same path as one
    // for a good file.
    catchment->CompleteSetUp();
    return code;
  }
  // A few steps of varied rain, so that every queue holds water in every zone.
  void RunSteps(int steps) {
    // Counts from 0 in every call, so a second RunSteps() starts again at hour 0 of the same day
    // and does not continue the first.
    for (int t = 0; t < steps; ++t) {
      for (int row = 1; row <= catchment->rows; ++row) {
        for (int col = 1; col <= catchment->columns; ++col) {
          // A reference into the grid: the assignment below changes the rain that the next Step()
          // sees.
          float& rain = catchment->At("precipitation", row, col);
          // The base 40/3 has no finite binary form, so the sums that build up in the queues need
          // many digits. The second term varies from 0 to 4: step 0 in cell (1,1) gives 1 and so
          // 14.33, step 1 in cell (2,3) gives 13 % 5 = 3 and so 16.33. Nodata cells stay as they
          // are.
          if (rain != SoilCatchment::kNodata) rain = 40.0f / 3.0f + static_cast<float>((t * 7 + row * col) % 5);
        }
      }
      object->Step(t % 24, 1, 1, 2002);
    }
  }
  // Returns copies, so a saved state outlives the object, which the next BuildObject() replaces.
  SoilState State() const { return {object->zoneFZT, object->QDd, object->QD}; }
  std::string StateFile() const { return folder.File("state.ftz"); }
  // Saves into a new file and returns its text.
  std::string Save() {
    // SaveStorageSection() appends to a file that exists. Without the removal the returned text
    // would hold older sections too, and comparing two saves would fail. Removing a file that is
    // not there does no harm.
    std::filesystem::remove(StateFile());
    object->SaveStorageSection();
    return ReadFile(StateFile());
  }

  std::unique_ptr<StoredSoil> object;
};

TEST_F(SoilStorage, SaveLoadSaveIsByteIdenticalAndRestoresTheVeryState) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(5);
  const SoilState saved = State();
  const std::string first = Save();

  Fresh();
  // Flag 3 makes the constructor read the section just written. The console text is shown on
  // failure because it names the row that did not match.
  ASSERT_EQ(BuildObject(3), 0) << out.str();
  const SoilState loaded = State();
  ASSERT_EQ(loaded.queues.size(), saved.queues.size());
  for (std::size_t i = 1; i < saved.queues.size(); ++i) {
    EXPECT_TRUE(SameRecords(loaded.queues[i], saved.queues[i])) << i;
    EXPECT_EQ(loaded.QDd[i], saved.QDd[i]) << i;
    EXPECT_EQ(loaded.QD[i], saved.QD[i]) << i;
  }
  // Guards the comparison above: with an empty store in both modules it would pass even if QD were
  // never written or read.
  EXPECT_GT(saved.QD[1], 0);
  // Save() removes the old file and writes the loaded state anew, so equal text means that neither
  // reading nor printing changed a digit. It covers the date line as well, though the loaded
  // module made no step.
  EXPECT_EQ(Save(), first);

  // Six significant digits would not have restored this state.
  bool roundedByShortDigits = false;
  for (std::size_t i = 1; i < saved.queues.size(); ++i) {
    for (std::size_t k = 1; k < saved.queues[i].size(); ++k) {
      const double sx = saved.queues[i][k].sx;
      // Prints sx with the six digits of %g and reads it back. One value that changes is enough to
      // show that this state really tests the long format.
      roundedByShortDigits |= std::stod(Printf("%g", sx)) != sx;
    }
  }
  EXPECT_TRUE(roundedByShortDigits) << first;
  // Water in the third zone of subbasin 1 shows that the queues are filled beyond their first
  // element, so the comparison is not one of zeros.
  EXPECT_GT(saved.queues[1][3].sx, 0) << first;
}

TEST_F(SoilStorage, LinesOfTheSection) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(2);
  const std::string text = Save();
  const std::vector<float>& zones = object->FlowTimeZones();
  // Stops here if the count differs, since the header and the loops below are written for exactly
  // three subbasins with the indices 1 to 3.
  ASSERT_EQ(object->SubbasinCount(), 3);
  std::string expected = "[soil_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n";
  const SoilParameters& p = object->Parameters();
  // The order of the pairs is the order of the rows in the file. The label need not match the
  // field: SHmax is written as SD_QI_lim, SUZini as anffuell and Rrueck as rueck.
  const std::pair<const std::vector<float>*, const char*> rows[] = {
      {&p.m, "(m:\trecession constant)\n"},
      {&p.Tkorr, "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
      {&p.Kkorr, "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
      {&p.k_ELS_QD, "(k_ELS_QD:\trecession constant surface flow)\n"},
      {&p.SHmax, "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
      {&p.k_ELS_QI, "(k_ELS_QI:\trecession constant interflow)\n"},
      {&p.SUZini, "(anffuell:\tinitial interflow storage content)\n"},
      {&p.SDini, "(anfdefi:\tinitial saturation deficit)\n"},
      {&p.Pgrenz, "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
      {&p.Rrueck, "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
      {&p.QDsnow, "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"},
  };
  for (const auto& [values, label] : rows) {
    // Nine significant digits are enough to restore any float exactly. The queue records below are
    // printed with 17, which does the same for a double.
    for (int i = 1; i <= 3; ++i) expected += Printf("%.9g\t", (*values)[static_cast<std::size_t>(i)]);
    expected += label;
  }
  for (int i = 1; i <= 3; ++i) {
    // The number of zones is held as a float and is cast for the loop and for %d. It is also the
    // second number of the line that opens the queue.
    const int count = static_cast<int>(zones[static_cast<std::size_t>(i)]);
    expected += Printf("%d %d (zone %d and maxzeit)\n", i, count, i);
    for (int k = 1; k <= count; ++k) {
      const zonerecord& z = object->FlowTimeQueue(i)[static_cast<std::size_t>(k)];
      expected += Printf("%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                         z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum);
    }
    expected += Printf("%.9g %.9g (QDd[%d])\n", object->QDd[static_cast<std::size_t>(i)],
                       object->QD[static_cast<std::size_t>(i)], i);
  }
  // Behind the section: the date of the last step, the step the state belongs to.
  const StepDate& last = object->CurrentDate();
  // Compares the whole file, so an additional line or blank anywhere fails. The empty line closes
  // the section and the date stands behind it.
  EXPECT_EQ(text, expected + "\n" +
                      Printf("%d %d %d %d (date of the state: year, month, day, hour)\n",
                             last.year, last.month, last.day, last.hour));
  // The small catchment's flow times span three one-hour zones.
  EXPECT_EQ(zones[1] + zones[2] + zones[3] > 3, true);
}

TEST_F(SoilStorage, OneSubbasinWithoutFlowTimesWritesOneQueueLine) {
  make = [this] { return SoilCatchment::Uniform(out, 2, 2, {5, 5, 5, 5}); };
  Fresh();
  // The catchment has the single code 5, so the code row and the parameter rows must be cut down
  // to one subbasin to fit it.
  section.codeRow = "5 code\n";
  section.parameterRows = testing::SoilSection::DefaultRows(1);
  ASSERT_EQ(BuildObject(0), 0) << out.str();
  const std::string text = Save();
  const std::size_t queue = text.find("1 1 (zone 1 and maxzeit)\n");
  ASSERT_NE(queue, std::string::npos) << text;
  // Without a step the one zone holds no water and has the share rel = 1. The substring runs to
  // the end of the file, so this also checks that a module that made no step and loaded no date
  // writes no date line.
  EXPECT_EQ(text.substr(queue),
            "1 1 (zone 1 and maxzeit)\n0 0 0 1 0 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "0 0 (QDd[1])\n\n");
}

TEST_F(SoilStorage, ToleranceOfTheParameterCheck) {
  ASSERT_EQ(BuildObject(0), 0);
  struct Case {
    const char* stored;
    float current;
    bool same;
  };
  // The limit is relative, about one part in 100000: against 100 a difference of 0.001 passes and
  // 0.002 does not. A stored 0 therefore accepts nothing but 0, not even 1e-30, and 2 does not
  // pass for -2.
  const Case cases[] = {
      {"0", 0, true},         {"0", 1e-30f, false},    {"100", 99.999f, true},
      {"100", 100.001f, true}, {"100", 100.002f, false}, {"100", 99.998f, false},
      {"-2", -2.00001f, true}, {"-2", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::to_string(c.current));
    TextReader file(c.stored);
    out.str("");
    // Stays 0 when the check returns; a mismatch leaves it by throwing an int, which the handler
    // puts here.
    int code = 0;
    try {
      EXPECT_EQ(object->CheckStorageValue(file, &c.current, "Pgrenz"), 1);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.same ? 0 : 71);
    // A match must print nothing. A mismatch prints the current value first and the stored one
    // second.
    EXPECT_EQ(out.str(), c.same ? ""
                                : Printf("error in storage file content reading Pgrenz:\nvalue in "
                                         "actual control is:   %g\nbut value in storage file is: "
                                         "%s\nQuellix throws...\n",
                                         c.current, c.stored));
  }
}

// The size test comes first because the subtraction is unsigned and would wrap around for a text
// shorter than end.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One table of what a foreign or damaged file does to the reader: code and message.
TEST_F(SoilStorage, FilesThatDoNotMatchOrAreDamaged) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(3);
  const std::string good = Save();
  // The true zone count of subbasin 2, taken from the module so that the altered lines and the
  // expected messages follow the catchment.
  const std::string z2 = Printf("%d", static_cast<int>(object->FlowTimeZones()[2]));
  const std::string name = StateFile();
  // Start and end of the first line holding marker.
  auto lineStart = [&](const std::string& marker) { return good.rfind('\n', good.find(marker)) + 1; };
  // Gives the position behind the line break, so a replaced line loses its break and the new one
  // has to bring its own.
  auto lineEnd = [&](const std::string& marker) { return good.find('\n', good.find(marker)) + 1; };
  // Works on a copy of good. The positions are found in good and fit the copy because nothing in
  // it has changed yet.
  auto replaceLine = [&](const std::string& marker, const std::string& line) {
    std::string text = good;
    const std::size_t from = lineStart(marker);
    return text.replace(from, lineEnd(marker) - from, line);
  };
  // Cuts in the middle of a line, directly before the marker, whereas cutAtLine drops the marker's
  // whole line.
  auto cutAt = [&](const std::string& marker) { return good.substr(0, good.find(marker)); };
  auto cutAtLine = [&](const std::string& marker) { return good.substr(0, lineStart(marker)); };
  auto mismatch = [](const std::string& label, const std::string& current,
                     const std::string& stored) {
    return "error in storage file content reading " + label + ":\nvalue in actual control is:   " +
           current + "\nbut value in storage file is: " + stored + "\nQuellix throws...\n";
  };
  auto unreadable = [&](const std::string& label) {
    return "error reading " + label + " from storage content file " + name + "\n";
  };
  // The line behind the opening line of subbasin 1 is its first queue record. It is swapped for
  // one with four numbers, so the reader counts 4 fields where it needs 5.
  const std::size_t firstQueueLine = lineEnd("(zone 1 and maxzeit)");
  std::string shortQueue = good;
  shortQueue.replace(firstQueueLine, good.find('\n', firstQueueLine) + 1 - firstQueueLine,
                     "1 2 3 4 (zoneFZT)\n");
  struct Case {
    const char* what;
    std::string text;  // "-": no file
    int code;
    std::string message;
  };
  // Code 61 stands for a file that cannot be opened, 71 for content that is missing, unreadable or
  // different. A file that ends early is reported under the value the reader wanted next. A queue
  // line that is missing altogether counts as one with 0 fields.
  const Case cases[] = {
      {"no file", "-", 61, "error opening storage content file " + name + "\n"},
      {"no section", "[routing_model]\n1 (routing subbasin with tributaries\n\n\n", 71,
       "error locking for the section soil_model in " + name + "\n"},
      {"count", replaceLine("(number of subasins)", "2 (number of subasins)\n"), 71,
       mismatch("number of subbasins", "3", "2")},
      {"code", replaceLine("(code)", "1\t2\t4\t(code)\n"), 71, mismatch("subbasin code", "3", "4")},
      {"zone", replaceLine("(zone 2 and", "5 " + z2 + " (zone 2 and maxzeit)\n"), 71,
       mismatch("actual zone", "2", "5")},
      {"maxzeit", replaceLine("(zone 2 and", "2 7 (zone 2 and maxzeit)\n"), 71,
       mismatch("maxzeit of actual subbasin", z2, "7")},
      {"four numbers in a queue line", shortQueue, 71,
       mismatch("number of fields for zonal statistics QD", "5", "4")},
      {"a word for a value", replaceLine("(SR_Anteil:", "x\t(SR_Anteil:)\n"), 71,
       unreadable("SR_Anteil")},
      {"cut in the count", "[soil_model]\n", 71, unreadable("number of subbasins")},
      {"cut in the codes", cutAt("3\t(code)"), 71, unreadable("subbasin code")},
      {"cut in a row", cutAtLine("(Kkorr:"), 71, unreadable("Kkorr")},
      {"cut before a queue", cutAtLine("(zone 2 and"), 71, unreadable("actual zone and maxzeit")},
      {"cut in a queue", cutAtLine("(zoneFZT"), 71,
       mismatch("number of fields for zonal statistics QD", "5", "0")},
      {"cut before QDd", cutAtLine("(QDd[3])"), 71, unreadable("QDd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the file of the case before, otherwise the case without a file would find one.
    std::filesystem::remove(name);
    if (c.text != "-") folder.Write("state.ftz", c.text);
    Fresh();
    EXPECT_EQ(BuildObject(3), c.code);
    // Checks just the end of the console text, since the set-up may print before it. The error
    // must be the last thing said.
    EXPECT_TRUE(EndsWith(out.str(), c.message)) << out.str();
  }
}

// A QDd line without the store behind it (the layout of other writers) keeps the set-up's store.
TEST_F(SoilStorage, StoreReadOnlyWhenPresent) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(3);
  const SoilState saved = State();
  std::string text = Save();
  for (int i = 1; i <= 3; ++i) {
    const std::string label = Printf(" (QDd[%d])", i);
    // The label starts with its blank, so end is the place right behind the QD value and gap the
    // blank in front of it. Erasing between them turns "0.5 1.25 (QDd[1])" into "0.5 (QDd[1])".
    const std::size_t end = text.find(label);
    const std::size_t gap = text.rfind(' ', end - 1);
    text.erase(gap, end - gap);
  }
  folder.Write("state.ftz", text);
  Fresh();
  ASSERT_EQ(BuildObject(3), 0) << out.str();
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(object->QDd[i], saved.QDd[i]);
    EXPECT_EQ(object->QD[i], 0);
  }
}

// Without routing every run appends a section: the newest is read, not the oldest.
TEST_F(SoilStorage, TheNewestOfSeveralSectionsIsRead) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(2);
  Save();
  RunSteps(3);
  const SoilState newest = State();
  // Calls the save directly, because Save() would first remove the file and with it the older
  // section.
  object->SaveStorageSection();  // appended behind the first
  const std::string both = ReadFile(StateFile());
  // The search starts at 1 to pass the heading at position 0, so a hit is a second section.
  ASSERT_EQ(both.find("[soil_model]", 1) != std::string::npos, true);

  Fresh();
  ASSERT_EQ(BuildObject(3), 0) << out.str();
  // Three more steps lie between the two sections, so loading the first one by mistake would show
  // up in these exact comparisons.
  for (std::size_t i = 1; i < newest.queues.size(); ++i) {
    EXPECT_TRUE(SameRecords(object->zoneFZT[i], newest.queues[i])) << i;
    EXPECT_EQ(object->QDd[i], newest.QDd[i]) << i;
  }
}

// Every storage flag but 0 reads the soil section (1 also the state grids, before it).
TEST_F(SoilStorage, StorageFlagDecidesWhetherTheSectionIsRead) {
  // With the file removed, code 61 shows that the constructor tried to open it, and 0 that it did
  // not.
  for (int flag : {0, 2, 3, 4, 5, -1}) {
    SCOPED_TRACE(flag);
    std::filesystem::remove(StateFile());
    Fresh();
    EXPECT_EQ(BuildObject(flag), flag == 0 ? 0 : 61);
  }
}

// A changed interval changes the interflow recession factor, the first row that depends on it.
TEST_F(SoilStorage, ChangedIntervalStopsAtTheInterflowRecession) {
  make = [this] { return SoilCatchment::Uniform(out, 2, 2, {1, 1, 3, 3}); };
  Fresh();
  ASSERT_EQ(BuildObject(0), 0);
  Save();
  Fresh();
  // The file was saved with the default interval of 60 and is read with 30. The reader stops at
  // the first mismatch, so the five parameter rows ahead of k_ELS_QI in the file must have passed.
  EXPECT_EQ(BuildObject(3, 30), 71);
  EXPECT_NE(out.str().find("error in storage file content reading k_ELS_QI:\n"), std::string::npos)
      << out.str();
}

// The section cannot be appended: said, and the run still ends normally.
TEST_F(SoilStorage, UnwritableFileIsReported) {
  section.storageFile = "no/such/folder/state.ftz";
  // Flag 0 does not read the storage file, so the construction succeeds although its folder does
  // not exist.
  ASSERT_EQ(BuildObject(0), 0);
  out.str("");
  // The call has to return normally: an exception would fail the test before the message is
  // compared.
  object->SaveStorageSection();
  EXPECT_EQ(out.str(), "error opening storage content file " + folder.File("no/such/folder/state.ftz") +
                           " for the soil section\nNo such file or directory\n");
}

// Every number of the section and of its date in turn replaced by one that no state holds: 71
// with the line and the number as written.
TEST_F(SoilStorage, ImpossibleNumbersOnEveryLineAreNamed) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(3);
  const std::vector<std::string> lines = testing::SplitLines(Save());
  int numbered = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    // Skips empty lines and the heading, leaving the lines that begin with a digit.
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) == 0) continue;
    ++numbered;
    // 1e30 is finite and fits into a float, so a check for nan and infinity alone would let it
    // through.
    for (const std::string word : {"nan", "inf", "1e30"}) {
      SCOPED_TRACE(std::to_string(k + 1) + ": " + word + " in " + line);
      std::string text;
      // Rebuilds the file with the first number of line k exchanged, up to the first blank or tab:
      // "3 (number of subasins)" becomes "nan (number of subasins)". The other lines stay as
      // saved.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == k ? word + lines[i].substr(lines[i].find_first_of(" \t")) : lines[i]) + "\n";
      }
      folder.Write("state.ftz", text);
      Fresh();
      EXPECT_EQ(BuildObject(3), 71);
      // The reported line number counts from 1 over the whole file, hence k + 1.
      EXPECT_TRUE(EndsWith(out.str(), "error in storage content file " + StateFile() + ", line " +
                                          std::to_string(k + 1) + ": " + word +
                                          " is not a possible value\n"))
          << out.str();
    }
  }
  // Keeps the loop from passing on too few lines. Count, codes, 11 parameter rows, three opening
  // lines, three QDd lines and the date make 20, so more than 20 means that queue records were
  // tried too.
  EXPECT_GT(numbered, 20);
}

// The date behind the section is read back and written again by a module that made no step;
// a file without it (older files), or with it elsewhere than behind the section, reads as
// before, without a date and with the warning that the state carries none.
TEST_F(SoilStorage, TheDateOfTheStateIsKept) {
  ASSERT_EQ(BuildObject(0), 0);
  RunSteps(4);
  const std::string text = Save();
  const StepDate last = object->CurrentDate();
  Fresh();
  ASSERT_EQ(BuildObject(3), 0) << out.str();
  ASSERT_TRUE(object->StoredStateDate().has_value());
  EXPECT_EQ(object->StoredStateDate()->key(), last.key());
  // This module has made no step, so the date in the new file can come just from the one it
  // loaded.
  EXPECT_EQ(Save(), text);
  EXPECT_EQ(out.str().find("warning"), std::string::npos) << out.str();

  // The first empty line ends the section. Adding 2 keeps both line breaks with the section, so
  // the date text begins directly with its first number.
  const std::size_t end = text.find("\n\n") + 2;  // the section and its empty line
  const std::string section = text.substr(0, end);
  const std::string date = text.substr(end);
  const std::string warning = "warning: the state in " + StateFile() +
                              " carries no date, so it cannot be told whether the run starts "
                              "with the step after it\n";
  struct Case {
    const char* what;
    std::string file;
  };
  // The date counts just when it follows the section directly. In all three files the section
  // itself is whole, so the load must still succeed and print no error.
  const Case cases[] = {
      {"no date line", section},
      {"the date line before the section", date + section},
      {"a comment line between the section and its date", section + "older state\n" + date},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("state.ftz", c.file);
    Fresh();
    ASSERT_EQ(BuildObject(3), 0) << out.str();
    EXPECT_FALSE(object->StoredStateDate().has_value());
    EXPECT_EQ(out.str().find("error"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(warning), std::string::npos) << out.str();
  }
}

// The warning of a run that does not start with the step after its state; hour 24 is hour 0
// of the next day, February has 29 days in a leap year.
TEST(StateDate, WarningUnlessTheRunStartsWithTheStepAfterTheState) {
  struct Case {
    StepDate state, first;  // hour, day, month, year
    int stepMinutes;
    bool warned;
  };
  // Hour 23 plus 60 minutes is hour 24 of the same day, and hour 24 plus 60 minutes is hour 1 of
  // the next. The same pair of 24 and 1 warns with a daily step, whose successor is hour 24 of the
  // next day. A date holds whole hours, so with 15 minutes the following step may still carry hour
  // 12, while 14 is too late.
  const Case cases[] = {
      {{24, 31, 12, 2001}, {24, 1, 1, 2002}, 1440, false},
      {{24, 15, 6, 2001}, {24, 1, 1, 2001}, 1440, true},
      {{24, 15, 6, 2001}, {24, 17, 6, 2001}, 1440, true},
      {{23, 1, 1, 2002}, {24, 1, 1, 2002}, 60, false},
      {{24, 1, 1, 2002}, {1, 2, 1, 2002}, 60, false},
      {{24, 1, 1, 2002}, {1, 2, 1, 2002}, 1440, true},
      {{24, 28, 2, 2004}, {24, 29, 2, 2004}, 1440, false},
      {{24, 28, 2, 2004}, {24, 1, 3, 2004}, 1440, true},
      {{24, 28, 2, 2001}, {24, 1, 3, 2001}, 1440, false},
      {{12, 1, 1, 2002}, {12, 1, 1, 2002}, 15, false},
      {{12, 1, 1, 2002}, {14, 1, 1, 2002}, 15, true},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so an expected empty text is not spoiled by the warning of the
    // case before.
    std::ostringstream console;
    WarnOnStateDate(console, "state.ftz", c.state, c.first, c.stepMinutes);
    // The message puts day, month and year before the hour, unlike the initializers above, which
    // begin with the hour.
    const std::string expected =
        c.warned ? Printf("warning: the state in state.ftz belongs to the step of %02d.%02d.%04d "
                          "hour %d, but the run starts with the step of %02d.%02d.%04d hour %d, "
                          "which is not the step after it\n",
                          c.state.day, c.state.month, c.state.year, c.state.hour, c.first.day,
                          c.first.month, c.first.year, c.first.hour)
                 : "";
    EXPECT_EQ(console.str(), expected) << c.state.key() << " " << c.first.key();
  }
}

}  // namespace
}  // namespace quellix

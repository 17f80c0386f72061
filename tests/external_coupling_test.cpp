/*
 * Feeds handwritten [ExternalCoupling] sections to ReadExternalCoupling and checks the stored
 * settings, the thrown codes and the console text. Read writes the section to a control file,
 * builds a new object on it and calls the reader directly, without running the set-up states. The
 * cases tell three failures apart: 10 for a bad letter or an incomplete group, 17 for an
 * unreadable wait interval and 21 for a file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "control/defaultini.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

const std::string kBlockEnd =
    "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter "
    "block\n";

class ExternalCouplingTest : public ::testing::Test {
 protected:
  // Reads [ExternalCoupling] from a file holding text; returns the thrown code (0 when none).
  int Read(const std::string& text) {
    // Another section comes first, so the reader has to search for its own heading.
    const std::string file = dir.Write("basin.$$$", "[model_time]\n1\n" + text);
    int code = 0;
    // A new object per call keeps settings of an earlier case from leaking into the next one when
    // a test loops over cases.
    object = std::make_unique<defaultini>(code, out, file, 1, &table);
    EXPECT_EQ(code, 0);
    // The accumulation grids get their size from here, 3 columns by 2 rows, so the geometry must
    // be set before the section is read.
    object->SetGeometry(3, 2, 0, 0, 100, -9999);
    // Removes the constructor's build line, so that an empty stream means the reader itself
    // printed nothing.
    out.str("");
    try {
      EXPECT_EQ(object->ReadExternalCoupling(), 0);
    } catch (int thrown) {
      return thrown;
    }
    return 0;
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
  std::unique_ptr<defaultini> object;
};

TEST_F(ExternalCouplingTest, AbsentSectionMeansNoCoupling) {
  ASSERT_EQ(Read("[other]\n1\n"), 0);
  EXPECT_EQ(object->Coupling().mode, 0);
  EXPECT_FALSE(object->IsCouplingOn());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ExternalCouplingTest, ModeZeroReadsNothingElse) {
  // The second line would not do as a full section, so a result of 0 shows that reading stops at
  // the mode.
  ASSERT_EQ(Read("[ExternalCoupling]\n0 off\n%%% anything\n"), 0);
  EXPECT_EQ(object->Coupling().mode, 0);
  EXPECT_TRUE(object->Coupling().semaphoreFile.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ExternalCouplingTest, ReadsEverySettingAndGroup) {
  // Line breaks do not matter inside a list of groups: o1 and o2 share a line, while the group of
  // in2.grd spreads over three. Text after a single value, or after the last group of a list, is
  // skipped to the end of the line.
  const std::string section =
      "[ExternalCoupling]\n"
      "1 mode\n"
      "ready.sem semaphore\n"
      "500 wait\n"
      "D grid coupling\n"
      "60 minutes\n"
      "2 grids to read\n"
      "gw.grd GWTableExtern 1 0\n"
      "in2.grd\n  recharge 0\n 1 rest of the last group\n"
      "7 grids to write\n"
      "o1 a SumTotal_DMY o2 b SumTotal\n"
      "o3 c Mean o4 d Sum o5 e sum o6 f MEAN o7 g Max\n"
      "1 statistics\n"
      "s.txt runoff Sum\n"
      "inform.sem inform\n"
      "done content\n";
  ASSERT_EQ(Read(section), 0) << out.str();
  const externalcoupling& c = object->Coupling();
  EXPECT_EQ(c.mode, 1);
  EXPECT_TRUE(object->IsCouplingOn());
  EXPECT_EQ(object->GetSemaphoreFile(), "ready.sem");
  EXPECT_EQ(object->GetWaitInterval(), 500);
  EXPECT_EQ(object->GetCouplingGridMode(), 'D');
  EXPECT_EQ(object->GetExternalTimeStep(), 60);
  ASSERT_EQ(c.readGrids.size(), 2u);
  EXPECT_EQ(c.readGrids[0].fileName, "gw.grd");
  EXPECT_EQ(c.readGrids[0].internalName, "GWTableExtern");
  EXPECT_EQ(c.readGrids[0].fillCode, 1);
  EXPECT_EQ(c.readGrids[0].renameCode, 0);
  EXPECT_EQ(c.readGrids[1].fileName, "in2.grd");
  EXPECT_EQ(c.readGrids[1].internalName, "recharge");
  EXPECT_EQ(c.readGrids[1].fillCode, 0);
  EXPECT_EQ(c.readGrids[1].renameCode, 1);
  EXPECT_TRUE(object->HasExternalGroundwaterTable());
  ASSERT_EQ(c.writeGrids.size(), 7u);
  // Write codes are matched with their case: SumTotal_DMY, SumTotal, Mean and Sum get an
  // accumulation grid, while sum, MEAN and Max are accepted without one.
  const std::vector<bool> accumulated = {true, true, true, true, false, false, false};
  for (std::size_t i = 0; i < c.writeGrids.size(); ++i) {
    const couplingwritegrid& grid = c.writeGrids[i];
    EXPECT_EQ(!grid.accumulation.empty(), accumulated[i]) << grid.writeCode;
    if (accumulated[i]) {
      EXPECT_EQ(grid.accumulation.lastRow(), 2);
      EXPECT_EQ(grid.accumulation.lastColumn(), 3);
    }
  }
  EXPECT_EQ(c.writeGrids[6].fileName, "o7");
  EXPECT_EQ(c.writeGrids[6].internalName, "g");
  ASSERT_EQ(c.statistics.size(), 1u);
  EXPECT_EQ(c.statistics[0].entity, "runoff");
  EXPECT_EQ(c.statistics[0].writeCode, "Sum");
  EXPECT_EQ(object->GetInformFile(), "inform.sem");
  EXPECT_EQ(object->GetInformContent(), "done");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ExternalCouplingTest, EmptyGroupsGoStraightToTheInformFile) {
  // A count of 0 takes no further lines, so the three zeros are followed directly by the inform
  // file and its content.
  ASSERT_EQ(Read("[ExternalCoupling]\n1\nsem\n10\nY\n15\n0\n0\n0\ninform.sem\nready\n"), 0)
      << out.str();
  EXPECT_TRUE(object->Coupling().readGrids.empty());
  EXPECT_FALSE(object->HasExternalGroundwaterTable());
  EXPECT_EQ(object->GetInformFile(), "inform.sem");
  EXPECT_EQ(object->GetInformContent(), "ready");
}

TEST_F(ExternalCouplingTest, GridCouplingLetterIsTheFirstCharacterOfItsLine) {
  const std::string letterError =
      "\n-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for "
      "external gw table grid " +
      kBlockEnd;
  struct Case {
    const char* line;
    int code;
  };
  // Text after the letter is ignored, as in "Y hourly". Lower case, a leading blank and an empty
  // line before the letter all fail, because the first character is taken as it stands.
  const std::vector<Case> cases = {
      {"I\n", 0}, {"H\n", 0}, {"D\n", 0}, {"M\n", 0}, {"Y hourly\n", 0},
      {"i\n", 10}, {" I\n", 10}, {"X\n", 10}, {"\nI\n", 10},
  };
  for (const Case& c : cases) {
    // The lines around the letter are valid, which leaves the letter as the one possible cause of
    // a failure.
    const int code =
        Read(std::string("[ExternalCoupling]\n1\nsem\n10\n") + c.line + "15\n0\n0\n0\ninf\ncon\n");
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(out.str(), c.code == 0 ? "" : letterError) << c.line;
  }
}

TEST_F(ExternalCouplingTest, IncompleteGroupsGive10) {
  const std::string head = "[ExternalCoupling]\n1\nsem\n10\nH\n15\n";
  struct Case {
    std::string groups;
    std::string text;
  };
  // The first case fails because c is no number for the fill code; the second and third run out of
  // text inside a group. With the count 2000000000 the first group is read and the missing second
  // one ends the reading with 10.
  const std::vector<Case> cases = {
      {"1\na b c d\n0\n0\ni\nc\n", "error reading external (read) grid name/entity/fill code/rename code "},
      {"0\n1\nout.grd name\n", "error reading external (write) grid name/entity/Writecode"},
      {"0\n0\n2\ns.txt runoff Sum\ns2.txt\n", "error reading external (write) Statfile name/entity/writecode"},
      // Counts far beyond the section are not allocated for.
      {"2000000000\na b 1 0\n", "error reading external (read) grid name/entity/fill code/rename code "},
      {"0\n2000000000\n", "error reading external (write) grid name/entity/Writecode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(head + c.groups), 10) << c.text;
    EXPECT_EQ(out.str(), "\n-----------------error------------\n" + c.text + kBlockEnd);
  }
}

TEST_F(ExternalCouplingTest, UnreadableValueGives17) {
  // The word stands where the wait interval is expected. Such a single value has its own code and
  // message, unlike the values inside a group.
  EXPECT_EQ(Read("[ExternalCoupling]\n1\nsem\nsoon\n"), 17);
  EXPECT_TRUE(out.str().ends_with(
      "error in control file, wait interval for scanning for external grids defaultsnot found!\n"))
      << out.str();
}

TEST_F(ExternalCouplingTest, UnopenableFileGives21) {
  int code = 0;
  // Built without Read, which would create the file. The constructor's own output is cleared
  // afterwards, so the message compared is the reader's.
  defaultini missing(code, out, dir.File("none.$$$"), 1, &table);
  out.str("");
  try {
    missing.ReadExternalCoupling();
    FAIL() << "no code thrown";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 21);
  }
  EXPECT_EQ(out.str(), "error opening " + dir.File("none.$$$") + "\n");
}

}  // namespace
}  // namespace quellix

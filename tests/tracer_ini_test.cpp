/*
 * Checks how tracer_ini_class reads the [substance_transport] section of a control file. Build
 * writes such a file into a scratch folder and constructs the reader, which hands back its error
 * code, the tracer count and a pointer to the table through references and prints to the given
 * stream. Good sections are checked record by record; faulty ones must give their code and message
 * and leave count and table as they were. The reader's memory is released with FreeMemory, in
 * TearDown or, where a test builds several readers, before the next one.
 */
#include "control/tracer_ini.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/test_support.h"

namespace quellix {
namespace {

// A complete and valid line, which the fault cases alter in one place each.
const std::string kChloride =
    "Chloride radioactive half_time = 30 d evaporating min_conc = 0.5 max_conc = 10 mg/l "
    "soilini = 1.5 gwini = 2.5 statcode = 1001 gridcode = 3 path = out/ statext = txt "
    "gridext = grd\n";
// The keys stand in another order, and the first word is a key. The name comes from the start of
// the line all the same, so this tracer is called "gri".
const std::string kInert =
    "gridext = g2 N statext = s2 path = p2/ gridcode = 0 statcode = 0 gwini = 0 soilini = 0 "
    "min_conc = 0 non_evaporating non_radioactive max_conc = 5\n";

class TracerTest : public ::testing::Test {
 protected:
  // Builds the settings from [substance_transport] with text after its header.
  int Build(const std::string& section) {
    // The section in front makes the reader search for its header instead of starting at the top.
    const std::string file = dir.Write("basin.$$$", "[other]\n1\n[substance_transport]\n" + section);
    int code = -1;
    // Neither a real count nor 0, so a test can tell whether the reader wrote to it.
    count = -5;
    table = nullptr;
    tracers = std::make_unique<tracer_ini_class>(code, out, file, count, table);
    return code;
  }

  void TearDown() override {
    // The pointer is empty when a test never called Build or has already released its last reader.
    if (tracers) tracers->FreeMemory();
  }

  testing::TempDir dir;
  std::ostringstream out;
  std::unique_ptr<tracer_ini_class> tracers;
  int count = 0;
  std::vector<tracerrecord>* table = nullptr;
};

TEST_F(TracerTest, ReadsEveryKeyOfATracerLine) {
  ASSERT_EQ(Build("2 tracers\n" + kChloride + kInert), 0) << out.str();
  ASSERT_EQ(count, 2);
  ASSERT_NE(table, nullptr);
  // Two tracers give three records: they are numbered from 1, and record 0 stays empty.
  ASSERT_EQ(table->size(), 3u);
  const tracerrecord& chloride = (*table)[1];
  // Names are cut to their first three letters and written in lower case.
  EXPECT_EQ(chloride.name, "chl");
  EXPECT_EQ(chloride.radioactive, 1);
  EXPECT_EQ(chloride.half_time, 30.0);
  EXPECT_EQ(chloride.evaporating, 1);
  EXPECT_EQ(chloride.min_conc, 0.5);
  EXPECT_EQ(chloride.max_conc, 10.0);
  EXPECT_EQ(chloride.soilini, 1.5);
  EXPECT_EQ(chloride.gwini, 2.5);
  // Reading stores the half-life of 30 but leaves the factor at 0.
  EXPECT_EQ(chloride.decay_factor, 0.0);
  EXPECT_EQ(chloride.statcode, 1001);
  EXPECT_EQ(chloride.gridcode, 3);
  EXPECT_EQ(chloride.path, "out/");
  EXPECT_EQ(chloride.statext, "txt");
  EXPECT_EQ(chloride.gridext, "grd");
  // Keys in any order; a one-letter name is padded; no half-life without radioactivity.
  const tracerrecord& inert = (*table)[2];
  EXPECT_EQ(inert.name, "gri");
  EXPECT_EQ(inert.radioactive, 0);
  EXPECT_EQ(inert.evaporating, 0);
  // Marks a tracer without a half-life, as 0 is not allowed for one.
  EXPECT_EQ(inert.half_time, -9999.0);
  EXPECT_EQ(inert.max_conc, 5.0);  // at the end of its value: kg/kg
  EXPECT_EQ(inert.path, "p2/");
  EXPECT_EQ((*table)[0].name, "");
  EXPECT_EQ(out.str(), "reading parameters for tracer 1 ...done.\nreading parameters for tracer 2 ...done.\n");
  EXPECT_EQ(tracers->TracerCount(), 2);
}

TEST_F(TracerTest, ShortNamesArePaddedAndLowered) {
  // The count may be written in hexadecimal: 0x2 announces two tracers. The second line begins
  // with "ABgridext", since no blank separates the letters from the text that follows.
  ASSERT_EQ(Build("0x2\nN " + kInert.substr(0, kInert.size() - 1) + "\nAB" + kInert), 0)
      << out.str();
  // A name of one letter is filled up to three characters with underscores.
  EXPECT_EQ((*table)[1].name, "n__");
  EXPECT_EQ((*table)[2].name, "abg");
}

TEST_F(TracerTest, CountZeroReadsNothingMore) {
  ASSERT_EQ(Build("0\nthis line is not read\n"), 0);
  EXPECT_EQ(count, 0);
  // With no tracers no table is made, so users of the pointer have to look at the count first.
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(out.str(), "");
}

TEST_F(TracerTest, FaultsGiveTheirCodesAndLeaveTheOutputsAlone) {
  // Replaces the first place where the text occurs, and an empty replacement removes it. The text
  // must occur in the line: otherwise find gives npos and replace throws.
  auto line = [](const std::string& from, const std::string& to) {
    std::string text = kChloride;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string section;
    int code;
    std::string message;
  };
  // Each case breaks one rule. "Chloride" and "chlorine" clash because both shorten to "chl". An
  // empty line is not skipped but taken as the line of tracer 1. "statcode= 1001" fails because
  // the blank before the equals sign belongs to the key. In "10 , mg/l" the comma is read as the
  // unit, since the word right after the number counts.
  const std::vector<Case> cases = {
      {"ten tracers", "10\n", 58,
       "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n"},
      {"same first three letters", "2\n" + kChloride + line("Chloride", "chlorine"), 59,
       "\n\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have "
       "the same\nfirst 3 chars (lowercase) in its name (chl <-> chl)\n\n"
       "--------------------------------------------------\n"},
      {"wrong unit", "1\n" + line("10 mg/l", "10 ppm"), 56,
       "\nerror reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
       "measure are allowed!)\nread here: ppm\n"},
      {"unit not next to the number", "1\n" + line("10 mg/l", "10 , mg/l"), 56,
       "\nerror reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
       "measure are allowed!)\nread here: ,\n"},
      {"section cut short", "2\n" + kChloride, 56,
       "\nerror reading parameters for tracer 2:\nthe section [substance_transport] ends before "
       "the line of this tracer\n(may be, the number of tracers (2) is wrong?\n"},
      {"empty line", "2\n\n" + kChloride, 56,
       "\nerror reading parameters for tracer 1:\n need a key word \"radioactive\" or "
       "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
      {"half-life in days", "1\n" + line("30 d", "30 days"), 56,
       "\nerror reading half_time for tracer 1: no \"d\" for measure found!\n"},
      {"half-life zero", "1\n" + line("30 d", "0 d"), 56,
       "\n error in half_time for tracer 1: must be greater than 0!\n"},
      {"half-life missing", "1\n" + line("half_time = 30 d", ""), 56,
       "\n error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!\n"},
      {"half-life without a number", "1\n" + line("30 d", "d"), 56,
       "\nerror reading half_time for tracer 1\n"},
      {"evaporation keyword missing", "1\n" + line("evaporating ", ""), 56,
       "\nerror reading parameters for tracer 1:\n need a key word \"evaporating\" or "
       "\"non_evaporating\"\n(may be, the number of tracers (1) is wrong?\n"},
      {"min_conc missing", "1\n" + line("min_conc = 0.5", ""), 56,
       "\nerror reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\"\n"},
      {"min_conc without =",
       "1\nChloride radioactive half_time = 30 d evaporating max_conc = 10 mg/l soilini = 1.5 "
       "gwini = 2.5 statcode = 1001 gridcode = 3 path = out/ statext = txt gridext = grd "
       "min_conc 3\n",
       56,
       "\nerror reading min_conc for tracer 1: no \"min_conc =\" found!\n"},
      {"min_conc not a number", "1\n" + line("0.5", "low"), 56,
       "\nerror reading min_conc for tracer 1\n"},
      {"soilini not a number", "1\n" + line("soilini = 1.5", "soilini = x"), 56,
       "\nerror reading soilini for tracer 1!\n"},
      {"gwini missing", "1\n" + line("gwini = 2.5", ""), 56,
       "\nerror reading parameters for tracer 1:\nneed a key word \"gwini = xxxx\"\n"},
      {"statcode without its blank", "1\n" + line("statcode = ", "statcode= "), 56,
       "\nerror reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\"\n"},
      {"gridcode not a number", "1\n" + line("gridcode = 3", "gridcode = all"), 56,
       "\nerror reading gridcode for tracer 1!\n"},
      {"gridext without a word", "1\n" + line("gridext = grd", "gridext ="), 56,
       "\nerror reading gridext for tracer 1!\n"},
      {"path missing", "1\n" + line("path = out/", ""), 56,
       "\nerror reading path for tracer 1:\nneed a key word \"path = xxxx\"\n"},
      {"count unreadable", "some\n", 17, "error in control file,  number of tracers in tracer_ininot found!\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.section), c.code) << c.name;
    // Only the end is compared, because progress text for the tracers may stand before the
    // message.
    EXPECT_TRUE(out.str().ends_with(c.message)) << c.name << ":\n" << out.str();
    EXPECT_EQ(count, -5) << c.name;
    EXPECT_EQ(table, nullptr) << c.name;
    // Released here so that the next Build starts without an old reader; the stream is shared and
    // has to be emptied as well.
    tracers->FreeMemory();
    tracers.reset();
    out.str("");
  }
}

TEST_F(TracerTest, MissingSectionOrFile) {
  int code = 0;
  int tracerCount = -5;
  std::vector<tracerrecord>* records = nullptr;
  // A file with other sections only, so the search for the header runs to the end of the file.
  const std::string file = dir.Write("other.$$$", "[model_time]\n1\n");
  tracer_ini_class noSection(code, out, file, tracerCount, records);
  EXPECT_EQ(code, 17);
  EXPECT_EQ(out.str(), "error in control file, [substance_transport](EOF)not found!\n");
  out.str("");
  // This file was never written, so opening it fails, which has a code of its own, apart from that
  // of a missing section.
  tracer_ini_class noFile(code, out, dir.File("none.$$$"), tracerCount, records);
  EXPECT_EQ(code, 28);
  EXPECT_EQ(out.str(), "error opening " + dir.File("none.$$$") + "\n");
  // Neither of the two readers touched the count.
  EXPECT_EQ(tracerCount, -5);
}

}  // namespace
}  // namespace quellix

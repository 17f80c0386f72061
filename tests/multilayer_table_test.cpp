/*
 * Checks how control-file text becomes multilayer land-use records. One test gives single entries
 * straight to ParseMultilayerEntry; the others pass whole texts through Read, which runs
 * ReadMultilayerTable and gathers its table, thrown code and console output in a Result. Together
 * they fix the defaults, the tolerance for odd values, and the code and message of each failure.
 */
#include "control/multilayer_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/control_grid_fixture.h"

namespace quellix {
namespace {

// An empty table has two causes, an absent section or a failure; code tells them apart, being 0
// for the first.
struct Result {
  std::optional<std::vector<multilayerrecord>> table;
  int code = 0;
  std::string console;
};

Result Read(const std::string& text) {
  std::ostringstream out;
  testing::TextControlObject reader(out, text);
  Result result;
  try {
    // If this throws, the assignment does not happen and table stays empty.
    result.table = ReadMultilayerTable(reader);
  } catch (int code) {
    result.code = code;
  }
  result.console = out.str();
  return result;
}

TEST(MultilayerTable, ParsesLayerListsAndCanopyParameters) {
  struct Case {
    const char* clauses;
    std::vector<int> codes;  // element 0 = count
    double extinction;
    double scale;
  };
  // Without a clause, k_extinct stays 0.3 and LAI_scale 10. A word among the codes is skipped and
  // not counted, 7.5x is read as 7.5, and abc gives 0 rather than the default. The clauses may
  // come in any order.
  const Case cases[] = {
      {"Landuse_Layers = 5,3;", {2, 5, 3}, 0.3, 10.0},
      {"Landuse_Layers = 5 3;", {1, 5}, 0.3, 10.0},  // a blank does not separate codes
      {"Landuse_Layers = 5, forest, 3 ;", {2, 5, 3}, 0.3, 10.0},
      {"Landuse_Layers = 4, -9999; k_extinct = 0.45; rest; LAI_scale=  7.5x;", {2, 4, -9999},
       0.45, 7.5},
      {"LAI_scale = 2; Landuse_Layers = 12;k_extinct=abc;", {1, 12}, 0.0, 2.0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    // The 1 is replaced by the 17 of the entry.
    multilayerrecord record(1);
    ParseMultilayerEntry(record, out, std::string("17 mixed { ") + c.clauses + " }\n");
    EXPECT_EQ(record.code, 17) << c.clauses;
    EXPECT_EQ(record.codeAsRead, 17);
    EXPECT_EQ(record.name, "mixed");
    EXPECT_EQ(record.layerCodes, c.codes) << c.clauses;
    EXPECT_EQ(record.layerCodesAsRead, c.codes);
    EXPECT_EQ(record.layerCount, c.codes[0]);
    EXPECT_DOUBLE_EQ(record.k_extinct, c.extinction) << c.clauses;
    EXPECT_DOUBLE_EQ(record.LAI_scale, c.scale) << c.clauses;
    EXPECT_EQ(out.str(), "");
  }
}

TEST(MultilayerTable, ReadsEntriesOverSeveralLines) {
  // An entry runs to its closing brace, over line ends too. The 8 after the first brace is not
  // taken as the start of the next entry, which has code 3.
  const Result result = Read(
      "[multilayer_landuse]\n2 types\n"
      "7 spruce_moss { Landuse_Layers = 20,\n 10;\n k_extinct = 0.5; } 8\n"
      "3 meadow { Landuse_Layers = 10, -9999; }\n[next]\n");
  ASSERT_EQ(result.code, 0) << result.console;
  ASSERT_TRUE(result.table);
  const auto& table = *result.table;
  ASSERT_EQ(table.size(), 3u);
  // Element 0 is no land use: its code holds the number of types, and the entries follow from
  // index 1.
  EXPECT_EQ(table[0].code, 2);
  EXPECT_EQ(table[1].code, 7);
  EXPECT_EQ(table[1].layerCodes, (std::vector<int>{2, 20, 10}));
  EXPECT_DOUBLE_EQ(table[1].k_extinct, 0.5);
  EXPECT_EQ(table[2].code, 3);
  EXPECT_EQ(table[2].name, "meadow");
  // -9999 counts as a layer, which gives meadow the same two layers as spruce_moss; unequal
  // numbers would end in code 111.
  EXPECT_EQ(table[2].layerCodes, (std::vector<int>{2, 10, -9999}));
  EXPECT_DOUBLE_EQ(table[2].LAI_scale, 10.0);
}

TEST(MultilayerTable, AbsentSectionGivesNoTable) {
  // A missing section is no error, unlike a section with a count of 0, which ends in code 17.
  const Result result = Read("[landuse_table]\n0\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.table);
  EXPECT_EQ(result.console, "");
}

TEST(MultilayerTable, Failures) {
  struct Case {
    const char* text;
    int code;
    const char* message;  // the console ends with it
  };
  // Code 17 stands for an unusable count, 110 for an entry that is incomplete, unreadable or
  // absent, and 111 for entries whose layer numbers differ.
  const Case cases[] = {
      {"[multilayer_landuse]\n2\n1 a { Landuse_Layers = 1, 2; }\n2 b { Landuse_Layers = 1, 2, "
       "3; }\n",
       111,
       "ERROR: \nThe numbers of landuse layers has to be equal for all multilayer-landuse "
       "types\n(here: multilayer-landuse type 2: 3 layers, but multilayer-landuse type 1: 2 "
       "layers)\n\n"},
      {"[multilayer_landuse]\n1\n1 a { k_extinct = 0.2; }\n", 110,
       "multiple landuse table: parameter Landuse_Layers not found 1 a { k_extinct = 0.2; }\n"},
      {"[multilayer_landuse]\n1\nx a { Landuse_Layers = 1; }\n", 110,
       "multilayer_landuse_table code 1: some parameters couldn't be read\nx a { Landuse_Layers "
       "= 1; }\n"},
      {"[multilayer_landuse]\n1\n4 a { Landuse_Layers = none; }\n", 110,
       "multilayer_landuse_table code 4: some parameters couldn't be read\n4 a { "
       "Landuse_Layers = none; }\n"},
      {"[multilayer_landuse]\n1\n4 a { Landuse_Layers = 1,\n 2;\n", 110,
       "4 a { Landuse_Layers = 1,\n 2;\n"},
      {"[multilayer_landuse]\n0\n", 17, "(here: 0)\n"},
      // A count far beyond the entries is not allocated for.
      {"[multilayer_landuse]\n2000000000\n1 a { Landuse_Layers = 1; }\n", 110,
       "multilayer_landuse_table: the section ends before entry 2 of 2000000000\n"},
      {"[multilayer_landuse]\nmany\n", 17,
       "error in control file, number of multilayer land-use types in defaultsnot found!\n"},
  };
  for (const Case& c : cases) {
    const Result result = Read(c.text);
    EXPECT_EQ(result.code, c.code) << c.text;
    // Only the end is compared, so text printed before the message does not matter.
    EXPECT_TRUE(result.console.ends_with(c.message)) << result.console;
  }
}

}  // namespace
}  // namespace quellix

/*
 * Checks how the routing descriptions of a control file are split, validated and turned into
 * routingclass objects. Apart from the keyword helpers, the tests write a RoutingSection, let
 * RoutingModuleFixture build the module from it and look at the returned code, the console text
 * and the module. One table of cases covers the limits of the syntax and the failures, and the
 * last test follows a valid list into its channels, topology and areas.
 */
#include "routing/description_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routing/abflussmodellklasse.h"
#include "tests/routing/routing_module_fixture.h"

namespace quellix {
namespace {

using testing::RoutingModuleFixture;
using testing::RoutingSection;
using testing::TenValues;

// Five subbasins (codes 1..5) on 100 km2.
const std::vector<float> kShares = {0.1f, 0.1f, 0.2f, 0.2f, 0.4f};

TEST(DescriptionList, CountsOverlappingOccurrencesAndFindsKeywordsInsideWords) {
  // The search moves on by one character after a match, so "aa" is found at 0, 1 and 2.
  EXPECT_EQ(CountOccurrences("aaaa", "aa"), 3);
  // The third match sits inside VOLUME: keywords aren't bound to whole words.
  EXPECT_EQ(CountOccurrences("OL 1 OL 2 VOLUME", "OL"), 3);
  EXPECT_EQ(CountOccurrences("", "OL"), 0);
  EXPECT_EQ(abflussmodellklasse::CountOccurrences("& 1 &2&", "&"), 3);
  // The "SP" in SPILLWAY is enough to make a comment line part of the description, so capitals in
  // free text matter.
  EXPECT_TRUE(ContinuesDescription("  a comment on the SPILLWAY"));
  // A TG anywhere in the line, even behind another keyword, marks the start of the next
  // description and outweighs the OL.
  EXPECT_FALSE(ContinuesDescription("OL 3 but also TG"));
  EXPECT_FALSE(HoldsDescriptionKeyword("ol tg sumtrib: lower case is no keyword"));
}

// The list through the module's set-up: the descriptions it builds, or the failure with its
// code and message.
TEST(DescriptionList, EdgeCasesAndFailures) {
  // The values put behind each OL, SUMTRIB and inflow that is to get a complete channel.
  const std::string ten = TenValues();
  // The text before the filler has 14 characters, so the line is 1204 long and passes the 1200
  // named in the message. The accepted case below fills up to 1198.
  const std::string longLine = "TG 5 A=40 F=1 " + std::string(1190, 'x') + "\n";
  struct Case {
    const char* name;
    std::string descriptions;
    int code;
    std::string message;  // part of the console text
    // Compared only when the expected code is 0; the failing cases leave it at its default.
    int descriptionCount = 0;
    // A line without a keyword closes the list. Cases about a file that ends too early replace it.
    std::string end = "no keyword here\n";
    // Smallest and largest specific discharge, then the number of discharge intervals and of
    // sub-intervals in time.
    std::string limits = "1 1000 10 1";
    int descriptorCount = RoutingSection::kFromColumns;
  };
  // The codes group the failures: 17 for the values ahead of the list, 35 and 38 for a list that
  // breaks off or doesn't start with TG, 40 for a line that is too long, 41 for subbasin codes and
  // the topology, 42 for inflows. Topology is judged over all descriptions together: the cycle 1
  // into 5 into 3 into 1 shows in no single one of them, while 1 into 3 into 5 is a valid chain.
  const std::vector<Case> cases = {
      {"a TG line alone builds a description without channels", "TG 5 A=40 F=1\n", 0,
       "number inbetween areas (routings)    : 1\n", 1},
      {"a continuation line with TG starts the next description",
       "TG 5 A=40 F=1\nTG 4 A=30 F=1 OL 1" + ten + "\n", 0, "routing description 2\n", 2},
      {"first-pass counts", "TG 5 A=80 F=1 SUMTRIB 1 & 2 & 3 (" + ten + ")\nOL 4" + ten + "\n", 0,
       "number inbetween areas (routings)    : 1\n"
       "number tributaries  total      (OL)  : 4\n"
       " - flowing into another at the end   : 1\n"
       " - flowing into another at the start : 3\n"
       "so the total of routingchannels is   : 2\n"
       "number of inflows              (ZL)  : 0\n"
       "number of abstractions         (AL)  : 0\n"
       "number reservoirs              (SP)  : 0\n",
       1},
      {"a line just 1198 characters long is read",
       "TG 5 A=40 F=1 " + std::string(1198 - 14, 'x') + "\n", 0, "", 1},
      {"OL equal to TG names its element number", "TG 5 A=40 F=1 OL 1" + ten + " OL 5" + ten + "\n",
       41,
       "subbasin 5: code of tributary 2 (5) is equal to subbasin code!\nIt is not allowed to rout "
       "the outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      {"ZL above the number of ZL keywords",
       "TG 5 A=40 F=1 ZL 1 = constant 1" + ten + "\nZL 3 = constant 2" + ten + "\n", 42,
       "there is/are only 2 inflow(s) for the entire basin,\n but the codes ranges from 1..3! in "
       "routing_model\n"},
      {"mode words are case-sensitive", "TG 5 A=40 F=1 ZL 1 = Constant 1" + ten + "\n", 42,
       "the modus \"Constant\" is not supported for inflow 1\n"},
      {"a mode word with nothing behind it", "TG 5 A=40 F=1 ZL 1 = constant\n", 42,
       "the modus \"constant\" of inflow 1 has not the values it needs behind it\n"},
      {"an extern inflow without its row and column", "TG 5 A=40 F=1 ZL 1 = extern q.txt\n", 42,
       "the modus \"extern\" of inflow 1 has not the values it needs behind it\n"},
      {"ZL without a mode", "TG 5 A=40 F=1 ZL 1\n", 42, "inflow 1 in routing_model has no mode\n"},
      {"ZL number 0", "TG 5 A=40 F=1 ZL 0 = constant 1" + ten + "\n", 42,
       "inflow number 0 in routing_model: inflows are numbered from 1 to 1\n"},
      {"one ZL number twice",
       "TG 5 A=40 F=1 ZL 1 = constant 1" + ten + "\nTG 4 A=20 F=1 ZL 1 = constant 1" + ten + "\n",
       42, "inflow 1 is defined twice (routing descriptions 1 and 2) in routing_model\n"},
      {"the file ends after a description line", "TG 5 A=40 F=1\n", 38,
       "error reading a routing description from control file! (eof reached).\n", 0, ""},
      {"the file ends inside a description line", "TG 5 A=40 F=1", 38,
       "error reading a routing description from control file! (eof reached).\n", 0, ""},
      {"the file ends right after the R-square offset", "", 35,
       "error reading a routing description from control file! (eof reached).\n", 0, ""},
      {"a line longer than the buffer", longLine, 40,
       "string is too long (max. 1200 chars):\nTG 5 A=40 F=1 xxx"},
      {"TG code without a subbasin", "TG 9 A=1 F=1\n", 41, "there is no subbasin with code 9\n"},
      {"negative TG code", "TG -1 A=1 F=1\n", 41, "there is no subbasin with code -1\n"},
      {"OL code without a subbasin", "TG 5 A=40 F=1 OL 7" + ten + "\n", 41,
       "there cant be a tributary with code 7 for no subbasin (according to zones)\n"},
      {"negative OL code", "TG 5 A=40 F=1 OL -2" + ten + "\n", 41,
       "there cant be a tributary with code -2 for no subbasin (according to zones)\n"},
      {"first SUMTRIB code equal to TG", "TG 5 A=40 F=1 SUMTRIB 5 & 1 (" + ten + ")\n", 41,
       "subbasin 5: code of tributary 1 (5) is equal to subbasin code!"},
      {"SUMTRIB without a bracket", "TG 5 A=40 F=1 SUMTRIB 1 & 2" + ten + "\n", 41,
       "SUMTRIB 1 in the routing description of subbasin 5: no \"(\" behind its codes\n"},
      {"more than nine codes joined to a SUMTRIB",
       "TG 5 A=40 F=1 SUMTRIB 1 & 2 & 2 & 2 & 2 & 2 & 2 & 2 & 2 & 2 & 2 (" + ten + ")\n", 41,
       "SUMTRIB 1 in the routing description of subbasin 5: more than 9 subbasins joined by "
       "\"&\"\n"},
      {"a joined code without a subbasin", "TG 5 A=40 F=1 SUMTRIB 1 & 8 (" + ten + ")\n", 41,
       "there cant be a tributary with code 8 for no subbasin (according to zones)\n"},
      {"a subbasin feeding two channels of one description",
       "TG 5 A=40 F=1 OL 1" + ten + "\nSUMTRIB 2 & 1 (" + ten + ")\n", 41,
       "subbasin 1 flows into more than one channel (routing descriptions 1 and 1)\n"},
      {"a subbasin feeding the channels of two descriptions",
       "TG 5 A=40 F=1 OL 1" + ten + "\nTG 4 A=30 F=1 OL 1" + ten + "\n", 41,
       "subbasin 1 flows into more than one channel (routing descriptions 1 and 2)\n"},
      {"one TG in two descriptions", "TG 5 A=40 F=1\nTG 5 A=40 F=1\n", 41,
       "subbasin 5 is the TG of routing descriptions 1 and 2: a subbasin is routed by one "
       "description only\n"},
      {"two descriptions routing into each other",
       "TG 2 A=30 F=1 OL 4" + ten + "\nTG 4 A=30 F=1 OL 2" + ten + "\n", 41,
       "the routing channels form a cycle: subbasin 2 into 4 into 2\n"},
      {"a cycle of three through a SUMTRIB",
       "TG 5 A=80 F=1 SUMTRIB 1 & 2 (" + ten + ")\nTG 1 A=50 F=1 OL 3" + ten +
           "\nTG 3 A=70 F=1 OL 5" + ten + "\n",
       41, "the routing channels form a cycle: subbasin 1 into 5 into 3 into 1\n"},
      {"a chain down to an outlet",
       "TG 3 A=40 F=1 OL 1" + ten + "\nTG 5 A=70 F=1 OL 3" + ten + "\n", 0,
       "routing description 2\n", 2},
      {"elements before the first TG line", "OL 1" + ten + "\nTG 5 A=40 F=1\n", 38,
       "the routing descriptions do not begin with a \"TG\" line (0 of 1 descriptions read)\n"},
      {"line 3 with three values", "TG 5 A=40 F=1\n", 17,
       "values for min/max specific discharge and/or discharge and time interval splitting   \n"
       "not found in control file\n",
       0, "no keyword here\n", "1 1000 10"},
      {"a negative number of column descriptors", "TG 5 A=40 F=1\n", 17,
       "the number of column descriptors -1 for routing_model is negative\n", 0,
       "no keyword here\n", "1 1000 10 1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, so neither console text nor module state carries over to the
    // next.
    RoutingModuleFixture fixture(kShares);
    RoutingSection section;
    section.descriptions = c.descriptions;
    section.end = c.end;
    section.limits = c.limits;
    section.descriptorCount = c.descriptorCount;
    // No case expects -1, so a set-up that never stored its code can't pass.
    int code = -1;
    auto module = fixture.Build(section, {0, 1, 1, 2000}, code);
    // Taken before the checks, so that each of them can print the text when it fails.
    const std::string text = fixture.TakeConsole();
    EXPECT_EQ(code, c.code) << text;
    // Looks for a part of the text only, since the set-up prints other lines around it.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.code == 0) {
      // The module is dereferenced below, so a null pointer has to end the test here.
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(module->descriptionCount(), c.descriptionCount);
      module->FreeMemory();
    }
  }
}

TEST(DescriptionList, HandsTheElementsToTheDescriptionsWithTheTopology) {
  RoutingModuleFixture fixture(kShares);
  RoutingSection section;
  const std::string ten = TenValues();
  // Subbasin 1 flows into 4, and 2, 3 and 4 share one channel into 5, which also receives two
  // inflows. The third description has only an abstraction and so brings no channel. Leading
  // blanks and text behind the values of an element are accepted. Subbasin 3 feeds description 2
  // before its own description appears, so the order of the list need not follow the water.
  section.descriptions = "TG 4 A=40 F=1 OL 1" + ten + "\n" + "TG 5 A=100 F=2 SUMTRIB 2 & 3 & 4 (" +
                         ten + ")\n" + " ZL 1 = constant 2.5" + ten + " a comment\n" +
                         "   ZL 2 = intern" + ten + "\n" + "TG 3 A=20 F=1 AL 2 = intern 0 0.5 10\n";
  int code = -1;
  auto module = fixture.Build(section, {0, 1, 1, 2000}, code);
  ASSERT_EQ(code, 0) << fixture.TakeConsole();
  ASSERT_EQ(module->descriptionCount(), 3);
  // Descriptions and their channels are numbered from 1.
  const routingclass& first = module->description(1);
  const routingclass& second = module->description(2);
  EXPECT_EQ(first.tgCode(), 4);
  EXPECT_EQ(first.channelcount(), 1);
  EXPECT_EQ(second.tgCode(), 5);
  EXPECT_FLOAT_EQ(second.tgFactor(), 2);
  ASSERT_EQ(second.channelcount(), 3);  // the SUMTRIB and one per inflow
  // A shared channel is known by the first code of its SUMTRIB.
  EXPECT_EQ(second.FlowIndex(1), 2);
  // Inflows are indexed behind the five subbasins, so inflow 1 has index 6 and can't be mistaken
  // for a subbasin.
  EXPECT_EQ(second.FlowIndex(2), 5 + 1);
  EXPECT_EQ(second.FlowIndex(3), 5 + 2);
  EXPECT_EQ(second.inflowCount(), 2);
  EXPECT_EQ(second.inflowMode(1), kInflowConstant);
  EXPECT_FLOAT_EQ(second.inflowValue(1), 2.5f);
  EXPECT_EQ(second.inflowMode(2), kInflowIntern);
  EXPECT_EQ(module->inflowTotal(), 2);

  // Tributaries in order of appearance, each with the TG it flows into.
  const std::vector<int> tributaries(module->GetTributaries()->begin(),
                                     module->GetTributaries()->end());
  // Entry 0 is a placeholder that keeps the numbering from 1, and the last entry stays 0 because
  // only four of the five subbasins flow on.
  EXPECT_EQ(tributaries, (std::vector<int>{0, 1, 2, 3, 4, 0}));
  // Subbasin 1 goes to 4 and the subbasins 2, 3 and 4 go to 5. The outlet 5 has no target, which
  // is written as 0.
  EXPECT_EQ(*module->GetDownstream(), (std::vector<int>{0, 4, 5, 5, 5, 0}));
  // Indexed by subbasin: 3, 4 and 5 are the TG of descriptions 3, 1 and 2, while 0 marks subbasins
  // 1 and 2, which have no description.
  EXPECT_EQ(*module->GetTgDescription(), (std::vector<int>{0, 0, 0, 3, 1, 2}));
  // The shares of the TGs now cover their upstream subbasins: TG 5 the whole catchment.
  EXPECT_FLOAT_EQ(module->GetAreas()[0][4], 0.2f + 0.1f);
  // Its own 0.4, then 0.1 and 0.2 from subbasins 2 and 3 and 0.3 from subbasin 4, whose share must
  // already include subbasin 1. Counting only the direct tributaries would give 0.9.
  EXPECT_FLOAT_EQ(module->GetAreas()[0][5], 1);
  // The second set holds the factor F of the TG line, 2 for subbasin 5.
  EXPECT_FLOAT_EQ(module->GetAreas()[1][5], 2);
  // The set-up has written the table files itself, without a separate call from the test.
  EXPECT_NE(fixture.Read("wq_table.002").find("subbasins 2, 3 and 4 to the outlet of subbasin 5"),
            std::string::npos);
  module->FreeMemory();
}

}  // namespace
}  // namespace quellix

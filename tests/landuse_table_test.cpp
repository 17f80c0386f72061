/*
 * Exercises the reading of the [landuse_table] section, from control text to filled records, and
 * pins down the exact console text of rejected entries. Whole-table tests wrap a string in a model
 * object, run the reader and gather the table, a thrown integer code and the console output in one
 * result, so success and failure are checked the same way. Smaller tests hand a single entry
 * straight to the block or line parser. In a table that was read, element 0 is a header and the
 * entries follow from element 1 in the order of the text.
 */
#include "control/landuse_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "control/landuse_lookups.h"
#include "framework/modelobject.h"

namespace quellix {
namespace {

// A model object whose control file is the given text.
class TableReader : public modelobject {
 public:
  // Sets inherited members directly, so the reader finds its input in controlFile. The stream goes
  // to the base class, and Read keeps that stream alive longer than this object.
  TableReader(std::ostream& out, const std::string& text) : modelobject(out, "basin.$$$") {
    objectName_ = "defaults";
    controlFile = std::make_unique<TextReader>(text, "basin.$$$");
  }
};

// A code of 0 means that nothing was thrown. After a throw the table is still empty, because the
// assignment never took place, so tests assert the code before they index the table.
struct ReadResult {
  std::vector<landuserecord> table;
  int code = 0;
  std::string console;
};

// The mode is handed on as the model mode. It matters for the line form: mode 1 leaves RootDist at
// 0, while mode 2 takes two more values from the end of the line.
ReadResult Read(const std::string& text, int mode = 1) {
  // Declared before the reader because locals are destroyed in reverse order, so the stream
  // outlives the object that was given it.
  std::ostringstream out;
  TableReader reader(out, text);
  ReadResult result;
  try {
    result.table = ReadLanduseTable(reader, mode);
  } catch (int code) {
    // Only an int is caught, as that is how the reader reports its exit codes here; an exception
    // of another type leaves this function and fails the test.
    result.code = code;
  }
  // Taken after the try block, so messages printed before a throw are kept as well.
  result.console = out.str();
  return result;
}

// Naming T at the call lets one braced list mix constants such as 0.5f and 2; deduced from the
// list, the type would be ambiguous. The f suffixes matter because the vectors are compared
// exactly.
template <typename T>
std::vector<T> V(std::initializer_list<T> values) {
  return std::vector<T>(values);
}

// One line entry and five block entries, with a section before and one after to show that reading
// starts and stops at the right place. The leading 6 must match the number of entries, since a
// larger count ends the run with 29. Words after the count and after the last value of the water
// line are ignored. An added entry shifts the indices used in the test below.
const char* const kTable = R"([model_time]
1 1 2001
[landuse_table]
6   land uses, then one entry per line or block
11 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 170 280 330 0.5 2 2.5 0.6 0.01 0.02 0.03 0.04 0.1 0.8 0.9 0.2 0.2 0.4 0.45 0.25 comment words
12 meadow IntercepCap = 9; method VariableDayCount {
  HReduDry = 3.5; RootDist = 1.25;   TReduWet = 0.9;
  JulDays = 20, 140
            260;
  Albedo = 0.2 0.25 0.22 0.3 0.4;  rsc = 60 70 80; LAI = 1 3 2; Z0 = 0.02 0.03 0.025;
  VCF = 0.5 0.9 0.7; RootDepth = 0.3 0.6 0.5; AltDep = 0.02 0.01 -0.03;
}
13 spruce method DynamicPhenology_1 {
  RootDist = 1; TReduWet = 0.8; LimitReduWet = 0.3; HReduDry = 4; IntercepCap = 0.35;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;
  JDVegetationResetForBalance = 5; JDVegetationWriteForBalance = 300; StressFactorDynPhen = 0.7;
  JulDays = 50 -1 30 320; F* = 180.5; DP1_t1_dorm = 45; DP1_T_Bf = 5.5; JDReset_TStart = 250;
  maxStartJDforDP1 = 160;
  Albedo = 0.1 0.11 0.12 0.13; rsc = 70 71 72 73; LAI = 4 5 6 7; Z0 = 1 1.1 1.2 1.3;
  VCF = 0.9 0.91 0.92 0.93; RootDepth = 1 1.1 1.2 1.3; AltDep = 0 0.01 0.02 0.03;
  rs_interception = 1 2 3 4; rs_evaporation = 300 310 320 330; SoilTillage = 100, 250;
  SR_cultivation = nonconserving; SR_CropDistX = 0.5; SR_CropDistY = 0.6; SR_K_ST = 11;
  SR_C_WR = 1.6; SR_rough_coeff1 = 0.1 0.2 0.3; SR_rough_coeff2 = 0.4 0.5 0.6;
  SR_StemDiameter = 0.02 0.03 0.04 0.05; SR_ResidCovrg = 0.5 0.6 0.7 0.8;
}
14 beech method DynamicPhenology_3 { RootDist = 1; TReduWet = 0.8; HReduDry = 4;
  JulDays = 1 120 366; ForcingThreshold = -1 200 -1; DP1_t1_dorm = 40; DP1_T_Bf = 4;
  JDReset_TStart = 240; maxStartJDforDP1 = 150; Albedo = 0.1 0.2 0.3; rsc = 1 2 3;
  LAI = 1 2 3; Z0 = 1 2 3; VCF = 1 1 1; RootDepth = 1 2 3; AltDep = 0 0 0; }
15 oak method DynamicPhenology_2 { RootDist = 1; TReduWet = 0.8; HReduDry = 4; JulDays = 10 -1 20 300; F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 2; JDReset_TStart = 3; maxStartJDforDP1 = 4; DP2_t0_dorm = 5; DP2_t1_dorm = 6; DP2_T_Bf = 7; DP2_T_Bc = 8; DP2_Par_a = 9; DP2_Par_b = 10; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
16 larch method DynamicPhenology_4 { RootDist = 1; TReduWet = 0.8; HReduDry = 4; JulDays = -1 20 300; F* = 90; DP1_t1_dorm = 1; DP1_T_Bf = 2; JDReset_TStart = 3; maxStartJDforDP1 = 4; DP4_t0_dorm = 11; DP4_t1_dorm = 12; DP4_T0 = 13; DP4_T1 = 14; DP4_Par_a = 15; DP4_Par_b = 16; DP4_T_xylstop = 17; DP4_t_xs1 = 18; DP4_SPSLF = 19; Albedo = 0.1 0.2 0.3; rsc = 1 2 3; LAI = 1 2 3; Z0 = 1 2 3; VCF = 0.1 0.2 0.3; RootDepth = 1 2 3; AltDep = 0 0 0; }
[soil_table]
)";

TEST(ReadLanduseTable, ReadsEveryFormFieldByField) {
  const ReadResult result = Read(kTable);
  ASSERT_EQ(result.code, 0) << result.console;
  // These two offsets are the only absent keys here whose default is announced. The many defaults
  // of the meadow entry are taken without a message, and neither kind changes the exit code.
  EXPECT_EQ(result.console,
            "parameter \"DP2_Offset_1\" not found for land use 15; Using default of -3.4\n"
            "parameter \"DP2_Offset_2\" not found for land use 15; Using default of 12\n");
  const auto& table = result.table;
  ASSERT_EQ(table.size(), 7u);

  const landuserecord& header = table[0];
  // The header keeps the entry count where the other records keep their code, hence 6 for a table
  // of 7 elements.
  EXPECT_EQ(GetCode(header), 6);
  EXPECT_EQ(header.landuseMethod, 0);
  EXPECT_EQ(header.JDVegetationResetForBalance, 1);  // the line form's construction value
  // Neither the water entry (0) nor the meadow entry (-1) has a positive write day, so the header
  // gets 300 from spruce.
  EXPECT_EQ(header.JDVegetationWriteForBalance, 300);

  const landuserecord& water = table[1];
  EXPECT_EQ(water.landuseCode, 11);
  EXPECT_EQ(GetName(water), "water");
  EXPECT_EQ(water.landuseMethod, 1);
  EXPECT_EQ(water.fixPointCount, 4);
  // The line form has a single albedo, which is repeated for the four fix points and for element
  // 0.
  EXPECT_EQ(water.Albedo, V<float>({0.08f, 0.08f, 0.08f, 0.08f, 0.08f}));
  // Twelve values become fourteen: element 0 repeats the last one (62) and element 13 the first
  // (51), so there is a neighbour on both sides of the twelve.
  EXPECT_EQ(water.rsc, V<float>({62, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 51}));
  EXPECT_EQ(water.rs_evaporation, water.rsc);
  EXPECT_EQ(water.rs_interception, std::vector<float>(14, 20.0f));
  // Element 0 is the last day moved back by 366, here 330 - 366 = -36. With the last value
  // repeated in element 0 of the lists below, the stretch before the first fix point has a start
  // as well.
  EXPECT_EQ(water.JulDays, V<int>({330 - 366, 110, 170, 280, 330}));
  EXPECT_EQ(water.LAI, V<float>({0.6f, 0.5f, 2, 2.5f, 0.6f}));
  EXPECT_EQ(water.Z0, V<float>({0.04f, 0.01f, 0.02f, 0.03f, 0.04f}));
  EXPECT_EQ(water.VCF, V<float>({0.2f, 0.1f, 0.8f, 0.9f, 0.2f}));
  EXPECT_EQ(water.RootDepth, V<float>({0.25f, 0.2f, 0.4f, 0.45f, 0.25f}));
  // The line has no AltDep values, so these are fixed by the form; element 0 again equals the last
  // one.
  EXPECT_EQ(water.AltDep, V<float>({-0.025f, 0.025f, 0.025f, -0.025f, -0.025f}));
  EXPECT_EQ(water.TReduWet, 0.95f);
  EXPECT_EQ(water.LimitReduWet, 0.0f);
  EXPECT_EQ(water.RootDist, 0.0f);  // model mode 1
  EXPECT_EQ(GetIntercepCap(water), -1.0f);
  EXPECT_EQ(water.StartVegetationPeriodForBalance, 0);
  // The two forms start from different values: 1000 for a line entry, but 0 for a block without
  // this key, as the meadow record shows. The reset and write days differ too, 1 and 0 against -1
  // and -1.
  EXPECT_EQ(water.StopVegetationPeriodForBalance, 1000);
  EXPECT_EQ(water.JDVegetationResetForBalance, 1);
  EXPECT_EQ(water.JDVegetationWriteForBalance, 0);
  EXPECT_EQ(water.TStart, 0);
  EXPECT_EQ(water.SoilTillageCount, 0);
  EXPECT_TRUE(water.SoilTillage.empty());
  EXPECT_TRUE(water.SR_StemDiameter.empty());

  // Keys before the "{" are not seen; absent keys take their defaults; a day list may go on over
  // a line end; numbers after the n-th of a list are ignored.
  const landuserecord& meadow = table[2];
  EXPECT_EQ(meadow.landuseCode, 12);
  EXPECT_EQ(meadow.landuseName, "meadow");
  EXPECT_EQ(meadow.landuseMethod, 2);
  EXPECT_EQ(meadow.fixPointCount, 3);
  // Three days are given, so fixPointCount is 3 and each fix-point list has four elements, element
  // 0 being 260 - 366 = -106.
  EXPECT_EQ(meadow.JulDays, V<int>({260 - 366, 20, 140, 260}));
  // Five numbers are written but only the first three count, so element 0 repeats 0.22 and not
  // 0.4.
  EXPECT_EQ(meadow.Albedo, V<float>({0.22f, 0.2f, 0.25f, 0.22f}));
  EXPECT_EQ(meadow.rsc, V<float>({80, 60, 70, 80}));
  EXPECT_EQ(meadow.AltDep, V<float>({-0.03f, 0.02f, 0.01f, -0.03f}));
  EXPECT_EQ(meadow.RootDist, 1.25f);
  EXPECT_EQ(meadow.TReduWet, 0.9f);
  EXPECT_EQ(meadow.HReduDry, 3.5f);
  EXPECT_EQ(meadow.LimitReduWet, 0.0f);
  // The 9 written before the brace has no effect, and the default of -1 stands.
  EXPECT_EQ(meadow.IntercepCap, -1.0f);
  EXPECT_EQ(meadow.StartVegetationPeriodForBalance, 0);
  EXPECT_EQ(meadow.StopVegetationPeriodForBalance, 0);
  EXPECT_EQ(meadow.JDVegetationResetForBalance, -1);
  EXPECT_EQ(meadow.JDVegetationWriteForBalance, -1);
  EXPECT_EQ(meadow.StressFactorDynPhen, 0.0f);
  EXPECT_EQ(meadow.TStart, -1);
  EXPECT_EQ(meadow.TStartIndex, 0);
  EXPECT_FALSE(meadow.forcingSwitch);
  EXPECT_EQ(meadow.rs_interception, std::vector<float>(4, 20.0f));
  EXPECT_EQ(meadow.rs_evaporation, std::vector<float>(4, 200.0f));
  EXPECT_EQ(meadow.SoilTillageCount, 0);
  // Without the key the list holds one marker value and the count is 0, so the count and not the
  // size of the list tells whether there are tillage days. A line entry leaves the list empty
  // instead.
  EXPECT_EQ(meadow.SoilTillage, V<int>({-9999}));
  EXPECT_EQ(meadow.SR_cultivation, 3);
  EXPECT_EQ(meadow.SR_CropDistX, 0.3f);
  EXPECT_EQ(meadow.SR_CropDistY, 0.3f);
  EXPECT_EQ(meadow.SR_K_ST, 10.0f);
  EXPECT_EQ(meadow.SR_C_WR, 1.5f);
  // The default has 0 in element 0, unlike a list read from the text, where element 0 repeats the
  // last value, as in the spruce record.
  EXPECT_EQ(meadow.SR_rough_coeff1, V<float>({0, 0.0198f, 0.712f, 0.142f}));
  EXPECT_EQ(meadow.SR_rough_coeff2, V<float>({0, 0.0198f, 0.712f, 0.142f}));
  EXPECT_EQ(meadow.SR_StemDiameter, std::vector<float>(4, 0.01f));
  EXPECT_EQ(meadow.SR_ResidCovrg, std::vector<float>(4, 0.01f));
  EXPECT_TRUE(meadow.ForcingThreshold.empty());

  const landuserecord& spruce = table[3];
  EXPECT_EQ(spruce.landuseMethod, 3);
  EXPECT_EQ(spruce.JulDays, V<int>({320 - 366, 50, -1, 30, 320}));
  // The position of the -1 among the days, counted from 1: in 50 -1 30 320 it is the second. The
  // -1 itself stays in JulDays.
  EXPECT_EQ(spruce.TStartIndex, 2);
  EXPECT_EQ(spruce.TStart, -1);
  EXPECT_EQ(spruce.FStar, 180.5f);
  EXPECT_EQ(spruce.DP1_t1_dorm, 45);
  EXPECT_EQ(spruce.DP1_T_Bf, 5.5f);
  EXPECT_EQ(spruce.JDReset_TStart, 250);
  EXPECT_EQ(spruce.maxStartJDforDP1, 160);
  EXPECT_EQ(spruce.LimitReduWet, 0.3f);
  EXPECT_EQ(spruce.IntercepCap, 0.35f);
  EXPECT_EQ(spruce.StartVegetationPeriodForBalance, 2);
  EXPECT_EQ(spruce.StopVegetationPeriodForBalance, 3);
  EXPECT_EQ(spruce.JDVegetationResetForBalance, 5);
  EXPECT_EQ(spruce.JDVegetationWriteForBalance, 300);
  EXPECT_EQ(spruce.StressFactorDynPhen, 0.7f);
  EXPECT_EQ(spruce.LAI, V<float>({7, 4, 5, 6, 7}));
  EXPECT_EQ(spruce.rs_interception, V<float>({4, 1, 2, 3, 4}));
  EXPECT_EQ(spruce.rs_evaporation, V<float>({330, 300, 310, 320, 330}));
  // Tillage days are extended like JulDays, 250 - 366 = -116 in front, but the count covers just
  // the two days that were written.
  EXPECT_EQ(spruce.SoilTillage, V<int>({250 - 366, 100, 250}));
  EXPECT_EQ(spruce.SoilTillageCount, 2);
  EXPECT_EQ(spruce.SR_cultivation, 2);
  EXPECT_EQ(spruce.SR_CropDistX, 0.5f);
  EXPECT_EQ(spruce.SR_CropDistY, 0.6f);
  EXPECT_EQ(spruce.SR_K_ST, 11.0f);
  EXPECT_EQ(spruce.SR_C_WR, 1.6f);
  EXPECT_EQ(spruce.SR_rough_coeff1, V<float>({0.3f, 0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(spruce.SR_rough_coeff2, V<float>({0.6f, 0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(spruce.SR_StemDiameter, V<float>({0.05f, 0.02f, 0.03f, 0.04f, 0.05f}));
  EXPECT_EQ(spruce.SR_ResidCovrg, V<float>({0.8f, 0.5f, 0.6f, 0.7f, 0.8f}));

  const landuserecord& beech = table[4];
  // The stored method number does not follow the digit in the name: DynamicPhenology_3 gives 5,
  // and DynamicPhenology_2 gives 4.
  EXPECT_EQ(beech.landuseMethod, 5);
  EXPECT_EQ(beech.ForcingThreshold, V<float>({-1, -1, 200, -1}));
  EXPECT_EQ(beech.TStartIndex, 0);  // only the methods that find a start day have one
  // The beech block has no F* and is still accepted, whereas DynamicPhenology_1 ends with 29 when
  // that key is absent.
  EXPECT_EQ(beech.FStar, 0.0f);
  EXPECT_EQ(beech.maxStartJDforDP1, 150);

  const landuserecord& oak = table[5];
  EXPECT_EQ(oak.landuseMethod, 4);
  EXPECT_EQ(oak.TStartIndex, 2);
  EXPECT_EQ(oak.DP2_t0_dorm, 5);
  EXPECT_EQ(oak.DP2_t1_dorm, 6);
  EXPECT_EQ(oak.DP2_T_Bf, 7.0f);
  EXPECT_EQ(oak.DP2_T_Bc, 8.0f);
  EXPECT_EQ(oak.DP2_Par_a, 9.0f);
  EXPECT_EQ(oak.DP2_Par_b, 10.0f);
  EXPECT_EQ(oak.DP2_Offset_1, -3.4f);
  EXPECT_EQ(oak.DP2_Offset_2, 12.0f);

  const landuserecord& larch = table[6];
  EXPECT_EQ(larch.landuseMethod, 6);
  // Here -1 is the very first day, so the index is 1.
  EXPECT_EQ(larch.TStartIndex, 1);
  EXPECT_EQ(larch.FStar, 90.0f);
  EXPECT_EQ(larch.DP4_t0_dorm, 11);
  EXPECT_EQ(larch.DP4_t1_dorm, 12);
  EXPECT_EQ(larch.DP4_T0, 13.0f);
  EXPECT_EQ(larch.DP4_T1, 14.0f);
  EXPECT_EQ(larch.DP4_Par_a, 15.0f);
  EXPECT_EQ(larch.DP4_Par_b, 16.0f);
  EXPECT_EQ(larch.DP4_T_xylstop, 17.0f);
  EXPECT_EQ(larch.DP4_t_xs1, 18);
  EXPECT_EQ(larch.DP4_SPSLF, 19);
}

// A count of 0 is valid and gives a table with the header alone. With no entry to supply them, the
// header's reset and write days are 1 and 365.
TEST(ReadLanduseTable, HeaderOfAnEmptyTableAndFirstPositiveDays) {
  const ReadResult empty = Read("[landuse_table]\n0\n");
  ASSERT_EQ(empty.code, 0);
  ASSERT_EQ(empty.table.size(), 1u);
  EXPECT_EQ(GetCode(empty.table[0]), 0);
  EXPECT_EQ(empty.table[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(empty.table[0].JDVegetationWriteForBalance, 365);

  // The block is left open at the end so that each entry can add its own keys before the closing
  // brace. One day means that each list needs just one value.
  const std::string block =
      " method VariableDayCount { RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 100; "
      "Albedo = 1; rsc = 1; LAI = 1; Z0 = 1; VCF = 1; RootDepth = 1; AltDep = 0;";
  const ReadResult days = Read("[landuse_table]\n3\n1 a" + block + " }\n2 b" + block +
                               " JDVegetationResetForBalance = 40; }\n3 c" + block +
                               " JDVegetationResetForBalance = 50; JDVegetationWriteForBalance = "
                               "-5; }\n");
  ASSERT_EQ(days.code, 0) << days.console;
  // Entry 1 has no reset day and defaults to -1, which is passed over. Entries 2 and 3 offer 40
  // and 50, and the header gets 40.
  EXPECT_EQ(days.table[0].JDVegetationResetForBalance, 40);
  // The write days are -1, -1 and -5. None is positive, so 365 remains.
  EXPECT_EQ(days.table[0].JDVegetationWriteForBalance, 365);
  EXPECT_EQ(days.table[1].fixPointCount, 1);
  EXPECT_EQ(days.table[1].JulDays, V<int>({100 - 366, 100}));
}

TEST(ReadLanduseTable, MissingSectionGives17) {
  // Another section is present, so the code 17 is for the missing heading and not for an empty
  // text. Faults inside the section give 29 instead.
  const ReadResult result = Read("[soil_table]\n1\n");
  EXPECT_EQ(result.code, 17);
  EXPECT_EQ(result.console, "error in control file, [landuse_table](EOF)not found!\n");
}

// Fix-point values beyond what a plant has, which the vegetation grids limit (a leaf area
// below 0, a cover above 1, a roughness and a root depth below 0.01), are read as written, in
// both forms.
TEST(ReadLanduseTable, ValuesTheVegetationGridsLimitAreRead) {
  const ReadResult result = Read(
      "[landuse_table]\n2\n"
      "11 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 170 280 330 -0.5 2 2.5 0.6 "
      "-0.1 0.001 0.03 0.04 1.4 1.1 0.9 0.2 0 -0.2 0.45 0.25\n"
      "12 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;"
      " JulDays = 100 200; Albedo = 0.2 0.2; rsc = 50 -5; LAI = -0.5 3; Z0 = 0 0.02;"
      " VCF = 1.4 -0.2; RootDepth = -1 0.005; AltDep = 0 0; }\n");
  ASSERT_EQ(result.code, 0) << result.console;
  // Such values are not even reported. An albedo above 1, by contrast, ends the run, as the faulty
  // entries below show.
  EXPECT_EQ(result.console, "");
  const landuserecord& water = result.table[1];
  EXPECT_EQ(water.LAI, V<float>({0.6f, -0.5f, 2, 2.5f, 0.6f}));
  EXPECT_EQ(water.Z0, V<float>({0.04f, -0.1f, 0.001f, 0.03f, 0.04f}));
  EXPECT_EQ(water.VCF, V<float>({0.2f, 1.4f, 1.1f, 0.9f, 0.2f}));
  EXPECT_EQ(water.RootDepth, V<float>({0.25f, 0, -0.2f, 0.45f, 0.25f}));
  const landuserecord& meadow = result.table[2];
  EXPECT_EQ(meadow.rsc, V<float>({-5, 50, -5}));
  EXPECT_EQ(meadow.LAI, V<float>({3, -0.5f, 3}));
  EXPECT_EQ(meadow.Z0, V<float>({0.02f, 0, 0.02f}));
  EXPECT_EQ(meadow.VCF, V<float>({-0.2f, 1.4f, -0.2f}));
  EXPECT_EQ(meadow.RootDepth, V<float>({0.005f, -1, 0.005f}));
}

// Entries that end the run with 29, with everything they print.
TEST(ReadLanduseTable, FaultyEntriesGive29WithTheirMessages) {
  const std::string lists =
      "Albedo = 0.2 0.3; rsc = 50 60; LAI = 1 2; Z0 = 0.1 0.1; VCF = 1 1; RootDepth = 0.5 0.5; "
      "AltDep = 0 0;";
  // The console repeats a block entry from its opening brace on, without the code, name and
  // method. That is why the prefix is kept apart from the block texts, which serve both as input
  // and as expected output.
  const std::string start = "7 meadow method VariableDayCount ";
  const std::string scalars = " RootDist = 1; TReduWet = 0.9; HReduDry = 3;";
  const std::string phenology =
      " F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;";
  const std::string line =
      "1 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 170 280 330 0.5 2 2.5 0.6 0.01 0.02 "
      "0.03 0.04 0.1 0.8 0.9 0.2 0.2 0.4 0.45 0.25";
  // Builds the closing message of a rejected entry. The code is the one read from the entry, or
  // the entry's position in the table if the code itself can't be read.
  auto general = [](const std::string& code, const std::string& text) {
    return "landuse table code " + code + ": some values couldn't be read\n" + text + "\n";
  };
  struct Case {
    std::string name;
    std::string entries;  // after the entry count
    std::string console;
  };
  // A missing key of this group or a missing fix-point list gives the general message alone,
  // without naming the key; a missing phenology key is named first.
  const std::string noRootDist = "{ TReduWet = 0.9; HReduDry = 3; JulDays = 1 200; " + lists + " }";
  const std::string noLai = "{" + scalars + " JulDays = 1 200; Albedo = 0.2 0.3; rsc = 50 60; }";
  // F*, two more phenology keys and all the fix-point lists are absent, yet only F* is reported:
  // reading stops at the first fault, and the phenology keys come before the lists.
  const std::string noFStar =
      "{" + scalars + " JulDays = 1 -1 9 200; DP1_t1_dorm = 1; DP1_T_Bf = 1; }";
  const std::string badCultivation =
      "{" + scalars + " JulDays = 1 200; " + lists + " SR_cultivation = ploughed; }";
  // This method needs sample days that run from 1 to 366, so each of these two texts breaks one
  // end. Neither has fix-point lists, which shows that the days are checked before the lists are
  // read.
  const std::string firstDay = "{" + scalars + " JulDays = 2 366;" + phenology + " }";
  const std::string lastDay = "{" + scalars + " JulDays = 1 365;" + phenology + " }";
  // The two days set the number of values each list must have, so a single albedo is reported as 1
  // of 2.
  const std::string shortList =
      "{" + scalars + " JulDays = 1 200; Albedo = 0.2; rsc = 50 60; LAI = 1 2; }";
  const std::string wordInList =
      "{" + scalars + " JulDays = 1 200; Albedo = 0.2 0.3; rsc = 50 sixty; }";
  const std::string wordScalar = "{ RootDist = one; TReduWet = 0.9; }";
  const std::string emptyDays = "{" + scalars + " JulDays = ; " + lists + " }";
  const std::string wordPhenology =
      "{" + scalars + " JulDays = 1 -1 9 200; F* = 1; DP1_t1_dorm = early; }";
  // The last line break is cut from the expected text in the case below, because the general
  // message adds its own.
  const std::string unclosed = "{" + scalars + "\n JulDays = 1 200;\n";
  // Element 0 of a day list is its last day less 366: such a day would leave the int range.
  const std::string lowDay = "{" + scalars + " JulDays = 1, -2147483648; " + lists + " }";
  // -2147483400 fits in an int, but less 366 it would be -2147483766, below the minimum of
  // -2147483648.
  const std::string lowTillage =
      "{" + scalars + " JulDays = 1 200; " + lists + " SoilTillage = -2147483400; }";
  // Values of a line are counted from the code as 1: the albedo is the third, the twelve rsc
  // values are 4 to 15 and the days 16 to 19, so the bad day is value 19.
  const std::string lineLowDay =
      "1 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 170 280 -2147483647 0.5";
  // A value no vegetation can have (a leaf area below 0 is one the vegetation grids limit).
  const std::string brightAlbedo = "{" + scalars +
                                   " JulDays = 1 200; Albedo = 0.2 1.3; rsc = 50 60; LAI = 1 -2; "
                                   "Z0 = 0.1 0.1; VCF = 1 1; RootDepth = 0.5 0.5; AltDep = 0 0; }";
  // Line entries with a bad code or albedo print the general message twice, and so does a block
  // that lacks the word method, which is handled like a line. The shortened line drops its last
  // five characters, \" 0.25\", and so lacks value 35.
  const std::vector<Case> cases = {
      {"albedo above 1", "1\n" + start + brightAlbedo + "\n",
       "impossible value 1.3 at landuse table code 7, Albedo at fix point 2: it must lie between "
       "0 and 1\n" +
           general("7", brightAlbedo)},
      {"day list below the int range", "1\n" + start + lowDay + "\n",
       "parameter \"JulDays\" of land use 7: \"-2147483648\" is not a day number\n" +
           general("7", lowDay)},
      {"tillage day below the int range", "1\n" + start + lowTillage + "\n",
       "parameter \"SoilTillage\" of land use 7: \"-2147483400\" is not a day number\n" +
           general("7", lowTillage)},
      {"line form day below the int range", "1\n" + lineLowDay + "\n",
       "parameter \"JulDays\" of land use 1: value 19 of the line, \"-2147483647\" is not a day "
       "number\n" +
           general("1", lineLowDay)},
      {"required key of the first group", "1\n" + start + noRootDist + "\n",
       general("7", noRootDist)},
      {"required list", "1\n" + start + noLai + "\n", general("7", noLai)},
      {"phenology key", "1\n7 spruce method DynamicPhenology_1 " + noFStar + "\n",
       "parameter \"F*\" not found for land use 7\n" + general("7", noFStar)},
      {"cultivation word", "1\n" + start + badCultivation + "\n",
       "no valid value for parameter \"SR_cultivation\" for land use 7\n" +
           general("7", badCultivation)},
      {"first sample day", "1\n7 beech method DynamicPhenology_3 " + firstDay + "\n",
       "Error in Landuse Table (Code: 7): for Method DynamicPhenology_3 the first sample day "
       "(JulDay) must be 1 and not 2\n" +
           general("7", firstDay)},
      {"last sample day", "1\n7 beech method DynamicPhenology_3 " + lastDay + "\n",
       "Error in Landuse Table (Code: 7): for Method DynamicPhenology_3 the last sample day "
       "(JulDay) must be 366 and not 365\n" +
           general("7", lastDay)},
      {"line form albedo", "1\n5 water x 1 2\n", general("5", "5 water x 1 2") +
                                                     general("5", "5 water x 1 2")},
      {"line form code (position in its place)", "2\n" + line + "\nx water 0.1\n",
       general("2", "x water 0.1") + general("2", "x water 0.1")},
      {"method name without the word method", "1\n5 grass VariableDayCount { RootDist = 1; }\n",
       general("5", "5 grass VariableDayCount { RootDist = 1; }") +
           general("5", "5 grass VariableDayCount { RootDist = 1; }")},
      // Checks of a sound reader: short lists, words for numbers, ends too early.
      {"list short of values", "1\n" + start + shortList + "\n",
       "parameter \"Albedo\" of land use 7: 1 of 2 values found\n" + general("7", shortList)},
      {"word in a list", "1\n" + start + wordInList + "\n",
       "parameter \"rsc\" of land use 7: \"sixty\" is not a number\n" + general("7", wordInList)},
      {"word for a scalar", "1\n" + start + wordScalar + "\n",
       "parameter \"RootDist\" of land use 7: \"one\" is not a number\n" +
           general("7", wordScalar)},
      {"block code not a number", "1\nseven meadow method VariableDayCount " + noLai + "\n",
       "parameter \"code\" of land use 1: \"seven\" is not a number\n" + general("1", noLai)},
      {"empty day list", "1\n" + start + emptyDays + "\n",
       "parameter \"JulDays\" of land use 7: no value found\n" + general("7", emptyDays)},
      {"word for a phenology value",
       "1\n7 spruce method DynamicPhenology_1 " + wordPhenology + "\n",
       "parameter \"DP1_t1_dorm\" of land use 7: \"early\" is not a number\n" +
           general("7", wordPhenology)},
      {"line form short", "1\n" + line.substr(0, line.size() - 5) + "\n",
       "parameter \"RootDepth\" of land use 1: value 35 of the line is missing\n" +
           general("1", line.substr(0, line.size() - 5))},
      {"line form word", "1\n1 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 late\n",
       "parameter \"JulDays\" of land use 1: value 17 of the line, \"late\" is not a number\n" +
           general("1", "1 water 0.08 51 52 53 54 55 56 57 58 59 60 61 62 110 late")},
      {"block without its brace", "1\n" + start + unclosed,
       "landuse table code 7: the section ends before the closing \"}\" of the entry\n" +
           general("7", unclosed.substr(0, unclosed.size() - 1))},
      {"fewer entries than counted", "2\n" + line + "\n",
       "landuse table: the section ends before entry 2 of 2\n"},
      {"count unreadable", "many\n", "landuse table: the number of entries couldn't be read\n"},
      {"count negative", "-2\n", "landuse table: the number of entries is negative (-2)\n"},
  };
  for (const auto& c : cases) {
    const ReadResult result = Read("[landuse_table]\n" + c.entries);
    // EXPECT and not ASSERT, so that one failing case doesn't hide the ones after it; the name
    // tells which case failed.
    EXPECT_EQ(result.code, 29) << c.name;
    EXPECT_EQ(result.console, c.console) << c.name;
  }
}

// Parses one complete block with the given keys added. The lists hold four values, which is enough
// for up to four days, as surplus numbers are ignored. The phenology keys are there for either
// method. Messages are dropped, so a caller can check the record alone.
landuserecord ParseBlock(const std::string& keys, std::string_view method = "VariableDayCount") {
  landuserecord record(1);
  std::ostringstream out;
  ParseLanduseBlock(record, out,
                    "3 field method " + std::string(method) +
                        " { RootDist = 1; TReduWet = 1; HReduDry = 1; Albedo = 1 1 1 1; "
                        "rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; "
                        "RootDepth = 1 1 1 1; AltDep = 0 0 0 0; F* = 1; DP1_t1_dorm = 1; "
                        "DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1; " +
                        keys + " }",
                    method);
  return record;
}

TEST(ParseLanduseBlock, CultivationWordsAndStartIndex) {
  const struct {
    const char* value;
    int cultivation;
  } words[] = {{"conserving", 1}, {"nonconserving", 2}, {"other", 3}, {"other conserving", 3}};
  // The word must match from its start: \"nonconserving\" is not taken for \"conserving\", and
  // \"other conserving\" still gives 3. An unknown word such as \"ploughed\" ends with 29 in the
  // test above.
  for (const auto& w : words) {
    const auto record =
        ParseBlock(std::string("JulDays = 1 2; SR_cultivation = ") + w.value + ";");
    EXPECT_EQ(record.SR_cultivation, w.cultivation) << w.value;
  }
  const struct {
    const char* days;
    int index;
  } starts[] = {{"-1 60 120 300", 1}, {"1 60 -1", -1}, {"1 -1 60 300", 2}, {"-1", -1}};
  // A -1 in the last place gives no start index, whether other days precede it or it stands alone;
  // the result is then -1. Further forward, its position counted from 1 is the index.
  for (const auto& s : starts) {
    const auto record = ParseBlock(std::string("JulDays = ") + s.days + ";", "DynamicPhenology_1");
    EXPECT_EQ(record.TStartIndex, s.index) << s.days;
  }
}

// The last key of a block may run into the closing brace without a ";".
TEST(ReadLanduseTable, LastKeyMayTouchTheClosingBrace) {
  const ReadResult result = Read(
      "[landuse_table]\n1\n7 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; "
      "HReduDry = 3; JulDays = 1 200; Albedo = 0.2 0.3; rsc = 50 60; LAI = 1 2; Z0 = 0.1 0.1; "
      "VCF = 1 1; RootDepth = 0.5 0.5; AltDep = 0.01 0.02}\n");
  ASSERT_EQ(result.code, 0) << result.console;
  // The brace must end the block without becoming part of the number, so the last value is still
  // 0.02.
  EXPECT_EQ(result.table[1].AltDep.back(), 0.02f);
}

// In mode 2 the line goes on after the 35 values of mode 1: value 36 is RootDist and value 37 is
// HReduDry. The empty output shows that both were read without complaint.
TEST(ParseLanduseLine, ModelModeTwoReadsTwoMoreValues) {
  landuserecord record(1);
  std::ostringstream out;
  ParseLanduseLine(record, out,
                   "4 field 0.2 1 2 3 4 5 6 7 8 9 10 11 12 100 150 250 300 1 2 3 4 1 2 3 4 1 1 1 "
                   "1 1 1 1 1 0.7 2.5\n",
                   2);
  EXPECT_EQ(record.RootDist, 0.7f);
  EXPECT_EQ(record.HReduDry, 2.5f);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quellix

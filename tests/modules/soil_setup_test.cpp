// Set-up of the soil module: its section with the code row and parameter rows, the conversions,
// the grids it takes and creates, its statistics files and its switch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "modules/soil/soil_parameters.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::SoilCatchment;
using testing::SoilProbe;
using testing::SoilSection;
// Serves two ways below: written into input grids to take a cell out of its subbasin, and expected
// back in the module's own grids at cells that belong to none.
constexpr float N = SoilCatchment::kNodata;

// Expected after the message of a failure with code 10 and not with code 1. It is compared
// character by character, so a changed line break or tab in the module's text fails the error
// test.
constexpr const char* kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!\n";

using SoilSetup = testing::SoilModuleTest;

// Subbasins with the codes 1 to 8, one cell each.
class EightSubbasins : public SoilSetup {
 protected:
  // The base fixture has already built the small catchment when this body runs, so replacing make
  // alone would change nothing; Fresh() builds the 2 x 4 catchment from the new make.
  EightSubbasins() {
    make = [this] { return SoilCatchment::Uniform(out, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}); };
    Fresh();
  }
  // Every one of the 14 rows holds the values 1..count; QDsnow, a share, holds tenths of them.
  static std::vector<std::string> Rows(int count) {
    // The tenths are made as text by putting "0." in front of the number, so count must stay below
    // 10: a 10 would give 0.10, the same share as 1.
    std::string line;
    std::string tenths;
    for (int i = 1; i <= count; ++i) {
      line += std::to_string(i) + " ";
      tenths += "0." + std::to_string(i) + " ";
    }
    std::vector<std::string> rows(14, line + "values\n");
    rows[13] = tenths + "values\n";
    return rows;
  }
};

// A listed code's values hold from that code up to the one before the next listed code, and codes
// below the first listed one take the first values. For "3 5 8" subbasins 1 to 4 get value 1, 5 to
// 7 get value 2 and 8 gets value 3.
TEST_F(EightSubbasins, CodeRowGivesEachSubbasinTheValueOfItsGroup) {
  struct Case {
    const char* codeRow;
    // Must equal the number of codes in codeRow, because it sets how many values each parameter
    // row offers.
    int listed;
    std::vector<float> SHmax;  // subbasins 1..8
  };
  const std::vector<Case> cases = {
      {"1 8\n", 2, {1, 1, 1, 1, 1, 1, 1, 2}},
      {"3 8 comment\n", 2, {1, 1, 1, 1, 1, 1, 1, 2}},  // the first value for 1, 2 and 3
      {"2 8\n", 2, {1, 1, 1, 1, 1, 1, 1, 2}},
      {"3 5 8\n", 3, {1, 1, 1, 1, 2, 2, 2, 3}},
      {"1\n4 8 the row runs on\n", 3, {1, 1, 1, 2, 2, 2, 2, 3}},
      {"1 2 3 4 5 6 7 8\n", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeRow);
    Fresh();
    section.codeRow = c.codeRow;
    section.parameterRows = Rows(c.listed);
    ASSERT_EQ(Build(), 0) << out.str();
    const SoilParameters& p = soil->Parameters();
    for (int i = 1; i <= 8; ++i) {
      EXPECT_EQ(p.SHmax[i], c.SHmax[i - 1]) << i;
      // The row of m holds the same numbers as the row of SHmax, but m is stored multiplied by
      // 1000. The module's arrays count subbasins from 1, the expected list from 0.
      EXPECT_EQ(p.m[i], c.SHmax[i - 1] * 1000) << i;
      EXPECT_EQ(p.code[i], i);
    }
  }
}

// Two kinds of failure are told apart: a code or value that can't be read or matched ends with 10
// and the help text, a parameter out of its range with 1 and the message alone.
TEST_F(EightSubbasins, CodeRowAndParameterErrors) {
  const std::string noCode = "\n-----------------error------------\nerror! there is no code ";
  struct Case {
    const char* codeRow;
    std::vector<std::string> rows;  // empty: two values per row
    int code;
    std::string message;
  };
  // Zero is the limit case for m: it is refused like a negative value, and the message carries the
  // 0.
  std::vector<std::string> mZero = SoilSection::DefaultRows(2);
  mZero[0] = "0 0.02 m\n";
  // The bad value stands second in the row, so the message must name subbasin 8, the code it
  // belongs to, and not position 2.
  std::vector<std::string> tNegative = SoilSection::DefaultRows(2);
  tNegative[1] = "1 -0.5 Tkorr\n";
  std::vector<std::string> unreadable = SoilSection::DefaultRows(2);
  unreadable[4] = "50 x SHmax\n";
  const std::vector<Case> cases = {
      // Without a comment the first parameter row is read on as codes: 0.02 reads as 0.
      {"1 3\n", {}, 10, noCode + "0 (from " + ControlFile() + ") for a subbasin in soil_model"},
      {"1 3 codes\n",
       {},
       10,
       "\n-----------------error------------\nerror reading code[3] for soil_model"},
      {"codes 1 8\n",
       {},
       10,
       "\n-----------------error------------\nerror reading code[9] for soil_model"},
      {"1 9 8\n", {}, 10, noCode + "9 (from " + ControlFile() + ") for a subbasin in soil_model"},
      {"5 3 8\n",
       {},
       10,
       "\n-----------------error------------\nerror! the code 3 (from " + ControlFile() +
           ") does not follow the code 5 in ascending order for soil_model"},
      {"1 8\n", mZero, 1, "recession parameter m for subbasin 1 is negative! (0)\n"},
      {"1 8\n", tNegative, 1,
       "transmissivity parameter Tkorr for subbasin 8 is negative! (-0.5)\n"},
      {"1 8\n", unreadable, 10,
       "\n-----------------error------------\nerror reading SHmax[8] for soil_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeRow);
    Fresh();
    // Drops the output of the earlier cases and of building the catchment, so a failure prints
    // only the text of this case.
    out.str("");
    section.codeRow = c.codeRow;
    section.parameterRows = c.rows;
    EXPECT_EQ(Build(), c.code);
    // Only the end of the output is compared, since the set-up may print other lines before it
    // fails.
    const std::string expected = c.code == 10 ? c.message + kHelpText : c.message;
    EXPECT_TRUE(out.str().ends_with(expected)) << out.str();
  }
}

TEST(SoilParameterConversion, RecessionsThresholdsAndConductivity) {
  struct Case {
    float value;
    float dt;  // minutes
    float (*convert)(float, float);
    float expected;
  };
  // The table holds plain function pointers with two arguments. These lambdas capture nothing and
  // so convert to such pointers, which lets the one-argument RecessionMinutes share the table.
  auto minutes = [](float hours, float) { return RecessionMinutes(hours); };
  auto kept = [](float hours, float dt) { return StoreKeptPerStep(RecessionMinutes(hours), dt); };
  // Recessions come in hours: 0.5 gives 30 minutes, while 0, 0.0005 and -3 are replaced by 60
  // minutes. A recession of 2 hours keeps exp(-60/120) = 0.6065 of the store in a 60 minute step.
  // A rate of 1 per hour becomes 1440/60 = 24 per daily step.
  const std::vector<Case> cases = {
      {0, 60, minutes, 60},
      {0.0005f, 60, minutes, 60},
      {-3, 60, minutes, 60},
      {0.5f, 60, minutes, 30},
      {2, 60, kept, 0.60653066f},
      {1, 1440, MacroporeThreshold, 6.7317f},
      {1, 15, MacroporeThreshold, 0.43528f},
      {1, 1440, PerStep, 24},
      {1e-5f, 60, ConductivityPerStep, 36},  // m/s to mm per hour
  };
  for (const Case& c : cases) {
    // The tolerance is relative, because the expected values reach from 0.4 to 60 and some are
    // given to five digits only.
    EXPECT_NEAR(c.convert(c.value, c.dt), c.expected, 1e-4 * std::fabs(c.expected))
        << c.value << " " << c.dt;
  }
  EXPECT_FLOAT_EQ(BaseFlowAtSaturation(60, 2, 7), 60 * 6e7 * 2 * std::exp(-7.0));
  // Zones count from 1 and include their upper end: with a 60 minute step 3600 s still lies in
  // zone 1 and 3601 s in zone 2.
  EXPECT_EQ(FlowTimeZone(0, 60), 1);
  EXPECT_EQ(FlowTimeZone(3600, 60), 1);
  EXPECT_EQ(FlowTimeZone(3601, 60), 2);
}

// A 15 minute step separates what is scaled by the step from what is not: alpha, Pgrenz and the
// conductivity change with it, while k_ELS_QD stays in minutes and k_ELS_QI becomes the share kept
// per step.
TEST_F(SoilSetup, ParametersAndConductivityInTheUnitsOfTheStep) {
  section.interval = 15;
  // The build below must succeed without this grid.
  catchment->Remove("flow_times");
  section.parameterRows = SoilSection::DefaultRows(2);
  section.parameterRows[3] = "0.5 -3 k_ELS_QD\n";
  section.parameterRows[5] = "2 0 k_ELS_QI\n";
  section.parameterRows[7] = "0.6 1.2 alpha\n";
  section.parameterRows[11] = "10 20 Pgrenz\n";
  catchment->At("hydraulic_conductivity", 3, 1) = 7;  // outside the row extents
  catchment->At("zonegrid_soilmodel", 2, 2) = N;      // a catchment cell without subbasin
  ASSERT_EQ(Build(), 0) << out.str();
  const SoilParameters& p = soil->Parameters();
  // From the rows "0.5 -3" and "2 0": 0.5 h is 30 minutes, 2 h is 120, and the values -3 and 0
  // fall back to 60 minutes.
  const std::vector<float> qd = {30, 30, 60};
  const std::vector<float> qi = {std::exp(-15.0f / 120), std::exp(-15.0f / 120),
                                 std::exp(-15.0f / 60)};
  for (int i = 1; i <= 3; ++i) {
    const float listed = i == 3 ? 1 : 0;  // subbasins 1 and 2 take the first value
    EXPECT_EQ(p.k_ELS_QD[i], qd[i - 1]);
    EXPECT_FLOAT_EQ(p.k_ELS_QI[i], qi[i - 1]);
    // Per hour to per quarter hour: 0.6 becomes 0.15 and 1.2 becomes 0.3.
    EXPECT_FLOAT_EQ(p.alpha[i], (0.6f + listed * 0.6f) * 0.25f);
    EXPECT_NEAR(p.Pgrenz[i], (10 + listed * 10) * 0.435275f, 1e-4);
    EXPECT_EQ(p.k_ELS_QBB[i], 6000);
  }
  // The grid is turned into mm per step in place at the first step.
  soil->Step(1, 1, 1, 2002);
  // 1e-5 m/s over 15 minutes is 9 mm and 3e-5 is 27 mm. Cell (2,2), inside the extents but without
  // subbasin, ends as nodata, while (3,1) outside them keeps its 7.
  float** k = catchment->Grid("hydraulic_conductivity");
  EXPECT_FLOAT_EQ(k[1][1], 1e-5f * 15 * 60000);
  EXPECT_FLOAT_EQ(k[1][4], 3e-5f * 15 * 60000);
  EXPECT_EQ(k[2][2], N);
  EXPECT_EQ(k[3][1], 7);
  EXPECT_EQ(soil->Grid(kUnsaturatedStorage)[2][2], N);
  EXPECT_EQ(soil->Grid(kDirectFlow)[2][2], N);
}

TEST_F(SoilSetup, RequiredGridsAndTheWaterInput) {
  for (const char* name :
       {"hydraulic_conductivity", "topographic_faktor", "soil_storage", "available_soil_moisture",
        "root_depth1", "soil_types", "zonegrid_soilmodel"}) {
    SCOPED_TRACE(name);
    // A new catchment per name, or the grids removed in earlier rounds would still be absent and
    // the message could name one of those.
    Fresh();
    catchment->Remove(name);
    out.str("");
    EXPECT_EQ(Build(), 33);
    EXPECT_NE(out.str().find(std::string(name) + " not found in memory,\n"), std::string::npos);
  }
  Fresh();
  catchment->Remove("precipitation");
  EXPECT_EQ(Build(), 33);
  catchment->Set("snowcover_outflow", std::vector<float>(12, 1));
  catchment->Set("throughfall0", std::vector<float>(12, 2));
  ASSERT_EQ(Build(), 0) << out.str();
  // With both substitutes for the precipitation present throughfall0 is taken. Comparing pointers
  // shows that the module works on the catchment's grid itself and not on a copy.
  EXPECT_EQ(soil->waterInput, catchment->Grid("throughfall0"));
}

TEST_F(SoilSetup, TheTenGridsTheirEntriesAndStartValues) {
  // Eight codes for ten grids: soil_storage_old is expected with 0 whatever the codes, and
  // peakflow shows a 3 as interflow does.
  section.writeCodes = {1, 2, 3, 4, 5, 1, 2, 3};
  // Taken before the build, because the grids are entered from the first free index on in the
  // order of SoilGrid; a reordered enum or registration breaks the index check below.
  const int first = catchment->table.FirstFree();
  ASSERT_EQ(Build(), 0) << out.str();
  struct Entry {
    SoilGrid grid;
    const char* name;
    std::string file;
    int writeTiming;
    float start;  // at subbasin cells; NaN: not a constant
  };
  // NaN marks a start value that is not compared; it needs std::isnan, as NaN equals nothing, not
  // even itself.
  const float any = std::nanf("");
  const std::vector<Entry> entries = {
      {kSaturationDeficit, "saturation_deficite", folder.File("sd.grd"), 1, any},
      {kUnsaturatedStorage, "unsaturated_zone_storage", folder.File("suz.grd"), 2, 0},
      {kInterflowStorage, "interflow_itorage", folder.File("sif.grd"), 3, 5},  // SUZini
      {kInactiveMoisture, "inaktive_soil_moisture", folder.File("sbia.grd"), 4, 1},
      {kInactiveCapacity, "inaktive_field_capacity", folder.File("nfkia.grd"), 5, 0},
      {kSaturatedPartition, "saturated_soil_partition", folder.File("ssp.grd"), 1, 0},
      {kSoilStorageOld, "soil_storage_old", "$$sbold_grid$$", 0, 0.5f},
      {kDirectFlow, "directflow", folder.File("qd.grd"), 2, 0},
      {kInterflowGrid, "interflow", folder.File("qi.grd"), 3, 0},
      {kPeakFlow, "peakflow", folder.File("peak.grd"), 3, 0},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const int index = first + e.grid;
    EXPECT_EQ(soil->GridIndex(e.grid), index);
    const memorygrid& entry = catchment->table[index];
    EXPECT_EQ(entry.grid_name, e.name);
    EXPECT_EQ(entry.file_name, e.file);
    EXPECT_EQ(entry.write_timing, e.writeTiming);
    EXPECT_EQ(entry.grid_data, soil->Grid(e.grid));
    float** grid = soil->Grid(e.grid);
    if (!std::isnan(e.start)) {
      EXPECT_EQ(grid[1][1], e.start);
      EXPECT_EQ(grid[3][4], e.start);
    }
    // Outside the subbasins nodata; the old soil storage is a copy of the whole grid.
    EXPECT_EQ(grid[3][1], N);
  }
  EXPECT_EQ(soil->SoilStorageOld(), soil->Grid(kSoilStorageOld));
  EXPECT_EQ(soil->InactiveSoilMoisture(), soil->Grid(kInactiveMoisture));

  // Freeing must hand back all ten table entries, names included, so that the first free index
  // returns to its value before the build.
  soil->FreeMemory();
  EXPECT_EQ(catchment->table.FirstFree(), first);
  for (int index = first; index < first + kSoilGridCount; ++index) {
    EXPECT_FALSE(catchment->table[index].grid_name) << index;
  }
  EXPECT_EQ(soil->GetRunoff(), nullptr);
}

TEST_F(SoilSetup, StatisticsFilesWithTheirHeaders) {
  // In the order of SoilStatistic and kSoilStatisticFiles, as one index i runs through all three.
  const std::vector<std::string> headers = {
      "gebildeter Direktabfluss in mm je Zone (QD)",
      "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
      "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
      "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
      "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
      "Bodenspeicher in 1/1 je Zone ",
      "Drainspeicher in mm je Zone ",
      "Interflowspeicher in mm je Zone ",
      "Saettigungsdefizit in mm je Zone  "};
  section.statisticCodes = std::vector<int>(9, 2001);
  for (int method : {2, 1}) {
    SCOPED_TRACE(method);
    section.baseFlowMethod = method;
    Fresh();
    // Both methods write into the same folder. Without the removal the delayed base flow's file
    // from method 2 would still be there when method 1 is checked for not creating it.
    for (const char* file : testing::kSoilStatisticFiles)
      std::filesystem::remove(folder.File(file));
    ASSERT_EQ(Build(), 0) << out.str();
    for (int i = 0; i < kSoilStatisticCount; ++i) {
      const std::string path = folder.File(testing::kSoilStatisticFiles[i]);
      // The delayed base flow has a file and a statistic object only with base-flow method 2; the
      // other eight exist with both methods.
      const bool expected = i != kDelayedBaseFlowStatistic || method == 2;
      ASSERT_EQ(std::filesystem::exists(path), expected) << path;
      EXPECT_EQ(soil->Statistic(static_cast<SoilStatistic>(i)) != nullptr, expected);
      if (!expected) continue;
      // Read before the statistics are flushed, so the header has to be in the file as soon as the
      // set-up is done.
      const std::string text = testing::ReadFile(path);
      EXPECT_NE(text.find(headers[i] + "_submodel:soil_model"), std::string::npos) << text;
      EXPECT_NE(text.find("YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"), std::string::npos)
          << text;
    }
    soil->FlushStatistics();
  }
}

TEST_F(SoilSetup, FlowControlSwitchesTheModuleAndItsRunoff) {
  const int first = catchment->table.FirstFree();
  // Switched off, the build still succeeds but leaves no trace: no table entries, no runoff, no
  // storage file name and a subbasin count of 0.
  section.flowControl = 0;
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(out.str().find("bodenmod"), std::string::npos);
  EXPECT_EQ(catchment->table.FirstFree(), first);
  EXPECT_EQ(soil->GetRunoff(), nullptr);
  EXPECT_EQ(soil->GetStorageFileName(), nullptr);
  EXPECT_EQ(soil->SubbasinCount(), 0);
  Fresh();

  // With 2 the module is set up in full, ten grids included, but offers no runoff; with 1, further
  // down, it does.
  section.flowControl = 2;
  section.storageFlag = 3;
  // The flag must be set before this call, which builds once with flag 0 to write the file and
  // then puts the 3 back for the build that reads it.
  SaveSoilSection();
  ASSERT_EQ(Build(), 0) << out.str();
  EXPECT_EQ(soil->GetRunoff(), nullptr);
  ASSERT_NE(soil->GetStorageFileName(), nullptr);
  EXPECT_EQ(*soil->GetStorageFileName(), folder.File("storage.ftz"));
  EXPECT_EQ(soil->StorageFlag(), 3);
  EXPECT_EQ(catchment->table.FirstFree(), first + kSoilGridCount);
  Fresh();

  // The storage flag is still 3 here, so this build too relies on the file saved above.
  section.flowControl = 1;
  ASSERT_EQ(Build(), 0) << out.str();
  EXPECT_EQ(soil->GetRunoff(), &soil->subbasinrunoff);
  EXPECT_FALSE(soil->subbasinrunoff.empty());
}

TEST_F(SoilSetup, GlacierSubbasinsHaveIceOrFirnCells) {
  ASSERT_EQ(Build(), 0) << out.str();
  // Without an ice_firn grid the list is empty, not filled with zeros.
  EXPECT_TRUE(soil->GlacierFlags().empty());
  Fresh();
  // Subbasin 1 holds ice, 2 only "no glacier" values, 3 firn.
  catchment->Set("ice_firn", {0, 1, -1, 0, N, N, 0, N, N, N, 2, N});
  ASSERT_EQ(Build(), 0) << out.str();
  // Index 0 belongs to no subbasin. One cell with 1 or 2 is enough to flag a subbasin; 0, -1 and
  // nodata don't count, so subbasin 2 stays 0.
  EXPECT_EQ(soil->GlacierFlags(), (std::vector<int>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace quellix

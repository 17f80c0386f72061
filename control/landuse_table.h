// The land-use table: one record per land-use type with its vegetation parameters at the fix
// points of the year, and the reader of the section [landuse_table].
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quellix {

class modelobject;

// Per-layer cell grids borrowed from the grid table: [layer][row][column], layers from 1.
using LayerGrids = float***;
// Per-layer cell lists (a stack per layer): [layer][row][column][element].
using LayerStacks = float****;

// One land-use type. Every per-fix-point list has n+1 elements (n = fixPointCount): elements
// 1..n belong to fix points 1..n and element 0 repeats element n, the last fix point of the year
// before (JulDays[0] = JulDays[n] - 366), so interpolation runs across the turn of the year.
// The line form gives the three resistances per month instead: 14 elements, 1..12 for January
// to December, 0 = December, 13 = January.
struct landuserecord {
  landuserecord() = default;
  explicit landuserecord(int code) : landuseCode(code) {}

  std::string landuseName;
  int landuseCode = 0;  // record 0: the number of records n
  int landuseMethod = 0;  // 1 line form, 2 VariableDayCount, 3..6 DynamicPhenology_1.._4
  int fixPointCount = 0;
  int cellListLength = 0;  // length of the per-cell sample-day lists (largest fix-point count)
  int StartVegetationPeriodForBalance = 0;  // fix-point index, 0 = none
  int StopVegetationPeriodForBalance = 1000;
  int JDVegetationResetForBalance = 1;  // record 0: first reset day of the table
  int JDVegetationWriteForBalance = 0;  // record 0: first write day of the table

  // Cell grids of the dynamic-phenology methods, attached at start-up; null otherwise.
  LayerStacks cellSampleDays = nullptr;  // element 0: forcing value the interval counts from
  LayerGrids cellStartDay = nullptr;
  LayerGrids cellForcingThreshold = nullptr;
  LayerGrids cellForcingSum = nullptr;

  int TStart = 0;        // -1 after a block entry is read
  int TStartIndex = 0;   // fix point whose day is the dynamically found start; -1 = none

  std::vector<int> JulDays;  // fix-point days at 400 m altitude
  std::vector<float> rsc;    // surface canopy resistance, s/m
  std::vector<float> rs_interception;
  std::vector<float> rs_evaporation;
  std::vector<float> Albedo;
  std::vector<float> LAI;
  std::vector<float> Z0;         // roughness length, m
  std::vector<float> VCF;        // vegetation cover fraction
  std::vector<float> RootDepth;  // m
  std::vector<float> AltDep;     // shift of the fix-point day per metre above 400 m
  std::vector<float> ForcingThreshold;  // DynamicPhenology_3 only

  float RootDist = 0;
  float HReduDry = 0;
  float TReduWet = 0;
  float LimitReduWet = 0;
  float FStar = 0;  // key "F*": forcing threshold of the start day
  int JDReset_TStart = 0;
  int DP1_t1_dorm = 0;
  float DP1_T_Bf = 0;
  int DP2_t0_dorm = 0;
  int DP2_t1_dorm = 0;
  float DP2_T_Bc = 0;
  float DP2_T_Bf = 0;
  float DP2_Par_a = 0;
  float DP2_Par_b = 0;
  float DP2_Offset_1 = 0;
  float DP2_Offset_2 = 0;
  int DP4_t0_dorm = 0;
  int DP4_t1_dorm = 0;
  float DP4_T0 = 0;
  float DP4_T1 = 0;
  float DP4_Par_a = 0;
  float DP4_Par_b = 0;
  float DP4_T_xylstop = 0;
  int DP4_t_xs1 = 0;
  int DP4_SPSLF = 0;
  int maxStartJDforDP1 = 0;
  bool forcingSwitch = false;
  float StressFactorDynPhen = 0;
  float IntercepCap = -1;  // mm per unit leaf area; -1 = not given

  std::vector<int> SoilTillage;  // elements 1..k; element 0 = element k - 366
  int SoilTillageCount = 0;
  int SR_cultivation = 0;  // 1 conserving, 2 nonconserving, 3 other
  std::vector<float> SR_StemDiameter;
  std::vector<float> SR_ResidCovrg;
  float SR_CropDistX = 0;
  float SR_CropDistY = 0;
  float SR_K_ST = 0;
  float SR_C_WR = 0;
  std::vector<float> SR_rough_coeff1;  // elements 1..3
  std::vector<float> SR_rough_coeff2;

  // Month lengths; element 0 is the December before January. February's length of a given year
  // is worked out per call and never stored here.
  int monthDays[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

// Reads [landuse_table] from the reader's open control file: the entry count, then one entry per
// line or block. Record 0 is the header: its code holds n, its reset and write days the first
// positive ones of the table (else 1 and 365). Messages go to the reader's console; a missing
// section gives 17, every fault of the table 29.
std::vector<landuserecord> ReadLanduseTable(modelobject& reader, int modelMode);

// One entry of the line form (method 1). Prints what it finds wrong and throws 29; the general
// report of the entry is the caller's.
void ParseLanduseLine(landuserecord& record, std::ostream& console, std::string_view line,
                      int modelMode);

// One entry of the block form, "<code> <name> ... method <methodName> { key = value; ... }".
// Failures as ParseLanduseLine.
void ParseLanduseBlock(landuserecord& record, std::ostream& console, std::string_view text,
                       std::string_view methodName);

}  // namespace quellix

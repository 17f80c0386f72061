// The soil table: per soil type the four values of the TOPMODEL-type soil model, or a profile of
// horizons with van Genuchten parameters and the hydraulic tables derived from them, and the
// reader of [soil_table].
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quellix {

class modelobject;

// Suctions of the hydraulic tables, indices 1..30 (element 0 unused), in the unit of 1/alpha.
inline constexpr int kSoilTableLength = 30;
extern const std::array<double, kSoilTableLength + 1> kTableSuctions;

// One soil type. Record 0 of a table is a header whose code is the number of types n. Every
// per-horizon list has elements 0..H, element 0 repeating element 1.
struct soilrecord {
  soilrecord() = default;
  explicit soilrecord(int code) : code(code) {}

  std::string name;
  int code = 0;  // the code of the grid `soil_types`
  int method = 0;
  float FCap = 0;  // field capacity, volume percent
  float mSB = 0;   // water content at saturation, volume percent
  float drainablePorosity = 0;  // (mSB - FCap) * 0.01
  float ksat_topmodel = 0;      // saturated conductivity of the soil model, m/s
  float suction = 0;            // suction of the infiltration model, mm
  int thetaTableLength = 0;     // last index of the water-content and conductivity tables
  int suctionTableLength = 0;
  int horizonCount = 0;     // H; 0 for a one-line entry
  int layerGroupCount = 0;  // G of the block key `layers`
  std::vector<int> horizonsPerGroup;  // element g = horizons of group g, element 0 = H

  // Per horizon 0..H, elements 0..30: water content and relative conductivity at the table
  // suctions, the same water contents paired with the suctions, and the suctions.
  std::vector<std::vector<double>> waterContentTables;
  std::vector<std::vector<double>> conductivityTables;
  std::vector<std::vector<double>> waterContentForSuctionTables;
  std::vector<std::vector<double>> suctionTables;

  std::vector<double> ksat;       // saturated conductivity per horizon
  std::vector<double> thickness;  // m
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;  // van Genuchten n
  std::vector<double> Par_m;  // van Genuchten m
  std::vector<double> alpha;  // van Genuchten alpha
  std::vector<double> Par_tau;      // Mualem tortuosity exponent
  std::vector<double> k_recession;  // recession factor of ksat per metre of depth in its group

  double conductivityReduction = 0;
  double maxratio = 0;
  double PMacroThresh = 1.0;  // stored divided by 3,600,000 (mm/h to m/s)
  double MacroCapacity = 0;   // stored divided by 3,600,000
  double MacroDepth = 0;
  double CapacityRedu = 1.0;
  // Grain-size fractions.
  double sand = 0.3333;
  double silt = 0.3333;
  double clay = 0.3334;
  double stones1 = 0;
  double stones2 = 0;
  double stones3 = 0;
  double stones4 = 0;
};

// Reads [soil_table] from the reader's open control file. Codes: 17 missing section or
// unreadable count; 30 a one-line entry that cannot be read, or horizon counts that differ
// between two entries; 29 a block entry that cannot be read.
std::vector<soilrecord> ReadSoilTable(modelobject& reader, int modelMode);

// "<code> <name> FCap mSB ksat_topmodel suction [comment]". Prints the reason, throws 30.
void ParseSoilLine(soilrecord& record, std::ostream& console, std::string_view line,
                   int modelMode);

// "<code> <name> method MultipleHorizons { key = values; ... }". Prints the reason, throws 29.
void ParseSoilBlock(soilrecord& record, std::ostream& console, std::string_view text);

// The van Genuchten/Mualem tables of horizon h from its parameters.
void BuildSoilTables(soilrecord& record, int horizon);

// Lookups on the tables of a horizon; nothing calls them during a run.
double SuctionFromTheta(const soilrecord& record, int horizon, double waterContent);
double ConductivityFromTheta(const soilrecord& record, int horizon, double waterContent);
double ThetaFromSuction(const soilrecord& record, int horizon, double suction);

}  // namespace quellix

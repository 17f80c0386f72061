// A small catchment for the soil module built in process: the grid table with the zone grid,
// the elevation model and the grids the module takes, the run settings, and the text of
// [soil_model]. Three subbasins (codes 1, 2, 3) on 3 x 4 cells with unequal relative cell areas
// and flow times that span three zones at a one-hour step.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/soil_table.h"
#include "framework/grids/grid_table.h"
#include "tests/catchment_fixture.h"
#include "framework/teilmodellklasse.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix::testing {

// The values of [soil_model] in file order; file names are made absolute by folder.
struct SoilSection {
  int flowControl = 1;
  float interval = 60;  // minutes
  int baseFlowMethod = 2;
  std::vector<int> writeCodes = std::vector<int>(8, 0);  // SD, SUZ, SIF, SBia, nFKia, SSP, QD, QI
  std::vector<int> statisticCodes = std::vector<int>(9, 0);  // 0: inactive
  std::string codeRow = "1 3 codes of subbasins with own values\n";
  // The 14 parameter rows (m, Tkorr, ... QDsnow); empty: Defaults with two values each.
  std::vector<std::string> parameterRows;
  int storageFlag = 0;
  std::string storageFile = "storage.ftz";
  std::string lakeSection;  // appended as it stands (e.g. "[lake_model]\n1\n2\n")

  // One value per listed code for each of the 14 rows, with a comment.
  static std::vector<std::string> DefaultRows(int listedCodes);
  std::string Text(const std::filesystem::path& folder) const;
};

// The grid files the section names, relative to folder.
inline constexpr const char* kSoilGridFiles[8] = {"sd.grd",    "suz.grd", "sif.grd", "sbia.grd",
                                                  "nfkia.grd", "ssp.grd", "qd.grd",  "qi.grd"};
inline constexpr const char* kSoilStatisticFiles[9] = {
    "qd.sta", "qi.sta", "qb.sta", "qbb.sta", "qg.sta", "sb.sta", "suz.sta", "sif.sta", "sd.sta"};

// Builds grids in the module's own matrices.
class GridMaker : public memory_handling {
 public:
  explicit GridMaker(std::ostream& out) : memory_handling(out) {}
};

class SoilCatchment {
 public:
  static constexpr float kNodata = -9999;

  // The grid of rows x columns with its zone grid (entry 1, also zonegrid_soilmodel unless
  // replaced) and elevation model (entry 2).
  SoilCatchment(std::ostream& console, int rows, int columns, const std::vector<float>& zones);
  // The three-subbasin catchment described above, with every grid the module requires.
  static std::unique_ptr<SoilCatchment> Small(std::ostream& console);
  // Any zone grid, with every grid the module requires at uniform values inside it (weights 1,
  // index 6, no flow times).
  static std::unique_ptr<SoilCatchment> Uniform(std::ostream& console, int rows, int columns,
                                                const std::vector<float>& zones);
  // rows x columns cells in subbasins bands of columns (codes 1..subbasins), varied weights,
  // index, conductivity, capacity and soil types, flow times over zones one-hour zones, a snow
  // storage and the fillable porosity; the rain of a step comes from Rain.
  static std::unique_ptr<SoilCatchment> Large(std::ostream& console, int rows, int columns,
                                              int subbasins, int zones);
  // A varied water input for step t, mm (0..about 40), the same for every run.
  void Rain(int step);

  // Registers values (row-major, rows x columns) under name in the next free entry, or
  // replaces the values of a grid already there.
  void Set(const std::string& name, const std::vector<float>& values);
  void Remove(const std::string& name);
  float** Grid(const std::string& name);
  float& At(const std::string& name, int row, int column) { return Grid(name)[row][column]; }
  // Index of the entry named name, 0 when there is none.
  int Find(const std::string& name) const;

  // Settings as the application hands them to a module, with the catchment's numbering and
  // cell facts laid out from the grids as they stand; the control file is written to
  // folder/run.$$$ from text.
  ModuleArguments Arguments(const std::filesystem::path& folder, const std::string& text);
  // The application's set-up is complete once a module is built: from here on the module's
  // step may form what it keeps.
  void CompleteSetUp() { table.CompleteSetUp(); }

  int rows;
  int columns;
  std::ostream& console;
  GridTable table;
  std::vector<rowextent> extents;
  std::vector<statisticsentry> registry = std::vector<statisticsentry>(101);
  std::vector<int> outputList = {0};
  zoneindex zoneIndex;
  std::vector<zonerecord> zoneRecords;
  // Record 0 the header; type 1: FCap 20, mSB 45 (dP 0.25), suction 100 mm; type 2: FCap 10,
  // mSB 40 (dP 0.3), suction 250 mm.
  std::vector<soilrecord> soils;

 private:
  GridMaker maker;
  std::map<std::string, Matrix<float>> owned;
  // One per module built, each as long as the catchment (a module keeps its numbering).
  std::vector<std::unique_ptr<FixtureCatchment>> layouts;
};

// [infiltration_model] with its own flag, interval, macropore share f and statistics code.
std::string InfiltrationSectionText(const std::filesystem::path& folder, int ownFlag,
                                    float interval, float macroporeShare, int statisticCode = 0);

// The soil module with the state its set-up leaves for the step open to the tests.
class SoilProbe : public bodenmodellklasse {
 public:
  using bodenmodellklasse::accumulators;
  using bodenmodellklasse::bodenmodellklasse;
  using bodenmodellklasse::lakeCodes;
  using bodenmodellklasse::maxPonding;
  using bodenmodellklasse::ponding;
  using bodenmodellklasse::SubbasinOf;
  using bodenmodellklasse::subbasinrunoff;
  using bodenmodellklasse::waterInput;
  using bodenmodellklasse::weightSum;
  using bodenmodellklasse::zoneFZT;
  using bodenmodellklasse::QD;
  using bodenmodellklasse::QDd;
  using bodenmodellklasse::QI;
  using bodenmodellklasse::parameters;
  using bodenmodellklasse::SDmean;
  using bodenmodellklasse::timeInterval;
  using bodenmodellklasse::Q0;
  using bodenmodellklasse::QB;
};

// Builds the soil module on the catchment from text (written as the control file into folder);
// code is the code the construction ended with. The set-up is complete after it.
std::unique_ptr<SoilProbe> BuildSoil(int& code, SoilCatchment& catchment,
                                     const std::filesystem::path& folder, const std::string& text);

}  // namespace quellix::testing

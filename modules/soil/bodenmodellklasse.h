// Soil water balance per cell and subbasin: a saturation deficit per subbasin spread over the
// cells by the topographic index, an unsaturated zone, interflow, base flow and an optional
// delayed base flow, with direct runoff routed through flow-time zones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/grid_codes.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmodellklasse.h"
#include "framework/statistics/zone_sums.h"
#include "modules/soil/soil_cell.h"
#include "modules/soil/soil_parameters.h"

namespace quellix {

class TextReader;

// The grids the soil module creates, in the order of their grid-table entries.
enum SoilGrid {
  kSaturationDeficit,   // SD, mm
  kUnsaturatedStorage,  // SUZ, mm
  kInterflowStorage,    // SIF, mm
  kInactiveMoisture,    // SBia, 0..1
  kInactiveCapacity,    // nFKia, mm
  kSaturatedPartition,  // SSP, 0..1
  kSoilStorageOld,      // SB of the previous step, 0..1
  kDirectFlow,          // QD, mm per step
  kInterflowGrid,       // QI, mm per step
  kPeakFlow,            // largest QD of the run, mm per step
  kSoilGridCount
};

// The statistics files of the soil module, in the order they are created.
enum SoilStatistic {
  kDirectFlowStatistic,        // QD
  kInterflowStatistic,         // QI + QB + QBB
  kBaseFlowStatistic,          // QB + QBB
  kDelayedBaseFlowStatistic,   // QBB, base-flow method 2 only
  kTotalRunoffStatistic,       // QD + QI + QB + QBB
  kSoilMoistureStatistic,      // SB
  kUnsaturatedStatistic,       // SUZ
  kInterflowStorageStatistic,  // SIF
  kDeficitStatistic,           // SD
  kSoilStatisticCount
};

// The sums of a subbasin the cell pass makes by rows: those of the soil water balance (weighted
// by CellWeight) and those of the statistics made of cell values (by StatisticWeight).
enum SubbasinSum {
  kDeficitSum,           // SD
  kInterflowSum,         // QI
  kCellRateSum,          // delayed base flow, method 2
  kPercolationSum,       // percolation
  kUnsaturatedSum,       // SUZ, for its statistic
  kInterflowStorageSum,  // SIF, for its statistic
  kSoilMoistureSum,      // SB, for its statistic
  kSubbasinSumCount
};

class bodenmodellklasse : public teilmodellklasse {
 public:
  // Reads [sectionName] (the application passes "soil_model"), builds the subbasins, grids,
  // statistics and the initial state. Every failure is an int code thrown.
  bodenmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // The per-subbasin runoff (mm per step) when the flow control parameter is exactly 1; none
  // otherwise and after FreeMemory.
  SubbasinRunoff* GetRunoff();
  // The storage content file when the module is on.
  const std::string* GetStorageFileName() const;
  int StorageFlag() const { return firstModuleSetting; }
  // The date of the step whose state the soil section read at start-up holds; none when nothing
  // was read or the file carries no date (older files).
  const std::optional<StepDate>& StoredStateDate() const { return storedDate; }

  // Subbasins of the soil module, handed to the routing module.
  zoneindex* SubbasinIndex() { return &subbasinIndex; }
  std::vector<zonerecord>* SubbasinRecords() { return &subbasinRecords; }
  int SubbasinCount() const { return subbasinCount; }
  int LargestSubbasinCode() const { return largestSubbasinCode; }

  // The four grids the daily vegetation update adapts (none while the module is off).
  float** SoilStorageOld() { return grids[kSoilStorageOld].values.rows(); }
  float** SaturatedSoilPartition() { return grids[kSaturatedPartition].values.rows(); }
  float** InactiveFieldCapacity() { return grids[kInactiveCapacity].values.rows(); }
  float** InactiveSoilMoisture() { return grids[kInactiveMoisture].values.rows(); }

  // What the set-up built, for the step and for inspection.
  float** Grid(SoilGrid which) { return grids[which].values.rows(); }
  void WriteEndOfRunDeficit();
  int GridIndex(SoilGrid which) const { return grids[which].index; }
  const SoilParameters& Parameters() const { return parameters; }
  const std::vector<double>& Lambda() const { return lambda; }
  const std::vector<float>& BaseFlowAtSaturation() const { return Q0; }
  const std::vector<float>& MeanDeficit() const { return SDmean; }
  const std::vector<float>& BaseFlow() const { return QB; }
  const std::vector<float>& FlowTimeZones() const { return maxzeit; }
  const std::vector<zonerecord>& FlowTimeQueue(int subbasin) const {
    return zoneFZT[static_cast<std::size_t>(subbasin)];
  }
  const std::vector<int>& GlacierFlags() const { return glacierFlags; }
  const zonalstatistic* Statistic(SoilStatistic which) const {
    return statistics[which].statistic.get();
  }
  int BaseFlowMethod() const { return baseFlowMethod; }
  int LakeSwitch() const { return lakeSwitch; }
  int LakeMethod() const { return lakeMethod; }

  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  virtual void FlushStatistics();
  void FreeMemory() override;
  // One soil water balance step (after the infiltration part of the derived class).
  void Step(int hour, int day, int month, int year) override;
  // The output calls of the soil water balance step, and of the tear-down (the peak flow),
  // made on calls: the module itself, or the start-up walk of the names the run writes.
  void SoilStepOutputs(OutputCalls& calls) const;
  void EndOfRunOutputs(OutputCalls& calls) const;

  // Lake settings of section (the constructor passes "[lake_model]").
  virtual void InitLakeModel(const std::string& section);

 protected:
  // Subbasin records, code map, count and largest code from zonegrid_soilmodel.
  virtual void RankSubbasins();
  // The soil section of the storage content file (read at the end of construction when the
  // storage flag is not 0, appended at tear-down).
  virtual void LoadStorageSection();
  virtual void SaveStorageSection();
  // Reads one stored value and compares it with *current (71 when they differ); the number of
  // values read.
  int CheckStorageValue(TextReader& file, const float* current, const std::string& label);
  [[noreturn]] void ReportStorageMismatch(const std::string& label, double current,
                                          double stored);

  // Subbasin index 1..n of a cell, 0 for a cell that is no subbasin cell.
  int SubbasinOf(int row, int column) const {
    return cellSubbasin[static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols + 1) +
                        static_cast<std::size_t>(column)];
  }
  // visit(row, column, subbasin) for every subbasin cell, rows first, within the row extents.
  template <typename Visit>
  void ForEachSubbasinCell(Visit&& visit) const {
    for (int row = 1; row <= nrows; ++row) {
      const rowextent extent = RowExtent(row);
      for (int col = extent.first; col <= extent.last; ++col) {
        if (const int p = SubbasinOf(row, col)) visit(row, col, p);
      }
    }
  }
  float CellWeight(int row, int column) const {
    return weightGrid != nullptr ? weightGrid[row][column] : 1.0f;
  }
  // The weight a zone statistic gives a cell: 1 without a weight grid and where it holds -9999
  // or less.
  float StatisticWeight(int row, int column) const {
    if (weightGrid == nullptr) return 1;
    const float weight = weightGrid[row][column];
    return weight <= -9999 ? 1 : weight;
  }
  // Glacier cells and lake cells (lake code above 0, lake grid linked) take no part in the
  // soil water balance.
  bool IsGlacierOrLakeCell(int row, int column) const {
    return (iceFirn != nullptr && IsGlacierCell(iceFirn[row][column])) ||
           (lakeCodes != nullptr && lakeCodes[row][column] >= 1);
  }
  // The soil record of a cell's soil type, null when the table has none for it.
  const soilrecord* SoilRecordOf(int row, int column) const;

  // What a step does with a cell: none outside the subbasins; a glacier cell or a lake cell
  // takes no part in the soil water balance, a lake cell collects its input in the ponding
  // storage.
  enum class SoilCellClass : std::uint8_t { kNone, kSoil, kGlacier, kLake };
  // The root zone of a cell on the day: the deepest root depth over the layers (m) and the
  // capacity RootZoneCapacity gives it with the subbasin's reinfiltration factor (mm).
  struct RootZoneOfCell {
    float depth = 0;
    float capacity = 0;
  };
  std::size_t CellAt(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols + 1) +
           static_cast<std::size_t>(column);
  }
  // The cells' classes after a re-read of ice_firn or the lake codes, their root zones after a
  // rewrite of the grid table (the daily update's root depths); both at the first step.
  void KeepCellsCurrent();
  // Per cell (CellAt).
  std::vector<SoilCellClass> cellClasses;
  std::vector<RootZoneOfCell> rootZones;
  std::vector<float> noValues;  // a row of zeros for a grid the module goes without

  // Settings of [soil_model]
  int baseFlowMethod = 0;  // 2: with the delayed base flow QBB
  int layerCount = 1;
  std::string storageFileName;
  std::optional<StepDate> storedDate;
  std::array<OutputGrid, kSoilGridCount> grids;
  std::array<OutputStatistic, kSoilStatisticCount> statistics;

  // Subbasins
  int subbasinCount = 0;
  int largestSubbasinCode = 0;
  std::vector<zonerecord> subbasinRecords;       // 0 the whole area, 1..n ascending codes
  zoneindex subbasinIndex;                       // code -> index
  std::vector<int> subbasinCodes;                // per index: the rounded code
  std::vector<int> cellSubbasin;                 // per cell (row * (ncols + 1) + column), 0 = none
  std::vector<double> weightSum;                 // per subbasin: sum of the cell weights
  std::vector<double> lambda;                    // mean topographic index
  std::vector<float> maxzeit;                    // flow-time zones per subbasin
  std::vector<std::vector<zonerecord>> zoneFZT;  // per subbasin: zones 0..maxzeit
  std::vector<int> glacierFlags;                 // 1 = glacier subbasin; empty without ice_firn
  SubbasinRunoff subbasinrunoff;

  // Per subbasin (index 1..n)
  SoilParameters parameters;
  std::vector<float> Q0;           // base flow at a deficit of 0, mm per step
  std::vector<float> SDmean;       // mm
  std::vector<float> QB;           // base flow, mm per step
  std::vector<float> QD;           // direct runoff, mm per step
  std::vector<float> QI;           // interflow, mm per step
  std::vector<float> QDd;          // direct-runoff input, mm per step
  std::vector<float> stepValues1;  // for the step
  std::vector<float> stepValues2;
  std::array<std::vector<zonerecord>, 3> accumulators;  // layout of the subbasin records

  // Grids of other objects
  float** subbasinGrid = nullptr;  // zonegrid_soilmodel
  std::string subbasinGridFile;
  float** conductivity = nullptr;         // hydraulic_conductivity, mm per step after set-up
  float** topographicIndex = nullptr;     // topographic_faktor, TF in mm after set-up
  float** soilStorage = nullptr;          // SB, 0..1
  float** usableFieldCapacity = nullptr;  // nFK, mm
  std::vector<float**> rootDepth;         // root_depth<m>, layers 1..layerCount
  float** soilTypes = nullptr;
  float** waterInput = nullptr;   // throughfall0, snowcover_outflow or precipitation, mm
  float** snowStorage = nullptr;  // snowstorage_solid when it exists
  float** flowTimes = nullptr;    // flow_times: seconds, the zone of the cell after set-up
  float** iceFirn = nullptr;
  float** infiltrationExcess = nullptr;  // set by the infiltration part
  Matrix<float> drainablePorosity;       // dP of the cell's soil type, (mSB - FCap) / 100

  std::vector<SubbasinSoil> stepParameters;  // per subbasin, for the cell pass
  // The subbasin of every subbasin cell, and the sums the cell pass makes per row and subbasin
  // (SubbasinSum); the direct flow per row, subbasin and flow-time zone, keyed
  // flowTimeKeys[subbasin] + zone.
  // The cells are laid out anew when the weight grid is read anew.
  RowZoneLayout subbasinLayout;
  ZoneCells subbasinCells;           // weighted by CellWeight
  ZoneCells subbasinStatisticCells;  // weighted by StatisticWeight
  RowZoneSums subbasinSums;
  RowZoneLayout flowTimeLayout;
  ZoneCells flowTimeCells;
  RowZoneSums flowTimeSums;
  RereadWatch subbasinCellSources;
  RereadWatch cellClassSources;        // ice_firn and the lake codes
  std::uint64_t rootZoneRewrites = 0;  // the grid table's rewrites the root zones were taken at
  std::vector<int> flowTimeKeys;  // per subbasin: the key of its zone 0
  std::vector<int> keySubbasin;   // per key: the subbasin

  // Lakes
  int lakeSwitch = 0;
  int lakeMethod = 0;
  float** lakeCodes = nullptr;
  float** ponding = nullptr;     // ponding_storage, else ponding_storage_top, mm
  float** maxPonding = nullptr;  // max_ponding_storage, mm after set-up

 private:
  // Construction steps, in their order.
  void ReadGridAndStatisticNames();
  void WeighSubbasins();
  void FindInputGrids();
  void BuildFlowTimeZones();
  void CreateStatistics(const ModuleArguments& arguments);
  void AllocateSubbasinArrays();
  void ReadParameterTable();
  void ReadStorageSettings();
  void CreateGrids();
  void ConvertConductivity();
  void ConvertTopographicIndex();
  void InitialRunoff();
  void FindGlacierSubbasins();
  void AllocateStepGrids();
  void LayOutSubbasinSums();
  void LayOutSubbasinCells();
  void ClassifyCells();
  void TakeRootZones();

  // Step parts, in their order.
  void ResetAccumulators();
  void AdvanceFlowTimeQueues();
  void CellPass();
  void SumCells();
  void SubbasinPass();
  void StepStatistics();

  [[noreturn]] void CodeRowError(const std::string& message);
  void SetOutsideSubbasins(float** grid, float value);
};

}  // namespace quellix

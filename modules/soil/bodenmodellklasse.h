// Soil water balance per cell and subbasin: a saturation deficit per subbasin spread over the
// cells by the topographic index, an unsaturated zone, interflow, base flow and an optional
// delayed base flow, with direct runoff routed through flow-time zones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/grid_codes.h"
#include "framework/grids/kept_from.h"
#include "framework/row_stages.h"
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
  // A later module whose rows may go through the soil's pass: asked after the soil's set-up of
  // the step, it gives its stage, or nullptr for a pass of its own after the soil's step.
  using JoinRows = CallRef<RowStage*()>;
  // A stage whose rows go through the soil's pass ahead of the soil's own, and its serial work
  // after them (its end), which comes before the soil's step line.
  struct StageBefore {
    RowStage* stage = nullptr;
    CallRef<void()> end;
  };

  // One soil water balance step (after the infiltration part of the derived class).
  void Step(int hour, int day, int month, int year) override;
  // The output calls of the soil water balance step, and of the tear-down (the peak flow),
  // made on calls: the module itself, or the start-up walk of the names the run writes.
  void SoilStepOutputs(OutputCalls& calls) const;
  void EndOfRunOutputs(OutputCalls& calls) const;

  // Lake settings of section (the constructor passes "[lake_model]").
  virtual void InitLakeModel(const std::string& section);

 protected:
  // The soil step, its cell pass with the rows of the stages before ahead, in their order, and
  // join's after.
  void SoilStep(int hour, int day, int month, int year, std::span<const StageBefore> before,
                const JoinRows& join);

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

  // Subbasin index 1..n of a cell, 0 for a cell that is no subbasin cell. The subbasin cells are
  // the catchment's cells with a code in zonegrid_soilmodel: a cell outside the catchment has no
  // water input (the modules before the soil leave nodata there) nor a cell area, so it takes no
  // part in the soil water balance, whatever its code.
  int SubbasinOf(int row, int column) const {
    const std::size_t cell = catchmentCells->CellOf(row, column);
    return cell != CatchmentCells::kNoCell ? cellSubbasins[cell] : 0;
  }
  // visit(row, column, subbasin) for every subbasin cell, rows first, columns ascending.
  template <typename Visit>
  void ForEachSubbasinCell(Visit&& visit) const {
    for (int row = 1; row <= nrows; ++row) {
      catchmentCells->ForEachCell(row, [&](int col, std::size_t cell) {
        if (const int p = cellSubbasins[cell]) visit(row, col, p);
      });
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
  // The soil record of a cell's soil type, null when the table has none for it.
  const soilrecord* SoilRecordOf(int row, int column) const;

  // The root zone of a cell on the day: the deepest root depth over the layers (m) and the
  // capacity RootZoneCapacity gives it with the subbasin's reinfiltration factor (mm).
  struct RootZoneOfCell {
    float depth = 0;
    float capacity = 0;
  };
  // What the step keeps of the catchment's cells, each array indexed by the catchment's
  // numbering (CatchmentCells), and what it keeps of the subbasin sums. Every block is formed at
  // the first step and formed anew at the first step after a noted write of one of the grids its
  // KeptFrom names, all in one call at the head of the step (TakeKeptCells); `kept =
  // KeptCells{}` is its whole reset.
  struct KeptCells {
    // The class of the cell: from its subbasin, lake_codes (with the lake switch) and ice_firn.
    RowFilled<SoilCellClass> classes;
    KeptFrom classesFrom;
    // The drainable porosity of the cell's soil type, (mSB - FCap) / 100: from soil_types.
    RowFilled<float> drainablePorosity;
    KeptFrom porosityFrom;
    // From root_depth1..n, with the porosity (soil_types) and the subbasin's Rrueck.
    std::vector<RootZoneOfCell> rootZones;
    KeptFrom rootZonesFrom;
    // The subbasin cells the sums of the cell pass take and their weights (the layouts are the
    // set-up's, from zonegrid_soilmodel and flow_times), and the partials laid on them: from
    // RelCellArea.
    ZoneCells subbasinCells;           // weighted by CellWeight
    ZoneCells subbasinStatisticCells;  // weighted by StatisticWeight
    ZoneCells flowTimeCells;
    RowZoneSums subbasinSums;
    RowZoneSums flowTimeSums;
    KeptFrom zoneCellsFrom;
    // The conversions of two shared grids in place, which the step reads converted: the
    // conductivity in mm per step, and the topographic term TF (with the subbasins' index
    // levels and base flows at saturation taken anew from the index read anew). Each is done at
    // the first step and again after a write of its grid (a periodic re-read puts the file's
    // values back).
    KeptFrom conductivityFrom;
    KeptFrom topographyFrom;
  };
  // Takes every block of kept that is stale.
  void TakeKeptCells();
  // Whether TakeKeptCells would take any block.
  bool KeptCellsStale() const;
  // The rows of a row's grids from column on, so that the cell k of a run of cells beginning
  // there is their element k, as it is of the kept arrays from the run's first cell on (a
  // missing grid stays null).
  template <typename Rows>
  static Rows FromColumn(Rows rows, int column) {
    for (auto& values : rows) {
      if (values != nullptr) values += column;
    }
    return rows;
  }
  // The class of a cell as kept, kNone outside the catchment.
  SoilCellClass KeptClassOf(int row, int column) const {
    const std::size_t cell = catchmentCells->CellOf(row, column);
    return cell != CatchmentCells::kNoCell ? kept.classes[cell] : SoilCellClass::kNone;
  }
  KeptCells kept;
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
  float** conductivity = nullptr;         // hydraulic_conductivity, mm per step from the step on
  float** topographicIndex = nullptr;     // topographic_faktor, TF in mm from the step on
  float** soilStorage = nullptr;          // SB, 0..1
  float** usableFieldCapacity = nullptr;  // nFK, mm
  std::vector<float**> rootDepth;         // root_depth<m>, layers 1..layerCount
  float** soilTypes = nullptr;
  float** waterInput = nullptr;   // throughfall0, snowcover_outflow or precipitation, mm
  float** snowStorage = nullptr;  // snowstorage_solid when it exists
  float** flowTimes = nullptr;    // flow_times: seconds, the zone of the cell after set-up
  float** iceFirn = nullptr;
  float** infiltrationExcess = nullptr;  // set by the infiltration part

  std::vector<SubbasinSoil> stepParameters;  // per subbasin, for the cell pass
  // What the set-up lays out from zonegrid_soilmodel and flow_times, which no module takes again
  // after it: the subbasin of every catchment cell (by the catchment's numbering, 0 for none);
  // the subbasin of every subbasin cell, for the sums the cell pass makes per row and subbasin
  // (SubbasinSum); its subbasin and flow-time zone, for the direct flow per row, keyed
  // flowTimeKeys[subbasin] + zone.
  std::vector<std::uint16_t> cellSubbasins;  // at most 16000 ranked subbasins
  RowZoneLayout subbasinLayout;
  RowZoneLayout flowTimeLayout;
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
  // The index levels, the mean deficit and the deficit of every cell from the topographic term
  // of its index, and the initial interflow (the grid is turned into the terms at the first
  // step).
  void InitialDeficit();
  void InitialRunoff();
  void FindGlacierSubbasins();
  void AllocateStepGrids();
  void LayOutSubbasinSums();
  // The index level of every subbasin, the area-weighted mean of the topographic index of its
  // cells as the grid holds it, and its base flow at saturation.
  void TakeIndexLevels();
  // The topographic term of a cell of subbasin p from its index, mm.
  float TopographicTerm(float index, std::size_t p) const {
    return static_cast<float>((index - lambda[p]) * parameters.m[p]);
  }

  // The blocks of kept, each formed from the grids as they stand.
  void TakeCellClasses();
  void TakeDrainablePorosity();
  void TakeRootZones();
  void TakeZoneCells();
  void TakeConductivity();
  void TakeTopographicTerms();

  // Step parts, in their order.
  void ResetAccumulators();
  void AdvanceFlowTimeQueues();
  class CellRows;  // the cell pass, by rows
  void SumCells();
  void SubbasinPass();
  void StepStatistics();

  [[noreturn]] void CodeRowError(const std::string& message);
  void SetOutsideSubbasins(float** grid, float value);
};

}  // namespace quellix

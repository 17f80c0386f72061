// Discharge routing through channels, reservoirs, lakes and abstractions: the routing module
// reads [routing_model] with its list of routing descriptions, routes the soil module's
// subbasin runoff every step, writes the routed discharge of every subbasin and compares it
// with observed discharge.
//
// Flow arrays have one row per substance (row 0 the water) and the flow index 1..n for the
// subbasins, n + z for inflow ZL z. Runoff and routed discharge in mm per step over the area
// they belong to; areas in km2; the time interval in minutes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics/routstatistic.h"
#include "framework/run_files/step_outputs.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmodellklasse.h"
#include "routing/description_list.h"
#include "routing/routingclass.h"
#include "routing/tablefileclass.h"

namespace quellix {

class abflussmodellklasse : public teilmodellklasse, public StepOutput {
 public:
  // arguments.date is the start date of the run; the zone data are the soil module's subbasins.
  // Failures are thrown as their codes (the application builds it with BuildWithCode).
  abflussmodellklasse(const ModuleArguments& arguments, const std::string& sectionName,
                      int tracerCount, std::vector<tracerrecord>* tracerRecords);

  // Keeps the soil module's runoff of subbasins 1..n (mm per step) and allocates routedflow;
  // when on, the runoff is required (43 without it).
  void SetRunoff(SubbasinRunoff* subbasinRunoff);
  // Initial flows, flow buffers, the binding of internal abstractions to internal inflows
  // (300-303), the channel storages and the warm-up repetitions.
  void StartRouting();
  void AttachRiverflowTable(std::vector<riverflowrecord>* table);
  // "error in storage file content reading <label>..." and 71 (the readers report their own).
  [[noreturn]] void ReportStorageMismatch(const std::string& label, double current, double stored);
  // Keeps the storage content file's name; reads the routing section when flag is not 0, 2, 4
  // (after the warm-up, which it overrides).
  void LoadStorageFile(const std::string* name, int storageFlag);
  // Creates the storage content file ("storage.ftz" without a name) with the routing section;
  // FreeMemory calls it when the module is ready.
  void SaveStorageFile();
  // One time step of the routing and of the observed-discharge comparison.
  void Step(int hour, int day, int month, int year) override;
  void FlushStatistics();
  // The efficiency tables of routed_discharge.sta from the steps so far (nothing without an
  // observed discharge); FreeMemory writes them when the module is ready.
  void WriteEfficiencyTables();
  // The efficiency sums and the rows of the reservoir and abstraction tables of a step that
  // failed are taken back (step_outputs.h); the routed discharge is a statistic of its own.
  void MarkStep(int slot) override;
  void RollBackStep(int slot) override;
  // Values 1 (lake model) and 5 (readgrids) of the section when the grid "lake_codes" exists.
  void InitLakeModel(const std::string& section);
  void FreeMemory() override;

  // Occurrences of pattern in text, overlapping ones counted.
  static int CountOccurrences(std::string_view text, std::string_view pattern) {
    return quellix::CountOccurrences(text, pattern);
  }

  // Topology of the descriptions: tributary subbasin indices in order of appearance (from
  // position 1, 0 after the last), the TG subbasin each tributary flows into, and for every
  // subbasin index the description whose TG it is (0 = none).
  const std::vector<int>* GetTributaries() const { return flowControl ? &tributaries : nullptr; }
  const std::vector<int>* GetDownstream() const { return flowControl ? &downstream : nullptr; }
  const std::vector<int>* GetTgDescription() const {
    return flowControl ? &tgdescription : nullptr;
  }
  // areashare rows 0 (shares, [0] total area in km2) and 1 (factors); null when off.
  float** GetAreas() { return flowControl ? areaRows : nullptr; }
  void SetOutputUnit(int unit) { dischargeunit = unit; }
  void AttachZoneRecords(std::vector<zonerecord>* records);

  const std::string& StorageFileName() const { return storageFileName; }

  // Routing descriptions 1..descriptionCount(), in control-file order.
  int descriptionCount() const { return static_cast<int>(descriptions.size()); }
  routingclass& description(int i) { return *descriptions[static_cast<std::size_t>(i) - 1]; }
  const routingclass& description(int i) const {
    return *descriptions[static_cast<std::size_t>(i) - 1];
  }
  // [substance][flow index]
  float** routedFlow() { return routedflow.rows(); }
  // [substance][sub-interval 0..D][flow index]
  float*** subintervalFlow() { return subintervalRows.empty() ? nullptr : subintervalRows.data(); }
  // [substance][flow index] -> the translation buffer of that flow's channel, null without one.
  float*** translationBuffer() { return bufferRows.empty() ? nullptr : bufferRows.data(); }
  int subintervalCount() const { return subintervals; }
  int inflowTotal() const { return totals.zl; }
  int subbasinCount() const { return zoneCount; }

  // Observed-discharge comparison: whether the table is used, its window (rows 0..20, row 10
  // the current step; columns 1..observedColumnCount()) and the efficiency sums.
  bool ObservedInUse() const { return observedtable != nullptr; }
  float** ObservedWindow() { return observedwindow.rows(); }
  int observedColumnCount() const { return observedcolumns; }
  int ObservedColumn(int subbasin) const { return observedcolumn[subbasin]; }
  int ObservedEnd() const { return observedend; }
  int UseObserved() const { return useobserved; }
  const EfficiencySums& LinearSums() const { return rsquarelin; }
  const EfficiencySums& LogarithmicSums() const { return rsquarelog; }
  int DischargeUnit() const { return dischargeunit; }
  int LakeModel() const { return lakemodel; }
  int ReadGrids() const { return readgrids; }
  // Warm-up repetitions of the initial runoff (at least 1), from the channels' flow times.
  int WarmUpRepetitions() const;

 private:
  void ReadSettings();
  // Second pass over the description list: builds the descriptions and hands them their
  // elements (description_list.cpp).
  void BuildDescriptions();
  void AddOverlandChannels(routingclass& description, int number, const std::string& text,
                           int& element);
  void AddSumChannels(routingclass& description, int number, const std::string& text, int& element);
  void AddInflows(routingclass& description, int number, const std::string& text, int& element);
  // Subbasin index of a TG, OL, SUMTRIB or "&" code; 0 for a code without a subbasin.
  int SubbasinOf(int code) const;
  // A tributary code must name a subbasin other than the TG (41).
  void CheckTributary(int code, int tgcode, int element);
  // One tributary: the topology lists and the check that it feeds one channel only (41).
  void AddTributary(int code, int tgIndex, int number);
  void ReadChannelValues(std::string_view& rest, channelvalues& values) const;
  // Channels that lead back into a subbasin they drain (41).
  void CheckRoutingCycles();
  void SetUpObservedDischarge();
  // Window row 20 from the table's current row, then the table advanced.
  void ReadObservedRow(float* row);
  // Where a window row came from: its line of the observed file (0 for a row that is none of
  // the file's: a copy of the start row, the last row repeated, zeros) and that row's date.
  struct ObservedSource {
    long line = 0;
    StepDate date;
  };
  // The line and date of the table's current row; none once the table is exhausted, whose
  // last row then stands in again.
  static ObservedSource SourceOf(const tablefileclass& table);
  // The row of the current step (window row 10) against the step's date: a row missing from
  // the file puts every later row out of step.
  void CheckObservedDate(const StepDate& step);
  // At the end of a run: the rows out of step, and, over at least 30 days compared, the gauges
  // whose mean observed discharge lies nearer to the routed mean in m3/s than to that in mm per
  // step (an observed file in m3/s, or where the units are near each other the model as far
  // off), or more than a factor of 5 from the routed mm (observed_unit.h).
  void ReportObservedDischarge();
  // m3/s of a discharge of the subbasin in mm per step, as the statistics write it.
  double RoutedM3s(int subbasin, double mmPerStep) const;
  int SubbasinCode(int subbasin) const;
  void AddEfficiencySums();
  void CopyGaugedSums(const EfficiencySums& linear, const EfficiencySums& logarithmic,
                      EfficiencySums& linearInto, EfficiencySums& logarithmicInto) const;
  void WriteStatistics(int year, int month, int day, int hour);
  void BindInternalTransfers();
  // Row 0 of routedflow, subbasins 1..n, from the soil module's runoff.
  void TakeSubbasinRunoff();
  void FillSubintervalFlow();

  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;

  // [routing_model]
  float qmin = 0;  // l/(s km2)
  float qmax = 0;
  float intervals = 0;
  int subintervals = 0;
  std::string statfilename;
  int statcode = 0;
  std::string observedfilename;
  int descriptorLines = 0;          // k, the column-descriptor pairs
  std::vector<int> observedcolumn;  // 0..n, 0 = no gauge
  int rsquareoffset = 0;
  int useobserved = 0;

  DescriptionTotals totals;
  std::vector<std::unique_ptr<routingclass>> descriptions;
  std::vector<DescriptionTotals> elementCounts;  // 1..D, the keyword counts of each

  std::vector<float> areaShares;   // 0..n, [0] the total area in km2
  std::vector<float> areaFactors;  // 0..n
  float* areaRows[2] = {};
  std::vector<int> tgdescription;  // 0..n
  std::vector<int> tributaries;    // 1..total, 0 after the last
  int tributaryCount = 0;
  std::vector<int> downstream;         // 0..n
  std::vector<int> feedsDescription;   // 0..n: the description whose channel a subbasin feeds
  std::vector<int> inflowDescription;  // 1..zltotal: the description of each ZL number

  Matrix<float> routedflow;                    // [substance][0..n + zltotal]
  std::vector<Matrix<float>> subintervalflow;  // per substance [0..D][0..n + zltotal]
  std::vector<float**> subintervalRows;
  std::vector<std::vector<float*>> translationbuffer;  // per substance [0..n + zltotal]
  std::vector<float**> bufferRows;
  SubbasinRunoff* subbasinrunoff = nullptr;
  Matrix<float> routedTracers;  // [substance][0..n]
  Matrix<float> inflowTracers;

  // Observed discharge
  std::unique_ptr<tablefileclass> observedtable;
  int observedcolumns = 0;
  Matrix<float> observedwindow;  // rows 0..20, columns 1..observedcolumns
  StepDate observeddate;
  int observedend = 0;
  int stepcount = 0;
  bool firstStep = true;
  std::array<ObservedSource, 21> observedSources{};  // by window row
  // Rows of the observed file that fell on a step of another date, and the first of them.
  long outOfStepRows = 0;
  ObservedSource firstOutOfStep;
  StepDate firstOutOfStepStep;
  EfficiencySums rsquarelin;
  EfficiencySums rsquarelog;
  // The sums of the gauged subbasins as the last two steps began, by step slot.
  std::array<EfficiencySums, 2> markedLinear;
  std::array<EfficiencySums, 2> markedLogarithmic;

  std::unique_ptr<routstatistic> statistics;
  std::vector<zonerecord> ownRecords;  // only without the soil module's subbasin records
  int dischargeunit = 0;               // 0 mm, 1 m3/s
  int lakemodel = 0;
  int readgrids = 0;

  std::string storageFileName;
  std::vector<riverflowrecord>* riverflowTable = nullptr;
  std::vector<zonerecord>* subbasinRecords = nullptr;
};

}  // namespace quellix

// One meteorological input: reads its station, regression or grid-list files record by record,
// interpolates each record onto its result grid and tells the time loop the date of each step.
//
// The class is split by concern: meteointerpol.cpp (construction, the control-file section,
// release and the small operations), meteointerpol_stations.cpp (station files, anisotropy and
// mesh set-up, the step to the next record), meteointerpol_files.cpp (regression files, region
// blend, grid list, spline mesh), meteointerpol_step.cpp (the per-step interpolation and the
// evaluation at a point).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/grids/kept_from.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/run_settings.h"
#include "framework/statistics/shared_types.h"
#include "framework/statistics/zonalstatistic.h"
#include "meteo/catchment_frame.h"
#include "meteo/cell_stations.h"
#include "meteo/cell_value.h"
#include "meteo/grid_list.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/quantity_ceiling.h"
#include "meteo/regression_file.h"
#include "meteo/row_lanes.h"
#include "meteo/station_file.h"
#include "meteo/station_weights.h"
#include "meteo/tsplines.h"

namespace quellix {

struct CellFinish;

// What an input is built with beyond the common run settings.
struct MeteoArguments : RunSettings {
  int resultGridIndex = 0;
  std::vector<regionrecord>* regionRecords = nullptr;
  int regionCount = 0;
  int largestRegionCode = 0;
  zoneindex* regionIndex = nullptr;
  StepDate start;
  StepDate end;
  float latitude = 0;  // degrees, of the catchment: the sun's bound of the global radiation
};

class meteointerpol : public modelobject {
 public:
  // Reads the section [name], registers the result grid at the entry the application found and
  // opens the input files at the start date; throws the codes of the input's set-up (103 for a
  // failure that is no code).
  meteointerpol(const MeteoArguments& arguments, const std::string& name);
  ~meteointerpol() override;

  virtual void SetWarningFlag(int flag) { warningFlag = flag; }
  virtual void SetMinToIntEnd(float hours) { minToIntEndHours = hours; }
  virtual void GetDate(int& hour, int& day, int& month, int& year) const;
  // The current record onto the result grid for the step of that date (code 52 when the record
  // has another date), then the zone statistics.
  virtual void Interpolate(int hour, int day, int month, int year);
  // Calls of the time loop stay calls of their own (noinline), so a profile counts each apart.
  // The result grid by its write code.
  [[gnu::noinline]] virtual void WriteResultGrid();
  // The output call of WriteResultGrid, made on calls (the input itself, or the start-up walk
  // of the names).
  void ResultGridOutputs(OutputCalls& calls) const;
  // The dates of the steps the input's data give, the current record's first, as its files'
  // records will be taken: up to the end date, or where the records of one of its files end (an
  // end mark, the end of the file, a record the run cannot read); at most limit of them. Reads
  // its files during the set-up; changes and prints nothing.
  std::vector<StepDate> StepDatesAhead(std::size_t limit) const;
  // The next record of every input file; sets the end of the data.
  virtual void NextStep();
  virtual int IsFinished() const;
  // 1 when the current record is the last the input's data give, so that the next NextStep
  // ends them: the record has reached the end date, or the files hold no further record (the
  // end of a file, a record dated 0.0.0). Reads nothing.
  virtual int IsLastRecord() const;
  // When the current record is the last of a file other than the first station file (a
  // regression file, the second station file), the files whose last record it is, each with its
  // kind ("regression file <path>"), joined by ", "; empty otherwise, and when the end date ends
  // the data.
  std::string LastRecordFiles() const;
  // The data end after the current step; returns the new end date key.
  virtual int SetEndToCurrentDate();
  virtual void FlushStatistics();
  void FreeMemory() override;

  // The input's value at (x, y) with altitude z (m), by its method, scaling, limits and scenario;
  // a value below -N (unscaled) when the method finds none. scratch: at least the station count
  // of the first station file + 1 doubles. Main thread only (it updates the scenario day values).
  float InterpolateAtPoint(float x, float y, float z, double* scratch);

  // Minutes from the first record of the first station file to the next; 0 when unknown (no
  // station file, a single record, records sharing their hour).
  int DataStepMinutes() const;
  const std::string& Name() const { return objectName_; }
  int Method() const { return method_; }
  float InputNodata() const { return inputNodata_; }
  // Station file k (0 or 1) of a station method, null otherwise; the precipitation correction
  // changes the current values of file 0 in place before Interpolate.
  StationFile* StationFileAt(int k);
  // Regression parameters of region 1..R of the current record (methods 2 and 3, null for any
  // other method or region); the precipitation correction refits them in place before Interpolate.
  RegressionLine* RegressionLineAt(int region);
  int RegressionRegionCount() const { return regressionRegions_; }
  // Method 9: the grid list (null for any other method).
  const GridListFile* GridList() const { return gridList_.get(); }
  // Methods 7 and 8: the spline surface (null for any other method).
  const TSplines* Splines() const { return splines_.get(); }
  // The model grid's geometry.
  int Columns() const { return ncols; }
  int Rows() const { return nrows; }
  float LowerLeftX() const { return xll; }
  float LowerLeftY() const { return yll; }
  float CellSize() const { return cellsize; }
  // The text of the statistics header (before "_submodel:").
  const std::string& Description() const { return description_; }

  // The value of a catchment cell in the current step as the per-cell kernels compute it from
  // the step's station values, before the scaling, limits and scenario, without what the input
  // keeps per cell: methods 1 to 8, after Interpolate of the step (methods 7 and 8 take the
  // spline surface of the step).
  float DirectCellValue(int row, int column);
  // Bytes of what the input keeps per catchment cell (shared stores counted in full).
  std::size_t CellStoreBytes() const;
  // The cells the statistic sums, once taken at a step (null before and without a statistic):
  // the one block of every input of the same zone layout and weight grid.
  const ZoneCells* StatisticCells() const {
    return zoneSums_.cells && zoneSums_.cells->Taken() ? &zoneSums_.cells->Cells() : nullptr;
  }

 protected:
  // For inputs that are not read from files (stand-ins in tests).
  meteointerpol(std::ostream& console, const std::string& name);

  int warningFlag = 0;

 private:
  // Construction (meteointerpol.cpp)
  void Build(const MeteoArguments& arguments);
  void ReadControlSection();
  void ReadScenarioSettings(TextReader& file);
  void RegisterResultGrid();
  void LoadScalingGrid(int month);
  void BuildDescription();
  void OpenStatistics();
  // At the head of a step with an active statistic: the zone slot of every catchment cell and
  // the block of the cells it sums (both shared, found at the first step), the cells with the
  // statistic's weights where stale, and the partials laid on them.
  void TakeZoneSums();
  void ReleaseRegisteredGrids();

  // Station set-up and steps (meteointerpol_stations.cpp)
  void SetUpStations();
  void DeriveMeshOrientation();
  void RotateGridCoordinates();
  void PrepareAnisotropy();
  void AverageStationDistance();
  // Methods 5, 6: the corner keys of the cells of the frame (shared).
  void ChooseLookupStations(int fileCount);
  void BuildSplineMesh();

  // Regression files, region blend and grid list (meteointerpol_files.cpp)
  void SetUpRegression();
  void SetUpRegionBlend();
  void SetUpGridList();
  void NextRegressionStep();
  void NextGridListRow();
  void ReadGridOfTheStep();
  void SplinePass();
  void EvaluateSpline(int file);

  // Per-step interpolation (meteointerpol_step.cpp)
  void CheckStepDate(int hour, int day, int month, int year) const;
  void PrintProgressLine() const;
  void UpdateScenarioDay();
  CellInputs StepInputs() const;
  CellPoint CellAt(int row, int column) const;

  // The row loops, one per method (meteointerpol_rows.cpp), and what they keep per cell
  void KeepCellStores();
  void PrepareCellStores(const CellInputs& in);
  void InterpolateRow(int row, const CellInputs& in);
  CellFinish Finish() const;
  template <typename RunValues>
  void RowByRuns(int row, RunValues&& runValues);
  template <typename Value>
  void FinishRow(int row, Value&& value);
  // Calls of their own (noinline), so that a profile counts each method apart.
  [[gnu::noinline]] void EqualValueRow(int row, const CellInputs& in);
  [[gnu::noinline]] void InverseDistanceRow(int row, const CellInputs& in);
  [[gnu::noinline]] void RegressionRow(int row, const CellInputs& in);
  [[gnu::noinline]] void NearestStationRow(int row, const CellInputs& in);
  [[gnu::noinline]] void BilinearRow(int row, const CellInputs& in);
  [[gnu::noinline]] void SplineRow(int row, const CellInputs& in);
  [[gnu::noinline]] void GridRow(int row, const CellInputs& in);
  float BilinearCellValue(int file, int row, int column, std::size_t cell,
                          const CellInputs& in) const;
  float BilinearResidualCellValue(int row, int column, std::size_t cell,
                                  const CellInputs& in) const;
  // Method 2 and 3 with one region: what the regression of the run's cells reads.
  RegressionCells RegressionOfRun(const CellInputs& in, int row,
                                  const CatchmentFrame::Run& run) const;
  // The spline value of file k at catchment cell number cell; false where the surface does not
  // reach it.
  bool SplineAt(int file, std::size_t cell, float& value) const;
  void SumZoneRow(int row);
  // Station values of the step that the limits will cut (scaled as the cells are), and those
  // they let through above the quantity's ceiling of the step: the first of each is reported at
  // once, the count at the end of the run.
  void NoteValuesOutsideLimits();
  // Steps on which no station of station file 1 has a value, so that the cells take the
  // missing value; counted for the end of the run.
  void NoteStepWithoutStationValue();
  // At the end of the run: the counts of the station values outside the limits, above the
  // ceiling and equal to plus or minus the nodata value, and of the steps without a station
  // value.
  void ReportStationValues();

  // Settings handed over by the application
  std::vector<statisticsentry>* registry_ = nullptr;
  int registrySize_ = 0;
  int resultGridIndex_ = 0;
  std::vector<regionrecord>* regionRecords_ = nullptr;
  int regionCount_ = 0;
  int largestRegionCode_ = 0;
  zoneindex* regionIndex_ = nullptr;
  float** elevation_ = nullptr;  // m, grid-table entry 2
  float** zoneGrid_ = nullptr;   // entry 1
  // The run's numbering of the catchment's cells: what the input keeps per cell is by it.
  const CatchmentCells* catchmentCells_ = nullptr;
  float** coordX_ = nullptr;
  float** coordY_ = nullptr;
  // The coordinates of the anisotropy frame: the rotated grids, or CoordX, CoordY themselves.
  float** cellXRotated_ = nullptr;
  float** cellYRotated_ = nullptr;

  // Regression regions: up to three region grids and weight grids per cell.
  int regressionRegions_ = 1;
  std::array<int, 3> regionGridIndex_{};
  std::array<int, 3> regionWeightIndex_{};
  RegressionFileSet regressions_;  // methods 2 and 3
  // The region grids, weights and reference points of the blend; null without region grids.
  RegionBlend blend_;
  std::vector<RegionReference> regionReferences_;  // 1..regressionRegions_
  const RegionBlend* regionBlend_ = nullptr;

  std::unique_ptr<GridListFile> gridList_;  // method 9

  // The section, in its order
  int method_ = 0;
  std::vector<StationFileSet::FileLine> stationLines_;
  std::vector<std::string> regressionFiles_;  // one per regression region
  std::string resultGridFile_;
  int writeCode_ = 0;
  float scaling_ = 1;
  std::string statisticsFile_;
  int statisticsCode_ = 0;
  float inputNodata_ = 0;  // N
  int inputNodataWhole_ = 0;
  float idwPower_ = 0;
  float idwFraction_ = 0;
  float maximumDistance_ = 0;  // as read
  float slope_ = 0;            // degrees as read, radians after the set-up
  float ratio_ = 1;            // b/a
  ResultLimits limits_;
  int scenarioUse_ = 0;
  int scenarioMethod_ = 0;
  int scenarioRows_ = 0;
  std::vector<std::string> monthGridFiles_;  // 1..12
  // Rows 1..scenarioRows_: x, y, twelve monthly values, the value of the current day.
  Matrix<float> scenarioTable_;

  // Grids
  Matrix<float> resultGrid_;
  Matrix<float> scalingGrid_;  // scenario methods 5 and 6: the month grid
  int scalingGridIndex_ = 0;
  int scalingMonth_ = 0;
  Matrix<float> rotatedX_;
  Matrix<float> rotatedY_;
  int rotatedXIndex_ = -1;
  int rotatedYIndex_ = -1;

  // Stations
  StationFileSet stations_;
  std::vector<double> rotatedStationX_[2];
  std::vector<double> rotatedStationY_[2];
  std::vector<double> stationDistance_[2];  // from the grid's lower-left corner
  IdwParameters idw_;
  StationSpacing spacing_;
  // Methods 7 and 8: the mesh of station file 1 (file 2 has the same stations at the same
  // places), the spline surface and the step's values of its window nodes, of each file.
  SplineMesh mesh_;
  std::unique_ptr<TSplines> splines_;
  std::vector<float> splineNodes_[2];

  // Kept per catchment cell by the numbering, from the places of stations and cells alone,
  // which do not move during a run (the coordinate grids are never written after the set-up): so
  // they are built at set-up (KeepCellStores), never go stale, and are shared with the inputs
  // that have the same: the cells in the frame of the method's distances, the inverse-distance
  // weights (methods 1, 3), the mesh cells of the cells and their fractions there (5, 6; the
  // mesh corners of station file 1, which serve file 2 as well, as the same stations stand at
  // the same places); the spline's nodes and spans (7, 8) are the spline surface's (TSplines).
  std::shared_ptr<const CatchmentFrame> cellFrame_;
  std::shared_ptr<const StationWeights> stationWeights_;
  std::shared_ptr<const MeshCornerKeys> cornerKeys_;
  std::shared_ptr<const BilinearFractions> bilinearFractions_;
  // The nearest reporting station of each cell (4), allocated at set-up and found at a step: it
  // is stale, in its own way, while the set of reporting stations differs from the one it was
  // found for (NearestStations::Stale), and taken for a step's set once that step completed.
  NearestStations nearestStations_;
  // Of this step: whether the weights serve (every reporting value finite), whether the cells
  // find their nearest station anew, and how the cells of each mesh-cell key take their value
  // from each station file.
  bool weightsServe_ = false;
  // The row kernels of this processor.
  const RowLanes* lanes_ = &RowLanesOfTheProcessor();
  bool nearestStale_ = false;
  std::vector<BilinearCorners> stepCorners_[2];

  bool dataEnded_ = false;
  StationValueTally outsideLimits_;
  QuantityCeiling ceiling_;
  StationValueTally aboveCeiling_;
  float latitude_ = 0;  // degrees
  struct StepTally {
    long long count = 0;
    StepDate firstDate;
  };
  StepTally stepsWithoutValue_;
  std::string description_;
  std::vector<zonerecord> statisticRecords_;  // the statistics' own accumulators, 0..zoneCount
  std::unique_ptr<zonalstatistic> statistics_;
  // With an active statistic, what its sums keep, from the first step on: the zone slots of the
  // cells (shared; the zone grid does not change during a run), the cells it sums with its
  // weights (shared with the inputs of the same layout and weight grid; from RelCellArea: taken
  // at the first step and anew at the head of a step once a write of RelCellArea was noted), and
  // the step's partials per row laid on them. Reset in one line, `zoneSums_ = KeptZoneSums{}`.
  struct KeptZoneSums {
    std::shared_ptr<const InputZoneLayout> layout;
    std::shared_ptr<InputZoneCells> cells;
    RowZoneSums partials;
  };
  KeptZoneSums zoneSums_;
};

}  // namespace quellix

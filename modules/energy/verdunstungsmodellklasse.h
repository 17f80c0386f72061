// Potential and real evapotranspiration, snow and open-water evaporation.
//
// Set-up (verdunstungsmodellklasse.cpp), input grids and outputs (verdunstungsmodellklasse_grids
// .cpp), radiation relations of the step (verdunstungsmodellklasse_radiation.cpp), what the cells
// keep between writes of their grids and the potential evapotranspiration step
// (verdunstungsmodellklasse_step.cpp), snow evaporation and real evapotranspiration
// (verdunstungsmodellklasse_real.cpp). The formulas are in penman_monteith.h,
// layer_stack.h (a cell's layers), empirical_evapotranspiration.h, radiation_relations.h and
// real_evapotranspiration.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/grids/grid_rows.h"
#include "framework/grids/kept_from.h"
#include "framework/module_outputs.h"
#include "framework/row_stages.h"
#include "framework/teilmodellklasse.h"
#include "framework/statistics/zone_sums.h"
#include "framework/statistics/zonalstatistic.h"
#include "modules/energy/layer_stack.h"
#include "modules/energy/potential_lanes.h"
#include "modules/energy/potential_row.h"
#include "modules/energy/radiation_relations.h"
#include "modules/lake_switch.h"

namespace quellix {

// Methods of [evapotranspiration].
enum EvapotranspirationMethod : int {
  kPenmanMonteith = 1,
  kHamon = 2,
  kWendling = 3,
  kHaude = 4,
};

// Bits of the input mask: which meteorological inputs the module found.
enum EvapotranspirationInput : int {
  kAirPressureInput = 1,
  kRadiationInput = 4,
  kSunshineInput = 8,
  kHumidityInput = 32,
  kVaporPressureInput = 64,
  kTemperatureInput = 128,
};

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // When on: "soil_storage" and "available_soil_moisture" are required (33).
  void FindSoilGrids();
  void SetRadiationCorrection(float** factorGrid);
  void SetSnowStorageGrid(float** snowStorage);
  void InitLakeModel(const std::string& section);
  // Calls of the time loop stay calls of their own (noinline), so a profile counts each apart.
  [[gnu::noinline]] void StepPotentialET(int hour, int day, int month, int year);
  [[gnu::noinline]] void StepSnowEvaporation(int hour, int day, int month, int year);
  [[gnu::noinline]] void StepRealET(int hour, int day, int month, int year);
  // The real evapotranspiration's rows as a stage of the soil's pass, where its kept terms are
  // formed: what the rows need is set, and StepRealET then prints its line, begins its
  // statistics and adds the rows' sums. nullptr where it takes no part or must form them:
  // StepRealET then makes the pass of its own.
  RowStage* JoinSoilRows(int hour, int day, int month, int year);
  void FlushStatistics();
  void FreeMemory() override;

  int Method() const { return settings.method; }
  int LayerCount() const { return layerCount; }
  int InputMask() const { return inputMask; }
  bool NetRadiationGiven() const { return netRadiationFlag; }
  float SunshineThreshold() const { return sunshineThreshold; }

  // The outputs every layer 0..n has (layer 0 the cell's total), in registration order.
  enum LayerOutput {
    kPotTranspiration = kPotTranspirationRow,    // ETP
    kRealTranspiration = kRealTranspirationRow,  // ETR
    kPotInterception = kPotInterceptionRow,      // EIP
    kLayerOutputCount = kLayerRowCount
  };
  // The outputs of the cell, in registration order.
  enum CellOutput {
    kPotEvaporation,      // EVAP
    kRealEvaporation,     // EVAR
    kSnowEvaporation,     // EVRS
    kCorrectedRadiation,  // AspectCorrectedGlobalRadiation, RGEX statistic
    kSunshineOfStep,      // SSDTemp, no statistic
    kCellOutputCount
  };
  // The zone statistics in the order they are created: those of every layer 0..n (created right
  // after the layer's grids), then those of the cell (after all grids). What each takes, in which
  // step, where the control file names it and its places in the flush and finish orders is its
  // row in verdunstungsmodellklasse_grids.cpp.
  enum Statistic {
    kEtpStatistic,   // of pot_transpiration
    kEtrStatistic,   // of real_transpiration
    kEipStatistic,   // of potential_InterceptionEvap
    kEvapStatistic,  // of potential_evaporation
    kEvarStatistic,  // of real_evaporation
    kEvrsStatistic,  // of snow_evaporation
    kRgexStatistic,  // of AspectCorrectedGlobalRadiation
    kStatisticCount
  };
  // The cell loops that sum the statistics.
  enum StatisticStep { kPotentialStep, kSnowEvaporationStep, kRealStep, kStatisticSteps };
  // The part of the step runs: the module is on, and the snow evaporation has a snow cover.
  bool TakesPart(StatisticStep step) const;
  // The output calls of the part of the step, as its statistics' end makes them, made on calls:
  // the start-up walk of the names the run writes.
  void StepGridOutputs(OutputCalls& calls, StatisticStep step) const;

 private:
  struct LayerOutputs {
    std::array<OutputGrid, kLayerOutputCount> grids;
  };
  // A grid's file as read (of layer 0 for the outputs of every layer), and a statistic's.
  struct GridFile {
    std::string name;
    int writeCode = 0;
  };
  struct StatisticFile {
    std::string name;
    int code = 0;
  };
  // What one statistic takes from each cell in its step's cell loop: its grid. An absent layer
  // holds 0 there, which is what its statistics receive.
  struct SumSlot {
    zonalstatistic* statistic = nullptr;
    float** grid = nullptr;
  };
  // A step's statistics and the partials of its rows.
  struct StepSums {
    std::vector<SumSlot> slots;
    RowZoneSums sums;
  };

  struct Settings {
    int method = 0;
    float hamonFactor[14] = {};      // PEC, December, January..December, January
    float haudeFactor[14] = {};      // fh
    float coastFactor = 0;           // fk (WENDLING)
    std::array<GridFile, kLayerOutputCount> layerGridFiles;
    std::array<GridFile, kCellOutputCount> cellGridFiles;  // none for the fixed files
    std::array<StatisticFile, kStatisticCount> statisticFiles;
    float cg[4] = {};
    float cs[4] = {};
    float transmissionMean = 0;
    float transmissionAmplitude = 0;
    float amplitudeHeightScale = 0;       // m
    float temperatureAmplitude[14] = {};  // degC, wrapped like PEC
    float dayShareOfAmplitude = 0;        // Amplitude_Anteil_Tag
    float nightShareOfAmplitude = 0;
    float dayShareVariation = 0;  // dtj
  };

  // The grids of a vegetation layer 1..n, in the order the set-up requires them.
  enum LayerInput : std::size_t {
    kLanduse,                 // landuse{i}: the layer is present where it is not nodata
    kLeafAreaIndex,           // leaf_area_index{i}
    kRootDepth,               // root_depth{i}, required but not read here
    kCover,                   // vegetation_coverage_degree{i}
    kCanopyResistance,        // SurfaceCanopyResistance{i}
    kInterceptionResistance,  // SurfaceIntercepResistance{i}
    kRoughnessLength,         // RoughnessLength{i}
    kLayerInputCount
  };
  // The input grids, looked up once at set-up (null where the selection takes none).
  struct Inputs {
    float** temperature = nullptr;       // corr_temperature, temperature or temperature_14
    float** nightTemperature = nullptr;  // temperature_night, else the temperature grid
    float** radiation = nullptr;         // net_radiation or global_radiation
    float** sunshine = nullptr;
    float** vaporPressure = nullptr;
    float** humidity = nullptr;
    float** airPressure = nullptr;
    float** windSpeed = nullptr;
    float** elevation = nullptr;
    float** albedo = nullptr;
    float** evaporationResistance = nullptr;
    float** multilayerCode = nullptr;  // "landuse" with more than one layer
    // Layers 1..n (element 0 unused), method 1 only.
    std::vector<std::array<float**, kLayerInputCount>> layers;
  };

  // What the potential evapotranspiration of one step shares among its cells.
  using StepValues = PotentialStep;
  using SunshineDay = ZoneSunshineDay;

  // Set-up
  void ReadSettings();
  void ReadMonthlyFactors(float* factors, int code, const char* parameter, const char* method);
  void ReadFreeValues(float* values, int count, const char* label);
  // The grid lines in the control file's order, each followed by the lines of the statistics
  // that follow it.
  void ReadOutputLines();
  void CheckSettings();
  void DeriveSunshineThreshold();
  void SelectInputs();
  // The transmission where the clear-sky radiation takes it: methods with radiation relations
  // given the radiation or the sunshine alone.
  void CheckTransmission();
  void RegisterOutputs();
  void CreateStatistics(int layer, bool perLayer);
  // The slots of each step's statistics and the zones of the sums, laid out once; the cells the
  // sums take are kept (TakeZoneCells).
  void LayOutZoneSums();
  void CreateOutput(OutputGrid& output, const std::string& fileName, int writeCode,
                    bool nodataEverywhere);
  // Finishes every statistic in the finish order and frees them.
  void FinishStatistics();

  // Radiation relations of the step
  void PrepareStepRadiation(StepValues& values);
  void UpdateSunshineDays();
  // A row's sunshine of the step into its zone partials; after the loop, the partials into the
  // daily records in row order.
  void AddRowSunshine(int row);
  void AddDailySunshine();

  // What a catchment cell is to this module and what it keeps of its zone and elevation.
  using CellKinds = EvapotranspirationCell;
  // What the module keeps between steps, per catchment cell of the shared numbering. Each block
  // is taken at the first step and anew at the first step after a writer noted a change of one
  // of the grids it names (TakeKeptCells, at the head of each of the three steps):
  // - the kinds, from lake_codes and ice_firn (the cells' facts) and the elevation model; with
  //   them, for method 1 with lakes, the open-water entry of each row's first lake cell;
  // - for method 1 in steps shorter than a day, the canopy terms of the layers 1..n of each cell
  //   that take a transcendental function (KeptCanopyTerms; the step forms the rest from the
  //   grids' rows) and, for each lake cell, its lowest layer as open water (the lake cells of a
  //   row one after the other from the row's first entry): from each layer's land use, cover,
  //   leaf area index, canopy, interception resistance and roughness,
  //   SurfaceEvaporationResistance, the multilayer code grid and lake_codes. Steps of a day
  //   keep none (FormsCanopyAtStep), nor do the empirical methods: their one layer is always
  //   there;
  // - the cells of the statistics' zones with the statistics' weights, and with the weight
  //   grid's own values for the daily sunshine: from RelCellArea.
  struct KeptCells {
    RowFilled<CellKinds> kinds;
    std::vector<std::size_t> firstOpenWater;  // rows 1..nrows + 1, method 1 with lakes only
    KeptFrom kindsFrom;
    // Layer k of cell i at (k - 1) x cells + i; the calm resistance per cell.
    RowFilled<double> absorbed;
    RowFilled<double> daySurfaceResistance;
    RowFilled<double> calmResistance;
    std::vector<LayerCanopy> openWater;
    KeptFrom canopyFrom;
    ZoneCells statisticCells;
    ZoneCells sunshineCells;
    KeptFrom zoneCellsFrom;
  };
  // A layer's vegetation rows that its canopy is taken from.
  using LayerRows = RowsOf<kLayerInputCount>;
  // A thread's layers of the cell in hand as its grids hold them and their canopy, and the rows
  // of the layers' grids.
  struct CanopyScratch {
    explicit CanopyScratch(std::size_t layerCount)
        : layers(layerCount), canopy(layerCount), rows(layerCount) {}
    std::vector<StackLayer> layers;
    std::vector<LayerCanopy> canopy;
    std::vector<LayerGridRows> rows;
  };
  // Steps of a day or longer follow a vegetation update each, which rewrites the canopy's grids
  // on nearly every day: method 1 forms the whole canopy at the step then and keeps none.
  bool FormsCanopyAtStep() const { return timeInterval > 720; }
  // Takes what is stale of the kept cells.
  void TakeKeptCells();
  void TakeCellKinds();
  void TakeCanopy();
  void TakeCanopyRow(int row, CanopyScratch& scratch);
  // The kept canopy terms with the rows of row they were taken from (method 1; the layers' rows
  // into rows, of layerCount).
  CanopyRow CanopyRowOf(int row, std::vector<LayerGridRows>& rows);
  // Whether layer k (1..n) of the cell at column of a row is present: for method 1 where its
  // land use is above nodata, for the empirical methods layer 1 alone. A copy of its own, so that
  // a loop writing the row's grids need not read it anew after each write.
  struct LayerPresence {
    bool byLandUse = false;
    float nodata = 0;
    const float* const* landuse = nullptr;  // the rows of layers 1..n at 0..n-1
    bool operator()(std::size_t k, int column) const {
      return byLandUse ? landuse[k - 1][column] > nodata : k == 1;
    }
  };
  // The land-use rows of row into landuse (of layerCount).
  LayerPresence PresenceOfRow(int row, std::vector<const float*>& landuse) const;
  void TakeZoneCells();

  // The potential evapotranspiration step
  void TemperatureAmplitudeOfDay(StepValues& values) const;
  // The grids a row of the potential step reads, by slot (null where the module goes without),
  // and those it writes in place: the radiation where the factor grid corrects it, the day and
  // night temperatures of daily steps.
  enum StepRow : std::size_t {
    kSunshineRow,
    kFactorRow,
    kAlbedoRow,
    kPondingRow,
    kElevationRow,
    kPressureRow,
    kVaporPressureRow,
    kHumidityRow,
    kWindRow,
    kStepRowCount
  };
  enum StepRowInPlace : std::size_t {
    kRadiationRow,
    kTemperatureRow,
    kNightTemperatureRow,
    kStepRowInPlaceCount
  };
  std::array<float**, kStepRowCount> StepInputGrids() const;
  std::array<float**, kStepRowInPlaceCount> StepInPlaceGrids() const;
  // A thread's results and canopy of the cell in hand (layer k at k - 1), the rows of the layer
  // outputs 0..n of the row in hand, the kept canopy's rows and the layers' land-use rows.
  struct LayerScratch {
    explicit LayerScratch(int layerCount)
        : results(static_cast<std::size_t>(layerCount)),
          outputs(static_cast<std::size_t>(layerCount) + 1),
          layers(static_cast<std::size_t>(layerCount)),
          canopy(static_cast<std::size_t>(layerCount)),
          vegetation(static_cast<std::size_t>(layerCount)),
          landuse(static_cast<std::size_t>(layerCount)) {}
    CellScratch Cell() { return CellScratch{layers, canopy, results}; }
    std::vector<StackLayerResult> results;
    std::vector<WritableRowsOf<kLayerOutputCount>> outputs;
    std::vector<StackLayer> layers;
    std::vector<LayerCanopy> canopy;
    std::vector<LayerGridRows> vegetation;
    CanopyRow canopyRow;
    std::vector<const float*> landuse;
  };
  // The rows of the layer outputs 0..n into scratch.outputs.
  void GatherLayerRows(int row, LayerScratch& scratch);
  // The real evapotranspiration by rows, as a stage of the soil's pass.
  class RealRows final : public RowStage {
   public:
    explicit RealRows(verdunstungsmodellklasse& module) : module_(module) {}
    std::unique_ptr<Scratch> MakeScratch() override;
    void Row(int row, Scratch* scratch) override;

   private:
    struct Layers : Scratch {
      explicit Layers(int layerCount) : scratch(layerCount) {}
      LayerScratch scratch;
    };
    verdunstungsmodellklasse& module_;
  };
  RealRows realRows{*this};
  bool realRowsJoined = false;  // this step's rows went through the soil's pass
  bool KeptCellsStale() const;
  void FindInterceptionEvaporation();
  // The rows a row's cells read and write and what they keep (the layer outputs' rows gathered
  // into scratch.outputs).
  PotentialRow RowOfStep(int row, const std::array<float**, kStepRowCount>& inputGrids,
                         const std::array<float**, kStepRowInPlaceCount>& inPlaceGrids,
                         LayerScratch& scratch);
  // Method 1 a run of cells at a time (PenmanMonteithRun: on lanes, a lake cell holding water
  // by the cell kernel), an empirical formula a cell at a time.
  void ComputeRow(int row, const StepValues& values,
                  const std::array<float**, kStepRowCount>& inputGrids,
                  const std::array<float**, kStepRowInPlaceCount>& inPlaceGrids,
                  LayerScratch& scratch);
  // lake: the cell is open water in this step; corrected: its corrected global radiation.
  float EmpiricalEvapotranspiration(int row, int column, const StepValues& values, bool lake,
                                    float corrected) const;
  // The step's statistics: begun; a row's cells into its partials (after the row's cells are
  // done); the partials added in row order; ended, each followed by the output of its grid.
  void BeginStepStatistics(StatisticStep step);
  void AddRowStatistics(StatisticStep step, int row);
  void AddStepStatistics(StatisticStep step);
  void EndStepStatistics(StatisticStep step);
  template <class Visit>
  void ForEachStatisticOf(StatisticStep step, Visit&& visit) const;
  // The grid-table entry of statistic k of layer (0 for one that writes no grid).
  int StatisticGridIndex(int layer, int k) const;

  // Snow evaporation and real evapotranspiration, a row at a time
  void SnowEvaporationRow(int row, LayerScratch& scratch);
  void RealEvapotranspirationRow(int row, LayerScratch& scratch);

  Settings settings;
  Inputs inputs;
  int layerCount = 1;
  int inputMask = 0;
  bool netRadiationFlag = false;
  float sunshineThreshold = 0;  // x0
  double longwaveFactor = 0;    // Wh/m2/K4 per step
  double airMassReferencePressure = 0;
  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;

  std::vector<LayerOutputs> layerOutputs;  // layers 0..n
  std::array<OutputGrid, kCellOutputCount> cellGrids;
  // Per layer 0..n the statistics of the layers; those of the cell at layer 0.
  std::vector<std::array<OutputStatistic, kStatisticCount>> statistics;
  RowZoneLayout zoneLayout;
  std::array<StepSums, kStatisticSteps> stepSums;
  RowZoneSums sunshineSums;  // one sum: count, weight and weighted sunshine

  // Per step
  float dayOfYear = 0;
  SubSteps subSteps;
  float transmission = 0;
  std::array<float, kMaxSubSteps + 1> sunSines{};  // 1..m
  std::vector<SunshineDay> sunshineDays;           // zones 1..count
  KeptCells kept;
  const PotentialLanes* potentialLanes = &PotentialLanesOfTheProcessor();

  float** soilStorage = nullptr;
  float** availableSoilMoisture = nullptr;
  float** radiationCorrection = nullptr;
  float** snowStorage = nullptr;
  float** interceptionEvaporation = nullptr;  // interception_evaporation0, once it exists
  lakegrids lakes;
  int lakeInitialization = 0;  // 1 grids unchanged, 2 DEM, slope and drainage adjusted
  float albedoOpenWater = 0;
  float z0OpenWater = 0;  // m
  // What a lake cell takes in place of its vegetation.
  float lakeLeafAreaIndex = 0;
  float lakeVegetationCover = 0;
  float lakeCanopyResistance = 0;
};

}  // namespace quellix

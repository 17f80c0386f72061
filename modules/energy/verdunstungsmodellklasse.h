// Potential and real evapotranspiration, snow and open-water evaporation.
//
// Set-up (verdunstungsmodellklasse.cpp), input grids and outputs (verdunstungsmodellklasse_grids
// .cpp), radiation relations of the step (verdunstungsmodellklasse_radiation.cpp) and the
// potential evapotranspiration step (verdunstungsmodellklasse_step.cpp), snow evaporation and real
// evapotranspiration (verdunstungsmodellklasse_real.cpp). The formulas are in penman_monteith.h,
// layer_stack.h (a cell's layers), empirical_evapotranspiration.h, radiation_relations.h and
// real_evapotranspiration.h.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/module_outputs.h"
#include "framework/teilmodellklasse.h"
#include "framework/statistics/zone_sums.h"
#include "framework/statistics/zonalstatistic.h"
#include "modules/energy/layer_stack.h"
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
  void FlushStatistics();
  void FreeMemory() override;

  int Method() const { return settings.method; }
  int LayerCount() const { return layerCount; }
  int InputMask() const { return inputMask; }
  bool NetRadiationGiven() const { return netRadiationFlag; }
  float SunshineThreshold() const { return sunshineThreshold; }

  // The outputs every layer 0..n has (layer 0 the cell's total), in registration order.
  enum LayerOutput {
    kPotTranspiration,   // ETP
    kRealTranspiration,  // ETR
    kPotInterception,    // EIP
    kLayerOutputCount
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
  // What one statistic takes from each cell in its step's cell loop: grid, or 0 where presence
  // (a layer's land use) is nodata.
  struct SumSlot {
    zonalstatistic* statistic = nullptr;
    float** grid = nullptr;
    float** presence = nullptr;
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
    // Layers 1..n (element 0 unused).
    std::vector<float**> landuse;
    std::vector<float**> leafAreaIndex;
    std::vector<float**> rootDepth;
    std::vector<float**> cover;
    std::vector<float**> canopyResistance;
    std::vector<float**> interceptionResistance;
    std::vector<float**> roughnessLength;
  };

  // What the potential evapotranspiration of one step shares among its cells.
  struct StepValues {
    StepRadiation radiation;
    DailyAmplitude amplitude;  // of daily steps with method 1
    float dayShare = 0;
    float nightShare = 0;
    double longwaveFactor = 0;
  };

  // Daily sunshine of a zone: cell count, weighted sum, mean, day-running flag, weight sum.
  struct SunshineDay {
    double count = 2;
    double sum = 1;
    double mean = 0.5;
    double running = 0;
    double weight = 2;
  };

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
  // The slots of each step's statistics and the zones of the sums, laid out once.
  void LayOutZoneSums();
  void LayOutZoneCells();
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

  // The potential evapotranspiration step
  void TemperatureAmplitudeOfDay(StepValues& values) const;
  // A thread's layers of the cell in hand, layer k at k - 1.
  struct LayerScratch {
    std::vector<StackLayer> layers;
    std::vector<StackLayerResult> results;
  };
  void ComputeRow(int row, const StepValues& values, LayerScratch& scratch);
  // Gathers the cell and its layers, calls the layer stack and writes the results back once.
  void ComputeLayers(int row, int column, const StepValues& values, double netShortwave,
                     double sunshine, float ratio, LayerScratch& scratch);
  float EmpiricalEvapotranspiration(int row, int column, const StepValues& values) const;
  bool LakeCell(int row, int column) const;
  // The step's statistics: begun; a row's cells into its partials (after the row's cells are
  // done); the partials added in row order; ended, each followed by the output of its grid.
  void BeginStepStatistics(StatisticStep step);
  void AddRowStatistics(StatisticStep step, int row);
  void AddStepStatistics(StatisticStep step);
  void EndStepStatistics(StatisticStep step);

  // Snow evaporation and real evapotranspiration
  bool LayerPresent(int layer, int row, int column) const;
  bool OpenWaterCell(int row, int column) const;
  void SnowEvaporationCell(int row, int column);
  void RealEvapotranspirationCell(int row, int column);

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
  // The cells of the zones with the statistics' weights, and with the weight grid's own values
  // for the sunshine; laid out anew when the weight grid is read anew.
  ZoneCells statisticCells;
  ZoneCells sunshineCells;
  RereadWatch weightReads;
  std::array<StepSums, kStatisticSteps> stepSums;
  RowZoneSums sunshineSums;  // one sum: count, weight and weighted sunshine

  // Per step
  float dayOfYear = 0;
  SubSteps subSteps;
  float transmission = 0;
  std::array<float, kMaxSubSteps + 1> sunSines{};  // 1..m
  std::vector<SunshineDay> sunshineDays;           // zones 1..count

  float** soilStorage = nullptr;
  float** availableSoilMoisture = nullptr;
  float** iceFirn = nullptr;  // glacier cells have no root zone to transpire or evaporate from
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

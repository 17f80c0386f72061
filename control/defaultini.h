// The control-file object of one run: preprocesses the control file, reads the general sections
// and the parameter tables, fills the first grid-table entries with the zone grid, the elevation
// model, the standard, variable and derived grids, and updates the vegetation grids in the run.
//
// The set-up is one state per InitStep call (defaultini_startup.cpp). The operations live in files
// by concern: control_preprocessor.cpp, general_settings.cpp, defaultini_grids.cpp,
// defaultini_tables.cpp, code_mapping.cpp, vegetation_grids.cpp, terrain_grids.cpp,
// defaultini_vegetation.cpp, defaultini_phenology.cpp, external_coupling.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "control/control_preprocessor.h"
#include "control/landuse_lookups.h"
#include "control/vegetation_bands.h"
#include "control/vegetation_writes.h"
#include "framework/catchment_cells.h"
#include "framework/cell_facts.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/kept_from.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/statistics/shared_types.h"

namespace quellix {

// Never built: the irrigation table exists only in model mode 2, and the model mode is always 1.
struct irrigationrecord;

// The sections read by ReadGeneralSettings.
struct generalsettings {
  int reportInterval = 0;  // hours, [output_interval] value 1
  int warningSwitch = 0;   // 0 or 1
  int unitSwitch = 0;      // 0 or 1; handed out, not used further
  float minToIntEnd = 0;   // minutes
  int meteoCount = 0;      // [meteo_data_count]
  float latitude = 0;      // degrees
  float longitude = 0;     // degrees
  float referenceMeridian = 0;
  float timeShift = 0;  // data time to local time, hours
  std::vector<std::string> meteoNames;  // 1..meteoCount, element 0 unused
  int outputListCount = 0;
  std::vector<int> outputListCodes;  // 1..count, element 0 holds the count; empty for count <= 0
};

// What GetSettings hands the application, in its order (1..41). The meteorological input names
// and the output-list codes pass to the caller; every reference stays owned by defaultini.
struct defaultsettings {
  std::string preprocessedControlFile;          // 1
  int reportInterval = 0;                       // 2
  int warningSwitch = 0;                        // 3
  int unitSwitch = 0;                           // 4
  float minToIntEnd = 0;                        // 5, minutes
  int meteoCount = 0;                           // 6
  float latitude = 0;                           // 7
  float longitude = 0;                          // 8
  float referenceMeridian = 0;                  // 9
  float timeShift = 0;                          // 10
  std::vector<std::string> meteoNames;          // 11, 1..meteoCount
  int outputListCount = 0;                      // 12
  std::vector<int> outputListCodes;             // 13, 1..count, element 0 the count
  int gridCount = 0;                            // 14
  zoneindex* zoneIndex = nullptr;               // 15
  std::vector<zonerecord>* zoneRecords = nullptr;      // 16
  std::vector<rowextent>* rowExtents = nullptr;        // 17
  int zoneCount = 0;                            // 18
  int largestZoneCode = 0;                      // 19
  std::vector<regionrecord>* regionRecords = nullptr;  // 20
  int regionCount = 0;                          // 21
  int largestRegionCode = 0;                    // 22
  zoneindex* regionIndex = nullptr;             // 23
  int ncols = 0;                                // 24
  int nrows = 0;                                // 25
  float xll = 0;                                // 26
  float yll = 0;                                // 27
  float cellsize = 0;                           // 28
  float nodata = 0;                             // 29
  StepDate start;                               // 30-33: hour, day, month, year
  StepDate end;                                 // 34-37: hour, day, month, year
  std::vector<landuserecord>* landuseTable = nullptr;          // 38
  std::vector<soilrecord>* soilTable = nullptr;                // 39
  std::vector<irrigationrecord>* irrigationTable = nullptr;    // 40, null in model mode 1
  std::vector<multilayerrecord>* multilayerTable = nullptr;    // 41, null without the section
};

// [ExternalCoupling]: read and validated at start-up, not used further in a run.
struct couplingreadgrid {
  std::string fileName;
  std::string internalName;  // "GWTableExtern" marks an external groundwater table
  int fillCode = 0;
  int renameCode = 0;  // 1 keep under a stamped name, 0 delete, other leave
  float** grid = nullptr;
};

struct couplingwritegrid {
  std::string fileName;
  std::string internalName;
  std::string writeCode;
  float** boundGrid = nullptr;
  Matrix<float> accumulation;  // only for "Mean", "Sum" and "SumTotal..."
};

struct couplingstatistic {
  std::string fileName;
  std::string entity;  // a zone-statistics output of the model
  std::string writeCode;
};

struct externalcoupling {
  int mode = 0;  // 0 = no coupling
  std::string semaphoreFile;
  long waitInterval = 0;
  char gridMode = 0;  // I, H, D, M or Y
  int externalTimeStep = 0;  // minutes
  std::vector<couplingreadgrid> readGrids;
  std::vector<couplingwritegrid> writeGrids;
  std::vector<couplingstatistic> statistics;
  statisticsentry* registry = nullptr;
  int registrySize = 0;
  std::string informFile;
  std::string informContent;
};

class defaultini : public modelobject {
 public:
  static constexpr int kFinalState = 23;

  // A failure is reported through code (an int code as thrown, any other failure 103).
  defaultini(int& code, std::ostream& console, std::string controlFileName, int modelMode,
             GridTable* gridTable);

  // Runs the current set-up state and advances; done becomes true in the final (24th) call only.
  void InitStep(bool& done);
  // Once, after InitStep reported done; the copy of the preprocessed name is released.
  defaultsettings GetSettings();
  void FreeMemory() override;
  // The one numbering of the catchment's cells and their facts, laid out at the first call once
  // the zone grid, its row extents and the standard grids are in place; lent to every object.
  const CatchmentCells& Catchment();
  CellFacts& Facts();

  int State() const { return state; }
  const generalsettings& GeneralSettings() const { return general; }
  const externalcoupling& Coupling() const { return coupling; }
  int TopographySwitch() const { return topographySwitch; }

  // Preprocessor (control_preprocessor.cpp)
  void FreeCompileBuffers();
  // Writes the copy of source; target receives the copy's name.
  void CompileControlFile(const std::string& source, std::string& target);
  std::string& SubstituteSymbols(std::string& line, int lineNumber,
                                 std::span<const controlsymbol> symbols);

  // General sections (general_settings.cpp)
  void ReadGeneralSettings(const std::string& fileName, generalsettings& settings);
  void ReadRadiationCorrection();
  void ReadModelTime();

  // Grids (defaultini_grids.cpp). The calls of the time loop stay calls of their own
  // (noinline), so a profile counts each apart.
  [[gnu::noinline]] void WriteStepGrids(int hour, int day, int month, int year);
  // Its output calls (the variable grids), made on calls: the start-up walk of the names.
  void StepGridOutputs(OutputCalls& calls) const;
  void ReadGridNames();
  void ReadZoneGrid(int& columns, int& rows, float& xLowerLeft, float& yLowerLeft,
                    float& cellSize, float& nodataValue);
  void RankZones(GridTable* table, float** relativeCellArea, int columns, int rows,
                 float nodataValue);
  [[gnu::noinline]] void UpdatePeriodicGrids(int hour, int day, int month, int year);
  // The console line of every periodic standard grid that ReadGridNames did not already name
  // and that will not be read again with steps of stepMinutes (or only at the first step), or
  // whose grid is one of takenAtSetUp: grids that every module taking them lays out at its
  // set-up, each with what it lays out, so that no module takes the re-read grid.
  struct GridTakenAtSetUp {
    const char* name;
    const char* why;
  };
  void WarnOnPeriodicGrids(int stepMinutes, std::span<const GridTakenAtSetUp> takenAtSetUp);
  void ReadVariableGrids();
  void CreateRegionGrids();
  void CreateRegionWeights();
  void RankRegions(int index);
  void CreateCellSizeGrids();
  void CreateCoordinateGrids();
  float GetMaxElevation() const { return maxElevation; }
  float GridMaximum(int index);

  // Parameter tables and the grids derived from them: defaultini_tables.cpp (tables, land-use
  // layers), code_mapping.cpp, vegetation_grids.cpp, terrain_grids.cpp (soil, slope, glacier)
  void IrrigationFormatError(int irrigationType);
  void ReadMultilayerLanduse(int mode);
  void ReadLanduseTable(int mode);
  void ReadSoilTable(int mode);
  void ReadIrrigationTable(int mode);
  void MapLanduseCodes(int index);
  void MapSoilCodes(int index);
  void MapIrrigationCodes(int index);
  void CreateSoilGrids();
  void FillNodataCell(int row, int column, float** grid);
  void CreateTopographyGrids();
  void CheckIceFirnGrid();
  void CreateLanduseLayerGrids();
  void CreateVegetationGrids(int layers);

  // Daily vegetation update (defaultini_vegetation.cpp): every step the temperature sum and the
  // step count of the balance vegetation period; at the last step of a day the progress line,
  // the 7-day mean, the phenology, the vegetation grids of the day, the root-zone adaptation and
  // the vegetation-period marks. The parameter update runs only with all four grids of the soil
  // module, which are null while that module is off.
  [[gnu::noinline]] void UpdateVegetation(int hour, int day, int month, int year,
                                          int stepMinutes, float** soilStorageOld,
                                          float** saturatedSoilPartition,
                                          float** inactiveFieldCapacity,
                                          float** inactiveSoilMoisture);
  // The same without the soil module: the parameters are updated, the root zone is not adapted.
  // Not called in a run; the phenology forcing is not weighted by the root-zone moisture.
  void UpdateVegetationTheta(int hour, int day, int month, int year, int stepMinutes);
  // The output calls of UpdateVegetation at the step of date step, made on calls (the start-up
  // walk of the names the run writes), with the same grids of the soil module: at the last step
  // of a day the 7-day mean, written at the object's date before the step's (before, at which
  // calls must be made), and the vegetation-period marks of the day's date, or of before when
  // the parameters are not updated.
  void VegetationUpdateOutputs(OutputCalls& calls, const StepDate& step, const StepDate& before,
                               float** soilStorageOld, float** saturatedSoilPartition,
                               float** inactiveFieldCapacity, float** inactiveSoilMoisture) const;
  // The output calls of the release (the start times' stack once more as "_End"), made on calls:
  // the start-up walk of the names the run writes.
  void EndOfRunOutputs(OutputCalls& calls) const;
  // Dynamic phenology of one day (defaultini_phenology.cpp): day is the Julian day of the
  // previous step, layers the number of vegetation layers.
  void UpdatePhenology(int day, int layers);

  // Families of vegetationLayerGrids, each indexed by layer 1..layerCount (element 0 unused);
  // the phenology families are empty without dynamic phenology.
  enum VegetationFamily : int {
    kRootDepth,               // root_depth<L>, m
    kCoverage,                // vegetation_coverage_degree<L>, 0..1
    kLeafAreaIndex,           // leaf_area_index<L>
    kCanopyResistance,        // SurfaceCanopyResistance<L>, s/m
    kInterceptionResistance,  // SurfaceIntercepResistance<L>, s/m
    kRoughnessLength,         // RoughnessLength<L>, m
    kVegetationStart,         // VegetationStart<L>, Julian day or -1
    kVegetationStop,          // VegetationStop<L>
    kVegetationDuration,      // VegetationDuration<L>, steps
    kForcingSum,              // SumOfForcingUnits<L>
    kPhenologyStart,          // Pheno_start<L>
    kChillingSum,             // SumOfChillingUnits<L>
    kForcingThreshold,        // FStar_ForcingThreshold<L>
    kVegetationFamilies
  };
  // The grids of a layer the day end writes: the families up to kVegetationDuration.
  static constexpr std::size_t kLayerParameterGrids = kVegetationDuration + 1;
  // The soil grids the day end adapts with the root zone.
  enum SoilGrid : std::size_t {
    kSoilCapacity,    // available_soil_moisture, mm
    kSoilMoisture,    // soil_storage, 0..1
    kBelowCapacity,   // inaktive_field_capacity, mm
    kBelowMoisture,   // inaktive_soil_moisture, 0..1
    kSaturatedShare,  // saturated_soil_partition, 0..1
    kSoilStorageOld,  // soil_storage_old, 0..1
    kSoilGrids
  };

  // The grids a day end writes, by slot of DayEndWrites: albedo, SurfaceEvaporationResistance,
  // the soil grids the root zone adapts, TemperatureMOVAVG7 (with its stack: the daily means and
  // the leaf-fall counter), StartDayOfLeaveFall, then per layer every VegetationFamily and
  // MultipleStartTimes<L>. TemperatureAVG and the steps counted in VegetationDuration<L> are
  // written every step as the state of a step and have no slot: no module keeps terms from them
  // (a module that comes to keep terms from one has to have its writes noted).
  static constexpr std::size_t kAlbedoSlot = 0;
  static constexpr std::size_t kEvaporationResistanceSlot = 1;
  static constexpr std::size_t kFirstSoilSlot = 2;
  static constexpr std::size_t kMovingAverageSlot = kFirstSoilSlot + kSoilGrids;
  static constexpr std::size_t kLeafFallStartSlot = kMovingAverageSlot + 1;
  static constexpr std::size_t kFirstLayerSlot = kLeafFallStartSlot + 1;
  static constexpr std::size_t kSlotsPerLayer = kVegetationFamilies + 1;  // + MultipleStartTimes
  // family kVegetationFamilies: MultipleStartTimes<layer>
  static constexpr std::size_t LayerSlot(int layer, int family) {
    return kFirstLayerSlot + static_cast<std::size_t>(layer - 1) * kSlotsPerLayer +
           static_cast<std::size_t>(family);
  }

  // External coupling (external_coupling.cpp). Only ReadExternalCoupling runs in a model run;
  // the import, binding, accumulation and writing of the coupling are declared, not built.
  bool IsCouplingOn() const { return coupling.mode == 1; }
  int ReadExternalCoupling();
  void ImportExternalGrids(int year, int month, int day, int hour);
  const std::string& GetSemaphoreFile() const { return coupling.semaphoreFile; }
  const std::string& GetInformFile() const { return coupling.informFile; }
  const std::string& GetInformContent() const { return coupling.informContent; }
  long GetWaitInterval() const { return coupling.waitInterval; }
  char GetCouplingGridMode() const { return coupling.gridMode; }
  void BindCouplingGrids(statisticsentry* registry, int size);
  void AccumulateCouplingOutput();
  void WriteCouplingOutput(const StepDate& date);
  bool HasExternalGroundwaterTable() const;
  int GetExternalTimeStep() const { return coupling.externalTimeStep; }

 protected:
  // State-machine parts whose work belongs to the grid and table files.
  void ReadStandardGrids();   // state 7: entries 2..gridCount+2 from their files
  // Derived grids (defaultini_grids.cpp), for the grid and the table states alike. AddDerivedGrid
  // registers name in the first free entry under fileName (see control/derived_names.h) with
  // write code 0, gives it a zeroed matrix owned by this object, counts it in owned_grid_count
  // and returns the entry index (code 12 when the table is full). WriteGridOnce writes the entry
  // under its file name with one output call of units digit 1.
  int AddDerivedGrid(const std::string& name, const std::string& fileName);
  void WriteGridOnce(int index);
  void SetUpLanduseLayers();  // state 13: layer grids, or `landuse` renamed `landuse1`
  void WriteEndStartTimes();  // release: `MultipleStartTimes1` once more as "_End"
  void FreeCouplingBuffers();

  // Set-up
  int state = 0;
  int modelMode = 0;  // 1 in every run
  std::string preprocessedName;
  ControlCopyLock controlCopyLock;  // held until the object is deleted

  // General settings
  generalsettings general;
  int topographySwitch = 0;  // first value of [radiation_correction]

  std::unique_ptr<CatchmentCells> catchmentCells;
  std::unique_ptr<CellFacts> cellFacts;
  // Zone and region tables (lent to every object through GetSettings)
  std::vector<zonerecord> zoneList;
  zoneindex zoneCodes;
  std::vector<rowextent> rowExtentTable;
  zoneindex regionCodes;
  std::vector<regionrecord> regionList;
  int regionCount = 0;
  int largestRegionCode = 0;
  int regionLimit = 30;

  // Parameter tables, records 0..n (record 0 a header whose code is n). Held through shared
  // owners so that the record types need not be complete here; the base class's table pointers
  // lend them to the modules.
  std::shared_ptr<std::vector<multilayerrecord>> multilayerRecords;
  std::shared_ptr<std::vector<landuserecord>> landuseRecords;
  std::shared_ptr<std::vector<soilrecord>> soilRecords;
  std::vector<irrigationrecord>* irrigationTable = nullptr;
  int irrigationSwitch = 0;
  int layerCount = 0;  // vegetation layers; 1 without [multilayer_landuse]

  // A new grid of this object at entry index (file name, grid name, write code): its matrix is
  // kept in entryGrids and the grid count grows by one.
  float** RegisterOwnedGrid(int index, const std::string& fileName, const std::string& name,
                            int writeCode);
  // A stack with layers 0..topLayer for the owned entry index, kept in entryStacks.
  float*** CreateOwnedStack(int index, int topLayer);

  // Grids of entries 1..owned_grid_count+2, which this object fills and frees. The matrices are
  // kept here by entry; the entries borrow their rows.
  int owned_grid_count = 0;
  std::vector<Matrix<float>> entryGrids;
  std::vector<LayerStack> entryStacks;
  float** zoneGrid = nullptr;
  float** elevationModel = nullptr;
  float** relCellArea = nullptr;
  float** soilTypesGrid = nullptr;
  float** soilGrids[3] = {};  // available_soil_moisture, hydraulic_conductivity, fillable_porosity
  float** soilStorage = nullptr;
  float** slopeAngle = nullptr;
  float** slopeAspect = nullptr;
  float maxElevation = 0;

  // The standard-grid lines with a periodicity, as read, and whether their console line was
  // printed when they were read.
  struct PeriodicLine {
    int index;
    std::string text;
    bool named;
  };
  std::vector<PeriodicLine> periodicLines;

  // Variable grids
  int variableGridCount = 0;
  int firstVariableGrid = 0;
  std::vector<int> variableReadFlags;  // 1..count

  // Cell sizes (unit of the header's cell size), relative cell areas and cell coordinates (unit
  // of the lower-left reference); a cell-size grid is given when the user read it in.
  int cellSizeXIndex = 0;
  int cellSizeYIndex = 0;
  int relCellAreaIndex = 0;
  float** cellSizeX = nullptr;
  float** cellSizeY = nullptr;
  bool cellSizeXGiven = false;
  bool cellSizeYGiven = false;
  bool relCellAreaGiven = false;
  int coordXIndex = 0;
  int coordYIndex = 0;
  float** coordX = nullptr;
  float** coordY = nullptr;

  // Regression regions: `regression_regions`, the second and third region of every cell
  // (index 2 and 3) and the weights of the three (index 1..3); null where not created.
  double transitionDistance = 0;  // unit of the cell size
  int regressionRegionsIndex = 0;
  float** regressionRegions = nullptr;
  float** otherRegions[4] = {};
  float** regionWeights[4] = {};
  int otherRegionIndex[4] = {};
  int regionWeightIndex[4] = {};

  // Vegetation grids, per layer (index = layer); the land-use layers start as one reference.
  // Element 0 of landuseLayerGrids is the grid `landuse` itself.
  std::vector<float**> landuseLayerGrids;
  std::vector<std::vector<float**>> vegetationLayerGrids;  // per VegetationFamily, per layer
  std::vector<float***> startTimeStacks;  // MultipleStartTimes<L>, only with the switch below
  float** albedoGrid = nullptr;
  float** evaporationResistanceGrid = nullptr;  // SurfaceEvaporationResistance
  // Dynamic phenology: TemperatureAVG, StartDayOfLeaveFall, TemperatureMOVAVG7 (matrix and its
  // stack of layers 0..8) with their entries (-1 without dynamic phenology).
  float** temperatureAverageGrid = nullptr;
  float** leafFallStartGrid = nullptr;
  float** temperatureMovingAverageGrid = nullptr;
  float*** temperatureMovingAverageStack = nullptr;
  int temperatureAverageEntry = -1;
  int leafFallStartEntry = -1;
  int temperatureMovingAverageEntry = -1;
  int startTimesEntry = 0;  // MultipleStartTimes1 when CreateVegetationGrids created it
  int startTimesTopLayer = 0;
  bool dynamicPhenology = false;     // a land use of method DynamicPhenology_1.._4
  bool multipleStartTimes = false;   // a land use of method DynamicPhenology_3 or _4
  int cellListLength = 0;            // largest fix-point count of the land-use table

  // Daily vegetation update
  struct soilmodulegrids {
    float** soilStorageOld;          // relative moisture of the root zone kept for the soil step
    float** saturatedSoilPartition;  // saturated share of the root zone, 0..1
    float** inactiveFieldCapacity;   // capacity below the roots, mm
    float** inactiveSoilMoisture;    // relative moisture below the roots, 0..1
  };
  // One step. The parameters of the day are updated when updateParameters is set, the root zone
  // is adapted when soil is given as well.
  void UpdateVegetationStep(int hour, int day, int month, int year, int stepMinutes,
                            const soilmodulegrids* soil, bool updateParameters);
  void UpdateVegetationParameters(const soilmodulegrids* soil);
  // The parameters of the day are updated: asked for, and the land-use layers exist.
  bool UpdatesParameters(bool updateParameters) const;
  // The vegetation-period mark of the Julian day of date (reset or write day), if any.
  void MarkVegetationPeriodOf(OutputCalls& calls, const StepDate& date) const;
  void CountVegetationPeriodSteps();
  float** temperatureGrid = nullptr;  // `temperature`, looked up at the first step that needs it
  int dailyMeanCount = 0;             // daily means in the 7-day ring, 0..7
  std::vector<int> recordDays;        // Julian day of the day by each land-use record's calendar

  // Notes in the grid table every grid the day end changed, after its writes.
  void NoteDayEndWrites(const soilmodulegrids* soil);

  // What the daily update keeps from day to day, reset at once with `vegetation =
  // VegetationKept{}`: the land-use bands (each record at each altitude shift of its fix points),
  // the band of every catchment cell and layer, found at the first parameter update (once the
  // set-up is complete: the lake set-up may lower the elevation model) and again after a noted
  // write of one of the grids they are found from, the day's values of the bands in use, the
  // parameter grids of each layer by slot, and the room of the day end's change flags.
  void FindCellBands();
  struct VegetationKept {
    LanduseBandTable bands;
    VegetationCellBands cellBands;
    KeptFrom cellBandsFrom;                   // landuse1..n, the elevation model, the zone grid
    std::vector<unsigned char> bandsInUse;    // per band: some cell holds it
    std::vector<VegetationBandDay> bandDays;  // per band in use: the day's values
    // Per layer 1..n (element 0 unused): its grids kRootDepth..kVegetationDuration.
    std::vector<std::array<float**, kLayerParameterGrids>> layerGrids;
    DayEndWrites writes;
    std::vector<float> sampleDaysBefore;  // the phenology's compare of a cell's sample days
  };
  VegetationKept vegetation;

  externalcoupling coupling;
};

}  // namespace quellix

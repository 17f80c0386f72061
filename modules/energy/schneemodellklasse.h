// Rain/snow partition, snow accumulation and melt, snow albedo, and the melt of glacier ice and
// firn with three linear reservoirs per glacier subbasin.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/landuse_lookups.h"
#include "framework/module_outputs.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmodellklasse.h"
#include "framework/grids/grid_rows.h"
#include "framework/grids/kept_from.h"
#include "framework/statistics/zone_sums.h"
#include "framework/statistics/zonalstatistic.h"
#include "modules/energy/snow_melt.h"
#include "modules/lake_switch.h"

namespace quellix {

// Settings of [snow_model], lines 3 to 43.
struct SnowSettings {
  int method = 1;
  float transzone = 0;  // half width of the rain/snow transition, degrees
  float T0R = 0;        // rain/snow threshold, C
  float T0 = 0;         // melt threshold, C
  float CWH = 0;        // liquid water holding capacity, fraction of S
  float CRFR = 0;       // refreezing coefficient
  float C0 = 0;
  float C1 = 0;
  float C2 = 0;
  float z0 = 0;  // read, not used
  float RMFMIN = 0;
  float RMFMAX = 0;
  float ALBsnow_min = 0;
  float ALBsnow_max = 0;
  int storageReadFlag = 0;  // 1: the seven state grids are read from their files
};

// Settings of [ice_firn].
struct GlacierSettings {
  int method = 1;  // 1 degree-day, 2 degree-day with radiation term
  float DDFice = 0;
  float DDFfirn = 0;
  float DDFsnow = 0;
  float MF = 0;
  float Aice_min = 0;
  float Aice_max = 0;
  float Asnow_min = 0;
  float Asnow_max = 0;
  float kice_els = 0;  // recession constants, steps
  float kfirn_els = 0;
  float ksnow_els = 0;
  float initialIce = 0;  // mm per step, every zone
  float initialFirn = 0;
  float initialSnow = 0;
};

class schneemodellklasse : public teilmodellklasse {
 public:
  // The output grids in the order of their grid-table entries.
  enum OutputGrid {
    kSolid,
    kLiquid,
    kTotal,
    kDaysSnow,
    kSnowAge,
    kSnowRate,
    kRainRate,
    kOutflow,
    kMeltOutflow,
    kFirnMelt,
    kIceMelt,
    kOutputGrids
  };
  // The zone statistics in the order they are created, flushed and finished; what each holds and
  // where the control file names it is its row in schneemodellklasse.cpp.
  enum Statistic {
    kOutflowStatistic,
    kMeltOutflowStatistic,
    kStorageStatistic,
    kDaysStatistic,
    kAgeStatistic,
    kSnowfallStatistic,
    kRainfallStatistic,
    kAlbedoStatistic,
    kFirnStatistic,
    kIceStatistic,
    kGlacierRunoffStatistic,
    kStatistics
  };
  // The step's zone sums beyond the statistics' (which take slots 0..kStatistics-1): the weighted
  // snow-cover outflow of all cells and the firn and ice melt of the glacier cells of each zone,
  // the inputs of the glacier reservoirs.
  static constexpr int kGlacierOutflowSum = kStatistics;
  static constexpr int kGlacierFirnSum = kStatistics + 1;
  static constexpr int kGlacierIceSum = kStatistics + 2;
  static constexpr int kZoneSums = kStatistics + 3;

  using CellClass = SnowCellClass;
  // Where a cell without a snow cover takes its albedo from: the position of its land use and
  // altitude in the day table, kKeptAlbedo for a cell of no land use of the table (it keeps what
  // the grid holds), kLooksItselfUp for a cell that looks itself up (a record or a shift the
  // table does not hold, with the lookup's messages and codes).
  static constexpr std::uint32_t kLooksItselfUp = 0xFFFFFFFF;
  static constexpr std::uint32_t kKeptAlbedo = kLooksItselfUp - 1;

  // What the step keeps of its catchment's cells, per cell by the numbering of catchmentCells,
  // each block with what it was formed from: formed at the first step, anew at the head of a step
  // once one of its grids was written (or its day or the table's layout moved on), and all of it
  // stale again after `kept = KeptCells{}`.
  struct KeptCells {
    // The class of each cell (SnowCellClassOf): from the cells' facts (lake_codes, ice_firn).
    RowFilled<CellClass> classes;
    KeptFrom classesFrom;
    // The altitudes of the cells of each land-use record: from landuse1 and the elevation model.
    std::vector<LanduseDayTable::AltitudeRange> landuseAltitudes;
    KeptFrom altitudesFrom;
    // The land-use albedo of the step's day by record and altitude shift, for those altitudes:
    // the day is its key, landuse1 and the elevation model its grids.
    LanduseDayTable albedoTable;
    KeptFrom albedoTableFrom;
    // Where each cell's bare albedo comes from: from landuse1 and the elevation model, for the
    // table's layout as its key (a position holds while the layout does).
    RowFilled<std::uint32_t> albedoPositions;
    KeptFrom albedoPositionsFrom;
    // The cells the statistics take (all, or the glacier cells) with the statistics' weights, and
    // those the glacier reservoirs take with the base's cell weights, on zoneLayout; the step's
    // partials laid on them, and the slot of the partials each glacier sum takes (its own or its
    // statistic's; -1 without the glacier part): from RelCellArea and ice_firn.
    ZoneCells statisticCells;
    ZoneCells glacierStatisticCells;
    ZoneCells reservoirCells;
    ZoneCells reservoirGlacierCells;
    RowZoneSums zoneSums;  // kZoneSums per zone and row
    std::array<int, kZoneSums - kStatistics> glacierSumSlots{-1, -1, -1};
    KeptFrom zoneCellsFrom;
  };

  schneemodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void FreeMemory() override;
  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  void FreeTracers() override;
  void Step(int hour, int day, int month, int year) override;
  // The output calls Step makes, made on calls: the start-up walk of the names the run writes.
  void StepOutputs(OutputCalls& calls) const;

  // Partition, accumulation and refreezing of one part of a step (weight = its share of the
  // step) on the cell's grids; returns weight x the potential
  // melt of that part, mm.
  float CalcSnowMelt(int row, int column, float temperature, float weight, float& snowShare);
  void FlushStatistics();
  void SetRadiationCorrection(float** factorGrid);
  // The solid snow storage grid when the module is on.
  float** GetSnowStorageGrid();
  // The soil module's per-subbasin runoff (none when it hands none) and its map from subbasin
  // code to index. Glacier runoff goes to the subbasin of the zone's code; a glacier zone whose
  // code is no subbasin there: 59.
  void SetGlacierRunoffTarget(SubbasinRunoff* subbasinRunoff, const zoneindex* subbasinIndex);
  float GetRMF(int day, int month) const;
  float GetAice(int day, int month) const;
  float GetAsnow(int day, int month) const;
  float SatVapPressIce(float temperature) const { return quellix::SatVapPressIce(temperature); }
  void InitLakeModel(const std::string& section);

  // Read access for the application's wiring and for tests.
  bool HasGlacierPart() const { return iceFirn != nullptr; }
  float** OutputGridRows(OutputGrid grid) { return outputs[grid].values.rows(); }
  // Reservoir contents of zone k after the last step, mm per step.
  float IceReservoir(int zone) const { return iceReservoir[static_cast<std::size_t>(zone)]; }
  float FirnReservoir(int zone) const { return firnReservoir[static_cast<std::size_t>(zone)]; }
  float SnowReservoir(int zone) const { return snowReservoir[static_cast<std::size_t>(zone)]; }
  bool IsGlacierSubbasin(int zone) const {
    return zone >= 0 && zone < static_cast<int>(glacierSubbasin.size()) &&
           glacierSubbasin[static_cast<std::size_t>(zone)] != 0;
  }
  const SnowSettings& Settings() const { return settings; }
  const KeptCells& Kept() const { return kept; }
  // Bytes of the arrays of kept indexed by the numbering (the classes and the albedo positions).
  std::size_t KeptBytes() const;

 private:
  // Set-up
  void ReadSnowSection();
  // The grid lines of a part ([snow_model] or [ice_firn]) in the control file's order, each
  // followed by the lines of the statistics that follow it; then the part's statistics created.
  void ReadOutputLines(bool glacierPart);
  void CreateStatistics(bool glacierPart);
  // Whether a statistic belongs to the glacier part (it ends its step after the reservoirs).
  static bool GlacierStatistic(int statistic);
  // The cell values each created statistic takes and the zones of the sums, laid out once.
  void LayOutZoneSums();
  void FindLandUseGrids();
  void FindMeteorologicalGrids();
  void CreateOutputGrids();
  // The largest value state grid `grid` (an output index) can hold when it is read.
  float StateHigh(int grid) const;
  void SetUpGlacier();
  void ReadGlacierSection();
  void FlagGlacierSubbasins();

  // The blocks of kept that are stale formed anew; the one call at the head of a step.
  void TakeKeptCells();
  void TakeCellClasses();
  void TakeLanduseAltitudes();
  void TakeAlbedoTable();
  void TakeAlbedoPositions();
  void TakeZoneCells();
  // The step's day, the key of the day table.
  std::int64_t AlbedoDay() const;
  bool LakesOn() const {
    return lakes.lakeSwitch != 0 && lakes.lakeCodes != nullptr && lakes.ponding != nullptr;
  }

  // Step
  // Zone index of a zone-grid value, -1 without one. Unlike the base's ZoneOf(row, column), a
  // code outside the zone index (or a negative one) is no zone at all, not zone 0: its cells stay
  // out of the statistics and the glacier sums.
  int ZoneOf(float zoneValue) const;
  // Settings and seasonal values of the current step for the cell step.
  SnowStepParameters StepParameters() const;
  SnowCellKind KindOf(int row, int column) const;
  // The grids the cell step reads, a row of zeros for one the module goes without: the wind
  // speed below method 2, the vapour pressure below method 4, the terrain correction unless the
  // radiation melt takes it (methods 3 and 4, when handed over), the global radiation but for
  // glacier method 2 and the ponding without lakes.
  enum InputGrid : std::size_t {
    kTemperatureInput,
    kNightTemperatureInput,
    kPrecipitationInput,
    kWindSpeedInput,
    kVapourPressureInput,
    kTerrainCorrectionInput,
    kGlobalRadiationInput,
    kPondingInput,
    kInputGrids
  };
  // The input grids' rows of one grid row.
  struct InputRow {
    RowsOf<kInputGrids> grids;
    bool terrainCorrected = false;  // the radiation melt takes the terrain correction
  };
  InputRow InputsOfRow(int row) const;
  // The inputs of the cell step; on snow cells the night temperature only in steps with a night
  // part.
  static SnowCellInput CellInput(const InputRow& grids, int column, CellClass cell,
                                 bool dayAndNight);
  // Wind, vapour pressure and radiation factor of a snow cell.
  static void ReadMeltInputs(SnowCellInput& in, const InputRow& grids, int column);
  // Albedo lookups of the land use may throw their codes. Each row sums its cells into its
  // zone partials.
  void CellLoop();
  void AddRowSums(int row);
  // The partials into the statistics and the glacier sums, in row order.
  void AddZoneSums();
  void UpdateGlacierReservoirs();
  void WriteOutputGrids(OutputCalls& calls) const;
  void WriteEndOfRunStorage();

  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;
  SnowSettings settings;
  GlacierSettings glacier;
  SnowMeltParameters meltParameters;
  SnowStepParameters stepParameters;

  // Seasonal coefficients: mean and half amplitude.
  float rmfMean = 0;
  float rmfHalfAmplitude = 0;
  float asnowMean = 0;
  float asnowHalfAmplitude = 0;
  float aiceMean = 0;
  float aiceHalfAmplitude = 0;
  // Of the current step.
  float RMF = 0;
  float Asnow = 0;
  float Aice = 0;

  int layerCount = 1;
  std::vector<float**> landuseGrids;  // 1..layerCount
  float** elevation = nullptr;
  float** albedo = nullptr;
  float** iceFirn = nullptr;
  std::array<float**, kInputGrids> inputGrids{};
  lakegrids lakes;
  std::vector<float**> tracerInputs;  // 1..tracer count
  std::vector<float> noValues;  // a row of zeros for a grid the module goes without
  KeptCells kept;

  // Output grids (file names kept until registered), their rows by OutputGrid, and zone
  // statistics.
  std::array<quellix::OutputGrid, kOutputGrids> outputs;
  std::array<float**, kOutputGrids> outputGrids{};
  std::array<OutputStatistic, kStatistics> statistics;
  // A statistic's cell values: grid of the cell, on glacier cells only where glacierCells.
  struct CellStatistic {
    int slot = 0;
    float** grid = nullptr;
    bool glacierCells = false;
  };
  std::vector<CellStatistic> cellStatistics;  // the statistics that are on and take cell values
  std::array<zonalstatistic*, kStatistics> sumTargets{};  // the same by slot, else null
  // The zones the statistics and the glacier sums take a cell for: the zone grid's alone.
  RowZoneLayout zoneLayout;

  // Glacier reservoirs per zone 1..zoneCount, their inputs of the step (weighted zone sums) and
  // the glacier-subbasin flags 0..zoneCount.
  std::vector<float> iceReservoir;
  std::vector<float> firnReservoir;
  std::vector<float> snowReservoir;
  // The step's glacier sums per zone, in the order of their slots.
  std::array<std::vector<ZoneSum>, kZoneSums - kStatistics> glacierSums;
  // Set up from ice_firn once: a re-read of ice_firn leaves them as they are.
  std::vector<int> glacierSubbasin;

  SubbasinRunoff* runoffTarget = nullptr;
  std::vector<int> runoffColumn;  // per zone: index of its subbasin in the runoff, 0 = none
};

}  // namespace quellix

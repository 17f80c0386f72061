// Set-up of the snow module: [snow_model], the statistics, the input grids, the state grids
// (read or initialised) and the wiring calls of the application.
#include "modules/energy/schneemodellklasse.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <span>

#include "control/multilayer_table.h"
#include "framework/build_stamp.h"
#include "framework/grids/grid_names.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

// Grid-table names of the output grids, in the order of schneemodellklasse::OutputGrid.
constexpr const char* kGridNames[schneemodellklasse::kOutputGrids] = {
    "snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",
    "snow_age",          "snow_rate",          "rain_rate",          "snowcover_outflow",
    "melt_from_snowcover", "melt_from_firn",   "melt_from_ice"};

using Snow = schneemodellklasse;

// The lines of the output grids in the control file, in its order: [snow_model], then
// [ice_firn] (glacier part).
struct GridLine {
  Snow::OutputGrid grid;
  const char* nameLabel;
  const char* codeLabel;
  bool glacierPart;
};
constexpr GridLine kGridLines[] = {
    {Snow::kRainRate, "Name des Regen-Grid fuer ", "Writegrid des Regen-Grid fuer ", false},
    {Snow::kSnowRate, "Name des Schnee-Grid fuer ", "Writegrid des Schnee-Grid fuer ", false},
    {Snow::kDaysSnow, "Name des Schnee-Tage-Grid fuer ", "Writegrid des Schnee-Tage-Grid fuer ",
     false},
    {Snow::kSnowAge, "Name des Schneealter-Grid fuer ", "Writegrid des Schneealter-Grid fuer ",
     false},
    {Snow::kOutflow, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ", false},
    {Snow::kMeltOutflow, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ", false},
    {Snow::kSolid, "Name des SSNOWgrids  fuer ", "Writegrid Ausfluss fuer ", false},
    {Snow::kLiquid, "Name des SLIQgrids   fuer ", "Writegrid Ausfluss fuer ", false},
    {Snow::kTotal, "name of the SSTOgrid for ", "Writegrid snow storage solid and liquid for ",
     false},
    {Snow::kFirnMelt, "name of the firn grid for ", "write code for firn grid for ", true},
    {Snow::kIceMelt, "name of the ice grid for ", "write code for ice grid for ", true},
};

constexpr bool InGlacierPart(Snow::OutputGrid grid) {
  for (const GridLine& line : kGridLines) {
    if (line.grid == grid) return line.glacierPart;
  }
  return false;
}

// What a cell gives a statistic besides an output grid.
constexpr int kAlbedoValue = Snow::kOutputGrids;  // the land-use albedo grid
constexpr int kNoCellValue = -1;                  // a value per zone, set by the reservoirs

// One zone statistic, in the order of schneemodellklasse::Statistic: the text of its header,
// its decimals, the label of its line (file name and code) in the control file and the grid
// whose lines it follows there (its part is that grid's), and what a cell gives it: value of
// the cell, on glacier cells only where glacierCells. The snow storage is S + W as the total
// grid holds it.
struct StatisticRow {
  const char* description;
  int decimals;
  const char* label;
  Snow::OutputGrid after;
  int value;
  bool glacierCells;
};
constexpr StatisticRow kStatisticRows[Snow::kStatistics] = {
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4,
     "Name der Schneeausflussstatistik fuer ", Snow::kOutflow, Snow::kOutflow, false},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4,
     "Name der Schneeausflussstatistik fuer ", Snow::kMeltOutflow, Snow::kMeltOutflow, false},
    {"snow_storage_in_mm___", 3, "Name des Schneespeichergrids fuer ", Snow::kLiquid, Snow::kTotal,
     false},
    {"snow_days____", 3, "Name der Schnee-Tage-Statistik fuer ", Snow::kDaysSnow, Snow::kDaysSnow,
     false},
    {"snow_age____", 3, "Name der Schneealter-Statistik fuer ", Snow::kSnowAge, Snow::kSnowAge,
     false},
    {"p_snow____", 3, "Name der Schneestatistik fuer ", Snow::kSnowRate, Snow::kSnowRate, false},
    {"p_rain____", 3, "Name der Regenstatistik fuer ", Snow::kRainRate, Snow::kRainRate, false},
    {"albedo____", 3, "Albedo-Statistik fuer ", Snow::kSnowAge, kAlbedoValue, false},
    {"glacier_melt_from_firn_areas__", 4, "name of the qfirn-statistic-file for ", Snow::kFirnMelt,
     Snow::kFirnMelt, true},
    {"glacier_melt_from_ice_areas__", 4, "name of the qice-statistic-file for ", Snow::kIceMelt,
     Snow::kIceMelt, true},
    {"glacier_melt_total(firn+ice)__", 4, "name of the qglac-statistic-file for ", Snow::kIceMelt,
     kNoCellValue, true},
};

// The state grids that the storage read flag 1 reads from their files.
constexpr int kStateGrids = schneemodellklasse::kRainRate + 1;

}  // namespace

schneemodellklasse::schneemodellklasse(const ModuleArguments& arguments,
                                       const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  registry = arguments.registry;
  registrySize = arguments.registrySize;
  try {
    PrintBuildStamp(console(), "snowmod");
    elevation = (*gridTable)[GridTable::kElevationIndex].grid_data;
    if (multilayerTable != nullptr && multilayerTable->size() > 1) {
      layerCount = std::max((*multilayerTable)[1].layerCount, 1);
    }
    landuseGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    ReadSnowSection();

    CreateStatistics(false);
    rmfHalfAmplitude = (settings.RMFMAX - settings.RMFMIN) * 0.5f;
    rmfMean = settings.RMFMIN + rmfHalfAmplitude;

    FindLandUseGrids();
    if (FindGrid(grid_names::kIceFirn) != 0) SetUpGlacier();
    FindMeteorologicalGrids();
    CreateOutputGrids();
    noValues = Allocate<float>(static_cast<std::size_t>(ncols) + 1, 1);

    if (settings.T0 > settings.T0R) {
      const std::string rule =
          "-----------------------------------------------------------------------\n";
      const std::string blank =
          "                                                                       \n";
      console() << rule << blank
                << "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
                << "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n"
                << blank << rule;
      settings.T0R = settings.T0;
    }
    meltParameters = SnowMeltParameters{settings.method, settings.T0, settings.C0, settings.C1,
                                        settings.C2, stepsPerDay};
    LayOutZoneSums();
  } catch (...) {
    // No grid-table entry may keep pointing into this object's matrices.
    ReleaseOutputs(outputs);
    throw;
  }
}

void schneemodellklasse::ReadSnowSection() {
  TextReader& file = *controlFile;
  SnowSettings& s = settings;
  ReadValue(file, "%d", &s.method, "Methode fuer ");
  if (s.method < 1) {
    console() << "error: the snow method of " << objectName_ << " must be 1, 2, 3 or 4, not "
              << s.method << "\n";
    throw 17;
  }
  ReadValue(file, "%f", &s.transzone, "transzone fuer ");
  ReadValue(file, "%f", &s.T0R, "T0R fuer ");
  ReadValue(file, "%f", &s.T0, "T0 fuer ");
  ReadValue(file, "%f", &s.CWH, "CWH fuer ");
  ReadValue(file, "%f", &s.CRFR, "CRFR fuer ");
  ReadValue(file, "%f", &s.C0, "C0 fuer ");
  ReadValue(file, "%f", &s.C1, "C1 fuer ");
  ReadValue(file, "%f", &s.C2, "C2 fuer ");
  ReadValue(file, "%f", &s.z0, "z0 fuer ");
  ReadValue(file, "%f", &s.RMFMIN, "RMFMIN fuer ");
  ReadValue(file, "%f", &s.RMFMAX, "RMFMAX fuer ");
  ReadValue(file, "%f", &s.ALBsnow_min, "ALBsnow_min fuer ");
  ReadValue(file, "%f", &s.ALBsnow_max, "ALBsnow_max fuer ");
  const std::string section = "[" + objectName_ + "]";
  RequirePhysical(console(), s.CWH, kNotNegative, "line 7 of " + section, "CWH", 17);
  RequirePhysical(console(), s.ALBsnow_max, kShare, "line 16 of " + section, "ALBsnow_max", 17);
  // Old snow is not brighter than fresh snow: the albedo falls with the age of the cover.
  RequirePhysical(console(), s.ALBsnow_min, PhysicalBound{0, s.ALBsnow_max},
                  "line 15 of " + section, "ALBsnow_min", 17);

  ReadOutputLines(false);
  ReadValue(file, "%d", &s.storageReadFlag, "Einleseparameter fuer Speichergrids fuer ");

  if (!controlFile) {
    console() << "Fehler beim schliessen " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();
}

void schneemodellklasse::ReadOutputLines(bool glacierPart) {
  TextReader& file = *controlFile;
  for (const GridLine& line : kGridLines) {
    if (line.glacierPart != glacierPart) continue;
    ReadValue(file, "%s", &outputs[line.grid].fileName, line.nameLabel);
    ReadValue(file, "%d", &outputs[line.grid].writeCode, line.codeLabel);
    for (int k = 0; k < kStatistics; ++k) {
      if (kStatisticRows[k].after != line.grid) continue;
      ReadValuePair(file, "%s%d", &statistics[k].fileName, &statistics[k].code,
                    kStatisticRows[k].label);
    }
  }
}

bool schneemodellklasse::GlacierStatistic(int statistic) {
  return InGlacierPart(kStatisticRows[statistic].after);
}

void schneemodellklasse::CreateStatistics(bool glacierPart) {
  for (int k = 0; k < kStatistics; ++k) {
    if (GlacierStatistic(k) != glacierPart) continue;
    OutputStatistic& output = statistics[k];
    output.statistic = CreateZoneStatistic(output.zones, output.code, kStatisticRows[k].decimals,
                                           output.fileName, kStatisticRows[k].description,
                                           objectName_, registry, registrySize);
  }
}

// A cell adds to the zone of its code as the statistics and the glacier sums take it: none for
// a code the zone index lacks.
void schneemodellklasse::LayOutZoneSums() {
  zoneLayout.Build(1, nrows, ncols, [&](int row, int column) {
    const rowextent extent = RowExtent(row);
    if (column < extent.first || column > extent.last) return -1;
    const float zoneValue = zoneGrid[row][column];
    return zoneValue == nodata ? -1 : ZoneOf(zoneValue);
  });
  cellStatistics.clear();
  sumTargets.fill(nullptr);
  for (int k = 0; k < kStatistics; ++k) {
    const StatisticRow& row = kStatisticRows[k];
    // A statistic whose output is off takes no sums.
    if (!statistics[k].statistic || !statistics[k].statistic->IsActive() ||
        row.value == kNoCellValue) {
      continue;
    }
    auto grid = [&](int value) {
      if (value < 0) return static_cast<float**>(nullptr);
      return value == kAlbedoValue ? albedo : outputs[value].values.rows();
    };
    cellStatistics.push_back(CellStatistic{k, grid(row.value), row.glacierCells});
    sumTargets[static_cast<std::size_t>(k)] = statistics[k].statistic.get();
  }
  if (HasGlacierPart()) {
    const std::size_t zones = static_cast<std::size_t>(std::max(zoneCount, 0)) + 1;
    for (std::vector<ZoneSum>& sums : glacierSums) sums.assign(zones, ZoneSum{});
  }
}

namespace {

// The statistic of the grid of each glacier sum (outflow, firn melt, ice melt).
constexpr int kGlacierSumStatistics[] = {Snow::kOutflowStatistic, Snow::kFirnStatistic,
                                         Snow::kIceStatistic};
static_assert(std::size(kGlacierSumStatistics) == Snow::kZoneSums - Snow::kStatistics);

// Whether two sums take the same cells of a layout with the same weights, bit for bit: their
// partials are then the same.
bool SameCells(const ZoneCells& a, const ZoneCells& b, const RowZoneLayout& layout) {
  if (a.CellCount() != b.CellCount() || a.RunCount() != b.RunCount() ||
      a.UnitWeights() != b.UnitWeights()) {
    return false;
  }
  for (int row = layout.FirstRow(); row <= layout.LastRow(); ++row) {
    const std::span<const ZoneCells::Run> runsA = a.Runs(row);
    const std::span<const ZoneCells::Run> runsB = b.Runs(row);
    if (runsA.size() != runsB.size()) return false;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < runsA.size(); ++i) {
      if (runsA[i].column != runsB[i].column || runsA[i].cells != runsB[i].cells ||
          runsA[i].slot != runsB[i].slot) {
        return false;
      }
      cells += static_cast<std::size_t>(runsA[i].cells);
    }
    if (!a.UnitWeights() && cells > 0 &&
        std::memcmp(a.Weights(row), b.Weights(row), cells * sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The statistics weight as the first of them does (they share the module's weight grid); a
// glacier cell is one whose kind the cell step takes for ice or firn. A glacier sum whose cells
// and weights are those of the statistic of its grid takes that statistic's partials instead of
// its own.
void schneemodellklasse::TakeZoneCells() {
  KeptCells& k = kept;
  auto every = [](int, int) { return true; };
  auto glacierCell = [&](int row, int column) {
    return KindOf(row, column) != SnowCellKind::kSnow;
  };
  if (!cellStatistics.empty()) {
    const zonalstatistic& weights = *statistics[cellStatistics.front().slot].statistic;
    auto weight = [&](int row, int column) { return weights.CellWeight(row, column); };
    k.statisticCells.Build(zoneLayout, every, weight);
    k.glacierStatisticCells.Build(zoneLayout, glacierCell, weight);
  }
  if (HasGlacierPart()) {
    auto weight = [&](int row, int column) { return CellWeight(row, column); };
    k.reservoirCells.Build(zoneLayout, every, weight);
    k.reservoirGlacierCells.Build(zoneLayout, glacierCell, weight);
  }

  std::vector<const ZoneCells*> cellsOfSum(kZoneSums, nullptr);
  for (const CellStatistic& statistic : cellStatistics) {
    cellsOfSum[static_cast<std::size_t>(statistic.slot)] =
        statistic.glacierCells ? &k.glacierStatisticCells : &k.statisticCells;
  }
  k.glacierSumSlots.fill(-1);
  if (HasGlacierPart()) {
    const ZoneCells* reservoirs[] = {&k.reservoirCells, &k.reservoirGlacierCells,
                                     &k.reservoirGlacierCells};
    for (std::size_t j = 0; j < k.glacierSumSlots.size(); ++j) {
      const int own = kStatistics + static_cast<int>(j);
      const int statistic = kGlacierSumStatistics[j];
      const ZoneCells* statisticCellsOfSum = cellsOfSum[static_cast<std::size_t>(statistic)];
      const bool shared = statisticCellsOfSum != nullptr &&
                          SameCells(*statisticCellsOfSum, *reservoirs[j], zoneLayout);
      k.glacierSumSlots[j] = shared ? statistic : own;
      if (!shared) cellsOfSum[static_cast<std::size_t>(own)] = reservoirs[j];
    }
  }
  k.zoneSums.Lay(zoneLayout, std::move(cellsOfSum));
  k.zoneCellsFrom.Taken(*gridTable, {weightGrid, iceFirn});
}

void schneemodellklasse::FindLandUseGrids() {
  albedo = (*gridTable)[RequireGrid("albedo")].grid_data;
  for (int layer = 1; layer <= layerCount; ++layer) {
    landuseGrids[static_cast<std::size_t>(layer)] =
        (*gridTable)[RequireGrid(Printf("%s%d", "landuse", layer))].grid_data;
  }
}

void schneemodellklasse::FindMeteorologicalGrids() {
  GridTable& table = *gridTable;
  if (settings.method > 3) {
    inputGrids[kVapourPressureInput] = table[RequireGrid("vapor_pressure")].grid_data;
  }
  if (settings.method > 1) inputGrids[kWindSpeedInput] = table[RequireGrid("wind_speed")].grid_data;
  float** temperature =
      table[RequireOneOf3Grids("corr_temperature", "temperature", "temperature")].grid_data;
  inputGrids[kTemperatureInput] = temperature;
  inputGrids[kPrecipitationInput] = table[RequireGrid("precipitation")].grid_data;
  // Long steps melt by night and by day; the night part takes the uncorrected temperature.
  inputGrids[kNightTemperatureInput] =
      timeInterval > 720 ? table[RequireGrid("temperature_night")].grid_data : temperature;
}

void schneemodellklasse::CreateOutputGrids() {
  const int first = FirstFreeEntry(*gridTable, console());
  const int count = HasGlacierPart() ? kOutputGrids : kFirnMelt;
  for (int k = 0; k < count; ++k) {
    quellix::OutputGrid& output = outputs[k];
    if (k < kStateGrids && settings.storageReadFlag == 1) {
      ReadGridFile(output.fileName, output.values, 1, true, true);
      CheckGridRange(output.fileName, output.values.rows(), 0, StateHigh(k));
    } else {
      output.values = matrix(1, nrows, 1, ncols);
      FillOutsideZones(output.values);
    }
    RegisterOutput(output, first + k, kGridNames[k]);
    outputGrids[static_cast<std::size_t>(k)] = output.values.rows();
  }
  for (quellix::OutputGrid& output : outputs) std::string().swap(output.fileName);
}

// What a state grid can hold: storages, the snow age (days) and the rates are not negative and
// below the largest store; the snow days of a step are 1 / steps per day, above 1 for steps
// longer than a day.
float schneemodellklasse::StateHigh(int grid) const {
  if (grid == kDaysSnow) return std::max(1.0f, 1 / stepsPerDay);
  return static_cast<float>(kLargestStore);
}

// Only the radiation melt (methods 3 and 4) takes the terrain correction.
void schneemodellklasse::SetRadiationCorrection(float** factorGrid) {
  if (flowControl != 0 && settings.method > 2) inputGrids[kTerrainCorrectionInput] = factorGrid;
}

float** schneemodellklasse::GetSnowStorageGrid() {
  return flowControl != 0 ? outputs[kSolid].values.rows() : nullptr;
}

void schneemodellklasse::InitLakeModel(const std::string& section) {
  if (!OpenLakeSection(*this, section, lakes)) return;
  if (lakes.lakeSwitch != 0) {
    FindLakeGrids(*this, lakes);
    inputGrids[kPondingInput] = lakes.ponding;
  }
  CloseLakeSection(*this, section);
}

void schneemodellklasse::InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                                     std::vector<statisticsentry>* statisticsRegistry,
                                     int size) {
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(code, count, records, statisticsRegistry, size);
  if (code != 0) throw code;
  tracerInputs.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, nullptr);
  for (int j = 1; j <= count; ++j) {
    const int index = RequireOneOf3Grids(Printf("concflux_tracer_%1d_%s", j, "irrigation"),
                                         Printf("concflux_tracer_%1d_%s", j, "input"),
                                         "concflux_tracer_none");
    tracerInputs[static_cast<std::size_t>(j)] = (*gridTable)[index].grid_data;
  }
}

void schneemodellklasse::FreeTracers() {
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

void schneemodellklasse::FlushStatistics() {
  if (flowControl == 0) return;
  quellix::FlushStatistics(statistics);
  for (tracerstate& state : tracerStates) {
    if (state.statistics) state.statistics->Flush();
  }
}

// The snow evaporation lowers the solid storage after the step has written its grids, so the
// grid written at the end of the run is written again with the storage the last step left: the
// state a later run starts from (storage read flag 1).
void schneemodellklasse::WriteEndOfRunStorage() {
  const int index = outputs[kSolid].index;
  if (index <= 0) return;
  const memorygrid& entry = (*gridTable)[index];
  if (entry.write_timing == 3 && entry.grid_data != nullptr) {
    WriteStateGrid(entry.file_name, entry.grid_data);
  }
}

void schneemodellklasse::FreeMemory() {
  if (flowControl != 0) {
    if (IsReady() != 0) WriteEndOfRunStorage();
    for (OutputStatistic& statistic : statistics) FinishStatistic(statistic);
    ReleaseOutputs(outputs);
    landuseGrids.clear();
    tracerInputs.clear();
    iceReservoir.clear();
    firnReservoir.clear();
    snowReservoir.clear();
    for (std::vector<ZoneSum>& sums : glacierSums) std::vector<ZoneSum>().swap(sums);
    cellStatistics.clear();
    sumTargets.fill(nullptr);
    kept = KeptCells{};
    zoneLayout = RowZoneLayout{};
    glacierSubbasin.clear();
    std::vector<float>().swap(noValues);
    outputGrids.fill(nullptr);
    inputGrids.fill(nullptr);
    runoffColumn.clear();
    runoffTarget = nullptr;
    iceFirn = nullptr;
  }
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

// The evapotranspiration module's grids: the choice of its meteorological and vegetation inputs,
// and its output grids and zone statistics.
#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "control/derived_names.h"
#include "framework/grids/grid_names.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

namespace {

void PrintMissingInput(std::ostream& out, const char* first, const char* second) {
  const char* rule = "-------------------------------------------------------------------\n";
  out << rule << "Fehler!\n"
      << "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
      << first << second << rule;
}

const char* MethodTitle(int method) {
  switch (method) {
    case kPenmanMonteith: return "(Penman/Monteith)_";
    case kHamon: return "(HAMON)_";
    case kWendling: return "(WENDLING)_";
    case kHaude: return "(HAUDE)_";
    default: return "";
  }
}

}  // namespace

void verdunstungsmodellklasse::SelectInputs() {
  const int method = settings.method;
  auto grid = [&](const char* name) { return (*gridTable)[RequireGrid(name)].grid_data; };
  auto has = [&](const char* name) { return FindGrid(name) != 0; };

  if (method == kPenmanMonteith) {
    if (has("air_pressure")) inputMask |= kAirPressureInput;
    if (has(grid_names::kAirHumidity)) inputMask |= kHumidityInput;
    if (has("vapor_pressure")) inputMask |= kVaporPressureInput;
  }
  if (method == kHaude) {
    if (has(grid_names::kAirHumidity14)) inputMask |= kHumidityInput;
    if (has("vapor_pressure_14")) inputMask |= kVaporPressureInput;
  }
  if (method == kPenmanMonteith || method == kWendling) {
    if (has("net_radiation")) {
      inputMask |= kRadiationInput;
      netRadiationFlag = true;
    } else if (has(grid_names::kGlobalRadiation)) {
      inputMask |= kRadiationInput;
    }
    if (has("sunshine_duration")) inputMask |= kSunshineInput;
  }
  if (method != kHamon && method != kHaude &&
      (inputMask & (kRadiationInput | kSunshineInput)) == 0) {
    PrintMissingInput(console(),
                      "Sonnenscheindauer (SSD, in 1/1)  bzw.  Globalstrahlung  (RG, in Wh/m^2).\n",
                      "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n");
    throw 46;
  }
  if ((method == kPenmanMonteith || method == kHaude) &&
      (inputMask & (kHumidityInput | kVaporPressureInput)) == 0) {
    PrintMissingInput(
        console(), "Dampfdruck (e, in mbar) bzw. relative Luftfeuchtigkeit (RLF, in 1/1).\n", "");
    throw 46;
  }

  if (method == kHaude) {
    inputs.temperature = grid("temperature_14");
  } else {
    inputs.temperature = grid(has("corr_temperature") ? "corr_temperature" : "temperature");
  }
  inputMask |= kTemperatureInput;

  if (method == kPenmanMonteith) {
    inputs.elevation = grid(grid_names::kElevationModel);
    inputs.windSpeed = grid("wind_speed");
    if (layerCount > 1) inputs.multilayerCode = grid("landuse");
    // In the order of LayerInput.
    static constexpr const char* kLayerStems[kLayerInputCount] = {
        "landuse",
        "leaf_area_index",
        "root_depth",
        "vegetation_coverage_degree",
        "SurfaceCanopyResistance",
        "SurfaceIntercepResistance",
        "RoughnessLength",
    };
    inputs.layers.assign(static_cast<std::size_t>(layerCount) + 1, {});
    for (int i = 1; i <= layerCount; ++i) {
      const std::string layer = std::to_string(i);
      for (std::size_t k = 0; k < kLayerInputCount; ++k) {
        inputs.layers[static_cast<std::size_t>(i)][k] = grid((kLayerStems[k] + layer).c_str());
      }
    }
    inputs.evaporationResistance = grid("SurfaceEvaporationResistance");
  }
  if (method == kPenmanMonteith || method == kWendling) inputs.albedo = grid("albedo");
  if (method == kPenmanMonteith && timeInterval > 720) {
    // The radiation correction keeps it for an interval above 720 minutes too: without it, an
    // interval that is not the data's step is the likelier slip, told first.
    if (!has("temperature_night")) WarnOnDataStep();
    inputs.nightTemperature = grid("temperature_night");
  } else {
    inputs.nightTemperature = inputs.temperature;
  }

  if (inputMask & kRadiationInput) {
    inputs.radiation = grid(netRadiationFlag ? "net_radiation" : grid_names::kGlobalRadiation);
  }
  if (inputMask & kSunshineInput) inputs.sunshine = grid("sunshine_duration");
  if (inputMask & kVaporPressureInput) {
    inputs.vaporPressure = grid(method == kHaude ? "vapor_pressure_14" : "vapor_pressure");
  }
  if (inputMask & kHumidityInput) {
    inputs.humidity =
        grid(method == kHaude ? grid_names::kAirHumidity14 : grid_names::kAirHumidity);
  }
  if (inputMask & kAirPressureInput) inputs.airPressure = grid("air_pressure");
}

void verdunstungsmodellklasse::CreateOutput(OutputGrid& output, const std::string& fileName,
                                            int writeCode, bool nodataEverywhere) {
  output.values = matrix(1, nrows, 1, ncols);
  output.fileName = fileName;
  output.writeCode = writeCode;
  float** cells = output.values.rows();
  // Every cell of the grid, the catchment's rows and those outside them.
  ForEachCatchmentRow([&](int row) {
    for (int column = 1; column <= ncols; ++column) {
      const bool outside = zoneGrid != nullptr && zoneGrid[row][column] == nodata;
      if (nodataEverywhere || outside) cells[row][column] = nodata;
    }
  });
}

namespace {

using Et = verdunstungsmodellklasse;

// One output of every layer: the grid-table name stem (the layer number appended).
constexpr const char* kLayerGridNames[] = {"pot_transpiration", "real_transpiration",
                                           "potential_InterceptionEvap"};

// One output of the cell: its grid-table name, a fixed grid file (written with code 0) where it
// has no file of its own, and whether the grid starts as nodata everywhere.
struct CellOutputRow {
  const char* name;
  const char* fixedFile;
  bool nodataEverywhere;
};
constexpr CellOutputRow kCellOutputRows[] = {
    {"potential_evaporation", nullptr, false},
    {"real_evaporation", nullptr, false},
    {"snow_evaporation", nullptr, false},
    {"AspectCorrectedGlobalRadiation", "correctedradiation", false},
    {"SSDTemp", "SSDTemp", true},
};

// An output grid: of every layer (a LayerOutput) or of the cell (a CellOutput).
struct GridOf {
  bool perLayer;
  int grid;
  constexpr bool operator==(const GridOf&) const = default;
};

// The grid lines of the section in its order: file name and write code.
struct GridLine {
  GridOf grid;
  const char* nameLabel;
  const char* codeLabel;
};
constexpr GridLine kGridLines[] = {
    {{true, Et::kPotTranspiration}, "Name of the ETP-Grids for ", "Writegrid ETP for "},
    {{true, Et::kRealTranspiration}, "Name of the ETR-Grids for ", "Writegrid ETR for    "},
    {{false, Et::kPotEvaporation}, "Name of the evaporation_potential-grid for ",
     "Writegrid EVAP for    "},
    {{false, Et::kRealEvaporation}, "Name of the evaporation_real grid for ",
     "Writegrid evaporation real for    "},
    {{false, Et::kSnowEvaporation}, "Name of the snow evaporation grid for ",
     "Writegrid snow evaporation for    "},
    {{true, Et::kPotInterception}, "Name of the EIP-Grids for ", "Writegrid EIP for "},
};

// One zone statistic, in the order of verdunstungsmodellklasse::Statistic: the grid it takes
// (of each layer when per layer), the grid lines the control file names it after and the label of
// its line (file name and code), the step whose cell loop sums it, its decimals, its header's
// description (per layer: the stem, the layer number appended, the method's title where
// methodTitle; layer 0's own where given) and whether the header names the module; byPresence:
// layers 1..n only with method 1 (the potential step gives an absent layer 0); writesGrid: its
// grid is written after it ends the step; its places in the flush and the finish order.
struct StatisticRow {
  GridOf grid;
  GridOf after;
  const char* label;
  Et::StatisticStep step;
  int decimals;
  const char* description;
  bool methodTitle;
  const char* totalDescription;
  bool namesModule;
  bool byPresence;
  bool writesGrid;
  int flushRank;
  int finishRank;
};
constexpr StatisticRow kStatisticRows[Et::kStatisticCount] = {
    {{true, Et::kPotTranspiration}, {true, Et::kPotTranspiration}, "Name of ETP-stat.file for ",
     Et::kPotentialStep, 5, "pot_transpiration", true, nullptr, true, true, true, 0, 0},
    {{true, Et::kRealTranspiration}, {true, Et::kRealTranspiration},
     "Name of the ETR-stat.file for ", Et::kRealStep, 5, "real_transpiration", false,
     "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_", true, false, true, 2, 2},
    {{true, Et::kPotInterception}, {true, Et::kPotInterception}, "Name of EIP-stat.file for ",
     Et::kPotentialStep, 5, "potential_InterceptionEvap", false, nullptr, true, true, true, 1, 1},
    {{false, Et::kPotEvaporation}, {false, Et::kPotEvaporation},
     "Name of the evaporation_potential-stat.files for ", Et::kPotentialStep, 5,
     "potential_evaporation", false, nullptr, false, false, true, 2, 1},
    {{false, Et::kRealEvaporation}, {false, Et::kRealEvaporation},
     "Name of the evaporation_real-stat.files for ", Et::kRealStep, 5, "real_evaporation", false,
     nullptr, false, false, true, 1, 2},
    {{false, Et::kSnowEvaporation}, {false, Et::kSnowEvaporation},
     "Name of the snow evaporation-stat.files for ", Et::kSnowEvaporationStep, 5,
     "snow_evaporation", false, nullptr, false, false, true, 3, 3},
    {{false, Et::kCorrectedRadiation}, {true, Et::kPotInterception},
     "Name of the RGEX-stat.file for ", Et::kPotentialStep, 2,
     "nach_Exposition_korrigierte_Globalstrahlung_", false, nullptr, true, false, false, 0, 0},
};

// The statistics of the layers or of the cell by their rank in an order.
template <typename Rank>
std::vector<int> InOrder(bool perLayer, Rank&& rank) {
  std::vector<int> order;
  for (int k = 0; k < Et::kStatisticCount; ++k) {
    if (kStatisticRows[k].grid.perLayer == perLayer) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
  return order;
}

}  // namespace

void verdunstungsmodellklasse::ReadOutputLines() {
  TextReader& file = *controlFile;
  for (const GridLine& line : kGridLines) {
    GridFile& grid = line.grid.perLayer ? settings.layerGridFiles[line.grid.grid]
                                        : settings.cellGridFiles[line.grid.grid];
    ReadValue(file, "%s", &grid.name, line.nameLabel);
    ReadValue(file, "%d", &grid.writeCode, line.codeLabel);
    for (int k = 0; k < kStatisticCount; ++k) {
      if (!(kStatisticRows[k].after == line.grid)) continue;
      StatisticFile& statistic = settings.statisticFiles[k];
      ReadValuePair(file, "%s%d", &statistic.name, &statistic.code, kStatisticRows[k].label);
    }
  }
}

void verdunstungsmodellklasse::CreateStatistics(int layer, bool perLayer) {
  const std::string title = MethodTitle(settings.method);
  const std::string number = std::to_string(layer);
  for (int k = 0; k < kStatisticCount; ++k) {
    const StatisticRow& row = kStatisticRows[k];
    if (row.grid.perLayer != perLayer) continue;
    const StatisticFile& file = settings.statisticFiles[k];
    std::string description = row.description;
    if (perLayer) {
      description += number;
      if (row.methodTitle) description += title;
      if (layer == 0 && row.totalDescription != nullptr) description = row.totalDescription;
    }
    OutputStatistic& output = statistics[static_cast<std::size_t>(layer)][k];
    output.fileName = layer == 0 ? file.name : LayerFileName(file.name, layer);
    output.code = file.code;
    output.statistic =
        CreateZoneStatistic(output.zones, output.code, row.decimals, output.fileName, description,
                            row.namesModule ? objectName_ : std::string(), registry, registrySize);
  }
}

void verdunstungsmodellklasse::RegisterOutputs() {
  static_assert(std::size(kLayerGridNames) == kLayerOutputCount);
  static_assert(std::size(kCellOutputRows) == kCellOutputCount);
  layerOutputs.resize(static_cast<std::size_t>(layerCount) + 1);
  statistics.resize(static_cast<std::size_t>(layerCount) + 1);

  for (int i = 0; i <= layerCount; ++i) {
    auto layerName = [i](const std::string& name) {
      return i == 0 ? name : LayerFileName(name, i);
    };
    const std::string layer = std::to_string(i);
    LayerOutputs& outputs = layerOutputs[i];
    for (int k = 0; k < kLayerOutputCount; ++k) {
      const GridFile& file = settings.layerGridFiles[k];
      const int index = FirstFreeEntry(*gridTable, console());
      CreateOutput(outputs.grids[k], layerName(file.name), file.writeCode, false);
      RegisterOutput(outputs.grids[k], index, kLayerGridNames[k] + layer);
    }
    CreateStatistics(i, true);
  }
  for (int k = 0; k < kCellOutputCount; ++k) {
    const CellOutputRow& row = kCellOutputRows[k];
    const bool fixed = row.fixedFile != nullptr;
    // Only the layer grids are checked beforehand; a full table stops the registration of a
    // single grid itself, with the grid table's own message.
    const int index = gridTable->FirstFree();
    CreateOutput(cellGrids[k], fixed ? row.fixedFile : settings.cellGridFiles[k].name,
                 fixed ? 0 : settings.cellGridFiles[k].writeCode, row.nodataEverywhere);
    RegisterOutput(cellGrids[k], index, row.name);
  }
  CreateStatistics(0, false);
  LayOutZoneSums();
}

void verdunstungsmodellklasse::LayOutZoneSums() {
  BuildZoneLayout(zoneLayout);
  for (StepSums& step : stepSums) step.slots.clear();
  for (int layer = 0; layer <= layerCount; ++layer) {
    for (int k = 0; k < kStatisticCount; ++k) {
      const StatisticRow& row = kStatisticRows[k];
      if (!row.grid.perLayer && layer > 0) continue;
      if (row.byPresence && layer > 0 && settings.method != kPenmanMonteith) continue;
      SumSlot slot;
      slot.statistic = statistics[static_cast<std::size_t>(layer)][k].statistic.get();
      // A statistic whose output is off takes no sums.
      if (!slot.statistic->IsActive()) continue;
      slot.grid = row.grid.perLayer ? layerOutputs[layer].grids[row.grid.grid].values.rows()
                                    : cellGrids[row.grid.grid].values.rows();
      stepSums[row.step].slots.push_back(slot);
    }
  }
}

// Every statistic weights as the first does: they share the module's weight grid. The daily
// sunshine takes the weight grid's values as they stand.
void verdunstungsmodellklasse::TakeZoneCells() {
  const zonalstatistic* weights = nullptr;
  for (const StepSums& step : stepSums) {
    if (weights == nullptr && !step.slots.empty()) weights = step.slots.front().statistic;
  }
  auto every = [](int, int) { return true; };
  if (weights != nullptr) {
    kept.statisticCells.Build(
        zoneLayout, every, [&](int row, int column) { return weights->CellWeight(row, column); });
  }
  kept.sunshineCells.Build(zoneLayout, every, [&](int row, int column) {
    return weightGrid != nullptr ? weightGrid[row][column] : 1.0f;
  });
  for (StepSums& step : stepSums) {
    step.sums.Lay(zoneLayout,
                  std::vector<const ZoneCells*>(step.slots.size(), &kept.statisticCells));
  }
  sunshineSums.Lay(zoneLayout, {&kept.sunshineCells});
  kept.zoneCellsFrom.Taken(*gridTable, {weightGrid});
}

void verdunstungsmodellklasse::BeginStepStatistics(StatisticStep step) {
  for (int layer = 0; layer <= layerCount; ++layer) {
    for (int k = 0; k < kStatisticCount; ++k) {
      const StatisticRow& row = kStatisticRows[k];
      if (row.step != step || (!row.grid.perLayer && layer > 0)) continue;
      statistics[static_cast<std::size_t>(layer)][k].statistic->BeginStep();
    }
  }
}

void verdunstungsmodellklasse::AddRowStatistics(StatisticStep step, int row) {
  StepSums& sums = stepSums[step];
  if (sums.slots.empty()) return;
  sums.sums.StartRow(row);
  sums.sums.AddGridRows(row, sums.slots.size(), [&](std::size_t k) {
    return std::pair<int, const float*>(static_cast<int>(k), sums.slots[k].grid[row]);
  });
}

void verdunstungsmodellklasse::AddStepStatistics(StatisticStep step) {
  const std::vector<SumSlot>& slots = stepSums[step].slots;
  if (slots.empty()) return;
  stepSums[step].sums.AddInRowOrder([&](int zone, int k, const ZoneSum& sum) {
    slots[static_cast<std::size_t>(k)].statistic->AddSums(zone, sum);
  });
}

// visit(layer, k) for the statistics of the part of the step: those of every layer in order,
// then those of the cell.
template <class Visit>
void verdunstungsmodellklasse::ForEachStatisticOf(StatisticStep step, Visit&& visit) const {
  for (int layer = 0; layer <= layerCount; ++layer) {
    for (int k = 0; k < kStatisticCount; ++k) {
      if (kStatisticRows[k].grid.perLayer && kStatisticRows[k].step == step) visit(layer, k);
    }
  }
  for (int k = 0; k < kStatisticCount; ++k) {
    if (!kStatisticRows[k].grid.perLayer && kStatisticRows[k].step == step) visit(0, k);
  }
}

int verdunstungsmodellklasse::StatisticGridIndex(int layer, int k) const {
  const StatisticRow& row = kStatisticRows[k];
  if (!row.writesGrid) return 0;
  return row.grid.perLayer ? layerOutputs[layer].grids[row.grid.grid].index
                           : cellGrids[row.grid.grid].index;
}

// Each statistic followed by its grid.
void verdunstungsmodellklasse::EndStepStatistics(StatisticStep step) {
  const StepDate& d = currentDate;
  ForEachStatisticOf(step, [&](int layer, int k) {
    statistics[static_cast<std::size_t>(layer)][k].statistic->EndStep(d.year, d.month, d.day,
                                                                       d.hour);
    if (kStatisticRows[k].writesGrid) WriteStatisticGrids(StatisticGridIndex(layer, k));
  });
}

bool verdunstungsmodellklasse::TakesPart(StatisticStep step) const {
  return flowControl != 0 && (step != kSnowEvaporationStep || snowStorage != nullptr);
}

void verdunstungsmodellklasse::StepGridOutputs(OutputCalls& calls, StatisticStep step) const {
  if (!TakesPart(step)) return;
  ForEachStatisticOf(step, [&](int layer, int k) {
    if (kStatisticRows[k].writesGrid) calls.WriteStatisticGrids(StatisticGridIndex(layer, k));
  });
}

// Each flush names its file on the console: the layers' statistics first, layer by layer, then
// the cell's, each by its flush rank.
void verdunstungsmodellklasse::FlushStatistics() {
  if (flowControl == 0) return;
  static const std::vector<int> kLayerOrder =
      InOrder(true, [](int k) { return kStatisticRows[k].flushRank; });
  static const std::vector<int> kCellOrder =
      InOrder(false, [](int k) { return kStatisticRows[k].flushRank; });
  for (auto& layer : statistics) {
    for (const int k : kLayerOrder) quellix::FlushStatistics({&layer[k], 1});
  }
  for (const int k : kCellOrder) quellix::FlushStatistics({&statistics[0][k], 1});
}

// The cell's statistics first, then the layers', each by its finish rank.
void verdunstungsmodellklasse::FinishStatistics() {
  static const std::vector<int> kLayerOrder =
      InOrder(true, [](int k) { return kStatisticRows[k].finishRank; });
  static const std::vector<int> kCellOrder =
      InOrder(false, [](int k) { return kStatisticRows[k].finishRank; });
  if (statistics.empty()) return;
  for (const int k : kCellOrder) FinishStatistic(statistics[0][k]);
  for (auto& layer : statistics) {
    for (const int k : kLayerOrder) FinishStatistic(layer[k]);
  }
  statistics.clear();
}

}  // namespace quellix

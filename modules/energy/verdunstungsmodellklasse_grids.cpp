// The evapotranspiration module's grids: the choice of its meteorological and vegetation inputs,
// and its output grids and zone statistics.
#include <array>
#include <iterator>
#include <ostream>
#include <string>

#include "control/derived_names.h"
#include "framework/grid_names.h"
#include "framework/parallel.h"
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
    if (has("air_humidity")) inputMask |= kHumidityInput;
    if (has("vapor_pressure")) inputMask |= kVaporPressureInput;
  }
  if (method == kHaude) {
    if (has("air_humidity_14")) inputMask |= kHumidityInput;
    if (has("vapor_pressure_14")) inputMask |= kVaporPressureInput;
  }
  if (method == kPenmanMonteith || method == kWendling) {
    if (has("net_radiation")) {
      inputMask |= kRadiationInput;
      netRadiationFlag = true;
    } else if (has("global_radiation")) {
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
    const std::size_t layers = static_cast<std::size_t>(layerCount) + 1;
    for (std::vector<float**>* family :
         {&inputs.landuse, &inputs.leafAreaIndex, &inputs.rootDepth, &inputs.cover,
          &inputs.canopyResistance, &inputs.interceptionResistance, &inputs.roughnessLength}) {
      family->assign(layers, nullptr);
    }
    for (int i = 1; i <= layerCount; ++i) {
      const std::string layer = std::to_string(i);
      auto layerGrid = [&](const char* stem) { return grid((stem + layer).c_str()); };
      inputs.landuse[i] = layerGrid("landuse");
      inputs.leafAreaIndex[i] = layerGrid("leaf_area_index");
      inputs.rootDepth[i] = layerGrid("root_depth");
      inputs.cover[i] = layerGrid("vegetation_coverage_degree");
      inputs.canopyResistance[i] = layerGrid("SurfaceCanopyResistance");
      inputs.interceptionResistance[i] = layerGrid("SurfaceIntercepResistance");
      inputs.roughnessLength[i] = layerGrid("RoughnessLength");
    }
    inputs.evaporationResistance = grid("SurfaceEvaporationResistance");
  }
  if (method == kPenmanMonteith || method == kWendling) inputs.albedo = grid("albedo");
  if (method == kPenmanMonteith && timeInterval > 720) {
    inputs.nightTemperature = grid("temperature_night");
  } else {
    inputs.nightTemperature = inputs.temperature;
  }

  if (inputMask & kRadiationInput) {
    inputs.radiation = grid(netRadiationFlag ? "net_radiation" : "global_radiation");
  }
  if (inputMask & kSunshineInput) inputs.sunshine = grid("sunshine_duration");
  if (inputMask & kVaporPressureInput) {
    inputs.vaporPressure = grid(method == kHaude ? "vapor_pressure_14" : "vapor_pressure");
  }
  if (inputMask & kHumidityInput) {
    inputs.humidity = grid(method == kHaude ? "air_humidity_14" : "air_humidity");
  }
  if (inputMask & kAirPressureInput) inputs.airPressure = grid("air_pressure");
}

void verdunstungsmodellklasse::CreateOutput(OutputGrid& output, const std::string& fileName,
                                            int writeCode, bool nodataEverywhere) {
  output.values = matrix(1, nrows, 1, ncols);
  output.fileName = fileName;
  output.writeCode = writeCode;
  float** cells = output.values.rows();
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    for (int column = 1; column <= ncols; ++column) {
      const bool outside = zoneGrid != nullptr && zoneGrid[row][column] == nodata;
      if (nodataEverywhere || outside) cells[row][column] = nodata;
    }
  }
}

void verdunstungsmodellklasse::OpenStatistic(OutputStatistic& s, const std::string& fileName,
                                             int code, int decimals, const std::string& description,
                                             const std::string& module) {
  s.fileName = fileName;
  s.code = code;
  s.statistic =
      CreateZoneStatistic(s.zones, code, decimals, fileName, description, module, registry,
                          registrySize);
}

namespace {

// One output of every layer: the grid-table name stem (the layer number appended), the files
// read for it, the statistic's description stem (for layer 0 the total's own where given) and
// whether the method's title follows it.
struct LayerOutputRow {
  const char* name;
  int decimals;
  const char* totalDescription;
  bool methodTitle;
};
constexpr LayerOutputRow kLayerOutputRows[] = {
    {"pot_transpiration", 5, nullptr, true},
    {"real_transpiration", 5, "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_",
     false},
    {"potential_InterceptionEvap", 5, nullptr, false},
};

// One output of the cell: its grid-table name, a fixed grid file (written with code 0) where it
// has no file of its own, its statistic (none without a description), whether the statistic
// names the module, and whether the grid starts as nodata everywhere.
struct CellOutputRow {
  const char* name;
  const char* fixedFile;
  int decimals;
  const char* description;
  bool namesModule;
  bool nodataEverywhere;
};
constexpr CellOutputRow kCellOutputRows[] = {
    {"potential_evaporation", nullptr, 5, "potential_evaporation", false, false},
    {"real_evaporation", nullptr, 5, "real_evaporation", false, false},
    {"snow_evaporation", nullptr, 5, "snow_evaporation", false, false},
    {"AspectCorrectedGlobalRadiation", "correctedradiation", 2,
     "nach_Exposition_korrigierte_Globalstrahlung_", true, false},
    {"SSDTemp", "SSDTemp", 0, nullptr, false, true},
};

}  // namespace

// The files read for each output, in the order of the enums.
std::array<const verdunstungsmodellklasse::OutputFiles*,
           verdunstungsmodellklasse::kLayerOutputCount>
verdunstungsmodellklasse::LayerFiles() const {
  return {&settings.transpiration, &settings.realTranspiration, &settings.interception};
}

std::array<const verdunstungsmodellklasse::OutputFiles*, verdunstungsmodellklasse::kCellOutputCount>
verdunstungsmodellklasse::CellFiles() const {
  return {&settings.evaporation, &settings.realEvaporation, &settings.snowEvaporation,
          &settings.correctedRadiation, nullptr};
}

void verdunstungsmodellklasse::RegisterOutputs() {
  static_assert(std::size(kLayerOutputRows) == kLayerOutputCount);
  static_assert(std::size(kCellOutputRows) == kCellOutputCount);
  layerOutputs.resize(static_cast<std::size_t>(layerCount) + 1);
  const std::string title = MethodTitle(settings.method);
  const std::string module = objectName_;
  const auto layerFiles = LayerFiles();
  const auto cellFiles = CellFiles();

  for (int i = 0; i <= layerCount; ++i) {
    auto layerName = [i](const std::string& name) {
      return i == 0 ? name : LayerFileName(name, i);
    };
    const std::string layer = std::to_string(i);
    LayerOutputs& outputs = layerOutputs[i];
    for (int k = 0; k < kLayerOutputCount; ++k) {
      const OutputFiles& files = *layerFiles[k];
      const int index = FirstFreeEntry(*gridTable, console());
      CreateOutput(outputs.grids[k], layerName(files.gridFile), files.writeCode, false);
      RegisterOutput(outputs.grids[k], index, kLayerOutputRows[k].name + layer);
    }
    for (int k = 0; k < kLayerOutputCount; ++k) {
      const OutputFiles& files = *layerFiles[k];
      const LayerOutputRow& row = kLayerOutputRows[k];
      std::string description = row.name + layer;
      if (row.methodTitle) description += title;
      if (i == 0 && row.totalDescription != nullptr) description = row.totalDescription;
      OpenStatistic(outputs.statistics[k], layerName(files.statisticsFile), files.statisticsCode,
                    row.decimals, description, module);
    }
  }
  for (int k = 0; k < kCellOutputCount; ++k) {
    const CellOutputRow& row = kCellOutputRows[k];
    const bool fixed = row.fixedFile != nullptr;
    CreateOutput(cellGrids[k], fixed ? row.fixedFile : cellFiles[k]->gridFile,
                 fixed ? 0 : cellFiles[k]->writeCode, row.nodataEverywhere);
    // These entries take the first free one unchecked, as they always have.
    RegisterOutput(cellGrids[k], gridTable->FirstFree(), row.name);
  }
  for (int k = 0; k < kCellOutputCount; ++k) {
    const CellOutputRow& row = kCellOutputRows[k];
    if (row.description == nullptr) continue;
    OpenStatistic(cellStatistics[k], cellFiles[k]->statisticsFile, cellFiles[k]->statisticsCode,
                  row.decimals, row.description, row.namesModule ? module : std::string());
  }
}

}  // namespace quellix

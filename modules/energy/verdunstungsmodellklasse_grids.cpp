// The evapotranspiration module's grids: the choice of its meteorological and vegetation inputs,
// and its output grids and zone statistics.
#include <ostream>
#include <string>

#include "control/derived_names.h"
#include "framework/grid_names.h"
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

void verdunstungsmodellklasse::RegisterOutput(OutputGrid& output, const std::string& fileName,
                                              int writeCode, const std::string& name,
                                              bool nodataEverywhere) {
  output.grid = matrix(1, nrows, 1, ncols);
  float** cells = output.grid.rows();
  for (int row = 1; row <= nrows; ++row) {
    for (int column = 1; column <= ncols; ++column) {
      const bool outside = zoneGrid != nullptr && zoneGrid[row][column] == nodata;
      if (nodataEverywhere || outside) cells[row][column] = nodata;
    }
  }
  const int index = gridTable->FirstFree();
  RegisterGrid(index, fileName, cells, nullptr, 1, name, writeCode);
  output.index = index;
}

void verdunstungsmodellklasse::ReleaseOutput(OutputGrid& output) {
  if (output.index > 0) ReleaseGrid(output.index);
  output.index = 0;
  FreeMatrix(output.grid);
}

void verdunstungsmodellklasse::OpenStatistic(ZoneStatistic& s, const std::string& fileName,
                                             int code, int decimals, const std::string& description,
                                             const std::string& module) {
  s.fileName = fileName;
  s.code = code;
  s.statistic =
      CreateZoneStatistic(s.zones, code, decimals, fileName, description, module, registry,
                          registrySize);
}

void verdunstungsmodellklasse::RegisterOutputs() {
  const Settings& s = settings;
  const std::size_t layers = static_cast<std::size_t>(layerCount) + 1;
  potTranspiration.resize(layers);
  realTranspiration.resize(layers);
  potInterception.resize(layers);
  transpirationStatistics.resize(layers);
  realTranspirationStatistics.resize(layers);
  interceptionStatistics.resize(layers);
  const std::string title = MethodTitle(s.method);
  const std::string module = objectName_;

  for (int i = 0; i <= layerCount; ++i) {
    auto layerName = [i](const std::string& name) {
      return i == 0 ? name : LayerFileName(name, i);
    };
    const std::string layer = std::to_string(i);
    for (int grid = 0; grid < 3; ++grid) {
      FirstFreeEntry(*gridTable, console());
      if (grid == 0) {
        RegisterOutput(potTranspiration[i], layerName(s.transpiration.gridFile),
                       s.transpiration.writeCode, "pot_transpiration" + layer, false);
      } else if (grid == 1) {
        RegisterOutput(realTranspiration[i], layerName(s.realTranspiration.gridFile),
                       s.realTranspiration.writeCode, "real_transpiration" + layer, false);
      } else {
        RegisterOutput(potInterception[i], layerName(s.interception.gridFile),
                       s.interception.writeCode, "potential_InterceptionEvap" + layer, false);
      }
    }
    OpenStatistic(transpirationStatistics[i], layerName(s.transpiration.statisticsFile),
                  s.transpiration.statisticsCode, 5, "pot_transpiration" + layer + title, module);
    OpenStatistic(realTranspirationStatistics[i], layerName(s.realTranspiration.statisticsFile),
                  s.realTranspiration.statisticsCode, 5,
                  i == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                         : "real_transpiration" + layer,
                  module);
    OpenStatistic(interceptionStatistics[i], layerName(s.interception.statisticsFile),
                  s.interception.statisticsCode, 5, "potential_InterceptionEvap" + layer, module);
  }
  RegisterOutput(potEvaporation, s.evaporation.gridFile, s.evaporation.writeCode,
                 "potential_evaporation", false);
  RegisterOutput(realEvaporation, s.realEvaporation.gridFile, s.realEvaporation.writeCode,
                 "real_evaporation", false);
  RegisterOutput(snowEvaporation, s.snowEvaporation.gridFile, s.snowEvaporation.writeCode,
                 "snow_evaporation", false);
  RegisterOutput(correctedRadiation, "correctedradiation", 0, "AspectCorrectedGlobalRadiation",
                 false);
  RegisterOutput(sunshineOfStep, "SSDTemp", 0, "SSDTemp", true);
  OpenStatistic(evaporationStatistic, s.evaporation.statisticsFile, s.evaporation.statisticsCode, 5,
                "potential_evaporation", "");
  OpenStatistic(realEvaporationStatistic, s.realEvaporation.statisticsFile,
                s.realEvaporation.statisticsCode, 5, "real_evaporation", "");
  OpenStatistic(snowEvaporationStatistic, s.snowEvaporation.statisticsFile,
                s.snowEvaporation.statisticsCode, 5, "snow_evaporation", "");
  OpenStatistic(radiationStatistic, s.correctedRadiation.statisticsFile,
                s.correctedRadiation.statisticsCode, 2,
                "nach_Exposition_korrigierte_Globalstrahlung_", module);
}

}  // namespace quellix

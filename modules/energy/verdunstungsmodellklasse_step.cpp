// The potential evapotranspiration step: per cell the radiation relations, the day/night split
// of daily temperatures, and Penman-Monteith per vegetation layer (method 1) or one of the
// empirical formulas (methods 2 to 4); each row adds its cells to its zone partials, which are
// added in row order afterwards, then the grid output. Method 1 gathers a cell and its layers,
// calls the pure functions of layer_stack.h and writes the results back once.
#include <algorithm>
#include <cmath>

#include "control/multilayer_table.h"
#include "framework/parallel.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/layer_stack.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

void verdunstungsmodellklasse::TemperatureAmplitudeOfDay(StepValues& values) const {
  const int day = currentDate.day;
  const int month = currentDate.month;
  const float* amplitude = settings.temperatureAmplitude;
  DailyAmplitude& a = values.amplitude;
  if (day <= 15) {
    a.dayAmplitude = static_cast<float>(
        LinearInterpolate(-15.5, amplitude[month - 1], 15, amplitude[month], day));
  } else {
    a.dayAmplitude = static_cast<float>(LinearInterpolate(
        16, amplitude[month], daysPerMonth[month] + 15, amplitude[month + 1], day));
  }
  a.dayShareShift =
      static_cast<float>(settings.dayShareVariation * std::cos(2 * pi * dayOfYear / 365));
  a.heightScale = settings.amplitudeHeightScale;
  a.dayShareOfAmplitude = settings.dayShareOfAmplitude;
  a.nightShareOfAmplitude = settings.nightShareOfAmplitude;
}

void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  currentDate = StepDate{static_cast<int>(hour + timeShift), day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
  dayOfYear = static_cast<float>(day);
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += static_cast<float>(daysPerMonth[m]);

  BeginStepStatistics(kPotentialStep);

  DaylightFraction();
  StepValues values;
  const int method = settings.method;
  if (method == kHamon || method == kHaude) {
    nightFlag = 1;
    values.radiation.night = true;
  } else {
    PrepareStepRadiation(values);
  }
  if (timeInterval < 720) UpdateSunshineDays();
  if (method == kPenmanMonteith && timeInterval > 720) TemperatureAmplitudeOfDay(values);
  values.dayShare = daylightShare;
  values.nightShare = nightShare;
  values.longwaveFactor = longwaveFactor;

#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    // The layers of the cell in hand, one set per thread and step.
    LayerScratch scratch;
    if (method == kPenmanMonteith) {
      scratch.layers.resize(static_cast<std::size_t>(layerCount));
      scratch.results.resize(static_cast<std::size_t>(layerCount));
    }
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      ComputeRow(row, values, scratch);
      AddRowStatistics(kPotentialStep, row);
      AddRowSunshine(row);
    }
  }

  AddStepStatistics(kPotentialStep);
  AddDailySunshine();
  currentDate.hour = hour;
  EndStepStatistics(kPotentialStep);
}

bool verdunstungsmodellklasse::LakeCell(int row, int column) const {
  return lakes.lakeSwitch != 0 && lakes.lakeCodes[row][column] > 0 &&
         lakes.ponding[row][column] > 0;
}

void verdunstungsmodellklasse::ComputeRow(int row, const StepValues& values,
                                          LayerScratch& scratch) {
  const rowextent extent = RowExtent(row);
  const int method = settings.method;
  for (int column = extent.first; column <= extent.last; ++column) {
    if (zoneGrid[row][column] == nodata) {
      for (int k = 0; k <= layerCount; ++k) {
        layerOutputs[k].grids[kPotTranspiration].values[row][column] = nodata;
        layerOutputs[k].grids[kPotInterception].values[row][column] = nodata;
      }
      continue;
    }
    const StepRadiation& step = values.radiation;
    float* radiationCell = inputs.radiation != nullptr ? &inputs.radiation[row][column] : nullptr;
    const float radiation = radiationCell != nullptr ? *radiationCell : 0;
    const float sunshine = inputs.sunshine != nullptr ? inputs.sunshine[row][column] : 0;
    const float* factor =
        radiationCorrection != nullptr ? &radiationCorrection[row][column] : nullptr;
    double nightSunshine = 0;
    if (step.night) {
      const int zone = ZoneOf(row, column);
      if (zone >= 1 && zone < static_cast<int>(sunshineDays.size())) {
        nightSunshine = sunshineDays[static_cast<std::size_t>(zone)].mean;
      }
    }
    const CellRadiation cell = RelateRadiation(step, radiation, sunshine, factor, nightSunshine);
    if (cell.overwriteInput) *radiationCell = cell.correctedInput;
    cellGrids[kCorrectedRadiation].values[row][column] = cell.corrected;
    cellGrids[kSunshineOfStep].values[row][column] =
        cell.sunshineKnown ? static_cast<float>(cell.sunshine) : nodata;
    double netShortwave = 0;
    if (!step.night) {
      const float albedo = LakeCell(row, column) ? albedoOpenWater : inputs.albedo[row][column];
      netShortwave = cell.corrected * (1.0 - albedo);
    }

    cellGrids[kPotEvaporation].values[row][column] = 0;
    cellGrids[kRealEvaporation].values[row][column] = 0;
    cellGrids[kSnowEvaporation].values[row][column] = 0;
    if (method == kPenmanMonteith) {
      ComputeLayers(row, column, values, netShortwave, cell.sunshine, cell.ratio, scratch);
      continue;
    }
    float g = EmpiricalEvapotranspiration(row, column, values);
    if (g < 0) g = 0;
    layerOutputs[0].grids[kPotTranspiration].values[row][column] = g;
    layerOutputs[0].grids[kPotInterception].values[row][column] = g;
    layerOutputs[0].grids[kRealTranspiration].values[row][column] = 0;
    layerOutputs[1].grids[kPotTranspiration].values[row][column] = g;
    layerOutputs[1].grids[kPotInterception].values[row][column] = g;
  }
}

float verdunstungsmodellklasse::EmpiricalEvapotranspiration(int row, int column,
                                                            const StepValues& values) const {
  const int month = currentDate.month;
  const float temperature = inputs.temperature[row][column];
  switch (settings.method) {
    case kHamon: {
      const double factor =
          MonthlyFactorOfDay(settings.hamonFactor, currentDate.day, month, daysPerMonth[month]);
      return static_cast<float>(HamonEvapotranspiration(factor, values.dayShare, temperature));
    }
    case kWendling: {
      const float albedo = LakeCell(row, column) ? albedoOpenWater : inputs.albedo[row][column];
      return static_cast<float>(
          WendlingEvapotranspiration(cellGrids[kCorrectedRadiation].values[row][column], albedo,
                                     settings.coastFactor, temperature));
    }
    case kHaude: {
      const bool humidity = inputs.humidity != nullptr;
      return static_cast<float>(
          HaudeEvapotranspiration(settings.haudeFactor[month], temperature, humidity,
                                  humidity ? inputs.humidity[row][column] : 0,
                                  humidity ? 0 : inputs.vaporPressure[row][column]));
    }
    default: return 0;
  }
}

void verdunstungsmodellklasse::ComputeLayers(int row, int column, const StepValues& values,
                                             double netShortwave, double sunshine, float ratio,
                                             LayerScratch& scratch) {
  float& temperature = inputs.temperature[row][column];
  float& nightTemperature = inputs.nightTemperature[row][column];
  CellAir air;
  air.elevation = inputs.elevation[row][column];
  if (timeInterval > 720) {
    // Daily steps have a night temperature grid of their own (the set-up requires it).
    const PartTemperatures split = SplitDailyTemperature(temperature, nightTemperature, ratio,
                                                         air.elevation, values.amplitude);
    // In place: the snow step and the real evapotranspiration read the day and night split.
    temperature = split.day, nightTemperature = split.night;
  }
  air.pressureGiven = inputs.airPressure != nullptr;
  if (air.pressureGiven) air.pressure = inputs.airPressure[row][column];
  air.vaporPressureGiven = inputs.vaporPressure != nullptr;
  if (air.vaporPressureGiven) {
    air.vaporPressure = inputs.vaporPressure[row][column];
  } else {
    air.humidity = inputs.humidity[row][column];
  }
  air.windSpeed = inputs.windSpeed[row][column];

  StackCell cell;
  cell.intervalMinutes = timeInterval;
  if (layerCount > 1) {
    const auto type = static_cast<std::size_t>(inputs.multilayerCode[row][column]);
    if (type >= 1 && type < multilayerTable->size()) {
      cell.extinction = (*multilayerTable)[type].k_extinct;
      cell.leafAreaScale = (*multilayerTable)[type].LAI_scale;
    }
  }
  // A part left out of the stack keeps share 0.
  if (values.nightShare >= kShareOfAPart) {
    cell.night = AirOfPart(air, nightTemperature, values.nightShare, false);
  }
  if (values.dayShare >= kShareOfAPart) {
    cell.day = AirOfPart(air, temperature, values.dayShare, true);
  }
  cell.radiation.netRadiationGiven = netRadiationFlag;
  cell.radiation.netRadiation = netRadiationFlag ? inputs.radiation[row][column] : 0;
  cell.radiation.netShortwave = netShortwave;
  cell.radiation.relativeSunshine = sunshine;
  cell.radiation.diffuseShare = settings.cg[0];
  cell.radiation.longwaveFactor = values.longwaveFactor;
  cell.lake = LakeCell(row, column);
  cell.lakeCover = lakeVegetationCover;
  cell.lakeLeafAreaIndex = lakeLeafAreaIndex;
  cell.lakeCanopyResistance = lakeCanopyResistance;
  cell.lakeRoughnessLength = z0OpenWater;

  for (int k = 1; k <= layerCount; ++k) {
    StackLayer& layer = scratch.layers[static_cast<std::size_t>(k - 1)];
    layer.present = inputs.landuse[k][row][column] > nodata;
    if (!layer.present) continue;
    layer.surface.cover = inputs.cover[k][row][column];
    layer.surface.leafAreaIndex = inputs.leafAreaIndex[k][row][column];
    layer.surface.canopyResistance = inputs.canopyResistance[k][row][column];
    layer.surface.roughnessLength = inputs.roughnessLength[k][row][column];
    layer.surface.interceptionResistance = inputs.interceptionResistance[k][row][column];
    layer.surface.evaporationResistance = inputs.evaporationResistance[row][column];
  }
  const StackTotals totals = LayerStack(cell, scratch.layers, scratch.results);

  layerOutputs[0].grids[kPotTranspiration].values[row][column] = totals.transpiration;
  layerOutputs[0].grids[kPotInterception].values[row][column] = totals.interception;
  cellGrids[kPotEvaporation].values[row][column] = totals.soil;
  layerOutputs[0].grids[kRealTranspiration].values[row][column] = 0;
  for (int k = 1; k <= layerCount; ++k) {
    const StackLayerResult& result = scratch.results[static_cast<std::size_t>(k - 1)];
    layerOutputs[k].grids[kPotTranspiration].values[row][column] = result.transpiration;
    layerOutputs[k].grids[kPotInterception].values[row][column] = result.interception;
    if (scratch.layers[static_cast<std::size_t>(k - 1)].present) {
      layerOutputs[k].grids[kRealTranspiration].values[row][column] = 0;
    }
  }
}

}  // namespace quellix

// The potential evapotranspiration step: per cell the radiation relations, the day/night split
// of daily temperatures, and Penman-Monteith per vegetation layer (method 1) or one of the
// empirical formulas (methods 2 to 4); each row adds its cells to its zone partials, which are
// added in row order afterwards, then the grid output. Method 1 gathers a cell's air and
// radiation, calls the pure functions of layer_stack.h on the canopy its layers keep and writes
// the results back once. What a cell keeps from its vegetation, land-use, lake, glacier and zone
// grids is built here as well, at the first step after the grid table's grids were rewritten.
#include <algorithm>
#include <cmath>

#include "control/grid_codes.h"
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

void verdunstungsmodellklasse::KeepCells() {
  const auto layers = static_cast<std::size_t>(layerCount);
  const bool first = !kept.built;
  if (first) {
    kept.rowStart.assign(static_cast<std::size_t>(nrows) + 2, 0);
    std::size_t cells = 0;
    for (int row = 1; row <= nrows; ++row) {
      kept.rowStart[static_cast<std::size_t>(row)] = cells;
      const rowextent extent = RowExtent(row);
      if (extent.last >= extent.first) {
        cells += static_cast<std::size_t>(extent.last - extent.first + 1);
      }
    }
    kept.rowStart[static_cast<std::size_t>(nrows) + 1] = cells;
    kept.kinds.assign(cells, CellKinds{});
    kept.layers.assign(cells * layers, LayerCanopy{});
    if (settings.method == kPenmanMonteith && lakes.lakeSwitch != 0) {
      kept.openWater.assign(cells, LayerCanopy{});
    }
    kept.kindSources.Watch(gridTable, {zoneGrid, lakes.lakeCodes, iceFirn, inputs.elevation});
    kept.built = true;
  }
  // A re-read is a rewrite too: new kinds always come with a new canopy.
  const bool kinds = kept.kindSources.Reread() || first;
  const std::uint64_t rewrites = gridTable->Rewrites();
  if (!first && !kinds && kept.rewrites == rewrites) return;
  kept.rewrites = rewrites;

#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    CanopyScratch scratch;
    if (settings.method == kPenmanMonteith) {
      scratch.layers.resize(layers);
      scratch.rows.resize(layers);
    }
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      if (kinds) KeepKindsRow(row);
      KeepCanopyRow(row, scratch);
    }
  }
}

void verdunstungsmodellklasse::KeepKindsRow(int row) {
  const rowextent extent = RowExtent(row);
  const bool dailyPenmanMonteith = settings.method == kPenmanMonteith && timeInterval > 720;
  for (int column = extent.first; column <= extent.last; ++column) {
    CellKinds& cell = kept.kinds[kept.Cell(row, column, extent.first)];
    cell = CellKinds{};
    if (zoneGrid[row][column] == nodata) continue;
    cell.inside = true;
    cell.zone = ZoneOf(row, column);
    cell.lake = lakes.lakeSwitch != 0 && lakes.lakeCodes[row][column] > 0;
    cell.glacier = iceFirn != nullptr && IsGlacierCell(iceFirn[row][column]);
    if (dailyPenmanMonteith) {
      cell.amplitudeDecay =
          AmplitudeDecay(inputs.elevation[row][column], settings.amplitudeHeightScale);
    }
  }
}

void verdunstungsmodellklasse::KeepCanopyRow(int row, CanopyScratch& scratch) {
  const rowextent extent = RowExtent(row);
  const auto n = static_cast<std::size_t>(layerCount);
  const bool penmanMonteith = settings.method == kPenmanMonteith;
  std::vector<StackLayer>& layers = scratch.layers;
  LayerRows* layerRows = scratch.rows.data();
  const float* codeRow = nullptr;
  const float* evaporationResistanceRow = nullptr;
  if (penmanMonteith) {
    for (std::size_t k = 1; k <= n; ++k) {
      LayerRows& rows = layerRows[k - 1];
      rows.landuse = inputs.landuse[k][row];
      rows.cover = inputs.cover[k][row];
      rows.leafAreaIndex = inputs.leafAreaIndex[k][row];
      rows.canopyResistance = inputs.canopyResistance[k][row];
      rows.roughnessLength = inputs.roughnessLength[k][row];
      rows.interceptionResistance = inputs.interceptionResistance[k][row];
    }
    if (layerCount > 1) codeRow = inputs.multilayerCode[row];
    evaporationResistanceRow = inputs.evaporationResistance[row];
  }
  CanopyConstants constants;
  constants.lakeCover = lakeVegetationCover;
  constants.lakeLeafAreaIndex = lakeLeafAreaIndex;
  constants.lakeCanopyResistance = lakeCanopyResistance;
  constants.lakeRoughnessLength = z0OpenWater;
  for (int column = extent.first; column <= extent.last; ++column) {
    const std::size_t i = kept.Cell(row, column, extent.first);
    const CellKinds& cell = kept.kinds[i];
    const std::span<LayerCanopy> canopy(kept.layers.data() + i * n, n);
    if (!cell.inside || !penmanMonteith) {
      std::fill(canopy.begin(), canopy.end(), LayerCanopy{});
      // The empirical methods know one layer only, which is always there.
      canopy[0].present = cell.inside;
      continue;
    }
    constants.extinction = CanopyConstants{}.extinction;
    constants.leafAreaScale = CanopyConstants{}.leafAreaScale;
    if (codeRow != nullptr) {
      const auto type = static_cast<std::size_t>(codeRow[column]);
      if (type >= 1 && type < multilayerTable->size()) {
        constants.extinction = (*multilayerTable)[type].k_extinct;
        constants.leafAreaScale = (*multilayerTable)[type].LAI_scale;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const LayerRows& rows = layerRows[k];
      StackLayer& layer = layers[k];
      layer.present = rows.landuse[column] > nodata;
      if (!layer.present) continue;
      layer.surface.cover = rows.cover[column];
      layer.surface.leafAreaIndex = rows.leafAreaIndex[column];
      layer.surface.canopyResistance = rows.canopyResistance[column];
      layer.surface.roughnessLength = rows.roughnessLength[column];
      layer.surface.interceptionResistance = rows.interceptionResistance[column];
      layer.surface.evaporationResistance = evaporationResistanceRow[column];
    }
    CanopyOfLayers(constants, layers, canopy, cell.lake ? &kept.openWater[i] : nullptr);
  }
}

void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (!TakesPart(kPotentialStep)) return;
  currentDate = StepDate{static_cast<int>(hour + timeShift), day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
  dayOfYear = static_cast<float>(day);
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += static_cast<float>(daysPerMonth[m]);

  KeepCells();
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
    // The results of the cell in hand and the rows in hand, one set per thread and step.
    LayerScratch scratch;
    scratch.results.resize(static_cast<std::size_t>(layerCount));
    scratch.potentialTranspiration.resize(static_cast<std::size_t>(layerCount) + 1);
    scratch.potentialInterception.resize(static_cast<std::size_t>(layerCount) + 1);
    scratch.realTranspiration.resize(static_cast<std::size_t>(layerCount) + 1);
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

void verdunstungsmodellklasse::ComputeRow(int row, const StepValues& values,
                                          LayerScratch& scratch) {
  const rowextent extent = RowExtent(row);
  const int method = settings.method;
  const auto n = static_cast<std::size_t>(layerCount);
  float** etp = scratch.potentialTranspiration.data();
  float** eip = scratch.potentialInterception.data();
  float** etr = scratch.realTranspiration.data();
  for (std::size_t k = 0; k <= n; ++k) {
    etp[k] = layerOutputs[k].grids[kPotTranspiration].values[row];
    eip[k] = layerOutputs[k].grids[kPotInterception].values[row];
    etr[k] = layerOutputs[k].grids[kRealTranspiration].values[row];
  }
  float* corrected = cellGrids[kCorrectedRadiation].values[row];
  float* sunshineOfStep = cellGrids[kSunshineOfStep].values[row];
  float* potentialEvaporation = cellGrids[kPotEvaporation].values[row];
  float* realEvaporation = cellGrids[kRealEvaporation].values[row];
  float* snowEvaporation = cellGrids[kSnowEvaporation].values[row];
  float* radiationRow = inputs.radiation != nullptr ? inputs.radiation[row] : nullptr;
  const float* sunshineRow = inputs.sunshine != nullptr ? inputs.sunshine[row] : nullptr;
  const float* factorRow = radiationCorrection != nullptr ? radiationCorrection[row] : nullptr;
  const float* albedoRow = inputs.albedo != nullptr ? inputs.albedo[row] : nullptr;
  const float* pondingRow = lakes.lakeSwitch != 0 ? lakes.ponding[row] : nullptr;
  const bool penmanMonteith = method == kPenmanMonteith;
  float* temperatureRow = penmanMonteith ? inputs.temperature[row] : nullptr;
  float* nightTemperatureRow = penmanMonteith ? inputs.nightTemperature[row] : nullptr;
  const float* elevationRow = penmanMonteith ? inputs.elevation[row] : nullptr;
  const float* pressureRow = inputs.airPressure != nullptr ? inputs.airPressure[row] : nullptr;
  const float* vaporPressureRow =
      inputs.vaporPressure != nullptr ? inputs.vaporPressure[row] : nullptr;
  const float* humidityRow = inputs.humidity != nullptr ? inputs.humidity[row] : nullptr;
  const float* windRow = penmanMonteith ? inputs.windSpeed[row] : nullptr;
  const StepRadiation& step = values.radiation;

  for (int column = extent.first; column <= extent.last; ++column) {
    const std::size_t i = kept.Cell(row, column, extent.first);
    const CellKinds& cell = kept.kinds[i];
    if (!cell.inside) {
      for (std::size_t k = 0; k <= n; ++k) {
        etp[k][column] = nodata;
        eip[k][column] = nodata;
      }
      continue;
    }
    float* radiationCell = radiationRow != nullptr ? &radiationRow[column] : nullptr;
    const float radiation = radiationCell != nullptr ? *radiationCell : 0;
    const float sunshine = sunshineRow != nullptr ? sunshineRow[column] : 0;
    const float* factor = factorRow != nullptr ? &factorRow[column] : nullptr;
    double nightSunshine = 0;
    if (step.night) {
      const int zone = cell.zone;
      if (zone >= 1 && zone < static_cast<int>(sunshineDays.size())) {
        nightSunshine = sunshineDays[static_cast<std::size_t>(zone)].mean;
      }
    }
    const CellRadiation relation =
        RelateRadiation(step, radiation, sunshine, factor, nightSunshine);
    if (relation.overwriteInput) *radiationCell = relation.correctedInput;
    corrected[column] = relation.corrected;
    sunshineOfStep[column] =
        relation.sunshineKnown ? static_cast<float>(relation.sunshine) : nodata;
    // Open water while the lake cell holds ponded water, which the routing changes every step.
    const bool lake = cell.lake && pondingRow[column] > 0;
    realEvaporation[column] = 0;
    snowEvaporation[column] = 0;

    if (!penmanMonteith) {
      potentialEvaporation[column] = 0;
      float g = EmpiricalEvapotranspiration(row, column, values, lake);
      if (g < 0) g = 0;
      etp[0][column] = g;
      eip[0][column] = g;
      etr[0][column] = 0;
      etp[1][column] = g;
      eip[1][column] = g;
      continue;
    }

    StackAir stack;
    if (!step.night) {
      const float albedo = lake ? albedoOpenWater : albedoRow[column];
      stack.radiation.netShortwave = relation.corrected * (1.0 - albedo);
    }
    float& temperature = temperatureRow[column];
    float& nightTemperature = nightTemperatureRow[column];
    CellAir air;
    air.elevation = elevationRow[column];
    if (timeInterval > 720) {
      // Daily steps have a night temperature grid of their own (the set-up requires it).
      const PartTemperatures split = SplitDailyTemperature(
          temperature, nightTemperature, relation.ratio, cell.amplitudeDecay, values.amplitude);
      // In place: the snow step and the real evapotranspiration read the day and night split.
      temperature = split.day, nightTemperature = split.night;
    }
    air.pressureGiven = pressureRow != nullptr;
    if (air.pressureGiven) air.pressure = pressureRow[column];
    air.vaporPressureGiven = vaporPressureRow != nullptr;
    if (air.vaporPressureGiven) {
      air.vaporPressure = vaporPressureRow[column];
    } else {
      air.humidity = humidityRow[column];
    }
    air.windSpeed = windRow[column];

    stack.intervalMinutes = timeInterval;
    // A part left out of the stack keeps share 0.
    if (values.nightShare >= kShareOfAPart) {
      stack.night = AirOfPart(air, nightTemperature, values.nightShare, false);
    }
    if (values.dayShare >= kShareOfAPart) {
      stack.day = AirOfPart(air, temperature, values.dayShare, true);
    }
    stack.radiation.netRadiationGiven = netRadiationFlag;
    stack.radiation.netRadiation = netRadiationFlag ? radiationRow[column] : 0;
    stack.radiation.relativeSunshine = relation.sunshine;
    stack.radiation.diffuseShare = settings.cg[0];
    stack.radiation.longwaveFactor = values.longwaveFactor;

    const std::span<const LayerCanopy> canopy(kept.layers.data() + i * n, n);
    const StackTotals totals =
        CellLayerStack(stack, canopy, lake ? &kept.openWater[i] : nullptr, scratch.results);

    etp[0][column] = totals.transpiration;
    eip[0][column] = totals.interception;
    potentialEvaporation[column] = totals.soil;
    etr[0][column] = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      const StackLayerResult& result = scratch.results[k - 1];
      etp[k][column] = result.transpiration;
      eip[k][column] = result.interception;
      if (canopy[k - 1].present) etr[k][column] = 0;
    }
  }
}

float verdunstungsmodellklasse::EmpiricalEvapotranspiration(int row, int column,
                                                            const StepValues& values,
                                                            bool lake) const {
  const int month = currentDate.month;
  const float temperature = inputs.temperature[row][column];
  switch (settings.method) {
    case kHamon: {
      const double factor =
          MonthlyFactorOfDay(settings.hamonFactor, currentDate.day, month, daysPerMonth[month]);
      return static_cast<float>(HamonEvapotranspiration(factor, values.dayShare, temperature));
    }
    case kWendling: {
      const float albedo = lake ? albedoOpenWater : inputs.albedo[row][column];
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

}  // namespace quellix

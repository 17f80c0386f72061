// The potential evapotranspiration step: per cell the radiation relations, the day/night split
// of daily temperatures, and Penman-Monteith per vegetation layer (method 1) or one of the
// empirical formulas (methods 2 to 4); each row adds its cells to its zone partials, which are
// added in row order afterwards, then the grid output. Method 1 gathers a cell's air and
// radiation, calls the pure functions of layer_stack.h on the canopy its layers keep and writes
// the results back once. What a cell keeps from its vegetation, land-use, lake, glacier and
// elevation grids is taken here as well, at the first step and after a noted write of one of
// them. Cells outside the catchment keep the nodata their grids were created with.
#include <algorithm>
#include <cmath>

#include "control/multilayer_table.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/layer_stack.h"
#include "modules/energy/real_evapotranspiration.h"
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

void verdunstungsmodellklasse::TakeKeptCells() {
  if (kept.kindsFrom.Stale()) TakeCellKinds();
  if (kept.canopyFrom.Stale()) TakeCanopy();
  if (kept.zoneCellsFrom.Stale()) TakeZoneCells();
}

void verdunstungsmodellklasse::TakeCellKinds() {
  const CatchmentCells& cells = *catchmentCells;
  const std::span<const CellFact> facts = cellFacts->Current();
  const bool lakesOn = lakes.lakeSwitch != 0;
  const bool dailyPenmanMonteith = settings.method == kPenmanMonteith && timeInterval > 720;
  const bool openWater = settings.method == kPenmanMonteith && lakesOn;
  kept.kinds.resize(cells.Count());
  // Per row its lake cells first, then their running sum over the rows.
  std::vector<std::size_t>& first = kept.firstOpenWater;
  first.assign(openWater ? static_cast<std::size_t>(nrows) + 2 : 0, 0);
  ForEachCatchmentRow([&](int row) {
    std::size_t lakeCells = 0;
    cells.ForEachCell(row, [&](int column, std::size_t i) {
      const EvapotranspirationKind kind = EvapotranspirationKindOf(facts[i], lakesOn);
      CellKinds& cell = kept.kinds[i];
      cell = CellKinds{};
      cell.zone = static_cast<std::uint32_t>(ZoneOf(row, column));
      cell.lake = kind.lake;
      cell.glacier = kind.glacier;
      if (dailyPenmanMonteith) {
        cell.amplitudeDecay =
            AmplitudeDecay(inputs.elevation[row][column], settings.amplitudeHeightScale);
      }
      lakeCells += kind.lake ? 1 : 0;
    });
    if (openWater) first[static_cast<std::size_t>(row)] = lakeCells;
  });
  std::size_t entries = 0;
  for (std::size_t row = 1; row < first.size(); ++row) {
    const std::size_t lakeCells = first[row];
    first[row] = entries;
    entries += lakeCells;
  }
  const std::array<const float* const*, 2> factSources = cellFacts->Sources();
  kept.kindsFrom.Taken(*gridTable, {factSources[0], factSources[1], inputs.elevation});
}

void verdunstungsmodellklasse::TakeCanopy() {
  const auto n = static_cast<std::size_t>(layerCount);
  const bool penmanMonteith = settings.method == kPenmanMonteith;
  kept.layers.resize(catchmentCells->Count() * n);
  kept.openWater.resize(kept.firstOpenWater.empty() ? 0 : kept.firstOpenWater.back());
  ForEachCatchmentRow(
      [&] {
        CanopyScratch scratch;
        if (penmanMonteith) {
          scratch.layers.resize(n);
          scratch.rows.resize(n);
        }
        return scratch;
      },
      [&](int row, CanopyScratch& scratch) { TakeCanopyRow(row, scratch); });
  std::vector<float**> sources;
  if (penmanMonteith) {
    for (std::size_t k = 1; k <= n; ++k) {
      const std::array<float**, kLayerInputCount>& layer = inputs.layers[k];
      for (const LayerInput grid : {kLanduse, kCover, kLeafAreaIndex, kCanopyResistance,
                                    kRoughnessLength, kInterceptionResistance}) {
        sources.push_back(layer[grid]);
      }
    }
    sources.push_back(inputs.evaporationResistance);
    sources.push_back(inputs.multilayerCode);
    // The open water of a lake cell.
    sources.push_back(lakes.lakeCodes);
  }
  kept.canopyFrom.Taken(*gridTable, sources);
}

void verdunstungsmodellklasse::TakeCanopyRow(int row, CanopyScratch& scratch) {
  const CatchmentCells& cells = *catchmentCells;
  const auto n = static_cast<std::size_t>(layerCount);
  if (settings.method != kPenmanMonteith) {
    // The empirical methods know one layer only, which is always there.
    cells.ForEachCell(row, [&](int, std::size_t i) {
      LayerCanopy& canopy = kept.layers[i * n];
      canopy = LayerCanopy{};
      canopy.present = true;
    });
    return;
  }
  std::vector<StackLayer>& layers = scratch.layers;
  LayerRows* layerRows = scratch.rows.data();
  for (std::size_t k = 1; k <= n; ++k) layerRows[k - 1] = GatherRows(inputs.layers[k], row);
  const float* codeRow = layerCount > 1 ? inputs.multilayerCode[row] : nullptr;
  const float* evaporationResistanceRow = inputs.evaporationResistance[row];
  CanopyConstants constants;
  constants.lakeCover = lakeVegetationCover;
  constants.lakeLeafAreaIndex = lakeLeafAreaIndex;
  constants.lakeCanopyResistance = lakeCanopyResistance;
  constants.lakeRoughnessLength = z0OpenWater;
  // The row's lake cells take their open-water entries one after the other.
  std::size_t water =
      kept.firstOpenWater.empty() ? 0 : kept.firstOpenWater[static_cast<std::size_t>(row)];
  cells.ForEachCell(row, [&](int column, std::size_t i) {
    const CellKinds& cell = kept.kinds[i];
    const std::span<LayerCanopy> canopy(kept.layers.data() + i * n, n);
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
      layer.present = rows[kLanduse][column] > nodata;
      if (!layer.present) continue;
      layer.surface.cover = rows[kCover][column];
      layer.surface.leafAreaIndex = rows[kLeafAreaIndex][column];
      layer.surface.canopyResistance = rows[kCanopyResistance][column];
      layer.surface.roughnessLength = rows[kRoughnessLength][column];
      layer.surface.interceptionResistance = rows[kInterceptionResistance][column];
      layer.surface.evaporationResistance = evaporationResistanceRow[column];
    }
    CanopyOfLayers(constants, layers, canopy, cell.lake ? &kept.openWater[water++] : nullptr);
  });
}

void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (!TakesPart(kPotentialStep)) return;
  currentDate = StepDate{static_cast<int>(hour + timeShift), day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
  dayOfYear = static_cast<float>(day);
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += static_cast<float>(daysPerMonth[m]);

  TakeKeptCells();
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

  const std::array<float**, kStepRowCount> inputGrids = StepInputGrids();
  const std::array<float**, kStepRowInPlaceCount> inPlaceGrids = StepInPlaceGrids();
  // The results of the cell in hand and the rows in hand, one set per thread and step.
  ForEachCatchmentRow([&] { return LayerScratch(layerCount); },
                      [&](int row, LayerScratch& scratch) {
                        ComputeRow(row, values, inputGrids, inPlaceGrids, scratch);
                        AddRowStatistics(kPotentialStep, row);
                        AddRowSunshine(row);
                      });

  AddStepStatistics(kPotentialStep);
  AddDailySunshine();
  currentDate.hour = hour;
  EndStepStatistics(kPotentialStep);
}

std::array<float**, verdunstungsmodellklasse::kStepRowCount>
verdunstungsmodellklasse::StepInputGrids() const {
  std::array<float**, kStepRowCount> grids{};
  grids[kSunshineRow] = inputs.sunshine;
  grids[kFactorRow] = radiationCorrection;
  grids[kAlbedoRow] = inputs.albedo;
  grids[kPondingRow] = lakes.lakeSwitch != 0 ? lakes.ponding : nullptr;
  grids[kElevationRow] = inputs.elevation;
  grids[kPressureRow] = inputs.airPressure;
  grids[kVaporPressureRow] = inputs.vaporPressure;
  grids[kHumidityRow] = inputs.humidity;
  grids[kWindRow] = inputs.windSpeed;
  return grids;
}

std::array<float**, verdunstungsmodellklasse::kStepRowInPlaceCount>
verdunstungsmodellklasse::StepInPlaceGrids() const {
  std::array<float**, kStepRowInPlaceCount> grids{};
  grids[kRadiationRow] = inputs.radiation;
  grids[kTemperatureRow] = inputs.temperature;
  grids[kNightTemperatureRow] = inputs.nightTemperature;
  return grids;
}

void verdunstungsmodellklasse::GatherLayerRows(int row, LayerScratch& scratch) {
  for (std::size_t k = 0; k < scratch.outputs.size(); ++k) {
    std::array<float**, kLayerOutputCount> grids;
    for (int g = 0; g < kLayerOutputCount; ++g) grids[g] = layerOutputs[k].grids[g].values.rows();
    scratch.outputs[k] = GatherWritableRows(grids, row);
  }
}

void verdunstungsmodellklasse::ComputeRow(
    int row, const StepValues& values, const std::array<float**, kStepRowCount>& inputGrids,
    const std::array<float**, kStepRowInPlaceCount>& inPlaceGrids, LayerScratch& scratch) {
  const int method = settings.method;
  const auto n = static_cast<std::size_t>(layerCount);
  GatherLayerRows(row, scratch);
  const WritableRowsOf<kLayerOutputCount>* layerRows = scratch.outputs.data();
  std::array<float**, kCellOutputCount> cellOutputGrids;
  for (int k = 0; k < kCellOutputCount; ++k) cellOutputGrids[k] = cellGrids[k].values.rows();
  const WritableRowsOf<kCellOutputCount> out = GatherWritableRows(cellOutputGrids, row);
  const RowsOf<kStepRowCount> in = GatherRows(inputGrids, row);
  const WritableRowsOf<kStepRowInPlaceCount> inPlace = GatherWritableRows(inPlaceGrids, row);
  float* radiationRow = inPlace[kRadiationRow];
  const bool penmanMonteith = method == kPenmanMonteith;
  const StepRadiation& step = values.radiation;
  // The row's lake cells take their open-water entries one after the other.
  std::size_t water =
      kept.firstOpenWater.empty() ? 0 : kept.firstOpenWater[static_cast<std::size_t>(row)];

  catchmentCells->ForEachCell(row, [&](int column, std::size_t i) {
    const CellKinds& cell = kept.kinds[i];
    float* radiationCell = radiationRow != nullptr ? &radiationRow[column] : nullptr;
    const float radiation = radiationCell != nullptr ? *radiationCell : 0;
    const float sunshine = in[kSunshineRow] != nullptr ? in[kSunshineRow][column] : 0;
    const float* factor = in[kFactorRow] != nullptr ? &in[kFactorRow][column] : nullptr;
    double nightSunshine = 0;
    if (step.night) {
      const auto zone = static_cast<std::size_t>(cell.zone);
      if (zone >= 1 && zone < sunshineDays.size()) nightSunshine = sunshineDays[zone].mean;
    }
    const CellRadiation relation =
        RelateRadiation(step, radiation, sunshine, factor, nightSunshine);
    if (relation.overwriteInput) *radiationCell = relation.correctedInput;
    out[kCorrectedRadiation][column] = relation.corrected;
    out[kSunshineOfStep][column] =
        relation.sunshineKnown ? static_cast<float>(relation.sunshine) : nodata;
    // Open water while the lake cell holds ponded water, which the routing changes every step.
    const bool lake = cell.lake && in[kPondingRow][column] > 0;
    out[kRealEvaporation][column] = 0;
    out[kSnowEvaporation][column] = 0;

    if (!penmanMonteith) {
      out[kPotEvaporation][column] = 0;
      float g = EmpiricalEvapotranspiration(row, column, values, lake, relation.corrected);
      if (g < 0) g = 0;
      layerRows[0][kPotTranspiration][column] = g;
      layerRows[0][kPotInterception][column] = g;
      layerRows[0][kRealTranspiration][column] = 0;
      layerRows[1][kPotTranspiration][column] = g;
      layerRows[1][kPotInterception][column] = g;
      return;
    }
    const LayerCanopy* openWater = cell.lake ? &kept.openWater[water++] : nullptr;

    StackAir stack;
    if (!step.night) {
      const float albedo = lake ? albedoOpenWater : in[kAlbedoRow][column];
      stack.radiation.netShortwave = relation.corrected * (1.0 - albedo);
    }
    float& temperature = inPlace[kTemperatureRow][column];
    float& nightTemperature = inPlace[kNightTemperatureRow][column];
    CellAir air;
    air.elevation = in[kElevationRow][column];
    if (timeInterval > 720) {
      // Daily steps have a night temperature grid of their own (the set-up requires it).
      const PartTemperatures split = SplitDailyTemperature(
          temperature, nightTemperature, relation.ratio, cell.amplitudeDecay, values.amplitude);
      // In place: the snow step and the real evapotranspiration read the day and night split.
      temperature = split.day, nightTemperature = split.night;
    }
    air.pressureGiven = in[kPressureRow] != nullptr;
    if (air.pressureGiven) air.pressure = in[kPressureRow][column];
    air.vaporPressureGiven = in[kVaporPressureRow] != nullptr;
    if (air.vaporPressureGiven) {
      air.vaporPressure = in[kVaporPressureRow][column];
    } else {
      air.humidity = in[kHumidityRow][column];
    }
    air.windSpeed = in[kWindRow][column];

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
        CellLayerStack(stack, canopy, lake ? openWater : nullptr, scratch.results);

    layerRows[0][kPotTranspiration][column] = totals.transpiration;
    layerRows[0][kPotInterception][column] = totals.interception;
    out[kPotEvaporation][column] = totals.soil;
    layerRows[0][kRealTranspiration][column] = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      const StackLayerResult& result = scratch.results[k - 1];
      layerRows[k][kPotTranspiration][column] = result.transpiration;
      layerRows[k][kPotInterception][column] = result.interception;
      if (canopy[k - 1].present) layerRows[k][kRealTranspiration][column] = 0;
    }
  });
}

float verdunstungsmodellklasse::EmpiricalEvapotranspiration(int row, int column,
                                                            const StepValues& values, bool lake,
                                                            float corrected) const {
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
          WendlingEvapotranspiration(corrected, albedo, settings.coastFactor, temperature));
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

// The potential evapotranspiration step: per cell the radiation relations, the day/night split
// of daily temperatures, and Penman-Monteith per vegetation layer (method 1) or one of the
// empirical formulas (methods 2 to 4); the zone statistics and grid output afterwards on the
// main thread.
#include <algorithm>
#include <cmath>

#include "control/multilayer_table.h"
#include "framework/parallel.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/penman_monteith.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

namespace {

constexpr float kShareOfAPart = 0.01f;  // a day or night part below this share is left out

}  // namespace

void verdunstungsmodellklasse::TemperatureAmplitudeOfDay(StepValues& values) const {
  const int day = currentDate.day;
  const int month = currentDate.month;
  const float* amplitude = settings.temperatureAmplitude;
  if (day <= 15) {
    values.dayAmplitude = static_cast<float>(
        LinearInterpolate(-15.5, amplitude[month - 1], 15, amplitude[month], day));
  } else {
    values.dayAmplitude = static_cast<float>(LinearInterpolate(
        16, amplitude[month], daysPerMonth[month] + 15, amplitude[month + 1], day));
  }
  values.dayShareShift =
      static_cast<float>(settings.dayShareVariation * std::cos(2 * pi * dayOfYear / 365));
}

void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  currentDate = StepDate{static_cast<int>(hour + timeShift), day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
  dayOfYear = static_cast<float>(day);
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += static_cast<float>(daysPerMonth[m]);

  for (int k = 0; k <= layerCount; ++k) {
    transpirationStatistics[k].statistic->BeginStep();
    interceptionStatistics[k].statistic->BeginStep();
  }
  evaporationStatistic.statistic->BeginStep();
  radiationStatistic.statistic->BeginStep();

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

#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) ComputeRow(row, values);

  AddStepStatistics();
  AddDailySunshine();
  currentDate.hour = hour;
  EndStepStatistics();
}

bool verdunstungsmodellklasse::LakeCell(int row, int column) const {
  return lakes.lakeSwitch != 0 && lakes.lakeCodes[row][column] > 0 &&
         lakes.ponding[row][column] > 0;
}

void verdunstungsmodellklasse::ComputeRow(int row, const StepValues& values) {
  const rowextent extent = RowExtent(row);
  const int method = settings.method;
  for (int column = extent.first; column <= extent.last; ++column) {
    if (zoneGrid[row][column] == nodata) {
      for (int k = 0; k <= layerCount; ++k) {
        potTranspiration[k].grid[row][column] = nodata;
        potInterception[k].grid[row][column] = nodata;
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
    correctedRadiation.grid[row][column] = cell.corrected;
    sunshineOfStep.grid[row][column] =
        cell.sunshineKnown ? static_cast<float>(cell.sunshine) : nodata;
    double netShortwave = 0;
    if (!step.night) {
      const float albedo = LakeCell(row, column) ? albedoOpenWater : inputs.albedo[row][column];
      netShortwave = cell.corrected * (1.0 - albedo);
    }

    potEvaporation.grid[row][column] = 0;
    realEvaporation.grid[row][column] = 0;
    snowEvaporation.grid[row][column] = 0;
    if (method == kPenmanMonteith) {
      ComputeLayers(row, column, values, netShortwave, cell.sunshine, cell.ratio);
      continue;
    }
    float g = EmpiricalEvapotranspiration(row, column, values);
    if (g < 0) g = 0;
    potTranspiration[0].grid[row][column] = g;
    potInterception[0].grid[row][column] = g;
    realTranspiration[0].grid[row][column] = 0;
    potTranspiration[1].grid[row][column] = g;
    potInterception[1].grid[row][column] = g;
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
      return static_cast<float>(WendlingEvapotranspiration(
          correctedRadiation.grid[row][column], albedo, settings.coastFactor, temperature));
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
                                             double netShortwave, double sunshine, float ratio) {
  float& temperature = inputs.temperature[row][column];
  float& nightTemperature = inputs.nightTemperature[row][column];
  const float elevation = inputs.elevation[row][column];
  if (timeInterval > 720) {
    const double k =
        values.dayAmplitude * ratio * std::exp(-elevation / settings.amplitudeHeightScale);
    temperature =
        static_cast<float>(temperature + k * (settings.dayShareOfAmplitude + values.dayShareShift));
    nightTemperature = static_cast<float>(
        nightTemperature - k * (settings.nightShareOfAmplitude - values.dayShareShift));
  }

  float& total = potTranspiration[0].grid[row][column];
  float& totalInterception = potInterception[0].grid[row][column];
  float& soilEvaporation = potEvaporation.grid[row][column];
  total = 0;
  totalInterception = 0;
  realTranspiration[0].grid[row][column] = 0;

  // The lowest layer is the last one present: soil evaporation below it only. The highest
  // present one sets the aerodynamic resistance the layers below build on.
  int lowest = 0;
  int highest = 0;
  for (int k = layerCount; k >= 1; --k) {
    if (inputs.landuse[k][row][column] > nodata) {
      if (lowest == 0) lowest = k;
      highest = k;
    }
  }

  LayerCall call;
  call.intervalMinutes = timeInterval;
  if (layerCount > 1) {
    const auto type = static_cast<std::size_t>(inputs.multilayerCode[row][column]);
    if (type >= 1 && type < multilayerTable->size()) {
      call.extinction = (*multilayerTable)[type].k_extinct;
      call.leafAreaScale = (*multilayerTable)[type].LAI_scale;
    }
  }

  // The air of both parts: pressure and vapour pressure at each part's temperature.
  auto airOf = [&](double t, double share, bool day) {
    PartAir air;
    air.temperature = t;
    air.share = share;
    air.day = day;
    air.pressure = inputs.airPressure != nullptr ? inputs.airPressure[row][column]
                                                 : BarometricPressure(elevation, t);
    const double e = inputs.vaporPressure != nullptr
                         ? inputs.vaporPressure[row][column]
                         : SatVapPress(static_cast<float>(t)) * inputs.humidity[row][column];
    air.vaporPressure = std::max(e, 0.0);
    air.windSpeed = inputs.windSpeed[row][column];
    return air;
  };
  const PartAir night = airOf(nightTemperature, values.nightShare, false);
  const PartAir day = airOf(temperature, values.dayShare, true);
  PartRadiation radiation;
  radiation.netRadiationGiven = netRadiationFlag;
  radiation.netRadiation = netRadiationFlag ? inputs.radiation[row][column] : 0;
  radiation.netShortwave = netShortwave;
  radiation.relativeSunshine = sunshine;
  radiation.diffuseShare = settings.cg[0];
  radiation.longwaveFactor = values.longwaveFactor;

  CanopyState canopy;
  const bool lake = LakeCell(row, column);
  float leafAreaAbove = 0;
  for (int k = 1; k <= layerCount; ++k) {
    float& transpiration = potTranspiration[k].grid[row][column];
    float& interception = potInterception[k].grid[row][column];
    if (!(inputs.landuse[k][row][column] > nodata)) {
      transpiration = 0;
      interception = 0;
      continue;
    }
    LayerSurface surface;
    surface.cover = inputs.cover[k][row][column];
    surface.leafAreaIndex = inputs.leafAreaIndex[k][row][column];
    surface.canopyResistance = inputs.canopyResistance[k][row][column];
    surface.roughnessLength = inputs.roughnessLength[k][row][column];
    surface.interceptionResistance = inputs.interceptionResistance[k][row][column];
    surface.evaporationResistance = inputs.evaporationResistance[row][column];
    call.topLayer = k == 1;
    call.firstPresent = k == highest;
    call.lowestLayer = k == lowest;
    call.lakeCell = lake && call.lowestLayer;
    if (call.lakeCell) {
      surface.cover = lakeVegetationCover;
      surface.leafAreaIndex = lakeLeafAreaIndex;
      surface.canopyResistance = lakeCanopyResistance;
      surface.roughnessLength = z0OpenWater;
    }
    call.leafAreaAbove = leafAreaAbove;

    LayerEvaporation nightPart;
    LayerEvaporation dayPart;
    if (values.nightShare >= kShareOfAPart) {
      nightPart = PenmanMonteith(call, surface, night, radiation, canopy);
    }
    if (values.dayShare >= kShareOfAPart) {
      dayPart = PenmanMonteith(call, surface, day, radiation, canopy);
    }
    transpiration = std::max(dayPart.transpiration + nightPart.transpiration, 0.0f);
    interception = std::max(dayPart.interception + nightPart.interception, 0.0f);
    soilEvaporation += dayPart.soil + nightPart.soil;
    realTranspiration[k].grid[row][column] = 0;
    total += transpiration;
    totalInterception += interception;
    total += soilEvaporation;
    leafAreaAbove += surface.leafAreaIndex;
  }
}

void verdunstungsmodellklasse::AddStepStatistics() {
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      if (zoneGrid[row][column] == nodata) continue;
      const int zone = ZoneOf(row, column);
      if (settings.method == kPenmanMonteith) {
        for (int k = 1; k <= layerCount; ++k) {
          const bool present = inputs.landuse[k][row][column] > nodata;
          transpirationStatistics[k].statistic->AddCellValue(
              row, column, zone, present ? potTranspiration[k].grid[row][column] : 0);
          interceptionStatistics[k].statistic->AddCellValue(
              row, column, zone, present ? potInterception[k].grid[row][column] : 0);
        }
      }
      transpirationStatistics[0].statistic->AddCellValue(row, column, zone,
                                                         potTranspiration[0].grid[row][column]);
      interceptionStatistics[0].statistic->AddCellValue(row, column, zone,
                                                        potInterception[0].grid[row][column]);
      evaporationStatistic.statistic->AddCellValue(row, column, zone,
                                                   potEvaporation.grid[row][column]);
      radiationStatistic.statistic->AddCellValue(row, column, zone,
                                                 correctedRadiation.grid[row][column]);
    }
  }
}

void verdunstungsmodellklasse::EndStepStatistics() {
  const StepDate& d = currentDate;
  for (int k = 0; k <= layerCount; ++k) {
    transpirationStatistics[k].statistic->EndStep(d.year, d.month, d.day, d.hour);
    WriteStatisticGrids(potTranspiration[k].index);
    interceptionStatistics[k].statistic->EndStep(d.year, d.month, d.day, d.hour);
    WriteStatisticGrids(potInterception[k].index);
  }
  evaporationStatistic.statistic->EndStep(d.year, d.month, d.day, d.hour);
  WriteStatisticGrids(potEvaporation.index);
  radiationStatistic.statistic->EndStep(d.year, d.month, d.day, d.hour);
}

}  // namespace quellix

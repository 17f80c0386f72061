// One step of the snow module: seasonal factors, the parallel cell loop (snow path, glacier path,
// snow days, snow age and albedo), then on the main thread the zone statistics, the glacier
// reservoirs and the grid output.
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "control/grid_codes.h"
#include "control/landuse_lookups.h"
#include "framework/parallel.h"
#include "modules/energy/schneemodellklasse.h"

namespace quellix {

namespace {

// A cell holds a snow cover when its total storage exceeds this, mm.
constexpr float kSnowCoverThreshold = 5;
// Precipitation of a step that counts as fresh snow, mm.
constexpr float kFreshSnowThreshold = 1;

// A glacier cell of firn rather than bare ice.
bool IsFirnCell(float iceFirnValue) { return iceFirnValue == 2.0f; }

// The console text of the lowest failing row of a parallel loop.
class LoopMessage {
 public:
  void Record(int row, const std::string& text) {
#pragma omp critical(quellix_snow_loop_message)
    {
      if (row < row_) {
        row_ = row;
        text_ = text;
      }
    }
  }
  const std::string& Text() const { return text_; }

 private:
  int row_ = 1 << 30;
  std::string text_;
};

}  // namespace

float schneemodellklasse::GetRMF(int day, int month) const {
  return SeasonalFactor(rmfMean, rmfHalfAmplitude, SeasonalDayOfYear(day, month));
}

float schneemodellklasse::GetAsnow(int day, int month) const {
  return SeasonalFactor(asnowMean, asnowHalfAmplitude, SeasonalDayOfYear(day, month));
}

float schneemodellklasse::GetAice(int day, int month) const {
  return SeasonalFactor(aiceMean, aiceHalfAmplitude, SeasonalDayOfYear(day, month));
}

int schneemodellklasse::ZoneOf(float zoneValue) const {
  if (zoneIndex == nullptr || !(zoneValue >= 0) ||
      !(zoneValue < static_cast<float>(zoneIndex->size()))) {
    return -1;
  }
  const int zone = (*zoneIndex)[static_cast<std::size_t>(zoneValue)];
  return zone >= 0 && zone <= zoneCount ? zone : -1;
}

// The weight a zone statistic gives the cell.
float schneemodellklasse::CellWeight(int row, int column) const {
  if (weightGrid == nullptr) return 1;
  const float weight = weightGrid[row][column];
  return weight > -9999 ? weight : 1;
}

void schneemodellklasse::Step(int hour, int day, int month, int year) {
  teilmodellklasse::Step(hour, day, month, year);
  if (flowControl == 0) return;
  RMF = GetRMF(day, month);
  Asnow = GetAsnow(day, month);
  Aice = GetAice(day, month);
  DaylightFraction();
  const int statisticCount = HasGlacierPart() ? kStatistics : kGlacierStatisticsBegin;
  for (int k = 0; k < statisticCount; ++k) statistics[k]->BeginStep();

  CellLoop();
  AddStatistics();
  const StepDate& date = currentDate;
  for (int k = 0; k < kGlacierStatisticsBegin; ++k) {
    statistics[k]->EndStep(date.year, date.month, date.day, date.hour);
  }
  if (HasGlacierPart()) {
    UpdateGlacierReservoirs();
    for (int k = kGlacierStatisticsBegin; k < kStatistics; ++k) {
      statistics[k]->EndStep(date.year, date.month, date.day, date.hour);
    }
  }
  WriteOutputGrids();
}

void schneemodellklasse::CellLoop() {
  LoopFailure failure;
  LoopMessage message;
#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    // Messages of the albedo lookup stay with the thread until the loop has ended.
    std::ostringstream messages;
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      try {
        const rowextent extent = RowExtent(row);
        for (int column = extent.first; column <= extent.last; ++column) {
          if (zoneGrid[row][column] == nodata) continue;
          if (iceFirn != nullptr && IsGlacierCell(iceFirn[row][column])) {
            GlacierPath(row, column);
          } else {
            SnowPath(row, column);
          }
          CommonUpdate(row, column, messages);
        }
      } catch (int code) {
        failure.Record(row, code);
        message.Record(row, messages.str());
      } catch (...) {
        failure.Record(row, 103);
        message.Record(row, messages.str());
      }
      messages.str("");
    }
  }
  if (failure.Failed()) {
    console() << message.Text();
    failure.Rethrow();
  }
}

float schneemodellklasse::CalcSnowMelt(int row, int column, float T, float weight,
                                       float& snowShare) {
  const float P = precipitation[row][column];
  const bool pondedLake = lakes.lakeSwitch != 0 && lakes.lakeCodes != nullptr &&
                          lakes.ponding != nullptr && lakes.lakeCodes[row][column] > 0 &&
                          lakes.ponding[row][column] > 0;
  const float s = pondedLake ? 0.0f : SnowShare(T, settings.T0R, settings.transzone);
  snowShare = s;
  outputs[kSnowRate][row][column] = s * P;
  outputs[kRainRate][row][column] = (1 - s) * P;

  SnowStorage snow{outputs[kSolid][row][column], outputs[kLiquid][row][column]};
  snow.solid += weight * s * P;
  snow.liquid += weight * (1 - s) * P;
  float melt = 0;
  if (T <= settings.T0) {
    if (settings.method > 2) {
      Refreeze(snow, settings.CRFR, RMF, T, settings.T0, stepsPerDay, weight);
    }
  } else if (snow.solid > 0) {
    const float wind = windSpeed != nullptr ? windSpeed[row][column] : 0.0f;
    const float vapour = vapourPressure != nullptr ? vapourPressure[row][column] : 0.0f;
    const float radiationFactor =
        radiationCorrection != nullptr ? (1 + radiationCorrection[row][column]) * 0.5f : 1.0f;
    melt = weight * PotentialSnowMelt(meltParameters, T, P, wind, vapour, RMF, radiationFactor);
  }
  outputs[kSolid][row][column] = snow.solid;
  outputs[kLiquid][row][column] = snow.liquid;
  return melt;
}

void schneemodellklasse::SnowPath(int row, int column) {
  const float T = temperature[row][column];
  const float P = precipitation[row][column];
  float melt = 0;
  float snowfall = 0;
  float rain = 0;
  if (timeInterval > 720) {
    float nightSnowShare = 0;
    float daySnowShare = 0;
    melt = CalcSnowMelt(row, column, nightTemperature[row][column], nightShare, nightSnowShare);
    melt += CalcSnowMelt(row, column, T, daylightShare, daySnowShare);
    // The rates report what the night and the day part put into the stores (the same products
    // as the accumulation), not the day's share applied to the whole precipitation: snowfall and
    // rain then add up to the precipitation and the snow balance closes from the rates.
    snowfall = nightShare * nightSnowShare * P + daylightShare * daySnowShare * P;
    rain = nightShare * (1 - nightSnowShare) * P + daylightShare * (1 - daySnowShare) * P;
  } else {
    float s = 0;
    melt = CalcSnowMelt(row, column, T, 1, s);
    snowfall = P * s;
    rain = (1 - s) * P;
  }
  SnowStorage snow{outputs[kSolid][row][column], outputs[kLiquid][row][column]};
  const SnowRelease release = MeltAndRelease(snow, melt, settings.CWH);
  outputs[kSolid][row][column] = snow.solid;
  outputs[kLiquid][row][column] = snow.liquid;
  outputs[kOutflow][row][column] = release.outflow;
  outputs[kMeltOutflow][row][column] = release.meltOutflow;
  outputs[kSnowRate][row][column] = snowfall;
  outputs[kRainRate][row][column] = rain;
}

// Glacier cells: no lake test, no night part, no refreezing; snow melts by the glacier
// coefficients, bare ice and firn melt only in steps that begin without solid snow.
void schneemodellklasse::GlacierPath(int row, int column) {
  const float T = temperature[row][column];
  const float P = precipitation[row][column];
  const float G = globalRadiation != nullptr ? globalRadiation[row][column] : 0.0f;
  const bool firn = IsFirnCell(iceFirn[row][column]);
  const float s = SnowShare(T, settings.T0R, settings.transzone);
  outputs[kSnowRate][row][column] = P * s;
  outputs[kRainRate][row][column] = (1 - s) * P;
  SnowStorage snow{outputs[kSolid][row][column] + s * P,
                   outputs[kLiquid][row][column] + (1 - s) * P};
  SnowRelease release;
  float firnMelt = 0;
  float iceMelt = 0;
  if (T > settings.T0) {
    if (snow.solid > 0) {
      const float melt = GlacierMelt(glacier.method, glacier.DDFsnow, glacier.MF, Asnow, G, T,
                                     settings.T0, stepsPerDay);
      release = MeltAndRelease(snow, melt, settings.CWH);
      if (firn) {
        firnMelt = release.outflow;
        release.outflow = 0;
        release.meltOutflow = 0;
      }
    } else if (firn) {
      firnMelt = GlacierMelt(glacier.method, glacier.DDFfirn, glacier.MF, Asnow, G, T,
                             settings.T0, stepsPerDay);
    } else {
      iceMelt = GlacierMelt(glacier.method, glacier.DDFice, glacier.MF, Aice, G, T, settings.T0,
                            stepsPerDay);
    }
  }
  outputs[kSolid][row][column] = snow.solid;
  outputs[kLiquid][row][column] = snow.liquid;
  outputs[kOutflow][row][column] = release.outflow;
  outputs[kMeltOutflow][row][column] = release.meltOutflow;
  outputs[kFirnMelt][row][column] = firnMelt;
  outputs[kIceMelt][row][column] = iceMelt;
}

void schneemodellklasse::CommonUpdate(int row, int column, std::ostream& messages) {
  const float T = temperature[row][column];
  const float P = precipitation[row][column];
  const float storage = outputs[kSolid][row][column] + outputs[kLiquid][row][column];
  const bool cover = storage > kSnowCoverThreshold;
  outputs[kDaysSnow][row][column] = cover ? 1 / stepsPerDay : 0.0f;
  float& age = outputs[kSnowAge][row][column];
  if (T <= settings.T0R + settings.transzone && P > kFreshSnowThreshold && cover) {
    age = 0;
  } else {
    age += 1 / stepsPerDay;
  }
  if (cover) {
    albedo[row][column] = SnowAlbedo(settings.ALBsnow_min, settings.ALBsnow_max, age, T);
  } else {
    // A cell without a valid land use keeps its albedo.
    const float landuse = landuseGrids[1][row][column];
    if (landuseTable != nullptr && landuse >= 0 &&
        landuse < static_cast<float>(landuseTable->size())) {
      const StepDate& date = currentDate;
      albedo[row][column] =
          GetAlbedoByDate((*landuseTable)[static_cast<std::size_t>(landuse)], messages, date.day,
                          date.month, date.year, elevation[row][column], 1, row, column);
    }
  }
  outputs[kTotal][row][column] = storage;
}

// Zone sums in row order on the main thread, so they do not depend on the number of threads.
void schneemodellklasse::AddStatistics() {
  const bool glacierPart = HasGlacierPart();
  if (glacierPart) {
    std::fill(iceMeltSum.begin(), iceMeltSum.end(), 0.0);
    std::fill(firnMeltSum.begin(), firnMeltSum.end(), 0.0);
    std::fill(glacierWeightSum.begin(), glacierWeightSum.end(), 0.0);
    std::fill(outflowSum.begin(), outflowSum.end(), 0.0);
    std::fill(zoneWeightSum.begin(), zoneWeightSum.end(), 0.0);
  }
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      const float zoneValue = zoneGrid[row][column];
      if (zoneValue == nodata) continue;
      const int zone = ZoneOf(zoneValue);
      if (zone < 0) continue;
      auto add = [&](Statistic k, double value) {
        statistics[k]->AddCellValue(row, column, zone, value);
      };
      const float outflow = outputs[kOutflow][row][column];
      add(kStorageStatistic, outputs[kSolid][row][column] + outputs[kLiquid][row][column]);
      add(kOutflowStatistic, outflow);
      add(kMeltOutflowStatistic, outputs[kMeltOutflow][row][column]);
      add(kDaysStatistic, outputs[kDaysSnow][row][column]);
      add(kAgeStatistic, outputs[kSnowAge][row][column]);
      add(kSnowfallStatistic, outputs[kSnowRate][row][column]);
      add(kRainfallStatistic, outputs[kRainRate][row][column]);
      add(kAlbedoStatistic, albedo[row][column]);
      if (!glacierPart) continue;
      const std::size_t z = static_cast<std::size_t>(zone);
      const double weight = CellWeight(row, column);
      outflowSum[z] += outflow * weight;
      zoneWeightSum[z] += weight;
      if (!IsGlacierCell(iceFirn[row][column])) continue;
      const float firnMelt = outputs[kFirnMelt][row][column];
      const float iceMelt = outputs[kIceMelt][row][column];
      add(kFirnStatistic, firnMelt);
      add(kIceStatistic, iceMelt);
      firnMeltSum[z] += firnMelt * weight;
      iceMeltSum[z] += iceMelt * weight;
      glacierWeightSum[z] += weight;
    }
  }
}

void schneemodellklasse::WriteOutputGrids() {
  constexpr OutputGrid kOrder[] = {kTotal,    kSolid,    kLiquid,  kDaysSnow,   kSnowAge,
                                   kSnowRate, kRainRate, kOutflow, kMeltOutflow, kFirnMelt,
                                   kIceMelt};
  for (const OutputGrid grid : kOrder) {
    if (gridIndices[grid] > 0) WriteStatisticGrids(gridIndices[grid]);
  }
}

}  // namespace quellix

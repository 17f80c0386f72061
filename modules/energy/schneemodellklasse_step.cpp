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

void schneemodellklasse::Step(int hour, int day, int month, int year) {
  teilmodellklasse::Step(hour, day, month, year);
  if (flowControl == 0) return;
  RMF = GetRMF(day, month);
  Asnow = GetAsnow(day, month);
  Aice = GetAice(day, month);
  DaylightFraction();
  stepParameters = StepParameters();
  const int statisticCount = HasGlacierPart() ? kStatistics : kGlacierStatisticsBegin;
  for (int k = 0; k < statisticCount; ++k) statistics[k].statistic->BeginStep();

  CellLoop();
  AddStatistics();
  const StepDate& date = currentDate;
  for (int k = 0; k < kGlacierStatisticsBegin; ++k) {
    statistics[k].statistic->EndStep(date.year, date.month, date.day, date.hour);
  }
  if (HasGlacierPart()) {
    UpdateGlacierReservoirs();
    for (int k = kGlacierStatisticsBegin; k < kStatistics; ++k) {
      statistics[k].statistic->EndStep(date.year, date.month, date.day, date.hour);
    }
  }
  WriteOutputGrids();
}

SnowStepParameters schneemodellklasse::StepParameters() const {
  SnowStepParameters p;
  p.melt = meltParameters;
  p.method = settings.method;
  p.T0R = settings.T0R;
  p.transzone = settings.transzone;
  p.T0 = settings.T0;
  p.CWH = settings.CWH;
  p.CRFR = settings.CRFR;
  p.RMF = RMF;
  p.ALBsnow_min = settings.ALBsnow_min;
  p.ALBsnow_max = settings.ALBsnow_max;
  p.glacierMethod = glacier.method;
  p.DDFice = glacier.DDFice;
  p.DDFfirn = glacier.DDFfirn;
  p.DDFsnow = glacier.DDFsnow;
  p.MF = glacier.MF;
  p.Asnow = Asnow;
  p.Aice = Aice;
  p.stepsPerDay = stepsPerDay;
  p.dayAndNight = timeInterval > 720;
  p.nightShare = nightShare;
  p.daylightShare = daylightShare;
  return p;
}

SnowCellKind schneemodellklasse::KindOf(int row, int column) const {
  if (iceFirn == nullptr || !IsGlacierCell(iceFirn[row][column])) return SnowCellKind::kSnow;
  return iceFirn[row][column] == 2.0f ? SnowCellKind::kFirn : SnowCellKind::kIce;
}

SnowCellInput schneemodellklasse::CellInput(int row, int column, SnowCellKind kind,
                                            bool dayAndNight) const {
  SnowCellInput in;
  in.kind = kind;
  in.T = temperature[row][column];
  in.P = precipitation[row][column];
  if (in.kind != SnowCellKind::kSnow) {
    in.globalRadiation = globalRadiation != nullptr ? globalRadiation[row][column] : 0.0f;
    return in;
  }
  if (dayAndNight) in.nightT = nightTemperature[row][column];
  // The melt inputs count only in a part of the step above the melt threshold.
  if (in.T > settings.T0 || (dayAndNight && in.nightT > settings.T0)) {
    ReadMeltInputs(in, row, column);
  }
  in.pondedLake = lakes.lakeSwitch != 0 && lakes.lakeCodes != nullptr &&
                  lakes.ponding != nullptr && lakes.lakeCodes[row][column] > 0 &&
                  lakes.ponding[row][column] > 0;
  return in;
}

void schneemodellklasse::ReadMeltInputs(SnowCellInput& in, int row, int column) const {
  if (windSpeed != nullptr) in.windSpeed = windSpeed[row][column];
  if (vapourPressure != nullptr) in.vapourPressure = vapourPressure[row][column];
  if (radiationCorrection != nullptr && settings.method > 2) {
    in.radiationFactor = (1 + radiationCorrection[row][column]) * 0.5f;
  }
}

// Gathers each cell from the grids, steps it and writes it back once; the albedo of a cell
// without a snow cover comes from its land use (a cell without a valid land use keeps its albedo).
void schneemodellklasse::CellLoop() {
  LoopFailure failure;
  LowestRow<std::string> message;  // the albedo messages of the lowest failing row
  float** S = outputs[kSolid].values.rows();
  float** W = outputs[kLiquid].values.rows();
  float** total = outputs[kTotal].values.rows();
  float** daysSnow = outputs[kDaysSnow].values.rows();
  float** age = outputs[kSnowAge].values.rows();
  float** snowRate = outputs[kSnowRate].values.rows();
  float** rainRate = outputs[kRainRate].values.rows();
  float** outflow = outputs[kOutflow].values.rows();
  float** meltOutflow = outputs[kMeltOutflow].values.rows();
  float** firnMelt = outputs[kFirnMelt].values.rows();
  float** iceMelt = outputs[kIceMelt].values.rows();
  const SnowStepParameters& p = stepParameters;
  if (landuseTable != nullptr) {
    albedoTable.Build(*landuseTable, currentDate.day, currentDate.month, currentDate.year,
                      LanduseDayTable::Values::kAlbedo);
  }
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
          const SnowCellInput in = CellInput(row, column, KindOf(row, column), p.dayAndNight);
          SnowCellState s{S[row][column], W[row][column], age[row][column]};
          SnowCellResult out;
          SnowCellStep(s, in, p, out);
          S[row][column] = s.solid;
          W[row][column] = s.liquid;
          age[row][column] = s.age;
          outflow[row][column] = out.outflow;
          meltOutflow[row][column] = out.meltOutflow;
          snowRate[row][column] = out.snowRate;
          rainRate[row][column] = out.rainRate;
          if (in.kind != SnowCellKind::kSnow) {
            firnMelt[row][column] = out.firnMelt;
            iceMelt[row][column] = out.iceMelt;
          }
          daysSnow[row][column] = out.daysSnow;
          if (out.cover) {
            albedo[row][column] = out.albedo;
          } else {
            const float landuse = landuseGrids[1][row][column];
            if (landuseTable != nullptr && landuse >= 0 &&
                landuse < static_cast<float>(landuseTable->size())) {
              const StepDate& date = currentDate;
              const auto k = static_cast<std::size_t>(landuse);
              const LanduseDayValues* tabled = albedoTable.Find(k, elevation[row][column]);
              albedo[row][column] =
                  tabled ? tabled->albedo
                         : GetAlbedoByDate((*landuseTable)[k], messages, date.day, date.month,
                                           date.year, elevation[row][column], 1, row, column);
            }
          }
          // After the lookup, which may throw: a failing cell keeps its total of the last step.
          total[row][column] = out.total;
        }
      } catch (int code) {
        failure.Record(row, code);
        message.Keep(row, messages.str());
      } catch (...) {
        failure.Record(row, 103);
        message.Keep(row, messages.str());
      }
      messages.str("");
    }
  }
  if (failure.Failed()) {
    console() << message.Get();
    failure.Rethrow();
  }
}

// One part of the step of a snow cell through its grids: the cell's storages and rates are
// written.
float schneemodellklasse::CalcSnowMelt(int row, int column, float T, float weight,
                                       float& snowShare) {
  SnowCellInput in = CellInput(row, column, SnowCellKind::kSnow, false);
  ReadMeltInputs(in, row, column);
  SnowStorage snow{outputs[kSolid].values[row][column], outputs[kLiquid].values[row][column]};
  const float melt = SnowPartMelt(snow, in, StepParameters(), T, weight, snowShare);
  outputs[kSnowRate].values[row][column] = snowShare * in.P;
  outputs[kRainRate].values[row][column] = (1 - snowShare) * in.P;
  outputs[kSolid].values[row][column] = snow.solid;
  outputs[kLiquid].values[row][column] = snow.liquid;
  return melt;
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
        statistics[k].statistic->AddCellValue(row, column, zone, value);
      };
      const float outflow = outputs[kOutflow].values[row][column];
      add(kStorageStatistic,
          outputs[kSolid].values[row][column] + outputs[kLiquid].values[row][column]);
      add(kOutflowStatistic, outflow);
      add(kMeltOutflowStatistic, outputs[kMeltOutflow].values[row][column]);
      add(kDaysStatistic, outputs[kDaysSnow].values[row][column]);
      add(kAgeStatistic, outputs[kSnowAge].values[row][column]);
      add(kSnowfallStatistic, outputs[kSnowRate].values[row][column]);
      add(kRainfallStatistic, outputs[kRainRate].values[row][column]);
      add(kAlbedoStatistic, albedo[row][column]);
      if (!glacierPart) continue;
      const std::size_t z = static_cast<std::size_t>(zone);
      const double weight = CellWeight(row, column);
      outflowSum[z] += outflow * weight;
      zoneWeightSum[z] += weight;
      if (!IsGlacierCell(iceFirn[row][column])) continue;
      const float firnMelt = outputs[kFirnMelt].values[row][column];
      const float iceMelt = outputs[kIceMelt].values[row][column];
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
    if (outputs[grid].index > 0) WriteStatisticGrids(outputs[grid].index);
  }
}

}  // namespace quellix

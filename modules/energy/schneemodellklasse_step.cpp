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
  for (OutputStatistic& output : statistics) {
    if (output.statistic) output.statistic->BeginStep();
  }

  if (zoneCellSources.Reread()) LayOutZoneCells();
  CellLoop();
  AddZoneSums();
  // The glacier reservoirs come between the statistics of the snow and of the glacier part.
  auto endStep = [&](bool glacierPart) {
    const StepDate& date = currentDate;
    for (int k = 0; k < kStatistics; ++k) {
      if (GlacierStatistic(k) != glacierPart || !statistics[k].statistic) continue;
      statistics[k].statistic->EndStep(date.year, date.month, date.day, date.hour);
    }
  };
  endStep(false);
  if (HasGlacierPart()) {
    UpdateGlacierReservoirs();
    endStep(true);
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

// Gathers each cell from the grids, steps it and writes it back once, then adds it to its row's
// zone sums; the albedo of a cell without a snow cover comes from its land use (a cell without a
// valid land use keeps its albedo).
void schneemodellklasse::CellLoop() {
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
  auto rowWork = [&](int row) {
    // Messages of the albedo lookup stay with the thread until its row has ended; only those of
    // a failing row are shown.
    thread_local std::ostringstream messages;
    messages.str("");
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
      AddRowSums(row);
    } catch (int) {
      message.Keep(row, messages.str());
      throw;
    } catch (...) {
      message.Keep(row, messages.str());
      throw 103;
    }
  };
  try {
    ForEachCatchmentRow(rowWork);
  } catch (int) {
    console() << message.Get();
    throw;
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

// What the row's cells give the statistics (weighted as they weight them) and, with the glacier
// part, the reservoirs' sums (weighted by the base's cell weight).
void schneemodellklasse::AddRowSums(int row) {
  zoneSums.StartRow(row);
  for (const CellStatistic& statistic : cellStatistics) {
    const float* values = statistic.grid[row];
    if (statistic.addedGrid == nullptr) {
      zoneSums.AddRow(row, statistic.slot, values);
      continue;
    }
    const float* added = statistic.addedGrid[row];
    zoneSums.AddRow(row, statistic.slot, [&](int column) {
      const float value = values[column] + added[column];
      return value;
    });
  }
  if (!HasGlacierPart()) return;
  zoneSums.AddRow(row, kGlacierOutflowSum, outputs[kOutflow].values.rows()[row]);
  zoneSums.AddRow(row, kGlacierFirnSum, outputs[kFirnMelt].values.rows()[row]);
  zoneSums.AddRow(row, kGlacierIceSum, outputs[kIceMelt].values.rows()[row]);
}

void schneemodellklasse::AddZoneSums() {
  for (std::vector<ZoneSum>& sums : glacierSums) std::fill(sums.begin(), sums.end(), ZoneSum{});
  zoneSums.AddInRowOrder([&](int zone, int k, const ZoneSum& sum) {
    if (k < kStatistics) {
      if (zonalstatistic* target = sumTargets[static_cast<std::size_t>(k)]) {
        target->AddSums(zone, sum);
      }
      return;
    }
    std::vector<ZoneSum>& zones = glacierSums[static_cast<std::size_t>(k - kStatistics)];
    if (zones.empty()) return;
    ZoneSum& total = zones[static_cast<std::size_t>(zone)];
    total.n += sum.n;
    total.weights += sum.weights;
    total.sum += sum.sum;
  });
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

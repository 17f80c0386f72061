// One step of the snow module: seasonal factors, the parallel cell loop (snow path, glacier path,
// snow days, snow age and albedo), then on the main thread the zone statistics, the glacier
// reservoirs and the grid output.
#include <cmath>
#include <limits>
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

  if (zoneCellSources.Reread()) {
    LayOutZoneCells();
    LayZoneSums();
  }
  if (cellClasses.empty() || cellClassSources.Reread()) ClassifyCells();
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
  WriteOutputGrids(*this);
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

schneemodellklasse::CellClass schneemodellklasse::SnowClassOf(int row, int column) const {
  const bool lake = lakes.lakeSwitch != 0 && lakes.lakeCodes != nullptr &&
                    lakes.ponding != nullptr && lakes.lakeCodes[row][column] > 0;
  return lake ? CellClass::kLake : CellClass::kSnow;
}

void schneemodellklasse::ClassifyCells() {
  if (cellClasses.empty()) {
    cellClasses = Allocate<CellClass>(CellAt(nrows, ncols) + 1, 1);
    cellClassSources.Watch(gridTable, {iceFirn, lakes.lakeCodes});
  }
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = 1; column <= ncols; ++column) {
      CellClass& cell = cellClasses[CellAt(row, column)];
      if (column < extent.first || column > extent.last || zoneGrid[row][column] == nodata) {
        cell = CellClass::kOutside;
        continue;
      }
      switch (KindOf(row, column)) {
        case SnowCellKind::kIce:
          cell = CellClass::kIce;
          break;
        case SnowCellKind::kFirn:
          cell = CellClass::kFirn;
          break;
        case SnowCellKind::kSnow:
          cell = SnowClassOf(row, column);
          break;
      }
    }
  }
}

void schneemodellklasse::TakeLanduseAlbedo() {
  const StepDate& date = currentDate;
  const StepDate day{0, date.day, date.month, date.year};
  // Taken before the other tests, so that a re-read is not seen again at a later step.
  const bool reread = albedoPositionSources.Reread();
  const bool cellsAnew = albedoPositions.empty() || reread;
  if (cellsAnew) TakeLanduseAltitudes();
  if (landuseTable != nullptr && (cellsAnew || !(albedoTableDay == day))) {
    albedoTable.Build(*landuseTable, date.day, date.month, date.year,
                      LanduseDayTable::Values::kAlbedo, landuseAltitudes);
    albedoTableDay = day;
  }
  if (cellsAnew || albedoTable.Layout() != albedoPositionsLayout) TakeAlbedoPositions();
}

void schneemodellklasse::TakeLanduseAltitudes() {
  const std::size_t records = landuseTable != nullptr ? landuseTable->size() : 0;
  landuseAltitudes.assign(records, LanduseDayTable::AltitudeRange{
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity()});
  float** landuse = landuseGrids[1];
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      const float code = landuse[row][column];
      if (!(code >= 0 && code < static_cast<float>(records))) continue;
      LanduseDayTable::AltitudeRange& range = landuseAltitudes[static_cast<std::size_t>(code)];
      const float altitude = elevation[row][column];
      if (altitude < range.lowest) range.lowest = altitude;
      if (altitude > range.highest) range.highest = altitude;
    }
  }
}

void schneemodellklasse::TakeAlbedoPositions() {
  if (albedoPositions.empty()) {
    albedoPositions = Allocate<std::size_t>(CellAt(nrows, ncols) + 1, 1);
    albedoPositionSources.Watch(gridTable, {landuseGrids[1], elevation});
  }
  albedoPositionsLayout = albedoTable.Layout();
  const std::size_t records = landuseTable != nullptr ? landuseTable->size() : 0;
  float** landuse = landuseGrids[1];
  ForEachCatchmentRow([&](int row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      const float code = landuse[row][column];
      std::size_t position = kKeptAlbedo;
      if (code >= 0 && code < static_cast<float>(records)) {
        position = albedoTable.Position(static_cast<std::size_t>(code), elevation[row][column]);
      }
      albedoPositions[CellAt(row, column)] = position;
    }
  });
}

schneemodellklasse::InputRow schneemodellklasse::InputsOfRow(int row) const {
  InputRow grids;
  grids.temperature = temperature[row];
  grids.nightTemperature = nightTemperature[row];
  grids.precipitation = precipitation[row];
  // Without its grid the wind speed and the vapour pressure of a cell are 0.
  grids.windSpeed = windSpeed != nullptr ? windSpeed[row] : noValues.data();
  grids.vapourPressure = vapourPressure != nullptr ? vapourPressure[row] : noValues.data();
  grids.terrainCorrection =
      radiationCorrection != nullptr && settings.method > 2 ? radiationCorrection[row] : nullptr;
  grids.globalRadiation = globalRadiation != nullptr ? globalRadiation[row] : nullptr;
  grids.ponding = lakes.ponding != nullptr ? lakes.ponding[row] : nullptr;
  return grids;
}

SnowCellInput schneemodellklasse::CellInput(const InputRow& grids, int column, CellClass cell,
                                            bool dayAndNight) {
  SnowCellInput in;
  in.T = grids.temperature[column];
  in.P = grids.precipitation[column];
  if (cell == CellClass::kIce || cell == CellClass::kFirn) {
    in.kind = cell == CellClass::kFirn ? SnowCellKind::kFirn : SnowCellKind::kIce;
    in.globalRadiation = grids.globalRadiation != nullptr ? grids.globalRadiation[column] : 0.0f;
    return in;
  }
  if (dayAndNight) in.nightT = grids.nightTemperature[column];
  // The melt takes them only in a part of the step above the melt threshold.
  ReadMeltInputs(in, grids, column);
  in.pondedLake = cell == CellClass::kLake && grids.ponding[column] > 0;
  return in;
}

void schneemodellklasse::ReadMeltInputs(SnowCellInput& in, const InputRow& grids, int column) {
  in.windSpeed = grids.windSpeed[column];
  in.vapourPressure = grids.vapourPressure[column];
  if (grids.terrainCorrection != nullptr) {
    in.radiationFactor = (1 + grids.terrainCorrection[column]) * 0.5f;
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
  const StepDate& date = currentDate;
  TakeLanduseAlbedo();
  auto rowWork = [&](int row) {
    // Messages of the albedo lookup stay with the thread until its row has ended; only those of
    // a failing row are shown.
    thread_local std::ostringstream messages;
    messages.str("");
    try {
      // A copy the cell step reads while the rows' grids are written.
      const SnowStepParameters p = stepParameters;
      const InputRow grids = InputsOfRow(row);
      const CellClass* classes = cellClasses.data() + CellAt(row, 0);
      const std::size_t* albedoAt = albedoPositions.data() + CellAt(row, 0);
      float* const rowS = S[row];
      float* const rowW = W[row];
      float* const rowAge = age[row];
      float* const rowTotal = total[row];
      float* const rowDays = daysSnow[row];
      float* const rowSnowRate = snowRate[row];
      float* const rowRainRate = rainRate[row];
      float* const rowOutflow = outflow[row];
      float* const rowMeltOutflow = meltOutflow[row];
      float* const rowAlbedo = albedo[row];
      const rowextent extent = RowExtent(row);
      for (int column = extent.first; column <= extent.last; ++column) {
        const CellClass cell = classes[column];
        if (cell == CellClass::kOutside) continue;
        const SnowCellInput in = CellInput(grids, column, cell, p.dayAndNight);
        SnowCellState s{rowS[column], rowW[column], rowAge[column]};
        SnowCellResult out;
        SnowCellStep(s, in, p, out);
        rowS[column] = s.solid;
        rowW[column] = s.liquid;
        rowAge[column] = s.age;
        rowOutflow[column] = out.outflow;
        rowMeltOutflow[column] = out.meltOutflow;
        rowSnowRate[column] = out.snowRate;
        rowRainRate[column] = out.rainRate;
        if (in.kind != SnowCellKind::kSnow) {
          firnMelt[row][column] = out.firnMelt;
          iceMelt[row][column] = out.iceMelt;
        }
        rowDays[column] = out.daysSnow;
        if (out.cover) {
          rowAlbedo[column] = out.albedo;
        } else if (albedoAt[column] < kKeptAlbedo) {
          rowAlbedo[column] = albedoTable.At(albedoAt[column]).albedo;
        } else if (albedoAt[column] == LanduseDayTable::kNotTabled) {
          const auto k = static_cast<std::size_t>(landuseGrids[1][row][column]);
          rowAlbedo[column] =
              GetAlbedoByDate((*landuseTable)[k], messages, date.day, date.month, date.year,
                              elevation[row][column], 1, row, column);
        }
        // After the lookup, which may throw: a failing cell keeps its total of the last step.
        rowTotal[column] = out.total;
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
  const SnowCellInput in = CellInput(InputsOfRow(row), column, SnowClassOf(row, column), false);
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
    zoneSums.AddRow(row, statistic.slot, statistic.grid[row]);
  }
  if (!HasGlacierPart()) return;
  constexpr OutputGrid kGlacierSumGrids[] = {kOutflow, kFirnMelt, kIceMelt};
  for (std::size_t j = 0; j < glacierSumSlots.size(); ++j) {
    const int own = kStatistics + static_cast<int>(j);
    if (glacierSumSlots[j] != own) continue;
    zoneSums.AddRow(row, own, outputs[kGlacierSumGrids[j]].values.rows()[row]);
  }
}

void schneemodellklasse::AddZoneSums() {
  for (std::vector<ZoneSum>& sums : glacierSums) std::fill(sums.begin(), sums.end(), ZoneSum{});
  zoneSums.AddInRowOrder([&](int zone, int k, const ZoneSum& sum) {
    if (k < kStatistics) {
      if (zonalstatistic* target = sumTargets[static_cast<std::size_t>(k)]) {
        target->AddSums(zone, sum);
      }
    }
    for (std::size_t j = 0; j < glacierSumSlots.size(); ++j) {
      if (glacierSumSlots[j] != k) continue;
      ZoneSum& total = glacierSums[j][static_cast<std::size_t>(zone)];
      total.n += sum.n;
      total.weights += sum.weights;
      total.sum += sum.sum;
    }
  });
}

void schneemodellklasse::WriteOutputGrids(OutputCalls& calls) const {
  constexpr OutputGrid kOrder[] = {kTotal,    kSolid,    kLiquid,  kDaysSnow,   kSnowAge,
                                   kSnowRate, kRainRate, kOutflow, kMeltOutflow, kFirnMelt,
                                   kIceMelt};
  for (const OutputGrid grid : kOrder) {
    if (outputs[grid].index > 0) calls.WriteStatisticGrids(outputs[grid].index);
  }
}

void schneemodellklasse::StepOutputs(OutputCalls& calls) const {
  if (flowControl != 0) WriteOutputGrids(calls);
}

}  // namespace quellix

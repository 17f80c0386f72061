// One step of the snow module: seasonal factors, the parallel cell loop (snow path, glacier path,
// snow days, snow age and albedo), then on the main thread the zone statistics, the glacier
// reservoirs and the grid output.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "control/grid_codes.h"
#include "control/landuse_lookups.h"
#include "framework/catchment_cells.h"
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

  TakeKeptCells();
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

// The day table is formed for the altitudes, the positions for the table.
void schneemodellklasse::TakeKeptCells() {
  KeptCells& k = kept;
  if (k.classesFrom.Stale()) TakeCellClasses();
  if (k.altitudesFrom.Stale()) TakeLanduseAltitudes();
  if (k.albedoTableFrom.Stale(AlbedoDay())) TakeAlbedoTable();
  if (k.albedoPositionsFrom.Stale(static_cast<std::int64_t>(k.albedoTable.Layout()))) {
    TakeAlbedoPositions();
  }
  if (k.zoneCellsFrom.Stale()) TakeZoneCells();
}

std::int64_t schneemodellklasse::AlbedoDay() const {
  const StepDate& date = currentDate;
  return (std::int64_t{date.year} * 100 + date.month) * 100 + date.day;
}

void schneemodellklasse::TakeCellClasses() {
  RowFilled<CellClass>& classes = kept.classes;
  if (classes.size() != cellFacts->Count()) {
    classes = Allocate<CellClass, RowFilled<CellClass>>(cellFacts->Count(), 1);
  }
  const bool lakesOn = LakesOn();
  cellFacts->ForEach([&](std::size_t cell, const CellFact& fact) {
    classes[cell] = SnowCellClassOf(fact, nodata, lakesOn);
  });
  const std::array<const float* const*, 2> sources = cellFacts->Sources();
  kept.classesFrom.Taken(*gridTable, std::span<const float* const* const>(sources));
}

void schneemodellklasse::TakeLanduseAltitudes() {
  const std::size_t records = landuseTable != nullptr ? landuseTable->size() : 0;
  std::vector<LanduseDayTable::AltitudeRange>& altitudes = kept.landuseAltitudes;
  altitudes.assign(records, LanduseDayTable::AltitudeRange{
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()});
  const CatchmentCells& cells = *catchmentCells;
  for (int row = 1; row <= cells.Rows(); ++row) {
    const float* const landuse = landuseGrids[1][row];
    const float* const elevationRow = elevation[row];
    cells.ForEachCell(row, [&](int column, std::size_t) {
      const float code = landuse[column];
      if (!(code >= 0 && code < static_cast<float>(records))) return;
      LanduseDayTable::AltitudeRange& range = altitudes[static_cast<std::size_t>(code)];
      const float altitude = elevationRow[column];
      if (altitude < range.lowest) range.lowest = altitude;
      if (altitude > range.highest) range.highest = altitude;
    });
  }
  kept.altitudesFrom.Taken(*gridTable, {landuseGrids[1], elevation});
}

void schneemodellklasse::TakeAlbedoTable() {
  const StepDate& date = currentDate;
  if (landuseTable != nullptr) {
    kept.albedoTable.Build(*landuseTable, date.day, date.month, date.year,
                           LanduseDayTable::Values::kAlbedo, kept.landuseAltitudes);
  }
  kept.albedoTableFrom.Taken(*gridTable, {landuseGrids[1], elevation}, AlbedoDay());
}

void schneemodellklasse::TakeAlbedoPositions() {
  const CatchmentCells& cells = *catchmentCells;
  KeptCells& k = kept;
  if (k.albedoPositions.size() != cells.Count()) {
    k.albedoPositions = Allocate<std::uint32_t, RowFilled<std::uint32_t>>(cells.Count(), 1);
  }
  const std::size_t records = landuseTable != nullptr ? landuseTable->size() : 0;
  quellix::ForEachCatchmentRow(cells, [&](int row) {
    const float* const landuse = landuseGrids[1][row];
    const float* const elevationRow = elevation[row];
    cells.ForEachCell(row, [&](int column, std::size_t cell) {
      const float code = landuse[column];
      std::uint32_t position = kKeptAlbedo;
      if (code >= 0 && code < static_cast<float>(records)) {
        const std::size_t at =
            k.albedoTable.Position(static_cast<std::size_t>(code), elevationRow[column]);
        // A position beyond what the cell keeps is looked up, to the same value.
        position = at < kKeptAlbedo ? static_cast<std::uint32_t>(at) : kLooksItselfUp;
      }
      k.albedoPositions[cell] = position;
    });
  });
  k.albedoPositionsFrom.Taken(*gridTable, {landuseGrids[1], elevation},
                              static_cast<std::int64_t>(k.albedoTable.Layout()));
}

std::size_t schneemodellklasse::KeptBytes() const {
  return kept.classes.capacity() * sizeof(CellClass) +
         kept.albedoPositions.capacity() * sizeof(std::uint32_t);
}

schneemodellklasse::InputRow schneemodellklasse::InputsOfRow(int row) const {
  return InputRow{GatherRows(inputGrids, row, noValues.data()),
                  inputGrids[kTerrainCorrectionInput] != nullptr};
}

SnowCellInput schneemodellklasse::CellInput(const InputRow& grids, int column, CellClass cell,
                                            bool dayAndNight) {
  const RowsOf<kInputGrids>& row = grids.grids;
  SnowCellInput in;
  in.T = row[kTemperatureInput][column];
  in.P = row[kPrecipitationInput][column];
  if (cell == CellClass::kIce || cell == CellClass::kFirn) {
    in.kind = cell == CellClass::kFirn ? SnowCellKind::kFirn : SnowCellKind::kIce;
    in.globalRadiation = row[kGlobalRadiationInput][column];
    return in;
  }
  if (dayAndNight) in.nightT = row[kNightTemperatureInput][column];
  // The melt takes them only in a part of the step above the melt threshold.
  ReadMeltInputs(in, grids, column);
  in.pondedLake = cell == CellClass::kLake && row[kPondingInput][column] > 0;
  return in;
}

void schneemodellklasse::ReadMeltInputs(SnowCellInput& in, const InputRow& grids, int column) {
  const RowsOf<kInputGrids>& row = grids.grids;
  in.windSpeed = row[kWindSpeedInput][column];
  in.vapourPressure = row[kVapourPressureInput][column];
  if (grids.terrainCorrected) {
    in.radiationFactor = (1 + row[kTerrainCorrectionInput][column]) * 0.5f;
  }
}

// Gathers each cell from the grids, steps it and writes it back once, then adds it to its row's
// zone sums; the albedo of a cell without a snow cover comes from its land use (a cell without a
// valid land use keeps its albedo).
void schneemodellklasse::CellLoop() {
  LowestRow<std::string> message;  // the albedo messages of the lowest failing row
  const StepDate& date = currentDate;
  const CatchmentCells& cells = *catchmentCells;
  const CellClass* const classes = kept.classes.data();
  const std::uint32_t* const albedoAt = kept.albedoPositions.data();
  const LanduseDayTable& albedoTable = kept.albedoTable;
  auto rowWork = [&](int row) {
    // Messages of the albedo lookup stay with the thread until its row has ended; only those of
    // a failing row are shown.
    thread_local std::ostringstream messages;
    messages.str("");
    try {
      // A copy the cell step reads while the rows' grids are written.
      const SnowStepParameters p = stepParameters;
      const InputRow grids = InputsOfRow(row);
      const WritableRowsOf<kOutputGrids> rows = GatherWritableRows(outputGrids, row);
      float* const rowAlbedo = albedo[row];
      cells.ForEachCell(row, [&](int column, std::size_t k) {
        // A numbered cell is a catchment cell: none is outside.
        const CellClass cell = classes[k];
        const SnowCellInput in = CellInput(grids, column, cell, p.dayAndNight);
        SnowCellState s{rows[kSolid][column], rows[kLiquid][column], rows[kSnowAge][column]};
        SnowCellResult out;
        SnowCellStep(s, in, p, out);
        rows[kSolid][column] = s.solid;
        rows[kLiquid][column] = s.liquid;
        rows[kSnowAge][column] = s.age;
        rows[kOutflow][column] = out.outflow;
        rows[kMeltOutflow][column] = out.meltOutflow;
        rows[kSnowRate][column] = out.snowRate;
        rows[kRainRate][column] = out.rainRate;
        if (in.kind != SnowCellKind::kSnow) {
          rows[kFirnMelt][column] = out.firnMelt;
          rows[kIceMelt][column] = out.iceMelt;
        }
        rows[kDaysSnow][column] = out.daysSnow;
        if (out.cover) {
          rowAlbedo[column] = out.albedo;
        } else if (albedoAt[k] < kKeptAlbedo) {
          rowAlbedo[column] = albedoTable.At(albedoAt[k]).albedo;
        } else if (albedoAt[k] == kLooksItselfUp) {
          const auto record = static_cast<std::size_t>(landuseGrids[1][row][column]);
          rowAlbedo[column] =
              GetAlbedoByDate((*landuseTable)[record], messages, date.day, date.month, date.year,
                              elevation[row][column], 1, row, column);
        }
        // After the lookup, which may throw: a failing cell keeps its total of the last step.
        rows[kTotal][column] = out.total;
      });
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
    quellix::ForEachCatchmentRow(cells, rowWork);
  } catch (int) {
    console() << message.Get();
    throw;
  }
}

// One part of the step of a snow cell through its grids: the cell's storages and rates are
// written.
float schneemodellklasse::CalcSnowMelt(int row, int column, float T, float weight,
                                       float& snowShare) {
  // The snow path's class: by the lake code alone.
  const float lakeCode = LakesOn() ? lakes.lakeCodes[row][column] : 0.0f;
  const CellClass cell = SnowLakeCell(lakeCode, LakesOn()) ? CellClass::kLake : CellClass::kSnow;
  const SnowCellInput in = CellInput(InputsOfRow(row), column, cell, false);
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
  RowZoneSums& zoneSums = kept.zoneSums;
  zoneSums.StartRow(row);
  zoneSums.AddGridRows(row, cellStatistics.size(), [&](std::size_t i) {
    const CellStatistic& statistic = cellStatistics[i];
    return std::pair<int, const float*>(statistic.slot, statistic.grid[row]);
  });
  if (!HasGlacierPart()) return;
  constexpr OutputGrid kGlacierSumGrids[] = {kOutflow, kFirnMelt, kIceMelt};
  for (std::size_t j = 0; j < kept.glacierSumSlots.size(); ++j) {
    const int own = kStatistics + static_cast<int>(j);
    if (kept.glacierSumSlots[j] != own) continue;
    zoneSums.AddRow(row, own, outputGrids[kGlacierSumGrids[j]][row]);
  }
}

void schneemodellklasse::AddZoneSums() {
  for (std::vector<ZoneSum>& sums : glacierSums) std::fill(sums.begin(), sums.end(), ZoneSum{});
  kept.zoneSums.AddInRowOrder([&](int zone, int k, const ZoneSum& sum) {
    if (k < kStatistics) {
      if (zonalstatistic* target = sumTargets[static_cast<std::size_t>(k)]) {
        target->AddSums(zone, sum);
      }
    }
    for (std::size_t j = 0; j < kept.glacierSumSlots.size(); ++j) {
      if (kept.glacierSumSlots[j] != k) continue;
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

// The potential evapotranspiration step: per cell the radiation relations, the day/night split
// of daily temperatures, and Penman-Monteith per vegetation layer (method 1) or one of the
// empirical formulas (methods 2 to 4); each row adds its cells to its zone partials, which are
// added in row order afterwards, then the grid output. Method 1 runs neighbouring cells of a row
// on vector lanes (potential_lanes.h), each lane doing what the cell kernel of potential_row.h
// does on the canopy its layers keep. What a cell keeps from its vegetation, land-use, lake,
// glacier and elevation grids is taken here as well, at the first step and after a noted write of
// one of them, its canopy on lanes too. Cells outside the catchment keep the nodata their grids
// were created with.
#include <algorithm>
#include <cmath>

#include "control/multilayer_table.h"
#include "modules/energy/empirical_evapotranspiration.h"
#include "modules/energy/layer_stack.h"
#include "modules/energy/real_evapotranspiration.h"
#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

// Takes the monthly amplitudes as standing at mid-month and interpolates between neighbours for
// the day in hand. January reads entry 0 and December entry 13, so the array needs a filled entry
// on either side of the twelve months. dayOfYear must already be set, which StepPotentialET does
// before the call.
void verdunstungsmodellklasse::TemperatureAmplitudeOfDay(StepValues& values) const {
  const int day = currentDate.day;
  const int month = currentDate.month;
  const float* amplitude = settings.temperatureAmplitude;
  DailyAmplitude& a = values.amplitude;
  // Up to day 15 the line runs from the previous month's value to this month's, afterwards from
  // this month's to the next. In a month of 31 days the next value stands at 31 + 15 = 46, so day
  // 31 lies (31 - 16) / (46 - 16) = 0.5 of the way, while days 15 and 16 both give the month's own
  // value.
  if (day <= 15) {
    a.dayAmplitude = static_cast<float>(
        LinearInterpolate(-15.5, amplitude[month - 1], 15, amplitude[month], day));
  } else {
    a.dayAmplitude = static_cast<float>(LinearInterpolate(
        16, amplitude[month], daysPerMonth[month] + 15, amplitude[month + 1], day));
  }
  // One cosine wave a year: the shift equals +dayShareVariation at day 365 and about
  // -dayShareVariation around day 182.
  a.dayShareShift =
      static_cast<float>(settings.dayShareVariation * std::cos(2 * pi * dayOfYear / 365));
  a.heightScale = settings.amplitudeHeightScale;
  a.dayShareOfAmplitude = settings.dayShareOfAmplitude;
  a.nightShareOfAmplitude = settings.nightShareOfAmplitude;
}

// JoinSoilRows asks this before it lends its rows to the soil step: a retake needs row passes of
// its own, so with stale cells the real step runs alone and calls TakeKeptCells first.
bool verdunstungsmodellklasse::KeptCellsStale() const {
  return kept.kindsFrom.Stale() || kept.canopyFrom.Stale() || kept.zoneCellsFrom.Stale();
}

// The order matters: TakeCanopy sizes its open-water entries from firstOpenWater and hands on the
// cell kinds, both of which TakeCellKinds fills.
void verdunstungsmodellklasse::TakeKeptCells() {
  if (kept.kindsFrom.Stale()) TakeCellKinds();
  if (kept.canopyFrom.Stale()) TakeCanopy();
  if (kept.zoneCellsFrom.Stale()) TakeZoneCells();
}

// Fills one CellKinds per catchment cell and, for Penman-Monteith with lakes, the index of each
// row's first open-water entry. That index needs two passes, since a row's start depends on the
// lake cells of the rows before it.
void verdunstungsmodellklasse::TakeCellKinds() {
  const CatchmentCells& cells = *catchmentCells;
  const bool lakesOn = lakes.lakeSwitch != 0;
  const bool dailyPenmanMonteith = settings.method == kPenmanMonteith && timeInterval > 720;
  const bool openWater = settings.method == kPenmanMonteith && lakesOn;
  kept.kinds.resize(cells.Count());
  // Per row its lake cells first, then their running sum over the rows.
  std::vector<std::size_t>& first = kept.firstOpenWater;
  // Rows count from 1, and one entry after the last row receives the total. Without open water the
  // vector stays empty, which the other methods test before they index it.
  first.assign(openWater ? static_cast<std::size_t>(nrows) + 2 : 0, 0);
  ForEachCatchmentRow([&](int row) {
    std::size_t lakeCells = 0;
    cells.ForEachCell(row, [&](int column, std::size_t i) {
      const EvapotranspirationKind kind = EvapotranspirationKindOf(cellFacts->At(row, column), lakesOn);
      CellKinds& cell = kept.kinds[i];
      cell = CellKinds{};
      cell.zone = static_cast<std::uint32_t>(ZoneOf(row, column));
      cell.lake = kind.lake;
      cell.glacier = kind.glacier;
      // The same condition under which StepPotentialET calls TemperatureAmplitudeOfDay; otherwise
      // the decay keeps the default of CellKinds.
      if (dailyPenmanMonteith) {
        cell.amplitudeDecay =
            AmplitudeDecay(inputs.elevation[row][column], settings.amplitudeHeightScale);
      }
      lakeCells += kind.lake ? 1 : 0;
    });
    // Each row writes only its own counter, so parallel rows need no lock here.
    if (openWater) first[static_cast<std::size_t>(row)] = lakeCells;
  });
  // Turns the counts into starting positions. Lake cells of 2, 0 and 3 in rows 1 to 3 become the
  // starts 0, 2 and 2, and the entry after them holds 5, the number of open-water entries.
  std::size_t entries = 0;
  for (std::size_t row = 1; row < first.size(); ++row) {
    const std::size_t lakeCells = first[row];
    first[row] = entries;
    entries += lakeCells;
  }
  const std::array<const float* const*, 2> factSources = cellFacts->Sources();
  kept.kindsFrom.Taken(*gridTable, {factSources[0], factSources[1], inputs.elevation});
}

// Keeps the canopy values that stay the same from step to step until one of their source grids is
// written. When the canopy is formed at each step, or another method runs, the arrays shrink to
// nothing and no source grid is listed.
void verdunstungsmodellklasse::TakeCanopy() {
  const auto n = static_cast<std::size_t>(layerCount);
  const bool penmanMonteith = settings.method == kPenmanMonteith;
  const bool keep = penmanMonteith && !FormsCanopyAtStep();
  const std::size_t cells = keep ? catchmentCells->Count() : 0;
  // Absorption and day resistance have a value per cell and layer, laid out with the cell count as
  // the stride between layers, as CanopyRowOf passes it on. The calm resistance has one value per
  // cell.
  kept.absorbed.resize(cells * n);
  kept.daySurfaceResistance.resize(cells * n);
  kept.calmResistance.resize(cells);
  // The last entry of firstOpenWater is the number of lake cells, so each of them gets exactly one
  // open-water entry.
  kept.openWater.resize(keep && !kept.firstOpenWater.empty() ? kept.firstOpenWater.back() : 0);
  if (keep) {
    ForEachCatchmentRow([&] { return CanopyScratch(n); },
                        [&](int row, CanopyScratch& scratch) { TakeCanopyRow(row, scratch); });
  }
  std::vector<float**> sources;
  if (keep) {
    // Every grid that CanopyRowOf reads has to be listed here; one left out could be written
    // without the kept canopy being taken again.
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

// Gathers the vegetation of one row, both for taking the kept canopy and for the step itself. The
// result points into rows, which must hold at least layerCount entries and outlive it. Layer k of
// the grids, counted from 1, goes to entry k - 1.
CanopyRow verdunstungsmodellklasse::CanopyRowOf(int row, std::vector<LayerGridRows>& rows) {
  const auto n = static_cast<std::size_t>(layerCount);
  CanopyRow canopyRow;
  canopyRow.layerCount = n;
  for (std::size_t k = 1; k <= n; ++k) {
    const LayerRows grids = GatherRows(inputs.layers[k], row);
    LayerGridRows& layer = rows[k - 1];
    layer.landuse = grids[kLanduse];
    layer.cover = grids[kCover];
    layer.leafAreaIndex = grids[kLeafAreaIndex];
    layer.canopyResistance = grids[kCanopyResistance];
    layer.roughnessLength = grids[kRoughnessLength];
    layer.interceptionResistance = grids[kInterceptionResistance];
  }
  canopyRow.layers = rows.data();
  canopyRow.evaporationResistance = inputs.evaporationResistance[row];
  // Multilayer codes matter only with more than one layer and a table to look them up in;
  // otherwise both members keep their defaults.
  if (layerCount > 1 && multilayerTable != nullptr) {
    canopyRow.multilayerCode = inputs.multilayerCode[row];
    canopyRow.types = *multilayerTable;
  }
  canopyRow.nodata = nodata;
  canopyRow.lakeCover = lakeVegetationCover;
  canopyRow.lakeLeafAreaIndex = lakeLeafAreaIndex;
  canopyRow.lakeCanopyResistance = lakeCanopyResistance;
  canopyRow.lakeRoughnessLength = z0OpenWater;
  // TakeCanopyRow fills the kept arrays through these pointers and the later steps use them again.
  // They are fetched for each row because a resize in TakeCanopy may move the arrays.
  if (!FormsCanopyAtStep()) {
    canopyRow.kept.absorbed = kept.absorbed.data();
    canopyRow.kept.daySurfaceResistance = kept.daySurfaceResistance.data();
    canopyRow.kept.calmResistance = kept.calmResistance.data();
    canopyRow.kept.layerStride = catchmentCells->Count();
  }
  return canopyRow;
}

// Gives the snow and real steps their test for whether a layer exists in a cell. The result points
// into landuse, which needs one entry per layer and must outlive it. Only Penman-Monteith decides
// by land use; with the other methods the pointers in landuse are not filled.
verdunstungsmodellklasse::LayerPresence verdunstungsmodellklasse::PresenceOfRow(
    int row, std::vector<const float*>& landuse) const {
  LayerPresence presence;
  presence.byLandUse = settings.method == kPenmanMonteith;
  presence.nodata = nodata;
  if (presence.byLandUse) {
    for (std::size_t k = 1; k <= landuse.size(); ++k) {
      landuse[k - 1] = inputs.layers[k][kLanduse][row];
    }
  }
  presence.landuse = landuse.data();
  return presence;
}

// Starting at the row's own position in openWater lets the rows run in parallel without writing
// each other's entries.
void verdunstungsmodellklasse::TakeCanopyRow(int row, CanopyScratch& scratch) {
  const CanopyRow canopyRow = CanopyRowOf(row, scratch.rows);
  // The row's lake cells take their open-water entries one after the other.
  std::size_t water =
      kept.firstOpenWater.empty() ? 0 : kept.firstOpenWater[static_cast<std::size_t>(row)];
  for (const CatchmentCells::Run& run : catchmentCells->Runs(row)) {
    CanopyRun(*potentialLanes, canopyRow, kept.kinds.data(), run.column, run.first, run.cells,
              kept.openWater.data(), water, scratch.layers, scratch.canopy);
  }
}

// Runs one potential step: refresh the kept cells, set the values common to all cells, compute the
// rows, then add up the partials. The hour is shifted by timeShift for the sun's path only;
// progress line and statistics use the caller's hour.
void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (!TakesPart(kPotentialStep)) return;
  currentDate = StepDate{static_cast<int>(hour + timeShift), day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
  dayOfYear = static_cast<float>(day);
  // Adds the full months before this one: 15 March gives 15 + 31 + 28 = 74 when February counts 28
  // days.
  for (int m = 1; m < month && m <= 12; ++m) dayOfYear += static_cast<float>(daysPerMonth[m]);

  TakeKeptCells();
  BeginStepStatistics(kPotentialStep);

  // Comes before the radiation and the sunshine days, which both depend on the daylight share.
  DaylightFraction();
  StepValues values;
  const int method = settings.method;
  // Hamon and Haude use no radiation, so the step is marked as night and the sun's path is not
  // computed.
  if (method == kHamon || method == kHaude) {
    nightFlag = 1;
    values.radiation.night = true;
  } else {
    PrepareStepRadiation(values);
  }
  // Sunshine days belong to steps shorter than 720 minutes and the temperature split to longer
  // ones; a step of exactly 720 minutes gets neither. The update has to precede the assignment of
  // values.sunshineDays below, so that the first night step already finds the day's mean.
  if (timeInterval < 720) UpdateSunshineDays();
  if (method == kPenmanMonteith && timeInterval > 720) TemperatureAmplitudeOfDay(values);
  values.dayShare = daylightShare;
  values.nightShare = nightShare;
  values.longwaveFactor = longwaveFactor;
  values.intervalMinutes = timeInterval;
  values.daily = timeInterval > 720;
  values.netRadiationGiven = netRadiationFlag;
  values.albedoOpenWater = albedoOpenWater;
  values.nodata = nodata;
  values.sunshineDays = sunshineDays;
  values.layerCount = layerCount;

  const std::array<float**, kStepRowCount> inputGrids = StepInputGrids();
  const std::array<float**, kStepRowInPlaceCount> inPlaceGrids = StepInPlaceGrids();
  // The results of the cell in hand and the rows in hand, one set per thread and step.
  ForEachCatchmentRow([&] { return LayerScratch(layerCount); },
                      [&](int row, LayerScratch& scratch) {
                        ComputeRow(row, values, inputGrids, inPlaceGrids, scratch);
                        AddRowStatistics(kPotentialStep, row);
                        AddRowSunshine(row);
                      });

  // Floating-point sums depend on their order, so adding the partials by row keeps the results
  // independent of how threads shared the rows.
  AddStepStatistics(kPotentialStep);
  AddDailySunshine();
  // Puts back the unshifted hour before the statistics are closed.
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

// Kept apart from StepInputGrids because these rows are passed on as writable, while the others
// are read-only.
std::array<float**, verdunstungsmodellklasse::kStepRowInPlaceCount>
verdunstungsmodellklasse::StepInPlaceGrids() const {
  std::array<float**, kStepRowInPlaceCount> grids{};
  grids[kRadiationRow] = inputs.radiation;
  grids[kTemperatureRow] = inputs.temperature;
  grids[kNightTemperatureRow] = inputs.nightTemperature;
  return grids;
}

// Entry 0 of the outputs holds the cell's total over the layers, and the layers themselves follow
// from 1. The snow and real steps use it as well.
void verdunstungsmodellklasse::GatherLayerRows(int row, LayerScratch& scratch) {
  for (std::size_t k = 0; k < scratch.outputs.size(); ++k) {
    std::array<float**, kLayerOutputCount> grids;
    for (int g = 0; g < kLayerOutputCount; ++g) grids[g] = layerOutputs[k].grids[g].values.rows();
    scratch.outputs[k] = GatherWritableRows(grids, row);
  }
}

// The returned row points into scratch, so it is valid only until the same scratch gathers another
// row.
PotentialRow verdunstungsmodellklasse::RowOfStep(
    int row, const std::array<float**, kStepRowCount>& inputGrids,
    const std::array<float**, kStepRowInPlaceCount>& inPlaceGrids, LayerScratch& scratch) {
  GatherLayerRows(row, scratch);
  std::array<float**, kCellOutputCount> cellOutputGrids;
  for (int k = 0; k < kCellOutputCount; ++k) cellOutputGrids[k] = cellGrids[k].values.rows();
  const WritableRowsOf<kCellOutputCount> out = GatherWritableRows(cellOutputGrids, row);
  const RowsOf<kStepRowCount> in = GatherRows(inputGrids, row);
  const WritableRowsOf<kStepRowInPlaceCount> inPlace = GatherWritableRows(inPlaceGrids, row);
  PotentialRow cells;
  cells.sunshine = in[kSunshineRow];
  cells.factor = in[kFactorRow];
  cells.albedo = in[kAlbedoRow];
  cells.ponding = in[kPondingRow];
  cells.elevation = in[kElevationRow];
  cells.pressure = in[kPressureRow];
  cells.vaporPressure = in[kVaporPressureRow];
  cells.humidity = in[kHumidityRow];
  cells.windSpeed = in[kWindRow];
  cells.radiation = inPlace[kRadiationRow];
  cells.temperature = inPlace[kTemperatureRow];
  cells.nightTemperature = inPlace[kNightTemperatureRow];
  cells.corrected = out[kCorrectedRadiation];
  cells.sunshineOfStep = out[kSunshineOfStep];
  cells.potEvaporation = out[kPotEvaporation];
  cells.realEvaporation = out[kRealEvaporation];
  cells.snowEvaporation = out[kSnowEvaporation];
  cells.layers = scratch.outputs.data();
  cells.cells = kept.kinds.data();
  if (settings.method == kPenmanMonteith) {
    scratch.canopyRow = CanopyRowOf(row, scratch.vegetation);
    cells.canopy = &scratch.canopyRow;
  }
  return cells;
}

void verdunstungsmodellklasse::ComputeRow(
    int row, const StepValues& values, const std::array<float**, kStepRowCount>& inputGrids,
    const std::array<float**, kStepRowInPlaceCount>& inPlaceGrids, LayerScratch& scratch) {
  const PotentialRow cells = RowOfStep(row, inputGrids, inPlaceGrids, scratch);
  if (settings.method == kPenmanMonteith) {
    // The row's lake cells take their open-water entries one after the other.
    std::size_t water =
        kept.firstOpenWater.empty() ? 0 : kept.firstOpenWater[static_cast<std::size_t>(row)];
    // The position in openWater carries on from run to run, so the runs must be taken in the same
    // order as in TakeCanopyRow.
    for (const CatchmentCells::Run& run : catchmentCells->Runs(row)) {
      PenmanMonteithRun(*potentialLanes, values, cells, run.column, run.first, run.cells,
                        kept.openWater.empty() ? nullptr : kept.openWater.data(), water,
                        scratch.Cell());
    }
    return;
  }
  // The empirical formulas give one rate for the whole cell, stored both as the total and as layer
  // 1. The soil's potential rate is set to 0, so that the real step does not evaporate the same
  // demand a second time from the soil.
  const WritableRowsOf<kLayerOutputCount>* layerRows = scratch.outputs.data();
  catchmentCells->ForEachCell(row, [&](int column, std::size_t i) {
    const CellRadiation relation = RadiationOfCell(values, cells, column, i);
    const bool lake = OpenWaterInStep(cells, column, i);
    cells.potEvaporation[column] = 0;
    float g = EmpiricalEvapotranspiration(row, column, values, lake, relation.corrected);
    // A formula may fall below zero; -0.2 mm is stored as 0, as no condensation is counted.
    if (g < 0) g = 0;
    layerRows[0][kPotTranspiration][column] = g;
    layerRows[0][kPotInterception][column] = g;
    layerRows[0][kRealTranspiration][column] = 0;
    layerRows[1][kPotTranspiration][column] = g;
    layerRows[1][kPotInterception][column] = g;
  });
}

float verdunstungsmodellklasse::EmpiricalEvapotranspiration(int row, int column,
                                                            const StepValues& values, bool lake,
                                                            float corrected) const {
  const int month = currentDate.month;
  const float temperature = inputs.temperature[row][column];
  switch (settings.method) {
    case kHamon: {
      // Hamon's factor depends on the day as well as the month, whereas Haude below takes its
      // month's value unchanged.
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
      // Humidity takes precedence. Without its grid the vapour pressure is read instead, so Haude
      // needs one of the two.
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

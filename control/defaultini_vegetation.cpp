// The daily update of the vegetation grids: temperature sums for the phenology, the vegetation
// parameters of the day from the land-use table, the root zone of the soil module, the balance
// vegetation period and its output marks.
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_lookups.h"
#include "control/landuse_table.h"
#include "control/root_zone.h"
#include "framework/parallel.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

constexpr int kRingLength = 7;  // daily means of the moving average

}  // namespace

void defaultini::UpdateVegetation(int hour, int day, int month, int year, int stepMinutes,
                                  float** soilStorageOld, float** saturatedSoilPartition,
                                  float** inactiveFieldCapacity, float** inactiveSoilMoisture) {
  const soilmodulegrids soil{soilStorageOld, saturatedSoilPartition, inactiveFieldCapacity,
                             inactiveSoilMoisture};
  const bool soilModule = soilStorageOld && saturatedSoilPartition && inactiveFieldCapacity &&
                          inactiveSoilMoisture;
  UpdateVegetationStep(hour, day, month, year, stepMinutes, soilModule ? &soil : nullptr,
                       soilModule);
}

void defaultini::UpdateVegetationTheta(int hour, int day, int month, int year, int stepMinutes) {
  UpdateVegetationStep(hour, day, month, year, stepMinutes, nullptr, true);
}

void defaultini::UpdateVegetationStep(int hour, int day, int month, int year, int stepMinutes,
                                      const soilmodulegrids* soil, bool updateParameters) {
  float** zones = ReferenceGrid();
  if (zones == nullptr) return;

  if (dynamicPhenology) {
    if (temperatureGrid == nullptr) {
      const int index = FindGrid("temperature");
      if (index < 1 || index >= GridTable::kFull) {
        console() << "could not find grid with label \"" << "temperature"
                  << "\". \nThis grid must be present (either by interpolating "
                  << "or by reading or as standard grid) for using dynamic phenology"
                  << std::endl;
        throw 33;
      }
      temperatureGrid = (*gridTable)[index].grid_data;
    }
    // Summed over the steps of a day this is the daily mean.
    const auto minutes = static_cast<float>(stepMinutes);
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
    for (int row = 1; row <= nrows; ++row) {
      const rowextent extent = RowExtent(row);
      for (int col = extent.first; col <= extent.last; ++col) {
        if (!(zones[row][col] > nodata)) continue;
        temperatureAverageGrid[row][col] += minutes * temperatureGrid[row][col] / 1440.0f;
      }
    }
  }

  if (hour + static_cast<int>(minToIntEndHours) == 24) {
    if (!omp_in_parallel()) {
      console() << Printf("%20s %d.%d.%d %d. h\n", "actual parameters", day, month, year, hour);
    }

    if (dynamicPhenology) {
      // Until seven days have passed the mean is over the days so far.
      dailyMeanCount = std::min(dailyMeanCount + 1, kRingLength);
      const auto count = static_cast<float>(dailyMeanCount);
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
      for (int row = 1; row <= nrows; ++row) {
        const rowextent extent = RowExtent(row);
        for (int col = extent.first; col <= extent.last; ++col) {
          if (!(zones[row][col] > nodata)) continue;
          float* means = temperatureMovingAverageStack[row][col];
          for (int v = kRingLength; v >= 2; --v) means[v] = means[v - 1];
          means[1] = temperatureAverageGrid[row][col];
          float sum = 0;
          for (int v = 1; v <= kRingLength; ++v) sum += means[v];
          temperatureMovingAverageGrid[row][col] = sum / count;
        }
      }
      WriteStatisticGrids(temperatureMovingAverageEntry);
    }

    const bool layersExist =
        landuseLayerGrids.size() > static_cast<std::size_t>(layerCount) && layerCount >= 1 &&
        vegetationLayerGrids.size() > kVegetationDuration;
    if (updateParameters && layersExist) {
      // The phenology counts the day of the previous step, by the model's month lengths.
      int phenologyDay = currentDate.day;
      for (int m = 1; m < currentDate.month && m <= 12; ++m) phenologyDay += daysPerMonth[m];
      currentDate = StepDate{hour, day, month, year};
      if (dynamicPhenology) UpdatePhenology(phenologyDay, layerCount);
      UpdateVegetationParameters(soil);
    }

    if (dynamicPhenology) {
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
      for (int row = 1; row <= nrows; ++row) {
        const rowextent extent = RowExtent(row);
        for (int col = extent.first; col <= extent.last; ++col) {
          if (zones[row][col] > nodata) temperatureAverageGrid[row][col] = 0;
        }
      }
    }
    SetVegetationPeriodMarks();
  }
  CountVegetationPeriodSteps();
}

void defaultini::FindCellBands() {
  const std::vector<landuserecord>& records = *landuseTable;
  vegetationBands.Layout(records);
  float** zones = ReferenceGrid();
  float** elevation = gridTable->ElevationEntry().grid_data;
  const int layers = layerCount;
  std::vector<int> cellsPerRow(static_cast<std::size_t>(nrows) + 1, 0);
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    cellsPerRow[static_cast<std::size_t>(row)] = extent.last - extent.first + 1;
  }
  cellBands.Resize(cellsPerRow, layers);
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    std::int32_t* cell = cellBands.Row(row);
    for (int col = extent.first; col <= extent.last; ++col, cell += layers) {
      if (!(zones[row][col] > nodata)) continue;
      for (int layer = 1; layer <= layers; ++layer) {
        const float code = std::trunc(landuseLayerGrids[static_cast<std::size_t>(layer)][row][col]);
        std::int32_t& band = cell[layer - 1];
        if (!(code > nodata)) {
          band = VegetationCellBands::kNoVegetation;
          continue;
        }
        const long found =
            vegetationBands.Band(static_cast<std::size_t>(code), elevation[row][col]);
        if (found == LanduseBandTable::kNoBand) {
          band = VegetationCellBands::kOwnLookup;
          cellBands.MarkOwnLookups(row);
        } else {
          band = static_cast<std::int32_t>(found);
        }
      }
    }
  }
  bandsInUse.assign(vegetationBands.BandCount(), 0);
  for (const std::int32_t band : cellBands.bands()) {
    if (band >= 0) bandsInUse[static_cast<std::size_t>(band)] = 1;
  }
  bandDays.assign(vegetationBands.BandCount(), VegetationBandDay{});
  std::vector<const float* const*> sources(landuseLayerGrids.begin() + 1,
                                           landuseLayerGrids.begin() + 1 + layers);
  sources.push_back(elevation);
  sources.push_back(zones);
  cellBandSources.Watch(gridTable, std::move(sources));
}

namespace {

// One row of a layer's vegetation grids.
struct LayerRow {
  float* rootDepth;
  float* leafArea;
  float* cover;
  float* canopyResistance;
  float* interceptionResistance;
  float* roughness;
  float* periodStart;
  float* periodStop;
  float* periodDuration;
};

// One row of the root-zone grids of the soil module.
struct RootZoneRow {
  float* capacity;
  float* moisture;
  float* belowCapacity;
  float* belowMoisture;
  float* saturatedShare;
  float* storageOld;  // the moisture kept for the soil step
};

// The cell writers are inlined into both row loops, whose grid rows then stay in registers.
[[gnu::always_inline]] inline void AdaptRootZoneCell(const RootZoneRow& soil, int col,
                                                   float oldDepth, float newDepth) {
  rootzonecell zone{soil.capacity[col], soil.moisture[col], soil.belowCapacity[col],
                    soil.belowMoisture[col], soil.saturatedShare[col]};
  AdaptRootZone(zone, oldDepth, newDepth);
  soil.capacity[col] = zone.capacity;
  soil.moisture[col] = zone.moisture;
  soil.belowCapacity[col] = zone.belowCapacity;
  soil.belowMoisture[col] = zone.belowMoisture;
  soil.saturatedShare[col] = zone.saturatedShare;
  soil.storageOld[col] = zone.moisture;
}

[[gnu::always_inline]] inline void ClearLayerCell(const LayerRow& g, int col, float nodata) {
  g.rootDepth[col] = nodata;
  g.leafArea[col] = nodata;
  g.cover[col] = nodata;
  g.interceptionResistance[col] = nodata;
  g.canopyResistance[col] = nodata;
  g.roughness[col] = nodata;
  g.periodStart[col] = nodata;
  g.periodStop[col] = nodata;
}

[[gnu::always_inline]] inline void SetLayerCell(const LayerRow& g, int col,
                                              const VegetationBandDay& day) {
  g.rootDepth[col] = day.rootDepth;
  g.leafArea[col] = day.leafArea;
  g.cover[col] = day.cover;
  g.canopyResistance[col] = day.canopyResistance;
  g.interceptionResistance[col] = day.interceptionResistance;
  g.roughness[col] = day.roughness;
  float& start = g.periodStart[col];
  float& stop = g.periodStop[col];
  if (day.periodReset) {
    start = -1;
    stop = -1;
    g.periodDuration[col] = 0;
  }
  if (start < 0) start = day.periodStart;
  if (stop < 0) stop = day.periodStop;
}

}  // namespace

void defaultini::UpdateVegetationParameters(const soilmodulegrids* soil) {
  const bool bandSourcesReread = cellBandSources.Reread();
  gridTable->CountRewrite();
  std::vector<landuserecord>& records = *landuseTable;
  const StepDate date = currentDate;
  recordDays.resize(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    recordDays[r] = JulianDay(records[r], date.day, date.month, date.year);
  }
  if (cellBands.empty() || bandSourcesReread) FindCellBands();
  // The bands' values of the day, looked up once for all their cells.
  vegetationBands.Fill(records, date.day, date.month, date.year, bandsInUse);
  bool allBandsKnown = true;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t first = vegetationBands.FirstBand(r);
    const std::size_t end = first + vegetationBands.BandsOf(r);
    const bool reset = recordDays[r] == records[r].JDVegetationResetForBalance;
    for (std::size_t band = first; band < end; ++band) {
      if (!bandsInUse[band]) continue;
      const LanduseDayValues* values = vegetationBands.DayValues(band);
      bandDays[band] = values ? BoundedBandDay(*values, reset) : VegetationBandDay{};
      if (!values) allBandsKnown = false;
    }
  }

  float** capacityGrid = nullptr;
  float** moistureGrid = nullptr;
  if (soil) {
    if (soilGrids[0] == nullptr) {
      soilGrids[0] = (*gridTable)[RequireGrid("available_soil_moisture")].grid_data;
    }
    // A soil storage given as a standard grid is the one the soil module uses as well.
    if (soilStorage == nullptr) soilStorage = (*gridTable)[RequireGrid("soil_storage")].grid_data;
    capacityGrid = soilGrids[0];
    moistureGrid = soilStorage;
  }

  auto family = [&](int f) -> const std::vector<float**>& {
    return vegetationLayerGrids[static_cast<std::size_t>(f)];
  };
  const std::vector<float**>& rootDepth = family(kRootDepth);
  const std::vector<float**>& leafArea = family(kLeafAreaIndex);
  const std::vector<float**>& coverage = family(kCoverage);
  const std::vector<float**>& canopy = family(kCanopyResistance);
  const std::vector<float**>& interception = family(kInterceptionResistance);
  const std::vector<float**>& roughness = family(kRoughnessLength);
  const std::vector<float**>& periodStart = family(kVegetationStart);
  const std::vector<float**>& periodStop = family(kVegetationStop);
  const std::vector<float**>& periodDuration = family(kVegetationDuration);
  float** elevation = gridTable->ElevationEntry().grid_data;
  const int layers = layerCount;
  const VegetationBandDay* const days = bandDays.data();
  const float missing = nodata;

  // A layer whose band the day's values do not hold looks itself up, with the messages and
  // codes of its lookups.
  auto lookUpLayer = [&](int layer, int row, int col, const LayerRow& grids, std::ostream& out) {
    const auto k = static_cast<std::size_t>(
        std::trunc(landuseLayerGrids[static_cast<std::size_t>(layer)][row][col]));
    const landuserecord& record = records[k];
    const int julianDay = recordDays[k];
    const float altitude = elevation[row][col];
    float& depth = grids.rootDepth[col];
    float& lai = grids.leafArea[col];
    float& cover = grids.cover[col];
    float& rsc = grids.canopyResistance[col];
    float& rsi = grids.interceptionResistance[col];
    float& z0 = grids.roughness[col];
    CellDayLookups lookups(record, out, julianDay, altitude, layer, row, col);
    depth = lookups.RootDepth();
    lai = lookups.LAI();
    cover = lookups.VCF();
    rsc = lookups.Rsc(date.day, date.month, date.year);
    rsi = lookups.RsInterception(date.day, date.month, date.year);
    z0 = lookups.Z0();

    float& start = grids.periodStart[col];
    float& stop = grids.periodStop[col];
    if (julianDay == record.JDVegetationResetForBalance) {
      start = -1;
      stop = -1;
      grids.periodDuration[col] = 0;
    }
    if (start < 0) start = VegetationStartDay(record, out, julianDay, altitude, layer, row, col);
    if (stop < 0) stop = VegetationStopDay(record, out, julianDay, altitude, layer, row, col);

    depth = std::max(depth, 0.01f);
    cover = std::clamp(cover, 0.0f, 1.0f);
    lai = std::max(lai, 0.0f);
    rsc = std::max(rsc, 0.0f);
    rsi = std::max(rsi, 0.0f);
    z0 = std::max(z0, 0.01f);
  };

  // A row with a cell that looks itself up goes cell by cell, its lookups in the order of the
  // cells and layers: a lookup that fails prints its message and throws where the loop would
  // have stopped.
  auto lookUpRow = [&](int row, const rowextent& extent, std::ostream& out,
                       const LayerRow* layerRows, const RootZoneRow* soilRow) {
    float* albedo = albedoGrid[row];
    float* evaporationResistance = evaporationResistanceGrid[row];
    const std::int32_t* cell = cellBands.Row(row);
    for (int col = extent.first; col <= extent.last; ++col, cell += layers) {
      const std::int32_t band1 = cell[0];
      if (band1 == VegetationCellBands::kOutside) continue;
      if (band1 == VegetationCellBands::kNoVegetation) {
        albedo[col] = missing;
        evaporationResistance[col] = missing;
      } else if (band1 >= 0 && days[band1].known) {
        albedo[col] = days[band1].albedo;
        evaporationResistance[col] = days[band1].evaporationResistance;
      } else {
        const auto k1 = static_cast<std::size_t>(std::trunc(landuseLayerGrids[1][row][col]));
        const float altitude = elevation[row][col];
        albedo[col] = GetAlbedo(records[k1], out, recordDays[k1], altitude, 1, row, col);
        evaporationResistance[col] = GetRsEvaporationByDate(
            records[k1], out, date.day, date.month, date.year, altitude, 1, row, col);
      }

      // The root zone follows the layer that reached deepest before today.
      int deepest = 1;
      float oldDepth = layerRows[1].rootDepth[col];
      for (int layer = 1; layer <= layers; ++layer) {
        const LayerRow& g = layerRows[layer];
        const std::int32_t band = cell[layer - 1];
        if (band == VegetationCellBands::kNoVegetation) {
          ClearLayerCell(g, col, missing);
          continue;
        }
        if (g.rootDepth[col] > oldDepth) {
          deepest = layer;
          oldDepth = g.rootDepth[col];
        }
        if (band >= 0 && days[band].known) {
          SetLayerCell(g, col, days[band]);
        } else {
          lookUpLayer(layer, row, col, g, out);
        }
      }
      if (soilRow) AdaptRootZoneCell(*soilRow, col, oldDepth, layerRows[deepest].rootDepth[col]);
    }
  };

  // A row whose bands all have the day's values: the cells first, with the root depths from
  // before today, then the layers one after another.
  auto tableRow = [&](int row, const rowextent& extent, const LayerRow* layerRows,
                      const RootZoneRow* soilRow) {
    float* albedo = albedoGrid[row];
    float* evaporationResistance = evaporationResistanceGrid[row];
    const std::int32_t* bands = cellBands.Row(row);
    const std::int32_t* cell = bands;
    for (int col = extent.first; col <= extent.last; ++col, cell += layers) {
      const std::int32_t band1 = cell[0];
      if (band1 == VegetationCellBands::kOutside) continue;
      if (band1 == VegetationCellBands::kNoVegetation) {
        albedo[col] = missing;
        evaporationResistance[col] = missing;
      } else {
        albedo[col] = days[band1].albedo;
        evaporationResistance[col] = days[band1].evaporationResistance;
      }
      if (!soilRow) continue;
      // The root zone follows the layer that reached deepest before today, to its depth of
      // today.
      int deepest = 1;
      float oldDepth = layerRows[1].rootDepth[col];
      for (int layer = 2; layer <= layers; ++layer) {
        if (cell[layer - 1] == VegetationCellBands::kNoVegetation) continue;
        const float depth = layerRows[layer].rootDepth[col];
        if (depth > oldDepth) {
          deepest = layer;
          oldDepth = depth;
        }
      }
      const std::int32_t deepestBand = cell[deepest - 1];
      const float newDepth =
          deepestBand == VegetationCellBands::kNoVegetation ? missing : days[deepestBand].rootDepth;
      AdaptRootZoneCell(*soilRow, col, oldDepth, newDepth);
    }
    for (int layer = 1; layer <= layers; ++layer) {
      const LayerRow g = layerRows[layer];
      cell = bands + (layer - 1);
      for (int col = extent.first; col <= extent.last; ++col, cell += layers) {
        const std::int32_t band = *cell;
        if (band == VegetationCellBands::kOutside) continue;
        if (band == VegetationCellBands::kNoVegetation) {
          ClearLayerCell(g, col, missing);
        } else {
          SetLayerCell(g, col, days[band]);
        }
      }
    }
  };

  // Rows in parallel, each cell writing only its own cells. The lookups print a message only
  // right before they throw; each thread prints into its own buffer, and the messages and the
  // failure of the lowest failing row are the ones passed on, where the loop on one thread
  // would have stopped.
  struct RowFailure {
    int row = INT_MAX;
    std::string message;
    std::exception_ptr error;
  };
  RowFailure failure;
  auto updateRow = [&](int row, std::ostream& out, std::vector<LayerRow>& layerRows) {
    for (int layer = 1; layer <= layers; ++layer) {
      const auto L = static_cast<std::size_t>(layer);
      layerRows[L] = LayerRow{rootDepth[L][row],   leafArea[L][row],     coverage[L][row],
                              canopy[L][row],      interception[L][row], roughness[L][row],
                              periodStart[L][row], periodStop[L][row],   periodDuration[L][row]};
    }
    RootZoneRow soilRow{};
    if (soil) {
      soilRow = RootZoneRow{capacityGrid[row],
                            moistureGrid[row],
                            soil->inactiveFieldCapacity[row],
                            soil->inactiveSoilMoisture[row],
                            soil->saturatedSoilPartition[row],
                            soil->soilStorageOld[row]};
    }
    const rowextent extent = RowExtent(row);
    if (allBandsKnown && !cellBands.HasOwnLookups(row)) {
      tableRow(row, extent, layerRows.data(), soil ? &soilRow : nullptr);
    } else {
      lookUpRow(row, extent, out, layerRows.data(), soil ? &soilRow : nullptr);
    }
  };
#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    std::ostringstream rowConsole;
    rowConsole.copyfmt(console());
    std::vector<LayerRow> layerRows(static_cast<std::size_t>(layers) + 1);
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      try {
        updateRow(row, rowConsole, layerRows);
      } catch (...) {
#pragma omp critical(quellix_vegetation_failure)
        {
          if (row < failure.row) {
            failure.row = row;
            failure.message = rowConsole.str();
            failure.error = std::current_exception();
          }
        }
        rowConsole.str("");
        rowConsole.clear();
      }
    }
  }
  if (failure.error) {
    console() << failure.message << std::flush;
    std::rethrow_exception(failure.error);
  }
  // The soil module keeps its root zones from the root depths of the layers.
  for (int layer = 1; layer <= layers; ++layer) {
    gridTable->NoteWritten(rootDepth[static_cast<std::size_t>(layer)]);
  }
}

void defaultini::SetVegetationPeriodMarks() {
  if (landuseTable == nullptr || landuseTable->empty() || gridTable == nullptr) return;
  const landuserecord& header = (*landuseTable)[0];
  const int julianDay = JulianDay(header, currentDate.day, currentDate.month, currentDate.year);
  const bool reset = julianDay == header.JDVegetationResetForBalance;
  if (!reset && julianDay != header.JDVegetationWriteForBalance) return;
  for (int index = 1; index < GridTable::kFull && (*gridTable)[index].grid_name; ++index) {
    memorygrid& entry = (*gridTable)[index];
    if (reset) {
      entry.vegper_reset_mark = 1;
    } else {
      entry.vegper_write_mark = 1;
    }
  }
}

void defaultini::CountVegetationPeriodSteps() {
  if (vegetationLayerGrids.size() <= kVegetationDuration) return;
  const std::vector<float**>& periodStart = vegetationLayerGrids[kVegetationStart];
  const std::vector<float**>& periodStop = vegetationLayerGrids[kVegetationStop];
  const std::vector<float**>& periodDuration = vegetationLayerGrids[kVegetationDuration];
  const int layers = std::min(layerCount, static_cast<int>(periodDuration.size()) - 1);
  float** zones = ReferenceGrid();
  // A local: the stores to the grids cannot change it.
  const float missing = nodata;
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    const float* zoneRow = zones[row];
    for (int layer = 1; layer <= layers; ++layer) {
      const auto L = static_cast<std::size_t>(layer);
      const float* start = periodStart[L][row];
      const float* stop = periodStop[L][row];
      float* duration = periodDuration[L][row];
      for (int col = extent.first; col <= extent.last; ++col) {
        if (!(zoneRow[col] > missing)) {
          duration[col] = missing;
        } else if (start[col] >= 0 && stop[col] <= 0) {
          duration[col] += 1;
        }
      }
    }
  }
}

}  // namespace quellix

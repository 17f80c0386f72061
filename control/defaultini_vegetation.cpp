// The daily update of the vegetation grids: temperature sums for the phenology, the vegetation
// parameters of the day from the land-use table, the root zone of the soil module, the balance
// vegetation period and its output marks.
#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_lookups.h"
#include "control/landuse_table.h"
#include "control/root_zone.h"
#include "framework/catchment_cells.h"
#include "framework/grids/grid_rows.h"
#include "framework/output_names.h"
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
  const CatchmentCells& cells = Catchment();
  const float missing = nodata;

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
    ForEachCatchmentRow(cells, [&](int row) {
      const float* zoneRow = zones[row];
      const float* temperature = temperatureGrid[row];
      float* average = temperatureAverageGrid[row];
      cells.ForEachCell(row, [&](int col, std::size_t) {
        if (zoneRow[col] > missing) average[col] += minutes * temperature[col] / 1440.0f;
      });
    });
  }

  if (EndsDay(hour, minToIntEndHours)) {
    if (!omp_in_parallel()) {
      console() << Printf("%20s %d.%d.%d %d. h\n", "actual parameters", day, month, year, hour);
    }
    DayEndWrites& writes = vegetation.writes;
    writes.Resize(nrows, LayerSlot(std::max(layerCount, 0) + 1, 0));
    writes.BeginDay();

    if (dynamicPhenology) {
      // Until seven days have passed the mean is over the days so far.
      dailyMeanCount = std::min(dailyMeanCount + 1, kRingLength);
      const auto count = static_cast<float>(dailyMeanCount);
      ForEachCatchmentRow(cells, [&](int row) {
        const float* zoneRow = zones[row];
        const float* average = temperatureAverageGrid[row];
        float* movingAverage = temperatureMovingAverageGrid[row];
        float** stack = temperatureMovingAverageStack[row];
        std::uint32_t changed = 0;
        cells.ForEachCell(row, [&](int col, std::size_t) {
          if (!(zoneRow[col] > missing)) return;
          float* means = stack[col];
          for (int v = kRingLength; v >= 2; --v) WriteCell(means[v], means[v - 1], changed);
          WriteCell(means[1], average[col], changed);
          float sum = 0;
          for (int v = 1; v <= kRingLength; ++v) sum += means[v];
          WriteCell(movingAverage[col], sum / count, changed);
        });
        writes.RowFlags(row)[kMovingAverageSlot] = changed != 0;
      });
      writes.AddRows(kMovingAverageSlot, 1);
      WriteStatisticGrids(temperatureMovingAverageEntry);
    }

    if (UpdatesParameters(updateParameters)) {
      // The phenology counts the day of the previous step, by the model's month lengths.
      int phenologyDay = currentDate.day;
      for (int m = 1; m < currentDate.month && m <= 12; ++m) phenologyDay += daysPerMonth[m];
      currentDate = StepDate{hour, day, month, year};
      if (dynamicPhenology) UpdatePhenology(phenologyDay, layerCount);
      UpdateVegetationParameters(soil);
    }

    if (dynamicPhenology) {
      ForEachCatchmentRow(cells, [&](int row) {
        const float* zoneRow = zones[row];
        float* average = temperatureAverageGrid[row];
        cells.ForEachCell(row, [&](int col, std::size_t) {
          if (zoneRow[col] > missing) average[col] = 0;
        });
      });
    }
    MarkVegetationPeriodOf(*this, currentDate);
    NoteDayEndWrites(soil);
  }
  CountVegetationPeriodSteps();
}

void defaultini::NoteDayEndWrites(const soilmodulegrids* soil) {
  const auto layers = static_cast<std::size_t>(std::max(layerCount, 0));
  auto gridOf = [&](std::size_t slot) -> const float* const* {
    switch (slot) {
      case kAlbedoSlot: return albedoGrid;
      case kEvaporationResistanceSlot: return evaporationResistanceGrid;
      case kFirstSoilSlot + kSoilCapacity: return soil ? soilGrids[0] : nullptr;
      case kFirstSoilSlot + kSoilMoisture: return soil ? soilStorage : nullptr;
      case kFirstSoilSlot + kBelowCapacity: return soil ? soil->inactiveFieldCapacity : nullptr;
      case kFirstSoilSlot + kBelowMoisture: return soil ? soil->inactiveSoilMoisture : nullptr;
      case kFirstSoilSlot + kSaturatedShare: return soil ? soil->saturatedSoilPartition : nullptr;
      case kFirstSoilSlot + kSoilStorageOld: return soil ? soil->soilStorageOld : nullptr;
      case kMovingAverageSlot:
        return temperatureMovingAverageEntry > 0
                   ? (*gridTable)[temperatureMovingAverageEntry].grid_data
                   : nullptr;
      case kLeafFallStartSlot: return leafFallStartGrid;
      default: break;
    }
    const std::size_t layer = (slot - kFirstLayerSlot) / kSlotsPerLayer + 1;
    const std::size_t family = (slot - kFirstLayerSlot) % kSlotsPerLayer;
    if (layer > layers) return nullptr;
    if (family < kVegetationFamilies) {
      const std::vector<float**>& grids = vegetationLayerGrids[family];
      return layer < grids.size() ? grids[layer] : nullptr;
    }
    // The sample days are the stack of the entry MultipleStartTimes<layer>.
    if (layer >= startTimeStacks.size()) return nullptr;
    for (int index = 1; index < GridTable::kFull; ++index) {
      if ((*gridTable)[index].layer_stack == startTimeStacks[layer]) {
        return (*gridTable)[index].grid_data;
      }
    }
    return nullptr;
  };
  vegetation.writes.Note(*gridTable, gridOf);
}

bool defaultini::UpdatesParameters(bool updateParameters) const {
  const bool layersExist =
      landuseLayerGrids.size() > static_cast<std::size_t>(layerCount) && layerCount >= 1 &&
      vegetationLayerGrids.size() > kVegetationDuration;
  return updateParameters && layersExist;
}

void defaultini::VegetationUpdateOutputs(OutputCalls& calls, const StepDate& step,
                                         const StepDate& before, float** soilStorageOld,
                                         float** saturatedSoilPartition,
                                         float** inactiveFieldCapacity,
                                         float** inactiveSoilMoisture) const {
  if (ReferenceGrid() == nullptr || !EndsDay(step.hour, minToIntEndHours)) return;
  if (dynamicPhenology) calls.WriteStatisticGrids(temperatureMovingAverageEntry);
  const bool soilModule = soilStorageOld && saturatedSoilPartition && inactiveFieldCapacity &&
                          inactiveSoilMoisture;
  MarkVegetationPeriodOf(calls, UpdatesParameters(soilModule) ? step : before);
}

void defaultini::FindCellBands() {
  VegetationKept& kept = vegetation;
  const std::vector<landuserecord>& records = *landuseTable;
  kept.bands.Layout(records);
  const CatchmentCells& cells = Catchment();
  float** zones = ReferenceGrid();
  float** elevation = gridTable->ElevationEntry().grid_data;
  const int layers = layerCount;
  const float missing = nodata;
  kept.cellBands.Resize(cells, layers);
  ForEachCatchmentRow(cells, [&](int row) {
    const float* zoneRow = zones[row];
    const float* elevationRow = elevation[row];
    std::int32_t* cell = kept.cellBands.Row(row);
    cells.ForEachCell(row, [&](int col, std::size_t) {
      std::int32_t* bands = cell;
      cell += layers;
      // The vegetation's own rule for a cell outside the catchment, kept as it was: a zone value
      // that is not above nodata. A catchment cell of the numbering (zone != nodata) whose zone
      // value lies below nodata is outside for it and keeps kOutside.
      if (!(zoneRow[col] > missing)) return;
      for (int layer = 1; layer <= layers; ++layer) {
        const float code = std::trunc(landuseLayerGrids[static_cast<std::size_t>(layer)][row][col]);
        std::int32_t& band = bands[layer - 1];
        if (!(code > missing)) {
          band = VegetationCellBands::kNoVegetation;
          continue;
        }
        const long found = kept.bands.Band(static_cast<std::size_t>(code), elevationRow[col]);
        if (found == LanduseBandTable::kNoBand) {
          band = VegetationCellBands::kOwnLookup;
          kept.cellBands.MarkOwnLookups(row);
        } else {
          band = static_cast<std::int32_t>(found);
        }
      }
    });
  });
  kept.bandsInUse.assign(kept.bands.BandCount(), 0);
  for (const std::int32_t band : kept.cellBands.bands()) {
    if (band >= 0) kept.bandsInUse[static_cast<std::size_t>(band)] = 1;
  }
  kept.bandDays.assign(kept.bands.BandCount(), VegetationBandDay{});
  // Taken at the first day end, after the set-up: the lake set-up lowers the elevation model
  // before it is complete.
  std::vector<const float* const*> sources(landuseLayerGrids.begin() + 1,
                                           landuseLayerGrids.begin() + 1 + layers);
  sources.push_back(elevation);
  sources.push_back(zones);
  kept.cellBandsFrom.Taken(*gridTable, sources);
}

namespace {

using LayerRows = WritableRowsOf<defaultini::kLayerParameterGrids>;
using SoilRows = WritableRowsOf<defaultini::kSoilGrids>;
// Whether each grid of a layer (by VegetationFamily) or of the soil changed in a row: non-zero
// once a cell's bits changed.
using LayerChanges = std::array<std::uint32_t, defaultini::kLayerParameterGrids>;
using SoilChanges = std::array<std::uint32_t, defaultini::kSoilGrids>;

// The cell writers are inlined into both row loops, whose grid rows then stay in registers.
[[gnu::always_inline]] inline void AdaptRootZoneCell(const SoilRows& soil, int col, float oldDepth,
                                                   float newDepth, SoilChanges& changed) {
  rootzonecell zone{soil[defaultini::kSoilCapacity][col], soil[defaultini::kSoilMoisture][col],
                    soil[defaultini::kBelowCapacity][col], soil[defaultini::kBelowMoisture][col],
                    soil[defaultini::kSaturatedShare][col]};
  const float capacity = zone.capacity;
  AdaptRootZone(zone, oldDepth, newDepth);
  // A capacity that keeps its bits moves no water between the root zone and the soil below
  // (AdaptRootZone), which keep theirs: only the saturated share is formed anew.
  if (BitsChanged(capacity, zone.capacity) != 0) {
    soil[defaultini::kSoilCapacity][col] = zone.capacity;
    changed[defaultini::kSoilCapacity] = 1;
    WriteCell(soil[defaultini::kSoilMoisture][col], zone.moisture,
              changed[defaultini::kSoilMoisture]);
    WriteCell(soil[defaultini::kBelowCapacity][col], zone.belowCapacity,
              changed[defaultini::kBelowCapacity]);
    WriteCell(soil[defaultini::kBelowMoisture][col], zone.belowMoisture,
              changed[defaultini::kBelowMoisture]);
  }
  WriteCell(soil[defaultini::kSaturatedShare][col], zone.saturatedShare,
            changed[defaultini::kSaturatedShare]);
  WriteCell(soil[defaultini::kSoilStorageOld][col], zone.moisture,
            changed[defaultini::kSoilStorageOld]);
}

[[gnu::always_inline]] inline void ClearLayerCell(const LayerRows& g, int col, float nodata,
                                                LayerChanges& changed) {
  for (const std::size_t f : {defaultini::kRootDepth, defaultini::kLeafAreaIndex,
                              defaultini::kCoverage, defaultini::kInterceptionResistance,
                              defaultini::kCanopyResistance, defaultini::kRoughnessLength,
                              defaultini::kVegetationStart, defaultini::kVegetationStop}) {
    WriteCell(g[f][col], nodata, changed[f]);
  }
}

[[gnu::always_inline]] inline void SetLayerCell(const LayerRows& g, int col,
                                              const VegetationBandDay& day,
                                              LayerChanges& changed) {
  WriteCell(g[defaultini::kRootDepth][col], day.rootDepth, changed[defaultini::kRootDepth]);
  WriteCell(g[defaultini::kLeafAreaIndex][col], day.leafArea, changed[defaultini::kLeafAreaIndex]);
  WriteCell(g[defaultini::kCoverage][col], day.cover, changed[defaultini::kCoverage]);
  WriteCell(g[defaultini::kCanopyResistance][col], day.canopyResistance,
            changed[defaultini::kCanopyResistance]);
  WriteCell(g[defaultini::kInterceptionResistance][col], day.interceptionResistance,
            changed[defaultini::kInterceptionResistance]);
  WriteCell(g[defaultini::kRoughnessLength][col], day.roughness,
            changed[defaultini::kRoughnessLength]);
  float& start = g[defaultini::kVegetationStart][col];
  float& stop = g[defaultini::kVegetationStop][col];
  // On its reset day the period starts anew (-1, -1 and no steps) and takes the day's values.
  if (day.periodReset) {
    WriteCell(g[defaultini::kVegetationDuration][col], 0, changed[defaultini::kVegetationDuration]);
    WriteCell(start, day.periodStart, changed[defaultini::kVegetationStart]);
    WriteCell(stop, day.periodStop, changed[defaultini::kVegetationStop]);
    return;
  }
  if (start < 0) WriteCell(start, day.periodStart, changed[defaultini::kVegetationStart]);
  if (stop < 0) WriteCell(stop, day.periodStop, changed[defaultini::kVegetationStop]);
}

// chosen ? a : b on the bits, without a branch: a row loop of such choices is one vector loop (the
// compiler turns no choice between floats into one as long as a float operation may trap).
[[gnu::always_inline]] inline float Choose(bool chosen, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(chosen);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// The flags of a row: a grid changed where its bits did.
inline void FlagChanges(unsigned char* flags, const LayerChanges& changed) {
  for (std::size_t f = 0; f < changed.size(); ++f) flags[f] |= changed[f] != 0 ? 1 : 0;
}

// The cells of a row whose bands all hold the day's values, and what they index.
struct RowOfBands {
  std::span<const CatchmentCells::Run> runs;
  const std::int32_t* bands;  // the row's first cell on, layer 1 first
  const VegetationBandDay* days;
  int layers;
  float missing;
};

// One layer of a row whose bands all have the day's values, and its flags (flags: the row's); with
// surface (layer 1) also the albedo and the evaporation resistance of its cells. A function of
// its own, whose loop keeps the layer's grid rows and the bands' values in registers.
template <bool surface>
[[gnu::noinline]] void WriteLayerRow(const RowOfBands& row, int layer, const LayerRows g,
                                     float* albedo, float* evaporationResistance,
                                     unsigned char* flags) {
  const VegetationBandDay* const days = row.days;
  const int layers = row.layers;
  const float missing = row.missing;
  LayerChanges changed{};
  std::uint32_t albedoChanged = 0;
  std::uint32_t resistanceChanged = 0;
  const std::int32_t* cell = row.bands + (layer - 1);
  for (const CatchmentCells::Run& run : row.runs) {
    const int end = run.column + run.cells;
    for (int col = run.column; col < end; ++col, cell += layers) {
      // A table row holds bands, kNoVegetation and kOutside: one test for the bands.
      const std::int32_t band = *cell;
      if (band >= 0) {
        const VegetationBandDay& day = days[band];
        if constexpr (surface) {
          WriteCell(albedo[col], day.albedo, albedoChanged);
          WriteCell(evaporationResistance[col], day.evaporationResistance, resistanceChanged);
        }
        SetLayerCell(g, col, day, changed);
      } else if (band == VegetationCellBands::kNoVegetation) {
        if constexpr (surface) {
          WriteCell(albedo[col], missing, albedoChanged);
          WriteCell(evaporationResistance[col], missing, resistanceChanged);
        }
        ClearLayerCell(g, col, missing, changed);
      }
    }
  }
  if constexpr (surface) {
    flags[defaultini::kAlbedoSlot] = albedoChanged != 0;
    flags[defaultini::kEvaporationResistanceSlot] = resistanceChanged != 0;
  }
  FlagChanges(flags + defaultini::LayerSlot(layer, 0), changed);
}

// A row whose bands all have the day's values: the root zone first (withSoil), from the root
// depths from before today, then the layers one after another, the first with the albedo and the
// evaporation resistance. Everything it reads stays in its arguments, so no write to a grid makes
// it read them again.
template <bool withSoil>
void WriteTableRow(const RowOfBands& row, float* albedo, float* evaporationResistance,
                   const LayerRows* layerRows, const SoilRows& soil, unsigned char* flags) {
  const VegetationBandDay* const days = row.days;
  const int layers = row.layers;
  const float missing = row.missing;
  if constexpr (withSoil) {
    SoilChanges soilChanged{};
    const std::int32_t* cell = row.bands;
    for (const CatchmentCells::Run& run : row.runs) {
      const int end = run.column + run.cells;
      for (int col = run.column; col < end; ++col, cell += layers) {
        if (cell[0] == VegetationCellBands::kOutside) continue;
        // The root zone follows the layer that reached deepest before today, to its depth of
        // today.
        int deepest = 1;
        float oldDepth = layerRows[1][defaultini::kRootDepth][col];
        for (int layer = 2; layer <= layers; ++layer) {
          if (cell[layer - 1] == VegetationCellBands::kNoVegetation) continue;
          const float depth = layerRows[layer][defaultini::kRootDepth][col];
          if (depth > oldDepth) {
            deepest = layer;
            oldDepth = depth;
          }
        }
        const std::int32_t deepestBand = cell[deepest - 1];
        const float newDepth = deepestBand == VegetationCellBands::kNoVegetation
                                   ? missing
                                   : days[deepestBand].rootDepth;
        AdaptRootZoneCell(soil, col, oldDepth, newDepth, soilChanged);
      }
    }
    for (std::size_t s = 0; s < defaultini::kSoilGrids; ++s) {
      flags[defaultini::kFirstSoilSlot + s] = soilChanged[s] != 0;
    }
  }
  WriteLayerRow<true>(row, 1, layerRows[1], albedo, evaporationResistance, flags);
  for (int layer = 2; layer <= layers; ++layer) {
    WriteLayerRow<false>(row, layer, layerRows[layer], nullptr, nullptr, flags);
  }
}

}  // namespace

void defaultini::UpdateVegetationParameters(const soilmodulegrids* soil) {
  VegetationKept& kept = vegetation;
  std::vector<landuserecord>& records = *landuseTable;
  const StepDate date = currentDate;
  recordDays.resize(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    recordDays[r] = JulianDay(records[r], date.day, date.month, date.year);
  }
  if (kept.cellBandsFrom.Stale()) FindCellBands();
  // The bands' values of the day, looked up once for all their cells.
  kept.bands.Fill(records, date.day, date.month, date.year, kept.bandsInUse);
  bool allBandsKnown = true;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t first = kept.bands.FirstBand(r);
    const std::size_t end = first + kept.bands.BandsOf(r);
    const bool reset = recordDays[r] == records[r].JDVegetationResetForBalance;
    for (std::size_t band = first; band < end; ++band) {
      if (!kept.bandsInUse[band]) continue;
      const LanduseDayValues* values = kept.bands.DayValues(band);
      kept.bandDays[band] = values ? BoundedBandDay(*values, reset) : VegetationBandDay{};
      if (!values) allBandsKnown = false;
    }
  }

  std::array<float**, kSoilGrids> soilGrid{};
  if (soil) {
    if (soilGrids[0] == nullptr) {
      soilGrids[0] = (*gridTable)[RequireGrid("available_soil_moisture")].grid_data;
    }
    // A soil storage given as a standard grid is the one the soil module uses as well.
    if (soilStorage == nullptr) soilStorage = (*gridTable)[RequireGrid("soil_storage")].grid_data;
    soilGrid = {soilGrids[0],
                soilStorage,
                soil->inactiveFieldCapacity,
                soil->inactiveSoilMoisture,
                soil->saturatedSoilPartition,
                soil->soilStorageOld};
  }

  const int layers = layerCount;
  kept.layerGrids.resize(static_cast<std::size_t>(layers) + 1);
  for (std::size_t layer = 1; layer <= static_cast<std::size_t>(layers); ++layer) {
    for (std::size_t f = 0; f < kLayerParameterGrids; ++f) {
      kept.layerGrids[layer][f] = vegetationLayerGrids[f][layer];
    }
  }
  const CatchmentCells& cells = Catchment();
  float** elevation = gridTable->ElevationEntry().grid_data;
  const VegetationBandDay* const days = kept.bandDays.data();
  const VegetationCellBands& cellBands = kept.cellBands;
  DayEndWrites& writes = kept.writes;
  const float missing = nodata;

  // A layer whose band the day's values do not hold looks itself up, with the messages and
  // codes of its lookups.
  auto lookUpLayer = [&](int layer, int row, int col, const LayerRows& grids, std::ostream& out,
                         LayerChanges& changed) {
    const auto k = static_cast<std::size_t>(
        std::trunc(landuseLayerGrids[static_cast<std::size_t>(layer)][row][col]));
    const landuserecord& record = records[k];
    const int julianDay = recordDays[k];
    const float altitude = elevation[row][col];
    LayerChanges::value_type before[kLayerParameterGrids];
    for (std::size_t f = 0; f < kLayerParameterGrids; ++f) {
      before[f] = std::bit_cast<std::uint32_t>(grids[f][col]);
    }
    float& depth = grids[kRootDepth][col];
    float& lai = grids[kLeafAreaIndex][col];
    float& cover = grids[kCoverage][col];
    float& rsc = grids[kCanopyResistance][col];
    float& rsi = grids[kInterceptionResistance][col];
    float& z0 = grids[kRoughnessLength][col];
    CellDayLookups lookups(record, out, julianDay, altitude, layer, row, col);
    depth = lookups.RootDepth();
    lai = lookups.LAI();
    cover = lookups.VCF();
    rsc = lookups.Rsc(date.day, date.month, date.year);
    rsi = lookups.RsInterception(date.day, date.month, date.year);
    z0 = lookups.Z0();

    float& start = grids[kVegetationStart][col];
    float& stop = grids[kVegetationStop][col];
    if (julianDay == record.JDVegetationResetForBalance) {
      start = -1;
      stop = -1;
      grids[kVegetationDuration][col] = 0;
    }
    if (start < 0) start = VegetationStartDay(record, out, julianDay, altitude, layer, row, col);
    if (stop < 0) stop = VegetationStopDay(record, out, julianDay, altitude, layer, row, col);

    depth = std::max(depth, 0.01f);
    cover = std::clamp(cover, 0.0f, 1.0f);
    lai = std::max(lai, 0.0f);
    rsc = std::max(rsc, 0.0f);
    rsi = std::max(rsi, 0.0f);
    z0 = std::max(z0, 0.01f);
    for (std::size_t f = 0; f < kLayerParameterGrids; ++f) {
      changed[f] |= before[f] ^ std::bit_cast<std::uint32_t>(grids[f][col]);
    }
  };

  // A row with a cell that looks itself up goes cell by cell, its lookups in the order of the
  // cells and layers: a lookup that fails prints its message and throws where the loop would
  // have stopped.
  auto lookUpRow = [&](int row, std::ostream& out, const LayerRows* layerRows,
                       const SoilRows* soilRow, LayerChanges* layerChanges, unsigned char* flags) {
    float* albedo = albedoGrid[row];
    float* evaporationResistance = evaporationResistanceGrid[row];
    std::uint32_t albedoChanged = 0;
    std::uint32_t resistanceChanged = 0;
    SoilChanges soilChanged{};
    for (int layer = 1; layer <= layers; ++layer) layerChanges[layer] = LayerChanges{};
    const std::int32_t* cell = cellBands.Row(row);
    for (const CatchmentCells::Run& run : cells.Runs(row)) {
      for (int col = run.column; col < run.column + run.cells; ++col, cell += layers) {
        const std::int32_t band1 = cell[0];
        if (band1 == VegetationCellBands::kOutside) continue;
        if (band1 == VegetationCellBands::kNoVegetation) {
          WriteCell(albedo[col], missing, albedoChanged);
          WriteCell(evaporationResistance[col], missing, resistanceChanged);
        } else if (band1 >= 0 && days[band1].known) {
          WriteCell(albedo[col], days[band1].albedo, albedoChanged);
          WriteCell(evaporationResistance[col], days[band1].evaporationResistance,
                    resistanceChanged);
        } else {
          const auto k1 = static_cast<std::size_t>(std::trunc(landuseLayerGrids[1][row][col]));
          const float altitude = elevation[row][col];
          WriteCell(albedo[col], GetAlbedo(records[k1], out, recordDays[k1], altitude, 1, row, col),
                    albedoChanged);
          WriteCell(evaporationResistance[col],
                    GetRsEvaporationByDate(records[k1], out, date.day, date.month, date.year,
                                           altitude, 1, row, col),
                    resistanceChanged);
        }

        // The root zone follows the layer that reached deepest before today.
        int deepest = 1;
        float oldDepth = layerRows[1][kRootDepth][col];
        for (int layer = 1; layer <= layers; ++layer) {
          const LayerRows& g = layerRows[layer];
          const std::int32_t band = cell[layer - 1];
          if (band == VegetationCellBands::kNoVegetation) {
            ClearLayerCell(g, col, missing, layerChanges[layer]);
            continue;
          }
          if (g[kRootDepth][col] > oldDepth) {
            deepest = layer;
            oldDepth = g[kRootDepth][col];
          }
          if (band >= 0 && days[band].known) {
            SetLayerCell(g, col, days[band], layerChanges[layer]);
          } else {
            lookUpLayer(layer, row, col, g, out, layerChanges[layer]);
          }
        }
        if (soilRow) {
          AdaptRootZoneCell(*soilRow, col, oldDepth, layerRows[deepest][kRootDepth][col],
                            soilChanged);
        }
      }
    }
    flags[kAlbedoSlot] = albedoChanged != 0;
    flags[kEvaporationResistanceSlot] = resistanceChanged != 0;
    for (std::size_t s = 0; s < kSoilGrids; ++s) flags[kFirstSoilSlot + s] = soilChanged[s] != 0;
    for (int layer = 1; layer <= layers; ++layer) {
      FlagChanges(flags + LayerSlot(layer, 0), layerChanges[layer]);
    }
  };

  // Rows in parallel, each cell writing only its own cells and its row's change flags. The
  // lookups print a message only right before they throw; each thread prints into its own
  // buffer, and the message and the code of the lowest failing row are the ones passed on, where
  // the loop on one thread would have stopped.
  struct RowScratch {
    std::ostringstream console;
    std::vector<LayerRows> layerRows;
    std::vector<LayerChanges> layerChanges;
  };
  auto makeScratch = [&] {
    RowScratch scratch;
    scratch.console.copyfmt(console());
    scratch.layerRows.resize(static_cast<std::size_t>(layers) + 1);
    scratch.layerChanges.resize(static_cast<std::size_t>(layers) + 1);
    return scratch;
  };
  // What the lowest failing row printed and threw; the loop hears a code of it, and only the
  // lowest row's failure leaves the update.
  struct RowFailure {
    std::string message;
    std::exception_ptr error;
  };
  LowestRow<RowFailure> failedRow;
  auto updateRow = [&](int row, RowScratch& scratch) {
    unsigned char* flags = writes.RowFlags(row);
    std::fill(flags, flags + writes.Slots(), 0);
    LayerRows* layerRows = scratch.layerRows.data();
    for (std::size_t layer = 1; layer <= static_cast<std::size_t>(layers); ++layer) {
      layerRows[layer] = GatherWritableRows(kept.layerGrids[layer], row);
    }
    const SoilRows soilRow = GatherWritableRows(soilGrid, row);
    try {
      if (allBandsKnown && !cellBands.HasOwnLookups(row)) {
        const std::span<const CatchmentCells::Run> runs = cells.Runs(row);
        const RowOfBands bands{runs, cellBands.Row(row), days, layers, missing};
        if (soil) {
          WriteTableRow<true>(bands, albedoGrid[row], evaporationResistanceGrid[row], layerRows,
                              soilRow, flags);
        } else {
          WriteTableRow<false>(bands, albedoGrid[row], evaporationResistanceGrid[row], layerRows,
                               soilRow, flags);
        }
      } else {
        lookUpRow(row, scratch.console, layerRows, soil ? &soilRow : nullptr,
                  scratch.layerChanges.data(), flags);
      }
    } catch (...) {
      failedRow.Keep(row, RowFailure{scratch.console.str(), std::current_exception()});
      scratch.console.str("");
      scratch.console.clear();
      throw 1;
    }
  };
  try {
    ForEachCatchmentRow(cells, makeScratch, updateRow);
  } catch (int) {
    if (!failedRow.Any()) throw;  // a thread without its scratch
    console() << failedRow.Get().message << std::flush;
    std::rethrow_exception(failedRow.Get().error);
  }
  writes.AddRows(0, writes.Slots());
}

void defaultini::MarkVegetationPeriodOf(OutputCalls& calls, const StepDate& date) const {
  if (landuseTable == nullptr || landuseTable->empty() || gridTable == nullptr) return;
  const landuserecord& header = (*landuseTable)[0];
  const int julianDay = JulianDay(header, date.day, date.month, date.year);
  const bool reset = julianDay == header.JDVegetationResetForBalance;
  if (!reset && julianDay != header.JDVegetationWriteForBalance) return;
  calls.MarkVegetationPeriod(reset);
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
  // Over the whole row extent: a cell outside the catchment gets nodata every step.
  ForEachCatchmentRow(Catchment(), [&](int row) {
    const rowextent extent = RowExtent(row);
    const float* zoneRow = zones[row];
    const float absent = missing;  // not the capture: a store to the row cannot change it
    for (int layer = 1; layer <= layers; ++layer) {
      const auto L = static_cast<std::size_t>(layer);
      const float* start = periodStart[L][row];
      const float* stop = periodStop[L][row];
      float* duration = periodDuration[L][row];
      // Every cell stored, the counted and the uncounted alike, so that the row is one vector
      // loop; a cell that does not count keeps its bits.
      for (int col = extent.first; col <= extent.last; ++col) {
        const float held = duration[col];
        const float counted = Choose((start[col] >= 0) & (stop[col] <= 0), held + 1, held);
        duration[col] = Choose(zoneRow[col] > absent, counted, absent);
      }
    }
  });
}

}  // namespace quellix

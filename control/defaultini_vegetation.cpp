// The daily update of the vegetation grids: temperature sums for the phenology, the vegetation
// parameters of the day from the land-use table, the root zone of the soil module, the balance
// vegetation period and its output marks.
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>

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

void defaultini::UpdateVegetationParameters(const soilmodulegrids* soil) {
  gridTable->CountRewrite();
  std::vector<landuserecord>& records = *landuseTable;
  const StepDate date = currentDate;
  recordDays.resize(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    recordDays[r] = JulianDay(records[r], date.day, date.month, date.year);
  }
  // The records' values by altitude shift, looked up once for the day.
  vegetationDayTable.Build(records, date.day, date.month, date.year, LanduseDayTable::Values::kAll);
  const LanduseDayTable& dayTable = vegetationDayTable;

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
  float** zones = ReferenceGrid();
  float** elevation = gridTable->ElevationEntry().grid_data;
  const int layers = layerCount;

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
  auto updateRow = [&](int row, std::ostream& out) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      if (!(zones[row][col] > nodata)) continue;
      const float altitude = elevation[row][col];

      const float code1 = std::trunc(landuseLayerGrids[1][row][col]);
      if (!(code1 > nodata)) {
        albedoGrid[row][col] = nodata;
        evaporationResistanceGrid[row][col] = nodata;
      } else {
        const auto k1 = static_cast<std::size_t>(code1);
        if (const LanduseDayValues* table = dayTable.Find(k1, altitude)) {
          albedoGrid[row][col] = table->albedo;
          evaporationResistanceGrid[row][col] = table->rsEvaporation;
        } else {
          albedoGrid[row][col] =
              GetAlbedo(records[k1], out, recordDays[k1], altitude, 1, row, col);
          evaporationResistanceGrid[row][col] = GetRsEvaporationByDate(
              records[k1], out, date.day, date.month, date.year, altitude, 1, row, col);
        }
      }

      // The root zone follows the layer that reached deepest before today.
      int deepest = 1;
      float oldDepth = rootDepth[1][row][col];
      for (int layer = 1; layer <= layers; ++layer) {
        const auto L = static_cast<std::size_t>(layer);
        const float code = std::trunc(landuseLayerGrids[L][row][col]);
        if (!(code > nodata)) {
          for (float** grid : {rootDepth[L], leafArea[L], coverage[L], interception[L], canopy[L],
                               roughness[L], periodStart[L], periodStop[L]}) {
            grid[row][col] = nodata;
          }
          continue;
        }
        if (rootDepth[L][row][col] > oldDepth) {
          deepest = layer;
          oldDepth = rootDepth[L][row][col];
        }
        const auto k = static_cast<std::size_t>(code);
        const landuserecord& record = records[k];
        const int julianDay = recordDays[k];
        float& depth = rootDepth[L][row][col];
        float& lai = leafArea[L][row][col];
        float& cover = coverage[L][row][col];
        float& rsc = canopy[L][row][col];
        float& rsi = interception[L][row][col];
        float& z0 = roughness[L][row][col];
        const LanduseDayValues* table = dayTable.Find(k, altitude);
        if (table) {
          depth = table->rootDepth;
          lai = table->lai;
          cover = table->vcf;
          rsc = table->rsc;
          rsi = table->rsInterception;
          z0 = table->z0;
        } else {
          CellDayLookups lookups(record, out, julianDay, altitude, layer, row, col);
          depth = lookups.RootDepth();
          lai = lookups.LAI();
          cover = lookups.VCF();
          rsc = lookups.Rsc(date.day, date.month, date.year);
          rsi = lookups.RsInterception(date.day, date.month, date.year);
          z0 = lookups.Z0();
        }

        float& start = periodStart[L][row][col];
        float& stop = periodStop[L][row][col];
        if (julianDay == record.JDVegetationResetForBalance) {
          start = -1;
          stop = -1;
          periodDuration[L][row][col] = 0;
        }
        if (start < 0) {
          start = table ? table->vegetationStart
                        : VegetationStartDay(record, out, julianDay, altitude, layer, row, col);
        }
        if (stop < 0) {
          stop = table ? table->vegetationStop
                       : VegetationStopDay(record, out, julianDay, altitude, layer, row, col);
        }

        depth = std::max(depth, 0.01f);
        cover = std::clamp(cover, 0.0f, 1.0f);
        lai = std::max(lai, 0.0f);
        rsc = std::max(rsc, 0.0f);
        rsi = std::max(rsi, 0.0f);
        z0 = std::max(z0, 0.01f);
      }

      if (soil == nullptr) continue;
      rootzonecell cell{capacityGrid[row][col], moistureGrid[row][col],
                        soil->inactiveFieldCapacity[row][col],
                        soil->inactiveSoilMoisture[row][col],
                        soil->saturatedSoilPartition[row][col]};
      AdaptRootZone(cell, oldDepth, rootDepth[static_cast<std::size_t>(deepest)][row][col]);
      capacityGrid[row][col] = cell.capacity;
      moistureGrid[row][col] = cell.moisture;
      soil->inactiveFieldCapacity[row][col] = cell.belowCapacity;
      soil->inactiveSoilMoisture[row][col] = cell.belowMoisture;
      soil->saturatedSoilPartition[row][col] = cell.saturatedShare;
      soil->soilStorageOld[row][col] = cell.moisture;
    }
  };
#pragma omp parallel QUELLIX_ROW_TEAM(nrows, ncols)
  {
    std::ostringstream rowConsole;
    rowConsole.copyfmt(console());
#pragma omp for schedule(runtime)
    for (int row = 1; row <= nrows; ++row) {
      try {
        updateRow(row, rowConsole);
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
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      const bool valid = zones[row][col] > nodata;
      for (int layer = 1; layer <= layers; ++layer) {
        const auto L = static_cast<std::size_t>(layer);
        float& duration = periodDuration[L][row][col];
        if (!valid) {
          duration = nodata;
        } else if (periodStart[L][row][col] >= 0 && periodStop[L][row][col] <= 0) {
          duration += 1;
        }
      }
    }
  }
}

}  // namespace quellix

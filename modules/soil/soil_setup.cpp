// Set-up of the soil module: the grids it takes and creates, its statistics files, its
// per-subbasin arrays and its glacier subbasins.
#include <ostream>

#include "control/grid_codes.h"
#include "framework/grids/grid_names.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

namespace {

// Indexed by SoilGrid: CreateGrids uses the same number for the name, the bounds and the table
// slot, so a new or moved entry must keep the order of the enum.
constexpr const char* kGridNames[kSoilGridCount] = {"saturation_deficite",
                                                    "unsaturated_zone_storage",
                                                    "interflow_itorage",
                                                    "inaktive_soil_moisture",
                                                    "inaktive_field_capacity",
                                                    "saturated_soil_partition",
                                                    "soil_storage_old",
                                                    "directflow",
                                                    "interflow",
                                                    "peakflow"};

// The position is the SoilStatistic number that also picks the entry of statistics, so a header
// put out of order would land in another statistic's file.
constexpr const char* kStatisticHeaders[kSoilStatisticCount] = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  "};

constexpr int kStatisticDecimals = 5;

// What the six state grids can hold, in SoilGrid order: the stores are finite and below the
// largest store. The deficit of a cell is the subbasin's mean less its topographic term and lies
// below 0 where the cell is saturated, as does the saturated share where the deficit reaches
// below the root zone (their means are bounded after the read: the mean deficit).
constexpr float kLargest = static_cast<float>(kLargestStore);
constexpr float kStateLow[kSoilGridCount] = {-kLargest, 0, 0, 0, 0, -kLargest};
// The entries of 1 belong to the inactive soil moisture and the saturated share, which are
// fractions; the other four are stores or deficits.
constexpr float kStateHigh[kSoilGridCount] = {kLargest, kLargest, kLargest, 1, kLargest, 1};

}  // namespace

// Must run before CreateGrids and FindGlacierSubbasins, which read usableFieldCapacity,
// soilStorage and iceFirn through the pointers set here.
void bodenmodellklasse::FindInputGrids() {
  GridTable& table = *gridTable;
  conductivity = table[RequireGrid("hydraulic_conductivity")].grid_data;
  topographicIndex = table[RequireGrid("topographic_faktor")].grid_data;
  soilStorage = table[RequireGrid("soil_storage")].grid_data;
  usableFieldCapacity = table[RequireGrid("available_soil_moisture")].grid_data;
  // Slot 0 stays null so that layer numbers index directly: two layers give three entries, with 1
  // and 2 in use.
  rootDepth.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  for (int layer = 1; layer <= layerCount; ++layer) {
    rootDepth[static_cast<std::size_t>(layer)] =
        table[RequireGrid(Printf("root_depth%d", layer))].grid_data;
  }
  soilTypes = table[RequireGrid("soil_types")].grid_data;
  // The step does not only read this grid: the cell pass writes the water left after its own
  // calculation back into it.
  waterInput =
      table[RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation")].grid_data;
  // Index 0 means the grid is absent and leaves the pointer alone. The cell pass reads a row of
  // zeros where there is no snow storage.
  if (const int index = FindGrid("snowstorage_solid")) snowStorage = table[index].grid_data;
  if (const int index = FindGrid(grid_names::kIceFirn)) iceFirn = table[index].grid_data;
}

void bodenmodellklasse::CreateStatistics(const ModuleArguments& arguments) {
  const int* listed = outputListCodes != nullptr ? outputListCodes->data() : nullptr;
  for (int i = 0; i < kSoilStatisticCount; ++i) {
    // The entry keeps a null statistic without the delayed base flow, which is why StepStatistics
    // tests the pointer before use.
    if (i == kDelayedBaseFlowStatistic && baseFlowMethod != 2) continue;
    int code = 0;
    OutputStatistic& output = statistics[i];
    output.statistic = std::make_unique<zonalstatistic>(
        code, console(), weightGrid, nrows, ncols, subbasinRecords.data(), subbasinCount,
        output.code, kStatisticDecimals, output.fileName, outputListCount, listed);
    // A nonzero code ends the set-up as a thrown int, before a header is written for this
    // statistic.
    if (code != 0) throw code;
    if (arguments.registry != nullptr) {
      output.statistic->WriteHeader(kStatisticHeaders[i], objectName_, arguments.registry->data(),
                                 arguments.registrySize);
    }
  }
}

void bodenmodellklasse::AllocateSubbasinArrays() {
  // Subbasins count from 1 and SubbasinOf gives 0 for a cell without one, so 12 subbasins need 13
  // elements.
  const std::size_t count = static_cast<std::size_t>(subbasinCount) + 1;
  // Parameters and running values share one size because the subbasin pass indexes them with the
  // same p. QBBini is both: it starts the delayed base flow and then carries it from step to step.
  for (std::vector<float>* values : {&parameters.code,
                                     &parameters.m,
                                     &parameters.Tkorr,
                                     &parameters.Kkorr,
                                     &parameters.k_ELS_QD,
                                     &parameters.SHmax,
                                     &parameters.k_ELS_QI,
                                     &parameters.k_ELS_QBB,
                                     &parameters.alpha,
                                     &parameters.QBBini,
                                     &parameters.SUZini,
                                     &parameters.SDini,
                                     &parameters.Pgrenz,
                                     &parameters.Rrueck,
                                     &parameters.QDsnow,
                                     &Q0,
                                     &SDmean,
                                     &QB,
                                     &QD,
                                     &QI,
                                     &QDd,
                                     &stepValues1,
                                     &stepValues2}) {
    *values = Allocate<float>(count, 1);
  }
  subbasinrunoff = SubbasinRunoff(*this, subbasinCount);
}

// Works within the catchment's rows only; cells in other rows keep what they had.
void bodenmodellklasse::SetOutsideSubbasins(float** grid, float value) {
  ForEachCatchmentRow([&](int row) {
    for (int col = 1; col <= ncols; ++col) {
      if (SubbasinOf(row, col) == 0) grid[row][col] = value;
    }
  });
}

// Needs the input grids and, unless the states are read from files, the filled SDini and SUZini.
void bodenmodellklasse::CreateGrids() {
  // Taken once, so that each grid's slot follows from its number alone: with a first free entry of
  // 40, grid 3 goes to 43 whatever the order of registration.
  const int first = FirstFreeEntry(*gridTable, console());
  auto registerGrid = [&](SoilGrid which) {
    RegisterOutput(grids[which], first + which, kGridNames[which]);
  };

  // The six state grids, read from their files (storage flag 1) or built from the parameters.
  constexpr SoilGrid kStateGrids[] = {kSaturationDeficit, kUnsaturatedStorage, kInterflowStorage,
                                      kInactiveMoisture,  kInactiveCapacity,   kSaturatedPartition};
  for (const SoilGrid which : kStateGrids) {
    Matrix<float>& values = grids[which].values;
    if (firstModuleSetting == 1) {
      ReadGridFile(grids[which].fileName, values, 1, true, true);
      // The check sees the values as read, before SetOutsideSubbasins overwrites the cells without
      // a subbasin.
      CheckGridRange(grids[which].fileName, values.rows(), kStateLow[which], kStateHigh[which]);
    } else {
      values = matrix(1, nrows, 1, ncols);
      float** cells = values.rows();
      // The first write of a fresh grid's rows, on the threads that later work them.
      ForEachCatchmentRow([&](int row) {
        for (int col = 1; col <= ncols; ++col) {
          const std::size_t p = static_cast<std::size_t>(SubbasinOf(row, col));
          float value = nodata;
          if (p != 0) {
            switch (which) {
              case kSaturationDeficit:
                // SDini is a share of the usable field capacity: 0.3 of 200 gives a deficit of 60.
                // The cell pass later derives the deficit from the subbasin's mean and does not
                // read this grid back.
                value = parameters.SDini[p] * usableFieldCapacity[row][col];
                break;
              case kInterflowStorage:
                // SUZini fills the interflow storage; the unsaturated storage falls to the default
                // and starts at 0.
                value = parameters.SUZini[p];
                break;
              case kInactiveMoisture:
                value = 1;
                break;
              default:
                // Covers the unsaturated storage, the inactive capacity and the saturated share.
                value = 0;
                break;
            }
          }
          cells[row][col] = value;
        }
      });
    }
    // A cell without a subbasin code takes no part in the soil water balance (a fresh grid
    // holds nodata there already).
    if (firstModuleSetting == 1) SetOutsideSubbasins(values.rows(), nodata);
    registerGrid(which);
  }

  Matrix<float>& storageOld = grids[kSoilStorageOld].values;
  // Starts as a copy of the current soil storage, so the first step finds no change between old
  // and new moisture.
  storageOld = matrix(1, nrows, 1, ncols);
  ForEachCatchmentRow([&](int row) {
    for (int col = 1; col <= ncols; ++col) storageOld[row][col] = soilStorage[row][col];
  });
  registerGrid(kSoilStorageOld);
  for (const SoilGrid which : {kDirectFlow, kInterflowGrid, kPeakFlow}) {
    Matrix<float>& values = grids[which].values;
    values = matrix(1, nrows, 1, ncols);
    // Only cells without a subbasin are written here. The cell pass overwrites direct flow and
    // interflow, but in soil cells it only ever raises the peak, which therefore builds on its
    // starting value.
    SetOutsideSubbasins(values.rows(), nodata);
    registerGrid(which);
  }
  for (OutputGrid& grid : grids) {
    // The names are needed only for the reads above; after this a second call could not read the
    // state files again.
    grid.fileName.clear();
    grid.fileName.shrink_to_fit();
  }
}

void bodenmodellklasse::FindGlacierSubbasins() {
  // The flags stay unallocated without an ice grid, and the subbasin pass takes an empty array as
  // no glaciers.
  if (iceFirn == nullptr) return;
  glacierFlags = Allocate<int>(static_cast<std::size_t>(subbasinCount) + 1, 1);
  ForEachSubbasinCell([&](int row, int col, int p) {
    // One glacier cell marks the whole subbasin. The subbasin pass then sets its base flows and
    // mean deficit to 0 and leaves its entry in subbasinrunoff untouched.
    if (IsGlacierCell(iceFirn[row][col])) glacierFlags[static_cast<std::size_t>(p)] = 1;
  });
}

}  // namespace quellix

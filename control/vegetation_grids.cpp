// The vegetation parameter grids of every layer and the dynamic-phenology state grids, filled
// with the land-use parameters of the first day of the run.
#include <algorithm>
#include <cmath>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_lookups.h"
#include "control/landuse_table.h"
#include "framework/catchment_cells.h"
#include "framework/parallel.h"

namespace quellix {

namespace {

constexpr int kMovingAverageTopLayer = 8;  // seven daily means and the leaf-fall counter

// Of the dynamic methods 3 to 6, method 5 is left out: its records work with the sample days of
// the start-time stacks, so the fill below gives its cells no forcing sum, start day, chilling sum
// or threshold.
bool HasDynamicStart(int method) { return method == 3 || method == 4 || method == 6; }
bool IsDynamicPhenology(int method) { return method >= 3 && method <= 6; }

std::string LayerName(const char* prefix, int layer) { return prefix + std::to_string(layer); }

}  // namespace

// Runs in one pass: the records decide which optional grids exist, the grids shared by all layers
// are registered, then each layer gets its grids, is filled row by row in parallel and is written
// out. The zone, elevation, albedo and land-use grids must be in place before the call. A missing
// albedo grid or a full grid table throws 12; a failing lookup passes on its own exception, after
// the files of the layers before it were written.
void defaultini::CreateVegetationGrids(int layers) {
  std::ostream& out = console();
  out << "1\n";
  std::vector<landuserecord>& records = *landuseTable;
  const std::size_t recordCount = records.size();
  // Layers count from 1, so entry 0 stays unused: 3 layers need 4 entries, and a negative count
  // still gives 1.
  const auto perLayer = static_cast<std::size_t>(std::max(layers, 0)) + 1;

  // The phenology families stay empty unless a record asks for them below, so code that indexes
  // them must test dynamicPhenology first.
  vegetationLayerGrids.assign(kVegetationFamilies, {});
  for (int family = kRootDepth; family <= kVegetationDuration; ++family) {
    vegetationLayerGrids[static_cast<std::size_t>(family)] = Allocate<float**>(perLayer, 1);
  }
  cellListLength = 0;
  dynamicPhenology = false;
  multipleStartTimes = false;
  // Record 0 is skipped here and in the loops below. The largest fix-point count sets the list
  // length for every cell: records with 5, 9 and 7 points give 9.
  for (std::size_t r = 1; r < recordCount; ++r) {
    cellListLength = std::max(cellListLength, records[r].fixPointCount);
    const int method = records[r].landuseMethod;
    if (IsDynamicPhenology(method)) dynamicPhenology = true;
    if (method == 5 || method == 6) multipleStartTimes = true;
  }
  const StepDate& start = startDate;
  // Has to come before the layer loop, which copies each record's TStart into the cells.
  for (std::size_t r = 1; r < recordCount; ++r) {
    LimitTStart(records[r], start.day, start.month, start.year);
  }
  if (dynamicPhenology) {
    for (int family = kForcingSum; family <= kForcingThreshold; ++family) {
      vegetationLayerGrids[static_cast<std::size_t>(family)] = Allocate<float**>(perLayer, 1);
    }
  }
  startTimeStacks.clear();
  if (multipleStartTimes) startTimeStacks = Allocate<float***>(perLayer, 1);

  // FindGrid answers 0 for a name it does not find, so index 0 stands for "no grid" throughout
  // this method.
  const int albedoEntry = FindGrid("albedo");
  if (albedoEntry == 0) {
    out << "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
           "standard or variable grid (there, it can be created automatically)";
    out.flush();
    throw 12;
  }
  albedoGrid = (*gridTable)[albedoEntry].grid_data;

  const int first = gridTable->FirstFree();
  if (first >= GridTable::kFull) {
    out << "no free grid found in memory (at position " << GridTable::kFull << ")\n";
    throw 12;
  }
  evaporationResistanceGrid = RegisterOwnedGrid(first, "SurfaceEvaporationResistance",
                                                "SurfaceEvaporationResistance", 0);
  // New grids take consecutive indices from here on. newGrid and the two places that register a
  // grid themselves share this counter, so nothing else may register grids in between.
  int next = first + 1;
  auto newGrid = [&](const std::string& name) {
    const int index = next++;
    RegisterOwnedGrid(index, name, name, 0);
    return index;
  };
  // A grid already in the table under this name is taken with its values, which lets state read in
  // at the start carry on. The fill below therefore tests such cells before it sets them.
  auto reuseOrNew = [&](const std::string& name) {
    const int found = FindGrid(name);
    return found != 0 ? found : newGrid(name);
  };
  auto gridOf = [&](int index) { return (*gridTable)[index].grid_data; };
  float** zones = gridTable->ZoneGridEntry().grid_data;

  if (dynamicPhenology) {
    // The average comes first because a new moving-average grid copies its write timing from this
    // entry.
    temperatureAverageEntry = reuseOrNew("TemperatureAVG");
    temperatureAverageGrid = gridOf(temperatureAverageEntry);
    leafFallStartEntry = reuseOrNew("StartDayOfLeaveFall");
    leafFallStartGrid = gridOf(leafFallStartEntry);

    int index = FindGrid("TemperatureMOVAVG7");
    // A stack with fewer than eight layers counts as missing too, as layers 0 to 7 are all used.
    const bool reused = index != 0 && (*gridTable)[index].layer_stack != nullptr &&
                        (*gridTable)[index].top_layer >= kMovingAverageTopLayer;
    if (!reused) {
      // A grid given without its stack keeps its values and gets a new stack.
      const bool fresh = index == 0;
      if (fresh) {
        index = next++;
        RegisterOwnedGrid(index, "TemperatureMOVAVG7", "TemperatureMOVAVG7",
                          (*gridTable)[temperatureAverageEntry].write_timing);
      }
      memorygrid& entry = (*gridTable)[index];
      entry.layer_stack = CreateOwnedStack(index, kMovingAverageTopLayer);
      entry.top_layer = kMovingAverageTopLayer;
      float*** stack = entry.layer_stack;
      for (int row = 1; row <= nrows; ++row) {
        for (int col = 1; col <= ncols; ++col) {
          // Only cells without a zone are set to nodata; those with one keep what the grid and the
          // new stack hold.
          if (zones[row][col] != nodata) continue;
          if (fresh) entry.grid_data[row][col] = nodata;
          for (int layer = 0; layer < kMovingAverageTopLayer; ++layer) {
            stack[row][col][layer] = nodata;
          }
        }
      }
    }
    temperatureMovingAverageEntry = index;
    temperatureMovingAverageGrid = gridOf(index);
    temperatureMovingAverageStack = (*gridTable)[index].layer_stack;
  }

  // Fix-point days of the start date by each record's calendar (above 366: code 150).
  std::vector<int> startDays(recordCount, 0);
  for (std::size_t r = 1; r < recordCount; ++r) {
    startDays[r] = JulianDay(records[r], start.day, start.month, start.year);
  }
  // With 31 and 28 days in the first two months, 1 March gives 1 + 31 + 28 = 60. Only the sample
  // days below use it; the lookups take startDays.
  int startDayOfYear = start.day;  // by the month lengths of the model time
  for (int month = 1; month < start.month && month <= 12; ++month) {
    startDayOfYear += daysPerMonth[month];
  }
  float** elevation = gridTable->ElevationEntry().grid_data;
  // Layer 0 of a cell's stack holds a forcing threshold and layers 1 to cellListLength the sample
  // days, hence one more than the list.
  const int sampleTopLayer = cellListLength + 1;

  for (int layer = 1; layer <= layers; ++layer) {
    const auto L = static_cast<std::size_t>(layer);
    auto family = [&](int f) -> std::vector<float**>& {
      return vegetationLayerGrids[static_cast<std::size_t>(f)];
    };
    // Indexed by the family itself, so the order must be that of the families from kRootDepth to
    // kRoughnessLength. A swapped pair would register the grids under each other's names.
    const char* const newPrefixes[] = {"root_depth",
                                       "vegetation_coverage_degree",
                                       "leaf_area_index",
                                       "SurfaceCanopyResistance",
                                       "SurfaceIntercepResistance",
                                       "RoughnessLength"};
    int entries[kVegetationFamilies] = {};
    // These six are always registered anew, never taken over by name, since the fill sets every
    // one of their cells.
    for (int f = kRootDepth; f <= kRoughnessLength; ++f) {
      entries[f] = newGrid(LayerName(newPrefixes[f], layer));
    }
    const char* const periodPrefixes[] = {"VegetationStart", "VegetationStop",
                                          "VegetationDuration"};
    for (int f = kVegetationStart; f <= kVegetationDuration; ++f) {
      entries[f] = reuseOrNew(LayerName(periodPrefixes[f - kVegetationStart], layer));
    }
    if (dynamicPhenology) {
      const char* const phenologyPrefixes[] = {"SumOfForcingUnits", "Pheno_start",
                                               "SumOfChillingUnits", "FStar_ForcingThreshold"};
      for (int f = kForcingSum; f <= kForcingThreshold; ++f) {
        entries[f] = reuseOrNew(LayerName(phenologyPrefixes[f - kForcingSum], layer));
      }
    }
    // Entry 0 marks a family without a grid in this run; its table is empty then and must not be
    // indexed.
    for (int f = 0; f < kVegetationFamilies; ++f) {
      if (entries[f] != 0) family(f)[L] = gridOf(entries[f]);
    }

    float** landuse = landuseLayerGrids[L];
    int startTimes = 0;
    if (multipleStartTimes) {
      const std::string name = LayerName("MultipleStartTimes", layer);
      startTimes = FindGrid(name);
      const bool reused = startTimes != 0 && (*gridTable)[startTimes].layer_stack != nullptr &&
                          (*gridTable)[startTimes].top_layer >= sampleTopLayer;
      if (!reused) {
        const bool registered = startTimes == 0;
        if (registered) {
          startTimes = next++;
          RegisterOwnedGrid(startTimes, name, name, 3);
        }
        memorygrid& entry = (*gridTable)[startTimes];
        entry.layer_stack = CreateOwnedStack(startTimes, sampleTopLayer);
        entry.top_layer = sampleTopLayer;
        // Only a layer 1 stack registered here is noted for the output at the end of the run, not
        // one whose grid was already in the table.
        if (layer == 1 && registered) {
          startTimesEntry = startTimes;
          startTimesTopLayer = sampleTopLayer;
        }
        // The cell's own sample days of the start date.
        float*** stack = entry.layer_stack;
        for (int row = 1; row <= nrows; ++row) {
          for (int col = 1; col <= ncols; ++col) {
            float* days = stack[row][col];
            const float code = std::trunc(landuse[row][col]);
            // Written as negated comparisons so that a NaN zone or code also counts as a cell
            // without vegetation; it must not reach the record index below.
            if (!(zones[row][col] > nodata) || !(code > nodata)) {
              for (int k = 1; k <= cellListLength; ++k) days[k] = nodata;
              continue;
            }
            const landuserecord& r = records[static_cast<std::size_t>(code)];
            const int n = r.fixPointCount;
            const double metresAbove400 = static_cast<double>(elevation[row][col]) - 400.0;
            days[0] = 0;
            for (int k = 1; k <= cellListLength; ++k) {
              if (k > n) {
                days[k] = nodata;
                continue;
              }
              const auto K = static_cast<std::size_t>(k);
              const int tableDay = r.JulDays[K];
              // The comparison with the start date uses the table day without its altitude shift.
              // Starting on day 100 with table days 60, 90 and 130 and thresholds 50, 80 and 120,
              // the first two get their days, the third gets -1, and days[0] ends as 80, the last
              // positive threshold passed.
              const bool byForcing = r.landuseMethod == 5 && r.ForcingThreshold[K] >= 0;
              if (byForcing && startDayOfYear < tableDay) {
                days[k] = -1;  // a day still to come
              } else {
                // The shift is cut to whole days towards zero. With table day 120 and AltDep
                // 0.025, a cell at 650 m gets 120 + 6 = 126 and one at 300 m gets 120 - 2 = 118.
                days[k] = static_cast<float>(
                    tableDay + std::trunc(metresAbove400 * static_cast<double>(r.AltDep[K])));
              }
              if (byForcing && startDayOfYear >= tableDay && r.ForcingThreshold[K] > 0) {
                days[0] = r.ForcingThreshold[K];
              }
            }
          }
        }
      }
      startTimeStacks[L] = (*gridTable)[startTimes].layer_stack;
    }

    // Once is enough: the records point at the tables of all layers, whose later entries are
    // filled as the loop goes on. The tables must not be resized afterwards, or these pointers
    // would dangle.
    if (layer == 1) {
      for (std::size_t r = 1; r < recordCount; ++r) {
        landuserecord& record = records[r];
        if (!IsDynamicPhenology(record.landuseMethod)) continue;
        record.cellStartDay = family(kPhenologyStart).data();
        record.cellForcingThreshold = family(kForcingThreshold).data();
        record.cellForcingSum = family(kForcingSum).data();
        record.cellSampleDays = multipleStartTimes ? startTimeStacks.data() : nullptr;
        record.cellListLength = cellListLength;
      }
    }

    float** rootDepth = family(kRootDepth)[L];
    float** coverage = family(kCoverage)[L];
    float** leafArea = family(kLeafAreaIndex)[L];
    float** canopy = family(kCanopyResistance)[L];
    float** interception = family(kInterceptionResistance)[L];
    float** roughness = family(kRoughnessLength)[L];
    float** periodStart = family(kVegetationStart)[L];
    float** periodStop = family(kVegetationStop)[L];
    float** periodDuration = family(kVegetationDuration)[L];
    // Null without dynamic phenology. The fill touches these four only for methods 3, 4 and 6, or
    // under a test of the flag, and those methods set the flag.
    float** forcing = dynamicPhenology ? family(kForcingSum)[L] : nullptr;
    float** phenologyStart = dynamicPhenology ? family(kPhenologyStart)[L] : nullptr;
    float** chilling = dynamicPhenology ? family(kChillingSum)[L] : nullptr;
    float** threshold = dynamicPhenology ? family(kForcingThreshold)[L] : nullptr;

    // Rows in parallel, each cell writing only its own cells. The lookups print a message only
    // right before they throw; each thread prints into its own buffer, and the message and the
    // code of the lowest failing row are the ones passed on, where the loop on one thread would
    // have stopped. A chilling sum under way is noted by row and given to its record after the
    // loop, for the rows the loop on one thread would have reached.
    std::vector<unsigned char> seasonsUnderWay;
    if (dynamicPhenology) {
      // One byte per row and record, so threads on different rows never write the same element;
      // with 10 records, row 2 and code 3 share index 23. A vector of bool would pack neighbours
      // into one word and make these writes race.
      seasonsUnderWay.assign((static_cast<std::size_t>(nrows) + 1) * recordCount, 0);
    }
    auto makeScratch = [&] {
      std::ostringstream scratch;
      // Takes over the console's number format, so a message built here reads as if printed there
      // directly.
      scratch.copyfmt(out);
      return scratch;
    };
    struct RowFailure {
      std::string message;
      std::exception_ptr error;
    };
    LowestRow<RowFailure> failedRow;
    auto fillRow = [&](int row, std::ostringstream& rowConsole) {
      unsigned char* seasonUnderWay =
          dynamicPhenology ? seasonsUnderWay.data() + static_cast<std::size_t>(row) * recordCount
                           : nullptr;
      try {
        for (int col = 1; col <= ncols; ++col) {
          const bool catchment = zones[row][col] > nodata;
          const float code = std::trunc(landuse[row][col]);
          if (catchment && code > nodata) {
            const landuserecord& r = records[static_cast<std::size_t>(code)];
            const int day = startDays[static_cast<std::size_t>(code)];
            const float altitude = elevation[row][col];
            if (HasDynamicStart(r.landuseMethod)) {
              // Here and in the tests below, a value from 0 up is state taken over and stays; only
              // a negative one starts afresh.
              if (forcing[row][col] < 0) forcing[row][col] = 0;
              if (phenologyStart[row][col] < 0) {
                phenologyStart[row][col] = static_cast<float>(r.TStart);
              }
              // A chilling sum already under way keeps the forcing model of the first season.
              if (chilling[row][col] < 0) {
                chilling[row][col] = 0;
              } else {
                seasonUnderWay[static_cast<std::size_t>(code)] = 1;
              }
              if (threshold[row][col] < 0) threshold[row][col] = r.FStar;
            }
            // The fix-point interval found once for the cell's six values, each the one its
            // single lookup gives (with the same message where it fails).
            CellDayLookups lookups(r, rowConsole, day, altitude, layer, row, col);
            // The first lookup to fail decides which message and code come out, so the order of
            // these calls shows in the output.
            rootDepth[row][col] = lookups.RootDepth();
            leafArea[row][col] = lookups.LAI();
            coverage[row][col] = lookups.VCF();
            canopy[row][col] = lookups.Rsc(start.day, start.month, start.year);
            interception[row][col] = lookups.RsInterception(start.day, start.month, start.year);
            roughness[row][col] = lookups.Z0();
            // A start day above 0 is kept from a grid taken over, while the step count and the
            // stop begin anew. The stop of -1 makes the daily update fill in the day's value, as
            // it does for any stop below 0.
            if (periodStart[row][col] <= 0) {
              periodStart[row][col] =
                  VegetationStartDay(r, rowConsole, day, altitude, layer, row, col);
            }
            periodDuration[row][col] = 0;
            periodStop[row][col] = -1;
            if (layer == 1) {
              evaporationResistanceGrid[row][col] = GetRsEvaporationByDate(
                  r, rowConsole, start.day, start.month, start.year, altitude, 1, row, col);
              albedoGrid[row][col] = GetAlbedo(r, rowConsole, day, altitude, 1, row, col);
            }
            // The limits are applied after the lookups. A root depth of at least 0.01 matters
            // beyond plausibility: the daily update divides by the old depth when it adapts the
            // root zone.
            rootDepth[row][col] = std::max(rootDepth[row][col], 0.01f);
            coverage[row][col] = std::clamp(coverage[row][col], 0.0f, 1.0f);
            leafArea[row][col] = std::max(leafArea[row][col], 0.0f);
            canopy[row][col] = std::max(canopy[row][col], 0.0f);
            interception[row][col] = std::max(interception[row][col], 0.0f);
            if (layer == 1) {
              evaporationResistanceGrid[row][col] =
                  std::max(evaporationResistanceGrid[row][col], 0.0f);
            }
            roughness[row][col] = std::max(roughness[row][col], 0.01f);
          } else {
            // No vegetation in this layer, or a cell outside the catchment (whose albedo stays).
            for (float** grid : {rootDepth, leafArea, coverage, canopy, interception, roughness,
                                 periodStart, periodStop, periodDuration}) {
              grid[row][col] = nodata;
            }
            if (layer == 1) {
              evaporationResistanceGrid[row][col] = nodata;
              if (catchment) albedoGrid[row][col] = nodata;
            }
            if (dynamicPhenology) {
              for (float** grid : {forcing, phenologyStart, chilling, threshold}) {
                grid[row][col] = nodata;
              }
            }
          }
        }
      } catch (...) {
        // The original exception, whatever its type, is stored with its message before the buffer
        // is emptied for the thread's next use. The 1 thrown below only signals that a row failed.
        failedRow.Keep(row, RowFailure{rowConsole.str(), std::current_exception()});
        rowConsole.str("");
        rowConsole.clear();
        throw 1;
      }
    };
    int filledRows = nrows;
    try {
      ForEachRow(nrows, ncols, makeScratch, fillRow);
    } catch (int) {
      if (!failedRow.Any()) throw;  // a thread without its scratch
      // The failing row is included: its flags come from the cells up to the failing one, which a
      // loop on one thread would have visited too.
      filledRows = failedRow.Row();
    }
    for (std::size_t row = 1; row <= static_cast<std::size_t>(filledRows) && dynamicPhenology;
         ++row) {
      for (std::size_t code = 1; code < recordCount; ++code) {
        if (seasonsUnderWay[row * recordCount + code] != 0) records[code].forcingSwitch = false;
      }
    }
    // Comes after the records are updated and before any file of this layer is written. The caller
    // sees the lookup's own exception, not the 1 from the row loop.
    if (failedRow.Any()) {
      out << failedRow.Get().message << std::flush;
      std::rethrow_exception(failedRow.Get().error);
    }

    // Roughness is left out here and written last, after the evaporation resistance of layer 1,
    // which fixes the order of the outputs.
    for (int f = kRootDepth; f <= kInterceptionResistance; ++f) {
      WriteGrid((*gridTable)[entries[f]].file_name, family(f)[L]);
    }
    if (startTimes != 0) {
      WriteStackGrid((*gridTable)[startTimes].file_name + "_Start", startTimeStacks[L],
                     sampleTopLayer);
    }
    if (layer == 1) WriteGrid((*gridTable)[first].file_name, evaporationResistanceGrid);
    WriteGrid((*gridTable)[entries[kRoughnessLength]].file_name, roughness);
  }
}

// Clearing the entry makes a second call write nothing.
void defaultini::WriteEndStartTimes() {
  EndOfRunOutputs(*this);
  startTimesEntry = 0;
}

// Leaves the object unchanged and sends the output to the calls it is given, so it can be
// repeated. Without a noted entry, a grid table, a grid name or a stack it does nothing.
void defaultini::EndOfRunOutputs(OutputCalls& calls) const {
  if (startTimesEntry == 0 || gridTable == nullptr) return;
  const memorygrid& entry = (*gridTable)[startTimesEntry];
  if (!entry.grid_name || entry.layer_stack == nullptr) return;
  calls.WriteStackGrid(entry.file_name + "_End", entry.layer_stack, startTimesTopLayer);
}

}  // namespace quellix

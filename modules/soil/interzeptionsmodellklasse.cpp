// Set-up of the interception module: [interception_model], the per-layer file names, the input
// grids, the storage, evaporation and throughfall grids with their statistics, and the release at
// the end of the run.
#include "modules/soil/interzeptionsmodellklasse.h"

#include <algorithm>
#include <ostream>

#include "control/derived_names.h"
#include "control/grid_codes.h"
#include "control/multilayer_table.h"
#include "framework/build_stamp.h"
#include "framework/grids/grid_names.h"
#include "framework/grids/grid_table.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

// Grid-table stems and statistics titles of the three outputs, in the order of Output.
constexpr const char* kGridStems[interzeptionsmodellklasse::kOutputs] = {
    "interception_storage", "interception_evaporation", "throughfall"};
constexpr const char* kTitleStems[interzeptionsmodellklasse::kOutputs] = {
    "interception_storage_in_mm_layer_", "interception_evaporation_in_mm_layer_",
    "throughfall_in_mm_layer_"};

}  // namespace

// The set-up steps depend on one another: the settings supply the file names and codes that
// CreateOutputs needs, and LayOutZoneSums asks the statistics and takes the grid rows that
// CreateOutputs made. registry and registrySize are kept because CreateOutputs hands them to every
// statistic.
interzeptionsmodellklasse::interzeptionsmodellklasse(const ModuleArguments& arguments,
                                                     const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName),
      registry(arguments.registry),
      registrySize(arguments.registrySize) {
  // With flowControl 0 the vector layers stays empty, so methods that index it, such as GridIndex,
  // have no valid argument; the step, flush and tracer methods test the same flag first.
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "interzep");
  // The count comes from entry 1 of the table and is raised to at least 1. Without a table, or
  // with one entry at most, the default of a single layer stays.
  if (multilayerTable != nullptr && multilayerTable->size() > 1) {
    layerCount = std::max((*multilayerTable)[1].layerCount, 1);
  }
  // Entry 0 holds the totals and entries 1..n the layers, so three layers need four entries.
  layers.resize(static_cast<std::size_t>(layerCount) + 1);
  try {
    ReadSettings();
    FindInputGrids();
    CreateOutputs();
    // The grid is optional: index 0 leaves iceFirn null, and TakeZoneCells then treats no cell as
    // glacier.
    if (const int index = FindGrid(grid_names::kIceFirn)) iceFirn = (*gridTable)[index].grid_data;
    LayOutZoneSums();
  } catch (...) {
    // When a constructor throws, the object's own destructor does not run, so the table entries
    // must be withdrawn here, while the matrices still exist.
    ReleaseRegisteredGrids();
    throw;
  }
}

// The values are read by position, so the order of the reads is the layout of the section. One set
// of output settings is read and then spread over all layers.
void interzeptionsmodellklasse::ReadSettings() {
  TextReader& file = *controlFile;
  Settings& s = settings;
  ReadValue(file, "%d", &s.method, " method for ");
  struct Labels {
    const char* grid;
    const char* code;
    const char* statistics;
  };
  // In file order: throughfall, evaporation, storage.
  const std::pair<Output, Labels> order[] = {
      {kThroughfall,
       {"Name des Abflussgrids fuer ", "Writegrid Abfluss fuer ", "Name des Qstatfiles fuer "}},
      {kEvaporation,
       {"Name des EIgrids fuer ", "Writegrid EI fuer ", "Name des EIstatfiles fuer "}},
      {kStorage, {"Name des SIgrids fuer ", "Writegrid SI fuer ", "Name des SIstatfiles fuer "}},
  };
  for (const auto& [output, labels] : order) {
    OutputSettings& o = s.outputs[output];
    ReadValue(file, "%s", &o.gridFile, labels.grid);
    ReadValue(file, "%d", &o.writeCode, labels.code);
    ReadValuePair(file, "%s%d", &o.statisticsFile, &o.statisticsCode, labels.statistics);
  }
  ReadValue(file, "%f", &s.storageDepth, "SIdicke fuer ");
  // One read for the method and three for each of the three outputs make ten, so this is the
  // eleventh value. A negative depth would break InterceptLayer: -0.3 mm at leaf area 2 gives
  // capacity -0.6, and an empty storage would drop to -0.6 while 0.6 mm of throughfall appeared
  // from nothing.
  RequirePhysical(console(), s.storageDepth, kNotNegative, "line 11 of [" + objectName_ + "]",
                  "SIdicke", 17);
  ReadValue(file, "%d", &s.storageReadFlag, "Einleseparameter fuer Speichergrids fuer ");

  // Layer m >= 1 writes to the names of layer 0 with "_Layer_m" inserted.
  for (int m = 0; m <= layerCount; ++m) {
    for (int k = 0; k < kOutputs; ++k) {
      const OutputSettings& o = s.outputs[k];
      LayerOutput& out = layers[static_cast<std::size_t>(m)].outputs[k];
      out.grid.fileName = m == 0 ? o.gridFile : LayerFileName(o.gridFile, m);
      out.grid.writeCode = o.writeCode;
      out.statistic.fileName = m == 0 ? o.statisticsFile : LayerFileName(o.statisticsFile, m);
      out.statistic.code = o.statisticsCode;
    }
  }

  if (!controlFile) {
    console() << "Steuerdatei " << controlFileName << " laesst sich nicht schliessen\n";
    throw 11;
  }
  CloseControlFile();
}

void interzeptionsmodellklasse::FindInputGrids() {
  auto grid = [&](const std::string& name) { return (*gridTable)[RequireGrid(name)].grid_data; };
  // Layer 0 has no vegetation of its own, so its landuse, leaf area and cover pointers stay null
  // and must not be read.
  for (int m = 1; m <= layerCount; ++m) {
    Layer& layer = layers[static_cast<std::size_t>(m)];
    const std::string number = std::to_string(m);
    layer.landuse = grid("landuse" + number);
    layer.read[kLeafAreaIndexGrid] = grid("leaf_area_index" + number);
    layer.read[kCoverGrid] = grid("vegetation_coverage_degree" + number);
  }
  for (int m = 0; m <= layerCount; ++m) {
    Layer& layer = layers[static_cast<std::size_t>(m)];
    const std::string number = std::to_string(m);
    layer.written[kPotTranspirationGrid] = grid("pot_transpiration" + number);
    layer.read[kPotInterceptionGrid] = grid("potential_InterceptionEvap" + number);
    // Only the presence of this grid is required here; its data pointer is not kept.
    RequireGrid("real_transpiration" + number);
  }
  waterInput = (*gridTable)[RequireOneOf3Grids("snowcover_outflow", "precipitation",
                                               "ungueltiger_Name")]
                   .grid_data;
  RequireGrid(grid_names::kElevationModel);
}

void interzeptionsmodellklasse::CreateOutputs() {
  const int first = FirstFreeEntry(*gridTable, console());
  for (int m = 0; m <= layerCount; ++m) {
    Layer& layer = layers[static_cast<std::size_t>(m)];
    for (int k = 0; k < kOutputs; ++k) {
      OutputGrid& grid = layer.outputs[k].grid;
      // Storage is the one output that carries over between steps, so it alone can start from a
      // file. Values read are checked against the range 0 to kLargestStore.
      if (k == kStorage && settings.storageReadFlag == 1) {
        ReadGridFile(grid.fileName, grid.values, 1, true, true);
        CheckGridRange(grid.fileName, grid.values.rows(), 0, static_cast<float>(kLargestStore));
      } else {
        grid.values = matrix(1, nrows, 1, ncols);
        FillOutsideZones(grid.values);
      }
      // Entries run layer by layer in the order of Output: evaporation of layer 2 gets first + 3 *
      // 2 + 1 = first + 7 and the name interception_evaporation2.
      RegisterOutput(grid, first + kOutputs * m + k, kGridStems[k] + std::to_string(m));
      // Using k as the index relies on the first three values of WrittenGrid being equal to those
      // of Output.
      layer.written[static_cast<std::size_t>(k)] = grid.values.rows();
    }
    for (const Output k : kStatisticOrder) {
      OutputStatistic& out = layer.outputs[k].statistic;
      out.statistic = CreateZoneStatistic(out.zones, out.code, 5, out.fileName,
                                          Printf("%s%d_", kTitleStems[k], m), objectName_,
                                          registry, registrySize);
    }
  }
}

// The zones of the statistics and the statistics that are on; the cells of their sums are taken
// at the first step.
void interzeptionsmodellklasse::LayOutZoneSums() {
  BuildZoneLayout(kept.zoneLayout);
  for (int m = 0; m <= layerCount; ++m) {
    for (const Output k : kStatisticOrder) {
      if (layers[static_cast<std::size_t>(m)].outputs[k].statistic.statistic->IsActive()) {
        // The sum number holds both layer and output: 7 is 2 * 3 + 1, which AddStatistics splits
        // again by division and remainder into layer 2, evaporation. TakeZoneCells recognises the
        // totals by a number below kOutputs.
        kept.summed.push_back(SummedOutput{Grid(k, m), m * kOutputs + k});
      }
    }
  }
}

// After a failed construction, and at the end, no grid-table entry may point into this
// object's matrices.
void interzeptionsmodellklasse::ReleaseRegisteredGrids() {
  if (gridTable == nullptr) return;
  for (Layer& layer : layers) {
    // Grid and statistic alternate inside LayerOutput, so the grids form no array of their own and
    // are passed one at a time.
    for (LayerOutput& out : layer.outputs) ReleaseOutputs({&out.grid, 1});
  }
}

void interzeptionsmodellklasse::InitTracers(int& code, int count,
                                            std::vector<tracerrecord>* records,
                                            std::vector<statisticsentry>* registry,
                                            int registrySize) {
  // Set before the flag is tested, so the caller gets a defined code from a switched-off module
  // too.
  code = 0;
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

void interzeptionsmodellklasse::FreeTracers() {
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

void interzeptionsmodellklasse::FlushStatistics() {
  if (flowControl == 0) return;
  for (Layer& layer : layers) {
    for (const Output k : kStatisticOrder) {
      // The qualifier is needed because the member function of the same name hides the free one.
      quellix::FlushStatistics({&layer.outputs[k].statistic, 1});
    }
  }
  for (tracerstate& state : tracerStates) {
    // A tracer state may have no statistics, hence the test.
    if (state.statistics) state.statistics->Flush();
  }
}

// Statistics are finished and grid entries withdrawn while layers still exists, since both live in
// it. The base class releases its part last, whether or not the module is switched on.
void interzeptionsmodellklasse::FreeMemory() {
  if (flowControl != 0) {
    for (Layer& layer : layers) {
      for (const Output k : kStatisticOrder) {
        FinishStatistic(layer.outputs[k].statistic);
      }
    }
    ReleaseRegisteredGrids();
    layers.clear();
    // kept.summed holds row pointers into the matrices just destroyed, so it must be reset
    // together with them.
    kept = KeptCells{};
    waterInput = nullptr;
    iceFirn = nullptr;
  }
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

// Interception storage of the vegetation layers: the water input passes the layers from the top
// down, each holding back what its leaves can store and letting it evaporate.
//
// Set-up (interzeptionsmodellklasse.cpp) and the step (interzeptionsmodellklasse_step.cpp); the
// layer rule is in interception.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/statistics/zonalstatistic.h"
#include "framework/statistics/zone_sums.h"

namespace quellix {

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // The three outputs of every layer, in the order of their grid-table entries.
  enum Output { kStorage, kEvaporation, kThroughfall, kOutputs };

  interzeptionsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void FreeMemory() override;
  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  void FreeTracers() override;
  void Step(int hour, int day, int month, int year) override;
  // The output calls Step makes, made on calls: the start-up walk of the names the run writes.
  void StepOutputs(OutputCalls& calls) const;
  void FlushStatistics();

  int LayerCount() const { return layerCount; }
  int Method() const { return settings.method; }
  // Grid-table entry of an output of layer 0..n.
  int GridIndex(Output output, int layer) const {
    return layers[static_cast<std::size_t>(layer)].outputs[output].grid.index;
  }
  // File names of an output of layer 0..n: grid and statistics.
  const std::string& GridFileName(Output output, int layer) const {
    return layers[static_cast<std::size_t>(layer)].outputs[output].grid.fileName;
  }
  const std::string& StatisticsFileName(Output output, int layer) const {
    return layers[static_cast<std::size_t>(layer)].outputs[output].statistic.fileName;
  }

 private:
  // The file names, write code and statistics code of one output as read for layer 0.
  struct OutputSettings {
    std::string gridFile;
    int writeCode = 0;
    std::string statisticsFile;
    int statisticsCode = 0;
  };
  struct Settings {
    int method = 0;
    OutputSettings outputs[kOutputs];
    float storageDepth = 0;  // SIdicke, mm per unit leaf area index
    int storageReadFlag = 0;
  };
  // One output of one layer: its grid and its zone statistic.
  struct LayerOutput {
    OutputGrid grid;
    OutputStatistic statistic;
  };
  // The order the statistics of a layer are created, filled, flushed and finished in, and the
  // order of the outputs in the section (in which the grids are written).
  static constexpr Output kStatisticOrder[] = {kEvaporation, kStorage, kThroughfall};
  static constexpr Output kFileOrder[] = {kThroughfall, kEvaporation, kStorage};
  // The outputs of a layer and the grids it reads (layers 1..n; layer 0 the totals).
  struct Layer {
    LayerOutput outputs[kOutputs];
    float** landuse = nullptr;
    float** leafAreaIndex = nullptr;
    float** cover = nullptr;
    float** potTranspiration = nullptr;
    float** potInterception = nullptr;
  };

  // Set-up
  void ReadSettings();
  void FindInputGrids();
  void CreateOutputs();
  void LayOutZoneSums();
  void LayOutZoneCells();
  void ReleaseRegisteredGrids();

  // What the step does with a cell, as the zone grid and ice_firn fix it.
  enum class CellClass : std::uint8_t { kOutside, kGlacier, kLayered };
  // A vegetation layer of a cell as its land use gives it.
  struct LayerOfCell {
    float capacityPerLeafArea = -1;  // mm, -1 where the table gives none (SIdicke applies)
    bool present = false;            // a land use above nodata
  };
  // The rows of one layer's grids in one grid row.
  struct LayerRow {
    float* storage;
    float* evaporation;
    float* throughfall;
    float* potTranspiration;
    const float* potInterception;
    const float* cover;          // layers 1..n
    const float* leafAreaIndex;  // layers 1..n
  };
  std::size_t CellAt(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols + 1) +
           static_cast<std::size_t>(column);
  }
  void ClassifyCells();
  // The layers of every cell: at the first step and when a land use grid is read anew.
  void TakeLayersOfCells();

  // Step
  void CellLoop();
  void WriteOutputGrids(OutputCalls& calls) const;
  // The input passes the present layers of a cell from the top down (layers 0..n of the row).
  void LayeredCell(const LayerRow* rows, const LayerOfCell* cellLayers, int column,
                   float water) const;
  // The land use's capacity per unit leaf area, -1 when it gives none.
  float CapacityPerLeafArea(int layer, int row, int column) const;
  // The statistics this step fills, those of layer 0 first.
  void ListSummedOutputs();
  void AddRowSums(int row);
  void AddStatistics();
  // The weight a zone statistic gives a cell: 1 without a weight grid and where it holds -9999
  // or less.
  float StatisticWeight(int row, int column) const {
    if (weightGrid == nullptr) return 1;
    const float weight = weightGrid[row][column];
    return weight <= -9999 ? 1 : weight;
  }
  float** Grid(Output output, int layer) {
    return layers[static_cast<std::size_t>(layer)].outputs[output].grid.values.rows();
  }

  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;
  Settings settings;
  int layerCount = 1;
  std::vector<Layer> layers;  // 0..n
  float** waterInput = nullptr;  // snowcover_outflow, else precipitation
  float** iceFirn = nullptr;

  // Per cell (CellAt), laid out at the first step: its class, anew when ice_firn is read anew,
  // and its layers 1..n one after the other (layersOfCells[CellAt x n + m - 1]), anew when a
  // land use grid is read anew.
  std::vector<CellClass> cellClasses;
  RereadWatch cellClassSources;
  std::vector<LayerOfCell> layersOfCells;
  RereadWatch layerSources;

  // Zone sums of the statistics, made by rows in the cell loop: sum m * kOutputs + k is that of
  // output k of layer m. Layer 0 (the totals) takes every cell, layers 1..n the cells that are no
  // glacier cells; laid out anew when the weight grid or ice_firn is read anew.
  RowZoneLayout zoneLayout;
  ZoneCells allCells;
  ZoneCells unglaciatedCells;
  RereadWatch zoneCellSources;
  RowZoneSums zoneSums;
  struct SummedOutput {
    float** grid = nullptr;
    int sum = 0;
  };
  std::vector<SummedOutput> summed;  // active statistics of the step, layer 0 first
};

}  // namespace quellix

// Interception storage of the vegetation layers: the water input passes the layers from the top
// down, each holding back what its leaves can store and letting it evaporate.
//
// Set-up (interzeptionsmodellklasse.cpp) and the step (interzeptionsmodellklasse_step.cpp); the
// layer rule is in interception.h.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/grids/grid_rows.h"
#include "framework/grids/kept_from.h"
#include "framework/row_stages.h"
#include "framework/teilmodellklasse.h"
#include "framework/statistics/zonalstatistic.h"
#include "framework/statistics/zone_sums.h"
#include "modules/soil/interception.h"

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
  // The interception's rows as the first stage of the soil's pass, where none of its kept terms
  // is stale and the throughfall of layer 0, which the soil then lowers, writes nothing: the
  // step's line is printed and the date set; EndJoinedStep does what follows the rows. nullptr
  // where it takes no part or cannot join: Step then makes the step of its own.
  RowStage* JoinSoilRows(int hour, int day, int month, int year);
  void EndJoinedStep();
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
  // The grids of a layer a row of the cell loop writes (the outputs in the order of Output, then
  // the potential transpiration, lowered in place) and those it reads (cover and leaf area of
  // layers 1..n only: null for layer 0).
  enum WrittenGrid : std::size_t {
    kStorageGrid = kStorage,
    kEvaporationGrid = kEvaporation,
    kThroughfallGrid = kThroughfall,
    kPotTranspirationGrid,
    kWrittenGrids
  };
  enum ReadGrid : std::size_t { kPotInterceptionGrid, kCoverGrid, kLeafAreaIndexGrid, kReadGrids };
  // The outputs of a layer and the grids it reads and writes (layers 1..n; layer 0 the totals).
  struct Layer {
    LayerOutput outputs[kOutputs];
    float** landuse = nullptr;  // layers 1..n
    std::array<float**, kWrittenGrids> written{};
    std::array<float**, kReadGrids> read{};
  };
  // The rows of one layer's grids in one grid row.
  struct LayerRows {
    WritableRowsOf<kWrittenGrids> written;
    RowsOf<kReadGrids> read;
  };
  // The statistics this step fills, those of layer 0 first: its grid and its sum.
  struct SummedOutput {
    float** grid = nullptr;
    int sum = 0;
  };

  // What the module keeps between steps, per catchment cell indexed by the catchment's
  // numbering. Each block is formed at the first step and anew at the first step after a write
  // of a grid its KeptFrom names, all in one call at the head of the step (TakeKeptCells); the
  // statistics' zone layout and the statistics that are on depend on the zone grid and the
  // statistics codes alone and are laid out at the set-up. `kept = KeptCells{}` resets it all.
  struct KeptCells {
    // The class of each cell (InterceptionCellClassOf): from the cells' facts, of which only
    // ice_firn enters.
    RowFilled<InterceptionCellClass> classes;
    KeptFrom classesFrom;
    // Layers 1..n of each cell one after the other (layers[cell * n + m - 1]), each its capacity
    // per unit leaf area or kNoCapacity or kAbsentLayer: from landuse1..n and the land-use table.
    // In a run the land uses of the layers are derived at the set-up and never written again.
    RowFilled<float> layers;
    KeptFrom layersFrom;
    // Zone sums of the statistics, made by rows in the cell loop: sum m * kOutputs + k is that of
    // output k of layer m. Layer 0 (the totals) takes every cell, layers 1..n the cells that are
    // no glacier cells: those cells with their weights from RelCellArea and ice_firn, and the
    // sums laid on them.
    RowZoneLayout zoneLayout;
    ZoneCells allCells;
    ZoneCells unglaciatedCells;
    KeptFrom zoneCellsFrom;
    RowZoneSums zoneSums;
    std::vector<SummedOutput> summed;  // the statistics that are on, layer 0 first
  };

  // Set-up
  void ReadSettings();
  void FindInputGrids();
  void CreateOutputs();
  void LayOutZoneSums();
  void ReleaseRegisteredGrids();

  // What is stale of the kept cells, formed anew.
  void TakeKeptCells();
  void TakeZoneCells();
  void TakeCellClasses();
  void TakeLayersOfCells();
  // Layer m of the cell at (row, column) as it is kept.
  float LayerOfCell(int layer, int row, int column) const;

  // Step
  void CellLoop();
  void WriteOutputGrids(OutputCalls& calls) const;
  // The cells of the row's extent outside the catchment (not numbered), and one such cell.
  void OutsideCells(int row, const LayerRows* rows) const;
  void OutsideCell(const LayerRows* rows, int column) const;
  // The settings of the layer rule and the number of layers n.
  struct CellRule {
    int method = 0;
    float storageDepth = 0;  // SIdicke
    int layers = 1;
  };
  // A thread's rows of layers 0..n and, by cell of the run in hand, what passes down the stack
  // of several layers: the water, the evaporation and storage so far, the total potential
  // transpiration.
  struct RowScratch {
    RowScratch(std::size_t layers, std::size_t columns)
        : rows(layers + 1), input(columns), evaporation(columns), storage(columns),
          transpiration(columns) {}
    std::vector<LayerRows> rows;
    std::vector<float> input, evaporation, storage, transpiration;
  };
  // A cell with one layer, the input through it.
  static void SingleLayerCell(const CellRule& rule, const LayerRows* rows, float perLeafArea,
                              int column, float water);
  // The cells of a run with several layers (kept layers of its cells, classes, water from the
  // run's first column): the input passes the present layers from the top down, layer by layer
  // over the run's cells; the cells of another class as NonLayeredCell has them.
  void LayeredRun(const CellRule& rule, const LayerRows* rows,
                  const InterceptionCellClass* classes, const float* keptLayers, int column,
                  int cells, const float* water, RowScratch& scratch) const;
  // A cell outside the zones, or a glacier cell, which takes the whole input.
  void NonLayeredCell(InterceptionCellClass kind, const LayerRows* rows, int column,
                      float water) const;
  void CellRow(int row, RowScratch& scratch);
  // What follows the rows: the statistics of the step and the grid output.
  void EndStep();
  void AddRowSums(int row);
  void AddStatistics();
  // The rows as a stage of the soil's pass.
  class CellRows final : public RowStage {
   public:
    explicit CellRows(interzeptionsmodellklasse& module) : module_(module) {}
    std::unique_ptr<Scratch> MakeScratch() override;
    void Row(int row, Scratch* scratch) override;

   private:
    struct Rows : Scratch {
      Rows(std::size_t layers, std::size_t columns) : scratch(layers, columns) {}
      RowScratch scratch;
    };
    interzeptionsmodellklasse& module_;
  };
  CellRows cellRows{*this};
  bool KeptCellsStale() const;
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
  KeptCells kept;
};

}  // namespace quellix

// The soil water balance step: what it keeps of the catchment's cells, taken at its head where
// stale; the cell pass (parallel over rows, each cell writing only its own cells and its row's
// sums per subbasin and flow-time zone), the row sums into the subbasins and flow-time queues in
// row order, the subbasin pass, the statistics and the grid output. The sums are made in one
// order whatever the number of threads, so the results do not depend on it.
#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "control/soil_table.h"
#include "framework/grids/grid_rows.h"
#include "framework/parallel.h"
#include "framework/row_stages.h"
#include "framework/text/model_log.h"
#include "framework/text/text_format.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

namespace {

double Mean(const zonerecord& record) { return record.sx / record.RelCellSum; }

void AddSums(zonerecord& record, const ZoneSum& sums) {
  record.sx += sums.sum;
  record.n += sums.n;
  record.RelCellSum += sums.weights;
}

// What a cell gives the sums of its subbasin besides its grids' values: the deficit it enters
// the subbasin's mean with, the delayed base flow and the percolation.
struct CellShare {
  float SD = 0;
  float cellRate = 0;
  float percolation = 0;
};

// The grids a row of the cell pass writes, and those it only reads, by slot.
enum PassGrid : std::size_t {
  kPassSD,
  kPassSUZ,
  kPassSIF,
  kPassSBia,
  kPassNFKia,
  kPassSSP,
  kPassSBold,
  kPassSB,
  kPassDirectFlow,
  kPassInterflow,
  kPassPeak,
  kPassWater,   // lowered by the snowmelt share
  kPassExcess,  // set to 0 in glacier and lake cells
  kPassPonding,
  kPassGrids
};
enum PassInput : std::size_t {
  kPassTF,
  kPassNFK,
  kPassKsat,
  kPassSnow,      // solid snow storage
  kPassExcessIn,  // the infiltration excess
  kPassInputs
};

}  // namespace

void ReportCapillaryFailure(std::ostream& out, const CapillaryFailure& f) {
  const int i = f.row;
  const int j = f.column;
  out << "\nFehler bei Kapillarflow in Zelle " << i << "," << j << "\n"
      << "dump: SSPneu = " << f.SSPneu << ", kapillarflow = " << f.capillaryFlow
      << " \n      SSP[" << i << "][" << j << "] = " << f.SSP << ", nFK[" << i << "][" << j
      << "] = " << f.nFK << "\n      SB[" << i << "][" << j << "]  = " << f.SB << ", SD[" << i
      << "][" << j << "] = " << f.SD << "\n\n";
  ModelLog log(61);
  if (!log.IsOpen()) {
    out << "error opening log file modell.log\n" << std::strerror(errno) << "\n";
    throw 61;
  }
  log.Write(Printf("\nFehler bei Kapillarflow in Zelle %d, %d\n", i, j));
  log.Write(Printf("dump: SSPneu = %f, kapillarflow = %f \n      SSP[%d][%d] = %f, nFK[%d][%d] = "
                   "%f\n      SB[%d][%d]  = %f, SD[%d][%d] = %f\n\n",
                   f.SSPneu, f.capillaryFlow, i, j, f.SSP, i, j, f.nFK, i, j, f.SB, i, j, f.SD));
  throw 55;
}

const soilrecord* bodenmodellklasse::SoilRecordOf(int row, int column) const {
  if (soilTable == nullptr) return nullptr;
  const float value = soilTypes[row][column];
  if (!(value >= 1 && value < static_cast<float>(soilTable->size()))) return nullptr;
  return &(*soilTable)[static_cast<std::size_t>(value)];
}

void bodenmodellklasse::AllocateStepGrids() {
  stepParameters.assign(static_cast<std::size_t>(subbasinCount) + 1, SubbasinSoil{});
  for (int i = 1; i <= subbasinCount; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    SubbasinSoil& s = stepParameters[p];
    s.m = parameters.m[p];
    s.Kkorr = parameters.Kkorr[p];
    s.SHmax = parameters.SHmax[p];
    s.interflowKept = parameters.k_ELS_QI[p];
    s.alpha = parameters.alpha[p];
    s.Pgrenz = parameters.Pgrenz[p];
    s.Rrueck = parameters.Rrueck[p];
    s.QDsnow = parameters.QDsnow[p];
    s.delayedBaseFlow = baseFlowMethod == 2;
  }
  noValues = Allocate<float>(static_cast<std::size_t>(ncols) + 1, 1);
  LayOutSubbasinSums();
}

void bodenmodellklasse::LayOutSubbasinSums() {
  subbasinLayout.Build(1, nrows, ncols, [&](int row, int col) {
    const int p = SubbasinOf(row, col);
    return p != 0 ? p : -1;
  });
  // The flow-time zones 0..maxzeit of the subbasins take keys one after the other.
  flowTimeKeys.assign(static_cast<std::size_t>(subbasinCount) + 1, 0);
  keySubbasin.clear();
  for (int i = 1; i <= subbasinCount; ++i) {
    flowTimeKeys[static_cast<std::size_t>(i)] = static_cast<int>(keySubbasin.size());
    keySubbasin.insert(keySubbasin.end(),
                       static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(i)]) + 1, i);
  }
  flowTimeLayout.Build(1, nrows, ncols, [&](int row, int col) {
    const int p = SubbasinOf(row, col);
    if (p == 0) return -1;
    const int zone = flowTimes != nullptr ? static_cast<int>(flowTimes[row][col]) : 1;
    return flowTimeKeys[static_cast<std::size_t>(p)] + zone;
  });
}

bool bodenmodellklasse::KeptCellsStale() const {
  return kept.conductivityFrom.Stale() || kept.topographyFrom.Stale() ||
         kept.classesFrom.Stale() || kept.porosityFrom.Stale() || kept.rootZonesFrom.Stale() ||
         kept.zoneCellsFrom.Stale();
}

void bodenmodellklasse::TakeKeptCells() {
  if (kept.conductivityFrom.Stale()) TakeConductivity();
  if (kept.topographyFrom.Stale()) TakeTopographicTerms();
  if (kept.classesFrom.Stale()) TakeCellClasses();
  if (kept.porosityFrom.Stale()) TakeDrainablePorosity();
  if (kept.rootZonesFrom.Stale()) TakeRootZones();
  if (kept.zoneCellsFrom.Stale()) TakeZoneCells();
}

// Metres per second to millimetres per step in every subbasin cell, nodata in the other cells of
// the row extents.
void bodenmodellklasse::TakeConductivity() {
  // Whether each row changed a value.
  std::vector<unsigned char> written(static_cast<std::size_t>(nrows) + 1, 0);
  ForEachCatchmentRow([&](int row) {
    const rowextent extent = RowExtent(row);
    bool changed = false;
    for (int col = extent.first; col <= extent.last; ++col) {
      float& value = conductivity[row][col];
      const float before = value;
      value = SubbasinOf(row, col) != 0 ? ConductivityPerStep(value, timeInterval) : nodata;
      changed = changed || value != before;
    }
    written[static_cast<std::size_t>(row)] = changed ? 1 : 0;
  });
  if (std::find(written.begin(), written.end(), 1) != written.end()) {
    gridTable->NoteWritten(conductivity);
  }
  kept.conductivityFrom.Taken(*gridTable, {conductivity});
}

// TF in place of the index in every subbasin cell. The first time with the index levels and the
// base flows at saturation the set-up took from the index, which the grid still holds unless it
// was read anew before the first step; after a write of the index, with those it gives now.
void bodenmodellklasse::TakeTopographicTerms() {
  if (kept.topographyFrom.Taken()) TakeIndexLevels();
  std::vector<unsigned char> written(static_cast<std::size_t>(nrows) + 1, 0);
  ForEachCatchmentRow([&](int row) {
    bool changed = false;
    catchmentCells->ForEachCell(row, [&](int col, std::size_t cell) {
      const int p = cellSubbasins[cell];
      if (p == 0) return;
      float& value = topographicIndex[row][col];
      const float index = value;
      value = TopographicTerm(index, static_cast<std::size_t>(p));
      changed = changed || value != index;
    });
    written[static_cast<std::size_t>(row)] = changed ? 1 : 0;
  });
  if (std::find(written.begin(), written.end(), 1) != written.end()) {
    gridTable->NoteWritten(topographicIndex);
  }
  kept.topographyFrom.Taken(*gridTable, {topographicIndex});
}

void bodenmodellklasse::TakeCellClasses() {
  const CatchmentCells& cells = *catchmentCells;
  const bool lakes = lakeCodes != nullptr;
  kept.classes.resize(cells.Count());
  ForEachCatchmentRow([&](int row) {
    cells.ForEachCell(row, [&](int column, std::size_t cell) {
      kept.classes[cell] = SoilClassOf(cellSubbasins[cell], cellFacts->At(row, column), lakes);
    });
  });
  kept.classesFrom.Taken(*gridTable, {lakeCodes, iceFirn});
}

void bodenmodellklasse::TakeDrainablePorosity() {
  const CatchmentCells& cells = *catchmentCells;
  kept.drainablePorosity.resize(cells.Count());
  ForEachCatchmentRow([&](int row) {
    cells.ForEachCell(row, [&](int col, std::size_t cell) {
      const soilrecord* soil = SoilRecordOf(row, col);
      kept.drainablePorosity[cell] = soil != nullptr ? (soil->mSB - soil->FCap) / 100 : 0.0f;
    });
  });
  kept.porosityFrom.Taken(*gridTable, {soilTypes});
}

void bodenmodellklasse::TakeRootZones() {
  const CatchmentCells& cells = *catchmentCells;
  const auto layers = static_cast<std::size_t>(layerCount);
  kept.rootZones.resize(cells.Count());
  ForEachCatchmentRow(
      // The root depths of layers 1..n in the row in hand.
      [&] { return std::vector<const float*>(layers + 1, nullptr); },
      [&](int row, std::vector<const float*>& depths) {
        const float missing = nodata;
        for (const CatchmentCells::Run& run : cells.Runs(row)) {
          for (std::size_t layer = 1; layer <= layers; ++layer) {
            depths[layer] = rootDepth[layer][row] + run.column;
          }
          // Cell k of the run in every array.
          const std::uint16_t* const subbasins = cellSubbasins.data() + run.first;
          const float* const porosity = kept.drainablePorosity.data() + run.first;
          RootZoneOfCell* const zones = kept.rootZones.data() + run.first;
          for (int k = 0; k < run.cells; ++k) {
            const std::size_t p = subbasins[k];
            if (p == 0) continue;
            // The deepest root depth over the layers, m.
            float depth = depths[1][k];
            for (std::size_t layer = 2; layer <= layers; ++layer) {
              const float value = depths[layer][k];
              if (value > missing && value > depth) depth = value;
            }
            zones[k].depth = depth;
            zones[k].capacity = RootZoneCapacity(depth, porosity[k], stepParameters[p].Rrueck);
          }
        }
      });
  std::vector<float**> sources = rootDepth;
  sources.push_back(soilTypes);
  kept.rootZonesFrom.Taken(*gridTable, sources);
}

// Every subbasin cell, weighted for the water balance (CellWeight) and for the statistics
// (StatisticWeight), and the sums of the cell pass on them.
void bodenmodellklasse::TakeZoneCells() {
  auto every = [](int, int) { return true; };
  auto weight = [&](int row, int col) { return CellWeight(row, col); };
  kept.subbasinCells.Build(subbasinLayout, every, weight);
  kept.subbasinStatisticCells.Build(subbasinLayout, every,
                                    [&](int row, int col) { return StatisticWeight(row, col); });
  kept.flowTimeCells.Build(flowTimeLayout, every, weight);
  // The sums of the statistics that are off, and the delayed base flow without it, take no cells.
  auto statisticCells = [&](SoilStatistic which) -> const ZoneCells* {
    const zonalstatistic* statistic = statistics[which].statistic.get();
    return statistic != nullptr && statistic->IsActive() ? &kept.subbasinStatisticCells : nullptr;
  };
  std::vector<const ZoneCells*> cellsOfSum(kSubbasinSumCount, nullptr);
  cellsOfSum[kDeficitSum] = &kept.subbasinCells;
  cellsOfSum[kInterflowSum] = &kept.subbasinCells;
  if (baseFlowMethod == 2) cellsOfSum[kCellRateSum] = &kept.subbasinCells;
  cellsOfSum[kPercolationSum] = &kept.subbasinCells;
  cellsOfSum[kUnsaturatedSum] = statisticCells(kUnsaturatedStatistic);
  cellsOfSum[kInterflowStorageSum] = statisticCells(kInterflowStorageStatistic);
  cellsOfSum[kSoilMoistureSum] = statisticCells(kSoilMoistureStatistic);
  kept.subbasinSums.Lay(subbasinLayout, std::move(cellsOfSum));
  kept.flowTimeSums.Lay(flowTimeLayout, {&kept.flowTimeCells});
  kept.zoneCellsFrom.Taken(*gridTable, {weightGrid});
}

void bodenmodellklasse::SoilStepOutputs(OutputCalls& calls) const {
  if (flowControl == 0) return;
  for (const SoilGrid which : {kUnsaturatedStorage, kInterflowStorage, kSaturatedPartition,
                               kSaturationDeficit, kDirectFlow, kInterflowGrid, kInactiveMoisture,
                               kInactiveCapacity}) {
    calls.WriteStatisticGrids(grids[which].index);
  }
}

void bodenmodellklasse::ResetAccumulators() {
  auto reset = [](std::vector<zonerecord>& records) {
    for (zonerecord& record : records) {
      record.n = 0;
      record.sx = 0;
      record.RelCellSum = 0;
    }
  };
  for (std::vector<zonerecord>& accumulator : accumulators) reset(accumulator);
  reset(subbasinRecords);  // the percolation sum
}

void bodenmodellklasse::AdvanceFlowTimeQueues() {
  for (int i = 1; i <= subbasinCount; ++i) {
    std::vector<zonerecord>& queue = zoneFZT[static_cast<std::size_t>(i)];
    const int last = static_cast<int>(maxzeit[static_cast<std::size_t>(i)]);
    for (int k = 2; k <= last; ++k) {
      zonerecord& later = queue[static_cast<std::size_t>(k)];
      zonerecord& earlier = queue[static_cast<std::size_t>(k) - 1];
      earlier.n = later.n;
      earlier.sx = later.sx;
      earlier.RelCellSum = later.RelCellSum;
    }
    zonerecord& tail = queue[static_cast<std::size_t>(last)];
    tail.n = 0;
    tail.sx = 0;
    tail.RelCellSum = 0;
  }
}

// The cell pass over one row at a time, so that the rows of other modules can go through the
// same pass (framework/row_stages.h).
class bodenmodellklasse::CellRows final : public RowStage {
 public:
  explicit CellRows(bodenmodellklasse& soil);
  std::unique_ptr<Scratch> MakeScratch() override;
  void Row(int row, Scratch* scratch) override;

  // The lowest row whose capillary flow failed; its row ends its pass at that cell.
  LowestRow<CapillaryFailure> capillary;

 private:
  // The shares of the cells of the row in hand, by column 0..columns.
  struct Shares : Scratch {
    explicit Shares(int columns) : shares(static_cast<std::size_t>(columns) + 1) {}
    std::vector<CellShare> shares;
  };

  bodenmodellklasse& soil_;
  // The grids of a row the pass writes (the excess without the infiltration part and the
  // ponding without lakes are null) and those it only reads (a row of zeros without the snow
  // storage or the excess).
  std::array<float**, kPassGrids> passGrids_;
  std::array<float**, kPassInputs> passInputs_;
};

bodenmodellklasse::CellRows::CellRows(bodenmodellklasse& soil)
    : soil_(soil),
      passGrids_{soil.Grid(kSaturationDeficit), soil.Grid(kUnsaturatedStorage),
                 soil.Grid(kInterflowStorage),  soil.Grid(kInactiveMoisture),
                 soil.Grid(kInactiveCapacity),  soil.Grid(kSaturatedPartition),
                 soil.Grid(kSoilStorageOld),    soil.soilStorage,
                 soil.Grid(kDirectFlow),        soil.Grid(kInterflowGrid),
                 soil.Grid(kPeakFlow),          soil.waterInput,
                 soil.infiltrationExcess,       soil.ponding},
      passInputs_{soil.topographicIndex, soil.usableFieldCapacity, soil.conductivity,
                  soil.snowStorage, soil.infiltrationExcess} {}

std::unique_ptr<RowStage::Scratch> bodenmodellklasse::CellRows::MakeScratch() {
  return std::make_unique<Shares>(soil_.ncols);
}

void bodenmodellklasse::CellRows::Row(int row, Scratch* scratch) {
  RowZoneSums& subbasinSums = soil_.kept.subbasinSums;
  RowZoneSums& flowTimeSums = soil_.kept.flowTimeSums;
  // A row's shares and grid values are summed by runs of its subbasins once its cells are done.
  auto sumShares = [&](WritableRowsOf<kPassGrids> g, const CellShare* shares) {
    subbasinSums.StartRow(row);
    const float* interflow = g[kPassInterflow];
    const float* unsaturated = g[kPassSUZ];
    const float* interflowStorage = g[kPassSIF];
    const float* moisture = g[kPassSB];
    subbasinSums.AddRows(
        row, {kDeficitSum, kInterflowSum, kPercolationSum},
        [shares](int col) { return shares[col].SD; },
        [interflow](int col) { return interflow[col]; },
        [shares](int col) { return shares[col].percolation; });
    // None without the delayed base flow.
    subbasinSums.AddRow(row, kCellRateSum, [shares](int col) { return shares[col].cellRate; });
    subbasinSums.AddRows(row, {kUnsaturatedSum, kInterflowStorageSum, kSoilMoistureSum},
                         [unsaturated](int col) { return unsaturated[col]; },
                         [interflowStorage](int col) { return interflowStorage[col]; },
                         [moisture](int col) { return moisture[col]; });
    flowTimeSums.StartRow(row);
    flowTimeSums.AddRow(row, 0, g[kPassDirectFlow]);
  };

  const CatchmentCells& cells = *soil_.catchmentCells;
  CellShare* const shares = static_cast<Shares*>(scratch)->shares.data();
  const WritableRowsOf<kPassGrids> g = GatherWritableRows(passGrids_, row);
  const RowsOf<kPassInputs> in = GatherRows(passInputs_, row, soil_.noValues.data());
  const float* const meanDeficit = soil_.SDmean.data();
  const SubbasinSoil* const soils = soil_.stepParameters.data();
  bool failed = false;
  for (const CatchmentCells::Run& run : cells.Runs(row)) {
    // Cell k of the run in every array.
    const WritableRowsOf<kPassGrids> w = FromColumn(g, run.column);
    const RowsOf<kPassInputs> r = FromColumn(in, run.column);
    CellShare* const share = shares + run.column;
    const SoilCellClass* const classes = soil_.kept.classes.data() + run.first;
    const std::uint16_t* const subbasins = soil_.cellSubbasins.data() + run.first;
    const RootZoneOfCell* const roots = soil_.kept.rootZones.data() + run.first;
    for (int k = 0; k < run.cells; ++k) {
      const SoilCellClass kind = classes[k];
      if (kind == SoilCellClass::kNone) continue;
      const std::size_t at = subbasins[k];
      if (kind != SoilCellClass::kSoil) {
        // Lake cells collect their input in the ponding storage; the state is saturated.
        if (kind == SoilCellClass::kLake) w[kPassPonding][k] += w[kPassWater][k];
        if (w[kPassExcess] != nullptr) w[kPassExcess][k] = 0;
        w[kPassDirectFlow][k] = 0;
        w[kPassPeak][k] = 0;
        w[kPassInterflow][k] = 0;
        w[kPassSB][k] = 1;
        w[kPassSUZ][k] = 0;
        w[kPassSD][k] = 0;
        w[kPassNFKia][k] = 1;
        w[kPassSBia][k] = 1;
        w[kPassSBold][k] = 1;
        w[kPassSIF][k] = 0;
        w[kPassSSP][k] = 1;
        // The cell shows a deficit of 0 but takes no part in the saturated zone: it
        // enters the subbasin's mean with the deficit it carries, so that the mean
        // neither gains nor loses water by it.
        share[k] = CellShare{meanDeficit[at] - r[kPassTF][k], 0, 0};
        continue;
      }
      SoilCellState s;
      s.SD = meanDeficit[at] - r[kPassTF][k];
      s.SUZ = w[kPassSUZ][k];
      s.SIF = w[kPassSIF][k];
      s.SB = w[kPassSB][k];
      s.SBold = w[kPassSBold][k];
      s.SBia = w[kPassSBia][k];
      s.nFKia = w[kPassNFKia][k];
      s.SSP = w[kPassSSP][k];
      SoilCellInput input;
      input.nFK = r[kPassNFK][k];
      input.capacity = roots[k].capacity;
      input.Ksat = r[kPassKsat][k];
      input.W = w[kPassWater][k];
      input.snow = r[kPassSnow][k];
      input.INFEX = r[kPassExcessIn][k];
      SoilCellResult out;
      SoilCellStep(s, input, soils[at], out);
      w[kPassSD][k] = s.SD;
      w[kPassSUZ][k] = s.SUZ;
      w[kPassSIF][k] = s.SIF;
      w[kPassSB][k] = s.SB;
      w[kPassSBold][k] = s.SBold;
      w[kPassSBia][k] = s.SBia;
      w[kPassNFKia][k] = s.nFKia;
      w[kPassSSP][k] = s.SSP;
      if (out.failed) {
        capillary.Keep(row, CapillaryFailure{row, run.column + k, out.SSPneu, out.capillaryFlow,
                                             s.SSP, input.nFK, s.SB, s.SD});
        failed = true;
        break;
      }
      w[kPassWater][k] = out.W;
      w[kPassDirectFlow][k] = out.QD;
      if (out.QD > w[kPassPeak][k]) w[kPassPeak][k] = out.QD;
      w[kPassInterflow][k] = out.QI;
      share[k] = CellShare{s.SD, out.cellRate, out.percolation};
    }
    // A failed cell ends its row's pass.
    if (failed) break;
  }
  sumShares(g, shares);
}

void bodenmodellklasse::Step(int hour, int day, int month, int year) {
  SoilStep(hour, day, month, year, {}, JoinRows{});
}

void bodenmodellklasse::SoilStep(int hour, int day, int month, int year,
                                 std::span<const StageBefore> before, const JoinRows& join) {
  const CatchmentCells& cells = *catchmentCells;
  std::array<RowStage*, kMaxRowStages> stages{};
  assert(before.size() + 2 <= stages.size());  // with the soil's and one after it
  std::size_t count = 0;
  for (const StageBefore& stage : before) stages[count++] = stage.stage;
  if (flowControl == 0) {
    RunRowStages(cells, std::span<RowStage* const>(stages.data(), count));
    for (const StageBefore& stage : before) stage.end();
    return;
  }
  // The step's line follows the serial work of the stages before, which may print.
  if (before.empty()) {
    teilmodellklasse::Step(hour, day, month, year);
  } else {
    currentDate = StepDate{hour, day, month, year};
  }
  TakeKeptCells();
  CellRows cellRows(*this);
  RowStage* const following = join ? join() : nullptr;
  stages[count++] = &cellRows;
  if (following != nullptr) stages[count++] = following;
  RunRowStages(cells, std::span<RowStage* const>(stages.data(), count));
  if (!before.empty()) {
    for (const StageBefore& stage : before) stage.end();
    teilmodellklasse::Step(hour, day, month, year);
  }
  cellRows.failure.Rethrow();
  if (cellRows.capillary.Any()) ReportCapillaryFailure(console(), cellRows.capillary.Get());
  // After the serial work of the stage before: the infiltration's statistic sums into the
  // subbasin records, which the soil then resets for its percolation sum. The rows write only
  // their partials.
  ResetAccumulators();
  AdvanceFlowTimeQueues();
  SumCells();
  SubbasinPass();
  StepStatistics();
  SoilStepOutputs(*this);
}

void bodenmodellklasse::SumCells() {
  const bool delayed = baseFlowMethod == 2;
  kept.subbasinSums.AddInRowOrder([&](int p, int k, const ZoneSum& sums) {
    const std::size_t at = static_cast<std::size_t>(p);
    switch (k) {
      case kDeficitSum:
        AddSums(accumulators[0][at], sums);
        break;
      case kInterflowSum:
        AddSums(accumulators[1][at], sums);
        break;
      case kCellRateSum:
        if (delayed) AddSums(accumulators[2][at], sums);
        break;
      case kPercolationSum:
        AddSums(subbasinRecords[at], sums);
        break;
      default:  // the statistics' sums
        break;
    }
  });
  kept.flowTimeSums.AddInRowOrder([&](int key, int, const ZoneSum& sums) {
    const int p = keySubbasin[static_cast<std::size_t>(key)];
    const int zone = key - flowTimeKeys[static_cast<std::size_t>(p)];
    AddSums(zoneFZT[static_cast<std::size_t>(p)][static_cast<std::size_t>(zone)], sums);
  });
}

void bodenmodellklasse::SubbasinPass() {
  std::vector<float>& QBB = parameters.QBBini;
  std::vector<float>& meanCellRate = stepValues1;
  std::vector<float>& meanPercolation = stepValues2;
  for (int i = 1; i <= subbasinCount; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    QDd[p] = static_cast<float>(Mean(zoneFZT[p][1]));
    const float e = std::exp(-timeInterval / parameters.k_ELS_QD[p]);
    QD[p] = (1 - e) * QDd[p] + e * QD[p];
    QI[p] = static_cast<float>(Mean(accumulators[1][p]));
    meanPercolation[p] = static_cast<float>(Mean(subbasinRecords[p]));
    if (!glacierFlags.empty() && glacierFlags[p] != 0) {
      // The snow module's glacier runoff stands in subbasinrunoff.
      QB[p] = 0;
      QBB[p] = 0;
      meanCellRate[p] = 0;
      SDmean[p] = 0;
      continue;
    }
    QB[p] = Q0[p] * std::exp(-SDmean[p] / parameters.m[p]);
    if (baseFlowMethod == 2) {
      meanCellRate[p] = static_cast<float>(Mean(accumulators[2][p]));
      const float e2 = std::exp(-timeInterval / parameters.k_ELS_QBB[p]);
      QBB[p] = (1 - e2) * meanCellRate[p] + e2 * QBB[p];
    } else {
      QBB[p] = 0;
      meanCellRate[p] = 0;
    }
    SDmean[p] = static_cast<float>(Mean(accumulators[0][p]) + QB[p] - meanPercolation[p] +
                                   meanCellRate[p]);
    subbasinrunoff[i] = QD[p] + QI[p] + QB[p] + QBB[p];
  }
}

void bodenmodellklasse::StepStatistics() {
  const std::vector<float>& QBB = parameters.QBBini;
  const int n = subbasinCount;
  const int year = currentDate.year;
  const int month = currentDate.month;
  const int day = currentDate.day;
  const int hour = currentDate.hour;
  auto perSubbasin = [&](SoilStatistic which, auto&& value) {
    zonalstatistic* statistic = statistics[which].statistic.get();
    if (statistic == nullptr || !statistic->IsActive()) return;
    statistic->BeginStep();
    for (int i = 1; i <= n; ++i) statistic->AddZoneValue(i, value(static_cast<std::size_t>(i)));
    statistic->EndStep(year, month, day, hour);
  };
  // The cell pass summed the cells' values by rows.
  auto perCell = [&](SoilStatistic which, SubbasinSum sum) {
    zonalstatistic* statistic = statistics[which].statistic.get();
    if (statistic == nullptr || !statistic->IsActive()) return;
    statistic->BeginStep();
    kept.subbasinSums.AddInRowOrder([&](int p, int k, const ZoneSum& sums) {
      if (k == sum) statistic->AddSums(p, sums);
    });
    statistic->EndStep(year, month, day, hour);
  };
  perSubbasin(kDirectFlowStatistic, [&](std::size_t p) { return QD[p]; });
  perSubbasin(kInterflowStatistic, [&](std::size_t p) { return QI[p] + QB[p] + QBB[p]; });
  perSubbasin(kBaseFlowStatistic, [&](std::size_t p) { return QB[p] + QBB[p]; });
  perSubbasin(kDelayedBaseFlowStatistic, [&](std::size_t p) { return QBB[p]; });
  perSubbasin(kTotalRunoffStatistic,
              [&](std::size_t p) { return subbasinrunoff[static_cast<int>(p)]; });
  perCell(kUnsaturatedStatistic, kUnsaturatedSum);
  perCell(kInterflowStorageStatistic, kInterflowStorageSum);
  perSubbasin(kDeficitStatistic, [&](std::size_t p) { return SDmean[p]; });
  perCell(kSoilMoistureStatistic, kSoilMoistureSum);
}

}  // namespace quellix

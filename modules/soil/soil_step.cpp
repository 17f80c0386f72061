// The soil water balance step: the cell pass (parallel over rows, each cell writing only its own
// cells and its row's sums per subbasin and flow-time zone), the row sums into the subbasins and
// flow-time queues in row order, the subbasin pass, the statistics and the grid output. The sums
// are made in one order whatever the number of threads, so the results do not depend on it.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <vector>

#include "control/soil_table.h"
#include "framework/text/model_log.h"
#include "framework/parallel.h"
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

// The shares of the cells of the row the calling thread works, by column 0..columns.
CellShare* RowShares(int columns) {
  thread_local std::vector<CellShare> shares;
  if (shares.size() <= static_cast<std::size_t>(columns)) {
    shares.resize(static_cast<std::size_t>(columns) + 1);
  }
  return shares.data();
}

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
  drainablePorosity = matrix(1, nrows, 1, ncols);
  ForEachSubbasinCell([&](int row, int col, int) {
    const soilrecord* soil = SoilRecordOf(row, col);
    drainablePorosity[row][col] = soil != nullptr ? (soil->mSB - soil->FCap) / 100 : 0.0f;
  });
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
  LayOutSubbasinSums();
}

void bodenmodellklasse::LayOutSubbasinSums() {
  auto subbasin = [&](int row, int col) {
    const rowextent extent = RowExtent(row);
    if (col < extent.first || col > extent.last) return 0;
    return SubbasinOf(row, col);
  };
  subbasinLayout.Build(1, nrows, ncols, [&](int row, int col) {
    const int p = subbasin(row, col);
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
    const int p = subbasin(row, col);
    if (p == 0) return -1;
    const int zone = flowTimes != nullptr ? static_cast<int>(flowTimes[row][col]) : 1;
    return flowTimeKeys[static_cast<std::size_t>(p)] + zone;
  });
  LayOutSubbasinCells();
  // The sums of the statistics that are off, and the delayed base flow without it, take no cells.
  auto statisticCells = [&](SoilStatistic which) -> const ZoneCells* {
    const zonalstatistic* statistic = statistics[which].statistic.get();
    return statistic != nullptr && statistic->IsActive() ? &subbasinStatisticCells : nullptr;
  };
  std::vector<const ZoneCells*> cellsOfSum(kSubbasinSumCount, nullptr);
  cellsOfSum[kDeficitSum] = &subbasinCells;
  cellsOfSum[kInterflowSum] = &subbasinCells;
  if (baseFlowMethod == 2) cellsOfSum[kCellRateSum] = &subbasinCells;
  cellsOfSum[kPercolationSum] = &subbasinCells;
  cellsOfSum[kUnsaturatedSum] = statisticCells(kUnsaturatedStatistic);
  cellsOfSum[kInterflowStorageSum] = statisticCells(kInterflowStorageStatistic);
  cellsOfSum[kSoilMoistureSum] = statisticCells(kSoilMoistureStatistic);
  subbasinSums.Lay(subbasinLayout, std::move(cellsOfSum));
  flowTimeSums.Lay(flowTimeLayout, {&flowTimeCells});
  subbasinCellSources.Watch(gridTable, {weightGrid});
}

// Every subbasin cell, weighted for the water balance (CellWeight) and for the statistics
// (StatisticWeight).
void bodenmodellklasse::LayOutSubbasinCells() {
  auto every = [](int, int) { return true; };
  auto weight = [&](int row, int col) { return CellWeight(row, col); };
  subbasinCells.Build(subbasinLayout, every, weight);
  subbasinStatisticCells.Build(subbasinLayout, every,
                               [&](int row, int col) { return StatisticWeight(row, col); });
  flowTimeCells.Build(flowTimeLayout, every, weight);
}

void bodenmodellklasse::ClassifyCells() {
  if (cellClasses.empty()) {
    cellClasses = Allocate<SoilCellClass>(CellAt(nrows, ncols) + 1, 1);
    cellClassSources.Watch(gridTable, {iceFirn, lakeCodes});
  }
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      SoilCellClass& cell = cellClasses[CellAt(row, col)];
      if (SubbasinOf(row, col) == 0) {
        cell = SoilCellClass::kNone;
      } else if (lakeCodes != nullptr && lakeCodes[row][col] >= 1) {
        cell = SoilCellClass::kLake;
      } else if (IsGlacierOrLakeCell(row, col)) {
        cell = SoilCellClass::kGlacier;
      } else {
        cell = SoilCellClass::kSoil;
      }
    }
  }
}

void bodenmodellklasse::TakeRootZones() {
  if (rootZones.empty()) {
    rootZones = Allocate<RootZoneOfCell>(CellAt(nrows, ncols) + 1, 1);
    noValues = Allocate<float>(static_cast<std::size_t>(ncols) + 1, 1);
  }
  rootZoneRewrites = gridTable->Rewrites();
  const auto layers = static_cast<std::size_t>(layerCount);
  ForEachCatchmentRow([&](int row) {
    // The root depths of layers 1..n in the row, kept by the thread from row to row.
    thread_local std::vector<const float*> depths;
    depths.resize(layers + 1);
    for (std::size_t layer = 1; layer <= layers; ++layer) depths[layer] = rootDepth[layer][row];
    const int* subbasins = cellSubbasin.data() + CellAt(row, 0);
    RootZoneOfCell* zones = rootZones.data() + CellAt(row, 0);
    const float* porosity = drainablePorosity[row];
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      const int p = subbasins[col];
      if (p == 0) continue;
      // The deepest root depth over the layers, m.
      float depth = depths[1][col];
      for (std::size_t layer = 2; layer <= layers; ++layer) {
        const float value = depths[layer][col];
        if (value > nodata && value > depth) depth = value;
      }
      zones[col].depth = depth;
      zones[col].capacity = RootZoneCapacity(depth, porosity[col],
                                             stepParameters[static_cast<std::size_t>(p)].Rrueck);
    }
  });
}

void bodenmodellklasse::KeepCellsCurrent() {
  if (cellClasses.empty() || cellClassSources.Reread()) ClassifyCells();
  if (rootZones.empty() || gridTable->Rewrites() != rootZoneRewrites) TakeRootZones();
}

void bodenmodellklasse::Step(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  teilmodellklasse::Step(hour, day, month, year);
  KeepCellsCurrent();
  ResetAccumulators();
  AdvanceFlowTimeQueues();
  CellPass();
  SumCells();
  SubbasinPass();
  StepStatistics();
  SoilStepOutputs(*this);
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

void bodenmodellklasse::CellPass() {
  float** SD = Grid(kSaturationDeficit);
  float** SUZ = Grid(kUnsaturatedStorage);
  float** SIF = Grid(kInterflowStorage);
  float** SBia = Grid(kInactiveMoisture);
  float** nFKia = Grid(kInactiveCapacity);
  float** SSP = Grid(kSaturatedPartition);
  float** SBold = Grid(kSoilStorageOld);
  float** directFlow = Grid(kDirectFlow);
  float** interflow = Grid(kInterflowGrid);
  float** peak = Grid(kPeakFlow);
  float** SB = soilStorage;
  LowestRow<CapillaryFailure> failure;
  if (subbasinCellSources.Reread()) LayOutSubbasinCells();
  // A row's shares and grid values are summed by runs of its subbasins once its cells are done.
  auto sumShares = [&](int row, const CellShare* shares) {
    subbasinSums.StartRow(row);
    subbasinSums.AddRow(row, kDeficitSum, [shares](int col) { return shares[col].SD; });
    subbasinSums.AddRow(row, kInterflowSum, interflow[row]);
    subbasinSums.AddRow(row, kCellRateSum, [shares](int col) { return shares[col].cellRate; });
    subbasinSums.AddRow(row, kPercolationSum,
                        [shares](int col) { return shares[col].percolation; });
    subbasinSums.AddRow(row, kUnsaturatedSum, SUZ[row]);
    subbasinSums.AddRow(row, kInterflowStorageSum, SIF[row]);
    subbasinSums.AddRow(row, kSoilMoistureSum, SB[row]);
    flowTimeSums.StartRow(row);
    flowTimeSums.AddRow(row, 0, directFlow[row]);
  };

  ForEachCatchmentRow([&](int row) {
    CellShare* const shares = RowShares(ncols);
    const SoilCellClass* classes = cellClasses.data() + CellAt(row, 0);
    const int* subbasins = cellSubbasin.data() + CellAt(row, 0);
    const RootZoneOfCell* roots = rootZones.data() + CellAt(row, 0);
    float* const rowSD = SD[row];
    float* const rowSUZ = SUZ[row];
    float* const rowSIF = SIF[row];
    float* const rowSBia = SBia[row];
    float* const rowNFKia = nFKia[row];
    float* const rowSSP = SSP[row];
    float* const rowSBold = SBold[row];
    float* const rowSB = SB[row];
    float* const rowDirectFlow = directFlow[row];
    float* const rowInterflow = interflow[row];
    float* const rowPeak = peak[row];
    float* const rowWater = waterInput[row];
    float* const rowExcess = infiltrationExcess != nullptr ? infiltrationExcess[row] : nullptr;
    // Without its grid a cell's snow storage and infiltration excess are 0.
    const float* const excessIn = rowExcess != nullptr ? rowExcess : noValues.data();
    const float* const rowTF = topographicIndex[row];
    const float* const rowNFK = usableFieldCapacity[row];
    const float* const rowKsat = conductivity[row];
    const float* const rowSnow = snowStorage != nullptr ? snowStorage[row] : noValues.data();
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      const SoilCellClass cell = classes[col];
      if (cell == SoilCellClass::kNone) continue;
      const std::size_t at = static_cast<std::size_t>(subbasins[col]);
      if (cell != SoilCellClass::kSoil) {
        // Lake cells collect their input in the ponding storage; the state is saturated.
        if (cell == SoilCellClass::kLake) ponding[row][col] += rowWater[col];
        if (rowExcess != nullptr) rowExcess[col] = 0;
        rowDirectFlow[col] = 0;
        rowPeak[col] = 0;
        rowInterflow[col] = 0;
        rowSB[col] = 1;
        rowSUZ[col] = 0;
        rowSD[col] = 0;
        rowNFKia[col] = 1;
        rowSBia[col] = 1;
        rowSBold[col] = 1;
        rowSIF[col] = 0;
        rowSSP[col] = 1;
        // The cell shows a deficit of 0 but takes no part in the saturated zone: it enters the
        // subbasin's mean with the deficit it carries, so that the mean neither gains nor loses
        // water by it.
        shares[col] = CellShare{SDmean[at] - rowTF[col], 0, 0};
        continue;
      }
      const SubbasinSoil& subbasin = stepParameters[at];
      SoilCellState s;
      s.SD = SDmean[at] - rowTF[col];
      s.SUZ = rowSUZ[col];
      s.SIF = rowSIF[col];
      s.SB = rowSB[col];
      s.SBold = rowSBold[col];
      s.SBia = rowSBia[col];
      s.nFKia = rowNFKia[col];
      s.SSP = rowSSP[col];
      SoilCellInput in;
      in.nFK = rowNFK[col];
      in.capacity = roots[col].capacity;
      in.Ksat = rowKsat[col];
      in.W = rowWater[col];
      in.snow = rowSnow[col];
      in.INFEX = excessIn[col];
      SoilCellResult out;
      SoilCellStep(s, in, subbasin, out);
      rowSD[col] = s.SD;
      rowSUZ[col] = s.SUZ;
      rowSIF[col] = s.SIF;
      rowSB[col] = s.SB;
      rowSBold[col] = s.SBold;
      rowSBia[col] = s.SBia;
      rowNFKia[col] = s.nFKia;
      rowSSP[col] = s.SSP;
      if (out.failed) {
        failure.Keep(row, CapillaryFailure{row, col, out.SSPneu, out.capillaryFlow, s.SSP, in.nFK,
                                           s.SB, s.SD});
        break;
      }
      rowWater[col] = out.W;
      rowDirectFlow[col] = out.QD;
      if (out.QD > rowPeak[col]) rowPeak[col] = out.QD;
      rowInterflow[col] = out.QI;
      shares[col] = CellShare{s.SD, out.cellRate, out.percolation};
    }
    sumShares(row, shares);
  });
  if (failure.Any()) ReportCapillaryFailure(console(), failure.Get());
}

void bodenmodellklasse::SumCells() {
  const bool delayed = baseFlowMethod == 2;
  subbasinSums.AddInRowOrder([&](int p, int k, const ZoneSum& sums) {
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
  flowTimeSums.AddInRowOrder([&](int key, int, const ZoneSum& sums) {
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
    subbasinSums.AddInRowOrder([&](int p, int k, const ZoneSum& sums) {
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

// Construction of the soil module in its order, the access operations and the tear-down.
#include "modules/soil/bodenmodellklasse.h"

#include <ostream>

#include "control/multilayer_table.h"
#include "framework/build_stamp.h"

namespace quellix {

bodenmodellklasse::bodenmodellklasse(const ModuleArguments& arguments,
                                     const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "bodenmod");
  if (multilayerTable != nullptr && multilayerTable->size() > 1) {
    layerCount = (*multilayerTable)[1].layerCount;
  }
  ReadGridAndStatisticNames();
  RankSubbasins();
  WeighSubbasins();
  FindInputGrids();
  BuildFlowTimeZones();
  CreateStatistics(arguments);
  AllocateSubbasinArrays();
  ReadParameterTable();
  ReadStorageSettings();
  CreateGrids();
  InitialDeficit();
  InitialRunoff();
  FindGlacierSubbasins();
  AllocateStepGrids();
  InitLakeModel("[lake_model]");
  if (firstModuleSetting != 0) LoadStorageSection();
}

void bodenmodellklasse::InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                                    std::vector<statisticsentry>* registry, int registrySize) {
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

SubbasinRunoff* bodenmodellklasse::GetRunoff() {
  return flowControl == 1 && !subbasinrunoff.empty() ? &subbasinrunoff : nullptr;
}

const std::string* bodenmodellklasse::GetStorageFileName() const {
  return flowControl != 0 && !storageFileName.empty() ? &storageFileName : nullptr;
}

void bodenmodellklasse::FlushStatistics() {
  if (flowControl == 0) return;
  quellix::FlushStatistics(statistics);
}

// The step's deficit grid holds the cells' deficits before the subbasin pass adds the step's
// base flow, percolation and delayed recharge to the subbasin means, and a run started from the
// grid (storage flag 1) keeps only its subbasin means. Written for the end of the run it holds
// the deficit the next step starts from instead: the subbasin mean less the cell's topographic
// term, in every cell of the subbasin (the next step sets glacier and lake cells to 0 again).
void bodenmodellklasse::WriteEndOfRunDeficit() {
  const OutputGrid& deficit = grids[kSaturationDeficit];
  if (deficit.index <= 0 || (*gridTable)[deficit.index].write_timing != 3) return;
  // The terms as the next step would take them (a run without a step has not taken them yet).
  if (kept.topographyFrom.Stale()) TakeTopographicTerms();
  float** SD = Grid(kSaturationDeficit);
  ForEachSubbasinCell([&](int row, int col, int p) {
    SD[row][col] = SDmean[static_cast<std::size_t>(p)] - topographicIndex[row][col];
  });
  WriteStateGrid((*gridTable)[deficit.index].file_name, SD);
}

void bodenmodellklasse::EndOfRunOutputs(OutputCalls& calls) const {
  if (flowControl > 0 && IsReady()) calls.WriteStatisticGrids(grids[kPeakFlow].index);
}

void bodenmodellklasse::FreeMemory() {
  if (flowControl > 0) {
    if (IsReady()) {
      EndOfRunOutputs(*this);
      WriteEndOfRunDeficit();
      if (IsReady()) SaveStorageSection();
    }
    storageFileName.clear();
    glacierFlags.clear();
    // The QBB file, the fourth created, is finished last.
    constexpr SoilStatistic kReleaseOrder[] = {
        kDirectFlowStatistic,       kInterflowStatistic,    kBaseFlowStatistic,
        kTotalRunoffStatistic,      kSoilMoistureStatistic, kUnsaturatedStatistic,
        kInterflowStorageStatistic, kDeficitStatistic,      kDelayedBaseFlowStatistic};
    for (const SoilStatistic which : kReleaseOrder) FinishStatistic(statistics[which]);
    kept = KeptCells{};
    stepParameters.clear();
    subbasinLayout = RowZoneLayout{};
    flowTimeLayout = RowZoneLayout{};
    flowTimeKeys.clear();
    keySubbasin.clear();
    ReleaseOutputs(grids);
    parameters = SoilParameters{};
    for (std::vector<float>* values :
         {&Q0, &SDmean, &QB, &QD, &QI, &QDd, &stepValues1, &stepValues2, &maxzeit}) {
      values->clear();
    }
    subbasinrunoff.reset();
    zoneFZT.clear();
    subbasinIndex.clear();
    subbasinRecords.clear();
    for (std::vector<zonerecord>& accumulator : accumulators) accumulator.clear();
    rootDepth.clear();
    std::vector<float>().swap(noValues);
    std::vector<std::uint16_t>().swap(cellSubbasins);
    subbasinCodes.clear();
    weightSum.clear();
    lambda.clear();
    subbasinCount = 0;
    largestSubbasinCode = 0;
  }
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

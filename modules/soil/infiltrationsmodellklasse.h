// Infiltration excess on top of the soil module: the application's soil object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  // Builds the soil module from [soil_model], then reads [sectionName].
  infiltrationsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  void FreeMemory() override;
  // Infiltration excess (own flag 1), then the soil water balance step; the rows of ahead's stage
  // (where there is one) go through the same pass first and its end comes first after it, the
  // rows of the stage join gives go through it after the soil's.
  void Step(int hour, int day, int month, int year) override;
  void Step(int hour, int day, int month, int year, const StageBefore& ahead,
            const JoinRows& join);
  // Whether the next step forms kept terms before its pass (the first step, or after a noted
  // write of a grid they derive from): a lack of memory there ends the step.
  bool KeptTermsStale() const;
  // The output calls Step makes, made on calls: the start-up walk of the names the run writes.
  void StepOutputs(OutputCalls& calls) const;
  void FlushStatistics() override;

  int OwnFlag() const { return ownFlag; }
  float MacroporeShare() const { return macroporeShare; }
  int ExcessGridIndex() const { return excessIndex; }
  int SaturationGridIndex() const { return saturationIndex; }
  const zonalstatistic* ExcessStatistic() const { return excessStatistic.get(); }

 protected:
  class InfiltrationRows;  // the infiltration excess of every cell, by rows
  // What the infiltration keeps besides the soil module's kept cells, each block formed at the
  // first step and anew after a noted write of one of its grids; `keptInfiltration =
  // KeptInfiltration{}` is its whole reset.
  struct KeptInfiltration {
    // The suction of the cell's soil type, mm, by the catchment's numbering: from soil_types.
    RowFilled<float> suction;
    KeptFrom suctionFrom;
    // The subbasin cells the statistic takes (no glacier or lake cell) with their weights, and
    // the sums per row and subbasin made in the pass: from RelCellArea, lake_codes, ice_firn.
    ZoneCells excessCells;
    RowZoneSums excessSums;
    KeptFrom excessCellsFrom;
  };
  // Takes every block of keptInfiltration that is stale; the excess cells only when summed.
  void TakeKeptInfiltration(bool summed);
  void TakeSuction();
  void TakeExcessCells();
  KeptInfiltration keptInfiltration;

 private:
  // Reads one value of the section; 17 with the label and the section name when unreadable.
  void ReadOwnValue(std::string_view format, ScanTarget destination, const std::string& label);
  void CreateInfiltrationParts(const ModuleArguments& arguments);
  void InfiltrationOutputs(OutputCalls& calls) const;

  std::string infiltrationName;
  int ownFlag = 0;
  // Whether the grids and the statistic were built (own flag not 0, soil module on).
  bool built = false;
  std::string excessFile;
  int excessWriteCode = 0;
  std::string statisticFile;
  int statisticCode = 0;
  std::string saturationFile;
  int saturationWriteCode = 0;
  float macroporeShare = 0;  // f
  Matrix<float> excessGrid;      // infiltration_excess
  Matrix<float> saturationGrid;  // infiltration_saturation
  int excessIndex = 0;
  int saturationIndex = 0;
  float** fillablePorosity = nullptr;
  std::unique_ptr<zonalstatistic> excessStatistic;
};

}  // namespace quellix

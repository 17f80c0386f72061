// Rain/snow partition, snow and glacier melt.
#pragma once

#include "framework/teilmodellklasse.h"
#include "modules/lake_switch.h"

namespace quellix {

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void SetRadiationCorrection(float** factorGrid);
  // The solid snow storage grid when the module is on.
  float** GetSnowStorageGrid();
  void InitLakeModel(const std::string& section);
  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  void FreeTracers() override;
  // The soil module's per-subbasin runoff, into which glacier runoff is written.
  void SetGlacierRunoffTarget(float** subbasinRunoff);
  void FlushStatistics() {}
  void FreeMemory() override;

 private:
  Matrix<float> snowStorageSolid;  // the snow model itself is not part of this build yet
  float** radiationCorrection = nullptr;
  float** glacierRunoffTarget = nullptr;
  lakegrids lakes;
};

}  // namespace quellix

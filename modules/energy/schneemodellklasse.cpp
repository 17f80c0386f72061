#include "modules/energy/schneemodellklasse.h"

#include "framework/build_stamp.h"

namespace quellix {

schneemodellklasse::schneemodellklasse(const ModuleArguments& arguments,
                                       const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "snowmod");
  CloseModuleControlFile();
}

void schneemodellklasse::SetRadiationCorrection(float** factorGrid) {
  if (flowControl != 0) radiationCorrection = factorGrid;
}

float** schneemodellklasse::GetSnowStorageGrid() {
  return flowControl != 0 ? snowStorageSolid.rows() : nullptr;
}

void schneemodellklasse::InitLakeModel(const std::string& section) {
  if (!OpenLakeSection(*this, section, lakes)) return;
  if (lakes.lakeSwitch != 0) FindLakeGrids(*this, lakes);
  CloseLakeSection(*this, section);
}

void schneemodellklasse::InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                                     std::vector<statisticsentry>* registry, int registrySize) {
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

void schneemodellklasse::FreeTracers() {
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

void schneemodellklasse::SetGlacierRunoffTarget(float** subbasinRunoff) {
  if (flowControl != 0) glacierRunoffTarget = subbasinRunoff;
}

void schneemodellklasse::FreeMemory() {
  snowStorageSolid.reset();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

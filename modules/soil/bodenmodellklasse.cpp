#include "modules/soil/bodenmodellklasse.h"

#include "framework/build_stamp.h"

namespace quellix {

bodenmodellklasse::bodenmodellklasse(const ModuleArguments& arguments,
                                     const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "bodenmod");
  CloseModuleControlFile();
}

float** bodenmodellklasse::GetRunoff() { return flowControl == 1 ? subbasinRunoff.rows() : nullptr; }

const std::string* bodenmodellklasse::GetStorageFileName() const {
  return flowControl != 0 && !storageFileName.empty() ? &storageFileName : nullptr;
}

void bodenmodellklasse::FreeMemory() {
  subbasinRunoff.reset();
  soilStorageOld.reset();
  saturatedSoilPartition.reset();
  inactiveFieldCapacity.reset();
  inactiveSoilMoisture.reset();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

#include "modules/energy/expokorrklasse.h"

#include "framework/build_stamp.h"

namespace quellix {

expokorrklasse::expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "expokorr");
  CloseModuleControlFile();
}

float** expokorrklasse::GetRadiationCorrection() {
  return flowControl == 1 ? radiationFactor.rows() : nullptr;
}

void expokorrklasse::FreeMemory() {
  radiationFactor.reset();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

// Radiation and temperature correction for slope, aspect and terrain shading.
#pragma once

#include "framework/teilmodellklasse.h"

namespace quellix {

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // The radiation-correction factor grid when the flow control parameter is exactly 1.
  float** GetRadiationCorrection();
  void FreeMemory() override;

 private:
  Matrix<float> radiationFactor;  // the terrain correction is not part of this build yet
};

}  // namespace quellix

// Radiation and temperature correction for slope, aspect and terrain shading.
#pragma once

#include "framework/teilmodellklasse.h"

namespace quellix {

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // The radiation-correction factor grid when the flow control parameter is exactly 1.
  float** GetRadiationCorrection();
  // Keeps the night temperature, also when the module is off; then the base step.
  void Step(int hour, int day, int month, int year) override;
  void FreeMemory() override;

 private:
  // Steps longer than 720 minutes take the uncorrected temperature for their night part.
  void KeepNightTemperature();

  Matrix<float> radiationFactor;  // the terrain correction is not part of this build yet
  float** temperature = nullptr;
  Matrix<float> nightTemperature;  // "temperature_night", a copy of the temperature
  int nightTemperatureIndex = 0;
};

}  // namespace quellix

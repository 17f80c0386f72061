// Potential and real evapotranspiration, snow and open-water evaporation.
#pragma once

#include "framework/teilmodellklasse.h"

namespace quellix {

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // When on: "soil_storage" and "available_soil_moisture" are required (33).
  void FindSoilGrids();
  void SetRadiationCorrection(float** factorGrid);
  void SetSnowStorageGrid(float** snowStorage);
  void InitLakeModel(const std::string& section);
  void StepPotentialET(int hour, int day, int month, int year);
  void StepSnowEvaporation(int hour, int day, int month, int year);
  void StepRealET(int hour, int day, int month, int year);
  void FlushStatistics() {}
  void FreeMemory() override;

 private:
  float** soilStorage = nullptr;
  float** availableSoilMoisture = nullptr;
  float** radiationCorrection = nullptr;
  float** snowStorage = nullptr;
  int lakeSwitch = 0;
};

}  // namespace quellix

// Potential and real evapotranspiration, snow and open-water evaporation.
#pragma once

#include "framework/teilmodellklasse.h"
#include "modules/lake_switch.h"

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
  lakegrids lakes;
  int lakeInitialization = 0;  // 1 grids unchanged, 2 DEM, slope and drainage adjusted
  float albedoOpenWater = 0;
  float z0OpenWater = 0;  // m
  // What a lake cell takes in place of its vegetation.
  float lakeLeafAreaIndex = 0;
  float lakeVegetationCover = 0;
  float lakeCanopyResistance = 0;
};

}  // namespace quellix

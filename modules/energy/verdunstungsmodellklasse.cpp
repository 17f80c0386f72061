#include "modules/energy/verdunstungsmodellklasse.h"

#include "framework/build_stamp.h"
#include "modules/lake_switch.h"

namespace quellix {

verdunstungsmodellklasse::verdunstungsmodellklasse(const ModuleArguments& arguments,
                                                   const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "etpetr");
  CloseModuleControlFile();
}

void verdunstungsmodellklasse::FindSoilGrids() {
  if (flowControl == 0) return;
  soilStorage = (*gridTable)[RequireGrid("soil_storage")].grid_data;
  availableSoilMoisture = (*gridTable)[RequireGrid("available_soil_moisture")].grid_data;
}

void verdunstungsmodellklasse::SetRadiationCorrection(float** factorGrid) {
  if (flowControl != 0) radiationCorrection = factorGrid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(float** storage) {
  if (flowControl != 0) snowStorage = storage;
}

void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
  lakeSwitch = ReadLakeSwitch(*this, section);
  if (ControlFile() != nullptr) CloseControlFile();
}

void verdunstungsmodellklasse::StepPotentialET(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("pot. evaptranspir.", hour, day, month, year);
}

void verdunstungsmodellklasse::StepSnowEvaporation(int hour, int day, int month, int year) {
  if (flowControl == 0 || snowStorage == nullptr) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("snow_evaporation", hour, day, month, year);
}

void verdunstungsmodellklasse::StepRealET(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine("real evapotranspir.", hour, day, month, year);
}

void verdunstungsmodellklasse::FreeMemory() { teilmodellklasse::FreeMemory(); }

}  // namespace quellix

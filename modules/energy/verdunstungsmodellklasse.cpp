#include "modules/energy/verdunstungsmodellklasse.h"

#include "framework/build_stamp.h"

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
  if (!OpenLakeSection(*this, section, lakes)) return;
  if (lakes.lakeSwitch != 0) {
    TextReader& file = *controlFile;
    ReadValue(file, "%d", &lakeInitialization, "initialization method for ");
    ReadValue(file, "%f", &albedoOpenWater, "Albedo_OpenWater for ");
    ReadValue(file, "%f", &z0OpenWater, "z0_OpenWater for ");
    lakeLeafAreaIndex = 0;
    lakeVegetationCover = 0;
    lakeCanopyResistance = 0;
    FindLakeGrids(*this, lakes);
    if (lakeInitialization != 1 && lakeInitialization != 2) {
      console() << "\n\n=======================================\n"
                << "!!!! ERROR !!!! \n\n "
                << "Error in initialization method for " << section << ".\n"
                << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                << "In either case, theta_soil will be set to saturated, if the cell is marked "
                   "as lake and POND is > 0."
                << "\n\n=======================================\n"
                << "\n";
      throw 211;
    }
  }
  CloseLakeSection(*this, section);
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

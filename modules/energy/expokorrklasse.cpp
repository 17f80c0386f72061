#include "modules/energy/expokorrklasse.h"

#include <ostream>

#include "framework/build_stamp.h"

namespace quellix {

expokorrklasse::expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl != 0) {
    PrintBuildStamp(console(), "expokorr");
    CloseModuleControlFile();
  }
  const int temperatureIndex = FindGrid("temperature");
  if (temperatureIndex != 0) temperature = (*gridTable)[temperatureIndex].grid_data;
  if (timeInterval > 720 && temperature != nullptr) KeepNightTemperature();
}

void expokorrklasse::KeepNightTemperature() {
  const int index = gridTable->FirstFree();
  if (index >= GridTable::kFull) {
    console() << "kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als "
              << GridTable::kFull << " setzen!\n";
    throw 12;
  }
  nightTemperature = matrix(1, nrows, 1, ncols);
  FillOutsideZones(nightTemperature);
  RegisterGrid(index, "$$temperature_night$$", nightTemperature.rows(), nullptr, 1,
               "temperature_night", 0);
  nightTemperatureIndex = index;
}

float** expokorrklasse::GetRadiationCorrection() {
  return flowControl == 1 ? radiationFactor.rows() : nullptr;
}

void expokorrklasse::Step(int hour, int day, int month, int year) {
  if (nightTemperatureIndex != 0) {
    for (int row = 1; row <= nrows; ++row) {
      const rowextent extent = RowExtent(row);
      for (int col = extent.first; col <= extent.last; ++col) {
        nightTemperature[row][col] = temperature[row][col];
      }
    }
  }
  teilmodellklasse::Step(hour, day, month, year);
}

void expokorrklasse::FreeMemory() {
  if (nightTemperatureIndex != 0) {
    ReleaseGrid(nightTemperatureIndex);
    nightTemperatureIndex = 0;
  }
  nightTemperature.reset();
  radiationFactor.reset();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

// Set-up of the radiation correction: its section, the terrain grids it reads, the grids it
// publishes, and their release.
#include "modules/energy/expokorrklasse.h"

#include <algorithm>
#include <ostream>

#include "framework/build_stamp.h"

namespace quellix {

using namespace radiation_grids;

expokorrklasse::expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl != 0) {
    PrintBuildStamp(console(), "expokorr");
    ReadSection();
    elevation = (*gridTable)[RequireGrid(kElevationModel)].grid_data;
    slopeAspect = (*gridTable)[RequireGrid(kSlopeAspect)].grid_data;
    slopeAngle = (*gridTable)[RequireGrid(kSlopeAngle)].grid_data;
    const int sunshineIndex = FindGrid(kSunshine);
    if (sunshineIndex != 0) sunshine = (*gridTable)[sunshineIndex].grid_data;
  }
  const int temperatureIndex = FindGrid(kTemperature);
  if (temperatureIndex != 0) temperature = (*gridTable)[temperatureIndex].grid_data;
  if (flowControl != 0) {
    factorIndex = FreeEntry(", ");
    factor = RegisteredGrid(factorIndex, factorFile, kFactor, factorCode);
    shadowIndex = factorIndex + 1;
    shadow = RegisteredGrid(shadowIndex, shadowFile, kShadow, shadowCode);
    stepCounter = stepsBetweenCorrections;
    // A ray ends once it is above everything: cells outside the catchment block the sun too,
    // so the highest cell of the whole elevation model, not of the catchment, is the limit.
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        if (elevation[row][col] != nodata)
          stopHeight = std::max<double>(stopHeight, elevation[row][col]);
      }
    }
    if ((method == 2 || method == 4) && temperature != nullptr) {
      correctedTemperatureIndex = FreeEntry(" fuer Tkorr, ");
      correctedTemperature = RegisteredGrid(correctedTemperatureIndex, correctedTemperatureFile,
                                            kCorrectedTemperature, correctedTemperatureCode);
    }
    correctedTemperatureFile.clear();
    factorFile.clear();
    shadowFile.clear();
  }
  if (timeInterval > 720 && temperature != nullptr) KeepNightTemperature();
}

void expokorrklasse::ReadSection() {
  TextReader& file = *controlFile;
  ReadValue(file, "%d", &method, "methode of correction for ");
  ReadValue(file, "%s", &correctedTemperatureFile, "name of the TKORR-Grid for");
  ReadValue(file, "%d", &correctedTemperatureCode, "Writegrid EXKORR for ");
  ReadValue(file, "%f", &spreadFactor, "spreizfaktor for Tkorr for ");
  ReadValue(file, "%s", &factorFile, "name of the EXKORR-Grids for");
  ReadValue(file, "%d", &factorCode, "Writegrid EXKORR for ");
  ReadValue(file, "%s", &shadowFile, "name of the SHAPE-Grid for");
  ReadValue(file, "%d", &shadowCode, "Writegrid SHAPE for ");
  ReadValue(file, "%d", &stepsBetweenCorrections, "number if timesteps for ");
  ReadValue(file, "%d", &splittings, "number of splittings for ");
  if (splittings < 1) {
    console() << "error in control file, number of splittings for " << objectName_ << ": "
              << splittings << ", at least 1 is needed!\n";
    throw 17;
  }
  if (method < 1 || method > 4) method = 2;
  if (!controlFile) {
    console() << "error closing control file " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();
}

int expokorrklasse::FreeEntry(const char* purpose) {
  const int index = gridTable->FirstFree();
  if (index >= GridTable::kFull) {
    console() << "kein freies Grid mehr" << purpose << "gridmaxanzahl hoeher als "
              << GridTable::kFull << " setzen!\n";
    throw 12;
  }
  return index;
}

// Nodata outside the zones and 0 inside, as every grid of the module starts.
Matrix<float> expokorrklasse::RegisteredGrid(int index, const std::string& fileName,
                                             const char* name, int writeCode) {
  Matrix<float> grid = matrix(1, nrows, 1, ncols);
  FillOutsideZones(grid);
  RegisterGrid(index, fileName, grid.rows(), nullptr, 1, name, writeCode);
  return grid;
}

void expokorrklasse::KeepNightTemperature() {
  nightTemperatureIndex = FreeEntry(" fuer Tnacht, ");
  nightTemperature =
      RegisteredGrid(nightTemperatureIndex, "$$temperature_night$$", kNightTemperature, 0);
}

float** expokorrklasse::GetRadiationCorrection() {
  return flowControl == 1 ? factor.rows() : nullptr;
}

ShadingTerrain expokorrklasse::Terrain() const {
  ShadingTerrain terrain;
  terrain.zone = zoneGrid;
  terrain.elevation = elevation;
  terrain.nrows = nrows;
  terrain.ncols = ncols;
  terrain.cellsize = cellsize;
  terrain.nodata = nodata;
  terrain.stopHeight = stopHeight;
  return terrain;
}

void expokorrklasse::FreeMemory() {
  if (nightTemperatureIndex != 0) {
    FreeMatrix(nightTemperature);
    ReleaseGrid(nightTemperatureIndex);
    nightTemperatureIndex = 0;
  }
  if (flowControl != 0) {
    if (correctedTemperatureIndex != 0) {
      FreeMatrix(correctedTemperature);
      ReleaseGrid(correctedTemperatureIndex);
      correctedTemperatureIndex = 0;
    }
    FreeMatrix(shadow);
    FreeMatrix(factor);
    if (shadowIndex != 0) ReleaseGrid(shadowIndex);
    if (factorIndex != 0) ReleaseGrid(factorIndex);
    shadowIndex = 0;
    factorIndex = 0;
  }
  shadingPath = ShadingPath();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

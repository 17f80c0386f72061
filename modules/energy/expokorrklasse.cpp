// Set-up of the radiation correction: its section, the terrain grids it reads, the grids it
// publishes, and their release.
#include "modules/energy/expokorrklasse.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "framework/build_stamp.h"
#include "framework/catchment_cells.h"
#include "framework/parallel.h"

namespace quellix {

using namespace radiation_grids;

// The section is read before anything is registered, because method decides which grids exist.
// Grid-table index 0 stands for "not there": the optional sunshine and temperature then stay null,
// and later code tests for that.
expokorrklasse::expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl != 0) {
    PrintBuildStamp(console(), "expokorr");
    ReadSection();
    // The row pointers themselves are held, not copies of the cells, so values written into these
    // grids later are seen by the steps.
    elevation = (*gridTable)[RequireGrid(kElevationModel)].grid_data;
    slopeAspect = (*gridTable)[RequireGrid(kSlopeAspect)].grid_data;
    slopeAngle = (*gridTable)[RequireGrid(kSlopeAngle)].grid_data;
    const int sunshineIndex = FindGrid(kSunshine);
    if (sunshineIndex != 0) sunshine = (*gridTable)[sunshineIndex].grid_data;
  }
  // Looked up even with the module off, since the night temperature below needs it in that case
  // too.
  const int temperatureIndex = FindGrid(kTemperature);
  if (temperatureIndex != 0) temperature = (*gridTable)[temperatureIndex].grid_data;
  if (flowControl != 0) {
    RegisterAtFreeEntry(kFactorGrid, ", ", kFactor);
    RegisterAt(kShadowGrid, OutputIndex(kFactorGrid) + 1, kShadow);
    // Otherwise the grid's values stay empty, which is what NormaliseAndCorrectTemperature tests
    // to skip the correction.
    if ((method == 2 || method == 4) && temperature != nullptr) {
      RegisterAtFreeEntry(kCorrectedTemperatureGrid, " fuer Tkorr, ", kCorrectedTemperature);
    }
    // Sized here once because the parallel rows write into it through raw pointers and never grow
    // it.
    if (outputs[kCorrectedTemperatureGrid].values && sunshine != nullptr) {
      kept.exposure.assign(catchmentCells->Count(), 0.0);
    }
    for (const OutputGridName output : {kCorrectedTemperatureGrid, kFactorGrid, kShadowGrid}) {
      outputs[output].fileName.clear();
    }
  }
  // Minutes: a daily step of 1440 keeps the night temperature, one of exactly 720 does not.
  if (timeInterval > 720 && temperature != nullptr) KeepNightTemperature();
}

void expokorrklasse::ReadSection() {
  TextReader& file = *controlFile;
  ReadValue(file, "%d", &method, "methode of correction for ");
  OutputGrid& corrected = outputs[kCorrectedTemperatureGrid];
  OutputGrid& factor = outputs[kFactorGrid];
  OutputGrid& shadow = outputs[kShadowGrid];
  ReadValue(file, "%s", &corrected.fileName, "name of the TKORR-Grid for");
  ReadValue(file, "%d", &corrected.writeCode, "Writegrid EXKORR for ");
  ReadValue(file, "%f", &spreadFactor, "spreizfaktor for Tkorr for ");
  ReadValue(file, "%s", &factor.fileName, "name of the EXKORR-Grids for");
  ReadValue(file, "%d", &factor.writeCode, "Writegrid EXKORR for ");
  ReadValue(file, "%s", &shadow.fileName, "name of the SHAPE-Grid for");
  ReadValue(file, "%d", &shadow.writeCode, "Writegrid SHAPE for ");
  // Needs no lower limit: CorrectsStep takes 1 or less as every step. With 3, steps 1, 4 and 7 are
  // computed.
  ReadValue(file, "%d", &stepsBetweenCorrections, "number if timesteps for ");
  ReadValue(file, "%d", &splittings, "number of splittings for ");
  // The count divides the step and sets the stride of ForEachSubInterval: 0 would divide by zero,
  // and a negative one would move the time backwards, away from the loop's end. With 4, a
  // 60-minute step ending at 10 h gives 9.125, 9.375, 9.625 and 9.875.
  if (splittings < 1) {
    console() << "error in control file, number of splittings for " << objectName_ << ": "
              << splittings << ", at least 1 is needed!\n";
    throw 17;
  }
  // An unknown method is no error: it silently becomes 2, with shading and temperature correction.
  if (method < 1 || method > 4) method = 2;
  if (!controlFile) {
    console() << "error closing control file " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();
}

void expokorrklasse::RegisterAtFreeEntry(OutputGridName output, const char* purpose,
                                         const char* name) {
  RegisterAt(output, FirstFreeEntry(*gridTable, console(), 0, purpose), name);
}

// Nodata outside the zones and 0 inside, as every grid of the module starts.
void expokorrklasse::RegisterAt(OutputGridName output, int index, const char* name) {
  OutputGrid& grid = outputs[output];
  grid.values = matrix(1, nrows, 1, ncols);
  // Later steps clear the factor and the shading in catchment cells only, so the nodata set here
  // outside them lasts.
  FillOutsideZones(grid.values);
  RegisterOutput(grid, index, name);
}

// Runs before the parallel loops that read the slope terms. The terrain is left to ShadeFor, as
// nights and methods 3 and 4 never need it.
void expokorrklasse::TakeKeptTerms() {
  if (kept.slopesFrom.Stale()) TakeSlopeTerms();
}

void expokorrklasse::TakeSlopeTerms() {
  const double radiansPerDegree = pi / 180;
  // Sized before the loop: each row then fills only its own cell numbers, so the threads need no
  // lock.
  kept.slopes.resize(catchmentCells->Count());
  SlopeTerms* slopes = kept.slopes.data();
  ForEachCatchmentRow([&](int row) {
    const float* angle = slopeAngle[row];
    catchmentCells->ForEachCell(row, [&](int col, std::size_t cell) {
      slopes[cell] = TermsOfSlope(angle[col], radiansPerDegree);
    });
  });
  kept.slopesFrom.Taken(*gridTable, {slopeAngle});
}

void expokorrklasse::TakeTerrainTerms() {
  if (!kept.terrain.from.Stale()) return;
  // Formed apart and kept whole: terms refused before the set-up is complete leave none.
  KeptTerms::TerrainTerms terrain;
  // The highest of each row, then of the rows in row order: the first of the highest cells, as
  // one pass over the grid finds it.
  std::vector<double> rowHighest;
  SumRowsInOrder(
      1, nrows, ncols, rowHighest,
      [&](int row, double& highest) {
        // A row of nodata alone keeps this start value and so cannot raise stopHeight.
        highest = -1e10;
        const float* cells = elevation[row];
        for (int col = 1; col <= ncols; ++col) {
          if (cells[col] != nodata) highest = std::max<double>(highest, cells[col]);
        }
      },
      [&](int, double highest) { terrain.stopHeight = std::max(terrain.stopHeight, highest); });
  // Needs the final stopHeight, which caps the quadrants.
  terrain.quadrants = BuildShadingQuadrants(elevation, nrows, ncols, terrain.stopHeight);
  terrain.from.Taken(*gridTable, {elevation});
  kept.terrain = std::move(terrain);
}

void expokorrklasse::KeepNightTemperature() {
  // A fixed name, since the section gives none and is not even read while the module is off.
  outputs[kNightTemperatureGrid].fileName = "$$temperature_night$$";
  RegisterAtFreeEntry(kNightTemperatureGrid, " fuer Tnacht, ", kNightTemperature);
}

// Any other non-zero flow control still computes the factor in Step, yet gets null here.
float** expokorrklasse::GetRadiationCorrection() {
  return flowControl == 1 ? Output(kFactorGrid) : nullptr;
}

// Call after TakeTerrainTerms. The result points into kept, so it must not outlive the next retake
// or FreeMemory.
ShadingTerrain expokorrklasse::Terrain() {
  ShadingTerrain terrain;
  terrain.cells = catchmentCells;
  terrain.zone = zoneGrid;
  terrain.elevation = elevation;
  terrain.nrows = nrows;
  terrain.ncols = ncols;
  terrain.cellsize = cellsize;
  terrain.nodata = nodata;
  terrain.stopHeight = kept.terrain.stopHeight;
  terrain.quadrants = &kept.terrain.quadrants;
  return terrain;
}

void expokorrklasse::FreeMemory() {
  // The night temperature is kept also while the module is off; the others exist only when on.
  ReleaseOutputs(outputs);
  shadingPath = ShadingPath();
  // This empties the exposure too, which only the constructor sizes, so no computed step may
  // follow.
  kept = KeptTerms{};
  // Swapping with an empty vector gives the storage back, whereas clear() would keep the capacity.
  std::vector<int>().swap(shadowStampsOfDay);
  shadowStampDay = StepDate();
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

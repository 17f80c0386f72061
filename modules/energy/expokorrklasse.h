// Radiation and temperature correction for slope, aspect and terrain shading: every N-th step
// the direct radiation on each cell, summed over the sub-intervals of the step and divided by
// that on a horizontal unshaded surface, gives the factor grid "radiation_correction"; the
// temperature corrected by it is "corr_temperature".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "framework/grids/grid_names.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/kept_from.h"
#include "framework/teilmodellklasse.h"
#include "modules/energy/radiation_correction.h"
#include "modules/energy/terrain_shading.h"

namespace quellix {

// Grid-table names of what the module reads and publishes.
namespace radiation_grids {
inline constexpr const char* kElevationModel = grid_names::kElevationModel;
inline constexpr const char* kSlopeAspect = "slope_aspect";  // degrees clockwise from north
inline constexpr const char* kSlopeAngle = "slope_angle";    // degrees
inline constexpr const char* kSunshine = "sunshine_duration";
inline constexpr const char* kTemperature = "temperature";
inline constexpr const char* kFactor = "radiation_correction";
inline constexpr const char* kShadow = "Shadow";
inline constexpr const char* kCorrectedTemperature = "corr_temperature";
inline constexpr const char* kNightTemperature = "temperature_night";
}  // namespace radiation_grids

class expokorrklasse : public teilmodellklasse {
 public:
  // Throws 17 (section or value missing, fewer than one splitting), 11 (control file), 33
  // (a terrain grid missing) and 12 (grid table full).
  expokorrklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // Keeps the night temperature (also when the module is off), then every N-th step computes
  // the factor and the shading; the corrected temperature follows every step.
  void Step(int hour, int day, int month, int year) override;
  void FreeMemory() override;
  // The radiation-correction factor grid when the flow control parameter is exactly 1.
  float** GetRadiationCorrection();

  // Shading of one sun direction (radians) into "Shadow", cleared first in the catchment cells.
  void ShadeFor(double azimuth, double sunElevation);

  // The output calls Step makes in the step-th step of the run (from 1), whose hour is hour,
  // made on calls: the start-up walk of the names the run writes.
  void StepOutputs(OutputCalls& calls, int hour, long step) const;

 private:
  // The terrain as the shading sees it (the quadrants it builds on the way included).
  ShadingTerrain Terrain();
  void ReadSection();
  // The grids the module creates, in the order of their grid-table entries.
  enum OutputGridName {
    kFactorGrid,                // radiation_correction, 1/1
    kShadowGrid,                // Shadow, 0 or 1
    kCorrectedTemperatureGrid,  // corr_temperature, degC (methods 2 and 4)
    kNightTemperatureGrid,      // temperature_night: the temperature kept for long steps, degC
    kOutputGridCount
  };
  // Registers output (nodata outside the zones, 0 inside) at the first free entry; purpose goes
  // into the message when the table is full.
  void RegisterAtFreeEntry(OutputGridName output, const char* purpose, const char* name);
  // Registers output at index.
  void RegisterAt(OutputGridName output, int index, const char* name);
  float** Output(OutputGridName output) { return outputs[output].values.rows(); }
  int OutputIndex(OutputGridName output) const { return outputs[output].index; }
  void KeepNightTemperature();

  // One computed step (after the rhythm): the sub-intervals and the normalisation.
  void Correct(int hour, int day, int month);
  void ClearCatchmentCells(float** grid);
  // What is stale of the kept terms of the cells, taken anew at the head of a computed step.
  void TakeKeptTerms();
  void TakeSlopeTerms();
  // The kept terrain of the shading, taken anew when stale (at a shading).
  void TakeTerrainTerms();
  void AddSlopeRadiation();
  // A factor computed this step is its sums over the sub-intervals divided by that of a
  // horizontal surface (its exposure terms are taken anew). Then corr_temperature from this
  // step's temperature and sunshine with the factor of the last computed step; nodata outside
  // the zones.
  void NormaliseAndCorrectTemperature(bool factorComputed);
  // The step-th step of the run (from 1) computes the factor: the first and then every
  // stepsBetweenCorrections-th.
  bool CorrectsStep(long step) const;
  // visit(midTime) for the middle of each sub-interval (hours of the day) of the step at hour.
  template <class Visit>
  void ForEachSubInterval(int hour, Visit&& visit) const;
  // The grids of a computed step, the shading's own after the sub-intervals' (a stamp that one
  // of those took is not written again).
  void WriteOutputs(OutputCalls& calls, bool shadowStampTaken) const;
  // A step between two computed ones: their periods that end are closed.
  void EndPeriodsBetweenCorrections(OutputCalls& calls) const;

  // The grids a row of the cell loops reads, by slot (a grid the run goes without is null).
  enum RowInput : std::size_t { kShadeInput, kSunshineInput, kTemperatureInput, kRowInputs };
  std::array<float**, kRowInputs> RowInputs() {
    return {Output(kShadowGrid), sunshine, temperature};
  }

  // What the module keeps between steps, per catchment cell (numbered by catchmentCells) and of
  // the terrain; FreeMemory resets it whole.
  struct KeptTerms {
    // Per catchment cell, what the incidence cosine takes from the cell's slope angle: from
    // slope_angle, taken at the first computed step and anew at the first after a write of it (a
    // periodic re-read). The step reads slope_aspect itself.
    RowFilled<SlopeTerms> slopes;
    KeptFrom slopesFrom;
    // The terrain the rays run over, from the elevation model: taken at the first shading, after
    // every set-up (the lake set-up of the soil module, built after this one, lowers or raises
    // the ground of lake cells), and anew at the first shading after a write of it.
    struct TerrainTerms {
      // m: the highest cell of the whole elevation model, the rays' limit. Cells outside the
      // catchment block the sun too, so the catchment's highest cell is no limit.
      double stopHeight = -1e10;
      ShadingQuadrants quadrants;  // capped at stopHeight
      KeptFrom from;
    } terrain;
    // Not kept from a grid: per catchment cell, what the corrected temperature takes from the
    // factor of the last computed step, written at every computed step that saw the sun and
    // read in the steps between (with method 2 or 4, a temperature and a sunshine duration only;
    // sized at set-up). After a step without sun no cell is corrected and they are not read.
    std::vector<double> exposure;
  };

  // Settings of the section
  int method = 2;  // 1, 2: factor and shading; 3, 4: factor only; 2 and 4 correct temperature
  float spreadFactor = 0;  // "spreizfaktor" of the temperature correction
  int stepsBetweenCorrections = 1;
  int splittings = 1;  // sub-intervals per step

  // Grids taken from the table
  float** elevation = nullptr;    // m
  float** slopeAspect = nullptr;  // degrees
  float** slopeAngle = nullptr;   // degrees
  float** sunshine = nullptr;     // relative sunshine duration, or none
  float** temperature = nullptr;  // degC, or none

  // Grids owned, with their file names and write codes from the section
  std::array<OutputGrid, kOutputGridCount> outputs;

  long stepsTaken = 0;  // steps of the run so far
  // The stamps (10 x hour + sub-interval) of the shading grids written for the sub-intervals of
  // this day: a date-stamped grid of the step whose hour is among them is left out, so that no
  // file of the run replaces another.
  std::vector<int> shadowStampsOfDay;
  StepDate shadowStampDay;
  ShadingPath shadingPath;  // work room of the shading
  KeptTerms kept;

  // The sub-interval being summed
  bool night = true;
  double sunElevation = 0;  // radians
  SunTerms sunAngles;       // at night those of a zenith angle of 0
  float beam = 0;            // Wh/m2 on a surface normal to the beam, B
  float horizontalBeam = 0;  // sum of cos(zenith) x B over the step, H
};

}  // namespace quellix

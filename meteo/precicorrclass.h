// Wind and snow correction of the precipitation stations before they are interpolated, and the
// refit of the precipitation input's altitude regression to the corrected values.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "meteo/precipitation_correction.h"

namespace quellix {

class meteointerpol;

class precicorrclass : public modelobject {
 public:
  // inputs and names: the application's inputs 1..count (element 0 unused). Throws the codes of
  // its set-up; a run without an input named "precipitation" switches the correction off with a
  // notice in "modell.log".
  precicorrclass(std::ostream& console, std::vector<std::unique_ptr<meteointerpol>>* inputs,
                 const std::vector<std::string>& names, const std::string& controlFileName,
                 int unused, int inputCount, int regionCount,
                 std::vector<landuserecord>* landuseTable,
                 std::vector<multilayerrecord>* multilayerTable);

  // m: the highest cell of the elevation model, the top of the refitted upper range.
  void SetMaxElevation(float top) { topElevation = top; }
  // The current record of the precipitation input, once per step before any input interpolates:
  // station values times the factor at each station (every method with station values), and
  // for the regression methods each region's lines refitted to the corrected precipitation.
  // Calls of the time loop stay calls of their own (noinline), so a profile counts each apart.
  [[gnu::noinline]] void CorrectPrecipitation();
  void FreeMemory() override;

  int IsOn() const { return doIt; }
  // Temperature and wind speed at the stations as the last correction took them (1..n).
  const std::vector<double>& StationTemperatures() const { return temperatures; }
  const std::vector<double>& StationWindSpeeds() const { return windSpeeds; }

 private:
  meteointerpol* Input(int index) const;
  PointInput PointOf(meteointerpol* input);
  void CorrectStations();
  void RefitRegressions();

  int doIt = 1;
  std::vector<std::unique_ptr<meteointerpol>>* inputs = nullptr;
  CorrectionConstants constants;  // threshold degC, factors at calm and per m/s of wind
  int regionCount = 1;
  float topElevation = 0;  // m
  int precipitationIndex = 0;
  int temperatureIndex = 0;
  int windIndex = 0;
  int temperatureMissing = 0;
  int windMissing = 0;
  int method = 0;  // of the precipitation input
  int stationCount = 0;
  std::vector<double> temperatures;  // degC, 0..n
  std::vector<double> windSpeeds;    // m/s, 0..n
  // For InterpolateAtPoint: the largest station count of the inputs evaluated, + 1.
  std::vector<double> scratch;
};

}  // namespace quellix

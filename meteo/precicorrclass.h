// Wind and snow correction of the precipitation stations before they are interpolated.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"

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

  void SetMaxElevation(float top) { topElevation = top; }
  void CorrectPrecipitation();
  void FreeMemory() override;

  int IsOn() const { return doIt; }

 private:
  int doIt = 1;
  std::vector<std::unique_ptr<meteointerpol>>* inputs = nullptr;
  double thresholdTemperature = 0;  // degC: above it the rain constants apply
  double rainConstant = 0;
  double rainSlope = 0;  // per m/s of wind speed
  double snowConstant = 0;
  double snowSlope = 0;
  int regionCount = 1;
  float topElevation = 0;  // m
  int precipitationIndex = 0;
  int temperatureIndex = 0;
  int windIndex = 0;
  int temperatureMissing = 0;
  int windMissing = 0;
};

}  // namespace quellix

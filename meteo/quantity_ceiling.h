// The most a station value of an input can be, so that a value which limits wide enough for
// another unit let through is told: a relative humidity of 1 (per cent are 100 times as much),
// and a step's global radiation what the top of the atmosphere receives in it on that day at the
// catchment's latitude, with margins that keep every honest value below it
// (top_of_atmosphere.h; kJ/m2 are 3.6 times the Wh/m2 the model takes). The other inputs have
// none.
#pragma once

#include <limits>
#include <string>

#include "framework/statistics/shared_types.h"
#include "meteo/station_file.h"

namespace quellix {

class QuantityCeiling {
 public:
  // None.
  QuantityCeiling() = default;
  // The ceiling of the input of that name. stepMinutes: the data's step, 0 while it is not
  // known (then the radiation has none); latitudeDegrees: the catchment's.
  QuantityCeiling(const std::string& inputName, int stepMinutes, double latitudeDegrees);

  // The ceiling on the record of that date; once per step, before the values are compared.
  void SetDate(const StepDate& date) { value_ = ValueOn(date); }
  double value() const { return value_; }
  double ValueOn(const StepDate& date) const;

  // What a value above the ceiling of the step is told with, after "above ".
  std::string AtValue() const;
  // The count of such values over the run, after "<count> station value(s) of <input>": where
  // they lay, the first and the farthest out.
  std::string OverRun(const StationValueTally& above) const;

 private:
  enum class Kind { kNone, kRelativeHumidity, kTopOfAtmosphere };
  // The radiation's window: "on that day" and the like, of the day named.
  std::string Window(const char* day) const;

  Kind kind_ = Kind::kNone;
  double value_ = std::numeric_limits<double>::infinity();
  int stepMinutes_ = 0;
  double latitude_ = 0;  // degrees
};

}  // namespace quellix

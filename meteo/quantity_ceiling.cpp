/*
 * Gives an input's station values an upper bound and words the messages about values beyond it.
 * The constructor picks the kind of bound from the input name, and the kind then decides both the
 * number and the text. The radiation bound depends on the date, so SetDate must run before value()
 * or AtValue() is used for a step, while OverRun works out the bound for the tally's first date
 * itself.
 */
#include "meteo/quantity_ceiling.h"

#include <sstream>

#include "framework/grids/grid_names.h"
#include "framework/modelobject.h"
#include "meteo/top_of_atmosphere.h"

namespace quellix {

QuantityCeiling::QuantityCeiling(const std::string& inputName, int stepMinutes,
                                 double latitudeDegrees)
    : stepMinutes_(stepMinutes), latitude_(latitudeDegrees) {
  if (inputName == grid_names::kAirHumidity || inputName == grid_names::kAirHumidity14) {
    kind_ = Kind::kRelativeHumidity;
    value_ = 1;
  } else if (inputName == grid_names::kGlobalRadiation && stepMinutes > 0) {
    // value_ stays infinite here until SetDate supplies a date.
    kind_ = Kind::kTopOfAtmosphere;
  }
}

double QuantityCeiling::ValueOn(const StepDate& date) const {
  switch (kind_) {
    case Kind::kRelativeHumidity: return 1;
    case Kind::kTopOfAtmosphere:
      return TopOfAtmosphereOfStep(date.year, date.month, date.day, latitude_, stepMinutes_);
    case Kind::kNone: break;
  }
  // Infinity lets callers compare without asking for the kind: no finite value lies above it.
  return std::numeric_limits<double>::infinity();
}

std::string QuantityCeiling::Window(const char* day) const {
  std::ostringstream text;
  if (stepMinutes_ == 1440) {
    text << "on " << day << " day";
  } else if (stepMinutes_ < 1440) {
    text << "in the " << stepMinutes_ << " minutes around noon of " << day << " day";
  } else {
    // Rounds up to whole days: 2880 minutes give 4319 / 1440 = 2, and 1500 minutes also give 2.
    text << "in the " << (stepMinutes_ + 1439) / 1440 << " days up to " << day << " day";
  }
  return text.str();
}

namespace {

constexpr const char* kHumidity = "the largest relative humidity (a fraction 0..1, not per cent)";

}  // namespace

std::string QuantityCeiling::AtValue() const {
  // The numbers as the console stream writes them.
  std::ostringstream text;
  // Default stream formatting keeps six significant digits, so 1234.567 appears as 1234.57.
  text << value_;
  if (kind_ == Kind::kTopOfAtmosphere) {
    text << " Wh/m2, what the top of the atmosphere receives " << Window("that") << " at latitude "
         << latitude_ << " (a value in kJ/m2 is 3.6 times that in Wh/m2)";
  } else if (kind_ == Kind::kRelativeHumidity) {
    text << ", " << kHumidity;
  }
  return text.str();
}

std::string QuantityCeiling::OverRun(const StationValueTally& above) const {
  std::ostringstream text;
  const std::string first =
      ", the first at station " + std::to_string(above.firstStation) + " on " +
      DateText(above.firstDate);
  if (kind_ == Kind::kTopOfAtmosphere) {
    // The bound differs from day to day, so two are told: the one on the first date, and the
    // extreme minus its distance. An extreme of 9000 with a distance of 1000 reads "above 8000".
    text << " lay above what the top of the atmosphere receives " << Window("their")
         << " at latitude " << latitude_ << " (Wh/m2)" << first << " (above "
         << ValueOn(above.firstDate) << "), the farthest out " << above.extreme << " (above "
         << above.extreme - above.extremeDistance << ")";
  } else {
    text << " lay above " << ValueOn(above.firstDate) << ", " << kHumidity << first
         << ", the farthest out " << above.extreme;
  }
  return text.str();
}

}  // namespace quellix

// Abstractions: the water taken in one step.
#include "routing/AL_class.h"
#include "routing/abstraction_rules.h"
#include "routing/discharge_units.h"

namespace quellix {

// Q is the water of the step and T what earlier abstractions took from it, so Q - T is what is
// left. The result is added to stepAbstraction, which makes the order of the calls matter when
// several abstractions share one outlet.
float AL_class::ComputeAbstraction(float** routedflow, double& stepAbstraction, float available,
                                   int year, int month, int day, int hour) {
  date_[0] = year;
  date_[1] = month;
  date_[2] = day;
  date_[3] = hour;
  const float Q = available;
  const double T = stepAbstraction;
  float x = 0;
  switch (mode) {
    case kAbstractIntern:
    case kAbstractExtern:
      x = ThresholdAbstraction(Q, T, threshold_, fraction_, cap_);
      break;
    case kAbstractFromFile: {
      // One table row per step from the start date on, each on its step's date (warm-up steps,
      // month 0, take the start row); a negative value (the table's missing marker included)
      // takes nothing.
      if (month > 0) {
        input_->RequireStepRow("abstraction", abstractionnumber, year, month, day, hour);
      }
      const float v = input_->GetColumnValue(column_);
      x = v > 0 ? static_cast<float>(ConvertM3sToMm(v, Area(), timeStep_)) : 0.0f;
      // The table may ask for more than is left: with Q = 5, T = 4.5 and a table value of 1.2 mm,
      // 0.5 mm is taken.
      if (x > Q - T) x = static_cast<float>(Q - T);
      // Moves on only after a real step, so that all warm-up steps and the first real step read
      // the start row.
      if (month > 0) input_->NextRecord();
      break;
    }
    case kAbstractInternRule:
    case kAbstractExternRule:
      // The rule table works in m3/s, so the flow is converted for the lookup and RuleAbstraction
      // returns mm again.
      x = RuleAbstraction(routedflow, ConvertMmToM3s(Q, Area(), timeStep_), year, month, day,
                          hour);
      if (x > Q - T) x = static_cast<float>(Q - T);
      break;
    default:
      break;
  }
  stepAbstraction = T + x;
  return x;
}

float AL_class::RuleAbstraction(float** routedflow, double q, int year, int month, int day,
                                int hour) {
  date_[0] = year;
  date_[1] = month;
  date_[2] = day;
  date_[3] = hour;
  const int column = rules_.ColumnFor(DayOfYear(month, day));
  // Rows count from 1 to rules_.rows. A discharge above the last row takes that row's value
  // instead of being interpolated.
  double e = q > rules_.argument[rules_.rows] ? rules_.value[column][rules_.rows]
                                              : rules_.Interpolate(column, q);
  if (targetIndex_ > 0) {
    // The receiver's flow is in mm over its own area, so it is converted with that area before it
    // is compared in m3/s.
    const float qt = static_cast<float>(ConvertMmToM3s(
        routedflow[0][targetIndex_], static_cast<double>(targetArea_) / targetFactor_,
        timeStep_));
    e = CapByTarget(e, qt, targetCap_[column]);
  }
  return static_cast<float>(ConvertM3sToMm(e, Area(), timeStep_));
}

}  // namespace quellix

// The radiation relations of a step of the evapotranspiration module: the sun's path over the
// daylight of the step, the clear-sky radiation, and the daily mean sunshine of each zone that
// night steps take.
#include <algorithm>
#include <cmath>

#include "modules/energy/verdunstungsmodellklasse.h"

namespace quellix {

void verdunstungsmodellklasse::PrepareStepRadiation(StepValues& values) {
  StepRadiation& step = values.radiation;
  step.radiationGiven = (inputMask & kRadiationInput) != 0;
  step.sunshineGiven = (inputMask & kSunshineInput) != 0;
  step.night = nightFlag != 0;
  std::copy(std::begin(settings.cg), std::end(settings.cg), std::begin(step.cg));
  std::copy(std::begin(settings.cs), std::end(settings.cs), std::begin(step.cs));
  step.threshold = sunshineThreshold;
  step.cap = kRadiationCap * timeInterval / 60 * daylightShare;
  step.clearSky = 0;
  const bool bothGiven = step.radiationGiven && step.sunshineGiven;
  if (step.night || bothGiven) return;

  subSteps = DaylightSubSteps(timeInterval, daylightShare);
  // Steps longer than a day start, like their daylight, 24 hours before their end.
  const double stepHours = std::min<double>(timeInterval, 1440) / 60;
  const double firstLight = currentDate.hour + minToIntEndHours - stepHours + hoursBeforeSunrise;
  for (int i = 1; i <= subSteps.count; ++i) {
    double azimuth = 0;
    double elevation = 0;
    SunPosition(currentDate.day, currentDate.month, latitude, longitude,
                firstLight + (i - 0.5) * subSteps.length, azimuth, elevation);
    sunSines[i] = static_cast<float>(std::cos(pi / 2 - elevation));
  }
  transmission = Transmission(settings.transmissionMean, settings.transmissionAmplitude,
                              currentDate.day, currentDate.month);
  step.clearSky = ClearSkyRadiation(sunSines.data(), subSteps, transmission);
}

// Before the cell loop of steps shorter than 720 minutes: the first day step opens a new day,
// the first night step closes it and takes the day's mean.
void verdunstungsmodellklasse::UpdateSunshineDays() {
  if (sunshineDays.size() < 2) return;
  if (daylightShare > 0.05f && sunshineDays[1].running == 0) {
    for (std::size_t k = 1; k < sunshineDays.size(); ++k) {
      sunshineDays[k] = SunshineDay{0, 0, 0, 1, 0};
    }
  } else if (daylightShare <= 0.05f && sunshineDays[1].running == 1) {
    for (std::size_t k = 1; k < sunshineDays.size(); ++k) {
      SunshineDay& zone = sunshineDays[k];
      zone.running = 0;
      zone.mean = zone.sum / zone.weight;
    }
  }
}

// Inside the cell loop, after the row's cells; night steps add SSDTemp's nodata, which the next
// day step clears.
void verdunstungsmodellklasse::AddRowSunshine(int row) {
  sunshineSums.StartRow(row);
  sunshineSums.AddRow(row, 0, cellGrids[kSunshineOfStep].values.rows()[row]);
}

void verdunstungsmodellklasse::AddDailySunshine() {
  sunshineSums.AddInRowOrder([&](int zone, int, const ZoneSum& sum) {
    if (zone < 1 || zone >= static_cast<int>(sunshineDays.size())) return;
    SunshineDay& record = sunshineDays[static_cast<std::size_t>(zone)];
    record.count += sum.n;
    record.weight += sum.weights;
    record.sum += sum.sum;
  });
}

}  // namespace quellix

// The step of the radiation correction: the night temperature, the rhythm of the corrections,
// the sun of each sub-interval, terrain shading, the radiation on the slopes, the factor and the
// corrected temperature (the cell loops parallel over rows), and the grid output.
#include <algorithm>
#include <array>
#include <cmath>

#include "framework/catchment_cells.h"
#include "framework/grids/grid_rows.h"
#include "framework/parallel.h"
#include "framework/sun_geometry.h"
#include "modules/energy/expokorrklasse.h"
#include "modules/energy/radiation_correction.h"

namespace quellix {

void expokorrklasse::Step(int hour, int day, int month, int year) {
  if (OutputIndex(kNightTemperatureGrid) != 0) {
    // Every cell of the row extents, those outside the catchment too.
    float** night = Output(kNightTemperatureGrid);
    ForEachCatchmentRow([this, night](int row) {
      const rowextent extent = RowExtent(row);
      if (extent.last < extent.first) return;
      std::copy(temperature[row] + extent.first, temperature[row] + extent.last + 1,
                night[row] + extent.first);
    });
  }
  if (flowControl == 0) return;
  if (!CorrectsStep(++stepsTaken)) {
    // Only the factor is kept between corrections: the temperature is this step's, else the
    // corrected temperature would lag the weather by up to N - 1 steps.
    NormaliseAndCorrectTemperature(false);
    currentDate = StepDate{hour, day, month, year};
    EndPeriodsBetweenCorrections(*this);
    return;
  }
  teilmodellklasse::Step(hour, day, month, year);
  Correct(hour, day, month);
  // The shading's date stamp (the hour) can be a sub-interval's stamp of this day (hour 10 that
  // of hour 1's first sub-interval, hour 0 that of its own): then the sub-interval's grid stays.
  const int shadow = OutputIndex(kShadowGrid);
  WriteOutputs(*this, shadow != 0 && (*gridTable)[shadow].write_timing == 2 &&
                          std::find(shadowStampsOfDay.begin(), shadowStampsOfDay.end(),
                                    currentDate.hour) != shadowStampsOfDay.end());
}

bool expokorrklasse::CorrectsStep(long step) const {
  return stepsBetweenCorrections <= 1 || (step - 1) % stepsBetweenCorrections == 0;
}

template <class Visit>
void expokorrklasse::ForEachSubInterval(int hour, Visit&& visit) const {
  const double stepHours = timeInterval / 60.0;
  const double end = hour + minToIntEndHours + timeShift;
  for (double midTime = end - stepHours * (1 - 0.5 / splittings); midTime < end + 0.01;
       midTime += stepHours * (1.0 / splittings)) {
    visit(midTime);
  }
}

// A month (or the run) may end between two corrections: its sums and means of the correction
// steps are written then rather than carried into the next period.
void expokorrklasse::EndPeriodsBetweenCorrections(OutputCalls& calls) const {
  calls.EndPeriodsWithoutValue(OutputIndex(kFactorGrid));
  calls.EndPeriodsWithoutValue(OutputIndex(kCorrectedTemperatureGrid));
  calls.EndPeriodsWithoutValue(OutputIndex(kShadowGrid));
}

void expokorrklasse::StepOutputs(OutputCalls& calls, int hour, long step) const {
  if (flowControl == 0) return;
  if (!CorrectsStep(step)) {
    EndPeriodsBetweenCorrections(calls);
    return;
  }
  int shadowCounter = 10 * hour;
  ForEachSubInterval(hour, [&](double) {
    calls.WriteSubIntervalGrid(OutputIndex(kShadowGrid), shadowCounter++);
  });
  // A stamp a sub-interval took earlier this day came with that sub-interval's grid already.
  WriteOutputs(calls, false);
}

void expokorrklasse::Correct(int hour, int day, int month) {
  horizontalBeam = 0;
  // A step without a date (no meteorological input) has no sun.
  SunTimes sun;
  sun.kind = DayKind::PolarNight;
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    sun = quellix::SunriseSunset(day, month, latitude, longitude, referenceMeridian);
  }
  TakeKeptTerms();
  ClearCatchmentCells(Output(kFactorGrid));

  const double stepHours = timeInterval / 60.0;
  const double hours = stepHours / splittings;
  int shadowCounter = 10 * hour;
  if (currentDate.day != shadowStampDay.day || currentDate.month != shadowStampDay.month ||
      currentDate.year != shadowStampDay.year) {
    shadowStampsOfDay.clear();
    shadowStampDay = currentDate;
  }
  ForEachSubInterval(hour, [&](double midTime) {
    if (sun.kind == DayKind::Normal) {
      sun.sunrise = std::fmod(sun.sunrise + 24, 24.0);
      sun.sunset = std::fmod(sun.sunset + 24, 24.0);
    }
    const SubIntervalLight light =
        LightOfSubInterval(midTime, hours, sun.sunrise, sun.sunset, sun.kind);
    night = light.night;
    if (!night) {
      const SunDirection direction =
          quellix::SunPosition(day, month, latitude, longitude, referenceMeridian, light.sunTime);
      sunElevation = direction.elevation;
      sunAngles = TermsOfSun(direction.azimuth, pi / 2 - sunElevation);
      beam = BeamRadiation(hours, 1 - light.nightShare, sunAngles.cosZenith, sunElevation);
    } else {
      sunElevation = 0;
      sunAngles = TermsOfSun(0, 0);
      beam = 0;
    }
    horizontalBeam = static_cast<float>(horizontalBeam + sunAngles.cosZenith * beam);
    if (!night && (method == 1 || method == 2)) {
      ShadeFor(sunAngles.azimuth, sunElevation);
    } else {
      ClearCatchmentCells(Output(kShadowGrid));
    }
    AddSlopeRadiation();
    WriteSubIntervalGrid(OutputIndex(kShadowGrid), shadowCounter);
    shadowStampsOfDay.push_back(shadowCounter);
    ++shadowCounter;
  });
  NormaliseAndCorrectTemperature(true);
}

void expokorrklasse::ClearCatchmentCells(float** grid) {
  ForEachCatchmentRow([this, grid](int row) {
    float* cells = grid[row];
    for (const CatchmentCells::Run& run : catchmentCells->Runs(row)) {
      std::fill_n(cells + run.column, run.cells, 0.0f);
    }
  });
}

void expokorrklasse::ShadeFor(double azimuth, double sunElevation) {
  TakeTerrainTerms();
  ClearCatchmentCells(Output(kShadowGrid));
  ShadeTerrain(Terrain(), azimuth, sunElevation, Output(kShadowGrid), shadingPath);
}

// At night every cell adds 0 x 0 to a sum that is never -0: nothing changes.
void expokorrklasse::AddSlopeRadiation() {
  if (night) return;
  const std::array<float**, kRowInputs> inputs = RowInputs();
  float** factor = Output(kFactorGrid);
  ForEachCatchmentRow([this, &inputs, factor](int row) {
    const RowsOf<kRowInputs> in = GatherRows(inputs, row);
    const float* shade = in[kShadeInput];
    const float* sunshineRow = in[kSunshineInput];
    float* sum = factor[row];
    const float* aspect = slopeAspect[row];
    const SlopeTerms* slopes = kept.slopes.data();
    const SunTerms sun = sunAngles;
    const double b = beam;
    const double radiansPerDegree = pi / 180;
    catchmentCells->ForEachCell(row, [&](int col, std::size_t cell) {
      double share = 0;
      if (shade[col] < 0.5f) {
        const double incidence =
            IncidenceOnSlope(slopes[cell], AspectRadians(aspect[col], radiansPerDegree), sun);
        const bool overcast = sunshineRow != nullptr && sunshineRow[col] < 0.1f;
        share = SlopeShare(incidence, sun.cosZenith, overcast);
      }
      sum[col] = static_cast<float>(sum[col] + share * b);
    });
  });
}

void expokorrklasse::NormaliseAndCorrectTemperature(bool factorComputed) {
  const bool withTemperature = static_cast<bool>(outputs[kCorrectedTemperatureGrid].values);
  if (!factorComputed && !withTemperature) return;
  const std::array<float**, kRowInputs> inputs = RowInputs();
  float** factorGrid = Output(kFactorGrid);
  float** correctedGrid = Output(kCorrectedTemperatureGrid);
  ForEachCatchmentRow([&](int row) {
    const bool normalise = factorComputed;
    const bool withCorrected = withTemperature;
    const RowsOf<kRowInputs> in = GatherRows(inputs, row);
    const float* zone = zoneGrid[row];
    float* factor = factorGrid[row];
    const float h = horizontalBeam;
    const float missing = nodata;
    // The grid exists with method 2 or 4 and a temperature only; without sunshine it is the
    // temperature.
    const bool correct = sunshine != nullptr;
    // Whether the step of the factor saw the sun: a factor of 0.2 or less lowers the
    // temperature only then.
    const bool sunInStep = h > 0;
    const float spread = spreadFactor;
    const float* air = in[kTemperatureInput];
    const float* sunshineRow = in[kSunshineInput];
    float* corrected = withCorrected ? correctedGrid[row] : nullptr;
    double* term =
        correct && withCorrected ? kept.exposure.data() + catchmentCells->RowStart(row) : nullptr;
    // Without sun every factor is 0 and no cell is corrected.
    const bool keep = normalise && sunInStep;
    // The cells of the extent outside the catchment keep the nodata value.
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      if (zone[col] == missing) {
        if (withCorrected) corrected[col] = missing;
        continue;
      }
      if (normalise) factor[col] = h > 0 ? factor[col] / h : 0.0f;
      if (!withCorrected) continue;
      if (!correct || !sunInStep) {
        corrected[col] = air[col];
        continue;
      }
      if (keep) *term = ExposureOfFactor(factor[col], spread);
      corrected[col] = ExposedTemperature(air[col], *term, sunshineRow[col]);
      ++term;
    }
  });
}

void expokorrklasse::WriteOutputs(OutputCalls& calls, bool shadowStampTaken) const {
  calls.WriteStatisticGrids(OutputIndex(kFactorGrid));
  if (OutputIndex(kCorrectedTemperatureGrid) != 0) {
    calls.WriteStatisticGrids(OutputIndex(kCorrectedTemperatureGrid));
  }
  // The shading of each sub-interval went out already under its own stamp; this is the step's
  // own grid (the last sub-interval's shading) with the sums and statistics, once per step.
  calls.WriteStatisticGrids(OutputIndex(kShadowGrid), shadowStampTaken);
}

}  // namespace quellix

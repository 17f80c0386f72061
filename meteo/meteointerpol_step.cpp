// Per-step interpolation of a meteorological input: the date check, the progress line, the
// scenario values of the day, the parallel row loop and the zone statistics; and the evaluation
// at a single point for the precipitation correction.
#include <cmath>
#include <iostream>
#include <new>
#include <vector>

#include "framework/parallel.h"
#include "framework/text/text_format.h"
#include "meteo/anisotropy.h"
#include "meteo/meteointerpol.h"

namespace quellix {

namespace {

// The first station (from 1) of the file whose current value is valid, 0 when none is.
int FirstValidStation(const StationFile& file, float nodata) {
  for (int i = 1; i <= file.count(); ++i) {
    if (file.values()[i] >= -nodata) return i;
  }
  return 0;
}

}  // namespace

void meteointerpol::CheckStepDate(int hour, int day, int month, int year) const {
  const StepDate& record = currentDate;
  if (record.year == year && record.month == month && record.day == day && record.hour == hour) {
    return;
  }
  const std::string rule(77, '-');
  console() << rule << "\n"
            << "error in date columns of " << objectName_
            << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
            << day << "." << month << "." << year << " " << hour << ". h\n\nbut in "
            << objectName_ << ":\n"
            << record.day << "." << record.month << "." << record.year << " " << record.hour
            << ". h\n\n"
            << rule << "\n";
  throw 52;
}

// Printed every step with a report interval of 1, otherwise when (t % I) + hour is 0 for
// t = min_to_int_end in whole hours; an interval of 0 means no progress lines.
void meteointerpol::PrintProgressLine() const {
  const int interval = reportInterval;
  const int shift = static_cast<int>(minToIntEndHours);
  const bool report = interval == 1 || (interval != 0 && shift % interval + currentDate.hour == 0);
  if (!report) return;
  console() << Printf("%20s %d.%d.%d %d. h ", objectName_.c_str(), currentDate.day,
                      currentDate.month, currentDate.year, currentDate.hour)
            << (scenarioUse_ == 1 ? "using scenarios!" : "") << "\n";
}

void meteointerpol::UpdateScenarioDay() {
  if (scenarioUse_ != 1) return;
  if (scenarioMethod_ == 5 || scenarioMethod_ == 6) {
    if (NormalMonth(currentDate.month) != scalingMonth_) LoadScalingGrid(currentDate.month);
    return;
  }
  for (int row = 1; row <= scenarioRows_; ++row) {
    float* values = scenarioTable_[row];
    // Elements 3..14 are January..December.
    values[15] = ScenarioDayValue(values + 2, currentDate.day, currentDate.month, daysPerMonth);
  }
}

CellInputs meteointerpol::StepInputs() const {
  CellInputs in;
  in.method = method_;
  in.nodata = inputNodata_;
  in.idw = idw_;
  in.anisotropic = ratio_ < 1;
  in.idwFraction = idwFraction_;
  in.gridNodata = nodata;
  for (int k = 0; k < stations_.fileCount() && k < 2; ++k) {
    const StationFile& file = stations_.file(k);
    in.stations[k] = file.view();
    in.rotated[k] = StationView{file.count(), rotatedStationX_[k].data(),
                                rotatedStationY_[k].data(), file.values()};
  }
  if (stations_.fileCount() > 0 && TakesEqualValueShortcut(method_) &&
      stations_.file(0).allEqual()) {
    const StationFile& first = stations_.file(0);
    const int valid = FirstValidStation(first, inputNodata_);
    in.equalValues = true;
    in.equalValue =
        valid > 0 ? static_cast<float>(first.values()[valid]) : MissingValue(inputNodata_);
  }
  if (regressions_.regionCount() > 0) in.regression = regressions_.lines();
  in.blend = regionBlend_;
  if (cornerKeys_) {
    in.cells = catchmentCells_;
    in.cornerKeys = cornerKeys_->Keys();
    in.keyCorners = cornerKeys_->KeyCorners().data();
  }
  return in;
}

void meteointerpol::NoteValuesOutsideLimits() {
  if (stations_.fileCount() == 0) return;
  const StationFile& first = stations_.file(0);
  // The methods with a second file add its gradients times the altitude: a station's value is
  // then the sum at its own altitude.
  const StationFile* gradients =
      (method_ == kMethodBilinearResiduals || method_ == kMethodSplineResiduals) &&
              stations_.fileCount() > 1
          ? &stations_.file(1)
          : nullptr;
  ceiling_.SetDate(currentDate);
  for (int i = 1; i <= first.count(); ++i) {
    double value = first.values()[i];
    if (value < -inputNodata_) continue;
    if (gradients != nullptr) {
      const double gradient = gradients->values()[i];
      if (gradient < -inputNodata_) continue;
      value += gradient * first.altitudes()[i];
    }
    const float scaled = static_cast<float>(value) * scaling_;
    const double beyond = scaled < limits_.lowerLimit   ? limits_.lowerLimit - scaled
                          : scaled > limits_.upperLimit ? scaled - limits_.upperLimit
                                                        : -1;
    if (beyond >= 0) {
      if (!outsideLimits_.Note(i, currentDate, scaled, beyond)) continue;
      console() << "warning: station " << i << " of " << objectName_ << " gives " << scaled
                << " on " << DateText(currentDate) << ", outside its limits "
                << limits_.lowerLimit << " .. " << limits_.upperLimit
                << ": the cells beyond a limit take " << limits_.lowerReplacement << " or "
                << limits_.upperReplacement << "\n";
      continue;
    }
    // Let through by limits wide enough for another unit (per cent, kJ/m2).
    if (!(scaled > ceiling_.value())) continue;
    if (!aboveCeiling_.Note(i, currentDate, scaled, scaled - ceiling_.value())) continue;
    console() << "warning: station " << i << " of " << objectName_ << " gives " << scaled
              << " on " << DateText(currentDate) << ", above " << ceiling_.AtValue()
              << ": the cells take it as it is\n";
  }
}

// Without a value in station file 1 every method but the one mixed with the regression gives
// each cell the missing value (the second file of methods 6 and 8 cannot stand in for it).
void meteointerpol::NoteStepWithoutStationValue() {
  if (!IsStationMethod(method_) || method_ == kMethodIdwRegression) return;
  if (FirstValidStation(stations_.file(0), inputNodata_) > 0) return;
  if (stepsWithoutValue_.count++ == 0) stepsWithoutValue_.firstDate = currentDate;
}

void meteointerpol::Interpolate(int hour, int day, int month, int year) {
  if (!resultGrid_) return;
  CheckStepDate(hour, day, month, year);
  PrintProgressLine();
  NoteValuesOutsideLimits();
  NoteStepWithoutStationValue();
  UpdateScenarioDay();
  if (splines_) SplinePass();
  if (gridList_) ReadGridOfTheStep();

  if (statistics_) statistics_->BeginStep();
  if (statistics_) TakeZoneSums();
  const CellInputs inputs = StepInputs();
  PrepareCellStores(inputs);
  // Each row is interpolated and summed into its zone partials on the same thread, while its
  // cells are in the cache; the partials are added in row order afterwards. The lowest failing
  // row's code leaves the loop.
  try {
    ForEachCatchmentRow(*catchmentCells_, [&](int row) {
      InterpolateRow(row, inputs);
      SumZoneRow(row);
    });
  } catch (int code) {
    if (code == 1) MemoryError(1);
    throw;
  }
  if (nearestStale_) nearestStations_.Taken(inputs.stations[0], inputs.nodata);
  if (statistics_ && zoneSums_.partials.Laid()) {
    zoneSums_.partials.AddInRowOrder(
        [&](int zone, int, const ZoneSum& sums) { statistics_->AddSums(zone, sums); });
  }
  if (statistics_) {
    statistics_->EndStep(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
  }
}

void meteointerpol::SumZoneRow(int row) {
  RowZoneSums& sums = zoneSums_.partials;
  if (!sums.Laid()) return;
  sums.StartRow(row);
  sums.AddRow(row, 0, resultGrid_[row]);
}

CellPoint meteointerpol::CellAt(int row, int column) const {
  CellPoint cell;
  cell.row = row;
  cell.column = column;
  cell.x = coordX_[row][column];
  cell.y = coordY_[row][column];
  cell.xRotated = cellXRotated_[row][column];
  cell.yRotated = cellYRotated_[row][column];
  cell.z = elevation_ != nullptr ? elevation_[row][column] : 0.0;
  return cell;
}

float meteointerpol::InterpolateAtPoint(float x, float y, float z, double* scratch) {
  if (scenarioUse_ == 1 && scenarioRows_ >= 1) {
    for (int row = 1; row <= scenarioRows_; ++row) {
      float* values = scenarioTable_[row];
      values[15] = ScenarioDayValue(values + 2, currentDate.day, currentDate.month, daysPerMonth);
    }
  }
  const CellInputs in = StepInputs();
  CellPoint point;
  point.x = x;
  point.y = y;
  point.z = z;
  point.xRotated = x;
  point.yRotated = y;
  if (ratio_ < 1) {
    const RotatedPoint turned = RotateAboutCorner(x, y, xll, yll, slope_, true);
    point.xRotated = turned.x;
    point.yRotated = turned.y;
  }
  // A point off the grid takes the nearest border cell; compared before the cast, as the
  // offset of a far point leaves the int range.
  const auto up = std::trunc((y - yll) / cellsize);
  const auto across = std::trunc((x - xll) / cellsize);
  const int row = up >= nrows - 1 ? 1 : (up >= 0 ? nrows - static_cast<int>(up) : nrows);
  const int column = across >= ncols - 1 ? ncols : (across >= 0 ? static_cast<int>(across) + 1 : 1);
  point.row = row;
  point.column = column;

  const double cellAltitude = elevation_ != nullptr ? elevation_[row][column] : 0.0;
  const float value =
      PointValue(in, point, cellAltitude, coordX_[row][column], coordY_[row][column], scratch);
  if (value < -inputNodata_) return value;
  float adjusted = ScaleAndLimit(value, scaling_, limits_);
  if (scenarioUse_ == 1) {
    const float* const* monthGrid =
        (scenarioMethod_ == 5 || scenarioMethod_ == 6) ? scalingGrid_.rows() : nullptr;
    const float scenarioValue =
        ScenarioValue(monthGrid, scenarioTable_.rows(), scenarioRows_, row, column, x, y);
    adjusted = ApplyScenario(adjusted, scenarioValue, scenarioMethod_);
  }
  return adjusted;
}

}  // namespace quellix

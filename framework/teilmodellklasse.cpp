/*
 * Shared groundwork of the process modules: settings, switch, interval, sun geometry, tracers,
 * zone statistics and output grids. The constructor stores the run settings first, then reads the
 * switch and interval from the module's section, and later methods rest on those fields. Step
 * records the date that DaylightFraction combines with the interval and the shift to the step's
 * end. The sun methods pass the stored location or reference meridian on to the free functions.
 * Grids are entered in the grid table when set up and must be given back through FreeTracers or
 * ReleaseOutputs. Errors travel as thrown int codes, which InitTracers turns into its code
 * argument.
 */
#include "framework/teilmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "framework/parallel.h"
#include "framework/sun_geometry.h"
#include "framework/text/text_format.h"
#include "framework/tracer_record.h"

namespace quellix {

teilmodellklasse::teilmodellklasse(const ModuleArguments& a, const std::string& sectionName)
    : modelobject(*a.console, a.controlFileName) {
  // flowControl keeps its 0 on this path, so Step and WarnOnDataStep return at once for such an
  // object.
  if (a.zoneIndex == nullptr) return;

  reportInterval = a.reportInterval;
  minToIntEnd = a.minToIntEnd;
  outputListCount = a.outputListCount;
  outputListCodes = a.outputListCodes;
  // The count goes into element 0 of the caller's own list, since only the pointer is kept; the
  // statistics receive this same array.
  if (outputListCodes != nullptr && !outputListCodes->empty()) {
    (*outputListCodes)[0] = outputListCount;
  }
  gridTable = a.gridTable;
  if (gridTable != nullptr) zoneGrid = gridTable->ZoneGridEntry().grid_data;
  zoneIndex = a.zoneIndex;
  zoneRecords = a.zoneRecords;
  rowExtents = a.rowExtents;
  catchmentCells = a.catchmentCells;
  cellFacts = a.cellFacts;
  zoneCount = a.zoneCount;
  largestZoneCode = a.largestZoneCode;
  SetGeometry(a.ncols, a.nrows, a.xll, a.yll, a.cellsize, a.nodata);
  SetEndDate(a.date.year, a.date.month, a.date.day, a.date.hour);
  timeShift = a.timeShift;
  dataStepMinutes = a.dataStepMinutes;
  landuseTable = a.landuseTable;
  soilTable = a.soilTable;
  multilayerTable = a.multilayerTable;

  // The weight grid is optional, so it is looked up before RequireGrid asks for it. Without one,
  // CellWeight counts a cell as 1.
  if (gridTable != nullptr && FindGrid("RelCellArea") != 0) {
    weightGrid = (*gridTable)[RequireGrid("RelCellArea")].grid_data;
  }

  pi = kSunPi;
  degreesPerRadian = kDegreesPerRadian;
  std::copy(std::begin(kEquationOfTimeMinutes), std::end(kEquationOfTimeMinutes),
            std::begin(equationOfTimeTable));
  latitude = a.latitude;
  longitude = a.longitude;
  referenceMeridian = a.referenceMeridian;

  objectName_ = sectionName;
  console() << "initializing module " << objectName_ << "\n";

  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 28;
  }
  lineBuffer = "[" + objectName_ + "]";
  SeekSection(lineBuffer, true);
  // The section is read in sequence: the switch comes first, then the interval, and each format
  // must match the type of its variable.
  ReadValue(*controlFile, "%d", &flowControl, "flow control parameter for ");
  ReadValue(*controlFile, "%f", &timeInterval, "time interval for ");
  // The interval is taken as a whole number of minutes.
  if (!(std::fabs(timeInterval) < 2147483648.0f)) {
    console() << "the time interval " << timeInterval << " for " << objectName_
              << " is not a number of minutes\n";
    throw 17;
  }

  minToIntEndHours = minToIntEnd / 60;
  // Both sides are in hours, and the small margin lets equal values pass despite rounding: a shift
  // of 1440 minutes with an interval of 1440 is accepted, while 1440 with an interval of 60
  // compares 24 with 1 and is refused.
  if (minToIntEnd / 60 > timeInterval / 60 + 0.00001) {
    console()
        << "\n-------- error --------\n\nthe time step " << timeInterval
        << " minutes as given in the section for the module " << objectName_
        << " \nis shorter than the parameter min_to_int_end with " << minToIntEnd
        << " minutes\nfrom the [program_output]-section which gives the shift from \n"
           "the hour entry of meteo-data to the time step end\n"
           "this parameter (the 4-th in the section [program_output])\n"
           "should be set to 0 if the hour markes the end of the time step\n"
           "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
           "and it should set to the variable $time, if the hour marks the time step start\n"
           "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n"
           "\n-------- error --------\n";
    throw 63;
  }
  // An interval of 60 minutes gives 24 steps, one of 1440 gives 1.
  stepsPerDay = 1440 / timeInterval;

  if (flowControl == 0) CloseModuleControlFile();
}

void teilmodellklasse::CloseModuleControlFile() {
  if (!controlFile) {
    console() << "error closing " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();
}

// Reports once per arming. With the flag at 1 the values are printed and the flag becomes 2; the
// next call finds 2, sets it to 0 and prints nothing, and later calls stay silent until the flag
// is set to 1 again.
void teilmodellklasse::ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                 double a4, double a5) {
  if (fpeReportFlag != 1) {
    fpeReportFlag = 0;
    return;
  }
  console() << "fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
            << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4
            << " a5: " << a5 << " \n";
  fpeReportFlag = 2;
}

double teilmodellklasse::Declination(int day, int month) const {
  return quellix::Declination(day, month);
}

double teilmodellklasse::EquationOfTime(int day, int month) const {
  return quellix::EquationOfTime(day, month);
}

double teilmodellklasse::SunElevation(int day, int month, double latitudeDegrees,
                                      double longitudeDegrees, double time) const {
  return quellix::SunElevation(day, month, latitudeDegrees, longitudeDegrees, referenceMeridian,
                               time);
}

void teilmodellklasse::SunPosition(int day, int month, double latitudeDegrees,
                                   double longitudeDegrees, double time, double& azimuth,
                                   double& elevation) const {
  const SunDirection sun = quellix::SunPosition(day, month, latitudeDegrees, longitudeDegrees,
                                                referenceMeridian, time);
  azimuth = sun.azimuth;
  elevation = sun.elevation;
}

double teilmodellklasse::IncidenceCosine(double azimuth1, double angle1, double azimuth2,
                                         double angle2) const {
  return quellix::IncidenceCosine(azimuth1, angle1, azimuth2, angle2);
}

// Only the two times are handed on, not the kind of day, so a caller sees -1 for polar day and
// polar night alike.
void teilmodellklasse::SunriseSunset(int day, int month, double latitudeDegrees,
                                     double longitudeDegrees, double& sunriseHours,
                                     double& sunsetHours) const {
  const SunTimes times =
      quellix::SunriseSunset(day, month, latitudeDegrees, longitudeDegrees, referenceMeridian);
  sunriseHours = times.sunrise;
  sunsetHours = times.sunset;
}

// Works on currentDate, so Step must have stored the date of the step first. With hour 0, a shift
// of 24 hours and an interval of 1440 minutes, the step ends at hour 24 and covers the whole day.
// The results stay in the fields until the next call.
void teilmodellklasse::DaylightFraction() {
  const DaylightShares shares = quellix::DaylightFraction(
      currentDate.day, currentDate.month, currentDate.hour, latitude, longitude,
      referenceMeridian, timeInterval, minToIntEndHours);
  sunrise = shares.sunrise;
  sunset = shares.sunset;
  hoursBeforeSunrise = shares.hoursBeforeSunrise;
  hoursAfterSunset = shares.hoursAfterSunset;
  nightShare = shares.nightShare;
  daylightShare = shares.daylightShare;
  nightFlag = shares.nightFlag;
}

// No exception leaves this method: an int thrown during the set-up becomes code, anything else
// becomes 103. Tracers set up before a failure stay in tracerStates, where FreeTracers finds them.
void teilmodellklasse::InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                                   std::vector<statisticsentry>* registry, int registrySize) {
  code = 0;
  try {
    tracerCount = count;
    if (count <= 0) return;
    tracerRecords = records;
    // Tracers are numbered from 1, as in the records, so a count of 2 needs three entries and
    // entry 0 keeps its defaults.
    tracerStates.resize(static_cast<std::size_t>(count) + 1);
    for (int i = 1; i <= count; ++i) SetUpTracer(i, registry, registrySize);
  } catch (int thrown) {
    code = thrown;
  } catch (...) {
    code = 103;
  }
}

void teilmodellklasse::SetUpTracer(int i, std::vector<statisticsentry>* registry,
                                   int registrySize) {
  const tracerrecord& tracer = (*tracerRecords)[static_cast<std::size_t>(i)];
  tracerstate& state = tracerStates[static_cast<std::size_t>(i)];
  if (tracer.radioactive != 0) {
    // The constant is 1 / ln 2, which turns the half-life in days into a mean lifetime. A daily
    // step with a half-life of 1 gives exp(-0.693) = 0.5, and a half-life of 10 gives about 0.933.
    // A tracer that is not radioactive keeps the default 0, so the factor has a meaning only when
    // the radioactive flag is set.
    state.decayFactor = std::exp(-(timeInterval / 60.0 / 24.0) / (tracer.half_time * 1.442695041111));
  }
  state.zoneSums.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
  if (zoneRecords != nullptr) {
    // The loop stops at the shorter of the two tables; zones without a record keep their zeroed
    // entry.
    for (int k = 0; k <= zoneCount && k < static_cast<int>(zoneRecords->size()); ++k) {
      state.zoneSums[k].zonenwert = (*zoneRecords)[k].zonenwert;
      state.zoneSums[k].rel = (*zoneRecords)[k].rel;
    }
  }
  const char* name = tracer.name.c_str();
  const char* module = objectName_.c_str();
  // The precisions cut the parts to 3, 5 and 3 characters: name "tritium", module "unsatzonmodel"
  // and extension "stat" give "triunsat.sta" behind the path.
  state.statisticsFileName =
      Printf("%s%.3s%.5s.%.3s", tracer.path.c_str(), name, module, tracer.statext.c_str());
  int statisticsCode = 0;
  state.statistics = std::make_unique<zonalstatistic>(
      statisticsCode, console(), weightGrid, nrows, ncols, state.zoneSums.data(), zoneCount,
      tracer.statcode, 99, state.statisticsFileName, outputListCount,
      outputListCodes != nullptr ? outputListCodes->data() : nullptr);
  // The constructor reports failure through its first argument, so the code is checked before the
  // object is used for the header.
  if (statisticsCode != 0) throw statisticsCode;
  if (registry != nullptr) {
    state.statistics->WriteHeader(Printf("tracer concentration for tracer %d (%s) ", i, name),
                                  objectName_, registry->data(), registrySize);
  }

  const std::string storageName = Printf("concstor_tracer_%d_%s", i, name);
  // Setting 1 continues from stored concentrations. Otherwise a new grid is made and
  // storageFileName stays empty, which is then also the name both grids are registered with.
  if (firstModuleSetting == 1) {
    state.storageFileName =
        Printf("%s%.3s%.5s.%.3s", tracer.path.c_str(), name, module, tracer.gridext.c_str());
    ReadGridFile(state.storageFileName, state.storageGrid, 1, true, true);
  } else {
    state.storageGrid = matrix(1, nrows, 1, ncols);
    FillOutsideZones(state.storageGrid);
  }
  const int storageIndex = FirstFreeEntry(*gridTable, console());
  RegisterGrid(storageIndex, state.storageFileName, state.storageGrid.rows(), nullptr, 1,
               storageName, tracer.gridcode);
  // The index is stored only after the registration has returned, because FreeTracers releases the
  // entry of any index above 0.
  state.storageGridIndex = storageIndex;

  state.fluxGrid = matrix(1, nrows, 1, ncols);
  FillOutsideZones(state.fluxGrid);
  RegisterGrid(storageIndex + 1, state.storageFileName, state.fluxGrid.rows(), nullptr, 1,
               Printf("concflux_tracer_%d_%s", i, name), 0);
  state.fluxGridIndex = storageIndex + 1;
}

// The statistic is built on the storage of records, so the caller must keep that vector alive and
// unresized while the statistic is in use. Unlike the tracer tables, these records also receive
// the weight sums. The max keeps the size at one entry or more even for a negative zone count.
std::unique_ptr<zonalstatistic> teilmodellklasse::CreateZoneStatistic(
    std::vector<zonerecord>& records, int statisticsCode, int decimals,
    const std::string& fileName, const std::string& title, const std::string& module,
    std::vector<statisticsentry>* registry, int registrySize) {
  records = Allocate<zonerecord>(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, 1);
  if (zoneRecords != nullptr) {
    for (int k = 0; k <= zoneCount && k < static_cast<int>(zoneRecords->size()); ++k) {
      records[k].zonenwert = (*zoneRecords)[k].zonenwert;
      records[k].rel = (*zoneRecords)[k].rel;
      records[k].RelCellSum = (*zoneRecords)[k].RelCellSum;
    }
  }
  int code = 0;
  auto statistic = std::make_unique<zonalstatistic>(
      code, console(), weightGrid, nrows, ncols, records.data(), zoneCount, statisticsCode,
      decimals, fileName, outputListCount,
      outputListCodes != nullptr && !outputListCodes->empty() ? outputListCodes->data() : nullptr);
  if (code != 0) throw code;
  // Without a registry the size is passed as 0, whatever registrySize says, so that pointer and
  // size agree.
  statistic->WriteHeader(title, module, registry != nullptr ? registry->data() : nullptr,
                         registry != nullptr ? registrySize : 0);
  return statistic;
}

void teilmodellklasse::WarnOnDataStep() {
  if (flowControl == 0 || dataStepMinutes <= 0 || dataStepWarned) return;
  // An interval of 30 minutes with data steps of 60 gives no warning, whereas an interval of 60
  // with data steps of 1440 goes on to the comparison and is reported.
  if (timeInterval < 60 && dataStepMinutes <= 60) return;
  if (std::fabs(timeInterval - static_cast<float>(dataStepMinutes)) < 0.001f) return;
  console() << "warning: the time interval of [" << objectName_ << "] is " << timeInterval
            << " minutes, but the meteorological data come in steps of " << dataStepMinutes
            << " minutes: the module takes one record a step and computes the step as one of "
            << timeInterval << " minutes\n";
  dataStepWarned = true;
}

void teilmodellklasse::RegisterOutput(OutputGrid& grid, int index, const std::string& name) {
  RegisterGrid(index, grid.fileName, grid.values.rows(), nullptr, 1, name, grid.writeCode);
  grid.index = index;
}

// An entry is released only while it still points to this grid's rows, so one that has since been
// given to another grid is left alone. The release must come before FreeMatrix, since the check
// needs the row pointer and the table would otherwise refer to freed memory.
void teilmodellklasse::ReleaseOutputs(std::span<OutputGrid> grids) {
  for (OutputGrid& grid : grids) {
    // After a failed construction an entry may be one the module never filled.
    if (gridTable != nullptr && grid.index >= 1 && grid.index < GridTable::kFull && grid.values &&
        (*gridTable)[grid.index].grid_data == grid.values.rows()) {
      ReleaseGrid(grid.index);
    }
    FreeMatrix(grid.values);
    grid = OutputGrid{};
  }
}

// The layout receives -1 for a cell that belongs to no zone, which is different from the 0 that
// ZoneOf returns for a code the zone index lacks.
void teilmodellklasse::BuildZoneLayout(RowZoneLayout& layout) const {
  layout.Build(1, nrows, ncols, [&](int row, int column) {
    const rowextent extent = RowExtent(row);
    if (column < extent.first || column > extent.last) return -1;
    if (zoneGrid[row][column] == nodata) return -1;
    return ZoneOf(row, column);
  });
}

void teilmodellklasse::FillOutsideZones(Matrix<float>& grid) {
  if (zoneGrid == nullptr) return;
  // The first write of a fresh grid's rows, on the threads that later work them.
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  for (int row = 1; row <= nrows; ++row) {
    for (int column = 1; column <= ncols; ++column) {
      // Only cells outside the domain are written; those inside keep their content. Each pass
      // touches one row of grid, so the threads never write the same cell.
      if (zoneGrid[row][column] == nodata) grid[row][column] = nodata;
    }
  }
}

void teilmodellklasse::FreeTracers() {
  for (tracerstate& state : tracerStates) {
    // The statistic is finished and destroyed before zoneSums is cleared, because it was built on
    // that vector's storage.
    if (state.statistics) state.statistics->Finish();
    state.statistics.reset();
    FreeMatrix(state.storageGrid);
    FreeMatrix(state.fluxGrid);
    if (state.storageGridIndex > 0) ReleaseGrid(state.storageGridIndex);
    if (state.fluxGridIndex > 0) ReleaseGrid(state.fluxGridIndex);
    state.zoneSums.clear();
    state.statisticsFileName.clear();
    state.storageFileName.clear();
  }
  // With the list empty, a second call has nothing left to do.
  tracerStates.clear();
}

// Values 10 and 20 with weights 1 and 3 give 70 / 4 = 17.5. Weights that add up to 0 give 0
// instead of a division by zero.
double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb) const {
  const double weights = wa + wb;
  if (weights == 0) return 0;
  return (a * wa + b * wb) / weights;
}

// Computes a * b / (b - c): 2, 5 and 1 give 10 / 4 = 2.5. Equal b and c give 0, as the divisor
// would vanish.
double teilmodellklasse::ScaledRatio(double a, double b, double c) const {
  if (b == c) return 0;
  return a * b / (b - c);
}

void teilmodellklasse::Step(int hour, int day, int month, int year) {
  if (flowControl == 0) return;
  // When the module is off, the return above leaves the previous date in place.
  currentDate = StepDate{hour, day, month, year};
  PrintProgressLine(objectName_, hour, day, month, year);
}

void teilmodellklasse::PrintProgressLine(const std::string& label, int hour, int day, int month,
                                         int year) {
  // An interval of 0 (allowed by the control file) means no progress lines.
  const bool report =
      reportInterval == 1 ||
      (reportInterval != 0 && (hour + static_cast<int>(minToIntEndHours)) % reportInterval == 0);
  if (report) {
    console() << Printf("%20s %d.%d.%d %d. h (time of meteo data)\n", label.c_str(), day, month,
                        year, hour);
  }
}

}  // namespace quellix

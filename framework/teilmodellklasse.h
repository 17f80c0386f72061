// Base of the six process modules: the module switch and time interval read from the module's
// section, the progress line of a step, the sun geometry of the module's location and the
// tracer set-up.
#pragma once

#include <iosfwd>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/cell_facts.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/module_outputs.h"
#include "framework/parallel.h"
#include "framework/run_settings.h"
#include "framework/statistics/shared_types.h"
#include "framework/statistics/zonalstatistic.h"
#include "framework/statistics/zone_sums.h"

namespace quellix {

struct tracerrecord;

// What a process module keeps per tracer.
struct tracerstate {
  double decayFactor = 0;              // per step, radioactive tracers
  std::vector<zonerecord> zoneSums;    // zones 0..zone count: codes, fractions, sums
  std::string statisticsFileName;
  std::string storageFileName;         // start concentrations, read when the first setting is 1
  Matrix<float> storageGrid;           // "concstor_tracer_<i>_<name>"
  Matrix<float> fluxGrid;              // "concflux_tracer_<i>_<name>"
  int storageGridIndex = 0;            // grid-table entries, 0 while not registered
  int fluxGridIndex = 0;
  std::unique_ptr<zonalstatistic> statistics;  // concentrations per zone
};

class teilmodellklasse : public modelobject {
 public:
  // Keeps the run settings and reads the switch and the time interval from the section
  // [sectionName] of the preprocessed control file; the file stays open, after the interval line,
  // when the module is on. Without a zone index nothing is kept or read. Throws 28 (file not
  // opened), 17 (section or value missing), 63 (min_to_int_end longer than the interval) and 11
  // (file not closed).
  teilmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  virtual int IsActive() const { return flowControl; }
  virtual int GetTimeStep() const { return static_cast<int>(timeInterval); }  // minutes
  // A module that is on works every step as one of its own interval, whatever the data's step
  // (minutes; 0 when unknown): a warning names both when they differ, once. The data's dates
  // tell whole hours only, so an interval below an hour is not compared with a step of one. The
  // application calls it after the module's set-up; a set-up that fails over a grid its interval
  // calls for calls it before its error.
  void WarnOnDataStep();
  virtual void ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                         double a4, double a5);

  // Sun geometry at the module's reference meridian (angles in degrees unless stated).
  virtual double Declination(int day, int month) const;
  virtual double EquationOfTime(int day, int month) const;  // hours
  virtual double SunElevation(int day, int month, double latitude, double longitude,
                              double time) const;
  // Azimuth from north through east and elevation, radians.
  virtual void SunPosition(int day, int month, double latitude, double longitude, double time,
                           double& azimuth, double& elevation) const;
  virtual double IncidenceCosine(double azimuth1, double angle1, double azimuth2,
                                 double angle2) const;
  // Hours; -1 and -1 when the sun neither rises nor sets.
  virtual void SunriseSunset(int day, int month, double latitude, double longitude,
                             double& sunriseHours, double& sunsetHours) const;
  // Daylight and night of the current step into the result fields below.
  virtual void DaylightFraction();

  virtual void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                           std::vector<statisticsentry>* registry, int registrySize);

  virtual double Multiply(double a, double b) const { return a * b; }
  virtual double WeightedMean(double a, double b, double wa, double wb) const;
  virtual double ScaledRatio(double a, double b, double c) const;

  virtual void FreeTracers();

  // Stores the date and prints the progress line (nothing when the module is off).
  virtual void Step(int hour, int day, int month, int year);

 protected:
  // One tracer's decay factor, zone table, statistics and concentration grids.
  void SetUpTracer(int i, std::vector<statisticsentry>* registry, int registrySize);
  // Zone index 1..n of a cell from the zone grid's code, 0 for a code the zone index lacks.
  int ZoneOf(int row, int column) const {
    const int code = static_cast<int>(zoneGrid[row][column]);
    if (zoneIndex == nullptr || code < 0 || code >= static_cast<int>(zoneIndex->size())) return 0;
    return (*zoneIndex)[static_cast<std::size_t>(code)];
  }
  // The weight a zone statistic gives a cell: 1 without a weight grid and where it holds -9999
  // or less.
  float CellWeight(int row, int column) const {
    if (weightGrid == nullptr) return 1;
    const float weight = weightGrid[row][column];
    return weight > -9999 ? weight : 1;
  }
  // rowWork(row) for the rows 1..nrows of the catchment, in parallel under the row rule of
  // framework/parallel.h: rowWork writes only the cells of its row. An int code thrown by a row
  // (1 for a failed allocation) leaves the loop after it, that of the lowest failing row.
  template <typename RowWork>
  void ForEachCatchmentRow(RowWork&& rowWork) const {
    ForEachRow(nrows, ncols, rowWork);
  }
  // The same with a scratch of each thread's own (framework/catchment_cells.h).
  template <typename MakeScratch, typename RowWork>
  void ForEachCatchmentRow(MakeScratch&& makeScratch, RowWork&& rowWork) const {
    ForEachRow(nrows, ncols, makeScratch, rowWork);
  }
  // The zone sums' layout of the module's zone statistics: each cell of the row extents whose
  // zone grid holds a value adds to the zone ZoneOf gives it.
  void BuildZoneLayout(RowZoneLayout& layout) const;
  // Cells outside the zone grid's domain take nodata.
  void FillOutsideZones(Matrix<float>& grid);
  // A zone statistic of the module's zones on records, which it fills with the zone records of
  // the zone grid (code, area share, weight sum; count and sum 0); its header names title and
  // module in the registry. Throws 1 (memory error) when records cannot be allocated, and the
  // statistic's own code when it cannot be built.
  std::unique_ptr<zonalstatistic> CreateZoneStatistic(std::vector<zonerecord>& records,
                                                      int statisticsCode, int decimals,
                                                      const std::string& fileName,
                                                      const std::string& title,
                                                      const std::string& module,
                                                      std::vector<statisticsentry>* registry,
                                                      int registrySize);
  // Registers grid at entry index under name, with its file name and write code.
  void RegisterOutput(OutputGrid& grid, int index, const std::string& name);
  // Releases the entries that still hold the grids, frees the grids and their file names.
  void ReleaseOutputs(std::span<OutputGrid> grids);
  // Closes the control file; "error closing " and 11 when no file is open.
  void CloseModuleControlFile();
  // The progress line of a step under label, at the report interval.
  void PrintProgressLine(const std::string& label, int hour, int day, int month, int year);

  int tracerCount = 0;
  std::vector<tracerrecord>* tracerRecords = nullptr;
  std::vector<tracerstate> tracerStates;
  int flowControl = 0;  // 0 = module off
  int firstModuleSetting = 0;
  int secondModuleSetting = 0;
  int fpeReportFlag = 0;  // 1 arms ReportFpe
  float timeInterval = 0;  // minutes
  float stepsPerDay = 0;
  int dataStepMinutes = 0;  // of the meteorological data, 0 when unknown
  bool dataStepWarned = false;
  double latitude = 0;  // degrees
  double longitude = 0;
  double referenceMeridian = 0;
  // Results of DaylightFraction for the current step.
  float daylightShare = 0;
  float nightShare = 0;
  float hoursBeforeSunrise = 0;
  float hoursAfterSunset = 0;
  int nightFlag = 0;
  double sunrise = 0;  // hours, 0..24
  double sunset = 0;
  double pi = 0;
  double degreesPerRadian = 0;
  double equationOfTimeTable[14] = {};  // minutes, first day of each month
  float** zoneGrid = nullptr;           // grid-table entry 1
  // The numbering every per-cell array the module keeps is indexed by, and the cells' facts.
  const CatchmentCells* catchmentCells = nullptr;
  CellFacts* cellFacts = nullptr;
  float timeShift = 0;                  // hours
};

}  // namespace quellix

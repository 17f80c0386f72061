// Station data files of the meteorological inputs: the header with the station altitudes and
// coordinates, the search for the start date and the records, taken one per step from blocks.
//
// Layout of a file (tokens separated by blanks or tabs; n stations, a additional columns):
//   line 1      free text
//   line 2      4 + a headings, then the altitude of every station (n = the run of numbers)
//   lines 3, 4  the same headings, then x and y of every station
//   line 5      free text (station names, as a rule)
//   line 6 on   year month day hour, a skipped columns, then the n values of one record
// Values outside [-N, N] (N = the input's nodata value) are kept as the missing value -N - 1.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "meteo/interpolation_kernels.h"

namespace quellix {

// Records of one block: floor(262143 / (4n + 20)) of them, at least one (a record counts
// 4n + 20 bytes).
int StationBlockCapacity(int stationCount);

// Station values of one kind that a run met: how many, the first one's station and date, and
// the value that lay farthest out.
struct StationValueTally {
  long long count = 0;
  int firstStation = 0;
  StepDate firstDate;
  double extreme = 0;
  double extremeDistance = -1;

  // True for the first value noted. distance: how far the value lies out (the extreme is the
  // value of the largest).
  bool Note(int station, const StepDate& date, double value, double distance = 0);
};

// One station data file of an input. The file is open only while its header, its start record or
// a block of records is read; between blocks it is reopened at the saved position.
class StationFile : public memory_handling {
 public:
  // inputName is the input's name (messages, memory error); nodata its nodata value N.
  StationFile(std::ostream& console, std::string inputName, std::string path, int additionalColumns,
              float nodata);

  // Lines 1 to 4: station count, altitudes and coordinates. Codes 49 (cannot open, a short or
  // unreadable coordinate line, no station), 50 (cannot close), 1 (memory).
  void ReadStationDescription();
  // The record of the start date and its values; sets up the record block so that the first
  // NextStationRecord refills it. Codes 49, 50, 51 (the date is not in the file).
  void SeekStationStart(const StepDate& start);
  // Refills the block from the saved position. Code 49 (cannot open, a short record line or a
  // value that is not a number: "error reading <path> line <k>"), 50.
  void ReadStationBlock();
  // Takes the next record, or sets endOfData: when this file's record has reached endKey (that
  // record was the last one used), at a record dated year, month and day 0, or after the last
  // record of the file. Takes nothing when endOfData is already set.
  void NextStationRecord(int endKey, bool& endOfData);
  // The current record is the last one the file gives: the next NextStationRecord ends the data
  // (the record has reached endKey, or a record dated year, month and day 0 or the end of the
  // file follows it). Known without reading: the start search and every block look at the line
  // after their last record.
  bool IsLastRecord(int endKey) const;
  // The dates of the records after the current one that the run will take, as
  // NextStationRecord takes them: up to the one that reaches endKey, an end mark, the end of the
  // file, or a line that is no whole record (where the run ends with its error); at most limit
  // of them, appended to dates. Reads the file from the saved position; changes and prints
  // nothing.
  void DatesAfter(int endKey, std::size_t limit, std::vector<StepDate>& dates) const;

  const std::string& path() const { return path_; }
  int additionalColumns() const { return additionalColumns_; }
  int count() const { return count_; }
  // Arrays 1..count (element 0 unused).
  const double* altitudes() const { return altitude_.data(); }
  const double* x() const { return x_.data(); }
  const double* y() const { return y_.data(); }
  // Values of the current record; the precipitation correction changes them in place.
  double* values() { return values_.data(); }
  const double* values() const { return values_.data(); }
  // Date of the current record (after a record dated year, month and day 0: that date).
  const StepDate& date() const { return date_; }
  // Minutes from the start record to the record after it, 0 when there is none or the two
  // share their hour (steps shorter than an hour).
  int startStepMinutes() const { return startStepMinutes_; }
  // Every valid value of the current record is the same, or none is valid.
  bool allEqual() const { return allEqual_; }
  // After the values were changed in place (the precipitation correction).
  void SetAllEqual(bool equal) { allEqual_ = equal; }
  int blockCapacity() const { return capacity_; }
  // Values taken that equal plus or minus the nodata value: valid values, though station data
  // often mark a gap so. The first is reported when it is taken.
  const StationValueTally& signedNodataValues() const { return signedNodata_; }
  // The count of those values over the run, when there were any.
  void ReportSignedNodataValues();
  // Coordinates as read and the current values, for the kernels.
  StationView view() const { return StationView{count_, x_.data(), y_.data(), values_.data()}; }

 private:
  [[noreturn]] void LineError(long line);
  [[noreturn]] void OpenError(const char* prefix);
  float Missing() const { return -nodata_ - 1.0f; }
  void NoteSignedNodata(int station, double value);
  // What follows the records read so far: a record, the end mark, or nothing.
  enum class Following { kRecord, kEndMark, kNothing };
  // Date (year, month, day, hour) and values of a record line; false when the line is no whole
  // record.
  bool ParseRecord(const std::string& line, int* date, float* values) const;
  Following WhatLineHolds(const std::string& line);

  std::string path_;
  int additionalColumns_ = 0;
  float nodata_ = 0;
  int count_ = 0;
  std::vector<double> altitude_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> values_;
  StepDate date_;
  bool allEqual_ = false;
  StationValueTally signedNodata_;
  int startStepMinutes_ = 0;

  // Where the records not yet buffered begin: byte offset and the number of the line before it.
  long long savedPosition_ = 0;
  long savedLine_ = 0;
  bool fileEnded_ = false;

  // Block: dates as year, month, day, hour per record; n values per record.
  int capacity_ = 1;
  int recordsInBlock_ = 0;
  int nextRecord_ = 2;  // 1-based; beyond recordsInBlock_ means the block is used up
  std::vector<int> blockDates_;
  std::vector<float> blockValues_;
  Following following_ = Following::kNothing;
  std::vector<float> recordValues_;  // the values of the line looked at
};

// The station files of one input (two for the methods that combine two station sets).
class StationFileSet {
 public:
  struct FileLine {
    std::string path;
    int additionalColumns = 0;
  };

  // Header and start record of every file in order; the second file must hold the same
  // stations at the same places (code 73), and the codes of StationFile.
  void Open(std::ostream& console, const std::string& inputName, const std::vector<FileLine>& files,
            float nodata, const StepDate& start);

  // One step: the next record of every file. current takes the date of the first file's record;
  // the other files must have the same date (code 73) unless the data of the input ended in this
  // step, so that files ending in different steps end the input normally.
  void NextStep(std::ostream& console, StepDate& current, int endKey, bool& endOfData);
  // The current record is the last of some file: the next NextStep ends the input's data.
  bool IsLastRecord(int endKey) const;

  int fileCount() const { return static_cast<int>(files_.size()); }
  StationFile& file(int k) { return files_[k]; }
  const StationFile& file(int k) const { return files_[k]; }

 private:
  std::vector<StationFile> files_;
};

// The regression part of an input's step (altitude regression alone, or mixed with IDW): for
// every region k = 1..R (its file regressionFiles[k - 1]), nextRegressionRecord(k) takes the
// region's next record and moves current to its date. With IDW every region must have the station file's date, alone every region the date
// of the region before it; otherwise code 52 with the date message. Once the data of the input
// have ended, dates are not compared.
void NextRegressionStep(std::ostream& console, const std::string& inputName, bool mixedWithIdw,
                        const std::string& stationPath,
                        const std::vector<std::string>& regressionFiles, StepDate& current,
                        const bool& endOfData, const std::function<void(int)>& nextRegressionRecord);

}  // namespace quellix

// Regression files of the altitude-regression methods: one file per regression region, one record
// per time step with the three altitude ranges and the trend plane of the region (the parameters
// of RegressionLine).
//
// Text form: the first line begins with 'j', 'r', any byte, 'm', 'o' (a heading such as
// "jr mo dy hh ..."); every further line holds year, month, day, hour and the eleven numbers
// a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy; anything after them is ignored.
// Binary form (any other start): records of 60 bytes from byte 0, little-endian: year, month,
// day, hour as int32, then the eleven parameters as IEEE 754 float32 in the same order.
// In both forms a year of 999 or less gets 1900 added; a record dated year, month and day 0 ends
// the data during the run.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "meteo/interpolation_kernels.h"

namespace quellix {

class GivenFileStream;

inline constexpr int kRegressionBlockCapacity = 4095;  // records per block
inline constexpr int kRegressionRecordBytes = 60;      // binary form

// The first bytes of a file (count of them) mark the text form.
bool IsTextRegressionFile(const char* firstBytes, std::size_t count);

// One regression file. It is open only while its start record or a block of records is read;
// between blocks it is reopened at the saved position.
class RegressionFile : public memory_handling {
 public:
  // inputName is the input's name (messages, memory error).
  RegressionFile(std::ostream& console, std::string inputName, std::string path);

  // Recognises the form and takes the record of the start date; the parameters are then that
  // record's. Codes 49 (cannot open, a text record with fewer than 4 + 11 numbers), 50, 51 (the
  // date is not in the file), 1 (memory).
  void SeekRegressionStart(const StepDate& start);
  // Refills the block from the saved position. Codes 49, 50.
  void ReadRegressionBlock();
  // The next record: current takes its date and, when it is not the end mark, the parameters
  // its values, and the result is true. judgesEnd: this file's record decides the end date
  // (altitude regression alone, first region): when current has reached endKey the data end
  // before anything is taken. After the last record of the file, or at a record dated year,
  // month and day 0, the data end and current holds that zero date. Nothing is taken once
  // endOfData is set.
  bool NextRegressionRecord(bool judgesEnd, int endKey, StepDate& current, bool& endOfData);
  // The current record is the last one the file gives: the next NextRegressionRecord with the
  // same judgesEnd and endKey ends the data. Known without reading: the start search and every
  // block look at the record after their last one.
  bool IsLastRecord(bool judgesEnd, int endKey, const StepDate& current) const;
  // The dates of the records after the current one that the run will take, as
  // NextRegressionRecord with judgesEnd and endKey takes them: up to an end mark, the end of the
  // file, a text line that is no whole record (where the run ends with its error), or when this
  // file judges the end the one that reaches endKey; at most limit of them, appended to dates.
  // Reads the file from the saved position; changes and prints nothing.
  void DatesAfter(bool judgesEnd, int endKey, std::size_t limit,
                  std::vector<StepDate>& dates) const;

  const std::string& path() const { return path_; }
  bool textForm() const { return textForm_; }
  // Date of the record taken last (the start date after the search, the zero date at the end).
  const StepDate& date() const { return date_; }
  const RegressionLine& parameters() const { return parameters_; }
  // Records of the current block (the block of the start search holds none).
  int recordsInBlock() const { return recordsInBlock_; }

 private:
  struct Record {
    int year = 0, month = 0, day = 0, hour = 0;
    RegressionLine line;
  };

  [[noreturn]] void LineError(long line);
  void CloseOrFail(GivenFileStream& file);
  // The date of the step a record gives (years up to 999 a century later); false for the end
  // mark (year, month and day 0), whose date date then holds.
  static bool RecordDate(const Record& record, StepDate& date);
  // What follows the records read so far: a record, the end mark, or nothing.
  enum class Following { kRecord, kEndMark, kNothing };

  // One record of the text form from a line that is not empty (code 49), or false when the
  // line is no whole record.
  Record ParseTextRecord(const std::string& line, long lineNumber);
  static bool ParseTextRecord(const std::string& line, Record& record);
  Following LookAtNextRecord(GivenFileStream& file) const;

  std::string path_;
  bool textForm_ = false;
  StepDate date_;
  RegressionLine parameters_;

  long long savedPosition_ = 0;
  long savedLine_ = 0;  // text form: number of the line before the saved position
  bool fileEnded_ = false;
  Following following_ = Following::kNothing;

  int recordsInBlock_ = 0;
  int nextRecord_ = 1;  // 1-based; beyond recordsInBlock_ means the block is used up
  std::vector<Record> block_;
};

// The regression files of one input, region k = 1..R in the file k - 1, with the current
// parameters of every region in the layout the regression kernel takes.
class RegressionFileSet {
 public:
  // Start search of every file in order (the codes of RegressionFile).
  void Open(std::ostream& console, const std::string& inputName,
            const std::vector<std::string>& paths, const StepDate& start);

  // One step: the next record of every region, the dates checked as NextRegressionStep does
  // (code 52). mixedWithIdw: regression mixed with IDW, where the station file has taken its
  // record already and decides the end; alone, region 1 decides it.
  void NextStep(std::ostream& console, const std::string& inputName, bool mixedWithIdw,
                const std::string& stationPath, StepDate& current, int endKey, bool& endOfData);
  // The current record is the last of some region: the next NextStep ends the input's data.
  bool IsLastRecord(bool mixedWithIdw, const StepDate& current, int endKey) const;

  int regionCount() const { return static_cast<int>(files_.size()); }
  RegressionFile& file(int region) { return files_[region - 1]; }
  const RegressionFile& file(int region) const { return files_[region - 1]; }
  const std::vector<std::string>& paths() const { return paths_; }
  // Regions 1..R (element 0 unused) for RegressionValue; the precipitation refit changes the
  // lines in place until the next step replaces them.
  const RegressionLine* lines() const { return lines_.data(); }
  RegressionLine& line(int region) { return lines_[region]; }

 private:
  std::vector<RegressionFile> files_;
  std::vector<std::string> paths_;
  std::vector<RegressionLine> lines_;
};

}  // namespace quellix

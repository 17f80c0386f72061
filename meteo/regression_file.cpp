/*
 * Steps through the dated altitude regressions of precipitation or another input, one file per
 * region, in text or binary form. SeekRegressionStart must come first: it finds the start date,
 * keeps that record's parameters and remembers the position behind it. NextRegressionRecord then
 * hands out records from a block in memory and has ReadRegressionBlock refill it, with the file
 * reopened at the saved position and closed again each time. After each refill one record is
 * looked at ahead, so that IsLastRecord can answer without reading. RegressionFileSet keeps the
 * files of all regions in step and holds their current lines.
 */
#include "meteo/regression_file.h"

#include <cstdint>
#include <fstream>
#include <ostream>

#include "framework/grids/grid_format.h"
#include "framework/text/record_line.h"
#include "framework/run_files/given_files.h"
#include "meteo/station_file.h"

namespace quellix {

namespace {

bool SameDate(const StepDate& a, const StepDate& b) {
  return a.day == b.day && a.hour == b.hour && a.month == b.month && a.year == b.year;
}

// 95 becomes 1995 and 102 becomes 2002, while 2004 stays. A year of 0 would become 1900, so the
// end mark 0.0.0 has to be tested on the year as read.
int AddCentury(int year) { return year <= 999 ? year + 1900 : year; }

// The order of v is the column order of both file forms. Ranges 1 and 2 bring an upper altitude
// each; range 3 has none.
void SetParameters(RegressionLine& line, const float* v) {
  line.a1 = v[0];
  line.b1 = v[1];
  line.h1 = v[2];
  line.a2 = v[3];
  line.b2 = v[4];
  line.h2 = v[5];
  line.a3 = v[6];
  line.b3 = v[7];
  line.trendConstant = v[8];
  line.trendX = v[9];
  line.trendY = v[10];
}

// Shifting bytes together gives the same result on any host byte order. The casts come first
// because a byte of 128 or more shifted by 24 would overflow a signed int.
std::int32_t Int32LittleEndian(const unsigned char* bytes) {
  const std::uint32_t word =
      static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return static_cast<std::int32_t>(word);
}

// One binary record; false when fewer than 60 bytes are left.
template <typename Record>
bool ReadBinaryRecord(GivenFileStream& file, Record& record) {
  // Four integers of 4 bytes (year, month, day, hour) and eleven floats make 16 + 44 = 60 bytes.
  unsigned char bytes[kRegressionRecordBytes];
  file.read(reinterpret_cast<char*>(bytes), kRegressionRecordBytes);
  if (file.gcount() != kRegressionRecordBytes) return false;
  record.year = Int32LittleEndian(bytes);
  record.month = Int32LittleEndian(bytes + 4);
  record.day = Int32LittleEndian(bytes + 8);
  record.hour = Int32LittleEndian(bytes + 12);
  float values[11];
  DecodeFloatsLittleEndian(bytes + 16, 11, values);
  SetParameters(record.line, values);
  return true;
}

}  // namespace

// The third character is left open, so any separator between "jr" and "mo" is accepted. A file
// shorter than five bytes counts as binary.
bool IsTextRegressionFile(const char* firstBytes, std::size_t count) {
  return count >= 5 && firstBytes[0] == 'j' && firstBytes[1] == 'r' && firstBytes[3] == 'm' &&
         firstBytes[4] == 'o';
}

RegressionFile::RegressionFile(std::ostream& console, std::string inputName, std::string path)
    : memory_handling(console), path_(std::move(path)) {
  objectName_ = std::move(inputName);
}

// Does not return: the throw ends the read, which ParseTextRecord with a line number relies on.
void RegressionFile::LineError(long line) {
  console() << "\nerror reading " << path_ << " line " << line << "\n";
  throw 49;
}

void RegressionFile::CloseOrFail(GivenFileStream& file) {
  // Reading up to the end leaves failure bits set; without clearing them the test below would
  // report a close error after an ordinary end of file.
  file.clear();
  file.close();
  if (file.fail()) {
    console() << "error closing " << path_ << "\n";
    throw 50;
  }
}

// On false the record may hold some date fields already, but its line is untouched, since the
// parameters are set only once all eleven numbers are read.
bool RegressionFile::ParseTextRecord(const std::string& line, Record& record) {
  RecordLine fields(line);
  if (!fields.Integer(record.year) || !fields.Integer(record.month) ||
      !fields.Integer(record.day) || !fields.Integer(record.hour)) {
    return false;
  }
  float values[11];
  for (float& value : values) {
    if (!fields.Number(value)) return false;
  }
  SetParameters(record.line, values);
  return true;
}

RegressionFile::Record RegressionFile::ParseTextRecord(const std::string& line, long lineNumber) {
  Record record;
  if (!ParseTextRecord(line, record)) LineError(lineNumber);
  return record;
}

// The record after the ones read, looked at without taking it; the file is left after it. A
// text line that is no whole record still counts as one: the block that reads it reports it, in
// the step it is reached.
RegressionFile::Following RegressionFile::LookAtNextRecord(GivenFileStream& file) const {
  Record record;
  if (textForm_) {
    std::string line;
    for (;;) {
      if (!std::getline(file, line)) return Following::kNothing;
      if (!RecordLine::IsEmpty(line)) break;
    }
    if (!ParseTextRecord(line, record)) return Following::kRecord;
  } else if (!ReadBinaryRecord(file, record)) {
    return Following::kNothing;
  }
  const bool endMark = record.year == 0 && record.month == 0 && record.day == 0;
  return endMark ? Following::kEndMark : Following::kRecord;
}

// Tells whether the record taken last is the final one: by the end date if this file judges it,
// else by the next record in the block, else by what the look-ahead found behind the block.
bool RegressionFile::IsLastRecord(bool judgesEnd, int endKey, const StepDate& current) const {
  if (judgesEnd && current.key() >= endKey) return true;
  if (nextRecord_ <= recordsInBlock_) {
    const Record& record = block_[nextRecord_ - 1];
    return record.year == 0 && record.month == 0 && record.day == 0;
  }
  return following_ != Following::kRecord;
}

void RegressionFile::SeekRegressionStart(const StepDate& start) {
  console() << "looking for starting date " << start.day << "." << start.month << "." << start.year
            << " for " << objectName_ << " in " << path_ << "\n";
  textForm_ = false;
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) {
    console() << "\nerror opening file " << path_;
    throw 49;
  }

  char first[5] = {};
  file.read(first, 5);
  const std::size_t firstCount = static_cast<std::size_t>(file.gcount());
  long lineNumber = 1;
  if (IsTextRegressionFile(first, firstCount)) {
    textForm_ = true;
    // The five bytes already read may include a line break, which has to count for the line
    // numbers in error messages.
    for (std::size_t i = 0; i < firstCount; ++i) lineNumber += first[i] == '\n' ? 1 : 0;
    std::string rest;
    std::getline(file, rest);
  } else {
    // A file shorter than five bytes has set the failure bit, and the seek would do nothing
    // without the clear.
    file.clear();
    file.seekg(0);
  }

  StepDate date{0, 0, 0, 0};
  bool ended = file.eof();
  while (!SameDate(date, start) && !ended) {
    Record record;
    if (textForm_) {
      std::string line;
      if (!std::getline(file, line)) {
        ended = true;
        break;
      }
      ++lineNumber;
      // A last line without a line break sets the end flag although it holds a record, so it is
      // still parsed below.
      ended = file.eof();
      if (RecordLine::IsEmpty(line)) continue;
      record = ParseTextRecord(line, lineNumber);
    } else if (!ReadBinaryRecord(file, record)) {
      ended = true;
      break;
    }
    date = StepDate{record.hour, record.day, record.month, AddCentury(record.year)};
    // Overwritten by every record passed, so that the start date's parameters remain when the loop
    // stops.
    parameters_ = record.line;
    // A sign of progress: one dot per month, also for hourly data.
    if ((date.hour == 0 || date.hour > 23) && date.day == 1) console() << ".";
  }
  console() << "\n";
  // Tests the date and not the end flag, because the start date may be on the file's last line.
  if (!SameDate(date, start)) {
    console() << "\nEOF reached: " << path_ << ", date " << start.day << "." << start.month << "."
              << start.year << ", " << start.hour << ". h not found!\n";
    throw 51;
  }
  date_ = date;

  fileEnded_ = ended;
  // Taken before the look-ahead, which moves the file on by a record that the first block must
  // still read.
  if (!fileEnded_) savedPosition_ = static_cast<long long>(file.tellg());
  savedLine_ = lineNumber;
  following_ = fileEnded_ ? Following::kNothing : LookAtNextRecord(file);
  CloseOrFail(file);

  block_ = Allocate<Record>(kRegressionBlockCapacity, 1);
  // An empty block with nextRecord_ at 1 makes the first NextRegressionRecord read from the file.
  recordsInBlock_ = 0;
  nextRecord_ = 1;
}

void RegressionFile::ReadRegressionBlock() {
  recordsInBlock_ = 0;
  nextRecord_ = 1;
  // After the last record nothing is left to read: the data end at the next record.
  if (fileEnded_) return;

  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) {
    if (textForm_) {
      console() << "\nerror opening file " << path_ << "\n";
    } else {
      console() << "error opening regression file " << path_ << " in binary mode\n";
    }
    throw 49;
  }
  file.seekg(static_cast<std::streamoff>(savedPosition_));

  long lineNumber = savedLine_;
  int records = 0;
  while (records < kRegressionBlockCapacity) {
    if (textForm_) {
      std::string line;
      if (!std::getline(file, line)) {
        fileEnded_ = true;
        break;
      }
      ++lineNumber;
      const bool lastLine = file.eof();
      // Empty lines raise the line number but take no place in the block.
      if (!RecordLine::IsEmpty(line)) block_[records++] = ParseTextRecord(line, lineNumber);
      if (lastLine) {
        fileEnded_ = true;
        break;
      }
    } else {
      // A short read leaves records as it was, so the partly used slot is not counted.
      if (!ReadBinaryRecord(file, block_[records])) {
        fileEnded_ = true;
        break;
      }
      ++records;
    }
  }
  following_ = Following::kNothing;
  if (!fileEnded_) {
    savedPosition_ = static_cast<long long>(file.tellg());
    savedLine_ = lineNumber;
    // Position and line number are saved first: the record seen here is read again as the first of
    // the next block.
    following_ = LookAtNextRecord(file);
  }
  CloseOrFail(file);
  recordsInBlock_ = records;
}

// Moves to the next record and reports its date through current. When the data end, parameters_
// keep the values of the last record taken.
bool RegressionFile::NextRegressionRecord(bool judgesEnd, int endKey, StepDate& current,
                                          bool& endOfData) {
  // current still holds the previous step's date here, so the record that reaches endKey is itself
  // delivered and only the call after it stops.
  if (judgesEnd && current.key() >= endKey) {
    endOfData = true;
    return false;
  }
  if (endOfData) return false;
  if (nextRecord_ > recordsInBlock_) ReadRegressionBlock();
  // Still nothing after a refill means that the file is used up.
  if (nextRecord_ > recordsInBlock_) {
    // The end of the file reads as a record dated 0.0.0, hour 0.
    current = StepDate{0, 0, 0, 0};
    date_ = current;
    endOfData = true;
    return false;
  }
  const Record& record = block_[nextRecord_ - 1];
  const bool taken = RecordDate(record, current);
  date_ = current;
  // The end mark is not stepped over: nextRecord_ stays on it, and IsLastRecord keeps seeing it.
  if (!taken) {
    endOfData = true;
    return false;
  }
  parameters_ = record.line;
  ++nextRecord_;
  return true;
}

// Sets date even when it returns false; the end mark then leaves 0.0.0 with the record's hour.
bool RegressionFile::RecordDate(const Record& record, StepDate& date) {
  date = StepDate{record.hour, record.day, record.month, record.year};
  if (record.year == 0 && record.month == 0 && record.day == 0) return false;
  date.year = AddCentury(date.year);
  return true;
}

// Lists coming dates without taking any record: block, saved position and date_ stay as they are,
// so the run goes on unaffected.
void RegressionFile::DatesAfter(bool judgesEnd, int endKey, std::size_t limit,
                                std::vector<StepDate>& dates) const {
  StepDate last = date_;
  // As NextRegressionRecord takes the next record: none once the one taken last reached endKey,
  // when this file judges the end.
  auto take = [&](const Record& record) {
    StepDate date;
    if (dates.size() >= limit || (judgesEnd && last.key() >= endKey) ||
        !RecordDate(record, date)) {
      return false;
    }
    dates.push_back(date);
    // Moves the end test along with the list: the date that reaches endKey is still listed, the
    // one after it is not.
    last = date;
    return true;
  };
  for (int r = nextRecord_; r <= recordsInBlock_; ++r) {
    if (!take(block_[r - 1])) return;
  }
  // The saved position lies right behind the block, so reading on from there neither skips nor
  // repeats a record.
  if (fileEnded_ || dates.size() >= limit || (judgesEnd && last.key() >= endKey)) return;
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) return;
  file.seekg(static_cast<std::streamoff>(savedPosition_));
  for (;;) {
    Record record;
    if (textForm_) {
      std::string line;
      if (!std::getline(file, line)) return;
      const bool lastLine = file.eof();
      // A faulty line merely ends the list here; ReadRegressionBlock raises the error when it gets
      // to that line.
      if (!RecordLine::IsEmpty(line) && (!ParseTextRecord(line, record) || !take(record))) return;
      if (lastLine) return;
    } else if (!ReadBinaryRecord(file, record) || !take(record)) {
      return;
    }
  }
}

void RegressionFileSet::Open(std::ostream& console, const std::string& inputName,
                             const std::vector<std::string>& paths, const StepDate& start) {
  files_.clear();
  // With room for every file reserved, emplace_back does not move files that are already set up.
  files_.reserve(paths.size());
  paths_ = paths;
  // One element more than there are files: regions count from 1, so file k belongs to line k + 1.
  lines_.assign(paths.size() + 1, RegressionLine{});
  for (std::size_t k = 0; k < paths.size(); ++k) {
    files_.emplace_back(console, inputName, paths[k]);
    files_.back().SeekRegressionStart(start);
    lines_[k + 1] = files_.back().parameters();
  }
}

bool RegressionFileSet::IsLastRecord(bool mixedWithIdw, const StepDate& current,
                                     int endKey) const {
  for (std::size_t k = 0; k < files_.size(); ++k) {
    // Only the first file may judge by the end date, and only without IDW mixing; a single file at
    // its last record ends the whole set.
    if (files_[k].IsLastRecord(!mixedWithIdw && k == 0, endKey, current)) return true;
  }
  return false;
}

void RegressionFileSet::NextStep(std::ostream& console, const std::string& inputName,
                                 bool mixedWithIdw, const std::string& stationPath,
                                 StepDate& current, int endKey, bool& endOfData) {
  NextRegressionStep(
      console, inputName, mixedWithIdw, stationPath, paths_, current, endOfData, [&](int region) {
        RegressionFile& file = files_[region - 1];
        // current and endOfData are shared by all regions, so once one region has met its end the
        // later ones take no record. A region without a new record keeps its previous line.
        if (file.NextRegressionRecord(!mixedWithIdw && region == 1, endKey, current, endOfData)) {
          lines_[region] = file.parameters();
        }
      });
}

}  // namespace quellix

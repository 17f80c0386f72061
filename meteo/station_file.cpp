/*
 * Turns text files of station measurements into one record of values per model step. A StationFile
 * first reads the header, which fixes the station count and sizes the arrays, then searches for
 * the start record, and afterwards hands out records from a block that is refilled from a saved
 * byte position. The three calls must come in that order, each using what the previous one stored.
 * StationFileSet keeps the files of one input in step and compares their dates, and
 * NextRegressionStep does the same for regression records supplied by a callback.
 */
#include "meteo/station_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "framework/run_files/given_files.h"

namespace quellix {

namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsEmptyLine(const std::string& line) {
  for (char c : line) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// Reads the fields of one line the way scanf reads them, but never past the line's end.
class LineScanner {
 public:
  explicit LineScanner(const std::string& line) : line_(line) {}

  // Requires a digit, alone or after one sign, before calling strtol, so a false result leaves
  // value untouched. Reading stops at the first character that is no digit: 12.5 gives 12 and
  // leaves .5 for the next field.
  bool Integer(int& value) {
    SkipSpace();
    const char* begin = line_.c_str() + position_;
    const bool digitFirst = std::isdigit(static_cast<unsigned char>(begin[0])) != 0;
    const bool signedDigit = (begin[0] == '+' || begin[0] == '-') &&
                             std::isdigit(static_cast<unsigned char>(begin[1])) != 0;
    if (!digitFirst && !signedDigit) return false;
    char* end = nullptr;
    errno = 0;
    const long read = std::strtol(begin, &end, 10);
    value = read < INT_MIN ? INT_MIN : (read > INT_MAX ? INT_MAX : static_cast<int>(read));
    position_ += static_cast<std::size_t>(end - begin);
    return true;
  }

  bool Word() {
    SkipSpace();
    if (position_ >= line_.size()) return false;
    while (position_ < line_.size() && !IsSpace(line_[position_])) ++position_;
    return true;
  }

  // The type of value picks the conversion, so a float is rounded once from the text and not twice
  // by way of double. A field that starts with no number gives false, but has already set value to
  // 0.
  template <typename Real>
  bool Number(Real& value) {
    SkipSpace();
    if (position_ >= line_.size()) return false;
    const char* begin = line_.c_str() + position_;
    char* end = nullptr;
    if constexpr (sizeof(Real) == sizeof(float)) {
      value = std::strtof(begin, &end);
    } else {
      value = std::strtod(begin, &end);
    }
    if (end == begin) return false;
    position_ += static_cast<std::size_t>(end - begin);
    return true;
  }

 private:
  void SkipSpace() {
    while (position_ < line_.size() && IsSpace(line_[position_])) ++position_;
  }

  const std::string& line_;
  std::size_t position_ = 0;
};

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Stations of line 2: after the leading columns, the run of tokens that begin with a number.
// Each leading column is dropped as the text up to the first blank or tab with the blanks and
// tabs after it, so a line that begins with a blank starts counting one column early.
int CountStations(const std::string& line, int leadingColumns) {
  // With 4 leading columns, the line YYYY MM DD HH 120 340 S3 gives 2: four tokens are dropped,
  // 120 and 340 convert, and S3 ends the run.
  std::size_t position = 0;
  auto dropToken = [&] {
    while (position < line.size() && !IsBlankOrTab(line[position])) ++position;
    while (position < line.size() && IsBlankOrTab(line[position])) ++position;
  };
  for (int k = 0; k < leadingColumns; ++k) dropToken();
  int count = 0;
  for (;;) {
    const char* begin = line.c_str() + position;
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin) break;
    ++count;
    dropToken();
  }
  return count;
}

// The next line that is not empty, read without taking its record; false at the end of the file.
bool NextRecordLine(std::istream& file, std::string& line) {
  while (std::getline(file, line)) {
    if (!IsEmptyLine(line)) return true;
  }
  return false;
}

// Minutes from start to the record of line, 0 when its date cannot be read or either lies off
// the calendar.
int MinutesToRecord(const std::string& line, const StepDate& start) {
  LineScanner scanner(line);
  StepDate next;
  if (!scanner.Integer(next.year) || !scanner.Integer(next.month) || !scanner.Integer(next.day) ||
      !scanner.Integer(next.hour)) {
    return 0;
  }
  if (next.year <= 99) next.year += 1900;
  if (!IsCalendarDate(start) || !IsCalendarDate(next)) return 0;
  const long long hours = HoursSinceEpoch(next) - HoursSinceEpoch(start);
  return hours > 0 && hours < INT_MAX / 60 ? static_cast<int>(hours * 60) : 0;
}

// A record dated year, month and day 0 ends the data, whatever its hour.
bool IsEndMark(const int* date) { return date[0] == 0 && date[1] == 0 && date[2] == 0; }

// The date a record's fields (year, month, day, hour) give the step; false for the end mark,
// whose date date then holds. A year 0 is 1900, and so are the years 1 to 99 a century later.
bool RecordDate(const int* fields, StepDate& date) {
  // StepDate lists hour, day, month, year, the reverse of the column order in the file. For
  // example 95 7 1 12 becomes 1 July 1995, hour 12, and 0 7 1 12 the same day of 1900, while 0 0 0
  // 12 returns false.
  date = StepDate{fields[3], fields[2], fields[1], fields[0]};
  if (date.year == 0) {
    if (IsEndMark(fields)) return false;
    date.year = 1900;
  } else if (date.year >= 1 && date.year <= 99) {
    date.year += 1900;
  }
  return true;
}

}  // namespace

// extremeDistance starts at -1, so even a first value with distance 0 becomes the extreme. On a
// tie the earlier value stays, since the comparison is strict.
bool StationValueTally::Note(int station, const StepDate& date, double value, double distance) {
  ++count;
  const bool first = count == 1;
  if (first) {
    firstStation = station;
    firstDate = date;
  }
  if (distance > extremeDistance) {
    extreme = value;
    extremeDistance = distance;
  }
  return first;
}

// For 100 stations a record counts 420 bytes and the block holds 624 records. Above 65530 stations
// the division gives 0, and the lower limit of one record keeps the reading going.
int StationBlockCapacity(int stationCount) {
  const int capacity = 262143 / (4 * stationCount + 20);
  return capacity < 1 ? 1 : capacity;
}

StationFile::StationFile(std::ostream& console, std::string inputName, std::string path,
                         int additionalColumns, float nodata)
    : memory_handling(console),
      path_(std::move(path)),
      // Held below where the count of leading columns would leave the int range.
      additionalColumns_(std::min(additionalColumns, 1 << 24)),
      nodata_(nodata) {
  objectName_ = std::move(inputName);
  // Every field of the date before the first record is -N - 1, held to the int range (the
  // nodata value of an input may be any float).
  const double missing = std::trunc(-static_cast<double>(nodata)) - 1.0;
  // For nodata 9999 the fields become -10000. The negated comparison also catches NaN, whose
  // conversion to int would be undefined.
  const int noDate = !(missing > INT_MIN) ? INT_MIN
                                          : (missing < INT_MAX ? static_cast<int>(missing) : INT_MAX);
  date_ = StepDate{noDate, noDate, noDate, noDate};
}

// With a nodata value of 0 the only valid value is 0, and it is no gap mark.
void StationFile::NoteSignedNodata(int station, double value) {
  // Compared as floats: the start record is read at double precision.
  const float single = static_cast<float>(value);
  if (nodata_ == 0 || (single != nodata_ && single != -nodata_)) return;
  if (!signedNodata_.Note(station, date_, value)) return;
  console() << "warning: station " << station << " of " << path_ << " gives " << value << " on "
            << DateText(date_) << ", plus or minus the nodata value " << nodata_ << " of "
            << objectName_ << ": it is taken as a value, not as a gap (a gap is a value beyond "
            << "the nodata value, e.g. -99999)\n";
}

void StationFile::ReportSignedNodataValues() {
  if (signedNodata_.count == 0) return;
  const bool one = signedNodata_.count == 1;
  console() << "warning: " << signedNodata_.count << (one ? " value of " : " values of ")
            << path_ << (one ? " equals" : " equal") << " plus or minus the nodata value "
            << nodata_ << " of " << objectName_
            << ", the first at station " << signedNodata_.firstStation << " on "
            << DateText(signedNodata_.firstDate)
            << (one ? ": it was taken as a value, not as a gap\n"
                    : ": they were taken as values, not as gaps\n");
}

void StationFile::LineError(long line) {
  console() << "\nerror reading " << path_ << " line " << line << "\n";
  throw 49;
}

void StationFile::OpenError(const char* prefix) {
  console() << prefix << path_ << "\n";
  throw 49;
}

void StationFile::ReadStationDescription() {
  console() << "reading station description for " << objectName_ << " from " << path_ << " ...";
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) OpenError("\nerror opening ");

  std::string header[4];
  long linesRead = 0;
  for (auto& line : header) {
    if (!std::getline(file, line)) break;
    ++linesRead;
  }
  if (linesRead < 2) LineError(linesRead + 1);

  const int leading = 4 + additionalColumns_;
  const int count = CountStations(header[1], leading);
  if (count < 1) {
    console() << "\nerror reading " << path_ << " line 2: no station found after the " << leading
              << " leading columns\n";
    throw 49;
  }
  count_ = count;
  altitude_ = Allocate<double>(count_ + 1, 1);
  x_ = Allocate<double>(count_ + 1, 1);
  y_ = Allocate<double>(count_ + 1, 1);
  values_ = Allocate<double>(count_ + 1, 1);
  for (auto& v : values_) v = Missing();
  console() << " (" << count_ << ") Stationen \n";

  std::vector<double>* targets[3] = {&altitude_, &x_, &y_};
  for (int k = 0; k < 3; ++k) {
    const long lineNumber = k + 2;
    if (linesRead < lineNumber) LineError(lineNumber);
    const std::vector<std::string> words = SplitWords(header[k + 1]);
    // The leading columns may hold any text, so values are picked by position: with one additional
    // column, leading is 5 and station 1 is words[5]. This check keeps that index inside the list;
    // surplus words are ignored.
    if (static_cast<int>(words.size()) < leading + count_) LineError(lineNumber);
    for (int i = 1; i <= count_; ++i) {
      const char* begin = words[leading + i - 1].c_str();
      char* end = nullptr;
      const double value = std::strtod(begin, &end);
      if (end == begin) LineError(lineNumber);
      (*targets[k])[i] = value;
    }
  }

  file.close();
  if (file.fail()) {
    console() << "error closing " << path_ << "\n";
    throw 50;
  }
}

void StationFile::SeekStationStart(const StepDate& start) {
  console() << "looking for starting date " << start.day << "." << start.month << "."
            << start.year << " for " << objectName_ << " in " << path_ << "\n";
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) OpenError("\nerror opening file ");

  std::string line;
  long lineNumber = 0;
  while (lineNumber < 5 && std::getline(file, line)) ++lineNumber;
  for (int i = 1; i <= count_; ++i) values_[i] = Missing();

  bool found = false;
  bool lastLine = lineNumber < 5 || file.eof();
  while (!found && !lastLine && std::getline(file, line)) {
    ++lineNumber;
    lastLine = file.eof();
    if (IsEmptyLine(line)) continue;
    LineScanner scanner(line);
    StepDate date;
    if (!scanner.Integer(date.year) || !scanner.Integer(date.month) ||
        !scanner.Integer(date.day) || !scanner.Integer(date.hour)) {
      LineError(lineNumber);
    }
    if (date.year <= 99) date.year += 1900;
    for (int k = 0; k < additionalColumns_; ++k) {
      if (!scanner.Word()) LineError(lineNumber);
    }
    if ((date.hour == 0 || date.hour > 23) && date.day == 1) console() << ".";
    if (date.year != start.year || date.month != start.month || date.day != start.day ||
        date.hour != start.hour) {
      continue;
    }
    // Values are parsed only in the matching record. In the records before it only the date and
    // the presence of the additional columns are checked, so a bad value there raises nothing.
    for (int i = 1; i <= count_; ++i) {
      double value = 0;
      if (!scanner.Number(value)) LineError(lineNumber);
      // The start record is read at double precision; NaN counts as outside the range.
      values_[i] = (value >= -nodata_ && value <= nodata_) ? value : Missing();
    }
    // Set before the loop below, because NoteSignedNodata stores and prints date_.
    date_ = date;
    for (int i = 1; i <= count_; ++i) NoteSignedNodata(i, values_[i]);
    found = true;
  }
  if (!found) {
    console() << "\nfile " << path_ << " dosnt contain date " << start.day << "." << start.month
              << "." << start.year << ", hour " << start.hour << "(feof)!\n";
    throw 51;
  }
  allEqual_ = false;
  console() << "\n";

  fileEnded_ = lastLine;
  // The position has to be saved before the look ahead, which moves the stream on. At eof tellg
  // would give -1, hence the test.
  if (!fileEnded_) savedPosition_ = static_cast<long long>(file.tellg());
  savedLine_ = lineNumber;
  recordValues_ = Allocate<float>(static_cast<std::size_t>(count_), 1);
  following_ = Following::kNothing;
  if (!fileEnded_ && NextRecordLine(file, line)) {
    startStepMinutes_ = MinutesToRecord(line, date_);
    following_ = WhatLineHolds(line);
  }
  file.clear();  // the look ahead may have run into the end
  file.close();
  if (file.fail()) {
    console() << "error closing " << path_ << "\n";
    throw 50;
  }

  capacity_ = StationBlockCapacity(count_);
  blockDates_ = Allocate<int>(static_cast<std::size_t>(capacity_) * 4, 1);
  blockValues_ = Allocate<float>(static_cast<std::size_t>(capacity_) * count_, 1);
  recordsInBlock_ = 0;
  nextRecord_ = 1;
}

// Reopens the file at the saved position and parses up to capacity_ records straight into the
// block. The counters are reset before the early return, so once the file has ended
// NextStationRecord finds an empty block and ends the data.
void StationFile::ReadStationBlock() {
  recordsInBlock_ = 0;
  nextRecord_ = 1;
  // After the last record nothing is left to read: the data end at the next record.
  if (fileEnded_) return;

  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) OpenError("\nerror opening file ");
  file.seekg(static_cast<std::streamoff>(savedPosition_));

  std::string line;
  long lineNumber = savedLine_;
  int records = 0;
  while (records < capacity_) {
    if (!std::getline(file, line)) {
      fileEnded_ = true;
      break;
    }
    ++lineNumber;
    // Taken right after getline, while eof still tells about this line. The line is parsed first
    // and the file marked as ended only afterwards, so a last record without a newline is kept.
    const bool lastLine = file.eof();
    if (!IsEmptyLine(line)) {
      if (!ParseRecord(line, &blockDates_[static_cast<std::size_t>(records) * 4],
                       &blockValues_[static_cast<std::size_t>(records) * count_])) {
        LineError(lineNumber);
      }
      ++records;
    }
    if (lastLine) {
      fileEnded_ = true;
      break;
    }
  }
  following_ = Following::kNothing;
  if (!fileEnded_) {
    // Saved ahead of the look ahead, so the next block reads the line looked at once more.
    savedPosition_ = static_cast<long long>(file.tellg());
    savedLine_ = lineNumber;
    if (NextRecordLine(file, line)) following_ = WhatLineHolds(line);
  }
  // Without this, the failbit of a getline that met the end of the file would be taken below for a
  // failed close.
  file.clear();
  file.close();
  if (file.fail()) {
    console() << "error closing " << path_ << "\n";
    throw 50;
  }
  recordsInBlock_ = records;
}

bool StationFile::ParseRecord(const std::string& line, int* date, float* values) const {
  LineScanner scanner(line);
  if (!scanner.Integer(date[0]) || !scanner.Integer(date[1]) || !scanner.Integer(date[2]) ||
      !scanner.Integer(date[3])) {
    return false;
  }
  for (int k = 0; k < additionalColumns_; ++k) {
    if (!scanner.Word()) return false;
  }
  for (int i = 0; i < count_; ++i) {
    float value = 0;
    if (!scanner.Number(value)) return false;
    // With nodata 9999, the value -9999 is kept, while -99999 becomes -10000. NaN fails both
    // comparisons and becomes missing too.
    values[i] = (value >= -nodata_ && value <= nodata_) ? value : Missing();
  }
  return true;
}

// A line that is no whole record still counts as one: the block that reads it reports it, in
// the step it is reached.
StationFile::Following StationFile::WhatLineHolds(const std::string& line) {
  // An end mark must carry its station values as well: a line with nothing but 0 0 0 0 is no whole
  // record and counts as kRecord.
  int date[4] = {};
  if (!ParseRecord(line, date, recordValues_.data())) return Following::kRecord;
  return IsEndMark(date) ? Following::kEndMark : Following::kRecord;
}

// Asks the same questions as NextStationRecord in the same order: key reached, then the next
// buffered record, then what the look ahead found after the block. The two must be changed
// together.
bool StationFile::IsLastRecord(int endKey) const {
  if (date_.key() >= endKey) return true;
  if (nextRecord_ <= recordsInBlock_) {
    return IsEndMark(&blockDates_[static_cast<std::size_t>(nextRecord_ - 1) * 4]);
  }
  return following_ != Following::kRecord;
}

// Checks the key of the current record, refills a used-up block, then copies date and values out
// of it. At an end mark nextRecord_ stays where it is, so another call ends the data again.
void StationFile::NextStationRecord(int endKey, bool& endOfData) {
  if (date_.key() >= endKey) {
    endOfData = true;
    return;
  }
  if (nextRecord_ > recordsInBlock_) ReadStationBlock();
  // The flag may have been set by an earlier file of the same step. It is tested after the refill,
  // so a read error in this file's new block is still raised.
  if (endOfData) return;
  if (nextRecord_ > recordsInBlock_) {
    // The end of the file reads as a record dated 0.0.0, hour 0.
    date_ = StepDate{0, 0, 0, 0};
    endOfData = true;
    return;
  }
  if (!RecordDate(&blockDates_[static_cast<std::size_t>(nextRecord_ - 1) * 4], date_)) {
    endOfData = true;
    return;
  }

  const float* values = &blockValues_[static_cast<std::size_t>(nextRecord_ - 1) * count_];
  bool anyValid = false;
  float smallest = 0;
  float largest = 0;
  for (int i = 1; i <= count_; ++i) {
    const float value = values[i - 1];
    values_[i] = value;
    NoteSignedNodata(i, value);
    // Missing values are -N - 1 and fail this test, so gaps do not count: with nodata 9999, the
    // values 3, -10000, 3 are all equal, and 3, 4 are not.
    if (value >= -nodata_) {
      if (!anyValid || value < smallest) smallest = value;
      if (!anyValid || value > largest) largest = value;
      anyValid = true;
    }
  }
  allEqual_ = !anyValid || smallest == largest;
  ++nextRecord_;
}

// Goes through the rest of the block first and then the file, through a stream of its own, so that
// the members stay as they are. The limit is compared with the whole size of dates, so entries
// already in it count as well.
void StationFile::DatesAfter(int endKey, std::size_t limit, std::vector<StepDate>& dates) const {
  // Plays the part of date_ in the look ahead: the record that reaches endKey is still added, and
  // the one after it is refused.
  StepDate last = date_;
  // As NextStationRecord takes the next record: none once the one taken last reached endKey.
  auto take = [&](const int* fields) {
    StepDate date;
    if (dates.size() >= limit || last.key() >= endKey || !RecordDate(fields, date)) return false;
    dates.push_back(date);
    last = date;
    return true;
  };
  for (int r = nextRecord_; r <= recordsInBlock_; ++r) {
    if (!take(&blockDates_[static_cast<std::size_t>(r - 1) * 4])) return;
  }
  if (fileEnded_ || dates.size() >= limit || last.key() >= endKey) return;
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) return;
  file.seekg(static_cast<std::streamoff>(savedPosition_));
  std::vector<float> values(static_cast<std::size_t>(count_) + 1);
  std::string line;
  while (std::getline(file, line)) {
    const bool lastLine = file.eof();
    int fields[4] = {};
    if (!IsEmptyLine(line) && (!ParseRecord(line, fields, values.data()) || !take(fields))) {
      return;
    }
    if (lastLine) return;
  }
}

// Reads each header, compares it with the first file's, and only then searches for the start date,
// so differing stations are reported as code 73 before a missing date can raise code 51 for that
// file.
void StationFileSet::Open(std::ostream& console, const std::string& inputName,
                          const std::vector<FileLine>& files, float nodata, const StepDate& start) {
  files_.clear();
  files_.reserve(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    files_.emplace_back(console, inputName, files[k].path, files[k].additionalColumns, nodata);
    StationFile& file = files_.back();
    file.ReadStationDescription();
    if (k > 0) {
      const StationFile& first = files_.front();
      if (file.count() != first.count()) {
        console << "\n\n------- Error 73 in Interpolation input data ---------\n"
                << "meteorological station files " << file.path() << " \nand " << first.path()
                << " contain a different number of stations \n(" << file.count() << " and "
                << first.count() << ", resp.)\n"
                << "these data has to be identical in both files for interpolation method 6\n"
                << "------- Program terminated due to input data error ---------\n\n";
        throw 73;
      }
      for (int j = 1; j <= file.count(); ++j) {
        if (file.altitudes()[j] == first.altitudes()[j] && file.x()[j] == first.x()[j] &&
            file.y()[j] == first.y()[j]) {
          continue;
        }
        console << "\n\n------- Error 73 in Interpolation input data ---------\n"
                << "Altitude and/or coordinates of station " << j
                << " are different in\nmeteorological station files " << file.path()
                << "\nH: " << file.altitudes()[j] << ",\tX: " << file.x()[j]
                << "\tY: " << file.y()[j] << "\nand\n"
                << first.path() << "\nH: " << first.altitudes()[j] << ",\tX: " << first.x()[j]
                << "\tY: " << first.y()[j] << "\n"
                << "These data has to be identical in both files for interpolation method 6\n"
                << "------- Program terminated due to input data error ---------\n\n";
        throw 73;
      }
    }
    file.SeekStationStart(start);
  }
}

// Advances the files in order with one shared flag, so once a file has ended the data the files
// after it take nothing.
void StationFileSet::NextStep(std::ostream& console, StepDate& current, int endKey,
                              bool& endOfData) {
  for (std::size_t k = 0; k < files_.size(); ++k) {
    files_[k].NextStationRecord(endKey, endOfData);
    if (k == 0) current = files_[0].date();
  }
  if (endOfData) return;
  bool agree = true;
  for (const StationFile& file : files_) {
    const StepDate& date = file.date();
    agree = agree && date.year == current.year && date.hour == current.hour &&
            date.day == current.day && date.month == current.month;
  }
  if (agree) return;
  console << "error reading date from stationfiles:\n";
  for (const StationFile& file : files_) {
    const StepDate& date = file.date();
    console << "file " << file.path() << ": YYYY=" << date.year << ", MM=" << date.month
            << ", DD=" << date.day << ", HH=" << date.hour << "\n";
  }
  throw 73;
}

bool StationFileSet::IsLastRecord(int endKey) const {
  for (const StationFile& file : files_) {
    if (file.IsLastRecord(endKey)) return true;
  }
  return false;
}

// Runs the callback once per region and compares the date before and after it. Because a
// difference throws, comparing with the region before is enough to hold all regions to one date
// while the data last.
void NextRegressionStep(std::ostream& console, const std::string& inputName, bool mixedWithIdw,
                        const std::string& stationPath,
                        const std::vector<std::string>& regressionFiles, StepDate& current,
                        const bool& endOfData, const std::function<void(int)>& nextRegressionRecord) {
  const int regions = static_cast<int>(regressionFiles.size());
  for (int k = 1; k <= regions; ++k) {
    const StepDate remembered = current;
    // Names the file that gave the remembered date: for k = 3 without IDW that is
    // regressionFiles[1]. For k = 1 index 0 only keeps the subscript valid, as that case is not
    // compared.
    const std::string& from = mixedWithIdw ? stationPath : regressionFiles[k > 1 ? k - 2 : 0];
    nextRegressionRecord(k);
    // endOfData is a reference, so the callback can set it during the loop. Going on instead of
    // leaving the loop lets the remaining regions take their records too.
    if (endOfData || (!mixedWithIdw && k == 1)) continue;
    if (current.year == remembered.year && current.month == remembered.month &&
        current.day == remembered.day && current.hour == remembered.hour) {
      continue;
    }
    const std::string rule(77, '-');
    console << rule << "\nerror in date column of " << inputName
            << " for IDW*Regress \n\nDate from station/regress file " << from << ":\n"
            << remembered.day << "." << remembered.month << "." << remembered.year << " "
            << remembered.hour << " h\n\nbut date from regres file " << regressionFiles[k - 1]
            << ":\n"
            << current.day << "." << current.month << "." << current.year << " " << current.hour
            << " h\n\n"
            << rule << "\n";
    throw 52;
  }
}

}  // namespace quellix

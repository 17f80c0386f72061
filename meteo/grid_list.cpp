/*
 * Walks a list of dated grid paths, one row per step. SeekGridListStart must run first: it finds
 * the start row, saves the position behind it and closes the file. From there DatesAfter can look
 * ahead with a stream of its own, while NextGridListRow reopens the list, holds it open and moves
 * date_ and gridPath_ on. rowFollows_ is worked out with each row taken, so IsLastRow answers
 * without reading.
 */
#include "meteo/grid_list.h"

#include <ostream>

#include "framework/text/record_line.h"
#include "framework/run_files/given_files.h"

namespace quellix {

namespace {

bool SameDate(const StepDate& a, const StepDate& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year && a.hour == b.hour;
}

// A row follows the one read last: a line that is not empty before the end of the file. The
// file is left where it was.
bool RowFollows(GivenFileStream& file) {
  const std::streampos position = file.tellg();
  std::string line;
  bool follows = false;
  while (!follows && std::getline(file, line)) follows = !RecordLine::IsEmpty(line);
  // The search may have hit the end of the file; the fail bit would make seekg do nothing, so the
  // state is cleared first.
  file.clear();
  file.seekg(position);
  return follows;
}

}  // namespace

GridListFile::GridListFile(std::ostream& console, std::string inputName, std::string path,
                           int additionalColumns)
    : memory_handling(console), path_(std::move(path)), additionalColumns_(additionalColumns) {
  objectName_ = std::move(inputName);
}

void GridListFile::LineError(long line) {
  console() << "\nerror reading " << path_ << " line " << line << "\n";
  throw 49;
}

bool GridListFile::ParseRowFields(const std::string& line, StepDate& date,
                                  std::string& gridPath) const {
  // The fields are consumed from left to right. On false, date and gridPath may already be partly
  // filled, so callers parse into locals and copy them only after success.
  RecordLine fields(line);
  if (!fields.Integer(date.year) || !fields.Integer(date.month) || !fields.Integer(date.day) ||
      !fields.Integer(date.hour)) {
    return false;
  }
  // 99 becomes 1999 and 5 becomes 1905, while 100 stays 100.
  if (date.year <= 99) date.year += 1900;
  for (int k = 0; k < additionalColumns_; ++k) {
    if (!fields.Word()) return false;
  }
  return fields.Word(&gridPath);
}

void GridListFile::ParseRow(const std::string& line, long lineNumber, StepDate& date,
                            std::string& gridPath) {
  if (!ParseRowFields(line, date, gridPath)) LineError(lineNumber);
}

void GridListFile::DatesAfter(int endKey, std::size_t limit, std::vector<StepDate>& dates) const {
  // As NextGridListRow takes the next row: none once the one taken last reached endKey.
  if (fileEnded_ || dates.size() >= limit || date_.key() >= endKey) return;
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) return;
  // savedPosition_ is set by the seek and does not move with later rows, so it matches date_ only
  // until NextGridListRow takes its first row.
  file.seekg(static_cast<std::streamoff>(savedPosition_));
  std::string line;
  while (dates.size() < limit && std::getline(file, line)) {
    const bool lastLine = file.eof();
    if (!RecordLine::IsEmpty(line)) {
      StepDate date;
      std::string gridPath;
      if (!ParseRowFields(line, date, gridPath)) return;
      dates.push_back(date);
      if (date.key() >= endKey) return;
    }
    if (lastLine) return;
  }
}

void GridListFile::SeekGridListStart(const StepDate& start) {
  console() << "looking for starting date " << start.day << "." << start.month << "." << start.year
            << " for " << objectName_ << " in " << path_ << "\n";
  GivenFileStream file(GivenFileToRead(console(), path_, 49));
  if (!file) {
    console() << "\nerror opening file " << path_ << "\n";
    throw 49;
  }

  std::string line;
  long lineNumber = 0;
  while (lineNumber < 5 && std::getline(file, line)) ++lineNumber;

  bool found = false;
  bool lastLine = lineNumber < 5 || file.eof();
  while (!found && !lastLine && std::getline(file, line)) {
    ++lineNumber;
    lastLine = file.eof();
    if (RecordLine::IsEmpty(line)) continue;
    StepDate date;
    std::string gridPath;
    ParseRow(line, lineNumber, date, gridPath);
    if ((date.hour == 0 || date.hour > 23) && date.day == 1) console() << ".";
    if (!SameDate(date, start)) continue;
    date_ = date;
    gridPath_ = gridPath;
    found = true;
  }
  if (!found) {
    console() << "\nfile " << path_ << " dosnt contain date " << start.day << "." << start.month
              << "." << start.year << ", hour " << start.hour << "(feof)!\n";
    throw 51;
  }
  console() << "\n";

  // The start row may end the file without a newline. tellg would then fail, so no position is
  // saved and NextGridListRow never opens the file.
  fileEnded_ = lastLine;
  if (!fileEnded_) savedPosition_ = static_cast<long long>(file.tellg());
  lineNumber_ = lineNumber;
  rowFollows_ = !fileEnded_ && RowFollows(file);
  file.clear();
  file.close();
  if (file.fail()) {
    console() << "error closing " << path_ << "\n";
    throw 50;
  }
}

void GridListFile::NextGridListRow(int endKey, bool& endOfData) {
  // Tested before endOfData, so a file still open is closed even when the caller has already set
  // the flag.
  if (date_.key() >= endKey) {
    endOfData = true;
    if (file_.is_open()) file_.close();
    return;
  }
  if (endOfData) return;
  if (!file_.is_open() && !fileEnded_) {
    file_.open(GivenFileToRead(console(), path_, 49));
    if (!file_) {
      console() << "\nerror opening file " << path_ << "\n";
      throw 49;
    }
    file_.seekg(static_cast<std::streamoff>(savedPosition_));
  }

  std::string line;
  while (!fileEnded_) {
    if (!std::getline(file_, line)) {
      fileEnded_ = true;
      break;
    }
    ++lineNumber_;
    // A last line without a newline sets eof but can still hold a row, so it is parsed below
    // before the loop ends.
    if (file_.eof()) fileEnded_ = true;
    if (RecordLine::IsEmpty(line)) continue;
    StepDate date;
    std::string gridPath;
    ParseRow(line, lineNumber_, date, gridPath);
    date_ = date;
    gridPath_ = std::move(gridPath);
    rowFollows_ = !fileEnded_ && RowFollows(file_);
    return;
  }
  // No further row: the data end with the row used last.
  endOfData = true;
  if (file_.is_open()) file_.close();
}

// A broken row behind the current one still counts as following: before endKey the answer is
// false, and the next NextGridListRow throws 49.
bool GridListFile::IsLastRow(int endKey) const { return date_.key() >= endKey || !rowFollows_; }

}  // namespace quellix

/*
 * Reads a dated table in fills of limited size and steps through it one row at a time. OpenTable
 * comes first: it finds the first data row, counts the value columns and loads the first fill. The
 * file is not kept open between fills; RefillBuffer opens it again and continues at the saved
 * offset. NextRecord moves within the fill and calls RefillBuffer when the fill is used up, while
 * the getters look only at the current row. state_ tells whether rows may still follow, and it has
 * to be checked after each move, because the last row stays current at the end.
 */
#include "routing/tablefileclass.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <limits>
#include <ostream>

#include "framework/text/record_line.h"
#include "framework/run_files/given_files.h"

namespace quellix {

namespace {

constexpr int kDateFields = 4;

bool IsDigit(int c) { return c != std::char_traits<char>::eof() && std::isdigit(c) != 0; }

// Rows of a fill: a row counts 4 bytes per value column and 16 for its date.
int CapacityOf(unsigned int bufferSize, int columns) {
  // With 3 columns a row counts 28 bytes, so a buffer of 1000 holds 35 rows. The lower limit of 1
  // lets a buffer smaller than one row still make progress.
  const unsigned long long rowBytes = 4ULL * static_cast<unsigned long long>(columns) + 16ULL;
  const unsigned long long rows = bufferSize / rowBytes;
  return static_cast<int>(std::clamp<unsigned long long>(rows, 1, INT_MAX));
}

}  // namespace

tablefileclass::tablefileclass(std::ostream& console) : console_(&console) {}

// The result of OpenTable is dropped here, so a caller learns from state() whether the file could
// be opened.
tablefileclass::tablefileclass(std::ostream& console, const std::string& fileName,
                               unsigned int bufferSize)
    : console_(&console) {
  OpenTable(fileName, bufferSize);
}

int tablefileclass::OpenTable(const std::string& fileName, unsigned int bufferSize,
                              int fifoCode) {
  // A repeated call returns 0, the same value as for a table without header lines. After a throw
  // of 201 or 202 the state is still kNew, so another call is possible.
  if (state_ != kNew) return 0;
  fileName_ = fileName;
  bufferSize_ = bufferSize;
  GivenFileStream file(GivenFileToRead(*console_, fileName_, fifoCode));
  if (!file) {
    state_ = kOpenFailed;
    return 3;
  }

  int headerLines = 0;
  for (;;) {
    // peek leaves the digit in the stream, so the position saved below is the start of the first
    // data row. An empty line before that row counts as a header line.
    const int first = file.peek();
    if (IsDigit(first)) break;
    // Without this exit a file with no data row would loop forever, as peek keeps returning the
    // end of file.
    if (first == std::char_traits<char>::eof()) throw 202;
    ++headerLines;
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  savedPosition_ = static_cast<long long>(file.tellg());
  // With 5 header lines this is 5, and RefillBuffer numbers the first data row 6.
  savedLine_ = headerLines;

  std::string line;
  std::getline(file, line);
  RecordLine fields(line);
  int date[kDateFields];
  for (int& field : date) {
    if (!fields.Integer(field)) throw 201;
  }
  int columns = 0;
  // The first field that is not a number ends the count, and each later row must supply at least
  // this many values.
  float value = 0;
  while (columns < INT_MAX && fields.Number(value)) ++columns;
  file.close();

  columns_ = columns;
  capacity_ = CapacityOf(bufferSize_, columns_);
  dates_.assign(static_cast<std::size_t>(capacity_) * kDateFields, 0);
  values_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(columns_), 0.0f);
  lines_.assign(static_cast<std::size_t>(capacity_), 0);
  // The state has to be set before the call, because RefillBuffer does nothing unless it is kOpen.
  // That call reads the first data row a second time, now into the buffer.
  state_ = kOpen;
  RefillBuffer();
  return headerLines;
}

int tablefileclass::RefillBuffer() {
  if (state_ != kOpen) return 0;
  GivenFileStream file(GivenFileToRead(*console_, fileName_, 0));
  if (!file) {
    *console_ << "error opening " << fileName_ << "\n";
    state_ = kFileEnded;
    return 0;
  }
  file.seekg(static_cast<std::streamoff>(savedPosition_));

  // A row is parsed aside first, so that a fill which finds no row keeps the previous one.
  std::vector<float> row(static_cast<std::size_t>(columns_));
  std::string line;
  long lineNumber = savedLine_;
  int rows = 0;
  bool ended = false;
  while (rows < capacity_) {
    if (!std::getline(file, line)) {
      ended = true;
      break;
    }
    ++lineNumber;
    // A last line without a newline is still returned by getline, but with the end-of-file flag
    // set. The flag is noted here so that the row is stored before the loop stops.
    const bool lastLine = file.eof();
    if (!RecordLine::IsEmpty(line)) {
      RecordLine fields(line);
      int date[kDateFields];
      bool complete = true;
      for (int& field : date) complete = complete && fields.Integer(field);
      for (int c = 0; complete && c < columns_; ++c) complete = fields.Number(row[c]);
      // The rows already stored in this fill stay usable; only the bad line and what follows it
      // are lost.
      if (!complete) {
        *console_ << "error reading " << fileName_ << " line " << lineNumber << "\n";
        ended = true;
        break;
      }
      std::copy(date, date + kDateFields,
                dates_.begin() + static_cast<std::ptrdiff_t>(rows) * kDateFields);
      std::copy(row.begin(), row.end(),
                values_.begin() + static_cast<std::ptrdiff_t>(rows) * columns_);
      lines_[static_cast<std::size_t>(rows)] = lineNumber;
      ++rows;
    }
    if (lastLine) {
      ended = true;
      break;
    }
  }
  // The position is saved only when the fill ran full. If the file ends with a newline right
  // there, the next fill finds no row and ends the table then: 4 rows with a capacity of 2 take
  // fills of 2, 2 and 0.
  if (ended) {
    state_ = kFileEnded;
  } else {
    savedPosition_ = static_cast<long long>(file.tellg());
    savedLine_ = lineNumber;
  }
  // current_ is an index within the fill, so it restarts at 0 only when new rows replaced the old
  // ones.
  if (rows > 0) {
    rowsHeld_ = rows;
    current_ = 0;
  }
  return rows;
}

void tablefileclass::NextRecord() {
  if (current_ < rowsHeld_ - 1) {
    ++current_;
    return;
  }
  // A successful refill has already made its first row current, so there is nothing left to
  // advance.
  if (state_ == kOpen) {
    if (RefillBuffer() > 0) return;
    state_ = kExhausted;
    return;
  }
  if (state_ == kFileEnded) state_ = kExhausted;
}

void tablefileclass::SetRecord(int index) {
  // Other indexes are ignored without notice. The limits -1 and rowsHeld_ lie just outside the
  // rows, where the getters return their empty values. state_ is not changed by a move.
  if (index >= -1 && index <= rowsHeld_) current_ = index;
}

void tablefileclass::MoveRecord(int delta) {
  // The sum is formed in a wider type so that a large delta cannot overflow before the range
  // check.
  const long long index = static_cast<long long>(current_) + delta;
  if (index >= -1 && index <= rowsHeld_) current_ = static_cast<int>(index);
}

void tablefileclass::GetRecordDate(int& year, int& month, int& day, int& hour) const {
  if (!HoldsCurrent()) {
    year = month = day = hour = 0;
    return;
  }
  const int* date = &dates_[static_cast<std::size_t>(current_) * kDateFields];
  year = date[0];
  month = date[1];
  day = date[2];
  hour = date[3];
}

long tablefileclass::GetRecordLine() const {
  return HoldsCurrent() ? lines_[static_cast<std::size_t>(current_)] : 0;
}

float tablefileclass::GetColumnValue(int column) const {
  if (!HoldsCurrent() || column < 0 || column >= columns_) return kMissing;
  // Rows lie one after another: with 5 columns, column 2 of row 3 is at 3 * 5 + 2 = 17.
  return values_[static_cast<std::size_t>(current_) * static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(column)];
}

bool tablefileclass::CurrentDateIs(int year, int month, int day, int hour) const {
  int rowYear = 0;
  int rowMonth = 0;
  int rowDay = 0;
  int rowHour = 0;
  GetRecordDate(rowYear, rowMonth, rowDay, rowHour);
  // Only the year of the row is expanded, so 99 in the file matches 1999 and the caller has to
  // pass the full year.
  return FullYear(rowYear) == year && rowMonth == month && rowDay == day && rowHour == hour;
}

bool tablefileclass::SeekDate(int year, int month, int day, int hour) {
  // Stepping back one row makes the first NextRecord land on the current row again, which includes
  // it in the search.
  MoveRecord(-1);
  for (;;) {
    NextRecord();
    if (state_ == kExhausted) return false;
    if (CurrentDateIs(year, month, day, hour)) return true;
  }
}

void tablefileclass::RequireStepRow(const char* element, int number, int year, int month,
                                    int day, int hour) const {
  std::ostream& console = *console_;
  // The end is tested before the date, since the last row is still current then and would
  // otherwise be compared as if it were the row of this step. Nothing is advanced here; moving on
  // is left to the caller.
  if (state_ == kExhausted) {
    console << "error reading from " << fileName_ << " (or from its buffer) for " << element << " "
            << number << "\n"
            << "reached end of file!" << "\n";
    throw 35;
  }
  if (CurrentDateIs(year, month, day, hour)) return;
  int rowYear = 0;
  int rowMonth = 0;
  int rowDay = 0;
  int rowHour = 0;
  GetRecordDate(rowYear, rowMonth, rowDay, rowHour);
  console << "error comparing dates in " << fileName_ << ":\n     read: " << FullYear(rowYear)
          << "." << rowMonth << "." << rowDay << ", " << rowHour << ". h,\nshould be: " << year
          << "." << month << "." << day << ", " << hour << ". h.\n"
          << "line " << GetRecordLine() << " of " << fileName_ << " (" << element << " "
          << number
          << "): the table holds one row a step from the start date, so a row missing or "
             "repeated before it puts every later row out of step\n";
  throw 36;
}

}  // namespace quellix

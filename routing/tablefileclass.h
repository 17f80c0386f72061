// Time-series tables (observed discharge, external inflows, abstraction inputs), read row by row
// through a buffer of bounded size.
//
// Layout of a file (fields separated by blanks or tabs):
//   header lines  every line before the first line that begins with a digit 0..9
//   data rows     year month day hour, then one real per value column
// The number of value columns is counted on the first data row. Empty lines are skipped.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quellix {

class tablefileclass {
 public:
  enum State {
    kNew = 0,        // nothing opened yet
    kOpen = 1,       // the file may hold more rows after the current fill
    kFileEnded = 2,  // the last fill reached the end of the file (or a row it cannot read)
    kOpenFailed = 3,
    kExhausted = 4,  // no row follows the current row
  };

  // Value of a column outside the row.
  static constexpr float kMissing = -9999.0f;

  explicit tablefileclass(std::ostream& console);
  // Opens the table at once: 201 and 202 as OpenTable; a file that cannot be opened leaves the
  // state kOpenFailed.
  tablefileclass(std::ostream& console, const std::string& fileName, unsigned int bufferSize);

  // Only in state kNew. Counts the header lines and the value columns, sizes the buffer to
  // bufferSize / (4 x columns + 16) rows (at least one) and reads the first fill; the current
  // row is then the first data row. Returns the number of header lines (3 when the file cannot be
  // opened). Throws 202 when the file holds no data row, 201 when the date fields of the first
  // data row are not integers; neither prints anything. A FIFO whose wait a SIGTERM ends throws
  // fifoCode after its message (given_files.h); with 0 it leaves the table unopened.
  int OpenTable(const std::string& fileName, unsigned int bufferSize, int fifoCode = 0);
  // Only in state kOpen: reopens the file at the saved position and reads the next fill. Returns
  // the number of rows read; with none the previous fill and the current row are kept. A row that
  // cannot be read ends the table like the end of the file ("error reading <file> line <k>").
  int RefillBuffer();
  // Moves to the next row, refilling the buffer when the fill is used up; after the last row of
  // the file the state becomes kExhausted and the current row stays the last row.
  void NextRecord();
  // Current row index within the fill, accepted for -1 <= index <= rows held.
  void SetRecord(int index);
  void MoveRecord(int delta);
  // Date of the current row; 0 0 0 0 when no row of the fill is current.
  void GetRecordDate(int& year, int& month, int& day, int& hour) const;
  // Line of the file (from 1, header lines counted) of the current row; 0 when no row of the
  // fill is current.
  long GetRecordLine() const;
  // Value column 0..columns-1 of the current row; kMissing outside the columns or the rows held.
  float GetColumnValue(int column) const;
  // Moves forward from the current row (the current row included) to the first row of the date;
  // two-digit years are years of the 1900s. False when the table runs out before it.
  bool SeekDate(int year, int month, int day, int hour);
  // The current row as the row of the step of this date, for a table read one row a step from
  // the start date by element number (e.g. "inflow" 3): 35 when no row is left, 36 when the
  // row is of another date, each after its message naming the file (and the row's line).
  void RequireStepRow(const char* element, int number, int year, int month, int day,
                      int hour) const;
  static int FullYear(int year) { return year < 1000 ? year + 1900 : year; }

  int state() const { return state_; }
  int columns() const { return columns_; }
  int capacity() const { return capacity_; }
  int rowsHeld() const { return rowsHeld_; }
  int currentIndex() const { return current_; }
  const std::string& fileName() const { return fileName_; }
  unsigned int bufferSize() const { return bufferSize_; }

 private:
  bool HoldsCurrent() const { return current_ >= 0 && current_ < rowsHeld_; }
  bool CurrentDateIs(int year, int month, int day, int hour) const;

  std::ostream* console_;
  std::string fileName_;
  unsigned int bufferSize_ = 0;
  int state_ = kNew;
  int columns_ = 0;
  int capacity_ = 0;
  int rowsHeld_ = 0;
  int current_ = -1;
  // Where the next fill begins: byte offset, and the number of the file line before it.
  long long savedPosition_ = 0;
  long savedLine_ = 0;
  // Fill: year, month, day, hour per row; columns_ values per row; the file line of each row.
  std::vector<int> dates_;
  std::vector<float> values_;
  std::vector<long> lines_;
};

}  // namespace quellix

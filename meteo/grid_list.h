// Grid-list files of the inputs that read grids interpolated elsewhere: one grid file per time
// step.
//
// Layout (tokens separated by blanks or tabs; a additional columns):
//   lines 1 to 5  free text
//   line 6 on     year month day hour, a skipped columns, the path of a grid file (one token, so
//                 it holds no blank), then anything up to the end of the line
// A year of 99 or less gets 1900 added.
#pragma once

#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/run_files/given_files.h"

namespace quellix {

// The grid list of an input. Unlike the station and regression files it stays open from the
// first step on, one row read per step, until its data end.
class GridListFile : public memory_handling {
 public:
  // inputName is the input's name (messages).
  GridListFile(std::ostream& console, std::string inputName, std::string path,
               int additionalColumns);

  // The row of the start date, its grid path and the position after it; the file is closed
  // again. Codes 49 (cannot open, a row without date, skipped columns or path: "error reading
  // <path> line <k>"), 50 (cannot close), 51 (the date is not in the list).
  void SeekGridListStart(const StepDate& start);
  // Takes the next row, or sets endOfData: when the row used last has reached endKey (the file
  // is then closed), or when the list has no further row (the row keeps its date and path).
  // Takes nothing once endOfData is set. Code 49 (cannot open, a short row).
  void NextGridListRow(int endKey, bool& endOfData);
  // The current row is the last one the list gives: the next NextGridListRow ends the data (the
  // row has reached endKey, or no row follows it).
  bool IsLastRow(int endKey) const;
  // The dates of the rows after the current one that the run will take, as NextGridListRow
  // takes them: up to the one that reaches endKey, the end of the list, or a row that is no
  // whole row (where the run ends with its error); at most limit of them, appended to dates.
  // Set-up only (before the list is held open); reads the list from the position after the
  // start row, changes and prints nothing.
  void DatesAfter(int endKey, std::size_t limit, std::vector<StepDate>& dates) const;

  const std::string& path() const { return path_; }
  int additionalColumns() const { return additionalColumns_; }
  // Date and grid path of the current row.
  const StepDate& date() const { return date_; }
  const std::string& gridPath() const { return gridPath_; }
  bool isOpen() const { return file_.is_open(); }

 private:
  [[noreturn]] void LineError(long line);
  // Date, skipped columns and grid path of a row that is not empty; false for one that is no
  // whole row.
  bool ParseRowFields(const std::string& line, StepDate& date, std::string& gridPath) const;
  // The same, code 49 for one that is no whole row.
  void ParseRow(const std::string& line, long lineNumber, StepDate& date, std::string& gridPath);

  std::string path_;
  int additionalColumns_ = 0;
  StepDate date_;
  std::string gridPath_;

  GivenFileStream file_;
  long long savedPosition_ = 0;  // after the start row
  long lineNumber_ = 0;          // of the row read last
  bool fileEnded_ = false;
  bool rowFollows_ = false;  // after the current row
};

}  // namespace quellix

/*
 * Gives model objects their way through the control file, with date helpers beside it.
 * OpenControlFile comes first, SeekSection then moves the reader behind a section's name, and the
 * Read methods take one line each from there, leaving its rest in lineBuffer. A value that cannot
 * be read is reported on the object's console and thrown as an int. ReadValue and ReadDateValue
 * share ReadValueOrDump, which also prints the state of the reader before it throws.
 */
#include "framework/modelobject.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "framework/text/text_format.h"

namespace quellix {

modelobject::modelobject(std::ostream& console, std::string name)
    : memory_handling(console), controlFileName(std::move(name)) {}

int modelobject::SetEndDate(int year, int month, int day, int hour) {
  endDate = StepDate{hour, day, month, year};
  endKey = datekey(year, month, day, hour);
  return endKey;
}

// Equal x values would divide by zero and give y1 instead. An x outside the two points is
// extrapolated. Between (0, 10) and (4, 20), x = 1 gives 7.5 + 5 = 12.5.
double modelobject::LinearInterpolate(double x1, double y1, double x2, double y2, double x) {
  if (x2 == x1) return y1;
  return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

// The hour is simply added, so hour 24 of one day equals hour 0 of the next: 1 January 1970 hour
// 24 and 2 January hour 0 both give 24. The clamp keeps the year within what std::chrono::year can
// hold.
long long HoursSinceEpoch(const StepDate& date) {
  const std::chrono::sys_days day = std::chrono::year(std::clamp(date.year, -32767, 32767)) /
                                    std::chrono::month(static_cast<unsigned>(date.month)) /
                                    std::chrono::day(static_cast<unsigned>(date.day));
  return 24LL * day.time_since_epoch().count() + date.hour;
}

bool IsCalendarDate(const StepDate& date) {
  using namespace std::chrono;
  if (date.hour < 0 || date.hour > 24 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.year < 1 || date.year > 9999) {
    return false;
  }
  // ok() knows the length of each month and leap years: 29 February passes in 2000 and fails in
  // 1900.
  return (year{date.year} / month{static_cast<unsigned>(date.month)} /
          day{static_cast<unsigned>(date.day)})
      .ok();
}

std::string DateText(const StepDate& date) {
  return Printf("%02d.%02d.%04d hour %d", date.day, date.month, date.year, date.hour);
}

// The control-file errors here all throw 17; only the printed text tells them apart.
void modelobject::ControlFileError(std::string_view first, std::string_view second) {
  console() << "error in control file, " << first << second << "not found!\n";
  throw 17;
}

void modelobject::ReadError(std::string_view name, int code) {
  console() << "read error " << name << " ! (" << code << ")\n";
  throw code;
}

void modelobject::WriteError(std::string_view name, int code) {
  console() << "write error " << name << " ! (" << code << ")\n";
  throw code;
}

bool modelobject::OpenControlFile() {
  controlFile = TextReader::Open(controlFileName);
  return controlFile != nullptr;
}

bool SeekSectionLine(TextReader& file, std::string_view name) {
  // Starts from the top each time, so sections may stand in any order in the file.
  file.Rewind();
  std::string word;
  std::string rest;
  bool lastReadOk = true;
  while (word != name && !file.AtEnd() && lastReadOk) {
    lastReadOk = file.ReadWord(word);
    file.ReadRestOfLine(rest);
  }
  // Judged by the position, not the word: a reader at its end counts as not found.
  return !file.AtEnd();
}

// The control file must be open, as the pointer is not tested here.
bool modelobject::SeekSection(std::string_view name, bool required) {
  if (!SeekSectionLine(*controlFile, name)) {
    if (required) ControlFileError(name, "(EOF)");
    return false;
  }
  return true;
}

void modelobject::DecimalCommaError(std::string_view first, std::string_view second,
                                    const std::string& line) {
  console() << "error in control file, " << first << second << ": a decimal comma in the line \""
            << line << "\"; write the number with a decimal point\n";
  throw 17;
}

void modelobject::DateLetterError(std::string_view first, std::string_view second,
                                  const std::string& line) {
  console() << "error in control file, " << first << second
            << ": a letter in the date value of the line \"" << line
            << "\"; write the date in digits\n";
  throw 17;
}

void modelobject::RefuseDecimalComma(TextReader& file, std::string_view first,
                                     std::string_view second) {
  if (file.AtDecimalComma()) DecimalCommaError(first, second, file.LineTextAt(file.Tell()));
}

int modelobject::ReadValue(TextReader& file, std::string_view format, ScanTarget destination,
                           std::string_view what) {
  return ReadValueOrDump(file, format, destination, what, false);
}

int modelobject::ReadDateValue(TextReader& file, long* destination, std::string_view what) {
  return ReadValueOrDump(file, "%ld", destination, what, true);
}

int modelobject::ReadValueOrDump(TextReader& file, std::string_view format,
                                 ScanTarget destination, std::string_view what, bool dateValue) {
  // Still from the line read before, as lineBuffer is refilled only on success.
  const char firstOfLine = lineBuffer.empty() ? '\0' : lineBuffer[0];
  const int status = file.Scan(format, {destination});
  // "0,5" converts as 0 and would leave ",5" as a comment: refused like an unreadable value.
  const bool decimalComma = status == 1 && file.AtDecimalComma();
  const bool letter = status == 1 && dateValue && file.AtLetter();
  if (status == 1 && !decimalComma && !letter) {
    // Moves past whatever follows the value, so the next read starts on a new line.
    file.ReadRestOfLine(lineBuffer);
    return 1;
  }
  // Fetched before the dump, whose ReadWord moves the reader on.
  const std::string line =
      decimalComma || letter ? file.LineTextAt(file.Tell()) : std::string();
  std::ostream& out = console();
  const void* argument = &destination;
  const void* address = std::visit([](auto* p) -> const void* { return p; }, destination);
  out << "--> In ." << "\n";
  out << " Status of read statement: " << status << "\n";
  out << "     Format of input read: " << format << "\n";
  out << "                   string: ";
  if (firstOfLine != '\0') out << firstOfLine;
  out << "\n";
  out << "                     &val: " << argument << " or direct as var: " << address << "\n\n";
  out << "  Next line in Quellix control file: " << "\n";
  std::string next;
  file.ReadWord(next);
  out << next << "\n\n\n";
  if (decimalComma) DecimalCommaError(what, objectName_, line);
  if (letter) DateLetterError(what, objectName_, line);
  // Throws like the two above, so no path leaves without a return value.
  ControlFileError(what, objectName_);
}

int modelobject::ReadValuePair(TextReader& file, std::string_view format, ScanTarget first,
                               ScanTarget second, std::string_view what) {
  if (file.Scan(format, {first, second}) != 2) ControlFileError(what, objectName_);
  // Has to look before the rest of the line is read, since the comma is sought where Scan stopped.
  RefuseDecimalComma(file, what, objectName_);
  file.ReadRestOfLine(lineBuffer);
  return 2;
}

void modelobject::SetGeometry(int columns, int rows, float xLowerLeft, float yLowerLeft,
                              float cellSize, float nodataValue) {
  ncols = columns;
  nrows = rows;
  xll = xLowerLeft;
  yll = yLowerLeft;
  cellsize = cellSize;
  nodata = nodataValue;
}

void modelobject::FreeMemory() {
  controlFile.reset();
  // clear() alone would keep the capacity.
  lineBuffer.clear();
  lineBuffer.shrink_to_fit();
}

}  // namespace quellix

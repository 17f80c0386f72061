#include "framework/modelobject.h"

#include <iostream>

namespace quellix {

modelobject::modelobject(std::ostream& console, std::string name)
    : memory_handling(console), controlFileName(std::move(name)) {}

int modelobject::SetEndDate(int year, int month, int day, int hour) {
  endDate = StepDate{hour, day, month, year};
  endKey = datekey(year, month, day, hour);
  return endKey;
}

double modelobject::LinearInterpolate(double x1, double y1, double x2, double y2, double x) {
  if (x2 == x1) return y1;
  return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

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
  file.Rewind();
  std::string word;
  std::string rest;
  bool lastReadOk = true;
  while (word != name && !file.AtEnd() && lastReadOk) {
    lastReadOk = file.ReadWord(word);
    file.ReadRestOfLine(rest);
  }
  return !file.AtEnd();
}

bool modelobject::SeekSection(std::string_view name, bool required) {
  if (!SeekSectionLine(*controlFile, name)) {
    if (required) ControlFileError(name, "(EOF)");
    return false;
  }
  return true;
}

int modelobject::ReadValue(TextReader& file, std::string_view format, ScanTarget destination,
                           std::string_view what) {
  const char firstOfLine = lineBuffer.empty() ? '\0' : lineBuffer[0];
  const int status = file.Scan(format, {destination});
  if (status == 1) {
    file.ReadRestOfLine(lineBuffer);
    return 1;
  }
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
  ControlFileError(what, objectName_);
}

int modelobject::ReadValuePair(TextReader& file, std::string_view format, ScanTarget first,
                               ScanTarget second, std::string_view what) {
  if (file.Scan(format, {first, second}) != 2) ControlFileError(what, objectName_);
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
  lineBuffer.clear();
  lineBuffer.shrink_to_fit();
}

}  // namespace quellix

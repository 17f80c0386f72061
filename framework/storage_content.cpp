#include "framework/storage_content.h"

#include <ostream>

namespace quellix {

std::unique_ptr<TextReader> OpenStorageContentFile(std::ostream& console,
                                                   const std::string& name) {
  std::unique_ptr<TextReader> file = TextReader::Open(name);
  if (!file) {
    console << "error opening storage content file " << name << "\n";
    throw 61;
  }
  return file;
}

void SeekStorageSection(std::ostream& console, TextReader& file, std::string_view section,
                        StorageSectionLine which) {
  bool found = false;
  std::size_t behind = 0;
  std::string line;
  while (file.ReadRestOfLine(line)) {
    if (line.find(section) == std::string::npos) continue;
    found = true;
    behind = file.Tell();
    if (which == StorageSectionLine::kFirst) break;
  }
  if (!found) {
    console << "error locking for the section " << section << " in " << file.path() << "\n";
    throw 71;
  }
  file.Seek(behind);
}

void ReportStorageMismatch(std::ostream& console, const std::string& label, double current,
                           double stored) {
  console << "error in storage file content reading " << label
          << ":\nvalue in actual control is:   " << current
          << "\nbut value in storage file is: " << stored << "\nQuellix throws...\n";
  throw 71;
}

void SkipRestOfLine(TextReader& file) {
  std::string rest;
  file.ReadRestOfLine(rest);
}

}  // namespace quellix

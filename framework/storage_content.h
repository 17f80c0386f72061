// The storage content file (the model state at the end of a run): the pieces its routing and
// soil sections share. The file is text; each section starts at a line holding its name.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "framework/text_reader.h"

namespace quellix {

// The file read whole; "error opening storage content file <name>\n" and 61 when it cannot be
// opened.
std::unique_ptr<TextReader> OpenStorageContentFile(std::ostream& console, const std::string& name);

// Which of several lines holding the section name starts the section.
enum class StorageSectionLine { kFirst, kLast };

// Places file behind the first (or last) line that holds section anywhere; when no line does:
// "error locking for the section <section> in <name>\n" and 71.
void SeekStorageSection(std::ostream& console, TextReader& file, std::string_view section,
                        StorageSectionLine which);

// "error in storage file content reading <label>:" with the value of the current run and the
// stored one, then 71.
[[noreturn]] void ReportStorageMismatch(std::ostream& console, const std::string& label,
                                        double current, double stored);

// Skips the rest of the current line (comments behind the values).
void SkipRestOfLine(TextReader& file);

}  // namespace quellix

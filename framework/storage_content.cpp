/*
 * Reads sections, numbers and the date line of a text state file through one moving TextReader,
 * and refuses values the state cannot hold. A caller opens the file, places the reader behind a
 * section's line and scans value after value from there. False from a scan means that no number
 * stands there and leaves the message to the caller; a number that is there but impossible is
 * reported here and ends the read with a thrown 71. The caller's variable changes only after its
 * value has passed the checks.
 */
#include "framework/storage_content.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <type_traits>

#include "framework/text/text_format.h"

namespace quellix {

namespace {

// Writer and reader share this text: ReadStateDate knows the date line only by it, so a changed
// label would make files already written count as undated.
constexpr const char* kDateLabel = "(date of the state: year, month, day, hour)";

[[noreturn]] void ImpossibleValue(std::ostream& console, TextReader& file, std::size_t start) {
  file.Seek(start);
  std::string text;
  file.ReadWord(text);
  console << "error in storage content file " << file.path() << ", line " << file.LineAt(start)
          << ": " << text << " is not a possible value\n";
  throw 71;
}

bool Possible(double value, StoredKind kind) {
  if (!std::isfinite(value)) return false;
  switch (kind) {
    case StoredKind::kSigned:
      return std::fabs(value) <= kLargestStore;
    case StoredKind::kStore:
      return value >= 0 && value <= kLargestStore;
    case StoredKind::kVolume:
      return value >= 0 && value <= kLargestVolume;
  }
  return false;
}

// White space is skipped before the position is taken, so that a number further down is reported
// with its own line.
template <typename Number>
bool ScanNumber(std::ostream& console, TextReader& file, Number& into, StoredKind kind) {
  file.Scan(" ", {});
  const std::size_t start = file.Tell();
  Number value = 0;
  if (file.Scan(std::is_same_v<Number, float> ? "%f" : "%lf", {&value}) != 1) return false;
  if (!Possible(static_cast<double>(value), kind)) ImpossibleValue(console, file, start);
  into = value;
  return true;
}

}  // namespace

std::unique_ptr<TextReader> OpenStorageContentFile(std::ostream& console,
                                                   const std::string& name) {
  std::unique_ptr<TextReader> file = TextReader::Open(name, 61);
  if (!file) {
    console << "error opening storage content file " << name << "\n";
    throw 61;
  }
  return file;
}

// Searches from the current position onwards. For kLast the loop runs to the end of the text while
// behind keeps the latest match, to which the reader then returns.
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

bool ScanStoredValue(std::ostream& console, TextReader& file, float& into, StoredKind kind) {
  return ScanNumber(console, file, into, kind);
}

bool ScanStoredValue(std::ostream& console, TextReader& file, double& into, StoredKind kind) {
  return ScanNumber(console, file, into, kind);
}

bool ScanStoredInteger(std::ostream& console, TextReader& file, int& into) {
  file.Scan(" ", {});
  const std::size_t start = file.Tell();
  std::string word;
  if (!file.ReadWord(word)) return false;
  const char* begin = word.c_str();
  char* end = nullptr;
  // strtod only tells whether a number stands here at all; strtoll must then use up the whole
  // word. It stops at the point of 2.5 and at the e of 1e30 and finds no digits in nan, so these
  // are impossible values, while abc returns false.
  std::strtod(begin, &end);
  if (end == begin) {
    // No number at all: the caller's message.
    file.Seek(start);
    return false;
  }
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    ImpossibleValue(console, file, start);
  }
  into = static_cast<int>(value);
  return true;
}

bool ScanStoredInteger(std::ostream& console, TextReader& file, int& into, int lowest,
                       int highest) {
  // The position is taken here too, because the inner scan has passed the number before its range
  // is checked.
  file.Scan(" ", {});
  const std::size_t start = file.Tell();
  int value = 0;
  if (!ScanStoredInteger(console, file, value)) return false;
  if (value < lowest || value > highest) ImpossibleValue(console, file, start);
  into = value;
  return true;
}

bool WriteStateDate(std::FILE* file, const StepDate& date) {
  if (!IsCalendarDate(date)) return false;
  std::fprintf(file, "%d %d %d %d %s\n", date.year, date.month, date.day, date.hour, kDateLabel);
  return true;
}

// Looks for the label first, then goes back and reads the four numbers in the order WriteStateDate
// gives them. Without the label it returns false with the reader already behind the line it
// examined.
bool ReadStateDate(std::ostream& console, TextReader& file, StepDate& date) {
  file.Scan(" ", {});
  const std::size_t start = file.Tell();
  std::string line;
  if (!file.ReadRestOfLine(line) || line.find(kDateLabel) == std::string::npos) return false;
  file.Seek(start);
  StepDate read;
  for (int* part : {&read.year, &read.month, &read.day, &read.hour}) {
    if (!ScanStoredInteger(console, file, *part)) ImpossibleValue(console, file, file.Tell());
  }
  if (!IsCalendarDate(read)) ImpossibleValue(console, file, start);
  SkipRestOfLine(file);
  date = read;
  return true;
}

void WarnOnStateDate(std::ostream& console, const std::string& name, const StepDate& state,
                     const StepDate& firstStep, int stepMinutes) {
  if (!IsCalendarDate(state) || !IsCalendarDate(firstStep)) return;
  // Steps shorter than an hour share their hour; such a state fits the hour it ends in or the
  // next.
  const long long minutes = (HoursSinceEpoch(firstStep) - HoursSinceEpoch(state)) * 60;
  // Daily steps (1440 minutes) need dates exactly 24 hours apart; with 30-minute steps a
  // difference of 0 or 60 minutes passes, while a start before the state warns.
  if (stepMinutes >= 60 ? minutes == stepMinutes : minutes >= 0 && minutes <= 60) return;
  console << "warning: the state in " << name << " belongs to the step of " << DateText(state)
          << ", but the run starts with the step of " << DateText(firstStep)
          << ", which is not the step after it\n";
}

void WarnOnUndatedState(std::ostream& console, const std::string& name) {
  console << "warning: the state in " << name
          << " carries no date, so it cannot be told whether the run starts with the step after "
             "it\n";
}

}  // namespace quellix

// The storage content file (the model state at the end of a run): the pieces its routing and
// soil sections share. The file is text; each section starts at a line holding its name.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "framework/modelobject.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_reader.h"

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

// What a number of the state may hold. Every number is finite; no catchment comes near the
// bounds (kLargestStore for mm, mm per step and m3/s, kLargestVolume for m3), so a number beyond
// them is a damaged file.
enum class StoredKind {
  // Any sign: parameters, zone values, and the routing's delay buffers, sub-channel outflows and
  // flood-plain shares, which an inflow below 0 drives below 0 (the share of an outflow whose
  // sub-intervals differ in sign lies outside 0..1).
  kSigned,
  kStore,   // the soil's flow-time queues and direct runoff: not negative
  kVolume,  // reservoir and lake contents, m3: not negative
};

// One number of the state: false when nothing at the reading position converts (the caller
// reports that); a number its kind cannot hold: "error in storage content file <name>, line
// <line>: <text> is not a possible value\n", 71.
bool ScanStoredValue(std::ostream& console, TextReader& file, float& into, StoredKind kind);
bool ScanStoredValue(std::ostream& console, TextReader& file, double& into, StoredKind kind);
// A count, code or index: false when the text ends or holds no number there; a number that is
// no whole number of int range (1e30, nan, 2.5): the message above, 71.
bool ScanStoredInteger(std::ostream& console, TextReader& file, int& into);
// The same for a whole number that only lowest..highest can hold: one outside is the message
// above, 71.
bool ScanStoredInteger(std::ostream& console, TextReader& file, int& into, int lowest,
                       int highest);

// The line behind the soil section that dates the state: the date of the step it belongs to.
// Readers of the sections pass over it (it names no section); files without it are older.
// Nothing is written for a date that is none (a run without steps or meteorological inputs);
// false then.
bool WriteStateDate(std::FILE* file, const StepDate& date);
// Reads the date line when one follows; false without one. A damaged date: the message
// above, 71.
bool ReadStateDate(std::ostream& console, TextReader& file, StepDate& date);
// A run that does not start with the step after its state: a warning with both dates. A user
// may start a scenario from a state on purpose, so the run goes on.
void WarnOnStateDate(std::ostream& console, const std::string& name, const StepDate& state,
                     const StepDate& firstStep, int stepMinutes);
// A state without its date line behind the soil section (an older file, or a date line moved
// elsewhere): the warning that it carries none; the run goes on.
void WarnOnUndatedState(std::ostream& console, const std::string& name);

}  // namespace quellix

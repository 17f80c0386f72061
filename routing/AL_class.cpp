// Abstractions: the element, the input table, the rule table and the output table.
#include "routing/AL_class.h"

#include <cerrno>
#include <ostream>

#include "framework/physical_bounds.h"
#include "framework/run_files/interrupt.h"
#include "framework/text/text_reader.h"
#include "framework/tracer_record.h"
#include "routing/discharge_units.h"
#include "routing/element_output.h"
#include "routing/element_text.h"

namespace quellix {

namespace {

// Rows of the output buffer: 4 bytes a value, 20 bytes for the date and the discharge.
unsigned int OutputCapacity(int tracerCount) {
  // A row is tracerCount + 5 floats: four date fields, the discharge and one value per tracer.
  // With 3 tracers that is 4 x 3 + 20 = 32 bytes. The layout is repeated in CreateOutputFile,
  // AppendOutputRow and FlushOutput, so a change of the row needs all four places.
  const unsigned int capacity =
      kElementBufferBytes / (4u * static_cast<unsigned int>(tracerCount) + 20u);
  // At least one row must fit, because AppendOutputRow flushes a full buffer and then writes into
  // it without asking again; with 0 rows it would write outside rows_.
  return capacity > 0 ? capacity : 1;
}

// Searches for the unit anywhere in the word, so "[m3/s]" counts as well. The match is
// case-sensitive, and a word without one of the three spellings, the empty word included, leaves
// threshold and cap in mm per step.
bool IsM3sUnit(const std::string& unit) {
  return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
         unit.find("m3s") != std::string::npos;
}

// Cuts the text at its first blank (the text then starts with that blank).
std::string_view FromFirstBlank(std::string_view text) {
  // The blank stays in the result because the caller skips blanks anyway. A text without a blank
  // holds only the file name and gives an empty rest, so no parameter is read from it.
  const std::size_t blank = text.find_first_of(" \t\n\r");
  return blank == std::string_view::npos ? std::string_view() : text.substr(blank);
}

}  // namespace

// Must run before ParseElement, which writes its messages through console_ and sizes its rows by
// tracerCount_. The console and the tracer table are kept as pointers, so both have to outlive
// this object. The factor divides the area in Area() and therefore must not be 0.
void AL_class::Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable,
                          int tracerCount, int /*subbasinCode*/, float area, float factor,
                          float timeStep) {
  console_ = &console;
  tracerTable_ = tracerTable;
  tracerCount_ = tracerCount;
  area_ = area;
  factor_ = factor;
  timeStep_ = timeStep;
}

void AL_class::SetArea(float area, float factor) {
  area_ = area;
  factor_ = factor;
  ConvertUnits();
}

// Starts from the values as given on every call, so SetArea may run repeatedly without converting
// a converted value again. The fraction has no unit and stays out of it.
void AL_class::ConvertUnits() {
  threshold_ = givenThreshold_;
  cap_ = givenCap_;
  if (inM3s_) {
    threshold_ = static_cast<float>(ConvertM3sToMm(givenThreshold_, Area(), timeStep_));
    cap_ = static_cast<float>(ConvertM3sToMm(givenCap_, Area(), timeStep_));
  }
}

// The word behind the first "=" picks the mode, and the mode decides how the rest is read:
// parameters for intern and extern, keys for from_file, and a file name or nothing for the rule
// modes, whose table comes later through ReadRuleTable.
void AL_class::ParseElement(int number, const std::string& elementText, int startYear,
                            int startMonth, int startDay, int startHour) {
  std::ostream& console = *console_;
  abstractionnumber = number;
  std::string_view text = elementText;
  const std::size_t equals = text.find('=');
  text = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
  const std::string word = ReadWordOf(text, 100);  // text now stands behind the word
  // A second view, so that reading a file name moves only rest. text still stands in front of that
  // name, which the parameter part below relies on when it skips the name for an extern
  // abstraction.
  std::string_view rest = text;

  if (word == "intern") {
    mode = kAbstractIntern;
  } else if (word == "extern") {
    mode = kAbstractExtern;
    outputFile_ = ReadWordOf(rest, 256);
  } else if (word == "from_file") {
    mode = kAbstractFromFile;
    const char* keys[] = {"input_file", "column", "output_file"};
    for (int k = 0; k < 3; ++k) {
      // Each value read moves rest forward, so the keys have to stand in the order input_file,
      // column, output_file; a column given before input_file is not found.
      bool found = BehindKey(rest, keys[k]);
      if (found && k == 0) inputFile_ = ReadWordOf(rest, 256);
      // A column key without a readable number counts as a missing key and ends in the same
      // message.
      if (found && k == 1) found = ReadIntOf(rest, column_);
      if (found && k == 2) outputFile_ = ReadWordOf(rest, 256);
      if (!found || (k != 1 && (k == 0 ? inputFile_ : outputFile_).empty())) {
        console << "for abstraction " << number << ": no \"" << keys[k] << " =\" found!\n";
        throw 35;
      }
    }
  } else if (word == "intern_with_rule") {
    mode = kAbstractInternRule;
  } else if (word == "extern_with_rule") {
    mode = kAbstractExternRule;
    outputFile_ = ReadWordOf(rest, 256);
  } else {
    console << "the modus \"" << word << "\" is not supported for abstraction " << number << "\n";
    throw 44;
  }

  if (mode == kAbstractIntern || mode == kAbstractExtern) {
    // Behind the mode word (and the file name of an extern abstraction): the four parameters.
    std::string_view values = mode == kAbstractExtern ? FromFirstBlank(SkipBlanks(text)) : text;
    // Commas between the mode or file name and the first number are dropped, so "intern, 5 0.5 10
    // m3/s" reads like the form without the comma.
    values = SkipBlanks(values);
    while (!values.empty() && values[0] == ',') values = SkipBlanks(values.substr(1));
    double parameter[3] = {0, 0, 0};
    // Reading stops at the first text that is not a number, and the parameters not reached keep 0:
    // "intern 5 0.5" gives threshold 5, fraction 0.5 and cap 0.
    for (double& p : parameter) {
      if (!ReadDoubleOf(values, p)) break;
      values = SkipBlanks(values);
    }
    givenThreshold_ = static_cast<float>(parameter[0]);
    // The share of the discharge above the threshold that the abstraction takes.
    RequirePhysical(console, parameter[1], kShare, "abstraction " + std::to_string(number),
                    "fraction", 35);
    fraction_ = static_cast<float>(parameter[1]);
    givenCap_ = static_cast<float>(parameter[2]);
    inM3s_ = IsM3sUnit(ReadWordOf(values, 100));
    // Converts with the area known so far; SetArea repeats the conversion once the area is
    // settled.
    ConvertUnits();
  }

  // The input table is opened first, so a missing file, start date or column ends the run before
  // an output file is created.
  if (mode == kAbstractFromFile) OpenInputTable(startYear, startMonth, startDay, startHour);
  if (WritesOutput()) CreateOutputFile();
}

void AL_class::OpenInputTable(int startYear, int startMonth, int startDay, int startHour) {
  std::ostream& console = *console_;
  input_ = std::make_unique<tablefileclass>(console, inputFile_, kInputBufferBytes);
  if (input_->state() == tablefileclass::kOpenFailed) {
    console << "error opening " << inputFile_ << " for abstraction " << abstractionnumber << "\n";
    throw 37;
  }
  // ComputeAbstraction reads the current row and moves on by one row per real step, so the table
  // has to stand on the start date before the first step.
  if (!input_->SeekDate(startYear, startMonth, startDay, startHour)) {
    console << "starting date " << startDay << "." << startMonth << "." << startYear << ", "
            << startHour << ". h in " << inputFile_ << " not found.\n";
    throw 38;
  }
  // Columns count from 0 over the value columns: with 3 of them, 0, 1 and 2 are valid. Checked
  // once here, as ComputeAbstraction uses the column unchecked.
  if (column_ < 0 || column_ >= input_->columns()) {
    console << " there is not the required number of columns in " << inputFile_
            << " for reading AL[" << abstractionnumber << "] from column " << column_ << " ("
            << input_->columns() << " value columns)\n";
    throw 38;
  }
}

void AL_class::CreateOutputFile() {
  std::string header = "abstraction_" + std::to_string(abstractionnumber) +
                       "\nYY\tMM\tDD\tHH\tm^3/s";
  for (int k = 1; k <= tracerCount_; ++k) {
    header += "\t";
    // Tracers count from 1, so entry 0 of the table is not used. A tracer without a record gets an
    // empty title but keeps its tab, which holds the columns in line.
    if (tracerTable_ != nullptr && k < static_cast<int>(tracerTable_->size())) {
      header += (*tracerTable_)[static_cast<std::size_t>(k)].name;
    }
  }
  header += "\nYY\tMM\tDD\tHH";
  // Runs from 0 because the discharge has a column too: 2 tracers give three dashed fields.
  for (int k = 0; k <= tracerCount_; ++k) header += "\t----------";
  header += "\n";
  if (!WriteNewFile(*console_, outputFile_, header)) {
    *console_ << "error opening " << outputFile_ << " for abstraction " << abstractionnumber
              << "\n" << SystemReason(errno) << "\n";
    throw 37;
  }
  // Rows are appended behind the header, so the bookkeeping that RollBackStep uses has to start at
  // the header's length.
  written_.Start(header.size());
  capacity_ = OutputCapacity(tracerCount_);
  rows_.assign(static_cast<std::size_t>(capacity_) * (static_cast<std::size_t>(tracerCount_) + 5),
               0.0f);
  rowsFilled_ = 0;
  valuesPerRow_ = 0;
}

// Does nothing in modes without a rule. It needs the number set by ParseElement, since the section
// name is built from it.
void AL_class::ReadRuleTable(TextReader& file) {
  if (mode != kAbstractInternRule && mode != kAbstractExternRule) return;
  const std::string section =
      "[abstraction_rule_abstraction_" + std::to_string(abstractionnumber) + "]";
  SeekRuleSection(*console_, file, section);
  rules_ = ReadRuleTableRows(*console_, file, section);
  // Columns count from 1, hence the extra entry. The value -1 stands for a column without a target
  // cap.
  targetCap_.assign(static_cast<std::size_t>(rules_.columns) + 1, -1.0f);
  std::string line;
  if (file.ReadRestOfLine(line) && line.find("TargetCap") != std::string::npos) {
    const std::size_t equals = line.find('=');
    const std::vector<float> caps =
        NumbersOfLine(equals == std::string::npos ? std::string() : line.substr(equals + 1));
    // Caps are matched to columns from the left. With 4 columns, "TargetCap = 10 20" sets columns
    // 1 and 2 and leaves 3 and 4 at -1; surplus numbers are ignored.
    for (int j = 1; j <= rules_.columns && j <= static_cast<int>(caps.size()); ++j) {
      targetCap_[j] = caps[static_cast<std::size_t>(j) - 1];
    }
  }
}

// An index above 0 switches on the cap by the receiver's flow in RuleAbstraction; the initial -1
// keeps it off. Area and factor must be the receiver's, since its flow is converted with them.
void AL_class::SetTransferTarget(int index, float area, float factor) {
  targetIndex_ = index;
  targetArea_ = area;
  targetFactor_ = factor;
}

// values must hold tracerCount_ + 1 entries, the discharge first.
void AL_class::AppendOutputRow(int year, int month, int day, int hour, const float* values) {
  if (!WritesOutput()) return;
  // A full buffer is written out before the new row goes in, so the row index below stays under
  // capacity_.
  if (rowsFilled_ >= capacity_) FlushOutput(1);
  float* row = rows_.data() + static_cast<std::size_t>(rowsFilled_) * (tracerCount_ + 5);
  row[0] = static_cast<float>(year);
  row[1] = static_cast<float>(month);
  row[2] = static_cast<float>(day);
  row[3] = static_cast<float>(hour);
  for (int k = 0; k <= tracerCount_; ++k) row[4 + k] = values[k];
  ++rowsFilled_;
  valuesPerRow_ = static_cast<unsigned int>(tracerCount_) + 1;
}

// A force of 0 or less writes nothing. The rows still buffered at the end of a run therefore need
// a last call with a force above 0.
void AL_class::FlushOutput(int force) {
  if (!WritesOutput() || force <= 0 || rowsFilled_ == 0) return;
  AppendRowsToFile(*console_, outputFile_, rows_.data(), rowsFilled_,
                   static_cast<unsigned int>(tracerCount_) + 5, valuesPerRow_, written_);
  // Emptied only after the append has returned, so rows that could not be written are still
  // counted.
  rowsFilled_ = 0;
  valuesPerRow_ = 0;
}

}  // namespace quellix

/*
 * Reads a seasonal rule table from a control file and answers lookups in it. SeekRuleSection has
 * to run first, because ReadRuleTableRows takes the header from wherever the reader stands and the
 * rows from the lines after it. The table's arrays count from 1 with slot 0 unused, and the slopes
 * are worked out once all rows are in. A lookup takes two steps: ColumnFor picks the column for a
 * day, then Interpolate works along the argument within that column. A missing section or a
 * malformed line throws the int 34 after a message.
 */
#include "routing/rule_table.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "framework/modelobject.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_reader.h"

namespace quellix {

namespace {

constexpr int kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kNumberCharacters = "0123456789.eE+-";

// strchr also finds the terminating zero of its string, so a zero byte has to be ruled out first.
bool IsNumberCharacter(char c) { return c != '\0' && std::strchr(kNumberCharacters, c); }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The runs of number characters of a line, as text.
std::vector<std::string> NumberTokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!IsNumberCharacter(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && IsNumberCharacter(line[i])) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

[[noreturn]] void TableFault(std::ostream& console, const std::string& section,
                             const std::string& line, const char* what) {
  // The line ends are dropped so that the closing quote stays on the same console line.
  std::string shown = line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  console << "rule table " << section << ": " << what << " in line \"" << shown << "\"\n";
  throw 34;
}

}  // namespace

int DayOfYear(int month, int day) {
  int total = day;
  // Adds the full months before this one: 1 March gives 31 + 28 + 1 = 60, the same as 29 February.
  // The bound of 12 keeps the index inside kDaysPerMonth for a larger month.
  for (int m = 1; m < month && m <= 12; ++m) total += kDaysPerMonth[m - 1];
  return total;
}

int RuleTable::ColumnFor(int dayOfYear) const {
  // Keys are tried from left to right. With keys 90, 180 and 365, day 91 gets column 2, and day
  // 400 falls through to column 3.
  for (int j = 1; j <= columns; ++j) {
    if (keys[j] >= dayOfYear) return j;
  }
  return columns;
}

float RuleTable::Interpolate(int column, double x) const {
  // Starts at row n - 1, the last one with a slope, so an x beyond the last argument is
  // extrapolated. With rows (0, 0), (100, 5) and (200, 20), x = 150 gives 5 + 50 * 0.15 = 12.5 and
  // x = 300 gives 35.
  for (int i = rows - 1; i >= 1; --i) {
    if (argument[i] < x) {
      return static_cast<float>(value[column][i] + (x - argument[i]) * slope[column][i]);
    }
  }
  return 0.0f;
}

std::vector<float> NumbersOfLine(const std::string& line) {
  std::vector<float> numbers;
  for (const std::string& token : NumberTokens(line)) {
    char* end = nullptr;
    const float v = std::strtof(token.c_str(), &end);
    if (end == token.c_str()) break;  // a run that is no number ends the reading, as scanf does
    numbers.push_back(v);
  }
  return numbers;
}

void SeekRuleSection(std::ostream& console, TextReader& file, const std::string& section) {
  if (!SeekSectionLine(file, section)) {
    console << "section " << section << " not found in control file\n";
    throw 34;
  }
}

RuleTable ReadRuleTableRows(std::ostream& console, TextReader& file, const std::string& section) {
  RuleTable table;
  std::string line;
  if (!file.ReadRestOfLine(line)) TableFault(console, section, line, "the header line is missing");
  for (char c : line) {
    if (!IsNumberCharacter(c) && !IsSeparator(c)) {
      TableFault(console, section, line, "a character other than a number");
    }
  }
  const std::vector<std::string> header = NumberTokens(line);
  // A header without numbers counts as n = 0 and so fails the range check that follows.
  const long n = header.empty() ? 0 : std::strtol(header[0].c_str(), nullptr, 10);
  if (n < 1 || n > 1000000) TableFault(console, section, line, "a row count below 1");
  const int count = static_cast<int>(header.size());
  table.rows = static_cast<int>(n);
  table.columns = count > 1 ? count - 1 : count;
  const int c = table.columns;
  table.keys.assign(static_cast<std::size_t>(c) + 1, 0);
  // With one column the key has no influence, since ColumnFor returns 1 either way.
  if (c == 1) {
    table.keys[1] = 1;
  } else {
    for (int j = 1; j <= c; ++j) {
      table.keys[j] = static_cast<int>(std::strtol(header[j].c_str(), nullptr, 10));
    }
  }
  const std::size_t rowSlots = static_cast<std::size_t>(n) + 1;
  table.argument.assign(rowSlots, 0.0f);
  table.value.assign(static_cast<std::size_t>(c) + 1, std::vector<float>(rowSlots, 0.0f));
  table.slope.assign(static_cast<std::size_t>(c) + 1, std::vector<float>(rowSlots, 0.0f));
  for (int i = 1; i <= table.rows; ++i) {
    if (!file.ReadRestOfLine(line)) TableFault(console, section, line, "the table is cut short");
    const std::vector<float> numbers = NumbersOfLine(line);
    // A row needs its argument plus c values; further numbers are ignored.
    if (static_cast<int>(numbers.size()) < c + 1) {
      TableFault(console, section, line, "fewer numbers than columns");
    }
    table.argument[i] = numbers[0];
    if (i > 1 && table.argument[i] < table.argument[i - 1]) {
      TableFault(console, section, line, "a descending first column");
    }
    for (int j = 1; j <= c; ++j) {
      // An outflow (an abstraction) below 0 would take water from downstream.
      RequirePhysical(console, numbers[j], kNotNegative,
                      "rule table " + section + " row " + std::to_string(i),
                      "column " + std::to_string(j), 34);
      table.value[j][i] = numbers[j];
    }
  }
  for (int j = 1; j <= c; ++j) {
    for (int i = 1; i < table.rows; ++i) {
      // Equal neighbouring arguments are allowed, so the division needs the guard against a zero
      // dx.
      const float dx = table.argument[i + 1] - table.argument[i];
      table.slope[j][i] = dx == 0 ? 0.0f : (table.value[j][i + 1] - table.value[j][i]) / dx;
    }
  }
  return table;
}

}  // namespace quellix

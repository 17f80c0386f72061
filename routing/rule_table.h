// Seasonal rule tables of reservoirs and abstractions, read from their control-file section:
//   [section]
//   n key_1 .. key_c       row count, then the day-of-year key of each column
//   x_1 y_1,1 .. y_c,1     n rows: the argument (volume m3 or discharge m3/s) and one value per
//   ...                    column (outflow or abstraction, m3/s); arguments ascend
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quellix {

class TextReader;

// Day of the year with 28 days in February in every year; month 0 gives the day itself.
int DayOfYear(int month, int day);

struct RuleTable {
  int rows = 0;                             // n
  int columns = 0;                          // c
  std::vector<int> keys;                    // 1..c
  std::vector<float> argument;              // 1..n, ascending
  std::vector<std::vector<float>> value;    // [1..c][1..n]
  std::vector<std::vector<float>> slope;    // [1..c][1..n]; 0 for row n and equal arguments

  // The first column whose key is at least the day of the year, else the last.
  int ColumnFor(int dayOfYear) const;
  // Linear in the row below x: the largest row i < n with argument[i] < x; 0 when there is none.
  float Interpolate(int column, double x) const;
};

// Positions the file behind the section line; 34 with "section <name> not found in control
// file" when there is none.
void SeekRuleSection(std::ostream& console, TextReader& file, const std::string& section);

// Reads the table behind the section line (the file stands there). A header line with other
// characters than numbers, a row count below 1, arguments that descend, a row with fewer numbers
// than columns or a table cut short end with 34 and a message naming the section and the line.
RuleTable ReadRuleTableRows(std::ostream& console, TextReader& file, const std::string& section);

// The numbers of a line, read as floats from the start of each run of number characters.
std::vector<float> NumbersOfLine(const std::string& line);

}  // namespace quellix

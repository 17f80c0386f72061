// The list of routing descriptions in [routing_model]: each begins with a line holding "TG" and
// goes on with every following line that holds "OL", "SUMTRIB", "ZL", "AL" or "SP" and no "TG";
// the first line without any of these keywords ends the list. Keywords are plain, case-sensitive
// character sequences found anywhere in a line, also inside other words.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "framework/text/text_reader.h"

namespace quellix {

// Occurrences of pattern in text; the search goes on one character behind the start of each
// match, so overlapping occurrences count.
int CountOccurrences(std::string_view text, std::string_view pattern);

bool HoldsDescriptionKeyword(std::string_view line);  // TG, OL, SUMTRIB, ZL, AL or SP
bool ContinuesDescription(std::string_view line);     // one of them, but no TG

// Keyword counts of a description, or of all of them.
struct DescriptionTotals {
  int descriptions = 0;
  int ol = 0;
  int amp = 0;  // "&"
  int sumtrib = 0;
  int zl = 0;
  int al = 0;
  int sp = 0;
  int tributaries() const { return ol + amp + sumtrib; }
};

DescriptionTotals CountKeywords(std::string_view text);

// Lines are read as by a buffer of 1200 characters: a description line must end within it.
constexpr std::size_t kDescriptionLineBuffer = 1200;

// First pass, from the line after the R-square offset on: counts the descriptions and their
// keywords and prints the eight count lines. The file ends: 35 before the first line, 38 later.
DescriptionTotals CountDescriptionList(TextReader& file, std::ostream& console);

// Second pass, from the same place: the descriptions one by one, each joined into one text.
class DescriptionReader {
 public:
  // 38 when the file holds no line here.
  DescriptionReader(TextReader& file, std::ostream& console);
  // The next description joined (each line behind a blank, without its line end); false at the
  // first line without "TG". 40 for a line longer than the buffer, 38 when the file ends inside
  // a description.
  bool Next(std::string& text);

 private:
  bool ReadLine();
  std::string JoinLine();

  TextReader& file_;
  std::ostream& console_;
  std::string line_;
};

// Text handling of the elements: behind the first occurrence of key (false without one), the
// integer there (false without one), the real behind the next "=" (0 without one).
bool CutBehind(std::string_view& text, std::string_view key);
bool ReadCode(std::string_view& text, int& code);
double ReadValueBehindEquals(std::string_view& text);

}  // namespace quellix

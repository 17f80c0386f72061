// Reading the element texts of a routing description the way scanf reads them: words, numbers
// and keys searched as plain character sequences.
#pragma once

#include <string>
#include <string_view>

namespace quellix {

// The text up to the next element keyword (TG, OL, SUMTRIB, ZL, AL, SP) from position from on.
std::string_view ElementScope(std::string_view text, std::size_t from);

// Drops leading blanks (spaces, tabs, line ends).
std::string_view SkipBlanks(std::string_view text);
// The next word ("%<width>s"), ended before a ")"; text moves behind the word.
std::string ReadWordOf(std::string_view& text, std::size_t width);
// "%d" and "%f"/"%lf"; false (text unchanged) when no number stands there.
bool ReadIntOf(std::string_view& text, int& value);
bool ReadDoubleOf(std::string_view& text, double& value);
// Behind the first "=" that follows the first occurrence of key; false when either is missing.
bool BehindKey(std::string_view& text, std::string_view key);

}  // namespace quellix

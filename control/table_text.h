// Words and numbers of the parameter-table entries of the control file (land use, multilayer
// land use, soil): the entry text is split and converted here, the tables give it meaning.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quellix {

inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// The non-empty pieces of text between any of the delimiter characters.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view delimiters);
std::vector<std::string_view> Words(std::string_view text);

// A whole token as a finite decimal number (optional sign, no trailing characters).
std::optional<float> ToFloat(std::string_view token);
std::optional<double> ToDouble(std::string_view token);
// A whole token as a number truncated toward zero, as the C conversions of the tables did.
std::optional<int> ToInteger(std::string_view token);
// A whole token of decimal digits with an optional sign.
std::optional<int> ToWholeInteger(std::string_view token);

// The decimal integer at the start of text after leading white space; reading stops at the
// first character that cannot continue it. None without digits (or beyond the int range).
std::optional<int> LeadingInteger(std::string_view text);
// The decimal number at the start of text after leading white space; trailing characters are
// ignored and text without a number gives 0.
double LeadingNumber(std::string_view text);

// Position of key in text as a whole key: not preceded by a letter, digit or '_', and followed
// by optional blanks and '='. first = false gives the last such position. npos when none.
std::size_t FindWholeKey(std::string_view text, std::string_view key, bool first);

}  // namespace quellix

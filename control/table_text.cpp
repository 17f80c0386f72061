/*
 * Splits the text of table entries into words and turns words into numbers, with no dependence on
 * the locale because std::from_chars does the reading. Each converter first passes its text
 * through DropPlus. A failed conversion comes back as an empty optional, except in LeadingNumber,
 * where it gives 0. The pieces are views into the caller's text, so that text has to outlive them.
 */
#include "control/table_text.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace quellix {

std::vector<std::string_view> SplitAt(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> items;
  std::size_t position = 0;
  while (position < text.size()) {
    // Skipping a whole run of delimiters here is what keeps empty pieces out: ";;a;b" split at ";"
    // gives "a" and "b".
    const std::size_t begin = text.find_first_not_of(delimiters, position);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string_view::npos) end = text.size();
    items.push_back(text.substr(begin, end - begin));
    position = end;
  }
  return items;
}

std::vector<std::string_view> Words(std::string_view text) { return SplitAt(text, kWhitespace); }

namespace {

// from_chars takes no leading '+'.
bool DropPlus(std::string_view& token) {
  // A second sign has to be refused here, since from_chars would read the rest of "+-5" as -5. A
  // lone "+" fails too.
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (token.empty() || token.front() == '-' || token.front() == '+') return false;
  }
  return true;
}

template <typename T>
std::optional<T> WholeFloatingPoint(std::string_view token) {
  if (!DropPlus(token)) return std::nullopt;
  T value = 0;
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the isfinite test. The pointer test refuses
  // "3.5x", where reading stops before the end.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool IsKeyCharacter(char c) {
  // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

std::optional<float> ToFloat(std::string_view token) { return WholeFloatingPoint<float>(token); }

std::optional<double> ToDouble(std::string_view token) {
  return WholeFloatingPoint<double>(token);
}

std::optional<int> ToInteger(std::string_view token) {
  const auto value = WholeFloatingPoint<double>(token);
  if (!value) return std::nullopt;
  const double whole = std::trunc(*value);
  // Converting a double beyond the int range is undefined, so the range is tested before the cast.
  // The fraction is gone by then: "-2.7" gives -2 and "2147483647.9" still fits.
  if (whole < static_cast<double>(INT_MIN) || whole > static_cast<double>(INT_MAX)) {
    return std::nullopt;
  }
  return static_cast<int>(whole);
}

std::optional<int> ToWholeInteger(std::string_view token) {
  if (!DropPlus(token)) return std::nullopt;
  int value = 0;
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value);
  // Reading stops at a point, so "3.0" is refused here while ToInteger gives 3.
  if (result.ec != std::errc() || result.ptr != end || token.empty()) return std::nullopt;
  return value;
}

std::optional<int> LeadingInteger(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kWhitespace);
  if (begin == std::string_view::npos) return std::nullopt;
  text.remove_prefix(begin);
  if (!DropPlus(text)) return std::nullopt;
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer is not compared, so "12abc" gives 12.
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

double LeadingNumber(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kWhitespace);
  if (begin == std::string_view::npos) return 0.0;
  text.remove_prefix(begin);
  if (!DropPlus(text)) return 0.0;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

std::size_t FindWholeKey(std::string_view text, std::string_view key, bool first) {
  std::size_t found = std::string_view::npos;
  if (key.empty()) return found;
  // Rejected hits move the search on by one character. In "ak=1, k = 2" the key "k" is refused at
  // 1 because of the "a" before it and found at 6.
  for (std::size_t at = text.find(key); at != std::string_view::npos;
       at = text.find(key, at + 1)) {
    if (at > 0 && IsKeyCharacter(text[at - 1])) continue;
    const std::size_t next = text.find_first_not_of(" \t", at + key.size());
    if (next == std::string_view::npos || text[next] != '=') continue;
    found = at;
    if (first) break;
  }
  return found;
}

}  // namespace quellix

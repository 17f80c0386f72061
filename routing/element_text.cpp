/*
 * Small scanning functions that work on a view as a cursor: a successful read moves the caller's
 * view behind what it took, so calls in a row walk through an element's text. The number readers
 * and BehindKey leave the view alone on failure, which lets a caller try something else at the
 * same place.
 */
#include "routing/element_text.h"

#include <cerrno>
#include <cstdlib>

namespace quellix {

namespace {

constexpr std::string_view kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

// The same characters that strtol and strtod skip in the "C" locale, but independent of the locale
// set.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The result begins at the start of text, not at from, which only keeps the element's own keyword
// from ending it: "OL 3 AL 4" from 2 gives "OL 3 ", from 0 nothing.
std::string_view ElementScope(std::string_view text, std::size_t from) {
  std::size_t end = text.size();
  for (std::string_view keyword : kKeywords) {
    const std::size_t at = text.find(keyword, from);
    if (at != std::string_view::npos && at < end) end = at;
  }
  return text.substr(0, end);
}

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string ReadWordOf(std::string_view& text, std::size_t width) {
  text = SkipBlanks(text);
  std::size_t i = 0;
  while (i < text.size() && i < width && !IsBlank(text[i])) ++i;
  std::string word(text.substr(0, i));
  text = text.substr(i);
  // The bracket is cut from the word only; text has already moved behind it, so "intern) x" gives
  // "intern" and leaves " x".
  const std::size_t bracket = word.find(')');
  if (bracket != std::string::npos) word.resize(bracket);
  return word;
}

bool ReadIntOf(std::string_view& text, int& value) {
  const std::string_view rest = SkipBlanks(text);
  // strtol needs a terminating zero, which a view does not have. The limit avoids copying the
  // whole remaining description for each number.
  const std::string copy(rest.substr(0, 64));
  char* end = nullptr;
  errno = 0;
  // Reads as far as the digits go: "3.7" gives 3 and leaves ".7", and "010" is 10.
  const long v = std::strtol(copy.c_str(), &end, 10);
  if (end == copy.c_str()) return false;
  value = static_cast<int>(v);
  text = rest.substr(static_cast<std::size_t>(end - copy.c_str()));
  return true;
}

bool ReadDoubleOf(std::string_view& text, double& value) {
  const std::string_view rest = SkipBlanks(text);
  const std::string copy(rest.substr(0, 128));
  char* end = nullptr;
  // Takes exponents too, so "1e3" is 1000, and stops at the first character that does not fit:
  // "0.5)" leaves ")".
  const double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return false;
  value = v;
  text = rest.substr(static_cast<std::size_t>(end - copy.c_str()));
  return true;
}

bool BehindKey(std::string_view& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  // Searching behind the key skips any "=" before it: in "a=1 bc = 7" the key "bc" leads to " 7".
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string_view::npos) return false;
  text = text.substr(equals + 1);
  return true;
}

}  // namespace quellix

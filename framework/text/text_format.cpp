/*
 * Builds formatted text, either from a printf format or with std::to_chars in a stack buffer. The
 * number helpers append to the caller's text, and the two for doubles go back to Printf when the
 * conversion reports an error.
 */
#include "framework/text/text_format.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace quellix {

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
  // the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A negative length is a formatting error and gives an empty text, as 0 does.
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

namespace {

// A double's fixed form has at most 309 digits before the point; a longer text (a precision
// beyond the buffer) goes through printf.
constexpr std::size_t kNumberBuffer = 512;

template <typename Convert, typename Fallback>
void AppendConverted(std::string& text, Convert&& convert, Fallback&& fallback) {
  char buffer[kNumberBuffer];
  const std::to_chars_result result = convert(buffer, buffer + sizeof buffer);
  if (result.ec == std::errc()) {
    text.append(buffer, result.ptr);
  } else {
    text += fallback();
  }
}

}  // namespace

void AppendFixed(std::string& text, double value, int precision) {
  AppendConverted(
      text,
      [&](char* first, char* last) {
        return std::to_chars(first, last, value, std::chars_format::fixed, precision);
      },
      [&] { return Printf("%.*f", precision, value); });
}

void AppendGeneral(std::string& text, double value, int precision) {
  AppendConverted(
      text,
      [&](char* first, char* last) {
        return std::to_chars(first, last, value, std::chars_format::general, precision);
      },
      [&] { return Printf("%.*g", precision, value); });
}

void AppendInteger(std::string& text, long value, int width) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto digits = static_cast<int>(result.ptr - buffer);
  // Value -42 with width 5 has three characters and gets two blanks; a number wider than width is
  // written whole.
  if (digits < width) text.append(static_cast<std::size_t>(width - digits), ' ');
  text.append(buffer, result.ptr);
}

}  // namespace quellix

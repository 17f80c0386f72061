// printf-style formatting into std::string (the model's texts are given as C formats), and the
// few number forms a step writes many of, appended without a format string.
#pragma once

#include <string>

namespace quellix {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text printf gives for "%.*f" with precision, appended to text: both round the value's
// exact binary expansion, so the digits are the same.
void AppendFixed(std::string& text, double value, int precision);
// The text of "%.*g" with precision.
void AppendGeneral(std::string& text, double value, int precision);
// The text of "%*ld" with width (right-aligned, padded with blanks).
void AppendInteger(std::string& text, long value, int width);

}  // namespace quellix

/*
 * Takes a line apart from left to right. Each reader skips leading space and moves the shared
 * position past what it took; when it refuses, the position stays at the text it could not read.
 */
#include "framework/text/record_line.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace quellix {

namespace {

// The cast matters because isspace is undefined for negative char values.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool RecordLine::IsEmpty(const std::string& line) {
  for (char c : line) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

void RecordLine::SkipSpace() {
  while (position_ < line_.size() && IsSpace(line_[position_])) ++position_;
}

bool RecordLine::Integer(int& value) {
  SkipSpace();
  const char* begin = line_.c_str() + position_;
  const bool digitFirst = IsDigit(begin[0]);
  const bool signedDigit = (begin[0] == '+' || begin[0] == '-') && IsDigit(begin[1]);
  // Checked before strtol so that value stays untouched on refusal. From "12.5" the call takes 12
  // and leaves ".5".
  if (!digitFirst && !signedDigit) return false;
  char* end = nullptr;
  const long read = std::strtol(begin, &end, 10);
  // Where long is wider than int, 3000000000 becomes INT_MAX.
  value = read < INT_MIN ? INT_MIN : (read > INT_MAX ? INT_MAX : static_cast<int>(read));
  position_ += static_cast<std::size_t>(end - begin);
  return true;
}

bool RecordLine::Number(float& value) {
  SkipSpace();
  if (position_ >= line_.size()) return false;
  const char* begin = line_.c_str() + position_;
  char* end = nullptr;
  // Unlike Integer, a refusal here has already set value to 0.
  value = std::strtof(begin, &end);
  if (end == begin) return false;
  position_ += static_cast<std::size_t>(end - begin);
  return true;
}

bool RecordLine::Word(std::string* word) {
  SkipSpace();
  if (position_ >= line_.size()) return false;
  const std::size_t start = position_;
  while (position_ < line_.size() && !IsSpace(line_[position_])) ++position_;
  if (word != nullptr) word->assign(line_, start, position_ - start);
  return true;
}

}  // namespace quellix

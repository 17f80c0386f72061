/*
 * Holds a whole file as one string and reads it through a cursor, position_, with a small scanf
 * engine on top. The line, word and conversion reads share that cursor and the flag atEnd_, which
 * Rewind and Seek clear. Scan walks the format and the text together, converts numbers with the C
 * library and hands them to Store, which fits them to the target's type. Input that does not match
 * ends Scan with the count so far, while a format it cannot serve throws std::logic_error.
 */
#include "framework/text/text_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "framework/run_files/output_files.h"

namespace quellix {

namespace {

// The cast is needed because isspace is undefined for the negative values that bytes above 127
// give where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Numbers are stored in the type of their target, clamped to its range.
template <typename Value>
void Store(const ScanTarget& target, Value value) {
  std::visit(
      [&](auto* destination) {
        using Destination = std::remove_pointer_t<decltype(destination)>;
        if constexpr (std::is_same_v<Destination, std::string>) {
          *destination = std::to_string(value);
        } else if constexpr (std::is_integral_v<Destination>) {
          constexpr auto lowest = std::numeric_limits<Destination>::lowest();
          constexpr auto highest = std::numeric_limits<Destination>::max();
          // Only NaN differs from itself; it is stored as 0. The bounds are tested before the cast
          // because converting a double outside the integer's range is undefined: 3e9 for an int
          // is stored as 2147483647.
          if (!(value == value)) {
            *destination = 0;
          } else if (value <= static_cast<Value>(lowest)) {
            *destination = lowest;
          } else if (value >= static_cast<Value>(highest)) {
            *destination = highest;
          } else {
            *destination = static_cast<Destination>(value);
          }
        } else {
          *destination = static_cast<Destination>(value);
        }
      },
      target);
}

}  // namespace

TextReader::TextReader(std::string text, std::string path)
    : text_(std::move(text)), path_(std::move(path)) {}

std::unique_ptr<TextReader> TextReader::Open(const std::string& path, int code) {
  GivenFileStream file(CompleteReplacementsBeforeReading(path, false, code));
  if (!file) return nullptr;
  std::ostringstream content;
  // Inserting an empty file sets the fail bit of content, which is not tested, so such a file
  // gives a reader without text and not null.
  content << file.rdbuf();
  if (file.bad()) return nullptr;
  return std::make_unique<TextReader>(content.str(), path);
}

void TextReader::Rewind() {
  position_ = 0;
  atEnd_ = false;
}

void TextReader::Seek(std::size_t position) {
  position_ = position < text_.size() ? position : text_.size();
  // The flag is cleared even when the position was cut back to the end; the next read sets it
  // again.
  atEnd_ = false;
}

int TextReader::LineAt(std::size_t position) const {
  const std::size_t end = position < text_.size() ? position : text_.size();
  return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

std::string TextReader::LineTextAt(std::size_t position) const {
  const std::size_t at = position < text_.size() ? position : text_.size();
  // The search starts one character before at, so a position on a line break belongs to the line
  // that this break ends. At 0 there is nothing before, and at - 1 would wrap around.
  const std::size_t previousBreak = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
  const std::size_t begin = previousBreak == std::string::npos ? 0 : previousBreak + 1;
  std::size_t end = text_.find('\n', at);
  if (end == std::string::npos) end = text_.size();
  if (end > begin && text_[end - 1] == '\r') --end;
  return text_.substr(begin, end - begin);
}

bool TextReader::AtDecimalComma() const {
  return position_ + 1 < text_.size() && text_[position_] == ',' &&
         std::isdigit(static_cast<unsigned char>(text_[position_ + 1])) != 0;
}

bool TextReader::AtLetter() const {
  return position_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[position_]));
}

bool TextReader::Peek(char& c) {
  if (position_ >= text_.size()) {
    // Looking past the last character is what sets the flag, so skipping trailing blanks up to the
    // end sets it too.
    atEnd_ = true;
    return false;
  }
  c = text_[position_];
  return true;
}

void TextReader::SkipWhitespace() {
  char c;
  while (Peek(c) && IsSpace(c)) ++position_;
}

bool TextReader::ReadWord(std::string& word) { return Scan("%s", {&word}) == 1; }

bool TextReader::ReadRestOfLine(std::string& rest) {
  rest.clear();
  char c;
  if (!Peek(c)) return false;
  const std::size_t lineBreak = text_.find('\n', position_);
  // The line break is part of the rest. After a last line that has one, atEnd_ is still false; the
  // next call sets it and returns false with rest empty.
  const std::size_t end = lineBreak == std::string::npos ? text_.size() : lineBreak + 1;
  rest.assign(text_, position_, end - position_);
  position_ = end;
  // Without a line break the read has run into the end, as reading it character by character.
  if (lineBreak == std::string::npos) atEnd_ = true;
  return true;
}

int TextReader::Scan(std::string_view format, std::initializer_list<ScanTarget> targets) {
  const ScanTarget* target = targets.begin();
  int stored = 0;
  // Running out of text gives -1 only while nothing is stored, whereas a mismatch gives the plain
  // count. For "%d %d" the text "7" returns 1, an empty text -1 and "x" 0. Suppressed conversions
  // do not count as stored.
  auto inputFailure = [&] { return stored == 0 ? -1 : stored; };
  std::size_t f = 0;
  while (f < format.size()) {
    const char fc = format[f];
    if (IsSpace(fc)) {
      SkipWhitespace();
      ++f;
      continue;
    }
    if (fc != '%') {
      char c;
      if (!Peek(c)) return inputFailure();
      if (c != fc) return stored;
      ++position_;
      ++f;
      continue;
    }
    ++f;
    if (f < format.size() && format[f] == '%') {
      // Unlike other literals, "%%" passes over white space before it compares.
      SkipWhitespace();
      char c;
      if (!Peek(c)) return inputFailure();
      if (c != '%') return stored;
      ++position_;
      ++f;
      continue;
    }
    bool suppress = false;
    if (f < format.size() && format[f] == '*') {
      suppress = true;
      ++f;
    }
    std::size_t width = 0;
    while (f < format.size() && std::isdigit(static_cast<unsigned char>(format[f]))) {
      width = width * 10 + static_cast<std::size_t>(format[f] - '0');
      ++f;
    }
    while (f < format.size() && (format[f] == 'l' || format[f] == 'h' || format[f] == 'L')) ++f;
    if (f >= format.size()) throw std::logic_error("incomplete scan format");
    const char conversion = format[f++];
    if (!suppress && target == targets.end()) throw std::logic_error("scan format without target");

    if (conversion == 'c') {
      const std::size_t count = width == 0 ? 1 : width;
      std::string chars;
      char c;
      // White space is not skipped here but read as characters. With fewer than count left, those
      // that remain are stored and count as a success.
      while (chars.size() < count && Peek(c)) {
        chars.push_back(c);
        ++position_;
      }
      if (chars.empty()) return inputFailure();
      if (!suppress) {
        if (auto* ch = std::get_if<char*>(target)) {
          **ch = chars[0];
        } else if (auto* s = std::get_if<std::string*>(target)) {
          **s = chars;
        } else {
          throw std::logic_error("%c needs a character target");
        }
        ++target;
        ++stored;
      }
      continue;
    }

    SkipWhitespace();
    char c;
    if (!Peek(c)) return inputFailure();
    const std::size_t limit = width == 0 ? std::numeric_limits<std::size_t>::max() : width;

    if (conversion == 's') {
      std::size_t end = position_;
      while (end - position_ < limit && end < text_.size() && !IsSpace(text_[end])) ++end;
      std::string word = text_.substr(position_, end - position_);
      position_ = end;
      // A word that runs into the end sets the flag, as reading it character by character.
      if (position_ >= text_.size() && word.size() < limit) atEnd_ = true;
      if (!suppress) {
        if (auto* s = std::get_if<std::string*>(target)) {
          **s = word;
        } else {
          throw std::logic_error("%s needs a text target");
        }
        ++target;
        ++stored;
      }
      continue;
    }

    // Numbers: the longest prefix of at most width characters that converts. No number holds
    // white space, so the piece ends at the next one (the rest of a long text is never copied).
    std::size_t available = 0;
    while (available < limit && position_ + available < text_.size() &&
           !IsSpace(text_[position_ + available])) {
      ++available;
    }
    // The copy ends where the width ends, so the C conversions cannot read further: "%2d" on
    // "1234" gives 12 and leaves "34".
    const std::string piece = text_.substr(position_, available);
    char* end = nullptr;
    const char* begin = piece.c_str();
    if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
      // Base 0 lets the prefix decide: "010" is 8 with %i but 10 with %d.
      const int base = conversion == 'i' ? 0 : 10;
      // Tested before converting, since strtoll returns 0 when it finds no digits. A lone sign is
      // a mismatch and stays unread; begin[1] is then the terminating null.
      if (!(std::isdigit(static_cast<unsigned char>(begin[0])) ||
            ((begin[0] == '+' || begin[0] == '-') && std::isdigit(static_cast<unsigned char>(begin[1]))))) {
        return stored;
      }
      errno = 0;
      const long long value = std::strtoll(begin, &end, base);
      position_ += static_cast<std::size_t>(end - begin);
      if (position_ >= text_.size()) atEnd_ = true;
      if (!suppress) {
        Store(*target, value);
        ++target;
        ++stored;
      }
      continue;
    }
    if (conversion == 'f' || conversion == 'e' || conversion == 'g' || conversion == 'E' ||
        conversion == 'G' || conversion == 'a') {
      // A float target is converted by strtof directly, because rounding to double first and then
      // to float can change the last bit. The suppress test comes first, as target may then be
      // past the last one.
      const bool toFloat = !suppress && std::holds_alternative<float*>(*target);
      double value = 0;
      if (toFloat) {
        value = std::strtof(begin, &end);
      } else {
        value = std::strtod(begin, &end);
      }
      if (end == begin) return stored;
      position_ += static_cast<std::size_t>(end - begin);
      if (position_ >= text_.size()) atEnd_ = true;
      if (!suppress) {
        Store(*target, value);
        ++target;
        ++stored;
      }
      continue;
    }
    throw std::logic_error("unsupported scan conversion");
  }
  return stored;
}

}  // namespace quellix

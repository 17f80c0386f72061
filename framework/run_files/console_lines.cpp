/*
 * Stands between a stream and its buffer, noting from what the buffer accepts whether the last
 * character was a newline, which EndOpenLine then consults.
 */
#include "framework/run_files/console_lines.h"

namespace quellix {

ConsoleLines::ConsoleLines(std::ostream& stream) : stream_(stream), target_(stream.rdbuf()) {
  stream_.rdbuf(this);
}

ConsoleLines::~ConsoleLines() {
  stream_.flush();
  // Without this the stream would keep pointing at a destroyed buffer.
  stream_.rdbuf(target_);
}

ConsoleLines::int_type ConsoleLines::overflow(int_type c) {
  // An eof argument carries no character, so success is reported and lineOpen_ stays.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (target_ == nullptr) return traits_type::eof();
  const int_type written = target_->sputc(traits_type::to_char_type(c));
  if (!traits_type::eq_int_type(written, traits_type::eof())) {
    lineOpen_ = traits_type::to_char_type(c) != '\n';
  }
  return written;
}

std::streamsize ConsoleLines::xsputn(const char_type* s, std::streamsize count) {
  if (target_ == nullptr) return 0;
  const std::streamsize written = target_->sputn(s, count);
  // Judged by what was taken: if 2 of "a\nb" go out, s[1] ends the line.
  if (written > 0) lineOpen_ = s[written - 1] != '\n';
  return written;
}

int ConsoleLines::sync() { return target_ != nullptr ? target_->pubsync() : 0; }

void EndOpenLine(std::ostream& console) {
  const auto* lines = dynamic_cast<const ConsoleLines*>(console.rdbuf());
  if (lines != nullptr && lines->LineOpen()) console << '\n';
}

}  // namespace quellix

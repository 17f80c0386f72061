/*
 * Cuts a text in place by character position and finds where a pattern starts in one.
 */
#include "framework/text/string_helpers.h"

namespace quellix {

std::string& CutSubstring(std::string& buffer, int start, int n) {
  if (start < 0 || n < 0) return buffer;
  const std::size_t from = static_cast<std::size_t>(start);
  if (from >= buffer.size()) {
    buffer.clear();
  } else {
    // Start 2 and n 3 turn "abcdefgh" into "cdef", four characters.
    buffer = buffer.substr(from, static_cast<std::size_t>(n) + 1);
  }
  return buffer;
}

int FindOffset(std::string_view text, std::string_view pattern) {
  const std::size_t position = text.find(pattern);
  return position == std::string_view::npos ? 0 : static_cast<int>(position);
}

}  // namespace quellix

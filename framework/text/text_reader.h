// Text files read the way the model reads its control file and tables: whole words, whole lines
// and scanf-style conversions, with the end-of-file flag set as soon as a read runs into the end.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quellix {

using ScanTarget = std::variant<int*, long*, float*, double*, std::string*, char*>;

class TextReader {
 public:
  TextReader() = default;
  explicit TextReader(std::string text, std::string path = "");

  // The whole file, or null when it cannot be opened (in a run, after the replacements an
  // interrupted run left in its folder are completed: 27 when they cannot be,
  // run_files/output_files.h; code when a SIGTERM ends the wait for a FIFO's data).
  static std::unique_ptr<TextReader> Open(const std::string& path, int code = 0);

  const std::string& path() const { return path_; }
  void Rewind();
  // True once a read has run into the end of the text (the stdio end-of-file flag).
  bool AtEnd() const { return atEnd_; }
  std::size_t Tell() const { return position_; }
  void Seek(std::size_t position);
  // The line (from 1) that holds the character at position; for messages only (it counts).
  int LineAt(std::size_t position) const;
  // The text of the line that holds the character at position, without its line end.
  std::string LineTextAt(std::size_t position) const;
  // The reader stands at a comma followed by a digit: after a number, a decimal comma ("0,5"),
  // where the conversion stopped.
  bool AtDecimalComma() const;
  // The reader stands at a letter: after a number, one that goes on with a letter ("20O1"
  // converts as 20).
  bool AtLetter() const;

  // scanf conversions %d %i %u %ld %f %lf %e %g %s %c (with widths, '*' and literals); the
  // value is stored in the type of its target. Returns the number of stored values, or -1 when
  // the text ended before the first conversion.
  int Scan(std::string_view format, std::initializer_list<ScanTarget> targets);
  // The next whitespace-delimited word ("%s"); false at the end of the text.
  bool ReadWord(std::string& word);
  // The rest of the current line with its line end, however long; false when nothing is left.
  bool ReadRestOfLine(std::string& rest);

 private:
  bool Peek(char& c);
  void SkipWhitespace();

  std::string text_;
  std::string path_;
  std::size_t position_ = 0;
  bool atEnd_ = false;
};

}  // namespace quellix

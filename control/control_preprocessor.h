// Line processing of the control-file preprocessor: `$set` symbols, '#' comments, "//" joins,
// the name of the preprocessed copy, and the token splitter of the parameter-table parsers.
// Everything here works on text in memory; defaultini::CompileControlFile does the file work.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellix {

// One `$set` symbol: the name as written (normally beginning with '$') and its expanded value.
struct controlsymbol {
  std::string name;
  std::string value;
};

// A line needing more substitutions than this holds a symbol that contains itself.
inline constexpr int kMaxSubstitutionsPerLine = 999;
// Symbols whose values double one another ("$b = $a//$a", "$c = $b//$b", ...) grow a line
// exponentially; the symbols of one line (or symbol value) may add at most this many characters
// to it, far more than any path or value of a control file needs.
inline constexpr std::size_t kMaxSymbolGrowth = 10000;

// The copy's name: the extension (after the last '.' behind the last '\\' or '/'; without a
// separator the '.' must not be the first character) replaced by ".$$$", else ".$$$" appended.
std::string PreprocessedFileName(std::string_view controlFile);

// True for a name that already ends in ".$$$": its copy would overwrite it.
bool HasPreprocessedExtension(std::string_view controlFile);

// Processes one line in place: comment cut, symbol substitution, "//" joining. A token that
// matches no symbol prints the undefined-symbol block and throws 17; more than
// kMaxSubstitutionsPerLine substitutions print "recursive symbol <name> at line <n>" and throw 17,
// a substitution that would add more than kMaxSymbolGrowth characters to the line prints "symbol
// <name> at line <n> makes the line grow by more than <limit> characters" and throws 17.
std::string& SubstituteSymbols(std::ostream& console, std::string& line, int lineNumber,
                               std::span<const controlsymbol> symbols);

// The lines of a text, each with its line break (the last one without, when the text ends so).
std::vector<std::string> SplitTextLines(std::string_view text);

// First pass: the symbols of the `$set` lines in order; each value is expanded with the symbols
// before it (and itself). Prints the duplicate-value warning; throws 17 as SubstituteSymbols.
std::vector<controlsymbol> CollectSymbols(std::ostream& console,
                                          const std::vector<std::string>& lines);

// Second pass for one line (numbered from 1): the text the copy receives, or nothing when the
// processed line begins with '$' (the `$set` lines).
std::optional<std::string> CopyLine(std::ostream& console, const std::string& line,
                                    int lineNumber, std::span<const controlsymbol> symbols);

// Both passes over a whole control file: the text of its preprocessed copy. A UTF-8 byte-order
// mark at the start is not part of the first line.
std::string PreprocessControlText(std::ostream& console, std::string_view text);

// Appends the tokens of text, split at any of the delimiter characters, to list and returns the
// list's size. A double quote (when it is no delimiter) opens a token that runs to the next
// double quote not escaped by a single backslash and keeps both quotes. With keepTrailingEmpty a
// text ending in a delimiter gives one more, empty token.
int SplitTokens(std::string_view text, std::string_view delimiters, std::vector<std::string>& list,
                bool keepTrailingEmpty);

// The preprocessed copy, held open with an exclusive lock (flock) by the run that wrote it, for
// as long as that run lives: a second run of the same control file in the same folder would
// overwrite the copy that every module of the first run reads. The lock goes with the process,
// so a run that ends in any way leaves none behind.
class ControlCopyLock {
 public:
  enum class Outcome { kLocked, kInUse, kOpenFailed };

  ControlCopyLock() = default;
  ~ControlCopyLock();
  ControlCopyLock(ControlCopyLock&& other) noexcept;
  ControlCopyLock& operator=(ControlCopyLock&& other) noexcept;
  ControlCopyLock(const ControlCopyLock&) = delete;
  ControlCopyLock& operator=(const ControlCopyLock&) = delete;

  // Opens path (creating it, keeping its content) and takes the lock without waiting.
  Outcome Acquire(const std::string& path);
  // Replaces the locked file's content; false when it cannot be written whole.
  bool Replace(std::string_view content);
  void Release();

 private:
  int descriptor_ = -1;
};

}  // namespace quellix

/*
 * Turns a control file into its preprocessed copy in two passes over the same lines: the first
 * collects the `$set` symbols, the second cuts comments, replaces symbols and joins at "//". Both
 * passes go through the free function SubstituteSymbols, which reports a faulty symbol on the
 * console and throws an int code. CompileControlFile wraps this text work with the file work: it
 * reads the source, processes it fully in memory, locks the copy and only then overwrites it. The
 * lock moves into the object, so the copy stays guarded after the call. SplitTokens stands apart
 * from this path and keeps no state.
 */
#include "control/control_preprocessor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "control/defaultini.h"
#include "framework/run_files/given_files.h"

namespace quellix {

namespace {

constexpr std::string_view kCopyExtension = ".$$$";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kRule = "\n-----------------------------------------------------------\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A symbol token ends at a blank, a tab or a line break.
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// '#' starts a comment. When it follows a blank, that blank becomes the line break (so a comment
// line vanishes from the copy); otherwise the '#' itself does, and "value#note" keeps its value.
void CutComment(std::string& line) {
  const std::size_t hash = line.find('#');
  // A '#' at index 0 is left alone. CopyLine puts a blank before each line, so there a '#' in the
  // first column sits at index 1 and is cut; a symbol value gets no such blank, so the value "#x"
  // stays whole.
  if (hash == std::string::npos || hash < 1) return;
  const std::size_t lineBreak = IsBlank(line[hash - 1]) ? hash - 1 : hash;
  line.resize(lineBreak);
  line.push_back('\n');
}

// The printed line is the working one: its comment is cut and the symbols before the unknown one
// are already replaced.
[[noreturn]] void UndefinedSymbol(std::ostream& console, const std::string& line, int lineNumber) {
  console << kRule << "\npossible error in control file!\n\n"
          << "undefied symbol at line " << lineNumber << ":\n"
          << line << "\n"
          << kRule;
  throw 17;
}

[[noreturn]] void RecursiveSymbol(std::ostream& console, const std::string& name, int lineNumber) {
  console << kRule << "\npossible error in control file!\n\n"
          << "recursive symbol " << name << " at line " << lineNumber << "\n"
          << kRule;
  throw 17;
}

[[noreturn]] void OverlongLine(std::ostream& console, const std::string& name, int lineNumber) {
  console << kRule << "\npossible error in control file!\n\n"
          << "symbol " << name << " at line " << lineNumber
          << " makes the line grow by more than " << kMaxSymbolGrowth << " characters\n"
          << kRule;
  throw 17;
}

// A value that converts as a whole decimal number (the empty value too) or names an infinity or
// NaN is a legitimate repeat: only other equal values may be a slip.
bool MayCollide(const std::string& value) {
  for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"}) {
    if (value.find(special) != std::string::npos) return false;
  }
  // The value counts as a number when strtod stops at its very end: "10" gives false, "10m" stops
  // at 'm' and gives true. For the empty value nothing is converted and end stays at the
  // terminating null, which gives false.
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return *end != '\0';
}

void DuplicateWarning(std::ostream& console, const controlsymbol& earlier,
                      const controlsymbol& later) {
  console << "\n------------------------ WARNING --------------------------\n"
          << "\npossible error in control file!\n\n"
          << "content of symbol " << earlier.name << " is the same as symbol " << later.name
          << ", \n (what is: " << earlier.value << ").\n"
          << "this may leed to collusions!\n"
          << kRule;
}

// The first four whitespace-separated words of a line; missing ones stay empty.
std::vector<std::string> FirstFourWords(const std::string& line) {
  std::vector<std::string> words(4);
  std::istringstream in(line);
  for (auto& word : words) {
    if (!(in >> word)) break;
  }
  return words;
}

}  // namespace

std::string PreprocessedFileName(std::string_view controlFile) {
  const std::size_t separator = controlFile.find_last_of("\\/");
  // A dot counts only inside the last path part. "run/a.ctl" becomes "run/a.$$$", while
  // "run.d/model" has its last dot before the separator and becomes "run.d/model.$$$". Without a
  // separator the search starts at 1, so ".ctl" becomes ".ctl.$$$".
  const std::size_t searchFrom = separator == std::string_view::npos ? 1 : separator + 1;
  const std::size_t dot = controlFile.rfind('.');
  std::string name(controlFile);
  if (dot != std::string_view::npos && dot >= searchFrom) name.resize(dot);
  name += kCopyExtension;
  return name;
}

bool HasPreprocessedExtension(std::string_view controlFile) {
  return controlFile.size() >= kCopyExtension.size() &&
         controlFile.substr(controlFile.size() - kCopyExtension.size()) == kCopyExtension;
}

std::string& SubstituteSymbols(std::ostream& console, std::string& line, int lineNumber,
                               std::span<const controlsymbol> symbols) {
  CutComment(line);
  // A `$set` line goes back unexpanded, since its own name would otherwise be replaced. CopyLine
  // relies on the '$' that is left.
  if (line.find("$set") != std::string::npos) return line;

  const std::size_t unprocessedLength = line.size();
  int substitutions = 0;
  // The search restarts at the front after each replacement because an inserted value may itself
  // hold symbols. The loop ends only when no '$' is left in the line or an error is thrown.
  for (std::size_t dollar = line.find('$'); dollar != std::string::npos;
       dollar = line.find('$')) {
    std::size_t end = dollar + 1;
    while (end < line.size() && !EndsToken(line[end])) ++end;
    // The token is a view into line, so it must not be used after the replace below.
    std::string_view token(line.data() + dollar, end - dollar);
    // "//" ends a symbol name as well, so "$dir//$file" gives the token "$dir" first.
    if (const std::size_t join = token.find("//"); join != std::string_view::npos) {
      token = token.substr(0, join);
    }
    const controlsymbol* match = nullptr;
    // The first match wins: when a name is defined twice, the earlier definition is the one used.
    for (const controlsymbol& symbol : symbols) {
      if (symbol.name == token) {
        match = &symbol;
        break;
      }
    }
    if (match == nullptr) UndefinedSymbol(console, line, lineNumber);
    if (++substitutions > kMaxSubstitutionsPerLine) RecursiveSymbol(console, match->name, lineNumber);
    // Checked before the replacement, so the line never exceeds the limit in memory. The growth is
    // the net sum over all substitutions, measured from the length after the comment cut.
    const std::size_t grown = line.size() - match->name.size() + match->value.size();
    if (grown > unprocessedLength + kMaxSymbolGrowth) {
      OverlongLine(console, match->name, lineNumber);
    }
    // This finds the same place as dollar: the matched name equals the token there, and no earlier
    // '$' exists.
    const std::size_t at = line.find(match->name);
    line.replace(at, match->name.size(), match->value);
  }

  // Joining has to wait until the symbols are replaced, because "//" also marks where a name ends.
  // With "$dir" as "/data/" and "$file" as "x.grd", "$dir//$file" becomes "/data///x.grd" and then
  // "/data/x.grd".
  for (std::size_t join = line.find("//"); join != std::string::npos; join = line.find("//")) {
    line.erase(join, 2);
  }
  return line;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb" gives "a\n" and "b"; a break at the very end adds no empty line, and an empty text
  // gives no lines.
  while (start < text.size()) {
    const std::size_t lineBreak = text.find('\n', start);
    const std::size_t end = lineBreak == std::string_view::npos ? text.size() : lineBreak + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<controlsymbol> CollectSymbols(std::ostream& console,
                                          const std::vector<std::string>& lines) {
  std::vector<controlsymbol> symbols;
  int lineNumber = 0;
  for (const std::string& line : lines) {
    ++lineNumber;
    // Skipped lines are still counted, so the numbers in messages are those of the source file.
    if (!line.empty() && line[0] == '#') continue;
    if (line.find("$set") == std::string::npos) continue;
    // The words are `$set`, the name, a separator that is not checked, and the value. A value
    // therefore ends at its first whitespace.
    const std::vector<std::string> words = FirstFourWords(" " + line);
    // The symbol is entered with its raw value before expansion. A value naming itself, such as
    // "$a = x$a", then finds a match on each round and ends as a recursive symbol instead of an
    // undefined one.
    symbols.push_back({words[1], words[3]});
    // The value may use every symbol defined so far, its own included.
    std::string value = words[3];
    SubstituteSymbols(console, value, lineNumber, symbols);
    // The line break left by a comment cut ("value#note") does not belong to the value.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    symbols.back().value = std::move(value);

    const controlsymbol& added = symbols.back();
    if (symbols.size() > 1 && MayCollide(added.value)) {
      // Prints one warning for each earlier symbol with the same value; the run goes on.
      for (std::size_t j = 0; j + 1 < symbols.size(); ++j) {
        if (symbols[j].value == added.value) DuplicateWarning(console, symbols[j], added);
      }
    }
  }
  return symbols;
}

std::optional<std::string> CopyLine(std::ostream& console, const std::string& line,
                                    int lineNumber, std::span<const controlsymbol> symbols) {
  // The added blank turns "#note\n" into " #note\n", which the comment cut reduces to "\n".
  // Dropping the first character at the end then leaves nothing of the line.
  std::string working = " " + line;
  SubstituteSymbols(console, working, lineNumber, symbols);
  // Ordinary lines come back without any '$', so one in the first column can only belong to a
  // `$set` line.
  if (working.size() > 1 && working[1] == '$') return std::nullopt;
  return working.substr(1);
}

std::string PreprocessControlText(std::ostream& console, std::string_view text) {
  // Left in place, the mark would hide a '#' or '$' in the first column of the first line.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::vector<std::string> lines = SplitTextLines(text);
  // All symbols are known before the first line is copied, so an ordinary line may use a symbol
  // defined further down. A `$set` value may not.
  const std::vector<controlsymbol> symbols = CollectSymbols(console, lines);
  std::string copy;
  int lineNumber = 0;
  for (const std::string& line : lines) {
    if (auto kept = CopyLine(console, line, ++lineNumber, symbols)) copy += *kept;
  }
  return copy;
}

int SplitTokens(std::string_view text, std::string_view delimiters, std::vector<std::string>& list,
                bool keepTrailingEmpty) {
  auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
  // Leading delimiters give no tokens, but neighbouring ones further on do: "a;;b" split at ";"
  // gives "a", "" and "b".
  std::size_t position = text.find_first_not_of(delimiters);
  if (position == std::string_view::npos) {
    if (!keepTrailingEmpty) return static_cast<int>(list.size());
    // A text of delimiters only starts at its first character here, so ";;" gives three empty
    // tokens: two from the loop and one for the trailing delimiter. An empty text still gives
    // none.
    position = text.find_first_of(delimiters);
  }
  const bool quotesOpen = !isDelimiter('"');
  while (position < text.size()) {
    std::size_t end = position;
    if (quotesOpen && text[position] == '"') {
      // A quote that is never closed runs to the end of the text.
      end = text.size();
      for (std::size_t k = position + 1; k < text.size(); ++k) {
        if (text[k] != '"') continue;
        // One backslash before the quote keeps the token open; two stand for a backslash itself,
        // and the quote closes it.
        const bool escaped = text[k - 1] == '\\' && !(k >= 2 && text[k - 2] == '\\');
        if (!escaped) {
          end = k + 1;
          break;
        }
      }
    } else {
      while (end < text.size() && !isDelimiter(text[end])) ++end;
    }
    list.emplace_back(text.substr(position, end - position));
    // Steps over one character without testing it, so a closing quote has to be followed by a
    // delimiter or the end of the text.
    position = end + 1;
  }
  if (keepTrailingEmpty && !text.empty() && isDelimiter(text.back())) list.emplace_back();
  return static_cast<int>(list.size());
}

// The preprocessor's work buffers are strings of CompileControlFile: nothing is left to free.
void defaultini::FreeCompileBuffers() {}

std::string& defaultini::SubstituteSymbols(std::string& line, int lineNumber,
                                           std::span<const controlsymbol> symbols) {
  // The qualifier is needed: inside the class the plain name finds this member and hides the free
  // function.
  return quellix::SubstituteSymbols(console(), line, lineNumber, symbols);
}

void defaultini::CompileControlFile(const std::string& source, std::string& target) {
  std::ostream& out = console();
  out << "compiling symbols in control file " << source << "\n";
  if (HasPreprocessedExtension(source)) {
    out << "error: control file " << source << " ends in \"" << kCopyExtension
        << "\", the extension of its preprocessed copy, which would overwrite it\n";
    throw 28;
  }
  target = PreprocessedFileName(source);

  // A folder opens as a stream on this system but holds no text.
  std::error_code notAFolder;
  GivenFileStream in;
  // The error-code form does not throw; if the path cannot be examined it returns false, and the
  // open below decides. For a folder the stream stays closed and the next check reports it.
  if (!std::filesystem::is_directory(source, notAFolder)) in.open(GivenFileToRead(out, source, 28));
  if (!in.is_open() || !in) {
    out << "error opening " << source << "\n";
    throw 28;
  }
  std::ostringstream content;
  content << in.rdbuf();
  // The source stream is tested, not content: inserting an empty file sets the fail bit of content
  // although nothing went wrong, and the copy is then simply empty.
  if (in.bad()) {
    out << "error opening " << source << "\n";
    throw 28;
  }
  in.close();

  // Runs before the copy is touched, so a symbol error leaves an earlier copy as it was.
  const std::string text = PreprocessControlText(out, content.str());

  // Locked before it is written: the copy of a run still going is never overwritten.
  ControlCopyLock lock;
  // flock ties a lock to each opening of the file, not to the process. A further call for the same
  // copy while controlCopyLock still holds it therefore ends as kInUse too.
  switch (lock.Acquire(target)) {
    case ControlCopyLock::Outcome::kLocked:
      break;
    case ControlCopyLock::Outcome::kInUse:
      out << "error: " << target << " is in use by another run of " << source
          << " in this folder; start the second run when the first has ended, or from a copy "
             "of the control file under another name\n";
      throw 28;
    case ControlCopyLock::Outcome::kOpenFailed:
      out << "error opening " << target << "\n" << std::strerror(errno) << "\n";
      throw 28;
  }
  if (!lock.Replace(text)) {
    out << "error closing " << target << "\n";
    throw 11;
  }
  // Drops any lock held before and takes over the new descriptor. Leaving it in the local variable
  // would close it, and so unlock the copy, on return.
  controlCopyLock = std::move(lock);
  FreeCompileBuffers();
}

ControlCopyLock::~ControlCopyLock() { Release(); }

ControlCopyLock::ControlCopyLock(ControlCopyLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

ControlCopyLock& ControlCopyLock::operator=(ControlCopyLock&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose the lock.
  if (this != &other) {
    Release();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ControlCopyLock::Outcome ControlCopyLock::Acquire(const std::string& path) {
  Release();
  // There is no O_TRUNC, because the file may belong to a running holder until the lock is taken.
  // O_CLOEXEC keeps programs started by exec from inheriting the descriptor and with it the lock.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return Outcome::kOpenFailed;
  // A file system without locks (some network mounts) runs unguarded, as before.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(descriptor);
    return Outcome::kInUse;
  }
  descriptor_ = descriptor;
  return Outcome::kLocked;
}

bool ControlCopyLock::Replace(std::string_view content) {
  // After a later failure the file stays empty or partly written; the former content is not
  // restored.
  if (descriptor_ < 0 || ::ftruncate(descriptor_, 0) != 0) return false;
  off_t offset = 0;
  while (!content.empty()) {
    // pwrite may take only part of the content, so the rest is sent again from the advanced
    // offset. The explicit offset starts at 0 on each call, whatever was written before.
    const ssize_t written = ::pwrite(descriptor_, content.data(), content.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    // A result of zero counts as failure, which keeps the loop from running forever.
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

void ControlCopyLock::Release() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing the last descriptor drops the lock
  // Marks the object as empty, so a repeated Release or the destructor does not close a descriptor
  // number that may have been reused.
  descriptor_ = -1;
}

}  // namespace quellix

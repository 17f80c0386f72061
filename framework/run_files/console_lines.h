// The program's console knows whether its last character ended a line, so that a failure's
// message begins on a line of its own also after a message that leaves its line open ("write
// <file>" before the lines go out, the close failure of a double grid).
#pragma once

#include <ostream>
#include <streambuf>

namespace quellix {

// Passes everything on to the stream's own buffer and remembers the last character; installed
// on the stream for its lifetime.
class ConsoleLines : public std::streambuf {
 public:
  explicit ConsoleLines(std::ostream& stream);
  ~ConsoleLines() override;
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  // Something was written and the last character was not a line end.
  bool LineOpen() const { return lineOpen_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* s, std::streamsize count) override;
  int sync() override;

 private:
  std::ostream& stream_;
  std::streambuf* target_;
  bool lineOpen_ = false;
};

// Ends the open line of a console that has ConsoleLines installed; nothing otherwise.
void EndOpenLine(std::ostream& console);

}  // namespace quellix

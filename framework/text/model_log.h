// "modell.log" in the working folder: plain lines appended by the model objects, with the
// failure to open it reported to the caller (which turns it into its own code).
#pragma once

#include <string_view>

#include "framework/run_files/file_handle.h"

namespace quellix {

inline constexpr char kModelLogName[] = "modell.log";

// Holds "modell.log" open for appending while it lives; lines written before a failure of the
// caller stay in the file. A FIFO there is written once it has its reader: a SIGTERM or Ctrl-C
// that ends that wait prints "error opening modell.log" and its line and throws code
// (output_files.h).
class ModelLog {
 public:
  explicit ModelLog(int code = 0);
  bool IsOpen() const { return static_cast<bool>(file_); }
  // Appends text as it stands (no time stamp, no line end added); nothing when not open.
  void Write(std::string_view text);

 private:
  FileHandle file_;
};

// Opens "modell.log", appends text and closes it again; false when it cannot be opened.
bool AppendToModelLog(std::string_view text, int code = 0);

}  // namespace quellix

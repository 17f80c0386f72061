// "modell.log" in the working folder: plain lines appended by the model objects, with the
// failure to open it reported to the caller (which turns it into its own code).
#pragma once

#include <string_view>

#include "framework/run_files/file_handle.h"

namespace quellix {

inline constexpr char kModelLogName[] = "modell.log";

// Holds "modell.log" open for appending while it lives; lines written before a failure of the
// caller stay in the file.
class ModelLog {
 public:
  ModelLog();
  bool IsOpen() const { return static_cast<bool>(file_); }
  // Appends text as it stands (no time stamp, no line end added); nothing when not open.
  void Write(std::string_view text);

 private:
  FileHandle file_;
};

// Opens "modell.log", appends text and closes it again; false when it cannot be opened.
bool AppendToModelLog(std::string_view text);

}  // namespace quellix

// A file opened through the C library, closed with its handle (OpenFile in output_files.h opens
// one as a run does).
#pragma once

#include <cstdio>
#include <memory>

namespace quellix {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// fclose's verdict (false when buffered data could not be written); the handle is empty after.
bool CloseFile(FileHandle& file);

}  // namespace quellix

/*
 * Releases the handle before fclose, so its deleter cannot close twice.
 */
#include "framework/run_files/file_handle.h"

namespace quellix {

bool CloseFile(FileHandle& file) {
  std::FILE* raw = file.release();
  return raw != nullptr && std::fclose(raw) == 0;
}

}  // namespace quellix

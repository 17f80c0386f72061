#include "routing/routing_storage.h"

#include <cerrno>
#include <ostream>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/storage_content.h"
#include "framework/run_files/interrupt.h"

namespace quellix {

void WriteRoutingSection(std::FILE* file, std::span<routingclass* const> descriptions) {
  std::fprintf(file, "[routing_model]\n");
  for (const routingclass* description : descriptions) description->WriteState(file);
  std::fprintf(file, "\n");
}

void ReadRoutingSection(std::ostream& console, TextReader& file, const std::string& name,
                        std::span<routingclass* const> descriptions) {
  SeekStorageSection(console, file, "routing_model", StorageSectionLine::kFirst);
  for (routingclass* description : descriptions) description->ReadState(file, name);
}

// Written under a staged name and put into place with the state grids at the end of the
// tear-down. A file that cannot be written keeps the tear-down going and ends the run with 61
// at its end: the previous state stays.
void SaveRoutingStorage(std::ostream& console, const std::string* name,
                        std::span<routingclass* const> descriptions) {
  const std::string path = name != nullptr ? *name : std::string(kDefaultStorageFile);
  FileHandle file = OpenOutputFile(console, StagedPath(console, path), "w");
  // The apostrophe of these two messages is the Latin-1 acute accent (byte 0xB4).
  if (!file && name != nullptr) {
    const int error = errno;
    console << "couldn\xB4t open file \"" << *name
            << "\" \n(model version doesn\xB4t support this feature or write access error)\n"
            << SystemReason(error) << "\n";
    StagedFileFailed(61);
    return;
  }
  if (!file) {
    const int error = errno;
    console << "couldn\xB4t open file \"" << kDefaultStorageFile
            << "\" \n(no filename was given or model version \ndoesn\xB4t support this feature "
               "or the current user has no write access)\n"
            << SystemReason(error) << "\n";
    StagedFileFailed(61);
    return;
  }
  errno = 0;
  WriteRoutingSection(file.get(), descriptions);
  int error = std::ferror(file.get()) != 0 ? (errno != 0 ? errno : EIO) : 0;
  if (!CloseFile(file) && error == 0) error = errno;
  if (error != 0) {
    console << "write error " << path << " ! (61)\n" << SystemReason(error) << "\n";
    StagedFileFailed(61);
  }
}

void LoadRoutingStorage(std::ostream& console, const std::string& name,
                        std::span<routingclass* const> descriptions) {
  std::unique_ptr<TextReader> file = OpenStorageContentFile(console, name);
  ReadRoutingSection(console, *file, name, descriptions);
}

}  // namespace quellix

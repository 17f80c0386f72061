#include "routing/routing_storage.h"

#include <ostream>

#include "framework/grid_format.h"
#include "framework/storage_content.h"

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

void SaveRoutingStorage(std::ostream& console, const std::string* name,
                        std::span<routingclass* const> descriptions) {
  // The apostrophe of these two messages is the Latin-1 acute accent (byte 0xB4).
  FileHandle file = OpenFile(name != nullptr ? *name : kDefaultStorageFile, "w");
  if (!file && name != nullptr) {
    console << "couldn\xB4t open file \"" << *name
            << "\" \n(model version doesn\xB4t support this feature or write access error)\n";
    return;
  }
  if (!file) {
    console << "couldn\xB4t open file \"" << kDefaultStorageFile
            << "\" \n(no filename was given or model version \ndoesn\xB4t support this feature "
               "or the current user has no write access)\n";
    return;
  }
  WriteRoutingSection(file.get(), descriptions);
  CloseFile(file);
}

void LoadRoutingStorage(std::ostream& console, const std::string& name,
                        std::span<routingclass* const> descriptions) {
  std::unique_ptr<TextReader> file = OpenStorageContentFile(console, name);
  ReadRoutingSection(console, *file, name, descriptions);
}

}  // namespace quellix

// The routing module's part of the storage content file: its routing section is written first at
// the end of a run (the soil module appends its section next) and read back at start-up after
// the warm-up, whose state it replaces.
#include <ostream>
#include <vector>

#include "framework/storage_content.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_storage.h"

namespace quellix {

namespace {

std::vector<routingclass*> Descriptions(abflussmodellklasse& module) {
  std::vector<routingclass*> list;
  list.reserve(static_cast<std::size_t>(module.descriptionCount()));
  for (int i = 1; i <= module.descriptionCount(); ++i) list.push_back(&module.description(i));
  return list;
}

}  // namespace

void abflussmodellklasse::ReportStorageMismatch(const std::string& label, double current,
                                                double stored) {
  quellix::ReportStorageMismatch(console(), label, current, stored);
}

void abflussmodellklasse::LoadStorageFile(const std::string* name, int storageFlag) {
  if (flowControl == 0) return;
  storageFileName = name != nullptr ? *name : std::string();
  // Flags 0, 2 and 4 keep the state of the warm-up; without a name nothing is read.
  if (name == nullptr || storageFlag == 0 || storageFlag == 2 || storageFlag == 4) return;
  LoadRoutingStorage(console(), *name, Descriptions(*this));
}

void abflussmodellklasse::SaveStorageFile() {
  if (flowControl == 0) return;
  SaveRoutingStorage(console(), storageFileName.empty() ? nullptr : &storageFileName,
                     Descriptions(*this));
}

}  // namespace quellix

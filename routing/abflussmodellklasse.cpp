#include "routing/abflussmodellklasse.h"

#include <fstream>
#include <ostream>

#include "framework/build_stamp.h"

namespace quellix {

abflussmodellklasse::abflussmodellklasse(const ModuleArguments& arguments,
                                         const std::string& sectionName, int tracerCount,
                                         std::vector<tracerrecord>* tracerRecords)
    : teilmodellklasse(arguments, sectionName) {
  startDate = arguments.date;
  this->tracerCount = tracerCount;
  this->tracerRecords = tracerRecords;
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "abfluss");
  CloseModuleControlFile();
}

void abflussmodellklasse::SetRunoff(float** subbasinRunoff) {
  if (flowControl == 0) return;
  if (subbasinRunoff == nullptr) {
    console() << "No valid discharges for discharge routing!\n"
                 "You have to run the model including at least precipitation interpolation and "
                 "soil model\nif discharges are wished.\n";
    throw 43;
  }
  runoff = subbasinRunoff;
}

void abflussmodellklasse::AttachRiverflowTable(void*) {}

void abflussmodellklasse::LoadStorageFile(const std::string* name, int storageFlag) {
  storageFileName = name != nullptr ? *name : std::string();
  if (name == nullptr || storageFlag == 0 || storageFlag == 2 || storageFlag == 4) return;
  std::ifstream file(*name);
  if (!file) {
    console() << "error opening storage content file " << *name;
    throw 61;
  }
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("routing_model") != std::string::npos) return;
  }
  console() << "error locking for the section " << "routing_model" << " in " << *name;
  throw 71;
}

void abflussmodellklasse::FreeMemory() { teilmodellklasse::FreeMemory(); }

}  // namespace quellix

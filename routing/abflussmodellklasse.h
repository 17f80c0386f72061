// Discharge routing through channels, reservoirs, lakes and abstractions.
#pragma once

#include <string>

#include "framework/teilmodellklasse.h"

namespace quellix {

class abflussmodellklasse : public teilmodellklasse {
 public:
  // arguments.date is the start date of the run; the zone data are the soil module's subbasins.
  abflussmodellklasse(const ModuleArguments& arguments, const std::string& sectionName,
                      int tracerCount, std::vector<tracerrecord>* tracerRecords);

  // When on, the per-subbasin runoff is required (43 without it).
  void SetRunoff(float** subbasinRunoff);
  void StartRouting() {}
  void AttachRiverflowTable(void* table);
  // Keeps the storage content file's name; reads the routing section when flag is not 0, 2, 4.
  void LoadStorageFile(const std::string* name, int storageFlag);
  void FlushStatistics() {}
  void FreeMemory() override;

  const std::string& StorageFileName() const { return storageFileName; }

 private:
  float** runoff = nullptr;
  std::string storageFileName;
};

}  // namespace quellix

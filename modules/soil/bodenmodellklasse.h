// Soil water balance per cell and subbasin.
#pragma once

#include <string>

#include "framework/teilmodellklasse.h"

namespace quellix {

class bodenmodellklasse : public teilmodellklasse {
 public:
  bodenmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  // The per-subbasin runoff (row 0, columns 1..n, mm per step) when the flow control parameter
  // is exactly 1.
  float** GetRunoff();
  // The storage content file when the module is on.
  const std::string* GetStorageFileName() const;
  int StorageFlag() const { return firstModuleSetting; }

  // Subbasins of the soil module, handed to the routing module.
  zoneindex* SubbasinIndex() { return &subbasinIndex; }
  std::vector<zonerecord>* SubbasinRecords() { return &subbasinRecords; }
  int SubbasinCount() const { return subbasinCount; }
  int LargestSubbasinCode() const { return largestSubbasinCode; }

  // The four grids the daily vegetation update adapts (none while the module is off).
  float** SoilStorageOld() { return soilStorageOld.rows(); }
  float** SaturatedSoilPartition() { return saturatedSoilPartition.rows(); }
  float** InactiveFieldCapacity() { return inactiveFieldCapacity.rows(); }
  float** InactiveSoilMoisture() { return inactiveSoilMoisture.rows(); }

  void FlushStatistics() {}
  void FreeMemory() override;

 protected:
  // The soil water balance itself is not part of this build yet: these stay empty.
  Matrix<float> subbasinRunoff;
  std::string storageFileName;
  zoneindex subbasinIndex;
  std::vector<zonerecord> subbasinRecords;
  int subbasinCount = 0;
  int largestSubbasinCode = 0;
  Matrix<float> soilStorageOld;
  Matrix<float> saturatedSoilPartition;
  Matrix<float> inactiveFieldCapacity;
  Matrix<float> inactiveSoilMoisture;
};

}  // namespace quellix

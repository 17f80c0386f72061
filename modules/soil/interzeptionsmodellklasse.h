// Interception storage of the vegetation layers.
#pragma once

#include "framework/teilmodellklasse.h"

namespace quellix {

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  void FreeTracers() override;
  void FlushStatistics() {}
  void FreeMemory() override;
};

}  // namespace quellix

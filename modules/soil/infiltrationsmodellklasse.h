// Infiltration excess on top of the soil module: the application's soil object.
#pragma once

#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  // Builds the soil module from [soil_model], then reads [sectionName].
  infiltrationsmodellklasse(const ModuleArguments& arguments, const std::string& sectionName);

  void InitTracers(int& code, int count, std::vector<tracerrecord>* records,
                   std::vector<statisticsentry>* registry, int registrySize) override;
  // Infiltration (own flag 1), then the soil water balance step.
  void Step(int hour, int day, int month, int year) override;
  void FlushStatistics() override { bodenmodellklasse::FlushStatistics(); }
  void FreeMemory() override;

 private:
  std::string infiltrationName;
  int ownFlag = 0;
};

}  // namespace quellix

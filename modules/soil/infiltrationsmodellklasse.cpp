#include "modules/soil/infiltrationsmodellklasse.h"

#include <ostream>

#include "framework/build_stamp.h"

namespace quellix {

infiltrationsmodellklasse::infiltrationsmodellklasse(const ModuleArguments& arguments,
                                                     const std::string& sectionName)
    : bodenmodellklasse(arguments, "soil_model"), infiltrationName(sectionName) {
  console() << "initialisieren " << infiltrationName << "\n";
  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 28;
  }
  SeekSection("[" + infiltrationName + "]", true);
  ReadValue(*controlFile, "%d", &ownFlag, "flow control parameter for ");
  if (ownFlag != 0) PrintBuildStamp(console(), "infilt");
  CloseModuleControlFile();
}

void infiltrationsmodellklasse::InitTracers(int& code, int count,
                                            std::vector<tracerrecord>* records,
                                            std::vector<statisticsentry>* registry,
                                            int registrySize) {
  code = 0;
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

void infiltrationsmodellklasse::Step(int hour, int day, int month, int year) {
  currentDate = StepDate{hour, day, month, year};
  if (ownFlag == 1) PrintProgressLine(infiltrationName, hour, day, month, year);
  bodenmodellklasse::Step(hour, day, month, year);
}

void infiltrationsmodellklasse::FreeMemory() { bodenmodellklasse::FreeMemory(); }

}  // namespace quellix

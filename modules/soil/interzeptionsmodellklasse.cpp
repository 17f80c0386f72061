#include "modules/soil/interzeptionsmodellklasse.h"

#include "framework/build_stamp.h"

namespace quellix {

interzeptionsmodellklasse::interzeptionsmodellklasse(const ModuleArguments& arguments,
                                                     const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName) {
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "interzep");
  CloseModuleControlFile();
}

void interzeptionsmodellklasse::InitTracers(int& code, int count,
                                            std::vector<tracerrecord>* records,
                                            std::vector<statisticsentry>* registry,
                                            int registrySize) {
  code = 0;
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

void interzeptionsmodellklasse::FreeTracers() {
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

void interzeptionsmodellklasse::FreeMemory() { teilmodellklasse::FreeMemory(); }

}  // namespace quellix

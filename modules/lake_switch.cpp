#include "modules/lake_switch.h"

#include <ostream>

namespace quellix {

int ReadLakeSwitch(teilmodellklasse& module, const std::string& section) {
  std::ostream& out = module.console();
  const std::string& name = module.ObjectName();
  if (module.FindGrid("lake_codes") == 0) {
    out << "WARNING --> no LAKE-grid was found in " << name << "\n"
        << "Lake modelling is switched off for " << name << ".\n";
    return 0;
  }
  if (!module.OpenControlFile()) {
    out << "error opening " << module.ControlFileName() << "\n";
    throw 28;
  }
  module.SeekSection(section, true);
  int lakeSwitch = 0;
  module.ReadValue(*module.ControlFile(), "%d", &lakeSwitch, "flow control parameter for ");
  if (lakeSwitch == 0) module.CloseControlFile();
  return lakeSwitch;
}

}  // namespace quellix

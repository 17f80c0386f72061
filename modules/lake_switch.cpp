/*
 * Reads a module's lake switch from the control file and looks up the grids that lake cells need.
 * OpenLakeSection leaves the control file open so that further values of the section can follow,
 * and CloseLakeSection ends that reading. Errors are written to the module's console and then
 * thrown as integer codes.
 */
#include "modules/lake_switch.h"

#include <ostream>

namespace quellix {

namespace {
constexpr const char* kFrame = "\n\n=======================================\n";
}

bool OpenLakeSection(teilmodellklasse& module, const std::string& section, lakegrids& lakes) {
  std::ostream& out = module.console();
  const std::string& name = module.ObjectName();
  // Returns before the control file is opened and leaves lakeSwitch as the caller set it, so there
  // is nothing to close afterwards.
  if (module.FindGrid("lake_codes") == 0) {
    out << "WARNING --> no LAKE-grid was found in " << name << "\n"
        << "Lake modelling is switched off for " << name << ".\n";
    return false;
  }
  if (!module.OpenControlFile()) {
    out << "error opening " << module.ControlFileName() << "\n";
    throw 28;
  }
  module.SeekSection(section, true);
  module.ReadValue(*module.ControlFile(), "%d", &lakes.lakeSwitch, "flow control parameter for ");
  return true;
}

void FindLakeGrids(teilmodellklasse& module, lakegrids& lakes) {
  GridTable& table = *module.Grids();
  lakes.lakeCodes = table[module.RequireGrid("lake_codes")].grid_data;
  // FindGrid gives 0 for a missing grid, so the second name is tried only when the first is
  // absent.
  int ponding = module.FindGrid("ponding_storage");
  if (ponding == 0) ponding = module.FindGrid("ponding_storage_top");
  if (ponding == 0) {
    module.console() << kFrame << "!!!! ERROR !!!! \n\n"
                     << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                     << "\nboth grids as well as the MAXPOND grid must be present." << kFrame
                     << "\n";
    throw 28;
  }
  lakes.ponding = table[ponding].grid_data;
}

void CloseLakeSection(teilmodellklasse& module, const std::string& section) {
  if (module.ControlFile() == nullptr) {
    module.console() << "error closing " << module.ControlFileName()
                     << "after reading initialization method for " << section << "\n";
    throw 11;
  }
  module.CloseControlFile();
}

}  // namespace quellix

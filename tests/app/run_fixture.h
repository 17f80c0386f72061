// A complete small catchment for runs of the whole application: a control file that every
// start-up state accepts, and its grids, written into a folder.
#pragma once

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quellix::testing {

struct RunOptions {
  int meteoCount = 0;
  std::string meteoNames;  // one name per line
  int reportInterval = 1;
  float minToIntEnd = 0;  // minutes
  std::string startDate = "24\n1\n1\n2001\n";  // hour, day, month, year
  std::string endDate = "24\n3\n1\n2001\n";
  int radiation = 0;  // flow control parameters of the modules
  int evapotranspiration = 0;
  int snow = 0;
  int interception = 0;
  int soil = 0;
  int infiltration = 0;
  int routing = 0;
  // [soil_model]: base-flow method, write codes of its eight grids, storage flag.
  int soilBaseFlow = 2;
  std::vector<int> soilWriteCodes = std::vector<int>(8, 0);
  int soilStorageFlag = 0;
  // The soil moisture grid "soil_storage" of [variable_grids]: write code and read flag.
  int soilStorageWriteCode = 0;
  int soilStorageRead = 0;
  std::string soilCodeRow = "1 2 codes\n";  // the first and last subbasin codes at least
  // The whole [evapotranspiration] section in place of its two frame values, when not empty.
  std::string evapotranspirationSection;
  std::string extraSections;  // appended, e.g. meteorological input sections
  // Lines 3 and on of [snow_model] (a switched-on snow module reads 41 more lines).
  std::string snowSection;
  // Lines 3 and on of [routing_model] (a switched-on routing module reads its settings and its
  // description list there).
  std::string routingSection;
  // The values of [precipitation_correction] (switched off unless changed).
  std::string precipitationCorrection = "0 do_it\n0\n1\n0\n1\n0\n";
  // Lines of further standard grids ("<file> <grid name> <write code>").
  std::string extraStandardGrids;
  int extraStandardGridCount = 0;
};

// Lines 3 to 43 of [snow_model]: degree-day melt, every output off.
std::string SnowSettingLines();

// The control file's text for the options.
std::string ControlText(const RunOptions& options);
// Writes the grids and "<name>.cntrl" into folder; returns the control file's path.
std::string WriteRun(const TempDir& folder, const RunOptions& options,
                     const std::string& name = "basin");

}  // namespace quellix::testing

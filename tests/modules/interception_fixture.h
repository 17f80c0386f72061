// The interception module on the grids of the evapotranspiration fixture: the text of
// [interception_model], a land-use table whose records give interception capacities, and the
// module built on the shared grid table after the evapotranspiration module (and, where a test
// wants it, the snow module). Used by the tests and the benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "modules/energy/schneemodellklasse.h"
#include "modules/soil/interzeptionsmodellklasse.h"
#include "tests/catchment_fixture.h"
#include "tests/modules/evapotranspiration_fixture.h"

namespace quellix::testing {

struct InterceptionSection {
  int flowControl = 1;
  int interval = 1440;  // minutes
  int method = 1;
  std::string folder = "out";  // of every file not named below
  std::string throughfallFile;  // grid files of layer 0; empty: in folder
  std::string evaporationFile;
  std::string storageFile;
  int writeCode = 0;       // of every grid
  int statisticsCode = 0;  // of every statistic: off
  float storageDepth = 0.2f;  // SIdicke, mm per unit leaf area index
  int readFlag = 0;

  std::string Text() const;
};

// Land-use records 0..capacities.size(): record k gives capacities[k - 1] mm per unit leaf area
// (-1: none).
std::vector<landuserecord> LanduseWithCapacities(const std::vector<float>& capacities);

std::unique_ptr<interzeptionsmodellklasse> BuildInterception(EvapotranspirationGrids& g,
                                                             const std::string& control,
                                                             std::vector<landuserecord>* landuse,
                                                             int& code);

// [snow_model] on hourly or longer steps with its file names in folder, the method of the
// degree-day factor only (1).
std::string SnowSectionText(const std::string& folder, int interval);

// The snow module on g's grids, its catchment's numbering and cell facts laid out into catchment
// (which must outlive it).
std::unique_ptr<schneemodellklasse> BuildSnow(EvapotranspirationGrids& g,
                                              const std::string& control,
                                              FixtureCatchment& catchment, int& code);

}  // namespace quellix::testing

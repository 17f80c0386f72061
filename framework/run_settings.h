// The run settings the application hands every model object it builds: the console, the
// statistics registry, the preprocessed control file, the model grid and its zones, the land-use
// tables; and what a process module gets beyond them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"
#include "framework/statistics/shared_types.h"

namespace quellix {

class CatchmentCells;
class CellFacts;

struct RunSettings {
  std::ostream* console = nullptr;
  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;
  std::string controlFileName;  // the preprocessed copy
  int reportInterval = 0;       // hours
  float minToIntEnd = 0;        // minutes
  int outputListCount = 0;
  std::vector<int>* outputListCodes = nullptr;
  GridTable* gridTable = nullptr;
  zoneindex* zoneIndex = nullptr;
  std::vector<zonerecord>* zoneRecords = nullptr;
  std::vector<rowextent>* rowExtents = nullptr;
  // The one numbering of the catchment's cells and the facts the modules classify them by.
  const CatchmentCells* catchmentCells = nullptr;
  CellFacts* cellFacts = nullptr;
  int zoneCount = 0;
  int largestZoneCode = 0;
  int ncols = 0;
  int nrows = 0;
  float xll = 0;
  float yll = 0;
  float cellsize = 0;
  float nodata = 0;
  std::vector<landuserecord>* landuseTable = nullptr;
  std::vector<multilayerrecord>* multilayerTable = nullptr;
};

// What a process module is built with beyond the common run settings.
struct ModuleArguments : RunSettings {
  float latitude = 0;  // degrees
  float longitude = 0;
  float referenceMeridian = 0;
  StepDate date;  // the end date (the start date for the routing module)
  float timeShift = 0;
  std::vector<soilrecord>* soilTable = nullptr;
  int dataStepMinutes = 0;  // of the meteorological data; 0 when unknown
};

}  // namespace quellix

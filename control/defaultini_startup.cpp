// Construction, the set-up states, the hand-over of the settings and the release.
#include <new>
#include <ostream>

#include "control/defaultini.h"

#include "framework/build_stamp.h"
#include "framework/grids/grid_names.h"
#include "framework/run_files/output_files.h"

namespace quellix {

// Brings the control object up, hands its results on and takes it down again. The constructor
// prepares empty tables, then repeated InitStep calls read the control file and build the grids,
// one state per call and in a fixed order, since later states use what earlier ones loaded.
// GetSettings passes the outcome on, partly as pointers into this object, so they hold only until
// FreeMemory. Catchment and Facts are built on first request from the finished grids.
defaultini::defaultini(int& code, std::ostream& console, std::string controlFileName,
                       int modelMode, GridTable* gridTable)
    : modelobject(console, std::move(controlFileName)) {
  // Failures reach the caller through code, not as exceptions: 0 is success, a thrown int is
  // passed on as it is, and anything else becomes 103.
  code = 0;
  try {
    try {
      PrintBuildStamp(console, "defltuzr");
      objectName_ = "defaults";
      this->modelMode = modelMode;
      SetGridTable(gridTable);
      zoneRecords = &zoneList;
      zoneIndex = &zoneCodes;
      rowExtents = &rowExtentTable;
      entryGrids = Allocate<Matrix<float>>(GridTable::kEntries, 1);
      entryStacks = Allocate<LayerStack>(GridTable::kEntries, 1);
      landuseLayerGrids = Allocate<float**>(1, 1);
    } catch (const std::bad_alloc&) {
      // Still inside the outer try, so an int thrown from here ends up in code as well.
      MemoryError(1);
    }
  } catch (int thrown) {
    code = thrown;
  } catch (...) {
    code = 103;
  }
}

// One call does one state and then moves on. An exception leaves state unchanged, because the
// increment comes last. The caller repeats the call until done is set, which happens in
// kFinalState.
void defaultini::InitStep(bool& done) {
  switch (state) {
    case 0:
      preprocessedName = controlFileName;
      CompileControlFile(preprocessedName, controlFileName);
      // Takes the name as it stands after CompileControlFile; GetSettings hands this one on.
      preprocessedName = controlFileName;
      ReadGeneralSettings(controlFileName, general);
      minToIntEnd = general.minToIntEnd;
      // The float divisor keeps part hours: 90 minutes give 1.5.
      minToIntEndHours = general.minToIntEnd / 60.0f;
      break;
    case 1:
      if (!OpenControlFile()) {
        console() << "Fehler beim Oeffnen " << controlFileName << "\n";
        throw 28;
      }
      // Uses the reader opened just above, which stays open through the following states until
      // state 5 closes it.
      ReadGridNames();
      break;
    case 2:
      ReadModelTime();
      endKey = endDate.key();
      break;
    case 3:
      ReadMultilayerLanduse(modelMode);
      ReadLanduseTable(modelMode);
      break;
    case 4:
      ReadSoilTable(modelMode);
      break;
    case 5:
      irrigationSwitch = 0;
      ReadIrrigationTable(modelMode);
      ReadRadiationCorrection();
      // The whole file is in memory: closing cannot fail.
      CloseControlFile();
      break;
    case 6:
      // The pointers are cleared before any grid is read, because ReadVariableGrids in the next
      // state sets soilStorage if the file names that grid; clearing later would lose it.
      zoneGrid = nullptr;
      elevationModel = nullptr;
      soilTypesGrid = nullptr;
      for (float**& grid : soilGrids) grid = nullptr;
      soilStorage = nullptr;
      slopeAngle = nullptr;
      slopeAspect = nullptr;
      vegetationLayerGrids.clear();
      // The variable grids need the dimensions, nodata and the zones, so the zone grid is read
      // before them.
      ReadZoneGrid(ncols, nrows, xll, yll, cellsize, nodata);
      zoneGrid = gridTable->ZoneGridEntry().grid_data;
      break;
    case 7:
      // Standard grids go first, as variable grids are appended behind them: with 5 standard grids
      // in entries 3 to 7, the first variable grid takes entry 8.
      ReadStandardGrids();
      ReadVariableGrids();
      break;
    case 8:
      // FindGrid gives 0 for an absent name. The pointer must be settled here, before RankZones
      // takes it in the next state; null means no cell weights were supplied.
      if (const int index = FindGrid("RelCellArea")) {
        relCellArea = (*gridTable)[index].grid_data;
      } else {
        relCellArea = nullptr;
      }
      break;
    case 9:
      RankZones(gridTable, relCellArea, ncols, nrows, nodata);
      break;
    case 10:
      CreateCellSizeGrids();
      break;
    case 11:
      CreateCoordinateGrids();
      break;
    case 12:
      elevationModel = gridTable->ElevationEntry().grid_data;
      // Entry 2 is the elevation model. GridMaximum searches within the row extents and yields
      // -9999 if no cell lies above that.
      maxElevation = GridMaximum(2);
      break;
    case 13:
      MapLanduseCodes(FindGrid("landuse"));
      SetUpLanduseLayers();
      break;
    case 14: {
      // The vegetation of the start date, written beside the inputs for every run alike.
      StartUpGrids grids;
      CreateVegetationGrids(layerCount);
      grids.Place(console());
      break;
    }
    case 15:
      if (irrigationSwitch != 0) {
        MapIrrigationCodes(FindGrid("irrigation_codes"));
      } else {
        irrigationTable = nullptr;
      }
      break;
    case 16:
      MapSoilCodes(FindGrid("soil_types"));
      break;
    case 17:
      if (modelMode == 1) CreateSoilGrids();
      break;
    case 18:
      CreateTopographyGrids();
      break;
    case 19:
      CheckIceFirnGrid();
      break;
    case 20:
      CreateRegionGrids();
      break;
    case 21:
      break;
    case 22:
      ReadExternalCoupling();
      break;
    case kFinalState:
      // The handle of the last reader; in memory, so closing cannot fail.
      CloseControlFile();
      reportInterval = 1;
      done = true;
      break;
    default:
      // Returns without the increment, so further calls change nothing and leave done untouched.
      return;  // the set-up is complete
  }
  ++state;
}

// Meant to be called once, after the set-up: it moves the meteo names and output list codes out of
// general and empties preprocessedName, so a second call would not return them again.
defaultsettings defaultini::GetSettings() {
  defaultsettings settings;
  settings.preprocessedControlFile = preprocessedName;
  settings.reportInterval = general.reportInterval;
  settings.warningSwitch = general.warningSwitch;
  settings.unitSwitch = general.unitSwitch;
  settings.minToIntEnd = general.minToIntEnd;
  settings.meteoCount = general.meteoCount;
  settings.latitude = general.latitude;
  settings.longitude = general.longitude;
  settings.referenceMeridian = general.referenceMeridian;
  settings.timeShift = general.timeShift;
  settings.meteoNames = std::move(general.meteoNames);
  settings.outputListCount = general.outputListCount;
  settings.outputListCodes = std::move(general.outputListCodes);
  settings.gridCount = owned_grid_count;
  settings.zoneIndex = &zoneCodes;
  settings.zoneRecords = &zoneList;
  settings.rowExtents = &rowExtentTable;
  settings.zoneCount = zoneCount;
  settings.largestZoneCode = largestZoneCode;
  settings.regionRecords = &regionList;
  settings.regionCount = regionCount;
  settings.largestRegionCode = largestRegionCode;
  settings.regionIndex = &regionCodes;
  settings.ncols = ncols;
  settings.nrows = nrows;
  settings.xll = xll;
  settings.yll = yll;
  settings.cellsize = cellsize;
  settings.nodata = nodata;
  settings.start = startDate;
  settings.end = endDate;
  settings.landuseTable = landuseTable;
  settings.soilTable = soilTable;
  // Handed on in model mode 2 alone; other modes get null even if a table was read.
  settings.irrigationTable = modelMode == 2 ? irrigationTable : nullptr;
  settings.multilayerTable = multilayerTable;
  preprocessedName.clear();
  preprocessedName.shrink_to_fit();
  return settings;
}

// The first call needs the zone grid and row extents in place. Later calls return the same object
// until FreeMemory drops it.
const CatchmentCells& defaultini::Catchment() {
  if (!catchmentCells) {
    catchmentCells = std::make_unique<CatchmentCells>(gridTable->ZoneGridEntry().grid_data,
                                                      nodata, rowExtentTable, nrows, ncols);
  }
  return *catchmentCells;
}

CellFacts& defaultini::Facts() {
  if (!cellFacts) {
    auto gridOf = [&](const char* name) -> const float* const* {
      const int index = FindGrid(name);
      // A grid the run does not have is passed as null.
      return index != 0 ? (*gridTable)[index].grid_data : nullptr;
    };
    cellFacts = std::make_unique<CellFacts>(Catchment(), gridTable->ZoneGridEntry().grid_data,
                                            gridOf(grid_names::kLakeCodes),
                                            gridOf(grid_names::kIceFirn));
  }
  return *cellFacts;
}

void defaultini::FreeMemory() {
  if (coupling.mode != 0) FreeCouplingBuffers();
  vegetation = VegetationKept{};
  // Released before catchmentCells, from which it was built.
  cellFacts.reset();
  catchmentCells.reset();

  // The tables, each record releasing its own lists.
  multilayerRecords.reset();
  multilayerTable = nullptr;
  landuseRecords.reset();
  landuseTable = nullptr;
  soilRecords.reset();
  soilTable = nullptr;
  irrigationTable = nullptr;

  landuseLayerGrids.clear();
  vegetationLayerGrids.clear();
  // Runs while the grid table and its grids still stand; the loop below releases them.
  WriteEndStartTimes();

  variableReadFlags.clear();

  if (gridTable != nullptr) {
    // The zone grid and elevation model in entries 1 and 2 are not part of owned_grid_count, hence
    // the 2: a count of 5 releases entries 1 to 7.
    for (int index = 1; index <= owned_grid_count + 2 && index < GridTable::kFull; ++index) {
      // The size checks cover a constructor that stopped before these arrays were allocated.
      if (static_cast<std::size_t>(index) < entryGrids.size()) FreeMatrix(entryGrids[index]);
      if (static_cast<std::size_t>(index) < entryStacks.size()) Free3DMatrix(entryStacks[index]);
      ReleaseGrid(index);
    }
  }

  rowExtentTable.clear();
  zoneCodes.clear();
  zoneList.clear();
  regionCodes.clear();
  regionList.clear();

  modelobject::FreeMemory();
}

}  // namespace quellix

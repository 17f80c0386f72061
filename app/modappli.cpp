/*
 * Builds the complete model of one control file, in an order set by what the objects take from one
 * another. The defaults are read first and copied into one settings record; the meteorological
 * inputs are built from it, then the modules, which also need the data's step length. A failure
 * travels as a thrown int, whether a builder throws it or reports it through its code argument.
 * The objects receive addresses of the registry, the grid table and the code list, which this
 * application owns and must keep in place while they live. The check of the output files comes
 * last, since it asks the finished modules what they will write.
 */
#include "app/modappli.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <set>

#include "control/defaultini.h"
#include "control/tracer_ini.h"
#include "framework/build_object.h"
#include "framework/build_stamp.h"
#include "framework/output_names.h"
#include "framework/run_files/console_lines.h"
#include "framework/run_files/output_files.h"
#include "framework/storage_content.h"
#include "framework/teilmodellklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "modules/energy/expokorrklasse.h"
#include "modules/energy/schneemodellklasse.h"
#include "modules/energy/verdunstungsmodellklasse.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "modules/soil/interzeptionsmodellklasse.h"
#include "routing/abflussmodellklasse.h"

namespace quellix {

namespace {

constexpr int kModelMode = 1;
// The highest index handed on with the registry; the vector holds one element more, so that index
// 100 is valid.
constexpr int kRegistrySize = 100;

// Standard grids that every module taking them lays out at its set-up and never takes again: a
// periodic re-read of them changes nothing.
constexpr defaultini::GridTakenAtSetUp kGridsTakenAtSetUp[] = {
    {"zonegrid_soilmodel",
     "the soil module lays out its subbasins once at set-up (and the lake model its lakes)"},
    {"flow_times", "the soil module lays out its flow-time zones once at set-up"},
    {"max_ponding_storage",
     "the soil module turns the lake depth into mm once at set-up, and the lake model builds its "
     "level/volume table from it then"},
};

// A plain function around the template, so that its address fits the MeteoFactory pointer.
std::unique_ptr<meteointerpol> BuildMeteoInput(int& code, const MeteoArguments& arguments,
                                               const std::string& name) {
  return BuildWithCode<meteointerpol>(code, arguments, name);
}

// One pointer for the whole process: a replacement stays in force for later applications too,
// until SetMeteoFactory is given null.
ModellApplication::MeteoFactory meteoFactory = &BuildMeteoInput;

// Turns a builder's reported code into the thrown int that the constructor and RunProgram catch; 0
// means success.
void ThrowIf(int code) {
  if (code != 0) throw code;
}

}  // namespace

// Must be called before an application is constructed, because the constructor already builds the
// inputs.
void ModellApplication::SetMeteoFactory(MeteoFactory factory) {
  meteoFactory = factory != nullptr ? factory : &BuildMeteoInput;
}

ModellApplication::ModellApplication(std::ostream& stream, int argumentCount,
                                     char** argumentVector, int index, std::istream& input)
    : memory_handling(stream), menuInput(&input) {
  // When init throws, the destructor does not run, but the language destroys the members built so
  // far. The code is passed on unchanged, as RunProgram makes it the exit code.
  try {
    init(argumentCount, argumentVector, index);
  } catch (int code) {
    EndOpenLine(console());
    console() << "exceptions in ModellApplication::init() caught!\n";
    throw;
  }
}

// Defined here because the header only declares the module classes, and unique_ptr needs their
// full definitions to delete them.
ModellApplication::~ModellApplication() = default;

void ModellApplication::init(int argumentCount, char** argumentVector, int index) {
  PrintBuildStamp(console(), "modappli");
  if (argumentCount < 2) {
    console() << "\nusage: quellixrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
    throw 2;
  }
  controlFileName = argumentVector[index];
  BeginRunFiles(console());

  // An allocation failure becomes an int, since RunProgram catches nothing else.
  try {
    gridTable = std::make_unique<GridTable>();
  } catch (const std::bad_alloc&) {
    console() << "kein Speicher mehr fuer memory-grids (1) \n";
    throw 1;
  }
  // Brought to its full size before its address is handed out; a later resize could move the
  // elements.
  registry.assign(static_cast<std::size_t>(kRegistrySize) + 1, statisticsentry{});

  int code = 0;
  defaults = std::make_unique<defaultini>(code, console(), controlFileName, kModelMode,
                                          gridTable.get());
  ThrowIf(code);
  // The defaults are set up in pieces until InitStep reports the end; the settings are fetched
  // after that.
  bool done = false;
  while (!done) defaults->InitStep(done);
  defaultsettings settings = defaults->GetSettings();
  preprocessedControlFile = settings.preprocessedControlFile;
  warningSwitch = settings.warningSwitch;
  unitSwitch = settings.unitSwitch;
  meteoCount = settings.meteoCount;
  // Moved out of the local settings, as are the output list codes: below this point the members
  // must be used, not the fields of settings.
  meteoNames = std::move(settings.meteoNames);
  outputListCount = settings.outputListCount;
  outputListCodes = std::move(settings.outputListCodes);
  gridCount = settings.gridCount;
  regionRecords = settings.regionRecords;
  regionCount = settings.regionCount;
  largestRegionCode = settings.largestRegionCode;
  regionIndex = settings.regionIndex;
  startDate = settings.start;
  // Names are counted from 1, so 3 inputs need 4 elements. Names that are lacking become empty
  // strings, and the loops over 1..meteoCount stay within the vector.
  if (meteoNames.size() < static_cast<std::size_t>(meteoCount) + 1) {
    meteoNames.resize(static_cast<std::size_t>(meteoCount) + 1);
  }

  // Filled completely before BuildMeteoInputs and BuildModules, which copy from it or pass it on.
  // Several fields are bare pointers to members of this application, without ownership.
  ModuleArguments& a = moduleSettings;
  a.console = console_;
  a.registry = &registry;
  a.registrySize = kRegistrySize;
  a.controlFileName = preprocessedControlFile;
  a.reportInterval = settings.reportInterval;
  a.minToIntEnd = settings.minToIntEnd;
  a.outputListCount = outputListCount;
  a.outputListCodes = &outputListCodes;
  a.gridTable = gridTable.get();
  a.zoneIndex = settings.zoneIndex;
  a.zoneRecords = settings.zoneRecords;
  a.rowExtents = settings.rowExtents;
  // This and the cell facts point at what the defaults refer to, so ClearMemory resets the
  // defaults after the modules.
  a.catchmentCells = &defaults->Catchment();
  a.cellFacts = &defaults->Facts();
  a.zoneCount = settings.zoneCount;
  a.largestZoneCode = settings.largestZoneCode;
  a.ncols = settings.ncols;
  a.nrows = settings.nrows;
  a.xll = settings.xll;
  a.yll = settings.yll;
  a.cellsize = settings.cellsize;
  a.nodata = settings.nodata;
  a.landuseTable = settings.landuseTable;
  a.multilayerTable = settings.multilayerTable;
  a.latitude = settings.latitude;
  a.longitude = settings.longitude;
  a.referenceMeridian = settings.referenceMeridian;
  // The date handed to the modules is the end of the run; the routing module alone gets the start
  // date in its place.
  a.date = settings.end;
  a.timeShift = settings.timeShift;
  a.soilTable = settings.soilTable;
  defaults->SetReady(1);

  BuildMeteoInputs();

  tracerSettings = std::make_unique<tracer_ini_class>(code, console(), preprocessedControlFile,
                                                      tracerCount, tracerRecords);
  ThrowIf(code);
  // BuildModules hands this zero on to InitTracers of the snow, interception and soil modules.
  tracerCount = 0;
  tracerSettings->SetReady(1);

  // Known codes pass through; anything else, such as a failed allocation, becomes 103, because
  // only ints are caught further up.
  try {
    // Gets the address of the input list, which BuildMeteoInputs has just filled.
    precipitationCorrection = std::make_unique<precicorrclass>(
        console(), &meteoInputs, meteoNames, preprocessedControlFile, 0, meteoCount, regionCount,
        moduleSettings.landuseTable, moduleSettings.multilayerTable);
  } catch (int thrown) {
    throw thrown;
  } catch (...) {
    throw 103;
  }
  precipitationCorrection->SetMaxElevation(defaults->GetMaxElevation());
  precipitationCorrection->SetReady(1);

  BuildModules();
  // Every set-up write is done (the lake set-up lowers the elevation model): what the modules
  // keep between steps is formed from here on.
  gridTable->CompleteSetUp();
  // The hour a unit of hours counts is that of the data's steps.
  defaults->WarnOnPeriodicGrids(moduleSettings.dataStepMinutes, kGridsTakenAtSetUp);
  // Needs the finished modules, whose output calls it walks. It also stands before the commit, so
  // that a refusal leaves the set-up files uncommitted.
  CheckOutputFolders();
  CommitSetUpFiles(console());
  // Tells ClearMemory that the statistics can be flushed; FlushAllStatistics uses the modules
  // without testing for null.
  built = 1;
}

// A folder that is missing, read-only or a file ends the run before its first step, with the
// code of a grid that cannot be opened (26) or of the storage content file (61), instead of at
// the end of a year whose statistics it would cost; so does a file there that the run would
// write into and cannot (another user's). The statistics files were opened already.
void ModellApplication::CheckOutputFolders() {
  // The folder and stem of every name the entries write under: only a file whose name begins
  // with one of them can be one the run writes.
  std::set<std::string> folders;
  // Sets, so that a folder shared by many grids is searched once and a repeated stem is compared
  // once.
  std::set<std::string> stems;
  for (int index = 1; index < GridTable::kFull; ++index) {
    const memorygrid& entry = (*gridTable)[index];
    if (!entry.grid_name) continue;
    // Pairs each name with the switch that makes the run write it; a name whose switch is off is
    // not considered.
    const std::pair<bool, const std::string*> names[] = {
        {entry.write_timing != 0, &entry.file_name},
        {entry.period_statistic != 0, &entry.sum_file_name},
        {entry.min_flag != 0, &entry.min_file_name},
        {entry.max_flag != 0, &entry.max_file_name},
        {entry.vegper_statistic != 0, &entry.vegper_file_name}};
    for (const auto& [written, name] : names) {
      if (!written) continue;
      folders.insert(SplitOutputName(*name).folder);
      stems.insert(OutputGridName(*name, ""));
    }
    // A grid of the end of the run is a state file: its staged file goes beside the file a
    // link at its name leads to.
    if (entry.write_timing == 3) {
      CheckStateFileFolder(console(), entry.file_name, 26);
    } else if (entry.write_timing != 0) {
      CheckOutputFolder(console(), entry.file_name, 26);
    }
    if (entry.period_statistic != 0) CheckOutputFolder(console(), entry.sum_file_name, 26);
    if (entry.min_flag != 0) CheckOutputFolder(console(), entry.min_file_name, 26);
    if (entry.max_flag != 0) CheckOutputFolder(console(), entry.max_file_name, 26);
    if (entry.vegper_statistic != 0) CheckOutputFolder(console(), entry.vegper_file_name, 26);
  }
  std::set<std::string> unwritable;  // paths, as the entries' names spell them
  for (const std::string& folder : folders) {
    for (const std::string& name : UnwritableFiles(folder)) {
      const std::string path = folder + name;
      // A match of beginnings only gives candidates: the stem "out/temp" fits "out/temp2020.grd"
      // but also "out/temperature.txt". The walk below sorts out which of them the run really
      // writes.
      if (std::any_of(stems.begin(), stems.end(),
                      [&](const std::string& stem) { return path.starts_with(stem); })) {
        unwritable.insert(path);
      }
    }
  }
  // The walk goes over the dates of the whole run, so it is made only when there is a candidate.
  if (!unwritable.empty()) {
    // The names come back in the order of their first writing, so the message names the file the
    // run would reach first.
    const std::vector<std::string> written = FilesWrittenInPlace(&unwritable);
    if (!written.empty()) RefuseUnwritable(console(), written.front(), 26);
  }
  // Soil and routing share one storage file, whose name the soil module holds, so one active
  // module is enough to check it.
  if (soilModule->IsActive() != 0 || routingModule->IsActive() != 0) {
    const std::string* storage = soilModule->GetStorageFileName();
    CheckStateFileFolder(console(), storage != nullptr ? *storage : std::string("storage.ftz"),
                         61);
  }
}

void ModellApplication::BuildMeteoInputs() {
  meteoInputs.clear();
  // Element 0 stays empty, so that inputs and names share the indices 1..meteoCount.
  meteoInputs.resize(static_cast<std::size_t>(meteoCount) + 1);
  MeteoArguments a;
  // Copies just the base part that both argument types have in common; the fields that only inputs
  // need follow one by one.
  static_cast<RunSettings&>(a) = moduleSettings;
  a.regionRecords = regionRecords;
  a.regionCount = regionCount;
  a.largestRegionCode = largestRegionCode;
  a.regionIndex = regionIndex;
  a.start = startDate;
  a.end = moduleSettings.date;
  a.latitude = moduleSettings.latitude;
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    // Looked up afresh for each input, as the entry its result goes to. An index of kFull or more
    // means the table has no room left.
    resultGridIndex = gridTable->FirstFree();
    if (resultGridIndex >= GridTable::kFull) {
      console() << "no more free grids in memeory, (max. " << GridTable::kFull << ")!\n";
      throw 12;
    }
    a.resultGridIndex = resultGridIndex;
    int code = 0;
    std::unique_ptr<meteointerpol> input = meteoFactory(code, a, meteoNames[loopIndex]);
    ThrowIf(code);
    // A factory may report code 0 and still return nothing; the loops of the run use the inputs
    // without a null test.
    if (!input) throw 103;
    input->SetWarningFlag(warningSwitch);
    // Inputs get a sixtieth of the modules' value, 24 for 1440; FilesWrittenInPlace walks the
    // names with the same quotient.
    input->SetMinToIntEnd(moduleSettings.minToIntEnd / 60);
    input->SetReady(1);
    meteoInputs[loopIndex] = std::move(input);
  }
}

// The step of the meteorological data: that of the first input whose records tell it.
int ModellApplication::DataStepMinutes() const {
  for (int k = 1; k <= meteoCount; ++k) {
    const meteointerpol* input = meteoInputs[static_cast<std::size_t>(k)].get();
    // Zero means that an input cannot tell its step. Inputs answering 0, 60 and 1440 give 60;
    // later ones are not asked.
    if (const int minutes = input != nullptr ? input->DataStepMinutes() : 0) return minutes;
  }
  return 0;
}

// Each module is marked ready once its links are set, which for some is well after its
// construction. Radiation comes first because evapotranspiration and snow take its correction;
// snow is finished last because it needs the soil module's runoff.
void ModellApplication::BuildModules() {
  // Set before the first module is built, since they all read it from these settings; init uses it
  // again for the periodic grids.
  moduleSettings.dataStepMinutes = DataStepMinutes();
  const ModuleArguments& arguments = moduleSettings;
  int code = 0;

  radiationModule = BuildWithCode<expokorrklasse>(code, arguments, "radiation_correction");
  ThrowIf(code);
  radiationModule->WarnOnDataStep();
  radiationModule->SetReady(1);

  evapotranspirationModule =
      BuildWithCode<verdunstungsmodellklasse>(code, arguments, "evapotranspiration");
  ThrowIf(code);
  evapotranspirationModule->WarnOnDataStep();
  evapotranspirationModule->FindSoilGrids();
  evapotranspirationModule->SetRadiationCorrection(radiationModule->GetRadiationCorrection());

  snowModule = BuildWithCode<schneemodellklasse>(code, arguments, "snow_model");
  ThrowIf(code);
  snowModule->WarnOnDataStep();
  snowModule->SetRadiationCorrection(radiationModule->GetRadiationCorrection());
  // A link back to a module built later: evapotranspiration exists before snow, so it becomes
  // ready only after this call.
  evapotranspirationModule->SetSnowStorageGrid(snowModule->GetSnowStorageGrid());
  evapotranspirationModule->SetReady(1);

  interceptionModule =
      BuildWithCode<interzeptionsmodellklasse>(code, arguments, "interception_model");
  ThrowIf(code);
  interceptionModule->WarnOnDataStep();

  soilModule = BuildWithCode<infiltrationsmodellklasse>(code, arguments, "infiltration_model");
  ThrowIf(code);
  soilModule->WarnOnDataStep();
  // A state of another date may be taken on purpose (a scenario); the user is told.
  if (const std::optional<StepDate>& stateDate = soilModule->StoredStateDate()) {
    // StepMinutes asks the evapotranspiration module, so this cannot move ahead of its
    // construction.
    WarnOnStateDate(console(), *soilModule->GetStorageFileName(), *stateDate, startDate,
                    StepMinutes());
  }

  snowModule->InitTracers(code, tracerCount, tracerRecords, &registry, kRegistrySize);
  ThrowIf(code);
  interceptionModule->InitTracers(code, tracerCount, tracerRecords, &registry, kRegistrySize);
  ThrowIf(code);
  interceptionModule->SetReady(1);
  soilModule->InitTracers(code, tracerCount, tracerRecords, &registry, kRegistrySize);
  ThrowIf(code);
  soilModule->SetReady(1);

  evapotranspirationModule->InitLakeModel("[lake_model]");
  snowModule->InitLakeModel("[lake_model]");

  // A copy, so that the zones and the end date in the shared settings stay as they are; init and
  // SetMinToIntEnd's callers go on reading those.
  ModuleArguments routing = arguments;
  routing.zoneIndex = soilModule->SubbasinIndex();
  routing.zoneRecords = soilModule->SubbasinRecords();
  routing.zoneCount = soilModule->SubbasinCount();
  routing.largestZoneCode = soilModule->LargestSubbasinCode();
  routing.date = startDate;
  routingModule = BuildWithCode<abflussmodellklasse>(code, routing, "routing_model", 0, nullptr);
  ThrowIf(code);
  routingModule->WarnOnDataStep();
  routingModule->SetRunoff(soilModule->GetRunoff());
  routingModule->StartRouting();
  routingModule->AttachRiverflowTable(nullptr);
  // Routing reads its state from the file the soil module names, under that module's flag.
  routingModule->LoadStorageFile(soilModule->GetStorageFileName(), soilModule->StorageFlag());
  routingModule->SetReady(1);

  // Possible only now that the soil module exists, which is why snow was not marked ready earlier.
  snowModule->SetGlacierRunoffTarget(soilModule->GetRunoff(), soilModule->SubbasinIndex());
  snowModule->SetReady(1);
}

}  // namespace quellix

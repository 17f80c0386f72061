// The application of one control file: builds every model object, runs the time loop with its
// Ctrl-C menu and tears down.
#pragma once

#include <csignal>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/free_cores.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/run_settings.h"
#include "framework/statistics/shared_types.h"

namespace quellix {

class defaultini;
class meteointerpol;
class precicorrclass;
class tracer_ini_class;
struct tracerrecord;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class abflussmodellklasse;
class OutputWriter;
struct MeteoArguments;

class ModellApplication : public memory_handling {
 public:
  // Builds the run of control file argv[index] (the constructor's body is called init in its
  // failure message); throws the code of any failure.
  ModellApplication(std::ostream& console, int argumentCount, char** argumentVector, int index,
                    std::istream& menuInput);
  ~ModellApplication() override;

  // The time loop; returns 0, or 99 when the run was ended with Ctrl-C option 1 or SIGTERM.
  int run();
  void ClearMemory();

  // Set by the SIGINT handler (1), by menu option 1 (99).
  volatile std::sig_atomic_t interruptWord = 0;

  // The files the run will write in place (its grids by write code with their sums, means,
  // extremes and vegetation-period statistics, the stack of its end), each once, in the order
  // it first writes them: its steps walked before the first one over the dates its data give,
  // with the output calls of its steps and its tear-down. Only those among names when given.
  // A run ended early (Ctrl-C, SIGTERM, a failure) writes fewer.
  std::vector<std::string> FilesWrittenInPlace(const std::set<std::string>* among = nullptr) const;

  // Builds an input; tests replace it by a stand-in.
  using MeteoFactory = std::unique_ptr<meteointerpol> (*)(int& code, const MeteoArguments&,
                                                          const std::string& name);
  static void SetMeteoFactory(MeteoFactory factory);

 private:
  void init(int argumentCount, char** argumentVector, int index);
  void BuildMeteoInputs();
  void BuildModules();
  // Every folder a grid or the storage content file of the run goes to takes new files, and
  // no file the run writes in place is one its user cannot write.
  void CheckOutputFolders();
  // The dates of the run's steps, as its inputs' data give them.
  std::vector<StepDate> StepDatesOfTheRun() const;
  void DoStep();
  // The step length the time loop hands on: the evapotranspiration module's interval, or a day.
  int StepMinutes() const;
  int DataStepMinutes() const;
  void HandleInterruptMenu();
  // Ctrl-C option 1 and SIGTERM: the run ends with this step, and run returns 99.
  void EndWithThisStep();
  void SetEndToThisStep();
  // Before a step: when the record of some input is the last of its data, the step is the run's
  // end.
  void EndWithTheLastRecord();
  void EndRunWhenDataEnd();
  // Every statistics buffer: the inputs', then the modules' in their order. pastFailures: a
  // buffer that cannot be written is reported and the others are still written.
  void FlushAllStatistics(bool pastFailures = false);
  // The next step begins: what every output holds is marked, so that a failure from here on
  // takes back what that step adds.
  void BeginStepOutputs();
  // A run that fails after its first step writes the statistics and tables of the steps it
  // completed, as the end of a run writes them, and no state.
  void WriteCompletedSteps(OutputWriter& writer);

  // First of the members: the set-up's loops already take the team it gives.
  FreeCoreTeam freeCores;
  int built = 0;
  std::istream* menuInput;
  std::string menuAnswer;  // the last word read at the Ctrl-C menu
  int loopIndex = 0;
  long stepNumber = 0;  // the step under way, 1 = the first
  bool cancelledAtOnce = false;  // Ctrl-C option 2: nothing is written
  std::vector<std::string> meteoNames;  // 1..n
  int warningSwitch = 0;
  int unitSwitch = 0;
  int outputListCount = 0;
  std::vector<int> outputListCodes;  // element 0 holds the count
  int meteoCount = 0;
  bool dataFinished = false;
  // 1..n: the input's record of the step under way is its last, and the files it is the last
  // of when the input's name does not say them (meteointerpol::LastRecordFiles); empty when no
  // input's is.
  struct LastRecord {
    bool last = false;
    std::string files;
  };
  std::vector<LastRecord> lastRecords;
  std::string controlFileName;
  std::string preprocessedControlFile;
  std::vector<statisticsentry> registry;
  StepDate stepDate;
  StepDate startDate;
  zoneindex* regionIndex = nullptr;
  int regionCount = 0;
  int largestRegionCode = 0;
  std::vector<regionrecord>* regionRecords = nullptr;
  std::unique_ptr<GridTable> gridTable;
  // The settings every input and module is built with, taken from defaultini once; the
  // routing module gets the soil module's subbasins and the start date in their place.
  ModuleArguments moduleSettings;
  int tracerCount = 0;
  std::vector<tracerrecord>* tracerRecords = nullptr;
  int gridCount = 0;
  int resultGridIndex = 0;

  std::unique_ptr<defaultini> defaults;
  std::vector<std::unique_ptr<meteointerpol>> meteoInputs;  // 1..n, element 0 empty
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<schneemodellklasse> snowModule;
  std::unique_ptr<interzeptionsmodellklasse> interceptionModule;
  std::unique_ptr<infiltrationsmodellklasse> soilModule;
  std::unique_ptr<abflussmodellklasse> routingModule;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspirationModule;
  std::unique_ptr<expokorrklasse> radiationModule;
  std::unique_ptr<tracer_ini_class> tracerSettings;
};

// The SIGINT handler of a run: marks a Ctrl-C request in the current application.
void OnInterrupt(int signal);
// The SIGTERM handler of the program: the run ends after its current step, as with Ctrl-C
// option 1, and no later control file is run.
void OnTerminate(int signal);
// The application the SIGINT handler serves; null while none exists.
void SetCurrentApplication(ModellApplication* application);

}  // namespace quellix

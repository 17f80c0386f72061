#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/modappli.h"
#include "control/defaultini.h"
#include "control/tracer_ini.h"
#include "framework/run_files/console_lines.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"
#include "framework/run_files/output_writer.h"
#include "framework/run_files/step_outputs.h"
#include "framework/step_timer.h"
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

std::atomic<ModellApplication*> currentApplication{nullptr};

constexpr char kInterruptMessage[] = "\nCntr-C pressed! please wait...\n\n";
constexpr char kTerminateMessage[] =
    "\nSIGTERM received! the run ends after this interval (writing all grids and buffers)\n\n";

constexpr const char* kMenu =
    "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing "
    "all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on "
    "with simulation\n\nchoose one of the above options: ";

}  // namespace

void SetCurrentApplication(ModellApplication* application) { currentApplication = application; }

void OnInterrupt(int) {
  // Only async-signal-safe calls here: sigaction, an atomic load, write.
  IgnoreInterrupt();
  ModellApplication* application = currentApplication.load();
  if (application == nullptr) return;
  if (application->interruptWord != 0) return;
  application->interruptWord = 1;
  const ssize_t written = ::write(STDOUT_FILENO, kInterruptMessage, sizeof kInterruptMessage - 1);
  (void)written;
}

void OnTerminate(int) {
  // Only async-signal-safe calls here; a second SIGTERM changes nothing.
  if (!MarkTerminationRequest()) return;
  const ssize_t written = ::write(STDOUT_FILENO, kTerminateMessage, sizeof kTerminateMessage - 1);
  (void)written;
}

int ModellApplication::run() {
  // The steps' files are written while the next step computes; every one is on disk before
  // run returns or throws, and the tear-down writes its own files at once.
  OutputWriterScope writing(console());
  try {
    menuAnswer.clear();
    stepNumber = 0;
    BeginStepOutputs();
    if (!dataFinished) {
      for (;;) {
        // A batch scheduler's SIGTERM is not answered by anyone: it takes option 1 at once.
        if (TerminationRequested() && interruptWord != 99) {
          writing.writer().Wait();
          EndWithThisStep();
          InstallInterruptHandler();
        } else if (interruptWord == 1) {
          writing.writer().Wait();
          HandleInterruptMenu();
        }
        EndWithTheLastRecord();
        freeCores.Follow();
        TimeStep([&] { DoStep(); });
        EndRunWhenDataEnd();
        if (dataFinished) break;
      }
    }
    TimePart(StepPart::kWaitForWriter, [&] { writing.writer().Wait(); });
    return interruptWord;
  } catch (int code) {
    writing.writer().Settle();
    if (!cancelledAtOnce) WriteCompletedSteps(writing.writer());
    EndOpenLine(console());
    console() << "Exception in Modellapplication::run() caught!\n";
    throw;
  }
}

void ModellApplication::BeginStepOutputs() {
  ++stepNumber;
  if (OutputWriter* writer = ActiveOutputWriter()) writer->BeginStep(stepNumber);
  MarkStepOutputs(stepNumber);
}

// The completed steps are those before the failing one; a file the writer could not write
// belongs to the step that handed it over, so the statistics end where they would end had it
// been written at once. Steps whose files were written are complete: their grids are on disk.
void ModellApplication::WriteCompletedSteps(OutputWriter& writer) {
  long failedStep = stepNumber;
  const long writerStep = writer.FailedStep();
  if (writerStep >= 1 && writerStep < failedStep) failedStep = writerStep;
  // A failure in the first step leaves the files with their headers, as one in the set-up.
  if (failedStep <= 1) return;
  EndOpenLine(console());
  RollBackStepOutputs(failedStep);
  FlushAllStatistics(true);
  try {
    routingModule->WriteEfficiencyTables();
  } catch (int) {
    // Reported where it happened; the run ends with the first failure's code.
  }
  writer.Settle();
}

int ModellApplication::StepMinutes() const {
  return evapotranspirationModule->IsActive() != 0 ? evapotranspirationModule->GetTimeStep()
                                                   : 1440;
}

void ModellApplication::DoStep() {
  if (meteoCount >= 1) {
    meteoInputs[1]->GetDate(stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
  } else {
    stepDate = StepDate{-9999, -9999, -9999, -9999};
  }
  const int h = stepDate.hour;
  const int d = stepDate.day;
  const int m = stepDate.month;
  const int y = stepDate.year;

  // Each call is timed only when the benchmark installed a timer; otherwise a pointer test.
  TimePart(StepPart::kPrecipitationCorrection,
           [&] { precipitationCorrection->CorrectPrecipitation(); });
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    meteointerpol& input = *meteoInputs[loopIndex];
    TimePart(StepPart::kInterpolation, [&] { input.Interpolate(h, d, m, y); });
    TimePart(StepPart::kInterpolationOutputs, [&] { input.WriteResultGrid(); });
  }
  const int stepMinutes = StepMinutes();
  TimePart(StepPart::kVegetation, [&] {
    defaults->UpdateVegetation(h, d, m, y, stepMinutes, soilModule->SoilStorageOld(),
                               soilModule->SaturatedSoilPartition(),
                               soilModule->InactiveFieldCapacity(),
                               soilModule->InactiveSoilMoisture());
  });
  TimePart(StepPart::kPeriodicGrids, [&] { defaults->UpdatePeriodicGrids(h, d, m, y); });
  TimePart(StepPart::kRadiation, [&] { radiationModule->Step(h, d, m, y); });
  TimePart(StepPart::kPotentialEvapotranspiration,
           [&] { evapotranspirationModule->StepPotentialET(h, d, m, y); });
  TimePart(StepPart::kSnow, [&] { snowModule->Step(h, d, m, y); });
  TimePart(StepPart::kSnowEvaporation,
           [&] { evapotranspirationModule->StepSnowEvaporation(h, d, m, y); });
  // The interception's rows go through the soil's pass ahead of the soil's own, the real
  // evapotranspiration's after them, where they can. Not in a step where the soil forms kept
  // terms before its pass: a failure there then comes after the interception's whole step.
  RowStage* interception = nullptr;
  TimePart(StepPart::kInterception, [&] {
    if (!soilModule->KeptTermsStale()) interception = interceptionModule->JoinSoilRows(h, d, m, y);
    if (interception == nullptr) interceptionModule->Step(h, d, m, y);
  });
  TimePart(StepPart::kSoil, [&] {
    auto endInterception = [&] { interceptionModule->EndJoinedStep(); };
    auto joinEvapotranspiration = [&] {
      return evapotranspirationModule->JoinSoilRows(h, d, m, y);
    };
    const bodenmodellklasse::StageBefore ahead{interception, endInterception};
    soilModule->Step(h, d, m, y, ahead, joinEvapotranspiration);
  });
  TimePart(StepPart::kRealEvapotranspiration,
           [&] { evapotranspirationModule->StepRealET(h, d, m, y); });
  TimePart(StepPart::kRouting, [&] { routingModule->Step(h, d, m, y); });
  TimePart(StepPart::kStepGrids, [&] { defaults->WriteStepGrids(h, d, m, y); });
  // The step's outputs are complete: reading the next records is part of the next step, so a
  // record that cannot be read keeps this step's lines.
  BeginStepOutputs();
  TimePart(StepPart::kNextRecord, [&] {
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) meteoInputs[loopIndex]->NextStep();
  });
}

// A step whose record is the last of an input's data is the last step of the run: when it
// comes before the end date, the run's end is moved to it as Ctrl-C option 1 moves it, so that
// the grids, sums, extremes and the state of the run's end are those of this step, and a
// restart on the next day goes on from there.
void ModellApplication::EndWithTheLastRecord() {
  lastRecords.assign(static_cast<std::size_t>(meteoCount) + 1, LastRecord{});
  bool anyLast = false;
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    LastRecord& record = lastRecords[loopIndex];
    record.last = meteoInputs[loopIndex]->IsLastRecord() != 0;
    // Before the end moves to this step, which every file would then have reached.
    if (record.last) record.files = meteoInputs[loopIndex]->LastRecordFiles();
    anyLast = anyLast || record.last;
  }
  if (!anyLast) {
    lastRecords.clear();
    return;
  }
  StepDate date;
  meteoInputs[1]->GetDate(date.hour, date.day, date.month, date.year);
  if (date.key() < defaults->EndDate().key()) SetEndToThisStep();
}

// The run ends after the first step after which an input's data have ended; inputs that still
// have data are named, since their later records are not used. When the step was known to be
// the last beforehand, the inputs whose data end are those whose last record it took: the
// others end with it too, but had further data. An input whose regression file or second
// station file ran out is named with that file.
void ModellApplication::EndRunWhenDataEnd() {
  if (meteoCount < 1) {
    dataFinished = true;
    return;
  }
  std::string finished;
  std::string goingOn;
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    const LastRecord* record = lastRecords.empty() ? nullptr : &lastRecords[loopIndex];
    const bool ended =
        meteoInputs[loopIndex]->IsFinished() != 0 && (record == nullptr || record->last);
    std::string& list = ended ? finished : goingOn;
    list += (list.empty() ? "" : ", ") + meteoNames[loopIndex];
    if (ended && record != nullptr && !record->files.empty()) list += " (" + record->files + ")";
  }
  if (finished.empty()) return;
  dataFinished = true;
  if (!goingOn.empty()) {
    console() << "\nWARNING --> the data of " << finished << " end here; the run ends, although "
              << goingOn << " would have further data.\n\n";
  }
}

void ModellApplication::HandleInterruptMenu() {
  interruptWord = 0;
  console() << kMenu << std::flush;
  // No word left on the input: the previous answer stands.
  std::string word;
  if (*menuInput >> word) menuAnswer = word.substr(0, 300);
  menuInput->clear();
  const long value = std::strtol(menuAnswer.c_str(), nullptr, 10);
  interruptWord = static_cast<std::sig_atomic_t>(value);
  if (static_cast<unsigned long>(value) > 3) interruptWord = 0;
  switch (interruptWord) {
    case 1:
      EndWithThisStep();
      break;
    case 2:
      cancelledAtOnce = true;
      throw 98;
    case 3:
      FlushAllStatistics();
      WaitForOutputs();
      interruptWord = 0;
      break;
    default:
      break;
  }
  InstallInterruptHandler();
}

void ModellApplication::EndWithThisStep() {
  SetEndToThisStep();
  interruptWord = 99;
}

// The current step becomes the last one; ClearMemory then writes the outputs of the run's end.
void ModellApplication::SetEndToThisStep() {
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    meteoInputs[loopIndex]->SetEndToCurrentDate();
  }
  if (meteoCount >= 1) {
    meteoInputs[1]->GetDate(stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
  } else {
    stepDate = StepDate{-9999, -9999, -9999, -9999};
  }
  const StepDate& s = stepDate;
  radiationModule->SetEndDate(s.year, s.month, s.day, s.hour);
  evapotranspirationModule->SetEndDate(s.year, s.month, s.day, s.hour);
  snowModule->SetEndDate(s.year, s.month, s.day, s.hour);
  interceptionModule->SetEndDate(s.year, s.month, s.day, s.hour);
  soilModule->SetEndDate(s.year, s.month, s.day, s.hour);
  defaults->SetEndDate(s.year, s.month, s.day, s.hour);
}

void ModellApplication::FlushAllStatistics(bool pastFailures) {
  const auto flush = [pastFailures](auto&& write) {
    if (!pastFailures) return write();
    try {
      write();
    } catch (int) {
      // Reported where it happened; the run ends with the first failure's code.
    }
  };
  for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
    flush([&] { meteoInputs[loopIndex]->FlushStatistics(); });
  }
  flush([&] { evapotranspirationModule->FlushStatistics(); });
  flush([&] { snowModule->FlushStatistics(); });
  flush([&] { interceptionModule->FlushStatistics(); });
  flush([&] { soilModule->FlushStatistics(); });
  flush([&] { routingModule->FlushStatistics(); });
}

void ModellApplication::ClearMemory() {
  try {
    // The success line waits until every file is closed and the state is in place.
    console() << "free memory ...\n";
    if (built != 0) {
      FlushAllStatistics();
    } else {
      for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        if (meteoInputs[loopIndex]) meteoInputs[loopIndex]->SetReady(0);
      }
      if (evapotranspirationModule) evapotranspirationModule->SetReady(0);
      if (snowModule) snowModule->SetReady(0);
      if (interceptionModule) interceptionModule->SetReady(0);
      if (soilModule) soilModule->SetReady(0);
      if (routingModule) routingModule->SetReady(0);
      if (radiationModule) radiationModule->SetReady(0);
      if (precipitationCorrection) precipitationCorrection->SetReady(0);
      if (defaults) defaults->SetReady(0);
    }
    for (loopIndex = meteoCount; loopIndex >= 1; --loopIndex) {
      if (meteoInputs[loopIndex]) meteoInputs[loopIndex]->FreeMemory();
      meteoNames[loopIndex].clear();
    }
    meteoNames.clear();
    console() << "meteointerpolators are freed...\n";
    if (snowModule) snowModule->FreeTracers();
    if (interceptionModule) interceptionModule->FreeTracers();
    if (soilModule) soilModule->FreeTracers();
    if (routingModule) routingModule->FreeMemory();
    if (soilModule) soilModule->FreeMemory();
    if (interceptionModule) interceptionModule->FreeMemory();
    if (snowModule) snowModule->FreeMemory();
    if (evapotranspirationModule) evapotranspirationModule->FreeMemory();
    if (radiationModule) radiationModule->FreeMemory();
    if (precipitationCorrection) precipitationCorrection->FreeMemory();
    if (tracerSettings) tracerSettings->FreeMemory();
    if (defaults) defaults->FreeMemory();
    // Every file is closed: the state written at the end takes its place. A state file that
    // could not be written ends the run with its code once the tear-down is done.
    int stateFailure = 0;
    try {
      CommitRunFiles(console());
    } catch (int code) {
      stateFailure = code;
    }
    if (stateFailure == 0) console() << "end of simulation reached successfully!\n";
    controlFileName.clear();
    preprocessedControlFile.clear();
    if (outputListCount > 0) outputListCodes.clear();
    outputListCount = 0;
    console() << "o.k.\n" << "now removing modules...";
    for (loopIndex = meteoCount; loopIndex >= 1; --loopIndex) meteoInputs[loopIndex].reset();
    meteoInputs.clear();
    meteoCount = 0;
    tracerSettings.reset();
    routingModule.reset();
    soilModule.reset();
    interceptionModule.reset();
    snowModule.reset();
    evapotranspirationModule.reset();
    radiationModule.reset();
    precipitationCorrection.reset();
    defaults.reset();
    gridTable.reset();
    built = 0;
    console() << "o.k.\n\nthe end.\n";
    if (stateFailure != 0) throw stateFailure;
  } catch (int code) {
    EndOpenLine(console());
    console() << "Exception in Modellapplication::ClearMemory() caught!\n";
    throw;
  }
}

}  // namespace quellix

/*
 * Takes the control files of the command line in turn and gives each its own application object,
 * which is built, run, torn down and destroyed before the next begins. An int thrown along the way
 * ends the whole program with that code, so later control files are not started. The signal
 * handlers find the object through the current application pointer, which must be cleared before
 * the object goes.
 */
#include "app/entry.h"

#include <iostream>
#include <memory>
#include <string>

#include "app/modappli.h"
#include "framework/run_files/console_lines.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"
#include "framework/step_timer.h"

namespace quellix {

namespace {

void PrintBanner(std::ostream& out) {
  const std::string rule(76, '-');
  out << rule << "\n"
      << " Quellix 1.0, last change 2026-12-15, built " << __DATE__ << " " << __TIME__ << "\n"
      << " grid-based water balance of river catchments\n"
      << " Ctrl-C during a run opens a menu at the next time step.\n"
      << rule << "\n";
}

// The lines of a failure that ends the program. The state staged by the run is removed: the
// previous state stays.
int Abort(std::ostream& out, int code) {
  AbandonRunFiles();
  EndOpenLine(out);
  out << "Execption " << code << " caught at top level!\n"
      << "Program aborted with exit code " << code << "\n"
      << std::flush;
  return code;
}

}  // namespace

void InstallProcessSignals() {
  InstallTerminationHandler(&OnTerminate);
  IgnoreBrokenPipe();
}

int RunProgram(int argc, char** argv, std::ostream& console, std::istream& menuInput) {
  // A failure's message begins on a line of its own after a message that left its line open.
  const ConsoleLines lines(console);
  SetCurrentApplication(nullptr);
  SetInterruptHandler(&OnInterrupt);
  PrintBanner(console);
  int exitCode = 0;
  const int first = argc >= 2 ? 1 : 0;
  // With argc 3 the indices are 1 to 2. With argc 1 one pass at index 0 lets the constructor print
  // the usage and throw 2; argc 0 makes no pass.
  const int last = argc >= 2 ? argc - 1 : (argc == 1 ? 0 : -1);
  for (int index = first; index <= last; ++index) {
    std::unique_ptr<ModellApplication> application;
    try {
      const TimedStepPart timed(StepPart::kStartUp);
      application = std::make_unique<ModellApplication>(console, argc, argv, index, menuInput);
    } catch (int code) {
      return Abort(console, code);
    }
    SetCurrentApplication(application.get());
    exitCode = 0;
    // OnInterrupt ignores further Ctrl-C before it looks for an application, so the handler is set
    // anew for each run, after the pointer.
    InstallInterruptHandler();
    try {
      exitCode = application->run();
      const TimedStepPart timed(StepPart::kTearDown);
      application->ClearMemory();
    } catch (int code) {
      SetCurrentApplication(nullptr);
      return Abort(console, code);
    }
    // Cleared first: a Ctrl-C during the destruction must not reach a dying object.
    SetCurrentApplication(nullptr);
    application.reset();
    if (TerminationRequested()) break;
  }
  console << "exitcode " << exitCode << "\n" << std::flush;
  return exitCode;
}

}  // namespace quellix

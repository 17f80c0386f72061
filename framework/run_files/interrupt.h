// SIGINT around the model's file work and the Ctrl-C handler of the run; SIGTERM and SIGPIPE.
#pragma once

#include <csignal>
#include <string>

namespace quellix {

using InterruptHandler = void (*)(int);

// The handler that InstallInterruptHandler installs (the application's Ctrl-C handler).
void SetInterruptHandler(InterruptHandler handler);
// SIGINT to the handler set above (to ignoring it while none is set).
void InstallInterruptHandler();
// SIGINT to its default action.
void RestoreDefaultInterrupt();
// SIGINT ignored.
void IgnoreInterrupt();

// SIGTERM to handler for the life of the process; interrupted reads and writes are restarted.
void InstallTerminationHandler(InterruptHandler handler);
// SIGPIPE ignored: a closed standard output makes console writes fail instead of ending the run.
void IgnoreBrokenPipe();

// A batch scheduler's request to end the run (SIGTERM). Marking is async-signal-safe and answers
// false when a request was already marked; long work of the start-up looks at it too.
bool MarkTerminationRequest();
bool TerminationRequested();
// The system's reason for an error number, for the line below a failure's message; for EINTR
// after a SIGTERM (only the waits on a FIFO give it), that the SIGTERM ended the wait.
std::string SystemReason(int error);

// Ignores SIGINT for its lifetime and then puts back the disposition that was in force before,
// so a Ctrl-C after a read or write during a run still reaches the run's handler.
class InterruptPause {
 public:
  InterruptPause();
  ~InterruptPause();
  InterruptPause(const InterruptPause&) = delete;
  InterruptPause& operator=(const InterruptPause&) = delete;

 private:
  struct sigaction previous_;
};

}  // namespace quellix

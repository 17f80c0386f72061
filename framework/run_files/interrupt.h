// SIGINT around the model's file work and the Ctrl-C handler of the run; SIGTERM and SIGPIPE;
// the waits on a FIFO, which either ends.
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

// A request to end the run: a batch scheduler's SIGTERM, or a Ctrl-C (SIGINT) that ended a wait
// on a FIFO. Marking is async-signal-safe and answers false when a request was already marked
// (the first signal is kept); long work of the start-up looks at it too.
bool MarkTerminationRequest(int signal = SIGTERM);
bool TerminationRequested();
// The system's reason for an error number, for the line below a failure's message; for EINTR
// after a request to end the run (only the waits on a FIFO give it), that the signal ended the
// wait: "the run was ended (SIGTERM) while it waited for the program at the other end of this
// FIFO", "(SIGINT/Ctrl-C)" for a Ctrl-C.
std::string SystemReason(int error);

// For its lifetime (a wait on a FIFO, the model's own) a Ctrl-C ends the run as a SIGTERM does,
// whatever SIGINT's disposition was: ignored while a grid is read, the handler of the run, or
// its default action. The disposition in force before is put back at its end. Main thread only.
class FifoWaitInterrupt {
 public:
  FifoWaitInterrupt();
  ~FifoWaitInterrupt();
  FifoWaitInterrupt(const FifoWaitInterrupt&) = delete;
  FifoWaitInterrupt& operator=(const FifoWaitInterrupt&) = delete;

 private:
  struct sigaction previous_;
};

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

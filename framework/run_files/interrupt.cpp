#include "framework/run_files/interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quellix {

namespace {

std::atomic<InterruptHandler> installedHandler{nullptr};
// 0, or the signal that asked the run to end.
volatile std::sig_atomic_t terminationRequested = 0;

void SetAction(void (*action)(int), struct sigaction* previous = nullptr) {
  struct sigaction next {};
  next.sa_handler = action;
  sigemptyset(&next.sa_mask);
  next.sa_flags = 0;
  sigaction(SIGINT, &next, previous);
}

// No restart: the wait's poll or sleep returns, and the wait looks at the mark.
void EndWaitOnInterrupt(int) { MarkTerminationRequest(SIGINT); }

}  // namespace

void InstallTerminationHandler(InterruptHandler handler) {
  struct sigaction next {};
  next.sa_handler = handler;
  sigemptyset(&next.sa_mask);
  next.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &next, nullptr);
}

void IgnoreBrokenPipe() {
  struct sigaction next {};
  next.sa_handler = SIG_IGN;
  sigemptyset(&next.sa_mask);
  sigaction(SIGPIPE, &next, nullptr);
}

bool MarkTerminationRequest(int signal) {
  if (terminationRequested != 0) return false;
  terminationRequested = signal;
  return true;
}

bool TerminationRequested() { return terminationRequested != 0; }

std::string SystemReason(int error) {
  // Signals restart what they interrupt, but for the waits on a FIFO that a SIGTERM or a
  // Ctrl-C ends.
  if (error == EINTR && TerminationRequested()) {
    return std::string("the run was ended (") +
           (terminationRequested == SIGINT ? "SIGINT/Ctrl-C" : "SIGTERM") +
           ") while it waited for the program at the other end of this FIFO";
  }
  return std::strerror(error);
}

void SetInterruptHandler(InterruptHandler handler) { installedHandler = handler; }

void InstallInterruptHandler() {
  InterruptHandler handler = installedHandler;
  SetAction(handler != nullptr ? handler : SIG_IGN);
}

void RestoreDefaultInterrupt() { SetAction(SIG_DFL); }

void IgnoreInterrupt() { SetAction(SIG_IGN); }

InterruptPause::InterruptPause() : previous_{} { SetAction(SIG_IGN, &previous_); }

InterruptPause::~InterruptPause() { sigaction(SIGINT, &previous_, nullptr); }

FifoWaitInterrupt::FifoWaitInterrupt() : previous_{} { SetAction(&EndWaitOnInterrupt, &previous_); }

FifoWaitInterrupt::~FifoWaitInterrupt() { sigaction(SIGINT, &previous_, nullptr); }

}  // namespace quellix

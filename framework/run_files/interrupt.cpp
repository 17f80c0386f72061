#include "framework/run_files/interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quellix {

namespace {

std::atomic<InterruptHandler> installedHandler{nullptr};
volatile std::sig_atomic_t terminationRequested = 0;

void SetAction(void (*action)(int), struct sigaction* previous = nullptr) {
  struct sigaction next {};
  next.sa_handler = action;
  sigemptyset(&next.sa_mask);
  next.sa_flags = 0;
  sigaction(SIGINT, &next, previous);
}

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

bool MarkTerminationRequest() {
  if (terminationRequested != 0) return false;
  terminationRequested = 1;
  return true;
}

bool TerminationRequested() { return terminationRequested != 0; }

std::string SystemReason(int error) {
  // Signals restart what they interrupt, but for the waits on a FIFO that a SIGTERM ends.
  if (error == EINTR && TerminationRequested()) {
    return "the run was ended (SIGTERM) while it waited for the program at the other end of "
           "this FIFO";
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

}  // namespace quellix

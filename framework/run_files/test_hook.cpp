/*
 * Matches each call against the entries of an environment variable and raises SIGKILL or SIGSTOP
 * where kind and number agree; without the variable a call does nothing.
 */
#include "framework/run_files/test_hook.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace quellix {

void TestHook(const char* kind, std::size_t ordinal) {
  const char* hook = std::getenv("QUELLIX_STAGED_FILE_HOOK");
  if (hook == nullptr) return;
  const std::string all(hook);
  const std::string prefix = kind[0] == '\0' ? std::string() : std::string(kind) + " ";
  // The last entry ends at all.size(), so from becomes size + 1 and the loop stops: "2 stop" gives
  // end 6, then from 7.
  for (std::size_t from = 0; from <= all.size();) {
    const std::size_t end = std::min(all.find(';', from), all.size());
    const std::string text = all.substr(from, end - from);
    from = end + 1;
    if (!prefix.empty() && text.rfind(prefix, 0) != 0) continue;
    // An entry of a named kind does not begin with a number; strtoul would read it as 0 and match
    // ordinal 0.
    if (prefix.empty() && (text.rfind("commit ", 0) == 0 || text.rfind("setup ", 0) == 0 ||
                           text.rfind("startup ", 0) == 0 || text.rfind("fifo ", 0) == 0 ||
                           text.rfind("held ", 0) == 0)) {
      continue;
    }
    char* rest = nullptr;
    const unsigned long at = std::strtoul(text.c_str() + prefix.size(), &rest, 10);
    if (at != ordinal) continue;
    const std::string action = rest != nullptr ? std::string(rest) : std::string();
    if (action.find("kill") != std::string::npos) std::raise(SIGKILL);
    if (action.find("stop") != std::string::npos) std::raise(SIGSTOP);
  }
}

void FifoWaitBegun() {
  static std::atomic<std::size_t> waits{0};
  // Counted from 1; the atomic gives waits on different threads different numbers.
  TestHook("fifo", ++waits);
}

void FolderWaitBegun() {
  static std::atomic<std::size_t> waits{0};
  TestHook("held", ++waits);
}

}  // namespace quellix

#include <cstdio>
#include <iostream>

#include "app/entry.h"
#include "framework/parallel.h"

// Runs before the OpenMP runtime reads its settings (priority 101 comes before the runtime's
// own constructor in the statically linked program).
__attribute__((constructor(101))) static void SetUpThreads() {
  quellix::ChooseThreadWaitPolicy();
}

int main(int argc, char** argv) {
  // The Ctrl-C handler writes its line straight to the output: with whole lines handed on, it
  // lands between lines, also when the output goes to a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  quellix::InstallProcessSignals();
  return quellix::RunProgram(argc, argv, std::cout, std::cin);
}

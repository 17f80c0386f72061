#include <cstdio>
#include <iostream>

#include "app/entry.h"

int main(int argc, char** argv) {
  // The Ctrl-C handler writes its line straight to the output: with whole lines handed on, it
  // lands between lines, also when the output goes to a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return quellix::RunProgram(argc, argv, std::cout, std::cin);
}

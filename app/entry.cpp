#include "app/entry.h"

#include <ostream>
#include <string>

namespace quellix {

namespace {

void PrintBanner(std::ostream& out) {
  const std::string rule(76, '-');
  out << rule << "\n"
      << " Quellix 1.0, last change 2026-12-15, built " << __DATE__ << " " << __TIME__ << "\n"
      << " grid-based water balance model of river catchments\n"
      << rule << "\n";
}

}  // namespace

int RunProgram(int argc, char** /*argv*/, std::ostream& console) {
  PrintBanner(console);
  if (argc < 2) {
    console << "\nusage: quellixrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
    return 2;
  }
  console << "exitcode " << 0 << "\n";
  return 0;
}

}  // namespace quellix

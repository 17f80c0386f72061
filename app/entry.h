// Program entry: the banner, one run per control file, the exit code.
#pragma once

#include <iosfwd>

namespace quellix {

// Runs control files argv[1..argc-1] in turn; the result is the process exit code.
int RunProgram(int argc, char** argv, std::ostream& console, std::istream& menuInput);
// SIGTERM ends the run after its current step; a closed standard output does not end it.
void InstallProcessSignals();

}  // namespace quellix

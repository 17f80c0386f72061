// Program entry: the banner, one run per control file, the exit code.
#pragma once

#include <iosfwd>

namespace quellix {

int RunProgram(int argc, char** argv, std::ostream& console);

}  // namespace quellix

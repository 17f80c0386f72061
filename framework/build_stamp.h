// The "file <unit>, compiled at <date>, <time>" line of the model objects.
#pragma once

#include <ostream>

namespace quellix {

inline void PrintBuildStamp(std::ostream& out, const char* unit) {
  out << "file " << unit << ", compiled at " << __DATE__ << ", " << __TIME__ << "\n";
}

}  // namespace quellix

// Shared parts of the fuzz targets: a console that discards what the readers print, and a
// scratch folder (the working directory of the process) for the files a reader takes by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"
#include "framework/statistics/shared_types.h"

namespace quellix::fuzz {

// The date window of the time-series readers: the seeds start on 1.1.2000, hour 0.
constexpr StepDate kStart{0, 1, 1, 2000};
constexpr int kEndKey = datekey(2100, 12, 31, 24);

// A model object of the control-file object's name whose open control file is the input.
class TextObject : public modelobject {
 public:
  TextObject(const std::uint8_t* data, std::size_t size);
};

// Everything written to it is dropped (shown on standard error when the environment holds
// QUELLIX_FUZZ_CONSOLE, to follow a finding).
std::ostream& Console();

// Creates the scratch folder on the first call and makes it the working directory, so that
// side files such as "modell.log" and preprocessed copies land there; removed at exit.
const std::string& Scratch();

// Writes the bytes to name inside the scratch folder and returns the full path.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// One grid table for the whole process with every entry emptied: a table of its own for every
// input would cost more than the reading.
GridTable& EmptyGridTable();

// Removes name from the scratch folder when it exists.
void Remove(const std::string& name);

}  // namespace quellix::fuzz

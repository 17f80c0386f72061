// Builds a meteorological input of a test from a section and its station files in a folder.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/build_object.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {

struct BuiltInput {
  std::unique_ptr<std::ostringstream> stream;  // the input's console unless the test gave one
  std::unique_ptr<meteointerpol> input;
  int code = 0;
  std::string console;
};

// Writes the station files (stationTexts[k] as "stations<k>.txt", named on the section's station
// lines with the text after the first word kept) and the control file, then builds the input
// (named as the section unless inputName is given).
inline BuiltInput BuildInput(MeteoWorld& world, const TempDir& dir, MeteoSection section,
                             const std::vector<std::string>& stationTexts,
                             std::ostringstream* console = nullptr,
                             const std::string& inputName = "") {
  for (std::size_t k = 0; k < stationTexts.size(); ++k) {
    const std::string path = dir.Write("stations" + std::to_string(k) + ".txt", stationTexts[k]);
    if (k < section.stationLines.size() && !section.stationLines[k].empty()) {
      const std::string& line = section.stationLines[k];
      const std::size_t blank = line.find(' ');
      section.stationLines[k] = path + (blank == std::string::npos ? "" : line.substr(blank));
    }
  }
  const std::string control = dir.Write("run.$$$", "[general]\n\n" + section.Text());
  BuiltInput built;
  if (console == nullptr) built.stream = std::make_unique<std::ostringstream>();
  std::ostringstream& out = console != nullptr ? *console : *built.stream;
  built.input = BuildWithCode<meteointerpol>(built.code, world.Arguments(out, control),
                                               inputName.empty() ? section.name : inputName);
  // The set-up is complete once the inputs are built: what they keep is taken from here on.
  world.table.CompleteSetUp();
  built.console = out.str();
  return built;
}

// The grid of the given name in the world's grid table, or none.
inline float** ResultGrid(MeteoWorld& world, const std::string& name = "temperature") {
  for (int k = 1; k < GridTable::kFull; ++k) {
    if (world.table[k].grid_name && *world.table[k].grid_name == name) return world.table[k].grid_data;
  }
  return nullptr;
}

// Interpolates the input at the date of its current record.
inline void Step(meteointerpol& input) {
  int h, d, m, y;
  input.GetDate(h, d, m, y);
  input.Interpolate(h, d, m, y);
}

}  // namespace quellix::testing

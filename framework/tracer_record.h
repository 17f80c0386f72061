// One dissolved substance (tracer) of a run: its settings from [substance_transport] and the
// output names the process modules give its files.
#pragma once

#include <string>

namespace quellix {

struct tracerrecord {
  std::string name;  // three characters: the first word of its line, padded with '_', lowered
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;    // its unit is checked, not kept
  double half_time = 0;   // days; -9999 for a tracer that is not radioactive
  double gwini = 0;       // initial concentration in the groundwater
  double soilini = 0;     // initial concentration in the soil
  double decay_factor = 0;  // per step; set by the process modules from half_time
  std::string path;       // directory prefix of the tracer's output files
  std::string statext;    // extension of its zone statistics (first three characters used)
  std::string gridext;    // extension of its grids (first three characters used)
  int statcode = 0;
  int gridcode = 0;
};

}  // namespace quellix

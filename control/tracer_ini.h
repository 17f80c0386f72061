// [substance_transport]: the dissolved substances (tracers) of a run, at most nine, one line of
// keys per tracer. The settings are read and checked; the application hands the process modules
// a tracer count of zero.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"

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

class tracer_ini_class : public modelobject {
 public:
  static constexpr int kMaxTracers = 9;

  // On success code is 0 and count and table are set (table null for a count of 0 or less); on
  // failure code is the thrown code (103 for any other failure) and count and table are left.
  tracer_ini_class(int& code, std::ostream& console, std::string controlFileName, int& count,
                   std::vector<tracerrecord>*& table);

  void FreeMemory() override;

  int TracerCount() const { return tracerCount; }

 private:
  void ReadSubstanceTransport();
  void ReadTracerLine(int i, const std::string& line);

  int tracerCount = 0;
  std::vector<tracerrecord> tracerTable;  // records 0..count, record 0 unused
};

}  // namespace quellix

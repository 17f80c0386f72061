// [substance_transport]: the dissolved substances (tracers) of a run, at most nine, one line of
// keys per tracer. The settings are read and checked; the application hands the process modules
// a tracer count of zero.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer_record.h"

namespace quellix {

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

// One abstraction (AL element) of a routing description: water taken from the description's
// outlet, or handed as a transfer to the inflow of the same number.
#pragma once

#include <iosfwd>
#include <vector>

namespace quellix {

struct tracerrecord;

class AL_class {
 public:
  // Keeps what the description hands every abstraction before its element is parsed; the
  // subbasin code is not kept.
  void Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable, int tracerCount,
                  int subbasinCode, float area, float factor, float timeStep);

  // Writes the buffered output rows (force: also when the buffer is not full).
  void FlushOutput(int force);

  int mode = 0;                // 3..7; 0 before the element is parsed
  int abstractionnumber = 0;  // m of "AL m"

 private:
  std::ostream* console_ = nullptr;
  std::vector<tracerrecord>* tracerTable_ = nullptr;
  int tracerCount_ = 0;
  float area_ = 0;      // km2, the description's tgarea
  float factor_ = 1;    // the description's tgfactor
  float timeStep_ = 0;  // minutes
};

}  // namespace quellix

#include "routing/AL_class.h"

namespace quellix {

void AL_class::Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable,
                          int tracerCount, int /*subbasinCode*/, float area, float factor,
                          float timeStep) {
  console_ = &console;
  tracerTable_ = tracerTable;
  tracerCount_ = tracerCount;
  area_ = area;
  factor_ = factor;
  timeStep_ = timeStep;
}

void AL_class::FlushOutput(int /*force*/) {}

}  // namespace quellix

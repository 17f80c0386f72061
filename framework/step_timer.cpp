/*
 * Holds the one pointer through which a run's timing objects find their timer, and maps each part
 * of a step to its report name.
 */
#include "framework/step_timer.h"

namespace quellix {

namespace {

StepTimer* installedTimer = nullptr;

// Entries follow the order of StepPart, whose value is the index; a missing entry would still
// compile and leave a null name.
constexpr const char* kPartNames[kStepPartCount] = {
    "start-up",
    "precipitation correction",
    "interpolation",
    "interpolation outputs",
    "vegetation update",
    "periodic grids",
    "radiation correction",
    "potential evapotranspiration",
    "snow",
    "snow evaporation",
    "interception",
    "interception, soil, ET rows",
    "real evapotranspiration rest",
    "routing",
    "end-of-step grids",
    "next records",
    "waiting for the writer",
    "tear-down",
};

}  // namespace

const char* StepPartName(StepPart part) {
  const std::size_t k = static_cast<std::size_t>(part);
  return k < kStepPartCount ? kPartNames[k] : "";
}

void InstallStepTimer(StepTimer* timer) { installedTimer = timer; }

StepTimer* InstalledStepTimer() { return installedTimer; }

}  // namespace quellix

// The daily update of the vegetation grids.
#include "control/defaultini.h"

namespace quellix {

// Filled in with the vegetation update: the daily update with the soil module's four grids.
void defaultini::UpdateVegetation(int, int, int, int, int, float**, float**, float**, float**) {}

// Filled in with the vegetation update: the variant without the soil module's grids.
void defaultini::UpdateVegetationTheta(int, int, int, int, int) {}

}  // namespace quellix

// Route step of one description: channels, outlet sum, abstractions and reservoirs.
#include "routing/routingclass.h"

namespace quellix {

void routingclass::RouteStep(int, int, int, int) {}

}  // namespace quellix

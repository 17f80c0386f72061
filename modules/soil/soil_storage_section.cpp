// The soil section of the storage content file.
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

// Not read yet: a run starts from the state the set-up built (or read from the state grids).
void bodenmodellklasse::LoadStorageSection() {}

// Not written yet: the storage content file holds no soil section.
void bodenmodellklasse::SaveStorageSection() {}

}  // namespace quellix

// The lake switch of [lake_model], read by the modules that treat lake cells.
#pragma once

#include <string>

#include "framework/teilmodellklasse.h"

namespace quellix {

// Without a "lake_codes" grid prints the warning and gives 0. Otherwise opens the control file,
// finds section (required) and reads its flow control parameter; the file is left open,
// positioned after that value, when the switch is not 0, and closed otherwise.
int ReadLakeSwitch(teilmodellklasse& module, const std::string& section);

}  // namespace quellix

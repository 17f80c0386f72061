// The lake settings of [lake_model] shared by the modules that treat lake cells.
#pragma once

#include <string>

#include "framework/teilmodellklasse.h"

namespace quellix {

struct lakegrids {
  int lakeSwitch = 0;  // 0: no lakes
  float** lakeCodes = nullptr;
  float** ponding = nullptr;  // "ponding_storage", else "ponding_storage_top" (mm)
};

// Without a "lake_codes" grid prints the warning and returns false. Otherwise opens the control
// file, finds section (required, 17) and reads its flow control parameter into the lake switch;
// the file stays open after that value.
bool OpenLakeSection(teilmodellklasse& module, const std::string& section, lakegrids& lakes);

// Keeps "lake_codes" and the ponding grid; 28 with the pond message when neither ponding grid
// exists.
void FindLakeGrids(teilmodellklasse& module, lakegrids& lakes);

// Closes the control file opened by OpenLakeSection (11 when it is not open).
void CloseLakeSection(teilmodellklasse& module, const std::string& section);

}  // namespace quellix

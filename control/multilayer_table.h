// The multilayer land-use table: per multilayer type the land uses of its vegetation layers and
// two canopy parameters of the evapotranspiration, and the reader of [multilayer_landuse].
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellix {

class modelobject;

// One multilayer type. Record 0 of a table is a header whose code is the number of types n.
struct multilayerrecord {
  multilayerrecord() = default;
  explicit multilayerrecord(int code) : code(code) {}

  std::string name;
  // The value the grid `landuse` holds for this type before the code mapping.
  int code = 0;
  int layerCount = 1;
  // Element 0 = layerCount; 1..layerCount the land-use codes of the layers, layer 1 first.
  // The code mapping replaces them by land-use table positions.
  std::vector<int> layerCodes;
  std::vector<int> layerCodesAsRead;  // never changed; the code mapping compares against it
  int codeAsRead = 0;
  double k_extinct = 0.3;  // extinction coefficient of the canopy
  double LAI_scale = 10.0;
};

// The integers of the list after key (between the first '=' and the first ';' after it, split at
// ',' and ';'); element 0 holds their count. Tokens without a leading integer are skipped.
// Throws 110 when the key or its '=' is missing.
std::vector<int> ParseCodeList(std::string_view text, std::string_view key);

// One entry "<code> <name> ... Landuse_Layers = a, b; k_extinct = x; LAI_scale = y; ... }".
// Prints the reason and throws 110 on failure.
void ParseMultilayerEntry(multilayerrecord& record, std::ostream& console, std::string_view text);

// Reads [multilayer_landuse] from the reader's open control file; none without the section.
// Codes: 17 count unreadable or below 1, 110 an entry that cannot be read, 111 layer counts that
// differ between two entries.
std::optional<std::vector<multilayerrecord>> ReadMultilayerTable(modelobject& reader);

}  // namespace quellix

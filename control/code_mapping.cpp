// Replacement of the user codes of the grids `landuse` and `soil_types` (and of the layer codes
// of the multilayer table) by the positions of their records in the tables, so that every
// reader indexes a table by the truncated cell value.
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "control/multilayer_table.h"
#include "control/soil_table.h"

namespace quellix {

namespace {

const std::string kRule(71, '-');

void FramedMessage(std::ostream& console, const std::string& text) {
  console << "\n\n" << kRule << "\n" << text << "\n" << kRule << "\n\n";
  console.flush();
}

struct MappingTexts {
  const char* checkLine;
  const char* subject;  // "land use ", "soil type "
  const char* absentFrom;
  const char* replaceLine;
  int code;
};

constexpr MappingTexts kMultilayerTexts = {
    "1.: checking codes in land use grid\n", "land use ",
    "is not present in the multilayer-landuse-table in the control file ",
    "2.:replacing codes in land use grid ", 311};
constexpr MappingTexts kLanduseTexts = {
    "1.: checking codes in land use grid\n", "land use ",
    "is not present in the land use table in the control file ",
    "2.:replacing codes in land use grid ", 31};
constexpr MappingTexts kSoilTexts = {"1.: checking soil type codes\n", "soil type ",
                                     "is not present in the control file ",
                                     "2.:replacing soil type codes ", 32};

// The cell value as a whole-number code; none for a fraction, not-a-number or a value beyond
// the int range.
std::optional<int> WholeCode(float value) {
  if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
  if (value < static_cast<float>(INT_MIN) || value >= static_cast<float>(INT_MAX)) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// codes[1..n] are the codes of records 1..n. A catchment cell (zone value above nodata) must
// hold a whole number that is one of them; only when every cell passes are the codes replaced,
// each cell from its value before the replacement, so that no replacement feeds another.
void MapGridToTable(std::ostream& console, int index, GridTable& table,
                    const std::vector<int>& codes, const MappingTexts& texts, int nrows,
                    int ncols, float nodata, Matrix<float>& scratch) {
  memorygrid& entry = table[index];
  float** grid = entry.grid_data;
  float** zones = table.ZoneGridEntry().grid_data;
  const int n = static_cast<int>(codes.size()) - 1;

  std::vector<int> sortedCodes(codes.begin() + 1, codes.end());
  std::sort(sortedCodes.begin(), sortedCodes.end());
  console << texts.checkLine;
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      const float value = grid[row][col];
      scratch[row][col] = value;
      if (!(zones[row][col] > nodata)) continue;
      const auto code = WholeCode(value);
      if (!code || !std::binary_search(sortedCodes.begin(), sortedCodes.end(), *code)) {
        std::ostringstream text;
        text << texts.subject << value << " in grid " << entry.file_name << " ("
             << entry.grid_name.value_or("") << ")\n"
             << texts.absentFrom;
        FramedMessage(console, text.str());
        throw texts.code;
      }
    }
  }

  console << texts.replaceLine << entry.file_name << "\n";
  // Final position of each replaced code: the last record with that code that is not already
  // at its own position, as a replacement in table order from the unchanged copy gives it.
  std::vector<std::pair<int, int>> targets;
  for (int j = 1; j <= n; ++j) {
    const int code = codes[static_cast<std::size_t>(j)];
    if (code == j) continue;
    console << code << " replaced by " << j << " ...\n";
    auto found = std::find_if(targets.begin(), targets.end(),
                              [&](const auto& target) { return target.first == code; });
    if (found != targets.end()) {
      found->second = j;
    } else {
      targets.emplace_back(code, j);
    }
  }
  std::sort(targets.begin(), targets.end());
  if (targets.empty()) return;
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      const float value = scratch[row][col];
      const auto code = WholeCode(value);
      if (!code) continue;
      const auto found = std::lower_bound(targets.begin(), targets.end(),
                                          std::make_pair(*code, INT_MIN));
      if (found != targets.end() && found->first == *code &&
          value == static_cast<float>(found->first)) {
        grid[row][col] = static_cast<float>(found->second);
      }
    }
  }
}

}  // namespace

void defaultini::MapLanduseCodes(int index) {
  if (index == 0) return;
  landuseLayerGrids[0] = (*gridTable)[index].grid_data;
  const std::vector<landuserecord>& landuse = *landuseTable;
  std::vector<int> landuseCodes(1, 0);
  for (std::size_t l = 1; l < landuse.size(); ++l) landuseCodes.push_back(landuse[l].landuseCode);

  Matrix<float> scratch = matrix(1, nrows, 1, ncols);
  if (multilayerTable == nullptr) {
    MapGridToTable(console(), index, *gridTable, landuseCodes, kLanduseTexts, nrows,
                   ncols, nodata, scratch);
    return;
  }
  std::vector<multilayerrecord>& types = *multilayerTable;
  std::vector<int> typeCodes(1, 0);
  for (std::size_t k = 1; k < types.size(); ++k) typeCodes.push_back(types[k].code);
  MapGridToTable(console(), index, *gridTable, typeCodes, kMultilayerTexts, nrows, ncols,
                 nodata, scratch);
  FreeMatrix(scratch);

  std::ostream& out = console();
  for (std::size_t k = 1; k < types.size(); ++k) {
    const multilayerrecord& type = types[k];
    for (int i = 1; i <= type.layerCount; ++i) {
      const int code = type.layerCodes[static_cast<std::size_t>(i)];
      if (static_cast<float>(code) > nodata) {
        if (std::find(landuseCodes.begin() + 1, landuseCodes.end(), code) ==
            landuseCodes.end()) {
          std::ostringstream text;
          text << "Error: not all layer codes from landuse " << type.code
               << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the "
                  "control file: Here, code "
               << code << " is missing.";
          FramedMessage(out, text.str());
          throw 311;
        }
      } else if (i == 1) {
        std::ostringstream text;
        text << "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                "entry (not 9999 or larger):\nHere, line "
             << k << " contains " << code << " as first layer code.";
        FramedMessage(out, text.str());
        throw 311;
      }
    }
  }

  // A layer without vegetation keeps its code (not above nodata).
  for (std::size_t l = 1; l < landuse.size(); ++l) {
    const int code = landuse[l].landuseCode;
    if (code == static_cast<int>(l)) continue;
    for (std::size_t m = 1; m < types.size(); ++m) {
      multilayerrecord& type = types[m];
      for (int x = 1; x <= type.layerCount; ++x) {
        const auto at = static_cast<std::size_t>(x);
        if (type.layerCodesAsRead[at] == code && static_cast<float>(code) > nodata) {
          type.layerCodes[at] = static_cast<int>(l);
          out << "Code replacement in MultiLayer-Landuse " << m << ": changed Layer-Code #" << x
              << " from " << code << " to " << l << "\n";
        }
      }
    }
  }
}

void defaultini::MapSoilCodes(int index) {
  if (index == 0) return;
  const std::vector<soilrecord>& soils = *soilTable;
  std::vector<int> codes(1, 0);
  for (std::size_t s = 1; s < soils.size(); ++s) codes.push_back(soils[s].code);
  Matrix<float> scratch = matrix(1, nrows, 1, ncols);
  MapGridToTable(console(), index, *gridTable, codes, kSoilTexts, nrows, ncols, nodata,
                 scratch);
}

// Irrigation codes exist only with the irrigation table of model mode 2, which no run reads.
void defaultini::MapIrrigationCodes(int) {}

}  // namespace quellix

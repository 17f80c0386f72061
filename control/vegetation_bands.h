// The vegetation of the catchment cells by land-use band (a record at one altitude shift of its
// fix points, LanduseBandTable): every cell and layer keeps its band, found once from its land
// use and altitude, and the daily update takes the values of a band once for all its cells.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/landuse_lookups.h"

namespace quellix {

// The values of one day for the cells of a band as the vegetation grids hold them: the lookups
// bounded (root depth and roughness length at least 0.01 m, cover 0..1, leaf area and
// resistances at least 0).
struct VegetationBandDay {
  float albedo = 0;
  float evaporationResistance = 0;  // s/m
  float rootDepth = 0;               // m
  float leafArea = 0;
  float cover = 0;                   // 0..1
  float canopyResistance = 0;        // s/m
  float interceptionResistance = 0;  // s/m
  float roughness = 0;               // m
  float periodStart = 0;  // balance vegetation period: the day where it belongs to it, else -1
  float periodStop = 0;
  bool periodReset = false;  // the record's reset day: the period starts anew
  bool known = false;        // false: the record's lookups failed; its cells look themselves up
};

inline VegetationBandDay BoundedBandDay(const LanduseDayValues& v, bool periodReset) {
  VegetationBandDay day;
  day.albedo = v.albedo;
  day.evaporationResistance = v.rsEvaporation;
  day.rootDepth = std::max(v.rootDepth, 0.01f);
  day.leafArea = std::max(v.lai, 0.0f);
  day.cover = std::clamp(v.vcf, 0.0f, 1.0f);
  day.canopyResistance = std::max(v.rsc, 0.0f);
  day.interceptionResistance = std::max(v.rsInterception, 0.0f);
  day.roughness = std::max(v.z0, 0.01f);
  day.periodStart = v.vegetationStart;
  day.periodStop = v.vegetationStop;
  day.periodReset = periodReset;
  day.known = true;
  return day;
}

// The band of every cell of the row extents and every layer, the layers of a cell one after
// another. A cell outside the catchment holds kOutside in every layer, a layer without a land
// use kNoVegetation, a record or an altitude the bands do not hold kOwnLookup; a row that has
// such a cell is marked.
class VegetationCellBands {
 public:
  static constexpr std::int32_t kNoVegetation = -1;
  static constexpr std::int32_t kOwnLookup = -2;
  static constexpr std::int32_t kOutside = -3;

  // Room for the cells of rows 1..cellsPerRow.size() - 1 (element 0 unused), layers each, all
  // outside the catchment.
  void Resize(const std::vector<int>& cellsPerRow, int layers) {
    layers_ = std::max(layers, 0);
    const auto perCell = static_cast<std::size_t>(layers_);
    rowStart_.assign(cellsPerRow.size(), 0);
    std::size_t cells = 0;
    for (std::size_t row = 1; row < cellsPerRow.size(); ++row) {
      rowStart_[row] = cells * perCell;
      cells += static_cast<std::size_t>(std::max(cellsPerRow[row], 0));
    }
    bands_.assign(cells * perCell, kOutside);
    ownLookups_.assign(cellsPerRow.size(), 0);
  }
  bool empty() const { return rowStart_.empty(); }
  int layers() const { return layers_; }
  // The bands of a row from the first cell of its extent on, layer 1 first.
  std::int32_t* Row(int row) { return bands_.data() + rowStart_[static_cast<std::size_t>(row)]; }
  const std::int32_t* Row(int row) const {
    return bands_.data() + rowStart_[static_cast<std::size_t>(row)];
  }
  const std::vector<std::int32_t>& bands() const { return bands_; }
  void MarkOwnLookups(int row) { ownLookups_[static_cast<std::size_t>(row)] = 1; }
  bool HasOwnLookups(int row) const { return ownLookups_[static_cast<std::size_t>(row)] != 0; }

 private:
  int layers_ = 0;
  std::vector<std::size_t> rowStart_;
  std::vector<std::int32_t> bands_;
  std::vector<unsigned char> ownLookups_;  // per row
};

}  // namespace quellix

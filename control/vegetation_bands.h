// The vegetation of the catchment cells by land-use band (a record at one altitude shift of its
// fix points, LanduseBandTable): every cell and layer keeps its band, found once from its land
// use and altitude, and the daily update takes the values of a band once for all its cells.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/landuse_lookups.h"
#include "framework/catchment_cells.h"

namespace quellix {

// The values of one day for the cells of a band as the vegetation grids hold them: the lookups
// bounded (root depth and roughness length at least 0.01 m, cover 0..1, leaf area and
// resistances at least 0). 64 bytes, so that a band's values are found by a shift.
struct alignas(64) VegetationBandDay {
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

// The band of every catchment cell of the shared numbering and every layer, the layers of a cell
// one after another. A cell outside the catchment for the vegetation holds kOutside in every
// layer, a layer without a land use kNoVegetation, a record or an altitude the bands do not hold
// kOwnLookup; a row that has such a cell is marked.
class VegetationCellBands {
 public:
  static constexpr std::int32_t kNoVegetation = -1;
  static constexpr std::int32_t kOwnLookup = -2;
  static constexpr std::int32_t kOutside = -3;

  // Room for every cell of cells, layers each, all outside the catchment.
  void Resize(const CatchmentCells& cells, int layers) {
    cells_ = &cells;
    layers_ = std::max(layers, 0);
    bands_.assign(cells.Count() * static_cast<std::size_t>(layers_), kOutside);
    ownLookups_.assign(static_cast<std::size_t>(cells.Rows()) + 1, 0);
  }
  int layers() const { return layers_; }
  // The bands of a row from its first catchment cell on, layer 1 first.
  std::int32_t* Row(int row) { return bands_.data() + First(row); }
  const std::int32_t* Row(int row) const { return bands_.data() + First(row); }
  // The bands of the cell numbered cell.
  const std::int32_t* Cell(std::size_t cell) const {
    return bands_.data() + cell * static_cast<std::size_t>(layers_);
  }
  const std::vector<std::int32_t>& bands() const { return bands_; }
  void MarkOwnLookups(int row) { ownLookups_[static_cast<std::size_t>(row)] = 1; }
  bool HasOwnLookups(int row) const { return ownLookups_[static_cast<std::size_t>(row)] != 0; }

 private:
  std::size_t First(int row) const {
    return cells_->RowStart(row) * static_cast<std::size_t>(layers_);
  }

  const CatchmentCells* cells_ = nullptr;
  int layers_ = 0;
  std::vector<std::int32_t> bands_;
  std::vector<unsigned char> ownLookups_;  // per row
};

}  // namespace quellix

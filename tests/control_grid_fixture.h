// A control-file object on a small grid built in memory: the tests give it the zone grid, the
// elevation model and further grids, then call the table and grid operations one by one.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "control/multilayer_table.h"
#include "control/soil_table.h"
#include "framework/modelobject.h"

namespace quellix::testing {

using Rows = std::vector<std::vector<float>>;  // row 1 first

// A model object whose control file is the given text.
class TextControlObject : public modelobject {
 public:
  TextControlObject(std::ostream& out, const std::string& text) : modelobject(out, "basin.$$$") {
    objectName_ = "defaults";
    controlFile = std::make_unique<TextReader>(text, "basin.$$$");
  }
};

class TableGridObject : public defaultini {
 public:
  TableGridObject(int& code, std::ostream& out, GridTable& table)
      : defaultini(code, out, "basin.cntrl", 1, &table) {}

  // Geometry of the zone grid (entry 1); the row extents follow its valid cells.
  void SetZones(const Rows& zones, float cellSize, float nodataValue) {
    SetGeometry(static_cast<int>(zones[0].size()), static_cast<int>(zones.size()), 1000.0f,
                2000.0f, cellSize, nodataValue);
    Put(1, "zones.grd", "[zone_grid]", zones);
    rowExtentTable.assign(static_cast<std::size_t>(nrows) + 1, rowextent{});
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        if (zones[row - 1][col - 1] == nodata) continue;
        rowextent& extent = rowExtentTable[static_cast<std::size_t>(row)];
        if (extent.first == 0) extent.first = col;
        extent.last = col;
      }
    }
  }
  // Zone index of code (code -> 1..count), as RankZones leaves it.
  void SetZoneIndex(const std::vector<int>& codes) {
    zoneCodes.assign(codes.empty() ? 1 : *std::max_element(codes.begin(), codes.end()) + 1, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      zoneCodes[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
    }
    zoneList.assign(codes.size() + 1, zonerecord{});
    zoneCount = static_cast<int>(codes.size());
  }
  // The next entry with the given values (the elevation model when it is entry 2).
  int AddGrid(const std::string& fileName, const std::string& name, const Rows& values) {
    const int index = gridTable->FirstFree();
    Put(index, fileName, name, values);
    return index;
  }
  float** Grid(const std::string& name) {
    const int index = FindGrid(name);
    return index == 0 ? nullptr : (*gridTable)[index].grid_data;
  }

  void SetStart(int day, int month, int year) { startDate = StepDate{24, day, month, year}; }
  void SetTopographySwitch(int value) { topographySwitch = value; }
  void SetTables(std::vector<landuserecord> landuse, std::vector<soilrecord> soils,
                 std::optional<std::vector<multilayerrecord>> layers) {
    landuseRecords = std::make_shared<std::vector<landuserecord>>(std::move(landuse));
    landuseTable = landuseRecords.get();
    soilRecords = std::make_shared<std::vector<soilrecord>>(std::move(soils));
    soilTable = soilRecords.get();
    if (layers) {
      multilayerRecords = std::make_shared<std::vector<multilayerrecord>>(std::move(*layers));
      multilayerTable = multilayerRecords.get();
    }
  }

  using defaultini::CheckIceFirnGrid;
  using defaultini::CreateSoilGrids;
  using defaultini::CreateTopographyGrids;
  using defaultini::CreateVegetationGrids;
  using defaultini::FillNodataCell;
  using defaultini::MapLanduseCodes;
  using defaultini::MapSoilCodes;
  using defaultini::SetUpLanduseLayers;
  int LayerCount() const { return layerCount; }
  int OwnedGridCount() const { return owned_grid_count; }
  int CellListLength() const { return cellListLength; }
  bool DynamicPhenology() const { return dynamicPhenology; }
  const std::vector<landuserecord>& Landuse() const { return *landuseTable; }
  const std::vector<multilayerrecord>& Multilayer() const { return *multilayerTable; }
  const std::vector<float**>& LanduseLayers() const { return landuseLayerGrids; }

 private:
  void Put(int index, const std::string& fileName, const std::string& name, const Rows& values) {
    float** grid = RegisterOwnedGrid(index, fileName, name, 0);
    // The zone grid and the elevation model are not counted.
    if (name == "[zone_grid]" || name == "[elevation_model]") --owned_grid_count;
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) grid[row][col] = values[row - 1][col - 1];
    }
  }
};

// Parses a land-use, soil or multilayer section given as text.
inline std::vector<landuserecord> LanduseFrom(const std::string& section) {
  std::ostringstream out;
  TextControlObject reader(out, section);
  return ReadLanduseTable(reader, 1);
}
inline std::vector<soilrecord> SoilsFrom(const std::string& section) {
  std::ostringstream out;
  TextControlObject reader(out, section);
  return ReadSoilTable(reader, 1);
}
inline std::vector<multilayerrecord> MultilayerFrom(const std::string& section) {
  std::ostringstream out;
  TextControlObject reader(out, section);
  return *ReadMultilayerTable(reader);
}

}  // namespace quellix::testing

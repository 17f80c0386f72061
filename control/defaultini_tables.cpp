// The land-use, multilayer land-use and soil tables of the control-file object, the land-use
// layer grids, and the registration of the grids the object derives from tables and terrain.
#include <new>
#include <ostream>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "control/multilayer_table.h"
#include "control/soil_table.h"

namespace quellix {

void defaultini::ReadMultilayerLanduse(int) {
  auto table = ReadMultilayerTable(*this);
  if (!table) {
    multilayerRecords.reset();
    multilayerTable = nullptr;
    return;
  }
  multilayerRecords = std::make_shared<std::vector<multilayerrecord>>(std::move(*table));
  multilayerTable = multilayerRecords.get();
}

void defaultini::ReadLanduseTable(int mode) {
  landuseRecords =
      std::make_shared<std::vector<landuserecord>>(quellix::ReadLanduseTable(*this, mode));
  landuseTable = landuseRecords.get();
}

void defaultini::ReadSoilTable(int mode) {
  soilRecords = std::make_shared<std::vector<soilrecord>>(quellix::ReadSoilTable(*this, mode));
  soilTable = soilRecords.get();
}

// The irrigation table belongs to model mode 2; every run uses mode 1, so the sections
// [irrigation] and [irrigation_table] are never read and the switch stays 0.
void defaultini::ReadIrrigationTable(int) {}

void defaultini::IrrigationFormatError(int irrigationType) {
  console() << "irrigation description for irrigation type " << irrigationType
            << " is wrong \n";
  throw 29;
}

float** defaultini::RegisterOwnedGrid(int index, const std::string& fileName,
                                      const std::string& name, int writeCode) {
  RegisterGrid(index, fileName, nullptr, nullptr, 0, name, writeCode);
  Matrix<float>& grid = entryGrids[static_cast<std::size_t>(index)];
  grid = matrix(1, nrows, 1, ncols);
  (*gridTable)[index].grid_data = grid.rows();
  ++owned_grid_count;
  return grid.rows();
}

float*** defaultini::CreateOwnedStack(int index, int topLayer) {
  LayerStack& stack = entryStacks[static_cast<std::size_t>(index)];
  stack = Matrix3D(1, nrows, 1, ncols, topLayer);
  return stack.data();
}

void defaultini::SetUpLanduseLayers() {
  // Every run needs the land use: the vegetation grids are derived from it.
  const int index = RequireGrid("landuse");
  float** landuse = (*gridTable)[index].grid_data;
  if (multilayerTable != nullptr) {
    CreateLanduseLayerGrids();
    layerCount = (*multilayerTable)[1].layerCount;
  } else {
    landuseLayerGrids = Allocate<float**>(2, 1);
    landuseLayerGrids[0] = landuse;
    landuseLayerGrids[1] = landuse;
    try {
      (*gridTable)[index].grid_name = "landuse1";
    } catch (const std::bad_alloc&) {
      MemoryError(1);
    }
    layerCount = 1;
  }
}

void defaultini::CreateLanduseLayerGrids() {
  const std::vector<multilayerrecord>& table = *multilayerTable;
  const int layers = table[1].layerCount;
  float** landuse = (*gridTable)[RequireGrid("landuse")].grid_data;
  landuseLayerGrids = Allocate<float**>(static_cast<std::size_t>(layers) + 1, 1);
  landuseLayerGrids[0] = landuse;

  const int first = gridTable->FirstFree();
  if (first >= GridTable::kFull) {
    console() << "no free grid found in memory (at position " << GridTable::kFull << ")\n";
    throw 12;
  }
  float** zones = gridTable->ZoneGridEntry().grid_data;
  for (int layer = 1; layer <= layers; ++layer) {
    const std::string name = "landuse" + std::to_string(layer);
    float** grid = RegisterOwnedGrid(first + layer - 1, name, name, 0);
    landuseLayerGrids[static_cast<std::size_t>(layer)] = grid;
    for (int row = 1; row <= nrows; ++row) {
      for (int col = 1; col <= ncols; ++col) {
        if (zones[row][col] > nodata) {
          // After the code mapping the cell holds a multilayer table position.
          const auto type = static_cast<std::size_t>(landuse[row][col]);
          grid[row][col] = static_cast<float>(
              table[type].layerCodes[static_cast<std::size_t>(layer)]);
        } else {
          grid[row][col] = nodata;
        }
      }
    }
  }
}

}  // namespace quellix

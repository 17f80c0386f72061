// Lake settings of the soil module: the lake switch, the ponding grids, the maximum ponding
// depth in millimetres and the elevation model lowered under the lakes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/grids/kept_from.h"

#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::SoilCatchment;
using testing::SoilSection;
constexpr float N = SoilCatchment::kNodata;

const std::string k211Block =
    "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization "
    "method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, "
    "SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturation,\nif the cell is marked "
    "as lake and POND is > 0. Also, the groudwater level\nwill be set to 0."
    "\n\n=======================================\n\n";

class SoilLakes : public testing::SoilModuleTest {
 protected:
  SoilLakes() {
    make = [this] {
      auto lakes = SoilCatchment::Small(out);
      // Lake codes 3, -1, nodata and 0 in the first row; (2, 2) is a cell without subbasin.
      lakes->Set("lake_codes", {3, -1, N, 0, N, N, N, N, N, N, N, N});
      lakes->Set("max_ponding_storage", std::vector<float>(12, 0.35f));
      lakes->Set("[elevation_model]", std::vector<float>(12, 412));
      lakes->At("zonegrid_soilmodel", 2, 2) = N;
      return lakes;
    };
    Fresh();
  }
  int Build(const std::string& lakeSection) {
    section.lakeSection = lakeSection;
    return SoilModuleTest::Build();
  }
};

TEST_F(SoilLakes, WithoutLakeGridLakesAreOff) {
  catchment->Remove("lake_codes");
  ASSERT_EQ(Build(""), 0) << out.str();  // no [lake_model] needed
  EXPECT_NE(out.str().find("WARNING --> no LAKE-grid was found in soil_model\n"
                           "Lake modelling is switched off for soil_model.\n"),
            std::string::npos);
  EXPECT_EQ(soil->LakeSwitch(), 0);
  EXPECT_EQ(catchment->At("max_ponding_storage", 1, 1), 0.35f);
}

TEST_F(SoilLakes, SwitchMethodsAndPondingGrids) {
  struct Case {
    const char* name;
    const char* lakeSection;
    std::vector<const char*> pondingGrids;
    int code;
    const char* ponding;           // the grid taken
    float maxPonding;              // at a subbasin cell
    std::vector<float> elevation;  // first row, after set-up
  };
  const std::vector<float> unchanged(4, 412);
  const std::vector<float> lowered = {411.65f, 412, 412, 411.65f};
  const std::vector<Case> cases = {
      {"off", "[lake_model]\n0\n", {"ponding_storage"}, 0, nullptr, 0.35f, unchanged},
      {"method 1",
       "[lake_model]\n1\n1\n",
       {"ponding_storage_top"},
       0,
       "ponding_storage_top",
       350,
       unchanged},
      {"method 2",
       "[lake_model]\n1\n2\n",
       {"ponding_storage_top", "ponding_storage"},
       0,
       "ponding_storage",
       350,
       lowered},
      {"method 3", "[lake_model]\n1\n3\n", {"ponding_storage"}, 211, nullptr, 0.35f, unchanged},
      {"no ponding grid", "[lake_model]\n1\n1\n", {}, 33, nullptr, 0.35f, unchanged},
      {"no section", "", {"ponding_storage"}, 17, nullptr, 0.35f, unchanged},
      {"no method", "[lake_model]\n1\n", {"ponding_storage"}, 17, nullptr, 0.35f, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : c.pondingGrids) catchment->Set(name, std::vector<float>(12, 0));
    out.str("");
    EXPECT_EQ(Build(c.lakeSection), c.code) << out.str();
    EXPECT_EQ(catchment->At("max_ponding_storage", 1, 1), c.maxPonding);
    for (int col = 1; col <= 4; ++col) {
      EXPECT_FLOAT_EQ(catchment->At("[elevation_model]", 1, col), c.elevation[col - 1]) << col;
    }
    if (c.code == 0) {
      EXPECT_EQ(soil->ponding, c.ponding ? catchment->Grid(c.ponding) : nullptr);
      EXPECT_EQ(soil->LakeSwitch(), c.ponding ? 1 : 0);
      // The cell without subbasin code keeps its value.
      EXPECT_EQ(catchment->At("max_ponding_storage", 2, 2), 0.35f);
      EXPECT_EQ(catchment->At("[elevation_model]", 2, 2), 412);
    }
    if (c.code == 211) {
      EXPECT_TRUE(out.str().ends_with(k211Block)) << out.str();
    }
    if (c.code == 33) {
      EXPECT_NE(out.str().find("ponding_storage_top not found"), std::string::npos);
    }
    Fresh();
  }
}

// The lake set-up tells the grid table what it wrote, after writing and only where it changed
// a value: the lake depth in mm, and with method 2 the lowered elevation model, so that what is
// kept from either is formed anew. Terms cannot be kept from the elevation before the set-up is
// complete (the lowering would still come); after it they hold until another writer notes a
// write.
TEST_F(SoilLakes, TheLakeSetUpsWritesAreHeard) {
  struct Case {
    const char* name;
    const char* lakeSection;
    float depth;  // m, everywhere
    std::uint64_t depthWrites;
    std::uint64_t elevationWrites;
  };
  const std::vector<Case> cases = {
      {"off", "[lake_model]\n0\n", 0.35f, 0, 0},
      {"method 1", "[lake_model]\n1\n1\n", 0.35f, 1, 0},
      {"method 2", "[lake_model]\n1\n2\n", 0.35f, 1, 1},
      {"method 2 without depth", "[lake_model]\n1\n2\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catchment->Set("ponding_storage", std::vector<float>(12, 0));
    catchment->Set("max_ponding_storage", std::vector<float>(12, c.depth));
    GridTable& table = catchment->table;
    const float* const* elevation = table.ElevationEntry().grid_data;
    const int depthEntry = catchment->Find("max_ponding_storage");
    KeptFrom early;
    EXPECT_THROW(early.Taken(table, {elevation}), std::logic_error);
    EXPECT_EQ(table.WritesOf(GridTable::kElevationIndex), 0u);
    EXPECT_EQ(table.WritesOf(depthEntry), 0u);
    ASSERT_EQ(Build(c.lakeSection), 0) << out.str();
    EXPECT_EQ(table.WritesOf(depthEntry), c.depthWrites);
    EXPECT_EQ(table.WritesOf(GridTable::kElevationIndex), c.elevationWrites);
    // Built, the set-up is complete.
    KeptFrom fromTerrain;
    fromTerrain.Taken(table, {elevation, catchment->Grid("max_ponding_storage")});
    EXPECT_FALSE(fromTerrain.Stale());
    table.NoteWritten(GridTable::kElevationIndex);
    EXPECT_TRUE(fromTerrain.Stale());
    Fresh();
  }
}

}  // namespace
}  // namespace quellix

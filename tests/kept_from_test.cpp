#include "framework/grids/kept_from.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <span>
#include <stdexcept>
#include <vector>

#include "framework/cell_facts.h"
#include "framework/modelobject.h"

namespace quellix {
namespace {

class Publisher : public modelobject {
 public:
  Publisher(std::ostream& out, GridTable& table) : modelobject(out, "x.$$$") {
    objectName_ = "defaults";
    SetGridTable(&table);
    SetGeometry(3, 2, 0, 0, 100, -9999);
  }
};

class KeptFromTest : public ::testing::Test {
 protected:
  KeptFromTest() : publisher(out, table) {}
  // A grid of 2 x 3 cells registered under name, all cells value.
  float** Add(const std::string& name, float value) {
    grids.push_back(publisher.matrix(1, 2, 1, 3));
    for (int row = 1; row <= 2; ++row) {
      for (int column = 1; column <= 3; ++column) grids.back()[row][column] = value;
    }
    publisher.RegisterGrid(table.FirstFree(), name + ".grd", grids.back().rows(), nullptr, 1,
                           name, 0);
    return grids.back().rows();
  }
  std::ostringstream out;
  GridTable table;
  Publisher publisher;
  std::vector<Matrix<float>> grids;
};

// Stale until taken, after a noted write of a grid it was taken from (not of another), and for
// another day; asking twice gives the same answer.
TEST_F(KeptFromTest, StaleUntilTakenAndAfterAWriteOfItsGrids) {
  float** weights = Add("RelCellArea", 1);
  float** glaciers = Add("ice_firn", 0);
  float** albedo = Add("albedo", 0.2f);
  table.CompleteSetUp();
  KeptFrom kept;
  EXPECT_TRUE(kept.Stale());
  kept.Taken(table, {weights, glaciers, nullptr}, 12);
  EXPECT_FALSE(kept.Stale());
  EXPECT_FALSE(kept.Stale(12));
  EXPECT_TRUE(kept.Stale(13));
  table.NoteWritten(albedo);
  EXPECT_FALSE(kept.Stale());
  table.NoteWritten(glaciers);
  EXPECT_TRUE(kept.Stale());
  EXPECT_TRUE(kept.Stale());  // asking changes nothing
  kept.Taken(table, {weights, glaciers}, 12);
  EXPECT_FALSE(kept.Stale());
  Matrix<float> loose = publisher.matrix(1, 2, 1, 3);  // a grid of no entry
  table.NoteWritten(loose.rows());
  EXPECT_FALSE(kept.Stale());
  table.NoteWritten(weights);
  EXPECT_TRUE(kept.Stale());
  kept = KeptFrom{};
  EXPECT_TRUE(kept.Stale());
  EXPECT_FALSE(kept.Taken());
}

// Terms formed before the set-up is complete would miss what a set-up still writes.
TEST_F(KeptFromTest, RefusedBeforeTheSetUpIsComplete) {
  float** elevation = Add("[elevation_model]", 500);
  KeptFrom kept;
  EXPECT_THROW(kept.Taken(table, {elevation}), std::logic_error);
  EXPECT_TRUE(kept.Stale());
  table.CompleteSetUp();
  kept.Taken(table, {elevation});
  EXPECT_FALSE(kept.Stale());
}

// The facts are what the grids hold at the cell (not a number where the run has no such grid),
// and a block kept from them, stale by their sources, follows a noted change of lake_codes.
TEST_F(KeptFromTest, CellFactsReadTheirGrids) {
  float** zones = Add("[zone_grid]", 1);
  zones[1][1] = -9999;  // outside the catchment
  float** lakes = Add("lake_codes", 0);
  float** other = Add("albedo", 0.3f);
  const std::vector<rowextent> extents = {{}, {1, 3}, {1, 3}};
  const CatchmentCells cells(zones, -9999, extents, 2, 3);
  ASSERT_EQ(cells.Count(), 5u);
  const CellFacts facts(cells, zones, lakes, nullptr);
  table.CompleteSetUp();
  std::vector<float> lakeOfCell(facts.Count(), -1);
  KeptFrom classes;
  auto take = [&] {
    facts.ForEach([&](std::size_t cell, const CellFact& fact) {
      EXPECT_EQ(fact.zone, 1.0f);
      EXPECT_TRUE(std::isnan(fact.iceFirn));
      lakeOfCell[cell] = fact.lakeCode;
    });
    const std::array<const float* const*, 2> sources = facts.Sources();
    classes.Taken(table, std::span<const float* const* const>(sources));
  };
  take();
  EXPECT_EQ(lakeOfCell, std::vector<float>(5, 0.0f));
  lakes[2][3] = 2;
  EXPECT_EQ(facts.At(2, 3).lakeCode, 2.0f);
  EXPECT_EQ(cells.CellOf(2, 3), 4u);
  table.NoteWritten(other);
  EXPECT_FALSE(classes.Stale());
  table.NoteWritten(lakes);
  ASSERT_TRUE(classes.Stale());
  take();
  EXPECT_EQ(lakeOfCell[4], 2.0f);
  EXPECT_FALSE(classes.Stale());
}

}  // namespace
}  // namespace quellix

// The tracer set-up of a process module for a positive tracer count (never used in a run, where
// the application hands every module a count of 0).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "control/tracer_ini.h"
#include "framework/teilmodellklasse.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

// Deriving from the module class lets the test read tracerStates, which InitTracers fills and
// FreeTracers empties.
class Module : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  const std::vector<tracerstate>& States() const { return tracerStates; }
};

class Allocator : public memory_handling {};

TEST(TracerSetUp, BuildsGridsStatisticsAndDecayPerTracer) {
  testing::TempDir folder;
  // Declared after folder, so it is destroyed before it.
  testing::WorkingDirectory here(folder.path());
  const std::string control = folder.Write("run.$$$", "[snow_model]\n1\n60\n");
  std::ostringstream out;
  GridTable table;
  Allocator allocator;
  Matrix<float> zones = allocator.matrix(1, 2, 1, 3);
  // Columns 1 and 2 belong to zone 1 and column 3 is nodata, which is why storageGrid[1][3] must
  // stay at -9999 below.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) zones[r][c] = (c == 3) ? -9999.0f : 1.0f;
  zoneindex index = {0, 1};
  std::vector<zonerecord> records(2);
  records[1].zonenwert = 1;
  records[1].rel = 1;
  // Entry 0 is an empty range because its last column lies before its first; rows 1 and 2 span
  // columns 1 to 2.
  std::vector<rowextent> extents = {{0, -1}, {1, 2}, {1, 2}};
  // The zone grid takes entry 1, so the two tracer grids are expected in entries 2 and 3.
  table[1].grid_data = zones.rows();
  table[1].grid_name = "[zone_grid]";
  ModuleArguments a;
  a.console = &out;
  a.controlFileName = control;
  a.reportInterval = 24;
  a.gridTable = &table;
  a.zoneIndex = &index;
  a.zoneRecords = &records;
  a.rowExtents = &extents;
  a.zoneCount = 1;
  a.largestZoneCode = 1;
  a.ncols = 3;
  a.nrows = 2;
  a.cellsize = 100;
  a.nodata = -9999;
  a.latitude = 47;
  a.longitude = 8;
  a.referenceMeridian = 15;
  a.date = StepDate{24, 31, 12, 2000};
  Module module(a, "snow_model");

  std::vector<tracerrecord> tracers(2);
  tracers[1].name = "tri";
  tracers[1].radioactive = 1;
  // At 24 steps a day the factor is exp(-0.028881 / 12.3), about 0.99765 per step.
  tracers[1].half_time = 12.3;
  tracers[1].path = "";
  tracers[1].statext = "stat";
  tracers[1].gridext = "grd";
  tracers[1].statcode = 0;
  tracers[1].gridcode = 0;
  std::vector<statisticsentry> registry(101);
  // Starts nonzero, so the 0 asserted below must come from InitTracers.
  int code = -1;
  module.InitTracers(code, 1, &tracers, &registry, 100);
  ASSERT_EQ(code, 0) << out.str();
  ASSERT_EQ(module.States().size(), 2u);
  // Refers into the module's vector, so it must not be used after FreeTracers.
  const tracerstate& state = module.States()[1];
  // Decay per hourly step: half-life in days, 1.442695 = 1 / ln 2.
  EXPECT_NEAR(state.decayFactor, std::exp(-(1.0 / 24.0) * std::log(2.0) / 12.3), 1e-12);
  // Tracer name, first five characters of the module name, then the extension cut to three.
  EXPECT_EQ(state.statisticsFileName, "trisnow_.sta");
  EXPECT_EQ(table[state.storageGridIndex].grid_name.value(), "concstor_tracer_1_tri");
  EXPECT_EQ(table[state.fluxGridIndex].grid_name.value(), "concflux_tracer_1_tri");
  EXPECT_EQ(state.fluxGridIndex, state.storageGridIndex + 1);
  EXPECT_EQ(state.storageGrid[1][3], -9999.0f);  // outside the zones
  EXPECT_EQ(state.storageGrid[1][1], 0.0f);
  EXPECT_EQ(state.zoneSums[1].zonenwert, 1.0);

  module.FreeTracers();
  EXPECT_TRUE(module.States().empty());
  // Freed entries must lose their names as well as their states.
  EXPECT_FALSE(table[2].grid_name);
  EXPECT_FALSE(table[3].grid_name);
}

}  // namespace
}  // namespace quellix

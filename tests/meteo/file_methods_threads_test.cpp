// The methods that read regression files, spline meshes or grid lists give the same grids bit for
// bit with any number of threads and any schedule: the spline pass and the grid read run before
// the parallel rows, which only read them.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/text/text_format.h"
#include "meteo/meteointerpol.h"
#include "tests/meteo/meteo_build.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::BuildInput;
using testing::HourAfter;
using testing::MeteoSection;
using testing::MeteoWorld;
using testing::RegressionRecord;
using testing::RegressionText;
using testing::StationFileText;
using testing::StationRecord;
using testing::TempDir;

// Step 1 is the odd one of the three: a station drops out of the mesh and the regression gets a
// trend plane, so the steps on either side of it also cover the change there and back.
const StepDate kStart{0, 1, 1, 2000};
constexpr int kSteps = 3;

// Diagonal stripes of cells outside the catchment, as at (1, 10) and (2, 9), break the rows into
// runs of at most ten cells.
bool Outside(int r, int c) { return (r + c) % 11 == 0; }

// A mesh of 6 x 5 stations over most of the grid (cells beyond it fall back).
std::string MeshFile(double shift) {
  // Stations run west to east within rows from south to north, x 950 to 1950 and y 1950 to 2950.
  // The grid reaches y 3025, so the centres of its three northernmost rows lie beyond the mesh.
  std::vector<double> x, y, z;
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 6; ++i) {
      x.push_back(950 + 200 * i);
      y.push_back(1950 + 250 * j);
      z.push_back(400 + 10 * i);
    }
  }
  std::vector<StationRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    StationRecord r{HourAfter(kStart, t), {}};
    for (std::size_t k = 0; k < x.size(); ++k) {
      // Adding -99999 to a value of at most 8 in size still leaves it far beyond nodata. Station
      // index 13 (j = 2, i = 1) is inside the mesh, so its gap affects cells around it.
      r.values.push_back(std::sin(0.7 * k + t + shift) * 8 + (k == 13 && t == 1 ? -99999 : 0));
    }
    records.push_back(r);
  }
  return StationFileText(z, x, y, records);
}

std::string Regression(float base) {
  std::vector<RegressionRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    RegressionLine l;
    l.a1 = base + t, l.b1 = -0.004f, l.h1 = 520;
    l.a2 = base + 1.5f, l.b2 = -0.007f, l.h2 = 800;
    l.a3 = base - 1, l.b3 = -0.005f;
    l.trendConstant = t == 1 ? 2.5f : -10000, l.trendX = 0.001f, l.trendY = -0.0005f;
    records.push_back({HourAfter(kStart, t), l});
  }
  return RegressionText(records);
}

// Returns the temperature cells of all steps in one vector, step by step and row by row. World and
// input are built anew in each call, so the set-up also runs under the thread setting in force.
std::vector<float> StepsOf(int method) {
  TempDir dir;
  MeteoWorld world(41, 37, 1000, 2000, 25, Outside);
  world.AddRegions([](int, int c) { return c <= 18 ? 1 : 2; },
                   [](int, int c) { return c <= 18 ? 2 : 1; },
                   [](int, int c, int k) {
                     // Columns 16 to 21 mix both regions: column 18 takes 0.5 + 0.5 / 6 = 0.583
                     // from its own and 0.417 from the other. From column 15 or 22 outwards the
                     // own region counts alone.
                     const float own = std::fabs(c - 18.5f) < 3 ? 0.5f + std::fabs(c - 18.5f) / 6 : 1;
                     return k == 0 ? own : 1 - own;
                   });
  MeteoSection section;
  section.method = method;
  section.stationLines = {"a"};
  section.regressionFiles = {dir.Write("r1.reg", Regression(10)), dir.Write("r2.reg", Regression(14))};
  std::vector<std::string> stations = {MeshFile(0)};
  // The second file keeps the station places and the gap; the shift only changes the phase of its
  // values.
  if (method == 8) {
    section.stationLines = {"a", "b"};
    stations.push_back(MeshFile(1.3));
  }
  if (method == 9) {
    // Five heading lines precede the rows of the list, each of which gives a date and the path of
    // that step's grid.
    std::string list = "1\n2\n3\n4\n5\n";
    for (int t = 0; t < kSteps; ++t) {
      std::string grid = "ncols 37\nnrows 41\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n"
                         "NODATA_value -9999\n";
      for (int r = 1; r <= 41; ++r) {
        for (int c = 1; c <= 37; ++c) grid += Printf("%.6g ", std::cos(r * 0.3 + c * 0.2 + t) * 20);
        grid += "\n";
      }
      const StepDate d = HourAfter(kStart, t);
      list += Printf("%d %d %d %d %s\n", d.year, d.month, d.day, d.hour,
                     dir.Write("g" + std::to_string(t) + ".asc", grid).c_str());
    }
    section.stationLines = {dir.Write("list.txt", list)};
    stations.clear();
  }
  section.limits[0] = "-15";
  section.limits[1] = "-15";
  auto built = BuildInput(world, dir, section, stations);
  // A function that returns a value cannot use ASSERT_EQ; after a failed build the empty vector
  // fails the size check in the test.
  EXPECT_EQ(built.code, 0) << built.console;
  std::vector<float> cells;
  if (!built.input) return cells;
  for (int t = 0; t < kSteps; ++t) {
    int h, d, m, y;
    built.input->GetDate(h, d, m, y);
    built.input->Interpolate(h, d, m, y);
    for (int k = 1; k < GridTable::kFull; ++k) {
      if (!world.table[k].grid_name || *world.table[k].grid_name != "temperature") continue;
      float** grid = world.table[k].grid_data;
      for (int r = 1; r <= world.rows; ++r) {
        // Rows are indexed from 1. Cells outside the catchment are copied too, and the copy is
        // taken before the next step writes to the same grid.
        cells.insert(cells.end(), grid[r] + 1, grid[r] + 1 + world.columns);
      }
    }
    built.input->NextStep();
  }
  return cells;
}

TEST(FileMethods, SameResultsForAnyThreadCountAndSchedule) {
  // Small grids would run on one thread.
  parallelCells = 0;
  const testing::ThreadSettingScope scope;
  // The single thread comes first because its grids are the reference for the others.
  const std::vector<testing::ThreadSetting> settings = {{1, omp_sched_static, 0}, {3, omp_sched_static, 0},
                                         {8, omp_sched_dynamic, 1}, {8, omp_sched_guided, 2}};
  for (const int method : {2, 3, 7, 8, 9}) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::vector<std::vector<float>> grids;
    for (const testing::ThreadSetting& setting : settings) {
      scope.Use(setting);
      grids.push_back(StepsOf(method));
    }
    // 3 * 41 * 37 = 4551 values. Without this check empty results would pass, as comparing zero
    // bytes finds no difference.
    ASSERT_EQ(grids[0].size(), static_cast<std::size_t>(kSteps * 41 * 37));
    for (std::size_t k = 1; k < grids.size(); ++k) {
      ASSERT_EQ(grids[k].size(), grids[0].size());
      // Comparing bytes also tells 0 from -0, which == would not.
      EXPECT_EQ(std::memcmp(grids[k].data(), grids[0].data(), grids[0].size() * sizeof(float)), 0)
          << settings[k].threads << " threads";
    }
  }
  parallelCells = kParallelCells;
}

}  // namespace
}  // namespace quellix

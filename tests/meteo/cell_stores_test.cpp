// What the inputs keep per catchment cell (inverse-distance weights, nearest stations, mesh-cell
// fractions, spline brackets) against the per-cell kernels: every catchment cell of every step
// bit for bit as the kernels compute it from the step's values, for every station method, with
// stations missing in some steps (a set of reporting stations that changes, comes back and
// stays), stations beyond the search radius, the anisotropy frame, regions and the spline
// fallbacks; and inputs that share what they keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/catchment_cells.h"
#include "framework/parallel.h"
#include "meteo/catchment_frame.h"
#include "meteo/cell_stations.h"
#include "meteo/meteointerpol.h"
#include "meteo/tsplines.h"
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
using testing::ResultGrid;
using testing::StationFileText;
using testing::StationRecord;
using testing::Step;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};
constexpr int kSteps = 7;
constexpr double kGap = -99999;  // beyond the nodata value 9999: no value

// Steps 2 and 3 miss the same stations, step 5 others; the rest report all.
bool Missing(int station, int step) {
  if (step == 2 || step == 3) return station % 3 == 0;
  if (step == 5) return station % 4 == 1;
  return false;
}

struct Stations {
  std::vector<double> altitude, x, y;
  void Add(double px, double py, double z) {
    x.push_back(px);
    y.push_back(py);
    altitude.push_back(z);
  }
  // values(station from 1, step) in every step, the gaps of Missing where gaps is set.
  std::string File(const std::function<double(int, int)>& value, bool gaps) const {
    std::vector<StationRecord> records;
    for (int t = 0; t < kSteps; ++t) {
      StationRecord r{HourAfter(kStart, t), {}};
      for (std::size_t i = 1; i <= x.size(); ++i) {
        const int s = static_cast<int>(i);
        r.values.push_back(gaps && Missing(s, t) ? kGap : value(s, t));
      }
      records.push_back(r);
    }
    return StationFileText(altitude, x, y, records);
  }
};

// Eleven stations over and around the grid, at no cell centre.
Stations Scattered() {
  Stations s;
  for (int i = 0; i < 11; ++i) {
    s.Add(640 + std::fmod(i * 613.37 + 13.1, 1900), 1450 + std::fmod(i * 379.91 + 7.7, 1500),
          300 + 17 * i);
  }
  return s;
}

// Six columns of four stations, turned by angle degrees about (1000, 2000): smaller than the
// grid, so that cells beyond the mesh take the fallbacks.
Stations Mesh(double angleDegrees) {
  Stations s;
  const double a = angleDegrees * 3.14159265358979 / 180;
  for (int j = 3; j >= 0; --j) {
    for (int i = 0; i < 6; ++i) {
      const double dx = -350 + 300 * i, dy = -450 + 400 * j;
      s.Add(1000 + dx * std::cos(a) - dy * std::sin(a), 2000 + dx * std::sin(a) + dy * std::cos(a),
            400 + 10 * i);
    }
  }
  return s;
}

double Value(int station, int step) { return std::sin(station * 1.7 + step * 0.9) * 20 + 5; }
double Gradient(int station, int step) { return -0.0065 + 0.0001 * ((station + step) % 7); }

// 17 rows of 21 cells of 100 m from (500, 1400), some cells outside, so that rows break into
// blocks of every length.
MeteoWorld World() {
  return MeteoWorld(17, 21, 500, 1400, 100, [](int r, int c) { return (r * 7 + c * 3) % 11 == 0; },
                    [](int r, int c) { return 350.0f + 37.0f * r + 11.0f * c; });
}

std::uint32_t Bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Every catchment cell of the input's result grid in every step is the kernels' value.
void ExpectKernelValuesInEveryStep(MeteoWorld& world, meteointerpol& input, const std::string& name) {
  for (int t = 0; t < kSteps; ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    Step(input);
    float** result = ResultGrid(world, name);
    ASSERT_NE(result, nullptr);
    int differing = 0;
    for (int r = 1; r <= world.rows; ++r) {
      for (int c = 1; c <= world.columns; ++c) {
        if (world.zone[r][c] == world.gridNodata) {
          EXPECT_EQ(result[r][c], world.gridNodata);
          continue;
        }
        const float direct = input.DirectCellValue(r, c);
        if (Bits(result[r][c]) != Bits(direct) && ++differing <= 3) {
          ADD_FAILURE() << "cell " << r << ", " << c << ": " << result[r][c] << " kept, "
                        << direct << " by the kernels";
        }
      }
    }
    EXPECT_EQ(differing, 0);
    input.NextStep();
  }
}

struct Case {
  const char* name;
  int method;
  bool mesh;                 // the mesh of stations, else the scattered ones
  double meshAngle;          // degrees
  const char* power;         // idw weight
  const char* distance;      // maximum distance
  const char* ratio;         // anisotropy b/a (methods 1, 3, 4)
  const char* slope;         // degrees
  bool gaps;                 // stations missing in steps 2, 3 and 5
  bool regions;              // two regression regions (methods 2, 3)
};

class CellStores : public ::testing::TestWithParam<Case> {};

TEST_P(CellStores, EveryCellAsTheKernelsGiveIt) {
  const Case& c = GetParam();
  // Small grids on a team too: the set-up and the rows run in parallel.
  const long savedCells = parallelCells;
  parallelCells = 1;
  TempDir dir;
  MeteoWorld world = World();
  if (c.regions) {
    world.AddRegions([](int, int col) { return col <= 9 ? 2 : 5; },
                     [](int, int col) { return col <= 9 ? 5 : 2; },
                     [](int, int col, int k) {
                       const float own = col == 9 || col == 10 ? 0.75f : 1.0f;
                       return k == 0 ? own : 1.0f - own;
                     });
  }
  const Stations s = c.mesh ? Mesh(c.meshAngle) : Scattered();
  MeteoSection section;
  section.method = c.method;
  section.power = c.power;
  section.maximumDistance = c.distance;
  section.ratio = c.ratio;
  section.slope = c.slope;
  const bool twoFiles = c.method == 6 || c.method == 8;
  section.stationLines = twoFiles ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"x"};
  std::vector<std::string> files{s.File(Value, c.gaps)};
  if (twoFiles) files.push_back(s.File(Gradient, c.gaps));
  if (c.method == 2 || c.method == 3) {
    section.regressionFiles.clear();
    for (int region = 0; region < (c.regions ? 2 : 1); ++region) {
      std::vector<RegressionRecord> records;
      for (int t = 0; t < kSteps; ++t) {
        RegressionLine line;
        line.a1 = 12.5f + t + region;
        line.b1 = -0.004f;
        line.h1 = 700;
        line.a2 = 11.0f - t;
        line.b2 = -0.006f - 0.001f * region;
        line.h2 = 900;
        line.a3 = 9.5f;
        line.b3 = -0.007f;
        // A trend plane in odd steps, a region without regression in step 4.
        line.trendConstant = t % 2 == 1 ? 1.5f : -10000.0f;
        line.trendX = 1e-4f;
        line.trendY = -2e-4f;
        if (t == 4 && region == 1) line.a1 = -10000;
        records.push_back({HourAfter(kStart, t), line});
      }
      section.regressionFiles.push_back(
          dir.Write("region" + std::to_string(region) + ".reg", RegressionText(records)));
    }
  }
  if (c.method == 2) files.clear();
  auto built = BuildInput(world, dir, section, files);
  ASSERT_EQ(built.code, 0) << built.console;
  ExpectKernelValuesInEveryStep(world, *built.input, section.name);
  built.input->FreeMemory();
  parallelCells = savedCells;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStationMethod, CellStores,
    ::testing::Values(
        Case{"IdwPowerTwo", 1, false, 0, "2", "1e7", "1", "0", true, false},
        Case{"IdwPowerTwoRadius", 1, false, 0, "2", "450", "1", "0", true, false},
        Case{"IdwPowerOneRadius", 1, false, 0, "1", "500", "1", "0", true, false},
        Case{"IdwGeneralPowerRadius", 1, false, 0, "1.5", "600", "1", "0", false, false},
        Case{"IdwAnisotropic", 1, false, 0, "2", "700", "0.5", "30", true, false},
        Case{"Regression", 2, false, 0, "2", "1e7", "1", "0", false, false},
        Case{"RegressionRegions", 2, false, 0, "2", "1e7", "1", "0", false, true},
        Case{"IdwRegressionRegions", 3, false, 0, "2", "600", "1", "0", true, true},
        Case{"IdwRegressionAnisotropic", 3, false, 0, "2", "1e7", "0.6", "-40", true, false},
        Case{"Thiessen", 4, false, 0, "2", "1e7", "1", "0", true, false},
        Case{"ThiessenRotatedFrame", 4, false, 0, "2", "1e7", "0.5", "30", true, false},
        Case{"Bilinear", 5, true, 0, "2", "1e7", "1", "0", true, false},
        Case{"BilinearTurnedMesh", 5, true, 20, "2", "1e7", "1", "0", true, false},
        Case{"BilinearResiduals", 6, true, 20, "2", "1e7", "1", "0", true, false},
        Case{"Spline", 7, true, 0, "2", "1e7", "1", "0", true, false},
        Case{"SplineTurnedMesh", 7, true, 20, "2", "800", "1", "0", true, false},
        Case{"SplineResiduals", 8, true, 20, "2", "1e7", "1", "0", true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Inputs whose stations stand at the same places share their weights; one with another search
// radius keeps its own. Each gives the kernels' values, whichever was built first.
TEST(CellStores, InputsWithTheSameStationsShareWhatTheyKeep) {
  TempDir dir;
  MeteoWorld world = World();
  const Stations s = Scattered();
  struct Input {
    std::string name;
    int method;
    const char* distance;
  };
  const std::vector<Input> inputs = {{"precipitation", 1, "1e7"},
                                     {"air_humidity", 1, "1e7"},
                                     {"wind_speed", 1, "450"}};
  std::vector<testing::BuiltInput> built;
  for (const Input& in : inputs) {
    MeteoSection section;
    section.name = in.name;
    section.method = in.method;
    section.maximumDistance = in.distance;
    section.stationLines = {"x"};
    built.push_back(BuildInput(world, dir, section, {s.File(Value, true)}, nullptr, in.name));
    ASSERT_EQ(built.back().code, 0) << built.back().console;
  }
  // Shared weights are counted in every input that holds them.
  EXPECT_EQ(built[0].input->CellStoreBytes(), built[1].input->CellStoreBytes());
  EXPECT_LT(built[2].input->CellStoreBytes(), built[0].input->CellStoreBytes());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(inputs[k].name);
    ExpectKernelValuesInEveryStep(world, *built[k].input, inputs[k].name);
  }
  // The first input gone, the others keep what they share.
  built[0].input->FreeMemory();
  built[0].input.reset();
  MeteoSection again;
  again.name = "temperature";
  again.stationLines = {"x"};
  auto later = BuildInput(world, dir, again, {s.File(Value, false)}, nullptr, "temperature");
  ASSERT_EQ(later.code, 0) << later.console;
  ExpectKernelValuesInEveryStep(world, *later.input, "temperature");
  for (auto& b : built) {
    if (b.input) b.input->FreeMemory();
  }
  later.input->FreeMemory();
}

// The frame keeps the coordinates of the numbering's cells and nothing of its own besides: its
// row starts and runs are those of the numbering, each cell's coordinates those of its grid cell.
TEST(CatchmentFrame, TheCellsOfTheNumberingAtTheirCoordinates) {
  MeteoWorld world = World();
  const CatchmentCells cells(world.zone.rows(), world.gridNodata, world.extents, world.rows,
                             world.columns);
  const CatchmentFrame frame(cells, world.coordX.rows(), world.coordY.rows());
  EXPECT_EQ(&frame.Cells(), &cells);
  ASSERT_EQ(frame.CellCount(), cells.Count());
  EXPECT_EQ(frame.rows(), world.rows);
  std::size_t catchment = 0;
  for (int r = 1; r <= world.rows; ++r) {
    EXPECT_EQ(frame.RowStart(r), cells.RowStart(r));
    EXPECT_EQ(frame.Runs(r).data(), cells.Runs(r).data());
    EXPECT_EQ(frame.Runs(r).size(), cells.Runs(r).size());
    for (int c = 1; c <= world.columns; ++c) {
      const std::size_t cell = cells.CellOf(r, c);
      if (world.zone[r][c] == world.gridNodata) {
        EXPECT_EQ(cell, CatchmentCells::kNoCell);
        continue;
      }
      ++catchment;
      ASSERT_NE(cell, CatchmentCells::kNoCell);
      EXPECT_EQ(Bits(frame.X(cell)), Bits(world.coordX[r][c])) << r << "," << c;
      EXPECT_EQ(Bits(frame.Y(cell)), Bits(world.coordY[r][c])) << r << "," << c;
    }
  }
  EXPECT_EQ(catchment, cells.Count());
  EXPECT_EQ(frame.Bytes(), 2 * sizeof(float) * cells.Count());
  // The same coordinates on the same numbering are the same frame; on another numbering of the
  // same cells, or at other coordinates, they are not.
  EXPECT_TRUE(frame.SameAs(CatchmentFrame(cells, world.coordX.rows(), world.coordY.rows())));
  EXPECT_FALSE(frame.SameAs(CatchmentFrame(cells, world.coordY.rows(), world.coordX.rows())));
  const CatchmentCells again(world.zone.rows(), world.gridNodata, world.extents, world.rows,
                             world.columns);
  EXPECT_FALSE(frame.SameAs(CatchmentFrame(again, world.coordX.rows(), world.coordY.rows())));
}

// The nearest stations are stale, without a side effect of the asking, until taken for a set of
// reporting stations, and again in every step whose set differs from that one.
TEST(NearestStations, StaleForAnotherSetOfReportingStationsUntilTaken) {
  const double x[4] = {0, 1, 2, 3}, y[4] = {0, 1, 2, 3};
  double values[4] = {0, 5, 6, 7};
  const StationView stations{3, x, y, values};
  const float nodata = 9999;
  NearestStations nearest;
  nearest.Allocate(4);
  EXPECT_TRUE(nearest.Stale(stations, nodata));
  EXPECT_TRUE(nearest.Stale(stations, nodata));
  nearest.Taken(stations, nodata);
  EXPECT_FALSE(nearest.Stale(stations, nodata));
  values[2] = 8;  // another value of the same set
  EXPECT_FALSE(nearest.Stale(stations, nodata));
  values[2] = -10000;  // station 2 no longer reports
  EXPECT_TRUE(nearest.Stale(stations, nodata));
  EXPECT_TRUE(nearest.Stale(stations, nodata));
  values[2] = 6;  // back to the set it was taken for
  EXPECT_FALSE(nearest.Stale(stations, nodata));
  values[3] = -10000;
  nearest.Taken(stations, nodata);
  EXPECT_FALSE(nearest.Stale(stations, nodata));
  values[3] = 7;
  EXPECT_TRUE(nearest.Stale(stations, nodata));
  nearest = NearestStations{};
  EXPECT_TRUE(nearest.Stale(stations, nodata));
}

// Two spline surfaces on meshes whose stations stand at the same places over the same frame share
// their geometry (the window node of every cell); one on a mesh moved by a cell does not. Each
// gives the nodes of its own mesh.
TEST(TSplines, SurfacesOnOneMeshShareTheirGeometry) {
  MeteoWorld world = World();
  const CatchmentCells cells(world.zone.rows(), world.gridNodata, world.extents, world.rows,
                             world.columns);
  auto frame =
      std::make_shared<const CatchmentFrame>(cells, world.coordX.rows(), world.coordY.rows());
  const SplineModelGrid grid{world.coordX.rows(), world.coordY.rows(), world.zone.rows(),
                             world.rows,          world.columns,       world.cellSize,
                             world.gridNodata,    frame};
  std::ostringstream console;
  testing::GridOwner owner;
  auto meshAt = [&](double shift) {
    const Stations s = Mesh(0);
    std::vector<double> x{0}, y{0};
    for (std::size_t i = 0; i < s.x.size(); ++i) {
      x.push_back(s.x[i] + shift);
      y.push_back(s.y[i]);
    }
    const StationSpacing spacing =
        AverageStationDistance(console, x.data(), y.data(), static_cast<int>(s.x.size()));
    return BuildSplineMesh(owner, x.data(), y.data(), static_cast<int>(s.x.size()), spacing);
  };
  SplineMesh first = meshAt(0), second = meshAt(0), moved = meshAt(100);
  const TSplines a(console, first, grid), b(console, second, grid), c(console, moved, grid);
  ASSERT_NE(a.Nodes(), nullptr);
  EXPECT_EQ(a.Nodes(), b.Nodes());
  EXPECT_NE(a.Nodes(), c.Nodes());
  int differing = 0;
  for (int r = 1; r <= world.rows; ++r) {
    for (int col = 1; col <= world.columns; ++col) {
      int fa = 0, ga = 0, fc = 0, gc = 0;
      const bool inA = a.NodeOfCell(r, col, fa, ga);
      const bool inC = c.NodeOfCell(r, col, fc, gc);
      EXPECT_EQ(b.CellNode(r, col), a.CellNode(r, col));
      if (!inA || !inC) continue;
      differing += ga != gc ? 1 : 0;
      EXPECT_EQ(c.IsNeeded(fc, gc), true);
      EXPECT_EQ(a.IsNeeded(fa, ga), true);
    }
  }
  EXPECT_GT(differing, 0);
}

}  // namespace
}  // namespace quellix

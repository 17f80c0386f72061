// What the zone statistics of the meteorological inputs keep: the zone layout shared by every
// input of the catchment, and the cells a statistic sums with the weights of RelCellArea, shared
// by the inputs too and taken anew after a noted write of RelCellArea (and only then). The zone
// means of every step against the result grid summed directly, and bit for bit against a layout
// of the input's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statistics/zone_sums.h"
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
using testing::ResultGrid;
using testing::StationFileText;
using testing::StationRecord;
using testing::Step;
using testing::TempDir;

const StepDate kStart{0, 1, 1, 2000};
constexpr int kSteps = 4;

// RelCellArea of a catchment cell, varying from cell to cell, in one of several patterns.
float Area(int pattern, int r, int c) {
  if (pattern == 0) return 0.5f + 0.125f * static_cast<float>((r * 3 + c) % 5);
  return 0.25f + 0.25f * static_cast<float>((r * pattern + c * 2) % 7);
}

// RelCellArea of pattern in every catchment cell.
void WriteAreas(MeteoWorld& world, int pattern) {
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c) {
      if (world.zone[r][c] != world.gridNodata) world.relativeArea[r][c] = Area(pattern, r, c);
    }
  }
}

// 7 rows of 9 cells of 100 m from (1000, 2000), a few outside; the zones 1 and 2 alternate in
// pairs of columns, shifted from row to row, so that a row meets zone 2 before zone 1 as often as
// after it. RelCellArea of pattern 0.
MeteoWorld World() {
  MeteoWorld world(7, 9, 1000, 2000, 100, [](int r, int c) { return (r * 5 + c * 3) % 13 == 0; });
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c) {
      if (world.zone[r][c] == world.gridNodata) continue;
      world.zone[r][c] = static_cast<float>(1 + ((c + r) / 2) % 2);
    }
  }
  WriteAreas(world, 0);
  return world;
}

// Six stations on a mesh of three columns of two (as the mesh methods need one), with values
// that change from step to step; file 1 of an input of two files holds other values.
std::string Stations(int file = 0) {
  std::vector<StationRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    StationRecord r{HourAfter(kStart, t), {}};
    for (int i = 1; i <= 6; ++i) {
      r.values.push_back(file == 0 ? std::sin(i * 1.3 + t * 0.7) * 12 + 4
                                   : -0.0065 + 0.0002 * ((i + t) % 5));
    }
    records.push_back(r);
  }
  return StationFileText({400, 420, 440, 460, 480, 500}, {1100, 1100, 1500, 1500, 1900, 1900},
                         {2100, 2550, 2100, 2550, 2100, 2550}, records);
}

// The section of an input of the method with its statistic: the zone means of every step.
MeteoSection Section(const TempDir& dir, const std::string& name, int method) {
  MeteoSection section;
  section.name = name;
  section.method = method;
  section.stationLines = method == 6 || method == 8 ? std::vector<std::string>{"x", "y"}
                                                    : std::vector<std::string>{"x"};
  section.statisticsFile = dir.File(name + ".stat");
  section.statisticsCode = 2001;
  return section;
}

// The weighted mean of the result grid's cells of each zone (1, 2), summed cell by cell.
std::vector<double> DirectMeans(const MeteoWorld& world, float** result,
                                const std::function<double(int, int)>& weight) {
  std::vector<double> sums(3, 0.0), weights(3, 0.0);
  for (int r = 1; r <= world.rows; ++r) {
    for (int c = 1; c <= world.columns; ++c) {
      if (world.zone[r][c] == world.gridNodata) continue;
      const int zone = static_cast<int>(world.zone[r][c]);
      sums[zone] += static_cast<double>(result[r][c]) * weight(r, c);
      weights[zone] += weight(r, c);
    }
  }
  return {0.0, sums[1] / weights[1], sums[2] / weights[2]};
}

// The input's statistic entry of the registry: the zone means of the last step, 1..zones.
const double* MeansOf(const MeteoWorld& world, const std::string& name) {
  for (const statisticsentry& entry : world.registry) {
    if (entry.values != nullptr && entry.description != nullptr &&
        entry.description->rfind(name + " ", 0) == 0) {
      return entry.values;
    }
  }
  return nullptr;
}

// Two inputs share the cells their statistics sum. A noted write of RelCellArea makes them take
// the new weights at their next step (whichever steps first); a write of RelCellArea that is not
// noted, with a noted write of another grid, leaves them with the weights they had.
TEST(InputStatistics, TheZoneCellsFollowANotedWriteOfRelCellAreaAndNoOtherGrid) {
  TempDir dir;
  MeteoWorld world = World();
  std::vector<testing::BuiltInput> inputs;
  for (const char* name : {"temperature", "precipitation"}) {
    inputs.push_back(BuildInput(world, dir, Section(dir, name, 1), {Stations()}, nullptr, name));
    ASSERT_EQ(inputs.back().code, 0) << inputs.back().console;
  }
  const int relativeArea = world.table.EntryOf(world.relativeArea.rows());
  ASSERT_EQ(*world.table[relativeArea].grid_name, "RelCellArea");
  // The pattern the sums of each step take: the grid's after a noted write, the one before after
  // a write nobody noted.
  const int taken[kSteps] = {0, 3, 3, 5};
  for (int t = 0; t < kSteps; ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    if (t == 1) {
      WriteAreas(world, 3);
      world.table.NoteWritten(relativeArea);
    }
    if (t == 2) {
      WriteAreas(world, 5);
      world.table.NoteWritten(GridTable::kElevationIndex);
      world.table.NoteWritten(world.table.EntryOf(world.coordX.rows()));
    }
    if (t == 3) world.table.NoteWritten(world.relativeArea.rows());
    // The second input steps first after the write of step 1.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::size_t at = t == 1 ? inputs.size() - 1 - k : k;
      Step(*inputs[at].input);
    }
    for (const char* name : {"temperature", "precipitation"}) {
      SCOPED_TRACE(name);
      const double* means = MeansOf(world, name);
      ASSERT_NE(means, nullptr);
      float** result = ResultGrid(world, name);
      const std::vector<double> expected = DirectMeans(
          world, result, [&](int r, int c) { return static_cast<double>(Area(taken[t], r, c)); });
      for (int zone = 1; zone <= 2; ++zone) {
        EXPECT_NEAR(means[zone], expected[zone], 1e-12 * std::fabs(expected[zone])) << zone;
      }
    }
    ASSERT_NE(inputs[0].input->StatisticCells(), nullptr);
    EXPECT_EQ(inputs[0].input->StatisticCells(), inputs[1].input->StatisticCells());
    for (auto& built : inputs) built.input->NextStep();
  }
  for (auto& built : inputs) built.input->FreeMemory();
}

// The zone means as a layout and cells of the input's own give them: RowZoneLayout over the
// extents and the zone index, ZoneCells with the statistics' weights, the partials added in row
// order, as the statistic divides them.
std::vector<double> OwnLayoutMeans(MeteoWorld& world, float** result) {
  RowZoneLayout layout;
  layout.Build(1, world.rows, world.columns, [&](int r, int c) {
    const rowextent extent = world.extents[static_cast<std::size_t>(r)];
    if (c < extent.first || c > extent.last || world.zone[r][c] == world.gridNodata) return -1;
    return world.zoneIndex[static_cast<std::size_t>(world.zone[r][c])];
  });
  ZoneCells cells;
  cells.Build(layout, [](int, int) { return true; }, [&](int r, int c) {
    const float w = world.relativeArea[r][c];
    return w <= -9999 ? 1.0f : w;
  });
  RowZoneSums sums;
  sums.Lay(layout, {&cells});
  for (int r = 1; r <= world.rows; ++r) {
    sums.StartRow(r);
    sums.AddRow(r, 0, result[r]);
  }
  std::vector<zonerecord> zones(3);
  sums.AddInRowOrder([&](int zone, int, const ZoneSum& sum) {
    zones[zone].n += sum.n;
    zones[zone].RelCellSum += sum.weights;
    zones[zone].sx += sum.sum;
  });
  return {0.0, zones[1].sx / zones[1].RelCellSum, zones[2].sx / zones[2].RelCellSum};
}

// Inputs of every kind of method in one catchment share one zone layout and one block of cells:
// each input's zone means have, step after step, the bits a layout of its own gives them.
TEST(InputStatistics, TheSharedLayoutGivesEveryInputTheBitsOfItsOwn) {
  TempDir dir;
  MeteoWorld world = World();
  std::vector<RegressionRecord> records;
  for (int t = 0; t < kSteps; ++t) {
    RegressionLine line;
    line.a1 = 12.5f + t, line.b1 = -0.004f, line.h1 = 700;
    line.a2 = 11.0f - t, line.b2 = -0.006f, line.h2 = 900;
    line.a3 = 9.5f, line.b3 = -0.007f;
    line.trendConstant = -10000;
    records.push_back({HourAfter(kStart, t), line});
  }
  const std::string regression = dir.Write("regression.reg", RegressionText(records));
  struct Input {
    const char* name;
    int method;
  };
  const Input kinds[] = {{"temperature", 1},   {"air_pressure", 2}, {"vapor_pressure", 3},
                         {"wind_speed", 4},    {"sunshine", 5},     {"humidity", 6},
                         {"radiation", 7},     {"temperature_max", 8}};
  std::vector<testing::BuiltInput> inputs;
  for (const Input& kind : kinds) {
    MeteoSection section = Section(dir, kind.name, kind.method);
    section.regressionFiles = {regression};
    std::vector<std::string> files;
    if (kind.method != 2) files.push_back(Stations(0));
    if (kind.method == 6 || kind.method == 8) files.push_back(Stations(1));
    inputs.push_back(BuildInput(world, dir, section, files, nullptr, kind.name));
    ASSERT_EQ(inputs.back().code, 0) << kind.name << ": " << inputs.back().console;
  }
  for (int t = 0; t < kSteps; ++t) {
    SCOPED_TRACE("step " + std::to_string(t));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE(kinds[k].name);
      // Nothing is taken before the input's first step.
      if (t == 0) {
        EXPECT_EQ(inputs[k].input->StatisticCells(), nullptr);
      }
      Step(*inputs[k].input);
      ASSERT_NE(inputs[k].input->StatisticCells(), nullptr);
      EXPECT_EQ(inputs[k].input->StatisticCells(), inputs[0].input->StatisticCells());
      const double* means = MeansOf(world, kinds[k].name);
      ASSERT_NE(means, nullptr);
      const std::vector<double> own = OwnLayoutMeans(world, ResultGrid(world, kinds[k].name));
      for (int zone = 1; zone <= 2; ++zone) {
        EXPECT_EQ(std::memcmp(&means[zone], &own[zone], sizeof(double)), 0)
            << "zone " << zone << ": " << means[zone] << " shared, " << own[zone] << " own";
      }
      inputs[k].input->NextStep();
    }
  }
  for (auto& built : inputs) built.input->FreeMemory();
}

}  // namespace
}  // namespace quellix

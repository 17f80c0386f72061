// What the evapotranspiration module keeps per catchment cell between writes of the grids it
// derives from: the canopy of the layers (from each layer's vegetation grids, the soil
// evaporation resistance and the multilayer code), the kinds of a cell (lake, glacier, from
// lake_codes and ice_firn; its amplitude decay from the elevation) and the cells of the zone
// statistics (from RelCellArea). Each is taken anew at the first step after a writer noted a
// write of one of its grids (the daily vegetation update, a periodic re-read, the lake set-up
// lowering the elevation), and only then: each step must give what the cell kernel gives on the
// grids as they stand, and a write of another grid leaves what was taken as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/sun_geometry.h"
#include "modules/energy/layer_stack.h"
#include "tests/modules/evapotranspiration_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;
constexpr int kColumns = 3;
constexpr int kLayers = 2;
constexpr float kZ0OpenWater = 0.001f;
const char* const kLakeSection = "[lake_model]\n1\n1\n0.08\n0.001\n";

// Two layers whose canopy differs from cell to cell, multilayer types 1 and 2 with their own
// canopy constants, net radiation (the energy of a part is its share of it), day steps with
// their own night temperature.
void AddCanopy(EvapotranspirationGrids& g) {
  g.AddPenmanMonteithInputs(kLayers);
  g.Add("net_radiation", 3500);
  g.Add("temperature_night", 9);
  g.Add("[elevation_model]", {300, 800, 1500});
  g.Add("air_humidity", {0.5f, 0.7f, 0.9f});
  g.Add("wind_speed", {1, 2.5f, 4});
  g.Add("landuse", {1, 2, 1});
  g.multilayer.assign(3, multilayerrecord(1));
  g.multilayer[1].layerCount = g.multilayer[2].layerCount = kLayers;
  g.multilayer[1].k_extinct = 0.5;
  g.multilayer[1].LAI_scale = 20;
  g.multilayer[2].k_extinct = 0.35;
  g.multilayer[2].LAI_scale = 12;
  g.Add("leaf_area_index1", {4, 5.5f, 2});
  g.Add("leaf_area_index2", {1.5f, 2, 0.5f});
  g.Add("vegetation_coverage_degree1", {0.9f, 0.7f, 1});
  g.Add("vegetation_coverage_degree2", {0.6f, 0.8f, 0.4f});
  g.Add("SurfaceCanopyResistance1", {60, 90, 45});
  g.Add("RoughnessLength1", {1.5f, 2.5f, 0.2f});
  g.Add("RoughnessLength2", {0.1f, 0.05f, 0.3f});
}

// The canopy, with lakes (codes and ponding) and glaciers, soil grids and cell weights, built and
// its set-up complete, in its folder with the folder of its statistics.
struct Kept {
  explicit Kept(const EvapotranspirationSection& section = {})
      : g(1, kColumns), here(g.folder.path()) {
    std::filesystem::create_directories(g.folder.path() / "out");
    AddCanopy(g);
    g.Add("soil_storage", 0.9f);
    g.Add("available_soil_moisture", 150);
    glaciers = g.Add("ice_firn", 0);
    lakeCodes = g.Add("lake_codes", {0, 0, 0});
    // Deep enough not to fall dry in the days of a test.
    ponding = g.Add("ponding_storage", 500);
    weights = g.Add("RelCellArea", 1);
    int code = 0;
    module = g.Build(SectionText(section) + kLakeSection, code);
    EXPECT_EQ(code, 0) << g.out.str();
    module->InitLakeModel("[lake_model]");
    module->FindSoilGrids();
  }
  ~Kept() { module->FreeMemory(); }
  void Write(const char* grid, int column, float value) {
    g.Grid(grid)[1][column] = value;
    g.table.NoteWritten(g.Find(grid));
  }
  // The day's potential step, then (after check, which sees its outputs before the real
  // evapotranspiration lowers them) the real evapotranspiration.
  template <typename Check>
  void Step(int day, Check&& check) {
    module->StepPotentialET(24, day, 6, 2001);
    check();
    module->StepRealET(24, day, 6, 2001);
  }

  EvapotranspirationGrids g;
  WorkingDirectory here;
  float** glaciers = nullptr;
  float** lakeCodes = nullptr;
  float** ponding = nullptr;
  float** weights = nullptr;
  std::unique_ptr<verdunstungsmodellklasse> module;
};

// What the module writes of a cell in a step: ETP and EIP of layers 0..n, then EVAP.
std::vector<float> Outputs(const EvapotranspirationGrids& g, int column) {
  std::vector<float> cell;
  for (int k = 0; k <= kLayers; ++k) {
    cell.push_back(g.Grid("pot_transpiration" + std::to_string(k))[1][column]);
    cell.push_back(g.Grid("potential_InterceptionEvap" + std::to_string(k))[1][column]);
  }
  cell.push_back(g.Grid("potential_evaporation")[1][column]);
  return cell;
}

// The step of a test: a day (24 at the end of the day), whose canopy the step forms, or an hour,
// whose canopy is kept.
struct Cadence {
  const char* name;
  int minutes;
  int hour;
};
constexpr Cadence kDaily{"daily", 1440, 24};
const Cadence kCadences[] = {kDaily, {"hourly by day", 60, 12}, {"hourly by night", 60, 23}};

EvapotranspirationSection SectionOf(const Cadence& cadence) {
  EvapotranspirationSection section;
  section.interval = cadence.minutes;
  return section;
}

// The cell kernel on the grids as they stand, for the step ending at hour of day of June: the
// same outputs as Outputs. A cell whose lake code and ponding are both above 0 is open water (the
// lake model's z0_OpenWater) where lake_codes is a grid of the table.
std::vector<float> KernelOnTheGrids(const EvapotranspirationGrids& g, int column, int day,
                                    const Cadence& cadence = kDaily) {
  auto at = [&](const std::string& name) { return g.Grid(name)[1][column]; };
  const DaylightShares shares =
      DaylightFraction(day, 6, cadence.hour, g.latitude, g.longitude, g.referenceMeridian,
                       cadence.minutes, g.minToIntEnd);
  StackCell cell;
  cell.intervalMinutes = cadence.minutes;
  CellAir air;
  air.elevation = at("[elevation_model]");
  air.humidity = at("air_humidity");
  air.windSpeed = at("wind_speed");
  // The split of a daily step has already been written into both temperature grids; shorter
  // steps take the temperature for both parts.
  const bool daily = cadence.minutes > 720;
  if (shares.nightShare >= kShareOfAPart) {
    cell.night =
        AirOfPart(air, at(daily ? "temperature_night" : "temperature"), shares.nightShare, false);
  }
  if (shares.daylightShare >= kShareOfAPart) {
    cell.day = AirOfPart(air, at("temperature"), shares.daylightShare, true);
  }
  cell.radiation.netRadiationGiven = true;
  cell.radiation.netRadiation = at("net_radiation");
  const multilayerrecord& type = g.multilayer[static_cast<std::size_t>(at("landuse"))];
  cell.extinction = type.k_extinct;
  cell.leafAreaScale = type.LAI_scale;
  if (g.Grid("lake_codes") != nullptr) {
    cell.lake = at("lake_codes") > 0 && at("ponding_storage") > 0;
    cell.lakeRoughnessLength = kZ0OpenWater;
  }
  std::vector<StackLayer> layers(kLayers);
  for (int k = 1; k <= kLayers; ++k) {
    const std::string l = std::to_string(k);
    StackLayer& layer = layers[static_cast<std::size_t>(k - 1)];
    layer.present = at("landuse" + l) > N;
    layer.surface.cover = at("vegetation_coverage_degree" + l);
    layer.surface.leafAreaIndex = at("leaf_area_index" + l);
    layer.surface.canopyResistance = at("SurfaceCanopyResistance" + l);
    layer.surface.roughnessLength = at("RoughnessLength" + l);
    layer.surface.interceptionResistance = at("SurfaceIntercepResistance" + l);
    layer.surface.evaporationResistance = at("SurfaceEvaporationResistance");
  }
  std::vector<StackLayerResult> results(kLayers);
  const StackTotals totals = CellLayerStack(cell, layers, results);
  std::vector<float> outputs = {totals.transpiration, totals.interception};
  for (const StackLayerResult& result : results) {
    outputs.push_back(result.transpiration);
    outputs.push_back(result.interception);
  }
  outputs.push_back(totals.soil);
  return outputs;
}

void ExpectTheKernel(const EvapotranspirationGrids& g, int day, const Cadence& cadence = kDaily) {
  for (int column = 1; column <= kColumns; ++column) {
    EXPECT_EQ(Outputs(g, column), KernelOnTheGrids(g, column, day, cadence))
        << cadence.name << ", day " << day << ", cell " << column;
  }
}

// A grid the canopy derives from written in one cell between two days, as the daily vegetation
// update writes its grids (the land use and the multilayer code, which no writer of a run
// changes, as well). The day after, every cell gives what the kernel gives on the written grids,
// and the written cell no longer what it gave on the grids before: in daily steps, which form the
// canopy at the step, and in hourly ones by day and by night, which keep it.
TEST(KeptEvapotranspirationCells, ACanopyWriteReachesTheNextStep) {
  struct Write {
    const char* name;
    const char* grid;
    int column;
    float value;
    bool nightTakesIt = true;  // the night surface resistance of leaves takes no canopy resistance
  };
  const std::vector<Write> writes = {
      {"leaf area of the upper layer", "leaf_area_index1", 1, 2.5f},
      {"leaf area of the lower layer", "leaf_area_index2", 3, 3},
      {"leaf area of the lower layer, another cell", "leaf_area_index2", 2, 4},
      {"cover of the lower layer", "vegetation_coverage_degree2", 2, 0.3f},
      {"canopy resistance of the upper layer", "SurfaceCanopyResistance1", 3, 120, false},
      {"canopy resistance of the lower layer: the bare form", "SurfaceCanopyResistance2", 1, 0},
      {"cover of the upper layer", "vegetation_coverage_degree1", 3, 0.5f},
      {"roughness below the tall roughness", "RoughnessLength1", 2, 0.8f},
      {"interception resistance", "SurfaceIntercepResistance2", 1, 15},
      {"soil evaporation resistance", "SurfaceEvaporationResistance", 2, 90},
      {"land use: layer 1 leaves the cell", "landuse1", 1, N},
      {"land use: layer 2 leaves the cell", "landuse2", 3, N},
      {"multilayer type", "landuse", 3, 2},
  };
  for (const Cadence& cadence : kCadences) {
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(cadence.name) + ", " + w.name);
      EvapotranspirationGrids g(1, kColumns);
      AddCanopy(g);
      int code = 0;
      auto module = g.Build(SectionText(SectionOf(cadence)), code);
      ASSERT_EQ(code, 0) << g.out.str();

      module->StepPotentialET(cadence.hour, 15, 6, 2001);
      ExpectTheKernel(g, 15, cadence);
      const std::vector<float> before = KernelOnTheGrids(g, w.column, 16, cadence);
      g.Grid(w.grid)[1][w.column] = w.value;
      g.table.NoteWritten(g.Find(w.grid));
      module->StepPotentialET(cadence.hour, 16, 6, 2001);
      ExpectTheKernel(g, 16, cadence);
      if (w.nightTakesIt || cadence.hour != 23) EXPECT_NE(Outputs(g, w.column), before);
      module->FreeMemory();
    }
  }
}

// A layer that leaves a cell with its land use leaves the real evapotranspiration as well.
TEST(KeptEvapotranspirationCells, RealEvapotranspirationTakesThePresenceOfTheWrite) {
  Kept k;
  float** real2 = k.g.Grid("real_transpiration2");
  for (int day = 15; day <= 17; ++day) {
    SCOPED_TRACE(day);
    if (day == 17) k.Write("landuse2", 2, N);
    k.Step(day, [&] { ExpectTheKernel(k.g, day); });
    EXPECT_GT(real2[1][1], 0);
    if (day < 17) {
      EXPECT_GT(real2[1][2], 0);
    } else {
      EXPECT_EQ(real2[1][2], 0);
    }
  }
}

// The kinds of a cell follow a write of their grids (a periodic re-read): a cell coded as glacier
// neither transpires nor evaporates from the soil, a cell coded as lake evaporates as open water
// while it holds ponded water.
TEST(KeptEvapotranspirationCells, KindsFollowTheirGridsWritten) {
  Kept k;
  k.Step(15, [&] { ExpectTheKernel(k.g, 15); });
  for (const char* grid : {"real_transpiration1", "real_evaporation"}) {
    EXPECT_GT(k.g.Grid(grid)[1][1], 0) << grid;
  }
  EXPECT_GT(k.g.Grid("potential_InterceptionEvap2")[1][3], 0);

  k.Write("ice_firn", 1, 1);
  k.Write("lake_codes", 3, 1);
  k.Step(16, [&] { ExpectTheKernel(k.g, 16); });
  for (const char* grid : {"real_transpiration1", "real_transpiration2", "real_evaporation"}) {
    EXPECT_EQ(k.g.Grid(grid)[1][1], 0) << grid;
    EXPECT_GT(k.g.Grid(grid)[1][2], 0) << grid;
  }
  // Open water below the lowest layer: no interception evaporation there, no soil evaporation.
  EXPECT_EQ(k.g.Grid("potential_InterceptionEvap2")[1][3], 0);
  EXPECT_EQ(k.g.Grid("potential_evaporation")[1][3], 0);
  EXPECT_GT(k.g.Grid("potential_InterceptionEvap1")[1][3], 0);

  // Without ponded water the lake cell is land again, in the same step as the routing empties it.
  k.ponding[1][3] = 0;
  k.Step(17, [&] { ExpectTheKernel(k.g, 17); });
  EXPECT_GT(k.g.Grid("potential_InterceptionEvap2")[1][3], 0);
  EXPECT_GT(k.g.Grid("potential_evaporation")[1][3], 0);

  // A second lake cell in the row: each lake cell keeps an open water of its own.
  k.ponding[1][3] = 500;
  k.Write("lake_codes", 1, 2);
  k.Write("ice_firn", 1, 0);
  k.Step(18, [&] { ExpectTheKernel(k.g, 18); });
  EXPECT_EQ(k.g.Grid("potential_evaporation")[1][1], 0);
  EXPECT_EQ(k.g.Grid("potential_evaporation")[1][3], 0);
  EXPECT_GT(k.g.Grid("potential_evaporation")[1][2], 0);
}

// The daily mean of a zone statistic's last line in file, and the weighted mean of values.
double LastMean(const EvapotranspirationGrids& g, const char* file) {
  const std::vector<std::string> lines = SplitLines(ReadFile((g.folder.path() / file).string()));
  EXPECT_FALSE(lines.empty()) << file;
  if (lines.empty()) return 0;
  std::istringstream last(lines.back());
  int year = 0, month = 0, day = 0, hour = 0;
  double zone = 0;
  last >> year >> month >> day >> hour >> zone;
  EXPECT_TRUE(last) << file << ": " << lines.back();
  return zone;
}
double WeightedMean(float** values, const std::vector<float>& weights) {
  double sum = 0, weightSum = 0;
  for (int column = 1; column <= kColumns; ++column) {
    sum += weights[static_cast<std::size_t>(column - 1)] * values[1][column];
    weightSum += weights[static_cast<std::size_t>(column - 1)];
  }
  return sum / weightSum;
}

// A write of a grid none of the kept blocks derives from (the albedo, which the snow and the
// vegetation update write) leaves all of them as they were taken: here the lake codes and
// weights are changed unheard, so that a block taken anew would show it. Each block takes its
// grid at the first step after the write of that grid is noted, and the others stay. (Daily
// steps keep no canopy; TheKeptCanopyStaysAsTakenUntilAWriteIsNoted has the hourly one.)
TEST(KeptEvapotranspirationCells, AWriteOfAnotherGridLeavesThemAsTaken) {
  EvapotranspirationSection section;
  section.statisticsCode = "2001";
  Kept k(section);
  float** evaporation = k.g.Grid("potential_evaporation");
  const std::vector<float> oldWeights = {1, 1, 1};
  const std::vector<float> newWeights = {3, 0.5f, 1};
  k.Step(15, [&] { ExpectTheKernel(k.g, 15); });

  const std::vector<std::vector<float>> asTaken = {KernelOnTheGrids(k.g, 1, 16),
                                                   KernelOnTheGrids(k.g, 2, 16),
                                                   KernelOnTheGrids(k.g, 3, 16)};
  k.lakeCodes[1][2] = 1;
  for (int column = 1; column <= kColumns; ++column) {
    k.weights[1][column] = newWeights[static_cast<std::size_t>(column - 1)];
  }
  k.Write("albedo", 1, 0.3f);
  double oldMean = 0, newMean = 0;
  k.Step(16, [&] {
    for (int column = 1; column <= kColumns; ++column) {
      EXPECT_EQ(Outputs(k.g, column), asTaken[static_cast<std::size_t>(column - 1)]) << column;
    }
    EXPECT_GT(evaporation[1][2], 0) << "the unheard lake code";
    oldMean = WeightedMean(evaporation, oldWeights);
    newMean = WeightedMean(evaporation, newWeights);
  });
  k.module->FlushStatistics();
  ASSERT_GT(std::fabs(oldMean - newMean), 1e-3);
  EXPECT_NEAR(LastMean(k.g, "out/evap.sta"), oldMean, 1e-5);

  // A write of a canopy grid noted: the lake code stays unheard.
  k.g.Grid("leaf_area_index1")[1][1] = 1;
  k.g.table.NoteWritten(k.g.Find("leaf_area_index1"));
  k.Step(17, [&] {
    EXPECT_EQ(Outputs(k.g, 1), KernelOnTheGrids(k.g, 1, 17));
    EXPECT_GT(evaporation[1][2], 0) << "the unheard lake code";
  });

  // Then the kinds, and the zone statistics' weights.
  k.g.table.NoteWritten(k.g.Find("lake_codes"));
  k.g.table.NoteWritten(k.g.Find("RelCellArea"));
  k.Step(18, [&] {
    ExpectTheKernel(k.g, 18);
    EXPECT_EQ(evaporation[1][2], 0);
    newMean = WeightedMean(evaporation, newWeights);
  });
  k.module->FlushStatistics();
  EXPECT_NEAR(LastMean(k.g, "out/evap.sta"), newMean, 1e-5);
}

// Hourly steps keep the canopy's terms that take exp, pow or log: a write of a grid only those
// take (the roughness, through the calm resistance of the top layer) stays unheard until it is
// noted, by day and by night, while a write of another grid (the albedo) leaves them as taken.
TEST(KeptEvapotranspirationCells, TheKeptCanopyStaysAsTakenUntilAWriteIsNoted) {
  for (const Cadence& cadence : {kCadences[1], kCadences[2]}) {
    SCOPED_TRACE(cadence.name);
    EvapotranspirationGrids g(1, kColumns);
    AddCanopy(g);
    int code = 0;
    auto module = g.Build(SectionText(SectionOf(cadence)), code);
    ASSERT_EQ(code, 0) << g.out.str();
    module->StepPotentialET(cadence.hour, 15, 6, 2001);
    ExpectTheKernel(g, 15, cadence);

    const std::vector<float> asTaken = KernelOnTheGrids(g, 1, 16, cadence);
    g.Grid("RoughnessLength1")[1][1] = 0.4f;
    ASSERT_NE(KernelOnTheGrids(g, 1, 16, cadence), asTaken) << "a roughness the step would show";
    g.Grid("albedo")[1][1] = 0.3f;
    g.table.NoteWritten(g.Find("albedo"));
    module->StepPotentialET(cadence.hour, 16, 6, 2001);
    EXPECT_EQ(Outputs(g, 1), asTaken);

    g.table.NoteWritten(g.Find("RoughnessLength1"));
    module->StepPotentialET(cadence.hour, 17, 6, 2001);
    ExpectTheKernel(g, 17, cadence);
    module->FreeMemory();
  }
}

// The lake set-up lowers the elevation model of lake cells (method 2) and says so: the amplitude
// of the daily temperature, which falls off with exp(-elevation / height scale), follows the
// lowered ground at the next step. Each step raises the day temperature by A d exp(-z / scale)
// (Amplitude_Anteil_Tag + dtj cos(...)), with A and d the same in every cell of a day, so the
// rise of two cells stands in the ratio of their decays.
TEST(KeptEvapotranspirationCells, TheAmplitudeFollowsTheElevationWritten) {
  EvapotranspirationSection section;
  section.amplitudes = "8 8 8 8 8 8 8 8 8 8 8 8";
  section.heightScale = "1000";
  Kept k(section);
  float** temperature = k.g.Grid("temperature");
  float** elevation = k.g.Grid("[elevation_model]");
  auto rises = [&](int day) {
    for (int column = 1; column <= kColumns; ++column) temperature[1][column] = 15;
    k.Step(day, [&] { ExpectTheKernel(k.g, day); });
    std::vector<double> rise;
    for (int column = 1; column <= kColumns; ++column) rise.push_back(temperature[1][column] - 15);
    return rise;
  };
  auto expectRatios = [&](const std::vector<double>& rise) {
    ASSERT_GT(rise[0], 0.1);
    for (int column = 2; column <= kColumns; ++column) {
      const double ratio = std::exp(-(elevation[1][column] - elevation[1][1]) / 1000.0);
      EXPECT_NEAR(rise[static_cast<std::size_t>(column - 1)] / rise[0], ratio, 1e-5) << column;
    }
  };
  expectRatios(rises(15));
  k.Write("[elevation_model]", 3, 1500 - 12);
  expectRatios(rises(16));
}

}  // namespace
}  // namespace quellix::testing

// The snow, interception and evapotranspiration modules stepped together in the order of the time
// loop: a season on single cells closes the water balance of the snow cover, the vegetation
// layers and the soil, and the grids do not depend on the threads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "tests/modules/interception_fixture.h"

namespace quellix::testing {
namespace {

constexpr float N = -9999;

// Two vegetation layers, hourly steps; lake cells where lakeCodes is above 0.
struct Chain {
  // lakeCodes holds one value per cell, rows times columns of them. The constructor only fills
  // input grids and writes the control text; no module exists until Build, so a test can still
  // change single cells through At in between.
  Chain(int rows, int columns, const std::vector<float>& lakeCodes) : g(rows, columns) {
    g.AddPenmanMonteithInputs(2);
    // Both records start alike; the second is the one given two layers, matching the two layers of
    // Penman-Monteith inputs.
    g.multilayer.assign(2, multilayerrecord(1));
    g.multilayer[1].layerCount = 2;
    g.Add("precipitation", 0);
    g.Add("soil_storage", 0.8f);
    g.Add("available_soil_moisture", 300);
    g.Add("lake_codes", lakeCodes);
    g.Add("ponding_storage", 0);
    EvapotranspirationSection e;
    e.interval = 60;
    InterceptionSection i;
    i.interval = 60;
    i.folder = g.folder.path().string();
    control = SectionText(e) + SnowSectionText(i.folder, 60) + i.Text() +
              "[lake_model]\n1 lakes on\n1 initialization\n0.08 albedo\n0.001 z0\n";
  }
  // The modules are released in the reverse of their build order. Each pointer is checked because
  // a failed assertion in Build leaves the later ones null.
  ~Chain() {
    if (interception) interception->FreeMemory();
    if (snow) snow->FreeMemory();
    if (evapotranspiration) evapotranspiration->FreeMemory();
  }
  // The order matters: snow hands its storage grid to evapotranspiration, so both must exist
  // before that call, and interception comes after them. ASSERT_EQ returns from Build alone, not
  // from the test, so a caller has to check that interception was set before it calls Step.
  void Build() {
    int code = 0;
    evapotranspiration = g.Build(control, code);
    ASSERT_EQ(code, 0) << g.out.str();
    evapotranspiration->FindSoilGrids();
    snow = BuildSnow(g, control, catchment, code);
    ASSERT_EQ(code, 0) << g.out.str();
    evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageGrid());
    interception = BuildInterception(g, control, &landuse, code);
    ASSERT_EQ(code, 0) << g.out.str();
    evapotranspiration->InitLakeModel("[lake_model]");
    // Every module built: what they keep is formed from the first step on.
    g.table.CompleteSetUp();
  }
  // Potential rates come first and the real ones last, with snow and interception between them, so
  // that StepRealET runs after both storages were updated for the hour.
  void Step(int hour, int day, int month, int year) {
    evapotranspiration->StepPotentialET(hour, day, month, year);
    snow->Step(hour, day, month, year);
    evapotranspiration->StepSnowEvaporation(hour, day, month, year);
    interception->Step(hour, day, month, year);
    evapotranspiration->StepRealET(hour, day, month, year);
  }
  // Rows and columns count from 1. The result is a reference into the grid, so tests set inputs
  // and read results through it.
  float& At(const std::string& name, int row, int column) { return g.Grid(name)[row][column]; }

  // Declared before the modules, hence destroyed after them.
  EvapotranspirationGrids g;
  std::vector<landuserecord> landuse = LanduseWithCapacities({0.35f, -1});
  std::string control;
  FixtureCatchment catchment;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
};

// Weather of hour t at a cell: a cold start that warms, a daily cycle, showers every third day.
float Temperature(int t, int column) {
  // The trend adds about 18 degrees over the 3624 hours of the season. At t = 6 the sine is 1, so
  // column 1 gets -7 + 0.03 + 4 + 0.7 = -2.27.
  return static_cast<float>(-7 + 0.005 * t + 4 * std::sin(2 * 3.14159265 * (t % 24) / 24.0) +
                            0.7 * column);
}
float Precipitation(int t, int column) {
  // Ten wet hours on days 0, 3, 6 and so on: column 1 gets 0.6 an hour, or 6 on a wet day, and
  // column 3 gets 1.0 an hour.
  return (t / 24) % 3 == 0 && t % 24 >= 8 && t % 24 < 18 ? 0.4f + 0.2f * static_cast<float>(column)
                                                          : 0.0f;
}

TEST(WaterBalanceSeason, SnowInterceptionAndSoilCloseOverASeason) {
  constexpr int kColumns = 3;  // column 3 a lake with ponded water
  Chain chain(1, kColumns, {0, 0, 1});
  chain.At("ponding_storage", 1, 3) = 40;
  // A smaller soil than the 300 of the other columns: at a filling of 0.8 it starts with 96, so
  // the same loss lowers its filling faster.
  chain.At("available_soil_moisture", 1, 2) = 120;
  chain.Build();
  ASSERT_TRUE(chain.interception);
  // The cast makes the sum run in double, which keeps float rounding out of the balance.
  auto snowOf = [&](int c) {
    return static_cast<double>(chain.At("snowstorage_solid", 1, c)) +
           chain.At("snowstorage_liquid", 1, c);
  };
  // soil_storage is a fraction of available_soil_moisture, so the product is the amount of water:
  // 0.8 * 300 = 240 in column 1.
  auto soilOf = [&](int c) {
    return static_cast<double>(chain.At("soil_storage", 1, c)) *
           chain.At("available_soil_moisture", 1, c);
  };
  // One element more than there are columns, so that c from 1 indexes directly; element 0 stays
  // unused.
  std::vector<double> precipitation(kColumns + 1, 0), outgoing(kColumns + 1, 0);
  std::vector<double> snowStart(kColumns + 1), interceptionStart(kColumns + 1);
  for (int c = 1; c <= kColumns; ++c) {
    snowStart[c] = snowOf(c);
    interceptionStart[c] = chain.At("interception_storage0", 1, c);
  }
  const int monthDays[] = {31, 28, 31, 30, 31};
  double snowEvaporation = 0;
  double openWater = 0;
  int t = 0;
  for (int month = 1; month <= 5; ++month) {
    for (int day = 1; day <= monthDays[month - 1]; ++day) {
      // hour runs from 1 to 24 while t counts on from 0, so t % 24 equals hour - 1.
      for (int hour = 1; hour <= 24; ++hour, ++t) {
        std::vector<double> soilBefore(kColumns + 1), pondingBefore(kColumns + 1);
        for (int c = 1; c <= kColumns; ++c) {
          chain.At("temperature", 1, c) = Temperature(t, c);
          chain.At("precipitation", 1, c) = Precipitation(t, c);
          // Soil and ponding are noted before the step because Step changes them in place.
          soilBefore[c] = soilOf(c);
          pondingBefore[c] = chain.At("ponding_storage", 1, c);
        }
        chain.Step(hour, day, month, 2031);
        for (int c = 1; c <= kColumns; ++c) {
          precipitation[c] += chain.At("precipitation", 1, c);
          // Throughfall counts as a loss here: this balance ends below the vegetation. The soil
          // check further down has no inflow term, since these modules only take water from the
          // soil.
          outgoing[c] += static_cast<double>(chain.At("snow_evaporation", 1, c)) +
                         chain.At("interception_evaporation0", 1, c) +
                         chain.At("throughfall0", 1, c);
          snowEvaporation += chain.At("snow_evaporation", 1, c);
          const double taken = static_cast<double>(chain.At("real_transpiration1", 1, c)) +
                               chain.At("real_transpiration2", 1, c) +
                               chain.At("real_evaporation", 1, c);
          const double ponding = pondingBefore[c] - chain.At("ponding_storage", 1, c);
          if (c == 3) openWater += ponding;
          // Checked every hour rather than at the end, so a failure names its hour and errors of
          // opposite sign cannot cancel over the season.
          EXPECT_NEAR(soilBefore[c] - soilOf(c) + ponding, taken, 1e-4)
              << "hour " << t << " column " << c;
          if (c < 3) {
            EXPECT_EQ(ponding, 0);
          }
          for (int layer = 0; layer <= 2; ++layer) {
            EXPECT_GE(chain.At("pot_transpiration" + std::to_string(layer), 1, c), 0) << layer;
          }
        }
      }
    }
  }
  for (int c = 1; c <= kColumns; ++c) {
    // Only snow and interception storage enter the change. Their inflow is the precipitation and
    // their outflow is what was summed hourly, so the tolerance covers the rounding of all 3624
    // steps.
    const double change = snowOf(c) - snowStart[c] + chain.At("interception_storage0", 1, c) -
                          interceptionStart[c];
    EXPECT_NEAR(precipitation[c], change + outgoing[c], 1e-3) << "column " << c;
  }
  // The season had snow that evaporated, a lake that evaporated and soils that dried.
  EXPECT_GT(snowEvaporation, 1);
  EXPECT_GT(openWater, 5);
  // Below 0.6 means less than 72 left of the 96 the cell began with.
  EXPECT_LT(chain.At("soil_storage", 1, 2), 0.6f);
}

// The same grids for any number of threads and any schedule, on a grid large enough for a team.
TEST(WaterBalanceSeason, SameGridsForAnyThreadCountAndSchedule) {
  constexpr int kRows = 160;
  constexpr int kColumns = 130;
  // Without this the loops might run on one thread, and the comparison would prove nothing.
  ASSERT_TRUE(RowLoopInParallel(kRows, kColumns));
  // Builds a new chain on each call, so every thread setting starts from the same state.
  auto run = [&] {
    std::vector<float> lakes(kRows * kColumns, 0);
    // Every 13th cell is a lake, 1600 of the 20800.
    for (std::size_t k = 0; k < lakes.size(); k += 13) lakes[k] = 1;
    Chain chain(kRows, kColumns, lakes);
    std::vector<float> zones(kRows * kColumns, 1);
    for (std::size_t k = 0; k < zones.size(); k += 19) zones[k] = N;
    chain.g.Add("[zone_grid]", zones);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        chain.At("ponding_storage", r, c) = static_cast<float>((r * c) % 4);
        chain.At("soil_storage", r, c) = 0.2f + 0.1f * static_cast<float>((r + c) % 8);
        // One cell in five has no second land use, so rows hold cells of unequal work.
        if ((r + 3 * c) % 5 == 0) chain.At("landuse2", r, c) = N;
      }
    }
    std::vector<float> values;
    chain.Build();
    // An assertion cannot return from a lambda with a result, so a failed build gives an empty
    // vector; Build has already reported the failure.
    if (!chain.interception) return values;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        // Cells outside the zones keep what Build gave them; the others start with 0, 0.4 or 0.8
        // of solid snow.
        if (chain.At("[zone_grid]", r, c) != N) {
          chain.At("snowstorage_solid", r, c) = static_cast<float>((r + c) % 3) * 0.4f;
        }
      }
    }
    for (int step = 0; step < 4; ++step) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          // The row shifts the hour and the column adds up to 4.2 degrees, so one step has cells
          // on both sides of zero.
          chain.At("temperature", r, c) = Temperature(step * 5 + r, c % 7);
          chain.At("precipitation", r, c) = static_cast<float>((r + c * step) % 5) * 0.5f;
        }
      }
      chain.Step(10 + step, 3, 4, 2031);
    }
    for (const char* name :
         {"real_transpiration0", "real_transpiration1", "real_transpiration2", "real_evaporation",
          "snow_evaporation", "soil_storage", "ponding_storage", "snowstorage_solid",
          "pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
          "potential_evaporation", "interception_storage0", "throughfall0"}) {
      // All grids go into one vector, so a single comparison covers them.
      AppendGrid(values, chain.g.Grid(name), kRows, kColumns);
    }
    return values;
  };
  ExpectSameForEveryThreadSetting(run);
}

}  // namespace
}  // namespace quellix::testing

// Construction of the evapotranspiration module: the values of its section and their checks,
// the choice of its inputs, and the grids and statistics it publishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modules/evapotranspiration_fixture.h"

namespace quellix::testing {
namespace {

// The nodata value of the grids. In the zone grid it marks a cell outside the catchment.
constexpr float N = -9999;

// Method 0 switches the module off, and the text ends after the time step, so reading any further
// value would fail. The later calls must then do nothing, even without soil grids or a correction
// grid.
TEST(EvapotranspirationSetUp, SwitchedOffReadsOnlyTheFrame) {
  EvapotranspirationGrids g(2, 2);
  int code = 0;
  auto module = g.Build("[evapotranspiration]\n0\n1440\n", code);
  ASSERT_EQ(code, 0) << g.out.str();
  EXPECT_EQ(g.out.str(), "initializing module evapotranspiration\n");
  module->FindSoilGrids();  // the soil grids are not looked up
  module->SetRadiationCorrection(nullptr);
  module->FlushStatistics();
  module->StepPotentialET(24, 1, 1, 2001);
  module->FreeMemory();
  // Find returns 0 for a name that is not in the table, so this states that no output grid was
  // registered.
  EXPECT_EQ(g.Find("pot_transpiration0"), 0);
}

// The section's values are read and checked in their order: each case spoils one of them.
TEST(EvapotranspirationSetUp, SectionValuesAndTheirChecks) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. Each starts from a
    // fresh default section and changes only what its case is about.
    void (*change)(EvapotranspirationSection&);
    int layers;
    int code;
    const char* message;  // the end of the console text, or empty
  };
  // Where a case spoils two values, the code shows which check runs first: two layers under HAMON
  // give 44 although the PEC text is unreadable too. A word after the PEC values is read as the
  // first fh value, so the message names fh. The bounds 0.05 and 0.5 of CG[0] are themselves
  // valid, and a CG sum may miss 1 by 0.005 but not by 0.02.
  const std::vector<Case> cases = {
      {"HAMON with two layers, before PEC",
       [](auto& s) {
         s.method = 2;
         s.pec = "x x x";
       },
       2, 44,
       "for unlayered Vegetation. Actual parameters: method: 2, number of layers: 2\n\n"
       "-----------------------------------------------------------------------\n\n"},
      {"HAMON with half-day steps",
       [](auto& s) {
         s.method = 2;
         s.interval = 720;
       },
       1, 44,
       "for daily time steps or larger. The actual time step is less than 1440 min.\n"
       "actual parameters: method: 2, timestep: 720 minutes\n\n"
       "-----------------------------------------------------------------------\n\n"},
      {"eleven PEC", [](auto& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 1, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for \n"
       "HAMON-evaporation in the control file.\n\n"
       "-----------------------------------------------------------------------\n\n"},
      {"a comment after PEC", [](auto& s) { s.pec += " PEC"; }, 1, 45,
       "fh-parameter for \nHAUDE-evaporation in the control file.\n\n"
       "-----------------------------------------------------------------------\n\n"},
      {"CG unreadable", [](auto& s) { s.cg = "0.23 0.77 x"; }, 1, 17,
       "error in control file, CG[0..3] (global radiation coefficients) for "
       "evapotranspirationnot found!\n"},
      {"amplitudes unreadable", [](auto& s) { s.amplitudes = "1 2 3"; }, 1, 17,
       "error in control file, monthly temperature amplitudes for evapotranspirationnot found!\n"},
      {"one day share value", [](auto& s) { s.dayShare = "0.6"; }, 1, 10,
       "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \nbzw. des "
       "die Jahresschwankung dieses Parameters angebenden deltawertes dtj\n"},
      {"day share 1.1", [](auto& s) { s.dayShare = "1.1 0"; }, 1, 10,
       "gelesen: Amplitude_Anteil_Tag: 1.1\n\n"
       "-----------------------------------------------------------------------\n"},
      {"day share 0", [](auto& s) { s.dayShare = "0 0.1"; }, 1, 0, ""},
      {"day share 1", [](auto& s) { s.dayShare = "1 0"; }, 1, 0, ""},
      {"CG[0] 0.04", [](auto& s) { s.cg = "0.04 0.96 0 0"; }, 1, 10,
       "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit 0.04 zu klein (0.05 ... 0.5)\n"},
      {"CG[0] 0.51", [](auto& s) { s.cg = "0.51 0.49 0 0"; }, 1, 10,
       "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit 0.51 zu gross (0.05 ... 0.5)\n"},
      {"CG[0] 0.05", [](auto& s) { s.cg = "0.05 0.95 0 0"; }, 1, 0, ""},
      {"CG[0] 0.5", [](auto& s) { s.cg = "0.5 0.5 0 0"; }, 1, 0, ""},
      {"CG sum 0.995", [](auto& s) { s.cg = "0.2 0.5 0.295 0"; }, 1, 0, ""},
      {"CG sum 0.98", [](auto& s) { s.cg = "0.2 0.5 0.28 0"; }, 1, 10,
       "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
       "ergeben\n derzeitige Summe: 0.2 + 0.5 + 0.28 + 0 = 0.98\n"},
      {"CS without a linear term", [](auto& s) { s.cs = "0.5 0 0 0"; }, 1, 10,
       "zwischen der relativen Strahlung und der Sonnenscheindauer\n"
       "CS[0]=0.5, CS[1]=0, CS[2]=0, CS[3]=0\n\n"},
      {"CS root at -0.5", [](auto& s) { s.cs = "0.5 1 0 0"; }, 1, 10,
       "Besser (z.B.): CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n\n"
       "----------------------------------------------------------------"},
      // The clear-sky radiation, which derives the sunshine from the radiation alone, takes it.
      {"transmission 0.7 +- 0.5 given the radiation alone",
       [](auto& s) { s.transmission = "0.7 0.5"; }, 1, 17,
       "impossible value 1.2 at [evapotranspiration], transmission mean + amplitude: it must lie "
       "between 0 and 1\n"},
      {"transmission 0.7 +- 0.5 under HAMON, which reads no radiation",
       [](auto& s) {
         // The same transmission values fail in the case before. Here they pass because the
         // clear-sky radiation is not needed, so its check is not reached.
         s.method = 2;
         s.transmission = "0.7 0.5";
       },
       1, 0, ""},
      {"method 5", [](auto& s) { s.method = 5; }, 1, 46,
       "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n"
       "-------------------------------------------------------------------\n"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps grids and console text of one construction out of the
    // next.
    EvapotranspirationGrids g(2, 2);
    g.AddPenmanMonteithInputs(c.layers);
    // Steps of a day need a night temperature beside the day's. Without it the valid cases would
    // stop at a missing input instead of returning 0.
    g.Add("temperature_night", 10);
    if (c.layers > 1) {
      // The layer count comes from entry 1 of the multilayer table, and it has to agree with the
      // number of layers for which input grids were added.
      g.multilayer.assign(2, multilayerrecord(1));
      g.multilayer[1].layerCount = c.layers;
    }
    EvapotranspirationSection s;
    c.change(s);
    EXPECT_EQ(g.BuildCode(SectionText(s)), c.code) << c.what << "\n" << g.out.str();
    // Only the end of the text is compared, since other output may precede the message. An empty
    // message matches any text, so the valid cases rest on the return code alone.
    EXPECT_TRUE(g.out.str().ends_with(c.message)) << c.what << "\n" << g.out.str();
  }
}

// The grids register in consecutive entries: the layer grids (three per layer, layers 0 and 1)
// check for a free entry first, the five grids of the cell outputs meet a full table in the
// registration itself. Entries are taken until only `free` are left below the table's end.
TEST(EvapotranspirationSetUp, FullGridTableNamesTheGridThatFindsNoEntry) {
  // Two different texts tell which of the two places noticed the full table.
  const std::string layerFull = "kein freies Grid mehr, gridmaxanzahl hoeher als 1000 setzen!\n";
  const std::string cellFull = "no free grid in memory,(max. 1000)!\n";
  // Two layers of three grids and five cell grids make 11 entries. With 5 free the sixth layer
  // grid finds none, with 6 the first cell grid fails, with 10 the last one, and with 11
  // everything fits.
  const struct {
    int free;
    int code;
    const std::string* message;
  } cases[] = {
      {5, 12, &layerFull}, {6, 12, &cellFull}, {10, 12, &cellFull}, {11, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    EvapotranspirationGrids g(2, 2);
    g.AddPenmanMonteithInputs(1);
    g.Add("temperature_night", 10);
    // The loop starts after the entries of the fixture's own grids, so these stay usable as
    // inputs. Giving an entry a name is enough to make it count as taken.
    for (int index = g.table.FirstFree(); index < GridTable::kFull - c.free; ++index) {
      g.table[index].grid_name = "taken " + std::to_string(index);
    }
    // Guards the setup itself: if the count of free entries were off, the cases below would test a
    // different grid than intended.
    ASSERT_EQ(g.table.FirstFree(), GridTable::kFull - c.free);
    EXPECT_EQ(g.BuildCode(SectionText(EvapotranspirationSection())), c.code) << g.out.str();
    if (c.message != nullptr) {
      EXPECT_TRUE(g.out.str().ends_with(*c.message)) << g.out.str();
      // The other text must be absent as well, which proves that the construction stopped at the
      // expected place and did not report twice.
      const std::string other = c.message == &layerFull ? cellFull : layerFull;
      EXPECT_EQ(g.out.str().find(other), std::string::npos) << g.out.str();
    }
  }
}

TEST(EvapotranspirationSetUp, SunshineThresholdOfTheSection) {
  EvapotranspirationGrids g(1, 1);
  g.AddPenmanMonteithInputs(1);
  g.Add("temperature_night", 10);
  EvapotranspirationSection s;
  // A cubic relation, so the threshold is its turning point: the slope -0.808 + 3.498 x - 0.717
  // x^2 is 0 near 0.2432. This checks that the coefficients reach the solver in the order of the
  // section.
  s.cs = "0.072 -0.808 1.749 -0.239";
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  EXPECT_NEAR(module->SunshineThreshold(), 0.2432, 1e-3);
  module->FreeMemory();
}

TEST(EvapotranspirationSetUp, InputSelection) {
  struct Case {
    const char* what;
    int method;
    int interval;
    // The names must be among the grids added below, because they are looked up in the table and
    // renamed there.
    std::vector<std::string> missing;  // grids taken away from the full set
    int code;
    int mask;
    bool net;
  };
  // Net radiation has no bit in the mask. It is reported by NetRadiationGiven, which is why the
  // first two cases differ in net but not in the mask.
  const int all = kAirPressureInput | kRadiationInput | kSunshineInput | kHumidityInput |
                  kVaporPressureInput | kTemperatureInput;
  // Code 33 stands for a single required grid that is absent, code 46 for a choice of inputs of
  // which none is left, such as humidity or vapour pressure. HAUDE needs the 14 h humidity or
  // vapour pressure and does not fall back on the ordinary grids. It also reports no net radiation
  // although that grid is there.
  const std::vector<Case> cases = {
      {"everything, net over global radiation", 1, 1440, {}, 0, all, true},
      {"global radiation", 1, 1440, {"net_radiation"}, 0, all, false},
      {"sunshine only",
       1,
       1440,
       {"net_radiation", "global_radiation"},
       0,
       all & ~kRadiationInput,
       false},
      {"no radiation",
       1,
       1440,
       {"net_radiation", "global_radiation", "sunshine_duration"},
       46,
       0,
       false},
      {"no humidity", 1, 1440, {"air_humidity", "vapor_pressure"}, 46, 0, false},
      {"no temperature", 1, 1440, {"temperature"}, 33, 0, false},
      {"daily steps need the night temperature", 1, 1440, {"temperature_night"}, 33, 0, false},
      {"half-day steps do not", 1, 720, {"temperature_night"}, 0, all, true},
      {"no wind", 1, 60, {"wind_speed"}, 33, 0, false},
      {"no layer grid", 1, 60, {"RoughnessLength1"}, 33, 0, false},
      {"WENDLING",
       3,
       1440,
       {"air_humidity", "vapor_pressure", "air_pressure", "wind_speed"},
       0,
       kRadiationInput | kSunshineInput | kTemperatureInput,
       true},
      {"WENDLING without albedo", 3, 1440, {"albedo"}, 33, 0, false},
      {"HAMON",
       2,
       1440,
       {"net_radiation", "global_radiation", "sunshine_duration"},
       0,
       kTemperatureInput,
       false},
      {"HAUDE", 4, 1440, {}, 0, kHumidityInput | kVaporPressureInput | kTemperatureInput, false},
      {"HAUDE without 14 h humidity",
       4,
       1440,
       {"air_humidity_14", "vapor_pressure_14"},
       46,
       0,
       false},
      {"HAUDE without 14 h temperature", 4, 1440, {"temperature_14"}, 33, 0, false},
  };
  for (const Case& c : cases) {
    EvapotranspirationGrids g(1, 2);
    g.AddPenmanMonteithInputs(1);
    // These complete the set, so that each case only has to name what it removes. Their value does
    // not matter, since no step is run.
    for (const char* name :
         {"temperature_night", "net_radiation", "sunshine_duration", "vapor_pressure",
          "air_pressure", "temperature_14", "air_humidity_14", "vapor_pressure_14"}) {
      g.Add(name, 0.5f);
    }
    // Renaming hides the grid from the lookup by name while its entry and memory stay in the
    // table. An unknown name would give index 0 and rename that entry instead.
    for (const std::string& name : c.missing) g.table[g.Find(name)].grid_name = "taken away";
    EvapotranspirationSection s;
    s.method = c.method;
    s.interval = c.interval;
    int code = 0;
    auto module = g.Build(SectionText(s), code);
    EXPECT_EQ(code, c.code) << c.what << "\n" << g.out.str();
    // A failed construction returns no module, so there is neither a mask to compare nor memory to
    // free.
    if (!module) continue;
    EXPECT_EQ(module->InputMask(), c.mask) << c.what;
    EXPECT_EQ(module->NetRadiationGiven(), c.net) << c.what;
    module->FreeMemory();
  }
}

TEST(EvapotranspirationSetUp, OutputGridsAndStatistics) {
  EvapotranspirationGrids g(2, 2);
  g.AddPenmanMonteithInputs(2);
  // The values fill the grid row by row, so the nodata cell is row 1, column 2, which the loop
  // over the entries looks at.
  g.Add("[zone_grid]", {1, N, 1, 1});
  g.multilayer.assign(2, multilayerrecord(1));
  g.multilayer[1].layerCount = 2;
  EvapotranspirationSection s;
  s.interval = 60;
  // The folder has a point in its name and the second file has no extension, so the layer names
  // show that the suffix goes by the file part alone.
  s.etpFile = "out.d/etp.grd";
  s.etrFile = "out.d/etr";
  s.statisticsCode = "1001";
  // Taken before the construction, because the outputs are expected in consecutive entries from
  // here and the release at the end must bring the table back to this index.
  const int first = g.table.FirstFree();
  // The file names are relative, so they resolve inside the fixture's folder for as long as this
  // object lives. It has to outlast the reading of the statistics files.
  WorkingDirectory here(g.folder.path());
  // The statistics files go to this folder, so it must exist before the module is built.
  std::filesystem::create_directories(g.folder.path() / "out");
  int code = 0;
  auto module = g.Build(SectionText(s), code);
  ASSERT_EQ(code, 0) << g.out.str();
  struct Entry {
    const char* grid;
    const char* file;
  };
  // The order is part of the check: for each layer from 0 on the transpiration pair and the
  // interception, then the five cell grids. Layer 0 keeps the file name of the section and the
  // others get the suffix.
  const std::vector<Entry> entries = {
      {"pot_transpiration0", "out.d/etp.grd"},
      {"real_transpiration0", "out.d/etr"},
      {"potential_InterceptionEvap0", "out/eip.grd"},
      {"pot_transpiration1", "out.d/etp_Layer_1.grd"},
      {"real_transpiration1", "out.d/etr_Layer_1"},
      {"potential_InterceptionEvap1", "out/eip_Layer_1.grd"},
      {"pot_transpiration2", "out.d/etp_Layer_2.grd"},
      {"real_transpiration2", "out.d/etr_Layer_2"},
      {"potential_InterceptionEvap2", "out/eip_Layer_2.grd"},
      {"potential_evaporation", "out/evap.grd"},
      {"real_evaporation", "out/evar.grd"},
      {"snow_evaporation", "out/evrs.grd"},
      {"AspectCorrectedGlobalRadiation", "correctedradiation"},
      {"SSDTemp", "SSDTemp"},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const memorygrid& entry = g.table[first + static_cast<int>(i)];
    EXPECT_EQ(entry.grid_name, entries[i].grid);
    EXPECT_EQ(entry.file_name, entries[i].file) << entries[i].grid;
    float** grid = entry.grid_data;
    // SSDTemp, the last entry, starts as nodata inside the catchment too, while the other grids
    // start at 0 there. Outside it all of them hold nodata.
    const bool ssd = i + 1 == entries.size();
    EXPECT_EQ(grid[1][1], ssd ? N : 0) << entries[i].grid;
    EXPECT_EQ(grid[1][2], N) << entries[i].grid;
  }
  struct Header {
    const char* file;
    const char* title;
  };
  // The layer suffix goes into the statistics names as well. Layer 0 of the real
  // evapotranspiration has a title of its own, because its file holds a total over several grids
  // and not the grid alone.
  const std::vector<Header> headers = {
      {"out/etp.sta", "pot_transpiration0(Penman/Monteith)__submodel:evapotranspiration"},
      {"out/etp_Layer_2.sta", "pot_transpiration2(Penman/Monteith)__submodel:evapotranspiration"},
      {"out/etr.sta",
       "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS__submodel:"
       "evapotranspiration"},
      {"out/etr_Layer_1.sta", "real_transpiration1_submodel:evapotranspiration"},
      {"out/eip_Layer_1.sta", "potential_InterceptionEvap1_submodel:evapotranspiration"},
      {"out/evap.sta", "potential_evaporation_submodel:\n"},
      {"out/rgex.sta", "nach_Exposition_korrigierte_Globalstrahlung__submodel:evapotranspiration"},
  };
  for (const Header& h : headers) {
    // The title is searched for anywhere in the file, so the rest of the header may change without
    // breaking this test.
    EXPECT_NE(ReadFile(h.file).find(h.title), std::string::npos) << h.file << "\n"
                                                                 << ReadFile(h.file);
  }
  module->FreeMemory();
  EXPECT_EQ(g.Find("pot_transpiration0"), 0);
  EXPECT_EQ(g.Find("SSDTemp"), 0);
  // The first free index is back where it was, so the release gave up all entries from the first
  // output on and a later module can use them again.
  EXPECT_EQ(g.table.FirstFree(), first);
}

}  // namespace
}  // namespace quellix::testing

// Code mapping, land-use layer grids and vegetation parameter grids on small grids.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_lookups.h"
#include "framework/output_walk.h"
#include "framework/parallel.h"
#include "tests/control_grid_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Rows;
// Marks cells without a value, both outside the catchment and where a land use has no entry for a
// layer. A float holds it exactly, so grids can be compared with ==.
constexpr float N = -9999.0f;

// Builds a table whose slot 0 is made from the number of codes and whose entries start at 1. The
// list {2, 1, 3} thus puts code 2 at position 1, and an empty list still yields the one leading
// record.
std::vector<soilrecord> SoilCodes(std::initializer_list<int> codes) {
  std::vector<soilrecord> table;
  table.emplace_back(static_cast<int>(codes.size()));
  for (int code : codes) table.emplace_back(code);
  return table;
}

// Same layout as the soil table: {4, 9} puts code 4 at position 1 and code 9 at position 2, and
// these positions are what the mapping writes into the grid.
std::vector<landuserecord> LanduseCodes(std::initializer_list<int> codes) {
  std::vector<landuserecord> table;
  table.emplace_back(static_cast<int>(codes.size()));
  for (int code : codes) table.emplace_back(code);
  return table;
}

// Copies a grid addressed from 1 in both directions into rows addressed from 0, so that it can be
// compared with a literal. The pointer must not be null, and rows and cols must not exceed the
// grid's size.
Rows Values(float** grid, int rows, int cols) {
  Rows values(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols)));
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= cols; ++col) values[row - 1][col - 1] = grid[row][col];
  }
  return values;
}

// Lists the names in table order from entry 1 and stops at the first entry without a name, so an
// unnamed gap would hide whatever follows it. Comparing the list checks both which grids were made
// and in what order.
std::vector<std::string> EntryNames(const GridTable& table) {
  std::vector<std::string> names;
  for (int index = 1; index < GridTable::kFull && table[index].grid_name; ++index) {
    names.push_back(*table[index].grid_name);
  }
  return names;
}

// Gives each test a fresh table, a captured console and a directory of its own to write in. The
// order of the members matters: the directory has to exist before cwd enters it, and object,
// declared last, is destroyed before the table and stream it works on.
class TableGridsTest : public ::testing::Test {
 protected:
  TableGridsTest() : cwd(dir.path()) {
    // Starts at a value other than 0, so that the check below proves the constructor set it.
    int code = -1;
    object = std::make_unique<testing::TableGridObject>(code, out, table);
    EXPECT_EQ(code, 0);
    // Drops whatever construction printed, so tests can compare the whole stream with the output
    // of their own calls.
    out.str("");
  }
  // Runs while the table and the working directory still exist. A test may already have called
  // FreeMemory itself, as the phenology test does, so a second call has to be harmless.
  ~TableGridsTest() override { object->FreeMemory(); }

  // Turns an int thrown by the call into a return value, with 0 for no exception. Exceptions of
  // other types pass through and fail the test.
  int Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  testing::TempDir dir;
  testing::WorkingDirectory cwd;
  GridTable table;
  std::ostringstream out;
  std::unique_ptr<testing::TableGridObject> object;
};

// Two zones on 3 by 3 cells, with cell (3, 3) outside the catchment. Many expectations below
// differ in just that cell.
const Rows kZones = {{1, 1, 2}, {1, 2, 2}, {2, 2, N}};

// The codes 1 and 2 trade places, which shows that each cell is replaced once from its original
// code. Replacing 2 by 1 and then 1 by 2 over the whole grid would leave 2 in all of those cells.
TEST_F(TableGridsTest, SoilCodesAreSwappedToTablePositions) {
  object->SetZones(kZones, 100, N);
  object->SetTables(LanduseCodes({}), SoilCodes({2, 1, 3}), std::nullopt);
  // The nodata cell outside the catchment holds a code and is replaced as well.
  const int soil = object->AddGrid("soil.grd", "soil_types", {{1, 2, 3}, {2, 2, 1}, {3, 1, 2}});
  object->MapSoilCodes(soil);
  EXPECT_EQ(Values(table[soil].grid_data, 3, 3), (Rows{{2, 1, 3}, {1, 1, 2}, {3, 2, 1}}));
  // Code 3 already stands at position 3, so it gets no line of its own.
  EXPECT_EQ(out.str(),
            "1.: checking soil type codes\n2.:replacing soil type codes soil.grd\n"
            "2 replaced by 1 ...\n1 replaced by 2 ...\n");

  // Codes equal to their positions: the two lines and nothing changed.
  out.str("");
  // The grid now holds positions, and this table maps each of them to itself, so a second mapping
  // must leave the values alone.
  object->SetTables(LanduseCodes({}), SoilCodes({1, 2, 3}), std::nullopt);
  object->MapSoilCodes(soil);
  EXPECT_EQ(Values(table[soil].grid_data, 3, 3), (Rows{{2, 1, 3}, {1, 1, 2}, {3, 2, 1}}));
  EXPECT_EQ(out.str(), "1.: checking soil type codes\n2.:replacing soil type codes soil.grd\n");

  out.str("");
  // Index 0 is what FindGrid returns for a name it does not find, and mapping it must do nothing,
  // not even print.
  object->MapSoilCodes(0);
  EXPECT_EQ(out.str(), "");
}

// A table of {3, 2} would turn each 3 into a 1, so an unchanged grid proves that the check is
// finished before the first replacement. The value 3.7 must not pass as code 3 by being cut to an
// integer.
TEST_F(TableGridsTest, CodesMissingFromTheTableStopBeforeAnyReplacement) {
  object->SetZones(kZones, 100, N);
  const std::string rule(71, '-');
  struct Case {
    bool soil;
    float value;  // in cell (2, 2); the outside cell holds 9
    int code;
    const char* message;
  };
  const Case cases[] = {
      {true, 5, 32,
       "soil type 5 in grid grid.grd (soil_types)\nis not present in the control file "},
      {true, 3.7f, 32,
       "soil type 3.7 in grid grid.grd (soil_types)\nis not present in the control file "},
      {false, 8, 31,
       "land use 8 in grid grid.grd (landuse)\nis not present in the land use table in the "
       "control file "},
  };
  // Each case builds its own object and table, since a mapping stopped by an exception should not
  // affect the next case.
  for (const Case& c : cases) {
    testing::TempDir scratch;
    GridTable own;
    std::ostringstream console;
    int code = 0;
    testing::TableGridObject grids(code, console, own);
    grids.SetZones(kZones, 100, N);
    grids.SetTables(LanduseCodes({3, 2}), SoilCodes({3, 2}), std::nullopt);
    const Rows values = {{2, 3, 2}, {3, c.value, 3}, {2, 2, 9}};
    const int index = grids.AddGrid("grid.grd", c.soil ? "soil_types" : "landuse", values);
    // Clears what setting up the grids printed, because the comparison below covers the complete
    // output.
    console.str("");
    const int thrown = Thrown([&] {
      if (c.soil) {
        grids.MapSoilCodes(index);
      } else {
        grids.MapLanduseCodes(index);
      }
    });
    EXPECT_EQ(thrown, c.code) << c.message;
    EXPECT_EQ(Values(own[index].grid_data, 3, 3), values);
    const std::string check =
        c.soil ? "1.: checking soil type codes\n" : "1.: checking codes in land use grid\n";
    // The line starting with "2.:" is absent, as it belongs to the replacement that was not
    // reached.
    EXPECT_EQ(console.str(), check + "\n\n" + rule + "\n" + c.message + "\n" + rule + "\n\n");
    // These objects lie outside the fixture, whose destructor releases only its own.
    grids.FreeMemory();
  }
}

// With one layer no new grid is made: the entry keeps its index, file name and data, and only its
// grid name changes from landuse to landuse1. Code that looks up landuse after this step gets
// index 0.
TEST_F(TableGridsTest, WithoutMultilayerTableTheLanduseGridBecomesLayerOne) {
  object->SetZones(kZones, 100, N);
  object->SetTables(LanduseCodes({4, 9}), SoilCodes({}), std::nullopt);
  const int landuse = object->AddGrid("lu.grd", "landuse", {{9, 9, 4}, {4, 4, 9}, {9, 4, N}});
  object->MapLanduseCodes(object->FindGrid("landuse"));
  object->SetUpLanduseLayers();
  EXPECT_EQ(object->LayerCount(), 1);
  EXPECT_EQ(object->FindGrid("landuse"), 0);
  EXPECT_EQ(object->FindGrid("landuse1"), landuse);
  EXPECT_EQ(table[landuse].file_name, "lu.grd");
  // The list has one slot more than there are layers. Slot 0 is the land use grid and slot 1 the
  // first layer; here both point to the same data, so it must be released once.
  ASSERT_EQ(object->LanduseLayers().size(), 2u);
  EXPECT_EQ(object->LanduseLayers()[0], table[landuse].grid_data);
  EXPECT_EQ(object->LanduseLayers()[1], table[landuse].grid_data);
  EXPECT_EQ(Values(table[landuse].grid_data, 3, 3), (Rows{{2, 2, 1}, {1, 1, 2}, {2, 1, N}}));
}

// The missing grid goes unnoticed in the mapping, which accepts index 0, and is reported when the
// layers are set up.
TEST_F(TableGridsTest, MissingLanduseGridGives33) {
  object->SetZones(kZones, 100, N);
  object->SetTables(LanduseCodes({1}), SoilCodes({}), std::nullopt);
  object->MapLanduseCodes(object->FindGrid("landuse"));
  EXPECT_EQ(Thrown([&] { object->SetUpLanduseLayers(); }), 33);
  EXPECT_NE(out.str().find("landuse not found in memory"), std::string::npos) << out.str();
}

// Follows two levels of codes. A grid value of 3 becomes multilayer entry 2, whose layer codes 20
// and 10 become land use positions 2 and 1. Cell (1, 2) therefore holds 2 in landuse, 2 in
// landuse1 and 1 in landuse2.
TEST_F(TableGridsTest, MultilayerCodesGiveLayerGridsOfLanduseIndices) {
  object->SetZones(kZones, 100, N);
  object->SetTables(LanduseCodes({10, 20}), SoilCodes({}),
                    testing::MultilayerFrom("[multilayer_landuse]\n2\n"
                                            "7 grass { Landuse_Layers = 10, -9999; }\n"
                                            "3 forest_grass { Landuse_Layers = 20, 10; }\n"));
  const int landuse = object->AddGrid("lu.grd", "landuse", {{7, 3, 3}, {7, 7, 3}, {3, 7, 7}});
  object->MapLanduseCodes(landuse);
  // The layer codes are replaced land use by land use: code 10 in both multilayer entries first,
  // then code 20. This is why layer #2 of entry 2 is reported before its layer #1.
  EXPECT_EQ(out.str(),
            "1.: checking codes in land use grid\n2.:replacing codes in land use grid lu.grd\n"
            "7 replaced by 1 ...\n3 replaced by 2 ...\n"
            "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 10 to 1\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #2 from 10 to 1\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 20 to 2\n");
  // Slot 0 holds the number of layers, and the codes follow from slot 1. The -9999 stands for no
  // layer and is left as it is.
  EXPECT_EQ(object->Multilayer()[1].layerCodes, (std::vector<int>{2, 1, -9999}));
  EXPECT_EQ(object->Multilayer()[2].layerCodes, (std::vector<int>{2, 2, 1}));
  // The codes from the control file are kept beside the replaced ones.
  EXPECT_EQ(object->Multilayer()[2].layerCodesAsRead, (std::vector<int>{2, 20, 10}));

  object->SetUpLanduseLayers();
  EXPECT_EQ(object->LayerCount(), 2);
  // The zone grid is in the table but not in this count, which covers landuse and the two layer
  // grids.
  EXPECT_EQ(object->OwnedGridCount(), 3);
  EXPECT_EQ(EntryNames(table),
            (std::vector<std::string>{"[zone_grid]", "landuse", "landuse1", "landuse2"}));
  // A grid made in memory has no file to be named after, so it carries its grid name as file name.
  EXPECT_EQ(table[3].file_name, "landuse1");
  // The landuse grid keeps a mapped code in the outside cell (3, 3), while both layer grids hold
  // nodata there. In landuse2 the cells of entry 1 are nodata as well, because that entry has no
  // second layer.
  EXPECT_EQ(Values(object->Grid("landuse"), 3, 3), (Rows{{1, 2, 2}, {1, 1, 2}, {2, 1, 1}}));
  EXPECT_EQ(Values(object->Grid("landuse1"), 3, 3), (Rows{{1, 2, 2}, {1, 1, 2}, {2, 1, N}}));
  EXPECT_EQ(Values(object->Grid("landuse2"), 3, 3), (Rows{{N, 1, 1}, {N, N, 1}, {1, N, N}}));
  EXPECT_EQ(object->LanduseLayers()[2], object->Grid("landuse2"));
}

// Three ways for the tables to disagree, all ending in code 311: a layer code missing from the
// land use table, a first layer without a land use, and a grid code missing from the multilayer
// table.
TEST_F(TableGridsTest, MultilayerLayerCodeChecks) {
  const std::string rule(71, '-');
  struct Case {
    const char* entries;
    const char* message;
  };
  const Case cases[] = {
      {"2\n7 a { Landuse_Layers = 10, 30; }\n3 b { Landuse_Layers = 20, 10; }\n",
       "Error: not all layer codes from landuse 7 from MultiLayer_Landuse-Table\nare present in "
       "the landuse-table in the control file: Here, code 30 is missing."},
      {"2\n7 a { Landuse_Layers = 10, 20; }\n3 b { Landuse_Layers = -9999, 10; }\n",
       "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not "
       "9999 or larger):\nHere, line 2 contains -9999 as first layer code."},
  };
  for (const Case& c : cases) {
    GridTable own;
    std::ostringstream console;
    int code = 0;
    testing::TableGridObject grids(code, console, own);
    grids.SetZones(kZones, 100, N);
    grids.SetTables(LanduseCodes({10, 20}), SoilCodes({}),
                    testing::MultilayerFrom(std::string("[multilayer_landuse]\n") + c.entries));
    const int landuse = grids.AddGrid("lu.grd", "landuse", {{7, 3, 3}, {7, 7, 3}, {3, 7, 7}});
    console.str("");
    EXPECT_EQ(Thrown([&] { grids.MapLanduseCodes(landuse); }), 311);
    // Just the end of the output is compared, because lines of the checks that did succeed may
    // come before the message.
    EXPECT_TRUE(console.str().ends_with("\n\n" + rule + "\n" + c.message + "\n" + rule + "\n\n"))
        << console.str();
    grids.FreeMemory();
  }
  // A multilayer code the grid holds but the table lacks.
  object->SetZones(kZones, 100, N);
  // Code 8 in the middle cell has no multilayer entry; the layer code 10 itself is valid, so the
  // grid value is the one thing to complain about.
  object->SetTables(LanduseCodes({10}), SoilCodes({}),
                    testing::MultilayerFrom(
                        "[multilayer_landuse]\n1\n7 a { Landuse_Layers = 10; }\n"));
  const int landuse = object->AddGrid("lu.grd", "landuse", {{7, 7, 7}, {7, 8, 7}, {7, 7, 7}});
  EXPECT_EQ(Thrown([&] { object->MapLanduseCodes(landuse); }), 311);
  EXPECT_NE(out.str().find("land use 8 in grid lu.grd (landuse)\nis not present in the "
                           "multilayer-landuse-table in the control file "),
            std::string::npos);
}

// The meadow's leaf area of -0.5, roughness below 0 and cover of 1.4 at its fix points: the
// vegetation grids hold them at 0, 0.01 and 1.
const char* const kTwoLanduses = R"([landuse_table]
2
10 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2; JulDays = 100 200;
  Albedo = 0.2 0.2; rsc = 50 50; LAI = -0.5 -0.5; Z0 = -0.2 0.001; VCF = 1.4 1.4;
  RootDepth = 0.5 0.5; AltDep = 0 0; }
20 forest method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2; JulDays = 100 200;
  Albedo = 0.1 0.1; rsc = 80 80; LAI = 4 4; Z0 = 1.5 1.5; VCF = 0.8 0.8; RootDepth = 1.2 1.2;
  AltDep = 0 0; rs_interception = 30 30; rs_evaporation = 150 150; }
)";

// Fills the grids of both layers for a start on the first fix point, so each value can be read
// straight from the land use text without interpolation. The calls build on each other: codes are
// mapped, then layers are set up, and the vegetation grids need both.
TEST_F(TableGridsTest, VegetationGridsOfTwoLayers) {
  object->SetZones(kZones, 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", Rows(3, std::vector<float>(3, 400)));
  object->SetTables(testing::LanduseFrom(kTwoLanduses), SoilCodes({}),
                    testing::MultilayerFrom("[multilayer_landuse]\n2\n"
                                            "7 grass { Landuse_Layers = 10, -9999; }\n"
                                            "3 forest_grass { Landuse_Layers = 20, 10; }\n"));
  object->AddGrid("lu.grd", "landuse", {{7, 3, 3}, {7, 7, 3}, {3, 7, 7}});
  object->AddGrid("albedo.grd", "albedo",
                  {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.55f}});
  // A given period start keeps its positive values.
  object->AddGrid("start.grd", "VegetationStart1", {{42, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  object->SetStart(10, 4, 2001);  // day 100
  object->MapLanduseCodes(object->FindGrid("landuse"));
  object->SetUpLanduseLayers();
  // Mapping and layer set-up have printed by now; what remains to be compared comes from
  // CreateVegetationGrids alone.
  out.str("");
  object->CreateVegetationGrids(object->LayerCount());
  EXPECT_EQ(out.str(), "1\n");
  EXPECT_FALSE(object->DynamicPhenology());
  // Both land uses list two days in JulDays.
  EXPECT_EQ(object->CellListLength(), 2);

  const std::vector<std::string> perLayer = {
      "root_depth", "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
      "SurfaceIntercepResistance", "RoughnessLength"};
  // Expected order of creation. VegetationStart1 stands among the grids given beforehand and is
  // not made again, so layer 2 alone adds a start grid in the loop below.
  std::vector<std::string> names = {"[zone_grid]", "[elevation_model]", "landuse", "albedo",
                                    "VegetationStart1", "landuse1", "landuse2",
                                    "SurfaceEvaporationResistance"};
  for (const char* layer : {"1", "2"}) {
    for (const auto& prefix : perLayer) names.push_back(prefix + layer);
    if (std::string(layer) == "2") names.push_back("VegetationStart2");
    names.push_back(std::string("VegetationStop") + layer);
    names.push_back(std::string("VegetationDuration") + layer);
  }
  EXPECT_EQ(EntryNames(table), names);
  // The zone grid and the elevation model are the two entries left out of the count.
  EXPECT_EQ(object->OwnedGridCount(), static_cast<int>(names.size()) - 2);
  // Index 8 is root_depth1, the first grid made per layer. The names count from 0 and the table
  // from 1, hence the + 1.
  for (std::size_t index = 8; index < names.size(); ++index) {
    EXPECT_EQ(table[static_cast<int>(index) + 1].file_name, names[index]);
    EXPECT_EQ(table[static_cast<int>(index) + 1].write_timing, 0);
  }

  // The meadow gives no rs_interception or rs_evaporation, so its cells take 20 and 200, while the
  // forest has its own 30 and 150. The evaporation resistance and albedo exist once, not per
  // layer, and follow the land use of layer 1: forest_grass cells show the forest's values. Albedo
  // keeps its given 0.55 outside the catchment, where the grids made here hold nodata.
  struct Expected {
    const char* grid;
    Rows values;
  };
  // Cells of type grass (meadow, no second layer) and forest_grass; (3, 3) lies outside.
  const Expected expected[] = {
      {"root_depth1", {{0.5f, 1.2f, 1.2f}, {0.5f, 0.5f, 1.2f}, {1.2f, 0.5f, N}}},
      {"root_depth2", {{N, 0.5f, 0.5f}, {N, N, 0.5f}, {0.5f, N, N}}},
      {"leaf_area_index1", {{0, 4, 4}, {0, 0, 4}, {4, 0, N}}},
      {"vegetation_coverage_degree1", {{1, 0.8f, 0.8f}, {1, 1, 0.8f}, {0.8f, 1, N}}},
      {"vegetation_coverage_degree2", {{N, 1, 1}, {N, N, 1}, {1, N, N}}},
      {"SurfaceCanopyResistance1", {{50, 80, 80}, {50, 50, 80}, {80, 50, N}}},
      {"SurfaceIntercepResistance1", {{20, 30, 30}, {20, 20, 30}, {30, 20, N}}},
      {"SurfaceIntercepResistance2", {{N, 20, 20}, {N, N, 20}, {20, N, N}}},
      {"RoughnessLength1", {{0.01f, 1.5f, 1.5f}, {0.01f, 0.01f, 1.5f}, {1.5f, 0.01f, N}}},
      {"SurfaceEvaporationResistance", {{200, 150, 150}, {200, 200, 150}, {150, 200, N}}},
      {"albedo", {{0.2f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.1f}, {0.1f, 0.2f, 0.55f}}},
      {"VegetationStart1", {{42, 100, 100}, {100, 100, 100}, {100, 100, N}}},
      {"VegetationStart2", {{N, 100, 100}, {N, N, 100}, {100, N, N}}},
      {"VegetationStop1", {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, N}}},
      {"VegetationDuration2", {{N, 0, 0}, {N, N, 0}, {0, N, N}}},
  };
  for (const Expected& e : expected) {
    // Stops the test before Values would read through a null pointer.
    ASSERT_NE(object->Grid(e.grid), nullptr) << e.grid;
    EXPECT_EQ(Values(object->Grid(e.grid), 3, 3), e.values) << e.grid;
  }

  // The start values are in the working directory under the grid names.
  for (const char* layer : {"1", "2"}) {
    for (const auto& prefix : perLayer) {
      EXPECT_TRUE(std::filesystem::exists(prefix + layer)) << prefix << layer;
    }
    EXPECT_FALSE(std::filesystem::exists(std::string("VegetationStop") + layer));
  }
  EXPECT_TRUE(std::filesystem::exists("SurfaceEvaporationResistance"));
  // Reading a file back shows that the written values, nodata cells included, survive the round
  // trip.
  Matrix<float> written;
  object->ReadGridFile("root_depth2", written, 0, true, false);
  EXPECT_EQ(Values(written.rows(), 3, 3), Values(object->Grid("root_depth2"), 3, 3));
}

const char* const kPhenologyLanduses = R"([landuse_table]
2
30 beech method DynamicPhenology_3 { RootDist = 1; TReduWet = 0.8; HReduDry = 4;
  JulDays = 1 100 200 366; ForcingThreshold = -1 50 -1 -1; DP1_t1_dorm = 40; DP1_T_Bf = 4;
  JDReset_TStart = 240; maxStartJDforDP1 = 150; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4;
  LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 1 1 1 1; RootDepth = 1 2 3 4; AltDep = 0 0.015625 0 0; }
40 spruce method DynamicPhenology_1 { RootDist = 1; TReduWet = 0.8; HReduDry = 4;
  JulDays = 50 -1 30 320; F* = 180.5; DP1_t1_dorm = 45; DP1_T_Bf = 5.5; JDReset_TStart = 250;
  maxStartJDforDP1 = 120; Albedo = 0.1 0.1 0.1 0.1; rsc = 7 7 7 7; LAI = 5 5 5 5;
  Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }
)";

// One column of beech and one of spruce, with the outside cell in the spruce column. Just cell (1,
// 1) lies above 400 m, so it alone shows the altitude shift.
TEST_F(TableGridsTest, DynamicPhenologyGridsAndSampleDays) {
  object->SetZones({{1, 1}, {1, N}}, 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", {{600, 400}, {400, 400}});
  object->SetTables(testing::LanduseFrom(kPhenologyLanduses), SoilCodes({}), std::nullopt);
  object->AddGrid("lu.grd", "landuse", {{30, 40}, {30, 40}});
  object->AddGrid("albedo.grd", "albedo", {{0.5f, 0.5f}, {0.5f, 0.5f}});
  object->SetStart(30, 5, 2001);  // day 150
  object->MapLanduseCodes(object->FindGrid("landuse"));
  object->SetUpLanduseLayers();
  object->CreateVegetationGrids(1);
  EXPECT_TRUE(object->DynamicPhenology());
  EXPECT_EQ(object->CellListLength(), 4);
  // The land use entry stays in third place under its new name. Grids shared by all layers come
  // before those of layer 1, and the five phenology grids of the layer close the list.
  EXPECT_EQ(EntryNames(table),
            (std::vector<std::string>{
                "[zone_grid]", "[elevation_model]", "landuse1", "albedo",
                "SurfaceEvaporationResistance", "TemperatureAVG", "StartDayOfLeaveFall",
                "TemperatureMOVAVG7", "root_depth1", "vegetation_coverage_degree1",
                "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1",
                "SumOfForcingUnits1", "Pheno_start1", "SumOfChillingUnits1",
                "FStar_ForcingThreshold1", "MultipleStartTimes1"}));

  const memorygrid& movingAverage = table[object->FindGrid("TemperatureMOVAVG7")];
  // Slots run from 0 to top_layer, so there are nine per cell. In the outside cell slot 7 holds
  // nodata but the top slot is 0, as in the lists of sample days below.
  EXPECT_EQ(movingAverage.top_layer, 8);
  ASSERT_NE(movingAverage.layer_stack, nullptr);
  EXPECT_EQ(movingAverage.grid_data[2][2], N);
  EXPECT_EQ(movingAverage.layer_stack[2][2][7], N);
  EXPECT_EQ(movingAverage.layer_stack[2][2][8], 0.0f);
  EXPECT_EQ(movingAverage.layer_stack[1][1][0], 0.0f);

  const memorygrid& startTimes = table[object->FindGrid("MultipleStartTimes1")];
  EXPECT_EQ(startTimes.write_timing, 3);
  EXPECT_EQ(startTimes.top_layer, 5);
  float*** days = startTimes.layer_stack;
  ASSERT_NE(days, nullptr);
  // Copies the six slots of a cell, 0 to top_layer. Slot 0 holds the forcing threshold, slots 1 to
  // 4 the days, and slot 5 stays 0.
  auto list = [&](int row, int col) {
    return std::vector<float>(days[row][col], days[row][col] + 6);
  };
  // Beech at 600 m: fix point 2 is shifted by 3 days and already passed, so its threshold is
  // the forcing value its interval counts from.
  EXPECT_EQ(list(1, 1), (std::vector<float>{50, 1, 103, 200, 366, 0}));
  EXPECT_EQ(list(2, 1), (std::vector<float>{50, 1, 100, 200, 366, 0}));
  // Spruce gives no ForcingThreshold, so slot 0 is 0, and its days are stored as written, the -1
  // included.
  EXPECT_EQ(list(1, 2), (std::vector<float>{0, 50, -1, 30, 320, 0}));
  EXPECT_EQ(list(2, 2), (std::vector<float>{0, N, N, N, N, 0}));
  EXPECT_TRUE(std::filesystem::exists("MultipleStartTimes1_Start"));
  // The file has 48 bytes ahead of the values, then 4 bytes for each of 4 cells times 6 slots: 48
  // + 96 = 144.
  EXPECT_EQ(std::filesystem::file_size("MultipleStartTimes1_Start"), 48u + 4u * 4u * 6u);

  const landuserecord& beech = object->Landuse()[1];
  const landuserecord& spruce = object->Landuse()[2];
  // The start lies after maxStartJDforDP1: TStart = 120 - 30; a new chilling grid (0) clears
  // the switch of the land use that occurs in the catchment.
  EXPECT_EQ(spruce.TStart, 90);
  EXPECT_FALSE(spruce.forcingSwitch);
  EXPECT_EQ(spruce.cellListLength, 4);
  // The land use records point into the table's own grids and hold no copies, so these pointers
  // must not be used after FreeMemory.
  EXPECT_EQ(beech.cellSampleDays[1], days);
  EXPECT_EQ(spruce.cellStartDay[1], object->Grid("Pheno_start1"));
  EXPECT_EQ(spruce.cellForcingSum[1], object->Grid("SumOfForcingUnits1"));
  EXPECT_EQ(spruce.cellForcingThreshold[1], object->Grid("FStar_ForcingThreshold1"));
  EXPECT_EQ(Values(object->Grid("Pheno_start1"), 2, 2), (Rows{{0, 0}, {0, N}}));
  // Beech follows its own sample days: day 150 lies between 103 and 200 of the cell's list.
  EXPECT_FLOAT_EQ(object->Grid("leaf_area_index1")[1][1], 2 + (150.0f - 103) / (200 - 103));

  // The release writes the stack once more in place, under the name the start-up walk finds.
  OutputNameWalk walk(table, 0.0f);
  // The walk collects the names of the files due at the end of the run; the file itself is looked
  // for after the release.
  object->EndOfRunOutputs(walk);
  EXPECT_EQ(walk.Names(), std::vector<std::string>{"MultipleStartTimes1_End"});
  object->FreeMemory();
  EXPECT_TRUE(std::filesystem::exists("MultipleStartTimes1_End"));
}

// The start date's vegetation of a land use whose first fix point moves by half a day per metre:
// on a team of any size the rows give the values of one thread, and where cells of two rows lie
// too high, the message and the code are those of the first of them, as on one thread.
TEST(StartDateVegetation, RowsOnATeamAsOnOneThread) {
  const char* const steepMeadow = R"([landuse_table]
1
10 meadow method VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;
  JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 70; LAI = 1 3; Z0 = 0.1 0.2; VCF = 1 1;
  RootDepth = 0.5 1.0; AltDep = 0.5 0; }
)";
  testing::TempDir dir;
  testing::WorkingDirectory cwd(dir.path());
  const Rows zones(7, std::vector<float>(4, 1));
  // day 40 + the shift of fix point 1 by the altitude: 300 m above 400 m make it day 250
  Rows elevation(7, std::vector<float>(4, 0));
  for (std::size_t row = 0; row < 7; ++row) {
    // Altitudes run from 300 to 543 m. Each row is 40 m higher than the one before, which moves
    // the first fix point by 20 days, so rows that were mixed up would not go by unnoticed through
    // equal input.
    for (std::size_t col = 0; col < 4; ++col) elevation[row][col] = 300.0f + 40.0f * row + col;
  }
  // Does one complete run with its own table and object, so that runs under different thread
  // settings share no grids. It returns the values of six grids in a row or, on failure, the
  // thrown code as the single element.
  auto fill = [&](const Rows& dem, std::ostringstream& out) {
    GridTable table;
    int code = -1;
    testing::TableGridObject object(code, out, table);
    object.SetZones(zones, 100, N);
    object.AddGrid("dem.grd", "[elevation_model]", dem);
    object.SetTables(testing::LanduseFrom(steepMeadow), SoilCodes({}), std::nullopt);
    object.AddGrid("lu.grd", "landuse", Rows(7, std::vector<float>(4, 10)));
    object.AddGrid("albedo.grd", "albedo", Rows(7, std::vector<float>(4, 0.5f)));
    object.SetStart(9, 2, 2001);  // day 40
    object.MapLanduseCodes(object.FindGrid("landuse"));
    object.SetUpLanduseLayers();
    // Leaves just the output of the vegetation step, which the failing runs compare in full.
    out.str("");
    std::vector<float> values;
    try {
      object.CreateVegetationGrids(1);
      for (const char* name : {"root_depth1", "leaf_area_index1", "RoughnessLength1",
                               "SurfaceCanopyResistance1", "VegetationStart1", "albedo"}) {
        testing::AppendGrid(values, object.Grid(name), 7, 4);
      }
    } catch (int thrown) {
      // The exception comes before any grid has been appended, so the code is alone in the vector.
      values.push_back(static_cast<float>(thrown));
    }
    // Reached after success and after a caught code alike.
    object.FreeMemory();
    return values;
  };
  const long cells = parallelCells;
  // The setting is global and outlives this test, so the former value is put back at the end. The
  // checks in between do not return early, which keeps that line within reach.
  parallelCells = 0;
  std::ostringstream quiet;
  testing::ExpectSameForEveryThreadSetting([&] { return fill(elevation, quiet); });

  Rows tooHigh = elevation;
  // At 1000 m the shift is 600 * 0.5 = 300 days. Row 3 comes before row 5, so this cell must be
  // the one reported even if another thread meets the higher cell first.
  tooHigh[2][3] = 1000;  // day 100 + 300
  tooHigh[4][0] = 1200;  // day 100 + 400
  const testing::ThreadSettingScope scope;
  for (const testing::ThreadSetting& setting : testing::ThreadSettings()) {
    scope.Use(setting);
    std::ostringstream out;
    EXPECT_EQ(fill(tooHigh, out), std::vector<float>{152}) << setting.threads << " threads";
    // The upper limit of 66 in the message is 366 - 300, the latest day that still fits after the
    // shift. Coordinates count from 1, so tooHigh[2][3] appears as i=3, j=4, and Julday is the
    // start day, 9 February.
    EXPECT_EQ(out.str(),
              "1\n\n---ERROR--\naltitude correction resulted in a Julian day of 400 for fix "
              "point 1 (JD should be between 1 and 366)\nto change: the days of [landuse_table] "
              "hold at 400 m a.s.l., and fix point 1 of land use 10 moves by 0.5 days per m of "
              "altitude above it (50 days per 100 m), by 300 days at 1000 m: give it a day within "
              "-1..66 here, one that stays within -1..366 once shifted at the catchment's lowest "
              "and highest cells\nCoordinates: i=3, j=4\nLayer=1\nAltitude=1000m\nJulday=40\n"
              "Landuse Code=10\nTStart=-1\n")
        << setting.threads << " threads";
  }
  parallelCells = cells;
}

// All other inputs are present on a grid of one cell, so the missing albedo grid is what ends the
// call with code 12. The leading "1" shows that the step had already begun when it was noticed.
TEST_F(TableGridsTest, AlbedoGridIsRequired) {
  object->SetZones({{1}}, 100, N);
  object->AddGrid("dem.grd", "[elevation_model]", {{400}});
  object->SetTables(testing::LanduseFrom(kTwoLanduses), SoilCodes({}), std::nullopt);
  object->AddGrid("lu.grd", "landuse", {{10}});
  object->SetStart(10, 4, 2001);
  object->MapLanduseCodes(object->FindGrid("landuse"));
  object->SetUpLanduseLayers();
  out.str("");
  EXPECT_EQ(Thrown([&] { object->CreateVegetationGrids(1); }), 12);
  EXPECT_EQ(out.str(),
            "1\nAlbedo Grid not found for use within Landuse-Table.\n This grid must be read in "
            "as standard or variable grid (there, it can be created automatically)");
}

}  // namespace
}  // namespace quellix

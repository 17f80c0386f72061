/*
 * Writes control files and small grids into a temporary folder, runs a GridObject on them and
 * checks table entries, cells, console text and thrown codes. After Build and OpenControl,
 * ReadGridNames enters the names into the GridTable, and ReadStandardGrids and ReadVariableGrids
 * bring in the cells; entry 1 is the zone grid, entry 2 the elevation model, and further grids
 * follow from 3. The object works on the fixture's table and stream, so tests that loop over cases
 * put in a fresh table each time. The last test reaches the loaded state through InitStep alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "tests/grid_fixtures.h"

namespace quellix {
namespace {

using testing::AsciiGrid;
using testing::BinaryGrid;
using testing::gridgeometry;
using testing::GridObject;

constexpr float N = -9999.0f;

// The objects built here write to this table and stream and are locals of the tests, so they end
// before the members they refer to. Each TEST_F gets its own folder, table and stream.
class GridNamesTest : public ::testing::Test {
 protected:
  // An object whose control file holds text.
  std::unique_ptr<GridObject> Build(const std::string& text) {
    const std::string file = dir.Write("run.cntrl", text);
    int code = -1;
    auto object = std::make_unique<GridObject>(code, out, file, table);
    EXPECT_EQ(code, 0);
    // What the construction printed is dropped, so that tests can compare the whole stream with
    // the output of the step they call.
    out.str("");
    return object;
  }
  // The code thrown by call, 0 when none.
  template <typename Call>
  static int CodeOf(Call&& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  testing::TempDir dir;
  GridTable table;
  std::ostringstream out;
};

TEST_F(GridNamesTest, ZoneElevationAndStandardGridNames) {
  auto object = Build(
      "[zone_grid]\nzones.grd  zone grid\n"
      "[elevation_model]\ndem.grd\n"
      "[standard_grids]\n3 count\n"
      "soil.grd soil_types 1\n"
      "albedo.grd albedo 0 periodicity = 1 M 1\n"
      "lai.grd lai 0 monthly leaf area periodicity=2 D 5 (text)\n");
  object->OpenControl();
  object->ReadGridNames();

  EXPECT_EQ(table[1].file_name, "zones.grd");
  EXPECT_EQ(table[1].grid_name, "[zone_grid]");
  EXPECT_EQ(table[2].file_name, "dem.grd");
  EXPECT_EQ(table[2].grid_name, "[elevation_model]");
  EXPECT_EQ(table[2].fill_code, 0);
  // Only the three standard grids count as owned; entries 1 and 2, the zone grid and the elevation
  // model, are left out.
  EXPECT_EQ(object->OwnedGridCount(), 3);

  struct Expected {
    const char* file;
    const char* name;
    int fill, interval, position;
    const char* unit;
  };
  // Without a periodicity the interval and position are -1 and the unit is empty. In the lai line
  // the words before "periodicity" and the "(text)" at the end are passed over, and
  // "periodicity=2" works without blanks.
  const Expected expected[] = {{"soil.grd", "soil_types", 1, -1, -1, ""},
                               {"albedo.grd", "albedo", 0, 1, 1, "M"},
                               {"lai.grd", "lai", 0, 2, 5, "D"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Standard grids follow in the order of their lines: the first is entry 3, the third entry 5,
    // and entry 6 stays free.
    const memorygrid& entry = table[i + 3];
    EXPECT_EQ(entry.file_name, expected[i].file);
    EXPECT_EQ(entry.grid_name, expected[i].name);
    EXPECT_EQ(entry.fill_code, expected[i].fill);
    EXPECT_EQ(entry.reread_interval, expected[i].interval);
    EXPECT_EQ(entry.reread_position, expected[i].position);
    EXPECT_EQ(entry.reread_unit, expected[i].unit);
    EXPECT_EQ(entry.units_elapsed, 0);
    EXPECT_EQ(entry.position_count, 0);
    EXPECT_EQ(entry.last_date_part, 9999);
  }
  EXPECT_FALSE(table[6].grid_name.has_value());
}

TEST_F(GridNamesTest, RefusedGridNames) {
  const std::string head = "[zone_grid]\nzones.grd\n[elevation_model]\ndem.grd\n";
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::string message;  // the end of the console text
  };
  // The table already has two entries, so 998 more do not fit, and this case gives 12 where the
  // others give 17. In "no fill code" the second grid line lacks its number, and the message
  // carries that 2.
  const Case cases[] = {
      {"no zone grid", "[elevation_model]\ndem.grd\n", 17,
       "error in control file, [zone_grid](EOF)not found!\n"},
      {"no standard grids", head, 17, "error in control file, [standard_grids](EOF)not found!\n"},
      {"negative count", head + "[standard_grids]\n-1\n", 17,
       "negative number of standard grids (-1) in [standard_grids] of " + dir.File("run.cntrl") +
           "\n"},
      {"more than the table holds", head + "[standard_grids]\n998\n", 12,
       "no free grid in memory,(max. 1000)!\n"},
      {"no fill code", head + "[standard_grids]\n2\na.grd a 0\nb.grd b\n", 17,
       "error in control file, \nFehler beim Lesen des Standard-Gridnamens oder des "
       "Groessenbezeichners 2 in\ndefaultsnot found!\n"},
      {"periodic land use", head + "[standard_grids]\n1\nlu.grd landuse 0 periodicity = 1 Y 1\n",
       17,
       "the standard grid landuse (lu.grd) cannot be periodic: its codes are replaced by table "
       "positions at start-up\n"},
      {"periodic soil types",
       head + "[standard_grids]\n1\nsoil.grd soil_types 1 periodicity = 1 M 1\n", 17,
       "the standard grid soil_types (soil.grd) cannot be periodic: its codes are replaced by "
       "table positions at start-up\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    // A fresh table makes entries count from 1 again. The previous case's object was destroyed at
    // the end of its pass, so it no longer uses the table that is replaced.
    table = std::move(fresh);
    auto object = Build(c.text);
    object->OpenControl();
    EXPECT_EQ(CodeOf([&] { object->ReadGridNames(); }), c.code);
    EXPECT_TRUE(out.str().ends_with(c.message)) << out.str();
  }
}

// A periodicity that never reads its grid again is named on the console, one line for its line:
// at once when nothing it holds can re-read, once the step is known when the step keeps it
// from re-reading, and when its grid is one that the modules lay out at set-up alone. A
// periodicity that works, or whose step is not known, gives no line.
TEST_F(GridNamesTest, PeriodicitiesThatNeverReReadAreNamed) {
  const defaultini::GridTakenAtSetUp taken[] = {{"flow_times", "laid out once"}};
  struct Case {
    std::string line;  // behind "<file> <grid> 0 "
    const char* grid;
    int stepMinutes;
    std::string atRead;   // the reason printed while the line is read, or none
    std::string atSteps;  // the reason printed once the step is known, or none
  };
  const std::string never = ", so the grid is never read again";
  // atRead holds reasons that follow from the line alone, atSteps those that need the step length.
  // With 180 minutes a day has 1440 / 180 = 8 steps, so "1 D 9" is named and "1 D 8" is not. With
  // 15 minutes the hours still count, not the 96 steps, so position 24 is reached. A step length
  // of 0 stands for unknown and leaves "2 D 1" without a line.
  const Case cases[] = {
      // The seven forms of a periodicity that does nothing.
      {"periodicity = 1 m 1", "albedo", 1440,
       "the unit \"m\" holds none of the capitals H, D, M and Y" + never, ""},
      {"periodicity = 1 W 1", "albedo", 1440,
       "the unit \"W\" holds none of the capitals H, D, M and Y" + never, ""},
      {"periodicity = 0 M 1", "albedo", 1440,
       "N, the number of units, is no whole number above 0" + never, ""},
      {"periodicity = 1 M 40", "albedo", 1440,
       "position 40 lies beyond the 31 days of a month (a unit M counts the days)" + never, ""},
      {"periodicity = x M 1", "albedo", 1440,
       "N, the number of units, is no whole number above 0" + never, ""},
      {"periodicity 1 M 1", "albedo", 1440,
       "no \"=\" follows \"periodicity\": N, U and M are not read" + never, ""},
      {"periodicity = 1 D 1", "albedo", 1440, "",
       "with steps of a day the hour never changes, so a unit D or H counts the first step "
       "alone: the grid is read again at the first step and never after"},
      // Their neighbours.
      {"periodicity = -2 M 1", "albedo", 1440,
       "N, the number of units, is no whole number above 0" + never, ""},
      {"periodicity = 1", "albedo", 1440, "the unit U and the position M are missing" + never,
       ""},
      {"periodicity = 1 M", "albedo", 1440,
       "M, the position within the unit, is no whole number above 0" + never, ""},
      {"periodicity = 1 M 0", "albedo", 1440,
       "M, the position within the unit, is no whole number above 0" + never, ""},
      {"periodicity = 1 M 31", "albedo", 1440, "", ""},
      {"periodicity = 1 Y 12", "albedo", 1440, "", ""},
      {"periodicity = 1 Y 13", "albedo", 1440,
       "position 13 lies beyond the 12 months of a year (a unit Y counts the months)" + never, ""},
      {"periodicity = 1 H 25", "albedo", 60,
       "position 25 lies beyond the 24 hours of a day (a unit D or H counts the hours)" + never,
       ""},
      {"periodicity = 2 D 1", "albedo", 1440, "",
       "with steps of a day the hour never changes, so a unit D or H counts the first step "
       "alone" + never},
      {"periodicity = 1 H 2", "albedo", 1440, "",
       "with steps of a day the hour never changes, so a unit D or H counts the first step "
       "alone" + never},
      {"periodicity = 1 D 9", "albedo", 180, "",
       "position 9 lies beyond the 8 steps of 180 minutes in a day (a unit D or H counts the "
       "hours of the steps)" + never},
      // Periodicities that re-read: no line.
      {"periodicity = 1 D 8", "albedo", 180, "", ""},
      {"periodicity = 1 D 24", "albedo", 60, "", ""},
      {"periodicity = 1 D 24", "albedo", 15, "", ""},
      {"periodicity = 2 D 1", "albedo", 0, "", ""},  // the step not known
      {"periodicity = 1 M 1", "albedo", 1440, "", ""},
      {"monthly periodicity=2 Y 5 (text)", "albedo", 1440, "", ""},
      {"", "albedo", 1440, "", ""},
      // A grid that the modules lay out at set-up alone.
      {"periodicity = 1 M 1", "flow_times", 1440, "",
       "the grid is read again, but no module takes the re-read grid: laid out once"},
      {"", "flow_times", 1440, "", ""},
      // One line for one line: what never re-reads is named for that alone.
      {"periodicity = 0 M 1", "flow_times", 1440,
       "N, the number of units, is no whole number above 0" + never, ""},
      {"periodicity = 2 D 1", "flow_times", 1440, "",
       "with steps of a day the hour never changes, so a unit D or H counts the first step "
       "alone" + never},
  };
  for (const Case& c : cases) {
    const std::string line = std::string(c.grid) + ".grd " + c.grid + " 0 " + c.line;
    SCOPED_TRACE(line + " with steps of " + std::to_string(c.stepMinutes) + " minutes");
    GridTable fresh;
    table = std::move(fresh);
    auto object = Build("[zone_grid]\nzones.grd\n[elevation_model]\ndem.grd\n"
                        "[standard_grids]\n2\nsoil.grd soil_types 1\n" +
                        line + "\n");
    object->OpenControl();
    object->ReadGridNames();
    // Builds the complete warning with the grid's line quoted as read; an empty reason gives an
    // empty text, so the same comparison also checks silence.
    auto warning = [&](const std::string& reason) {
      return reason.empty() ? std::string()
                            : "warning: periodicity of the standard grid " +
                                  std::string(c.grid) + " (\"" + line + "\"): " + reason + "\n";
    };
    EXPECT_EQ(out.str(), warning(c.atRead));
    out.str("");
    object->WarnOnPeriodicGrids(c.stepMinutes, taken);
    EXPECT_EQ(out.str(), warning(c.atSteps));
    out.str("");
  }
}

// A zone grid of 2 x 3 with one nodata cell, and the object with it loaded.
class GridSetUpTest : public GridNamesTest {
 protected:
  std::unique_ptr<GridObject> BuildWithZones(const std::string& text) {
    auto object = Build(text);
    // Cells go row by row, three to a row, so N is row 2, column 1. The tests of this fixture rely
    // on that one cell lying outside the zones.
    zones = dir.Write("zones.grd", BinaryGrid(geometry, {1, 1, 2, N, 2, 2}));
    object->LoadZones(zones);
    object->SetElevationModel({1, 2, 3, 4, 5, 6});
    out.str("");
    return object;
  }
  const gridgeometry geometry{3, 2, 100, 200, 10, N};
  std::string zones;
};

TEST_F(GridSetUpTest, VariableGridsReadOrCreated) {
  const std::string given = dir.Write("given.grd", BinaryGrid(geometry, {1, 2, 3, 4, 5, 6}));
  // A variable grid takes three lines: file, name, fill code and default value; then the write
  // code; then the read flag. Flag 0 for soil_storage creates the grid from 5.0 without a file,
  // flag 1 for the other one reads it.
  auto object = BuildWithZones("[variable_grids]\n2 count\n" + dir.File("storage.grd") +
                               " soil_storage 0 5.0\n0 write code\n0 read flag\n" + given +
                               " given 0 0\n2\n1\n");
  const int before = table.FirstFree();
  object->ReadVariableGrids();

  EXPECT_EQ(object->FirstVariableGrid(), before);
  EXPECT_EQ(object->VariableGridCount(), 2);
  EXPECT_EQ(object->OwnedGridCount(), 2);
  EXPECT_EQ(table[before].grid_name, "soil_storage");
  // A created grid gets the default in the cells that have a zone and holds nodata at row 2,
  // column 1.
  EXPECT_EQ(object->GridValues(before), (std::vector<float>{5, 5, 5, N, 5, 5}));
  // The accessor returns the table's own row pointers, not a copy.
  EXPECT_EQ(object->SoilStorage(), table[before].grid_data);
  EXPECT_EQ(table[before].write_timing, 0);
  EXPECT_EQ(table[before + 1].grid_name, "given");
  EXPECT_EQ(table[before + 1].write_timing, 2);
  // The grid read from a file keeps its 4 at row 2, column 1, although that cell has no zone.
  EXPECT_EQ(object->GridValues(before + 1), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(out.str(), "reading " + given + " for defaults...\n");

  // Write code 2: a stamped file at every step.
  object->WriteStepGrids(12, 21, 3, 2009);
  EXPECT_TRUE(std::filesystem::exists(dir.File("given_20090321.012")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("storage_20090321.012")));
}

TEST_F(GridSetUpTest, NoVariableGrids) {
  auto object = BuildWithZones("[variable_grids]\n0\n");
  object->ReadVariableGrids();
  EXPECT_EQ(object->VariableGridCount(), 0);
  EXPECT_EQ(object->OwnedGridCount(), 0);
  EXPECT_EQ(table.FirstFree(), 3);
}

TEST_F(GridSetUpTest, UnreadableVariableGrids) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // "five" does not convert to the default value. In the last case the single 0 is taken as the
  // write code, so the read flag is what meets the end of the file.
  const Case cases[] = {
      {"no section", "[standard_grids]\n0\n",
       "error in control file, [variable_grids](EOF)not found!\n"},
      {"no default value", "[variable_grids]\n1\nv.grd v 0 five\n0\n0\n",
       "error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the "
       "defaultvalue (which is new in version 7.7) in defaultsnot found!\n"},
      {"no read flag", "[variable_grids]\n1\nv.grd v 0 1\n0\n",
       "error in control file, Readgrid for a variable grid defaultsnot found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    table = std::move(fresh);
    auto object = BuildWithZones(c.text);
    EXPECT_EQ(CodeOf([&] { object->ReadVariableGrids(); }), 17);
    EXPECT_TRUE(out.str().ends_with(c.message)) << out.str();
  }
}

TEST_F(GridSetUpTest, GridMaximumOverTheRowExtents) {
  struct Case {
    const char* what;
    std::vector<float> elevation;
    float maximum;
  };
  // Row extents of the zone grid: row 1 columns 1..3, row 2 columns 2..3.
  const Case cases[] = {
      {"largest value", {100, 2500, 700, 9000, 1200, 300}, 2500},
      {"all nodata", {N, N, N, 5, N, N}, N},
      {"nodata cell inside an extent counts", {-20000, -30000, -20000, 9000, -25000, -21000}, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    table = std::move(fresh);
    auto object = BuildWithZones("");
    object->SetElevationModel(c.elevation);
    // Row 2, column 1 lies outside the extents, so the 9000 and the 5 there do not count, which
    // gives 2500 and N. In the last case the cells inside hold -30000 to -20000, all below -9999,
    // and the result is still N: it does not fall below the nodata value.
    EXPECT_EQ(object->GridMaximum(2), c.maximum);
    EXPECT_EQ(object->GetMaxElevation(), c.maximum);
  }
}

// Steps of a run: daily at hour 24, or hourly 1..24.
struct stepdate {
  int hour, day, month, year;
};
// Returns count dates, the start included. A daily run keeps the start's hour; in an hourly run
// hour 24 belongs to the day that ends, so hour 24 of 1 January is followed by hour 1 of 2
// January.
std::vector<stepdate> Steps(stepdate start, bool hourly, int count) {
  // Indexed by the month from 1, so element 0 is a filler. February has 28 days, which fits 2001,
  // the year of the runs here.
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<stepdate> steps;
  stepdate date = start;
  for (int i = 0; i < count; ++i) {
    steps.push_back(date);
    if (hourly && date.hour < 24) {
      ++date.hour;
      continue;
    }
    if (hourly) date.hour = 1;
    if (++date.day > kDays[date.month]) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
  return steps;
}

TEST_F(GridSetUpTest, PeriodicGridsAreReReadAtTheStepsOfTheirUnit) {
  struct Case {
    const char* periodicity;
    bool hourly;
    int steps;
    std::vector<std::string> stamps;  // of the re-reads, in order
  };
  const stepdate daily{24, 15, 1, 2001};
  const stepdate hourly{1, 1, 1, 2001};
  // "1 M 1" reads at the first step although that is 15 January, then on the first of February and
  // March; "2 M 1" leaves the first step out and reads in February and April. For unit Y the
  // position counts months, so "1 Y 2" reads as February begins. "1 D 3" reads at hour 3 of the
  // three days, and the small "d" does not read at all.
  const Case cases[] = {
      {"1 M 1", false, 50, {"2001011524", "2001020124", "2001030124"}},
      {"2 M 1", false, 80, {"2001020124", "2001040124"}},
      {"1 D 1", false, 10, {"2001011524"}},
      {"1 H 1", false, 10, {"2001011524"}},
      {"1 d 1", false, 40, {}},
      {"1 D 3", true, 60, {"2001010103", "2001010203", "2001010303"}},
      {"1 Y 2", false, 30, {"2001020124"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.periodicity);
    GridTable fresh;
    table = std::move(fresh);
    const std::string albedo = dir.File("albedo.grd");
    dir.Write("dem.grd", BinaryGrid(geometry, {1, 2, 3, 4, 5, 6}));
    dir.Write("albedo.grd", BinaryGrid(geometry, std::vector<float>(6, 0)));
    auto object = BuildWithZones("[zone_grid]\n" + dir.File("zones.grd") +
                                 "\n[elevation_model]\n" + dir.File("dem.grd") +
                                 "\n[standard_grids]\n1\n" + albedo + " albedo 0 periodicity = " +
                                 c.periodicity + "\n");
    object->OpenControl();
    object->ReadGridNames();
    object->ReadStandardGrids();
    object->SetRetryPause([] {});
    std::filesystem::path folder = dir.path();
    // File k holds k + 1 in every cell and the grid starts with zeros, so a re-read changes the
    // cells and the value tells which file was taken.
    for (std::size_t k = 0; k < c.stamps.size(); ++k) {
      dir.Write("albedo.grd_" + c.stamps[k],
                BinaryGrid(geometry, std::vector<float>(6, static_cast<float>(k + 1))));
    }
    float** grid = table[3].grid_data;
    std::vector<std::string> reread;
    for (const stepdate& step : Steps(c.hourly ? hourly : daily, c.hourly, c.steps)) {
      const float before = grid[1][1];
      ASSERT_NO_THROW(object->UpdatePeriodicGrids(step.hour, step.day, step.month, step.year))
          << step.day << "." << step.month << " " << step.hour;
      // A re-read fills the rows already there: the pointer taken once before the loop must stay
      // valid and show the current cells.
      EXPECT_EQ(table[3].grid_data, grid);
      if (grid[1][1] != before) {
        // Cuts off the path and the "_", which leaves the ten digits of year, month, day and hour.
        reread.push_back(table[3].reread_file_name.substr(albedo.size() + 1));
        EXPECT_EQ(grid[1][1], static_cast<float>(reread.size()));
      }
      // Every re-read that changed the grid is noted for the modules that keep what they
      // derive from it.
      EXPECT_EQ(table.WritesOf(3), reread.size());
    }
    EXPECT_EQ(reread, c.stamps);
  }
}

// A re-read is noted as a write of its grid when it changed the bits of a cell, and only then:
// the same values again, one cell changed (the first, the last, 0 to -0, one outside the zones),
// two swapped, a hole filled as at the start, a hole left open.
TEST_F(GridSetUpTest, APeriodicReReadIsNotedOnlyWhenItChangesTheGrid) {
  struct Case {
    const char* what;
    std::vector<float> atStart;  // the file read at the start
    std::vector<float> reread;   // the file read again
    int fill;                    // fill code of the grid's line
    bool noted;
  };
  // The N in held is row 2, column 1, where there is no zone; hole has a second one at row 1,
  // column 2, inside the zones, where fill code 1 puts a value.
  const std::vector<float> held = {0.5f, 0, 3, N, 2, 7};
  const std::vector<float> hole = {0.5f, N, 3, N, 2, 7};
  // 0 and -0 compare equal as floats, and a swap leaves the sum of the cells as it was, so neither
  // a comparison of values nor a sum would notice both of these cases.
  const Case cases[] = {
      {"the same values", held, held, 0, false},
      {"the first cell changed", held, {0.25f, 0, 3, N, 2, 7}, 0, true},
      {"the last cell changed", held, {0.5f, 0, 3, N, 2, 7.5f}, 0, true},
      {"0 becomes -0", held, {0.5f, -0.0f, 3, N, 2, 7}, 0, true},
      {"a cell outside the zones changed", held, {0.5f, 0, 3, 1, 2, 7}, 0, true},
      {"two cells swapped", held, {0.5f, 0, 3, N, 7, 2}, 0, true},
      {"a hole filled as at the start", hole, hole, 1, false},
      {"a hole left open", held, hole, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridTable fresh;
    table = std::move(fresh);
    const std::string name = dir.File("grid.grd");
    dir.Write("dem.grd", BinaryGrid(geometry, {1, 2, 3, 4, 5, 6}));
    dir.Write("grid.grd", BinaryGrid(geometry, c.atStart));
    auto object = BuildWithZones("[zone_grid]\n" + dir.File("zones.grd") +
                                 "\n[elevation_model]\n" + dir.File("dem.grd") +
                                 "\n[standard_grids]\n1\n" + name + " albedo " +
                                 std::to_string(c.fill) + " periodicity = 1 D 1\n");
    object->OpenControl();
    object->ReadGridNames();
    object->ReadStandardGrids();
    float** grid = table[3].grid_data;
    if (c.fill == 1) {
      ASSERT_NE(grid[1][2], N) << "the hole is filled";
    }
    dir.Write("grid.grd_2001011524", BinaryGrid(geometry, c.reread));
    // The count over the whole table is taken after the start-up reads, so the difference shows
    // that no other grid was noted.
    const std::uint64_t writes = table.Writes();
    ASSERT_NO_THROW(object->UpdatePeriodicGrids(24, 15, 1, 2001)) << out.str();
    EXPECT_EQ(table[3].reread_file_name, name + "_2001011524");
    EXPECT_EQ(table.WritesOf(3), c.noted ? 1u : 0u);
    EXPECT_EQ(table.Writes(), writes + (c.noted ? 1u : 0u));
    // With fill code 1 the filled hole differs from the file, so the cells cannot be compared with
    // it.
    if (c.fill == 1) continue;
    for (int row = 1; row <= 2; ++row) {
      for (int col = 1; col <= 3; ++col) {
        // The grid counts rows and columns from 1, the file's values from 0: row 2, column 3 is (2
        // - 1) * 3 + 3 - 1 = 5, the last of six.
        const float file = c.reread[static_cast<std::size_t>((row - 1) * 3 + col - 1)];
        EXPECT_EQ(std::bit_cast<std::uint32_t>(grid[row][col]), std::bit_cast<std::uint32_t>(file))
            << row << ", " << col;
      }
    }
  }
}

// Through the set-up states: zone grid (ASCII), elevation model, a standard grid and a variable
// grid, then the derived cell-size and coordinate grids.
TEST_F(GridNamesTest, StartUpLoadsTheGrids) {
  // The control file names its grids without a folder, so the working directory has to be the
  // temporary one.
  testing::WorkingDirectory inside(dir.path());
  const gridgeometry geometry{3, 2, 100, 200, 10, N};
  dir.Write("zones.asc", AsciiGrid(geometry, {N, 4, 4, 6, 6, N}));
  dir.Write("dem.grd", BinaryGrid(geometry, {N, 450, 470, 300, 320, N}));
  dir.Write("albedo.grd", BinaryGrid(geometry, {N, 0.2f, 0.2f, 0.3f, 0.3f, N}));
  dir.Write("landuse.grd", BinaryGrid(geometry, {N, 1, 1, 1, 1, N}));
  auto object = Build(
      "[output_interval]\n24\n1\n0\n60\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
      "[meteo_data_count]\n0\n[meteo_names]\n"
      "[model_time]\n24\n1\n1\n2001\n24\n31\n1\n2001\n[radiation_correction]\n0\n1440\n"
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.grd\n"
      "[standard_grids]\n2\nalbedo.grd albedo 0\nlanduse.grd landuse 0\n"
      "[variable_grids]\n1\nstorage.grd soil_storage 0 40\n0\n0\n"
      "[landuse_table]\n1\n1 grass 0.2 50 50 50 50 50 50 50 50 50 50 50 50 110 170 280 330 1 2 "
      "2 1 0.02 0.02 0.02 0.02 0.8 0.8 0.8 0.8 0.3 0.3 0.3 0.3\n[soil_table]\n0\n");
  bool done = false;
  // InitStep has to be called again until it sets done; the limit of 24 turns a start-up that
  // never ends into a failed check instead of a hang.
  for (int call = 0; call < 24 && !done; ++call) object->InitStep(done);
  ASSERT_TRUE(done);

  // The tables' land-use layer and vegetation grids follow from entry 11 on.
  const char* names[] = {"", "[zone_grid]", "[elevation_model]", "albedo", "landuse1",
                         "soil_storage", "CellSizeX", "CellSizeY", "RelCellArea", "CoordX",
                         "CoordY", "SurfaceEvaporationResistance"};
  for (int index = 1; index <= 11; ++index) {
    EXPECT_EQ(table[index].grid_name, names[index]) << index;
    EXPECT_NE(table[index].grid_data, nullptr) << index;
  }
  EXPECT_EQ(object->GetMaxElevation(), 470.0f);
  EXPECT_EQ(object->GridValues(5), (std::vector<float>{N, 40, 40, 40, 40, N}));
  for (const char* derived : {"zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File(derived))) << derived;
  }

  const defaultsettings settings = object->GetSettings();
  // The 8 are entries 3 to 10 and the 10 those from entry 11 on; the zone grid and the elevation
  // model are not counted.
  EXPECT_EQ(settings.gridCount, 8 + 10);
  EXPECT_EQ(settings.ncols, 3);
  EXPECT_EQ(settings.nrows, 2);
  EXPECT_EQ(settings.cellsize, 10.0f);
  EXPECT_EQ(settings.zoneCount, 2);
  EXPECT_EQ(settings.largestZoneCode, 6);
  // Two zones give three records: zone 6 is at index 2, and index 0 holds the whole area, 4 cells
  // of 10 x 10 divided by 1e6, which is 0.0004.
  ASSERT_EQ(settings.zoneRecords->size(), 3u);
  EXPECT_EQ((*settings.zoneRecords)[2].zonenwert, 6);
  EXPECT_DOUBLE_EQ((*settings.zoneRecords)[0].rel, 4 * 100 / 1e6);
  // Rows and columns count from 1. Row 1 is N 4 4 and so starts at column 2; row 2 is 6 6 N and
  // ends at column 2.
  EXPECT_EQ((*settings.rowExtents)[1].first, 2);
  EXPECT_EQ((*settings.rowExtents)[2].last, 2);

  object->FreeMemory();
  // Entries 1 and 2 plus the 18 counted ones make 20, and FreeMemory has to clear them all.
  for (int index = 1; index <= 20; ++index) EXPECT_FALSE(table[index].grid_name.has_value());
}

}  // namespace
}  // namespace quellix

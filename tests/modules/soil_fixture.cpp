/*
 * Builds small catchments in memory, together with the control text a soil module reads, so that
 * tests can run the module on known numbers. Grids are registered by name in a table, filled from
 * row-major lists and read back through 1-based row and column indices. The factory functions lay
 * down uniform values first and then overwrite chosen grids. A catchment then writes the control
 * text to disk and hands out arguments that point at its own members, so it must outlive whatever
 * uses those arguments.
 */
#include "tests/modules/soil_fixture.h"

#include <fstream>

#include "framework/build_object.h"
#include "framework/text/text_format.h"

namespace quellix::testing {

namespace {
// Cells are tested against this value with ==, so outside cells must hold exactly this number and
// not a computed one.
constexpr float N = SoilCatchment::kNodata;

// Paired by index with kRowKeys: entry 4, for example, gives "50" to SHmax. Reorder or extend both
// arrays together, along with the 14 in DefaultRows.
constexpr const char* kRowValues[14] = {"0.02", "1",   "1", "2",   "50", "10",  "100",
                                        "0.1",  "0.5", "5", "0.2", "20", "0.5", "0.1"};
constexpr const char* kRowKeys[14] = {"m",        "Tkorr",     "Kkorr",  "k_ELS_QD", "SHmax",
                                      "k_ELS_QI", "k_ELS_QBB", "alpha",  "QBBini",   "SUZini",
                                      "SDini",    "Pgrenz",    "Rrueck", "QDsnow"};
}  // namespace

// Repeats each value once per listed code and ends the row with its key. With two codes the first
// row is 0.02, tab, 0.02, tab, m.
std::vector<std::string> SoilSection::DefaultRows(int listedCodes) {
  std::vector<std::string> rows;
  for (int r = 0; r < 14; ++r) {
    std::string line;
    for (int i = 0; i < listedCodes; ++i) line += std::string(kRowValues[r]) + "\t";
    rows.push_back(line + kRowKeys[r] + "\n");
  }
  return rows;
}

std::string SoilSection::Text(const std::filesystem::path& folder) const {
  auto file = [&](const std::string& name) { return (folder / name).string(); };
  std::string text = Printf("[soil_model]\n%d flow control\n%g time interval\n%d base flow\n",
                            flowControl, interval, baseFlowMethod);
  for (int i = 0; i < 8; ++i) {
    text += file(kSoilGridFiles[i]) + "\n" + std::to_string(writeCodes[i]) + "\n";
  }
  text += file("peak.grd") + "\n";
  for (int i = 0; i < 9; ++i) {
    text += file(kSoilStatisticFiles[i]) + " " + std::to_string(statisticCodes[i]) + "\n";
  }
  text += codeRow;
  // Empty parameterRows selects the defaults with two value columns, so a codeRow listing another
  // number of codes needs rows of its own. The loop keeps the temporary vector alive until it
  // ends.
  for (const std::string& row : parameterRows.empty() ? DefaultRows(2) : parameterRows) {
    text += row;
  }
  text += Printf("%d storage flag\n", storageFlag) + file(storageFile) + "\n" + lakeSection;
  return text;
}

// Expects rowCount * columnCount zone values, row by row, with kNodata marking cells outside the
// catchment.
SoilCatchment::SoilCatchment(std::ostream& out, int rowCount, int columnCount,
                             const std::vector<float>& zones)
    : rows(rowCount), columns(columnCount), console(out), maker(out) {
  soils.assign(3, soilrecord{});
  // Equals the number of soil records that follow; the soils themselves start at index 1.
  soils[0].code = 2;
  soils[1] = soilrecord(1);
  soils[1].FCap = 20;
  soils[1].mSB = 45;
  soils[1].suction = 100;
  soils[2] = soilrecord(2);
  soils[2].FCap = 10;
  soils[2].mSB = 40;
  soils[2].suction = 250;
  Set("[zone_grid]", zones);
  // Elevation is filled in outside cells too, unlike the zone grids.
  std::vector<float> elevation(zones.size(), 400);
  Set("[elevation_model]", elevation);
  Set("zonegrid_soilmodel", zones);
  // One extra entry lets rows be indexed from 1. Since columns also start at 1, a first of 0 can
  // mean that no inside cell has been met yet. A row N, 1, 3, 3 gets first 2 and last 4; a gap
  // between two inside cells stays within the extent.
  extents.assign(static_cast<std::size_t>(rows) + 1, rowextent{});
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      if (zones[static_cast<std::size_t>((row - 1) * columns + col - 1)] == N) continue;
      rowextent& extent = extents[static_cast<std::size_t>(row)];
      if (extent.first == 0) extent.first = col;
      extent.last = col;
    }
  }
}

std::unique_ptr<SoilCatchment> SoilCatchment::Uniform(std::ostream& out, int rows, int columns,
                                                      const std::vector<float>& zones) {
  auto catchment = std::make_unique<SoilCatchment>(out, rows, columns, zones);
  // Spreads one value over the inside cells and keeps the zones' outside cells as nodata, so the
  // grids share one mask.
  auto inside = [&](float value) {
    std::vector<float> values(zones.size(), value);
    for (std::size_t i = 0; i < zones.size(); ++i) {
      if (zones[i] == N) values[i] = N;
    }
    return values;
  };
  SoilCatchment& c = *catchment;
  c.Set("topographic_faktor", inside(6));
  c.Set("hydraulic_conductivity", inside(1e-5f));
  c.Set("soil_storage", inside(0.5f));
  c.Set("available_soil_moisture", inside(100));
  c.Set("root_depth1", inside(1));
  c.Set("soil_types", inside(1));
  c.Set("precipitation", inside(0));
  return catchment;
}

std::unique_ptr<SoilCatchment> SoilCatchment::Small(std::ostream& out) {
  auto catchment = Uniform(out, 3, 4,
                           std::vector<float>{1, 1, 2, 2,  //
                                              1, 1, 2, 3,  //
                                              N, 1, 3, 3});
  SoilCatchment& c = *catchment;
  c.Set("RelCellArea", {1.0f, 0.5f, 1.0f, 2.0f, 0.8f, 1.2f, 0.6f, 1.0f, N, 1.5f, 0.9f, 0.7f});
  c.Set("topographic_faktor", {4, 6, 5, 9, 8, 7, 6, 7.5f, N, 5.5f, 8, 6.5f});
  // One-hour steps: zones 1 (0..3600 s), 2 and 3.
  c.Set("flow_times", {0, 1800, 3600, 7200, 5000, 9000, 3601, 100, N, 10000, 7000, 3600});
  c.Set("hydraulic_conductivity",
        {1e-5f, 2e-5f, 1e-5f, 3e-5f, 1e-5f, 1e-5f, 2e-5f, 1e-5f, N, 1e-5f, 1e-5f, 2e-5f});
  c.Set("available_soil_moisture", {100, 120, 150, 110, 90, 100, 130, 140, N, 105, 115, 125});
  return catchment;
}

std::unique_ptr<SoilCatchment> SoilCatchment::Large(std::ostream& out, int rows, int columns,
                                                    int subbasins, int zones) {
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  std::vector<float> codes(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const int col = static_cast<int>(i % static_cast<std::size_t>(columns));
    // Integer division cuts the columns into vertical strips numbered from 1. With 10 columns and
    // 3 subbasins, columns 0 to 3 get code 1, 4 to 6 get 2 and 7 to 9 get 3.
    codes[i] = static_cast<float>(1 + col * subbasins / columns);
  }
  codes[0] = N;  // one cell outside
  // The outside cell has to be marked before this call, because the mask and the row extents are
  // derived from codes.
  auto catchment = Uniform(out, rows, columns, codes);
  SoilCatchment& c = *catchment;
  auto pattern = [&](auto&& value) {
    std::vector<float> values(cells);
    for (std::size_t i = 0; i < cells; ++i) values[i] = codes[i] == N ? N : value(i);
    return values;
  };
  c.Set("RelCellArea", pattern([](std::size_t i) { return 0.5f + 0.1f * (i % 11); }));
  c.Set("topographic_faktor", pattern([](std::size_t i) { return 4 + 0.37f * (i % 17); }));
  c.Set("hydraulic_conductivity",
        pattern([](std::size_t i) { return 2e-6f * (1 + i % 5); }));  // 7.2..36 mm per hour
  c.Set("available_soil_moisture", pattern([](std::size_t i) { return 60.0f + 10 * (i % 9); }));
  c.Set("soil_types", pattern([](std::size_t i) { return 1.0f + i % 2; }));
  c.Set("root_depth1", pattern([](std::size_t i) { return 0.8f + 0.1f * (i % 7); }));
  // Multiples of 3599 s stay just below the full hours. With zones = 4, successive cells get 0,
  // 10797, 7198 and 3599 s. zones must be positive, and a multiple of 7 reaches fewer distinct
  // times.
  c.Set("flow_times", pattern([&](std::size_t i) {
          return 3599.0f * static_cast<float>((i * 7) % static_cast<std::size_t>(zones));
        }));
  c.Set("snowstorage_solid", pattern([](std::size_t i) { return (i % 3 == 0) ? 25.0f : 0.0f; }));
  c.Set("fillable_porosity", pattern([](std::size_t) { return 0.0f; }));
  return catchment;
}

// Overwrites the precipitation grid in place, which must already be registered. The amounts depend
// only on cell and step, so runs are repeatable.
void SoilCatchment::Rain(int step) {
  float** rain = Grid("precipitation");
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      if (rain[row][col] == N) continue;
      // k runs from 0 to 22, so bursts give 10 to 38.6 and light steps give 0 or 1.2 to 3.3. Row
      // 1, column 1 at step 4 has k = 100 % 23 = 8 and gets 20.4.
      const int k = (row * 31 + col * 17 + step * 13) % 23;
      // Mostly light rain, now and then a burst above the conductivity.
      rain[row][col] = step % 9 == 4 ? 10.0f + 1.3f * k : (k < 8 ? 0.0f : 0.15f * k);
    }
  }
}

std::string InfiltrationSectionText(const std::filesystem::path& folder, int ownFlag,
                                    float interval, float macroporeShare, int statisticCode) {
  auto file = [&](const std::string& name) { return (folder / name).string(); };
  return Printf("[infiltration_model]\n%d own flag\n%g interval\n%s\n0\n%s %d\n%s\n0\n%g f\n",
                ownFlag, interval, file("infex.grd").c_str(), file("infex.sta").c_str(),
                statisticCode, file("satt.grd").c_str(), macroporeShare);
}

// Creates and registers the grid if the name is new, otherwise writes into the existing memory, so
// pointers obtained from Grid see the new values. With 4 columns, row 2, column 3 takes values[6].
void SoilCatchment::Set(const std::string& name, const std::vector<float>& values) {
  int index = Find(name);
  if (index == 0) {
    owned[name] = maker.matrix(1, rows, 1, columns);
    index = table.FirstFree();
    table[index].grid_data = owned[name].rows();
    table[index].grid_name = name;
    table[index].file_name = name + ".grd";
  }
  float** grid = table[index].grid_data;
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      grid[row][col] = values[static_cast<std::size_t>((row - 1) * columns + col - 1)];
    }
  }
}

// Unregisters the name only; the matrix itself stays in owned. An unknown name is ignored.
void SoilCatchment::Remove(const std::string& name) {
  const int index = Find(name);
  if (index == 0) return;
  // Later entries move up: lookups stop at the first free entry.
  for (int i = index; i + 1 < GridTable::kFull; ++i) {
    memorygrid& entry = table[i];
    memorygrid& next = table[i + 1];
    entry.grid_data = next.grid_data;
    entry.grid_name = next.grid_name;
    entry.file_name = next.file_name;
    // Checked after the copy so that the empty entry moves up as well and still ends the list.
    // Removing 3 of 5 entries copies 4 to 3, 5 to 4 and the empty sixth to 5.
    if (!next.grid_name) break;
  }
}

// Returns null for an unregistered name.
float** SoilCatchment::Grid(const std::string& name) {
  const int index = Find(name);
  return index != 0 ? table[index].grid_data : nullptr;
}

// Entries start at 1, which leaves 0 free to mean not found. The search ends at the first unnamed
// entry, so the table must have no gaps.
int SoilCatchment::Find(const std::string& name) const {
  for (int index = 1; index < GridTable::kFull; ++index) {
    if (!table[index].grid_name) return 0;
    if (*table[index].grid_name == name) return index;
  }
  return 0;
}

ModuleArguments SoilCatchment::Arguments(const std::filesystem::path& folder,
                                         const std::string& text) {
  ModuleArguments a;
  a.console = &console;
  a.registry = &registry;
  a.registrySize = 100;
  a.controlFileName = (folder / "run.$$$").string();
  // The temporary stream closes at the end of this statement, so the text is completely written
  // before a module opens the file. The folder must already exist.
  std::ofstream(a.controlFileName) << text;
  a.reportInterval = 24;
  a.outputListCount = 0;
  a.outputListCodes = &outputList;
  a.gridTable = &table;
  a.soilTable = &soils;
  a.zoneIndex = &zoneIndex;
  a.zoneRecords = &zoneRecords;
  a.rowExtents = &extents;
  a.ncols = columns;
  a.nrows = rows;
  a.cellsize = 100;
  a.nodata = kNodata;
  a.date = StepDate{24, 31, 12, 2001};
  // Each call adds a layout that lives as long as the catchment. Holding it by pointer keeps its
  // address fixed when the vector grows.
  layouts.push_back(std::make_unique<FixtureCatchment>());
  layouts.back()->LayOut(a);
  return a;
}

std::unique_ptr<SoilProbe> BuildSoil(int& code, SoilCatchment& catchment,
                                     const std::filesystem::path& folder, const std::string& text) {
  auto soil = BuildWithCode<SoilProbe>(code, catchment.Arguments(folder, text), "soil_model");
  // Has to follow the build, and runs whatever value code received.
  catchment.CompleteSetUp();
  return soil;
}

}  // namespace quellix::testing

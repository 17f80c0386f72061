// Speed of the radiation correction on the example catchment's elevation model: one shading scan
// per sun elevation and azimuth (serial), each next to a reference pass of the incidence cosine
// over the same cells; the factor loop and the whole daily step of 24 sub-intervals in cells per
// second on one thread and on all threads.
//
//   quellix_bench_radiation <generate_catchment> <work folder> [columns rows]
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "framework/grids/grid_format.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/sun_geometry.h"
#include "modules/energy/expokorrklasse.h"
#include "modules/energy/radiation_correction.h"
#include "tests/catchment_fixture.h"
#include "tests/control_grid_fixture.h"
#include "tests/modules/radiation_world.h"

namespace {

namespace fs = std::filesystem;
using quellix::testing::Rows;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// The zone grid and the elevation model of the example, slope and aspect derived as the model
// derives them, and uniform temperature and sunshine grids.
class Catchment : public quellix::testing::TableGridObject {
 public:
  Catchment(int& code, std::ostream& out, quellix::GridTable& table)
      : TableGridObject(code, out, table) {}
  std::vector<quellix::rowextent>* Extents() { return &rowExtentTable; }
  std::vector<quellix::zonerecord>* Zones() { return &zoneList; }
  quellix::zoneindex* ZoneIndex() { return &zoneCodes; }
  int Columns() const { return ncols; }
  int Rows() const { return nrows; }
  float CellSize() const { return cellsize; }
  float Nodata() const { return nodata; }
};

// The header values and the rows of a binary grid file.
bool ReadBinaryGrid(const fs::path& path, float header[12], Rows& rows) {
  quellix::FileHandle file = quellix::OpenFile(path.string(), "rb");
  if (!file || !quellix::ReadFloats(file.get(), header, quellix::kGridHeaderValues)) return false;
  const int columns = static_cast<int>(header[0]);
  rows.assign(static_cast<std::size_t>(header[1]), std::vector<float>(columns));
  for (auto& row : rows) {
    if (!quellix::ReadFloats(file.get(), row.data(), row.size())) return false;
  }
  return true;
}

// The shortest of three runs: the machine may be busy with other work.
template <typename F>
double Seconds(F&& work) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr
        << "usage: quellix_bench_radiation <generate_catchment> <work folder> [columns rows]\n";
    return 2;
  }
  const std::string generator = fs::absolute(argv[1]).string();
  const fs::path folder = fs::absolute(argv[2]);
  const std::string columns = argc > 3 ? argv[3] : "1000";
  const std::string rows = argc > 4 ? argv[4] : "1000";
  if (!fs::exists(folder / "dem.grd")) {
    std::cout << "generating the example (" << columns << " x " << rows << " cells) in " << folder
              << "\n";
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      ::execl(generator.c_str(), generator.c_str(), folder.c_str(), columns.c_str(), rows.c_str(),
              "12", "200", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "the generator failed\n";
      return 1;
    }
  }
  float zoneHeader[12];
  float demHeader[12];
  Rows zones, dem;
  if (!ReadBinaryGrid(folder / "zones.grd", zoneHeader, zones) ||
      !ReadBinaryGrid(folder / "dem.grd", demHeader, dem)) {
    std::cerr << "the example grids cannot be read\n";
    return 1;
  }

  NullBuffer nothing;
  std::ostream quiet(&nothing);
  quellix::testing::TempDir scratch;
  quellix::testing::WorkingDirectory inScratch(scratch.path());
  quellix::GridTable table;
  int code = 0;
  Catchment grids(code, quiet, table);
  grids.SetZones(zones, zoneHeader[4], zoneHeader[5]);
  grids.SetZoneIndex({1, 2, 3, 4});
  grids.AddGrid("dem.grd", "[elevation_model]", dem);
  grids.SetTopographySwitch(1);
  grids.CreateTopographyGrids();
  const int nrows = grids.Rows();
  const int ncols = grids.Columns();
  grids.AddGrid("temperature", "temperature", Rows(nrows, std::vector<float>(ncols, 12)));
  grids.AddGrid("sunshine", "sunshine_duration", Rows(nrows, std::vector<float>(ncols, 0.6f)));
  float** zone = table[1].grid_data;
  float** slope = grids.Grid("slope_angle");
  float** aspect = grids.Grid("slope_aspect");
  long catchmentCells = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) catchmentCells += zone[r][c] != grids.Nodata() ? 1 : 0;
  }

  quellix::ModuleArguments a;
  a.console = &quiet;
  a.reportInterval = 24;
  a.gridTable = &table;
  a.zoneIndex = grids.ZoneIndex();
  a.zoneRecords = grids.Zones();
  a.rowExtents = grids.Extents();
  a.zoneCount = 4;
  a.largestZoneCode = 4;
  a.ncols = ncols;
  a.nrows = nrows;
  a.cellsize = grids.CellSize();
  a.nodata = grids.Nodata();
  a.date = quellix::StepDate{24, 31, 12, 2001};
  a.latitude = 47;
  a.longitude = 9;
  a.referenceMeridian = 15;
  quellix::testing::FixtureCatchment catchment;
  catchment.LayOut(a);
  // Nothing writes the terrain after the modules are built: the kept terms may be taken.
  table.CompleteSetUp();
  auto build = [&](int method) {
    quellix::testing::RadiationSection section;
    section.method = method;
    section.interval = 1440;
    section.splittings = 24;
    a.controlFileName = scratch.Write("run.$$$", section.Text());
    return std::make_unique<quellix::expokorrklasse>(a, "radiation_correction");
  };

  const int allThreads = omp_get_max_threads();
  std::printf(
      "radiation correction on %d x %d cells (%ld in the catchment), cell size %g m; "
      "%d hardware threads\n\n",
      ncols, nrows, catchmentCells, grids.CellSize(), allThreads);

  // One shading scan (serial) next to one serial pass of the incidence cosine.
  auto shaded = build(2);
  std::vector<float> incidence(static_cast<std::size_t>(nrows + 1) * (ncols + 1));
  const double toRadians = quellix::kSunPi / 180;
  std::printf("%-10s %-9s %11s %13s %7s\n", "elevation", "azimuth", "scan (ms)", "reference (ms)",
              "ratio");
  double worst = 0;
  for (double elevation : {0.05, 0.15, 0.3, 0.31, 0.6, 1.0}) {
    for (double azimuth : {1.2, 2.4, 3.6, 5.0}) {
      const double scan = Seconds([&] { shaded->ShadeFor(azimuth, elevation); });
      const double zenith = quellix::kSunPi / 2 - elevation;
      const double c = std::cos(zenith);
      const double reference = Seconds([&] {
        for (int r = 1; r <= nrows; ++r) {
          for (int col = 1; col <= ncols; ++col) {
            if (zone[r][col] == grids.Nodata()) continue;
            const double f = quellix::IncidenceCosine(aspect[r][col] * toRadians,
                                                      slope[r][col] * toRadians, azimuth, zenith);
            incidence[static_cast<std::size_t>(r) * (ncols + 1) + col] =
                static_cast<float>(quellix::SlopeShare(f, c, false));
          }
        }
      });
      worst = std::max(worst, scan / reference);
      std::printf("%-10.2f %-9.1f %11.1f %13.1f %7.1f\n", elevation, azimuth, scan * 1e3,
                  reference * 1e3, scan / reference);
      std::fflush(stdout);
    }
  }
  std::printf("largest ratio of a scan to its reference: %.1f (limit 40)\n\n", worst);
  shaded->FreeMemory();

  // The factor loop alone (method 3: no shading) and the whole step with shading (method 2),
  // daily with 24 sub-intervals, on 21 June.
  std::printf("%-34s %16s %16s %9s\n", "", "1 thread",
              (std::to_string(allThreads) + " threads").c_str(), "speed-up");
  for (int method : {3, 2}) {
    auto module = build(method);
    double seconds[2] = {0, 0};
    int k = 0;
    for (int threads : {1, allThreads}) {
      omp_set_num_threads(threads);
      module->Step(24, 21, 6, 2001);  // warm-up
      seconds[k++] = Seconds([&] { module->Step(24, 21, 6, 2001); });
    }
    // The factor loop runs once per sub-interval.
    const double work = static_cast<double>(catchmentCells) * (method == 3 ? 24 : 1);
    std::printf("%-34s %13.3g /s %13.3g /s %9.2f\n",
                method == 3 ? "factor loop, cell-sub-intervals" : "whole daily step, cells",
                work / seconds[0], work / seconds[1], seconds[0] / seconds[1]);
    module->FreeMemory();
  }
  omp_set_num_threads(allThreads);
  grids.FreeMemory();
  return 0;
}

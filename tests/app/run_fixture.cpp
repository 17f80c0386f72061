/*
 * Builds the input of a complete four-by-three-cell model run from a RunOptions. WriteRun writes
 * the ASCII grids and then the control file, whose text ControlText joins from fixed sections and
 * from helpers that each render one section or grid list. The same options decide both the grids
 * listed in the text and the grids written to the folder, so a change to one side has to be made
 * on the other. SnowSettingLines stands apart: a caller puts its result into the options before
 * the text is built.
 */
#include "tests/app/run_fixture.h"

#include "framework/text/text_format.h"
#include "tests/modules/soil_fixture.h"

namespace quellix::testing {

namespace {

// Every grid file starts with this header, so all of them share one geometry: each body needs
// three rows of four values. The bodies all put -9999 in the two bottom corners, which leaves the
// same ten cells valid in each.
const std::string kHeader =
    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";

// Gives a section of header and two values only; settings of a switched-on module have to be
// appended directly behind it, before the next section header.
std::string Module(const char* name, int flowControl, int interval) {
  return Printf("[%s]\n%d flow control\n%d time interval\n", name, flowControl, interval);
}

// Method 2, no grid written, a correction every step in four parts.
const std::string kRadiationSettings =
    "2 method\nout/tkorr.grd\n0\n1.0 spreizfaktor\nout/exkorr.grd\n0\nout/shape.grd\n0\n"
    "1 steps between corrections\n4 splittings\n";

// The interception module on: method 1, every output off.
const std::string kInterceptionSettings =
    "1 method\nthroughfall.grd\n0\nthroughfall.sta 0\ninterception_evaporation.grd\n0\n"
    "interception_evaporation.sta 0\ninterception_storage.grd\n0\ninterception_storage.sta 0\n"
    "0.2 SIdicke\n0 read flag\n";

// The soil module on: its section and the grids it needs beside the derived ones.
std::string SoilModel(const RunOptions& o) {
  // A switched-off module gets just the two frame values, so the other soil options have no effect
  // here.
  if (o.soil == 0) return Module("soil_model", 0, 1440);
  SoilSection section;
  section.flowControl = o.soil;
  section.interval = 1440;
  section.statisticCodes = std::vector<int>(9, 2001);
  section.codeRow = o.soilCodeRow;
  section.baseFlowMethod = o.soilBaseFlow;
  section.writeCodes = o.soilWriteCodes;
  section.storageFlag = o.soilStorageFlag;
  return section.Text("");
}

std::string SoilGrids(const RunOptions& o) {
  if (o.soil == 0) return "";
  std::string lines = "subbasins.asc zonegrid_soilmodel 0\nti.asc topographic_faktor 0\n"
                      "flowtimes.asc flow_times 0\n";
  // With no meteorological inputs, precipitation is supplied as a standard grid instead.
  if (o.meteoCount == 0) lines += "rain.asc precipitation 0\n";
  return lines;
}

// [infiltration_model] with every value; the grids and statistic are written nowhere.
std::string InfiltrationModel(const RunOptions& o) {
  return Printf("[infiltration_model]\n%d own flag\n1440 time interval\ninfex.grd\n0\n"
                "infex.sta 0\nsatt.grd\n0\n0.1 macropore share\n",
                o.infiltration);
}

// Must equal the number of lines SoilGrids returns for the same options: three, plus one for
// rain.asc when meteoCount is 0.
int SoilGridCount(const RunOptions& o) { return o.soil == 0 ? 0 : (o.meteoCount == 0 ? 4 : 3); }

}  // namespace

// Radiation and interception settings follow their flags by themselves, but the snow and routing
// flags add nothing: the caller fills snowSection and routingSection. A non-empty
// evapotranspirationSection replaces header and values, so the evapotranspiration flag is then
// ignored. Apart from meteoNames, which gets a newline here, inserted texts must end with their
// own newline, or the next header runs into their last line.
std::string ControlText(const RunOptions& o) {
  // The count under [standard_grids] has to match the lines after it: with soil on, meteoCount 0
  // and one extra grid it is 2 + 4 + 1 = 7. The caller keeps extraStandardGridCount equal to the
  // lines in extraStandardGrids.
  std::string text =
      "# a small catchment of two subbasins\n"
      "$set $time = 1440\n" +
      Printf("[output_interval]\n%d\n1\n0\n%g\n", o.reportInterval, o.minToIntEnd) +
      "[output_list]\n0\n"
      "[coordinates]\n47.5\n8.25\n15\n0\n" +
      Printf("[meteo_data_count]\n%d\n", o.meteoCount) + "[meteo_names]\n" + o.meteoNames +
      "\n[model_time]\n" + o.startDate + o.endDate +
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n" +
      Printf("[standard_grids]\n%d\n", 2 + SoilGridCount(o) + o.extraStandardGridCount) +
      "landuse.asc landuse 0\nsoil.asc soil_types 0\n" + SoilGrids(o) + o.extraStandardGrids +
      "[variable_grids]\n2\nalbedo.grd albedo 0 0.2\n0\n0\nstorage.grd soil_storage 0 0.5\n" +
      Printf("%d\n%d\n", o.soilStorageWriteCode, o.soilStorageRead) +
      "[landuse_table]\n2\n"
      "11 meadow 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 120 240 366 2 2 2 2 0.05 0.05 0.05 "
      "0.05 0.9 0.9 0.9 0.9 0.4 0.4 0.4 0.4\n"
      "12 forest 0.1 90 90 90 90 90 90 90 90 90 90 90 90 1 120 240 366 5 5 5 5 1.2 1.2 1.2 1.2 "
      "1 1 1 1 1.5 1.5 1.5 1.5\n"
      "[soil_table]\n2\n5 loam 30 40 0.00002 400\n3 sand 15 35 0.0002 150\n"
      "[substance_transport]\n0 tracers\n"
      "[precipitation_correction]\n" + o.precipitationCorrection +
      Module("radiation_correction", o.radiation, 1440) +
      (o.radiation != 0 ? kRadiationSettings : "") +
      (o.evapotranspirationSection.empty() ? Module("evapotranspiration", o.evapotranspiration, 1440)
                                           : o.evapotranspirationSection) +
      Module("snow_model", o.snow, 1440) + o.snowSection +
      Module("interception_model", o.interception, 1440) +
      (o.interception != 0 ? kInterceptionSettings : "") + SoilModel(o) +
      InfiltrationModel(o) +
      Module("routing_model", o.routing, 1440) + o.routingSection + o.extraSections;
  return text;
}

std::string SnowSettingLines() {
  std::string lines = "1 method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n3 C0\n2 C1\n"
                      "0.2 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.45 ALBsnow_min\n0.9 ALBsnow_max\n";
  // Three lines per name, twelve in all; with the 14 settings before and the 15 lines after, the
  // total is the 41 lines a switched-on snow module reads.
  for (const char* name : {"rain", "snowfall", "days_snow", "snow_age"}) {
    lines += Printf("%s.grd\n0\n%s.sta 0\n", name, name);
  }
  lines += "albedo.sta 0\nsnow_outflow.grd\n0\nsnow_outflow.sta 0\nsnow_melt.grd\n0\n"
           "snow_melt.sta 0\nsnow_solid.grd\n0\nsnow_liquid.grd\n0\nsnow_storage.sta 0\n"
           "snow_storage.grd\n0\n0 read flag\n";
  return lines;
}

std::string WriteRun(const TempDir& folder, const RunOptions& options, const std::string& name) {
  folder.Write("zones.asc", kHeader + "1 1 2 2\n1 1 2 2\n-9999 1 2 -9999\n");
  folder.Write("dem.asc", kHeader + "500 490 480 470\n505 495 485 475\n-9999 500 490 -9999\n");
  // The codes used here and in soil.asc are those of the [landuse_table] (11, 12) and [soil_table]
  // (5, 3) rows in ControlText; a new code needs a row there.
  folder.Write("landuse.asc", kHeader + "11 12 12 11\n11 11 12 12\n-9999 12 11 -9999\n");
  folder.Write("soil.asc", kHeader + "5 3 3 5\n5 5 3 3\n-9999 3 5 -9999\n");
  // Files named in extraStandardGrids are not written here; the caller puts them into the folder.
  if (options.soil != 0) {
    folder.Write("subbasins.asc", kHeader + "1 1 2 2\n1 1 2 2\n-9999 1 2 -9999\n");
    folder.Write("ti.asc", kHeader + "6 7 5 8\n7.5 6.5 9 6\n-9999 8 7 -9999\n");
    folder.Write("flowtimes.asc",
                 kHeader + "0 60000 86400 90000\n100000 150000 3600 200000\n-9999 0 1 -9999\n");
    // Written whenever soil is on, though the control file lists it only when meteoCount is 0.
    folder.Write("rain.asc", kHeader + "2 2 2 2\n2 2 2 2\n-9999 2 2 -9999\n");
  }
  return folder.Write(name + ".cntrl", ControlText(options));
}

}  // namespace quellix::testing

// Hand-made bad inputs of a whole run: each ends with the system's own message and exit code
// (or runs, where the reading is lenient by design), never with a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tests/grid_fixtures.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RunOptions;
using testing::RunProgram;
using testing::TempDir;

// The last lines of a run that a failure ends during the start-up.
std::string StartUpAbort(int code) {
  // Check looks for the whole expected message as one contiguous piece, so a case that joins this
  // text to its own message also asserts that nothing is printed between the two. The words are
  // matched exactly as the program prints them, spelling included.
  return "exceptions in ModellApplication::init() caught!\nExecption " + std::to_string(code) +
         " caught at top level!\nProgram aborted with exit code " + std::to_string(code) + "\n";
}

// The last lines of a run that a failure ends in its time loop.
std::string TimeLoopAbort(int code) {
  // Differs from the start-up ending only in its first line, which tells the two phases apart: a
  // case built on this one fails if the error already surfaces during the start-up.
  return "Exception in Modellapplication::run() caught!\nExecption " + std::to_string(code) +
         " caught at top level!\nProgram aborted with exit code " + std::to_string(code) + "\n";
}

// The names of the sections of a control text, in their order.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : testing::SplitLines(text)) {
    // The name runs up to and including the closing bracket, so text behind it is dropped. Without
    // a bracket, npos + 1 wraps to 0 and the name comes out empty.
    if (!line.empty() && line[0] == '[') names.push_back(line.substr(0, line.find(']') + 1));
  }
  return names;
}

// The text without the section: its header line and every line up to the next section.
std::string WithoutSection(const std::string& text, const std::string& section) {
  std::string kept;
  bool inside = false;
  for (const std::string& line : testing::SplitLines(text)) {
    // Decided anew at each header line and held for the lines below it, so the removal ends by
    // itself at the next header. The name carries its closing bracket, so a section whose name
    // merely begins alike does not match.
    if (!line.empty() && line[0] == '[') inside = line.rfind(section, 0) == 0;
    // Lines ahead of the first header are kept, as inside starts false.
    if (!inside) kept += line + "\n";
  }
  return kept;
}

// A temperature input by inverse distances from three stations, its station file
// "temperature.txt" (records every six hours from 1.1.2001 0h) given by the case.
RunOptions TemperatureRun() {
  // The model time runs from 0 h to 12 h of one day, so a station file needs its records at 0, 6
  // and 12 h for the run to reach its end. No station file is written here: a case that adds none
  // tests its absence.
  RunOptions options;
  options.meteoCount = 1;
  options.meteoNames = "temperature";
  options.startDate = "0\n1\n1\n2001\n";
  options.endDate = "12\n1\n1\n2001\n";
  // Cases edit this text by searching it: the grid list takes everything from the first ".grd" on,
  // and the output cases replace "temperature.stat 2001". A change to either piece must be carried
  // over to them.
  options.extraSections =
      "[temperature]\n1 method\ntemperature.txt\nregression.txt\ntemperature.grd\n0 write code\n"
      "1.0 scaling\ntemperature.stat 2001\n9999 nodata\n2 idw weight\n0.5\n1e6 maximum "
      "distance\n0 slope\n1 b/a\n-1000\n-1000\n1000\n1000\n0 SzenUse\n";
  return options;
}

const std::string kStationHeader =
    "temperature stations\nYY MM DD altitude 400 500 450\nYY MM DD x 50 250 130\n"
    "YY MM DD y 50 150 170\nnames\n";

// Four columns by three rows, the measures of the model grid: a grid written under this header
// passes the comparison of measures, and only its cells can be wrong.
const std::string kHeader =
    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";

// The statistics line of the temperature run's first step, written when a failure ends it later.
const std::string kFirstStepWritten = "write temperature.stat(28 of 262143 buffer-bytes)\n";

// One row of the table: a spoiled run and how it must end. The preparation is a function, not
// data, because a case may delete, link or truncate files as well as write them.
struct BadRun {
  // Used only to label failures; it has no influence on the run.
  std::string name;
  // Writes the run into the folder and spoils it.
  std::function<void(const TempDir&)> prepare;
  // The exit status expected of the program; 0 marks input that must be accepted.
  int code;
  std::string message;  // the output holds it
};

// Runs one case in a folder of its own, so nothing spoiled for one case reaches the next. The
// checks are EXPECTs, so a failing case is reported with the program's output and the remaining
// ones still run.
void Check(const BadRun& c) {
  TempDir folder;
  c.prepare(folder);
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  EXPECT_EQ(result.status, c.code) << c.name << "\n" << result.output;
  EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << "\n" << result.output;
  if (c.code != 0) {
    // "exitcode " as one word belongs to a run that goes through. The abort lines write "exit
    // code" as two words and so do not trip this check.
    EXPECT_EQ(result.output.find("exitcode "), std::string::npos) << c.name;
  }
}

// Every section of the smallest complete run is required: without it the run ends with 17.
TEST(BadInput, EachRequiredSectionOfAMinimalRunMissingGives17) {
  const std::string text = testing::ControlText(RunOptions{});
  const std::vector<std::string> sections = SectionNames(text);
  // Stops the test if the list is not the expected one; with an empty list the loop below would
  // pass without checking anything. A section added to the minimal run has to be counted here.
  ASSERT_EQ(sections.size(), 21u);
  for (const std::string& section : sections) {
    // The section name serves as label, as the part to remove and as part of the message.
    // Capturing by reference holds because Check calls the function before it returns.
    Check({section,
           [&](const TempDir& folder) {
             testing::WriteRun(folder, RunOptions{});
             // Has to follow WriteRun, which writes the complete control file under this same
             // name; the shortened text then replaces it.
             folder.Write("basin.cntrl", WithoutSection(text, section));
           },
           17, "error in control file, " + section + "(EOF)not found!\n" + StartUpAbort(17)});
  }
}

TEST(BadInput, FilesValuesAndLinesEndWithTheirCodeAndMessage) {
  // These helpers return functions that run later, inside Check, so they capture their arguments
  // by value; references to the parameters would dangle by then.
  auto run = [](RunOptions options = RunOptions{}) {
    return [options](const TempDir& folder) { testing::WriteRun(folder, options); };
  };
  // The complete run is written first and spoiled afterwards, so each case departs from a working
  // run in just the one thing it names.
  auto spoiled = [](std::function<void(const TempDir&)> spoil, RunOptions options = RunOptions{}) {
    return [options, spoil](const TempDir& folder) {
      testing::WriteRun(folder, options);
      spoil(folder);
    };
  };
  RunOptions noon;
  noon.startDate = "noon\n1\n1\n2001\n";
  RunOptions longComment;
  longComment.extraSections = "# " + std::string(200000, 'c') + "\n";
  // Each argument holds hour, day, month and year in this order, each ended by a newline:
  // "24\n10\n1\n2001\n" is 24 h on 10.1.2001.
  auto modelTime = [](const char* start, const char* end) {
    RunOptions options;
    options.startDate = start;
    options.endDate = end;
    return options;
  };
  // Temperature from a grid list, one grid per record of TemperatureRun; the second grid holds
  // cell as its value in row 2, column 3.
  auto gridList = [](const char* cell) {
    return [cell](const TempDir& folder) {
      RunOptions options = TemperatureRun();
      // A copy is needed, since extraSections is overwritten in the next statement while its tail
      // is still wanted.
      const std::string section = options.extraSections;
      options.extraSections =
          "[temperature]\n9 method\ngrids.txt\nunused.reg\n" + section.substr(section.find(".grd"));
      // The tail was cut in the middle of the file name and begins with ".grd"; this puts the name
      // back in front of it.
      options.extraSections.replace(options.extraSections.find("\n.grd"), 5,
                                    "\ntemperature.grd");
      testing::WriteRun(folder, options);
      folder.Write("grids.txt", "grid list\n2\n3\n4\nYY MM DD HH grid\n2001 1 1 0 g0.asc\n"
                                "2001 1 1 6 g1.asc\n2001 1 1 12 g2.asc\n");
      folder.Write("g0.asc", kHeader + "1 2 3 4\n5 6 7 8\n-9999 1 2 -9999\n");
      // The bad cell sits in the grid of 6 h, not of 0 h, so the first step completes on g0.asc
      // and the failure falls into the time loop. That is why the expected text holds the first
      // step's statistics line and the time loop's ending.
      folder.Write("g1.asc", kHeader + "1 2 3 4\n5 6 " + cell + " 8\n-9999 1 2 -9999\n");
      folder.Write("g2.asc", kHeader + "1 2 3 4\n5 6 7 8\n-9999 1 2 -9999\n");
    };
  };
  auto zoneCellSize = [](const char* size) {
    return [size](const TempDir& folder) {
      testing::WriteRun(folder, RunOptions{});
      // Repeats the common header with only the cell size exchanged, and the cells are valid, so
      // the size alone decides the outcome.
      folder.Write("zones.asc", std::string("ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\n") +
                                    "cellsize " + size +
                                    "\nNODATA_value -9999\n1 1 2 2\n1 1 2 2\n-9999 1 2 -9999\n");
    };
  };
  // The temperature statistics written to out/temperature.stat, where out is spoiled.
  auto statisticsInto = [](std::function<void(const TempDir&)> spoil) {
    return [spoil](const TempDir& folder) {
      RunOptions options = TemperatureRun();
      const std::string file = "temperature.stat 2001";
      options.extraSections.replace(options.extraSections.find(file), file.size(),
                                    "out/temperature.stat 2001");
      testing::WriteRun(folder, options);
      // The station file is complete up to 12 h, which leaves the output folder as the only
      // obstacle.
      folder.Write("temperature.txt", kStationHeader + "2001 1 1 0 10 20 30\n"
                                                       "2001 1 1 6 11 21 31\n2001 1 1 12 12 22 32\n");
      // Nothing before this makes the folder out, so a spoil that does nothing already gives the
      // case of a missing folder.
      spoil(folder);
    };
  };

  // The codes follow the kind of input: 28 a control file that cannot be opened, 17 its contents,
  // 21 a grid that cannot be opened, 22 one that cannot be read or holds unusable values, 24 one
  // of other measures, 49 a station file, 15 an output file.
  const std::vector<BadRun> cases = {
      {"non-existent control file",
       [](const TempDir& folder) { folder.Write("other.cntrl", "[output_interval]\n"); }, 28,
       "error opening basin.cntrl\n" + StartUpAbort(28)},
      {"non-existent zone grid",
       spoiled([](const TempDir& folder) { std::filesystem::remove(folder.File("zones.asc")); }),
       21, "error opening zones.asc\nNo such file or directory\n" + StartUpAbort(21)},
      {"non-existent standard grid after its retries",
       spoiled([](const TempDir& folder) { std::filesystem::remove(folder.File("dem.asc")); }),
       21,
       "error opening dem.asc. Will try again in 200ms... (retriesleft = 5)\n"
       "error opening dem.asc. Will try again in 200ms... (retriesleft = 4)\n"
       "error opening dem.asc. Will try again in 200ms... (retriesleft = 3)\n"
       "error opening dem.asc. Will try again in 200ms... (retriesleft = 2)\n"
       "error opening dem.asc. Will try again in 200ms... (retriesleft = 1)\n"
       "still error opening dem.asc - no retry.\nNo such file or directory\n" +
           StartUpAbort(21)},
      {"standard grid behind a symbolic link to itself",
       spoiled([](const TempDir& folder) {
         // The file must go first, as a link cannot be created under an existing name.
         std::filesystem::remove(folder.File("dem.asc"));
         // A relative target is resolved from the link's own folder, so the link leads back to
         // itself and opening it fails with the system's message on too many levels.
         std::filesystem::create_symlink("dem.asc", folder.File("dem.asc"));
       }),
       21,
       "still error opening dem.asc - no retry.\nToo many levels of symbolic links\n" +
           StartUpAbort(21)},
      {"zone grid with a header that is not a number",
       spoiled([](const TempDir& folder) {
         folder.Write("zones.asc", "ncols four\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize "
                                   "100\nNODATA_value -9999\n1 1 2 2\n1 1 2 2\n1 1 2 2\n");
       }),
       22, "error reading zones.asc\n" + StartUpAbort(22)},
      {"grid whose header has other measures",
       spoiled([](const TempDir& folder) {
         // The rows hold five values each, in keeping with their own header, so the file is sound
         // in itself and only the comparison with the zone grid can reject it.
         folder.Write("dem.asc", "ncols 5\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                 "NODATA_value -9999\n1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n");
       }),
       24,
       "dem.asc has not the specified grid measures (in defaults)!\nzones.asc dem.asc\n"
       "ncols 4 5\nnrows 3 3\nxllcorner 0 0\nyllcorner 0 0\ncellsize 100 100\n"
       "NODATA_value -9999 -9999\nthe file's ncols 5 differs from the model grid's 4\n" +
           StartUpAbort(24)},
      {"truncated binary grid",
       spoiled([](const TempDir& folder) {
         const std::string whole =
             testing::BinaryGrid({4, 3, 0, 0, 100, -9999},
                                 {11, 12, 12, 11, 11, 11, 12, 12, -9999, 12, 11, -9999});
         folder.Write("dem.asc", whole.substr(0, whole.size() - 10));
       }),
       22, "error reading grid dem.asc\n" + StartUpAbort(22)},
      {"ASCII grid cut in a row",
       spoiled([](const TempDir& folder) {
         // Row 3 ends after its second value, hence "row 3, col 3" in the message: rows and
         // columns count from 1 and name the first value missing.
         folder.Write("dem.asc", kHeader + "500 490 480 470\n505 495 485 475\n-9999 500");
       }),
       22, "error reading grid dem.asc in ASCII-Format in row 3, col 3\n" + StartUpAbort(22)},
      {"value that is not a number", run(noon), 17,
       "error in control file, starting hour in defaultsnot found!\n" + StartUpAbort(17)},
      {"station file cut in the middle of a record",
       spoiled(
           [](const TempDir& folder) {
             folder.Write("temperature.txt",
                          kStationHeader + "2001 1 1 0 10 20 30\n2001 1 1 6 11 21");
           },
           TemperatureRun()),
       // Found as the next record is read: the first step is complete, its line written.
       49, "\nerror reading temperature.txt line 7\n" + kFirstStepWritten + TimeLoopAbort(49)},
      {"station file cut in its date",
       spoiled(
           [](const TempDir& folder) {
             // Cut after the month, this record must give the same code, message and line number
             // as one cut among its values.
             folder.Write("temperature.txt", kStationHeader + "2001 1 1 0 10 20 30\n2001 1");
           },
           TemperatureRun()),
       49, "\nerror reading temperature.txt line 7\n" + kFirstStepWritten + TimeLoopAbort(49)},
      {"non-existent station file", run(TemperatureRun()), 49,
       "\nerror opening temperature.txt\n" + StartUpAbort(49)},
      // Lines are read whole, however long; only symbols may not grow a line without bound.
      {"over-long comment line", run(longComment), 0, "exitcode 0\n"},
      {"over-long station header line",
       spoiled(
           [](const TempDir& folder) {
             // Only the first line is exchanged for the long one; the other four header lines and
             // all three records stay, so the run can reach 12 h.
             folder.Write("temperature.txt", std::string(100000, 't') + "\n" +
                                                 kStationHeader.substr(21) +
                                                 "2001 1 1 0 10 20 30\n2001 1 1 6 11 21 31\n"
                                                 "2001 1 1 12 12 22 32\n");
           },
           TemperatureRun()),
       0, "exitcode 0\n"},
      // Non-finite cells: a grid file has no way to say nodata but its nodata value.
      {"not a number in the elevation model",
       spoiled([](const TempDir& folder) {
         folder.Write("dem.asc", kHeader + "500 490 480 470\n505 495 nan 475\n-9999 500 490 -9999\n");
       }),
       22, "error reading grid dem.asc: value nan in row 2, col 3 is not a finite number\n" +
               StartUpAbort(22)},
      {"infinite value in a binary elevation model",
       spoiled([](const TempDir& folder) {
         // The infinite value is the eleventh of twelve; in rows of four that is row 3, column 3.
         folder.Write("dem.asc",
                      testing::BinaryGrid({4, 3, 0, 0, 100, -9999},
                                          {500, 490, 480, 470, 505, 495, 485, 475, -9999, 500,
                                           std::numeric_limits<float>::infinity(), -9999}));
       }),
       22, "error reading grid dem.asc: value inf in row 3, col 3 is not a finite number\n" +
               StartUpAbort(22)},
      {"not a number in the zone grid",
       spoiled([](const TempDir& folder) {
         folder.Write("zones.asc", kHeader + "1 1 2 2\n1 -nan 2 2\n-9999 1 2 -9999\n");
       }),
       22, "error reading grid zones.asc: value -nan in row 2, col 2 is not a finite number\n" +
               StartUpAbort(22)},
      {"not a number in a grid of a grid list", gridList("nan"), 22,
       "error reading grid g1.asc: value nan in row 2, col 3 is not a finite number\n" +
           kFirstStepWritten + TimeLoopAbort(22)},
      {"grid list of finite grids", gridList("7"), 0, "exitcode 0\n"},
      // The zone grid's cell size gives every area and distance of the run.
      {"zone grid with cell size 0", zoneCellSize("0"), 22,
       "error reading zones.asc: cell size 0 in its header is not a length above 0\n" +
           StartUpAbort(22)},
      {"zone grid with a negative cell size", zoneCellSize("-250"), 22,
       "error reading zones.asc: cell size -250 in its header is not a length above 0\n" +
           StartUpAbort(22)},
      {"zone grid with an infinite cell size", zoneCellSize("inf"), 22,
       "error reading zones.asc: cell size inf in its header is not a length above 0\n" +
           StartUpAbort(22)},
      // A model time that ends before it starts.
      {"end days before the start", run(modelTime("24\n10\n1\n2001\n", "24\n5\n1\n2001\n")),
       17,
       "error in control file, [model_time]: the start 10.1.2001 24 h is after the end 5.1.2001 "
       "24 h\n" + StartUpAbort(17)},
      {"end in the year before the start",
       run(modelTime("24\n1\n1\n2002\n", "24\n31\n12\n2001\n")), 17,
       "error in control file, [model_time]: the start 1.1.2002 24 h is after the end 31.12.2001 "
       "24 h\n" + StartUpAbort(17)},
      // Hour 24 of a day is hour 0 of the next: one instant, one step.
      {"start at 0 h of the day after the end at 24 h",
       run(modelTime("0\n2\n1\n2001\n", "24\n1\n1\n2001\n")), 0, "exitcode 0\n"},
      // What a text editor or the file system adds.
      {"byte-order mark before the first section",
       spoiled([](const TempDir& folder) {
         folder.Write("basin.cntrl",
                      "\xEF\xBB\xBF" + testing::ReadFile(folder.File("basin.cntrl")));
       }),
       0, "exitcode 0\n"},
      {"folder as control file",
       [](const TempDir& folder) { std::filesystem::create_directory(folder.File("basin.cntrl")); },
       28, "error opening basin.cntrl\n" + StartUpAbort(28)},
      {"output into a folder that does not exist", statisticsInto([](const TempDir&) {}), 15,
       "error opening \nout/temperature.stat\nNo such file or directory\n"
       "the folder out does not exist: make it before the run\n"},
      {"output into a folder that is a file",
       statisticsInto([](const TempDir& folder) { folder.Write("out", "not a folder\n"); }), 15,
       "error opening \nout/temperature.stat\nNot a directory\n"},
      {"symbols growing a line beyond its limit",
       spoiled([](const TempDir& folder) {
         std::string symbols = "$set $a0 = " + std::string(4000, 'x') + "\n";
         for (int k = 1; k <= 3; ++k) {
           symbols += "$set $a" + std::to_string(k) + " = $a" + std::to_string(k - 1) + "//$a" +
                      std::to_string(k - 1) + "\n";
         }
         // The symbols go in front of the control text so that the line number in the message
         // counts from them.
         folder.Write("basin.cntrl", symbols + testing::ReadFile(folder.File("basin.cntrl")));
       }),
       17,
       "\npossible error in control file!\n\nsymbol $a1 at line 3 makes the line grow by more "
       "than 10000 characters\n"},
  };
  for (const BadRun& c : cases) Check(c);
}

}  // namespace
}  // namespace quellix

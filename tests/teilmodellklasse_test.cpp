/*
 * Tests the common base of the model modules by building it against a small control file written
 * to a temporary folder and checking its state, its console text and the integer codes it throws.
 * The fixture turns a Settings value into constructor arguments and builds a thin subclass that
 * opens up inherited state. Tests then drive the module through Step and the arithmetic, tracer
 * and sun calls. All modules of one test write to one shared stream, so a test clears it before it
 * checks the text of a later call.
 */
#include "framework/teilmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "tests/test_support.h"

namespace quellix {
namespace {

// Each section gives a switch, then the interval in minutes; text after # is a remark. Several
// sections are odd on purpose: 59.9 is fractional, abc is no number, 1e20 is too large for an int,
// and nan stands in a section that is switched off. Tests pick a section by name, so changing a
// value here changes their expected results.
constexpr const char* kControlFile =
    "[radiation_correction]\n"
    "1 # switch\n"
    "60 minutes\n"
    "3 next value of the section\n"
    "[snow_model]\n"
    "0 # off\n"
    "1440\n"
    "[evapotranspiration]\n"
    "1\n"
    "59.9\n"
    "[interception_model]\n"
    "1\n"
    "abc\n"
    "[daily_on]\n"
    "1\n"
    "1440\n"
    "[hourly_on]\n"
    "1\n"
    "60\n"
    "[a_rather_long_module_name]\n"
    "1\n"
    "60\n"
    "[huge_interval]\n"
    "1\n"
    "1e20\n"
    "[nan_interval]\n"
    "0\n"
    "nan\n";

// Inherits the constructors unchanged and adds only accessors, so what the tests see is the state
// that the base class itself has set.
class Module : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  float StepsPerDay() const { return stepsPerDay; }
  float** WeightGrid() const { return weightGrid; }
  float** ZoneGrid() const { return zoneGrid; }
  int Key() const { return endKey; }
  int TracerCount() const { return tracerCount; }
  std::size_t TracerStates() const { return tracerStates.size(); }
  // Returned by reference, unlike the other accessors, because the report test has to set the flag
  // as well as read it.
  int& FpeFlag() { return fpeReportFlag; }
  float Daylight() const { return daylightShare; }
  float Night() const { return nightShare; }
  int NightFlag() const { return nightFlag; }
  double Sunrise() const { return sunrise; }
  double Sunset() const { return sunset; }
};

// The values a test may vary; Build fixes the rest. The defaults name a switched-off section, so a
// test that needs a running module has to choose another one.
struct Settings {
  std::string section = "snow_model";
  float minToIntEnd = 0;  // minutes
  int reportInterval = 24;
  float latitude = 47;
  float longitude = 8;
  float meridian = 15;
  bool withZones = true;
  std::vector<int>* codes = nullptr;
};

class ModuleBase : public ::testing::Test {
 protected:
  ModuleBase() : path(folder.Write("run.$$$", kControlFile)) {}

  // The arguments point at members of the fixture, so a module must not outlive its test. Settings
  // are read at the time of the call, and so is path, which lets a test redirect the control file
  // by assigning to it first.
  std::unique_ptr<Module> Build(const Settings& s) {
    ModuleArguments a;
    a.console = &out;
    a.controlFileName = path;
    a.reportInterval = s.reportInterval;
    a.minToIntEnd = s.minToIntEnd;
    a.outputListCount = 2;
    a.outputListCodes = s.codes;
    a.gridTable = &table;
    a.zoneIndex = s.withZones ? &zones : nullptr;
    a.zoneRecords = &records;
    a.rowExtents = &extents;
    a.zoneCount = 1;
    a.largestZoneCode = 1;
    a.ncols = 4;
    a.nrows = 3;
    a.xll = 100;
    a.yll = 200;
    a.cellsize = 50;
    a.nodata = -9999;
    a.latitude = s.latitude;
    a.longitude = s.longitude;
    a.referenceMeridian = s.meridian;
    a.date = StepDate{24, 31, 12, 1984};
    a.timeShift = 0.5f;
    return std::make_unique<Module>(a, s.section);
  }

  // The code thrown while building, or 0.
  int BuildCode(const Settings& s) {
    // The module is destroyed at once, since only the outcome counts. Just int is caught; an
    // exception of another type leaves this method and fails the test.
    try {
      Build(s);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // Must stay declared before path: members are initialized in the order of declaration, and the
  // constructor writes the control file into this folder to obtain path.
  testing::TempDir folder;
  std::string path;
  std::ostringstream out;
  GridTable table;
  zoneindex zones{0, 1};
  std::vector<zonerecord> records = std::vector<zonerecord>(2);
  // Grid rows are counted from 1, so nrows = 3 needs four entries for index 3 to be valid.
  std::vector<rowextent> extents = std::vector<rowextent>(4);
};

TEST_F(ModuleBase, SwitchedOffModuleClosesItsFile) {
  auto module = Build({});
  EXPECT_EQ(out.str(), "initializing module snow_model\n");
  EXPECT_EQ(module->IsActive(), 0);
  EXPECT_EQ(module->GetTimeStep(), 1440);
  // A day has 1440 minutes: 1440 / 1440 = 1 step here, while the 60-minute section below gives
  // 1440 / 60 = 24.
  EXPECT_EQ(module->StepsPerDay(), 1.0f);
  EXPECT_EQ(module->ControlFile(), nullptr);
  EXPECT_EQ(module->ObjectName(), "snow_model");
}

TEST_F(ModuleBase, SwitchedOnModuleStaysAfterItsInterval) {
  Settings s;
  s.section = "radiation_correction";
  auto module = Build(s);
  EXPECT_EQ(out.str(), "initializing module radiation_correction\n");
  EXPECT_EQ(module->IsActive(), 1);
  EXPECT_EQ(module->GetTimeStep(), 60);
  EXPECT_EQ(module->StepsPerDay(), 24.0f);
  // An active module keeps its control file open, placed just behind the interval. The read that
  // follows therefore yields 3, the next line of the section, without any search.
  ASSERT_NE(module->ControlFile(), nullptr);
  int next = 0;
  module->ReadValue(*module->ControlFile(), "%d", &next, "next value ");
  EXPECT_EQ(next, 3);

  s.section = "evapotranspiration";
  EXPECT_EQ(Build(s)->GetTimeStep(), 59);  // 59.9 minutes, truncated
}

TEST_F(ModuleBase, MissingFileSectionOrValue) {
  struct Case {
    std::string section;
    std::string file;
    int code;
    std::string lastLine;
  };
  // Three ways to fail: a section that is not in the file, so the search runs to its end; a
  // section whose interval is the unreadable abc; and a file that does not exist. The first two
  // share code 17, and opening has its own code 28.
  const std::vector<Case> cases = {
      {"routing_model", path, 17, "error in control file, [routing_model](EOF)not found!"},
      {"interception_model", path, 17,
       "error in control file, time interval for interception_modelnot found!"},
      {"snow_model", folder.File("absent.$$$"), 28, "error opening " + folder.File("absent.$$$")},
  };
  for (const auto& c : cases) {
    out.str("");
    Settings s;
    s.section = c.section;
    // Build reads the fixture's path, so it is swapped for this one call and put back before any
    // assertion can end the test.
    const std::string kept = path;
    path = c.file;
    EXPECT_EQ(BuildCode(s), c.code) << c.section;
    path = kept;
    const auto lines = testing::SplitLines(out.str());
    // Guards front() and back(), and makes sure that the error line is separate from the opening
    // line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "initializing module " + c.section);
    EXPECT_EQ(lines.back(), c.lastLine);
  }
}

TEST_F(ModuleBase, IntervalMustBeANumberOfMinutes) {
  // The nan section has its switch at 0, so this also shows that the interval is checked for a
  // module that is off.
  for (const char* section : {"huge_interval", "nan_interval"}) {
    out.str("");
    Settings s;
    s.section = section;
    EXPECT_EQ(BuildCode(s), 17) << section;
    const auto lines = testing::SplitLines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "the time interval " +
                                std::string(section[0] == 'h' ? "1e+20" : "nan") + " for " +
                                section + " is not a number of minutes");
  }
}

TEST_F(ModuleBase, MinToIntEndAgainstTheInterval) {
  struct Case {
    const char* section;
    float minToIntEnd;
    int code;
  };
  // The shift may not exceed the interval, apart from a small tolerance: with 60 minutes, 60.0005
  // still passes and 60.001 throws 63. Only the signed value counts, so -120 passes although it is
  // larger in size than the interval.
  const std::vector<Case> cases = {
      {"radiation_correction", 60, 0},      {"radiation_correction", 60.0005f, 0},
      {"radiation_correction", 60.001f, 63}, {"radiation_correction", 61, 63},
      {"radiation_correction", -120, 0},    {"snow_model", 1440, 0},
      {"snow_model", 1441, 63},  // checked for a module that is off, too
  };
  for (const auto& c : cases) {
    Settings s;
    s.section = c.section;
    s.minToIntEnd = c.minToIntEnd;
    EXPECT_EQ(BuildCode(s), c.code) << c.section << " " << c.minToIntEnd;
  }

  out.str("");
  Settings s;
  s.section = "radiation_correction";
  s.minToIntEnd = 61;
  EXPECT_EQ(BuildCode(s), 63);
  EXPECT_EQ(out.str(),
            "initializing module radiation_correction\n"
            "\n-------- error --------\n\n"
            "the time step 60 minutes as given in the section for the module "
            "radiation_correction \n"
            "is shorter than the parameter min_to_int_end with 61 minutes\n"
            "from the [program_output]-section which gives the shift from \n"
            "the hour entry of meteo-data to the time step end\n"
            "this parameter (the 4-th in the section [program_output])\n"
            "should be set to 0 if the hour markes the end of the time step\n"
            "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
            "and it should set to the variable $time, if the hour marks the time step start\n"
            "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or "
            "$time\n"
            "\n-------- error --------\n");
}

TEST_F(ModuleBase, WithoutZoneIndexNothingIsRead) {
  Settings s;
  // With zones present this missing file would throw 28. Here the constructor returns before
  // opening anything, printing its first line or storing the section name.
  s.withZones = false;
  path = folder.File("absent.$$$");
  auto module = Build(s);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(module->IsActive(), 0);
  EXPECT_EQ(module->ObjectName(), "");
}

TEST_F(ModuleBase, KeepsTheRunSettings) {
  // This first module only supplies the matrix method. The grids vector owns the matrices, while
  // the table holds plain row pointers into them, so grids has to live as long as the module built
  // below.
  auto allocator = Build({});
  std::vector<Matrix<float>> grids;
  for (int i = 0; i < 3; ++i) grids.push_back(allocator->matrix(1, 3, 1, 4));
  const char* names[] = {"zonegrid", "dhm", "RelCellArea"};
  for (int i = 0; i < 3; ++i) {
    table[i + 1].grid_name = names[i];
    table[i + 1].grid_data = grids[static_cast<std::size_t>(i)].rows();
  }
  std::vector<int> codes = {0, 11, 12};
  Settings s;
  s.codes = &codes;
  auto module = Build(s);
  // The element goes in as 0 and comes out as 2, the outputListCount that Build passes; the two
  // codes follow it.
  EXPECT_EQ(codes[0], 2);
  EXPECT_EQ(module->Key(), 17722848);
  EXPECT_EQ(module->EndDate().hour, 24);
  // Same pointers as in the table: the module finds the grids by name and uses them in place,
  // without a copy.
  EXPECT_EQ(module->ZoneGrid(), grids[0].rows());
  EXPECT_EQ(module->WeightGrid(), grids[2].rows());

  // Without RelCellArea every weight is 1: no weight grid.
  table[3] = memorygrid{};
  EXPECT_EQ(Build(s)->WeightGrid(), nullptr);
}

TEST_F(ModuleBase, ProgressLine) {
  struct Case {
    const char* section;
    int reportInterval;
    float minToIntEnd;  // minutes
    int hour;
    bool printed;
  };
  // A line is due when the hour plus the whole hours of min_to_int_end is a multiple of the report
  // interval. Interval 6 with 60 minutes prints at hour 5, as 5 + 1 = 6, but not at 6, as 6 + 1 =
  // 7. A shift of 30 minutes adds no whole hour, so hour 6 prints. Interval 0 prints nothing,
  // whatever the hour.
  const std::vector<Case> cases = {
      {"hourly_on", 1, 0, 7, true},       {"hourly_on", 1, 30, 13, true},
      {"daily_on", 24, 1440, 0, true},    {"daily_on", 24, 1440, 24, true},
      {"daily_on", 24, 1440, 12, false},  {"daily_on", 24, 0, 24, true},
      {"hourly_on", 24, 0, 23, false},    {"hourly_on", 6, 60, 5, true},
      {"hourly_on", 6, 60, 6, false},     {"hourly_on", 6, 30, 6, true},
      // whole hours of min_to_int_end are added: 7 + (-1) is a multiple of 6
      {"hourly_on", 6, -90, 7, true},     {"hourly_on", 6, -90, 8, false},
      {"hourly_on", 0, 0, 0, false},      {"hourly_on", 0, 60, 24, false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.section = c.section;
    s.reportInterval = c.reportInterval;
    s.minToIntEnd = c.minToIntEnd;
    auto module = Build(s);
    // Drops the line written during construction, so that only the output of Step is compared.
    out.str("");
    module->Step(c.hour, 1, 2, 1984);
    const std::string name = c.section;
    // The name is right-aligned in 20 characters: hourly_on has 9, so 11 blanks precede it. The
    // subtraction is unsigned and would wrap for a name over 20 characters, which is why the long
    // name is tested apart from this loop. The hour printed is the one passed in, without the
    // shift.
    const std::string expected = c.printed ? std::string(20 - name.size(), ' ') + name +
                                                 " 1.2.1984 " + std::to_string(c.hour) +
                                                 ". h (time of meteo data)\n"
                                           : "";
    EXPECT_EQ(out.str(), expected) << c.section << " " << c.reportInterval << " "
                                   << c.minToIntEnd << " " << c.hour;
    // The date is stored on each step of an active module, whether or not a line was due.
    EXPECT_EQ(module->CurrentDate().hour, c.hour);
    EXPECT_EQ(module->CurrentDate().year, 1984);
  }

  // A name longer than the field is printed whole.
  Settings s;
  s.section = "a_rather_long_module_name";
  s.reportInterval = 1;
  auto module = Build(s);
  out.str("");
  module->Step(3, 15, 11, 2001);
  EXPECT_EQ(out.str(), "a_rather_long_module_name 15.11.2001 3. h (time of meteo data)\n");

  // Switched off: neither printed nor stored.
  s.section = "snow_model";
  module = Build(s);
  out.str("");
  module->Step(3, 15, 11, 2001);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(module->CurrentDate().year, 0);
}

TEST_F(ModuleBase, SmallArithmetic) {
  auto module = Build({});
  struct Case {
    double a, b, wa, wb, mean;
  };
  // The mean is the weighted sum over the sum of weights: (1 * 1 + 3 * 3) / (1 + 3) = 2.5. Where
  // the weights add up to 0, as with 0 and 0 or -1 and 1, the result is 0 instead of a division by
  // zero.
  for (const Case& c : {Case{1, 3, 0, 0, 0}, Case{1, 3, 1, 3, 2.5}, Case{2, 4, 1, 1, 3},
                        Case{5, 7, -1, 1, 0}, Case{5, 7, 0, 2, 7}}) {
    EXPECT_DOUBLE_EQ(module->WeightedMean(c.a, c.b, c.wa, c.wb), c.mean)
        << c.a << " " << c.b << " " << c.wa << " " << c.wb;
  }
  EXPECT_DOUBLE_EQ(module->ScaledRatio(2, 3, 1), 3);
  EXPECT_DOUBLE_EQ(module->ScaledRatio(2, 3, 3), 0);
  EXPECT_DOUBLE_EQ(module->Multiply(2.5, -4), -10);
}

TEST_F(ModuleBase, FloatingPointReportOnlyWhenArmed) {
  auto module = Build({});
  out.str("");
  // Only the value 1 arms the report. Another value such as 5 prints nothing and is reset to 0.
  module->FpeFlag() = 5;
  module->ReportFpe(1, 2, 3, 4, 0.5, 1.5, -2, 1e10, 3);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(module->FpeFlag(), 0);

  module->FpeFlag() = 1;
  module->ReportFpe(1, 2, 3, 4, 0.5, 1.5, -2, 1e10, 3);
  EXPECT_EQ(out.str(),
            "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: -2 a4: 1e+10 a5: 3 \n");
  // Reporting moves the flag from 1 to 2, so the next call stays silent and an error repeated in a
  // loop is printed once.
  EXPECT_EQ(module->FpeFlag(), 2);
  out.str("");
  module->ReportFpe(1, 2, 3, 4, 0.5, 1.5, -2, 1e10, 3);
  EXPECT_EQ(out.str(), "");
}

TEST_F(ModuleBase, NoTracersBuildNothing) {
  Settings s;
  s.section = "radiation_correction";
  auto module = Build(s);
  const int freeEntry = table.FirstFree();
  // One entry more than the 100 passed below, so that index 100 is valid too.
  std::vector<statisticsentry> registry(101);
  // Starts at a value other than 0, so the check proves that InitTracers wrote the result.
  int code = 7;
  module->InitTracers(code, 0, nullptr, &registry, 100);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(module->TracerCount(), 0);
  EXPECT_EQ(module->TracerStates(), 0u);
  EXPECT_EQ(table.FirstFree(), freeEntry);
  for (const auto& entry : registry) EXPECT_EQ(entry.values, nullptr);
  // Must also work when there is nothing to free, leaving the grid table as it was.
  module->FreeTracers();
  EXPECT_EQ(module->TracerStates(), 0u);
  EXPECT_EQ(table.FirstFree(), freeEntry);
}

TEST_F(ModuleBase, SunOperationsUseTheModuleLocation) {
  Settings s;
  s.section = "daily_on";
  // On the equator, with the longitude equal to the reference meridian, the day runs from 6 to 18
  // h without any shift, which gives exact values to compare.
  s.latitude = 0;
  s.longitude = 15;
  s.meridian = 15;
  auto module = Build(s);
  // DaylightFraction takes no arguments and works on the stored date, so Step must come first, and
  // on an active module, since one that is off stores no date.
  module->Step(24, 19, 4, 2000);
  module->DaylightFraction();
  EXPECT_NEAR(module->Daylight(), 0.5f, 1e-6);
  EXPECT_NEAR(module->Night(), 0.5f, 1e-6);
  EXPECT_EQ(module->NightFlag(), 0);
  EXPECT_NEAR(module->Sunrise(), 6, 1e-9);
  EXPECT_NEAR(module->Sunset(), 18, 1e-9);

  double sunriseHours = 0;
  double sunsetHours = 0;
  // Latitude and longitude come from the call, but the reference meridian is still the module's
  // 15. The sun moves 15 degrees an hour, so 30 degrees east puts both times one hour earlier: 6
  // becomes 5 and 18 becomes 17.
  module->SunriseSunset(19, 4, 0, 30, sunriseHours, sunsetHours);  // an hour east of 15 degrees
  EXPECT_NEAR(sunriseHours, 5, 1e-9);
  EXPECT_NEAR(sunsetHours, 17, 1e-9);
  double azimuth = 0;
  double elevation = 0;
  module->SunPosition(19, 4, 47, 15, 12, azimuth, elevation);
  // Azimuth is in radians counted from north, so the noon sun in the south stands at pi.
  // SunPosition gives the elevation in radians as well, whereas SunElevation returns degrees,
  // hence the conversion in the next check.
  EXPECT_NEAR(azimuth, M_PI, 1e-6);
  EXPECT_NEAR(module->SunElevation(19, 4, 47, 15, 12), elevation * 180 / M_PI, 1e-6);

  // Polar day at 80 degrees north: the whole daily step has daylight.
  s.latitude = 80;
  module = Build(s);
  module->Step(24, 21, 6, 2000);
  module->DaylightFraction();
  EXPECT_EQ(module->Daylight(), 1.0f);
  EXPECT_EQ(module->Night(), 0.0f);
  EXPECT_EQ(module->NightFlag(), 0);
  module->SunriseSunset(21, 6, 80, 8, sunriseHours, sunsetHours);
  // Without a sunrise or sunset both results are -1, a mark and not an hour, so callers must test
  // for it before calculating with the times.
  EXPECT_EQ(sunriseHours, -1);
  EXPECT_EQ(sunsetHours, -1);
}

}  // namespace
}  // namespace quellix

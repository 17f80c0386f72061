// The files a run writes in place (its grids by write code with their sums, means, extremes and
// vegetation-period statistics) are named before its first step. For a table of write codes on
// the grids of every kind of owner over spans of the example catchment (daily over the turn of a
// year, hourly with records stamped 0..23, daily past the end of its data) the names the start
// finds are exactly the files the run leaves; a file of another user under one of them ends the
// start with 26 and leaves every file as it was, one under a name the run does not reach is left
// alone by a run that goes through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/modappli.h"
#include "framework/run_files/interrupt.h"
#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::Day;
using testing::ReadFile;
using testing::TempDir;

// The outputs under test go to a folder of their own: every file in it is one of them.
constexpr const char* kFolder = "walked/";

struct Output {
  const char* file;  // as the example's control file names it
  int writeCode;
};

struct Span {
  const char* name;
  bool hourly;     // the hourly example
  bool fromHour0;  // its records stamped 0..23 (the hour begins the step: an offset of 60 min)
  Day first;
  Day last;
  const char* radiationRhythm;  // steps between corrections and splittings, or null
  std::vector<Output> outputs;
  std::vector<std::string> written;     // in kFolder: the run writes them
  std::vector<std::string> notWritten;  // in kFolder: the run does not reach them
};

const std::vector<Span>& Spans() {
  static const std::vector<Span> spans = {
      {"daily over the turn of a year, with the vegetation period's write day (30 December)",
       false,
       false,
       {2000, 12, 20},
       {2001, 1, 5},
       nullptr,  // a correction every 5 steps, 6 parts: 20, 25 and 30 December, 4 January
       {{"$out//temperature.grd", 2},
        {"$out//precipitation.grd", 1010},
        {"$out//wind_speed.grd", 80},
        {"$out//air_humidity.grd", 300},
        {"$out//shadow.grd", 2},
        {"$out//radiation_correction.grd", 30},
        {"$out//corr_temperature.grd", 7},
        {"$out//etr.grd", 1010},
        {"$out//etp.grd", 40},
        {"$out//evrs.grd", 5},
        {"$out//snow_outflow.grd", 6},
        {"$out//snow_melt.grd", 20},
        {"$out//firn_melt.grd", 2050},
        {"$out//throughfall.grd", 4},
        {"$out//direct_runoff.grd", 1},
        {"$out//interflow.grd", 60},
        {"$out//infiltration_excess.grd", 2000},
        {"$state//ponding_storage.grd", 50}},
       {"shadow_20010104.245", "precipitation_2000_vegper.sum", "etr_Layer_1_2000_vegper.sum",
        "snow_melt_0000.sum", "radiation_correction_0012.sum"},
       // The year ends on a step without a correction: its grid is not written.
       {"shadow_20010105.245", "shadow_20001226.240", "etr_2001_vegper.sum",
        "precipitation_2001_vegper.sum", "snow_melt_0100.sum", "corr_temperature_20001231.024"}},
      {"hourly with records stamped 0..23",
       true,
       true,
       {2000, 10, 1},
       {2000, 10, 2},
       "3 4",  // corrections at hours 0, 3, ..., 21, stamps 10 x hour + part
       {{"$out//temperature.grd", 2},
        {"$out//precipitation.grd", 5},
        {"$out//shadow.grd", 2},
        {"$out//direct_runoff.grd", 40},
        {"$out//etr.grd", 70},
        {"$out//snow_outflow.grd", 4}},
       {"temperature_20001002.023", "precipitation_20001001.023", "shadow_20001002.213",
        "direct_runoff_0010.02s"},
       {"temperature_20001002.024", "precipitation_20001001.024", "shadow_20001002.233",
        "direct_runoff_0010.03s", "etr_0010.mit"}},
      {"daily past the end of its data (30 September 2002)",
       false,
       false,
       {2002, 9, 25},
       {2002, 10, 10},
       nullptr,  // corrections on 25 and 30 September
       {{"$out//temperature.grd", 2},
        {"$out//precipitation.grd", 10},
        {"$out//direct_runoff.grd", 30},
        {"$out//snow_outflow.grd", 5},
        {"$out//shadow.grd", 2}},
       {"temperature_20020930.024", "precipitation.sum", "direct_runoff_0209.sum",
        "shadow_20020930.245"},
       {"temperature_20021001.024", "snow_outflow_20021010.024", "direct_runoff_0210.sum"}},
  };
  return spans;
}

// Every record of the catchment's data a step earlier, at hours 0..23 of the same day: station,
// regression, grid-list, inflow and observed-discharge files.
void StampRecordsFromHour0(const fs::path& catchment) {
  std::vector<fs::path> files;
  for (const fs::path& folder : {catchment, catchment / "stations", catchment / "grids"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dat" || extension == ".reg" || extension == ".lst") {
        files.push_back(entry.path());
      }
    }
  }
  const std::regex record(R"(^(\s*(\d{4})\s+\d+\s+\d+\s+)(\d+)(.*)$)");
  for (const fs::path& file : files) {
    std::string text;
    for (const std::string& line : testing::SplitLines(ReadFile(file.string()))) {
      std::smatch parts;
      if (std::regex_match(line, parts, record)) {
        const int hour = std::stoi(parts[3].str()) - 1;
        text += parts[1].str() + Printf(parts[3].length() == 2 ? "%02d" : "%d", hour) +
                parts[4].str() + "\n";
      } else {
        text += line + "\n";
      }
    }
    std::ofstream(file, std::ios::binary) << text;
  }
}

// The first number of the line after the one that begins with file, replaced by code; file
// renamed into kFolder.
std::string WithOutput(std::string control, const Output& output) {
  const std::string file = output.file;
  const std::size_t at = control.find("\n" + file + " ");
  EXPECT_NE(at, std::string::npos) << file;
  if (at == std::string::npos) return control;
  const std::string renamed = kFolder + file.substr(file.find("//") + 2);
  control.replace(at + 1, file.size(), renamed);
  const std::size_t next = control.find('\n', at + 1) + 1;
  const std::size_t number = control.find_first_of(" \t", next);
  control.replace(next, number - next, std::to_string(output.writeCode));
  return control;
}

std::string ControlOf(const fs::path& catchment, const Span& span) {
  std::string control = ReadFile((catchment / "catchment.cntrl").string());
  if (span.radiationRhythm != nullptr) {
    std::istringstream rhythm(span.radiationRhythm);
    std::string steps, parts;
    rhythm >> steps >> parts;
    control = testing::SetLine(control, "$out//shadow.grd", 2, steps);
    control = testing::SetLine(control, "$out//shadow.grd", 3, parts);
  }
  for (const Output& output : span.outputs) control = WithOutput(control, output);
  control = testing::WithModelTime(control, span.first, span.last,
                                   span.hourly ? (span.fromHour0 ? 23 : 24) : 24);
  if (span.hourly && span.fromHour0) {
    const auto replace = [&](const std::string& from, const std::string& to) {
      const std::size_t at = control.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) control.replace(at, from.size(), to);
    };
    replace("\n1      start hour\n", "\n0      start hour\n");
    replace("\n0       min_to_int_end", "\n60       min_to_int_end");
  }
  return control;
}

class WrittenInPlace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    testing::GenerateExample(source->path() / "daily");
    testing::GenerateExample(source->path() / "hourly", {"40", "30", "8", "3", "60"});
    fs::copy(source->path() / "hourly", source->path() / "hourly0", fs::copy_options::recursive);
    StampRecordsFromHour0(source->path() / "hourly0");
  }
  static void TearDownTestSuite() { delete source; }

  // The span's catchment with its control file "walk.cntrl", copied into folder.
  static fs::path Copy(const TempDir& folder, const Span& span) {
    const fs::path from =
        source->path() / (span.hourly ? (span.fromHour0 ? "hourly0" : "hourly") : "daily");
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(from, catchment, fs::copy_options::recursive);
    std::ofstream(catchment / "walk.cntrl") << ControlOf(from, span);
    fs::create_directory(catchment / kFolder);
    return catchment;
  }

  static TempDir* source;
};
TempDir* WrittenInPlace::source = nullptr;

// The files in catchment/kFolder, by the names the control file gives them.
std::set<std::string> FilesInFolder(const fs::path& catchment) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(catchment / kFolder)) {
    files.insert(kFolder + entry.path().filename().string());
  }
  return files;
}

TEST_F(WrittenInPlace, TheNamesFoundAtTheStartAreTheFilesTheRunLeaves) {
  for (const Span& span : Spans()) {
    SCOPED_TRACE(span.name);
    TempDir folder;
    const fs::path catchment = Copy(folder, span);
    std::set<std::string> found;
    std::ostringstream out;
    {
      testing::WorkingDirectory here(catchment);
      std::string control = "walk.cntrl";
      char* argv[] = {const_cast<char*>("quellixrun"), control.data(), nullptr};
      std::istringstream input;
      try {
        ModellApplication application(out, 2, argv, 1, input);
        for (const std::string& name : application.FilesWrittenInPlace()) {
          if (name.starts_with(kFolder)) {
            EXPECT_TRUE(found.insert(name).second) << name;
          }
        }
        SetCurrentApplication(&application);
        SetInterruptHandler(&OnInterrupt);
        InstallInterruptHandler();
        EXPECT_EQ(application.run(), 0);
        application.ClearMemory();
      } catch (int code) {
        ADD_FAILURE() << "code " << code << "\n" << out.str();
      }
      SetCurrentApplication(nullptr);
      RestoreDefaultInterrupt();
    }
    ASSERT_NE(out.str().find("end of simulation reached successfully!"), std::string::npos)
        << out.str();
    const std::set<std::string> left = FilesInFolder(catchment);
    EXPECT_EQ(found, left);
    for (const std::string& name : span.written) {
      EXPECT_EQ(left.count(kFolder + name), 1u) << name;
    }
    for (const std::string& name : span.notWritten) {
      EXPECT_EQ(left.count(kFolder + name), 0u) << name;
    }
  }
}

// Every output and state file of the catchment, hidden ones too, with what it holds. (The
// vegetation grids of the start date that the set-up derives beside the inputs are no outputs.)
std::map<std::string, std::string> Outputs(const fs::path& catchment) {
  std::map<std::string, std::string> files;
  for (const fs::path folder : {fs::path("out"), fs::path("state"), fs::path(kFolder)}) {
    for (const auto& entry : fs::recursive_directory_iterator(catchment / folder)) {
      if (!entry.is_regular_file()) continue;
      files[fs::relative(entry.path(), catchment).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// Root's file (mode 0644) in the user's copy of the catchment: the run as that user cannot write
// it. Under a name the run writes, the start ends with 26 and the grid's message, before any step,
// every output and state file as it was; under one it does not reach, the run goes through and
// leaves it.
TEST_F(WrittenInPlace, AFileOfAnotherUserEndsTheStartOnlyWhenTheRunWritesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user can be made only as root";
  for (const Span& span : Spans()) {
    for (const bool written : {true, false}) {
      for (const std::string& name : written ? span.written : span.notWritten) {
        SCOPED_TRACE(std::string(span.name) + ": " + name);
        TempDir folder;
        fs::permissions(folder.path(), fs::perms(0755));
        const fs::path catchment = Copy(folder, span);
        const fs::path file = catchment / kFolder / name;
        std::ofstream(file) << "another user's\n";
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + catchment.string() + "'").c_str()), 0);
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const std::map<std::string, std::string> before = Outputs(catchment);
        testing::ChildProcess run("/usr/bin/setpriv",
                                  {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   QUELLIX_RUN_PROGRAM, "walk.cntrl"},
                                  catchment);
        const int status = run.Wait();
        const std::string output = run.ReadOutput();
        if (!written) {
          EXPECT_EQ(status, 0) << output;
          EXPECT_EQ(ReadFile(file.string()), "another user's\n");
          continue;
        }
        EXPECT_EQ(status, 26) << output;
        testing::ExpectMessagesInOrder(
            output, {"error opening " + std::string(kFolder) + name +
                         "\nPermission denied: the file belongs to the user with id 0\n",
                     "exceptions in ModellApplication::init() caught!\n",
                     "Program aborted with exit code 26\n"});
        EXPECT_EQ(output.find("end of simulation"), std::string::npos);
        EXPECT_TRUE(Outputs(catchment) == before);
      }
    }
  }
}

}  // namespace
}  // namespace quellix

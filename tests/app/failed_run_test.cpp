// Runs of the example catchment that fail in their middle: an input whose data break off, a
// monthly grid that cannot be written. The run ends with the failure's code, and its statistics
// and tables hold the steps it completed, as a run that ended before the failing step writes them;
// the state the folder held before stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Day;
using testing::ExampleDay;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome RunControl(const fs::path& catchment, const std::string& control) {
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, catchment);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
  return outcome;
}

// The statistics (.sta) and tables (.txt) of out/.
std::map<std::string, std::string> StatisticsAndTables(const fs::path& catchment) {
  std::map<std::string, std::string> files = testing::ReadOutputs(catchment, "out");
  std::erase_if(files, [](const auto& file) {
    const fs::path name(file.first);
    return name.extension() != ".sta" && name.extension() != ".txt";
  });
  return files;
}

// What a later run reads of the state folder: not the monthly means written during a run.
std::map<std::string, std::string> StateFiles(const fs::path& catchment) {
  std::map<std::string, std::string> files = testing::ReadOutputs(catchment, "state");
  std::erase_if(files, [](const auto& file) { return fs::path(file.first).extension() == ".mit"; });
  return files;
}

// The date of day n at the start of a record line ("2001 02 22 24").
std::string RecordDate(int n) {
  const Day day = ExampleDay(n);
  return Printf("%d %02d %02d 24", day.year, day.month, day.day);
}

// The text with the line that begins with the date of day n changed by change.
std::string ChangeRecord(const std::string& text, int n,
                         const std::function<std::string(const std::string&)>& change) {
  const std::size_t at = text.find("\n" + RecordDate(n)) + 1;
  EXPECT_NE(at, 0u) << RecordDate(n);
  const std::size_t end = text.find('\n', at);
  return text.substr(0, at) + change(text.substr(at, end - at)) + text.substr(end);
}

void Rewrite(const fs::path& file, const std::function<std::string(const std::string&)>& change) {
  const std::string text = change(ReadFile(file.string()));
  std::ofstream(file, std::ios::binary) << text;
}

// A small example catchment whose state folder holds the state of an earlier short run.
class FailedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    const fs::path catchment = source->path() / "catchment";
    testing::GenerateExample(catchment, {"12", "9"});
    control = new std::string(ReadFile((catchment / "catchment.cntrl").string()));
    std::ofstream(catchment / "earlier.cntrl")
        << testing::WithModelTime(*control, ExampleDay(1), ExampleDay(3));
    const Outcome earlier = RunControl(catchment, "earlier.cntrl");
    ASSERT_EQ(earlier.status, 0) << earlier.output;
    fs::remove_all(catchment / "out");
    fs::create_directory(catchment / "out");
    previousState = new std::map<std::string, std::string>(StateFiles(catchment));
    ASSERT_FALSE(previousState->empty());
  }
  static void TearDownTestSuite() {
    delete source;
    delete control;
    delete previousState;
  }

  static TempDir* source;
  static std::string* control;
  static std::map<std::string, std::string>* previousState;
};
TempDir* FailedRun::source = nullptr;
std::string* FailedRun::control = nullptr;
std::map<std::string, std::string>* FailedRun::previousState = nullptr;

// The albedo's monthly means written into the state folder at the end of each step, after the
// routing: a grid that fails there fails after every module has added the step to its outputs.
std::string WithMonthlyAlbedo(const std::string& text) {
  const std::string grid = "$state//albedo.grd albedo 0 0.2";
  std::size_t at = text.find(grid);
  EXPECT_NE(at, std::string::npos);
  at = text.find('\n', at) + 1;
  return text.substr(0, at) + "73      monthly means, and the grid at the end of the run" +
         text.substr(text.find('\n', at));
}

// The soil temperature's grid list names a grid that is not there on day n.
std::function<bool(const fs::path&, std::string&)> GridListGridMissing(int n) {
  return [n](const fs::path& catchment, std::string&) {
    Rewrite(catchment / "grids" / "soil_temperature.lst", [n](const std::string& text) {
      return ChangeRecord(text, n,
                          [n](const std::string&) { return RecordDate(n) + " grids/missing.grd"; });
    });
    return true;
  };
}

TEST_F(FailedRun, StatisticsAndTablesHoldTheCompletedStepsAndTheStateStays) {
  struct Case {
    std::string name;
    // Breaks the catchment (and may change its control file, which the run without the fault
    // then uses too).
    std::function<bool(const fs::path& catchment, std::string& control)> breakIt;
    int status;
    int completed;  // the days the statistics hold
    std::vector<std::string> messages;  // in this order
  };
  const std::vector<Case> cases = {
      {"a grid of the grid list missing on day 145", GridListGridMissing(145), 21, 144,
       {"still error opening grids/missing.grd - no retry.\nNo such file or directory\n",
        "write out/temperature.sta(",
        "write out/routed_discharge.sta(", "flushing to disk: out/reservoir_1.txt"}},
      {"the spring's inflow file ends after day 144: the routing of day 145 fails",
       [](const fs::path& c, std::string&) {
         Rewrite(c / "spring.dat", [](const std::string& text) {
           return text.substr(0, text.find("\n" + RecordDate(145)) + 1);
         });
         return true;
       },
       35, 144,
       {"error reading from spring.dat (or from its buffer) for inflow 1\n",
        "write out/snow_storage.sta(", "flushing to disk: out/abstraction_4.txt"}},
      // The station reader reads its records in blocks: the cut record is found as the block is
      // read, when the first step has been done.
      {"the precipitation data end in the middle of the record of day 145",
       [](const fs::path& c, std::string&) {
         Rewrite(c / "stations" / "precipitation.dat", [](const std::string& text) {
           const std::size_t at = text.find("\n" + RecordDate(145)) + 1;
           return text.substr(0, at + RecordDate(145).size() + 6);
         });
         return true;
       },
       49, 1,
       {"error reading stations/precipitation.dat line 150\n", "write out/temperature.sta("}},
      {"a folder in the place of the albedo's December mean, written after the routing",
       [](const fs::path& c, std::string& text) {
         text = WithMonthlyAlbedo(text);
         fs::create_directory(c / "state" / "albedo_0012.mit");
         return true;
       },
       26, 91,
       {"error opening state/albedo_0012.mit\nIs a directory\n", "write out/temperature.sta("}},
      // The writer finds the failure while a later grid is handed over; the grid belongs to the
      // step that handed it over. A grid this small fails as it is closed, and the message of a
      // double grid's close ends without a line end.
      {"the October mean of the snow cover on a full disk, found by the writer",
       [](const fs::path& c, std::string&) {
         if (!fs::exists("/dev/full")) return false;
         fs::create_symlink("/dev/full", c / "state" / "snow_storage_0010.mit");
         return true;
       },
       27, 30,
       {"error closing state/snow_storage_0010.mit\nNo space left on device\n"
        "write out/temperature.sta("}},
      {"a grid of the grid list missing on the first day: nothing written",
       GridListGridMissing(1), 21, 0,
       {"still error opening grids/missing.grd - no retry.\nNo such file or directory\n"
        "Exception in Modellapplication::run() caught!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    const fs::path lone = folder.path() / "lone";
    fs::copy(catchment, lone, fs::copy_options::recursive);
    std::string text = *control;
    if (!c.breakIt(catchment, text)) {
      std::cout << "[  SKIPPED ] " << c.name << ": no /dev/full\n";
      continue;
    }
    std::ofstream(catchment / "catchment.cntrl") << text;
    const Outcome outcome = RunControl(catchment, "catchment.cntrl");
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    testing::ExpectMessagesInOrder(outcome.output, c.messages);
    const std::string end = Printf(
        "\nException in Modellapplication::run() caught!\nExecption %d caught at top level!\n"
        "Program aborted with exit code %d\n",
        c.status, c.status);
    EXPECT_TRUE(outcome.output.ends_with(end)) << outcome.output;
    EXPECT_EQ(outcome.output.find("end of simulation reached successfully!"), std::string::npos);

    // The run that ends with the last completed day (with the first day when none was
    // completed, whose headers are all a failure in the first step leaves).
    std::ofstream(lone / "catchment.cntrl")
        << testing::WithModelTime(text, ExampleDay(1), ExampleDay(std::max(c.completed, 1)));
    const Outcome ended = RunControl(lone, "catchment.cntrl");
    ASSERT_EQ(ended.status, 0) << ended.output;
    std::map<std::string, std::string> expected = StatisticsAndTables(lone);
    if (c.completed == 0) {
      for (auto& [name, file] : expected) {
        const std::vector<std::string> lines = SplitLines(file);
        file = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
      }
    }
    const std::map<std::string, std::string> written = StatisticsAndTables(catchment);
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [name, file] : expected) {
      EXPECT_TRUE(written.at(name) == file) << name;
    }
    EXPECT_EQ(SplitLines(written.at("temperature.sta")).size(), 3u + c.completed);

    // No state of the run took the previous one's place, and nothing staged is left behind.
    EXPECT_TRUE(StateFiles(catchment) == *previousState);
    for (const auto& entry : fs::directory_iterator(catchment / "state")) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
  }
}

}  // namespace
}  // namespace quellix

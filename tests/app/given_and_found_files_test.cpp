// The example catchment's restart meeting files it was given or found that are not what a lone
// run in a folder of its own expects: a state grid or a station file that is a FIFO, the
// temporary grids of a run in another pid namespace, a state file under a hidden name that
// another run replaces while the set-up reads, a file of another user that the run could not
// replace. Each time the run goes through as a lone one does, or ends at its start with the
// file's code and a line that says why, the state as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TempDir;

struct Outcome {
  int status = -1;
  std::string output;
  double seconds = 0;  // from the moment asked for to the end
};

// The run's end, killed after timeoutMs when it has not ended by then.
Outcome EndOf(ChildProcess& run, int timeoutMs,
              std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now()) {
  if (!run.WaitForOutput("Program aborted with exit code ", timeoutMs) &&
      !run.WaitForOutput("exitcode ", 0)) {
    run.Signal(SIGKILL);
  }
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  outcome.output = run.ReadOutput();
  return outcome;
}

Outcome RunControl(const fs::path& folder, const std::string& control) {
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, folder);
  return EndOf(run, 600000);
}

// The runs started in its scope stop themselves as they put their k-th set of start-up grids
// in place, written under their temporary names.
class StopAtStartUpGrids {
 public:
  explicit StopAtStartUpGrids(int k) {
    ::setenv("QUELLIX_STAGED_FILE_HOOK", ("startup " + std::to_string(k) + " stop").c_str(), 1);
  }
  ~StopAtStartUpGrids() { ::unsetenv("QUELLIX_STAGED_FILE_HOOK"); }
  StopAtStartUpGrids(const StopAtStartUpGrids&) = delete;
  StopAtStartUpGrids& operator=(const StopAtStartUpGrids&) = delete;
};

// Every file under root, hidden ones too, with what it holds ("-> x" for a link, "<fifo>"), but
// the control file's preprocessed copy, which every start writes anew, and the log it appends to.
std::map<std::string, std::string> Everything(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".$$$") || name == "modell.log") continue;
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      files[relative] = "<fifo>";
    } else if (entry.is_regular_file()) {
      files[relative] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// The files under catchment/sub but the hidden ones.
std::map<std::string, std::string> Files(const fs::path& catchment, const std::string& sub) {
  std::map<std::string, std::string> files = testing::ReadOutputs(catchment, sub);
  std::erase_if(files, [](const auto& file) {
    return fs::path(file.first).filename().string()[0] == '.';
  });
  return files;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Days of 2001 (the example's data begin on 1 October 2000).
testing::Day DayOf2001(int n) { return testing::ExampleDay(92 + n); }
constexpr int kSpinUpDays = 31;
constexpr int kRestartDays = 10;

// The state of a month's spin-up, and the outputs of the ten days' restart from it alone.
class GivenAndFoundFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    const fs::path catchment = source->path() / "catchment";
    testing::GenerateExample(catchment);
    const std::string control = ReadFile((catchment / "catchment.cntrl").string());
    const std::string restart = ReadFile((catchment / "catchment_restart.cntrl").string());
    std::ofstream(catchment / "spin.cntrl")
        << testing::WithModelTime(control, DayOf2001(1), DayOf2001(kSpinUpDays));
    std::ofstream(catchment / "next.cntrl")
        << testing::WithModelTime(restart, DayOf2001(kSpinUpDays + 1),
                                  DayOf2001(kSpinUpDays + kRestartDays));
    const Outcome spin = RunControl(catchment, "spin.cntrl");
    ASSERT_EQ(spin.status, 0) << spin.output;
    const fs::path lone = source->path() / "lone";
    fs::copy(catchment, lone, fs::copy_options::recursive);
    const Outcome restarted = RunControl(lone, "next.cntrl");
    ASSERT_EQ(restarted.status, 0) << restarted.output;
    loneOutputs = new std::map<std::string, std::string>(Files(lone, "out_restart"));
  }
  static void TearDownTestSuite() {
    delete source;
    delete loneOutputs;
  }

  // The catchment with the spin-up's state (or, lone, with the restart's outputs too), copied
  // into folder.
  static fs::path Copy(const TempDir& folder, bool lone = false) {
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / (lone ? "lone" : "catchment"), catchment,
             fs::copy_options::recursive);
    return catchment;
  }

  static TempDir* source;
  static std::map<std::string, std::string>* loneOutputs;
};
TempDir* GivenAndFoundFiles::source = nullptr;
std::map<std::string, std::string>* GivenAndFoundFiles::loneOutputs = nullptr;

// The runs started in its scope stop themselves as their first wait on a FIFO has begun.
class StopAtFirstFifoWait {
 public:
  StopAtFirstFifoWait() { ::setenv("QUELLIX_STAGED_FILE_HOOK", "fifo 1 stop", 1); }
  ~StopAtFirstFifoWait() { ::unsetenv("QUELLIX_STAGED_FILE_HOOK"); }
  StopAtFirstFifoWait(const StopAtFirstFifoWait&) = delete;
  StopAtFirstFifoWait& operator=(const StopAtFirstFifoWait&) = delete;
};

// A file the run was given is a FIFO that no program writes, or an output FIFO that no program
// reads: the run waits for it until a SIGTERM or a Ctrl-C, which ends it within about a second
// with the code of that file and a line that says which ended it; neither the state nor the
// outputs change. The observed discharge, whose absence the routing otherwise goes on without,
// ends the run too; a channel table, which the run can do without, ends the wait, and the run
// ends after its first step as after any SIGTERM. Fed by a program, a FIFO station file (opened
// again for every block of records) is read as the file it carries.
TEST_F(GivenAndFoundFiles, AFifoItWasGivenIsReadAsGivenAndItsWaitEndsOnSigtermAndCtrlC) {
  struct Case {
    std::string name;
    std::string file;
    std::string message;  // what follows "error opening "
    int status;
  };
  const std::vector<Case> cases = {
      // Inputs, without their writer.
      {"the zone grid", "zones.grd", "zones.grd\n", 21},
      {"the elevation model", "dem.grd", "dem.grd\n", 21},
      {"a state grid", "state/albedo.grd", "state/albedo.grd\n", 21},
      {"the storage content file", "state/storage.ftz", "state/storage.ftz\n", 61},
      {"a station file", "stations/temperature.dat", "stations/temperature.dat\n", 49},
      {"a regression file", "stations/temperature.reg", "stations/temperature.reg\n", 49},
      {"a grid-list file", "grids/soil_temperature.lst", "grids/soil_temperature.lst\n", 49},
      {"the observed discharge", "observed_discharge.dat", "observed_discharge.dat\n", 37},
      {"an inflow's table", "spring.dat", "spring.dat\n", 37},
      {"the control file", "next.cntrl", "next.cntrl\n", 28},
      // A grid of the grid list first opened on the fifth day.
      {"a grid the run opens on its fifth day", "grids/fifth_day.grd", "grids/fifth_day.grd\n",
       21},
      // Outputs of the set-up, without their reader.
      {"the log", "modell.log", "modell.log\n", 61},
      {"a channel's table", "wq_table.001", "file wq_table.001 (check user rights or disk space)\n",
       99},
      {"an inflow channel's table", "wq_tabZL.006",
       "file wq_tabZL.006 (check user rights or disk space)\n", 99},
      {"the lake's table", "W_V_Table_01.dat", "W_V_Table_01.dat\n", 225},
      {"a slope grid beside the inputs", "dem.$sl", "dem.$sl\n", 26},
      {"a statistics file", "out_restart/temperature.sta", "\nout_restart/temperature.sta\n", 15},
      {"a reservoir's table", "out_restart/reservoir_1.txt",
       "out_restart/reservoir_1.txt for reservoir 1\n", 37},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT}) {
      const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT/Ctrl-C";
      SCOPED_TRACE(c.name + ", " + name);
      TempDir folder;
      const fs::path catchment = Copy(folder);
      if (c.file == "grids/fifth_day.grd") {
        const fs::path list = catchment / "grids" / "soil_temperature.lst";
        const std::string named = Replaced(ReadFile(list.string()),
                                           "2001 02 05 24 grids/soil_temperature_02.grd",
                                           "2001 02 05 24 grids/fifth_day.grd");
        std::ofstream(list) << named;
      }
      const fs::path fifo = catchment / c.file;
      fs::remove(fifo);
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
      // The set-up may have put the vegetation grids of the restart's start date in place.
      const auto kept = [&] {
        return std::make_pair(Everything(catchment / "state"),
                              Everything(catchment / "out_restart"));
      };
      const auto before = kept();
      std::optional<ChildProcess> run;
      {
        const StopAtFirstFifoWait stop;
        run.emplace(QUELLIX_RUN_PROGRAM, std::vector<std::string>{"next.cntrl"}, catchment);
      }
      if (!run->WaitUntilStopped(120000)) {
        ADD_FAILURE() << "no wait on a FIFO: " << run->ReadOutput();
        run->Signal(SIGKILL);
        run->Wait();
        continue;
      }
      const auto signalled = std::chrono::steady_clock::now();
      run->Signal(signal);
      run->Signal(SIGCONT);
      const Outcome outcome = EndOf(*run, 60000, signalled);
      EXPECT_EQ(outcome.status, c.status) << outcome.output;
      // The wait ends within about a second of the signal; the bound leaves room for a loaded
      // machine and still tells a wait that goes on to its own time limit.
      EXPECT_LT(outcome.seconds, 5.0);
      std::vector<std::string> messages;
      if (signal == SIGTERM) messages.push_back("SIGTERM received! the run ends after this interval");
      messages.push_back("\nerror opening " + c.message + "the run was ended (" + name +
                         ") while it waited for the program at the other end of this FIFO\n");
      messages.push_back(c.status == 99 ? "exitcode 99\n"
                                        : "Program aborted with exit code " +
                                              std::to_string(c.status) + "\n");
      testing::ExpectMessagesInOrder(outcome.output, messages);
      // A run that goes on to its first step writes its outputs then, as after any SIGTERM; one
      // that fails on its fifth day writes the statistics of the four before it. The state stays.
      const auto now = kept();
      if (c.status != 99) {
        EXPECT_TRUE(now.first == before.first);
        if (c.file != "grids/fifth_day.grd") {
          EXPECT_TRUE(now.second == before.second);
        }
      }
      EXPECT_TRUE(fs::is_fifo(fifo));
    }
  }
  // The station file fed once by a program: every output as from the file itself.
  TempDir folder;
  const fs::path catchment = Copy(folder);
  const fs::path stations = catchment / "stations" / "temperature.dat";
  const std::string records = ReadFile(stations.string());
  fs::remove(stations);
  ASSERT_EQ(::mkfifo(stations.c_str(), 0644), 0);
  std::thread writer([&] { std::ofstream(stations, std::ios::binary) << records; });
  const Outcome fed = RunControl(catchment, "next.cntrl");
  writer.join();
  EXPECT_EQ(fed.status, 0) << fed.output;
  EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
}

// A state grid fed by a program that never stops (yes): the copy stops at what the grid's reader
// can use, the measures of the zone grid, and the run ends by itself with the grid's code and a
// line that says so, the state and the outputs as they were.
TEST_F(GivenAndFoundFiles, AnEndlessFifoWriterEndsTheRun) {
  TempDir folder;
  const fs::path catchment = Copy(folder);
  const fs::path fifo = catchment / "state" / "albedo.grd";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto kept = [&] {
    return std::make_pair(Everything(catchment / "state"), Everything(catchment / "out_restart"));
  };
  const auto before = kept();
  ChildProcess writer("/bin/sh", {"-c", "exec yes > state/albedo.grd"}, catchment);
  ChildProcess run(QUELLIX_RUN_PROGRAM, {"next.cntrl"}, catchment);
  const Outcome outcome = EndOf(run, 60000);
  writer.Signal(SIGKILL);
  writer.Wait();
  // The example's 40 x 30 cells.
  EXPECT_EQ(outcome.status, 21) << outcome.output.substr(0, 2000);
  testing::ExpectMessagesInOrder(
      outcome.output,
      {"\nerror opening state/albedo.grd\nthe program at the other end of this FIFO gave more "
       "than this file can hold (" + std::to_string(48 + 40 * 30 * 4) + " bytes)\n",
       "Program aborted with exit code 21\n"});
  EXPECT_TRUE(kept() == before);
}

// The processes under root (itself too) whose command is name.
std::vector<int> Descendants(int root, const std::string& name) {
  std::map<int, int> parents;
  std::map<int, std::string> commands;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    parents[std::stoi(number)] = parent;
    commands[std::stoi(number)] = line.substr(open + 1, close - open - 1);
  }
  std::vector<int> found;
  for (const auto& [pid, parent] : parents) {
    for (int up = pid; up > 1; up = parents.count(up) != 0 ? parents[up] : 0) {
      if (up == root) {
        if (commands[pid] == name) found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

bool Stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// The run of quellixrun under root once it has stopped itself, or 0.
int StoppedRun(int root) {
  for (int waited = 0; waited < 1200; ++waited) {
    for (const int pid : Descendants(root, "quellixrun")) {
      if (Stopped(pid)) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// The arguments of unshare that run the program in a pid namespace of its own, where it is
// process 2 (a shell is 1), as in a container.
std::vector<std::string> InOwnPidNamespace(const std::string& control) {
  return {"--pid", "--kill-child", "/bin/sh", "-c",
          std::string("'") + QUELLIX_RUN_PROGRAM + "' " + control + "; exit $?"};
}

// Two control files with their own output and state folders in one catchment folder, one run in
// a pid namespace of its own (or both): the temporary grids the first has written beside the
// inputs are its own while it lives, whatever process numbers the other sees, and both end as
// lone runs do.
TEST_F(GivenAndFoundFiles, RunsInPidNamespacesOfTheirOwnKeepTheirTemporaryGrids) {
  {
    TempDir probe;
    ChildProcess unshare("/usr/bin/unshare", {"--pid", "--fork", "/bin/true"}, probe.path());
    if (unshare.Wait() != 0) GTEST_SKIP() << "this machine gives no pid namespace to the tests";
  }
  const std::string spin = ReadFile((source->path() / "catchment" / "spin.cntrl").string());
  const auto prepare = [&](const fs::path& catchment) {
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    for (const char* sub : {"out", "state"}) fs::remove_all(catchment / sub);
    for (const char* name : {"a", "b"}) {
      const std::string n(name);
      fs::create_directories(catchment / ("out_" + n));
      fs::create_directories(catchment / ("state_" + n));
      std::ofstream(catchment / (n + ".cntrl"))
          << Replaced(Replaced(spin, "$set $out = out/", "$set $out = out_" + n + "/"),
                      "$set $state = state/", "$set $state = state_" + n + "/");
    }
  };
  TempDir aloneFolder;
  const fs::path alone = aloneFolder.path() / "catchment";
  prepare(alone);
  for (const char* control : {"a.cntrl", "b.cntrl"}) {
    const Outcome outcome = RunControl(alone, control);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }
  for (const bool bothInNamespaces : {false, true}) {
    SCOPED_TRACE(bothInNamespaces ? "both in pid namespaces of their own"
                                  : "the second in a pid namespace of its own");
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    prepare(catchment);
    std::optional<ChildProcess> first;
    int held = 0;
    {
      const StopAtStartUpGrids stop(1);
      if (bothInNamespaces) {
        first.emplace("/usr/bin/unshare", InOwnPidNamespace("a.cntrl"), catchment);
        held = StoppedRun(first->pid());
      } else {
        first.emplace(QUELLIX_RUN_PROGRAM, std::vector<std::string>{"a.cntrl"}, catchment);
        held = first->WaitUntilStopped(120000) ? first->pid() : 0;
      }
    }
    ASSERT_NE(held, 0) << first->ReadOutput();
    std::vector<std::string> temporary;
    for (const auto& entry : fs::directory_iterator(catchment)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".new") && name.find(".quellix-") != std::string::npos) {
        temporary.push_back(name);
      }
    }
    EXPECT_FALSE(temporary.empty());
    ChildProcess second("/usr/bin/unshare", InOwnPidNamespace("b.cntrl"), catchment);
    const Outcome other = EndOf(second, 600000);
    EXPECT_EQ(other.status, 0) << other.output;
    for (const std::string& name : temporary) EXPECT_TRUE(fs::exists(catchment / name)) << name;
    ::kill(held, SIGCONT);
    const Outcome outcome = EndOf(*first, 600000);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    for (const char* sub : {"out_a", "state_a", "out_b", "state_b"}) {
      EXPECT_TRUE(Files(catchment, sub) == Files(alone, sub)) << sub;
    }
    for (const char* derived : {"zones.$rca", "dem.$sl", "root_depth1", "leaf_area_index1"}) {
      EXPECT_EQ(ReadFile((catchment / derived).string()), ReadFile((alone / derived).string()))
          << derived;
    }
    for (const auto& entry : fs::directory_iterator(catchment)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".new")) << entry.path();
    }
  }
}

// Two working folders restart from one state folder whose storage content file has a hidden
// name. The first waits in its set-up, its state grids and the soil's section read, for the
// reader of a FIFO output while the second puts its new state in place: the first reads the
// routing's section of the state it read the rest of, as a lone run does, or ends with 28.
TEST_F(GivenAndFoundFiles, AHiddenStateFileIsReadFromTheStateTheSetUpRead) {
  TempDir folder;
  const fs::path catchment = Copy(folder);
  const fs::path state = catchment / "state";
  fs::rename(state / "storage.ftz", state / ".storage.ftz");
  const std::string restart = ReadFile((catchment / "next.cntrl").string());
  const std::string hidden =
      Replaced(Replaced(restart, "$set $state = state/", "$set $state = " + state.string() + "/"),
               "$state//storage.ftz", "$state//.storage.ftz");
  std::vector<fs::path> working;
  for (const char* name : {"one", "two"}) {
    working.push_back(folder.path() / name);
    fs::create_directories(working.back() / "out_restart");
    for (const auto& entry : fs::directory_iterator(catchment)) {
      const std::string file = entry.path().filename().string();
      if (file[0] == '.' || file == "state" || file.rfind("out", 0) == 0) continue;
      fs::copy(entry.path(), working.back() / file, fs::copy_options::recursive);
    }
    std::ofstream(working.back() / "hidden.cntrl") << hidden;
  }
  const std::map<std::string, std::string> first = Everything(state);
  const auto reset = [&] {
    fs::remove_all(state);
    fs::create_directories(state);
    for (const auto& [name, content] : first) std::ofstream(state / name, std::ios::binary) << content;
    for (const fs::path& w : working) {
      fs::remove_all(w / "out_restart");
      fs::create_directories(w / "out_restart");
    }
  };
  const Outcome lone = RunControl(working[0], "hidden.cntrl");
  ASSERT_EQ(lone.status, 0) << lone.output;
  const std::map<std::string, std::string> fromTheFirstState = Files(working[0], "out_restart");
  reset();
  const fs::path fifo = working[0] / "out_restart" / "routed_discharge.sta";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::optional<ChildProcess> waiting;
  {
    const StopAtFirstFifoWait stop;
    waiting.emplace(QUELLIX_RUN_PROGRAM, std::vector<std::string>{"hidden.cntrl"}, working[0]);
  }
  ASSERT_TRUE(waiting->WaitUntilStopped(120000)) << waiting->ReadOutput();
  waiting->Signal(SIGCONT);
  const Outcome other = RunControl(working[1], "hidden.cntrl");
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_FALSE(Everything(state) == first);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(fifo.string()); });
  const Outcome outcome = EndOf(*waiting, 600000);
  reader.join();
  fs::remove(fifo);
  if (outcome.status == 28) {
    EXPECT_NE(outcome.output.find(" after this run read it: what it would read here could be of "
                                  "another state; start the run again\n"),
              std::string::npos)
        << outcome.output;
    return;
  }
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.find("warning: the state in"), std::string::npos) << outcome.output;
  std::map<std::string, std::string> expected = fromTheFirstState;
  EXPECT_EQ(piped, expected.at("routed_discharge.sta"));
  expected.erase("routed_discharge.sta");
  EXPECT_TRUE(Files(working[0], "out_restart") == expected);
}

// A file in an output folder of the restart that its user cannot replace or write (root's, in
// the user's copy of the catchment) would end the run when it comes to it, at the end of the run
// for a state grid (mode 0600: neither read nor linked to keep it) and the sum over the run, at
// the end of the month for a monthly sum: the start names it with the grid's code, before the
// first step, and leaves every file as it was. A file of a month the run does not complete is
// not the run's, and the run goes through.
TEST_F(GivenAndFoundFiles, AFileTheRunCannotReplaceIsNamedAtItsStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user can be made only as root";
  std::ifstream setting("/proc/sys/fs/protected_hardlinks");
  char linksRefused = '1';
  setting >> linksRefused;
  if (linksRefused == '0') {
    GTEST_SKIP() << "this machine lets anyone link any file: the commit could keep it";
  }
  struct Case {
    std::string name;
    std::string file;  // in out_restart/, root's
    int mode;
    int lastDay;  // of the restart, a day of 2001
    int status;
    std::string message;
  };
  const std::string denied = "\nPermission denied: the file belongs to the user with id 0";
  const std::vector<Case> cases = {
      {"a state grid", "peak_flow.grd", 0600, kSpinUpDays + kRestartDays, 26,
       "error opening out_restart/peak_flow.grd" + denied +
           ", and this run can neither read nor link it to keep it while it puts the new one in "
           "its place\n"},
      {"the sum over the run", "etr.sum", 0644, kSpinUpDays + kRestartDays, 26,
       "error opening out_restart/etr.sum" + denied + "\n"},
      {"the sum of a month the run ends", "etp_0102.sum", 0644, 59, 26,
       "error opening out_restart/etp_0102.sum" + denied + "\n"},
      {"the sum of a month the run does not end", "etp_0102.sum", 0644,
       kSpinUpDays + kRestartDays, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path catchment = Copy(folder, true);
    std::ofstream(catchment / "until.cntrl")
        << testing::WithModelTime(ReadFile((catchment / "catchment_restart.cntrl").string()),
                                  DayOf2001(kSpinUpDays + 1), DayOf2001(c.lastDay));
    const fs::path file = catchment / "out_restart" / c.file;
    if (!fs::exists(file)) std::ofstream(file) << "another user's\n";
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + catchment.string() + "'").c_str()), 0);
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.mode)), 0);
    const std::map<std::string, std::string> before = Everything(catchment);
    const std::string kept = ReadFile(file.string());
    ChildProcess run("/usr/bin/setpriv",
                     {"--reuid=65534", "--regid=65534", "--clear-groups", QUELLIX_RUN_PROGRAM,
                      "until.cntrl"},
                     catchment);
    const Outcome outcome = EndOf(run, 600000);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(file.string()), kept);
      continue;
    }
    testing::ExpectMessagesInOrder(outcome.output,
                                   {c.message, "exceptions in ModellApplication::init() caught!\n",
                                    "Program aborted with exit code 26\n"});
    EXPECT_NE(outcome.output.find("initializing module routing_model"), std::string::npos);
    EXPECT_EQ(outcome.output.find("end of simulation"), std::string::npos);
    EXPECT_TRUE(Everything(catchment) == before);
  }
}

}  // namespace
}  // namespace quellix

// The example catchment's files under what a batch machine does to them: a state folder that is
// missing, read-only or a file, a state file linked into such a folder, a full disk for the
// outputs or the state, a kill in the middle of the end-of-run writes (and the next run started
// from another folder), a second control file writing into the same folders, a storage content
// file that cannot be put into place, one statistics file named two ways. Each time the previous
// state stays whole, and what the run could write of its statistics is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

// Days of 2001 (the example's data begin on 1 October 2000).
testing::Day DayOf2001(int n) { return testing::ExampleDay(92 + n); }

// The spin-up over January leaves the state; the restart runs February and March from it.
constexpr int kSpinUpDays = 31;
constexpr int kRestartDays = 59;

// The files under catchment/sub, without the hidden ones (staged files a killed run left, the
// filler of a full file system).
std::map<std::string, std::string> Files(const fs::path& catchment, const std::string& sub) {
  std::map<std::string, std::string> files = testing::ReadOutputs(catchment, sub);
  std::erase_if(files, [](const auto& file) {
    return fs::path(file.first).filename().string()[0] == '.';
  });
  return files;
}

// What a restart reads of a state folder: the monthly mean grids the example also writes there
// are outputs of the run, not state.
std::map<std::string, std::string> StateFiles(const fs::path& catchment, const std::string& sub) {
  std::map<std::string, std::string> files = Files(catchment, sub);
  std::erase_if(files, [](const auto& file) { return fs::path(file.first).extension() == ".mit"; });
  return files;
}

// A tmpfs over folder, its earlier content copied in; unmounted at the end. Empty when this
// machine does not let the test mount one.
class Tmpfs {
 public:
  Tmpfs(const fs::path& folder, const std::string& options) : folder_(folder) {
    const fs::path saved = folder.string() + ".saved";
    fs::rename(folder, saved);
    fs::create_directories(folder);
    const std::string command = "mount -t tmpfs -o " + options + " tmpfs '" + folder.string() +
                                "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
    if (mounted_ && options.find("ro") != 0) {
      fs::copy(saved, folder, fs::copy_options::recursive);
    }
    if (!mounted_) {
      fs::remove(folder);
      fs::rename(saved, folder);
    }
  }
  ~Tmpfs() {
    if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Writes a hidden file until the file system holds no more.
  void Fill() const {
    std::ofstream filler(folder_ / ".filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// A variable of the environment of the runs this test starts; put back at the end of the scope.
// A run started inside another's scope (while the first is held) gets its own setting.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    if (const char* present = std::getenv(name_)) previous_ = present;
    if (value.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, value.c_str(), 1);
    }
  }
  ~EnvironmentScope() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class HookScope : public EnvironmentScope {
 public:
  explicit HookScope(const std::string& value)
      : EnvironmentScope("QUELLIX_STAGED_FILE_HOOK", value) {}
};

// The runs started in this scope find no locks on any file system (every flock fails with
// ENOLCK), as on a network mount without its lock service.
class WithoutLocks {
 public:
  WithoutLocks()
      : preload_("LD_PRELOAD", QUELLIX_NO_LOCKS_LIBRARY),
        sanitizer_("ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr
                                                   ? std::getenv("ASAN_OPTIONS") + std::string(":")
                                                   : "") +
                                       "verify_asan_link_order=0") {}

 private:
  EnvironmentScope preload_;
  EnvironmentScope sanitizer_;
};

// A read-only view of folder mounted over it (a bind mount); unmounted at the end. Not mounted
// when this machine does not let the test mount.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(const fs::path& folder) : folder_(folder) {
    const std::string quoted = "'" + folder.string() + "'";
    mounted_ = std::system(("mount --bind " + quoted + " " + quoted + " 2>/dev/null").c_str()) == 0;
    if (mounted_ &&
        std::system(("mount -o remount,bind,ro " + quoted + " 2>/dev/null").c_str()) != 0) {
      std::system(("umount " + quoted).c_str());
      mounted_ = false;
    }
  }
  ~ReadOnlyBind() {
    if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

struct Outcome {
  int status = -1;
  std::string output;
};

enum class Recovered { kNotChecked, kPreviousState, kNewState };

// A folder beside catchment with copies of its inputs and control files and an output folder of
// its own, whose state folder is a link to catchment's: a run there reads and writes catchment's
// state by another path, and nothing else leads it into catchment.
fs::path LinkedToTheState(const fs::path& catchment) {
  const fs::path elsewhere = catchment.parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& entry : fs::directory_iterator(catchment)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') continue;
    if (name == "state") {
      fs::create_directory_symlink(entry.path(), elsewhere / name);
    } else if (name.rfind("out", 0) == 0) {
      fs::create_directory(elsewhere / name);
    } else {
      fs::copy(entry.path(), elsewhere / name, fs::copy_options::recursive);
    }
  }
  return elsewhere;
}

// The replacement lists and second links a commit leaves while it is under way.
std::vector<std::string> CommitLeftovers(const fs::path& catchment) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(catchment)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".quellix-", 0) == 0 || name.ends_with(".previous")) {
      left.push_back(fs::relative(entry.path(), catchment).string());
    }
  }
  return left;
}

Outcome RunControl(const fs::path& catchment, const std::string& control, const std::string& hook = "") {
  const HookScope scope(hook);
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, catchment);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
  return outcome;
}

// The run stops itself at instant of the end-of-run writes (1: as it begins its first state
// file, its last step, every statistics file held and still buffered); done is called then, and
// the run goes on.
Outcome RunHeldAtTheEnd(const fs::path& catchment, const std::string& control,
                        const std::function<void()>& done, const std::string& instant = "1") {
  const HookScope scope(instant + " stop");
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, catchment);
  EXPECT_TRUE(run.WaitUntilStopped(120000)) << run.ReadOutput();
  done();
  run.Signal(SIGCONT);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
  return outcome;
}

// The restart, its last end-of-run file (the peak-flow grid) turned into a folder once the lists
// are on the disk, so that its rename fails: killed after the i-th file put back.
Outcome PutBackKilled(const fs::path& catchment, std::size_t i) {
  const fs::path last = catchment / "out_restart" / "peak_flow.grd";
  const Outcome outcome =
      RunHeldAtTheEnd(catchment, "next.cntrl", [&] { fs::create_directory(last); },
                      "commit " + std::to_string(1001 + i) + " kill;commit 3");
  fs::remove(last);
  return outcome;
}

class RunFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = new TempDir;
    const fs::path catchment = source->path() / "catchment";
    testing::GenerateExample(catchment);
    const std::string control = ReadFile((catchment / "catchment.cntrl").string());
    const std::string restart = ReadFile((catchment / "catchment_restart.cntrl").string());
    std::ofstream(catchment / "spin.cntrl")
        << testing::WithModelTime(control, DayOf2001(1), DayOf2001(kSpinUpDays));
    const std::string next = testing::WithModelTime(restart, DayOf2001(kSpinUpDays + 1),
                                                    DayOf2001(kSpinUpDays + kRestartDays));
    std::ofstream(catchment / "next.cntrl") << next;
    // Another control file with the same folders.
    std::ofstream(catchment / "other.cntrl") << next;
    const Outcome spin = RunControl(catchment, "spin.cntrl");
    ASSERT_EQ(spin.status, 0) << spin.output;
    // The restart of a lone run from that state: what every later restart must give.
    const fs::path lone = source->path() / "lone";
    fs::copy(catchment, lone, fs::copy_options::recursive);
    // Held as it commits, to count the state files it has written (in state/ and out_restart/).
    const Outcome restarted = RunHeldAtTheEnd(lone, "next.cntrl", [&] {
      for (const auto& entry : fs::recursive_directory_iterator(lone)) {
        if (entry.path().extension() == ".staged") ++stateFileCount;
      }
    }, "commit 1");
    ASSERT_EQ(restarted.status, 0) << restarted.output;
    previousState = new std::map<std::string, std::string>(StateFiles(catchment, "state"));
    loneOutputs = new std::map<std::string, std::string>(Files(lone, "out_restart"));
    loneState = new std::map<std::string, std::string>(Files(lone, "state"));
  }
  static void TearDownTestSuite() {
    delete source;
    delete previousState;
    delete loneOutputs;
    delete loneState;
  }

  // The lone restart's catchment, its outputs and state, copied into folder.
  static fs::path CopyOfLone(const TempDir& folder) {
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / "lone", catchment, fs::copy_options::recursive);
    return catchment;
  }

  static TempDir* source;
  static std::map<std::string, std::string>* previousState;
  static std::map<std::string, std::string>* loneOutputs;
  static std::map<std::string, std::string>* loneState;
  static std::size_t stateFileCount;
};
std::size_t RunFiles::stateFileCount = 0;
TempDir* RunFiles::source = nullptr;
std::map<std::string, std::string>* RunFiles::previousState = nullptr;
std::map<std::string, std::string>* RunFiles::loneOutputs = nullptr;
std::map<std::string, std::string>* RunFiles::loneState = nullptr;

// The statistics of every day of the restart, each with its three header lines.
bool StatisticsComplete(const fs::path& catchment) {
  const std::string text = ReadFile((catchment / "out_restart" / "temperature.sta").string());
  return testing::SplitLines(text).size() == 3u + kRestartDays;
}

TEST_F(RunFiles, ThePreviousStateSurvivesWhatTheEndOfARunMeets) {
  struct Case {
    std::string name;
    std::function<Outcome(const fs::path& catchment, bool* skipped)> drive;
    int status;  // -1: a failure's code, whichever
    std::vector<std::string> messages;  // in this order
    bool beforeFirstStep;  // no step was done
    const char* previousStateIn;  // the folder that holds the previous state whole, or null
    bool statisticsWritten;
    bool restartAfterwards;  // a later restart gives the lone restart's outputs and state
    // What the state folder holds once the next run has completed what the killed one left.
    Recovered recovered = Recovered::kNotChecked;
    // That next run is the restart started from another folder whose state folder is a link.
    bool nextFromElsewhere = false;
    bool nextWithoutLocks = false;  // on a file system whose locks fail (ENOLCK)
  };
  // The instants of the commit of n state files: 1 every one written, 2 the replacement list
  // half written, 3 the list on the disk, 3 + i after the i-th rename.
  const std::size_t n = stateFileCount;
  ASSERT_GT(n, previousState->size());
  auto instant = [](std::size_t at) { return "commit " + std::to_string(at); };
  auto killedAt = [](const std::string& at) {
    return [at](const fs::path& c, bool*) { return RunControl(c, "next.cntrl", at + " kill"); };
  };
  auto heldAtTheCommitThen = [](int signal) {
    return [signal](const fs::path& c, bool*) {
      const int reader = ::open((c / "state").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_EQ(::flock(reader, LOCK_SH), 0);
      const HookScope scope("held 1 stop");
      ChildProcess run(QUELLIX_RUN_PROGRAM, {"next.cntrl"}, c);
      EXPECT_TRUE(run.WaitUntilStopped(120000)) << run.ReadOutput();
      run.Signal(signal);
      run.Signal(SIGCONT);
      Outcome outcome;
      outcome.status = run.Wait();
      outcome.output = run.ReadOutput();
      ::close(reader);
      for (const auto& entry : fs::recursive_directory_iterator(c)) {
        EXPECT_NE(entry.path().extension(), ".staged") << entry.path();
      }
      return outcome;
    };
  };
  const std::vector<std::string> heldAtTheCommitMessages = {
      "\nthe folder state",
      " is held by another run that reads it, and this run was ended while it waited for it: "
      "nothing was put in place\n",
      "the state was not written: the previous state stays in place\n",
      "Program aborted with exit code 28\n"};
  const std::vector<Case> cases = {
      {"state folder missing",
       [](const fs::path& c, bool*) {
         fs::remove_all(c / "state");
         return RunControl(c, "spin.cntrl");
       },
       26, {"state/", "\nNo such file or directory\n", "Program aborted with exit code 26\n"},
       true, nullptr, false, false},
      {"a file in the state folder's place",
       [](const fs::path& c, bool*) {
         fs::remove_all(c / "state");
         std::ofstream(c / "state") << "x";
         return RunControl(c, "spin.cntrl");
       },
       26, {"state/", "\nNot a directory\n"}, true, nullptr, false, false},
      {"state folder read-only",
       [](const fs::path& c, bool* skipped) {
         const Tmpfs readOnly(c / "state", "ro,size=64k");
         *skipped = !readOnly.mounted();
         return *skipped ? Outcome{} : RunControl(c, "spin.cntrl");
       },
       26, {"state/", "\nRead-only file system\n"}, true, nullptr, false, false},
      // The staged file of a state file goes beside the file its link leads to.
      {"a state grid linked into a missing folder",
       [](const fs::path& c, bool*) {
         fs::remove(c / "state" / "albedo.grd");
         fs::create_symlink("../gone/albedo.grd", c / "state" / "albedo.grd");
         return RunControl(c, "spin.cntrl");
       },
       26, {"albedo.grd\nNo such file or directory\n", "Program aborted with exit code 26\n"},
       true, nullptr, false, false},
      {"the storage content file linked into a read-only folder",
       [](const fs::path& c, bool* skipped) {
         fs::create_directories(c / "kept");
         fs::rename(c / "state" / "storage.ftz", c / "kept" / "storage.ftz");
         fs::create_symlink("../kept/storage.ftz", c / "state" / "storage.ftz");
         const ReadOnlyBind readOnly(c / "kept");
         *skipped = !readOnly.mounted();
         return *skipped ? Outcome{} : RunControl(c, "spin.cntrl");
       },
       61, {"storage.ftz\nRead-only file system\n", "Program aborted with exit code 61\n"},
       true, nullptr, false, false},
      {"a folder in the storage content file's place at the start",
       [](const fs::path& c, bool*) {
         fs::remove(c / "state" / "storage.ftz");
         fs::create_directory(c / "state" / "storage.ftz");
         return RunControl(c, "spin.cntrl");
       },
       61, {"storage.ftz\nIs a directory\n", "Program aborted with exit code 61\n"},
       true, nullptr, false, false},
      {"the state's file system full at the end",
       [](const fs::path& c, bool* skipped) {
         const Tmpfs state(c / "state", "size=2m");
         *skipped = !state.mounted();
         if (*skipped) return Outcome{};
         Outcome outcome = RunHeldAtTheEnd(c, "next.cntrl", [&] { state.Fill(); });
         fs::remove(c / "state" / ".filler");
         // What the file system holds is read before it goes.
         fs::copy(c / "state", c / "state_read", fs::copy_options::recursive);
         return outcome;
       },
       -1, {"No space left on device\n", "the end.\n"}, false, "state_read", true, false},
      {"the outputs' file system full at the end",
       [](const fs::path& c, bool* skipped) {
         const Tmpfs out(c / "out_restart", "size=2m");
         *skipped = !out.mounted();
         if (*skipped) return Outcome{};
         return RunHeldAtTheEnd(c, "next.cntrl", [&] { out.Fill(); });
       },
       // The last step's grids (18) or the statistics (16) meet the full disk first, as the
       // writer thread happens to be on.
       -1, {"out_restart/", "\nNo space left on device\n"}, false, "state", false, true},
      {"killed as the first state file is begun",
       [](const fs::path& c, bool*) { return RunControl(c, "next.cntrl", "1 kill"); },
       128 + SIGKILL, {}, false, "state", false, true},
      {"killed half way through the state files",
       [](const fs::path& c, bool*) { return RunControl(c, "next.cntrl", "12 kill"); },
       128 + SIGKILL, {}, false, "state", false, true},
      {"killed with every state file written, before they take their places",
       killedAt(instant(1)), 128 + SIGKILL, {}, false, "state", false, true,
       Recovered::kPreviousState},
      {"killed with the replacement list half written", killedAt(instant(2)), 128 + SIGKILL, {},
       false, "state", false, true, Recovered::kPreviousState},
      {"killed with the replacement list on the disk", killedAt(instant(3)), 128 + SIGKILL, {},
       false, nullptr, false, false, Recovered::kNewState},
      {"killed after the first rename", killedAt(instant(4)), 128 + SIGKILL, {}, false, nullptr,
       false, false, Recovered::kNewState},
      {"killed half way through the renames", killedAt(instant(3 + n / 2)), 128 + SIGKILL, {},
       false, nullptr, false, false, Recovered::kNewState},
      {"killed before the last rename", killedAt(instant(2 + n)), 128 + SIGKILL, {}, false,
       nullptr, false, false, Recovered::kNewState},
      {"killed with every file renamed, before the list is removed", killedAt(instant(3 + n)),
       128 + SIGKILL, {}, false, nullptr, false, false, Recovered::kNewState},
      {"killed with the replacement list half written, the restart from another folder",
       killedAt(instant(2)), 128 + SIGKILL, {}, false, "state", false, false,
       Recovered::kPreviousState, true},
      {"killed after the first rename, the restart from another folder", killedAt(instant(4)),
       128 + SIGKILL, {}, false, nullptr, false, false, Recovered::kNewState, true},
      {"killed half way through the renames, the restart from another folder",
       killedAt(instant(3 + n / 2)), 128 + SIGKILL, {}, false, nullptr, false, false,
       Recovered::kNewState, true},
      {"killed with every file renamed, the restart from another folder",
       killedAt(instant(3 + n)), 128 + SIGKILL, {}, false, nullptr, false, false,
       Recovered::kNewState, true},
      {"killed after the first rename, the restart where nothing can be locked",
       killedAt(instant(4)), 128 + SIGKILL, {}, false, nullptr, false, false,
       Recovered::kNewState, false, true},
      {"killed with the replacement list half written, the restart where nothing can be locked",
       killedAt(instant(2)), 128 + SIGKILL, {}, false, "state", false, false,
       Recovered::kPreviousState, false, true},
      {"a folder in the last state file's place once the list is on the disk",
       [&](const fs::path& c, bool*) {
         // The peak-flow grid is renamed last: every file before it is put back.
         const fs::path last = c / "out_restart" / "peak_flow.grd";
         const Outcome outcome = RunHeldAtTheEnd(c, "next.cntrl", [&] {
           fs::create_directory(last);
         }, instant(3));
         EXPECT_TRUE(fs::is_directory(last));
         fs::remove(last);
         return outcome;
       },
       27, {"peak_flow.grd\nIs a directory\n", "the end.\n",
            "Program aborted with exit code 27\n"},
       false, "state", true, true},
      // The peak-flow grid's rename fails, and the run is killed as it puts the others back.
      {"killed after the first file put back, a rename having failed",
       [&](const fs::path& c, bool*) { return PutBackKilled(c, 1); }, 128 + SIGKILL,
       {"peak_flow.grd\nIs a directory\n"}, false, nullptr, false, true,
       Recovered::kPreviousState},
      {"killed half way through putting the files back, a rename having failed",
       [&](const fs::path& c, bool*) { return PutBackKilled(c, n / 2); }, 128 + SIGKILL,
       {"peak_flow.grd\nIs a directory\n"}, false, nullptr, false, true,
       Recovered::kPreviousState},
      {"the state folder read-only once the list is on the disk",
       [&](const fs::path& c, bool* skipped) {
         std::optional<ReadOnlyBind> readOnly;
         Outcome outcome = RunHeldAtTheEnd(c, "next.cntrl", [&] {
           readOnly.emplace(c / "state");
           *skipped = !readOnly->mounted();
         }, instant(3));
         return outcome;
       },
       27, {"\nRead-only file system\n", "the end.\n", "Program aborted with exit code 27\n"},
       false, "state", true, true},
      {"a second control file into the same folders",
       [](const fs::path& c, bool*) {
         Outcome second;
         const Outcome first = RunHeldAtTheEnd(c, "next.cntrl", [&] {
           second = RunControl(c, "other.cntrl");
         });
         EXPECT_EQ(first.status, 0) << first.output;
         EXPECT_EQ(Files(c, "out_restart"), *loneOutputs);
         EXPECT_EQ(Files(c, "state"), *loneState);
         // The first run's state is the one the folder holds now.
         fs::remove_all(c / "state");
         fs::copy(source->path() / "catchment" / "state", c / "state",
                  fs::copy_options::recursive);
         return second;
       },
       28, {"\nthe file is being written by another run\n", "Program aborted with exit code 28\n"},
       true, "state", true, true},
      {"a folder left under a state grid's previous name",
       [](const fs::path& c, bool*) {
         fs::create_directories(c / "state" / ".snow_solid.grd.previous" / "kept");
         return RunControl(c, "next.cntrl");
       },
       26, {"snow_solid.grd\nthe folder ", ".snow_solid.grd.previous stands where the file is "
            "put while the run replaces it: move it away\n", "Program aborted with exit code 26\n"},
       true, "state", false, false},
      // A reader that holds the state folder (a start stopped while it opens its files): the
      // commit waits for it, and a SIGTERM or a Ctrl-C ends the wait, the previous state in
      // place. The run stops itself once its commit waits.
      {"the state folder held by a reader as the run commits, then a SIGTERM",
       heldAtTheCommitThen(SIGTERM), 28, heldAtTheCommitMessages, false, "state", true, true},
      {"the state folder held by a reader as the run commits, then a Ctrl-C",
       heldAtTheCommitThen(SIGINT), 28, heldAtTheCommitMessages, false, "state", true, true},
      {"a folder in the storage content file's place at the end",
       [](const fs::path& c, bool*) {
         const Outcome outcome = RunHeldAtTheEnd(c, "next.cntrl", [&] {
           fs::remove(c / "state" / "storage.ftz");
           fs::create_directory(c / "state" / "storage.ftz");
         });
         // Not one of the state grids took its place.
         std::map<std::string, std::string> grids = *previousState;
         grids.erase("storage.ftz");
         EXPECT_TRUE(StateFiles(c, "state") == grids);
         return outcome;
       },
       61, {"couldn\xB4t open file \"", "storage.ftz\" \n", "\nIs a directory\n", "the end.\n",
            "Program aborted with exit code 61\n"},
       false, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    bool skipped = false;
    const Outcome outcome = c.drive(catchment, &skipped);
    if (skipped) {
      std::cout << "[  SKIPPED ] " << c.name << ": no tmpfs can be mounted here\n";
      continue;
    }
    if (c.status >= 0) {
      EXPECT_EQ(outcome.status, c.status) << outcome.output;
    } else {
      EXPECT_NE(outcome.status, 0) << outcome.output;
      EXPECT_LT(outcome.status, 128) << outcome.output;
    }
    std::size_t from = 0;
    for (const std::string& message : c.messages) {
      const std::size_t at = outcome.output.find(message, from);
      EXPECT_NE(at, std::string::npos) << message << "\n" << outcome.output;
      if (at != std::string::npos) from = at + message.size();
    }
    EXPECT_EQ(outcome.output.find("end of simulation reached successfully!"), std::string::npos)
        << outcome.output;
    if (c.beforeFirstStep) {
      EXPECT_EQ(outcome.output.find("interception_model "), std::string::npos) << outcome.output;
    }
    if (c.previousStateIn != nullptr) {
      EXPECT_TRUE(StateFiles(catchment, c.previousStateIn) == *previousState);
    }
    if (c.statisticsWritten) {
      EXPECT_TRUE(StatisticsComplete(catchment));
    }
    if (c.recovered != Recovered::kNotChecked) {
      // The restart, held once every step is done, before it writes a state file: the state it
      // started from is in the folder whole, and was made whole before it read it.
      const fs::path where = c.nextFromElsewhere ? LinkedToTheState(catchment) : catchment;
      std::map<std::string, std::string> held;
      std::vector<std::string> left;
      std::optional<WithoutLocks> withoutLocks;
      if (c.nextWithoutLocks) withoutLocks.emplace();
      const Outcome next = RunHeldAtTheEnd(where, "next.cntrl", [&] {
        held = StateFiles(catchment, "state");
        // A run from elsewhere touches no other folder of the catchment, and leaves what lies
        // there for a run that does.
        left = CommitLeftovers(c.nextFromElsewhere ? catchment / "state" : catchment);
      });
      withoutLocks.reset();
      EXPECT_EQ(next.status, 0) << next.output;
      EXPECT_EQ(left, std::vector<std::string>{});
      // Without locks a list is taken up once its process has gone, and the user is told.
      EXPECT_EQ(next.output.find("cannot be locked (No locks available): what the run with "
                                 "process id ") != std::string::npos,
                c.nextWithoutLocks)
          << next.output;
      EXPECT_EQ(next.output.find("being written by another run"), std::string::npos);
      if (c.recovered == Recovered::kPreviousState) {
        EXPECT_TRUE(held == *previousState);
        EXPECT_TRUE(Files(where, "out_restart") == *loneOutputs);
        if (!c.nextFromElsewhere) {
          EXPECT_TRUE(Files(catchment, "state") == *loneState);
        }
      } else {
        std::map<std::string, std::string> newState = *loneState;
        std::erase_if(newState,
                      [](const auto& file) { return fs::path(file.first).extension() == ".mit"; });
        EXPECT_TRUE(held == newState);
        const std::size_t completed = next.output.find(
            "completing the replacement of the files an interrupted run left in state/.quellix-");
        EXPECT_NE(completed, std::string::npos) << next.output;
        EXPECT_LT(completed, next.output.find("reading state/")) << next.output;
      }
    }
    // A restart in the catchment was the run that recovered it.
    if (c.restartAfterwards && (c.recovered == Recovered::kNotChecked || c.nextFromElsewhere)) {
      const Outcome restart = RunControl(catchment, "next.cntrl");
      EXPECT_EQ(restart.status, 0) << restart.output;
      EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
      EXPECT_TRUE(Files(catchment, "state") == *loneState);
    }
  }
}

// Every file of the catchment a run may write, hidden ones too (staged files left behind), but
// the control file's preprocessed copy, which every start writes anew, and the log it appends to.
std::map<std::string, std::string> Snapshot(const fs::path& catchment) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(catchment)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.ends_with(".$$$") || name == "modell.log") continue;
    files[fs::relative(entry.path(), catchment).string()] = ReadFile(entry.path().string());
  }
  return files;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Cuts the file at path to its first bytes.
void Damage(const fs::path& path, std::size_t kept) {
  const std::string bytes = ReadFile(path.string());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, kept);
}

TEST_F(RunFiles, AStartRefusedBeforeItsFirstStepLeavesThePreviousRunsFiles) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& catchment)> spoil;
    int status;
    std::string message;
    // Before the start, a start of next.cntrl killed at this instant of its set-up's commit.
    std::string killedAt = "";
    std::string control = "next.cntrl";
  };
  const auto control = [](const fs::path& c, const std::string& from, const std::string& to,
                          const std::string& into = "next.cntrl") {
    const std::string text = ReadFile((c / "next.cntrl").string());
    std::ofstream(c / into, std::ios::trunc) << Replaced(text, from, to);
  };
  const std::vector<Case> cases = {
      // Read by the routing, the last module built: every statistics file is open by then.
      {"a typo in a control-file value",
       [&](const fs::path& c) {
         control(c, "\n0       steps before the efficiency sums begin",
                 "\nO       steps before the efficiency sums begin");
       },
       -1, ""},
      {"a missing output folder",
       [&](const fs::path& c) {
         control(c, "$out//routed_discharge.sta", "missing/routed_discharge.sta");
       },
       15, "missing/routed_discharge.sta\nNo such file or directory\n"},
      {"a damaged storage content file",
       [](const fs::path& c) { Damage(c / "state" / "storage.ftz", 2000); }, -1, ""},
      {"a damaged state grid of the soil",
       [](const fs::path& c) { Damage(c / "state" / "interflow_storage.grd", 100); }, 22,
       "interflow_storage.grd\n"},
      // The killed start left some outputs new and its list; the next start puts them back.
      {"a start killed after the first of its set-up's renames, then a typo",
       [&](const fs::path& c) {
         control(c, "\n0       steps before the efficiency sums begin",
                 "\nO       steps before the efficiency sums begin", "typo.cntrl");
       },
       -1, "putting back the files an interrupted run was replacing in out_restart/", "setup 3",
       "typo.cntrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = CopyOfLone(folder);
    c.spoil(catchment);
    const std::map<std::string, std::string> before = Snapshot(catchment);
    if (!c.killedAt.empty()) {
      const Outcome killed = RunControl(catchment, "next.cntrl", c.killedAt + " kill");
      EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
      EXPECT_FALSE(Snapshot(catchment) == before);
    }
    const Outcome outcome = RunControl(catchment, c.control);
    if (c.status >= 0) {
      EXPECT_EQ(outcome.status, c.status) << outcome.output;
    } else {
      EXPECT_NE(outcome.status, 0) << outcome.output;
      EXPECT_LT(outcome.status, 128) << outcome.output;
    }
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("exceptions in ModellApplication::init() caught!"),
              std::string::npos)
        << outcome.output;
    const std::map<std::string, std::string> after = Snapshot(catchment);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, content] : before) {
      const auto found = after.find(name);
      EXPECT_TRUE(found != after.end() && found->second == content) << name;
    }
  }
}

// The first restart into an empty output folder, killed at a rename of its set-up's commit: the
// next run puts the folder back before it looks at what it holds, and goes through.
TEST_F(RunFiles, AStartKilledAsItsSetUpTakesItsPlaceLeavesTheNextRunToGoThrough) {
  std::size_t setUpFiles = 0;
  {
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    const Outcome counted = RunHeldAtTheEnd(catchment, "next.cntrl", [&] {
      for (const auto& entry : fs::directory_iterator(catchment / "out_restart")) {
        if (entry.path().extension() == ".staged") ++setUpFiles;
      }
    }, "setup 2");
    ASSERT_EQ(counted.status, 0) << counted.output;
    ASSERT_GT(setUpFiles, 2u);
  }
  for (const std::size_t renamed : {std::size_t{1}, setUpFiles / 2, setUpFiles - 1}) {
    SCOPED_TRACE("killed after rename " + std::to_string(renamed));
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    const Outcome killed =
        RunControl(catchment, "next.cntrl", "setup " + std::to_string(2 + renamed) + " kill");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    const Outcome next = RunControl(catchment, "next.cntrl");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("putting back the files an interrupted run was replacing in "
                               "out_restart/"),
              std::string::npos)
        << next.output;
    EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
    EXPECT_TRUE(Files(catchment, "state") == *loneState);
  }
}

// One statistics file named two ways in one control file (a second statistic written into the
// file of the first): the two names share one staged file and one rename, and the run writes
// what it writes when both sections spell the name alike.
TEST_F(RunFiles, OneStatisticsFileNamedTwoWaysIsOneFile) {
  struct Case {
    std::string name;
    std::string second;  // the name the precipitation section gives its statistics file
    std::function<void(const fs::path& catchment)> prepare;
  };
  const std::vector<Case> cases = {
      {"the same spelling", "$out//temperature.sta", [](const fs::path&) {}},
      {"./ before the folder", "./out_restart/temperature.sta", [](const fs::path&) {}},
      {"a link to the file", "out_restart/linked.sta",
       [](const fs::path& c) {
         fs::create_symlink("temperature.sta", c / "out_restart" / "linked.sta");
       }},
  };
  std::optional<std::map<std::string, std::string>> alike;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = CopyOfLone(folder);
    c.prepare(catchment);
    const std::string text = ReadFile((catchment / "next.cntrl").string());
    std::ofstream(catchment / "next.cntrl", std::ios::trunc)
        << Replaced(text, "$out//precipitation.sta", c.second);
    const Outcome outcome = RunControl(catchment, "next.cntrl");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("error closing"), std::string::npos) << outcome.output;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(catchment / "out_restart" /
                                                       "temperature.sta")));
    std::map<std::string, std::string> outputs = Files(catchment, "out_restart");
    outputs.erase("linked.sta");
    for (const auto& entry : fs::recursive_directory_iterator(catchment)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".staged")) << entry.path();
    }
    if (!alike) {
      alike = outputs;
    } else {
      EXPECT_TRUE(outputs == *alike);
    }
  }
}

// Control files with their own output and state folders run side by side in one catchment
// folder: the grids the set-up writes beside the inputs are shared, not held. One that writes
// into the folder of a run still going ends at once.
TEST_F(RunFiles, ControlFilesWithTheirOwnFoldersRunSideBySide) {
  struct Case {
    std::string name;
    std::string secondOut;
    bool heldFirst;  // the first run waits at its end while the second runs from start to end
    int secondStatus;
  };
  const std::vector<Case> cases = {
      {"own folders, the second run within the first", "out_b/", true, 0},
      {"own folders, both started at once", "out_b/", false, 0},
      {"the same output folder", "out_a/", true, 28},
  };
  const std::string spin = ReadFile((source->path() / "catchment" / "spin.cntrl").string());
  // The catchment with a.cntrl and b.cntrl beside each other; out/ and state/ go.
  const auto prepare = [&](const fs::path& catchment, const std::string& secondOut) {
    fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
    for (const char* sub : {"out", "state"}) fs::remove_all(catchment / sub);
    for (const char* sub : {"out_a", "out_b", "state_a", "state_b"}) {
      fs::create_directories(catchment / sub);
    }
    const auto folders = [&](const std::string& out, const std::string& state) {
      return Replaced(Replaced(spin, "$set $out = out/", "$set $out = " + out),
                      "$set $state = state/", "$set $state = " + state);
    };
    std::ofstream(catchment / "a.cntrl") << folders("out_a/", "state_a/");
    std::ofstream(catchment / "b.cntrl") << folders(secondOut, "state_b/");
  };
  // Each alone, one after the other (the statistics headers name their control file).
  TempDir aloneFolder;
  const fs::path alone = aloneFolder.path() / "catchment";
  prepare(alone, "out_b/");
  for (const char* control : {"a.cntrl", "b.cntrl"}) {
    const Outcome outcome = RunControl(alone, control);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }
  const auto lone = [&](const std::string& sub) { return Files(alone, sub); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = folder.path() / "catchment";
    prepare(catchment, c.secondOut);
    Outcome first;
    Outcome second;
    if (c.heldFirst) {
      first = RunHeldAtTheEnd(catchment, "a.cntrl",
                              [&] { second = RunControl(catchment, "b.cntrl"); });
    } else {
      ChildProcess a(QUELLIX_RUN_PROGRAM, {"a.cntrl"}, catchment);
      ChildProcess b(QUELLIX_RUN_PROGRAM, {"b.cntrl"}, catchment);
      first.status = a.Wait();
      first.output = a.ReadOutput();
      second.status = b.Wait();
      second.output = b.ReadOutput();
    }
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(second.status, c.secondStatus) << second.output;
    EXPECT_TRUE(Files(catchment, "out_a") == lone("out_a"));
    EXPECT_TRUE(Files(catchment, "state_a") == lone("state_a"));
    if (c.secondStatus == 0) {
      EXPECT_TRUE(Files(catchment, "out_b") == lone("out_b"));
      EXPECT_TRUE(Files(catchment, "state_b") == lone("state_b"));
    } else {
      EXPECT_NE(second.output.find("\nthe file is being written by another run\n"),
                std::string::npos)
          << second.output;
      EXPECT_TRUE(Files(catchment, "state_b").empty());
    }
    // The grids derived beside the inputs are those a lone run writes.
    for (const char* derived : {"zones.$rca", "dem.$sl", "root_depth1"}) {
      EXPECT_EQ(ReadFile((catchment / derived).string()), ReadFile((alone / derived).string()))
          << derived;
    }
  }
}

// Every file under root, hidden ones too, with what it holds ("-> x" for a link), but the
// control file's preprocessed copy, which every start writes anew, and the log it appends to.
std::map<std::string, std::string> Everything(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".$$$") || name == "modell.log") continue;
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[relative] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// A process id that no process has any more.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// What a run finds in its folders and did not write: a list of another form than the commit's
// (one of an older version, naming paths anywhere), a staged name that is a link, the start-up
// grid of a run that has gone. It is input: a list ends the start with 27 and its message where
// the run meets it, and nothing outside its folder, nor in it, is touched; a link is not
// followed; a leftover of a run that has gone is removed, one of a live run kept.
TEST_F(RunFiles, WhatItFindsInItsFoldersIsInput) {
  struct Case {
    std::string name;
    std::string folder;   // where the list or leftover goes, under the catchment
    std::string control;  // the run, in the catchment
    int status;
  };
  const std::vector<Case> lists = {
      {"a list in the working folder, the control file missing", "", "missing.cntrl", 27},
      {"a list in the state folder", "state", "next.cntrl", 27},
      {"a list in the output folder", "out_restart", "next.cntrl", 27},
      {"a list in an input folder", "grids", "next.cntrl", 27},
  };
  for (const Case& c : lists) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path catchment = CopyOfLone(folder);
    const fs::path root = folder.path();
    std::ofstream(root / "precious") << "the user's file";
    std::ofstream(root / ".precious.staged") << "what the list puts there";
    const std::string abs = root.string();
    const fs::path at = c.folder.empty() ? catchment : catchment / c.folder;
    std::ofstream(at / ".quellix-77.commit")
        << "quellix replacement list\nforward\n2\n1\t" << abs << "/precious\t" << abs
        << "/.precious.staged\t" << abs << "/.precious.previous\t1:2:3.4\n0\t"
        << catchment.string() << "/state/storage.ftz\t" << abs << "/.precious.staged\t"
        << catchment.string() << "/state/albedo.grd\t-\n1\n"
        << (at / ".quellix-77.commit").string() << "\nend\n";
    const std::map<std::string, std::string> before = Everything(root);
    const Outcome outcome = RunControl(catchment, c.control);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    const std::string list = (c.folder.empty() ? "" : c.folder + "/") + ".quellix-77.commit";
    EXPECT_NE(outcome.output.find("error reading " + list + "\nthe replacement list is damaged "
                                  "or not of the form this model writes: nothing it names was "
                                  "touched\nit names: " + abs + "/precious, "),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("then remove " + list + "\n"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("end of simulation reached successfully!"), std::string::npos);
    // Met at the start, the list leaves every file as it was; met in the first step (the grid
    // list's grids are read then), the outputs hold that step, and nothing the list names moved.
    std::map<std::string, std::string> after = Everything(root);
    std::map<std::string, std::string> kept = before;
    if (c.folder == "grids") {
      for (auto* files : {&after, &kept}) {
        std::erase_if(*files, [](const auto& file) {
          return file.first.rfind("catchment/out_restart/", 0) == 0;
        });
      }
    }
    EXPECT_TRUE(after == kept);
  }
  // A link in a staged file's place, and start-up grids left by runs: the restart runs as a lone
  // one does.
  TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
  std::ofstream(folder.path() / "a") << "elsewhere";
  fs::create_symlink("../../a", catchment / "out_restart" / ".temperature.sta.staged");
  const std::string gone = ".zones.$rca.quellix-" + std::to_string(GonePid()) + ".new";
  const std::string live = ".zones.$rca.quellix-" + std::to_string(::getpid()) + ".new";
  std::ofstream(catchment / gone) << "half a grid";
  std::ofstream(catchment / live) << "half a grid of a run still going";
  // Files of the user's under names like those of the model's own, in every folder it enters.
  const std::string notes = ".notes." + std::to_string(GonePid()) + ".new";
  for (const char* sub : {"", "grids", "state", "out_restart"}) {
    std::ofstream(catchment / sub / notes) << "mine";
  }
  // An empty folder left under a state grid's staged name goes.
  fs::create_directory(catchment / "state" / ".snow_solid.grd.staged");
  const Outcome outcome = RunControl(catchment, "next.cntrl");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(ReadFile((folder.path() / "a").string()), "elsewhere");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(catchment / "out_restart" /
                                                     "temperature.sta")));
  EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
  EXPECT_FALSE(fs::exists(fs::symlink_status(catchment / "out_restart" /
                                             ".temperature.sta.staged")));
  EXPECT_FALSE(fs::exists(catchment / gone));
  EXPECT_TRUE(fs::exists(catchment / live));
  for (const char* sub : {"", "grids", "state", "out_restart"}) {
    EXPECT_EQ(ReadFile((catchment / sub / notes).string()), "mine") << sub;
  }
  EXPECT_FALSE(fs::exists(catchment / "state" / ".snow_solid.grd.staged"));
}

// A commit killed in the middle, then its catchment moved, copied, linked file by file or given
// group write, or staged files removed: the restart reads the whole new state (the lists
// complete in place; a copy completes its own files and changes nothing of its original), or
// the whole previous one, or ends with 27 naming the mix. Never a mix with 0.
TEST_F(RunFiles, AKilledCommitCompletesWhereverItsFoldersWent) {
  struct Case {
    std::string name;
    std::size_t killedAt;  // instant of the commit: 3 every list on the disk, 4 the first renamed
    std::function<fs::path(const fs::path& root)> change;  // the catchment the restart runs in
    Recovered recovered;  // kNotChecked: the mix is told
  };
  const auto removeStaged = [](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".staged") fs::remove(entry.path());
    }
  };
  const std::vector<Case> cases = {
      {"moved", 4,
       [](const fs::path& root) {
         fs::rename(root / "catchment", root / "moved");
         return root / "moved";
       },
       Recovered::kNewState},
      {"copied", 4,
       [](const fs::path& root) {
         fs::copy(root / "catchment", root / "copy", fs::copy_options::recursive);
         return root / "copy";
       },
       Recovered::kNewState},
      {"linked file by file", 4,
       [](const fs::path& root) {
         fs::copy(root / "catchment", root / "linked",
                  fs::copy_options::recursive | fs::copy_options::create_hard_links);
         return root / "linked";
       },
       Recovered::kNewState},
      {"group write given to every file", 4,
       [](const fs::path& root) {
         for (const auto& entry : fs::recursive_directory_iterator(root / "catchment")) {
           fs::permissions(entry.path(), fs::perms::group_write, fs::perm_options::add);
         }
         return root / "catchment";
       },
       Recovered::kNewState},
      {"the state's staged files removed", 3,
       [&](const fs::path& root) {
         removeStaged(root / "catchment" / "state");
         return root / "catchment";
       },
       Recovered::kPreviousState},
      {"the outputs' staged files removed, the state completed first", 3,
       [&](const fs::path& root) {
         removeStaged(root / "catchment" / "out_restart");
         return root / "catchment";
       },
       Recovered::kNotChecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path original = folder.path() / "catchment";
    fs::copy(source->path() / "catchment", original, fs::copy_options::recursive);
    const Outcome killed =
        RunControl(original, "next.cntrl", "commit " + std::to_string(c.killedAt) + " kill");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    const fs::path catchment = c.change(folder.path());
    const bool copy = catchment != original && fs::exists(original);
    const std::map<std::string, std::string> originalBefore =
        copy ? Everything(original) : std::map<std::string, std::string>{};
    if (c.recovered == Recovered::kNotChecked) {
      const Outcome next = RunControl(catchment, "next.cntrl");
      EXPECT_EQ(next.status, 27) << next.output;
      EXPECT_NE(next.output.find("\nthe state in out_restart is mixed: "), std::string::npos)
          << next.output;
      continue;
    }
    std::map<std::string, std::string> held;
    const Outcome next =
        RunHeldAtTheEnd(catchment, "next.cntrl", [&] { held = StateFiles(catchment, "state"); });
    EXPECT_EQ(next.status, 0) << next.output;
    if (c.recovered == Recovered::kPreviousState) {
      EXPECT_TRUE(held == *previousState);
      EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
      // What is done is said: the previous files come back.
      EXPECT_NE(next.output.find("putting back the files an interrupted run was replacing in "
                                 "state/.quellix-"),
                std::string::npos)
          << next.output;
      EXPECT_EQ(next.output.find("completing the replacement of the files an interrupted run "
                                 "left in state/"),
                std::string::npos)
          << next.output;
    } else {
      std::map<std::string, std::string> newState = *loneState;
      std::erase_if(newState,
                    [](const auto& file) { return fs::path(file.first).extension() == ".mit"; });
      EXPECT_TRUE(held == newState);
    }
    EXPECT_EQ(CommitLeftovers(catchment), std::vector<std::string>{});
    if (copy) {
      for (const auto& [name, content] : Everything(original)) {
        const auto found = originalBefore.find(name);
        EXPECT_TRUE(found != originalBefore.end() && found->second == content) << name;
      }
    }
  }
}

// Two working folders that restart from one state folder (named by its absolute path), started
// a little apart, again and again: each run reads a whole state, the previous one or the one the
// other run put in place, or ends with 28; none reads the other's commit half done. A run held
// up in its set-up does not hold up the other's commit; where nothing can be locked, a commit
// under way is waited for all the same.
TEST_F(RunFiles, TwoRunsOnOneStateFolderReadItWholeOrEndWith28) {
  TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  fs::copy(source->path() / "catchment", catchment, fs::copy_options::recursive);
  const std::string restart = ReadFile((catchment / "catchment_restart.cntrl").string());
  const std::string shortRestart = Replaced(
      testing::WithModelTime(restart, DayOf2001(kSpinUpDays + 1), DayOf2001(kSpinUpDays + 10)),
      "$set $state = state/", "$set $state = " + (catchment / "state").string() + "/");
  std::ofstream(catchment / "short.cntrl") << shortRestart;
  const std::map<std::string, std::string> first = Files(catchment, "state");
  // The outputs of a restart from the first state, and of one from the state that leaves.
  std::vector<std::map<std::string, std::string>> readWhole;
  for (int turn = 0; turn < 2; ++turn) {
    const Outcome outcome = RunControl(catchment, "short.cntrl");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    readWhole.push_back(Files(catchment, "out_restart"));
  }
  const auto start = std::chrono::steady_clock::now();
  RunControl(catchment, "short.cntrl");
  const auto runTime = std::chrono::steady_clock::now() - start;
  std::vector<fs::path> working;
  for (const char* name : {"one", "two"}) {
    working.push_back(folder.path() / name);
    fs::create_directories(working.back() / "out_restart");
    for (const auto& entry : fs::directory_iterator(catchment)) {
      const std::string file = entry.path().filename().string();
      if (file[0] == '.' || file == "state" || file.rfind("out", 0) == 0) continue;
      fs::copy(entry.path(), working.back() / file, fs::copy_options::recursive);
    }
  }
  // The first state in the state folder, the output folders empty.
  const auto reset = [&] {
    fs::remove_all(catchment / "state");
    fs::create_directories(catchment / "state");
    for (const auto& [name, content] : first) {
      std::ofstream(catchment / "state" / name, std::ios::binary) << content;
    }
    for (const fs::path& w : working) {
      fs::remove_all(w / "out_restart");
      fs::create_directories(w / "out_restart");
    }
  };
  int wholeReads = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    reset();
    ChildProcess one(QUELLIX_RUN_PROGRAM, {"short.cntrl"}, working[0]);
    std::this_thread::sleep_for(runTime * round / kRounds);
    ChildProcess two(QUELLIX_RUN_PROGRAM, {"short.cntrl"}, working[1]);
    const Outcome outcomes[2] = {{one.Wait(), one.ReadOutput()}, {two.Wait(), two.ReadOutput()}};
    for (int k = 0; k < 2; ++k) {
      const Outcome& outcome = outcomes[k];
      if (outcome.status == 28) {
        // The other's commit under way, or done after this run read a file it replaced.
        EXPECT_TRUE(outcome.output.find("\nthe file is being written by another run\n") !=
                        std::string::npos ||
                    outcome.output.find(" after this run read it: what it would read here could "
                                        "be of another state; start the run again\n") !=
                        std::string::npos)
            << outcome.output;
        continue;
      }
      EXPECT_EQ(outcome.status, 0) << outcome.output;
      const std::map<std::string, std::string> outputs = Files(working[k], "out_restart");
      EXPECT_TRUE(outputs == readWhole[0] || outputs == readWhole[1]) << "run " << k + 1;
      ++wholeReads;
    }
  }
  EXPECT_GT(wholeReads, kRounds);
  // The first run waits in its set-up for the reader of a FIFO output, its state read: the other
  // puts its state in place meanwhile, and the first reads what it opened before.
  reset();
  const fs::path fifo = working[0] / "out_restart" / "routed_discharge.sta";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::optional<ChildProcess> waiting;
  {
    const HookScope stop("fifo 1 stop");
    waiting.emplace(QUELLIX_RUN_PROGRAM, std::vector<std::string>{"short.cntrl"}, working[0]);
  }
  ASSERT_TRUE(waiting->WaitUntilStopped(120000)) << waiting->ReadOutput();
  waiting->Signal(SIGCONT);
  const Outcome other = RunControl(working[1], "short.cntrl");
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_TRUE(Files(working[1], "out_restart") == readWhole[0]);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(fifo.string()); });
  const int waited = waiting->Wait();
  reader.join();
  EXPECT_EQ(waited, 0) << waiting->ReadOutput();
  fs::remove(fifo);
  std::map<std::string, std::string> fromTheFirst = readWhole[0];
  EXPECT_EQ(piped, fromTheFirst.at("routed_discharge.sta"));
  fromTheFirst.erase("routed_discharge.sta");
  EXPECT_TRUE(Files(working[0], "out_restart") == fromTheFirst);
  // Nothing can be locked: the second run meets the first's commit stopped half way and waits for
  // its process, then reads the new state whole.
  reset();
  const HookScope stopped("commit 4 stop");
  ChildProcess committing(QUELLIX_RUN_PROGRAM, {"short.cntrl"}, working[0]);
  ASSERT_TRUE(committing.WaitUntilStopped(120000)) << committing.ReadOutput();
  Outcome unlocked;
  {
    // The second run stops itself once it waits for the first's process.
    const HookScope none("held 1 stop");
    const WithoutLocks withoutLocks;
    ChildProcess reading(QUELLIX_RUN_PROGRAM, {"short.cntrl"}, working[1]);
    EXPECT_TRUE(reading.WaitUntilStopped(120000)) << reading.ReadOutput();
    committing.Signal(SIGCONT);
    reading.Signal(SIGCONT);
    EXPECT_EQ(committing.Wait(), 0) << committing.ReadOutput();
    unlocked.status = reading.Wait();
    unlocked.output = reading.ReadOutput();
  }
  EXPECT_EQ(unlocked.status, 0) << unlocked.output;
  EXPECT_TRUE(Files(working[1], "out_restart") == readWhole[1]);
}

// A statistics file that is a FIFO: its reader gets the header and every line the run writes,
// through one descriptor; a run waiting for a reader still ends on SIGTERM.
TEST_F(RunFiles, AFifoOutputGetsEveryLine) {
  TempDir folder;
  const fs::path catchment = CopyOfLone(folder);
  const fs::path fifo = catchment / "out_restart" / "temperature.sta";
  const std::string lone = loneOutputs->at("temperature.sta");
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(fifo.string()); });
  const Outcome outcome = RunControl(catchment, "next.cntrl");
  reader.join();
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(piped, lone);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // No reader: the run waits at the open (it stops itself there), and a SIGTERM ends it.
  std::optional<ChildProcess> waiting;
  {
    const HookScope stop("fifo 1 stop");
    waiting.emplace(QUELLIX_RUN_PROGRAM, std::vector<std::string>{"next.cntrl"}, catchment);
  }
  ASSERT_TRUE(waiting->WaitUntilStopped(120000)) << waiting->ReadOutput();
  waiting->Signal(SIGTERM);
  waiting->Signal(SIGCONT);
  const int status = waiting->Wait();
  const std::string output = waiting->ReadOutput();
  EXPECT_GT(status, 0) << output;
  EXPECT_LT(status, 128) << output;
  EXPECT_NE(output.find("temperature.sta"), std::string::npos) << output;
}

}  // namespace
}  // namespace quellix

// The example catchment's files under what a batch machine does to them: a state folder that is
// missing, read-only or a file, a full disk for the outputs or the state, a kill in the middle of
// the end-of-run writes, a second control file writing into the same folders, a storage content
// file that cannot be put into place. Each time the previous state stays whole, and what the run
// could write of its statistics is written.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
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

// The environment of the runs this test starts; put back at the end of the scope.
class HookScope {
 public:
  explicit HookScope(const std::string& value) {
    if (!value.empty()) ::setenv("QUELLIX_STAGED_FILE_HOOK", value.c_str(), 1);
  }
  ~HookScope() { ::unsetenv("QUELLIX_STAGED_FILE_HOOK"); }
};

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome RunControl(const fs::path& catchment, const std::string& control, const std::string& hook = "") {
  const HookScope scope(hook);
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, catchment);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
  return outcome;
}

// The run stops itself as it begins its first state file (its last step, every statistics file
// held and still buffered); done is called then, and the run goes on.
Outcome RunHeldAtTheEnd(const fs::path& catchment, const std::string& control,
                        const std::function<void()>& done) {
  const HookScope scope("1 stop");
  ChildProcess run(QUELLIX_RUN_PROGRAM, {control}, catchment);
  EXPECT_TRUE(run.WaitUntilStopped(120000)) << run.ReadOutput();
  done();
  run.Signal(SIGCONT);
  Outcome outcome;
  outcome.status = run.Wait();
  outcome.output = run.ReadOutput();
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
    const Outcome restarted = RunControl(lone, "next.cntrl");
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

  static TempDir* source;
  static std::map<std::string, std::string>* previousState;
  static std::map<std::string, std::string>* loneOutputs;
  static std::map<std::string, std::string>* loneState;
};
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
  };
  const std::string staged = std::to_string(previousState->size() + 1);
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
       [&](const fs::path& c, bool*) { return RunControl(c, "next.cntrl", staged + " kill"); },
       128 + SIGKILL, {}, false, "state", false, true},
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
    if (c.restartAfterwards) {
      const Outcome restart = RunControl(catchment, "next.cntrl");
      EXPECT_EQ(restart.status, 0) << restart.output;
      EXPECT_TRUE(Files(catchment, "out_restart") == *loneOutputs);
      EXPECT_TRUE(Files(catchment, "state") == *loneState);
    }
  }
}

}  // namespace
}  // namespace quellix

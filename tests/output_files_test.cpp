// The run's files in one process: the file a name leads to is what the staging knows (two
// spellings share one staged file), a replaced output is let go once the new one has its place,
// and a file read or staged in a folder finds the replacements an interrupted run left there
// completed first, wherever the run was started.
#include "framework/run_files/output_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/replacement_list.h"
#include "framework/run_files/temporary_files.h"
#include "framework/text/text_reader.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// BeginRunFiles to AbandonRunFiles around a test's body, whatever it throws.
class RunScope {
 public:
  explicit RunScope(std::ostream& console) { BeginRunFiles(console); }
  ~RunScope() { AbandonRunFiles(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

void Write(std::ostream& console, const std::string& path, const std::string& text) {
  FileHandle file = OpenOutputFile(console, path, "w");
  ASSERT_TRUE(file) << path;
  std::fputs(text.c_str(), file.get());
  EXPECT_TRUE(CloseFile(file));
}

// The descriptors of this process that hold files under folder no name leads to any more.
std::vector<std::string> DeletedFilesHeld(const fs::path& folder) {
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder.string(), 0) == 0 && target.ends_with(" (deleted)")) {
      held.push_back(target);
    }
  }
  return held;
}

// The second spelling of out/a.sta in a catchment folder (out/ and kept/ beside each other).
struct Spelling {
  std::string name;
  std::function<std::string(const fs::path& folder)> prepare;
};

const std::vector<Spelling>& Spellings() {
  static const std::vector<Spelling> spellings = {
      {"the same spelling", [](const fs::path&) { return std::string("out/a.sta"); }},
      {"./ before the folder", [](const fs::path&) { return std::string("./out/a.sta"); }},
      {"the folder and back", [](const fs::path&) { return std::string("out/../out/a.sta"); }},
      {"a link to the file",
       [](const fs::path& f) {
         fs::create_symlink("a.sta", f / "out" / "link.sta");
         return std::string("out/link.sta");
       }},
      {"a link to the folder",
       [](const fs::path& f) {
         fs::create_directory_symlink("out", f / "linked");
         return std::string("linked/a.sta");
       }},
  };
  return spellings;
}

// out/a.sta written under two names, as a file the set-up opens (twice: emptied again and
// rewritten, as an open for writing always did) and as a state file.
TEST(OutputFiles, TwoSpellingsOfAFileShareOneStagedFile) {
  struct Kind {
    std::string name;
    std::function<void(std::ostream& console, const std::string& second)> write;
  };
  const std::vector<Kind> kinds = {
      {"set-up file",
       [](std::ostream& console, const std::string& second) {
         Write(console, "out/a.sta", "first");
         Write(console, second, "new");
         EXPECT_NO_THROW(CommitSetUpFiles(console));
       }},
      {"state file",
       [](std::ostream& console, const std::string& second) {
         CommitSetUpFiles(console);
         const std::string staged = StagedPath(console, "out/a.sta");
         EXPECT_EQ(StagedPath(console, second), staged);
         Write(console, staged, "new");
       }},
  };
  for (const Kind& kind : kinds) {
    for (const Spelling& spelling : Spellings()) {
      SCOPED_TRACE(kind.name + ", " + spelling.name);
      TempDir folder;
      const testing::WorkingDirectory here(folder.path());
      fs::create_directories(folder.path() / "out");
      std::ofstream(folder.path() / "out" / "a.sta") << "previous run";
      const std::string second = spelling.prepare(folder.path());
      std::ostringstream console;
      {
        const RunScope run(console);
        kind.write(console, second);
        EXPECT_NO_THROW(CommitRunFiles(console));
      }
      EXPECT_EQ(ReadFile((folder.path() / "out" / "a.sta").string()), "new");
      EXPECT_EQ(console.str(), "");
      for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".staged")) << entry.path();
      }
    }
  }
}

// The previous outputs the set-up replaces: once the new file is in place, no descriptor of this
// run keeps the old one (and its disk space), and the new one stays locked against another run.
TEST(OutputFiles, AReplacedOutputIsLetGoOnceTheNewOneIsInPlace) {
  TempDir folder;
  const testing::WorkingDirectory here(folder.path());
  fs::create_directories(folder.path() / "out");
  const std::vector<std::string> names = {"out/a.sta", "out/b.sta", "out/c.txt"};
  for (const std::string& name : names) std::ofstream(name) << "previous run of " << name;
  std::ostringstream console;
  const RunScope run(console);
  std::vector<FileHandle> open;
  for (const std::string& name : names) {
    open.push_back(OpenOutputFile(console, name, "w"));
    ASSERT_TRUE(open.back()) << name;
  }
  CommitSetUpFiles(console);
  EXPECT_EQ(DeletedFilesHeld(folder.path()), std::vector<std::string>{});
  for (const std::string& name : names) {
    const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0) << name;
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << name;
    ::close(other);
  }
  for (FileHandle& file : open) CloseFile(file);
  CommitRunFiles(console);
}

// kept/x and kept/y replaced by a process started in killed/, killed after the first rename: kept
// holds one new file and one old one, and its list.
void LeaveAHalfReplacement(const fs::path& root) {
  fs::create_directories(root / "killed");
  fs::create_directories(root / "kept");
  std::vector<ReplacedFile> files;
  for (const char* name : {"x", "y"}) {
    const std::string target = (root / "kept" / name).string();
    std::ofstream(target) << "old " << name;
    std::ofstream(HiddenBeside(target, ".staged")) << "new " << name;
    files.push_back({target, target, HiddenBeside(target, ".staged")});
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir((root / "killed").c_str()) != 0) ::_exit(2);
    std::ostringstream console;
    ReplaceAll(console, files, [](std::size_t instant) {
      if (instant == 3) ::_exit(9);
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  ASSERT_EQ(ReadFile((root / "kept" / "x").string()), "new x");
  ASSERT_EQ(ReadFile((root / "kept" / "y").string()), "old y");
}

// Each way a run reaches a file of kept/ through a folder of links (elsewhere/state leads to
// kept/), from a working folder of its own: the replacement is completed before the file is
// read or staged.
TEST(OutputFiles, AFolderIsCompletedBeforeAFileInItIsReadOrStaged) {
  struct Case {
    std::string name;
    std::function<void(std::ostream& console, const std::string& path)> reach;
  };
  const std::vector<Case> cases = {
      {"a grid read", [](std::ostream&, const std::string& path) {
         FileHandle file = OpenFile(path, "rb");
         EXPECT_TRUE(file);
       }},
      {"a text file read", [](std::ostream&, const std::string& path) {
         EXPECT_TRUE(TextReader::Open(path));
       }},
      {"a state file staged", [](std::ostream& console, const std::string& path) {
         EXPECT_NE(StagedPath(console, path), path);
       }},
      {"a set-up file staged", [](std::ostream& console, const std::string& path) {
         EXPECT_TRUE(OpenOutputFile(console, path, "w"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    LeaveAHalfReplacement(folder.path());
    fs::create_directories(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "kept", folder.path() / "elsewhere" / "state");
    const testing::WorkingDirectory here(folder.path() / "elsewhere");
    std::ostringstream console;
    {
      const RunScope run(console);
      // Before the file is reached, the files hold what the killed process left.
      EXPECT_EQ(ReadFile((folder.path() / "kept" / "y").string()), "old y");
      c.reach(console, "state/y");
      EXPECT_EQ(ReadFile((folder.path() / "kept" / "x").string()), "new x");
      EXPECT_EQ(ReadFile((folder.path() / "kept" / "y").string()), "new y");
    }
    EXPECT_NE(console.str().find("completing the replacement of the files an interrupted run "
                                 "left in state/.quellix-"),
              std::string::npos)
        << console.str();
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".commit")) << entry.path();
    }
  }
}

std::string ReadThrough(const std::string& path) {
  FileHandle file = OpenFile(path, "rb");
  if (!file) return "<none>";
  std::string text;
  char buffer[256];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, read);
  }
  return text;
}

// The code thrown while path is read, 0 when none.
int CodeOfReading(const std::string& path) {
  try {
    ReadThrough(path);
  } catch (int thrown) {
    return thrown;
  }
  return 0;
}

// A set-up reads a folder as it found it when it first read a file of it, whatever another run's
// commit puts there afterwards, and whatever the names of its files (a hidden state name too).
// Where that commit replaced a file the set-up read, it may have replaced the files of another
// folder that the set-up reads later, or added one to a folder read before: those are refused
// (28) rather than read as a mix of two states.
TEST(OutputFiles, ASetUpReadsEachFolderAsItFoundItAndNeverAMix) {
  for (const std::string second : {"w", ".w"}) {
    SCOPED_TRACE("the second file of a: " + second);
    TempDir folder;
    const fs::path root = folder.path();
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    const std::vector<std::string> names = {"a/x", "a/" + second, "b/y"};
    for (const std::string& name : names) std::ofstream(root / name) << "old " << name;
    const testing::WorkingDirectory here(root);
    std::ostringstream console;
    const RunScope run(console);
    EXPECT_EQ(ReadThrough("a/x"), "old a/x");
    // Another run puts a new state into both folders, with a file the old state lacked.
    const pid_t child = ::fork();
    if (child == 0) {
      std::vector<ReplacedFile> files;
      for (const std::string& name : {names[0], names[1], names[2], std::string("a/v")}) {
        const std::string staged = HiddenBeside(name, ".staged");
        std::ofstream(staged) << "new " << name;
        files.push_back({name, name, staged});
      }
      std::ostringstream quiet;
      ::_exit(ReplaceAll(quiet, files, ReplacementHook{}) == Replaced::kAll ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(ReadFile((root / names[1]).string()), "new " + names[1]);
    EXPECT_EQ(ReadThrough(names[1]), "old " + names[1]);
    EXPECT_EQ(ReadThrough("a/x"), "old a/x");
    EXPECT_EQ(CodeOfReading("b/y"), 28);
    EXPECT_EQ(CodeOfReading("a/v"), 28);
    // The first of the files read that the other run replaced.
    for (const char* refused : {"b/y", "a/v"}) {
      EXPECT_NE(console.str().find("error opening " + std::string(refused) +
                                   "\nanother run replaced " + names[1] +
                                   " after this run read it: what it would read here could be "
                                   "of another state; start the run again\n"),
                std::string::npos)
          << console.str();
    }
  }
}

// A start-up grid is written under this process's temporary name, held by a lock from its
// creation until it has taken its place (a later run removes only what it can lock); written
// twice, the second one takes the place.
TEST(OutputFiles, AStartUpGridIsHeldUnderItsTemporaryNameUntilItTakesItsPlace) {
  TempDir folder;
  const testing::WorkingDirectory here(folder.path());
  const std::string temporary = ".zones.$rca" + OwnTemporarySuffix();
  std::ostringstream console;
  {
    const RunScope run(console);
    StartUpGrids grids;
    Write(console, "zones.$rca", "first");
    Write(console, "zones.$rca", "the grid");
    EXPECT_FALSE(fs::exists("zones.$rca"));
    EXPECT_EQ(ReadFile(temporary), "the grid");
    const int other = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    grids.Place(console);
    CommitSetUpFiles(console);
  }
  EXPECT_EQ(ReadFile("zones.$rca"), "the grid");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(console.str(), "");
}

// The start-up check of a state file's folder, run as another user than the owner of the file
// in its place: a file the commit at the end could neither keep (no read, no link) nor replace
// (a folder with the sticky bit) ends the start with the file's code.
TEST(OutputFiles, AStateFileTheRunCannotReplaceEndsItsStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user can be made only as root";
  constexpr uid_t kUser = 65534;
  FileHandle setting(std::fopen("/proc/sys/fs/protected_hardlinks", "r"));
  const bool linksRefused = !setting || std::fgetc(setting.get()) != '0';
  struct Case {
    std::string name;
    bool sticky;       // the folder root's with the sticky bit, else the user's
    uid_t owner;       // of the file
    mode_t mode;
    std::string why;   // empty: accepted
  };
  const std::string unreadable =
      "Permission denied: the file belongs to the user with id 0, and this run can neither read "
      "nor link it to keep it while it puts the new one in its place";
  const std::vector<Case> cases = {
      {"root's file that the user cannot read", false, 0, 0600, linksRefused ? unreadable : ""},
      {"root's file that the user can read", false, 0, 0644, ""},
      {"the user's own file", false, kUser, 0600, ""},
      {"root's file in a folder with the sticky bit", true, 0, 0644,
       "Operation not permitted: the file belongs to the user with id 0, and the folder state "
       "(with the sticky bit) lets only its owner replace it"},
      {"the user's own file in a folder with the sticky bit", true, kUser, 0644, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path state = folder.path() / "state";
    fs::create_directories(state);
    if (c.sticky) {
      fs::permissions(state, fs::perms(01777));
    } else {
      ASSERT_EQ(::chown(state.c_str(), kUser, kUser), 0);
    }
    const fs::path file = state / "peak_flow.grd";
    std::ofstream(file) << "the previous run's grid";
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(output[0]);
      if (::chdir(folder.path().c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
        ::_exit(3);
      }
      std::ostringstream console;
      int code = 0;
      try {
        CheckStateFileFolder(console, "state/peak_flow.grd", 26);
      } catch (int thrown) {
        code = thrown;
      }
      const std::string text = console.str();
      if (::write(output[1], text.data(), text.size()) < 0) ::_exit(4);
      ::_exit(code);
    }
    ::close(output[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t read; (read = ::read(output[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(read));
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (c.why.empty()) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << text;
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 26);
      EXPECT_EQ(text, "error opening state/peak_flow.grd\n" + c.why + "\n");
    }
    EXPECT_EQ(ReadFile(file.string()), "the previous run's grid");
  }
}

}  // namespace
}  // namespace quellix

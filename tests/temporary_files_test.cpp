// The temporary files of runs as a later run finds them: owned by their lock, not by the process
// number in their name, since a run in a pid namespace of its own (a container) has numbers this
// machine does not know. Removed where the lock can be taken, kept while a run holds it, and
// never a file of another user or a link.
#include "framework/run_files/temporary_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/run_files/replacement_list.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// A process id that no process has any more.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(TemporaryFiles, TheirNamesAreThisProcesssOwnAndOfTheTemporaryForm) {
  const std::string suffix = OwnTemporarySuffix();
  EXPECT_TRUE(std::regex_match(
      suffix, std::regex("\\.quellix-" + std::to_string(::getpid()) + "-[0-9a-f]+\\.new")))
      << suffix;
  EXPECT_EQ(OwnTemporarySuffix(), suffix);
  EXPECT_TRUE(IsTemporaryName(".zones.$rca" + suffix));
  EXPECT_TRUE(IsTemporaryName(".zones.$rca.quellix-42.new"));  // the form without the id
  for (const char* other : {".notes.42.new", ".x.quellix-4x.new", ".quellix-42-ab.commit.new",
                            ".x.quellix-42-AB.new", "x.quellix-42.new"}) {
    EXPECT_FALSE(IsTemporaryName(other)) << other;
  }
}

TEST(TemporaryFiles, ACreatedFileIsHeldFromItsFirstMoment) {
  TempDir folder;
  const std::string path = folder.File(".a.grd" + OwnTemporarySuffix());
  const int held = CreateHeldFile(path, O_RDWR);
  ASSERT_GE(held, 0);
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(other);
  // Something under the name, a link too, is not written through.
  EXPECT_EQ(CreateHeldFile(path, O_RDWR), -1);
  EXPECT_EQ(errno, EEXIST);
  const std::string link = folder.File(".b.grd" + OwnTemporarySuffix());
  fs::create_symlink(folder.File("elsewhere"), link);
  EXPECT_EQ(CreateHeldFile(link, O_RDWR), -1);
  EXPECT_FALSE(fs::exists(folder.File("elsewhere")));
  ::close(held);
}

// What a later run's entry into the folder leaves of the temporary files it finds there.
TEST(TemporaryFiles, ALaterRunRemovesThoseWhoseLockItCanTake) {
  struct Case {
    std::string name;
    std::string file;
    bool held;        // a run still holds its lock
    bool kept;
    bool otherUser = false;
    bool link = false;
  };
  const std::string gone = std::to_string(GonePid());
  const std::vector<Case> cases = {
      // A run in a pid namespace of its own: its number is none of this machine's.
      {"held, of a number no process here has", ".a.grd.quellix-" + gone + "-1f2e.new", true,
       true},
      // The number lives here, but is not the run's that wrote the file.
      {"not held, of a number a process here has", ".a.grd.quellix-1-1f2e.new", false, false},
      {"not held, of no number here", ".a.grd.quellix-" + gone + "-1f2e.new", false, false},
      {"this process's own", ".a.grd" + OwnTemporarySuffix(), false, true},
      {"the form without the id, of no number here", ".a.grd.quellix-" + gone + ".new", false,
       false},
      {"the form without the id, of a number a process here has", ".a.grd.quellix-1.new",
       false, true},
      {"the form without the id, held", ".a.grd.quellix-" + gone + ".new", true, true},
      {"another user's", ".a.grd.quellix-" + gone + "-1f2e.new", false, true, true},
      {"a link of that name", ".a.grd.quellix-" + gone + "-1f2e.new", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of another user can be made only as root.
    if (c.otherUser && ::geteuid() != 0) continue;
    TempDir folder;
    const fs::path path = folder.path() / c.file;
    std::ofstream(folder.path() / "a.grd") << "the grid";
    if (c.link) {
      fs::create_symlink("a.grd", path);
    } else {
      std::ofstream(path) << "half a grid";
    }
    if (c.otherUser) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // The lock of the run that holds it, on a descriptor of its own.
    const int holder = c.held ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.held) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    std::ostringstream console;
    EXPECT_EQ(RecoverReplacements(console, folder.path().string()), FolderState::kWhole);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.kept);
    EXPECT_EQ(ReadFile((folder.path() / "a.grd").string()), "the grid");
    if (holder >= 0) ::close(holder);
  }
}

}  // namespace
}  // namespace quellix

// Three files in two folders replaced all or none: a process killed at each instant of the
// replacement (a child that ends itself there), then the recovery a next run makes from the
// killed run's folder or from either folder of the files, must leave the whole previous set or
// the whole new one; a rename that fails leaves the previous set.
#include "framework/replacement_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// What every name under root holds ("<folder>" for a folder), the lists and the second links of
// the previous files too, but the staged files (a killed run leaves them to be overwritten) and a
// list its run was killed writing (never acted on, removed by the next run in its folder).
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.ends_with(".staged") || name.ends_with(".commit.new")) continue;
    if (entry.is_directory()) {
      if (name != "a" && name != "b") contents[name] = "<folder>";
    } else {
      contents[name] = ReadFile(entry.path().string());
    }
  }
  return contents;
}

const std::map<std::string, std::string> kPrevious = {{"a/x", "old x"}, {"a/y", "old y"}};
const std::map<std::string, std::string> kNew = {
    {"a/x", "new x"}, {"a/y", "new y"}, {"b/z", "new z"}};

// The names of the replacement lists under root.
std::vector<std::string> Lists(const fs::path& root) {
  std::vector<std::string> lists;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().ends_with(".commit")) {
      lists.push_back(fs::relative(entry.path(), root).string());
    }
  }
  return lists;
}

// Replaces files from root (the working folder of a child), killed at instant killedAt (0: not
// killed); the child's exit status.
int ReplaceInChild(const fs::path& root, const std::vector<ReplacedFile>& files,
                   std::size_t killedAt) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(2);
    std::ostringstream console;
    const bool replaced = ReplaceAll(console, files, [&](std::size_t instant) {
      if (instant == killedAt) ::_exit(9);
    });
    ::_exit(replaced ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// a/x and a/y replaced, b/z new; the staged files beside them.
std::vector<ReplacedFile> Prepare(const fs::path& root) {
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  for (const auto& [name, content] : kPrevious) std::ofstream(root / name) << content;
  std::vector<ReplacedFile> files;
  for (const auto& [name, content] : kNew) {
    const std::string target = (root / name).string();
    const std::string staged = HiddenBeside(target, ".staged");
    std::ofstream(staged) << content;
    files.push_back({name, target, staged});
  }
  return files;
}

TEST(ReplacementList, AKillAtAnyInstantLeavesTheWholeOldOrTheWholeNewSet) {
  struct Case {
    std::string name;
    std::size_t killedAt;  // 0: not killed
    bool lastIsAFolder;    // a folder stands where b/z goes: its rename fails
    const std::map<std::string, std::string>* expected;
  };
  const std::vector<Case> cases = {
      {"not killed", 0, false, &kNew},
      {"the list half written", 1, false, &kPrevious},
      {"the list on the disk", 2, false, &kNew},
      {"after the first rename", 3, false, &kNew},
      {"after the second rename", 4, false, &kNew},
      {"every file renamed, the list not yet removed", 5, false, &kNew},
      {"the last rename failing", 0, true, &kPrevious},
      {"the list turned to putting back", kPuttingBack, true, &kPrevious},
      {"the first file put back", kPuttingBack + 1, true, &kPrevious},
      {"the second file put back", kPuttingBack + 2, true, &kPrevious},
  };
  // The next run starts in the killed run's folder, or reads or stages a file in a or in b.
  for (const std::string recoveredFrom : {".", "a", "b"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", recovered from " + recoveredFrom);
      TempDir folder;
      const testing::WorkingDirectory here(folder.path());
      const std::vector<ReplacedFile> files = Prepare(folder.path());
      if (c.lastIsAFolder) fs::create_directories(folder.path() / "b" / "z");
      EXPECT_EQ(ReplaceInChild(folder.path(), files, c.killedAt),
                c.killedAt != 0 ? 9 : (c.lastIsAFolder ? 1 : 0));
      if (c.killedAt == 1) {
        // A list takes its name only once it is whole.
        EXPECT_EQ(Lists(folder.path()), std::vector<std::string>{});
      }
      std::ostringstream console;
      EXPECT_TRUE(RecoverReplacements(console, recoveredFrom)) << console.str();
      const bool leftBehind = c.killedAt >= 2;
      EXPECT_EQ(console.str().find("completing the replacement") != std::string::npos, leftBehind)
          << console.str();
      std::map<std::string, std::string> expected = *c.expected;
      if (c.lastIsAFolder) expected["b/z"] = "<folder>";
      const std::map<std::string, std::string> contents = Contents(folder.path());
      EXPECT_EQ(contents, expected);
    }
  }
}

// A list that stays behind after its renames were made (its run killed as it removed it) names
// staged files that a later run may write again under the same names: completing it once more
// must not put that run's file, possibly half written, in place.
TEST(ReplacementList, AListCompletedAgainLeavesALaterRunsStagedFile) {
  TempDir folder;
  const testing::WorkingDirectory here(folder.path());
  const std::vector<ReplacedFile> files = Prepare(folder.path());
  // Every file renamed, the lists not yet removed.
  ASSERT_EQ(ReplaceInChild(folder.path(), files, 5), 9);
  ASSERT_EQ(Lists(folder.path()).size(), 3u);
  const std::string later = HiddenBeside((folder.path() / "b" / "z").string(), ".staged");
  std::ofstream(later) << "half of a later z";
  std::ostringstream console;
  EXPECT_TRUE(RecoverReplacements(console, "a")) << console.str();
  EXPECT_EQ(Contents(folder.path()), kNew);
  EXPECT_EQ(ReadFile(later), "half of a later z");
  EXPECT_EQ(Lists(folder.path()), std::vector<std::string>{});
}

// A list is whole once it has its name: one that is not is damage, reported, and kept for the
// user to look at; nothing of what it names is touched.
TEST(ReplacementList, ADamagedListIsReportedAndKept) {
  TempDir folder;
  const testing::WorkingDirectory here(folder.path());
  const std::vector<ReplacedFile> files = Prepare(folder.path());
  ASSERT_EQ(ReplaceInChild(folder.path(), files, 2), 9);
  const std::vector<std::string> lists = Lists(folder.path());
  ASSERT_EQ(lists.size(), 3u);
  const std::string whole = ReadFile((folder.path() / lists.front()).string());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"its end missing", whole.substr(0, whole.size() - 4)},
      {"a field too few", "quellix replacement list\nforward\n1\n1\tx\ty\tz\n1\nw\nend\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::string path = (folder.path() / ".quellix-424242.commit").string();
    std::ofstream(path, std::ios::trunc) << text;
    std::ostringstream console;
    EXPECT_FALSE(RecoverReplacements(console, ".")) << console.str();
    EXPECT_NE(console.str().find("error reading .quellix-424242.commit\nthe replacement list is "
                                 "damaged: the files it names may be left partly replaced\n"),
              std::string::npos)
        << console.str();
    EXPECT_EQ(ReadFile(path), text);
    fs::remove(path);
  }
  // The whole lists beside the damaged one were completed meanwhile.
  EXPECT_EQ(Contents(folder.path()), kNew);
}

}  // namespace
}  // namespace quellix

// Three files in two folders replaced all or none: a process killed at each instant of the
// replacement (a child that ends itself there), then the recovery a next run makes, must leave
// the whole previous set or the whole new one; a rename that fails leaves the previous set.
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

// What every name under root holds ("<folder>" for a folder), the list and the second links of
// the previous files too, but the staged files (a killed run leaves them to be overwritten).
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.ends_with(".staged")) continue;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const testing::WorkingDirectory here(folder.path());
    const std::vector<ReplacedFile> files = Prepare(folder.path());
    if (c.lastIsAFolder) fs::create_directories(folder.path() / "b" / "z");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::ostringstream console;
      const bool replaced = ReplaceAll(console, files, [&](std::size_t instant) {
        if (instant == c.killedAt) ::_exit(9);
      });
      ::_exit(replaced ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.killedAt != 0 ? 9 : (c.lastIsAFolder ? 1 : 0));
    std::ostringstream console;
    EXPECT_TRUE(RecoverReplacements(console)) << console.str();
    const bool leftBehind = c.killedAt >= 2;
    EXPECT_EQ(console.str().find("completing the replacement") != std::string::npos, leftBehind)
        << console.str();
    std::map<std::string, std::string> expected = *c.expected;
    if (c.lastIsAFolder) expected["b/z"] = "<folder>";
    const std::map<std::string, std::string> contents = Contents(folder.path());
    EXPECT_EQ(contents, expected);
  }
}

}  // namespace
}  // namespace quellix

// Three files in two folders replaced all or none: a process killed at each instant of the
// replacement (a child that ends itself there), then the recovery a next run makes from either
// folder, must leave the whole previous set or the whole new one; a folder moved, copied or
// linked elsewhere completes in place; a list of any other form than the commit's own touches
// nothing anywhere.
#include "framework/run_files/replacement_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/run_files/interrupt.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// What every name under root holds ("<folder>" for a folder, "-> x" for a link to x), hidden
// names too.
std::map<std::string, std::string> Everything(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      contents[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = ReadFile(entry.path().string());
    }
  }
  return contents;
}

// The files the replacement is about: what a next run reads.
std::map<std::string, std::string> Targets(const fs::path& root) {
  std::map<std::string, std::string> targets;
  for (const auto& [name, content] : Everything(root)) {
    const std::string file = fs::path(name).filename().string();
    if (file.front() != '.' && content != "<folder>") targets[name] = content;
  }
  return targets;
}

// What a commit leaves while it is under way: lists, staged files, second links.
std::vector<std::string> Leftovers(const fs::path& root) {
  std::vector<std::string> left;
  for (const auto& [name, content] : Everything(root)) {
    if (fs::path(name).filename().string().front() == '.') left.push_back(name);
  }
  return left;
}

const std::map<std::string, std::string> kPrevious = {{"a/x", "old x"}, {"a/y", "old y"}};
const std::map<std::string, std::string> kNew = {
    {"a/x", "new x"}, {"a/y", "new y"}, {"b/z", "new z"}};

// Replaces files from root (the working folder of a child), killed at instant killedAt (0: not
// killed); the child's exit status.
int ReplaceInChild(const fs::path& root, const std::vector<ReplacedFile>& files,
                   std::size_t killedAt, OnRecovery onRecovery = OnRecovery::kComplete) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(2);
    std::ostringstream console;
    const Replaced replaced = ReplaceAll(
        console, files,
        [&](std::size_t instant) {
          if (instant == killedAt) ::_exit(9);
        },
        onRecovery);
    ::_exit(replaced == Replaced::kAll ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// a/x and a/y replaced, b/z new (or only a's files); the staged files beside them, named as the
// run in root names them. With xUnchanged the new x holds what the old one holds.
std::vector<ReplacedFile> Prepare(const fs::path& root, bool both = true,
                                  bool xUnchanged = false) {
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  for (const auto& [name, content] : kPrevious) std::ofstream(root / name) << content;
  std::vector<ReplacedFile> files;
  for (const auto& [name, content] : kNew) {
    if (!both && name.front() == 'b') continue;
    const std::string staged = HiddenBeside(name, ".staged");
    std::ofstream(root / staged) << (xUnchanged && name == "a/x" ? kPrevious.at(name) : content);
    files.push_back({name, name, staged});
  }
  return files;
}

// A next run in root that reads or stages in folder; its console.
std::string Recover(const fs::path& root, const std::string& folder, FolderState expected) {
  const testing::WorkingDirectory here(root);
  std::ostringstream console;
  EXPECT_EQ(RecoverReplacements(console, folder), expected) << folder << ": " << console.str();
  return console.str();
}

TEST(ReplacementList, AKillAtAnyInstantLeavesTheWholeOldOrTheWholeNewSet) {
  struct Case {
    std::string name;
    std::size_t killedAt;  // 0: not killed
    bool lastIsAFolder;    // a folder stands where b/z goes: its rename fails
    const std::map<std::string, std::string>* expected;
    bool xUnchanged = false;  // the new x is the old one byte for byte
  };
  const std::vector<Case> cases = {
      {"not killed", 0, false, &kNew},
      {"the head half written", 1, false, &kPrevious},
      {"every list on the disk", 2, false, &kNew},
      {"after the first rename", 3, false, &kNew},
      {"after the second rename", 4, false, &kNew},
      {"every file renamed, the lists not yet removed", 5, false, &kNew},
      {"the last rename failing", 0, true, &kPrevious},
      {"the lists turned to putting back", kPuttingBack, true, &kPrevious},
      {"the first file put back", kPuttingBack + 1, true, &kPrevious},
      {"the second file put back", kPuttingBack + 2, true, &kPrevious},
      // Put back, the unchanged x is the old x: no mix.
      {"x unchanged, after the first rename", 3, false, &kNew, true},
      {"x unchanged, the last rename failing", 0, true, &kPrevious, true},
      {"x unchanged, the first file put back", kPuttingBack + 1, true, &kPrevious, true},
      {"x unchanged, the second file put back", kPuttingBack + 2, true, &kPrevious, true},
  };
  // The next run reads or stages a file in a (the head's folder) or in b first; a run that
  // touches both folders settles the list left waiting in the first.
  for (const std::vector<std::string> order :
       {std::vector<std::string>{"a", "b", "a"}, std::vector<std::string>{"b", "a", "b"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", recovered from " + order.front() + " first");
      TempDir folder;
      const std::vector<ReplacedFile> files = Prepare(folder.path(), true, c.xUnchanged);
      if (c.lastIsAFolder) fs::create_directories(folder.path() / "b" / "z");
      EXPECT_EQ(ReplaceInChild(folder.path(), files, c.killedAt),
                c.killedAt != 0 ? 9 : (c.lastIsAFolder ? 1 : 0));
      std::map<std::string, std::string> expected = *c.expected;
      if (c.xUnchanged) expected["a/x"] = kPrevious.at("a/x");
      for (std::size_t i = 0; i < order.size(); ++i) {
        std::ostringstream console;
        const testing::WorkingDirectory here(folder.path());
        const FolderState state = RecoverReplacements(console, order[i]);
        EXPECT_TRUE(state == FolderState::kWhole || state == FolderState::kWaiting)
            << console.str();
        // Whatever is left elsewhere, the folder just recovered holds one whole set.
        for (const auto& [name, content] : Targets(folder.path())) {
          if (name.rfind(order[i] + "/", 0) != 0) continue;
          const auto wanted = expected.find(name);
          EXPECT_TRUE(wanted != expected.end() && wanted->second == content) << name;
        }
      }
      EXPECT_EQ(Targets(folder.path()), expected);
      // Killed before its head was whole, the commit leaves the head folder's staged files to
      // the next run that stages them.
      std::vector<std::string> left = Leftovers(folder.path());
      if (c.killedAt == 1) std::erase(left, "a/.x.staged"), std::erase(left, "a/.y.staged");
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
}

// A list that stays behind after its renames were made (its run killed as it removed it) must
// not put a later run's staged file of the same name, possibly half written, in place.
TEST(ReplacementList, AListCompletedAgainLeavesALaterRunsStagedFile) {
  TempDir folder;
  const std::vector<ReplacedFile> files = Prepare(folder.path());
  // Every file renamed, the lists not yet removed.
  ASSERT_EQ(ReplaceInChild(folder.path(), files, 5), 9);
  const fs::path later = folder.path() / "b" / ".z.staged";
  std::ofstream(later) << "half of a later z";
  Recover(folder.path(), "a", FolderState::kWaiting);
  Recover(folder.path(), "b", FolderState::kWhole);
  Recover(folder.path(), "a", FolderState::kWhole);
  EXPECT_EQ(Targets(folder.path()), kNew);
  EXPECT_EQ(ReadFile(later.string()), "half of a later z");
  EXPECT_EQ(Leftovers(folder.path()), std::vector<std::string>{"b/.z.staged"});
}

// A run that a SIGTERM ends still takes up what an interrupted run left as it writes its state:
// only a SIGTERM that arrives during the recovery, or the wait, stops it.
TEST(ReplacementList, ASigtermBeforeTheRecoveryDoesNotStopIt) {
  TempDir folder;
  const std::vector<ReplacedFile> files = Prepare(folder.path());
  ASSERT_EQ(ReplaceInChild(folder.path(), files, 3), 9);
  const pid_t child = ::fork();
  if (child == 0) {
    MarkTerminationRequest();
    const testing::WorkingDirectory here(folder.path());
    std::ostringstream console;
    const FolderState a = RecoverReplacements(console, "a");
    const FolderState b = RecoverReplacements(console, "b");
    const FolderState again = RecoverReplacements(console, "a");
    ::_exit(a == FolderState::kWaiting && b == FolderState::kWhole && again == FolderState::kWhole
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Targets(folder.path()), kNew);
}

// A list found in a folder is input: whatever it names outside its folder, or in a form the
// commit does not write, nothing anywhere is touched, and the list and what it names are told.
TEST(ReplacementList, AListNotOfTheCommitsFormTouchesNothing) {
  TempDir scratch;
  const fs::path root = scratch.path();
  // A catchment with its folders, and a file of the user's beside it.
  auto build = [&] {
    for (const char* name : {"catchment/state", "catchment/out", "catchment/input"}) {
      fs::create_directories(root / name);
    }
    std::ofstream(root / "precious") << "the user's file";
    std::ofstream(root / ".precious.staged") << "a staged file elsewhere";
    std::ofstream(root / "catchment" / "state" / "a.grd") << "old a";
    std::ofstream(root / "catchment" / "state" / ".a.grd.staged") << "new a";
    std::ofstream(root / "catchment" / "input" / "dem.grd") << "the elevation";
  };
  const std::string abs = root.string();
  const std::string sum = "0000000000000000";
  auto modern = [&](const std::string& head, const std::string& folders,
                    const std::string& files) {
    return "quellix replacement list 2\nforward\npending\nhead " + head + "\n" + folders +
           files + "end\n";
  };
  std::string again;
  for (int i = 0; i < 20000; ++i) again += "./\n";
  struct Case {
    std::string name;
    std::string folder;  // under the catchment, "" for the working folder itself
    std::string listName;
    std::string text;
    std::string named;  // one file the message names
  };
  const std::vector<Case> cases = {
      {"an older list renaming a staged file onto a file outside", "",
       ".quellix-77.commit",
       "quellix replacement list\nforward\n1\n1\t" + abs + "/precious\t" + abs +
           "/.precious.staged\t" + abs + "/.precious.previous\t1:2:3.4\n1\n" + abs +
           "/catchment/.quellix-77.commit\nend\n",
       abs + "/precious"},
      {"an older undo list unlinking its targets", "state", ".quellix-78.commit",
       "quellix replacement list\nundo\n1\n0\t" + abs + "/precious\t" + abs +
           "/.precious.staged\t" + abs + "/catchment/input/dem.grd\t1:2:3.4\n1\n" + abs +
           "/catchment/state/.quellix-78.commit\nend\n",
       abs + "/catchment/input/dem.grd"},
      {"a name with ..", "out", ".quellix-79.commit",
       modern(".", "folders 0\n", "files 1\n1\t5\t" + sum + "\t../../precious\n"),
       "../../precious"},
      {"an absolute name", "input", ".quellix-80.commit",
       modern(".", "folders 0\n", "files 1\n1\t5\t" + sum + "\t" + abs + "/precious\n"),
       abs + "/precious"},
      {"a name in a folder below", "state", ".quellix-81.commit",
       modern(".", "folders 0\n", "files 1\n0\t5\t" + sum + "\tsub/a.grd\n"), "sub/a.grd"},
      {"a list's own name as a file", "state", ".quellix-82.commit",
       modern(".", "folders 0\n", "files 1\n0\t5\t" + sum + "\t.quellix-82.commit\n"),
       ".quellix-82.commit"},
      {"a head that is none of its folders", "state", ".quellix-83.commit",
       modern("../out", "folders 1\n../input\n", "files 1\n1\t5\t" + sum + "\ta.grd\n"),
       "a.grd"},
      {"an absolute folder of the commit", "state", ".quellix-84.commit",
       modern(abs, "folders 1\n" + abs + "\n", "files 1\n1\t5\t" + sum + "\ta.grd\n"), "a.grd"},
      {"cut short", "state", ".quellix-85.commit",
       modern(".", "folders 0\n", "files 2\n1\t5\t" + sum + "\ta.grd\n"), "a.grd"},
      {"no line end", "state", ".quellix-86.commit",
       modern(".", "folders 0\n", "files 1\n1\t5\t" + sum + "\ta.grd\n").substr(0, 80), ""},
      {"empty", "state", ".quellix-87.commit", "", "none that can be read"},
      {"an id of capitals", "state", ".quellix-ABC.commit",
       modern(".", "folders 0\n", "files 1\n1\t5\t" + sum + "\ta.grd\n"), "a.grd"},
      // Every other folder's list is read: its own folder named again and again cost the square
      // of the list's length.
      {"its own folder again and again", "state", ".quellix-88.commit",
       modern(".", "folders 20000\n" + again, "files 1\n1\t5\t" + sum + "\ta.grd\n"), "a.grd"},
      {"its own folder by way of the one above", "state", ".quellix-89.commit",
       modern(".", "folders 1\n../state\n", "files 1\n1\t5\t" + sum + "\ta.grd\n"), "a.grd"},
      {"a folder twice", "state", ".quellix-90.commit",
       modern(".", "folders 2\n../out\n../out/\n", "files 1\n1\t5\t" + sum + "\ta.grd\n"),
       "a.grd"},
      {"a folder twice by two ways", "state", ".quellix-91.commit",
       modern(".", "folders 2\n../out\n../../catchment/out\n",
              "files 1\n1\t5\t" + sum + "\ta.grd\n"),
       "a.grd"},
      {"far larger than any commit writes", "state", ".quellix-92.commit",
       "quellix replacement list 2\n" + std::string(8u << 20, '\n'), "none that can be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "catchment");
    build();
    const fs::path folder = c.folder.empty() ? root / "catchment" : root / "catchment" / c.folder;
    std::ofstream(folder / c.listName) << c.text;
    const std::map<std::string, std::string> before = Everything(root);
    const std::string spelled = c.folder.empty() ? "." : c.folder;
    const std::string console =
        Recover(root / "catchment", spelled, FolderState::kRefused);
    EXPECT_EQ(Everything(root), before);
    const std::string list = (c.folder.empty() ? "" : c.folder + "/") + c.listName;
    EXPECT_NE(console.find("error reading " + list + "\nthe replacement list is damaged or not "
                           "of the form this model writes: nothing it names was touched\n"
                           "it names: "),
              std::string::npos)
        << console;
    EXPECT_NE(console.find(c.named), std::string::npos) << console;
    EXPECT_NE(console.find("then remove " + list + "\n"), std::string::npos) << console;
  }
  // A list that is a link to a whole list elsewhere is not followed.
  fs::remove_all(root / "catchment");
  build();
  std::ofstream(root / "elsewhere.commit")
      << modern(".", "folders 0\n", "files 1\n1\t5\t" + sum + "\ta.grd\n");
  fs::create_symlink(root / "elsewhere.commit", root / "catchment" / "state" / ".quellix-9.commit");
  const std::map<std::string, std::string> before = Everything(root);
  Recover(root / "catchment", "state", FolderState::kRefused);
  EXPECT_EQ(Everything(root), before);
  // In a folder shared by several users (the sticky bit), another user's list of the exact form,
  // which would put back (and so remove) the owner's new notes.txt.
  TempDir shared;
  fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(shared.path() / ".notes.txt.staged") << "the owner's notes";
  ASSERT_EQ(ReplaceInChild(shared.path(), {{"notes.txt", "notes.txt", ".notes.txt.staged"}}, 3,
                           OnRecovery::kPutBack),
            9);
  fs::path list;
  for (const auto& entry : fs::directory_iterator(shared.path())) {
    if (entry.path().extension() == ".commit") list = entry.path();
  }
  if (::chown(list.c_str(), 65534, 65534) != 0) {
    std::cout << "[  SKIPPED ] another user's list: this user cannot give a file away\n";
    return;
  }
  const std::map<std::string, std::string> shown = Everything(shared.path());
  const std::string console = Recover(shared.path(), ".", FolderState::kRefused);
  EXPECT_EQ(Everything(shared.path()), shown);
  EXPECT_NE(console.find("error reading " + list.filename().string() +
                         "\nthe replacement list belongs to the user with id 65534, not to the "
                         "user of this run: nothing it names was touched\nit names: "),
            std::string::npos)
      << console;
}

// A commit killed half way, then its folders moved, copied, linked or changed in mode: the next
// run completes them in place from what the staged files hold; a copy reads its original's lists
// at most and changes nothing there. Staged files removed meanwhile: the previous files come
// back, or, where another folder took the new files already, the mix is told and kept.
TEST(ReplacementList, AMovedOrCopiedFolderCompletesInPlace) {
  struct Case {
    std::string name;
    bool both;               // the commit spans a and b; otherwise a only
    std::size_t killedAt;    // 3: after the first rename
    std::function<fs::path(const fs::path& root)> change;  // the catchment to recover
    std::vector<std::string> order;                       // folders recovered, in turn
    std::vector<FolderState> states;
    const std::map<std::string, std::string>* expected;  // in the catchment recovered
    bool mixed = false;
  };
  auto same = [](const fs::path& root) { return root / "c"; };
  const std::map<std::string, std::string> kPreviousA = kPrevious;
  std::map<std::string, std::string> newA = kNew;
  newA.erase("b/z");
  static const std::map<std::string, std::string> kNewA = newA;
  const std::vector<Case> cases = {
      {"the catchment moved", true, 3,
       [](const fs::path& root) {
         fs::rename(root / "c", root / "moved");
         return root / "moved";
       },
       {"b", "a"}, {FolderState::kWhole, FolderState::kWhole}, &kNew},
      {"the catchment copied", true, 4,
       [](const fs::path& root) {
         fs::copy(root / "c", root / "copy", fs::copy_options::recursive);
         return root / "copy";
       },
       {"a", "b", "a"}, {FolderState::kWaiting, FolderState::kWhole, FolderState::kWhole},
       &kNew},
      {"the catchment linked file by file", true, 3,
       [](const fs::path& root) {
         fs::copy(root / "c", root / "linked",
                  fs::copy_options::recursive | fs::copy_options::create_hard_links);
         return root / "linked";
       },
       {"b", "a"}, {FolderState::kWhole, FolderState::kWhole}, &kNew},
      {"group write given to every file", true, 3,
       [](const fs::path& root) {
         for (const auto& entry : fs::recursive_directory_iterator(root / "c")) {
           fs::permissions(entry.path(), fs::perms::group_write, fs::perm_options::add);
         }
         return root / "c";
       },
       {"a", "b", "a"}, {FolderState::kWaiting, FolderState::kWhole, FolderState::kWhole},
       &kNew},
      {"one folder copied alone", true, 3,
       [](const fs::path& root) {
         fs::create_directories(root / "alone");
         fs::copy(root / "c" / "a", root / "alone" / "a", fs::copy_options::recursive);
         return root / "alone";
       },
       {"a"}, {FolderState::kWhole}, &kNewA},
      {"a staged file removed, one folder", false, 3,
       [](const fs::path& root) {
         fs::remove(root / "c" / "a" / ".y.staged");
         return root / "c";
       },
       {"a"}, {FolderState::kWhole}, &kPreviousA},
      {"a staged file removed, the other folder still to do", true, 3,
       [](const fs::path& root) {
         fs::remove(root / "c" / "a" / ".y.staged");
         return root / "c";
       },
       {"a", "b", "a"}, {FolderState::kWaiting, FolderState::kWhole, FolderState::kWhole},
       &kPrevious},
      {"a staged file removed, the other folder done", true, 3,
       [](const fs::path& root) {
         fs::remove(root / "c" / "a" / ".y.staged");
         return root / "c";
       },
       {"b", "a", "a"}, {FolderState::kWhole, FolderState::kRefused, FolderState::kRefused},
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path original = scratch.path() / "c";
    const std::vector<ReplacedFile> files = Prepare(original, c.both);
    ASSERT_EQ(ReplaceInChild(original, files, c.killedAt), 9);
    const std::map<std::string, std::string> killed = Everything(original);
    const fs::path catchment = c.change(scratch.path());
    const bool copy = catchment != original && fs::exists(original);
    std::string console;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      console += Recover(catchment, c.order[i], c.states[i]);
    }
    if (copy) {
      EXPECT_EQ(Everything(original), killed) << "the original was changed";
    }
    if (c.mixed) {
      EXPECT_NE(console.find("error reading a/.quellix-"), std::string::npos) << console;
      EXPECT_NE(console.find("\nthe state in a is mixed: files of the interrupted run: none; "
                             "files from before it: a/x, a/y; the other folders of the "
                             "replacement (../b) hold files of the interrupted run\ncheck which "
                             "files you want to keep, then remove a/.quellix-"),
                std::string::npos)
          << console;
      EXPECT_EQ(ReadFile((catchment / "b" / "z").string()), "new z");
      continue;
    }
    EXPECT_EQ(Targets(catchment), *c.expected) << console;
    if (c.states.back() == FolderState::kWhole) {
      EXPECT_EQ(Leftovers(catchment), std::vector<std::string>{}) << console;
    }
  }
}

}  // namespace
}  // namespace quellix

#include "framework/run_files/replacement_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "framework/run_files/interrupt.h"
#include "framework/run_files/replacement_list_form.h"
#include "framework/run_files/temporary_files.h"
#include "framework/run_files/test_hook.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using namespace list_form;

constexpr std::chrono::seconds kLongestWait(kLongestWaitSeconds);
constexpr std::chrono::milliseconds kPoll(20);

// A run waiting for another that holds a folder, or taking up what an interrupted run left: a
// SIGTERM that arrives meanwhile ends it, and so does a Ctrl-C once the run has begun to wait
// (the wait is the model's own, as one on a FIFO). Begun after a SIGTERM (a run that it ends
// writes its state), a wait lasts a second at most.
class Wait {
 public:
  Wait()
      : before_(TerminationRequested()),
        deadline_(std::chrono::steady_clock::now() +
                  (before_ ? std::chrono::seconds(1) : kLongestWait)) {}
  bool Stopped() const { return !before_ && TerminationRequested(); }
  bool Over() const { return Stopped() || std::chrono::steady_clock::now() > deadline_; }
  void Pause() const {
    if (!interrupt_) {
      interrupt_.emplace();
      FolderWaitBegun();
    }
    std::this_thread::sleep_for(kPoll);
  }

 private:
  bool before_;
  mutable std::optional<FifoWaitInterrupt> interrupt_;  // from the first pause on
  std::chrono::steady_clock::time_point deadline_;
};


// ---- The commit of a live run ----------------------------------------------------------------

struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FolderKey&) const = default;
};

std::optional<FolderKey> KeyOf(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return FolderKey{status.st_dev, status.st_ino};
}

struct Part {
  std::string folder;  // as the run spells it
  FolderKey key;
  std::string base;    // the folder's path that the relative names between folders start from
  std::string firstPath;  // the run's name of its first file, for a message
  int lock = -1;
  List list;
  int listDescriptor = -1;
};

struct Planned {
  bool replaces = false;  // a file stands at the target
  std::string target;
  std::string staged;
  std::string previous;
  std::string message;  // the run's name of the file
};

// An absolute path of folder to reckon the other folders from: its real path, or the working
// folder and the name where a folder above cannot be searched.
std::string BaseOf(const std::string& folder) {
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    std::string path(real);
    std::free(real);
    return path;
  }
  std::error_code error;
  const fs::path here = fs::current_path(error);
  return (error ? fs::path("/") / folder : here / folder).lexically_normal().string();
}

std::string Relative(const std::string& to, const std::string& from) {
  const std::string relative = fs::path(to).lexically_relative(from).string();
  return relative.empty() ? to : relative;
}

std::string ListId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::ostringstream id;
  id << ::getpid() << "-" << std::hex << nanoseconds;
  return id.str();
}

void Release(std::vector<Part>& parts) {
  for (Part& part : parts) {
    if (part.listDescriptor >= 0) ::close(part.listDescriptor);
    if (part.lock >= 0) ::close(part.lock);
    part.listDescriptor = -1;
    part.lock = -1;
  }
}

void RemoveLists(const std::vector<Part>& parts, const std::string& name) {
  // The head last: while it is there, the commit is decided for the lists still left.
  for (std::size_t i = parts.size(); i-- > 0;) ::unlink(Join(parts[i].folder, name).c_str());
}


// ---- What a later run finds ------------------------------------------------------------------

// The text of the list open on descriptor; false when it is larger than any list a commit
// writes, with its first part in text (for the names it seems to give), the rest unread.
bool ReadText(int descriptor, std::string& text) {
  struct stat status {};
  const bool large = ::fstat(descriptor, &status) != 0 ||
                     static_cast<std::uint64_t>(status.st_size) > kLargestList;
  const std::size_t limit = large ? kShownOfALargeList : kLargestList;
  char buffer[1 << 14];
  while (text.size() <= limit) {
    const ssize_t read =
        ::read(descriptor, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (read < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (read == 0) return !large;
    text.append(buffer, static_cast<std::size_t>(read));
  }
  text.resize(kShownOfALargeList < text.size() ? kShownOfALargeList : text.size());
  return false;
}

enum class Seen { kAbsent, kPending, kDone, kMixed, kForeign };

// A list of another folder of the commit, read and never acted on.
struct Peer {
  Seen seen = Seen::kAbsent;
  bool back = false;
  bool folderThere = false;
  std::string path;
};

Peer ReadPeer(const std::string& folder, const std::string& relative, const std::string& name) {
  Peer peer;
  const std::string peerFolder = Join(folder, relative);
  peer.path = Join(peerFolder, name);
  peer.folderThere = IsFolder(peerFolder);
  // A list of another user there is no part of this user's commit.
  const int descriptor = OpenPlainFile(peer.path);
  if (descriptor < 0) {
    peer.seen = errno == ENOENT || errno == ENOTDIR ? Seen::kAbsent : Seen::kForeign;
    return peer;
  }
  std::string text;
  List list;
  const bool read = ReadText(descriptor, text);
  ::close(descriptor);
  if (!read || !Parse(text, list)) {
    peer.seen = Seen::kForeign;
    return peer;
  }
  peer.back = list.back;
  peer.seen = list.status == Status::kDone    ? Seen::kDone
              : list.status == Status::kMixed ? Seen::kMixed
                                              : Seen::kPending;
  return peer;
}

std::vector<Peer> ReadPeers(const std::string& folder, const std::string& name,
                            const List& list) {
  std::vector<Peer> peers;
  for (const std::string& other : list.folders) peers.push_back(ReadPeer(folder, other, name));
  return peers;
}

bool Rewrite(const std::string& path, const List& list) {
  const int descriptor = WriteList(path, Text(list), true, ReplacementHook{});
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

// What the names of one file of a list hold.
struct Found {
  bool staged = false;     // the staged file holds the new content
  bool targetNew = false;  // the file's name holds the new content
  bool targetOld = false;  // it holds what it held before the commit (the new content too, where
                           // both are the same)
  bool previous = false;   // the second link holds what the name held before
};

Found Look(const std::string& folder, const Entry& entry) {
  Found found;
  const std::string target = Join(folder, entry.name);
  found.staged = Holds(Join(folder, StagedName(entry.name)), entry.content);
  if (!entry.previous) {
    found.targetNew = Holds(target, entry.content);
  } else if (entry.beforeKnown) {
    const std::optional<Content> held =
        ContentOf(target, {entry.content.size, entry.before.size}, Owner::kAnyone);
    found.targetNew = held == entry.content;
    found.targetOld = held == entry.before;
    found.previous = Holds(Join(folder, PreviousName(entry.name)), entry.before);
  } else {
    // A list of the version before, which kept no previous contents: whatever else the name
    // holds counts as what it held.
    found.targetNew = ContentOf(target, {entry.content.size}, Owner::kAnyone) == entry.content;
    found.targetOld = Exists(target) && !found.targetNew;
    found.previous = IsOwnRegular(Join(folder, PreviousName(entry.name)));
  }
  return found;
}

// Every file's names, or those before the wait was stopped.
std::vector<Found> LookAll(const std::string& folder, const List& list,
                           const Wait* wait = nullptr) {
  std::vector<Found> found;
  for (const Entry& entry : list.entries) {
    if (wait != nullptr && wait->Stopped()) break;
    found.push_back(Look(folder, entry));
  }
  return found;
}

// What one file of a list needs, from the direction and what its names hold.
enum class Step {
  kKeep,            // the name holds what the direction asks for already
  kRenameStaged,    // the new file takes its place
  kRenamePrevious,  // the previous file comes back
  kRemoveNew,       // a new file whose name held none before goes
  kCannot,          // neither the new nor the previous file is there to be put in place
};

//  direction  the file                what its names hold                  step
//  forward    any                     staged file whole                    rename staged
//                                     name holds the new file              keep
//                                     neither                              cannot
//  back       had no previous file    name holds the new file, no staged   remove new
//                                     anything else                        keep
//             replaced a file         name holds the previous content      keep
//                                     second link holds it                 rename previous
//                                     neither                              cannot
Step StepFor(bool back, const Entry& entry, const Found& found) {
  if (!back) {
    if (found.staged) return Step::kRenameStaged;
    return found.targetNew ? Step::kKeep : Step::kCannot;
  }
  if (!entry.previous) return found.targetNew && !found.staged ? Step::kRemoveNew : Step::kKeep;
  if (found.targetOld) return Step::kKeep;
  return found.previous ? Step::kRenamePrevious : Step::kCannot;
}

// Takes the step; false when it cannot be taken. Put back, the staged file and the second link
// go with it.
bool Take(const std::string& folder, const Entry& entry, const Found& found, Step step,
          bool back) {
  const std::string target = Join(folder, entry.name);
  const std::string staged = Join(folder, StagedName(entry.name));
  const std::string previous = Join(folder, PreviousName(entry.name));
  switch (step) {
    case Step::kRenameStaged:
      if (std::rename(staged.c_str(), target.c_str()) != 0) return false;
      break;
    case Step::kRenamePrevious:
      if (std::rename(previous.c_str(), target.c_str()) != 0) return false;
      break;
    case Step::kRemoveNew:
      RemoveOwn(target);
      break;
    case Step::kKeep:
      break;
    case Step::kCannot:
      return false;
  }
  if (back) {
    if (found.staged) RemoveOwn(staged);
    if (found.previous) RemoveOwn(previous);
  }
  return true;
}

void ReportMixed(std::ostream& console, const std::string& folder, const std::string& path,
                 const List& list, bool elsewhereNew) {
  std::vector<std::string> fresh;
  std::vector<std::string> before;
  for (const Entry& entry : list.entries) {
    const Found found = Look(folder, entry);
    const bool isNew = found.targetNew && !found.staged && !found.targetOld;
    (isNew ? fresh : before).push_back(Join(folder, entry.name));
  }
  console << "error reading " << path << "\nthe state in " << folder
          << " is mixed: files of the interrupted run: " << Joined(fresh)
          << "; files from before it: " << Joined(before);
  if (elsewhereNew) {
    console << "; the other folders of the replacement (" << Joined(list.folders)
            << ") hold files of the interrupted run";
  }
  console << "\ncheck which files you want to keep, then remove " << path << "\n";
}

// A list done in its folder goes once no other folder of its commit may still need it: once
// every other list is done or gone, or at once for a folder that took the new files and is not
// the head (whose presence tells the others that the commit was decided).
bool Settled(const std::string& folder, const std::string& name, const List& list) {
  if (list.folders.empty() || (!list.back && list.head != ".")) return true;
  for (const Peer& peer : ReadPeers(folder, name, list)) {
    if (peer.seen != Seen::kAbsent && peer.seen != Seen::kDone) return false;
  }
  return true;
}

FolderState Settle(const std::string& folder, const std::string& name, const std::string& path,
                   List& list) {
  if (Settled(folder, name, list)) {
    ::unlink(path.c_str());
    return FolderState::kWhole;
  }
  if (list.status != Status::kDone) {
    list.status = Status::kDone;
    Rewrite(path, list);
  }
  return FolderState::kWaiting;
}

// The direction a pending list takes in folder, from its own word, its peers' and, where the
// head is missing, what this folder holds.
bool Backwards(const List& list, const std::vector<Peer>& peers,
               const std::vector<Found>& found) {
  bool back = list.back;
  for (const Peer& peer : peers) {
    const bool listed =
        peer.seen == Seen::kPending || peer.seen == Seen::kDone || peer.seen == Seen::kMixed;
    back = back || (listed && peer.back);
  }
  if (back || list.head == ".") return back;
  const Peer& head = peers[static_cast<std::size_t>(
      std::find(list.folders.begin(), list.folders.end(), list.head) - list.folders.begin())];
  if (head.seen != Seen::kAbsent) return false;
  // No head: the commit was never decided, and nothing was renamed, unless its folder is not
  // where it was (a folder moved or copied alone), where what this one holds decides.
  bool renamedHere = false;
  bool completable = true;
  for (const Found& file : found) {
    renamedHere = renamedHere || (!file.staged && file.targetNew && !file.targetOld);
    completable = completable && (file.staged || file.targetNew);
  }
  return head.folderThere ? !renamedHere : !(renamedHere || completable);
}

// Completes or puts back the files of the list at path in folder, which this run holds.
FolderState Act(std::ostream& console, const std::string& folder, const std::string& name,
                const std::string& path, List& list, const Wait& wait) {
  if (list.status == Status::kDone) return Settle(folder, name, path, list);
  // A mix once told stays told until the user removes its list.
  const bool toldMixed = list.status == Status::kMixed;
  std::vector<Found> found = LookAll(folder, list, &wait);
  if (wait.Stopped()) return FolderState::kStopped;
  const std::vector<Peer> peers = ReadPeers(folder, name, list);
  bool elsewhereNew = toldMixed && !list.folders.empty();
  bool back = toldMixed || Backwards(list, peers, found);
  if (!back && list.head != ".") {
    const Peer& head = peers[static_cast<std::size_t>(
        std::find(list.folders.begin(), list.folders.end(), list.head) - list.folders.begin())];
    if (head.seen == Seen::kForeign) {
      console << "error reading " << head.path
              << "\nthe replacement list is damaged or not of the form this model writes: "
                 "nothing it names was touched\ncheck that list and the files of "
              << folder << ", then remove " << path << " and " << head.path << "\n";
      return FolderState::kRefused;
    }
  }
  auto say = [&](bool putBack) {
    if (toldMixed) return;
    console << (putBack ? "putting back the files an interrupted run was replacing in "
                        : "completing the replacement of the files an interrupted run left in ")
            << path << "\n";
  };
  if (!back) {
    bool complete = true;
    for (std::size_t i = 0; i < found.size() && complete; ++i) {
      complete = StepFor(false, list.entries[i], found[i]) != Step::kCannot;
    }
    if (complete) {
      say(false);
      for (std::size_t i = 0; i < found.size() && complete; ++i) {
        if (wait.Stopped()) return FolderState::kStopped;
        complete = Take(folder, list.entries[i], found[i],
                        StepFor(false, list.entries[i], found[i]), false);
      }
      if (complete) {
        SyncFolder(folder);
        for (std::size_t i = 0; i < found.size(); ++i) {
          if (found[i].previous) RemoveOwn(Join(folder, PreviousName(list.entries[i].name)));
        }
        return Settle(folder, name, path, list);
      }
      found = LookAll(folder, list);  // a rename failed: what took its place goes back
    }
    // A staged file gone or changed: the previous files come back here, and the other folders
    // follow, unless one of them took the new files already.
    for (const Peer& peer : peers) {
      elsewhereNew = elsewhereNew || peer.seen == Seen::kAbsent ||
                     (peer.seen == Seen::kDone && !peer.back);
    }
    list.back = true;
    if (elsewhereNew) list.status = Status::kMixed;
    Rewrite(path, list);
  }
  say(true);
  list.back = true;
  bool whole = true;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (wait.Stopped()) return FolderState::kStopped;
    whole = Take(folder, list.entries[i], found[i], StepFor(true, list.entries[i], found[i]),
                 true) &&
            whole;
  }
  SyncFolder(folder);
  if (whole && !elsewhereNew && !toldMixed) return Settle(folder, name, path, list);
  if (list.status != Status::kMixed) {
    list.status = Status::kMixed;
    Rewrite(path, list);
  }
  ReportMixed(console, folder, path, list, elsewhereNew);
  return FolderState::kRefused;
}

FolderState Worse(FolderState a, FolderState b) {
  auto rank = [](FolderState state) {
    switch (state) {
      case FolderState::kRefused:
        return 4;
      case FolderState::kStopped:
        return 3;
      case FolderState::kBeingReplaced:
        return 2;
      case FolderState::kWaiting:
        return 1;
      case FolderState::kWhole:
        break;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

// How this run holds a folder it visits: alone, shared with other readers, or not at all (a file
// system without locks, where a list is taken up once its process has gone).
enum class Hold { kExclusive, kShared, kNone };

struct Visited {
  FolderState state = FolderState::kWhole;
  pid_t liveProcess = 0;  // without locks: the live process whose list is there
};

// The other folders of a list are each another folder: none of them this one, none twice.
bool FoldersApart(const std::string& folder, const List& list) {
  std::set<FolderKey> seen;
  if (const std::optional<FolderKey> own = KeyOf(folder)) seen.insert(*own);
  for (const std::string& other : list.folders) {
    const std::optional<FolderKey> key = KeyOf(Join(folder, other));
    if (key && !seen.insert(*key).second) return false;
  }
  return true;
}

void RecoverList(std::ostream& console, const std::string& folder, const std::string& name,
                 Hold hold, int lockError, const Wait& wait, Visited& visited) {
  const std::string path = Join(folder, name);
  const int descriptor = OpenPlainFile(path, Owner::kAnyone);
  if (descriptor < 0) {
    if (errno == ENOENT) return;
    ReportForeign(console, path, "");
    visited.state = Worse(visited.state, FolderState::kRefused);
    return;
  }
  auto done = [&](FolderState state) {
    ::close(descriptor);
    visited.state = Worse(visited.state, state);
  };
  struct stat status {};
  const bool own = ::fstat(descriptor, &status) == 0 && OfThisUser(status);
  if (own && hold == Hold::kNone) {
    // Without locks a live commit is known by its process.
    if (WriterIsThere(name)) {
      visited.liveProcess = ProcessOfList(name);
      return done(FolderState::kBeingReplaced);
    }
  } else if (own && hold == Hold::kExclusive && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 &&
             errno == EWOULDBLOCK) {
    // A list its commit still holds: a run of a folder that was taken before locks were.
    return done(FolderState::kBeingReplaced);
  }
  std::string text;
  List list;
  const bool read = ReadText(descriptor, text);
  if (!own) {
    ReportOtherUser(console, path, status.st_uid, text);
    return done(FolderState::kRefused);
  }
  if (!read || !IsListName(name) || !Parse(text, list) || !FoldersApart(folder, list)) {
    ReportForeign(console, path, text);
    return done(FolderState::kRefused);
  }
  if (hold == Hold::kShared) {
    // A list done here that may go now, or one still to act on, needs the folder alone.
    const bool waits = list.status == Status::kDone && !Settled(folder, name, list);
    return done(waits ? FolderState::kWaiting : FolderState::kBeingReplaced);
  }
  if (hold == Hold::kNone && list.status != Status::kDone) {
    console << "warning: the folder " << folder << " cannot be locked ("
            << std::strerror(lockError) << "): what the run with process id "
            << ProcessOfList(name)
            << ", which has gone from this machine, left there is taken up; a run on another "
               "machine that shares this folder is not kept apart from it\n";
  }
  done(Act(console, folder, name, path, list, wait));
}

// The lists in folder and what killed runs of this user left beside them: acted on and removed,
// or, held shared, only looked at: kBeingReplaced then says that there is work that needs the
// folder alone.
Visited Visit(std::ostream& console, const std::string& folder, Hold hold, int lockError,
              const Wait& wait) {
  Visited visited;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return visited;
  std::vector<std::string> lists;
  std::vector<std::string> leftovers;
  std::vector<std::string> temporaries;
  const std::string writing = std::string(kSuffix) + kWritingSuffix;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (IsTemporaryName(name)) {
      if (TemporaryFileLeft(folder, name, false)) temporaries.push_back(name);
    } else if (name.rfind(kPrefix, 0) == 0) {
      if (name.ends_with(kSuffix)) {
        lists.push_back(name);
      } else if (name.ends_with(writing) && IsOwnRegular(Join(folder, name)) &&
                 (hold != Hold::kNone || !WriterIsThere(name))) {
        leftovers.push_back(name);  // a list whose run was killed writing it
      }
    }
  }
  ::closedir(directory);
  // Left where this run cannot remove them, they are no work for it.
  const bool work = !leftovers.empty() || !temporaries.empty();
  if (work && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    leftovers.clear();
    temporaries.clear();
  }
  if (hold == Hold::kShared && (!leftovers.empty() || !temporaries.empty())) {
    visited.state = FolderState::kBeingReplaced;
    return visited;
  }
  for (const std::string& name : leftovers) ::unlink(Join(folder, name).c_str());
  // Removed only with its lock held: one its run locked after it was looked at above stays.
  for (const std::string& name : temporaries) TemporaryFileLeft(folder, name, true);
  std::sort(lists.begin(), lists.end());
  for (const std::string& name : lists) {
    if (wait.Stopped()) {
      visited.state = Worse(visited.state, FolderState::kStopped);
      break;
    }
    RecoverList(console, folder, name, hold, lockError, wait, visited);
  }
  return visited;
}

// ---- What a set-up reads ----------------------------------------------------------------------

std::set<std::string> ListsIn(const std::string& folder) {
  std::set<std::string> lists;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return lists;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) == 0 && name.ends_with(kSuffix)) lists.insert(name);
  }
  ::closedir(directory);
  return lists;
}

void CloseAll(std::map<std::string, OpenedFile>& files) {
  for (const auto& [name, file] : files) ::close(file.descriptor);
  files.clear();
}

// A name of the model's own forms: a list, or the staged, previous or temporary name of a file.
// A state the run is given may have any other name, a hidden one too.
bool IsOwnForm(const std::string& name) {
  return name.rfind(kPrefix, 0) == 0 || IsTemporaryName(name) ||
         (name.front() == '.' && (name.ends_with(kStaged) || name.ends_with(kPrevious)));
}

// Opens every regular file of folder but those under the model's own forms (no link followed);
// false, with none of them kept open, where there are more than most or they could not be read
// again through their descriptors.
bool OpenEvery(const std::string& folder, std::size_t most,
               std::map<std::string, OpenedFile>& files) {
  static const bool reopened = ::access("/proc/self/fd", X_OK) == 0;
  DIR* directory = reopened ? ::opendir(folder.c_str()) : nullptr;
  if (directory == nullptr) return false;
  // Counted before any is opened.
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    count += (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && !IsOwnForm(entry->d_name);
  }
  if (count > most) {
    ::closedir(directory);
    return false;
  }
  ::rewinddir(directory);
  bool all = true;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.empty() || name == "." || name == ".." || IsOwnForm(name)) continue;
    if (files.size() >= most) {
      all = false;
      break;
    }
    // Only regular files are opened: opening a FIFO would let its writer through.
    struct stat found {};
    if (entry->d_type != DT_REG &&
        (entry->d_type != DT_UNKNOWN ||
         ::fstatat(::dirfd(directory), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
         !S_ISREG(found.st_mode))) {
      continue;
    }
    const int descriptor =
        ::openat(::dirfd(directory), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
      all = errno != EMFILE && errno != ENFILE;
      if (!all) break;
      continue;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(descriptor);
      continue;
    }
    files.emplace(name, OpenedFile{descriptor, status.st_dev, status.st_ino});
  }
  ::closedir(directory);
  if (!all) CloseAll(files);
  return all;
}

// A folder of a network file system: a file another machine replaces there cannot be read
// through a descriptor opened before.
bool OnANetwork(const std::string& folder) {
  constexpr long kNfs = 0x6969;
  constexpr long kCifs = 0xFF534D42;
  constexpr long kSmb2 = 0xFE534D42;
  struct statfs system {};
  if (::statfs(folder.c_str(), &system) != 0) return false;
  const long type = static_cast<long>(system.f_type);
  return type == kNfs || type == kCifs || type == kSmb2;
}

// Every file opened is still the one its name holds, and no commit began meanwhile.
bool Unchanged(const std::string& folder, const std::map<std::string, OpenedFile>& files,
               const std::set<std::string>& lists) {
  if (ListsIn(folder) != lists) return false;
  for (const auto& [name, file] : files) {
    struct stat now {};
    if (::lstat(Join(folder, name).c_str(), &now) != 0 || !file.Is(now)) return false;
  }
  return true;
}

}  // namespace

std::string ReplacedAfterReading(const std::string& changed) {
  return "another run replaced " + changed +
         " after this run read it: what it would read here could be of another state; start the "
         "run again";
}

Replaced ReplaceAll(std::ostream& console, const std::vector<ReplacedFile>& files,
                    const ReplacementHook& hook, OnRecovery onRecovery, bool durable) {
  if (files.empty()) return Replaced::kAll;
  std::vector<Part> parts;
  std::vector<Planned> planned;
  struct Flushing {
    int descriptor;
    bool own;  // opened here, closed here
    std::string path;
  };
  std::vector<Flushing> flushing;
  auto CloseFlushing = [&] {
    for (const Flushing& file : flushing) {
      if (file.own) ::close(file.descriptor);
    }
    flushing.clear();
  };
  auto fail = [&](const std::string& path, int error) {
    CloseFlushing();
    console << "error closing " << path << "\n" << std::strerror(error) << "\n";
    Release(parts);
    return Replaced::kNone;
  };
  std::map<std::string, std::size_t> spelled;  // a folder's spellings, each looked at once
  for (const ReplacedFile& file : files) {
    const std::string folder = FolderOf(file.target);
    auto known = spelled.find(folder);
    if (known == spelled.end()) {
      struct stat status {};
      if (::stat(folder.c_str(), &status) != 0) return fail(file.path, errno);
      const FolderKey key{status.st_dev, status.st_ino};
      std::size_t index = 0;
      while (index < parts.size() && parts[index].key != key) ++index;
      if (index == parts.size()) {
        parts.push_back(Part{});
        parts.back().folder = folder;
        parts.back().key = key;
        parts.back().firstPath = file.path;
      }
      known = spelled.emplace(folder, index).first;
    }
    const std::size_t index = known->second;
    const std::string name = file.target.substr(file.target.find_last_of('/') + 1);
    List& list = parts[index].list;
    if (std::any_of(list.entries.begin(), list.entries.end(),
                    [&](const Entry& entry) { return entry.name == name; })) {
      continue;  // one file named twice
    }
    // Read back whole: its checksum is what a later run recognises it by.
    const int descriptor = file.descriptor >= 0 ? file.descriptor : OpenPlainFile(file.staged);
    Entry entry;
    entry.name = name;
    const bool ready =
        descriptor >= 0 &&
        (file.mode < 0 || ::fchmod(descriptor, static_cast<mode_t>(file.mode)) == 0) &&
        SumOf(descriptor, entry.content);
    const int error = errno;
    if (descriptor >= 0) {
      flushing.push_back({descriptor, descriptor != file.descriptor, file.path});
      // Every file on its way to the disk before the first is waited for: one journal commit
      // takes them together.
      if (ready && durable) StartWriteBack(descriptor);
    }
    if (!ready) return fail(file.path, error);
    list.entries.push_back(entry);
    planned.push_back({false, file.target, file.staged, HiddenBeside(file.target, kPrevious),
                       file.path});
  }
  // Held exclusively, in one order for every run, so two commits never wait on each other; where
  // another run holds one, the others are let go while this one waits, so that no run waits
  // for a folder while it keeps one that the other waits for.
  std::vector<std::size_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return parts[a].key < parts[b].key; });
  for (Part& part : parts) {
    part.lock = ::open(part.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const Wait wait;
  for (;;) {
    const auto busy = std::find_if(order.begin(), order.end(), [&](std::size_t i) {
      // A file system without locks is not waited on.
      return parts[i].lock >= 0 && ::flock(parts[i].lock, LOCK_EX | LOCK_NB) != 0 &&
             (errno == EWOULDBLOCK || errno == EINTR);
    });
    if (busy == order.end()) break;
    for (const Part& part : parts) {
      if (part.lock >= 0) ::flock(part.lock, LOCK_UN);
    }
    if (wait.Over()) {
      CloseFlushing();
      console << "error closing " << parts[*busy].firstPath << "\nthe folder "
              << parts[*busy].folder << " is held by another run that reads it"
              << (wait.Stopped() ? ", and this run was ended while it waited for it"
                                 : " for longer than " + std::to_string(kLongestWaitSeconds) +
                                       " s")
              << ": nothing was put in place\n";
      Release(parts);
      return Replaced::kFolderHeld;
    }
    wait.Pause();
  }
  // What each target holds is read with its folder held: what it held before the commit, known
  // again once put back (unknown where it cannot be read).
  for (Planned& file : planned) {
    struct stat present {};
    file.replaces = ::lstat(file.target.c_str(), &present) == 0 && S_ISREG(present.st_mode);
  }
  for (Part& part : parts) {
    for (Entry& entry : part.list.entries) {
      const std::string target = Join(part.folder, entry.name);
      struct stat present {};
      entry.previous = ::lstat(target.c_str(), &present) == 0 && S_ISREG(present.st_mode);
      // Of another size, the previous file is told from the new one by its size alone.
      if (!entry.previous ||
          static_cast<std::uint64_t>(present.st_size) != entry.content.size) {
        continue;
      }
      const std::optional<Content> before = ContentOf(target, {}, Owner::kAnyone);
      entry.beforeKnown = before.has_value();
      if (before) entry.before = *before;
    }
  }
  if (parts.size() > 1) {
    for (Part& part : parts) part.base = BaseOf(part.folder);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    List& list = parts[i].list;
    list.back = onRecovery == OnRecovery::kPutBack;
    list.head = i == 0 ? std::string(".") : Relative(parts[0].base, parts[i].base);
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (j != i) list.folders.push_back(Relative(parts[j].base, parts[i].base));
    }
  }
  const std::string name = kPrefix + ListId() + kSuffix;
  auto failWriting = [&](const std::string& path, const char* what = "error opening ") {
    const int error = errno;
    CloseFlushing();
    console << what << path << "\n" << std::strerror(error) << "\n";
    // The head first: without it the others are known undecided.
    for (const Part& part : parts) ::unlink(Join(part.folder, name).c_str());
    Release(parts);
    return Replaced::kNone;
  };
  // The other folders' lists first, flushed with the staged files; the head's last, its name
  // the commit's decision.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string path = Join(parts[i].folder, name);
    parts[i].listDescriptor = WriteList(path, Text(parts[i].list), false, ReplacementHook{});
    if (parts[i].listDescriptor < 0) return failWriting(path);
    flushing.push_back({parts[i].listDescriptor, false, path});
    if (durable) StartWriteBack(parts[i].listDescriptor);
  }
  if (durable) {
    // Every file's data first, then their names and sizes: the first flush commits the file
    // system's journal for all of them, and the others find little left to do.
    for (const Flushing& file : flushing) WaitForWriteBack(file.descriptor);
    for (const Flushing& file : flushing) {
      if (::fsync(file.descriptor) != 0 && errno != EINVAL) {
        return failWriting(file.path, "error closing ");
      }
    }
    for (std::size_t i = 1; i < parts.size(); ++i) SyncFolder(parts[i].folder);
  }
  CloseFlushing();
  {
    const std::string path = Join(parts[0].folder, name);
    parts[0].listDescriptor = WriteList(path, Text(parts[0].list), durable, hook);
    if (parts[0].listDescriptor < 0) return failWriting(path);
  }
  // Every file replaced gets a second link before the first rename; a failure here puts nothing
  // in place (the head goes first, so the other lists are known undecided).
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& file = planned[i];
    if (!file.replaces) continue;
    if (::link(file.target.c_str(), file.previous.c_str()) == 0) continue;
    // A second link left by an older commit is no previous file of this one.
    if (errno == EEXIST && ::unlink(file.previous.c_str()) == 0 &&
        ::link(file.target.c_str(), file.previous.c_str()) == 0) {
      continue;
    }
    int error = errno;
    // A file system without hard links keeps a copy instead.
    std::error_code copyError;
    if ((error == EPERM || error == EOPNOTSUPP || error == EMLINK) &&
        fs::copy_file(file.target, file.previous, copyError)) {
      continue;
    }
    if (copyError) error = copyError.value();
    for (const Part& part : parts) ::unlink(Join(part.folder, name).c_str());
    for (std::size_t made = 0; made <= i; ++made) ::unlink(planned[made].previous.c_str());
    return fail(file.message, error);
  }
  if (hook) hook(2);
  std::size_t renamed = 0;
  int error = 0;
  for (; renamed < planned.size(); ++renamed) {
    if (std::rename(planned[renamed].staged.c_str(), planned[renamed].target.c_str()) != 0) {
      error = errno;
      break;
    }
    if (hook) hook(2 + renamed + 1);
  }
  if (renamed == planned.size()) {
    if (durable) {
      for (const Part& part : parts) SyncFolder(part.folder);
    }
    for (const Planned& file : planned) ::unlink(file.previous.c_str());
    RemoveLists(parts, name);
    Release(parts);
    return Replaced::kAll;
  }
  console << "error closing " << planned[renamed].message << "\n" << std::strerror(error) << "\n";
  // From here on a kill puts the files back: the head first, then the others.
  for (Part& part : parts) {
    part.list.back = true;
    const int descriptor =
        WriteList(Join(part.folder, name), Text(part.list), durable, ReplacementHook{});
    if (descriptor >= 0) {
      ::close(part.listDescriptor);
      part.listDescriptor = descriptor;
    }
  }
  if (hook) hook(kPuttingBack);
  bool whole = true;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const Planned& file = planned[i];
    if (i < renamed) {
      const bool restored = file.replaces
                                ? std::rename(file.previous.c_str(), file.target.c_str()) == 0
                                : ::unlink(file.target.c_str()) == 0;
      whole = whole && restored;
    } else {
      ::unlink(file.previous.c_str());
      ::unlink(file.staged.c_str());
    }
    if (hook) hook(kPuttingBack + i + 1);
  }
  if (durable) {
    for (const Part& part : parts) SyncFolder(part.folder);
  }
  if (whole) {
    RemoveLists(parts, name);
  } else {
    console << "error: the previous files of " << parts.front().folder
            << " could not all be put back\n";
  }
  Release(parts);
  return Replaced::kNone;
}

FolderState RecoverReplacements(std::ostream& console, const std::string& folder,
                                FolderReading* reading, std::string* why) {
  if (why != nullptr) why->clear();
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return FolderState::kWhole;
  std::string heldBy = "the file is being written by another run";
  auto finish = [&](FolderState state) {
    console << std::flush;
    ::close(descriptor);
    if (why != nullptr && state == FolderState::kBeingReplaced) *why = heldBy;
    if (why != nullptr && state == FolderState::kStopped) {
      *why = "the run was ended while it waited for another run, or took up what an interrupted "
             "run left, in " + folder + "; the next run goes on with it";
    }
    return state;
  };
  // A folder found whole, held (or, without locks, not): its files opened. False where a commit
  // began meanwhile, which only a folder without locks lets happen.
  auto opened = [&](bool locked) {
    if (reading == nullptr) return true;
    const std::set<std::string> lists = ListsIn(folder);
    if (!locked && std::any_of(lists.begin(), lists.end(), [](const std::string& name) {
          return WriterIsThere(name);
        })) {
      return false;
    }
    if (OnANetwork(folder) || !OpenEvery(folder, reading->most, reading->files)) {
      // Held until the set-up is done instead.
      reading->held = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
      return true;
    }
    if (!Unchanged(folder, reading->files, lists)) {
      CloseAll(reading->files);
      return false;
    }
    return true;
  };
  // What the set-up read of other folders is no longer there: a commit of another run replaced
  // it after the set-up read it, and maybe what it is to read here too.
  auto readMix = [&]() -> FolderState {
    const std::string changed = reading->changedElsewhere ? reading->changedElsewhere() : "";
    if (changed.empty()) return FolderState::kWhole;
    CloseAll(reading->files);
    if (reading->held >= 0) ::close(reading->held);
    reading->held = -1;
    heldBy = ReplacedAfterReading(changed);
    return FolderState::kBeingReplaced;
  };
  // Held alone only where there is work: runs that start side by side only read.
  const Wait wait;
  for (;;) {
    if (::flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
      const FolderState seen = Visit(console, folder, Hold::kShared, 0, wait).state;
      if (seen == FolderState::kRefused || seen == FolderState::kStopped) return finish(seen);
      if (seen != FolderState::kBeingReplaced && opened(true)) {
        return finish(reading != nullptr && readMix() != FolderState::kWhole
                          ? FolderState::kBeingReplaced
                          : seen);
      }
      if (seen == FolderState::kBeingReplaced && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        const FolderState state = Visit(console, folder, Hold::kExclusive, 0, wait).state;
        // Looked at again held shared: a commit may take the folder between the two locks.
        if (state == FolderState::kRefused || state == FolderState::kStopped ||
            reading == nullptr) {
          return finish(state);
        }
      }
      ::flock(descriptor, LOCK_UN);
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      // No locks here: a list is left alone while the process that wrote it is there.
      const int error = errno;
      const Visited visited = Visit(console, folder, Hold::kNone, error, wait);
      if (visited.state == FolderState::kRefused || visited.state == FolderState::kStopped) {
        return finish(visited.state);
      }
      if (visited.state != FolderState::kBeingReplaced && opened(false)) {
        return finish(reading != nullptr && readMix() != FolderState::kWhole
                          ? FolderState::kBeingReplaced
                          : visited.state);
      }
      if (visited.state == FolderState::kBeingReplaced) {
        heldBy = "the folder " + folder + " cannot be locked (" + std::strerror(error) +
                 "), and the run with process id " + std::to_string(visited.liveProcess) +
                 " of this machine is replacing files there: let it end, then start again";
      }
    }
    // A commit under way, or another run completing what a killed one left: waited for.
    if (wait.Stopped()) return finish(FolderState::kStopped);
    if (wait.Over()) return finish(FolderState::kBeingReplaced);
    wait.Pause();
  }
}

}  // namespace quellix

#include "framework/run_files/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "framework/run_files/console_lines.h"
#include "framework/run_files/given_files.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/replacement_list_form.h"
#include "framework/run_files/temporary_files.h"
#include "framework/run_files/test_hook.h"
#include "framework/run_files/file_handle.h"

namespace quellix {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// A file the run writes, however its path is spelled: the folder it lies in and its name.
struct FileKey {
  Identity folder{};
  std::string name;
  auto operator<=>(const FileKey&) const = default;
};

// Where a path leads: the file a write replaces (symbolic links at the name followed) and the
// folder that holds it.
struct Located {
  std::string target;
  bool exists = false;
  struct stat status {};  // of the target, when it exists
  std::string folder;
  bool folderThere = false;
  FileKey key;
};

// A folder the set-up reads: its files opened while it was held, and the names read through
// them.
struct FolderRead {
  std::string folder;
  FolderReading opened;
  std::set<std::string> used;
};

// What the run in progress holds: one descriptor per locked file (closing the last descriptor
// of a file drops its lock), the state files written so far and the files the set-up writes.
struct RunFiles {
  std::mutex mutex;
  std::map<Identity, int> locks;
  std::map<Identity, int> fifos;  // a FIFO is written through one descriptor for the whole run
  std::vector<ReplacedFile> staged;
  std::vector<FileKey> stagedKeys;
  std::vector<ReplacedFile> setUp;
  std::vector<FileKey> setUpKeys;
  // The staged files themselves, whose kept descriptors the commit reads them back through.
  std::vector<Identity> stagedFiles;
  std::vector<Identity> setUpFiles;
  std::vector<ReplacedFile>* startUpGrids = nullptr;  // while a StartUpGrids lives
  std::size_t startUpPlacings = 0;
  int failure = 0;
  std::ostream* console = nullptr;  // the run's, for what the completion of a list prints
  // Folders by spelling, the folders entered (their lists completed) and the files of those the
  // set-up reads, opened while each was held (or the folder held to the end of the set-up);
  // folders where a list waits for another folder of its commit.
  std::map<std::string, Identity> spelled;
  std::set<Identity> entered;
  std::map<Identity, FolderRead> read;
  std::map<Identity, std::string> waiting;
  bool active = false;     // between BeginRunFiles and the commit or abandonment
  bool settingUp = false;  // between BeginRunFiles and CommitSetUpFiles
  bool limitRaised = false;
  rlim_t descriptorLimit = 1024;  // the soft limit once raised
};

RunFiles& Files() {
  static RunFiles files;
  return files;
}

// Completing lists and entering folders, one at a time (a reader and the writer thread).
std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}

void Hook(const char* kind, std::size_t ordinal) { TestHook(kind, ordinal); }

// The file a write of path replaces: path, or where the symbolic links at path lead; with the
// status of that name (no link followed), when something stands there.
struct Resolved {
  std::string target;
  bool exists = false;
  struct stat status {};
};

Resolved Resolve(const std::string& path) {
  Resolved resolved;
  resolved.target = path;
  std::array<char, 4096> link{};
  for (int depth = 0; depth < 40; ++depth) {
    resolved.exists = ::lstat(resolved.target.c_str(), &resolved.status) == 0;
    if (!resolved.exists || !S_ISLNK(resolved.status.st_mode)) return resolved;
    const ssize_t length = ::readlink(resolved.target.c_str(), link.data(), link.size() - 1);
    if (length <= 0) return resolved;
    const std::string next(link.data(), static_cast<std::size_t>(length));
    if (next.front() == '/') {
      resolved.target = next;
    } else {
      const std::string folder = FolderOf(resolved.target);
      resolved.target = folder == "." ? next : folder + "/" + next;
    }
  }
  // A loop of links: what the last one names stands for the file.
  resolved.exists = ::stat(resolved.target.c_str(), &resolved.status) == 0;
  return resolved;
}

// The folder's identity, looked up once per spelling and run.
Located Locate(RunFiles& files, const std::string& path) {
  Located located;
  Resolved resolved = Resolve(path);
  located.target = std::move(resolved.target);
  located.exists = resolved.exists;
  located.status = resolved.status;
  located.folder = FolderOf(located.target);
  located.key.name = located.target.substr(located.target.find_last_of('/') + 1);
  std::lock_guard<std::mutex> guard(files.mutex);
  const auto known = files.spelled.find(located.folder);
  if (known != files.spelled.end()) {
    located.folderThere = true;
    located.key.folder = known->second;
    return located;
  }
  struct stat status {};
  if (::stat(located.folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    located.key.name = located.target;  // no folder to tell two spellings apart by
    return located;
  }
  located.folderThere = true;
  located.key.folder = {status.st_dev, status.st_ino};
  files.spelled.emplace(located.folder, located.key.folder);
  return located;
}

void RaiseDescriptorLimit(RunFiles& files);

// Descriptors left for the files the run still has to open: a run of many years of daily grids
// keeps its later files locked only while they are open rather than run out of descriptors.
constexpr int kSpareDescriptors = 512;
// The most files of one folder the set-up keeps open to read.
constexpr std::size_t kFilesReadAtOnce = 4096;

// How many more files a folder the set-up reads may keep open.
std::size_t FilesToKeepOpen(RunFiles& files) {
  RaiseDescriptorLimit(files);
  std::size_t open = files.locks.size() + files.fifos.size();
  for (const auto& [key, reading] : files.read) open += reading.opened.files.size();
  const auto limit = static_cast<std::size_t>(files.descriptorLimit);
  const std::size_t kept = open + 2 * kSpareDescriptors;
  return std::min(limit > kept ? limit - kept : 0, kFilesReadAtOnce);
}

// The first file the set-up read through its descriptor that its name no longer holds, or empty.
std::string ChangedSinceRead(RunFiles& files) {
  std::lock_guard<std::mutex> guard(files.mutex);
  for (const auto& [key, reading] : files.read) {
    for (const std::string& name : reading.used) {
      const auto file = reading.opened.files.find(name);
      const std::string path = list_form::Join(reading.folder, name);
      struct stat now {};
      if (file == reading.opened.files.end() || ::lstat(path.c_str(), &now) != 0 ||
          !file->second.Is(now)) {
        return path;
      }
    }
  }
  return std::string();
}

// The lists of the folder are completed once per run; during the set-up the files of a folder
// read from are opened while it is held. Nothing outside a run. why: the reason a wait ended.
FolderState Enter(const Located& located, bool reading, std::string* why = nullptr) {
  RunFiles& files = Files();
  if (!located.folderThere) return FolderState::kWhole;
  std::lock_guard<std::mutex> wait(FolderMutex());
  std::ostream* console = nullptr;
  bool enter = false;
  FolderReading opened;
  bool read = false;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active || files.console == nullptr) return FolderState::kWhole;
    console = files.console;
    enter = files.entered.insert(located.key.folder).second;
    read = reading && files.settingUp && files.read.count(located.key.folder) == 0;
    if (read) opened.most = FilesToKeepOpen(files);
  }
  opened.changedElsewhere = [&files] { return ChangedSinceRead(files); };
  FolderState state = FolderState::kWhole;
  if (enter || read) {
    state = RecoverReplacements(*console, located.folder, read ? &opened : nullptr, why);
  }
  std::lock_guard<std::mutex> guard(files.mutex);
  if (read && (state == FolderState::kWhole || state == FolderState::kWaiting)) {
    files.read.emplace(located.key.folder, FolderRead{located.folder, std::move(opened), {}});
  }
  if (state == FolderState::kWaiting) files.waiting.emplace(located.key.folder, located.folder);
  return state;
}

[[noreturn]] void HeldByAnotherRun(std::ostream& console, const std::string& path,
                                   const std::string& why = "") {
  console << "error opening " << path << "\n"
          << (why.empty() ? "the file is being written by another run" : why) << "\n"
          << std::flush;
  throw 28;
}

// A folder Enter did not find whole ends the start: 27 for a list it refused (its message is
// printed), 28 where another run holds it or a SIGTERM ended the wait.
void EndUnlessWhole(std::ostream& console, const std::string& path, FolderState state,
                    const std::string& why) {
  if (state == FolderState::kRefused) {
    console << std::flush;
    throw 27;
  }
  if (state == FolderState::kBeingReplaced || state == FolderState::kStopped) {
    HeldByAnotherRun(console, path, why);
  }
}

// This run put a file of its own in place at target: what the set-up reads there from now on is
// that file.
void Forget(const std::string& target) {
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  const auto known = files.spelled.find(FolderOf(target));
  if (known == files.spelled.end()) return;
  const auto reading = files.read.find(known->second);
  if (reading == files.read.end()) return;
  const std::string name = target.substr(target.find_last_of('/') + 1);
  const auto file = reading->second.opened.files.find(name);
  if (file == reading->second.opened.files.end()) return;
  ::close(file->second.descriptor);
  reading->second.opened.files.erase(file);
  reading->second.used.erase(name);
}

// The folders whose lists waited for another folder of their commit are looked at once more.
void SettleWaiting(std::ostream& console) {
  std::map<Identity, std::string> waiting;
  {
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    waiting.swap(files.waiting);
  }
  for (const auto& [key, folder] : waiting) RecoverReplacements(console, folder);
}

// The files to commit, each with the descriptor its lock keeps open, when there is one.
std::vector<ReplacedFile> WithDescriptors(RunFiles& files, const std::vector<ReplacedFile>& list,
                                          const std::vector<Identity>& identities) {
  std::vector<ReplacedFile> withDescriptors = list;
  std::lock_guard<std::mutex> guard(files.mutex);
  for (std::size_t i = 0; i < withDescriptors.size() && i < identities.size(); ++i) {
    const auto kept = files.locks.find(identities[i]);
    if (kept != files.locks.end()) withDescriptors[i].descriptor = kept->second;
  }
  return withDescriptors;
}

void CloseRead(RunFiles& files) {
  for (auto& [key, reading] : files.read) {
    for (const auto& [name, file] : reading.opened.files) ::close(file.descriptor);
    if (reading.opened.held >= 0) ::close(reading.opened.held);
  }
  files.read.clear();
}

void ReleaseHeldFolders(RunFiles& files) {
  std::lock_guard<std::mutex> guard(files.mutex);
  CloseRead(files);
}

// A run writes many files and holds one descriptor for each: the soft limit goes up to the hard
// one once.
void RaiseDescriptorLimit(RunFiles& files) {
  if (files.limitRaised) return;
  files.limitRaised = true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
  }
  files.descriptorLimit = limit.rlim_cur;
}

enum class Lock { kHeld, kByAnother };

// Locks the regular file open on descriptor for the rest of the run. A file system without
// locks runs unguarded; a file this run holds already is not locked again (a lock of another
// descriptor of the same run would refuse it).
Lock HoldLock(int descriptor, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return Lock::kHeld;
  RunFiles& files = Files();
  const Identity key(status.st_dev, status.st_ino);
  std::lock_guard<std::mutex> guard(files.mutex);
  // Outside a run nothing is locked (a writer thread may still hold the file open).
  if (!files.active || files.locks.count(key) != 0) return Lock::kHeld;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Lock::kByAnother : Lock::kHeld;
  }
  RaiseDescriptorLimit(files);
  int kept = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0 && static_cast<rlim_t>(kept) + kSpareDescriptors >= files.descriptorLimit) {
    ::close(kept);
    kept = -1;
  }
  // Without a descriptor to spare the lock lasts as long as the file is open.
  if (kept >= 0) files.locks.emplace(key, kept);
  return Lock::kHeld;
}

// Another run writes the file at target: it holds its lock (this run keeps none of it, or holds
// it itself).
void ProbeLock(std::ostream& console, const std::string& path, const std::string& target) {
  const int descriptor = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return;
  bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  struct stat status {};
  if (held && ::fstat(descriptor, &status) == 0) {
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    held = files.locks.count(Identity(status.st_dev, status.st_ino)) == 0;
  }
  ::close(descriptor);
  if (held) HeldByAnotherRun(console, path);
}

// Creates the staged file anew, never through a link, and locked from its first moment: what
// stands under its name is a leftover of a killed run (removed) or the staged file of a live one
// (28). The descriptor, or -1 with errno.
int CreateStaged(std::ostream& console, const std::string& path, const std::string& staged,
                 int flags) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int descriptor = CreateHeldFile(staged, flags);
    if (descriptor < 0 && errno == EWOULDBLOCK) HeldByAnotherRun(console, path);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
    const int leftover = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (leftover >= 0) {
      struct stat status {};
      const bool live = ::fstat(leftover, &status) == 0 && S_ISREG(status.st_mode) &&
                        ::flock(leftover, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(leftover);
      if (live) HeldByAnotherRun(console, path);
    }
    ::unlink(staged.c_str());
  }
  errno = EEXIST;
  return -1;
}

// A file's lock, where one is kept on it, goes only once its name has gone.
void RemoveStaged(std::vector<ReplacedFile>& staged) {
  for (const ReplacedFile& file : staged) {
    ::unlink(file.staged.c_str());
    if (file.descriptor >= 0) ::close(file.descriptor);
  }
  staged.clear();
}

void ReleaseLocks(RunFiles& files) {
  std::lock_guard<std::mutex> guard(files.mutex);
  for (const auto& [key, descriptor] : files.locks) ::close(descriptor);
  for (const auto& [key, descriptor] : files.fifos) ::close(descriptor);
  CloseRead(files);
  files.locks.clear();
  files.fifos.clear();
  files.stagedKeys.clear();
  files.setUpKeys.clear();
  files.stagedFiles.clear();
  files.setUpFiles.clear();
  files.failure = 0;
  files.console = nullptr;
  files.spelled.clear();
  files.entered.clear();
  files.waiting.clear();
  files.active = false;
  files.settingUp = false;
  files.startUpPlacings = 0;
  EndGivenFiles();
}

bool SameContent(const std::string& first, const std::string& second) {
  FileHandle a = OpenFile(first, "rb");
  FileHandle b = OpenFile(second, "rb");
  if (!a || !b) return false;
  char left[65536];
  char right[65536];
  for (;;) {
    const std::size_t read = std::fread(left, 1, sizeof left, a.get());
    if (std::fread(right, 1, sizeof right, b.get()) != read) return false;
    if (read == 0) return true;
    if (std::memcmp(left, right, read) != 0) return false;
  }
}


// Where a write of path goes.
struct Placement {
  std::string openPath;
  bool locked = true;
  bool fresh = false;                 // created anew under a name of the run's (no link followed)
  std::optional<ReplacedFile> setUp;  // a set-up file, registered once it is locked
  std::optional<FileKey> key;
  int mode = -1;  // the mode of the file it replaces
  bool startUp = false;  // a start-up grid's temporary file, whose lock StartUpGrids keeps
};

Placement InPlace(const std::string& path) { return Placement{path, true, false, {}, {}, -1}; }

// Empty, with errno, when path cannot be written at all.
std::optional<Placement> Place(std::ostream& console, const std::string& path, bool append) {
  RunFiles& files = Files();
  bool startUp = false;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active || (!files.settingUp && files.startUpGrids == nullptr)) {
      return InPlace(path);
    }
    for (const ReplacedFile& file : files.staged) {
      if (file.staged == path) return InPlace(path);
    }
  }
  Located located = Locate(files, path);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    for (std::size_t i = 0; i < files.setUpKeys.size(); ++i) {
      if (files.setUpKeys[i] == located.key) return InPlace(files.setUp[i].staged);
    }
    startUp = files.startUpGrids != nullptr;
  }
  if (append) return InPlace(path);  // kept as it is and added to
  std::string why;
  EndUnlessWhole(console, path, Enter(located, false, &why), why);
  // What the folder holds once what an interrupted run left there is completed or put back.
  located = Locate(files, path);
  const std::string& target = located.target;
  const bool exists = located.exists;
  if (exists && S_ISDIR(located.status.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  if (exists && !S_ISREG(located.status.st_mode)) return InPlace(path);  // a device, a FIFO
  if (exists && ::access(target.c_str(), W_OK) != 0) return std::nullopt;
  const int mode = exists ? static_cast<int>(located.status.st_mode & 07777) : -1;
  if (startUp) {
    const std::string own = HiddenBeside(target, OwnTemporarySuffix());
    std::lock_guard<std::mutex> guard(files.mutex);
    std::vector<ReplacedFile>& written = *files.startUpGrids;
    // Written a second time: the first file goes.
    std::vector<ReplacedFile> again;
    for (auto file = written.begin(); file != written.end();) {
      if (file->staged == own) {
        again.push_back(*file);
        file = written.erase(file);
      } else {
        ++file;
      }
    }
    RemoveStaged(again);
    written.push_back({path, target, own});
    return Placement{own, false, true, std::nullopt, std::nullopt, mode, true};
  }
  const std::string staged = HiddenBeside(target, ".staged");
  return Placement{staged, true, true, ReplacedFile{path, target, staged}, located.key, mode};
}

// The FIFO at path, opened once for the run and then handed out again: its reader sees one
// stream. With no reader yet the open waits for one, and a SIGTERM ends the wait (EINTR). opened
// is a descriptor of it that was opened already, or -1.
int KeptFifo(const std::string& path, int opened, int flags) {
  RunFiles& files = Files();
  int descriptor = opened;
  std::optional<FifoWaitInterrupt> interrupt;  // a Ctrl-C ends the wait as a SIGTERM does
  while (descriptor < 0) {
    descriptor = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENXIO) break;
    if (!interrupt) {
      interrupt.emplace();
      FifoWaitBegun();
    }
    if (TerminationRequested()) {
      errno = EINTR;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat fifo {};
  if (descriptor < 0 || ::fstat(descriptor, &fifo) != 0) return descriptor;
  const Identity key(fifo.st_dev, fifo.st_ino);
  std::lock_guard<std::mutex> guard(files.mutex);
  const auto kept = files.fifos.find(key);
  if (kept != files.fifos.end()) {
    ::close(descriptor);
    return ::fcntl(kept->second, F_DUPFD_CLOEXEC, 0);
  }
  const int status = ::fcntl(descriptor, F_GETFL);
  if (status >= 0) ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK);
  if (!files.active) return descriptor;
  files.fifos.emplace(key, descriptor);
  return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

// A FIFO written in place and unlocked (the log, the tables beside the control file), through the
// run's one descriptor of it once it has its reader. Where a SIGTERM or a Ctrl-C ends the wait:
// "error opening <path>\n<why>\n" and code, or, for a code of 0, empty with errno EINTR.
FileHandle OpenFifoInPlace(const std::string& path, const char* mode, int code) {
  const int descriptor = KeptFifo(path, -1, O_WRONLY | (mode[0] == 'a' ? O_APPEND : 0));
  if (descriptor < 0) {
    const int error = errno;
    std::ostream* console = nullptr;
    {
      RunFiles& files = Files();
      std::lock_guard<std::mutex> guard(files.mutex);
      console = files.console;
    }
    if (error == EINTR && code != 0 && console != nullptr) {
      EndOpenLine(*console);
      *console << "error opening " << path << "\n" << SystemReason(error) << "\n" << std::flush;
      throw code;
    }
    errno = error;
    return {};
  }
  std::string written = mode;
  std::erase(written, '+');  // what went into a FIFO cannot be read back
  std::FILE* file = ::fdopen(descriptor, written.c_str());
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return FileHandle(file);
}

}  // namespace

std::string ResolvedTarget(const std::string& path) { return Resolve(path).target; }

FileHandle OpenFile(const std::string& path, const char* mode, int code, const FifoLimit& limit) {
  if (mode[0] == 'r') {
    return OpenGivenFile(
        CompleteReplacementsBeforeReading(path, std::strchr(mode, '+') != nullptr, code, limit),
        mode);
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    return OpenFifoInPlace(path, mode, code);
  }
  // Appended to: other names of the file keep what they hold.
  if (mode[0] == 'a' && !Unshare(path, true)) return {};
  return FileHandle(std::fopen(path.c_str(), mode));
}

bool Unshare(const std::string& path, bool keep) {
  struct stat present {};
  if (::lstat(path.c_str(), &present) != 0 || !S_ISREG(present.st_mode) ||
      present.st_nlink <= 1) {
    return true;
  }
  const std::string own = HiddenBeside(path, OwnTemporarySuffix());
  ::unlink(own.c_str());
  // Held while it lives, and closed only once it has taken its place.
  const int descriptor = CreateHeldFile(own, O_WRONLY, 0600);
  if (descriptor < 0) return false;
  bool copied = ::fchmod(descriptor, present.st_mode & 07777) == 0;
  if (copied && keep) {
    FileHandle from(std::fopen(path.c_str(), "rb"));
    char buffer[65536];
    std::size_t read = 0;
    copied = static_cast<bool>(from);
    while (copied && (read = std::fread(buffer, 1, sizeof buffer, from.get())) > 0) {
      copied = ::write(descriptor, buffer, read) == static_cast<ssize_t>(read);
    }
  }
  int error = errno;
  const bool placed = copied && std::rename(own.c_str(), path.c_str()) == 0;
  if (copied && !placed) error = errno;
  if (!placed) ::unlink(own.c_str());
  ::close(descriptor);
  if (!placed) {
    errno = error;
    return false;
  }
  Forget(path);
  return true;
}

FileHandle OpenOutputFile(std::ostream& console, const std::string& path, const char* mode,
                          off_t size) {
  if (path.empty()) return {};  // no file to be had (errno tells why)
  std::string stdioMode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 't') stdioMode += *c;
  }
  const bool append = stdioMode.find('a') != std::string::npos;
  const bool update = stdioMode.find('+') != std::string::npos;
  const std::optional<Placement> placement = Place(console, path, append);
  if (!placement) return {};
  const int access = update ? O_RDWR : O_WRONLY;
  int descriptor = -1;
  if (placement->fresh) {
    // Readable too: the commit reads it back through the descriptor the lock keeps.
    descriptor = CreateStaged(console, path, placement->openPath, O_RDWR);
  } else {
    // Not blocked by a FIFO without its reader: that one is waited for below.
    descriptor = ::open(placement->openPath.c_str(),
                        access | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (descriptor < 0 && errno == ENXIO) descriptor = KeptFifo(placement->openPath, -1, access);
  }
  struct stat status {};
  if (descriptor >= 0 && ::fstat(descriptor, &status) != 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  if (descriptor >= 0 && S_ISREG(status.st_mode) && status.st_nlink > 1 && !placement->fresh) {
    // Other names of the file (a folder copied by hard links) keep what they hold.
    ::close(descriptor);
    descriptor = -1;
    if (Unshare(ResolvedTarget(placement->openPath), append)) {
      descriptor = ::open(placement->openPath.c_str(),
                          access | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    }
    if (descriptor >= 0 && ::fstat(descriptor, &status) != 0) {
      ::close(descriptor);
      descriptor = -1;
    }
  }
  if (descriptor < 0) return {};
  if (S_ISFIFO(status.st_mode)) {
    descriptor = KeptFifo(placement->openPath, descriptor, access);
    if (descriptor < 0) return {};
    // Written only: what went into a FIFO cannot be read back.
    std::erase(stdioMode, '+');
  } else if (!S_ISREG(status.st_mode)) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (placement->locked && HoldLock(descriptor, status) == Lock::kByAnother) {
    ::close(descriptor);
    HeldByAnotherRun(console, path);
  }
  if (placement->setUp) {
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    files.setUp.push_back(*placement->setUp);
    files.setUpKeys.push_back(*placement->key);
    files.setUpFiles.emplace_back(status.st_dev, status.st_ino);
  }
  if (placement->startUp) {
    // The temporary file stays locked after the grid is written, until it takes its place.
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    if (files.startUpGrids != nullptr) {
      for (ReplacedFile& file : *files.startUpGrids) {
        if (file.staged == placement->openPath && file.descriptor < 0) {
          file.descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        }
      }
    }
  }
  if (placement->mode >= 0) ::fchmod(descriptor, static_cast<mode_t>(placement->mode));
  // Emptied only now that the file is this run's (a device such as /dev/null is not emptied).
  if (!append && !placement->fresh && S_ISREG(status.st_mode) && status.st_size != size &&
      ::ftruncate(descriptor, size) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return {};
  }
  std::FILE* file = ::fdopen(descriptor, stdioMode.c_str());
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return {};
  }
  return FileHandle(file);
}

GivenFile CompleteReplacementsBeforeReading(const std::string& path, bool update, int code,
                                            const FifoLimit& limit) {
  RunFiles& files = Files();
  bool settingUp = false;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active) return {path, nullptr};
    settingUp = files.settingUp;
  }
  const Located located = Locate(files, path);
  std::string why;
  const FolderState state = Enter(located, true, &why);
  std::ostream* console = nullptr;
  bool byName = false;  // in a folder whose files the set-up opened, but not one of them
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    console = files.console;
    const auto reading = files.read.find(located.key.folder);
    if (settingUp && !update && reading != files.read.end()) {
      // The file the set-up opened with its folder's others, whatever its name holds now.
      const auto file = reading->second.opened.files.find(located.key.name);
      if (file != reading->second.opened.files.end()) {
        reading->second.used.insert(located.key.name);
        return {"/proc/self/fd/" + std::to_string(file->second.descriptor), nullptr};
      }
      byName = reading->second.opened.held < 0;
    }
  }
  if (console == nullptr) return {path, nullptr};
  // Another run is putting a state in place there: what the set-up would read could be a mix.
  if (state != FolderState::kWhole && state != FolderState::kWaiting &&
      (state == FolderState::kRefused || settingUp)) {
    EndUnlessWhole(*console, path, state, why);
  }
  if (byName) {
    // What its name holds now: of another state once a commit has replaced a file the set-up
    // read, as a folder first read then is.
    const std::string changed = ChangedSinceRead(files);
    if (!changed.empty()) HeldByAnotherRun(*console, path, ReplacedAfterReading(changed));
  }
  if (!update && located.exists && S_ISFIFO(located.status.st_mode)) {
    return ReadGivenFifo(*console, path, code, limit);
  }
  return {path, nullptr};
}

void BeginRunFiles(std::ostream& console) {
  RunFiles& files = Files();
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    files.active = true;
    files.settingUp = true;
    files.console = &console;
  }
  BeginGivenFiles();
  // The working folder first: the log and the control file's copy go there.
  if (Enter(Locate(files, "./"), false) == FolderState::kRefused) throw 27;
}

void CommitSetUpFiles(std::ostream& console) {
  RunFiles& files = Files();
  std::vector<ReplacedFile> setUp;
  ReleaseHeldFolders(files);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    files.settingUp = false;
    setUp = files.setUp;
  }
  // A file that appeared meanwhile, or that a run past its set-up writes, is another run's.
  for (const ReplacedFile& file : setUp) ProbeLock(console, file.path, file.target);
  // Not flushed to the disk: a later run puts the previous files back either way.
  const Replaced replaced =
      ReplaceAll(console, WithDescriptors(files, setUp, files.setUpFiles),
                 [](std::size_t instant) { Hook("setup", instant); }, OnRecovery::kPutBack, false);
  if (replaced != Replaced::kAll) {
    console << std::flush;
    throw replaced == Replaced::kFolderHeld ? 28 : 27;
  }
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    files.setUp.clear();
    files.setUpKeys.clear();
    files.setUpFiles.clear();
  }
  SettleWaiting(console);
}

StartUpGrids::StartUpGrids() {
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  if (!files.active || files.startUpGrids != nullptr) return;
  files.startUpGrids = &written_;
  active_ = true;
}

StartUpGrids::~StartUpGrids() {
  if (active_) {
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    files.startUpGrids = nullptr;
  }
  RemoveStaged(written_);
}

void StartUpGrids::Place(std::ostream& console) {
  {
    RunFiles& files = Files();
    std::size_t ordinal = 0;
    {
      std::lock_guard<std::mutex> guard(files.mutex);
      ordinal = ++files.startUpPlacings;
    }
    Hook("startup", ordinal);
  }
  for (ReplacedFile& file : written_) {
    if (SameContent(file.staged, file.target)) {
      ::unlink(file.staged.c_str());
    } else if (std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      console << "error closing " << file.path << "\n" << SystemReason(errno) << "\n"
              << std::flush;
      throw 27;
    } else {
      Forget(file.target);
    }
    if (file.descriptor >= 0) ::close(file.descriptor);
    file.descriptor = -1;
  }
  written_.clear();
}

std::string StagedPath(std::ostream& console, const std::string& path, bool keepContent) {
  RunFiles& files = Files();
  std::size_t ordinal = 0;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active) return path;  // outside a run every file is written in place
  }
  Located located = Locate(files, path);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    for (std::size_t i = 0; i < files.stagedKeys.size(); ++i) {
      if (files.stagedKeys[i] == located.key) return files.staged[i].staged;
    }
    ordinal = files.staged.size() + 1;
  }
  Hook("", ordinal);
  // A list that cannot be completed there, or another run's commit under way, keeps the state
  // from being committed.
  std::string why;
  const FolderState state = Enter(located, false, &why);
  if (state == FolderState::kRefused) StagedFileFailed(27);
  if (state == FolderState::kBeingReplaced || state == FolderState::kStopped) {
    console << "error opening " << path << "\n" << why << "\n";
    StagedFileFailed(28);
  }
  located = Locate(files, path);
  const std::string& target = located.target;
  if (located.exists) {
    if (S_ISDIR(located.status.st_mode)) {
      // A folder in the file's place: nothing can be put there.
      errno = EISDIR;
      return {};
    }
    // A device or a FIFO is written as it is: nothing replaces it.
    if (!S_ISREG(located.status.st_mode)) return path;
  }
  const std::string staged = HiddenBeside(target, ".staged");
  // A second run that writes the file holds it; this one holds its staged file from here on.
  ProbeLock(console, path, target);
  // Locked before it is filled, like every output file.
  const int descriptor = CreateStaged(console, path, staged, O_RDWR);
  struct stat created {};
  bool ready = descriptor >= 0 && ::fstat(descriptor, &created) == 0 &&
               HoldLock(descriptor, created) == Lock::kHeld;
  if (ready && keepContent) {
    // A section appended to the file another module wrote: the present one is copied first.
    FileHandle from = OpenFile(target, "rb");
    char buffer[65536];
    std::size_t read = 0;
    while (from && ready && (read = std::fread(buffer, 1, sizeof buffer, from.get())) > 0) {
      ready = ::write(descriptor, buffer, read) == static_cast<ssize_t>(read);
    }
  }
  const int error = errno;
  if (descriptor >= 0) ::close(descriptor);
  if (!ready && (descriptor < 0 || keepContent)) {
    console << "error opening " << path << "\n" << SystemReason(error) << "\n";
    StagedFileFailed(18);
  }
  std::lock_guard<std::mutex> guard(files.mutex);
  // It takes the mode of the file it replaces.
  files.staged.push_back({path, target, staged,
                          located.exists ? static_cast<int>(located.status.st_mode & 07777) : -1});
  files.stagedKeys.push_back(located.key);
  files.stagedFiles.emplace_back(created.st_dev, created.st_ino);
  return staged;
}

void StagedFileFailed(int code) {
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  if (files.active && files.failure == 0) files.failure = code;
}

int StagedFailureCode() {
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  return files.failure;
}

void CommitRunFiles(std::ostream& console) {
  RunFiles& files = Files();
  // A folder this run still held for reading would keep its own commit waiting.
  ReleaseHeldFolders(files);
  int code = StagedFailureCode();
  if (code == 0 && !files.staged.empty()) {
    // All go to the disk before the first takes its place.
    Hook("commit", 1);
    const Replaced replaced =
        ReplaceAll(console, WithDescriptors(files, files.staged, files.stagedFiles),
                   [](std::size_t instant) { Hook("commit", 1 + instant); });
    if (replaced == Replaced::kFolderHeld) {
      console << "the state was not written: the previous state stays in place\n";
      code = 28;
    } else if (replaced == Replaced::kNone) {
      code = 27;
    }
  }
  SettleWaiting(console);
  if (code != 0) RemoveStaged(files.staged);
  files.staged.clear();
  RemoveStaged(files.setUp);
  ReleaseLocks(files);
  console << std::flush;
  if (code != 0) throw code;
}

void AbandonRunFiles() {
  RunFiles& files = Files();
  RemoveStaged(files.staged);
  RemoveStaged(files.setUp);
  ReleaseLocks(files);
}

}  // namespace quellix

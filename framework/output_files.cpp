#include "framework/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace quellix {

namespace {

namespace fs = std::filesystem;

// What the run in progress holds: one descriptor per locked file (closing the last descriptor
// of a file drops its lock), the state files written so far and the files the set-up writes.
struct RunFiles {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, int> locks;
  std::vector<ReplacedFile> staged;
  std::vector<ReplacedFile> setUp;
  std::vector<ReplacedFile>* startUpGrids = nullptr;  // while a StartUpGrids lives
  int failure = 0;
  std::ostream* console = nullptr;  // the run's, for what the completion of a list prints
  // Folders whose replacement lists this run has completed, as spelled and canonical.
  std::set<std::string> spelledFolders;
  std::set<std::string> canonicalFolders;
  bool active = false;     // between BeginRunFiles and the commit or abandonment
  bool settingUp = false;  // between BeginRunFiles and CommitSetUpFiles
  bool limitRaised = false;
  rlim_t descriptorLimit = 1024;  // the soft limit once raised
};

RunFiles& Files() {
  static RunFiles files;
  return files;
}

// Test hook for the window of the end-of-run writes: QUELLIX_STAGED_FILE_HOOK="<k> kill" or
// "<k> stop" ends (SIGKILL) or stops (SIGSTOP) the process as the k-th state file is begun;
// "commit <k> kill" or "commit <k> stop" at instant k of the commit: 1 with every state file
// written, 2 with the replacement list half written, 3 with the lists on the disk, 3 + i after
// the i-th rename (3 + n with all n renamed, before the lists are removed).
void StagedFileHook(bool commit, std::size_t ordinal) {
  const char* hook = std::getenv("QUELLIX_STAGED_FILE_HOOK");
  if (hook == nullptr) return;
  const std::string text(hook);
  const bool commitHook = text.rfind("commit ", 0) == 0;
  if (commitHook != commit) return;
  char* rest = nullptr;
  const unsigned long at = std::strtoul(hook + (commitHook ? 7 : 0), &rest, 10);
  if (at != ordinal) return;
  const std::string action = rest != nullptr ? std::string(rest) : std::string();
  if (action.find("kill") != std::string::npos) std::raise(SIGKILL);
  if (action.find("stop") != std::string::npos) std::raise(SIGSTOP);
}

// The file a write of path replaces: path, or where the symbolic links at path lead.
std::string ResolvedTarget(const std::string& path) {
  std::string target = path;
  std::array<char, 4096> link{};
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size() - 1);
    if (length <= 0) break;
    const fs::path next(std::string(link.data(), static_cast<std::size_t>(length)));
    target = next.is_absolute() ? next.string() : (fs::path(FolderOf(target)) / next).string();
  }
  return target;
}

std::string CanonicalFolder(const std::string& folder) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(folder, error);
  return error ? folder : canonical.string();
}

// The file a write of path replaces, named alike however path spells it (its folder canonical,
// the symbolic links followed), so two names of one file share one staged file.
std::string CanonicalTarget(const std::string& path) {
  const fs::path target(ResolvedTarget(path));
  return (fs::path(CanonicalFolder(FolderOf(target.string()))) / target.filename()).string();
}

// Before this run reads or stages a file in the folder of path's target, the replacements an
// interrupted run left there are completed: a run from another folder reads a state whole too.
// Once per folder and run; nothing outside a run. False when a list there cannot be completed
// (its message is printed).
bool CompleteReplacementsBeside(const std::string& path) {
  static std::mutex completing;  // a second reader of the folder waits for the first
  std::lock_guard<std::mutex> wait(completing);
  RunFiles& files = Files();
  std::ostream* console = nullptr;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active || files.console == nullptr) return true;
    console = files.console;
  }
  const std::string folder = FolderOf(ResolvedTarget(path));
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.spelledFolders.insert(folder).second) return true;
  }
  const std::string canonical = CanonicalFolder(folder);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.canonicalFolders.insert(canonical).second) return true;
  }
  return RecoverReplacements(*console, canonical);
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

// Descriptors left for the files the run still has to open: a run of many years of daily grids
// keeps its later files locked only while they are open rather than run out of descriptors.
constexpr int kSpareDescriptors = 512;

enum class Lock { kHeld, kByAnother };

// Locks the regular file open on descriptor for the rest of the run. A file system without
// locks runs unguarded; a file this run holds already is not locked again (a lock of another
// descriptor of the same run would refuse it).
Lock HoldLock(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return Lock::kHeld;
  RunFiles& files = Files();
  const std::pair<dev_t, ino_t> key(status.st_dev, status.st_ino);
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

[[noreturn]] void HeldByAnotherRun(std::ostream& console, const std::string& path) {
  console << "error opening " << path << "\nthe file is being written by another run\n"
          << std::flush;
  throw 28;
}

// The present file at target stays this run's until the end: a second run writing the same
// file meets the lock.
void LockPresent(std::ostream& console, const std::string& path, const std::string& target) {
  const int descriptor = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  const Lock lock = HoldLock(descriptor);
  ::close(descriptor);
  if (lock == Lock::kByAnother) HeldByAnotherRun(console, path);
}

void RemoveStaged(std::vector<ReplacedFile>& staged) {
  for (const ReplacedFile& file : staged) ::unlink(file.staged.c_str());
  staged.clear();
}

void ReleaseLocks(RunFiles& files) {
  for (const auto& [key, descriptor] : files.locks) ::close(descriptor);
  files.locks.clear();
  files.failure = 0;
  files.console = nullptr;
  files.spelledFolders.clear();
  files.canonicalFolders.clear();
  files.active = false;
  files.settingUp = false;
}

// The staged file takes the mode of the file it replaces and goes to the disk.
bool PrepareStaged(const ReplacedFile& file) {
  const int descriptor = ::open(file.staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat present {};
  bool ready = ::stat(file.target.c_str(), &present) != 0 || !S_ISREG(present.st_mode) ||
               ::fchmod(descriptor, present.st_mode & 07777) == 0;
  ready = ready && (::fsync(descriptor) == 0 || errno == EINVAL);  // no sync on some systems
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return ready;
}

// Copies the present file at path into the staged file (nothing when there is none).
bool CopyPresent(const std::string& path, const std::string& staged) {
  FileHandle from = OpenFile(path, "rb");
  FileHandle to = OpenFile(staged, "wb");
  if (!to) return false;
  if (from) {
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, from.get())) > 0) {
      if (std::fwrite(buffer, 1, read, to.get()) != read) return false;
    }
  }
  return CloseFile(to);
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
  std::optional<ReplacedFile> setUp;  // a set-up file, registered once it is locked
  int mode = -1;                      // the mode of the file it replaces
};

Placement InPlace(const std::string& path) { return Placement{path, true, std::nullopt, -1}; }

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
  const std::string target = CanonicalTarget(path);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    for (const ReplacedFile& file : files.setUp) {
      if (file.target == target) return InPlace(file.staged);
    }
    startUp = files.startUpGrids != nullptr;
  }
  if (append) return InPlace(path);  // kept as it is and added to
  if (!CompleteReplacementsBeside(target)) {
    console << std::flush;
    throw 27;
  }
  struct stat present {};
  const bool exists = ::stat(target.c_str(), &present) == 0;
  if (exists && S_ISDIR(present.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  if (exists && !S_ISREG(present.st_mode)) return InPlace(path);  // a device, a FIFO
  if (exists && ::access(target.c_str(), W_OK) != 0) return std::nullopt;
  const int mode = exists ? static_cast<int>(present.st_mode & 07777) : -1;
  if (startUp) {
    std::string suffix = std::to_string(::getpid());
    suffix.insert(suffix.begin(), '.');
    const std::string own = HiddenBeside(target, suffix + ".new");
    std::lock_guard<std::mutex> guard(files.mutex);
    std::vector<ReplacedFile>& written = *files.startUpGrids;
    if (std::none_of(written.begin(), written.end(),
                     [&](const ReplacedFile& file) { return file.staged == own; })) {
      written.push_back({path, target, own});
    }
    return Placement{own, false, std::nullopt, mode};
  }
  LockPresent(console, path, target);
  const std::string staged = HiddenBeside(target, ".staged");
  return Placement{staged, true, ReplacedFile{path, target, staged}, mode};
}

}  // namespace

std::string SystemReason(int error) { return std::strerror(error); }

FileHandle OpenOutputFile(std::ostream& console, const std::string& path, const char* mode) {
  if (path.empty()) return {};  // no file to be had (errno tells why)
  std::string stdioMode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 't') stdioMode += *c;
  }
  const bool append = stdioMode.find('a') != std::string::npos;
  const bool update = stdioMode.find('+') != std::string::npos;
  const std::optional<Placement> placement = Place(console, path, append);
  if (!placement) return {};
  const int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC |
                    (append ? O_APPEND : 0) | (placement->locked ? 0 : O_TRUNC);
  const int descriptor = ::open(placement->openPath.c_str(), flags, 0666);
  if (descriptor < 0) return {};
  if (placement->locked && HoldLock(descriptor) == Lock::kByAnother) {
    ::close(descriptor);
    HeldByAnotherRun(console, path);
  }
  if (placement->setUp) {
    RunFiles& files = Files();
    std::lock_guard<std::mutex> guard(files.mutex);
    files.setUp.push_back(*placement->setUp);
  }
  if (placement->mode >= 0) ::fchmod(descriptor, static_cast<mode_t>(placement->mode));
  struct stat status {};
  // Emptied only now that the file is this run's (a device such as /dev/null is not emptied).
  if (!append && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      ::ftruncate(descriptor, 0) != 0) {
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

namespace {

// The folder that gets file exists and takes new files, and file is no folder.
void CheckFolderOf(std::ostream& console, const std::string& path, const std::string& file,
                   int code) {
  const std::string folder = FolderOf(file);
  struct stat status {};
  int error = 0;
  if (::stat(folder.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  } else if (::stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) return;
  console << "error opening " << path << "\n" << SystemReason(error) << "\n" << std::flush;
  throw code;
}

}  // namespace

void CheckOutputFolder(std::ostream& console, const std::string& path, int code) {
  CheckFolderOf(console, path, path, code);
}

void CheckStateFileFolder(std::ostream& console, const std::string& path, int code) {
  const std::string target = ResolvedTarget(path);
  struct stat present {};
  // A device or a FIFO is written in place: no file is made beside it.
  if (::stat(target.c_str(), &present) == 0 && !S_ISREG(present.st_mode) &&
      !S_ISDIR(present.st_mode)) {
    return;
  }
  CheckFolderOf(console, path, target, code);
}

void CompleteReplacementsBeforeReading(const std::string& path) {
  if (CompleteReplacementsBeside(path)) return;
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  if (files.console != nullptr) *files.console << std::flush;
  throw 27;
}

void BeginRunFiles(std::ostream& console) {
  RunFiles& files = Files();
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    files.active = true;
    files.settingUp = true;
    files.console = &console;
    files.spelledFolders = {"."};
    files.canonicalFolders = {CanonicalFolder(".")};
  }
  if (!RecoverReplacements(console)) throw 27;
}

void CommitSetUpFiles(std::ostream& console) {
  RunFiles& files = Files();
  std::vector<ReplacedFile> setUp;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    files.settingUp = false;
    setUp = files.setUp;
  }
  // A file that appeared meanwhile is another run's.
  for (const ReplacedFile& file : setUp) LockPresent(console, file.path, file.target);
  for (const ReplacedFile& file : setUp) {
    struct stat replaced {};
    const bool present = ::stat(file.target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    if (std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      console << "error closing " << file.path << "\n" << SystemReason(errno) << "\n"
              << std::flush;
      throw 27;
    }
    std::lock_guard<std::mutex> guard(files.mutex);
    files.setUp.erase(files.setUp.begin());
    // The new file holds the lock now; a descriptor kept of the one it replaced would keep that
    // file's disk space to the end of the run once no name leads to it.
    const auto kept = present ? files.locks.find({replaced.st_dev, replaced.st_ino})
                              : files.locks.end();
    struct stat status {};
    if (kept != files.locks.end() && ::fstat(kept->second, &status) == 0 &&
        status.st_nlink == 0) {
      ::close(kept->second);
      files.locks.erase(kept);
    }
  }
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
  for (const ReplacedFile& file : written_) {
    if (SameContent(file.staged, file.target)) {
      ::unlink(file.staged.c_str());
    } else if (std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      console << "error closing " << file.path << "\n" << SystemReason(errno) << "\n"
              << std::flush;
      throw 27;
    }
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
  const std::string target = CanonicalTarget(path);
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    for (const ReplacedFile& file : files.staged) {
      if (file.target == target) return file.staged;
    }
    ordinal = files.staged.size() + 1;
  }
  StagedFileHook(false, ordinal);
  // A list that cannot be completed there keeps the state from being committed.
  if (!CompleteReplacementsBeside(target)) StagedFileFailed(27);
  struct stat present {};
  if (::stat(target.c_str(), &present) == 0) {
    if (S_ISDIR(present.st_mode)) {
      // A folder in the file's place: nothing can be put there.
      errno = EISDIR;
      return {};
    }
    // A device or a FIFO is written as it is: nothing replaces it.
    if (!S_ISREG(present.st_mode)) return path;
  }
  const std::string staged = HiddenBeside(target, ".staged");
  LockPresent(console, path, target);
  if (keepContent) {
    // Locked before it is filled, like every output file.
    FileHandle file = OpenOutputFile(console, staged, "wb");
    if (!file || !CloseFile(file) || !CopyPresent(target, staged)) {
      const int error = errno;
      console << "error opening " << path << "\n" << SystemReason(error) << "\n";
      StagedFileFailed(18);
    }
  }
  std::lock_guard<std::mutex> guard(files.mutex);
  files.staged.push_back({path, target, staged});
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
  int code = StagedFailureCode();
  if (code == 0 && !files.staged.empty()) {
    // Every state file on the disk before the first takes its place.
    for (const ReplacedFile& file : files.staged) {
      if (!PrepareStaged(file)) {
        console << "write error " << file.path << " ! (" << 18 << ")\n"
                << SystemReason(errno) << "\n";
        code = 18;
        break;
      }
    }
    if (code == 0) StagedFileHook(true, 1);
    if (code == 0 && !ReplaceAll(console, files.staged, [](std::size_t instant) {
          StagedFileHook(true, 1 + instant);
        })) {
      code = 27;
    }
  }
  RemoveStaged(files.staged);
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

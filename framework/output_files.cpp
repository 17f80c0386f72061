#include "framework/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace quellix {

namespace {

struct StagedFile {
  std::string path;    // where the state goes
  std::string staged;  // where it is written until the end of the run
};

// What the run in progress holds: one descriptor per locked file (closing the last descriptor
// of a file drops its lock), and the state files written so far.
struct RunFiles {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, int> locks;
  std::vector<StagedFile> staged;
  int failure = 0;
  bool active = false;  // between BeginRunFiles and the commit or abandonment
  bool limitRaised = false;
  rlim_t descriptorLimit = 1024;  // the soft limit once raised
};

RunFiles& Files() {
  static RunFiles files;
  return files;
}

// Test hook for the window of the end-of-run writes: QUELLIX_STAGED_FILE_HOOK="<k> kill" or
// "<k> stop" ends (SIGKILL) or stops (SIGSTOP) the process as the k-th state file is begun;
// k one beyond the last is the moment before the renames.
void StagedFileHook(std::size_t ordinal) {
  const char* hook = std::getenv("QUELLIX_STAGED_FILE_HOOK");
  if (hook == nullptr) return;
  char* rest = nullptr;
  const unsigned long at = std::strtoul(hook, &rest, 10);
  if (at != ordinal) return;
  const std::string action = rest != nullptr ? std::string(rest) : std::string();
  if (action.find("kill") != std::string::npos) std::raise(SIGKILL);
  if (action.find("stop") != std::string::npos) std::raise(SIGSTOP);
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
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

void RemoveStaged(RunFiles& files) {
  for (const StagedFile& file : files.staged) ::unlink(file.staged.c_str());
  files.staged.clear();
}

void ReleaseLocks(RunFiles& files) {
  for (const auto& [key, descriptor] : files.locks) ::close(descriptor);
  files.locks.clear();
  files.failure = 0;
  files.active = false;
}

bool SyncPath(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;  // no sync on some systems
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return synced;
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
  const int flags =
      (update ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
  const int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor < 0) return {};
  if (HoldLock(descriptor) == Lock::kByAnother) {
    ::close(descriptor);
    HeldByAnotherRun(console, path);
  }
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

void CheckOutputFolder(std::ostream& console, const std::string& path, int code) {
  const std::string folder = FolderOf(path);
  struct stat status {};
  int error = 0;
  if (::stat(folder.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  } else if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) return;
  console << "error opening " << path << "\n" << SystemReason(error) << "\n" << std::flush;
  throw code;
}

void BeginRunFiles() {
  RunFiles& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  files.active = true;
}

std::string StagedPath(std::ostream& console, const std::string& path, bool keepContent) {
  RunFiles& files = Files();
  std::size_t ordinal = 0;
  {
    std::lock_guard<std::mutex> guard(files.mutex);
    if (!files.active) return path;  // outside a run every file is written in place
    for (const StagedFile& file : files.staged) {
      if (file.path == path) return file.staged;
    }
    ordinal = files.staged.size() + 1;
  }
  StagedFileHook(ordinal);
  struct stat present {};
  if (::stat(path.c_str(), &present) == 0 && S_ISDIR(present.st_mode)) {
    // A folder in the file's place: nothing can be put there.
    errno = EISDIR;
    return {};
  }
  const std::filesystem::path target(path);
  std::string hidden = target.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden += ".staged";
  const std::string staged = (target.parent_path() / hidden).string();
  // The present state file stays this run's until the end: a second run writing the same state
  // meets the lock.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    const Lock lock = HoldLock(descriptor);
    ::close(descriptor);
    if (lock == Lock::kByAnother) HeldByAnotherRun(console, path);
  }
  if (keepContent) {
    // Locked before it is filled, like every output file.
    FileHandle file = OpenOutputFile(console, staged, "wb");
    if (!file || !CloseFile(file) || !CopyPresent(path, staged)) {
      const int error = errno;
      console << "error opening " << path << "\n" << SystemReason(error) << "\n";
      StagedFileFailed(18);
    }
  }
  std::lock_guard<std::mutex> guard(files.mutex);
  files.staged.push_back({path, staged});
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
    std::set<std::string> folders;
    for (const StagedFile& file : files.staged) {
      if (!SyncPath(file.staged, O_RDONLY)) {
        console << "write error " << file.path << " ! (" << 18 << ")\n"
                << SystemReason(errno) << "\n";
        code = 18;
        break;
      }
      folders.insert(FolderOf(file.path));
    }
    if (code == 0) StagedFileHook(files.staged.size() + 1);
    for (std::size_t i = 0; code == 0 && i < files.staged.size(); ++i) {
      const StagedFile& file = files.staged[i];
      if (std::rename(file.staged.c_str(), file.path.c_str()) != 0) {
        console << "error closing " << file.path << "\n" << SystemReason(errno) << "\n";
        code = 27;
      }
    }
    for (const std::string& folder : folders) SyncPath(folder, O_RDONLY | O_DIRECTORY);
  }
  RemoveStaged(files);
  ReleaseLocks(files);
  console << std::flush;
  if (code != 0) throw code;
}

void AbandonRunFiles() {
  RunFiles& files = Files();
  RemoveStaged(files);
  ReleaseLocks(files);
}

}  // namespace quellix

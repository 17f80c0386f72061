/*
 * Gives temporary files names that tell which process made them, keeps them locked while their
 * descriptor is open, and finds or removes those that a finished run left. A writer ends its
 * file's name with OwnTemporarySuffix and opens it through CreateHeldFile. TemporaryFileLeft
 * parses such a name back and tries the same lock, which it cannot get while a writer holds it.
 * Both sides compare device and inode after locking, since a name can pass to another file between
 * open and lock.
 */
#include "framework/run_files/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "framework/run_files/replacement_list_form.h"

namespace quellix {

namespace {

using namespace list_form;

constexpr char kMark[] = ".quellix-";

struct TemporaryName {
  pid_t process = 0;
  bool withId = false;
  std::string mark;  // ".quellix-<pid>[-<id>].new"
};

bool ParseTemporaryName(const std::string& name, TemporaryName& parsed) {
  const std::string suffix = kWritingSuffix;
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(suffix)) return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  // The last mark counts, so a target may contain the mark itself: ".a.quellix-412-1f.new" gives
  // process 412 and mark ".quellix-412-1f.new". A mark at 0 leaves no target name and is refused.
  const std::size_t at = stem.rfind(kMark);
  if (at == std::string::npos || at == 0) return false;
  const std::string rest = stem.substr(at + sizeof kMark - 1);
  const std::size_t dash = rest.find('-');
  const std::string digits = rest.substr(0, dash);
  // Nine digits at most keep the number within a 32-bit pid_t.
  if (!IsDecimal(digits) || digits.size() > 9) return false;
  if (dash != std::string::npos) {
    const std::string id = rest.substr(dash + 1);
    if (id.empty() || id.size() > 16 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return false;
    }
  }
  parsed.process = static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
  parsed.withId = dash != std::string::npos;
  parsed.mark = name.substr(at);
  return parsed.process > 0;
}

// Signal 0 only probes: EPERM means the process exists under another user, so ESRCH alone counts
// as gone.
bool ProcessGone(pid_t process) { return ::kill(process, 0) != 0 && errno == ESRCH; }

// Locks the file just created on descriptor; true while path still names it. A run that removes
// a leftover holds its lock while it does, for a moment: that is waited for.
bool HeldUnderItsName(int descriptor, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // nothing can be locked here: the file goes unguarded
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(descriptor, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return true;
  }
  // ENOENT tells CreateHeldFile that the name was lost and another attempt is worthwhile; other
  // errors end it.
  errno = ENOENT;
  return false;
}

}  // namespace

std::string OwnTemporarySuffix() {
  // Built once, so each call returns the same text and TemporaryFileLeft can recognise this run's
  // files by it.
  static const std::string suffix = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::ostringstream text;
    text << kMark << ::getpid() << "-" << std::hex
         << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << kWritingSuffix;
    return text.str();
  }();
  return suffix;
}

int CreateHeldFile(const std::string& path, int flags, mode_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int descriptor =
        ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0) return -1;
    if (HeldUnderItsName(descriptor, path)) return descriptor;
    const int error = errno;
    ::close(descriptor);
    if (error != ENOENT) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool IsTemporaryName(const std::string& name) {
  TemporaryName parsed;
  return ParseTemporaryName(name, parsed);
}

bool TemporaryFileLeft(const std::string& folder, const std::string& name, bool remove) {
  TemporaryName parsed;
  if (!ParseTemporaryName(name, parsed)) return false;
  // With an id the whole mark must match, so a leftover of an earlier process with the same number
  // is not taken for this run's own.
  if (parsed.withId ? parsed.mark == OwnTemporarySuffix() : parsed.process == ::getpid()) {
    return false;
  }
  const std::string path = Join(folder, name);
  const int descriptor = OpenPlainFile(path);
  if (descriptor < 0) return false;
  bool left = false;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    left = parsed.withId || ProcessGone(parsed.process);
  } else if (errno != EWOULDBLOCK && errno != EINTR) {
    left = parsed.withId ? !WriterIsThere(parsed.mark) : ProcessGone(parsed.process);
  }
  // Only the file whose lock was taken: not one its run put under the name meanwhile.
  struct stat held {};
  struct stat named {};
  if (left && remove) {
    left = ::fstat(descriptor, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    // Unlinked before the lock is released, so a creator waiting in HeldUnderItsName finds its
    // name gone and starts again.
    if (left) ::unlink(path.c_str());
  }
  ::close(descriptor);
  return left;
}

}  // namespace quellix

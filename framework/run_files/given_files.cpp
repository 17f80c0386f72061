#include "framework/run_files/given_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <utility>

#include "framework/run_files/console_lines.h"
#include "framework/run_files/interrupt.h"

namespace quellix {

namespace {

using Identity = std::pair<dev_t, ino_t>;

struct GivenFiles {
  std::mutex mutex;
  bool active = false;
  std::map<Identity, int> copies;  // of the FIFOs read, by the FIFO
};

GivenFiles& Given() {
  static GivenFiles given;
  return given;
}

std::string NameOf(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

enum class Drained { kWhole, kStopped, kFailed };

// Everything the FIFO gives until its writer closes its end, into copy.
Drained Drain(int fifo, int copy) {
  // A wait that begins after the SIGTERM gives the writer 0.8 s, so that the run still ends
  // within a second of it.
  const bool before = TerminationRequested();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  char buffer[1 << 16];
  for (;;) {
    int pause = 100;  // ms
    if (before) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Drained::kStopped;
      pause = std::min(pause, static_cast<int>(left.count()));
    } else if (TerminationRequested()) {
      return Drained::kStopped;
    }
    pollfd ready{fifo, POLLIN, 0};
    // Until a writer has come, a FIFO open for reading shows neither data nor its end.
    if (::poll(&ready, 1, pause) <= 0) continue;
    const ssize_t read = ::read(fifo, buffer, sizeof buffer);
    if (read == 0) return Drained::kWhole;
    if (read < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Drained::kFailed;
    }
    if (!WriteAll(copy, buffer, static_cast<std::size_t>(read))) return Drained::kFailed;
  }
}

}  // namespace

std::string GivenFileToRead(std::ostream& console, const std::string& path, int code) {
  {
    GivenFiles& given = Given();
    std::lock_guard<std::mutex> guard(given.mutex);
    if (!given.active) return path;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return path;
  return ReadGivenFifo(console, path, code);
}

std::string ReadGivenFifo(std::ostream& console, const std::string& path, int code) {
  static const bool reopened = ::access("/proc/self/fd", X_OK) == 0;
  GivenFiles& given = Given();
  {
    std::lock_guard<std::mutex> guard(given.mutex);
    if (!given.active || !reopened) return path;
  }
  // Not blocked until a writer comes: that is waited for below.
  const int fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fifo < 0) return path;  // the reader's own open tells why
  if (::fstat(fifo, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    ::close(fifo);
    return path;
  }
  const Identity key(status.st_dev, status.st_ino);
  {
    std::lock_guard<std::mutex> guard(given.mutex);
    const auto known = given.copies.find(key);
    if (known != given.copies.end()) {
      ::close(fifo);
      return NameOf(known->second);
    }
  }
  const int copy = ::memfd_create("quellix-fifo", MFD_CLOEXEC);
  if (copy < 0) {
    ::close(fifo);
    return path;
  }
  const Drained drained = Drain(fifo, copy);
  const int error = errno;
  ::close(fifo);
  if (drained != Drained::kWhole) {
    ::close(copy);
    if (drained == Drained::kFailed) {
      errno = error;
      return {};
    }
    EndOpenLine(console);
    console << "error opening " << path << "\n" << SystemReason(EINTR) << "\n" << std::flush;
    if (code != 0) throw code;
    errno = EINTR;
    return {};
  }
  std::lock_guard<std::mutex> guard(given.mutex);
  given.copies.emplace(key, copy);
  return NameOf(copy);
}

void BeginGivenFiles() {
  GivenFiles& given = Given();
  std::lock_guard<std::mutex> guard(given.mutex);
  given.active = true;
}

void EndGivenFiles() {
  GivenFiles& given = Given();
  std::lock_guard<std::mutex> guard(given.mutex);
  for (const auto& [key, copy] : given.copies) ::close(copy);
  given.copies.clear();
  given.active = false;
}

}  // namespace quellix

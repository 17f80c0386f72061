#include "framework/run_files/given_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <utility>

#include "framework/grids/grid_format.h"
#include "framework/run_files/console_lines.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/test_hook.h"

namespace quellix {

namespace {

using Identity = std::pair<dev_t, ino_t>;

struct GivenFiles {
  std::mutex mutex;
  bool active = false;
  std::map<Identity, std::shared_ptr<const FifoCopy>> copies;  // of the FIFOs read, by the FIFO
};

GivenFiles& Given() {
  static GivenFiles given;
  return given;
}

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

// The bytes that tell a limit: the first 4 tell a grid's kind, the header of the zone grid its
// measures.
constexpr std::size_t kHeadBytes = 4096;

// Twelve whitespace-separated words, each ended: the six keywords and numbers of an ASCII grid's
// header.
bool HoldsAsciiHeader(std::string_view head) {
  int words = 0;
  bool inWord = false;
  for (const char c : head) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (inWord && space && ++words == 12) return true;
    inWord = !space;
  }
  return false;
}

// The bytes the reader of a FIFO can use, as far as its first bytes (head, all it gave when
// ended) tell; 0 while they cannot tell yet.
std::uint64_t UsableBytes(const FifoLimit& limit, std::string_view head, bool ended) {
  switch (limit.kind) {
    case FifoLimit::Kind::kText:
      return limit.textBytes;
    case FifoLimit::Kind::kGrid:
      if (head.size() < 4 && !ended) return 0;
      return GridFileBytes(IsAsciiGridStart(head), limit.columns, limit.rows);
    case FifoLimit::Kind::kZoneGrid:
      break;
  }
  if (head.size() < 4 && !ended) return 0;
  float header[kGridHeaderValues] = {};
  if (!IsAsciiGridStart(head)) {
    if (head.size() < static_cast<std::size_t>(kGridDataOffset)) {
      return ended ? head.size() : 0;
    }
    DecodeFloatsLittleEndian(reinterpret_cast<const unsigned char*>(head.data()), 2, header);
    return GridFileBytes(false, header[0], header[1]);
  }
  if (!HoldsAsciiHeader(head)) {
    // No header within the first bytes: its reader refuses the file.
    return ended || head.size() >= kHeadBytes ? kAsciiGridHeaderBytes : 0;
  }
  std::string text(head);
  std::FILE* file = ::fmemopen(text.data(), text.size(), "r");
  const bool read = file != nullptr && ReadAsciiGridHeader(file, header);
  if (file != nullptr) std::fclose(file);
  return read ? GridFileBytes(true, header[0], header[1]) : kAsciiGridHeaderBytes;
}

enum class Drained { kWhole, kStopped, kTooLong, kFailed };

struct Drain {
  Drained drained = Drained::kFailed;
  std::uint64_t usable = 0;  // for kTooLong
  int error = 0;             // for kFailed
};

// Everything the FIFO gives until its writer closes its end, into copy, up to what its reader
// can use. before: the run was asked to end before the wait began.
Drain DrainFifo(int fifo, int copy, const FifoLimit& limit, bool before) {
  // A wait that begins after the SIGTERM gives the writer 0.8 s, so that the run still ends
  // within a second of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  FifoWaitBegun();
  std::string head;
  std::uint64_t total = 0;
  std::uint64_t usable = 0;
  char buffer[1 << 16];
  for (;;) {
    int pause = 100;  // ms
    if (before) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {Drained::kStopped};
      pause = std::min(pause, static_cast<int>(left.count()));
    } else if (TerminationRequested()) {
      return {Drained::kStopped};
    }
    pollfd ready{fifo, POLLIN, 0};
    // Until a writer has come, a FIFO open for reading shows neither data nor its end.
    if (::poll(&ready, 1, pause) <= 0) continue;
    const ssize_t read = ::read(fifo, buffer, sizeof buffer);
    if (read < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {Drained::kFailed, 0, errno};
    }
    const bool ended = read == 0;
    const std::size_t count = static_cast<std::size_t>(read);
    if (head.size() < kHeadBytes) head.append(buffer, std::min(count, kHeadBytes - head.size()));
    if (usable == 0) usable = UsableBytes(limit, head, ended);
    // Until the first bytes tell, no more than they are is taken.
    const std::uint64_t most = usable != 0 ? usable : kHeadBytes;
    if (total + count > most) return {Drained::kTooLong, most};
    if (ended) return {Drained::kWhole};
    if (!WriteAll(copy, buffer, count)) return {Drained::kFailed, 0, errno};
    total += count;
  }
}

std::shared_ptr<const FifoCopy> MapCopy(int copy) {
  struct stat status {};
  if (::fstat(copy, &status) != 0) return nullptr;
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  if (size == 0) return std::make_shared<const FifoCopy>(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy, 0);
  if (mapped == MAP_FAILED) return nullptr;
  return std::make_shared<const FifoCopy>(mapped, size);
}

// A FILE of a copy: its own position, the copy kept while it is open.
struct CopyCookie {
  std::shared_ptr<const FifoCopy> copy;
  std::size_t position = 0;
};

ssize_t ReadCopy(void* cookie, char* buffer, std::size_t size) {
  auto* reading = static_cast<CopyCookie*>(cookie);
  const std::string_view text = reading->copy->Text();
  const std::size_t count = std::min(size, text.size() - std::min(reading->position, text.size()));
  if (count > 0) std::memcpy(buffer, text.data() + reading->position, count);
  reading->position += count;
  return static_cast<ssize_t>(count);
}

int SeekCopy(void* cookie, off64_t* offset, int whence) {
  auto* reading = static_cast<CopyCookie*>(cookie);
  const off64_t size = static_cast<off64_t>(reading->copy->Text().size());
  const off64_t from = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(reading->position)
                                            : size;
  const off64_t to = from + *offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  reading->position = static_cast<std::size_t>(to);
  *offset = to;
  return 0;
}

int CloseCopy(void* cookie) {
  delete static_cast<CopyCookie*>(cookie);
  return 0;
}

}  // namespace

FifoCopy::~FifoCopy() {
  if (mapped_ != nullptr) ::munmap(const_cast<void*>(mapped_), size_);
}

GivenFile GivenFileToRead(std::ostream& console, const std::string& path, int code,
                          const FifoLimit& limit) {
  {
    GivenFiles& given = Given();
    std::lock_guard<std::mutex> guard(given.mutex);
    if (!given.active) return {path, nullptr};
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return {path, nullptr};
  return ReadGivenFifo(console, path, code, limit);
}

GivenFile ReadGivenFifo(std::ostream& console, const std::string& path, int code,
                        const FifoLimit& limit) {
  GivenFiles& given = Given();
  {
    std::lock_guard<std::mutex> guard(given.mutex);
    if (!given.active) return {path, nullptr};
  }
  const bool before = TerminationRequested();
  // From before the FIFO is opened to the end of the wait, a Ctrl-C ends it.
  const FifoWaitInterrupt interrupt;
  // Not blocked until a writer comes: that is waited for below.
  const int fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fifo < 0) return {path, nullptr};  // the reader's own open tells why
  if (::fstat(fifo, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    ::close(fifo);
    return {path, nullptr};
  }
  const Identity key(status.st_dev, status.st_ino);
  {
    std::lock_guard<std::mutex> guard(given.mutex);
    const auto known = given.copies.find(key);
    if (known != given.copies.end()) {
      ::close(fifo);
      return {{}, known->second};
    }
  }
  // The copy grows without moving what it holds; it is read through a mapping.
  const int copy = ::memfd_create("quellix-fifo", MFD_CLOEXEC);
  if (copy < 0) {
    const int error = errno;
    ::close(fifo);
    errno = error;
    return {};
  }
  const Drain drain = DrainFifo(fifo, copy, limit, before);
  ::close(fifo);
  std::shared_ptr<const FifoCopy> mapped;
  int error = drain.error;
  if (drain.drained == Drained::kWhole) {
    mapped = MapCopy(copy);
    error = errno;
  }
  ::close(copy);
  if (drain.drained == Drained::kStopped || drain.drained == Drained::kTooLong) {
    const bool stopped = drain.drained == Drained::kStopped;
    EndOpenLine(console);
    console << "error opening " << path << "\n";
    if (stopped) {
      console << SystemReason(EINTR) << "\n";
    } else {
      console << "the program at the other end of this FIFO gave more than this file can hold ("
              << drain.usable << " bytes)\n";
    }
    console << std::flush;
    if (code != 0) throw code;
    errno = stopped ? EINTR : EFBIG;
    return {};
  }
  if (mapped == nullptr) {
    errno = error;
    return {};
  }
  std::lock_guard<std::mutex> guard(given.mutex);
  given.copies.emplace(key, mapped);
  return {{}, mapped};
}

FileHandle OpenGivenFile(const GivenFile& file, const char* mode) {
  if (file.copy == nullptr) {
    if (file.name.empty()) return {};
    return FileHandle(std::fopen(file.name.c_str(), mode));
  }
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    errno = EACCES;
    return {};
  }
  auto* cookie = new CopyCookie{file.copy, 0};
  const cookie_io_functions_t functions{&ReadCopy, nullptr, &SeekCopy, &CloseCopy};
  std::FILE* opened = ::fopencookie(cookie, "r", functions);
  if (opened == nullptr) delete cookie;
  return FileHandle(opened);
}

void GivenFileStream::CopyBuffer::Open(std::shared_ptr<const FifoCopy> copy) {
  copy_ = std::move(copy);
  const std::string_view text = copy_->Text();
  // Only read: nothing is ever put into the area.
  char* begin = const_cast<char*>(text.data());
  setg(begin, begin, begin + text.size());
}

void GivenFileStream::CopyBuffer::Close() {
  setg(nullptr, nullptr, nullptr);
  copy_.reset();
}

GivenFileStream::CopyBuffer::pos_type GivenFileStream::CopyBuffer::seekoff(
    off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) {
  if (copy_ == nullptr || (which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  const off_type size = egptr() - eback();
  const off_type from = way == std::ios_base::beg   ? 0
                        : way == std::ios_base::cur ? gptr() - eback()
                                                    : size;
  const off_type to = from + offset;
  if (to < 0 || to > size) return pos_type(off_type(-1));
  setg(eback(), eback() + to, egptr());
  return pos_type(to);
}

GivenFileStream::CopyBuffer::pos_type GivenFileStream::CopyBuffer::seekpos(
    pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

GivenFileStream::GivenFileStream() : std::istream(nullptr) {}

GivenFileStream::GivenFileStream(const GivenFile& file) : std::istream(nullptr) { open(file); }

void GivenFileStream::open(const GivenFile& file) {
  if (is_open()) close();
  if (file.copy != nullptr) {
    copy_.Open(file.copy);
    rdbuf(&copy_);
    clear();
    return;
  }
  rdbuf(&file_);
  if (file.name.empty() || file_.open(file.name, std::ios::in | std::ios::binary) == nullptr) {
    setstate(std::ios::failbit);
  } else {
    clear();
  }
}

bool GivenFileStream::is_open() const { return copy_.IsOpen() || file_.is_open(); }

void GivenFileStream::close() {
  if (copy_.IsOpen()) {
    copy_.Close();
    return;
  }
  if (file_.close() == nullptr) setstate(std::ios::failbit);
}

void BeginGivenFiles() {
  GivenFiles& given = Given();
  std::lock_guard<std::mutex> guard(given.mutex);
  given.active = true;
}

void EndGivenFiles() {
  GivenFiles& given = Given();
  std::lock_guard<std::mutex> guard(given.mutex);
  given.copies.clear();
  given.active = false;
}

}  // namespace quellix

// A file a run is given that is a FIFO (a pipe of decompressed data): read once, whole, from the
// program that writes it, and every later open of it in the run reads that copy. A SIGTERM or a
// Ctrl-C ends the wait for the writer, or for the rest of its data, with the reader's code and a
// line that says so: at once when it arrives during the wait, within a second when it came
// before. The copy stops at what its reader can use, and needs no /proc.
#include "framework/run_files/given_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/grids/grid_format.h"
#include "framework/run_files/interrupt.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class GivenFilesScope {
 public:
  GivenFilesScope() { BeginGivenFiles(); }
  ~GivenFilesScope() { EndGivenFiles(); }
  GivenFilesScope(const GivenFilesScope&) = delete;
  GivenFilesScope& operator=(const GivenFilesScope&) = delete;
};

std::string ReadWhole(const GivenFile& file) {
  GivenFileStream stream(file);
  std::ostringstream content;
  if (stream) content << stream.rdbuf();
  return content.str();
}

std::string ReadWholeFile(const GivenFile& file) {
  FileHandle handle = OpenGivenFile(file, "rb");
  std::string text;
  char buffer[4096];
  std::size_t read = 0;
  while (handle && (read = std::fread(buffer, 1, sizeof buffer, handle.get())) > 0) {
    text.append(buffer, read);
  }
  return text;
}

// A writer process: text into the FIFO, then its end closed (or, endless, text again and again
// until the reader has gone).
pid_t StartWriter(const std::string& fifo, const std::string& text, bool endless = false) {
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) ::_exit(2);
    do {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t written = ::write(descriptor, text.data() + at, text.size() - at);
        if (written <= 0) ::_exit(0);
        at += static_cast<std::size_t>(written);
      }
    } while (endless);
    ::_exit(0);
  }
  return writer;
}

void EndWriter(pid_t writer) {
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

TEST(GivenFiles, AFifoIsReadOnceWholeAndItsCopyReadAgain) {
  TempDir folder;
  const std::string fifo = folder.File("temperature.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // More than a pipe holds at once.
  std::string text;
  for (int line = 0; text.size() < 300000; ++line) text += std::to_string(line) + " 1.5 2.5\n";
  std::ostringstream console;
  // Outside a run the name is opened as it is.
  EXPECT_EQ(GivenFileToRead(console, fifo, 49).name, fifo);
  const GivenFilesScope given;
  const pid_t writer = StartWriter(fifo, text);
  const GivenFile first = GivenFileToRead(console, fifo, 49);
  EXPECT_EQ(::waitpid(writer, nullptr, 0), writer);
  ASSERT_NE(first.copy, nullptr);
  EXPECT_EQ(ReadWhole(first), text);
  EXPECT_EQ(ReadWholeFile(first), text);
  // Opened again, as a reader of blocks does, with its writer gone: the same text.
  const GivenFile again = GivenFileToRead(console, fifo, 49);
  EXPECT_EQ(again.copy, first.copy);
  // Each stream has a position of its own, which a reader of blocks seeks to.
  GivenFileStream one(again);
  GivenFileStream two(again);
  std::string line;
  ASSERT_TRUE(std::getline(one, line));
  EXPECT_EQ(line, "0 1.5 2.5");
  const std::streampos saved = one.tellg();
  ASSERT_TRUE(std::getline(two, line));
  EXPECT_EQ(line, "0 1.5 2.5");
  one.close();
  one.open(again);
  one.seekg(saved);
  ASSERT_TRUE(std::getline(one, line));
  EXPECT_EQ(line, "1 1.5 2.5");
  one.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<std::size_t>(one.tellg()), text.size());
  // A FILE of the copy seeks and tells as a file does (the zone grid's reader measures its file).
  FileHandle file = OpenGivenFile(again, "rb");
  ASSERT_TRUE(file);
  ASSERT_EQ(std::fseek(file.get(), 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(text.size()));
  std::rewind(file.get());
  char start[2] = {};
  EXPECT_EQ(std::fread(start, 1, 2, file.get()), 2u);
  EXPECT_EQ(std::string(start, 2), "0 ");
  // Kept while a reader holds it, after the run has let it go.
  EndGivenFiles();
  EXPECT_EQ(ReadWhole(again), text);
  BeginGivenFiles();
  const std::string regular = folder.Write("plain.dat", "1 2 3\n");
  EXPECT_EQ(GivenFileToRead(console, regular, 49).name, regular);
  EXPECT_EQ(ReadWhole(GivenFileToRead(console, regular, 49)), "1 2 3\n");
  EXPECT_EQ(console.str(), "");
}

// The process holds file open (a descriptor of it in its table).
bool HoldsOpen(pid_t pid, const std::string& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

void MarkTermination(int) { MarkTerminationRequest(); }
void OtherHandler(int) {}

struct Ended {
  int status = -1;  // the code thrown, 100 for nothing returned with EINTR, 0 for a file
  std::string console;
  double seconds = 0;  // from the signal to the end
  bool dispositionKept = false;  // SIGINT's disposition after the wait is the one before it
};

enum class Before { kIgnored, kHandler, kDefault };

// A child with the program's SIGTERM handling, SIGINT as before says, waits for the FIFO's data;
// the signal comes once the child holds the FIFO open (and, partWritten, part of the data has
// gone in), or before the wait when early.
Ended SignalWhileWaiting(const std::string& fifo, int code, int signal, Before before,
                         bool early, bool partWritten) {
  int ready[2];
  int output[2];
  if (::pipe(ready) != 0 || ::pipe(output) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(output[0]);
    InstallTerminationHandler(&MarkTermination);
    struct sigaction action {};
    action.sa_handler = before == Before::kIgnored   ? SIG_IGN
                        : before == Before::kHandler ? &OtherHandler
                                                     : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    BeginGivenFiles();
    std::ostringstream console;
    int status = 0;
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    if (early) {
      while (!TerminationRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
      const GivenFile file = GivenFileToRead(console, fifo, code);
      status = file.Failed() && errno == EINTR ? 100 : 0;
    } catch (int thrown) {
      status = thrown;
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    const std::string text = std::string(after.sa_handler == action.sa_handler ? "k" : "-") +
                             console.str();
    if (::write(output[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(status);
  }
  ::close(ready[1]);
  ::close(output[1]);
  char mark = 0;
  EXPECT_EQ(::read(ready[0], &mark, 1), 1);
  int writer = -1;
  if (!early) {
    if (partWritten) {
      // Opened once the child's end is open.
      writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::write(writer, "ncols 3\n", 8), 8);
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!HoldsOpen(child, fifo) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_TRUE(HoldsOpen(child, fifo));
    }
  }
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(child, signal);
  Ended ended;
  int status = 0;
  // Bounded: a wait the signal does not end is ended here.
  for (int waited = 0; waited < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ended.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buffer[4096];
  ssize_t read = 0;
  while ((read = ::read(output[0], buffer, sizeof buffer)) > 0) {
    ended.console.append(buffer, static_cast<std::size_t>(read));
  }
  ended.dispositionKept = !ended.console.empty() && ended.console[0] == 'k';
  if (!ended.console.empty()) ended.console.erase(0, 1);
  ::close(ready[0]);
  ::close(output[0]);
  if (writer >= 0) ::close(writer);
  return ended;
}

TEST(GivenFiles, ASigtermOrACtrlCEndsTheWaitForAFifosWriter) {
  struct Case {
    std::string name;
    int code;
    int signal;
    Before before;  // SIGINT's disposition as the wait begins
    bool early;
    bool partWritten;
    int status;
    double within;  // seconds after the signal
  };
  const std::vector<Case> cases = {
      {"no writer yet", 21, SIGTERM, Before::kIgnored, false, false, 21, 0.9},
      {"a writer that stalls after part of the data", 49, SIGTERM, Before::kHandler, false, true,
       49, 0.9},
      {"a reader without a code of its own", 0, SIGTERM, Before::kDefault, false, false, 100, 0.9},
      // Begun after the SIGTERM (a run that ends after its step), the wait ends within a second.
      {"the SIGTERM before the wait", 21, SIGTERM, Before::kIgnored, true, false, 21, 1.0},
      // A grid reader ignores Ctrl-C, the set-up's handler ignores it, the time loop's handler
      // asks for the menu, its default action ends the process: the wait is the model's own,
      // and a Ctrl-C ends it as a SIGTERM does.
      {"Ctrl-C while a grid reader ignores it", 21, SIGINT, Before::kIgnored, false, false, 21,
       0.9},
      {"Ctrl-C while the run's handler is in place", 49, SIGINT, Before::kHandler, false, true,
       49, 0.9},
      {"Ctrl-C with its default action", 49, SIGINT, Before::kDefault, false, false, 49, 0.9},
      {"Ctrl-C, a reader without a code of its own", 0, SIGINT, Before::kIgnored, false, false,
       100, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string fifo = folder.File("albedo.grd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const Ended ended = SignalWhileWaiting(fifo, c.code, c.signal, c.before, c.early,
                                           c.partWritten);
    EXPECT_EQ(ended.status, c.status) << ended.console;
    EXPECT_LT(ended.seconds, c.within);
    EXPECT_EQ(ended.console, "error opening " + fifo + "\nthe run was ended (" +
                                 (c.signal == SIGINT ? "SIGINT/Ctrl-C" : "SIGTERM") +
                                 ") while it waited for the program at the other end of this "
                                 "FIFO\n");
    EXPECT_TRUE(ended.dispositionKept);
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

std::string BinaryGrid(int columns, int rows) {
  std::vector<float> values(static_cast<std::size_t>(kGridHeaderValues + columns * rows), 1.0f);
  values[0] = static_cast<float>(columns);
  values[1] = static_cast<float>(rows);
  std::string bytes(values.size() * 4, '\0');
  EncodeFloatsLittleEndian(values.data(), values.size(),
                           reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// What a FIFO gives beyond what its reader can use ends the copy there, with the reader's code:
// an endless writer fills no memory.
TEST(GivenFiles, TheCopyStopsAtWhatItsReaderCanUse) {
  const std::string grid = BinaryGrid(4, 3);  // 48 + 4 x 3 x 4 = 96 bytes
  ASSERT_EQ(grid.size(), 96u);
  const std::string ascii = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                            "NODATA_value -9999\n1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  FifoLimit text;
  text.textBytes = 1000;
  struct Case {
    std::string name;
    FifoLimit limit;
    std::string data;
    bool endless;
    int code;
    std::uint64_t most;  // 0: read whole
  };
  const std::vector<Case> cases = {
      {"a binary grid of the model's measures", FifoLimit::Grid(4, 3), grid, false, 21, 0},
      {"one byte more", FifoLimit::Grid(4, 3), grid + "x", false, 21, 96},
      {"an endless writer of a grid", FifoLimit::Grid(4, 3), "y\n", true, 21, 96},
      {"an ASCII grid", FifoLimit::Grid(4, 3), ascii, false, 21, 0},
      // 4096 bytes for the header and 64 a cell.
      {"an endless ASCII grid", FifoLimit::Grid(4, 3), ascii, true, 21, 4096 + 64 * 12},
      {"the zone grid, measured by its own header", FifoLimit::ZoneGrid(), grid, false, 21, 0},
      {"the zone grid and more", FifoLimit::ZoneGrid(), grid + grid, false, 21, 96},
      {"an ASCII zone grid", FifoLimit::ZoneGrid(), ascii, false, 21, 0},
      {"an endless ASCII zone grid", FifoLimit::ZoneGrid(), ascii, true, 21, 4096 + 64 * 12},
      {"a zone grid whose header never ends", FifoLimit::ZoneGrid(), "ncols", true, 21, 4096},
      {"a text file within its bound", text, std::string(1000, 'a'), false, 49, 0},
      {"an endless text file", text, "y\n", true, 49, 1000},
      {"an endless text file, a reader without a code", text, "y\n", true, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string fifo = folder.File("albedo.grd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const GivenFilesScope given;
    std::ostringstream console;
    const pid_t writer = StartWriter(fifo, c.data, c.endless);
    int thrown = 0;
    GivenFile file;
    try {
      file = GivenFileToRead(console, fifo, c.code, c.limit);
    } catch (int code) {
      thrown = code;
    }
    const int error = errno;
    EndWriter(writer);
    if (c.most == 0) {
      EXPECT_EQ(thrown, 0);
      EXPECT_EQ(ReadWhole(file), c.data);
      EXPECT_EQ(console.str(), "");
      continue;
    }
    EXPECT_EQ(thrown, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(file.Failed());
      EXPECT_EQ(error, EFBIG);
    }
    EXPECT_EQ(console.str(), "error opening " + fifo +
                                 "\nthe program at the other end of this FIFO gave more than "
                                 "this file can hold (" + std::to_string(c.most) + " bytes)\n");
  }
  EXPECT_EQ(kTextFifoBytes, std::uint64_t{1} << 30);
}

// A chroot or container without /proc: the wait does not block in open(), a SIGTERM ends it, and
// a FIFO fed by its writer is read, again and again, as the file it carries. Run in a mount
// namespace of its own whose /proc is gone, where this machine lets a test make one.
TEST(GivenFiles, AFifoIsReadWithoutProc) {
  TempDir folder;
  const std::string fed = folder.File("temperature.dat");
  const std::string unfed = folder.File("albedo.grd");
  ASSERT_EQ(::mkfifo(fed.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(unfed.c_str(), 0644), 0);
  const std::string text = "YY MM DD HH 1\n2000 10 1 24 1.5\n2000 10 2 24 2.5\n";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const auto say = [&](const std::string& what, int status) {
      if (::write(report[1], what.data(), what.size()) < 0) ::_exit(4);
      ::_exit(status);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0) {
      say("cannot", 0);
    }
    if (::access("/proc/self/fd", F_OK) == 0) say("/proc still there", 1);
    InstallTerminationHandler(&MarkTermination);
    BeginGivenFiles();
    std::ostringstream console;
    if (::write(report[1], "w", 1) != 1) ::_exit(3);
    // The writer comes after the wait has begun.
    const GivenFile file = GivenFileToRead(console, fed, 49);
    GivenFileStream first(file);
    std::string line;
    std::getline(first, line);
    const std::streampos saved = first.tellg();
    first.close();
    GivenFileStream block(GivenFileToRead(console, fed, 49));
    block.seekg(saved);
    std::string rest((std::istreambuf_iterator<char>(block)), std::istreambuf_iterator<char>());
    if (line + "\n" + rest != text) say("read " + line + "|" + rest, 1);
    if (::write(report[1], "r", 1) != 1) ::_exit(3);
    try {
      GivenFileToRead(console, unfed, 21);
    } catch (int code) {
      say(console.str(), code);
    }
    say("not ended", 1);
  }
  ::close(report[1]);
  char mark = 0;
  ASSERT_EQ(::read(report[0], &mark, 1), 1);
  if (mark == 'c') {
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    GTEST_SKIP() << "no mount namespace of its own to be had here";
  }
  ASSERT_EQ(mark, 'w');
  const pid_t writer = StartWriter(fed, text);
  EXPECT_EQ(::waitpid(writer, nullptr, 0), writer);
  ASSERT_EQ(::read(report[0], &mark, 1), 1);
  ASSERT_EQ(mark, 'r');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!HoldsOpen(child, unfed) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(HoldsOpen(child, unfed));
  ::kill(child, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  std::string said;
  char buffer[4096];
  ssize_t read = 0;
  while ((read = ::read(report[0], buffer, sizeof buffer)) > 0) {
    said.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(report[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "the wait went on past the SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 21) << said;
  EXPECT_EQ(said, "error opening " + unfed +
                      "\nthe run was ended (SIGTERM) while it waited for the program at the other "
                      "end of this FIFO\n");
}

}  // namespace
}  // namespace quellix

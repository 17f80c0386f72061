// A file a run is given that is a FIFO (a pipe of decompressed data): read once, whole, from the
// program that writes it, and every later open of it in the run reads that copy. A SIGTERM ends
// the wait for the writer, or for the rest of its data, with the reader's code and a line that
// says so: at once when it arrives during the wait, within a second when it came before.
#include "framework/run_files/given_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/run_files/interrupt.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

class GivenFilesScope {
 public:
  GivenFilesScope() { BeginGivenFiles(); }
  ~GivenFilesScope() { EndGivenFiles(); }
  GivenFilesScope(const GivenFilesScope&) = delete;
  GivenFilesScope& operator=(const GivenFilesScope&) = delete;
};

TEST(GivenFiles, AFifoIsReadOnceWholeAndItsCopyReadAgain) {
  TempDir folder;
  const std::string fifo = folder.File("temperature.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // More than a pipe holds at once.
  std::string text;
  for (int line = 0; text.size() < 300000; ++line) text += std::to_string(line) + " 1.5 2.5\n";
  std::ostringstream console;
  // Outside a run the name is opened as it is.
  EXPECT_EQ(GivenFileToRead(console, fifo, 49), fifo);
  const GivenFilesScope given;
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  const std::string first = GivenFileToRead(console, fifo, 49);
  writer.join();
  EXPECT_NE(first, fifo);
  EXPECT_EQ(ReadFile(first), text);
  // Opened again, as a reader of blocks does, with its writer gone: the same text.
  EXPECT_EQ(GivenFileToRead(console, fifo, 49), first);
  EXPECT_EQ(ReadFile(first), text);
  const std::string regular = folder.Write("plain.dat", "1 2 3\n");
  EXPECT_EQ(GivenFileToRead(console, regular, 49), regular);
  EXPECT_EQ(console.str(), "");
}

void MarkTermination(int) { MarkTerminationRequest(); }

struct Ended {
  int status = -1;  // the code thrown, 100 for an empty name with EINTR, 0 for a name
  std::string console;
  double seconds = 0;  // from the SIGTERM to the end
};

// A child with the program's SIGTERM handling waits for the FIFO's data; the SIGTERM comes once
// the writer has begun (begin: a writer that sends part of the data and stalls), or before the
// wait when early.
Ended SigtermWhileWaiting(const std::string& fifo, int code, bool early, bool partWritten) {
  int ready[2];
  int output[2];
  if (::pipe(ready) != 0 || ::pipe(output) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(output[0]);
    InstallTerminationHandler(&MarkTermination);
    BeginGivenFiles();
    std::ostringstream console;
    int status = 0;
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    if (early) {
      while (!TerminationRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
      const std::string name = GivenFileToRead(console, fifo, code);
      status = name.empty() && errno == EINTR ? 100 : 0;
    } catch (int thrown) {
      status = thrown;
    }
    const std::string text = console.str();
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
      writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::write(writer, "ncols 3\n", 8), 8);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(child, SIGTERM);
  Ended ended;
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  ended.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buffer[4096];
  ssize_t read = 0;
  while ((read = ::read(output[0], buffer, sizeof buffer)) > 0) {
    ended.console.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(ready[0]);
  ::close(output[0]);
  if (writer >= 0) ::close(writer);
  return ended;
}

TEST(GivenFiles, ASigtermEndsTheWaitForAFifosWriter) {
  struct Case {
    std::string name;
    int code;
    bool early;
    bool partWritten;
    int status;
    double within;  // seconds after the SIGTERM
  };
  const std::vector<Case> cases = {
      {"no writer yet", 21, false, false, 21, 0.9},
      {"a writer that stalls after part of the data", 49, false, true, 49, 0.9},
      {"a reader without a code of its own", 0, false, false, 100, 0.9},
      // Begun after the SIGTERM (a run that ends after its step), the wait ends within a second.
      {"the SIGTERM before the wait", 21, true, false, 21, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string fifo = folder.File("albedo.grd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const Ended ended = SigtermWhileWaiting(fifo, c.code, c.early, c.partWritten);
    EXPECT_EQ(ended.status, c.status) << ended.console;
    EXPECT_LT(ended.seconds, c.within);
    EXPECT_EQ(ended.console, "error opening " + fifo +
                                 "\nthe run was ended (SIGTERM) while it waited for the program "
                                 "at the other end of this FIFO\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

}  // namespace
}  // namespace quellix

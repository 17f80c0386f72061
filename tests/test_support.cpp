/*
 * Gives the tests scratch folders, a working directory that is put back, file and line reading,
 * and a child process to drive the program with. ChildProcess joins the child's standard output
 * and error in one pipe; ReadOutput collects from it into text_, which the waiting methods search
 * or drain. Wait closes the input, reads to the end of the output and only then collects the exit
 * status, because a child blocked on a full pipe would never exit. A descriptor or process id of
 * -1 means closed or already collected, and the methods check for it before use.
 */
#include "tests/test_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quellix::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("quellix_test_" + std::to_string(::getpid()) + "_" +
                             std::to_string(counter++) + "_" + std::to_string(random() % 100000));
    // Returns false when the folder already exists, so a name in use leads to another attempt and
    // a folder of someone else is never taken over.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // With an error code the removal does not throw on a file system error, which would end the test
  // run from within a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const auto full = path_ / name;
  // The name may contain folders of its own, which are created first.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full.string();
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& path)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A newline at the end adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace quellix::testing

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

namespace quellix::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::dup2(fromChild[1], STDERR_FILENO);
    ::close(toChild[0]);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::close(fromChild[1]);
    // _exit leaves without running the exit handlers copied from the test runner. 126 stands for a
    // folder that cannot be entered, 127 below for a program that cannot be started.
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The program starts with the default actions, whatever the test runner ignores.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The child's ends were closed just above: a writing end left open here would keep the output
  // from ever reaching its end.
  input_ = toChild[1];
  output_ = fromChild[0];
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // The kill also ends a stopped child; Wait then collects it so that no zombie stays behind.
    Wait();
  }
}

void ChildProcess::WriteInput(const std::string& text) {
  if (input_ < 0) return;
  // With SIGPIPE ignored, writing to a child that has ended returns an error instead of ending the
  // test runner.
  const ssize_t written = ::write(input_, text.data(), text.size());
  (void)written;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void ChildProcess::CloseOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void ChildProcess::Signal(int signal) {
  // After Wait the id is -1, which kill would take as every process it may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

bool ChildProcess::WaitUntilStopped(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    // The state letter follows the command name in parentheses: T when stopped.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may itself contain a parenthesis, so the last one is the end of it.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    ReadOutput(20);  // the pipe must not fill while the program runs on
  }
  return false;
}

const std::string& ChildProcess::ReadOutput(int timeoutMs) {
  if (output_ < 0) return text_;
  pollfd descriptor{output_, POLLIN, 0};
  while (::poll(&descriptor, 1, timeoutMs) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      break;
    }
    text_.append(buffer, static_cast<std::size_t>(n));
    // Only the first poll waits; after that the loop takes what is already there and returns.
    timeoutMs = 0;
  }
  return text_;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // Searches all the text so far, since the wanted words may arrive split over two reads.
    if (text_.find(text) != std::string::npos) return true;
    if (output_ < 0) return false;
    ReadOutput(20);
  }
  return text_.find(text) != std::string::npos;
}

int ChildProcess::Wait() {
  // The end of input lets a program that reads until then finish.
  CloseInput();
  while (output_ >= 0) ReadOutput(1000);
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM, number 15, gives 143, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult RunProgram(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory, const std::string& input) {
  ChildProcess child(QUELLIX_RUN_PROGRAM, arguments, workingDirectory);
  child.WriteInput(input);
  RunResult result;
  result.status = child.Wait();
  result.output = child.ReadOutput();
  return result;
}

}  // namespace quellix::testing

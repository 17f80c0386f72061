// Helpers of the tests: scratch folders, small files, captured console text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quellix::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes text (or bytes) to name inside the folder and returns the full path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Changes the working directory for its lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path);
  ~WorkingDirectory();

 private:
  std::filesystem::path previous_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace quellix::testing

namespace quellix::testing {

// The program run as a user runs it: arguments, working folder, standard input and output.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteInput(const std::string& text);
  void CloseInput();
  // Closes the reading end of the program's output: its later writes find no reader.
  void CloseOutput();
  void Signal(int signal);
  // Output read so far (reads what is available, waiting up to timeoutMs for more).
  const std::string& ReadOutput(int timeoutMs = 0);
  // Waits until text appears in the output or the program ends; true when it appeared.
  bool WaitForOutput(const std::string& text, int timeoutMs);
  // Closes the input, reads the rest of the output and returns the exit status (128 + signal
  // when a signal ended the program).
  int Wait();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string text_;
};

// Runs the program to its end: exit status and the whole output.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult RunProgram(const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory, const std::string& input = "");

}  // namespace quellix::testing

// A grid written for the end of the run (write code 3) whose name is not a plain file: a FIFO
// (what /dev/null or a pipe to another program is to the run) is written in place and stays a
// FIFO; a symbolic link stays a link and its target gets the new grid; a plain file keeps its
// mode. The FIFO stands in for a device, so a regression cannot replace a node under /dev.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "framework/grids/grid_format.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// 12 header floats and the 40 x 30 cells of the example.
constexpr std::size_t kGridBytes = 4 * (12 + 40 * 30);

mode_t Mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// The columns and rows at the head of a grid file's bytes.
std::pair<float, float> Measures(const std::string& bytes) {
  float header[2] = {0, 0};
  if (bytes.size() >= sizeof header) DecodeFloatsLittleEndian(
      reinterpret_cast<const unsigned char*>(bytes.data()), 2, header);
  return {header[0], header[1]};
}

TEST(StateFileKinds, WhatStandsAtTheNameKeepsWhatItIs) {
  struct Case {
    std::string name;
    // Puts something at folder/albedo.grd before the run; returns the file the grid must reach.
    std::function<fs::path(const fs::path& folder)> prepare;
    std::function<void(const fs::path& folder)> check;
  };
  const std::string old = "old state";
  const std::vector<Case> cases = {
      {"a FIFO",
       [](const fs::path& f) {
         EXPECT_EQ(::mkfifo((f / "albedo.grd").c_str(), 0644), 0);
         // A second name of the FIFO frees its reader whatever the run did to the first.
         fs::create_hard_link(f / "albedo.grd", f / "fifo");
         return f / "albedo.grd";
       },
       [](const fs::path& f) { EXPECT_TRUE(S_ISFIFO(Mode(f / "albedo.grd"))); }},
      {"a symbolic link to a file in another folder",
       [&](const fs::path& f) {
         fs::create_directories(f / "kept");
         std::ofstream(f / "kept" / "albedo.grd") << old;
         fs::permissions(f / "kept" / "albedo.grd", fs::perms(0640));
         fs::create_symlink("kept/albedo.grd", f / "albedo.grd");
         return f / "kept" / "albedo.grd";
       },
       [](const fs::path& f) {
         EXPECT_TRUE(S_ISLNK(Mode(f / "albedo.grd")));
         std::error_code notALink;
         EXPECT_EQ(fs::read_symlink(f / "albedo.grd", notALink), "kept/albedo.grd");
         EXPECT_EQ(Mode(f / "kept" / "albedo.grd") & 07777, 0640u);
       }},
      {"a link to a link to a file not there yet",
       [](const fs::path& f) {
         fs::create_directories(f / "kept");
         fs::create_symlink(f / "kept" / "albedo.grd", f / "second");
         fs::create_symlink("second", f / "albedo.grd");
         return f / "kept" / "albedo.grd";
       },
       [](const fs::path& f) {
         EXPECT_TRUE(S_ISLNK(Mode(f / "albedo.grd")));
         EXPECT_TRUE(S_ISLNK(Mode(f / "second")));
       }},
      {"a plain file of mode 0604",
       [&](const fs::path& f) {
         std::ofstream(f / "albedo.grd") << old;
         fs::permissions(f / "albedo.grd", fs::perms(0604));
         return f / "albedo.grd";
       },
       [](const fs::path& f) { EXPECT_EQ(Mode(f / "albedo.grd") & 07777, 0604u); }},
  };
  // Three days of the example: the albedo grid of [variable_grids] has write code 3, in state/.
  TempDir source;
  const fs::path example = source.path() / "catchment";
  testing::GenerateExample(example);
  std::ofstream(example / "short.cntrl") << testing::WithModelTime(
      ReadFile((example / "catchment.cntrl").string()), testing::ExampleDay(1),
      testing::ExampleDay(3));
  fs::remove(example / "state" / "albedo.grd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path catchment = scratch.path() / "catchment";
    fs::copy(example, catchment, fs::copy_options::recursive);
    const fs::path folder = catchment / "state";
    const fs::path reached = c.prepare(folder);
    std::string piped;
    std::thread reader;
    const bool fifo = fs::is_fifo(reached);
    if (fifo) {
      // Opened for reading before the run writes: the run's open finds its reader.
      reader = std::thread([&] { piped = ReadFile(reached.string()); });
    }
    testing::ChildProcess run(QUELLIX_RUN_PROGRAM, {"short.cntrl"}, catchment);
    // A run that waits for a second reader of the FIFO is ended rather than waited for.
    const bool ended = run.WaitForOutput("exitcode ", 60000);
    if (!ended) run.Signal(SIGKILL);
    testing::RunResult result;
    result.status = run.Wait();
    result.output = run.ReadOutput();
    EXPECT_TRUE(ended) << result.output;
    if (reader.joinable()) {
      // A reader still waiting gets the end of the file.
      const int writer = ::open((folder / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      reader.join();
    }
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string written = fifo ? piped : ReadFile(reached.string());
    EXPECT_EQ(written.size(), kGridBytes);
    EXPECT_EQ(Measures(written), std::make_pair(40.0f, 30.0f));
    c.check(folder);
    // Nothing staged is left beside the file or its link.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".staged"), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace quellix

// The program as a user runs it from a shell.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RunProgram;
using testing::SplitLines;

// The first two lines and the last seven are checked, the latter counted back from the end, so the
// banner between them may have any length.
TEST(ProgramEntry, WithoutControlFileShowsTheUsageAndEndsWith2) {
  testing::TempDir folder;
  const auto result = RunProgram({}, folder.path());
  EXPECT_EQ(result.status, 2);
  const auto lines = SplitLines(result.output);
  // Nine is two lines at the front plus seven at the back. The assertion ends the test before n -
  // 7, an unsigned value, could wrap around on short output.
  ASSERT_GE(lines.size(), 9u) << result.output;
  // The banner between two rules of 76 dashes.
  EXPECT_EQ(lines[0], std::string(76, '-'));
  EXPECT_NE(lines[1].find("Quellix"), std::string::npos);
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 7], std::string(76, '-'));
  // rfind from position 0 matches only at the start of the line, so the compile time after the
  // prefix stays open.
  EXPECT_EQ(lines[n - 6].rfind("file modappli, compiled at ", 0), 0u);
  EXPECT_EQ(lines[n - 5], "");
  EXPECT_EQ(lines[n - 4], "usage: quellixrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]");
  EXPECT_EQ(lines[n - 3], "exceptions in ModellApplication::init() caught!");
  EXPECT_EQ(lines[n - 2], "Execption 2 caught at top level!");
  EXPECT_EQ(lines[n - 1], "Program aborted with exit code 2");
  // A finished run prints "exitcode 0"; the abort message writes "exit code" with a space and so
  // does not match.
  EXPECT_EQ(result.output.find("exitcode "), std::string::npos);
}

TEST(ProgramEntry, MissingControlFileEndsWith28) {
  testing::TempDir folder;
  const auto result = RunProgram({"absent.cntrl"}, folder.path());
  EXPECT_EQ(result.status, 28);
  // Both lines are searched as one string, so nothing may be printed between them.
  EXPECT_NE(result.output.find("Execption 28 caught at top level!\n"
                               "Program aborted with exit code 28\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("exitcode "), std::string::npos);
}

// The smallest control file the README shows: a copy of it runs its one step to the end.
TEST(ProgramEntry, MinimalExampleRuns) {
  testing::TempDir folder;
  // Without the recursive option only the files directly in the folder are copied, not its
  // subfolders.
  std::filesystem::copy(std::filesystem::path(QUELLIX_SOURCE_DIR) / "examples" / "minimal",
                        folder.path());
  const auto result = RunProgram({"basin.cntrl"}, folder.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with("the end.\nexitcode 0\n")) << result.output;
}

}  // namespace
}  // namespace quellix

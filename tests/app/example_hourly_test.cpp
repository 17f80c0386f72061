// The example catchment in hourly steps with every module on, run to its end: the run the
// sanitizer build (make test-sanitize) must finish without a finding. The tests run two weeks (four
// days in the sanitizer build); QUELLIX_LONG=1 runs the whole year (make sanitize-year).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/text/text_format.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

#ifdef __SANITIZE_ADDRESS__
constexpr int kDays = 4;
#else
constexpr int kDays = 14;
#endif

int Days() {
  const char* year = std::getenv("QUELLIX_LONG");
  return year != nullptr && std::string(year) == "1" ? 365 : kDays;
}

TEST(ExampleHourlyRun, EndsCleanlyAfterItsLastHour) {
  const int days = Days();
  testing::TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  testing::GenerateExample(catchment, {"40", "30", "8", std::to_string(days), "60"});
  const auto result = testing::RunProgram({"catchment.cntrl"}, catchment);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with("o.k.\n\nthe end.\nexitcode 0\n")) << result.output;
  // A finding of the sanitizers ends the run with its report; a report that lets it go on does
  // not pass either.
  for (const char* report : {"runtime error", "Sanitizer"}) {
    EXPECT_EQ(result.output.find(report), std::string::npos) << result.output;
  }
  // Every hour has station values within reach of every cell.
  for (const char* warning :
       {" had no station value", "no station within the specified search radius!"}) {
    EXPECT_EQ(result.output.find(warning), std::string::npos) << warning;
  }
  // The last hour reached: the routed discharge of every step and the state saved at the end.
  const testing::Day last = testing::ExampleDay(days);
  const auto lines = testing::LinesFrom(
      ReadFile((catchment / "out" / "routed_discharge.sta").string()), testing::ExampleDay(1));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(24 * days));
  EXPECT_EQ(lines.back().rfind(Printf("%d\t%2d\t%2d\t24\t", last.year, last.month, last.day), 0), 0u)
      << lines.back();
  EXPECT_TRUE(fs::exists(catchment / "state" / "storage.ftz"));
}

}  // namespace
}  // namespace quellix

// A run with the soil module on, from the command line to its tear-down.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/run_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::RunOptions;
using testing::TempDir;

TEST(SoilRun, SetUpStepsAndTearDown) {
  TempDir folder;
  RunOptions options;
  options.soil = 1;
  options.infiltration = 1;
  testing::WriteRun(folder, options);
  const auto result = testing::RunProgram({"basin.cntrl"}, folder.path());
  ASSERT_EQ(result.status, 0) << result.output;
  for (const char* text :
       {"Reihenfolge der Zonen aus subbasins.asc fuer soil_model wird ermittelt\n",
        "looking for longest flow travel time\n...\n",
        "WARNING --> no LAKE-grid was found in soil_model\n", "soil_model -9999.",
        "end of simulation reached successfully!\n"}) {
    EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
  }
  EXPECT_EQ(testing::ReadFile(folder.File("modell.log")),
            "Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.600\t0.400\n"
            "TG\t   2\t(  3\tZonen):\t0.600\t0.200\t0.200\n");
  // The eight statistics files of base-flow method 2 and the delayed base flow, with headers.
  for (const char* file : {"qd.sta", "qi.sta", "qb.sta", "qbb.sta", "qg.sta", "sb.sta", "suz.sta",
                           "sif.sta", "sd.sta"}) {
    const std::string text = testing::ReadFile(folder.File(file));
    EXPECT_NE(text.find("_submodel:soil_model"), std::string::npos) << file << "\n" << text;
  }
}

}  // namespace
}  // namespace quellix

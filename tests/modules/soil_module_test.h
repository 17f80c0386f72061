// The test fixture of the soil module's tests: a scratch folder as working folder (for
// "modell.log"), the small catchment and the section, and the module built from them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "tests/modules/soil_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {

class SoilModuleTest : public ::testing::Test {
 protected:
  // The code the construction ended with; the module is in soil (none on failure).
  int Build() {
    int code = 0;
    soil = BuildSoil(code, *catchment, folder.path(), section.Text(folder.path()));
    return code;
  }
  // A new catchment from make: the set-up converts some of its grids in place.
  void Fresh() {
    soil.reset();
    catchment = make();
  }
  // Writes the soil section of the module this section builds (with storage flag 0) into the
  // storage content file, for a later build that reads it; the catchment is made anew.
  void SaveSoilSection() {
    const int flag = section.storageFlag;
    section.storageFlag = 0;
    Fresh();
    ASSERT_EQ(Build(), 0) << out.str();
    soil->SetReady(1);
    soil->FreeMemory();
    section.storageFlag = flag;
    Fresh();
  }
  std::string Log() const { return ReadFile(folder.File("modell.log")); }
  std::string ControlFile() const { return folder.File("run.$$$"); }

  TempDir folder;
  WorkingDirectory cwd{folder.path()};
  std::ostringstream out;
  std::function<std::unique_ptr<SoilCatchment>()> make = [this] {
    return SoilCatchment::Small(out);
  };
  std::unique_ptr<SoilCatchment> catchment = make();
  SoilSection section;
  std::unique_ptr<SoilProbe> soil;
};

}  // namespace quellix::testing

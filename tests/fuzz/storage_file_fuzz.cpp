// The storage content file: every input is read by the soil module's reader and by the routing
// section's reader, on a soil module of three subbasins and two routing descriptions that hold
// every kind of block; the routing state read is written out again.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/build_object.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "routing/routing_storage.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/modules/soil_fixture.h"
#include "tests/routing/storage_fixture.h"

namespace {

using namespace quellix;

class StoredSoil : public bodenmodellklasse {
 public:
  using bodenmodellklasse::bodenmodellklasse;
  using bodenmodellklasse::LoadStorageSection;
};

struct Fixture {
  std::unique_ptr<testing::SoilCatchment> catchment;
  std::unique_ptr<StoredSoil> soil;
  std::unique_ptr<testing::Descriptions> descriptions;
  std::string file;

  Fixture() {
    const std::string& folder = fuzz::Scratch();
    catchment = testing::SoilCatchment::Small(fuzz::Console());
    testing::SoilSection section;
    section.storageFile = "state.ftz";
    int code = 0;
    soil = BuildWithCode<StoredSoil>(
        code, catchment->Arguments(folder, section.Text(folder)), "soil_model");
    if (code != 0) std::abort();
    fuzz::WriteInput("inflow.txt", reinterpret_cast<const std::uint8_t*>(testing::kStoredInflowTable),
                     std::string(testing::kStoredInflowTable).size());
    descriptions = std::make_unique<testing::Descriptions>();
    file = folder + "/state.ftz";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.descriptions->fixture.console.str("");
  fuzz::WriteInput("state.ftz", data, size);
  try {
    fixture.soil->LoadStorageSection();
  } catch (int) {
  }
  try {
    LoadRoutingStorage(fuzz::Console(), fixture.file, fixture.descriptions->List());
  } catch (int) {
  }
  FileHandle out = OpenFile("/dev/null", "w");
  WriteRoutingSection(out.get(), fixture.descriptions->List());
  return 0;
}

// The routing module's storage content file: the storage flag decides whether the routing
// section replaces the warm-up's state; the module writes the file at its tear-down when ready,
// "storage.ftz" in the working directory without a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_storage.h"
#include "tests/routing/routing_module_fixture.h"

namespace quellix {
namespace {

using testing::RoutingModuleFixture;
using testing::RoutingSection;
using testing::TenValues;

constexpr StepDate kStart{0, 1, 1, 2000};

RoutingSection TwoChannels() {
  RoutingSection section;
  section.descriptions = "TG 3 A=100 F=1 OL 1" + TenValues(2, 4000) + " OL 2" + TenValues(5) + "\n";
  return section;
}

// The routing section of the module's state as it stands, without going through its tear-down.
std::string Section(RoutingModuleFixture& fixture, abflussmodellklasse& module,
                    const std::string& name) {
  std::vector<routingclass*> list;
  for (int i = 1; i <= module.descriptionCount(); ++i) list.push_back(&module.description(i));
  const std::string path = fixture.folder.File(name);
  FileHandle file = OpenFile(path, "w");
  WriteRoutingSection(file.get(), list);
  CloseFile(file);
  return fixture.Read(name);
}

TEST(RoutingModuleStorage, StorageFlagDecidesWhetherTheSectionReplacesTheWarmUp) {
  RoutingModuleFixture fixture({0.3f, 0.3f, 0.4f});
  const std::string name = fixture.folder.File("state.ftz");
  int code = -1;
  {
    auto first = fixture.Start(TwoChannels(), kStart, code);
    ASSERT_EQ(code, 0) << fixture.TakeConsole();
    first->LoadStorageFile(&name, 0);
    for (int t = 0; t < 5; ++t) {
      fixture.SetRunoff(1, 3.0f + t);
      fixture.SetRunoff(2, 0.5f * t);
      first->Step(t, 1, 1, 2000);
    }
    first->FreeMemory();
  }
  const std::string saved = fixture.Read("state.ftz");
  ASSERT_EQ(saved.rfind("[routing_model]\n3 (routing subbasin with tributaries 1 2\n", 0), 0u);

  struct Case {
    int flag;
    bool read;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true},
                       Case{4, false}, Case{-1, true}}) {
    SCOPED_TRACE(c.flag);
    fixture.SetRunoff(1, 0);
    fixture.SetRunoff(2, 0);
    auto module = fixture.Start(TwoChannels(), kStart, code);
    ASSERT_EQ(code, 0);
    const std::string warmUp = Section(fixture, *module, "warmup.ftz");
    ASSERT_NE(warmUp, saved);
    module->LoadStorageFile(&name, c.flag);
    EXPECT_EQ(module->StorageFileName(), name);
    EXPECT_EQ(Section(fixture, *module, "now.ftz"), c.read ? saved : warmUp);
    // Without the file only the flags that read it fail.
    auto again = fixture.Start(TwoChannels(), kStart, code);
    const std::string missing = fixture.folder.File("missing.ftz");
    try {
      again->LoadStorageFile(&missing, c.flag);
      code = 0;
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.read ? 61 : 0);
    again->SetReady(0);
    again->FreeMemory();
    module->SetReady(0);
    module->FreeMemory();
  }
  // Not ready: nothing written over the file.
  EXPECT_EQ(fixture.Read("state.ftz"), saved);
}

// Without a name (soil module off) nothing is read, and the tear-down writes "storage.ftz" in
// the working directory; a module not ready or switched off writes nothing.
TEST(RoutingModuleStorage, WithoutANameStorageFtzIsWrittenAndNotRead) {
  RoutingModuleFixture fixture({0.3f, 0.3f, 0.4f});
  fixture.Write("storage.ftz", "not a storage content file\n");
  int code = -1;
  auto module = fixture.Start(TwoChannels(), kStart, code);
  ASSERT_EQ(code, 0);
  module->LoadStorageFile(nullptr, 1);
  EXPECT_EQ(module->StorageFileName(), "");
  const std::string state = Section(fixture, *module, "expected.ftz");
  module->FreeMemory();
  EXPECT_EQ(fixture.Read("storage.ftz"), state);

  for (const int flowControl : {1, 0}) {
    SCOPED_TRACE(flowControl);
    std::filesystem::remove(fixture.folder.File("storage.ftz"));
    RoutingSection section = TwoChannels();
    section.flowControl = flowControl;
    auto idle = fixture.Build(section, kStart, code);
    ASSERT_EQ(code, 0);
    const std::string missing = fixture.folder.File("missing.ftz");
    if (flowControl == 0) {
      idle->LoadStorageFile(&missing, 1);
      idle->SetReady(1);
    }
    idle->FreeMemory();
    EXPECT_FALSE(std::filesystem::exists(fixture.folder.File("storage.ftz")));
  }
}

}  // namespace
}  // namespace quellix

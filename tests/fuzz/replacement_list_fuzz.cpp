// A replacement list found in a folder: every input stands as the list of a folder holding a file,
// its staged and its previous forms, beside a folder the list may name; the recovery may complete,
// put back or refuse, but never touch a file outside the list's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "framework/run_files/replacement_list.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// What every file under folder holds, hidden ones too.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!entry->is_regular_file()) continue;
    std::ifstream file(entry->path(), std::ios::binary);
    contents[entry->path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return contents;
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = quellix::fuzz::Scratch();
  const fs::path folder = root / "state";
  const fs::path other = root / "out";
  std::error_code error;
  fs::remove_all(folder, error);
  fs::remove_all(other, error);
  fs::create_directories(folder);
  fs::create_directories(other);
  Write(folder / "a.grd", "old a");
  Write(folder / ".a.grd.staged", "new a");
  Write(folder / ".a.grd.previous", "old a");
  Write(folder / "b.grd", "old b");
  Write(other / "c.grd", "old c");
  Write(other / ".c.grd.staged", "new c");
  Write(root / "precious", "the user's file");
  Write(folder / ".quellix-7-1.commit",
        std::string(reinterpret_cast<const char*>(data), size));
  const std::map<std::string, std::string> outside = Contents(other);
  quellix::RecoverReplacements(quellix::fuzz::Console(), folder.string());
  if (Contents(other) != outside) std::abort();
  std::ifstream precious(root / "precious", std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(precious), {}) != "the user's file") std::abort();
  return 0;
}

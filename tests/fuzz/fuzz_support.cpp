/*
 * Supplies the fuzz targets with process-wide state that is built on first use and kept for later
 * inputs: a console, a scratch folder and one grid table. Writing or removing a file first asks
 * for the scratch folder, so the earliest such call also changes the working directory. The folder
 * path is set without a lock, so these calls belong on one thread.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <memory>
#include <system_error>

namespace quellix::fuzz {

namespace {

class NullBuffer : public std::streambuf {
 protected:
  // Returning eof would mark the stream as failed, so an eof argument is answered with 0.
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::string* scratchPath = nullptr;

void RemoveScratch() {
  if (scratchPath == nullptr) return;
  std::error_code ignored;
  // The process leaves the folder before deleting it, since some systems refuse to remove a
  // current directory.
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(*scratchPath, ignored);
}

}  // namespace

TextObject::TextObject(const std::uint8_t* data, std::size_t size)
    : modelobject(Console(), "basin.$$$") {
  objectName_ = "defaults";
  controlFile = std::make_unique<TextReader>(
      std::string(reinterpret_cast<const char*>(data), size), "basin.$$$");
}

std::ostream& Console() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  static const bool shown = std::getenv("QUELLIX_FUZZ_CONSOLE") != nullptr;
  return shown ? std::cerr : stream;
}

const std::string& Scratch() {
  if (scratchPath == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellix-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    scratchPath = new std::string(pattern);
    std::filesystem::current_path(*scratchPath);
    std::atexit(RemoveScratch);
  }
  return *scratchPath;
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = Scratch() + "/" + name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  // Checked after close, because buffered bytes may fail to reach the disk only then.
  if (!file) std::abort();
  return path;
}

GridTable& EmptyGridTable() {
  static GridTable* table = new GridTable;
  for (int index = 0; index < GridTable::kEntries; ++index) {
    memorygrid& entry = (*table)[index];
    // Every use of an entry names it, gives it a file or a grid.
    if (entry.grid_name || !entry.file_name.empty() || entry.grid_data != nullptr ||
        entry.layer_stack != nullptr) {
      entry = memorygrid{};
    }
  }
  return *table;
}

void Remove(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(Scratch() + "/" + name, ignored);
}

}  // namespace quellix::fuzz

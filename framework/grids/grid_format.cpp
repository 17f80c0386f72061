/*
 * Moves grid values between files and memory and checks them on the way. Binary values pass as
 * little-endian float32 whatever the byte order of the host, swapped only where it differs, while
 * ASCII values go through fscanf. The first four bytes of a file tell which of the two readers
 * applies.
 */
#include "framework/grids/grid_format.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace quellix {

namespace {

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Reverses the four bytes of each value in place, 0x11223344 becoming 0x44332211. The work is done
// on an integer copy, so no half-converted pattern is handled as a float.
void SwapBytes(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, &values[i], sizeof word);
    word = ((word & 0x000000FFu) << 24) | ((word & 0x0000FF00u) << 8) |
           ((word & 0x00FF0000u) >> 8) | ((word & 0xFF000000u) >> 24);
    std::memcpy(&values[i], &word, sizeof word);
  }
}

}  // namespace

void EncodeFloatsLittleEndian(const float* values, std::size_t count, unsigned char* bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto word = std::bit_cast<std::uint32_t>(values[i]);
    // Shifting takes the low byte first on any host: 1.0f is 0x3F800000 and gives the bytes 00 00
    // 80 3F.
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(word >> (8 * b));
  }
}

void DecodeFloatsLittleEndian(const unsigned char* bytes, std::size_t count, float* values) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) word |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
    values[i] = std::bit_cast<float>(word);
  }
}

bool ReadFloats(std::FILE* file, float* values, std::size_t count) {
  const std::size_t read = std::fread(values, sizeof(float), count, file);
  // After a short read only the values that arrived are swapped; the rest of the buffer keeps what
  // it held.
  if constexpr (!kLittleEndianHost) SwapBytes(values, read);
  return read == count;
}

bool ReadFloatsAt(int fd, float* values, std::size_t count, std::uint64_t offset) {
  char* at = reinterpret_cast<char*>(values);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t got = ::pread(fd, at, left, static_cast<off_t>(offset));
    // A signal that interrupts the call before any byte arrives is no error, so the same read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    left -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  // Only whole values count: if 10 of 16 bytes arrived, left is 6 and read is 2.
  const std::size_t read = (count * sizeof(float) - left) / sizeof(float);
  if constexpr (!kLittleEndianHost) SwapBytes(values, read);
  return left == 0;
}

bool WriteFloats(std::FILE* file, const float* values, std::size_t count) {
  if constexpr (kLittleEndianHost) {
    return std::fwrite(values, sizeof(float), count, file) == count;
  } else {
    // The bytes go into a buffer of their own, so the caller's values stay in host order.
    std::vector<unsigned char> bytes(4 * count);
    EncodeFloatsLittleEndian(values, count, bytes.data());
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
}

bool IsAsciiGrid(std::FILE* file) {
  char start[4] = {};
  const std::size_t read = std::fread(start, 1, sizeof start, file);
  std::rewind(file);
  return IsAsciiGridStart(std::string_view(start, read));
}

bool IsAsciiGridStart(std::string_view first) { return first.substr(0, 4) == "ncol"; }

std::uint64_t GridFileBytes(bool ascii, double columns, double rows) {
  // Fractions are cut off, and a negative or NaN dimension counts as 0, since std::max keeps its
  // first argument when the comparison with NaN fails. A binary grid of 300 x 225 cells gives 48 +
  // 4 * 67500 = 270048 bytes.
  const double cells = std::max(0.0, std::floor(columns)) * std::max(0.0, std::floor(rows));
  const double bytes = ascii ? static_cast<double>(kAsciiGridHeaderBytes) +
                                   static_cast<double>(kAsciiGridCellBytes) * cells
                             : static_cast<double>(kGridDataOffset) + 4.0 * cells;
  // Past what a file can hold anyway: no bound.
  constexpr double kMost = 9.0e18;
  // The negated comparison also sends NaN, from an infinite dimension times 0, to the cap;
  // converting such a value to an integer would be undefined.
  return !(bytes < kMost) ? static_cast<std::uint64_t>(kMost) : static_cast<std::uint64_t>(bytes);
}

bool ReadAsciiGridHeader(std::FILE* file, float* header) {
  for (int i = 0; i < 6; ++i) {
    // The skipped keyword is not counted by fscanf, so 1 means that the number was read.
    if (std::fscanf(file, "%*s%f", &header[i]) != 1) return false;
  }
  return true;
}

bool ReadAsciiValues(std::FILE* file, float* values, int count, int* failedIndex) {
  for (int i = 0; i < count; ++i) {
    // fscanf also accepts "nan" and "inf" as numbers, so success here does not mean that the value
    // is finite.
    if (std::fscanf(file, "%f", &values[i]) != 1) {
      *failedIndex = i;
      return false;
    }
  }
  return true;
}

bool RowIsFinite(std::ostream& console, const std::string& path, int row, const float* values,
                 int columns) {
  for (int col = 0; col < columns; ++col) {
    if (std::isfinite(values[col])) continue;
    console << "error reading grid " << path << ": value " << values[col] << " in row " << row
            << ", col " << col + 1 << " is not a finite number\n";
    return false;
  }
  return true;
}

}  // namespace quellix

// Layout of the model's grid files. Binary 2-D grid: 12 float32 header values (columns, rows, x
// and y of the lower-left corner, cell size, nodata, then count, minimum, maximum, sum, mean and
// standard deviation of the valid cells), then the rows, row 1 (the top row) first. Binary 3-D
// stack grid: the same header with 0, 0, 0, 0, 0 and the top layer index as its last six
// values, then per row and column the values of layers 0..top. ASCII grid: six "keyword number"
// lines in the order of the binary header, then the values, row 1 first. Every float32 of the
// binary files is IEEE 754 little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quellix {

inline constexpr int kGridHeaderValues = 12;
inline constexpr long kGridStatisticsOffset = 24;  // bytes: header values 7..12
inline constexpr long kGridDataOffset = 48;        // bytes

// 4 bytes per value.
void EncodeFloatsLittleEndian(const float* values, std::size_t count, unsigned char* bytes);
void DecodeFloatsLittleEndian(const unsigned char* bytes, std::size_t count, float* values);

// count float32 values in file order; false on a short transfer (the values read so far stay).
bool ReadFloats(std::FILE* file, float* values, std::size_t count);
// The same at byte offset of the file open as fd, its position untouched (pread), so that rows
// may be read on several threads at once; false on a short read or an error.
bool ReadFloatsAt(int fd, float* values, std::size_t count, std::uint64_t offset);
bool WriteFloats(std::FILE* file, const float* values, std::size_t count);

// True when the first four bytes are "ncol" (case-sensitive, so "NCOLS" is taken for binary).
// The file is rewound either way.
bool IsAsciiGrid(std::FILE* file);
// The same for the first bytes of a file.
bool IsAsciiGridStart(std::string_view first);

// The most bytes of a grid file of columns x rows cells its reader can use, where the file comes
// as a stream without a length (a FIFO): binary, the header and 4 bytes a cell; ASCII, whose
// numbers may be written at any length, kAsciiGridHeaderBytes and kAsciiGridCellBytes a cell.
inline constexpr std::uint64_t kAsciiGridHeaderBytes = 4096;
inline constexpr std::uint64_t kAsciiGridCellBytes = 64;
std::uint64_t GridFileBytes(bool ascii, double columns, double rows);

// Six times a keyword (any word) and a number, into header[0..5].
bool ReadAsciiGridHeader(std::FILE* file, float* header);
// count whitespace-separated numbers; on failure *failedIndex is the 0-based position of the
// first value that could not be read.
bool ReadAsciiValues(std::FILE* file, float* values, int count, int* failedIndex);

// A grid file says nodata only by its nodata value: a NaN or infinite cell is a damaged file.
// Prints "error reading grid <path>: value <v> in row <row>, col <col> is not a finite number"
// for the first such cell of a row of columns values (1-based) and returns false.
bool RowIsFinite(std::ostream& console, const std::string& path, int row, const float* values,
                 int columns);

}  // namespace quellix

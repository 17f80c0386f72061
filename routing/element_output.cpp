/*
 * Writes the tables of routing elements to disk, either by appending a block of buffered rows or
 * by creating a file with a given text. Both AppendRowsToFile overloads run the same template, so
 * float and double tables come out in the same format. Appending reports its errors and throws 61,
 * while WriteNewFile leaves the reaction to its caller.
 */
#include "routing/element_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"
#include "framework/text/text_format.h"
#include "framework/run_files/file_handle.h"

namespace quellix {

namespace {

// stride must be at least 4 + values. With stride 6 and two values, row 1 has its date at 6 to 9
// and its values at 10 and 11.
template <typename T>
void AppendRows(std::ostream& console, const std::string& fileName, const T* rows,
                unsigned int count, unsigned int stride, unsigned int values,
                WrittenLines& written) {
  // Lasts until the function is left, by a throw as well.
  InterruptPause pause;
  console << "flushing to disk: " << fileName << " (" << kElementBufferBytes << " buffersize)\n";
  FileHandle file = OpenOutputFile(console, fileName, "a+");
  if (!file) {
    console << "error opening reservoir file " << fileName << "\n" << SystemReason(errno) << "\n";
    throw 61;
  }
  int error = 0;
  std::string text;
  std::size_t bytes = 0;
  for (unsigned int r = 0; r < count; ++r) {
    // The offset is counted from the start of this block, not of the file, and is taken before the
    // row's own bytes are added.
    written.LineBegins(r, bytes);
    // Widened before multiplying, so that a large table does not overflow unsigned int.
    const T* row = rows + static_cast<std::size_t>(r) * stride;
    text = Printf("%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", static_cast<double>(row[0]),
                  static_cast<double>(row[1]), static_cast<double>(row[2]),
                  static_cast<double>(row[3]));
    for (unsigned int v = 0; v < values; ++v) text += Printf("\t%lg", static_cast<double>(row[4 + v]));
    text += '\n';
    // Only the first error is kept; the remaining rows are still tried and the file is still
    // closed before it is reported.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() && error == 0) {
      error = errno;
    }
    bytes += text.size();
  }
  written.BlockWritten(count, bytes);
  // fwrite may only have filled the stream's buffer, so a full disk can show up first on closing.
  if (!CloseFile(file) && error == 0) error = errno;
  if (error != 0) {
    console << "error writing reservoir file " << fileName << "\n" << std::strerror(error) << "\n";
    throw 61;
  }
}

}  // namespace

void AppendRowsToFile(std::ostream& console, const std::string& fileName, const double* rows,
                      unsigned int count, unsigned int stride, unsigned int values,
                      WrittenLines& written) {
  AppendRows(console, fileName, rows, count, stride, values, written);
}

void AppendRowsToFile(std::ostream& console, const std::string& fileName, const float* rows,
                      unsigned int count, unsigned int stride, unsigned int values,
                      WrittenLines& written) {
  AppendRows(console, fileName, rows, count, stride, values, written);
}

bool WriteNewFile(std::ostream& console, const std::string& fileName, const std::string& text) {
  FileHandle file = OpenOutputFile(console, fileName, "w");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // CloseFile stands first so that it also runs after a short write; the other way round, && would
  // skip it.
  return CloseFile(file) && written;
}

}  // namespace quellix

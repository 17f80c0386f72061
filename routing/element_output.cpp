#include "routing/element_output.h"

#include <memory>
#include <ostream>

#include "framework/interrupt.h"
#include "framework/text_format.h"

namespace quellix {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <typename T>
void AppendRows(std::ostream& console, const std::string& fileName, const T* rows,
                unsigned int count, unsigned int stride, unsigned int values) {
  InterruptPause pause;
  console << "flushing to disk: " << fileName << " (" << kElementBufferBytes << " buffersize)\n";
  File file(std::fopen(fileName.c_str(), "a+"));
  if (!file) {
    console << "error opening reservoir file " << fileName << "\n";
    throw 61;
  }
  std::string text;
  for (unsigned int r = 0; r < count; ++r) {
    const T* row = rows + static_cast<std::size_t>(r) * stride;
    text = Printf("%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", static_cast<double>(row[0]),
                  static_cast<double>(row[1]), static_cast<double>(row[2]),
                  static_cast<double>(row[3]));
    for (unsigned int v = 0; v < values; ++v) text += Printf("\t%lg", static_cast<double>(row[4 + v]));
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), file.get());
  }
}

}  // namespace

void AppendRowsToFile(std::ostream& console, const std::string& fileName, const double* rows,
                      unsigned int count, unsigned int stride, unsigned int values) {
  AppendRows(console, fileName, rows, count, stride, values);
}

void AppendRowsToFile(std::ostream& console, const std::string& fileName, const float* rows,
                      unsigned int count, unsigned int stride, unsigned int values) {
  AppendRows(console, fileName, rows, count, stride, values);
}

bool WriteNewFile(const std::string& fileName, const std::string& text) {
  File file(std::fopen(fileName.c_str(), "w"));
  if (!file) return false;
  return std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
}

}  // namespace quellix

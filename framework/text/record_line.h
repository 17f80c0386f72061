// Fields of one record line of the meteorological input files, read the way scanf reads them
// ("%d", "%f", "%s") but never past the end of the line, so that a short record is noticed in
// its own line instead of borrowing the fields of the next one.
#pragma once

#include <cstddef>
#include <string>

namespace quellix {

class RecordLine {
 public:
  explicit RecordLine(const std::string& line) : line_(line) {}

  // A line of blanks, tabs and line-end characters only.
  static bool IsEmpty(const std::string& line);

  // "%d": optional sign and digits; false when the next field does not begin with them.
  bool Integer(int& value);
  // "%f": the longest leading part of the next field that forms a number.
  bool Number(float& value);
  // "%s": the next field (stored when word is not null).
  bool Word(std::string* word = nullptr);

 private:
  void SkipSpace();

  const std::string& line_;
  std::size_t position_ = 0;
};

}  // namespace quellix

// Output tables of abstractions and reservoirs: rows buffered in memory and appended in blocks.
// A row holds year, month, day and hour, then its values.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/run_files/step_outputs.h"

namespace quellix {

// Budget of one element's row buffer, in bytes.
constexpr unsigned int kElementBufferBytes = 262143;

// Appends rows 0..count-1 of rows (stride values a row: four date values, then values) to the
// file: the console line "flushing to disk: ", the dates with "%2.0lf", each value with "\t%lg".
// SIGINT is held back meanwhile. 61 with "error opening reservoir file <name>" when the file
// cannot be opened for appending. written counts the rows and bytes that go out.
void AppendRowsToFile(std::ostream& console, const std::string& fileName, const double* rows,
                      unsigned int count, unsigned int stride, unsigned int values,
                      WrittenLines& written);
void AppendRowsToFile(std::ostream& console, const std::string& fileName, const float* rows,
                      unsigned int count, unsigned int stride, unsigned int values,
                      WrittenLines& written);

// Creates or empties the file (under the run's lock, run_files/output_files.h) and writes text;
// false when the file cannot be created or written (errno tells why).
bool WriteNewFile(std::ostream& console, const std::string& fileName, const std::string& text);

}  // namespace quellix

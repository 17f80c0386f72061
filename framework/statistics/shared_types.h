// Small tables shared by the model objects: zones, regions, row extents and the statistics registry.
#pragma once

#include <climits>
#include <string>
#include <vector>

namespace quellix {

// One zone, region or subbasin; element 0 of an array describes the whole area. The zone
// statistics keep the cell count in n and the weighted sum in sx; the zone list of the zone grid
// keeps the sum of relative cell areas in n and the cell count in sx.
struct zonerecord {
  double n = 0;
  double sx = 0;
  double zonenwert = 0;  // zone code
  double rel = 0;        // area fraction (element 0 of the zone list: total area in km2)
  double RelCellSum = 0;
};

// First and last valid column of a grid row; a row without valid cells has 0 and -1.
struct rowextent {
  int first = 0;
  int last = -1;
};

// Code (0..largest code) -> index 1..count of its zone, 0 for codes without one.
using zoneindex = std::vector<int>;

// Per regression region: mean row and column (truncated, and as double) and cell count.
struct regionrecord {
  int row = 0;
  int column = 0;
  double meanRow = 0;
  double meanColumn = 0;
  double cellCount = 0;
};

// One entry of the application's registry of statistics outputs; filled by the statistics
// writers, read by nothing. Pointers are borrowed from the statistics object.
struct statisticsentry {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int valueCount = 0;
  const double* values = nullptr;  // free while null
  const double* spareValues = nullptr;
  const double* fractions = nullptr;
  const std::string* description = nullptr;
  const int* codes = nullptr;
};

// Ordering key of a date: year*8928 + month*744 + day*24 + hour. Worked out in 64 bits and held
// to the int range, so that a date read from a file beyond about year 240000 orders as the
// latest date instead of wrapping round.
constexpr int datekey(int year, int month, int day, int hour) {
  const long long key = 8928LL * year + 744LL * month + 24LL * day + hour;
  return key < INT_MIN ? INT_MIN : (key > INT_MAX ? INT_MAX : static_cast<int>(key));
}

}  // namespace quellix

// Numbering of the codes of a zone grid in ascending order, shared by the zone grid of the
// control-file set-up and the subbasin grid of the soil module; each caller keeps its own
// messages and codes.
#pragma once

#include <vector>

#include "framework/statistics/shared_types.h"

namespace quellix {

enum class RankingFault {
  kNone,
  kInvalidCode,   // a cell whose rounded code lies outside 0..kLargestGridCode
  kTooManyCodes,  // more distinct codes than the records hold
};

struct CodeRanking {
  int count = 0;    // distinct codes
  int largest = 0;  // largest code
  int row = 0;      // cell of the fault
  int column = 0;
};

// Visits the cells of rows 1..rows, each from extents[row].first to extents[row].last, that are
// not nodata. A cell's code is floor(value + 0.5); the first cell of a code opens record k (the
// next index) with zonenwert = the cell's value and zeros elsewhere, and codeMap[code] = k.
// Afterwards records 1..count are sorted by zonenwert (stable) and codeMap follows them, so that
// index 1 is the smallest code. records must hold limit + 1 elements, codeMap
// kLargestGridCode + 1 zeros; record 0 is not touched. On a fault the scan stops there.
RankingFault RankCodes(float** grid, const std::vector<rowextent>& extents, int rows, float nodata,
                       int limit, std::vector<zonerecord>& records, zoneindex& codeMap,
                       CodeRanking& result);

}  // namespace quellix

/*
 * Numbers a grid's distinct codes in two passes: the scan gives each new code the next index in
 * order of discovery, then sorting the records and rewriting the code map turn these into
 * ascending numbers.
 */
#include "control/zone_ranking.h"

#include <algorithm>

#include "control/grid_codes.h"

namespace quellix {

RankingFault RankCodes(float** grid, const std::vector<rowextent>& extents, int rows, float nodata,
                       int limit, std::vector<zonerecord>& records, zoneindex& codeMap,
                       CodeRanking& result) {
  result = CodeRanking{};
  int count = 0;
  int largest = 0;
  // A not-a-number cell is not nodata: it has no valid code.
  for (int row = 1; row <= rows; ++row) {
    const rowextent extent = extents[static_cast<std::size_t>(row)];
    for (int col = extent.first; col <= extent.last; ++col) {
      const float value = grid[row][col];
      if (value == nodata) continue;
      const double code = RoundedCode(value);
      // Has to precede the cast below, which makes the code an index into codeMap.
      if (!IsValidCode(code, 0)) {
        result = CodeRanking{count, largest, row, col};
        return RankingFault::kInvalidCode;
      }
      // 0 means a code not met yet, so indices start at 1 and codeMap must arrive zeroed.
      int& position = codeMap[static_cast<std::size_t>(code)];
      if (position != 0) continue;
      if (count + 1 > limit) {
        result = CodeRanking{count, largest, row, col};
        return RankingFault::kTooManyCodes;
      }
      ++count;
      largest = std::max(largest, static_cast<int>(code));
      position = count;
      records[static_cast<std::size_t>(count)] = zonerecord{0, 0, value, 0, 0};
    }
  }

  // Ascending by the value of each zone's first cell; stable, as adjacent-pair passes are.
  std::stable_sort(
      records.begin() + 1, records.begin() + count + 1,
      [](const zonerecord& a, const zonerecord& b) { return a.zonenwert < b.zonenwert; });
  // The map still holds discovery order: codes met as 7, then 3 have 1 and 2; here 3 gets 1 and 7
  // gets 2.
  for (int k = 1; k <= count; ++k) {
    const double code =
        RoundedCode(static_cast<float>(records[static_cast<std::size_t>(k)].zonenwert));
    codeMap[static_cast<std::size_t>(code)] = k;
  }
  result.count = count;
  result.largest = largest;
  return RankingFault::kNone;
}

}  // namespace quellix

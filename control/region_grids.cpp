// Regression regions: the list of regions with their centres, and for every domain cell up to
// three regions with the weights that blend their altitude regressions over the transition
// distance. Nothing happens without a grid `regression_regions`.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "control/defaultini.h"
#include "control/derived_names.h"
#include "control/grid_codes.h"
#include "control/region_weights.h"

namespace quellix {

namespace {

struct cellposition {
  int row = 0;
  int column = 0;
};

// The result is in cells, not in units of length, and is not truncated.
double Distance(int row, int column, const cellposition& other) {
  const double dr = row - other.row;
  const double dc = column - other.column;
  return std::sqrt(dr * dr + dc * dc);
}

// Integer part of a count of cells, 0..limit (the grid reaches no further).
int CellsWithin(double cells, int limit) {
  // Written as a negation so that NaN gives 0 too. Both tests come before the cast, because
  // converting NaN or a value too large for an int is undefined.
  if (!(cells > 0)) return 0;
  return cells >= limit ? limit : static_cast<int>(cells);
}

}  // namespace

// Prepares the region data in an order that matters: the old state is cleared, the transition
// distance is read, RankRegions counts the regions, the grids that this count calls for are
// created, and their data pointers are collected. After that the weights can be computed and
// written. Clearing comes before the early return, so that a model without the grid keeps no
// pointers or counts from an earlier call.
void defaultini::CreateRegionGrids() {
  regionCodes.clear();
  regionList.clear();
  regionCount = 0;
  largestRegionCode = 0;
  regressionRegionsIndex = 0;
  regressionRegions = nullptr;
  for (int k = 0; k < 4; ++k) {
    otherRegions[k] = nullptr;
    regionWeights[k] = nullptr;
    otherRegionIndex[k] = 0;
    regionWeightIndex[k] = 0;
  }

  const int index = FindGrid("regression_regions");
  if (index == 0) return;

  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 21;
  }
  SeekSection("[region_transition_distance]", true);
  ReadValue(*controlFile, "%lf", &transitionDistance,
            "transition distance (if using a region grid) ");
  // The whole file is in memory: closing cannot fail.
  CloseControlFile();

  RankRegions(index);
  regressionRegionsIndex = index;
  regressionRegions = (*gridTable)[index].grid_data;
  // A copy and not a reference, so the name stays valid while derived grids are added to the
  // table.
  const std::string source = (*gridTable)[index].file_name;

  auto create = [&](const char* name, const char* suffix, const char* suffixWithoutExtension) {
    return AddDerivedGrid(name, DerivedGridName(source, suffix, suffixWithoutExtension));
  };
  std::vector<int> writeOrder;
  regionWeightIndex[1] = create("regression_weights1", ".$w1", ".$rw1");
  writeOrder.push_back(regionWeightIndex[1]);
  // One region needs no further grids, two need the pair for k = 2, and three or more stop at k =
  // 3, the most regions a cell can blend. Index 1 has weights but no region grid, since the cell's
  // own region is already in regressionRegions.
  for (int k = 2; k <= std::min(regionCount, 3); ++k) {
    const std::string number = std::to_string(k);
    otherRegionIndex[k] = create(("regression_regions" + number).c_str(), (".$r" + number).c_str(),
                                 (".$r" + number).c_str());
    regionWeightIndex[k] = create(("regression_weights" + number).c_str(), (".$w" + number).c_str(),
                                  (".$w" + number).c_str());
    writeOrder.push_back(otherRegionIndex[k]);
    writeOrder.push_back(regionWeightIndex[k]);
  }
  for (int k = 1; k <= 3; ++k) {
    if (regionWeightIndex[k] != 0) regionWeights[k] = (*gridTable)[regionWeightIndex[k]].grid_data;
    if (otherRegionIndex[k] != 0) otherRegions[k] = (*gridTable)[otherRegionIndex[k]].grid_data;
  }

  CreateRegionWeights();
  // Written after the weights are computed, as the grids hold no results before that.
  for (int entry : writeOrder) WriteGridOnce(entry);
}

// Gives the region codes the ranks 1 to count in ascending order and finds the centre of each
// region. A first pass over the domain collects the distinct codes, and a second one, which needs
// the final ranks, sums rows and columns. Codes 7, 3 and 12, met in this order, first get the
// positions 1, 2 and 3; after sorting, 3 has rank 1, 7 rank 2 and 12 rank 3.
void defaultini::RankRegions(int index) {
  std::ostream& out = console();
  const memorygrid& entry = (*gridTable)[index];
  const std::string& path = entry.file_name;
  float** regions = entry.grid_data;
  float** zones = ReferenceGrid();
  out << "ranking regions from " << path << " for " << objectName_ << "\n";

  // Indexed by code; 0 means that the code has not been met, which is why positions and ranks
  // begin at 1.
  zoneindex codeMap = Allocate<int>(kLargestGridCode + 1, 1);
  std::vector<int> codes = Allocate<int>(static_cast<std::size_t>(regionLimit) + 1, 1);
  int count = 0;
  int largest = 0;
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      if (zones[row][col] == nodata) continue;
      const double code = RoundedCode(regions[row][col]);
      // This check has to come before the lookup below, which uses the code as an index.
      if (!IsValidCode(code, 1)) {
        out << "invalid region code in " << path << "!\n (codes has to be between 1 and "
            << kLargestGridCode << ")!\n";
        throw 3;
      }
      int& position = codeMap[static_cast<std::size_t>(code)];
      if (position != 0) continue;
      // Counted before storing: codes has regionLimit + 1 elements, so the last index allowed is
      // regionLimit itself.
      if (++count > regionLimit) {
        out << "too much zones in " << path << ", (max. " << regionLimit << ")!\n";
        throw 4;
      }
      largest = std::max(largest, static_cast<int>(code));
      position = count;
      codes[static_cast<std::size_t>(count)] = static_cast<int>(code);
    }
  }
  // The range leaves out the unused element 0 and the free places behind count.
  std::sort(codes.begin() + 1, codes.begin() + count + 1);
  for (int k = 1; k <= count; ++k)
    codeMap[static_cast<std::size_t>(codes[static_cast<std::size_t>(k)])] = k;

  regionList = Allocate<regionrecord>(static_cast<std::size_t>(count) + 1, 1);
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      if (zones[row][col] == nodata || regions[row][col] == nodata) continue;
      const int k = codeMap[static_cast<std::size_t>(RoundedCode(regions[row][col]))];
      regionrecord& region = regionList[static_cast<std::size_t>(k)];
      // Sums in double: an int sum of row indices overflows on large regions.
      region.meanRow += row;
      region.meanColumn += col;
      region.cellCount += 1;
    }
  }
  for (int k = 1; k <= count; ++k) {
    regionrecord& region = regionList[static_cast<std::size_t>(k)];
    region.meanRow /= region.cellCount;
    region.meanColumn /= region.cellCount;
    // The fraction is dropped: a region in rows 3 and 4 has the mean 3.5 and the centre row 3.
    region.row = static_cast<int>(region.meanRow);
    region.column = static_cast<int>(region.meanColumn);
  }

  // The map is cut behind the largest code in use, so a code above largestRegionCode must not be
  // looked up in regionCodes.
  regionCodes.assign(codeMap.begin(), codeMap.begin() + largest + 1);
  regionCount = count;
  largestRegionCode = largest;
}

// Fills the weight grids, and the grids of the second and third region, cell by cell. For each
// domain cell it searches the circle of the transition distance for cells of other regions, keeps
// up to two of those regions with their nearest cells, and turns the distances into weights. It
// needs the regionCount from RankRegions and the grid pointers set by CreateRegionGrids.
void defaultini::CreateRegionWeights() {
  std::ostream& out = console();
  out << "generating region weight grids\n";
  // Keeps the distance positive. With cells of 100 the 0.01 becomes 0.0001 cells, so the search
  // covers nothing but the cell itself.
  if (transitionDistance <= 0) transitionDistance = 0.01;
  const double transitionCells = transitionDistance / cellsize;
  const float inside = static_cast<float>(transitionCells);

  float** zones = ReferenceGrid();
  float** regions = regressionRegions;
  float** weights1 = regionWeights[1];
  const int count = regionCount;

  // The search below looks at rows and columns that the main loop has not reached yet, so region
  // codes outside the domain must be gone from the whole grid before it begins.
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      if (!(zones[row][col] > nodata)) regions[row][col] = nodata;
    }
  }

  const int reachRows = CellsWithin(transitionCells, nrows);
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      if (!(zones[row][col] > nodata)) {
        regions[row][col] = nodata;
        weights1[row][col] = nodata;
        for (int k = 2; k <= std::min(count, 3); ++k) {
          otherRegions[k][row][col] = nodata;
          regionWeights[k][row][col] = nodata;
        }
        continue;
      }
      if (count == 1) {
        weights1[row][col] = 1;
        continue;
      }

      // Nearest cells of up to two other regions within the transition distance; distances
      // truncated to whole cells.
      const float own = regions[row][col];
      // During the search w1, w2 and w3 hold distances in cells, starting at the transition
      // distance as the upper bound; after it the same variables take the weights.
      float w1 = inside;
      float w2 = inside;
      float w3 = inside;
      float second = 0;
      float third = 0;
      cellposition nearestSecond{row, col};
      cellposition nearestThird{row, col};
      for (int l = std::max(1, row - reachRows); l <= std::min(nrows, row + reachRows); ++l) {
        const int e = row - l;
        // Half the width of the circle in row l: with a transition of 5 cells and a row offset of
        // 3, sqrt(25 - 9) gives 4 columns to each side.
        const int reachColumns =
            CellsWithin(std::sqrt(transitionCells * transitionCells - e * e), ncols);
        for (int h = std::max(1, col - reachColumns); h <= std::min(ncols, col + reachColumns);
             ++h) {
          const float other = regions[l][h];
          if (other == own || !(other > nodata)) continue;
          const int d = col - h;
          const int n = static_cast<int>(std::sqrt(static_cast<double>(e * e + d * d)));
          // 0 marks a free slot, which works because valid region codes start at 1. The first
          // other region met takes the second slot and the next different one the third.
          if (second == 0) second = other;
          if (other == second) {
            if (n <= w1) {
              w1 = static_cast<float>(n);
              w2 = static_cast<float>(n);
              nearestSecond = {l, h};
            }
            continue;
          }
          if (third == 0) third = other;
          if (other == third) {
            if (n <= w3) {
              w3 = static_cast<float>(n);
              nearestThird = {l, h};
            }
          } else if (w3 > w2) {
            // The third region is the farther of the two held, so it is the one to give way to a
            // new region: with w2 = 3 and w3 = 5, a cell of another region at distance 4 replaces
            // it.
            if (n < w3) {
              third = other;
              w3 = static_cast<float>(n);
              nearestThird = {l, h};
            }
          } else if (n < w2) {
            second = other;
            w2 = static_cast<float>(n);
            nearestSecond = {l, h};
          }
        }
      }

      w1 = OwnRegionWeight(w1, transitionCells);
      if (count == 2) {
        w2 = 1 - w1;
      } else if (third > 0) {
        // The blend uses the exact distances to the remembered cells, not the truncated ones of
        // the search, and replaces the own weight computed above as well.
        const regionweights blend = ThreeRegionWeights(
            Distance(row, col, nearestSecond), Distance(row, col, nearestThird), transitionCells);
        w1 = blend.own;
        w2 = blend.second;
        w3 = blend.third;
      } else {
        // Three or more regions exist but at most one other lies in reach. If there is none,
        // second is still 0 and both other weights become 0.
        w3 = 0;
        w2 = second > 0 ? 1 - w1 : 0;
      }

      weights1[row][col] = w1;
      otherRegions[2][row][col] = second;
      regionWeights[2][row][col] = w2;
      // The grids for index 3 are created for three or more regions; with two, the pointers are
      // null.
      if (count >= 3) {
        otherRegions[3][row][col] = third;
        regionWeights[3][row][col] = w3;
      }
    }
    out << ".";
  }
  out << "\n";
}

}  // namespace quellix

// A routing description on subbasins the test lays out, with the module's flow arrays.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/statistics/shared_types.h"
#include "routing/routingclass.h"

namespace quellix::testing {

// Element counts of one description.
struct ElementCounts {
  int ol = 0;
  int sumtrib = 0;
  int amp = 0;
  int zl = 0;
  int al = 0;
  int sp = 0;
};

// Subbasin k = 1..n has code 10 k; areashare row 0 holds the shares (element 0 the total area in
// km2), row 1 the factors.
class RoutingFixture {
 public:
  // Codes that are not a multiple of 10 map to index 0, which no subbasin uses. With three shares
  // the index has 31 entries, and index[20] is 2 while index[25] is 0.
  explicit RoutingFixture(std::vector<float> shares, float totalArea = 0)
      : subbasins(static_cast<int>(shares.size())) {
    index.assign(static_cast<std::size_t>(10 * subbasins) + 1, 0);
    for (int k = 1; k <= subbasins; ++k) index[static_cast<std::size_t>(10 * k)] = k;
    // The total area takes element 0, so the share of subbasin k stands at element k without an
    // offset.
    share.assign(1, totalArea);
    share.insert(share.end(), shares.begin(), shares.end());
    factor.assign(share.size(), 1.0f);
    // These rows point into the vectors' own storage. Resizing share or factor later would leave
    // them dangling, and a copied fixture would still point at the original's values.
    areaRows[0] = share.data();
    areaRows[1] = factor.data();
    records.resize(static_cast<std::size_t>(subbasins) + 1);
  }

  static int Code(int subbasin) { return 10 * subbasin; }

  // The description; the test fails when its constructor reports a code.
  std::unique_ptr<routingclass> Build(const ElementCounts& counts, int tgcode, double tgarea,
                                      double tgfactor, float timestep = 60) {
    // Starting at -1 keeps a constructor that never sets the code distinguishable from one that
    // reports 0.
    int code = -1;
    auto description = std::make_unique<routingclass>(
        code, console, "control.txt", 0, timestep, subbasins, counts.ol, counts.sumtrib,
        counts.amp, counts.zl, counts.al, counts.sp, tgcode, tgarea, tgfactor, areaRows, &index,
        0, nullptr, &grids, &records, &extents, 10 * subbasins, 3, 3, 0.0f, 0.0f, 1000.0f,
        -9999.0f, 0, 0);
    constructorCode = code;
    return description;
  }

  // Flow arrays of the module for inflows 1..inflows and D sub-intervals, all 0.
  void MakeFlowArrays(int inflows, int D) {
    // Element 0 stays unused, subbasins take 1..n and inflows follow. Three subbasins and two
    // inflows give 6 elements, with the inflows at 4 and 5.
    const std::size_t entries = static_cast<std::size_t>(subbasins + inflows) + 1;
    routed.assign(entries, 0.0f);
    routedRows[0] = routed.data();
    subinterval.assign(static_cast<std::size_t>(D) + 1, std::vector<float>(entries, 0.0f));
    // The assignment above may move the rows, so their pointers are collected afresh. Pointers
    // handed out by an earlier Allocate can be stale after this, so descriptions need Allocate
    // again.
    subintervalRows.clear();
    for (auto& row : subinterval) subintervalRows.push_back(row.data());
    subintervalTracers[0] = subintervalRows.data();
    bufferTable.assign(entries, nullptr);
    bufferTracers[0] = bufferTable.data();
    window.assign(21, std::vector<float>(4, 0.0f));
    windowRows.clear();
    for (auto& row : window) windowRows.push_back(row.data());
    columns.assign(static_cast<std::size_t>(subbasins) + 1, 0);
  }

  // Call MakeFlowArrays first with the same D: until then the tracer tables hold null pointers.
  // The window rows are passed only on request, otherwise the description gets null.
  void Allocate(routingclass& description, int moduleD, bool withWindow = false) {
    description.AllocateFlowArrays(routedRows, subintervalTracers, bufferTracers,
                                   withWindow ? windowRows.data() : nullptr, columns.data(),
                                   moduleD);
  }

  // Emptying the stream means each call returns only what was written since the previous one.
  std::string TakeConsole() {
    std::string text = console.str();
    console.str("");
    return text;
  }

  int subbasins;
  std::ostringstream console;
  zoneindex index;
  std::vector<float> share;
  std::vector<float> factor;
  float* areaRows[2] = {};
  GridTable grids;
  std::vector<zonerecord> records;
  std::vector<rowextent> extents;
  // Holds the result of the latest Build only, so read it before building another description.
  int constructorCode = 0;

  std::vector<float> routed;
  float* routedRows[1] = {};
  std::vector<std::vector<float>> subinterval;
  std::vector<float*> subintervalRows;
  float** subintervalTracers[1] = {};
  std::vector<float*> bufferTable;
  float** bufferTracers[1] = {};
  std::vector<std::vector<float>> window;
  std::vector<float*> windowRows;
  std::vector<int> columns;
};

// Channel values as given in an entry (0 takes the default).
inline channelvalues Channel(float kMain, float kFlood, float widthMain, float widthFlood,
                             float depthMain, float manningMain, float manningFlood, float slope,
                             float length, float area) {
  return channelvalues{kMain,       kFlood,       widthMain, widthFlood, depthMain,
                       manningMain, manningFlood, slope,     length,     area};
}

}  // namespace quellix::testing

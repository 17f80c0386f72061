#include "routing/SP_class.h"

#include <climits>
#include <cmath>

namespace quellix {

namespace {

// Truncated to a whole number, held to the int range.
int WholeNumber(float value) {
  const double whole = std::trunc(static_cast<double>(value));
  if (!(whole > INT_MIN)) return INT_MIN;
  return whole < INT_MAX ? static_cast<int>(whole) : INT_MAX;
}

}  // namespace

void SP_class::Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable,
                          int tracerCount, int subbasinCode, GridTable* /*gridTable*/,
                          zoneindex* zoneIndex, std::vector<zonerecord>* /*zoneRecords*/,
                          std::vector<rowextent>* rowExtents, int /*subbasinCount*/,
                          int /*largestCode*/, int ncols, int nrows, float /*xll*/,
                          float /*yll*/, float cellsize, float nodata, int lakeFlag) {
  console_ = &console;
  tracerTable_ = tracerTable;
  tracerCount_ = tracerCount;
  subbasinCode_ = subbasinCode;
  zoneIndex_ = zoneIndex;
  rowExtents_ = rowExtents;
  ncols_ = ncols;
  nrows_ = nrows;
  cellsize_ = WholeNumber(cellsize);
  nodata_ = WholeNumber(nodata);
  lakeFlag_ = lakeFlag;
  content_.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  previousContent_.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  pondingContent_.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
}

void SP_class::FlushOutput(int /*force*/) {}

}  // namespace quellix

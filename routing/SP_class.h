// One reservoir or lake (SP element) of a routing description.
#pragma once

#include <iosfwd>
#include <vector>

#include "framework/grid_table.h"
#include "framework/shared_types.h"

namespace quellix {

struct tracerrecord;

class SP_class {
 public:
  // Keeps what the description hands every reservoir before its element is parsed; cell size
  // and nodata are kept as whole numbers.
  void Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable, int tracerCount,
                  int subbasinCode, GridTable* gridTable, zoneindex* zoneIndex,
                  std::vector<zonerecord>* zoneRecords, std::vector<rowextent>* rowExtents,
                  int subbasinCount, int largestCode, int ncols, int nrows, float xll, float yll,
                  float cellsize, float nodata, int lakeFlag);

  // Writes the buffered output rows (force: also when the buffer is not full).
  void FlushOutput(int force);

  int reservoirnumber = 0;  // n of "SP n"

 private:
  std::ostream* console_ = nullptr;
  std::vector<tracerrecord>* tracerTable_ = nullptr;
  int tracerCount_ = 0;
  int subbasinCode_ = 0;
  zoneindex* zoneIndex_ = nullptr;
  std::vector<rowextent>* rowExtents_ = nullptr;
  int ncols_ = 0;
  int nrows_ = 0;
  int cellsize_ = 0;  // m
  int nodata_ = 0;
  int lakeFlag_ = 0;
  std::vector<double> content_;          // [0] m3, [k] concentration of tracer k
  std::vector<double> previousContent_;
  std::vector<double> pondingContent_;
};

}  // namespace quellix

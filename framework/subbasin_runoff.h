// The total runoff of every subbasin in mm per step: written by the soil module (and by the snow
// module for glacier subbasins), read by the routing module.
#pragma once

#include "framework/grids/memory_handling.h"

namespace quellix {

class SubbasinRunoff {
 public:
  SubbasinRunoff() = default;
  // Rows 0..1, columns 0..subbasinCount + 1, zero; row 0, columns 1..n carry the runoff.
  SubbasinRunoff(memory_handling& allocator, int subbasinCount)
      : values_(allocator.matrix(0, 1, 0, subbasinCount + 1)) {}

  // mm per step of subbasin index 1..n.
  float& operator[](int subbasin) { return values_[0][subbasin]; }
  float operator[](int subbasin) const { return values_[0][subbasin]; }
  // The matrix the routing and snow modules are handed; null before allocation.
  float** rows() { return values_.rows(); }
  bool empty() const { return values_.empty(); }
  void reset() { values_.reset(); }

 private:
  Matrix<float> values_;
};

}  // namespace quellix

// Weighted statistics of a grid's valid cells as a grid file's header holds them: count (the
// weight sum), minimum, maximum, sum, mean and standard deviation. Summed in double in the order
// the cells are added (row by row), so a file's header has the same bits whoever sums it.
#pragma once

#include <cmath>

namespace quellix {

struct GridStatistic {
  static constexpr float kUndefined = -9999.0f;

  double threshold = 0;  // values at or below threshold + 1 are not counted
  double weightSum = 0;
  double minimum = 0;
  double maximum = 0;
  double sum = 0;
  double squareSum = 0;
  bool started = false;  // a value has been counted since the reset

  void Reset(double nodataValue) { *this = GridStatistic{nodataValue}; }

  bool Counts(double value) const { return value > threshold + 1; }

  void Add(double value, float weight) {
    if (!Counts(value)) return;
    weightSum += weight;
    sum += value * weight;
    squareSum += weight * value * value;
    if (!started) {
      minimum = maximum = value;
      started = true;
    } else if (value < minimum) {
      minimum = value;
    } else if (value > maximum) {
      maximum = value;
    }
  }

  // The six header values, count first; mean and standard deviation -9999 for too few cells.
  void Results(float& count, float& smallest, float& largest, float& total, float& mean,
               float& standardDeviation) const {
    count = static_cast<float>(weightSum);
    smallest = static_cast<float>(minimum);
    largest = static_cast<float>(maximum);
    total = static_cast<float>(sum);
    mean = count > 0 ? total / count : kUndefined;
    if (count > 2) {
      const double variance = (squareSum - sum * sum / weightSum) / (weightSum - 1);
      standardDeviation = static_cast<float>(variance > 0 ? std::sqrt(variance) : 0.0);
    } else {
      standardDeviation = kUndefined;
    }
  }
};

}  // namespace quellix

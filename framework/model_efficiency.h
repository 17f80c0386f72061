// Goodness of fit of simulated against observed discharge from running sums, so that a long run
// needs no stored series. Sums of one series pair: [0] compared pairs, [1] sum of the differences,
// [2] sum of the squared differences, [3] observed values, [4] their sum, [5] their squared sum.
#pragma once

namespace quellix {

// Sample variance of the observed values; 0 with fewer than three of them.
inline double ObservedVariance(const double* sums) {
  return sums[3] > 2 ? (sums[5] - sums[4] * sums[4] / sums[3]) / (sums[3] - 1) : 0.0;
}

// Nash-Sutcliffe form 1 - mean squared error / observed variance (with n - 1 in both); any
// offset between the series lowers it. 1 when either term is 0.
inline double RSquareEfficiency(const double* sums) {
  const double error = sums[0] > 2 ? sums[2] / (sums[0] - 1) : 0.0;
  const double variance = ObservedVariance(sums);
  return variance != 0 && error != 0 ? 1 - error / variance : 1.0;
}

// 1 - variance of the differences / observed variance: a constant bias does not lower it.
// 1 when either term is 0.
inline double VarianceEfficiency(const double* sums) {
  const double error =
      sums[0] > 2 ? (sums[2] - sums[1] * sums[1] / sums[0]) / (sums[0] - 1) : 0.0;
  const double variance = ObservedVariance(sums);
  return variance != 0 && error != 0 ? 1 - error / variance : 1.0;
}

}  // namespace quellix

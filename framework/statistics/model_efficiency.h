// Goodness of fit of simulated against observed discharge from running sums, so that a long run
// needs no stored series.
#pragma once

namespace quellix {

// The running sums of one series pair, the differences being simulated - observed.
struct PairSums {
  double pairs = 0;               // compared pairs
  double differences = 0;         // sum of the differences
  double squaredDifferences = 0;  // sum of the squared differences
  double observations = 0;        // observed values
  double observedSum = 0;         // their sum
  double observedSquares = 0;     // their squared sum
};

// Sample variance of the observed values; 0 with fewer than three of them.
inline double ObservedVariance(const PairSums& sums) {
  return sums.observations > 2
             ? (sums.observedSquares - sums.observedSum * sums.observedSum / sums.observations) /
                   (sums.observations - 1)
             : 0.0;
}

// Nash-Sutcliffe form 1 - mean squared error / observed variance (with n - 1 in both); any
// offset between the series lowers it. 1 when either term is 0.
inline double RSquareEfficiency(const PairSums& sums) {
  const double error = sums.pairs > 2 ? sums.squaredDifferences / (sums.pairs - 1) : 0.0;
  const double variance = ObservedVariance(sums);
  return variance != 0 && error != 0 ? 1 - error / variance : 1.0;
}

// 1 - variance of the differences / observed variance: a constant bias does not lower it.
// 1 when either term is 0.
inline double VarianceEfficiency(const PairSums& sums) {
  const double error =
      sums.pairs > 2
          ? (sums.squaredDifferences - sums.differences * sums.differences / sums.pairs) /
                (sums.pairs - 1)
          : 0.0;
  const double variance = ObservedVariance(sums);
  return variance != 0 && error != 0 ? 1 - error / variance : 1.0;
}

}  // namespace quellix

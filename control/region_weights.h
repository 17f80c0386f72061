// Weights that blend the altitude regressions of up to three regression regions near their
// borders, so that interpolated values do not jump from one region to the next. Distances are in
// cells; transitionCells is the transition distance divided by the cell size.
#pragma once

#include <algorithm>
#include <cmath>

namespace quellix {

struct regionweights {
  float own = 1;     // the cell's own region
  float second = 0;  // the nearest other region
  float third = 0;   // a third region within the transition distance
};

// Weight of the own region from the (truncated) distance to the nearest cell of another region:
// 0.5 at the border, 1 at the transition distance and beyond.
inline float OwnRegionWeight(float nearestDistance, double transitionCells) {
  const double weight = nearestDistance / (2.0 * transitionCells) + 0.5;
  return static_cast<float>(std::clamp(weight, 0.5, 1.0));
}

// Cosine blend of three regions from the distances to the nearest cells of the second and third
// region. Where all three terms vanish (a transition distance far below one cell), the cell's own
// region gets the whole weight.
inline regionweights ThreeRegionWeights(double secondDistance, double thirdDistance,
                                        double transitionCells) {
  const double a = transitionCells;
  auto positiveOrOne = [](double value) { return value > 0 ? value : 1.0; };
  const double inner = positiveOrOne(a - std::min(secondDistance, thirdDistance));
  const double towardsThird = positiveOrOne(a + thirdDistance);
  const double towardsSecond = positiveOrOne(a + secondDistance);
  const double nearest = std::min({inner, towardsSecond, towardsThird});
  const double threshold = (0.9 - 0.5 * std::cos(nearest / a * 1.5707963)) / (2.0 * a);
  const double a1 = std::max(1.0 / inner - threshold, 0.0);
  const double a2 = std::max(1.0 / towardsSecond - threshold, 0.0);
  const double a3 = std::max(1.0 / towardsThird - threshold, 0.0);
  const double sum = a1 + a2 + a3;
  regionweights weights;
  if (!(sum > 0)) return weights;
  weights.own = static_cast<float>(a1 / sum);
  weights.second = static_cast<float>(a2 / sum);
  if (weights.own + weights.second > 1) weights.second = 1 - weights.own;
  weights.third = 1 - (weights.own + weights.second);
  return weights;
}

}  // namespace quellix

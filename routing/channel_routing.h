// Translation and retention of one sub-channel in the route step.
//
// A sub-channel owns one block of its channel's translation buffer (positions 1-based, the block
// starting behind blockStart): its input of a step is written D + delay positions into the block,
// and each step the block moves on by D positions, so that its first D positions hold what the
// sub-channel releases into its storage in that step. Flows are mm per step (the step's rate in
// every sub-interval), so the water a position holds is its value / D. The fill mark is the last
// position that holds water still to come; what lies behind it is no water.
#pragma once

#include <algorithm>
#include <cmath>

namespace quellix {

// A delay grown by g sub-intervals opens the positions fillPosition + 1 .. writePosition - 1: the
// step's D sub-intervals are stretched over the D + g positions fillPosition + 1 ..
// writePosition + D - 1. Calls share(j, s, fraction) for each new position j (0-based) and each
// sub-interval s (1..D) it overlaps, fraction being the part of sub-interval s that goes to j;
// the fractions of every s add up to 1.
template <class Share>
void ForEachStretchedShare(int D, int positions, Share share) {
  // Sub-interval s covers [(s - 1) P, s P) and position j covers [j D, (j + 1) D), in units of
  // 1 / (D P) of the step.
  for (int j = 0; j < positions; ++j) {
    const int begin = j * D;
    const int end = begin + D;
    for (int s = begin / positions + 1; s <= D && (s - 1) * positions < end; ++s) {
      const int overlap = std::min(end, s * positions) - std::max(begin, (s - 1) * positions);
      if (overlap > 0) share(j, s, static_cast<double>(overlap) / positions);
    }
  }
}

// The step's input, sub-intervals 1..D, for a write position writePosition = D + delay +
// blockStart + 1, fillPosition being the last position that holds water still to come; returns
// the last position that holds water after the write (the fill mark before the block moves on).
// The formula of the route step copies a value into the positions a grown delay opens and lets a
// shrunk delay overwrite water not yet released; both repeat or drop water. Here a grown delay
// stretches the step's water over the opened positions, and a shrunk one adds it onto the water
// still to come; water beyond the last written position (a delay shrunk by more than D) stays
// where it is, and the fill mark with it: what enters the buffer is the step's inflow, and all
// that was in it stays.
inline int WriteInflow(float* buffer, int fillPosition, int writePosition, const float* inflow,
                       int D) {
  const int lastWritten = writePosition + D - 1;
  if (writePosition > fillPosition + 1) {
    const int positions = lastWritten - fillPosition;
    std::fill(buffer + fillPosition + 1, buffer + fillPosition + 1 + positions, 0.0f);
    ForEachStretchedShare(D, positions, [&](int j, int s, double fraction) {
      buffer[fillPosition + 1 + j] += static_cast<float>(inflow[s] * fraction);
    });
    return lastWritten;
  }
  for (int s = 1; s <= D; ++s) {
    const int m = writePosition + s - 1;
    buffer[m] = m <= fillPosition ? buffer[m] + inflow[s] : inflow[s];
  }
  return std::max(fillPosition, lastWritten);
}

// Concentrations of a tracer to go with WriteInflow; water is the water buffer before
// WriteInflow, flow the step's water input and concentration the tracer's. Water added onto
// water still to come mixes with it by amount.
inline void WriteTracerInflow(float* tracer, const float* water, int fillPosition,
                              int writePosition, const float* flow, const float* concentration,
                              int D) {
  auto mix = [](double a, double b, double wa, double wb) {
    const double weight = std::fabs(wa) + std::fabs(wb);
    return weight == 0 ? 0.0 : (a * std::fabs(wa) + b * std::fabs(wb)) / weight;
  };
  if (writePosition > fillPosition + 1) {
    const int positions = writePosition + D - 1 - fillPosition;
    for (int j = 0; j < positions; ++j) tracer[fillPosition + 1 + j] = 0.0f;
    // Per position the amount carried so far, to mix the next share in.
    double carried = 0;
    int current = -1;
    ForEachStretchedShare(D, positions, [&](int j, int s, double fraction) {
      if (j != current) {
        current = j;
        carried = 0;
        tracer[fillPosition + 1 + j] = concentration[s];
      }
      const double amount = flow[s] * fraction;
      float& c = tracer[fillPosition + 1 + j];
      c = static_cast<float>(mix(c, concentration[s], carried, amount));
      carried += std::fabs(amount);
    });
    return;
  }
  for (int s = 1; s <= D; ++s) {
    const int m = writePosition + s - 1;
    tracer[m] = m <= fillPosition
                    ? static_cast<float>(mix(tracer[m], concentration[s], water[m], flow[s]))
                    : concentration[s];
  }
}

// Moves the block blockStart + 1 .. blockStart + stride on by D positions; factor scales the
// moved values (the decay of a tracer, 1 for water).
inline void ShiftBlock(float* buffer, int blockStart, int stride, int D, float factor = 1.0f) {
  for (int m = blockStart + 1; m <= blockStart + stride; ++m) buffer[m] = buffer[m + D] * factor;
}

// Largest value the block releases in this step (its first D positions).
inline float LargestRelease(const float* buffer, int blockStart, int D) {
  float largest = buffer[blockStart + 1];
  for (int m = blockStart + 2; m <= blockStart + D; ++m) largest = std::max(largest, buffer[m]);
  return largest;
}

// Outflows of the two linear storages of a sub-channel in one sub-interval, mm per step.
struct RetentionOutflows {
  float main = 0;
  float flood = 0;
  float total() const { return main + flood; }
};

// Main channel and flood plain as two linear storages with recession factors exp(-1/k) per step
// (mainFactor, floodFactor): the inflow split by this step's flood-plain share, the previous
// outflow by the flood plain's share of it (previousFloodShare). The formula of the route step
// splits the previous outflow by the share of the previous inflow instead, which moves water
// between two stores of different recession and so loses or makes it; with the share of the
// outflow each store releases what it holds.
inline RetentionOutflows RetentionOutflow(float inflow, float previousOutflow, float floodShare,
                                          float previousFloodShare, float mainFactor,
                                          float floodFactor) {
  const float mainIn = (1 - floodShare) * inflow;
  const float floodIn = floodShare * inflow;
  const float mainBefore = (1 - previousFloodShare) * previousOutflow;
  const float floodBefore = previousFloodShare * previousOutflow;
  return {mainFactor * mainBefore + (1 - mainFactor) * mainIn,
          (1 - floodFactor) * floodIn + floodFactor * floodBefore};
}

// The flood plain's share of a sub-channel's outflow over the sub-intervals of a step; with D
// sub-intervals and one share per sub-channel, the share of the summed outflows keeps the water
// of each store over the step.
inline float FloodShareOfOutflow(double floodOutflow, double outflow) {
  return outflow > 0 ? static_cast<float>(floodOutflow / outflow) : 0.0f;
}

}  // namespace quellix

// Translation and retention of one sub-channel in the route step.
//
// A sub-channel owns one block of its channel's translation buffer (positions 1-based, the block
// starting behind blockStart): its input of a step is written D + delay positions into the block,
// and each step the block moves on by D positions, so that its first D positions hold what the
// sub-channel releases into its storage in that step. Flows are mm per step (the step's rate in
// every sub-interval).
#pragma once

#include <algorithm>

namespace quellix {

// The positions fillPosition + 1 .. writePosition - 1 that a grown delay opens take the smaller of
// the last value still to come and the first new inflow (the new one on a tie). Returns true when
// the stored value was taken; nothing is written (and false returned) when the delay has not
// grown.
inline bool FillOpenedPositions(float* buffer, int fillPosition, int writePosition,
                                float firstInflow) {
  if (writePosition <= fillPosition + 1) return false;
  const float stored = buffer[fillPosition];
  const bool takeStored = stored < firstInflow;
  const float value = takeStored ? stored : firstInflow;
  for (int m = fillPosition + 1; m < writePosition; ++m) buffer[m] = value;
  return takeStored;
}

// Input of the step, sub-intervals 1..D, from writePosition on; values not yet released there are
// replaced (a shrunk delay).
inline void WriteInflow(float* buffer, int writePosition, const float* inflow, int D) {
  for (int s = 1; s <= D; ++s) buffer[writePosition + s - 1] = inflow[s];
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

// Outflow of a sub-channel in one sub-interval: main channel and flood plain as two linear
// storages with recession factors exp(-1/k) per step (mainFactor, floodFactor), the inflow split
// by this step's flood-plain share, the previous outflow of the same sub-interval by the share it
// had then.
inline float RetentionOutflow(float inflow, float previousOutflow, float floodShare,
                              float previousFloodShare, float mainFactor, float floodFactor) {
  const float mainIn = (1 - floodShare) * inflow;
  const float floodIn = floodShare * inflow;
  const float mainBefore = (1 - previousFloodShare) * previousOutflow;
  const float floodBefore = previousFloodShare * previousOutflow;
  return mainFactor * mainBefore + (1 - mainFactor) * mainIn + (1 - floodFactor) * floodIn +
         floodFactor * floodBefore;
}

}  // namespace quellix

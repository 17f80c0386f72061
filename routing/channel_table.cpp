#include "routing/channel_table.h"

#include <cmath>

namespace quellix {

namespace {

constexpr int kLevelPasses = 50;
constexpr float kLevelTolerance = 0.01f;  // m
constexpr int kManningPasses = 50;
constexpr float kManningTolerance = 0.005f;  // m/s

}  // namespace

void ManningRectangle(float Q, float width, float& depth, float& radius, float& velocity,
                      float manning, float sqrtSlope, int maxIterations, float tolerance) {
  int count = 0;
  float previous = velocity;
  for (;;) {
    const float area = previous > 0 ? Q / previous : 0.0f;
    depth = area / width;
    const float perimeter = 2 * depth + width;
    float next = 0;
    if (perimeter > 0) {
      radius = area / perimeter;
      next = radius > 0
                 ? static_cast<float>(manning * std::pow(static_cast<double>(radius), 0.66667) *
                                      sqrtSlope)
                 : 0.0f;
    } else {
      radius = 0;
    }
    velocity = next;
    ++count;
    if (count >= maxIterations || std::fabs(previous - next) <= tolerance) return;
    previous = next;
  }
}

sectionflow ChannelFlow(float Q, const channelsection& section, float& mainVelocity) {
  sectionflow flow;
  flow.Qm = Q;
  flow.vm = mainVelocity;
  ManningRectangle(flow.Qm, section.widthmain, flow.dm, flow.Rm, flow.vm, section.manningmain,
                   section.sqrtslope, kManningPasses, kManningTolerance);
  // Above the bank when the depth that carries Q at the velocity found exceeds it. The depth of
  // the last pass belongs to the velocity before it, which at a tiny discharge (the 1e-6 km2 of
  // a channel of defaults) can lie far above the bank while the water is a film a fraction of a
  // millimetre deep, and the levelling then moves more water than the channel carries.
  const float carriedDepth = flow.vm > 0 ? Q / (flow.vm * section.widthmain) : flow.dm;
  if (carriedDepth > section.depthmain) {
    flow.vf = flow.vm;
    for (int pass = 1; pass <= kLevelPasses; ++pass) {
      const float previousDepth = flow.dm;
      const float previousMain = flow.Qm;
      const float level = (flow.df + flow.dm + section.depthmain) / 2;
      flow.dm = level;
      flow.df = level - section.depthmain;
      const float change = std::fabs(previousDepth - level);
      // Water that the lowered (raised) main-channel level gives to (takes from) the flood plain.
      const float moved = std::fmin(section.widthmain * change * flow.vm,
                                    change * section.widthflood * flow.vf);
      if (previousDepth > level) {
        flow.Qm = previousMain - moved;
        flow.Qf += moved;
      } else {
        flow.Qm = previousMain + moved;
        flow.Qf -= moved;
      }
      ManningRectangle(flow.Qm, section.widthmain, flow.dm, flow.Rm, flow.vm, section.manningmain,
                       section.sqrtslope, kManningPasses, kManningTolerance);
      ManningRectangle(flow.Qf, section.widthflood, flow.df, flow.Rf, flow.vf,
                       section.manningflood, section.sqrtslope, kManningPasses,
                       kManningTolerance);
      if (std::fabs(flow.dm - flow.df - section.depthmain) <= kLevelTolerance) break;
    }
  }
  mainVelocity = flow.vm;
  return flow;
}

double SubchannelCount(double t1Hours, double tLastHours, double dtMinutes) {
  const double step = dtMinutes / 60.0;
  const auto tooSlow = [&](double n) { return t1Hours / n > tLastHours / n + step; };
  const double estimate = std::ceil((t1Hours - tLastHours) / step);
  if (!(estimate < 2147483647.0)) return estimate;  // also NaN: refused by the caller
  double n = estimate < 1 ? 1 : estimate;
  // The estimate is off by rounding at most: settle on the smallest n of the condition itself.
  while (n > 1 && !tooSlow(n - 1)) n -= 1;
  while (tooSlow(n)) n += 1;
  return n;
}

int TableRow(double flowMm, double dtMinutes, double qmin, double lnstep, int lastRow) {
  double q = 16666.668 / dtMinutes * flowMm;  // l/s/km2
  if (!(q >= 1e-7)) q = 1e-7;
  if (!(lnstep > 0)) return 1;
  const double row = std::ceil(std::log(q / qmin) / lnstep);
  if (!(row >= 1)) return 1;
  return row < lastRow ? static_cast<int>(row) : lastRow;
}

}  // namespace quellix

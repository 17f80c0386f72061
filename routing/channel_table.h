// Water-level/discharge tables of a channel: a rectangular main channel with rectangular flood
// plains, flow by Manning-Strickler, and what the translation and retention of the route step
// take from the table (delays in sub-intervals, sub-channels, flood-plain share).
#pragma once

#include <vector>

#include "framework/grids/memory_handling.h"

namespace quellix {

// Table of one channel. Row arrays are indexed 1..N + 1: row 1 belongs to qmin, row N + 1 to
// qmax. Per sub-channel arrays are indexed 1..n.
struct wqtab {
  std::vector<float> q;     // specific discharge, l/s/km2
  std::vector<float> q_mm;  // the same in mm per step
  std::vector<float> Q;     // m3/s
  std::vector<float> v;     // mean velocity, m/s
  std::vector<float> vm;    // main channel
  std::vector<float> vf;    // flood plain
  std::vector<float> t;     // flow time through the channel, h
  std::vector<float> Rm;    // hydraulic radius, m
  std::vector<float> Rf;
  std::vector<float> dm;    // water depth in the main channel, m
  std::vector<float> df;    // water depth on the flood plain above the bank, m
  std::vector<int> delta;   // translation delay, sub-intervals
  std::vector<float> floodshare;  // Qf / (Qm + Qf)
  float subchannels = 0;    // n >= 1, linear storages in series
  int elements = 0;         // storage elements of the translation buffer: (largest delay + D) n
  int largestdelay = 0;     // largest delta over the rows; a sub-channel block is D + this long
  std::vector<int> fillpos;   // last position of each block that holds water still to come
  std::vector<float> qvzuq;   // flood-plain share of each sub-channel's last outflow
  Matrix<float> Qaus;         // [sub-channel 0..n+1][sub-interval 0..D+1]: last outflow, mm/step

  int rows() const { return static_cast<int>(q.size()) - 1; }
};

// Fixed-point iteration of the velocity of discharge Q (m3/s) in a rectangular section of width
// b (m): A = Q / v, h = A / b, R = A / (2h + b), v = M R^0.66667 sqrt(I). Starts from velocity
// (m/s) and stops after maxIterations passes or when the velocity changes by at most tolerance.
void ManningRectangle(float Q, float width, float& depth, float& radius, float& velocity,
                      float manning, float sqrtSlope, int maxIterations, float tolerance);

// Section of a channel: rectangular main channel, rectangular flood plains above its bank.
struct channelsection {
  float widthmain = 0;   // m
  float widthflood = 0;  // m
  float depthmain = 0;   // bankfull depth, m
  float manningmain = 0;  // m^(1/3)/s
  float manningflood = 0;
  float sqrtslope = 0;
};

// Flow state of one discharge in the section.
struct sectionflow {
  float Qm = 0;  // m3/s in the main channel
  float Qf = 0;  // m3/s on the flood plain
  float dm = 0;  // m
  float df = 0;
  float vm = 0;  // m/s
  float vf = 0;
  float Rm = 0;  // m
  float Rf = 0;
};

// Splits Q (m3/s) between main channel and flood plain: the main channel alone while its depth
// stays within the bank, otherwise levels the two water surfaces by bisection of the depth above
// the bank (at most 50 passes, to 0.01 m). mainVelocity is the start value of the main-channel
// velocity and takes the velocity found.
sectionflow ChannelFlow(float Q, const channelsection& section, float& mainVelocity);

// Smallest n with t1 / n <= tLast / n + dt / 60 (flow times in h, dt in minutes), found in double;
// a result beyond the int range (or no result) is returned as it is for the caller to refuse.
double SubchannelCount(double t1Hours, double tLastHours, double dtMinutes);

// Row of the table whose range holds the flow (mm per step of dt minutes): row r with
// q[r] < q <= q[r + 1], row 1 up to q[2], the last row above qmax.
int TableRow(double flowMm, double dtMinutes, double qmin, double lnstep, int lastRow);

}  // namespace quellix

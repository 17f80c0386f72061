// Channel registration and the water-level/discharge tables of the channels.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <ostream>

#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"
#include "framework/text/text_format.h"
#include "routing/routingclass.h"

namespace quellix {

namespace {

// Values that replace a channel value that is not greater than 0 (or not a number).
constexpr float kChannelDefaults[kChannelValues] = {0.01f, 0.01f, 0.1f, 0.1f, 0.1f,
                                                    1.0f,  1.0f,  0.0f, 1.0f, 1e-6f};
// Already a square root: 0.0316 stands for a slope of about 0.001. It is therefore assigned to
// sqrtslope directly, without another root.
constexpr float kSqrtSlopeDefault = 0.0316f;
// Largest interval count N (13 row arrays of N + 2 values; exactly a float).
constexpr float kLargestIntervals = 1e8f;

// The comparison is false for NaN too, so NaN also gives the fallback.
float ValueOrDefault(float value, float fallback) { return value > 0 ? value : fallback; }

// Sizes the row and sets its elements to zero. The number appears only in the message, where it
// tells which row found no memory.
template <typename T>
void AllocateRow(std::ostream& console, std::vector<T>& row, std::size_t count, int number) {
  try {
    row.assign(count, T{});
  } catch (const std::bad_alloc&) {
    console << "memory allocation error " << number << " \n";
    throw 1;
  }
}

// Storage constant (h) computed back from its recession factor exp(-1/k).
double StorageConstant(float factor) {
  // The logarithm has no value at 0, and at 1 it is 0 and would be divided by. Both occur through
  // float rounding: a constant of 0.005 h gives exp(-200), which is 0 as a float and is reported
  // as -9999.
  if (factor <= 0) return -9999;
  if (factor == 1) return 0;
  return -1.0 / std::log(static_cast<double>(factor));
}

// False for NaN and infinity as well. Values must pass here before a cast to int, which is
// undefined for a double out of range.
bool FitsInt(double value) { return value >= 0 && value <= INT_MAX; }

}  // namespace

// Works on the caller's variables through the pointers, so none of them may be null.
void routingclass::ManningIteration(float* Q, float* width, float* depth, float* radius,
                                    float* velocity, float manning, float sqrtSlope,
                                    int maxIterations, float tolerance) const {
  ManningRectangle(*Q, *width, *depth, *radius, *velocity, manning, sqrtSlope, maxIterations,
                   tolerance);
}

// Checks its arguments before it changes a field, so a refused call (17) leaves the channel as it
// was. After that it stores the channel's values, creates the work arrays with channel 1 and has
// BuildTableRows compute the table.
void routingclass::BuildWqTable(int i, int sourceCode, const std::vector<int>& furtherCodes,
                                const channelvalues& values, float qminValue, float qmaxValue,
                                float intervalCount, int subintervalCount, int observedSwitch) {
  if (i < 1 || i > channelcount()) {
    console() << "routing description of TG " << tgcode << ": there is no channel " << i
              << " (1.." << channelcount() << ")\n";
    throw 17;
  }
  const std::string where = Printf("the water-level/discharge table of channel %d to the outlet "
                                   "of subbasin %d: ", i, tgcode);
  // Written as a negation so that NaN is refused too. Both discharges must be above 0 because the
  // row spacing uses the logarithm of their ratio.
  if (!(qminValue > 0)) {
    console() << "error in " << where << "minimum specific discharge " << qminValue
              << " l/s/km^2 is not greater than 0\n";
    throw 17;
  }
  if (!(qmaxValue > 0)) {
    console() << "error in " << where << "maximum specific discharge " << qmaxValue
              << " l/s/km^2 is not greater than 0\n";
    throw 17;
  }
  // The upper limit keeps the row count, N + 1, within an int when BuildTableRows casts it.
  if (!(intervalCount >= 1) || intervalCount > kLargestIntervals) {
    console() << "error in " << where << "intervals for w-q-table " << intervalCount
              << " is not in 1.." << static_cast<long>(kLargestIntervals) << "\n";
    throw 17;
  }
  // The route step divides by this count and loops over 1..D, so at least one sub-interval is
  // needed.
  if (subintervalCount < 1) {
    console() << "error in " << where << "sub-intervals (time) " << subintervalCount
              << " is less than 1\n";
    throw 17;
  }

  channelcode[i] = sourceCode;
  const bool sumtrib = i > olcount && i <= olcount + sumtribcount;
  // Only a SUMTRIB channel keeps further codes: with olcount 3 and sumtribcount 1 that is channel
  // 4. For other channels the list is emptied. The first code is not in it but in channelcode, so
  // readers have to join the two.
  sumtribcodes[i] = sumtrib ? furtherCodes : std::vector<int>();

  // Still in hours here; BuildTableRows replaces both storage constants with recession factors.
  kmain[i] = ValueOrDefault(values[kStorageMain], kChannelDefaults[kStorageMain]);
  kflood[i] = ValueOrDefault(values[kStorageFlood], kChannelDefaults[kStorageFlood]);
  widthmain[i] = ValueOrDefault(values[kWidthMain], kChannelDefaults[kWidthMain]);
  widthflood[i] = ValueOrDefault(values[kWidthFlood], kChannelDefaults[kWidthFlood]);
  depthmain[i] = ValueOrDefault(values[kDepthMain], kChannelDefaults[kDepthMain]);
  manningmain[i] = ValueOrDefault(values[kManningMain], kChannelDefaults[kManningMain]);
  manningflood[i] = ValueOrDefault(values[kManningFlood], kChannelDefaults[kManningFlood]);
  // The root is stored, not the slope: 0.0004 becomes 0.02. WriteWqTable squares it again for its
  // listing.
  sqrtslope[i] = values[kSlope] > 0 ? std::sqrt(values[kSlope]) : kSqrtSlopeDefault;
  channellength[i] = ValueOrDefault(values[kLength], kChannelDefaults[kLength]);
  channelarea[i] = ValueOrDefault(values[kArea], kChannelDefaults[kArea]);
  qmin[i] = qminValue;
  qmax[i] = qmaxValue;
  intervals[i] = intervalCount;
  // One value for the whole description, not per channel: the latest call sets it. It must be
  // stored before the work arrays and the delays below, which are counted in sub-intervals.
  subintervals = subintervalCount;
  useobserved = observedSwitch;

  if (i == 1) CreateWorkArrays();
  BuildTableRows(i, qminValue, qmaxValue, intervalCount);
}

// Fills the rows from the highest discharge down to the lowest, then derives the number of
// sub-channels, the delay of each row and the buffer size from the flow times. Expects the
// channel's values in the fields, with kmain and kflood still in hours.
void routingclass::BuildTableRows(int i, float qminValue, float qmaxValue, float intervalCount) {
  wqtab& tab = wqtabs[i];
  // N intervals have N + 1 limits, and rows count from 1: for N = 100 the last row is 101 and each
  // array has 102 entries, with entry 0 unused.
  const int lastRow = static_cast<int>(intervalCount) + 1;
  const std::size_t rowCount = static_cast<std::size_t>(lastRow) + 1;
  std::ostream& out = console();
  AllocateRow(out, tab.q, rowCount, 1017);
  AllocateRow(out, tab.q_mm, rowCount, 1018);
  AllocateRow(out, tab.Q, rowCount, 1019);
  AllocateRow(out, tab.v, rowCount, 1020);
  AllocateRow(out, tab.vm, rowCount, 1021);
  AllocateRow(out, tab.vf, rowCount, 1022);
  AllocateRow(out, tab.t, rowCount, 1023);
  AllocateRow(out, tab.Rm, rowCount, 1024);
  AllocateRow(out, tab.Rf, rowCount, 1025);
  AllocateRow(out, tab.dm, rowCount, 1026);
  AllocateRow(out, tab.df, rowCount, 1027);
  AllocateRow(out, tab.delta, rowCount, 1028);
  AllocateRow(out, tab.floodshare, rowCount, 1029);

  // Rows are evenly spaced in ln(q). From 1 to 1000 l/s/km^2 with 3 intervals the step is 2.3026
  // and the rows hold 1, 10, 100 and 1000. TableIndex passes on this step with qmin, so both must
  // stay as the rows were built.
  lnstep[i] = static_cast<float>(std::log(static_cast<double>(qmaxValue) / qminValue) /
                                 intervalCount);
  const channelsection section{widthmain[i],   widthflood[i],   depthmain[i],
                               manningmain[i], manningflood[i], sqrtslope[i]};
  // Each row starts the main-channel velocity from the row above (1 m/s for the first).
  float mainVelocity = 1.0f;
  // Starts one step above ln(qmax), because the loop subtracts before it uses the exponent; the
  // last row thus gets qmax.
  double exponent = std::log(static_cast<double>(qmaxValue)) + lnstep[i];
  for (int r = lastRow; r >= 1; --r) {
    exponent -= lnstep[i];
    const float q = static_cast<float>(std::exp(exponent));
    // From l/s/km^2 to m3/s: 50 l/s/km^2 over 20 km^2 is 1 m3/s.
    const float Q = q / 1000 * channelarea[i];
    tab.q[r] = q;
    // 1 l/s/km^2 gives 0.0036 mm in an hour, and timestep is in minutes: 100 l/s/km^2 over a
    // 60-minute step is 0.36 mm.
    tab.q_mm[r] = q * 0.0036f * timestep / 60;
    tab.Q[r] = Q;
    const sectionflow flow = ChannelFlow(Q, section, mainVelocity);
    const float total = flow.Qm + flow.Qf;
    tab.vm[r] = flow.vm;
    tab.vf[r] = flow.vf;
    // Mean velocity weighted by discharge: 3 m3/s at 1 m/s and 1 m3/s at 0.2 m/s give 0.8 m/s.
    tab.v[r] = flow.Qm / total * flow.vm + flow.Qf / total * flow.vf;
    tab.Rm[r] = flow.Rm;
    tab.Rf[r] = flow.Rf;
    tab.dm[r] = flow.dm;
    tab.df[r] = flow.df;
    tab.floodshare[r] = flow.Qf / total;
    // Flow time in hours: 3600 m at 0.5 m/s take 2 h.
    tab.t[r] = channellength[i] / tab.v[r] / 3600;
  }

  // Sub-channels, delays and the buffer size in double: a very slow channel is refused before
  // anything is sized by them.
  const double D = subintervals;
  // Chosen from the flow times at the lowest and the highest discharge, the two ends of the table.
  const double n = SubchannelCount(tab.t[1], tab.t[lastRow], timestep);
  bool countable = FitsInt(n);
  double largestDelay = 0;
  for (int r = 1; countable && r <= lastRow; ++r) {
    // Delay within one sub-channel, in whole sub-intervals: 3 h over 2 sub-channels with a
    // 60-minute step and D = 4 give 6. The loop ends at the first delay that does not fit an int.
    const double delay = std::trunc(tab.t[r] / n / timestep * 60 * D);
    countable = FitsInt(delay);
    largestDelay = std::fmax(largestDelay, delay);
  }
  // Each sub-channel needs room for the largest delay plus one step: (6 + 4) * 2 = 20 elements.
  const double elements = std::trunc((largestDelay + D) * n);
  // D is included because the state routines compute subintervals + elements as an int.
  if (!countable || !FitsInt(elements + D + 1)) {
    out << "error in " << Printf("the water-level/discharge table of channel %d to the outlet "
                                 "of subbasin %d: ", i, tgcode)
        << "flow time " << tab.t[1] << " h at the minimum specific discharge needs more "
        << "sub-channels or storage elements than can be counted (a very slow channel)\n";
    throw 17;
  }
  tab.subchannels = static_cast<float>(n);
  const int subchannelCount = static_cast<int>(n);
  tab.Qaus = matrix(0, subchannelCount + 1, 0, subintervals + 1);
  // One entry more than sub-channels, as k counts from 1. Flood shares and fill marks start at 0.
  AllocateRow(out, tab.qvzuq, static_cast<std::size_t>(subchannelCount) + 1, 1031);
  AllocateRow(out, tab.fillpos, static_cast<std::size_t>(subchannelCount) + 1, 1032);

  // From here on both fields hold the factor exp(-1/k), about 0.368 for 1 h, which
  // RetainSubchannel uses. The conversion is in place, so it must run once per stored constant; a
  // second pass would treat the factor as hours. StorageConstant reverses it.
  kmain[i] = static_cast<float>(std::exp(-1.0 / kmain[i]));
  kflood[i] = static_cast<float>(std::exp(-1.0 / kflood[i]));

  for (int r = 1; r <= lastRow; ++r) {
    // Same formula as in the check above, so the cast is known to fit and no delay exceeds
    // largestDelay, by which the blocks are sized.
    tab.delta[r] = static_cast<int>(std::trunc(tab.t[r] / n / timestep * 60 * D));
  }
  tab.largestdelay = static_cast<int>(largestDelay);
  tab.elements = static_cast<int>(elements);
}

// Finds the row for a flow x in mm per step, the unit of the channel flows in the route step. The
// table of the channel must have been built before.
int routingclass::TableIndex(int i, float x) const {
  return TableRow(x, timestep, qmin[i], lnstep[i], wqtabs[i].rows());
}

void routingclass::WriteWqTables() const {
  for (int i = 1; i <= channelcount(); ++i) WriteWqTable(i);
}

// Builds the whole listing in memory and writes it in one go. A file that cannot be opened is
// reported and skipped without a throw, so the run and the other tables go on.
void routingclass::WriteWqTable(int i) const {
  const bool inflow = IsInflowChannel(i);
  // The flow index is padded to three digits: index 7 gives wq_table.007, or wq_tabZL.007 for an
  // inflow.
  const std::string name =
      inflow ? Printf("wq_tabZL.%.3d", FlowIndex(i)) : Printf("wq_table.%.3d", FlowIndex(i));
  const char* const title = "waterlevel-discharge-table for the channel of ";
  std::string text;
  if (inflow) {
    text += Printf("%sinflow %d to the outlet of subbasin %d\n", title,
                   inflownumber[i - olcount - sumtribcount], tgcode);
  } else if (i > olcount) {
    // Joins the channel's own code with the further ones: 3, 5 and 8 are listed as "subbasins 3, 5
    // and 8", a single code without "and".
    std::vector<int> codes{channelcode[i]};
    codes.insert(codes.end(), sumtribcodes[i].begin(), sumtribcodes[i].end());
    text += Printf("%ssubbasins %d", title, codes.front());
    for (std::size_t k = 1; k + 1 < codes.size(); ++k) text += Printf(", %d", codes[k]);
    if (codes.size() > 1) text += Printf(" and %d", codes.back());
    text += Printf(" to the outlet of subbasin %d\n", tgcode);
  } else {
    text += Printf("%ssubbasin %d to the outlet of subbasin %d\n", title, channelcode[i], tgcode);
  }
  const wqtab& tab = wqtabs[i];
  // Shows the values in the units of the input: storage factors go back to hours and the root back
  // to the slope. The interval line prints N + 1, the number of rows.
  text += std::string("input parameters from the control file:\n") +
          "------------------------------------------\n" +
          Printf("storage constant mean channel [h] : %7.2f\n", StorageConstant(kmain[i])) +
          Printf("storage constant flood plain [h]  : %7.2f\n", StorageConstant(kflood[i])) +
          Printf("width of the mean channel [m]     : %7.2f\n", widthmain[i]) +
          Printf("width of flood plains  [m]        : %7.2f\n", widthflood[i]) +
          Printf("depth of mean channel  [m]        : %7.2f\n", depthmain[i]) +
          Printf("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", manningmain[i]) +
          Printf("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", manningflood[i]) +
          Printf("slope angle            [1/1]      : %7.4f\n", sqrtslope[i] * sqrtslope[i]) +
          Printf("channel length         [m]        : %7.1f\n", channellength[i]) +
          Printf("catchment area         [km^2]     : %7.2f\n", channelarea[i]) +
          Printf("min. spec. discharge   [l/s/km^2] : %7.1f\n", qmin[i]) +
          Printf("max. spec. discharge   [l/s/km^2] : %7.1f\n", qmax[i]) +
          Printf("intervals for w-q-table[-]        : %7.0f\n", intervals[i] + 1) +
          Printf("sub-intervals (time)   [-]        : %7d  \n", subintervals) +
          Printf("number of sub-channels            : %7.0f\n", tab.subchannels) +
          Printf("total number of storage elements  : %7d  \n", subintervals + tab.elements) +
          "-------------------------------------------------------------------------------\n" +
          "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n" +
          "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n" +
          "-------------------------------------------------------------------------------\n";
  // The last column holds the flood-plain share of the row.
  for (int r = 1; r <= tab.rows(); ++r) {
    text += Printf("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                   r, tab.q_mm[r], tab.q[r], tab.Q[r], tab.dm[r], tab.df[r], tab.v[r], tab.vm[r],
                   tab.vf[r], tab.t[r], tab.delta[r], tab.floodshare[r]);
  }
  FileHandle file = OpenFile(name, "wb");
  if (!file) {
    // Copied at once, because the console output that follows may change errno.
    const int error = errno;
    console() << "error opening file " << name << " (check user rights or disk space)\n";
    // A FIFO whose reader did not come before a SIGTERM or a Ctrl-C: the line of the signal.
    if (error == EINTR) console() << SystemReason(error) << "\n";
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file.get());
}

}  // namespace quellix

// Start-up with the warm-up repetitions, and the time step of the routing module with the
// observed-discharge comparison and the routed-discharge statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "framework/run_files/interrupt.h"
#include "framework/text/text_format.h"
#include "routing/abflussmodellklasse.h"
#include "routing/discharge_units.h"
#include "routing/observed_unit.h"

namespace quellix {

namespace {

// The offset of a row from row 10 is its shift in steps: row 12 holds the observation two steps
// after the current one, row 0 the one ten steps before.
constexpr int kWindowRows = 21;  // rows 0..20, row 10 the current step
constexpr int kCurrentRow = 10;
constexpr int kLastRow = 20;
// Reads at the end of the observed table after which the comparison stops.
constexpr int kEndReads = 9;

// Both modes pass their water to an inflow of another routing description, so both passes of
// BindInternalTransfers use this one test.
bool InternalAbstraction(const AL_class& a) {
  return a.mode == kAbstractIntern || a.mode == kAbstractInternRule;
}

constexpr const char* kConnectionError =
    "\n ---> Error in connecting internal abstractions with internal inflows:\n";

}  // namespace

// Overwrites entries 1..zoneCount, where routing leaves its discharges, so it has to run before
// the next routing. The inflow entries behind zoneCount stay as they are.
void abflussmodellklasse::TakeSubbasinRunoff() {
  float** routed = routedflow.rows();
  for (int i = 1; i <= zoneCount; ++i) routed[0][i] = (*subbasinrunoff)[i];
  // The soil module hands no tracer runoff.
  for (int r = 1; r <= tracerCount; ++r) {
    std::fill(routed[r] + 1, routed[r] + zoneCount + 1, 0.0f);
  }
}

// Repeats the value of the step in each sub-interval instead of dividing it, because flows are
// rates in mm per step. With 4 sub-intervals, 6 mm per step is written as 6 four times, and each
// stands for 1.5 mm of water. The inflow entries are copied too, so they must be set before this
// call.
void abflussmodellklasse::FillSubintervalFlow() {
  const int entries = zoneCount + totals.zl;
  float** routed = routedflow.rows();
  for (int r = 0; r <= tracerCount; ++r) {
    float** input = subintervalRows[static_cast<std::size_t>(r)];
    for (int s = 1; s <= subintervals; ++s) {
      std::copy(routed[r] + 1, routed[r] + entries + 1, input[s] + 1);
    }
  }
}

// Adds up the longest channel of each description, as if water had to pass through all
// descriptions in turn. Flow times of 5.7 h and 3.2 h count as 5 + 3 = 8 h, which at a 15-minute
// step gives 8 * 60 / 15 = 32 repetitions.
int abflussmodellklasse::WarmUpRepetitions() const {
  // The longest flow time (whole hours, at the smallest table discharge) of each description.
  long long hours = 0;
  for (const auto& d : descriptions) {
    long long longest = 0;
    for (int i = 1; i <= d->channelcount(); ++i) {
      const wqtab& table = d->table(i);
      // Row 1 is the first table row and index 0 is unused, so a table needs two entries before
      // t[1] may be read.
      if (table.t.size() > 1) {
        longest = std::max(longest, static_cast<long long>(std::trunc(table.t[1])));
      }
    }
    hours += longest;
  }
  const double repetitions = std::ceil(static_cast<double>(hours) * 60 / timeInterval);
  // The negated comparison also catches NaN, so at least one repetition results. The upper limit
  // keeps the cast within the range of int.
  if (!(repetitions >= 1)) return 1;
  return repetitions > 1e9 ? 1000000000 : static_cast<int>(repetitions);
}

// Links each internal inflow to the abstraction that carries the same number, in two passes. The
// first looks for the giver of every internal inflow, the second for internal abstractions that no
// inflow claimed. An inconsistency is written to the console and ends the start-up with a thrown
// code from 300 to 303.
void abflussmodellklasse::BindInternalTransfers() {
  console() << "checking connection of internal inflows and abstractions"
            << "\n";
  const int count = descriptionCount();
  std::vector<std::vector<bool>> bound(static_cast<std::size_t>(count) + 1);
  for (int q = 1; q <= count; ++q) {
    // Descriptions and abstractions both count from 1, hence the extra element in each dimension.
    bound[static_cast<std::size_t>(q)].assign(
        static_cast<std::size_t>(elementCounts[static_cast<std::size_t>(q)].al) + 1, false);
  }
  for (int p = 1; p <= count; ++p) {
    routingclass& receiver = description(p);
    for (int j = 1; j <= receiver.inflowCount(); ++j) {
      if (receiver.inflowMode(j) != kInflowIntern) continue;
      const int z = receiver.inflowNumber(j);
      int feeding = 0;
      for (int q = 1; q <= count; ++q) {
        routingclass& giver = description(q);
        for (int a = 1; a <= elementCounts[static_cast<std::size_t>(q)].al; ++a) {
          AL_class& abstraction = giver.abstractionAt(a);
          if (!InternalAbstraction(abstraction) || abstraction.abstractionnumber != z) continue;
          // The search goes on after a match, so that a second abstraction with the same number is
          // found here instead of being passed over.
          if (feeding > 0) {
            console() << kConnectionError << "in routing description " << q << " for TG "
                      << giver.tgCode() << ":\n"
                      << "Inflow " << z << " is already connected to an internal abstraction.\n"
                      << "Each abstaction (AL-element) must be conencted to exactly one "
                         "internal inflow(ZL-element)\n"
                      << "\n";
            throw 300;
          }
          if (giver.tgCode() == receiver.tgCode()) {
            console() << kConnectionError << "Abstraction AL " << z << " from routing description "
                      << q << " and inflow ZL " << z
                      << " are both defined for the same routing-subbasin TG " << giver.tgCode()
                      << ".\n"
                      << "this is not allowed\n"
                      << "\n";
            throw 301;
          }
          // The giver is told the subbasin, area and factor of the receiver; the receiver itself
          // is not changed.
          abstraction.SetTransferTarget(SubbasinOf(receiver.tgCode()), receiver.tgArea(),
                                        receiver.tgFactor());
          bound[static_cast<std::size_t>(q)][static_cast<std::size_t>(a)] = true;
          ++feeding;
        }
      }
      if (feeding == 0) {
        console() << kConnectionError << "in routing description " << p << " for TG "
                  << receiver.tgCode() << ":\n"
                  << "Internal Inflow ZL " << z
                  << " has no conenction to an internal abstraction.\n"
                  << "this is not allowed\n"
                  << "\n";
        throw 302;
      }
    }
  }
  // This pass needs the finished marks of the first one: an abstraction may be claimed by the
  // inflow of any description, including the last.
  for (int i = 1; i <= count; ++i) {
    routingclass& giver = description(i);
    for (int a = 1; a <= elementCounts[static_cast<std::size_t>(i)].al; ++a) {
      AL_class& abstraction = giver.abstractionAt(a);
      if (!InternalAbstraction(abstraction) || bound[static_cast<std::size_t>(i)][a]) continue;
      console() << kConnectionError << "in routing description " << i << " for TG "
                << giver.tgCode() << ":\n"
                << "Internal abstraction AL " << abstraction.abstractionnumber
                << " is not connected to any internal inflow.\n"
                << "\n";
      throw 303;
    }
  }
}

// The order matters: the flow entries are set before the sub-interval input is filled from them,
// and the arrays, transfers and channel storage are ready before the first RouteStep of the
// warm-up.
void abflussmodellklasse::StartRouting() {
  if (flowControl == 0) return;
  const int entries = zoneCount + totals.zl;
  float** routed = routedflow.rows();
  TakeSubbasinRunoff();
  for (int r = 0; r <= tracerCount; ++r) {
    // TakeSubbasinRunoff sets the subbasin entries only, and FillSubintervalFlow copies the inflow
    // entries as well, so these start from zero.
    for (int e = zoneCount + 1; e <= entries; ++e) routed[r][e] = 0;
  }
  for (auto& d : descriptions) {
    d->AllocateFlowArrays(routed, subintervalFlow(), translationBuffer(), observedwindow.rows(),
                          observedcolumn.data(), subintervals);
  }
  FillSubintervalFlow();
  BindInternalTransfers();
  for (auto& d : descriptions) d->InitChannelStorage();

  const int repetitions = WarmUpRepetitions();
  // With readgrids set, the arrays, transfers and initial storage are in place, but no warm-up is
  // routed.
  if (readgrids != 0) return;
  console() << "routing the initialization discharges (" << repetitions << " times)\n";
  // The subbasins give their initial runoff in every repetition; the inflow entries carry what
  // the routing left in them.
  std::vector<float> kept(static_cast<std::size_t>(tracerCount + 1) * (entries + 1));
  // Row r starts at r * (entries + 1). Element 0 is kept as well, so an entry has the same index
  // here as in the routed array.
  auto keep = [&](int r) { return kept.data() + static_cast<std::size_t>(r) * (entries + 1); };
  for (int n = 0; n < repetitions; ++n) {
    // A very long channel warms up for hours: a SIGTERM ends the warm-up here, and the time
    // loop then ends the run after its first step, as it does for a SIGTERM during the run.
    if (TerminationRequested()) break;
    // Routing overwrites the subbasin entries, so they are saved before each repetition. All
    // entries are saved, but only 1..zoneCount are put back afterwards.
    for (int r = 0; r <= tracerCount; ++r) std::copy(routed[r], routed[r] + entries + 1, keep(r));
    FillSubintervalFlow();
    // The warm-up belongs to no date, so zeros are passed for year, month, day and hour.
    for (auto& d : descriptions) d->RouteStep(0, 0, 0, 0);
    console() << ".";
    for (int r = 0; r <= tracerCount; ++r) {
      std::copy(keep(r) + 1, keep(r) + zoneCount + 1, routed[r] + 1);
    }
  }
  console() << "\n";
}

// Describes the record the table stands on, so it has to be called before NextRecord. An exhausted
// table gives a default source with no line or date from the file.
abflussmodellklasse::ObservedSource abflussmodellklasse::SourceOf(const tablefileclass& table) {
  if (table.state() == tablefileclass::kExhausted) return ObservedSource{};
  ObservedSource source;
  source.line = table.GetRecordLine();
  StepDate& date = source.date;
  table.GetRecordDate(date.year, date.month, date.day, date.hour);
  date.year = tablefileclass::FullYear(date.year);
  return source;
}

// The table stands one record ahead of the window: the values of the present record are taken
// first, then the table moves on and observeddate takes the date of the record to be read next.
void abflussmodellklasse::ReadObservedRow(float* row) {
  observedSources[kLastRow] = SourceOf(*observedtable);
  for (int c = 1; c <= observedcolumns; ++c) row[c] = observedtable->GetColumnValue(c - 1);
  observedtable->NextRecord();
  if (observedtable->state() == tablefileclass::kExhausted) {
    console() << "end of discharge file reached!\n";
    // Counts each read that leaves the table exhausted, and Step stops reading once the count
    // exceeds kEndReads. observeddate is not updated here, so it keeps its last date for the
    // message in Step.
    ++observedend;
  } else {
    observedtable->GetRecordDate(observeddate.year, observeddate.month, observeddate.day,
                                 observeddate.hour);
    observeddate.year = tablefileclass::FullYear(observeddate.year);
  }
}

// Dates compared field by field, as the meteorological inputs are with the step.
void abflussmodellklasse::CheckObservedDate(const StepDate& step) {
  const ObservedSource& current = observedSources[kCurrentRow];
  if (current.line == 0 || current.date == step) return;
  // The increment comes before the return, so every row out of step is counted for the final
  // report, while only the first is remembered and warned about.
  if (outOfStepRows++ > 0) return;
  firstOutOfStep = current;
  firstOutOfStepStep = step;
  console() << "warning: line " << current.line << " of " << observedfilename << " is dated "
            << DateText(current.date) << " but falls on the step of " << DateText(step)
            << ": the observed rows are taken one a step, so a row missing before it (a gap is a "
               "row of -9999) puts every later row out of step\n";
}

// Falls back to the index of the subbasin when there is no record for it, so messages can still
// name it.
int abflussmodellklasse::SubbasinCode(int subbasin) const {
  if (zoneRecords == nullptr || zoneRecords->size() <= static_cast<std::size_t>(subbasin)) {
    return subbasin;
  }
  return static_cast<int>((*zoneRecords)[static_cast<std::size_t>(subbasin)].zonenwert);
}

void abflussmodellklasse::ReportObservedDischarge() {
  if (!observedtable) return;
  if (outOfStepRows > 0) {
    const bool one = outOfStepRows == 1;
    console() << "warning: " << outOfStepRows << (one ? " row of " : " rows of ")
              << observedfilename << (one ? " was" : " were") << " out of step, the first at line "
              << firstOutOfStep.line << " (dated " << DateText(firstOutOfStep.date)
              << " on the step of " << DateText(firstOutOfStepStep) << ")"
              << (one ? ": it was compared with the step it fell on, not with that of its date\n"
                      : ": they were compared with the steps they fell on, not with those of "
                        "their dates\n");
  }
  // At shift 0 the pairs give both means: the sum of sim - obs plus the sum of obs.
  for (int i = 1; i <= zoneCount; ++i) {
    const int column = observedcolumn[static_cast<std::size_t>(i)];
    if (column <= 0) continue;
    const PairSums& pairs = rsquarelin[kCurrentRow][static_cast<std::size_t>(i)];
    // Without a pair there is no mean, and the divisions below would be by zero.
    if (!(pairs.pairs > 0)) continue;
    GaugeMeans means;
    means.observed = pairs.observedSum / pairs.pairs;
    // For routed values 3 and 5 against observed 2 and 4, the differences sum to 2 and the
    // observations to 6, so the routed mean is (2 + 6) / 2 = 4.
    means.routed = (pairs.differences + pairs.observedSum) / pairs.pairs;
    means.routedM3s = RoutedM3s(i, means.routed);
    means.steps = pairs.pairs;
    means.stepMinutes = timeInterval;
    const GaugeReading reading = ReadGauge(means);
    if (reading == GaugeReading::kNothing) continue;
    console() << "warning: the mean observed discharge of subbasin " << SubbasinCode(i)
              << " (column " << column << " of " << observedfilename << "), " << means.observed
              << " mm per step (" << RoutedM3s(i, means.observed) << " m3/s), ";
    const char* steps = pairs.pairs == 1 ? " step" : " steps";
    const char* asRead =
        "it is read as mm per step over the area the subbasin drains, whatever the unit switch";
    if (reading == GaugeReading::kUnitApart || reading == GaugeReading::kFarOff) {
      console() << "and its mean routed discharge, " << means.routed << " mm per step ("
                << means.routedM3s << " m3/s), differ by more than a factor of " << kFarApart
                << " over the " << pairs.pairs << steps << " compared";
    } else {
      console() << "lies nearer to its mean routed discharge in m3/s, " << means.routedM3s
                << ", than in mm per step, " << means.routed << ", over the " << pairs.pairs
                << steps << " compared";
    }
    if (reading == GaugeReading::kFarOff) {
      console() << ": the model is far off at this gauge, or the observed file is not in mm per "
                   "step ("
                << asRead << ")\n";
    } else if (reading == GaugeReading::kUnitOrModel) {
      // The larger of the ratio and its inverse is printed, so the factor is not below 1 whichever
      // unit gives the larger number: 0.5 m3/s against 2 mm per step gives 4.
      console() << Printf(", but here the two units differ by a factor of only %.3g: either the "
                          "observed file is in m3/s, or it is in mm per step and the model "
                          "routes %.3g times the observed discharge; ",
                          std::max(means.routedM3s / means.routed, means.routed / means.routedM3s),
                          means.routed / means.observed)
                << asRead << "\n";
    } else {
      console() << ": is the observed file in m3/s? It is read as mm per step over the area the "
                   "subbasin drains, whatever the unit switch\n";
    }
  }
}

// The conversion is a constant factor per subbasin, so converting a mean gives the mean of the
// converted values; ReportObservedDischarge relies on this.
double abflussmodellklasse::RoutedM3s(int subbasin, double mmPerStep) const {
  // mm per step over the subbasin's (for a TG: its upstream) area to m3/s.
  const auto i = static_cast<std::size_t>(subbasin);
  const double area = static_cast<double>(areaShares[0]) * areaShares[i];
  double value = M3sPerMm(area, timeInterval) * mmPerStep;
  // Description numbers start at 1, and 0 means that the subbasin has none and no factor to divide
  // by.
  const int d = tgdescription[i];
  if (d != 0) value /= description(d).tgFactor();
  return value;
}

// Pairs the routed discharge of this step with all 21 window rows, which gives separate sums for
// each shift of the observations from -10 to +10 steps. It must run after routing and after the
// window has moved.
void abflussmodellklasse::AddEfficiencySums() {
  ++stepcount;
  // The first rsquareoffset steps are left out of the sums.
  if (stepcount <= rsquareoffset) return;
  float** window = observedwindow.rows();
  const float* routed = routedflow.rows()[0];
  for (int i = 1; i <= zoneCount; ++i) {
    const int c = observedcolumn[static_cast<std::size_t>(i)];
    if (c <= 0) continue;
    const double sim = routed[i];
    const auto at = static_cast<std::size_t>(i);
    for (int j = 0; j < kWindowRows; ++j) {
      const float obs = window[j][c];
      // Skips the -9999 of a gap, zeros such as those of rows cleared at the end of the file, and
      // NaN.
      if (!(obs > 0)) continue;
      PairSums& lin = rsquarelin[static_cast<std::size_t>(j)][at];
      const double difference = sim - obs;
      lin.pairs += 1;
      lin.observations += 1;
      lin.observedSum += obs;
      lin.observedSquares += static_cast<double>(obs) * obs;
      lin.differences += difference;
      lin.squaredDifferences += difference * difference;
      // The logarithm needs a positive routed value as well, so the logarithmic sums can hold
      // fewer pairs than the linear ones.
      if (!(sim > 0)) continue;
      // Logarithms in single precision.
      const float a = std::log(obs);
      const float d = std::log(static_cast<float>(sim)) - a;
      PairSums& log = rsquarelog[static_cast<std::size_t>(j)][at];
      log.pairs += 1;
      log.observations += 1;
      log.observedSum += a;
      log.observedSquares += static_cast<double>(a) * a;
      log.differences += d;
      log.squaredDifferences += static_cast<double>(d) * d;
    }
  }
}

// Hands over a value for every subbasin, with or without a gauge, in m3/s for unit 1 and otherwise
// in mm per step. It reads the routed row, so it has to follow routing.
void abflussmodellklasse::WriteStatistics(int year, int month, int day, int hour) {
  statistics->BeginStep();
  const float* routed = routedflow.rows()[0];
  for (int i = 1; i <= zoneCount; ++i) {
    const double value = dischargeunit == 1 ? RoutedM3s(i, routed[i]) : routed[i];
    statistics->AddZoneValue(i, value);
  }
  statistics->EndStep(year, month, day, hour);
}

void abflussmodellklasse::Step(int hour, int day, int month, int year) {
  // The date is set before the flow control test, so it is current even when nothing is routed.
  currentDate = StepDate{hour, day, month, year};
  if (flowControl == 0) return;
  if (!omp_in_parallel()) teilmodellklasse::Step(hour, day, month, year);

  if (observedtable) {
    if (observedend > kEndReads) {
      console() << "end of discharge file reached since " << observeddate.day << "."
                << observeddate.month << "." << observeddate.year << ", " << observeddate.hour
                << ". h...\n";
    }
    // Row 10 holds the start date at the first step: the window moves from the second on.
    if (!firstStep) {
      float** window = observedwindow.rows();
      // The rows move by their pointers, without copying values. The oldest row has to be saved
      // before the loop overwrites its pointer, and is then reused as row 20.
      float* oldest = window[0];
      for (int j = 0; j < kLastRow; ++j) window[j] = window[j + 1];
      window[kLastRow] = oldest;
      // The sources turn with the rows, so that a source still describes the values at the same
      // index.
      std::rotate(observedSources.begin(), observedSources.begin() + 1, observedSources.end());
      observedSources[kLastRow] = ObservedSource{};
      if (observedend <= kEndReads) ReadObservedRow(window[kLastRow]);
      // A second test instead of an else, because the read just above can itself raise the count
      // beyond kEndReads; the row it filled is then cleared in the same step. Zeros are skipped by
      // the comparison.
      if (observedend > kEndReads) std::fill(oldest + 1, oldest + observedcolumns + 1, 0.0f);
    }
    CheckObservedDate(currentDate);
  }
  firstStep = false;

  // Runoff, inflows and the sub-interval copy have to come in this order: the copy takes over what
  // the first two leave in the routed array, and RouteStep works on the result.
  TakeSubbasinRunoff();
  for (auto& d : descriptions) d->ReadInflows(routedflow.rows(), year, month, day, hour);
  FillSubintervalFlow();
  for (auto& d : descriptions) {
    d->RouteStep(year, month, day, hour);
    if (riverflowTable != nullptr) d->UpdateRiverflowTable();
  }
  // The comparison needs the discharges just routed, and ends together with the reading of the
  // observed file.
  if (observedtable && observedend <= kEndReads) AddEfficiencySums();
  WriteStatistics(year, month, day, hour);
}

}  // namespace quellix

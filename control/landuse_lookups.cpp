/*
 * Gives the seasonal parameters of a land use record for one cell and day. A date becomes a day of
 * the year, the record's fix points are shifted for altitude or a dynamic start, the interval
 * holding the day is searched, and the value is interpolated between the interval's ends; cells
 * with their own sample days and the monthly line form take separate routes. CellDayLookups
 * locates the interval once and shares it among parameters. The two table classes compute values
 * ahead for whole-day shifts through RecordDay. Failures travel as thrown int codes, which the
 * tables catch to leave a record untabled.
 */
#include "control/landuse_lookups.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace quellix {

namespace {

// These codes are thrown as plain int, and the catch (int) handlers in LocateDay, Build and Fill
// depend on that type. The std::length_error of FixPointDays passes through those handlers.
constexpr int kJulianDayError = 150;
constexpr int kFixPointError = 151;
constexpr int kShiftError = 152;
constexpr int kMonthOfDayError = 153;
constexpr int kMonthError = 154;

// Work list of shifted days of one call: on the stack for the usual handful of fix points, on
// the heap only for records with more than kLocalDays - 1 of them.
constexpr std::size_t kLocalDays = 64;

class ShiftedDayList {
 public:
  // The span points into this object's own array or vector, so a copied list would still refer to
  // the storage of the original. The entries of the local array start out unset and must be
  // written before they are read.
  explicit ShiftedDayList(int count) {
    const auto size = static_cast<std::size_t>(count);
    if (size <= kLocalDays) {
      days_ = std::span<int>(local_.data(), size);
    } else {
      spill_.resize(size);
      days_ = std::span<int>(spill_);
    }
  }
  std::span<int> span() const { return days_; }
  int operator[](int i) const { return days_[static_cast<std::size_t>(i)]; }

 private:
  std::array<int, kLocalDays> local_;
  std::vector<int> spill_;
  std::span<int> days_;
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// February comes from the year, so the record's own February entry is not used here; 1900 gives 28
// and 2000 gives 29. Index 0 is passed on to monthDays like any other month.
int MonthLength(const landuserecord& record, int month, int year) {
  if (month == 2) return IsLeapYear(year) ? 29 : 28;
  return record.monthDays[month];
}

// Method 6 counts here, but FixPointDays replaces fix points by the start day for methods 3 and 4
// only.
bool HasDynamicStart(int method) { return method == 3 || method == 4 || method == 6; }
// Without the cell grid, methods 5 and 6 fall back to the record's fix points.
bool HasCellSampleDays(const landuserecord& record) {
  return (record.landuseMethod == 5 || record.landuseMethod == 6) && record.cellSampleDays;
}

// A grid value as a day, truncated toward zero; values beyond the int range (or NaN) become
// INT_MIN, which every range test refuses.
int TruncateToDay(double value) {
  // The open bounds lie one beyond the int range because truncation brings such values back into
  // it, for example INT_MAX + 0.5. Writing the test as a negation also catches NaN, for which both
  // comparisons are false.
  if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0)) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// The start day of the dynamic phenology of the cell, -1 when not known.
int CellStartDay(const landuserecord& record, int layer, int row, int column) {
  // The -1 returned for the other methods, or without a grid, lies inside the range FixPointDays
  // accepts, so an unknown start is not an error.
  if (HasDynamicStart(record.landuseMethod) && record.cellStartDay) {
    return TruncateToDay(record.cellStartDay[layer][row][column]);
  }
  return -1;
}

// Interval of the cell's own sample days p[1..n] that holds the day: the first j with
// day < p[j], or j = n, or p[j] not yet reached (<= 0).
int CellInterval(const float* p, int n, int day) {
  // With sample days 100, 150 and 200, day 90 gives 1, day 100 gives 2 and day 170 gives 3. A day
  // equal to a sample day belongs to the interval after it, unlike in SearchFixPoint, where it
  // closes the interval before.
  if (day < p[1] || n <= 1 || p[1] <= 0) return 1;
  int j = 2;
  while (!(day < p[j] || j == n || p[j] <= 0)) ++j;
  // The test j == n ends the loop at the latest there, so nothing behind p[n] is read.
  return j;
}

void PrintDay(std::ostream& console, double day) {
  // Only days of this size are converted to an integer, since converting a larger value could
  // leave the range of long long. NaN fails the test too and is printed as it is.
  if (day > -1e15 && day < 1e15) {
    console << static_cast<long long>(day);
  } else {
    console << day;
  }
}

// The mid-month rule of the line form: values belong to the 15th of each month (list elements
// 0 = December before, 1..12, 13 = January after). monthLength is that of the date's month
// and used in both halves of the month.
float MonthlyValue(const std::vector<float>& v, int day, int month, int monthLength,
                   int previousMonthLength) {
  if (v.size() < 14) return 0.0f;
  // From the 15th on, the value moves from this month's to the next month's: on 20 March t is 20,
  // so April weighs 5/31 and March 26/31. Before the 15th the pair is the previous and the current
  // month: on 10 March after a February of 28 days t is 37, so March weighs 22/31 and February
  // 9/31.
  int j = month;
  int t = day;
  if (day < 15) {
    j = month - 1;
    t = day - 1 + previousMonthLength;
  }
  const auto low = static_cast<std::size_t>(j);
  // A month length of 0 would divide by zero below; the lower month's value is used instead.
  if (monthLength == 0) return v[low];
  const double length = monthLength;
  return static_cast<float>(v[low + 1] * (t - 15.0) / length +
                            v[low] * (length + 15.0 - t) / length);
}

// The interval of the day among the shifted days found at fix point k (FindFixPoint): a day after
// the last fix point counts from the last fix point of the year before to the first one.
FixPointSpan SpanOfDay(int n, int julianDay, int k, std::span<const int> shiftedDays) {
  // With a last fix point at 300 and a first at 60, day 350 becomes -16 and lies between -66 (300
  // - 366) and 60, 50 days after the lower end. Day and fix points stay on one scale because
  // element 0 was moved by the same 366.
  int day = julianDay;
  if (k > n) {
    day -= 366;
    k = 1;
  }
  return FixPointSpan{k, day, shiftedDays[static_cast<std::size_t>(k - 1)],
                      shiftedDays[static_cast<std::size_t>(k)]};
}

// Finds the interval of the day for one cell through the record's fix points. The result carries
// its own copies of the two end days, so the work list can go when the function returns.
FixPointSpan LocateDay(const landuserecord& record, std::ostream& console, int julianDay,
                       float altitude, int layer, int row, int column, bool reportCell) {
  const int n = record.fixPointCount;
  // One entry more than fix points: entry 0 holds the last fix point moved back by 366 days.
  ShiftedDayList days(n + 1);
  const int startDay = CellStartDay(record, layer, row, column);
  int k = 0;
  try {
    k = FindFixPoint(record, console, julianDay, altitude, startDay, days.span());
  } catch (int) {
    // The root depth lookups are the ones that ask for this report; the others pass the code on
    // without naming the cell.
    if (reportCell) {
      console << "Coordinates: i=" << row << ", j=" << column << "\nLayer=" << layer
              << "\nAltitude=" << altitude << "m\nJulday=" << julianDay
              << "\nLanduse Code=" << record.landuseCode << "\nTStart=" << record.TStart
              << std::endl;
    }
    // The same code goes on to the caller, so the report does not change how the failure is
    // handled.
    throw;
  }
  return SpanOfDay(n, julianDay, k, days.span());
}

// Reads elements k - 1 and k, so v must hold at least the fix-point count plus one elements. The
// callers test this before they come here.
float ValueInSpan(const landuserecord& record, const std::vector<float>& v,
                  const FixPointSpan& span) {
  const int k = span.k;
  // The value holds until the start day has been passed.
  if (HasDynamicStart(record.landuseMethod) && k == record.TStartIndex) {
    return v[static_cast<std::size_t>(k - 1)];
  }
  return LinearInterpolateValue(span.fromDay, v[static_cast<std::size_t>(k - 1)], span.toDay,
                                v[static_cast<std::size_t>(k)], span.day);
}

// A list's value in the interval, 0 for a list shorter than the fix points (as Interpolate).
float ListValueInSpan(const landuserecord& record, const std::vector<float>& v,
                      const FixPointSpan& span) {
  // An empty or short list is a valid state and yields 0, not an exception.
  if (v.size() < static_cast<std::size_t>(record.fixPointCount) + 1) return 0.0f;
  return ValueInSpan(record, v, span);
}

// The common route of the day-based getters. It returns 0 without fix points or with a list that
// is too short; then it takes the cell's own sample days if there are any, or else the record's
// fix points shifted to the altitude.
float Interpolate(const landuserecord& record, const std::vector<float>& v, std::ostream& console,
                  int julianDay, float altitude, int layer, int row, int column,
                  bool reportCell) {
  const int n = record.fixPointCount;
  if (n < 1 || v.size() < static_cast<std::size_t>(n) + 1) return 0.0f;
  const int method = record.landuseMethod;

  if (HasCellSampleDays(record)) {
    const float* p = record.cellSampleDays[layer][row][column];
    // On this route the altitude plays no part, and neither the range test on shifted days nor its
    // error code applies.
    const int k = CellInterval(p, n, julianDay);
    // The forcing sum replaces the day only for method 5, only in intervals with a positive
    // threshold, and only when the grid of sums exists. Otherwise the interval is interpolated by
    // day as for method 6.
    if (method == 5 && record.ForcingThreshold.size() > static_cast<std::size_t>(k) &&
        record.ForcingThreshold[static_cast<std::size_t>(k)] > 0 && record.cellForcingSum) {
      // Between these two sample days the parameter follows the forcing sum, not the day.
      const double threshold = record.ForcingThreshold[static_cast<std::size_t>(k)];
      // In this branch p[0] is the sum at which the interval begins. With p[0] = 100, a threshold
      // of 300 and a sum of 150, v[k] weighs 0.25 and v[k - 1] weighs 0.75.
      const double from = p[0];
      // Equal ends would divide by zero, so the value at the start of the interval is kept.
      if (threshold == from) return v[static_cast<std::size_t>(k - 1)];
      const double sum = record.cellForcingSum[layer][row][column];
      return static_cast<float>(v[static_cast<std::size_t>(k)] * (sum - from) / (threshold - from) +
                                v[static_cast<std::size_t>(k - 1)] * (threshold - sum) /
                                    (threshold - from));
    }
    // For k = 1 the lower end is p[0], so the cell's array must hold a day there as well as in
    // 1..n.
    return LinearInterpolateValue(p[k - 1], v[static_cast<std::size_t>(k - 1)], p[k],
                                  v[static_cast<std::size_t>(k)], julianDay);
  }

  return ValueInSpan(record, v,
                     LocateDay(record, console, julianDay, altitude, layer, row, column, reportCell));
}

// For method 1 the day of the year is turned back into a month and a day of the month, and the
// monthly rule is applied. The other methods interpolate between fix points like the remaining
// parameters.
float Resistance(const landuserecord& record, const std::vector<float>& v, std::ostream& console,
                 int julianDay, float altitude, int layer, int row, int column) {
  if (record.landuseMethod != 1) {
    return Interpolate(record, v, console, julianDay, altitude, layer, row, column, false);
  }
  // Days above 365 wrap to the start of the year: 366 becomes 1, while 730 gives 0 and is then
  // raised to 1.
  int day = julianDay > 365 ? julianDay % 365 : julianDay;
  if (day == 0) day = 1;
  if (day < 0) throw kMonthOfDayError;
  int month = 1;
  // Takes off whole months until the rest fits: with lengths of 31 and 28, day 60 leaves 29 and
  // then 1, the first day of month 3. The month is tested first so that monthDays is not read
  // behind December.
  while (month <= 12 && day > record.monthDays[month]) {
    day -= record.monthDays[month];
    ++month;
  }
  if (month > 12) throw kMonthOfDayError;
  // For January the previous length is monthDays[0], so that element must hold the length of the
  // December before.
  return MonthlyValue(v, day, month, record.monthDays[month], record.monthDays[month - 1]);
}

// With a full date the monthly rule needs no search for the month, and February gets its length
// from the year. Resistance knows no year and takes February from monthDays.
float ResistanceByDate(const landuserecord& record, const std::vector<float>& v,
                       std::ostream& console, int day, int month, int year, float altitude,
                       int layer, int row, int column) {
  if (record.landuseMethod != 1) {
    const int julianDay = JulianDay(record, day, month, year);
    return Interpolate(record, v, console, julianDay, altitude, layer, row, column, false);
  }
  // The month is used as an index into monthDays and the value list, so it is refused here before
  // either is read.
  if (month < 1 || month > 12) throw kMonthError;
  const int previous = month == 1 ? record.monthDays[0] : MonthLength(record, month - 1, year);
  return MonthlyValue(v, day, month, MonthLength(record, month, year), previous);
}

// The balance-period day of the fix-point path in the day's interval (toDay: the shifted day of
// fix point k).
float VegetationDayInSpan(const landuserecord& record, const FixPointSpan& span, bool stop) {
  // Returns the day when it counts for the start or stop of the balance period, and -1 when it
  // does not. The indexes of the start and stop fix points are compared with k, the upper end of
  // the interval.
  const int start = record.StartVegetationPeriodForBalance;
  const int end = record.StopVegetationPeriodForBalance;
  const int k = span.k;
  if (!stop) {
    if (k < start) return -1.0f;
    // An end index below the start index means a period that runs over the turn of the year, so it
    // sets no upper limit on k. If fix point 2 is the start and lies at day 100, day 100 gives k =
    // 2 and returns 100. The test on toDay leaves out a fix point whose day is not yet known.
    const bool inPeriod = (k < end || end < start) && span.toDay > 0 && span.day >= span.toDay;
    return inPeriod ? static_cast<float>(span.day) : -1.0f;
  }
  // The stop is reported on the exact day of its fix point and on no other.
  return (k == end && span.toDay == span.day) ? static_cast<float>(span.day) : -1.0f;
}

float VegetationDay(const landuserecord& record, std::ostream& console, int julianDay,
                    float altitude, int layer, int row, int column, bool stop) {
  const int start = record.StartVegetationPeriodForBalance;
  const int end = record.StopVegetationPeriodForBalance;
  // An index of 0 means that the record names no such fix point. The result 0 keeps this apart
  // from -1, which means that the day does not count.
  if (!stop && start == 0) return 0.0f;
  if (stop && end == 0) return 0.0f;
  const int n = record.fixPointCount;
  if (n < 1) return -1.0f;

  if (HasCellSampleDays(record)) {
    const float* p = record.cellSampleDays[layer][row][column];
    const bool beforeFirst = julianDay < p[1] || n <= 1 || p[1] <= 0;
    // Here i is the lower end of the interval, the last sample day already reached: with sample
    // days 100 and 150, day 120 lies in interval 2 and gives i = 1. Before the first sample day i
    // is 0.
    const int i = beforeFirst ? 0 : CellInterval(p, n, julianDay) - 1;
    if (!stop) {
      // The same rule for a period over the turn of the year as in VegetationDayInSpan, applied to
      // the lower end of the interval. Each day inside the period therefore returns itself, not
      // just the day of a fix point.
      const bool inPeriod = i >= start && (i < end || end < start) && julianDay >= p[i];
      return inPeriod ? static_cast<float>(julianDay) : -1.0f;
    }
    if (beforeFirst) return -1.0f;
    return (i == end && p[i] == julianDay) ? static_cast<float>(julianDay) : -1.0f;
  }

  return VegetationDayInSpan(
      record, LocateDay(record, console, julianDay, altitude, layer, row, column, false), stop);
}

// What to change when a fix point's day shifted by the altitude leaves -1..366: its day, which
// holds at 400 m, within the range that stays inside at this altitude.
void ReportShiftRemedy(std::ostream& console, const landuserecord& record, int i,
                       float altitude) {
  const double perMetre = record.AltDep[static_cast<std::size_t>(i)];
  // This must stay the same formula as the shift in FixPointDays, or the advice would not fit the
  // day that was refused.
  const double shift = std::trunc((static_cast<double>(altitude) - 400.0) * perMetre);
  // A NaN or huge shift allows no useful advice, and the negated test catches both.
  if (!(std::fabs(shift) < 1e9)) return;
  console << "to change: the days of [landuse_table] hold at 400 m a.s.l., and fix point " << i
          << " of land use " << record.landuseCode << " moves by " << perMetre
          << " days per m of altitude above it (" << perMetre * 100 << " days per 100 m), by ";
  PrintDay(console, shift);
  console << " days at " << altitude << " m: ";
  // The advised day must lie within -1..366 both before and after the shift. A shift of 20 days
  // leaves -1..346, and a shift of -20 leaves 19..366.
  const double first = std::max(-1.0, -1 - shift);
  const double last = std::min(366.0, 366 - shift);
  // The range is empty as soon as the shift is larger than 367 days in either direction.
  if (first > last) {
    console << "no day stays within -1..366 here; give it a smaller AltDep" << std::endl;
    return;
  }
  console << "give it a day within ";
  PrintDay(console, first);
  console << "..";
  PrintDay(console, last);
  console << " here, one that stays within -1..366 once shifted at the catchment's lowest and "
             "highest cells"
          << std::endl;
}

}  // namespace

// Adds the lengths of the months before the date to the day: with a January of 31 days, 1 March
// gives 61 in 2000 and 60 in 2001. The day is not compared with the length of its own month; only
// the sum is tested.
int JulianDay(const landuserecord& record, int day, int month, int year) {
  // Months above 12 count as December, which also keeps the loop inside monthDays. A month below 2
  // adds nothing, so the day is returned as it is.
  const int lastMonth = month > 12 ? 12 : month;
  // The wide type keeps a very large day from overflowing before the range test.
  long long julianDay = day;
  for (int m = 1; m < lastMonth; ++m) julianDay += MonthLength(record, m, year);
  if (julianDay > 366 || julianDay < 0) throw kJulianDayError;
  return static_cast<int>(julianDay);
}

// Fills entries 1..n with the days valid for this altitude and start day, and entry 0 with the
// last of them a year earlier. The caller provides room for n + 1 entries.
void FixPointDays(const landuserecord& record, std::ostream& console, float altitude, int startDay,
                  std::span<int> shiftedDays) {
  const int n = record.fixPointCount;
  // AltDep may be shorter for methods 5 and 6 because their days are not shifted and the list is
  // not read.
  if (n < 0 || shiftedDays.size() < static_cast<std::size_t>(n) + 1 ||
      record.JulDays.size() < static_cast<std::size_t>(n) + 1 ||
      (n > 0 && record.AltDep.size() < static_cast<std::size_t>(n) + 1 &&
       record.landuseMethod != 5 && record.landuseMethod != 6)) {
    throw std::length_error("FixPointDays: lists shorter than the fix-point count");
  }
  const int method = record.landuseMethod;
  auto at = [](auto& list, int i) -> auto& { return list[static_cast<std::size_t>(i)]; };
  // Without fix points there is no last day to derive entry 0 from, so it gets a fixed value.
  if (n == 0) {
    shiftedDays[0] = -366;
    return;
  }
  // These methods use the days as they stand, without altitude shift and without the range test
  // below.
  if (method == 5 || method == 6) {
    for (int i = 1; i <= n; ++i) at(shiftedDays, i) = at(record.JulDays, i);
  } else {
    const bool dynamicStart = method == 3 || method == 4;
    const double metresAbove400 = static_cast<double>(altitude) - 400.0;
    for (int i = 1; i <= n; ++i) {
      double day = 0;
      bool shiftedByAltitude = false;
      const char* text = "\n---ERROR--\naltitude correction resulted in a Julian day of ";
      // The fix point at TStartIndex takes the cell's start day; its own entry in JulDays is not
      // used here.
      if (dynamicStart && i == record.TStartIndex) {
        day = startDay;
        text =
            "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian "
            "day of ";
      } else if (dynamicStart && i == record.TStartIndex + 1) {
        // The fix point after the start holds a number of days since the start, not a day of the
        // year: a start at 110 and an entry of 30 give 140.
        day = static_cast<double>(startDay) + at(record.JulDays, i);
        text =
            "\n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian "
            "day of ";
      } else {
        // The shift is cut toward zero to whole days before it is added: at 650 m with 0.025 days
        // per metre, 6.25 becomes 6. The day tables rely on this, since they hold one row per
        // whole day of shift.
        day = at(record.JulDays, i) +
              std::trunc(metresAbove400 * static_cast<double>(at(record.AltDep, i)));
        shiftedByAltitude = true;
      }
      // -1 stands for a start day not yet known.
      if (!(day >= -1.0 && day <= 366.0)) {
        console << text;
        PrintDay(console, day);
        console << " for fix point " << i << " (JD should be between 1 and 366)" << std::endl;
        if (shiftedByAltitude) ReportShiftRemedy(console, record, i, altitude);
        // One fix point out of range fails the whole lookup, even if the day asked for lies in
        // another interval.
        throw kShiftError;
      }
      // The day is a whole number within -1..366 by now, so the conversion loses nothing.
      at(shiftedDays, i) = static_cast<int>(day);
    }
  }
  // This must follow the loop because it needs the shifted day of the last fix point: 300 gives
  // -66.
  shiftedDays[0] = at(shiftedDays, n) - 366;
}

int FindFixPoint(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
                 int startDay, std::span<int> shiftedDays) {
  FixPointDays(record, console, altitude, startDay, shiftedDays);
  return SearchFixPoint(record, console, julianDay, shiftedDays);
}

// Returns the first fix point whose day is not before the given one, or n + 1 after the last. For
// days 60, 120 and 200, day 120 gives 2, day 121 gives 3 and day 201 gives 4. SpanOfDay turns n +
// 1 into the interval across the turn of the year.
int SearchFixPoint(const landuserecord& record, std::ostream& console, int julianDay,
                   std::span<const int> shiftedDays) {
  const int n = record.fixPointCount;
  int k = 1;
  // A negative day marks a start not yet known. The search stops there, so later fix points are
  // not reached while the start is open.
  if (!(n < 1 || julianDay <= shiftedDays[1] || shiftedDays[1] < 0)) {
    k = n + 1;
    for (int i = 2; i <= n; ++i) {
      const int day = shiftedDays[static_cast<std::size_t>(i)];
      if (day >= julianDay || day < 0) {
        k = i;
        break;
      }
    }
  }
  if (k < 1 || k > n + 1) {
    console << "Julian-day-fixpoint at " << k << " is outside of the allowed range of " << 1
            << " to " << n + 1 << std::endl;
    throw kFixPointError;
  }
  return k;
}

// With the points (60, 1) and (120, 4), x = 80 gives 4 * 20/60 + 1 * 40/60 = 2. An x outside the
// two ends is not limited and continues the line. Equal ends give y0, which avoids a division by
// zero.
float LinearInterpolateValue(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return static_cast<float>(y0);
  return static_cast<float>(y1 * (x - x0) / (x1 - x0) + y0 * (x1 - x) / (x1 - x0));
}

float GetAlbedo(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
                int layer, int row, int column) {
  return Interpolate(record, record.Albedo, console, julianDay, altitude, layer, row, column,
                     false);
}

// Passes true for the report, so a failing lookup prints the cell, the land use code and TStart
// before the code is thrown on.
float GetRootDepth(const landuserecord& record, std::ostream& console, int julianDay,
                   float altitude, int layer, int row, int column) {
  return Interpolate(record, record.RootDepth, console, julianDay, altitude, layer, row, column,
                     true);
}

float GetVCF(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column) {
  return Interpolate(record, record.VCF, console, julianDay, altitude, layer, row, column, false);
}

float GetLAI(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column) {
  return Interpolate(record, record.LAI, console, julianDay, altitude, layer, row, column, false);
}

float GetZ0(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
            int layer, int row, int column) {
  return Interpolate(record, record.Z0, console, julianDay, altitude, layer, row, column, false);
}

float GetSRValue1(const landuserecord& record, std::ostream& console, int julianDay,
                  float altitude, int layer, int row, int column) {
  return Interpolate(record, record.SR_ResidCovrg, console, julianDay, altitude, layer, row,
                     column, false);
}

float GetSRValue2(const landuserecord& record, std::ostream& console, int julianDay,
                  float altitude, int layer, int row, int column) {
  return Interpolate(record, record.SR_StemDiameter, console, julianDay, altitude, layer, row,
                     column, false);
}

// The three resistance getters go through Resistance and not straight to Interpolate, because the
// line form stores them as monthly values.
float GetRsEvaporation(const landuserecord& record, std::ostream& console, int julianDay,
                       float altitude, int layer, int row, int column) {
  return Resistance(record, record.rs_evaporation, console, julianDay, altitude, layer, row,
                    column);
}

float GetRsInterception(const landuserecord& record, std::ostream& console, int julianDay,
                        float altitude, int layer, int row, int column) {
  return Resistance(record, record.rs_interception, console, julianDay, altitude, layer, row,
                    column);
}

float GetRsc(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column) {
  return Resistance(record, record.rsc, console, julianDay, altitude, layer, row, column);
}

float VegetationStartDay(const landuserecord& record, std::ostream& console, int julianDay,
                         float altitude, int layer, int row, int column) {
  return VegetationDay(record, console, julianDay, altitude, layer, row, column, false);
}

float VegetationStopDay(const landuserecord& record, std::ostream& console, int julianDay,
                        float altitude, int layer, int row, int column) {
  return VegetationDay(record, console, julianDay, altitude, layer, row, column, true);
}

// The date forms convert the date first, so an impossible day of the year throws before the
// record's lists are looked at.
float GetAlbedoByDate(const landuserecord& record, std::ostream& console, int day, int month,
                      int year, float altitude, int layer, int row, int column) {
  return GetAlbedo(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                   column);
}

float GetRootDepthByDate(const landuserecord& record, std::ostream& console, int day, int month,
                         int year, float altitude, int layer, int row, int column) {
  return GetRootDepth(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                      column);
}

float GetVCFByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column) {
  return GetVCF(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                column);
}

float GetLAIByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column) {
  return GetLAI(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                column);
}

float GetZ0ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                  int year, float altitude, int layer, int row, int column) {
  return GetZ0(record, console, JulianDay(record, day, month, year), altitude, layer, row,
               column);
}

float GetSRValue1ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                        int year, float altitude, int layer, int row, int column) {
  return GetSRValue1(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                     column);
}

float GetSRValue2ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                        int year, float altitude, int layer, int row, int column) {
  return GetSRValue2(record, console, JulianDay(record, day, month, year), altitude, layer, row,
                     column);
}

float VegetationStartDayByDate(const landuserecord& record, std::ostream& console, int day,
                               int month, int year, float altitude, int layer, int row,
                               int column) {
  return VegetationStartDay(record, console, JulianDay(record, day, month, year), altitude, layer,
                            row, column);
}

float VegetationStopDayByDate(const landuserecord& record, std::ostream& console, int day,
                              int month, int year, float altitude, int layer, int row,
                              int column) {
  return VegetationStopDay(record, console, JulianDay(record, day, month, year), altitude, layer,
                           row, column);
}

// The resistances hand on the date unconverted: the line form needs the month and the year itself,
// and the other methods convert it inside ResistanceByDate.
float GetRsEvaporationByDate(const landuserecord& record, std::ostream& console, int day,
                             int month, int year, float altitude, int layer, int row, int column) {
  return ResistanceByDate(record, record.rs_evaporation, console, day, month, year, altitude,
                          layer, row, column);
}

float GetRsInterceptionByDate(const landuserecord& record, std::ostream& console, int day,
                              int month, int year, float altitude, int layer, int row,
                              int column) {
  return ResistanceByDate(record, record.rs_interception, console, day, month, year, altitude,
                          layer, row, column);
}

float GetRscByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column) {
  return ResistanceByDate(record, record.rsc, console, day, month, year, altitude, layer, row,
                          column);
}

float GetIntercepCap(const landuserecord& record) { return record.IntercepCap; }

const std::string& GetName(const landuserecord& record) { return record.landuseName; }

int GetCode(const landuserecord& record) { return record.landuseCode; }

// Gives -1 for other methods and for an index outside 0..n or behind the list. Interpolate uses a
// threshold only when it is above 0, so -1 reads as no threshold.
float ForcingThresholdAt(const landuserecord& record, int i) {
  if (record.landuseMethod != 5 || i < 0 || i > record.fixPointCount ||
      static_cast<std::size_t>(i) >= record.ForcingThreshold.size()) {
    return -1.0f;
  }
  return record.ForcingThreshold[static_cast<std::size_t>(i)];
}

// An index out of range gives 0, which as a dependence on altitude means no shift.
float AltDepAt(const landuserecord& record, int i) {
  if (i < 0 || i > record.fixPointCount || static_cast<std::size_t>(i) >= record.AltDep.size()) {
    return 0.0f;
  }
  return record.AltDep[static_cast<std::size_t>(i)];
}

// An index out of range gives -1, the same value that stands for a day not yet known.
int JulDaysAt(const landuserecord& record, int i) {
  if (i < 0 || i > record.fixPointCount || static_cast<std::size_t>(i) >= record.JulDays.size()) {
    return -1;
  }
  return record.JulDays[static_cast<std::size_t>(i)];
}

// Leaves records without a dynamic start untouched. For the others the forcing switch is set on
// each call, before the date is converted and can throw.
void LimitTStart(landuserecord& record, int day, int month, int year) {
  if (!HasDynamicStart(record.landuseMethod)) return;
  record.forcingSwitch = true;
  const int julianDay = JulianDay(record, day, month, year);
  if (julianDay > record.maxStartJDforDP1) {
    // TStart is set back so that TStart plus the offset of the next fix point falls on the latest
    // allowed day: a limit of 130 and an offset of 10 give 120. On the limit day itself nothing
    // changes yet.
    record.TStart = record.maxStartJDforDP1 - JulDaysAt(record, record.TStartIndex + 1);
  }
}

// Nothing is located here, so constructing the object cannot fail on a shifted day; the first
// value asked for does that work.
CellDayLookups::CellDayLookups(const landuserecord& record, std::ostream& console, int julianDay,
                               float altitude, int layer, int row, int column)
    : record_(record),
      console_(console),
      julianDay_(julianDay),
      altitude_(altitude),
      layer_(layer),
      row_(row),
      column_(column) {}

float CellDayLookups::Value(const std::vector<float>& v, bool reportCell) {
  const int n = record_.fixPointCount;
  // These cases do not use the shared interval. Interpolate answers them with 0 for a short list
  // or from the cell's own sample days.
  if (n < 1 || v.size() < static_cast<std::size_t>(n) + 1 || HasCellSampleDays(record_)) {
    return Interpolate(record_, v, console_, julianDay_, altitude_, layer_, row_, column_,
                       reportCell);
  }
  // The interval depends on the record, day, altitude and cell, not on the parameter, so one
  // search serves all lists. If LocateDay throws, located_ stays false and the next call tries
  // again with its own report setting.
  if (!located_) {
    span_ = LocateDay(record_, console_, julianDay_, altitude_, layer_, row_, column_, reportCell);
    located_ = true;
  }
  return ValueInSpan(record_, v, span_);
}

float CellDayLookups::RootDepth() { return Value(record_.RootDepth, true); }
float CellDayLookups::LAI() { return Value(record_.LAI, false); }
float CellDayLookups::VCF() { return Value(record_.VCF, false); }
float CellDayLookups::Z0() { return Value(record_.Z0, false); }

// Only the line form uses the date given here. The other methods use the day passed to the
// constructor, so both must stand for the same day.
float CellDayLookups::Resistance(const std::vector<float>& v, int day, int month, int year) {
  if (record_.landuseMethod != 1) return Value(v, false);
  return ResistanceByDate(record_, v, console_, day, month, year, altitude_, layer_, row_,
                          column_);
}
float CellDayLookups::Rsc(int day, int month, int year) {
  return Resistance(record_.rsc, day, month, year);
}
float CellDayLookups::RsInterception(int day, int month, int year) {
  return Resistance(record_.rs_interception, day, month, year);
}

namespace {

// The shifts of a record's fix points the day tables hold (see LanduseDayTable); none for a
// record that is not tabled. offset is left to the table.
std::optional<LanduseShiftRange> TabledShifts(const landuserecord& record) {
  // Methods 3 to 6 are left out because their days can depend on the single cell, and a table by
  // altitude shift cannot express that.
  const int n = record.fixPointCount;
  const int method = record.landuseMethod;
  const auto listLength = static_cast<std::size_t>(n) + 1;
  if (n < 1 || (method >= 3 && method <= 6) || record.JulDays.size() < listLength ||
      record.AltDep.size() < listLength) {
    return std::nullopt;
  }
  float size = 0;
  bool oneSize = true;
  for (int i = 1; i <= n; ++i) {
    // One shift can describe the whole record only if the fix points that move share one size of
    // AltDep. Signs may differ, since truncation toward zero gives -6 where the opposite sign
    // gives 6. Values of 0.025, 0 and -0.025 are accepted; 0.025 and 0.03 are not.
    const float a = std::fabs(record.AltDep[static_cast<std::size_t>(i)]);
    if (a == 0) continue;
    if (size == 0) {
      size = a;
    } else if (a != size) {
      oneSize = false;
    }
  }
  if (!oneSize) return std::nullopt;
  // The shifts that keep every fix point within -1..366.
  long long first = size == 0 ? 0 : -1000;
  // A record that does not move needs the single shift 0. For the others 1000 is a starting bound
  // that the fix points narrow below.
  long long last = size == 0 ? 0 : 1000;
  for (int i = 1; i <= n; ++i) {
    const long long julDay = record.JulDays[static_cast<std::size_t>(i)];
    const float a = record.AltDep[static_cast<std::size_t>(i)];
    if (a > 0) {
      // A fix point at 60 with a positive AltDep allows shifts of -61..306, since 60 - 61 = -1 and
      // 60 + 306 = 366. With a negative AltDep it moves the other way and allows -306..61.
      first = std::max(first, -1 - julDay);
      last = std::min(last, 366 - julDay);
    } else if (a < 0) {
      first = std::max(first, julDay - 366);
      last = std::min(last, julDay + 1);
    } else if (julDay < -1 || julDay > 366) {
      // No shift can bring an unmoved fix point back into range, so the range is emptied. It stays
      // empty because first only grows and last only falls in later passes.
      last = first - 1;
    }
  }
  if (first > last) return std::nullopt;
  return LanduseShiftRange{static_cast<double>(size), static_cast<int>(first),
                           static_cast<int>(last), 0};
}

// The lookups of one day for the shifts of one tabled record. The constructor throws the
// lookups' code when the day itself fails (its Julian day, a line-form month); At when a shift
// does.
class RecordDay {
 public:
  // The day of the year is the same for all shifts, so it is computed once here and a bad date
  // fails before any row is made.
  RecordDay(const landuserecord& record, std::ostream& discard, int day, int month, int year,
            bool allValues)
      : record_(record),
        discard_(discard),
        allValues_(allValues),
        julianDay_(JulianDay(record, day, month, year)),
        list_(record.fixPointCount + 1) {
    // On this path ResistanceByDate reads neither the altitude nor the cell, so the values passed
    // for them have no effect.
    if (allValues && record.landuseMethod == 1) {
      // Monthly values of the line form: the same at every altitude.
      byDate_.rsEvaporation = ResistanceByDate(record, record.rs_evaporation, discard, day,
                                               month, year, 400.0f, 1, 1, 1);
      byDate_.rsc =
          ResistanceByDate(record, record.rsc, discard, day, month, year, 400.0f, 1, 1, 1);
      byDate_.rsInterception = ResistanceByDate(record, record.rs_interception, discard, day,
                                                month, year, 400.0f, 1, 1, 1);
    }
  }

  // The shifted days live in the object itself.
  RecordDay(const RecordDay&) = delete;
  RecordDay& operator=(const RecordDay&) = delete;

  // Repeats the work of FixPointDays for a whole-day shift, without its range test: the caller
  // keeps to the range from TabledShifts, in which all fix points stay within -1..366. Each call
  // rewrites all entries of the list, so calls do not depend on their order.
  LanduseDayValues At(int shift) {
    const landuserecord& record = record_;
    const int n = record.fixPointCount;
    const std::span<int> days = list_.span();
    for (int i = 1; i <= n; ++i) {
      const float a = record.AltDep[static_cast<std::size_t>(i)];
      // The shift is counted for a positive AltDep. A shift of 6 moves such a fix point by 6 days,
      // one with a negative AltDep by -6 and one without dependence not at all.
      const int move = a > 0 ? shift : (a < 0 ? -shift : 0);
      days[static_cast<std::size_t>(i)] = record.JulDays[static_cast<std::size_t>(i)] + move;
    }
    days[0] = days[static_cast<std::size_t>(n)] - 366;
    const int k = SearchFixPoint(record, discard_, julianDay_, days);
    const FixPointSpan span = SpanOfDay(n, julianDay_, k, days);
    // Starting from byDate_ brings in the monthly resistances of the line form; the block below
    // overwrites them for the other methods only.
    LanduseDayValues v = byDate_;
    // The albedo is filled in both modes, the other values only when all are asked for.
    v.albedo = ListValueInSpan(record, record.Albedo, span);
    if (allValues_) {
      if (record.landuseMethod != 1) {
        v.rsEvaporation = ListValueInSpan(record, record.rs_evaporation, span);
        v.rsc = ListValueInSpan(record, record.rsc, span);
        v.rsInterception = ListValueInSpan(record, record.rs_interception, span);
      }
      v.rootDepth = ListValueInSpan(record, record.RootDepth, span);
      v.lai = ListValueInSpan(record, record.LAI, span);
      v.vcf = ListValueInSpan(record, record.VCF, span);
      v.z0 = ListValueInSpan(record, record.Z0, span);
      // The test for 0 is made here because VegetationDayInSpan does not make it; the results then
      // agree with VegetationDay.
      v.vegetationStart = record.StartVegetationPeriodForBalance == 0
                              ? 0.0f
                              : VegetationDayInSpan(record, span, false);
      v.vegetationStop = record.StopVegetationPeriodForBalance == 0
                             ? 0.0f
                             : VegetationDayInSpan(record, span, true);
    }
    return v;
  }

 private:
  const landuserecord& record_;
  std::ostream& discard_;
  bool allValues_;
  int julianDay_;
  ShiftedDayList list_;
  LanduseDayValues byDate_;
};

}  // namespace

// Computes one row per record and shift for the day. The rows of a record lie together from its
// offset on, in rising order of shift, so the row of a shift is offset + shift - first.
void LanduseDayTable::Build(const std::vector<landuserecord>& records, int day, int month,
                            int year, Values values, std::span<const AltitudeRange> altitudes) {
  // Keeps the ranges of the previous call for the comparison at the end.
  previousShifts_.swap(shifts_);
  shifts_.assign(records.size(), LanduseShiftRange{});
  values_.clear();
  std::ostream discard(nullptr);  // a failing record is left to its cells, messages and all
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::optional<LanduseShiftRange> shifts = TabledShifts(records[r]);
    if (!shifts) continue;
    if (!altitudes.empty()) {
      // The shift grows with the altitude: those of the range lie between the shifts of its ends,
      // formed as Find forms them.
      if (r >= altitudes.size() || !(altitudes[r].lowest <= altitudes[r].highest)) continue;
      // (An infinite altitude on a record that does not shift bounds nothing.)
      auto shiftAt = [&](float altitude, long long unbounded) {
        // altDep holds the size without a sign, so a higher altitude never gives a smaller shift.
        // With 0.025, altitudes of 300 to 900 m give shifts of -2 to 12, which is 15 rows.
        const double shift = std::trunc((static_cast<double>(altitude) - 400.0) * shifts->altDep);
        if (std::isnan(shift)) return unbounded;
        // Limiting comes before the conversion so that an infinite altitude still becomes a valid
        // integer.
        return static_cast<long long>(std::clamp(shift, -1000.0, 1000.0));
      };
      const long long first = std::max<long long>(shifts->first, shiftAt(altitudes[r].lowest, -1000));
      const long long last = std::min<long long>(shifts->last, shiftAt(altitudes[r].highest, 1000));
      // If the altitudes only lead to shifts that push a fix point out of range, the record gets
      // no rows.
      if (first > last) continue;
      shifts->first = static_cast<int>(first);
      shifts->last = static_cast<int>(last);
    }
    // Marks where the rows of this record begin, so that a failure can take back exactly these.
    const std::size_t offset = values_.size();
    try {
      RecordDay recordDay(records[r], discard, day, month, year, values == Values::kAll);
      for (int shift = shifts->first; shift <= shifts->last; ++shift) {
        values_.push_back(recordDay.At(shift));
      }
      // The range is entered only after all rows exist, so a record that fails halfway keeps the
      // empty default entry.
      shifts_[r] = *shifts;
      shifts_[r].offset = offset;
    } catch (int) {
      // Drops the rows already added, and the next record starts at the same offset.
      values_.resize(offset);
    }
  }
  // The counter rises only when the ranges differ from those of the previous call, so new values
  // for another day do not raise it by themselves.
  if (shifts_ != previousShifts_) ++layout_;
}

// Reserves a band for each allowed shift of each tabled record, independent of the day. It must
// run before Fill, which takes ranges and offsets from here. Shifts of -61..201 take 263 bands,
// and the next record starts behind them.
void LanduseBandTable::Layout(const std::vector<landuserecord>& records) {
  shifts_.assign(records.size(), LanduseShiftRange{});
  std::size_t bands = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::optional<LanduseShiftRange> shifts = TabledShifts(records[r]);
    if (!shifts) continue;
    shifts_[r] = *shifts;
    shifts_[r].offset = bands;
    bands += static_cast<std::size_t>(shifts->last - shifts->first) + 1;
  }
  values_.assign(bands, LanduseDayValues{});
  // No band counts as known until Fill has computed it.
  known_.assign(bands, 0);
}

// Computes the values of a day for the bands in use and marks them as known. An empty list of used
// bands means all of them; otherwise it needs one entry per band of the layout.
void LanduseBandTable::Fill(const std::vector<landuserecord>& records, int day, int month,
                            int year, std::span<const unsigned char> used) {
  std::ostream discard(nullptr);  // a failing record is left to its cells, messages and all
  for (std::size_t r = 0; r < shifts_.size() && r < records.size(); ++r) {
    const LanduseShiftRange& shifts = shifts_[r];
    if (shifts.last < shifts.first) continue;
    const std::size_t first = shifts.offset;
    const std::size_t end = first + static_cast<std::size_t>(shifts.last - shifts.first) + 1;
    // The marks are cleared before anything is computed, so values of an earlier day do not pass
    // for current ones in unused bands or after a failure.
    std::fill(known_.begin() + static_cast<long>(first), known_.begin() + static_cast<long>(end),
              0);
    auto inUse = [&](std::size_t band) { return used.empty() || used[band] != 0; };
    bool any = false;
    // Looks for a first band in use, because preparing the day for a record without any would be
    // wasted work.
    for (std::size_t band = first; band < end && !any; ++band) any = inUse(band);
    if (!any) continue;
    try {
      RecordDay recordDay(records[r], discard, day, month, year, true);
      for (std::size_t band = first; band < end; ++band) {
        if (!inUse(band)) continue;
        // The distance from the first band is the distance from the first shift: with shifts from
        // -61 on, the band at first + 5 stands for -56.
        values_[band] = recordDay.At(shifts.first + static_cast<int>(band - first));
        known_[band] = 1;
      }
    } catch (int) {
      // A failure also takes back the bands already marked, so a record is known for its used
      // bands or not at all.
      std::fill(known_.begin() + static_cast<long>(first),
                known_.begin() + static_cast<long>(end), 0);
    }
  }
}

}  // namespace quellix

/*
 * Advances the phenology of one cell by one day, with the model that the land-use record selects.
 * The sums, thresholds and dates live outside, behind the pointers of phenologycell, and carry the
 * state from one day to the next, so the days must come in order and once each. SwitchForcingModel
 * has to run on the record before the cells of the day, because UpdatePhenologyCell reads its
 * forcingSwitch. A negative start day keeps the forcing sum open; reaching the threshold sets the
 * day, and the reset day of the record makes it negative again.
 */
#include "control/phenology.h"

#include <cmath>

#include "control/landuse_lookups.h"

namespace quellix {

namespace {

constexpr int kDynamicPhenology1 = 3;
constexpr int kDynamicPhenology2 = 4;
constexpr int kDynamicPhenology3 = 5;
constexpr int kDynamicPhenology4 = 6;

// The record's own sample days back into the cell's list.
void RestoreSampleDays(const landuserecord& record, float* days) {
  // Element 0 is no sample day and stays untouched; the list is filled from index 1.
  if (days == nullptr) return;
  for (int j = 1; j <= record.fixPointCount; ++j) {
    days[j] = static_cast<float>(JulDaysAt(record, j));
  }
}

// The season has started on day julianDay in the interval ending at sample day k: that sample day
// becomes today and the next one keeps its distance in the table.
void PlaceStart(const landuserecord& record, int julianDay, float* days, int k) {
  days[k] = static_cast<float>(julianDay);
  if (k < record.fixPointCount) {
    days[k + 1] = static_cast<float>(julianDay + JulDaysAt(record, k + 1));
  }
}

}  // namespace

float ForcingRate(double excess) {
  // The curve gives half its maximum, 14.2, at an excess of 18.4 and still about 0.9 at an excess
  // of 0. It is the callers' test against the base temperature that keeps colder days from adding
  // to the sum.
  return static_cast<float>(28.4 / (1.0 + std::exp(-0.185 * (excess - 18.4))));
}

float ChillingUnit(float temperature, float offset1, float base, float offset2) {
  if (temperature <= offset1 || temperature >= offset2) return 0.0f;
  if (temperature <= base) return (temperature - offset1) / (base - offset1);
  // Numerator and denominator are both negative on the falling side. With offsets -4 and 12 and
  // base 4, a temperature of 0 gives 4 / 8 = 0.5 and one of 10 gives -2 / -8 = 0.25. A base equal
  // to one of the offsets causes no division by zero, as the branch on that side can then not be
  // reached.
  return (temperature - offset2) / (base - offset2);
}

float ChillingForcingThreshold(float a, float b, float chilling) {
  return a * std::exp(b * chilling);
}

float ColdDayForcingThreshold(float a, float b, float coldDays) {
  // The logarithm of 0 is minus infinity, hence the separate case. One cold day gives a as well,
  // since ln(1) is 0.
  if (coldDays <= 0) return a;
  return b * std::log(coldDays) + a;
}

int FindSampleDay(const float* days, int fixPointCount, int julianDay, float nodata) {
  const float day = static_cast<float>(julianDay);
  const float listEnd = nodata + 1;
  if (fixPointCount < 2 || day <= days[1] || days[1] <= 0 || days[2] <= listEnd) return 1;
  // With nodata -9999 and the days 100, 150, -1 for n = 3, day 120 gives 2 and day 200 gives 3,
  // the entry still waiting. The test j >= fixPointCount stands before the look at days[j + 1], so
  // that nothing behind element n is read.
  int j = 2;
  while (!(day <= days[j] || days[j] <= 0 || j >= fixPointCount || days[j + 1] <= listEnd)) ++j;
  return j;
}

void SwitchForcingModel(landuserecord& record, int julianDay) {
  // The comparison is for equality, so the switch is cleared on exactly this day; a run that
  // starts later in the year keeps the first-season model until the day comes round.
  if ((record.landuseMethod == kDynamicPhenology2 && record.DP2_t0_dorm == julianDay) ||
      (record.landuseMethod == kDynamicPhenology4 && record.DP4_t0_dorm == julianDay)) {
    record.forcingSwitch = false;
  }
}

void UpdatePhenologyCell(const landuserecord& record, int julianDay, phenologycell& cell,
                         float nodata) {
  const int method = record.landuseMethod;
  // The switch goes before the method: while it is set, a record of method 4 or 6 runs on the DP1
  // parameters and FStar, as no threshold from a full dormancy exists yet.
  if (method == kDynamicPhenology1 || record.forcingSwitch) {
    FirstSeasonForcing(record, julianDay, cell, nodata);
  } else if (method == kDynamicPhenology2) {
    ChillingPhenology(record, julianDay, cell);
  } else if (method == kDynamicPhenology3) {
    SampleDayPhenology(record, julianDay, cell, nodata);
  } else if (method == kDynamicPhenology4) {
    ColdDayPhenology(record, julianDay, cell, nodata);
  }
}

void FirstSeasonForcing(const landuserecord& record, int julianDay, phenologycell& cell,
                        float nodata) {
  float& forcing = *cell.forcingSum;
  float& start = *cell.startDay;
  if (start < 0 && julianDay >= record.DP1_t1_dorm) {
    const float temperature = cell.temperature;
    if (temperature > record.DP1_T_Bf) forcing += ForcingRate(temperature - record.DP1_T_Bf);
    if (forcing > record.FStar) {
      start = static_cast<float>(julianDay);
      const int method = record.landuseMethod;
      if ((method == kDynamicPhenology2 || method == kDynamicPhenology4) && cell.sampleDays) {
        PlaceStart(record, julianDay, cell.sampleDays,
                   FindSampleDay(cell.sampleDays, record.fixPointCount, julianDay, nodata));
      }
    }
  }
  // The reset comes last, so it also wins over a start found on the same day.
  if (julianDay == record.JDReset_TStart) {
    forcing = 0;
    start = -1;
    *cell.leafFallStart = 0;
    RestoreSampleDays(record, cell.sampleDays);
  }
}

void ChillingPhenology(const landuserecord& record, int julianDay, phenologycell& cell) {
  float& forcing = *cell.forcingSum;
  float& start = *cell.startDay;
  float& chilling = *cell.chillingSum;
  const float temperature = cell.temperature;
  if (start < 0 && julianDay >= record.DP2_t1_dorm) {
    if (temperature > record.DP2_T_Bf) forcing += ForcingRate(temperature - record.DP2_T_Bf);
    if (forcing > *cell.forcingThreshold) start = static_cast<float>(julianDay);
  }
  // Dormancy runs over the turn of the year, from t0 to t1.
  if (julianDay >= record.DP2_t0_dorm || julianDay < record.DP2_t1_dorm) {
    chilling += ChillingUnit(temperature, record.DP2_Offset_1, record.DP2_T_Bc,
                             record.DP2_Offset_2);
  }
  if (julianDay == record.JDReset_TStart) {
    forcing = 0;
    start = -1;
  }
  if (julianDay == record.DP2_t0_dorm - 1) chilling = 0;
  // This must follow the addition above, so that the last day of dormancy is part of the sum. The
  // threshold is then ready for day t1, the first on which forcing is added and compared.
  if (julianDay == record.DP2_t1_dorm - 1) {
    *cell.forcingThreshold = ChillingForcingThreshold(record.DP2_Par_a, record.DP2_Par_b, chilling);
  }
}

void SampleDayPhenology(const landuserecord& record, int julianDay, phenologycell& cell,
                        float nodata) {
  float* days = cell.sampleDays;
  if (days == nullptr) return;
  float& forcing = *cell.forcingSum;
  const int n = record.fixPointCount;
  const int k = FindSampleDay(days, n, julianDay, nodata);
  // The table day is the latest day of a sample day that waits for its forcing sum.
  if (k <= n && julianDay >= JulDaysAt(record, k) && ForcingThresholdAt(record, k) > 0) {
    days[k] = static_cast<float>(JulDaysAt(record, k));
    days[0] = ForcingThresholdAt(record, k);
  }
  // Degree days above the base temperature.
  if (cell.temperature > record.DP1_T_Bf) forcing += cell.temperature - record.DP1_T_Bf;
  if (days[k] < 0) {
    const float threshold = k <= n ? ForcingThresholdAt(record, k) : -1.0f;
    // The forcing sum is not cleared between sample days, so each threshold counts from the start
    // of the year and not from the sample day before.
    if (threshold <= forcing) {
      days[k] = static_cast<float>(julianDay);
      days[0] = threshold;
    }
  }
  if (julianDay == 1) {
    forcing = 0;
    days[0] = 0;
    for (int j = 1; j <= n; ++j) {
      const int tableDay = JulDaysAt(record, j);
      // -1 marks a sample day that waits for its forcing sum. A table day of 120 with threshold
      // 200 starts as -1 and is set on the day the sum reaches 200, or to 120 at the latest; with
      // a negative threshold it is 120 from the start.
      days[j] = ForcingThresholdAt(record, j) < 0 || tableDay <= 1 ? static_cast<float>(tableDay)
                                                                   : -1.0f;
    }
  }
}

void ColdDayPhenology(const landuserecord& record, int julianDay, phenologycell& cell,
                      float nodata) {
  float& forcing = *cell.forcingSum;
  float& start = *cell.startDay;
  // This model keeps its count of cold days in the slot that ChillingPhenology uses for the
  // chilling sum.
  float& coldDays = *cell.chillingSum;
  float& leafFall = *cell.leafFallStart;
  float* days = cell.sampleDays;
  const int n = record.fixPointCount;
  const float temperature = cell.temperature;

  if (start < 0 && julianDay >= record.DP4_t1_dorm) {
    const int k = days ? FindSampleDay(days, n, julianDay, nodata) : 1;
    if (temperature >= record.DP4_T1) forcing += temperature - record.DP4_T1;
    if (forcing > *cell.forcingThreshold) {
      start = static_cast<float>(julianDay);
      if (days) PlaceStart(record, julianDay, days, k);
    }
  }
  if ((julianDay >= record.DP4_t0_dorm || start < 0) && temperature <= record.DP4_T0) {
    coldDays += 1;
  }
  if (julianDay == record.JDReset_TStart) {
    forcing = 0;
    start = -1;
    leafFall = 0;
    RestoreSampleDays(record, days);
  }
  if (julianDay == record.DP4_t0_dorm - 1) coldDays = 0;
  // The threshold is renewed daily until the season starts, because cold days go on counting after
  // t1. The comparison further up therefore works with the threshold of the day before.
  if (julianDay >= record.DP4_t1_dorm - 1 && start < 0) {
    *cell.forcingThreshold = ColdDayForcingThreshold(record.DP4_Par_a, record.DP4_Par_b, coldDays);
  }

  // Leaf fall: after some days in a row below the xylem-stop temperature, or on the table day of
  // the leaf-fall sample day at the latest.
  if (julianDay < record.DP4_t_xs1 || leafFall > 0 || start <= 0) return;
  float& count = *cell.leafFallCount;
  // One mean at or above the limit starts the count anew: four colder days, a warmer one and four
  // colder ones do not trigger leaf fall.
  if (cell.movingAverage >= record.DP4_T_xylstop) {
    count = 0;
  } else {
    count += 1;
  }
  const int p = record.DP4_SPSLF;
  if (count < kLeafFallTriggerDays) {
    const int limit = p < 0 || p > n ? -1 : JulDaysAt(record, p);
    if (julianDay < limit) return;
  }
  // A leaf-fall sample day below 1 names no day of the list, which then stays as it is.
  if (p >= 1 && p <= n && days) {
    // The next sample day moves by the same number of days as p, so this must happen before
    // days[p] is overwritten. With 280 and 300 in the list and leaf fall on day 270, they become
    // 270 and 290.
    if (p < n) days[p + 1] += static_cast<float>(julianDay) - days[p];
    days[p] = static_cast<float>(julianDay);
    const float dayBefore = static_cast<float>(julianDay - 1);
    for (int j = 1; j < p; ++j) {
      // Earlier sample days that lie after today, are unknown or break the rising order are pulled
      // to yesterday. Going upwards lets each one be compared with its corrected predecessor.
      if (days[j] > static_cast<float>(julianDay) || days[j] < 0 || days[j] < days[j - 1]) {
        days[j] = dayBefore;
      }
    }
  }
  // A value above 0 closes the leaf-fall part for the following days, until the reset day sets it
  // back to 0.
  leafFall = static_cast<float>(julianDay);
}

}  // namespace quellix

// Dynamic phenology of one cell: forcing rate, chilling units, thresholds, the sample search, the
// start day of each method on a synthetic 60-day temperature series and leaf fall.
#include "control/phenology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace quellix {
namespace {

// Nodata value handed to the update and the sample search. In a list of sample days it fills the
// entries after the last known day.
constexpr float N = -9999.0f;

// The forcing rate in its hyperbolic-tangent form: 1 / (1 + e^-u) = (1 + tanh(u / 2)) / 2.
double RateByTanh(double excess) { return 14.2 * (1.0 + std::tanh(0.0925 * (excess - 18.4))); }

// The rate is half its upper limit at an excess of 18.4 and runs to 0 and 28.4 far on either side.
// The loop compares it with the tanh form, whose factor 0.0925 is half of the exponent's 0.185.
TEST(PhenologyTest, ForcingRate) {
  EXPECT_FLOAT_EQ(ForcingRate(18.4), 14.2f);
  EXPECT_NEAR(ForcingRate(200), 28.4f, 1e-5);
  EXPECT_NEAR(ForcingRate(-200), 0.0f, 1e-10);
  for (double x : {0.0, 3.5, 10.0, 25.0, 40.0}) {
    EXPECT_NEAR(ForcingRate(x), RateByTanh(x), 1e-5) << x;
  }
  EXPECT_LT(ForcingRate(10), ForcingRate(11));
}

// The unit is a triangle over temperature: 0 up to -3.4, 1 at 3.5 and 0 again from 12. At 0.05 it
// is (0.05 + 3.4) / 6.9 = 0.5, at 7.75 it is (7.75 - 12) / (3.5 - 12) = 0.5.
TEST(PhenologyTest, ChillingUnitsAndThresholds) {
  struct Case {
    float temperature;
    float unit;
  };
  for (const Case c : {Case{-5, 0}, Case{-3.4f, 0}, Case{0.05f, 0.5f}, Case{3.5f, 1},
                       Case{7.75f, 0.5f}, Case{12, 0}, Case{20, 0}}) {
    EXPECT_NEAR(ChillingUnit(c.temperature, -3.4f, 3.5f, 12), c.unit, 1e-6) << c.temperature;
  }
  EXPECT_FLOAT_EQ(ChillingForcingThreshold(120, -0.05f, 0), 120);
  EXPECT_NEAR(ChillingForcingThreshold(120, -0.05f, 20), 120 * std::exp(-1.0), 1e-4);
  // A count of zero or less has no usable logarithm, so the threshold stays at its first
  // parameter. With e cold days the logarithm is 1 and the result is 150 - 20 = 130.
  EXPECT_FLOAT_EQ(ColdDayForcingThreshold(150, -20, 0), 150);
  EXPECT_FLOAT_EQ(ColdDayForcingThreshold(150, -20, -2), 150);
  EXPECT_NEAR(ColdDayForcingThreshold(150, -20, std::numbers::e_v<float>), 130, 1e-4);
}

TEST(PhenologyTest, SampleSearch) {
  struct Case {
    std::vector<float> days;  // elements 0..n+1
    int n;
    int julianDay;
    int k;
  };
  const std::vector<float> full = {0, 1, 100, 200, 366, 0};
  // The result is the first k whose sample day is not before the day asked for, or n when the day
  // lies past the last one. An entry of -1 or 0 also stops the search at its own index, while
  // nodata gives the index before it.
  const Case cases[] = {
      {full, 4, 1, 1},     {full, 4, 50, 2},    {full, 4, 100, 2},
      {full, 4, 101, 3},   {full, 4, 300, 4},   {full, 4, 400, 4},
      {{0, 1, -1, 366, 0}, 3, 50, 2},           // a sample day still to come
      {{0, 0, 100, 366, 0}, 3, 50, 1},          // the first one not yet known
      {{0, 1, 100, N, N, 0}, 4, 150, 2},        // the filled part ends after 100
      {{0, 1, N, N, 0}, 3, 150, 1},
      {{0, 1, 0}, 1, 150, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSampleDay(c.days.data(), c.n, c.julianDay, N), c.k)
        << "day " << c.julianDay << " n " << c.n;
  }
}

// A synthetic spring: cold at first, warming by 0.35 K a day, with a three-day wave.
float SpringTemperature(int day) {
  // The wave can change by up to 2.5 / 1.7 = 1.47 K a day against a trend of 0.35, so the
  // temperature falls on some days and the sums do not grow evenly.
  return static_cast<float>(-2.0 + 0.35 * day + 2.5 * std::sin(day / 1.7));
}

// Holds what a cell carries from day to day. Cell() hands out pointers to these members, so the
// state must outlive the cell, and the list must not be resized while a cell is in use.
struct CellState {
  float forcing = 0;
  // -1 stands for a season that has not started.
  float start = -1;
  float chilling = 0;
  float threshold = 0;
  float leafFall = 0;
  float count = 0;
  std::vector<float> days;
  phenologycell Cell(float temperature, float movingAverage) {
    phenologycell cell;
    cell.temperature = temperature;
    cell.movingAverage = movingAverage;
    cell.forcingSum = &forcing;
    cell.startDay = &start;
    cell.chillingSum = &chilling;
    cell.forcingThreshold = &threshold;
    cell.leafFallStart = &leafFall;
    cell.leafFallCount = &count;
    // An empty list becomes a null pointer, the form used for methods tested without sample days.
    cell.sampleDays = days.empty() ? nullptr : days.data();
    return cell;
  }
};

landuserecord Record(int method, std::vector<int> julianDays) {
  landuserecord record(1);
  record.landuseMethod = method;
  // Counted before the insertion below, so that the count covers the n days and leaves out element
  // 0.
  record.fixPointCount = static_cast<int>(julianDays.size());
  // Element 0 is the last day one year back, which moves the given days to indices 1..n: {1, 60,
  // 25, 366} becomes {0, 1, 60, 25, 366}.
  julianDays.insert(julianDays.begin(), julianDays.back() - 366);
  record.JulDays = julianDays;
  record.JDReset_TStart = 300;
  return record;
}

// Days 1..60 through the day's switch-over and the cell update.
void RunSpring(landuserecord& record, CellState& state,
               const std::function<float(int)>& temperature = SpringTemperature) {
  for (int day = 1; day <= 60; ++day) {
    // The switch comes before the update because it may change the forcing model in the record,
    // and the cell must run with the model of the same day.
    SwitchForcingModel(record, day);
    phenologycell cell = state.Cell(temperature(day), 0);
    UpdatePhenologyCell(record, day, cell, N);
  }
}

TEST(PhenologyTest, FirstForcingModelStartsWhenTheSumPassesItsThreshold) {
  landuserecord record = Record(3, {50, -1, 30, 320});
  record.DP1_t1_dorm = 10;
  record.DP1_T_Bf = 3;
  record.FStar = 60;
  CellState state;
  RunSpring(record, state);

  double sum = 0;
  int expected = -1;
  for (int day = 10; day <= 60 && expected < 0; ++day) {
    const double t = SpringTemperature(day);
    // The rate takes the excess over the base temperature, and a day at or below the base adds
    // nothing, although the rate itself would still be above zero there.
    if (t > 3) sum += RateByTanh(t - 3);
    if (sum > 60) expected = day;
  }
  // Guards the comparison: a start must exist, and it must come after the first counted day so
  // that the sum covers several days.
  ASSERT_GT(expected, 10);
  EXPECT_EQ(state.start, static_cast<float>(expected));
  // The sum stops at the start day.
  EXPECT_NEAR(state.forcing, sum, 1e-3);
}

TEST(PhenologyTest, FirstForcingModelStartsOnlyAboveItsThreshold) {
  landuserecord record = Record(3, {50, -1, 30, 320});
  record.DP1_t1_dorm = 10;
  record.DP1_T_Bf = 3;
  const float half = ForcingRate(18.4);
  struct Case {
    const char* what;
    float threshold;
    float forcingBefore;
    float temperature;
    std::vector<float> starts;  // after days 10, 11, 12
  };
  // At 21.4 the excess over 3 is 18.4, so a day adds 14.2. Against a threshold of 28.4 the sum is
  // 14.2 on day 10, equal on day 11 and 42.6 on day 12, the first above it. A temperature of 3
  // equals the base and adds nothing.
  const Case cases[] = {
      {"the sum reaches the threshold on day 11, passes it on day 12", 2 * half, 0, 21.4f,
       {-1, -1, 12}},
      {"a cold day adds nothing but a sum above the threshold starts", 10, 12, 3, {10, 10, 10}},
      {"a cold day below the threshold", 10, 5, 3, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    record.FStar = c.threshold;
    CellState state;
    state.forcing = c.forcingBefore;
    std::vector<float> starts;
    // Day 9 lies before DP1_t1_dorm. It must neither start the season nor clear the given sum:
    // with 12 against 10 the recorded start has to be 10, and it must stay there on the days
    // after.
    for (int day = 9; day <= 12; ++day) {
      phenologycell cell = state.Cell(c.temperature, 0);
      UpdatePhenologyCell(record, day, cell, N);
      if (day >= 10) starts.push_back(state.start);
    }
    EXPECT_EQ(starts, c.starts) << c.what;
  }
}

TEST(PhenologyTest, FirstForcingModelOfAChillingRecordPlacesItsSampleDays) {
  landuserecord record = Record(6, {1, 60, 25, 366});
  // Keeps the cell on the first forcing model although the method is 6. Day 280 of the next line
  // is not reached within the 60 days.
  record.forcingSwitch = true;
  record.DP4_t0_dorm = 280;
  record.DP1_t1_dorm = 10;
  record.DP1_T_Bf = 3;
  record.FStar = 60;
  CellState state;
  state.days = {0, 1, 60, 200, 366, 0};
  RunSpring(record, state);
  ASSERT_GT(state.start, 10);
  // The start falls in the interval ending at sample day 2; the next keeps its table distance.
  EXPECT_EQ(state.days, (std::vector<float>{0, 1, state.start, state.start + 25, 366, 0}));

  // The reset day of the start brings back the table days.
  state.leafFall = 250;
  phenologycell cell = state.Cell(10, 0);
  UpdatePhenologyCell(record, 300, cell, N);
  EXPECT_EQ(state.start, -1);
  EXPECT_EQ(state.forcing, 0);
  EXPECT_EQ(state.leafFall, 0);
  // The table entry 25 comes back as it stands, as a distance from the start and not as a day of
  // the year.
  EXPECT_EQ(state.days, (std::vector<float>{0, 1, 60, 25, 366, 0}));
}

TEST(PhenologyTest, ChillingModelStartsAfterItsDormancy) {
  landuserecord record = Record(4, {50, -1, 30, 320});
  record.forcingSwitch = true;  // the first season until day 5
  // Beyond the 60 days, so the first forcing model cannot start the season before the switch on
  // day 5.
  record.DP1_t1_dorm = 100;
  record.DP2_t0_dorm = 5;
  record.DP2_t1_dorm = 30;
  record.DP2_T_Bf = 5;
  record.DP2_T_Bc = 3.5f;
  record.DP2_Offset_1 = -3.4f;
  record.DP2_Offset_2 = 12;
  record.DP2_Par_a = 120;
  record.DP2_Par_b = -0.05f;
  CellState state;
  RunSpring(record, state);
  EXPECT_FALSE(record.forcingSwitch);

  // Chilling from day 5 (cleared on day 4) up to day 29 gives the threshold, forcing counts
  // from day 30.
  auto unit = [](double t) {
    if (t <= -3.4 || t >= 12) return 0.0;
    return t <= 3.5 ? (t + 3.4) / 6.9 : (t - 12) / (3.5 - 12);
  };
  double chilling = 0;
  // Days 5 to 29 are 25 days. Day 30 belongs to the forcing sum, so the threshold is settled
  // before the first comparison.
  for (int day = 5; day <= 29; ++day) chilling += unit(SpringTemperature(day));
  const double threshold = 120 * std::exp(-0.05 * chilling);
  EXPECT_NEAR(state.threshold, threshold, 1e-3);
  double sum = 0;
  int expected = -1;
  for (int day = 30; day <= 60 && expected < 0; ++day) {
    const double t = SpringTemperature(day);
    if (t > 5) sum += RateByTanh(t - 5);
    if (sum > threshold) expected = day;
  }
  ASSERT_GT(expected, 30);
  EXPECT_EQ(state.start, static_cast<float>(expected));
}

TEST(PhenologyTest, SampleDayModelPlacesItsSampleDayByDegreeDays) {
  landuserecord record = Record(5, {1, 40, 366});
  // Indexed like the sample days: the 100 degree days at index 2 belong to sample day 2, the one
  // that enters the list as -1.
  record.ForcingThreshold = {-1, -1, 100, -1};
  record.DP1_T_Bf = 5;
  struct Case {
    const char* what;
    float warming;  // added to the spring temperature
  };
  for (const Case& c : {Case{"warm spring", 6}, Case{"cold spring", -4}}) {
    CellState state;
    state.days = {0, 1, -1, 366, 0};
    auto temperature = [&](int day) { return SpringTemperature(day) + c.warming; };
    RunSpring(record, state, temperature);

    double degreeDays = 0;
    int expected = 40;  // the table day is the latest
    for (int day = 1; day < 40; ++day) {
      const double t = temperature(day);
      if (t > 5) degreeDays += t - 5;
      // Reaching the sum is enough here, unlike the start-day models above, which need to pass it.
      if (degreeDays >= 100) {
        expected = day;
        break;
      }
    }
    // The warm spring reaches 100 before day 40, the cold one does not and falls back on the table
    // day. Element 0 ends at 100 in both, the same number as the threshold.
    EXPECT_EQ(state.days, (std::vector<float>{100, 1, static_cast<float>(expected), 366, 0}))
        << c.what;
  }
  // The first day of a year starts the lists afresh.
  CellState state;
  state.days = {100, 1, 33, 366, 0};
  state.forcing = 500;
  // A temperature of 0 is below the base of 5, so day 1 adds nothing after the reset and the sum
  // can be compared with exactly 0.
  phenologycell cell = state.Cell(0, 0);
  UpdatePhenologyCell(record, 1, cell, N);
  EXPECT_EQ(state.forcing, 0);
  EXPECT_EQ(state.days, (std::vector<float>{0, 1, -1, 366, 0}));
}

TEST(PhenologyTest, ColdDayModelStartsOnItsThreshold) {
  landuserecord record = Record(6, {1, 60, 25, 366});
  record.DP4_t0_dorm = 3;
  record.DP4_t1_dorm = 20;
  record.DP4_T0 = 2;
  record.DP4_T1 = 5;
  record.DP4_Par_a = 150;
  record.DP4_Par_b = -20;
  record.DP4_t_xs1 = 200;
  CellState state;
  state.days = {0, 1, 60, 200, 366, 0};
  RunSpring(record, state);

  // Cold days from day 3 (cleared on day 2) until the start; the threshold from day 19 on.
  int coldDays = 0;
  double sum = 0;
  double threshold = 0;
  int expected = -1;
  for (int day = 3; day <= 60; ++day) {
    const double t = SpringTemperature(day);
    if (day >= 20 && expected < 0) {
      if (t >= 5) sum += t - 5;
      // Ten cold days lower the threshold to 150 - 20 * 2.303 = 103.9. Without any the logarithm
      // is left out.
      threshold = coldDays > 0 ? 150 - 20 * std::log(static_cast<double>(coldDays)) : 150;
      if (sum > threshold) expected = day;
    }
    // Counted after the comparison, so the threshold of a day rests on the cold days up to the day
    // before.
    if (t <= 2) ++coldDays;
  }
  ASSERT_GT(expected, 20);
  EXPECT_EQ(state.start, static_cast<float>(expected));
  // The threshold of the start day stays; the cold days are counted on through the season.
  EXPECT_NEAR(state.threshold, threshold, 1e-3);
  // This model keeps its count of cold days in the field where the chilling model sums its units.
  EXPECT_EQ(state.chilling, static_cast<float>(coldDays));
  EXPECT_EQ(state.days, (std::vector<float>{0, 1, state.start, state.start + 25, 366, 0}));
}

TEST(PhenologyTest, LeafFall) {
  // Sample day 3 is the leaf-fall day (250 in the table); the season started on day 100.
  landuserecord record = Record(6, {1, 100, 250, 366});
  record.DP4_t_xs1 = 200;
  record.DP4_T_xylstop = 8;
  record.DP4_SPSLF = 3;
  record.DP4_t1_dorm = 20;
  record.DP4_t0_dorm = 280;
  struct Case {
    const char* what;
    std::vector<float> averages;  // 7-day means from day 200 on
    int spslf;
    std::vector<float> listBefore;
    int expectedDay;
    std::vector<float> listAfter;
  };
  const std::vector<float> list = {0, 1, 100, 250, 366, 0};
  std::vector<float> warm(60, 12);
  std::vector<float> coldSpell = {12, 7, 7, 7, 7, 9, 7, 7, 7, 7, 7, 7};
  // The spell has four cold days from 201 to 204, is broken by 9 on day 205 and reaches its fifth
  // day in a row on 210. Sample day 4 keeps its distance of 116 from leaf fall, 210 + 116 = 326. A
  // sample day still ahead, 230, is pulled to 209 so that the list stays ascending.
  const Case cases[] = {
      {"fifth day in a row below the limit", coldSpell, 3, list, 210,
       {0, 1, 100, 210, 326, 0}},
      {"table day at the latest", warm, 3, list, 250, list},
      {"leaf-fall day beyond the list: no day to wait for", coldSpell, 7, list, 200, list},
      {"earlier sample day after today", coldSpell, 3, {0, 1, 230, 250, 366, 0}, 210,
       {0, 1, 209, 210, 326, 0}},
  };
  for (const Case& c : cases) {
    record.DP4_SPSLF = c.spslf;
    CellState state;
    state.start = 100;
    state.forcing = 300;
    state.threshold = 50;
    state.days = c.listBefore;
    int started = -1;
    for (int day = 195; day <= 260 && started < 0; ++day) {
      // The maximum is taken before the cast, since a negative difference would wrap to a huge
      // index. Days before 200 therefore read the first average, which is 12 and warm.
      const std::size_t i = static_cast<std::size_t>(std::max(day - 200, 0));
      const float average = i < c.averages.size() ? c.averages[i] : 12;
      phenologycell cell = state.Cell(15, average);
      UpdatePhenologyCell(record, day, cell, N);
      if (state.leafFall > 0) started = day;
    }
    EXPECT_EQ(started, c.expectedDay) << c.what;
    EXPECT_EQ(state.leafFall, static_cast<float>(c.expectedDay)) << c.what;
    EXPECT_EQ(state.days, c.listAfter) << c.what;
  }
}

// Day 150 at 25 degrees would add forcing under the other models. Method 2 must leave the sum and
// the start day as they were.
TEST(PhenologyTest, OtherMethodsAreLeftAlone) {
  landuserecord record = Record(2, {100, 200});
  CellState state;
  state.forcing = 3;
  phenologycell cell = state.Cell(25, 0);
  UpdatePhenologyCell(record, 150, cell, N);
  EXPECT_EQ(state.forcing, 3);
  EXPECT_EQ(state.start, -1);
}

}  // namespace
}  // namespace quellix

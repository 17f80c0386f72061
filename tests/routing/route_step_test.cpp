// The route step of a description: the channel's storages against their closed forms, pure
// translation, delays that fall by more than a step's sub-intervals (and a restart after such a
// fall), the water balance of a chain of descriptions, and warm-up steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/text/text_reader.h"
#include "routing/discharge_units.h"
#include "routing/routing_storage.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_chain.h"
#include "tests/routing/routing_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Channel;
using testing::ElementCounts;
using testing::RoutingChain;
using testing::RoutingFixture;

// A deep channel (no flood plain) whose flow time falls from about 1.8 h at 10 l/s/km2 to about
// 0.5 h at 250 l/s/km2: two sub-channels in hourly steps. One table interval, so that every flow
// up to 250 l/s/km2 (0.9 mm per hour) is looked up in row 1.
channelvalues SlowChannel(float storageHours) {
  return Channel(storageHours, storageHours, 10, 10, 10, 30, 30, 0.001f, 2500, 100);
}
constexpr float kQmin = 10;
constexpr float kQmax = 250;

// TG 10 (share 0.25 of 100 km2) with one OL channel from subbasin 20 (share 0.75); the TG's own
// runoff is 0, so its outflow is 0.75 times the channel's.
struct OneChannel {
  RoutingFixture fixture{{0.25f, 0.75f}, 100};
  RoutingChain chain;

  OneChannel(const channelvalues& values, int D, float qmaxValue = kQmax, float intervals = 1)
      : chain(fixture, D) {
    auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
    description->BuildWqTable(1, 20, {}, values, kQmin, qmaxValue, intervals, D, 0);
    chain.Add(std::move(description));
    chain.Start({0, 0}, 0);
  }
  const wqtab& table() { return chain[0].table(1); }
  // The channel's outflow of the step.
  float Step(float runoff) {
    chain.Step({0, runoff}, StepDate{0, 1, 1, 2000});
    return chain.Routed(1) / 0.75f;
  }
};

double Binomial(int n, int k) {
  double value = 1;
  for (int j = 1; j <= k; ++j) value = value * (n - k + j) / j;
  return value;
}

// Impulse response of n linear storages in series, each out_t = e out_(t-1) + (1 - e) in_t, to a
// unit input in step 0: (1 - e)^n C(t + n - 1, n - 1) e^t.
double CascadeImpulse(int n, double e, int t) {
  return std::pow(1 - e, n) * Binomial(t + n - 1, n - 1) * std::pow(e, t);
}

struct Input {
  const char* name;
  bool step;  // a step from step 0 on, otherwise an impulse in step 0
};
const Input kInputs[] = {{"step", true}, {"impulse", false}};

TEST(RouteStep, OneSubchannelIsALinearStorage) {
  const float k = 3;  // h
  const double e = std::exp(-1.0 / k);
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    OneChannel one(Channel(k, k, 10, 10, 10, 30, 30, 0.001f, 100, 100), 1);
    ASSERT_EQ(one.table().subchannels, 1);
    ASSERT_EQ(one.table().delta[1], 0);
    ASSERT_EQ(one.table().delta[2], 0);
    const float size = 0.6f;  // mm per step
    for (int t = 0; t < 40; ++t) {
      const double expected = input.step ? size * (1 - std::pow(e, t + 1))
                                         : size * (1 - e) * std::pow(e, t);
      EXPECT_NEAR(one.Step(input.step || t == 0 ? size : 0), expected, 1e-6) << t;
    }
  }
}

TEST(RouteStep, SubchannelsAreADiscreteNashCascade) {
  const float k = 2;
  const double e = std::exp(-1.0 / k);
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    OneChannel one(SlowChannel(k), 1);
    const int n = static_cast<int>(one.table().subchannels);
    ASSERT_GE(n, 2);
    ASSERT_EQ(one.table().delta[1], 0);
    const float size = 0.5f;
    double cumulative = 0;
    for (int t = 0; t < 40; ++t) {
      cumulative += CascadeImpulse(n, e, t);
      const double expected = size * (input.step ? cumulative : CascadeImpulse(n, e, t));
      EXPECT_NEAR(one.Step(input.step || t == 0 ? size : 0), expected, 1e-6) << t;
    }
  }
}

// Storage constants at their default (factors exp(-100)) leave only the translation: every
// sub-interval value leaves n x d sub-intervals later.
TEST(RouteStep, DefaultStorageConstantsTranslateByTheDelays) {
  const int D = 4;
  OneChannel one(SlowChannel(0), D);
  const wqtab& tab = one.table();
  const int n = static_cast<int>(tab.subchannels);
  const int d = tab.delta[1];
  ASSERT_EQ(n, 2);
  ASSERT_EQ(d, 3);
  // Sub-interval series of the channel's input, all within table row 1.
  std::vector<float> input(80, 0.0f);
  for (std::size_t j = 0; j < input.size(); ++j) {
    input[j] = j % 7 == 2 ? 0.8f : (j % 5 == 0 ? 0.3f : 0.0f);
  }
  RoutingFixture& fixture = one.fixture;
  for (std::size_t step = 0; step < input.size() / D; ++step) {
    for (int s = 1; s <= D; ++s) {
      fixture.subinterval[s][1] = 0;
      fixture.subinterval[s][2] = input[step * D + s - 1];
    }
    one.chain.Route(StepDate{0, 1, 1, 2000});
    for (int s = 1; s <= D; ++s) {
      const long j = static_cast<long>(step * D) + s - 1 - n * d;
      const float expected = j >= 0 ? 0.75f * input[static_cast<std::size_t>(j)] : 0.0f;
      EXPECT_NEAR(fixture.subinterval[s][1], expected, 1e-6) << step << " " << s;
    }
  }
}

// One sub-channel whose delay is 3 sub-intervals at low flows (row 1) and 1 at high flows (row 2),
// without storage: a grown delay stretches the step's water over the positions it opens, a shrunk
// one adds it onto the water still to come; what entered has left or is in the buffer.
TEST(RouteStep, ChangingDelaysKeepTheWater) {
  const int D = 4;
  OneChannel one(Channel(0, 0, 10, 10, 10, 30, 30, 0.001f, 1300, 100), D);
  const wqtab& tab = one.table();
  ASSERT_EQ(tab.subchannels, 1);
  ASSERT_EQ(tab.delta[1], 3);
  ASSERT_EQ(tab.delta[2], 1);
  const float* buffer = one.fixture.bufferTable[one.chain[0].FlowIndex(1)];
  // Water of the step (mm) that left the channel, and what the buffer holds still to come.
  auto released = [&] {
    double sum = 0;
    for (int s = 1; s <= D; ++s) sum += one.fixture.subinterval[s][1] / 0.75f;
    return sum / D;
  };
  auto toCome = [&] {
    double sum = 0;
    for (int m = D + 1; m <= tab.fillpos[1]; ++m) sum += buffer[m];
    return sum / D;
  };
  struct Step {
    float input;  // mm per step, above 0.9 in row 2
    std::vector<float> out;  // by hand for the first steps
  };
  const Step steps[] = {
      {2, {0, 2, 2, 2}},                 // shrunk from the start's 3: the start flow, then the step
      {0.3f, {2, 0.2f, 0.2f, 0.2f}},     // grown by 2: 0.3 over six positions
      {2, {0.2f, 2.2f, 2.2f, 2}},        // shrunk again: added onto two of 0.2
      {0.5f, {}}, {3, {}}, {0.1f, {}}, {0, {}}, {1.5f, {}}, {0.2f, {}}, {4, {}}, {0, {}}, {0, {}},
  };
  double in = 0, out = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.input);
    one.chain.Step({0, step.input}, StepDate{0, 1, 1, 2000});
    for (std::size_t s = 0; s < step.out.size(); ++s) {
      EXPECT_NEAR(one.fixture.subinterval[s + 1][1], 0.75f * step.out[s], 1e-6) << s + 1;
    }
    in += step.input;
    out += released();
    EXPECT_NEAR(in, out + toCome(), 1e-5);
  }
}

// A wide, slow flood plain (2000 m) that slows the largest flows: hourly in two sub-intervals the
// one sub-channel's delay is 7 at low flows (row 1, up to 0.36 mm per hour), 3 near bankfull (row
// 2, up to 3.6 mm) and 10 above (row 3). The flow time at the table's ends differs by less than a
// step, so one sub-channel serves, and yet the delay falls by 4 or 7, more than D.
channelvalues SlowFloodPlainChannel(float storageHours) {
  return Channel(storageHours, 2 * storageHours, 10, 2000, 1, 30, 2, 0.001f, 5000, 100);
}
constexpr float kSlowFloodPlainQmax = 1000;  // l/s/km2, in two table intervals
constexpr int kFallD = 2;

void ExpectFallingDelays(const wqtab& tab) {
  ASSERT_EQ(tab.subchannels, 1);
  ASSERT_EQ(tab.delta[1], 7);
  ASSERT_EQ(tab.delta[2], 3);
  ASSERT_EQ(tab.delta[3], 10);
}

// Translation alone (default storage constants): the water of the positions beyond the write
// position of a delay fallen by more than D stays there, the fill mark with it, and leaves after
// the water written in front of it; worked by hand.
TEST(RouteStep, DelayFallenByMoreThanTheSubintervalsKeepsTheWaterBeyondTheWritePosition) {
  const int D = kFallD;
  OneChannel one(SlowFloodPlainChannel(0), D, kSlowFloodPlainQmax, 2);
  const wqtab& tab = one.table();
  ASSERT_NO_FATAL_FAILURE(ExpectFallingDelays(tab));
  const float* buffer = one.fixture.bufferTable[one.chain[0].FlowIndex(1)];
  struct Step {
    float input;  // mm per step
    float out[2];
    int fill;  // the fill mark after the step
  };
  const Step steps[] = {
      {0.2f, {0, 0}, 9}, {0.2f, {0, 0}, 9}, {0.2f, {0, 0}, 9}, {0.2f, {0, 0.2f}, 9},
      {5, {0.2f, 0.2f}, 12},  // grown by 3: 5 stretched over five positions of 2
      {2, {0.2f, 0.2f}, 10},  // fallen by 7: onto two of 0.2, the 2s beyond stay
      {2, {0.2f, 2.2f}, 8},   // onto two of the 2s
      {0, {2.2f, 4}, 9},      // grown by 1 from the fill mark
      {0, {4, 2}, 9},
      {0, {2, 2}, 9},
      {0, {0, 0}, 9},
  };
  double in = 0, out = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.input);
    one.chain.Step({0, step.input}, StepDate{0, 1, 1, 2000});
    for (int s = 1; s <= D; ++s) {
      EXPECT_NEAR(one.fixture.subinterval[s][1], 0.75f * step.out[s - 1], 1e-6) << s;
      out += one.fixture.subinterval[s][1] / 0.75 / D;
    }
    EXPECT_EQ(tab.fillpos[1], step.fill);
    in += step.input;
    double toCome = 0;
    for (int m = D + 1; m <= tab.fillpos[1]; ++m) toCome += buffer[m] / D;
    EXPECT_NEAR(in, out + toCome, 1e-5);
  }
  EXPECT_NEAR(out, 9.8, 1e-5);
}

// With the storages of main channel and flood plain, an input that moves between the three rows
// every few steps: what entered has left, waits in the buffer up to the fill mark or is held by
// the stores (e/(1 - e) x their outflow each), in every step; after the dry steps all has left.
TEST(RouteStep, DelayFallingByMoreThanTheSubintervalsClosesTheBalanceOfEveryStep) {
  const int D = kFallD;
  OneChannel one(SlowFloodPlainChannel(1.5f), D, kSlowFloodPlainQmax, 2);
  const routingclass& d = one.chain[0];
  const wqtab& tab = one.table();
  ASSERT_NO_FATAL_FAILURE(ExpectFallingDelays(tab));
  const double em = d.storageFactorMain(1), ef = d.storageFactorFlood(1);
  const float* buffer = one.fixture.bufferTable[d.FlowIndex(1)];
  const float levels[] = {0.1f, 0.2f, 5, 2, 0.3f, 8, 1, 0, 2.5f, 0.2f, 4};
  double in = 0, out = 0;
  int falls = 0;
  int delay = tab.delta[1];
  for (int t = 0; t < 400; ++t) {
    const float input = t < 250 ? levels[(t * 7) % 11] : 0.0f;
    const int next = tab.delta[d.TableIndex(1, input)];
    if (next < delay - D) ++falls;
    delay = next;
    one.chain.Step({0, input}, StepDate{0, 1, 1, 2000});
    in += input;
    for (int s = 1; s <= D; ++s) out += one.fixture.subinterval[s][1] / 0.75 / D;
    double held = 0;
    for (int m = D + 1; m <= tab.fillpos[1]; ++m) held += buffer[m] / D;
    for (int s = 1; s <= D; ++s) {
      const double q = tab.Qaus[1][s];
      held += ((1 - tab.qvzuq[1]) * q * em / (1 - em) + tab.qvzuq[1] * q * ef / (1 - ef)) / D;
    }
    EXPECT_NEAR(in, out + held, 1e-6 * in + 1e-6) << t;
  }
  EXPECT_GT(falls, 30);
  EXPECT_NEAR(out, in, 1e-6 * in);
}

// A restart from the routing section written just after such a fall: the fill mark beyond the
// write position comes back with the buffer, and the restored channel routes on as the one that
// went on.
TEST(RouteStep, RestartAfterADelayFallenByMoreThanTheSubintervalsGoesOnWithTheWaterBeyond) {
  testing::TempDir dir;
  const int D = kFallD;
  OneChannel went(SlowFloodPlainChannel(1.5f), D, kSlowFloodPlainQmax, 2);
  for (const float input : {0.2f, 0.2f, 0.2f, 0.2f, 5.0f, 2.0f}) went.Step(input);
  // The delay of 3 writes up to position 2D + 3, which the shift moves to D + 3.
  ASSERT_GT(went.table().fillpos[1], D + went.table().delta[2]);
  const std::string name = dir.File("state.ftz");
  std::vector<routingclass*> saved{&went.chain[0]};
  {
    FileHandle file = OpenFile(name, "w");
    WriteRoutingSection(file.get(), saved);
    ASSERT_TRUE(CloseFile(file));
  }
  OneChannel restored(SlowFloodPlainChannel(1.5f), D, kSlowFloodPlainQmax, 2);
  std::vector<routingclass*> loaded{&restored.chain[0]};
  restored.fixture.TakeConsole();
  std::unique_ptr<TextReader> file = TextReader::Open(name);
  ReadRoutingSection(restored.fixture.console, *file, name, loaded);
  EXPECT_EQ(restored.fixture.TakeConsole(), "");
  EXPECT_EQ(restored.table().fillpos[1], went.table().fillpos[1]);
  for (const float input : {2.0f, 2.0f, 0.0f, 0.2f, 5.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f}) {
    SCOPED_TRACE(input);
    went.Step(input);
    restored.Step(input);
    for (int s = 1; s <= D; ++s) {
      EXPECT_EQ(restored.fixture.subinterval[s][1], went.fixture.subinterval[s][1]) << s;
    }
    EXPECT_EQ(restored.table().fillpos[1], went.table().fillpos[1]);
  }
}

// A channel whose floods rise far above bankfull, with a flood plain slower than the main
// channel, two sub-intervals of different flow: every store releases what it holds, so after the
// flood has drained all that entered has left; on the way the two stores hold
// e/(1 - e) x their outflow each, the flood plain's share of the outflow being qvzuq.
TEST(RouteStep, FloodPlainAboveBankfullReleasesWhatItHolds) {
  const int D = 2;
  RoutingFixture fixture{{0.25f, 0.75f}, 100};
  RoutingChain chain(fixture, D);
  auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
  // Main channel 5 m wide and 0.5 m deep (bankfull near 13 l/s/km2), flood plains 60 m; 500 m
  // long, so that no flow is delayed.
  description->BuildWqTable(1, 20, {}, Channel(2, 15, 5, 60, 0.5f, 30, 20, 0.001f, 500, 100),
                            kQmin, 3000, 20, D, 0);
  chain.Add(std::move(description));
  chain.Start({0, 0}, 0);
  const routingclass& d = chain[0];
  const wqtab& tab = d.table(1);
  ASSERT_EQ(tab.subchannels, 1);
  for (int r = 1; r <= 21; ++r) ASSERT_EQ(tab.delta[r], 0) << r;
  const double em = d.storageFactorMain(1), ef = d.storageFactorFlood(1);
  ASSERT_LT(em, ef);

  double in = 0, out = 0, largestShare = 0;
  for (int t = 0; t < 600; ++t) {
    // A flood of two days up to 6 mm per hour (about 1700 l/s/km2), then nothing.
    const double wave = t < 48 ? 6 * std::pow(std::sin(3.14159265 * t / 48), 2) : 0;
    for (int s = 1; s <= D; ++s) {
      fixture.subinterval[s][1] = 0;
      fixture.subinterval[s][2] = static_cast<float>(wave * (s == 1 ? 0.6 : 1.4));
      in += fixture.subinterval[s][2] / static_cast<double>(D);
    }
    chain.Route(StepDate{0, 1, 1, 2000});
    for (int s = 1; s <= D; ++s) out += fixture.subinterval[s][1] / 0.75 / D;
    largestShare = std::max(largestShare, static_cast<double>(tab.qvzuq[1]));
    double held = 0;
    for (int s = 1; s <= D; ++s) {
      const double q = tab.Qaus[1][s];
      held += ((1 - tab.qvzuq[1]) * q * em / (1 - em) + tab.qvzuq[1] * q * ef / (1 - ef)) / D;
    }
    EXPECT_NEAR(in, out + held, 2e-5 * in) << t;
  }
  EXPECT_GT(largestShare, 0.3);
  EXPECT_NEAR(out, in, 1e-5 * in);
}

// Three descriptions routed from the headwaters down, hourly in two sub-intervals:
//   TG 10: OL from 20, constant inflow ZL 1 (2 m3/s), intern abstraction AL 2;
//   TG 30: SUMTRIB 40 & 10, extern inflow ZL 3 (a table), intern inflow ZL 2;
//   TG 50: OL from 30 and from 60, extern abstraction AL 4, reservoir SP 1.
// Subbasin shares of 80 km2; factors 1; every flow stays in row 1 of one-interval tables, so the
// delays are constant; the channels are deep (no flood plain).
class ChainBalance : public ::testing::Test {
 protected:
  static constexpr float kTotalArea = 80;  // km2
  static constexpr int kD = 2;
  static constexpr float kQmaxBalance = 3000;  // l/s/km2, about 10.8 mm per hour

  ChainBalance() : here(dir.path()), chain(fixture, kD) {}

  static channelvalues ChannelOf(float storageHours, float length, float area) {
    return Channel(storageHours, storageHours, 10, 10, 10, 30, 30, 0.001f, length, area);
  }
  void Register(routingclass& d, int channel, int code, std::vector<int> joined, float k,
                float length, float area) {
    d.BuildWqTable(channel, code, joined, ChannelOf(k, length, area), kQmin, kQmaxBalance, 1, kD,
                   0);
  }
  // Extern inflow ZL 3 in m3/s per step: 1 at the start and from step 200 on.
  static float ExternInflow(int step) {
    return step < 200 ? static_cast<float>(1 + 0.8 * std::sin(step * 0.21) + (step % 9 == 4))
                      : 1.0f;
  }
  // Hourly steps from 1 January 2000 on (February of 28 days).
  static StepDate DateOf(int step) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = step / 24;
    int month = 0;
    while (day >= kDays[month]) day -= kDays[month++];
    return StepDate{step % 24, day + 1, month + 1, 2000};
  }

  void Build(int dryLimit) {
    std::string rows = "YYYY MM DD HH Q\n";
    for (int step = 0; step < 200 + dryLimit; ++step) {
      const StepDate date = DateOf(step);
      char line[80];
      std::snprintf(line, sizeof line, "%d %d %d %d %.9g\n", date.year, date.month, date.day,
                    date.hour, ExternInflow(step));
      rows += line;
    }
    dir.Write("zl3.txt", rows);
    TextReader none("");

    auto a = fixture.Build(ElementCounts{1, 0, 0, 1, 1, 0}, 10, 0.25 * kTotalArea, 1);
    Register(*a, 1, 20, {}, 3, 3000, 12);
    a->AddInflow(2, 1, kInflowConstant, "", 0, 0, 2, 2000, 1, 1, 0);
    Register(*a, 2, 1, {}, 2, 1500, 30);
    std::string intern = "AL2 = intern 0.6 0.5 0.8 mm";
    a->SetAblaufModus(none, 3, intern, kD, 2000, 1, 1, 0);
    chain.Add(std::move(a));

    auto b = fixture.Build(ElementCounts{0, 1, 1, 2, 0, 0}, 30, 0.6 * kTotalArea, 1);
    Register(*b, 1, 40, {10}, 4, 2500, 40);
    b->AddInflow(2, 3, kInflowExtern, "zl3.txt", 1, 5, 0, 2000, 1, 1, 0);
    Register(*b, 2, 3, {}, 1, 800, 15);
    b->AddInflow(3, 2, kInflowIntern, "", 0, 0, 0, 2000, 1, 1, 0);
    Register(*b, 3, 2, {}, 2, 2000, 10);
    chain.Add(std::move(b));

    auto c = fixture.Build(ElementCounts{2, 0, 0, 0, 1, 1}, 50, kTotalArea, 1);
    Register(*c, 1, 30, {}, 2.5f, 4000, 48);
    Register(*c, 2, 60, {}, 1.5f, 1200, 12);
    std::string out = "AL4 = extern al4.txt 0.2 0.3 5 mm";
    c->SetAblaufModus(none, 3, out, kD, 2000, 1, 1, 0);
    std::string store = "SP1 file = sp1.txt V0 = 20000 C0 = 0";
    c->SetSpeicherParams(none, 4, store, kD);
    TextReader rules("[abstraction_rule_reservoir_1]\n2 366\n0 0\n1000000 50\n");
    c->ReadReservoirRules(rules);
    chain.Add(std::move(c));
  }

  // Runoff of the six subbasins in step t, mm per step.
  static std::vector<float> Runoff(int t) {
    std::vector<float> r(6);
    for (int x = 0; x < 6; ++x) {
      r[x] = static_cast<float>(std::max(0.0, 1.2 * std::sin(0.07 * t * (x + 1) + x) +
                                                  0.3 * ((t + x) % 11 == 0)));
    }
    return r;
  }

  // Outflow and state of every sub-channel.
  std::vector<float> ChannelState() {
    std::vector<float> state;
    for (auto& d : chain.descriptions) {
      for (int i = 1; i <= d->channelcount(); ++i) {
        const wqtab& tab = d->table(i);
        for (int k = 1; k <= static_cast<int>(tab.subchannels); ++k) {
          for (int s = 1; s <= kD; ++s) state.push_back(tab.Qaus[k][s]);
          state.push_back(static_cast<float>(tab.fillpos[k]));
        }
        const float* buffer = fixture.bufferTable[d->FlowIndex(i)];
        for (int m = 1; m <= kD + tab.elements; ++m) state.push_back(buffer[m]);
      }
    }
    return state;
  }

  testing::TempDir dir;
  testing::WorkingDirectory here;
  // The area weights sum the TG shares up in the fixture; these are the subbasins' own.
  static constexpr float kShares[6] = {0.1f, 0.15f, 0.2f, 0.15f, 0.25f, 0.15f};
  RoutingFixture fixture{std::vector<float>(kShares, kShares + 6), kTotalArea};
  RoutingChain chain;
};

TEST_F(ChainBalance, RunoffAndInflowsLeaveByTheOutletTheAbstractionOrTheReservoir) {
  const int dryLimit = 1500;
  Build(dryLimit);
  chain.Start(std::vector<float>(6, 0.0f), 400);
  routingclass& outlet = chain[2];
  SP_class& reservoir = outlet.reservoirAt(1);
  const std::vector<float> start = ChannelState();
  const double startVolume = reservoir.content[0];
  const double seconds = 3600;

  double in = 0;
  double out = 0;
  double abstracted = 0;
  double largestTransfer = 0;
  int step = 0;
  auto route = [&](const std::vector<float>& runoff) {
    for (int x = 1; x <= 6; ++x) in += runoff[x - 1] * kShares[x - 1] * kTotalArea * 1e3;
    in += (2 + ExternInflow(step)) * seconds;
    chain.Step(runoff, DateOf(step));
    out += chain.Routed(5) * kTotalArea * 1e3;
    abstracted += ConvertMmToM3s(outlet.GetStepTotal(), kTotalArea, 60) * seconds;
    largestTransfer = std::max(largestTransfer, static_cast<double>(chain.Routed(6 + 2)));
    ++step;
  };
  for (int t = 0; t < 200; ++t) route(Runoff(t));
  // Dry steps until every channel holds its start state again.
  auto settled = [&] {
    const std::vector<float> now = ChannelState();
    for (std::size_t j = 0; j < now.size(); ++j) {
      if (std::fabs(now[j] - start[j]) > 1e-6f * std::max(1.0f, std::fabs(start[j]))) return false;
    }
    return true;
  };
  while (!settled() && step < 200 + dryLimit) route(std::vector<float>(6, 0.0f));
  ASSERT_TRUE(settled()) << "after " << step << " steps";
  // The intern transfer, the extern abstraction and the reservoir were all at work.
  EXPECT_GT(largestTransfer, 0.1);
  EXPECT_GT(abstracted, 0.01 * in);
  const double stored = reservoir.content[0] - startVolume;
  EXPECT_GT(std::fabs(stored), 1000);
  EXPECT_NEAR(in, out + abstracted + stored, 1e-6 * in)
      << "in " << in << " out " << out << " abstracted " << abstracted << " stored " << stored;
}

// Warm-up steps (date 0) write no output rows and hand the reservoir no abstraction volume; the
// first real step does both.
TEST_F(ChainBalance, WarmUpStepsWriteNoRowsAndTakeNothingFromTheReservoir) {
  Build(10);
  chain.Start(std::vector<float>(6, 0.5f), 5);
  routingclass& outlet = chain[2];
  SP_class& reservoir = outlet.reservoirAt(1);
  AL_class& abstraction = outlet.abstractionAt(1);
  EXPECT_GT(outlet.GetStepTotal(), 0);  // computed, not handed on
  EXPECT_EQ(reservoir.content[0], 20000);
  EXPECT_EQ(reservoir.term(kAbstr).m3, 0);
  EXPECT_EQ(reservoir.rowsFilled(), 0u);
  EXPECT_EQ(abstraction.rowsFilled(), 0u);

  chain.Step(std::vector<float>(6, 0.5f), DateOf(0));
  const double handed = ConvertMmToM3s(outlet.GetStepTotal(), kTotalArea, 60) * 3600;
  EXPECT_GT(handed, 0);
  EXPECT_NEAR(reservoir.term(kAbstr).m3, handed, 1e-9 * handed);
  EXPECT_EQ(reservoir.rowsFilled(), 1u);
  EXPECT_EQ(abstraction.rowsFilled(), 1u);
}

// A short channel with the default storage constants passes its input on in the same step.
const channelvalues kPassingChannel = Channel(0, 0, 10, 10, 10, 30, 30, 0.001f, 100, 5);

// An observation of 0 or more replaces the simulated inflow of a gauged channel, taken as the
// table holds it; a missing one (-9999) leaves the simulated flow.
TEST(RouteStep, ObservedDischargeReplacesTheChannelInflow) {
  struct Case {
    float observation;
    float expected;  // the channel's outflow, mm per step
  };
  const Case cases[] = {{-9999, 0.4f}, {0, 0}, {2.5f, 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.observation);
    RoutingFixture fixture({0.25f, 0.75f}, 100);
    RoutingChain chain(fixture, 2);
    auto description = fixture.Build(ElementCounts{1, 0, 0, 0, 0, 0}, 10, 100, 1);
    description->BuildWqTable(1, 20, {}, kPassingChannel, kQmin, 1e5f, 1, 2, 1);
    chain.Add(std::move(description));
    chain.Start({0, 0}, 0);
    fixture.columns[2] = 3;
    fixture.window[10][3] = c.observation;
    fixture.window[11][3] = 7;  // the next step's observation is not used
    chain[0].AllocateFlowArrays(fixture.routedRows, fixture.subintervalTracers,
                                fixture.bufferTracers, fixture.windowRows.data(),
                                fixture.columns.data(), 2);
    chain[0].InitChannelStorage();
    chain.Step({0, 0.4f}, StepDate{0, 1, 1, 2000});
    EXPECT_NEAR(chain.Routed(1), 0.75f * c.expected, 1e-6);
  }
}

// TG 10 with an intern inflow ZL 1 is routed before TG 20, whose intern abstraction AL 1 takes
// half its water: TG 20 loses it in the same step, TG 10 receives it one step later.
TEST(RouteStep, InternAbstractionLeavesAtOnceAndArrivesOneStepLaterUpstream) {
  RoutingFixture fixture({0.5f, 0.5f}, 20);
  RoutingChain chain(fixture, 2);
  auto receiver = fixture.Build(ElementCounts{0, 0, 0, 1, 0, 0}, 10, 10, 1);
  receiver->AddInflow(1, 1, kInflowIntern, "", 0, 0, 0, 2000, 1, 1, 0);
  receiver->BuildWqTable(1, 1, {}, kPassingChannel, kQmin, 1e5f, 1, 2, 0);
  chain.Add(std::move(receiver));
  auto giver = fixture.Build(ElementCounts{0, 0, 0, 0, 1, 0}, 20, 10, 1);
  TextReader none("");
  std::string element = "AL1 = intern 0 0.5 100 mm";
  giver->SetAblaufModus(none, 1, element, 2, 2000, 1, 1, 0);
  chain.Add(std::move(giver));
  chain.Start({0, 0}, 0);
  ASSERT_EQ(chain[1].abstractionAt(1).targetIndex(), 1);

  const StepDate date{0, 1, 1, 2000};
  chain.Step({0.2f, 2}, date);
  EXPECT_FLOAT_EQ(chain.Routed(2), 1);  // 2 mm less the abstraction of 1 mm
  for (int s = 1; s <= 2; ++s) EXPECT_FLOAT_EQ(fixture.subinterval[s][2], 1);
  EXPECT_FLOAT_EQ(chain.Routed(1), 0.2f);  // nothing has arrived yet
  // 1 mm over 10 km2 in m3/s waits in the inflow's entry.
  const double handed = ConvertMmToM3s(1, 10, 60);
  EXPECT_NEAR(chain.Routed(3), handed, 1e-6);

  chain.Step({0.2f, 0}, date);
  // The transfer on the channel of 5 km2, back in mm over the 10 km2 of TG 10.
  const double arrived = ConvertM3sToMm(handed, 5, 60) * 5 / 10;
  EXPECT_NEAR(chain.Routed(1), 0.2 + arrived, 1e-6);
  EXPECT_NEAR(arrived, 1, 1e-6);
  EXPECT_FLOAT_EQ(chain.Routed(2), 0);
}

}  // namespace
}  // namespace quellix

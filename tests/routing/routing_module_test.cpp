#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statistics/model_efficiency.h"
#include "routing/abflussmodellklasse.h"
#include "tests/routing/gauge_warning.h"
#include "tests/routing/routing_module_fixture.h"

namespace quellix {
namespace {

using testing::HourAfterStart;
using testing::ObservedTable;
using testing::RoutingModuleFixture;
using testing::RoutingSection;
using testing::SplitLines;
using testing::TenValues;

constexpr StepDate kStart{0, 1, 1, 2000};

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Column c of an observed table holding 100 c + t at hour t.
std::vector<std::vector<double>> CountingColumns(int columns, int rows) {
  std::vector<std::vector<double>> values(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    for (int t = 0; t < rows; ++t) values[c].push_back(100.0 * (c + 1) + t);
  }
  return values;
}

TEST(RoutingModuleSetUp, ObservedWindowDescriptorsAndTheEndOfTheTable) {
  struct Case {
    int rows;
    int startHour;
    int end;  // reads at the end of the table during the set-up
  };
  for (const Case c : {Case{30, 5, 0}, Case{8, 5, 8}}) {
    SCOPED_TRACE(c.rows);
    RoutingModuleFixture fixture({0.2f, 0.2f, 0.2f, 0.4f});
    fixture.Write("observed.txt", ObservedTable(CountingColumns(2, c.rows)));
    RoutingSection section;
    // A column above the table's two, columns 0 and below, and a code without a subbasin.
    section.columns = {{1, 2}, {2, 3}, {3, 0}, {4, -2}, {9, 1}, {-4, 1}};
    section.descriptions = "TG 4 A=40 F=1\n";
    int code = -1;
    auto module = fixture.Build(section, StepDate{c.startHour, 1, 1, 2000}, code);
    ASSERT_EQ(code, 0) << fixture.TakeConsole();
    ASSERT_TRUE(module->ObservedInUse());
    EXPECT_EQ(module->observedColumnCount(), 2);
    EXPECT_EQ(module->ObservedColumn(1), 2);
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(module->ObservedColumn(k), 0);
    EXPECT_EQ(module->ObservedEnd(), c.end);
    float** window = module->ObservedWindow();
    for (int j = 0; j <= 20; ++j) {
      const int hour = std::min(c.startHour + std::max(j - 10, 0), c.rows - 1);
      EXPECT_EQ(window[j][1], 100 + hour) << j;
      EXPECT_EQ(window[j][2], 200 + hour) << j;
    }
    module->FreeMemory();
  }
}

TEST(RoutingModuleSetUp, WithoutObservationsWhenTheFileOrTheStartDateIsMissing) {
  struct Case {
    bool writeTable;
    std::string message;
  };
  const Case cases[] = {
      {false,
       "error opening observed.txt\nRouting will be done without comparison to observed "
       "discharge data!\n"},
      {true,
       "start date 2.3.2000, 0. h not found in observed.txt: routing without comparison "
       "to observed discharge\n"},
  };
  for (const Case& c : cases) {
    RoutingModuleFixture fixture({0.5f, 0.5f});
    if (c.writeTable) fixture.Write("observed.txt", ObservedTable(CountingColumns(1, 40)));
    RoutingSection section;
    section.flowControl = 2;
    section.columns = {{1, 1}};
    section.descriptions = "TG 2 A=100 F=1 OL 1" + TenValues() + "\n";
    int code = -1;
    auto module = fixture.Start(section, StepDate{0, 2, 3, 2000}, code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(fixture.TakeConsole().find(c.message), std::string::npos) << c.message;
    EXPECT_FALSE(module->ObservedInUse());
    EXPECT_EQ(module->UseObserved(), 0);
    EXPECT_EQ(module->ObservedWindow(), nullptr);
    for (int t = 0; t < 3; ++t) {
      fixture.SetRunoff(1, 1.0f + t);
      module->Step(t, 2, 3, 2000);
    }
    EXPECT_EQ(fixture.TakeConsole().find("end of discharge file"), std::string::npos);
    module->FreeMemory();
    // No efficiency tables.
    EXPECT_EQ(fixture.Read("routed.sta").find("R-SQUARE"), std::string::npos);
  }
}

TEST(RoutingModuleSetUp, TitleByTheUnitSwitchAndTheModuleOff) {
  const std::pair<int, std::string> titles[] = {
      {0, "routed discharge [mm per subbasin] _submodel:routing_model"},
      {1, "routed discharge [ m3 per sec ] _submodel:routing_model"},
      {2, "routed discharge (unknown measure)_submodel:routing_model"},
  };
  for (const auto& [unit, title] : titles) {
    RoutingModuleFixture fixture({0.5f, 0.5f});
    RoutingSection section;
    section.unit = unit;
    section.descriptions = "TG 2 A=100 F=1 OL 1" + TenValues() + "\n";
    int code = -1;
    auto module = fixture.Build(section, kStart, code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(module->DischargeUnit(), unit);
    const std::vector<std::string> lines = SplitLines(fixture.Read("routed.sta"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"");
    EXPECT_EQ(lines[1], title);
    // The TG's share covers its upstream subbasin.
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.5000000\t1.0000000");
    module->FreeMemory();
  }

  // Off: only the first two lines are read, nothing is required and nothing is written.
  RoutingModuleFixture fixture({0.5f, 0.5f});
  RoutingSection section;
  section.flowControl = 0;
  section.limits = "not read";
  int code = -1;
  auto module = fixture.Build(section, kStart, code);
  ASSERT_EQ(code, 0);
  module->SetRunoff(nullptr);
  module->StartRouting();
  module->Step(6, 2, 1, 2000);
  // The date is kept also when off.
  EXPECT_EQ(module->CurrentDate().hour, 6);
  EXPECT_EQ(module->CurrentDate().day, 2);
  module->FlushStatistics();
  module->FreeMemory();
  EXPECT_EQ(fixture.TakeConsole(), "initializing module routing_model\n");
  EXPECT_FALSE(std::filesystem::exists(fixture.folder.File("routed.sta")));

  // On without runoff: 43.
  RoutingModuleFixture on({0.5f, 0.5f});
  RoutingSection onSection;
  onSection.descriptions = "TG 2 A=100 F=1\n";
  module = on.Build(onSection, kStart, code);
  ASSERT_EQ(code, 0);
  on.TakeConsole();
  try {
    module->SetRunoff(nullptr);
    ADD_FAILURE() << "no code";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 43);
  }
  EXPECT_EQ(on.TakeConsole(),
            "No valid discharges for discharge routing!\nYou have to run the model including at "
            "least precipitation interpolation and soil model\nif discharges are wished.\n");
  module->FreeMemory();
}

// Two descriptions whose longest channels take about 5.7 and 2.2 hours at the smallest table
// discharge: 5 + 2 = 7 hours of warm-up.
TEST(RoutingStartUp, WarmUpRepetitionsFromTheFlowTimes) {
  // The velocity of the channel does not depend on its length: the length for a flow time.
  float velocity = 0;
  {
    RoutingModuleFixture probe({0.2f, 0.2f, 0.2f, 0.4f});
    RoutingSection section;
    section.descriptions = "TG 4 A=60 F=1 OL 1" + TenValues() + "\n";
    int code = -1;
    auto module = probe.Build(section, kStart, code);
    ASSERT_EQ(code, 0);
    velocity = module->description(1).table(1).v[1];
    module->FreeMemory();
  }
  auto length = [&](double hours) { return static_cast<float>(hours * 3600 * velocity); };
  const std::string twoDescriptions = "TG 4 A=60 F=1 OL 1" + TenValues(1, length(5.7)) + "\n" +
                                      " OL 2" + TenValues(1, length(1.5)) + "\n" +
                                      "TG 3 A=20 F=1 ZL 1 = constant 1" +
                                      TenValues(1, length(2.2)) + "\n";
  const std::string lakeSection = "[lake_model]\n0 lakes\n1\n2\n3\n1 readgrids\n";
  struct Case {
    const char* name;
    float interval;
    std::string descriptions;
    bool readGrids;
    std::string output;  // the warm-up lines, or "" for none
  };
  const Case cases[] = {
      {"hourly", 60, twoDescriptions, false,
       "routing the initialization discharges (7 times)\n.......\n"},
      {"daily", 1440, twoDescriptions, false,
       "routing the initialization discharges (1 times)\n.\n"},
      {"no channels", 60, "TG 4 A=40 F=1\n", false,
       "routing the initialization discharges (1 times)\n.\n"},
      {"state grids read", 60, twoDescriptions, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingModuleFixture fixture({0.2f, 0.2f, 0.2f, 0.4f});
    RoutingSection section;
    section.interval = c.interval;
    section.descriptions = c.descriptions;
    if (c.readGrids) {
      fixture.AddLakeGrid();
      section.extra = lakeSection;
    }
    int code = -1;
    auto module = fixture.Build(section, kStart, code);
    ASSERT_EQ(code, 0) << fixture.TakeConsole();
    EXPECT_EQ(module->ReadGrids(), c.readGrids ? 1 : 0);
    EXPECT_EQ(module->LakeModel(), 0);
    const std::string setUp = fixture.TakeConsole();
    EXPECT_EQ(setUp.find("WARNING --> no LAKE-grid was found in routing_model\nLake modelling is "
                         "switched off for routing_model.\n") != std::string::npos,
              !c.readGrids);
    module->SetRunoff(&fixture.runoff);
    module->StartRouting();
    const std::string text = fixture.TakeConsole();
    const std::string checked = "checking connection of internal inflows and abstractions\n";
    EXPECT_EQ(text.substr(0, checked.size()), checked);
    EXPECT_EQ(text.substr(checked.size()), c.output);
    module->FreeMemory();
  }
}

TEST(RoutingStartUp, InternalInflowsAndAbstractionsAreConnectedOneToOne) {
  const std::string ten = TenValues();
  const std::string header =
      "\n ---> Error in connecting internal abstractions with internal "
      "inflows:\n";
  struct Case {
    const char* name;
    std::string descriptions;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"bound", "TG 4 A=20 F=1 AL 1 = intern 0 0.5 10\nTG 5 A=40 F=1 ZL 1 = intern" + ten + "\n", 0,
       ""},
      {"two abstractions for one inflow",
       "TG 3 A=20 F=1 AL 1 = intern 0 0.5 10\nTG 4 A=20 F=1 AL 1 = intern 0 0.5 10\n"
       "TG 5 A=40 F=1 ZL 1 = intern" +
           ten + "\n",
       300,
       header + "in routing description 2 for TG 4:\nInflow 1 is already connected to an "
                "internal abstraction.\nEach abstaction (AL-element) must be conencted to "
                "exactly one internal inflow(ZL-element)\n\n"},
      {"abstraction and inflow of one TG",
       "TG 5 A=40 F=1 ZL 1 = intern" + ten + " AL 1 = intern 0 0.5 10\n", 301,
       header + "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined "
                "for the same routing-subbasin TG 5.\nthis is not allowed\n\n"},
      {"inflow without abstraction", "TG 5 A=40 F=1 ZL 1 = intern" + ten + "\n", 302,
       header + "in routing description 1 for TG 5:\nInternal Inflow ZL 1 has no conenction to "
                "an internal abstraction.\nthis is not allowed\n\n"},
      {"an extern abstraction of the inflow's number is not bound",
       "TG 4 A=20 F=1 AL 1 = extern al1.txt 0 0.5 10\nTG 5 A=40 F=1 ZL 1 = intern" + ten + "\n",
       302, "Internal Inflow ZL 1 has no conenction to an internal abstraction.\n"},
      {"abstraction without inflow", "TG 4 A=20 F=1 AL 1 = intern 0 0.5 10\n", 303,
       header + "in routing description 1 for TG 4:\nInternal abstraction AL 1 is not connected "
                "to any internal inflow.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingModuleFixture fixture({0.1f, 0.1f, 0.2f, 0.2f, 0.4f});
    RoutingSection section;
    section.descriptions = c.descriptions;
    int code = -1;
    auto module = fixture.Start(section, kStart, code);
    const std::string text = fixture.TakeConsole();
    EXPECT_EQ(code, c.code) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.code == 0) {
      // The abstraction of TG 4 feeds subbasin 5, the TG of the inflow.
      EXPECT_EQ(module->description(1).abstractionAt(1).targetIndex(), 5);
    }
    if (module) module->FreeMemory();
  }
}

// Runoff of subbasin k at hour t, mm per step: varied, always above 0.
float Runoff(int k, int t) {
  return static_cast<float>(1.5 + std::sin(0.7 * t + k) + 0.3 * std::cos(1.9 * t * k));
}

// Subbasin 1 flows through a channel into subbasin 2 (TG); both have a gauge.
struct GaugedCatchment {
  RoutingSection section;
  double area = 100;  // km2, drained by TG 2
  GaugedCatchment() {
    section.columns = {{1, 1}, {2, 2}};
    section.descriptions = "TG 2 A=100 F=1 OL 1" + TenValues(2) + "\n";
  }
  // The routed discharge of both subbasins in each of steps hours.
  std::vector<std::vector<double>> Run(int steps, int offset = 0, const std::string& table = "") {
    RoutingModuleFixture fixture({0.4f, 0.6f}, area);
    if (!table.empty()) fixture.Write("observed.txt", table);
    section.offset = offset;
    std::vector<std::vector<double>> routed(2);
    for (int k = 1; k <= 2; ++k) fixture.SetRunoff(k, Runoff(k, 0));
    int code = -1;
    module = nullptr;
    auto built = fixture.Start(section, kStart, code);
    EXPECT_EQ(code, 0) << fixture.TakeConsole();
    if (code != 0) return routed;
    for (int t = 0; t < steps; ++t) {
      for (int k = 1; k <= 2; ++k) fixture.SetRunoff(k, Runoff(k, t));
      const StepDate d = HourAfterStart(t);
      built->Step(d.hour, d.day, d.month, d.year);
      for (int k = 1; k <= 2; ++k) routed[k - 1].push_back(built->routedFlow()[0][k]);
    }
    console = fixture.TakeConsole();
    linear = built->LinearSums();
    logarithmic = built->LogarithmicSums();
    built->FreeMemory();
    console += fixture.TakeConsole();
    statistics = fixture.Read("routed.sta");
    return routed;
  }
  abflussmodellklasse* module = nullptr;
  EfficiencySums linear;
  EfficiencySums logarithmic;
  std::string console;
  std::string statistics;
};

double RSquare(const EfficiencySums& sums, int shift, int subbasin) {
  return RSquareEfficiency(sums[static_cast<std::size_t>(shift + 10)][subbasin]);
}

TEST(RoutingStep, ObservedEqualToTheRoutedSeriesFitsAtShiftZeroOnly) {
  constexpr int kSteps = 48;
  GaugedCatchment first;
  const std::vector<std::vector<double>> routed = first.Run(kSteps + 10);
  ASSERT_EQ(routed[0].size(), static_cast<std::size_t>(kSteps + 10));

  GaugedCatchment second;
  second.Run(kSteps, 0, ObservedTable(routed));
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(RSquare(second.linear, 0, k), 1 - 1e-6);
    EXPECT_GE(RSquare(second.logarithmic, 0, k), 1 - 1e-6);
    for (int shift = -10; shift <= 10; ++shift) {
      if (shift != 0) {
        EXPECT_LT(RSquare(second.linear, shift, k), RSquare(second.linear, 0, k));
      }
    }
  }
  // The tables at the end of the statistics file, shift 0 of the values led by its capitals.
  EXPECT_NE(second.statistics.find("LIN. R-SQUARE\t0\t1.0000\t1.0000\n"), std::string::npos)
      << second.statistics;
  EXPECT_NE(second.statistics.find("lin. R-square\t-10\t"), std::string::npos);
  EXPECT_NE(second.statistics.find("COEFF.VAR.LOG\t0\t"), std::string::npos);

  // Observed lagging by three steps: the best fit is at shift +3.
  std::vector<std::vector<double>> lagged = routed;
  for (auto& series : lagged) {
    series.insert(series.begin(), 3, series.front());
    series.resize(routed[0].size());
  }
  GaugedCatchment third;
  third.Run(kSteps, 0, ObservedTable(lagged));
  for (int k = 1; k <= 2; ++k) {
    int best = -10;
    for (int shift = -10; shift <= 10; ++shift) {
      if (RSquare(third.linear, shift, k) > RSquare(third.linear, best, k)) best = shift;
    }
    EXPECT_EQ(best, 3) << k;
  }
}

TEST(RoutingStep, PairsOfTheSumsAndTheOffset) {
  constexpr int kSteps = 20;
  // Gauge 1 misses hours 4 (-9999) and 6 (0); subbasin 1 gives no runoff in hour 8, so its
  // logarithm is left out there.
  std::vector<std::vector<double>> observed(2);
  for (int t = 0; t < kSteps + 10; ++t) {
    observed[0].push_back(t == 4 ? -9999 : t == 6 ? 0 : 1.0 + 0.1 * t);
    observed[1].push_back(2.0);
  }
  for (int offset : {0, 3}) {
    SCOPED_TRACE(offset);
    RoutingModuleFixture fixture({0.4f, 0.6f});
    fixture.Write("observed.txt", ObservedTable(observed));
    RoutingSection section;
    section.columns = {{1, 1}};  // subbasin 2 has no gauge
    section.offset = offset;
    section.descriptions = "TG 2 A=100 F=1 OL 1" + TenValues() + "\n";
    int code = -1;
    auto module = fixture.Start(section, kStart, code);
    ASSERT_EQ(code, 0);
    double count = 0, logCount = 0, difference = 0, squares = 0, observedSum = 0;
    for (int t = 0; t < kSteps; ++t) {
      const float sim = t == 8 ? 0.0f : Runoff(1, t);
      fixture.SetRunoff(1, sim);
      fixture.SetRunoff(2, 1);
      module->Step(t, 1, 1, 2000);
      // Subbasin 1 is no TG: its routed discharge is its runoff.
      ASSERT_EQ(module->routedFlow()[0][1], sim);
      // The table's values are read as floats.
      const double obs = static_cast<float>(observed[0][static_cast<std::size_t>(t)]);
      if (t < offset || !(obs > 0)) continue;
      count += 1;
      logCount += sim > 0 ? 1 : 0;
      difference += sim - obs;
      squares += (sim - obs) * (sim - obs);
      observedSum += obs;
    }
    const PairSums& lin = module->LinearSums()[10][1];
    const PairSums& log = module->LogarithmicSums()[10][1];
    EXPECT_EQ(lin.pairs, count);
    EXPECT_EQ(lin.observations, count);
    EXPECT_EQ(log.pairs, logCount);
    EXPECT_NEAR(lin.differences, difference, 1e-9);
    EXPECT_NEAR(lin.squaredDifferences, squares, 1e-9);
    EXPECT_NEAR(lin.observedSum, observedSum, 1e-9);
    EXPECT_EQ(count, offset == 0 ? kSteps - 2 : kSteps - 3 - 2);
    // Without a gauge nothing is summed.
    for (int j = 0; j <= 20; ++j) {
      const PairSums& none = module->LinearSums()[j][2];
      for (double sum : {none.pairs, none.differences, none.squaredDifferences, none.observations,
                         none.observedSum, none.observedSquares}) {
        EXPECT_EQ(sum, 0);
      }
    }
    module->FreeMemory();
  }
}

TEST(RoutingStep, TheEndOfTheObservedTable) {
  constexpr int kRows = 15;
  GaugedCatchment run;
  run.Run(kRows + 1, 0, ObservedTable(CountingColumns(2, kRows)));
  EXPECT_EQ(Occurrences(run.console, "end of discharge file reached!\n"), 10);
  EXPECT_EQ(Occurrences(run.console, "end of discharge file reached since 1.1.2000, 14. h...\n"),
            2);
  // Sums up to the step in which the tenth read at the end is made.
  EXPECT_EQ(run.linear[10][1].pairs, kRows - 2);
  EXPECT_EQ(run.linear[10][2].pairs, kRows - 2);
}

// At the end of a run over at least 30 days a gauge is named when its observed mean lies nearer
// (by ratio) to the routed mean in m3/s than to that in mm per step: the question of the unit
// alone where these two lie more than a factor of 3 apart, both readings (the unit, or the model
// that far off) where they lie within a factor of 1.5 .. 3; and when its observed mean lies more
// than a factor of 5 from the routed mm, which the m3/s do not explain. 1 mm per step over A km2
// is A / (0.06 dt) m3/s: in daily steps 0.46 m3/s over subbasin 1 (0.4 of 100 km2) and 1.16 over
// the 100 km2 that TG 2 drains, divided by its factor.
TEST(RoutingStep, GaugesWhoseObservedMeanMayBeInM3s) {
  using Kind = testing::GaugeWarning::Kind;
  struct Case {
    const char* name;
    float interval;  // minutes
    int steps;
    double area;   // km2, drained by TG 2; subbasin 1 has 0.4 of it
    float factor;  // of TG 2
    bool inM3s;    // the observed series: the routed one in m3/s, else in mm per step
    double scale[2];  // times this at each gauge
    Kind expected[2];
  };
  const Case cases[] = {
      {"a model that fits", 1440, 30, 100, 2, false, {1, 1}, {Kind::kNone, Kind::kNone}},
      // The routed mm lie nearer.
      {"the model off by 30 and 15 %", 1440, 30, 100, 2, false, {1.3, 0.85},
       {Kind::kNone, Kind::kNone}},
      // A model freshly started routes half as much again in its first weeks, as the
      // example's does: nothing to judge over 3, 10 and 20 days.
      {"routing 1.5 times over 3 days", 1440, 3, 100, 2, false, {1 / 1.5, 1 / 1.5},
       {Kind::kNone, Kind::kNone}},
      {"routing 1.5 times over 10 days", 1440, 10, 100, 2, false, {1 / 1.5, 1 / 1.5},
       {Kind::kNone, Kind::kNone}},
      {"routing 1.5 times over 20 days", 1440, 20, 100, 2, false, {1 / 1.5, 1 / 1.5},
       {Kind::kNone, Kind::kNone}},
      // Over 40 days such a model reads like m3/s at both gauges (0.46 and 0.58 m3/s to the mm,
      // within a factor of 3): both readings.
      {"routing 1.5 times over 40 days", 1440, 40, 100, 2, false, {1 / 1.5, 1 / 1.5},
       {Kind::kUnitOrModel, Kind::kUnitOrModel}},
      {"m3/s over 29 days", 1440, 29, 100, 2, true, {1, 1}, {Kind::kNone, Kind::kNone}},
      {"m3/s over 30 days", 1440, 30, 100, 2, true, {1, 1},
       {Kind::kUnitOrModel, Kind::kUnitOrModel}},
      // 0.093 and 0.23 m3/s to the mm: the file lies 10.8 and 4.3 times below the routed mm.
      {"m3/s at gauges of 8 and 20 km2", 1440, 30, 20, 1, true, {1, 1},
       {Kind::kApart, Kind::kNearerM3s}},
      // 4.6 and 11.6 m3/s to the mm.
      {"m3/s at gauges of 400 and 1000 km2", 1440, 30, 1000, 1, true, {1, 1},
       {Kind::kNearerM3s, Kind::kApart}},
      {"gauges of 400 and 1000 km2, the model 40 % low", 1440, 30, 1000, 1, false, {1.4, 1.4},
       {Kind::kNone, Kind::kNone}},
      // 11 and 28 m3/s to the mm per hour.
      {"m3/s in hourly steps over 29 days", 60, 29 * 24, 100, 1, true, {1, 1},
       {Kind::kNone, Kind::kNone}},
      {"m3/s in hourly steps over 30 days", 60, 30 * 24, 100, 1, true, {1, 1},
       {Kind::kApart, Kind::kApart}},
      // 0.4 and 1 m3/s to the mm per hour: at gauge 2 the units cannot be told apart.
      {"hourly gauges of 1.44 and 3.6 km2, routing twice the observed", 60, 30 * 24, 3.6, 1,
       false, {0.5, 0.5}, {Kind::kUnitOrModel, Kind::kNone}},
      // In m3/s gauge 1 would lie farther still; gauge 2 is nearer to its m3/s.
      {"observed 6 times and a sixth of the routed", 1440, 30, 100, 2, false, {6, 1 / 6.0},
       {Kind::kFarOff, Kind::kUnitOrModel}},
      // 1.16 m3/s to the mm over TG 2: the units are too close to tell apart.
      {"m3/s, TG 2 of factor 1", 1440, 30, 100, 1, true, {1, 1},
       {Kind::kUnitOrModel, Kind::kNone}},
      {"TG 2 of factor 1 routing 6 times", 1440, 30, 100, 1, false, {1, 1 / 6.0},
       {Kind::kNone, Kind::kFarOff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GaugedCatchment catchment;
    catchment.area = c.area;
    catchment.section.interval = c.interval;
    catchment.section.descriptions =
        Printf("TG 2 A=%g F=%g OL 1", c.area, c.factor) + TenValues(2) + "\n";
    // m3/s to the mm per step at each gauge.
    const double m3sPerMm[2] = {0.4 * c.area / (0.06 * c.interval),
                                c.area / (0.06 * c.interval) / c.factor};
    std::vector<std::vector<double>> observed = catchment.Run(c.steps + 10);
    for (int g = 0; g < 2; ++g) {
      for (double& value : observed[static_cast<std::size_t>(g)]) {
        value *= c.scale[g] * (c.inM3s ? m3sPerMm[g] : 1);
      }
    }
    const std::vector<std::vector<double>> routed =
        catchment.Run(c.steps, 0, ObservedTable(observed));
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      const testing::GaugeWarning warning =
          testing::FindGaugeWarning(catchment.console, g + 1, g + 1);
      EXPECT_EQ(warning.kind, c.expected[g]) << catchment.console;
      if (warning.kind == Kind::kNone) continue;
      double sum = 0;
      for (double value : routed[static_cast<std::size_t>(g)]) sum += value;
      const double mean = sum / c.steps;
      const double share = c.scale[g] * (c.inM3s ? m3sPerMm[g] : 1);
      EXPECT_EQ(warning.steps, c.steps);
      EXPECT_NEAR(warning.routed, mean, 2e-5 * mean);
      EXPECT_NEAR(warning.observed, share * mean, 2e-5 * share * mean);
      EXPECT_NEAR(warning.routedM3s, mean * m3sPerMm[g], 2e-5 * mean * m3sPerMm[g]);
      EXPECT_NEAR(warning.observedM3s, warning.observed * m3sPerMm[g],
                  2e-5 * warning.observed * m3sPerMm[g]);
      if (warning.kind != Kind::kUnitOrModel) continue;
      // Three digits each.
      const double units = std::max(m3sPerMm[g], 1 / m3sPerMm[g]);
      EXPECT_NEAR(warning.unitFactor, units, 0.006 * units);
      EXPECT_NEAR(warning.modelFactor, 1 / share, 0.006 / share);
    }
  }
}

TEST(RoutingStep, StatisticsInMillimetresAndCubicMetresPerSecond) {
  for (int unit : {0, 1}) {
    SCOPED_TRACE(unit);
    RoutingModuleFixture fixture({0.4f, 0.6f}, 250);
    RoutingSection section;
    section.unit = unit;
    section.interval = 30;
    section.descriptions = "TG 2 A=250 F=2 OL 1" + TenValues() + "\n";
    int code = -1;
    auto module = fixture.Start(section, kStart, code);
    ASSERT_EQ(code, 0);
    std::vector<std::vector<double>> routed;
    for (int t = 0; t < 3; ++t) {
      fixture.SetRunoff(1, Runoff(1, t));
      fixture.SetRunoff(2, Runoff(2, t));
      module->Step(0, t + 1, 1, 2000);
      routed.push_back({module->routedFlow()[0][1], module->routedFlow()[0][2]});
    }
    module->FlushStatistics();
    const std::vector<std::string> lines = SplitLines(fixture.Read("routed.sta"));
    ASSERT_EQ(lines.size(), 6u);
    for (int t = 0; t < 3; ++t) {
      std::istringstream line(lines[static_cast<std::size_t>(t) + 3]);
      int year, month, day, hour;
      double q1, q2;
      line >> year >> month >> day >> hour >> q1 >> q2;
      EXPECT_EQ(day, t + 1);
      // m3/s = mm per step x km2 / (0.06 x minutes); the TG's area is its upstream area, and
      // its discharge is divided by its factor.
      const double expected1 = unit == 0 ? routed[t][0] : routed[t][0] * 250 * 0.4 / (0.06 * 30);
      const double expected2 =
          unit == 0 ? routed[t][1] : routed[t][1] * 250 * 1.0 / (0.06 * 30) / 2;
      EXPECT_NEAR(q1, expected1, 2e-5 * std::max(1.0, expected1));
      EXPECT_NEAR(q2, expected2, 2e-5 * std::max(1.0, expected2));
    }
    module->FreeMemory();
  }
}

}  // namespace
}  // namespace quellix

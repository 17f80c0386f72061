// The radiation correction: its section and grids, the factor of tilted planes against the
// direct radiation computed here from the unit normal and the sun vector, the corrected
// temperature, the rhythm of the corrections, the shading output of the sub-intervals and the
// independence of the thread count.
#include "modules/energy/expokorrklasse.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/sun_geometry.h"
#include "framework/catchment_cells.h"
#include "framework/grids/grid_table.h"
#include "modules/energy/radiation_correction.h"
#include "modules/energy/terrain_shading.h"
#include "tests/grid_fixtures.h"
#include "tests/modules/radiation_world.h"

namespace quellix {
namespace {

using testing::RadiationSection;
using testing::RadiationWorld;

constexpr float N = -9999;

int BuildCode(RadiationWorld& world, const RadiationSection& section) {
  try {
    expokorrklasse module(world.Arguments(section), "radiation_correction");
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(RadiationCorrectionSetUp, PublishesItsGridsInOrderWithNodataOutsideTheZones) {
  RadiationWorld world(2, 3, 100);
  world.AddTemperature(5);
  world.SetOutside(1, 3);
  RadiationSection section;
  section.interval = 1440;
  section.factorCode = 2;
  section.shadowCode = 1;
  section.correctedTemperatureCode = 12;
  for (int flowControl : {1, 2}) {
    section.flowControl = flowControl;
    expokorrklasse module(world.Arguments(section), "radiation_correction");
    EXPECT_NE(world.out.str().find("initializing module radiation_correction\n"
                                   "file expokorr, compiled at "),
              std::string::npos);
    const int factor = world.Find("radiation_correction");
    ASSERT_GT(factor, 0);
    const std::vector<std::pair<const char*, std::pair<const char*, int>>> expected = {
        {"radiation_correction", {"exkorr.grd", 2}},
        {"Shadow", {"shape.grd", 1}},
        {"corr_temperature", {"tkorr.grd", 2}},
        {"temperature_night", {"$$temperature_night$$", 0}}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const memorygrid& entry = world.table[factor + static_cast<int>(k)];
      EXPECT_EQ(entry.grid_name, expected[k].first);
      EXPECT_EQ(entry.file_name, expected[k].second.first);
      EXPECT_EQ(entry.write_timing, expected[k].second.second);
      EXPECT_EQ(entry.grid_data[1][3], N) << expected[k].first;
      EXPECT_EQ(entry.grid_data[2][2], 0) << expected[k].first;
    }
    EXPECT_EQ(world.table[factor + 2].period_statistic, 1);
    EXPECT_EQ(module.GetRadiationCorrection(),
              flowControl == 1 ? world.table[factor].grid_data : nullptr);
    module.FreeMemory();
    for (const auto& [name, file] : expected) EXPECT_EQ(world.Find(name), 0) << name;
  }
}

// What the method decides: shading for 1 and 2, a corrected temperature for 2 and 4; any other
// value works as 2.
TEST(RadiationCorrectionSetUp, MethodsShadeAndCorrectTheTemperature) {
  struct Case {
    int method;
    bool shades;
    bool correctsTemperature;
  };
  for (const Case c : {Case{1, true, false}, Case{2, true, true}, Case{3, false, false},
                       Case{4, false, true}, Case{0, true, true}, Case{7, true, true}}) {
    RadiationWorld world(5, 12, 10);
    world.AddTemperature(10);
    world.AddSunshine(0.5);
    for (int r = 1; r <= 5; ++r) world.elevation[r][7] = 50;  // a wall across the rows
    RadiationSection section;
    section.method = c.method;
    section.interval = 1440;
    section.splittings = 4;
    expokorrklasse module(world.Arguments(section), "radiation_correction");
    world.table.CompleteSetUp();
    EXPECT_EQ(world.Find("corr_temperature") != 0, c.correctsTemperature) << c.method;
    module.Step(24, 21, 6, 2001);
    float** shadow = world.Grid("Shadow");
    int shaded = 0;
    for (int r = 1; r <= 5; ++r) {
      for (int col = 1; col <= 12; ++col) shaded += shadow[r][col] >= 0.5f ? 1 : 0;
    }
    // The last part of the day has the sun in the west: the wall shades cells east of it.
    EXPECT_EQ(shaded > 0, c.shades) << c.method;
    module.FreeMemory();
  }
}

TEST(RadiationCorrectionSetUp, RefusesAnUnreadableSectionAndMissingTerrain) {
  const std::vector<std::string> labels = {
      "methode of correction for ",  "name of the TKORR-Grid for",   "Writegrid EXKORR for ",
      "spreizfaktor for Tkorr for ", "name of the EXKORR-Grids for", "Writegrid EXKORR for ",
      "name of the SHAPE-Grid for",  "Writegrid SHAPE for ",         "number if timesteps for ",
      "number of splittings for "};
  const std::vector<std::string> lines = testing::SplitLines(RadiationSection().Text());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    RadiationWorld world(2, 2, 100);
    // The section up to the value before this one; a number where a number is due is cut off.
    std::string text;
    for (std::size_t i = 0; i < 3 + k; ++i) text += lines[i] + "\n";
    if (labels[k].find("name") == std::string::npos) text += "none\n";
    ModuleArguments a = world.Arguments(RadiationSection());
    world.folder.Write("run.$$$", text);
    int code = 0;
    try {
      expokorrklasse module(a, "radiation_correction");
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 17) << labels[k];
    EXPECT_NE(world.out.str().find("error in control file, " + labels[k] +
                                   "radiation_correctionnot found!\n"),
              std::string::npos)
        << world.out.str();
  }

  RadiationWorld world(2, 2, 100);
  RadiationSection section;
  section.splittings = 0;
  EXPECT_EQ(BuildCode(world, section), 17);
  EXPECT_NE(world.out.str().find("number of splittings for radiation_correction: 0, at least 1"),
            std::string::npos)
      << world.out.str();

  for (const char* missing : {"[elevation_model]", "slope_aspect", "slope_angle"}) {
    RadiationWorld terrain(2, 2, 100);
    terrain.table[terrain.Find(missing)].grid_name = std::string("not ") + missing;
    EXPECT_EQ(BuildCode(terrain, RadiationSection()), 33) << missing;
    EXPECT_NE(terrain.out.str().find(std::string(missing) + " not found in memory"),
              std::string::npos);
    RadiationSection off;
    off.flowControl = 0;
    EXPECT_EQ(BuildCode(terrain, off), 0) << missing;
  }
}

// A tilted plane: slope and aspect in degrees.
struct Plane {
  float slope;
  float aspect;
  float sunshine;
};

// The step's direct radiation on each plane divided by that on a horizontal surface, computed
// from the sub-intervals' daylit parts, the unit normal of the plane and the sun vector.
std::vector<double> ExpectedFactors(const RadiationWorld& world, const std::vector<Plane>& planes,
                                    int hour, int day, int month, double intervalMinutes,
                                    int splittings, double& horizontal) {
  const SunTimes times =
      SunriseSunset(day, month, world.latitude, world.longitude, world.referenceMeridian);
  double rise = std::fmod(times.sunrise + 24, 24.0);
  double set = std::fmod(times.sunset + 24, 24.0);
  if (times.kind == DayKind::PolarDay) {
    rise = -100;
    set = 100;
  } else if (times.kind == DayKind::PolarNight) {
    rise = set = 0;
  }
  const double stepEnd = hour + world.minToIntEnd / 60 + world.timeShift;
  const double length = intervalMinutes / 60 / splittings;
  std::vector<double> sums(planes.size(), 0.0);
  horizontal = 0;
  for (int k = 0; k < splittings; ++k) {
    const double start = stepEnd - intervalMinutes / 60 + k * length;
    const double end = start + length;
    const double light = std::max(0.0, std::min(end, set) - std::max(start, rise));
    const double dayShare = light / length;
    if (dayShare < 0.05) continue;
    const SunDirection sun =
        SunPosition(day, month, world.latitude, world.longitude, world.referenceMeridian,
                    (std::max(start, rise) + std::min(end, set)) / 2);
    const double e = sun.elevation;
    if (e <= 0.017) continue;
    const double beam = 1367 * length * dayShare * std::pow(0.86, 0.9 / std::sin(e));
    const double s[3] = {std::sin(sun.azimuth) * std::cos(e), std::cos(sun.azimuth) * std::cos(e),
                         std::sin(e)};
    horizontal += s[2] * beam;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const double slope = planes[p].slope * M_PI / 180;
      const double aspect = planes[p].aspect * M_PI / 180;
      const double n[3] = {std::sin(aspect) * std::sin(slope), std::cos(aspect) * std::sin(slope),
                           std::cos(slope)};
      double ns = n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
      if (ns > 0 && planes[p].sunshine < 0.1) ns = s[2];
      sums[p] += std::min(std::max(ns, 0.0), 5 * s[2]) * beam;
    }
  }
  for (double& sum : sums) sum = horizontal > 0 ? sum / horizontal : 0;
  return sums;
}

TEST(RadiationCorrectionStep, TiltedPlanesReceiveTheirShareOfTheBeam) {
  const std::vector<Plane> planes = {
      {0, 0, 0.6},  {30, 180, 0.6}, {30, 0, 0.6},    {45, 90, 0.6}, {45, 270, 0.6}, {80, 90, 0.6},
      {60, 0, 0.6}, {20, 135, 1},   {35, 200, 0.05}, {60, 0, 0.05}, {89, 240, 0.6}, {10, 315, 0.3}};
  struct Case {
    float latitude;
    int hour, day, month;
    float interval;
    int splittings;
  };
  const std::vector<Case> cases = {
      {47, 13, 21, 6, 60, 1},     {47, 9, 21, 12, 60, 1},    {47, 24, 21, 6, 1440, 4},
      {47, 24, 21, 12, 1440, 24}, {47, 24, 15, 3, 1440, 24}, {47, 18, 2, 8, 180, 3},
      {80, 24, 21, 6, 1440, 24},  {80, 24, 21, 6, 1440, 1},  {-35, 24, 10, 1, 1440, 12},
  };
  const float k = 2;
  const float temperature = 10;
  for (const Case& c : cases) {
    RadiationWorld world(2, static_cast<int>(planes.size()), 50);
    world.latitude = c.latitude;
    world.AddTemperature(temperature);
    world.AddSunshine(0);
    for (std::size_t p = 0; p < planes.size(); ++p) {
      for (int r = 1; r <= 2; ++r) {
        world.slope[r][p + 1] = planes[p].slope;
        world.aspect[r][p + 1] = planes[p].aspect;
        world.sunshine[r][p + 1] = planes[p].sunshine;
      }
    }
    RadiationSection section;
    section.interval = c.interval;
    section.splittings = c.splittings;
    section.spreadFactor = k;
    expokorrklasse module(world.Arguments(section), "radiation_correction");
    world.table.CompleteSetUp();
    module.Step(c.hour, c.day, c.month, 2001);
    double horizontal = 0;
    const std::vector<double> expected = ExpectedFactors(world, planes, c.hour, c.day, c.month,
                                                         c.interval, c.splittings, horizontal);
    ASSERT_GT(horizontal, 0);
    float** factor = world.Grid("radiation_correction");
    float** corrected = world.Grid("corr_temperature");
    const std::string where = std::to_string(c.latitude) + " " + std::to_string(c.hour) + "h " +
                              std::to_string(c.day) + "." + std::to_string(c.month) + " in " +
                              std::to_string(c.splittings);
    EXPECT_NEAR(factor[1][1], 1, 1e-6) << where;
    bool turnedAway = false;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const int col = static_cast<int>(p) + 1;
      EXPECT_NEAR(factor[2][col], expected[p], 2e-5 * std::max(1.0, expected[p]))
          << where << ", plane " << p;
      const double s = planes[p].sunshine;
      const double correction = expected[p] > 0.2 ? k * std::log(expected[p]) * s : k * -1.6094 * s;
      EXPECT_NEAR(corrected[2][col], temperature + correction, 1e-4) << where << ", plane " << p;
      if (expected[p] == 0) {
        turnedAway = true;
        EXPECT_EQ(factor[2][col], 0) << where << ", plane " << p;
      }
    }
    if (c.month == 12 && c.latitude == 47) {
      EXPECT_TRUE(turnedAway) << where;
    }
    module.FreeMemory();
  }
}

TEST(RadiationCorrectionStep, ANightStepHasNoFactorAndKeepsTheTemperature) {
  struct Case {
    float latitude;
    int hour, day, month;
    float interval;
    float timeShift;
  };
  // Before dawn; the polar night (no sunrise); a step that the time shift moves beyond midnight
  // (7 to 8 in the morning once wrapped, but times are not wrapped).
  for (const Case c :
       {Case{47, 3, 21, 6, 60, 0}, Case{80, 24, 21, 12, 1440, 0}, Case{47, 20, 21, 6, 60, 12}}) {
    RadiationWorld world(2, 2, 50);
    world.latitude = c.latitude;
    world.timeShift = c.timeShift;
    world.AddTemperature(-4);
    world.AddSunshine(0.8);
    world.slope[2][2] = 30;
    world.aspect[2][2] = 180;
    RadiationSection section;
    section.interval = c.interval;
    section.splittings = 4;
    expokorrklasse module(world.Arguments(section), "radiation_correction");
    world.table.CompleteSetUp();
    module.Step(c.hour, c.day, c.month, 2001);
    for (int r = 1; r <= 2; ++r) {
      for (int col = 1; col <= 2; ++col) {
        EXPECT_EQ(world.Grid("radiation_correction")[r][col], 0) << c.latitude << " " << c.hour;
        EXPECT_EQ(world.Grid("corr_temperature")[r][col], -4) << c.latitude << " " << c.hour;
      }
    }
    module.FreeMemory();
  }
}

TEST(RadiationCorrectionStep, TemperatureCorrectionBranches) {
  struct Case {
    float factor;
    bool sun;
    double expected;
  };
  const float t = 12, s = 0.5, k = 3;
  for (const Case c : {Case{1.4f, true, t + k * std::log(1.4f) * s},
                       Case{0.2000001f, true, t + k * std::log(0.2000001f) * s},
                       Case{0.2f, true, t + k * -1.6094 * s}, Case{0, true, t + k * -1.6094 * s},
                       Case{0, false, t}}) {
    EXPECT_NEAR(CorrectedTemperature(t, c.factor, s, k, c.sun), c.expected, 1e-5) << c.factor;
  }
}

// What a cell keeps of its slope and of its factor, with what a sub-interval keeps of the sun,
// gives the very bits of the formulas on the grids' values: flat, steep and nodata slopes and
// aspects, suns high, low and at the horizon, factors on both sides of 0.2.
TEST(RadiationCorrectionStep, KeptTermsGiveTheBitsOfTheDirectFormulas) {
  const double toRadians = kSunPi / 180;
  const float slopes[] = {0, 0.5f, 30, 45, 89.9f, 90, N};
  const float aspects[] = {0, 90, 180, 213.7f, 359.9f, N};
  struct Sun {
    double azimuth;
    double zenith;
  };
  const Sun suns[] = {{3.1, 0.4}, {1.2, 1.5}, {4.9, kSunPi / 2 - 0.017}, {0, kSunPi / 2}, {6.2, 0}};
  for (const float slope : slopes) {
    for (const float aspect : aspects) {
      const SlopeTerms terms = TermsOfSlope(slope, toRadians);
      for (const Sun& sun : suns) {
        const double kept = IncidenceOnSlope(terms, AspectRadians(aspect, toRadians),
                                             TermsOfSun(sun.azimuth, sun.zenith));
        const double direct =
            IncidenceCosine(aspect * toRadians, slope * toRadians, sun.azimuth, sun.zenith);
        EXPECT_EQ(std::memcmp(&kept, &direct, sizeof kept), 0)
            << slope << " deg, aspect " << aspect << ", sun " << sun.azimuth << "/" << sun.zenith;
      }
    }
  }
  const float spread = 2.5f;
  for (const float factor : {0.0f, 0.2f, 0.2000001f, 0.73f, 1.0f, 3.9f}) {
    for (const bool sun : {true, false}) {
      for (const float sunshine : {0.0f, 0.35f, 1.0f}) {
        for (const float t : {-0.0f, -7.3f, 14.2f}) {
          // A step without sun keeps no term: its factors are 0 and correct no cell.
          const float kept = !sun && !(factor > 0.2f)
                                 ? t
                                 : ExposedTemperature(t, ExposureOfFactor(factor, spread),
                                                      sunshine);
          float direct = t;
          if (factor > 0.2f) {
            direct = static_cast<float>(
                t + spread * std::log(static_cast<double>(factor)) * sunshine);
          } else if (sun) {
            direct = static_cast<float>(t + spread * -1.6094 * sunshine);
          }
          EXPECT_EQ(std::memcmp(&kept, &direct, sizeof kept), 0)
              << factor << " " << sun << " " << sunshine << " " << t;
        }
      }
    }
  }
}

// A cell's factor and corrected temperature are those of its plane alone, on a grid whose rows
// have cells outside the catchment between and around theirs: the terms kept per cell belong to
// their cells. Once the slope and aspect grids are read anew, the next computed step takes the
// new planes.
TEST(RadiationCorrectionStep, EachCellKeepsTheTermsOfItsOwnPlane) {
  struct Plane {
    float slope;
    float aspect;
    float sunshine;
  };
  const std::vector<Plane> planes = {{0, 0, 0.6f},   {0, 90, 0.6f},   {30, 180, 0.8f},
                                     {45, 270, 0.3f}, {80, 0, 0.6f},  {N, N, 0.6f},
                                     {60, 135, 0.05f}, {20, 315, 1.0f}, {89, 60, 0.5f}};
  constexpr int kRows = 4;
  constexpr int kColumns = 5;
  // The plane of each cell, -1 outside the catchment; row 1 lies outside, row 4 has no extent.
  const int layout[kRows][kColumns] = {
      {-1, -1, -1, -1, -1}, {0, -1, 2, 3, -1}, {-1, 4, 5, 6, 7}, {-1, -1, -1, -1, -1}};
  auto planeAt = [&](int r, int c, int shift) {
    const int p = layout[r - 1][c - 1];
    return p < 0 ? -1 : (p + shift) % static_cast<int>(planes.size());
  };
  RadiationSection section;
  section.method = 4;  // factor and temperature, no shading
  section.interval = 1440;
  section.splittings = 4;
  section.spreadFactor = 2.5f;
  section.stepsBetweenCorrections = 2;
  auto setPlanes = [&](RadiationWorld& world, int shift) {
    for (int r = 1; r <= world.rows; ++r) {
      for (int c = 1; c <= world.columns; ++c) {
        const int p = world.rows == 1 ? shift : planeAt(r, c, shift);
        if (p < 0) continue;
        world.slope[r][c] = planes[static_cast<std::size_t>(p)].slope;
        world.aspect[r][c] = planes[static_cast<std::size_t>(p)].aspect;
        world.sunshine[r][c] = planes[static_cast<std::size_t>(p)].sunshine;
      }
    }
  };
  auto setTemperature = [](RadiationWorld& world, float t) {
    for (int r = 1; r <= world.rows; ++r) {
      for (int c = 1; c <= world.columns; ++c) {
        if (world.zone[r][c] != N) world.temperature[r][c] = t;
      }
    }
  };
  RadiationWorld world(kRows, kColumns, 50);
  world.AddTemperature(0);
  world.AddSunshine(0);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (layout[r - 1][c - 1] < 0) world.SetOutside(r, c);
    }
  }
  world.extents[4] = rowextent{0, -1};
  setPlanes(world, 0);
  expokorrklasse module(world.Arguments(section), "radiation_correction");
  world.table.CompleteSetUp();
  // Steps 1 and 3 are computed, step 2 keeps the factor; the planes change before step 3.
  const int days[] = {21, 22, 23};
  const float temperatures[] = {11, -3, 6};
  std::vector<std::vector<float>> factors(3), corrected(3);
  for (int step = 0; step < 3; ++step) {
    if (step == 2) {
      setPlanes(world, 3);
      world.table.NoteWritten(world.Find("slope_angle"));
      world.table.NoteWritten(world.Find("slope_aspect"));
    }
    setTemperature(world, temperatures[step]);
    module.Step(24, days[step], 6, 2001);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        factors[step].push_back(world.Grid("radiation_correction")[r][c]);
        corrected[step].push_back(world.Grid("corr_temperature")[r][c]);
      }
    }
  }
  module.FreeMemory();
  // Each plane alone on a grid of one cell, through the same steps; after the change a module
  // built on the new plane.
  auto alone = [&](int p, int firstStep) {
    RadiationWorld single(1, 1, 50);
    single.AddTemperature(0);
    single.AddSunshine(0);
    setPlanes(single, p);
    expokorrklasse one(single.Arguments(section), "radiation_correction");
    single.table.CompleteSetUp();
    std::vector<std::pair<float, float>> values;
    for (int step = firstStep; step < 3; ++step) {
      setTemperature(single, temperatures[step]);
      one.Step(24, days[step], 6, 2001);
      values.emplace_back(single.Grid("radiation_correction")[1][1],
                          single.Grid("corr_temperature")[1][1]);
    }
    one.FreeMemory();
    return values;
  };
  int lit = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const std::size_t cell = static_cast<std::size_t>((r - 1) * kColumns + c - 1);
      if (planeAt(r, c, 0) < 0) {
        for (int step = 0; step < 3; ++step) {
          EXPECT_EQ(factors[step][cell], N) << r << "/" << c;
          EXPECT_EQ(corrected[step][cell], N) << r << "/" << c;
        }
        continue;
      }
      const auto before = alone(planeAt(r, c, 0), 0);
      const auto after = alone(planeAt(r, c, 3), 2);
      for (int step = 0; step < 3; ++step) {
        const auto& expected = step < 2 ? before[static_cast<std::size_t>(step)] : after[0];
        EXPECT_EQ(factors[step][cell], expected.first) << r << "/" << c << " step " << step;
        EXPECT_EQ(corrected[step][cell], expected.second) << r << "/" << c << " step " << step;
      }
      lit += factors[0][cell] > 0 && factors[0][cell] != factors[2][cell] ? 1 : 0;
    }
  }
  // The planes differ, and so do their factors before and after the change.
  EXPECT_GE(lit, 5);
}

// The slope terms a cell keeps are those of the slope and aspect grids as they stand: taken at the
// first computed step, left alone by a write of another grid, and taken anew at the first computed
// step after a re-read of slope_angle or of slope_aspect. Each step's factor is that of the planes
// on the grids, computed from the unit normal and the sun vector; cells outside the catchment and
// a row without an extent between them.
TEST(RadiationCorrectionStep, SlopeTermsAreTakenAnewAfterAWriteOfTheirGridsOnly) {
  constexpr int kRows = 4;
  constexpr int kColumns = 4;
  RadiationWorld world(kRows, kColumns, 50);
  world.AddSunshine(0.6f);
  world.SetOutside(1, 1);
  world.SetOutside(2, 3);
  for (int c = 1; c <= kColumns; ++c) world.SetOutside(3, c);
  world.extents[3] = rowextent{0, -1};
  world.SetOutside(4, 4);
  const std::vector<Plane> first = {
      {0, 0, 0.6f},    {30, 180, 0.6f}, {45, 90, 0.6f},  {60, 0, 0.6f},   {20, 270, 0.6f},
      {75, 135, 0.6f}, {10, 45, 0.6f},  {50, 225, 0.6f}, {35, 315, 0.6f}, {85, 180, 0.6f}};
  auto setPlanes = [&](int shift, bool slopes, bool aspects) {
    int p = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const Plane& plane = first[static_cast<std::size_t>(p++ + shift) % first.size()];
        if (slopes) world.slope[r][c] = plane.slope;
        if (aspects) world.aspect[r][c] = plane.aspect;
      }
    }
  };
  setPlanes(0, true, true);
  RadiationSection section;
  section.method = 3;  // the factor alone
  section.interval = 1440;
  section.splittings = 6;
  expokorrklasse module(world.Arguments(section), "radiation_correction");
  world.table.CompleteSetUp();
  // The catchment cells in row order: their planes on the grids, their factors.
  auto planesOnTheGrids = [&] {
    std::vector<Plane> planes;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (world.zone[r][c] != N) planes.push_back({world.slope[r][c], world.aspect[r][c], 0.6f});
      }
    }
    return planes;
  };
  auto factors = [&] {
    module.Step(24, 21, 6, 2001);
    std::vector<float> values;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        if (world.zone[r][c] != N) values.push_back(world.Grid("radiation_correction")[r][c]);
      }
    }
    return values;
  };
  auto expectPlanes = [&](const std::vector<float>& values, const std::vector<Plane>& planes,
                          const std::string& when) {
    double horizontal = 0;
    const std::vector<double> expected =
        ExpectedFactors(world, planes, 24, 21, 6, section.interval, section.splittings, horizontal);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      EXPECT_NEAR(values[k], expected[k], 2e-5 * std::max(1.0, expected[k]))
          << when << ", catchment cell " << k;
    }
  };
  const std::vector<float> taken = factors();
  expectPlanes(taken, planesOnTheGrids(), "first step");
  const std::vector<Plane> before = planesOnTheGrids();

  // Other slope angles on the grid, unheard; a write of the elevation model and of the
  // sunshine. (The aspect is no kept term: the step reads its grid.)
  setPlanes(3, true, false);
  world.table.NoteWritten(GridTable::kElevationIndex);
  world.table.NoteWritten(world.Find("sunshine_duration"));
  EXPECT_EQ(factors(), taken) << "after a write of other grids";
  // The planes moved do differ in their factors.
  double horizontal = 0;
  const std::vector<double> moved =
      ExpectedFactors(world, planesOnTheGrids(), 24, 21, 6, 1440, 6, horizontal);
  int differ = 0;
  for (std::size_t k = 0; k < moved.size(); ++k) differ += std::fabs(moved[k] - taken[k]) > 0.01;
  EXPECT_GE(differ, 8);

  world.table.NoteWritten(world.Find("slope_angle"));
  expectPlanes(factors(), planesOnTheGrids(), "after a re-read of slope_angle");
  setPlanes(5, false, true);
  world.table.NoteWritten(world.Find("slope_aspect"));
  expectPlanes(factors(), planesOnTheGrids(), "after a re-read of slope_aspect");
  EXPECT_NE(planesOnTheGrids()[1].aspect, before[1].aspect);
  module.FreeMemory();
}

// Every third step is computed; in between nothing is written and the factor is kept, while the
// corrected temperature follows the step's temperature and sunshine with the kept factor (what
// the evapotranspiration adds to it in place each step is not carried over) and the night
// temperature follows the temperature. A kept factor of a step without sun leaves the
// temperature as it is.
TEST(RadiationCorrectionStep, EveryNthStepIsComputed) {
  struct Case {
    const char* what;
    float interval;
    int month;
    bool daily;  // steps on days 1..7 at hour 24, else hours 1..7 of day 21
  };
  for (const Case c : {Case{"days of June", 1440, 6, true},
                       Case{"December night hours", 60, 12, false}}) {
    RadiationWorld world(3, 4, 50);
    world.AddTemperature(0);
    world.AddSunshine(0.7);
    for (int col = 1; col <= 4; ++col) world.SetOutside(1, col);
    world.extents[1] = rowextent{0, -1};  // no catchment cell in the row
    world.slope[2][2] = 40;  // facing north
    world.aspect[2][2] = 0;
    world.slope[2][3] = 85;  // facing north, steeply
    world.aspect[2][3] = 0;
    world.slope[2][4] = 30;  // facing south
    world.aspect[2][4] = 180;
    RadiationSection section;
    section.interval = c.interval;
    section.splittings = 4;
    section.spreadFactor = 2.5f;
    section.stepsBetweenCorrections = 3;
    section.factorFile = world.folder.File("exkorr.grd");
    section.factorCode = 2;
    expokorrklasse module(world.Arguments(section), "radiation_correction");
    world.table.CompleteSetUp();
    float** corrected = world.Grid("corr_temperature");
    float** factor = world.Grid("radiation_correction");
    float** night = world.Grid("temperature_night");
    ASSERT_EQ(night != nullptr, c.daily) << c.what;
    std::vector<float> kept;
    for (int step = 1; step <= 7; ++step) {
      const int hour = c.daily ? 24 : step;
      const int day = c.daily ? step : 21;
      const float t = 1.5f * static_cast<float>(step) - 4;
      const float s = 0.1f * static_cast<float>(step);
      for (int col = 1; col <= 4; ++col) {
        world.temperature[2][col] = t;
        world.sunshine[2][col] = s;
      }
      module.Step(hour, day, c.month, 2001);
      const bool computes = step == 1 || step == 4 || step == 7;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "exkorr_2001%02d%02d.%03d", c.month, day, hour);
      EXPECT_EQ(std::filesystem::exists(world.folder.File(stamp)), computes) << c.what << step;
      if (computes) {
        kept = {factor[2][1], factor[2][2], factor[2][3], factor[2][4]};
        EXPECT_EQ(corrected[2][1], t) << c.what << step;  // horizontal or dark
        if (c.daily) {
          EXPECT_LT(corrected[2][2], t) << c.what << step;
        }
      }
      for (int col = 1; col <= 4; ++col) {
        const double f = kept[col - 1];
        EXPECT_EQ(factor[2][col], kept[col - 1]) << c.what << step << " col " << col;
        // T + k ln(f) s on a slope of factor above 0.2, T + k ln(0.2) s below, T without sun.
        const double expected = !c.daily ? t
                                : f > 0.2 ? t + 2.5 * std::log(f) * s
                                          : t + 2.5 * -1.6094 * s;
        EXPECT_NEAR(corrected[2][col], expected, 1e-5) << c.what << step << " col " << col;
      }
      EXPECT_EQ(corrected[1][2], N) << c.what << step;
      if (night != nullptr) {
        EXPECT_EQ(night[2][2], t) << c.what << step;
      }
      // What the evapotranspiration does to it with daily steps.
      for (int col = 1; col <= 4; ++col) corrected[2][col] += 2.5f;
    }
    if (c.daily) {
      // Both branches of the correction are met.
      EXPECT_LE(kept[2], 0.2f);
      EXPECT_GT(kept[1], 0.2f);
    } else {
      for (float f : kept) EXPECT_EQ(f, 0);
    }
    module.FreeMemory();
  }
}

// A month that ends between two corrections: its sum and mean of the correction steps are
// written at its end and the next month starts afresh; the run's sum is written at the end of a
// run whose last step is no correction step.
TEST(RadiationCorrectionStep, PeriodsEndingBetweenCorrectionsAreWrittenAtTheirEnd) {
  RadiationWorld world(3, 4, 50);
  world.AddTemperature(0);
  world.AddSunshine(0.6);
  for (int col = 1; col <= 4; ++col) {
    world.slope[2][col] = 10.0f * static_cast<float>(col);
    world.aspect[2][col] = 180;
  }
  RadiationSection section;
  section.interval = 1440;
  section.stepsBetweenCorrections = 4;
  section.factorFile = world.folder.File("exkorr.grd");
  section.factorCode = 30;  // monthly sums
  section.correctedTemperatureFile = world.folder.File("tkorr.grd");
  section.correctedTemperatureCode = 70;  // monthly means
  section.shadowFile = world.folder.File("shape.grd");
  section.shadowCode = 10;  // the run's sum
  ModuleArguments a = world.Arguments(section);
  a.date = StepDate{24, 6, 6, 2001};
  expokorrklasse module(a, "radiation_correction");
  world.table.CompleteSetUp();
  float** factor = world.Grid("radiation_correction");
  float** corrected = world.Grid("corr_temperature");
  float** shadow = world.Grid("Shadow");
  // 26 May to 6 June: corrections on 26 and 30 May and 3 June.
  std::vector<double> maySum(4, 0.0), mayMean(4, 0.0), runSum(4, 0.0);
  const std::vector<std::pair<int, int>> days = {{26, 5}, {27, 5}, {28, 5}, {29, 5}, {30, 5},
                                                 {31, 5}, {1, 6},  {2, 6},  {3, 6},  {4, 6},
                                                 {5, 6},  {6, 6}};
  for (std::size_t step = 0; step < days.size(); ++step) {
    const auto [day, month] = days[step];
    world.temperature[2][1] = static_cast<float>(step);
    module.Step(24, day, month, 2001);
    if (step % 4 != 0) continue;
    for (int col = 1; col <= 4; ++col) {
      if (month == 5) {
        maySum[col - 1] += factor[2][col];
        mayMean[col - 1] += corrected[2][col] / 2.0;
      }
      runSum[col - 1] += shadow[2][col];
    }
  }
  for (const char* name : {"exkorr_0105.sum", "tkorr_0105.mit", "shape.sum"}) {
    ASSERT_TRUE(std::filesystem::exists(world.folder.File(name))) << name;
  }
  const auto may = testing::ReadBinaryGridFile(world.folder.File("exkorr_0105.sum"));
  const auto mayTemperature = testing::ReadBinaryGridFile(world.folder.File("tkorr_0105.mit"));
  const auto run = testing::ReadBinaryGridFile(world.folder.File("shape.sum"));
  for (int col = 1; col <= 4; ++col) {
    const std::size_t cell = 4 + static_cast<std::size_t>(col) - 1;
    EXPECT_FLOAT_EQ(may.values[cell], static_cast<float>(maySum[col - 1])) << col;
    EXPECT_FLOAT_EQ(mayTemperature.values[cell], static_cast<float>(mayMean[col - 1])) << col;
    EXPECT_FLOAT_EQ(run.values[cell], static_cast<float>(runSum[col - 1])) << col;
  }
  EXPECT_GT(maySum[3], maySum[0]);  // the steeper south slope receives more
  // June has not ended: no file of it, and no month written twice.
  EXPECT_FALSE(std::filesystem::exists(world.folder.File("exkorr_0106.sum")));
  module.FreeMemory();
}

// With a stamped every-step code the shading grid of each sub-interval is written under the
// hour 10 x hour + k, and the step's own grid under its hour, holding the shading of the last
// sub-interval; the run sum counts that grid once per step.
TEST(RadiationCorrectionStep, ShadingOfEverySubIntervalAndItsRunSum) {
  RadiationWorld world(6, 20, 10);
  for (int r = 1; r <= 6; ++r) {
    world.elevation[r][8] = 40;
    world.elevation[r][14] = 30;
  }
  world.SetOutside(3, 20);
  RadiationSection section;
  section.interval = 1440;
  section.splittings = 3;
  section.shadowFile = world.folder.File("out/shape.grd");
  section.shadowCode = 12;
  std::filesystem::create_directories(world.folder.path() / "out");
  ModuleArguments a = world.Arguments(section);
  a.date = StepDate{24, 22, 6, 2001};
  expokorrklasse module(a, "radiation_correction");
  world.table.CompleteSetUp();
  std::vector<double> sum(6 * 20, 0.0);
  for (int day : {21, 22}) {
    module.Step(24, day, 6, 2001);
    for (int k = 0; k < 3; ++k) {
      const std::string name =
          world.folder.File("out/shape_200106" + std::to_string(day) + ".24" + std::to_string(k));
      ASSERT_TRUE(std::filesystem::exists(name)) << name;
    }
    const auto last = testing::ReadBinaryGridFile(
        world.folder.File("out/shape_200106" + std::to_string(day) + ".242"));
    ASSERT_EQ(last.values.size(), sum.size());
    const std::string own = world.folder.File("out/shape_200106" + std::to_string(day) + ".024");
    ASSERT_TRUE(std::filesystem::exists(own)) << own;
    EXPECT_EQ(testing::ReadBinaryGridFile(own).values, last.values) << own;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += last.values[i];
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(world.folder.path() / "out")) {
    files += entry.path().filename().string().rfind("shape_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(files, 8);
  const auto runSum = testing::ReadBinaryGridFile(world.folder.File("out/shape.sum"));
  ASSERT_EQ(runSum.values.size(), sum.size());
  int shaded = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) {
    if (i == 2 * 20 + 19) {
      EXPECT_EQ(runSum.values[i], N);
      continue;
    }
    EXPECT_EQ(runSum.values[i], sum[i]) << i;
    shaded += sum[i] > 0 ? 1 : 0;
  }
  EXPECT_GT(shaded, 0);
  module.FreeMemory();
}

// The soil module's lake set-up, built after this one, moves the ground of lake cells (lowered by
// their depth, raised where a depth is below 0): the shading takes the terrain as it is at the
// first step, as a module built on that terrain does.
TEST(RadiationCorrectionStep, ShadesTheTerrainTheOtherSetUpsLeft) {
  enum class Wall { kNone, kBeforeSetUp, kAfterSetUp };
  auto factor = [](Wall wall) {
    RadiationWorld world(6, 20, 10);
    for (int r = 1; r <= 6; ++r) world.elevation[r][1] = 60;  // the highest ground, in the west
    auto raise = [&] {
      for (int r = 1; r <= 6; ++r) world.elevation[r][14] = 40;
    };
    RadiationSection section;
    section.interval = 1440;
    section.splittings = 12;  // the morning sun low in the east
    section.factorFile = world.folder.File("out/exkorr.grd");
    section.factorCode = 1;
    std::filesystem::create_directories(world.folder.path() / "out");
    ModuleArguments a = world.Arguments(section);
    a.date = StepDate{24, 21, 6, 2001};
    if (wall == Wall::kBeforeSetUp) raise();
    expokorrklasse module(a, "radiation_correction");
    world.table.CompleteSetUp();
    if (wall == Wall::kAfterSetUp) raise();
    module.Step(24, 21, 6, 2001);
    module.FreeMemory();
    return testing::ReadBinaryGridFile(world.folder.File("out/exkorr.grd")).values;
  };
  const std::vector<float> built = factor(Wall::kBeforeSetUp);
  const std::vector<float> raised = factor(Wall::kAfterSetUp);
  const std::vector<float> open = factor(Wall::kNone);
  ASSERT_EQ(raised.size(), built.size());
  ASSERT_EQ(open.size(), built.size());
  int shaded = 0;
  for (std::size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(raised[i], built[i]) << i;
    const std::size_t column = i % 20 + 1;
    shaded += column > 1 && column < 14 && built[i] < open[i] ? 1 : 0;
  }
  EXPECT_GT(shaded, 0);  // the wall shades the cells west of it in the morning
}

// The terrain the rays run over (the stop height and the quadrants of the highest ground ahead) is
// taken from the elevation model at the first shading, never before the set-up is complete: the
// lake set-up of method 2, after this module is built, lowers the floors of lake cells and raises
// the ground where a depth is below 0, here above the highest ground before it, and notes its
// write. Every shading then gives what rays testing every cell give on the ground as it stands,
// and so it does after a later noted write of the elevation model.
TEST(RadiationCorrectionStep, ShadingTerrainIsTakenFromTheElevationModelAsItStands) {
  constexpr int kRows = 18;
  constexpr int kColumns = 26;
  RadiationWorld world(kRows, kColumns, 10);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      world.elevation[r][c] = static_cast<float>(100 + 30 * std::sin(0.4 * r) * std::cos(0.3 * c));
      if (c > kColumns - r % 4) world.SetOutside(r, c);
      if ((r * 5 + c) % 23 == 0) world.zone[r][c] = 0;
    }
  }
  const CatchmentCells cells(world.zone.rows(), N, world.extents, kRows, kColumns);
  // The rays testing every cell up to the highest cell as the ground stands, or up to stopHeight.
  auto kernel = [&](double azimuth, double sunElevation, double stopHeight) {
    ShadingTerrain terrain;
    terrain.cells = &cells;
    terrain.zone = world.zone.rows();
    terrain.elevation = world.elevation.rows();
    terrain.nrows = kRows;
    terrain.ncols = kColumns;
    terrain.cellsize = world.cellSize;
    terrain.nodata = N;
    terrain.stopHeight = stopHeight;
    Matrix<float> shadow = world.owner.matrix(1, kRows, 1, kColumns);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) shadow[r][c] = world.zone[r][c] == N ? N : 0;
    }
    ShadingPath path;
    ShadeTerrain(terrain, azimuth, sunElevation, shadow.rows(), path);
    std::vector<float> values;
    testing::AppendGrid(values, shadow.rows(), kRows, kColumns);
    return values;
  };
  auto highest = [&] {
    double top = -1e10;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) top = std::max<double>(top, world.elevation[r][c]);
    }
    return top;
  };
  const double highestBeforeSetUp = highest();
  RadiationSection section;
  section.method = 1;
  expokorrklasse module(world.Arguments(section), "radiation_correction");
  EXPECT_THROW(module.ShadeFor(M_PI / 2, 0.2), std::logic_error);

  // The lake set-up: floors 12 m down, one cell of a depth below 0 raised 90 m.
  for (int r = 5; r <= 9; ++r) {
    for (int c = 8; c <= 13; ++c) world.elevation[r][c] -= 12;
  }
  world.elevation[10][20] += 90;
  world.table.NoteWritten(GridTable::kElevationIndex);
  world.table.CompleteSetUp();

  const double suns[][2] = {{0.7, 0.1}, {M_PI / 2, 0.1}, {M_PI / 2, 0.25}, {2.5, 0.6},
                            {4.0, 0.2}, {4.6, 0.05},     {5.5, 0.35},      {6.1, 1.1}};
  auto expectKernel = [&](const std::string& when) {
    for (const auto& sun : suns) {
      module.ShadeFor(sun[0], sun[1]);
      std::vector<float> shaded;
      testing::AppendGrid(shaded, world.Grid("Shadow"), kRows, kColumns);
      EXPECT_EQ(shaded, kernel(sun[0], sun[1], highest()))
          << when << ", sun " << sun[0] << "/" << sun[1];
    }
  };
  expectKernel("after the lake set-up");
  // A stop height of the ground before the set-up misses the raised cell.
  int missed = 0;
  for (const auto& sun : suns) {
    missed += kernel(sun[0], sun[1], highestBeforeSetUp) != kernel(sun[0], sun[1], highest());
  }
  EXPECT_GE(missed, 2);

  // A write of the elevation model later on (a re-read): a higher cell in the west, the raised one
  // back down.
  world.elevation[10][20] -= 90;
  world.elevation[6][3] += 150;
  world.table.NoteWritten(GridTable::kElevationIndex);
  expectKernel("after a write of the elevation model");
  module.FreeMemory();
}

TEST(RadiationCorrectionStep, FactorIsTheSameForAnyThreadCountAndSchedule) {
  // Large enough for the row loops to run in parallel.
  RadiationWorld world(160, 130, 25);
  world.AddTemperature(8);
  world.AddSunshine(0.5);
  for (int r = 1; r <= 160; ++r) {
    for (int c = 1; c <= 130; ++c) {
      world.elevation[r][c] =
          static_cast<float>(400 + 150 * std::sin(r * 0.21) * std::cos(c * 0.17));
      world.slope[r][c] = static_cast<float>(std::fmod(r * 7.3 + c * 3.1, 60.0));
      world.aspect[r][c] = static_cast<float>(std::fmod(r * 13.7 + c * 29.3, 360.0));
      if ((r * 31 + c * 17) % 11 == 0) world.sunshine[r][c] = 0.05f;
    }
  }
  RadiationSection section;
  section.interval = 1440;
  section.splittings = 8;
  expokorrklasse module(world.Arguments(section), "radiation_correction");
  world.table.CompleteSetUp();
  const testing::ThreadSettingScope scope;
  auto factorOf = [&](int threads, omp_sched_t kind) {
    scope.Use({threads, kind, 1});
    module.Step(24, 3, 5, 2001);
    std::vector<float> values;
    float** grid = world.Grid("radiation_correction");
    for (int r = 1; r <= 160; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + 131);
    return values;
  };
  const std::vector<float> reference = factorOf(1, omp_sched_static);
  for (int threads : {1, 2, 8}) {
    for (omp_sched_t kind : {omp_sched_static, omp_sched_dynamic}) {
      const std::vector<float> values = factorOf(threads, kind);
      EXPECT_EQ(std::memcmp(values.data(), reference.data(), values.size() * sizeof(float)), 0)
          << threads << " threads";
    }
  }
  module.FreeMemory();
}

}  // namespace
}  // namespace quellix

// Mistakes in a catchment of one's own that used to run to the end without a word: each now
// gives its warning (the run goes on, the numbers as before) or ends the set-up or the run with
// its code.
// And the date-stamped shading grids of a run, of which none may replace another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/grids/grid_format.h"
#include "framework/text/text_format.h"
#include "meteo/top_of_atmosphere.h"
#include "tests/app/example_files.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Degrees north, the example's [coordinates].
constexpr double kLatitude = 47;

// The text of the control file once: from becomes to.
void ReplaceOnce(const fs::path& control, const std::string& from, const std::string& to) {
  std::string text = ReadFile(control.string());
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(control, std::ios::binary) << text;
}

// The second value of a section, its time interval.
void SetInterval(const fs::path& control, const std::string& section, const std::string& line) {
  std::string text = ReadFile(control.string());
  const std::size_t header = text.find("[" + section + "]\n");
  ASSERT_NE(header, std::string::npos);
  const std::size_t second = text.find('\n', text.find('\n', header) + 1) + 1;
  const std::size_t end = text.find('\n', second);
  text.replace(second, end - second, line);
  std::ofstream(control, std::ios::binary) << text;
}

// The observed discharge with its data rows first .. first + count - 1 (from 0, behind the two
// header lines) taken out, or, with a value, holding it in every column.
void ChangeObservedRows(const fs::path& file, std::size_t first, std::size_t count,
                        const std::string& value = "") {
  const std::vector<std::string> lines = testing::SplitLines(ReadFile(file.string()));
  std::string text;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const bool changed = l >= 2 + first && l - 2 - first < count;
    if (!changed) {
      text += lines[l] + "\n";
    } else if (!value.empty()) {
      // The date of the row kept: year, month, day, hour.
      std::size_t end = 0;
      for (int field = 0; field < 4; ++field) end = lines[l].find(' ', end + 1);
      text += lines[l].substr(0, end) + " " + value + " " + value + "\n";
    }
  }
  std::ofstream(file, std::ios::binary) << text;
}

// The text of the control file once, within [section]: from becomes to.
void ReplaceInSection(const fs::path& control, const std::string& section,
                      const std::string& from, const std::string& to) {
  std::string text = ReadFile(control.string());
  const std::size_t header = text.find("[" + section + "]\n");
  ASSERT_NE(header, std::string::npos) << section;
  const std::size_t at = text.find(from, header);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(control, std::ios::binary) << text;
}

// A water supply's withdrawal in m3/s on each day, a value of its own: 0.01 per month and
// 0.001 per day of the month.
double Withdrawal(int month, int day) { return 0.01 * month + 0.001 * day; }

// The withdrawal table of the daily example: the days first .. last of its data (from 1), the
// days skipped left out, and before them the last days of September when asked for.
std::string WithdrawalTable(int first, int last, const std::vector<int>& skipped,
                            int septemberDays = 0) {
  std::string text = "water supply of a village, m3/s\nYY MM DD HH Q\n";
  for (int day = 31 - septemberDays; day <= 30; ++day) {
    text += Printf("2000 09 %02d 24 %.3f\n", day, Withdrawal(9, day));
  }
  for (int n = first; n <= last; ++n) {
    if (std::find(skipped.begin(), skipped.end(), n) != skipped.end()) continue;
    const testing::Day d = testing::ExampleDay(n);
    text += Printf("%04d %02d %02d 24 %.3f\n", d.year, d.month, d.day, Withdrawal(d.month, d.day));
  }
  return text;
}

// The rows of an abstraction table after its three header lines: every one dated as a day of
// the run from its first on, holding that day's withdrawal.
void ExpectWithdrawalOfEachDay(const fs::path& table, std::size_t days) {
  const std::vector<std::string> lines = testing::SplitLines(ReadFile(table.string()));
  ASSERT_EQ(lines.size(), 3 + days);
  for (std::size_t n = 1; n <= days; ++n) {
    const std::string& line = lines[2 + n];
    const testing::Day d = testing::ExampleDay(static_cast<int>(n));
    int year = 0, month = 0, day = 0, hour = 0;
    double value = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %lf", &year, &month, &day, &hour, &value), 5)
        << line;
    EXPECT_EQ(year * 10000 + month * 100 + day, d.year * 10000 + d.month * 100 + d.day) << line;
    EXPECT_NEAR(value, Withdrawal(d.month, d.day), 1e-6) << line;
  }
}

// Each value of the records first..last (from 1) of a station data file: (record, station from
// 1, value).
void ForEachStationValue(const std::string& text, int first, int last,
                         const std::function<void(int, int, const std::string&)>& take) {
  const std::vector<std::string> lines = testing::SplitLines(text);
  for (std::size_t l = 4 + static_cast<std::size_t>(first);
       l < lines.size() && l < 5 + static_cast<std::size_t>(last); ++l) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < lines[l].size();) {
      const std::size_t end = std::min(lines[l].find(' ', at), lines[l].size());
      if (end > at) words.push_back(lines[l].substr(at, end - at));
      at = end + 1;
    }
    for (std::size_t w = 4; w < words.size(); ++w) {
      take(static_cast<int>(l) - 4, static_cast<int>(w) - 3, words[w]);
    }
  }
}

struct Grid {
  std::vector<float> header;
  std::vector<float> values;  // row 1 first
  float& At(int row, int column) {
    return values[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(header[0]) +
                  static_cast<std::size_t>(column - 1)];
  }
};

Grid ReadBinaryGrid(const fs::path& path) {
  const std::string bytes = ReadFile(path.string());
  std::vector<float> all(bytes.size() / 4);
  DecodeFloatsLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()), all.size(),
                           all.data());
  Grid grid;
  grid.header.assign(all.begin(), all.begin() + kGridHeaderValues);
  grid.values.assign(all.begin() + kGridHeaderValues, all.end());
  return grid;
}

void WriteBinaryGrid(const fs::path& path, const Grid& grid) {
  std::vector<float> all = grid.header;
  all.insert(all.end(), grid.values.begin(), grid.values.end());
  std::string bytes(all.size() * 4, '\0');
  EncodeFloatsLittleEndian(all.data(), all.size(), reinterpret_cast<unsigned char*>(bytes.data()));
  std::ofstream(path, std::ios::binary) << bytes;
}

// A subbasin raster as GIS tools write it: nodata 0 outside the subbasins; and the outlet cell,
// the first subbasin cell from the top row on, 0 s from the outlet. Returns that cell.
std::pair<int, int> ZonesWithNodataZero(const fs::path& catchment) {
  Grid zones = ReadBinaryGrid(catchment / "zones.grd");
  const float nodata = zones.header[5];
  for (float& value : zones.values) {
    if (value == nodata) value = 0;
  }
  zones.header[5] = 0;
  WriteBinaryGrid(catchment / "zones.grd", zones);
  Grid flowTimes = ReadBinaryGrid(catchment / "flow_times.grd");
  const int rows = static_cast<int>(zones.header[1]);
  const int columns = static_cast<int>(zones.header[0]);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      if (zones.At(row, column) == 0) continue;
      flowTimes.At(row, column) = 0;
      WriteBinaryGrid(catchment / "flow_times.grd", flowTimes);
      return {row, column};
    }
  }
  ADD_FAILURE() << "no subbasin cell";
  return {0, 0};
}

TEST(SilentMistakes, GiveTheirWarningOrEndTheSetUp) {
  testing::TempDir folder;
  const fs::path generated = folder.path() / "generated";
  // 40 days of the daily example with its eight stations, its observed discharge made as the
  // example's is (over its first three weeks the model, freshly started, routes up to half as
  // much again as its gauges see).
  constexpr int kDailyDays = 40;
  testing::GenerateExample(generated, {"40", "30", "8", std::to_string(kDailyDays)});
  ASSERT_NO_FATAL_FAILURE(testing::MakeObservedDischarge(generated));
  const std::string humidity = ReadFile((generated / "stations" / "air_humidity.dat").string());

  // Humidity in per cent: every value of the run's records beyond the limit 1, the largest the
  // farthest out.
  double largestPerCent = 0;
  int humidityValues = 0;
  ForEachStationValue(humidity, 1, kDailyDays, [&](int, int, const std::string& value) {
    const double perCent = std::stod(value) * 100;
    if (perCent > 1) ++humidityValues;
    largestPerCent = std::max(largestPerCent, perCent);
  });
  ASSERT_EQ(humidityValues, 8 * kDailyDays);

  // Four days of the hourly example, its observed discharge (mm per step, eight days) made as
  // the example's is.
  const fs::path hourly = folder.path() / "hourly";
  testing::GenerateExample(hourly, {"40", "30", "8", "4", "60"});
  ASSERT_NO_FATAL_FAILURE(testing::MakeObservedDischarge(hourly));
  // A water supply out of subbasin 1 that takes what its table gives.
  const auto addWithdrawal = [](const fs::path& catchment, const std::string& table) {
    std::ofstream(catchment / "withdrawal.dat", std::ios::binary) << table;
    ReplaceOnce(catchment / "catchment.cntrl", "  AL 4 = extern $out//abstraction_4.txt",
                "  AL 5 = from_file input_file = withdrawal.dat column = 0 output_file = "
                "$out//abstraction_5.txt\n  AL 4 = extern $out//abstraction_4.txt");
  };

  // The hourly example to 21 June 2001, run from 1 h to 14 h of that day, and its radiation in
  // kJ/m2 (3.6 kJ a Wh): the values above what the top of the atmosphere receives in the hour
  // around noon of that day at the example's latitude of 47 degrees (1,200 Wh/m2 or so), the
  // first of them and the largest.
  const fs::path midsummerFolder = folder.path() / "midsummer";
  const int midsummer = 264;
  const testing::Day june = testing::ExampleDay(midsummer);
  testing::GenerateExample(midsummerFolder, {"40", "30", "8", std::to_string(midsummer), "60"});
  {
    const fs::path control = midsummerFolder / "catchment.cntrl";
    const std::string text = testing::WithModelTime(ReadFile(control.string()), june, june, 14);
    std::ofstream(control, std::ios::binary) << text;
  }
  const auto inKilojoules = [](const std::string& value) {
    return Printf("%g", std::stod(value) * 3.6);
  };
  int sunValues = 0;
  std::pair<int, int> firstSun;  // hour, station
  double largestKilojoules = 0;
  const int beforeJune = (midsummer - 1) * 24;
  const double noonHour = TopOfAtmosphereOfStep(june.year, june.month, june.day, kLatitude, 60);
  ForEachStationValue(ReadFile((midsummerFolder / "stations" / "global_radiation.dat").string()),
                      beforeJune + 1, beforeJune + 14,
                      [&](int record, int station, const std::string& value) {
                        const double kilojoules = std::stod(inKilojoules(value));
                        if (!(kilojoules > noonHour)) return;
                        if (++sunValues == 1) firstSun = {record - beforeJune, station};
                        largestKilojoules = std::max(largestKilojoules, kilojoules);
                      });
  ASSERT_GT(sunValues, 1);
  const std::string juneDate = Printf("%02d.%02d.%04d", june.day, june.month, june.year);

  // The daily example from 9 to 13 July 2001 (days 282 to 286 of its data).
  const fs::path julyFolder = folder.path() / "july";
  testing::GenerateExample(julyFolder, {"40", "30", "8", "286"});
  {
    const fs::path control = julyFolder / "catchment.cntrl";
    const std::string text = testing::WithModelTime(ReadFile(control.string()),
                                                    testing::ExampleDay(282),
                                                    testing::ExampleDay(286));
    std::ofstream(control, std::ios::binary) << text;
  }
  // Every radiation station missing on the records first..last (from 1 October 2000 on).
  const auto radiationMissing = [](int first, int last) {
    return [first, last](const fs::path& catchment) {
      testing::RewriteStationValues(
          catchment / "stations" / "global_radiation.dat",
          [&](int record, int, const std::string& value) -> std::string {
            return record >= first && record <= last ? "-99999" : value;
          });
    };
  };
  // The daily radiation of the days of the run in kJ/m2: beyond the nodata value 9999 the values are
  // missing, on the days on which every station gives more than 9999 kJ/m2 no station has one.
  int daysWithoutRadiation = 0;
  int firstDayWithoutRadiation = 0;
  {
    std::vector<int> validStations(kDailyDays + 1, 0);
    ForEachStationValue(ReadFile((generated / "stations" / "global_radiation.dat").string()), 1,
                        kDailyDays, [&](int record, int, const std::string& value) {
                          if (std::abs(std::stod(inKilojoules(value))) <= 9999) {
                            ++validStations[record];
                          }
                        });
    for (int day = 1; day <= kDailyDays; ++day) {
      if (validStations[day] != 0) continue;
      if (++daysWithoutRadiation == 1) firstDayWithoutRadiation = day;
    }
  }
  ASSERT_GT(daysWithoutRadiation, 1);
  ASSERT_LT(daysWithoutRadiation, kDailyDays);
  const testing::Day firstKilojouleGap = testing::ExampleDay(firstDayWithoutRadiation);
  // The same in kJ/m2 with a nodata value and limits that let them through: the values above
  // what the top of the atmosphere receives on their day, the first of them and the one
  // farthest above.
  struct AboveTop {
    int count = 0;
    int firstDay = 0, firstStation = 0;
    double first = 0, farthest = 0, farthestBound = 0;
  } aboveTop;
  ForEachStationValue(
      ReadFile((generated / "stations" / "global_radiation.dat").string()), 1, kDailyDays,
      [&](int record, int station, const std::string& value) {
        const testing::Day d = testing::ExampleDay(record);
        const double bound = TopOfAtmosphereOfStep(d.year, d.month, d.day, kLatitude, 1440);
        const double kilojoules = std::stod(inKilojoules(value));
        if (!(kilojoules > bound)) return;
        if (++aboveTop.count == 1) {
          aboveTop.firstDay = record;
          aboveTop.firstStation = station;
          aboveTop.first = kilojoules;
        }
        if (kilojoules - bound > aboveTop.farthest - aboveTop.farthestBound) {
          aboveTop.farthest = kilojoules;
          aboveTop.farthestBound = bound;
        }
      });
  ASSERT_GT(aboveTop.count, 1);
  const testing::Day firstAboveTop = testing::ExampleDay(aboveTop.firstDay);
  const std::string firstAboveTopDate =
      Printf("%02d.%02d.%04d hour 24", firstAboveTop.day, firstAboveTop.month, firstAboveTop.year);
  const double firstBound =
      TopOfAtmosphereOfStep(firstAboveTop.year, firstAboveTop.month, firstAboveTop.day, kLatitude,
                            1440);
  // The lines of the cells without a station in reach: as many a step as the catchment has
  // cells, each once, the same in every step.
  const auto cellLinesEachStep = [](int steps) {
    return [steps](const fs::path& catchment, const std::string& output) {
      const Grid zones = ReadBinaryGrid(catchment / "zones.grd");
      const auto cells = static_cast<std::size_t>(
          std::count_if(zones.values.begin(), zones.values.end(),
                        [&](float value) { return value != zones.header[5]; }));
      std::vector<std::string> lines;
      for (const std::string& line : testing::SplitLines(output)) {
        if (line.find("no station within the specified search radius!") == std::string::npos) {
          continue;
        }
        EXPECT_TRUE(line.starts_with("bei x=")) << line;
        lines.push_back(line);
      }
      ASSERT_EQ(lines.size(), cells * steps);
      const std::set<std::string> distinct(lines.begin(), lines.begin() + cells);
      EXPECT_EQ(distinct.size(), cells);
      for (std::size_t k = cells; k < lines.size(); ++k) {
        ASSERT_EQ(lines[k], lines[k % cells]) << k;
      }
    };
  };
  const auto noCellLines = [](const fs::path&, const std::string& output) {
    EXPECT_EQ(output.find("no station within the specified search radius!"), std::string::npos);
  };

  struct Case {
    const char* name;
    std::function<void(const fs::path& catchment)> change;
    int code;
    std::vector<std::string> lines;  // each in the console text
    bool hourly = false;             // the four hourly days, else the 20 days
    std::function<void(const fs::path& catchment, const std::string& output)> check = {};
    bool midsummer = false;          // the hourly day of 21 June
    bool july = false;               // the five days from 9 July
  };
  const fs::path control = "catchment.cntrl";
  const std::string nodataWarning =
      "warning: station 1 of stations/precipitation.dat gives 9999 on 02.10.2000 hour 24, plus "
      "or minus the nodata value 9999 of precipitation: it is taken as a value, not as a gap (a "
      "gap is a value beyond the nodata value, e.g. -99999)\n";
  std::pair<int, int> outlet;
  const std::vector<Case> cases = {
      {"the catchment as generated", [](const fs::path&) {}, 0, {}},
      {"gaps written as plus and minus the nodata value",
       [](const fs::path& catchment) {
         testing::RewriteStationValues(
             catchment / "stations" / "precipitation.dat",
             [](int record, int station, const std::string& value) -> std::string {
               if (record == 2 && station == 1) return "9999";
               if (record == 4 && station == 3) return "-9999";
               return value;
             });
       },
       0,
       {nodataWarning,
        "warning: 2 values of stations/precipitation.dat equal plus or minus the nodata value "
        "9999 of precipitation, the first at station 1 on 02.10.2000 hour 24: they were taken "
        "as values, not as gaps\n",
        // The 9999 mm, corrected, lie beyond the upper limit too.
        "warning: 1 station value of precipitation lay outside its limits 0 .. 500, the first "
        "at station 1 on 02.10.2000 hour 24"}},
      {"a gap beyond the nodata value",
       [](const fs::path& catchment) {
         testing::RewriteStationValues(
             catchment / "stations" / "precipitation.dat",
             [](int record, int station, const std::string& value) -> std::string {
               return record == 2 && station == 1 ? "-99999" : value;
             });
       },
       0,
       {}},
      {"humidity in per cent",
       [](const fs::path& catchment) {
         testing::RewriteStationValues(catchment / "stations" / "air_humidity.dat",
                                       [](int, int, const std::string& value) {
                                         return Printf("%g", std::stod(value) * 100);
                                       });
       },
       0,
       {Printf("warning: station 1 of air_humidity gives 85 on 01.10.2000 hour 24, outside its "
               "limits 0 .. 1: the cells beyond a limit take 0 or 1\n"),
        Printf("warning: %d station values of air_humidity lay outside its limits 0 .. 1, the "
               "first at station 1 on 01.10.2000 hour 24, the farthest out %g: the cells beyond "
               "a limit took 0 or 1\n",
               humidityValues, largestPerCent)}},
      {"a decimal comma in a value of a meteorological input",
       [&](const fs::path& catchment) {
         ReplaceOnce(catchment / control, "0.5     idw fraction", "0,5     idw fraction");
       },
       17,
       {"     Format of input read: %f\n",
        "error in control file, fraction of idw on weighted interpolation (method "
        "3)temperature: a decimal comma in the line \"0,5     idw fraction\"; write the number "
        "with a decimal point\n"}},
      {"a decimal comma in the latitude",
       [&](const fs::path& catchment) {
         ReplaceOnce(catchment / control, "47.0    latitude", "47,0    latitude");
       },
       17,
       {"error in control file, geographic latitude: a decimal comma in the line \"47,0    "
        "latitude\"; write the number with a decimal point\n"}},
      {"the snow module hourly on daily data",
       [&](const fs::path& catchment) {
         SetInterval(catchment / control, "snow_model", "60      time interval in minutes");
       },
       0,
       {"file snowmod, compiled at ",
        "warning: the time interval of [snow_model] is 60 minutes, but the meteorological data "
        "come in steps of 1440 minutes: the module takes one record a step and computes the "
        "step as one of 60 minutes\ninitializing module interception_model\n"}},
      {"a zone grid with the nodata value 0",
       [&](const fs::path& catchment) { outlet = ZonesWithNodataZero(catchment); },
       6,
       {}},
      // The observed rows repeat the last one at the end of the file: no row out of step.
      {"an observed file that ends within the run",
       [](const fs::path& catchment) {
         ChangeObservedRows(catchment / "observed_discharge.dat", 35, 1000);
       },
       0,
       {}},
      // The table holds the days from 1 October on but the 10th to the 12th: the 13th falls on
      // the step of the 10th.
      {"a from_file abstraction table with three rows missing",
       [&](const fs::path& catchment) {
         addWithdrawal(catchment, WithdrawalTable(1, kDailyDays, {10, 11, 12}));
       },
       36,
       {"error comparing dates in withdrawal.dat:\n     read: 2000.10.13, 24. h,\nshould be: "
        "2000.10.10, 24. h.\nline 12 of withdrawal.dat (abstraction 5): the table holds one row "
        "a step from the start date, so a row missing or repeated before it puts every later "
        "row out of step\n"},
       false,
       // The days before are written.
       [](const fs::path& catchment, const std::string&) {
         ExpectWithdrawalOfEachDay(catchment / "out" / "abstraction_5.txt", 9);
       }},
      {"a from_file abstraction table that begins before the start date",
       [&](const fs::path& catchment) {
         addWithdrawal(catchment, WithdrawalTable(1, kDailyDays + 5, {}, 6));
       },
       0,
       {},
       false,
       [](const fs::path& catchment, const std::string&) {
         ExpectWithdrawalOfEachDay(catchment / "out" / "abstraction_5.txt", kDailyDays);
       }},
      {"the hourly catchment as the example's is made", [](const fs::path&) {}, 0, {}, true},
      // Rows of -9999 keep the later rows in step.
      {"72 observed rows of -9999",
       [](const fs::path& catchment) {
         ChangeObservedRows(catchment / "observed_discharge.dat", 24, 72, "-9999");
       },
       0,
       {},
       true},
      // From the second day on, each step is compared with the row three days later.
      {"72 observed rows missing",
       [](const fs::path& catchment) {
         ChangeObservedRows(catchment / "observed_discharge.dat", 24, 72);
       },
       0,
       {"warning: line 27 of observed_discharge.dat is dated 05.10.2000 hour 1 but falls on the "
        "step of 02.10.2000 hour 1: the observed rows are taken one a step, so a row missing "
        "before it (a gap is a row of -9999) puts every later row out of step\n",
        "warning: 72 rows of observed_discharge.dat were out of step, the first at line 27 "
        "(dated 05.10.2000 hour 1 on the step of 02.10.2000 hour 1): they were compared with the "
        "steps they fell on, not with those of their dates\n"},
       true},
      // Limits wide enough for per cent let the values through: the ceiling of a relative
      // humidity tells.
      {"humidity in per cent with its limits widened to 0 .. 100",
       [&](const fs::path& catchment) {
         testing::RewriteStationValues(catchment / "stations" / "air_humidity.dat",
                                       [](int, int, const std::string& value) {
                                         return Printf("%g", std::stod(value) * 100);
                                       });
         ReplaceInSection(catchment / control, "air_humidity", "1       upper limit\n1 ",
                          "100     upper limit\n100 ");
       },
       0,
       {"warning: station 1 of air_humidity gives 85 on 01.10.2000 hour 24, above 1, the "
        "largest relative humidity (a fraction 0..1, not per cent): the cells take it as it is\n",
        Printf("warning: %d station values of air_humidity lay above 1, the largest relative "
               "humidity (a fraction 0..1, not per cent), the first at station 1 on 01.10.2000 "
               "hour 24, the farthest out %g: the cells took them as they were\n",
               humidityValues, largestPerCent)}},
      {"the hourly radiation of 21 June as it is", [](const fs::path&) {}, 0, {}, false, {},
       true},
      {"hourly radiation in kJ/m2 within limits of 12000",
       [&](const fs::path& catchment) {
         testing::RewriteStationValues(
             catchment / "stations" / "global_radiation.dat",
             [&](int, int, const std::string& value) { return inKilojoules(value); });
         ReplaceInSection(catchment / control, "global_radiation", "1367    upper limit\n1367 ",
                          "12000   upper limit\n12000 ");
       },
       0,
       {Printf("warning: station %d of global_radiation gives ", firstSun.second),
        Printf(" on %s hour %d, above %g Wh/m2, what the top of the atmosphere receives in the 60 "
               "minutes around noon of that day at latitude 47 (a value in kJ/m2 is 3.6 times "
               "that in Wh/m2): the cells take it as it is\n",
               juneDate.c_str(), firstSun.first, noonHour),
        Printf("warning: %d station values of global_radiation lay above what the top of the "
               "atmosphere receives in the 60 minutes around noon of their day at latitude 47 "
               "(Wh/m2), the first at station %d on %s hour %d (above %g), the farthest out %g "
               "(above %g): the cells took them as they were\n",
               sunValues, firstSun.second, juneDate.c_str(), firstSun.first, noonHour,
               largestKilojoules, noonHour)},
       false,
       {},
       true},
      // The spline (of the example) and nearest station find no station and print no cell
      // line; the count at the end of the run tells, whatever the switch.
      {"three days without any radiation station value",
       [&](const fs::path& catchment) {
         radiationMissing(283, 285)(catchment);
         ReplaceOnce(catchment / control, "1       warnings on", "0       warnings on");
       },
       0,
       {"warning: 3 steps of global_radiation had no station value, the first on 10.07.2001 "
        "hour 24: the cells took the missing value -10000, which the limits replaced by 0\n"},
       false, noCellLines, false, true},
      // Inverse distance names every cell in every step, through the kernel at the start record
      // as through the equal-value shortcut later.
      {"four days without any radiation station value, inverse distance, warnings on",
       [&](const fs::path& catchment) {
         radiationMissing(282, 285)(catchment);
         ReplaceInSection(catchment / control, "global_radiation", "7       interpolation method",
                          "1       interpolation method");
       },
       0,
       {"warning: 4 steps of global_radiation had no station value, the first on 09.07.2001 "
        "hour 24: the cells took the missing value -10000, which the limits replaced by 0\n"},
       false, cellLinesEachStep(4), false, true},
      {"daily radiation in kJ/m2 beyond the nodata value 9999",
       [&](const fs::path& catchment) {
         testing::RewriteStationValues(
             catchment / "stations" / "global_radiation.dat",
             [&](int, int, const std::string& value) { return inKilojoules(value); });
       },
       0,
       {Printf("warning: %d steps of global_radiation had no station value, the first on "
               "%02d.%02d.%04d hour 24: the cells took the missing value -10000, which the "
               "limits replaced by 0\n",
               daysWithoutRadiation, firstKilojouleGap.day, firstKilojouleGap.month,
               firstKilojouleGap.year)},
       false, noCellLines},
      // A daily file in kJ/m2 with its nodata and limits widened to let the values through, as
      // the warnings above suggest: potential evapotranspiration would double, runoff fall.
      {"daily radiation in kJ/m2 with its nodata and limits widened",
       [&](const fs::path& catchment) {
         testing::RewriteStationValues(
             catchment / "stations" / "global_radiation.dat",
             [&](int, int, const std::string& value) { return inKilojoules(value); });
         ReplaceInSection(catchment / control, "global_radiation", "9999    nodata",
                          "99999   nodata");
         ReplaceInSection(catchment / control, "global_radiation", "12000   upper limit\n12000 ",
                          "50000   upper limit\n50000 ");
       },
       0,
       {Printf("warning: station %d of global_radiation gives %g on %s, above %g Wh/m2, what the "
               "top of the atmosphere receives on that day at latitude 47 (a value in kJ/m2 is "
               "3.6 times that in Wh/m2): the cells take it as it is\n",
               aboveTop.firstStation, aboveTop.first, firstAboveTopDate.c_str(), firstBound),
        Printf("warning: %d station values of global_radiation lay above what the top of the "
               "atmosphere receives on their day at latitude 47 (Wh/m2), the first at station %d "
               "on %s (above %g), the farthest out %g (above %g): the cells took them as they "
               "were\n",
               aboveTop.count, aboveTop.firstStation, firstAboveTopDate.c_str(), firstBound,
               aboveTop.farthest, aboveTop.farthestBound)}},
      {"an origin 5 m off",
       [](const fs::path& catchment) {
         Grid landuse = ReadBinaryGrid(catchment / "landuse.grd");
         landuse.header[3] += 5;
         WriteBinaryGrid(catchment / "landuse.grd", landuse);
       },
       24,
       {"landuse.grd has not the specified grid measures (in defaults)!\nzones.grd landuse.grd\n"
        "ncols 40 40\nnrows 30 30\nxllcorner 600000 600000\nyllcorner 5200000 5200005\n"
        "cellsize 250 250\nNODATA_value -9999 -9999\n"
        "the file's yllcorner 5200005 differs from the model grid's 5200000 (both rounded "
        "down)\n"}},
      // The radiation correction keeps no night temperature at 60 minutes: the interval that
      // asks for it is named before the missing grid.
      {"a daily evapotranspiration interval in an hourly run",
       [&](const fs::path& catchment) {
         SetInterval(catchment / control, "evapotranspiration", "1440    time interval");
       },
       33,
       {"warning: the time interval of [evapotranspiration] is 1440 minutes, but the "
        "meteorological data come in steps of 60 minutes: the module takes one record a step "
        "and computes the step as one of 1440 minutes\n\n"
        "---------------- !!! ERROR !!!  --------------------------\n"
        "temperature_night not found in memory,\n"},
       false,
       {},
       true},
      // Given the radiation and the sunshine, no clear-sky radiation is computed.
      {"a transmission of 0.7 +- 0.5 that no formula reads",
       [&](const fs::path& catchment) {
         ReplaceOnce(catchment / control, "0.72 0.08 ", "0.7 0.5   ");
       },
       0,
       {}},
      {"a transmission of 0.7 +- 0.5 where the radiation alone is given",
       [&](const fs::path& catchment) {
         ReplaceOnce(catchment / control, "0.72 0.08 ", "0.7 0.5   ");
         ReplaceOnce(catchment / control, "sunshine_duration    a meteorological",
                     "relative_sunshine    a meteorological");
         ReplaceOnce(catchment / control, "[sunshine_duration]", "[relative_sunshine]");
       },
       17,
       {"impossible value 1.2 at [evapotranspiration], transmission mean + amplitude: it must "
        "lie between 0 and 1\n"}},
      // Read as 20, 1920, the year sent the run looking for data 80 years early.
      {"a year with a letter O",
       [&](const fs::path& catchment) {
         ReplaceOnce(catchment / control, "2000    start year", "20O0    start year");
       },
       17,
       {"     Format of input read: %ld\n",
        "  Next line in Quellix control file: \nO0\n",
        "error in control file, starting year in defaults: a letter in the date value of the "
        "line \"20O0    start year\"; write the date in digits\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path catchment = folder.path() / "catchment";
    fs::remove_all(catchment);
    const fs::path& source =
        c.july ? julyFolder : (c.midsummer ? midsummerFolder : (c.hourly ? hourly : generated));
    fs::copy(source, catchment, fs::copy_options::recursive);
    c.change(catchment);
    std::vector<std::string> lines = c.lines;
    if (c.code == 6) {
      lines.push_back(Printf("invalid flow travel time 0 s at row %d, column %d of the flow-time "
                             "grid flow_times.grd: the value equals the nodata value 0 of the "
                             "zone grid, which every grid shares\n",
                             outlet.first, outlet.second));
    }
    const auto result = testing::RunProgram({control.string()}, catchment);
    EXPECT_EQ(result.status, c.code) << result.output;
    for (const std::string& line : lines) {
      EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
    if (lines.empty()) {
      EXPECT_EQ(result.output.find("warning"), std::string::npos) << result.output;
    }
    if (c.check) c.check(catchment, result.output);
  }
}

// Shading files of a date-stamped write code: one per sub-interval (stamp 10 x hour + k) and
// the step's own (stamp: the hour). The files of a run that ends at 9 h are also files of the
// run of the whole day, and none of them may change when the longer run goes on.
TEST(ShadingGrids, NoFileOfTheRunReplacesAnother) {
  testing::TempDir folder;
  const fs::path catchment = folder.path() / "catchment";
  testing::GenerateExample(catchment, {"40", "30", "8", "1", "60"});
  const fs::path control = catchment / "catchment.cntrl";
  ReplaceOnce(control, "$out//shadow.grd    shade of the terrain\n0 ",
              "$out//shadow.grd    shade of the terrain\n2 ");
  ReplaceOnce(control, "1       splittings of a step", "2       splittings of a step");
  const std::string whole = ReadFile(control.string());
  auto shadowFiles = [&](int lastHour) {
    // The generated run is the whole first day, from 1 h to 24 h.
    std::ofstream(control, std::ios::binary)
        << (lastHour == 24 ? whole
                           : testing::WithModelTime(whole, testing::ExampleDay(1),
                                                    testing::ExampleDay(1), lastHour));
    fs::remove_all(catchment / "out");
    fs::create_directory(catchment / "out");
    const auto result = testing::RunProgram({"catchment.cntrl"}, catchment);
    EXPECT_EQ(result.status, 0) << result.output;
    auto files = testing::ReadOutputs(catchment);
    std::erase_if(files, [](const auto& file) { return !file.first.starts_with("shadow_"); });
    return files;
  };
  const auto morning = shadowFiles(9);
  const auto day = shadowFiles(24);
  // Sub-intervals 10..91 and the steps' own 1..9 (10 and 11 are the sub-intervals of 1 h).
  EXPECT_EQ(morning.size(), 18u + 9u);
  for (const auto& [name, content] : morning) {
    SCOPED_TRACE(name);
    ASSERT_EQ(day.count(name), 1u);
    EXPECT_TRUE(day.at(name) == content);
  }
  // In daylight the step's own grid is its last sub-interval's.
  ASSERT_EQ(day.count("shadow_20001001.012"), 1u);
  EXPECT_TRUE(day.at("shadow_20001001.012") == day.at("shadow_20001001.121"));
  // Hour 10's own grid is left out: its stamp is the first sub-interval of 1 h, at night.
  EXPECT_FALSE(day.at("shadow_20001001.010") == day.at("shadow_20001001.101"));
}

}  // namespace
}  // namespace quellix

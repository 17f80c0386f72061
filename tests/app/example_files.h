// The example catchment as the run tests use it: generated into a scratch folder, its control
// file changed by text, its outputs read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quellix::testing {

// Writes the example catchment into folder; arguments are the generator's after the folder.
void GenerateExample(const std::filesystem::path& folder,
                     const std::vector<std::string>& arguments = {});

struct Day {
  int year;
  int month;
  int day;
};
// The n-th day of the example's data, a hydrological year from 1 October 2000 (1 = 1 October
// 2000, 93 = 1 January 2001, 365 = 30 September 2001).
Day ExampleDay(int n);
// The control file with [model_time] from the last hour of first to the last hour of last.
std::string WithModelTime(const std::string& control, Day first, Day last, int lastHour = 24);

// Rounds every value of the station data files to a multiple of 1/1024, which a float holds
// exactly: the first record of a run is read at double precision and the later ones as floats,
// so only such values make a run that starts on a day see the day as a longer run sees it.
void MakeStationValuesExact(const std::filesystem::path& catchment);

// Every file under catchment/sub (out by default), by its name relative to it.
std::map<std::string, std::string> ReadOutputs(const std::filesystem::path& catchment,
                                               const std::string& sub = "out");

// The lines of a statistics or table text dated from day on (year, month, day, hour in front).
std::vector<std::string> LinesFrom(const std::string& text, Day day);

// The console output holds every message, in this order.
void ExpectMessagesInOrder(const std::string& output, const std::vector<std::string>& messages);

}  // namespace quellix::testing

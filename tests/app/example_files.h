// The example catchment as the run tests use it: generated into a scratch folder, its control
// file changed by text, its outputs read back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quellix::testing {

// Writes the example catchment into folder; arguments are the generator's after the folder.
void GenerateExample(const std::filesystem::path& folder,
                     const std::vector<std::string>& arguments = {});

// The example's observed discharge made as run_example.sh makes it: the run of
// catchment_observed.cntrl, then the generator's gauges from its routed discharge.
void MakeObservedDischarge(const std::filesystem::path& folder);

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

// Rewrites every value of the records of a station data file: change(record from 1, station
// from 1, the value as written) gives the text that replaces it.
void RewriteStationValues(
    const std::filesystem::path& file,
    const std::function<std::string(int record, int station, const std::string& value)>& change);

// Rounds every value of the station data files to a multiple of 1/1024, which a float holds
// exactly: the first record of a run is read at double precision and the later ones as floats,
// so only such values make a run that starts on a day see the day as a longer run sees it.
void MakeStationValuesExact(const std::filesystem::path& catchment);

// Every file under catchment/sub (out by default), by its name relative to it.
std::map<std::string, std::string> ReadOutputs(const std::filesystem::path& catchment,
                                               const std::string& sub = "out");

// The lines of a statistics or table text dated from day on (year, month, day, hour in front).
std::vector<std::string> LinesFrom(const std::string& text, Day day);

// The line `offset` lines after the one that begins with anchor, replaced by value.
std::string SetLine(const std::string& text, const std::string& anchor, int offset,
                    const std::string& value);

// The example with the two stores the files do not hold taken out: base-flow method 1 and
// glacier reservoirs that keep nothing from step to step.
std::string WithoutUnheldStores(std::string control);

// Names of the outputs of a restarted run that differ from the run that never stopped over the
// span from day second on: statistics and tables line by line from that day, every other file
// (grids at the end of the run and of each month, the storage content file) byte for byte.
// A file the restarted run does not write (the grid of a month before the restart) is compared
// with the first run's, when there is one. *compared: the files compared.
std::set<std::string> DifferingOutputs(const std::map<std::string, std::string>& whole,
                                       const std::map<std::string, std::string>& restarted,
                                       Day second, std::size_t* compared,
                                       const std::map<std::string, std::string>& first = {});

// The console output holds every message, in this order.
void ExpectMessagesInOrder(const std::string& output, const std::vector<std::string>& messages);

}  // namespace quellix::testing

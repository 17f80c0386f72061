// Names and moments of the grids written by write code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellix {

// folder: everything up to and including the last '/' or '\' (empty without one);
// stem: the text after it up to its first '.' (all of it without a '.', empty when it begins
// with '.').
struct OutputNameParts {
  std::string folder;
  std::string stem;
};
OutputNameParts SplitOutputName(std::string_view fileName);

// folder + stem + suffix.
std::string OutputGridName(std::string_view fileName, std::string_view suffix);

// "_YYYYMMDD.HHH"
std::string DateStampSuffix(long year, long month, long day, long hour);
// Sum or mean file suffix for the tens digit of a write code (1..8): ".sum", ".mit",
// "_YY00.sum", "_YYMM.mit", "_YYMM.DDs", ...; empty for any other digit.
std::string PeriodStatisticSuffix(int periodStatistic, long year, long month, long day);
// "_YYYY_vegper.sum" or "_YYYY_vegper.mit".
std::string VegetationPeriodSuffix(bool mean, long year);
// Stack file of a table entry: folder, at most four characters of the stem, then "MMDD.HHH".
std::string TableStackName(std::string_view fileName, long month, long day, long hour);
// Vegetation layer of an output file name: the text after "_Layer_" up to the next '.', or "1".
std::string VegetationLayerOf(std::string_view fileName);

bool IsGregorianLeapYear(int year);

// The step at hour is the last of its day: its hour plus the whole hours of the end-of-interval
// offset is 24.
bool EndsDay(int hour, float minToIntEndHours);

// Which output moments the step at (hour, day, month, year) is. A day ends as EndsDay says; a
// month ends on its last day by the Gregorian calendar; a year ends on 31 December; the run ends
// once the date key has reached the end key.
struct OutputMoments {
  bool runEnd = false;
  bool dayEnd = false;
  bool monthEnd = false;
  bool yearEnd = false;
};
OutputMoments MomentsOfStep(int hour, int day, int month, int year, int endKey,
                            float minToIntEndHours);

// Units digit 1..7: whether the grid itself is due at a step and under a stamped name.
struct GridMoment {
  bool due = false;
  bool stamped = false;
};
GridMoment GridMomentOf(int writeTiming, const OutputMoments& moments);
// Tens digit: the sum or mean of its period (1/5 run, 2/6 year, 3/7 month, 4/8 day) ends at the
// step; 9 accumulates only.
bool PeriodEnds(int periodStatistic, const OutputMoments& moments);

struct memorygrid;
struct StepDate;
class GridTable;

// No digit of the entry's write code asks for anything.
bool WritesNothing(const memorygrid& entry);

// What one output call of a grid-table entry writes at a step, each under its name (none:
// nothing). The writers (modelobject_output_grids.cpp) and the start-up walk of the names
// (output_walk.h) both take it from the functions below, which also move the entry's counters
// as the call moves them: the steps of the period, the start of the extremes, the marks of the
// vegetation period.
struct EntryOutputs {
  bool startsExtremes = false;  // the minimum and maximum begin with this step's grid
  std::optional<std::string> vegetationPeriod;  // its sum or mean, written
  bool vegetationPeriodMean = false;
  bool vegetationPeriodRestarts = false;
  std::optional<std::string> grid;       // the grid itself, written in place
  std::optional<std::string> stateGrid;  // the grid of the run's end (units 3), put in place
                                         // with the state
  std::optional<std::string> minimum;
  std::optional<std::string> maximum;
  std::optional<std::string> period;  // the sum or mean of the period that ends
  bool periodMean = false;
  double periodSteps = 0;  // what the mean divides by
};
// WriteStatisticGrids of an entry that writes something: the step counts, the extremes start,
// the vegetation period is written and restarts as marked, the grid by its units digit (not the
// one of units 1 or 2 when everyStepGridWritten), then TakePeriodEnds.
EntryOutputs TakeStepOutputs(memorygrid& entry, const StepDate& date, const OutputMoments& moments,
                             bool everyStepGridWritten);
// The minimum and maximum at the run's end (once they have started), the sum or mean of the
// period that ends when a step of it gave a value; the period then counts from 0.
void TakePeriodEnds(memorygrid& entry, const StepDate& date, const OutputMoments& moments,
                    EntryOutputs& outputs);
// WriteSubIntervalGrid: the grid of a code that writes every step, stamped with stampHour in
// place of the hour; none for any other code.
std::optional<std::string> SubIntervalGridName(const memorygrid& entry, const StepDate& date, int stampHour);
// The daily vegetation update's mark of the balance vegetation period (reset, else write), on
// every entry from 1 up to the first without a name.
void MarkVegetationPeriod(GridTable& table, bool reset);

}  // namespace quellix

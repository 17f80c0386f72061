// Names and moments of the grids written by write code.
#pragma once

#include <set>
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

// Which output moments the step at (hour, day, month, year) is. A day ends at the step whose
// hour plus the whole hours of the end-of-interval offset is 24; a month ends on its last day
// by the Gregorian calendar; a year ends on 31 December; the run ends once the date key has
// reached the end key.
struct OutputMoments {
  bool runEnd = false;
  bool dayEnd = false;
  bool monthEnd = false;
  bool yearEnd = false;
};
OutputMoments MomentsOfStep(int hour, int day, int month, int year, int endKey,
                            float minToIntEndHours);

struct memorygrid;

// The steps of a run: the first and the last date (hour, day, month, year) and the step length.
struct RunSpan {
  int startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  int endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
  int stepMinutes = 1440;
};

// The first file among names (paths as the entry's names give them) that a grid-table entry
// writes in place over the span, or empty: the grid itself under its name (units digit 1, 4) or
// stamped (2 at every step of whole hours, 5 to 7 at the end of a day, month, year), its sums
// and means (tens digit), its minimum and maximum, and the sum or mean of its vegetation period
// (a name for every year). A day ends at hour 24. The state of the end of the run (units 3) is
// no such file: it is put in place, not written into.
std::string FirstWrittenInPlace(const memorygrid& entry, const RunSpan& span,
                                const std::set<std::string>& names);

}  // namespace quellix

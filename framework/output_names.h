// Names and moments of the grids written by write code.
#pragma once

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

}  // namespace quellix

/*
 * Works out which grids a table entry writes at a step and under which names, from the digits of
 * its write code and the step's date. MomentsOfStep classifies the step first; GridMomentOf and
 * PeriodEnds then test the digits against that result, and the suffix functions supply what
 * OutputGridName appends to folder and stem. TakeStepOutputs also changes the entry's counters and
 * marks, so it belongs once to each output call: a repeated call would count the step again and
 * find the marks already cleared.
 */
#include "framework/output_names.h"

#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"
#include "framework/statistics/shared_types.h"
#include "framework/text/text_format.h"

namespace quellix {

OutputNameParts SplitOutputName(std::string_view fileName) {
  const std::size_t separator = fileName.find_last_of("/\\");
  OutputNameParts parts;
  std::string_view base = fileName;
  if (separator != std::string_view::npos) {
    parts.folder = std::string(fileName.substr(0, separator + 1));
    base = fileName.substr(separator + 1);
  }
  // The search covers base alone, so a dot in a folder name can't cut the stem:
  // "out/v1.2/temp.a.grd" gives "out/v1.2/" and "temp".
  parts.stem = std::string(base.substr(0, base.find('.')));
  return parts;
}

std::string OutputGridName(std::string_view fileName, std::string_view suffix) {
  OutputNameParts parts = SplitOutputName(fileName);
  return parts.folder + parts.stem + std::string(suffix);
}

std::string DateStampSuffix(long year, long month, long day, long hour) {
  // The widths pad with zeros: 7 March 2024, hour 5, gives "_20240307.005".
  return Printf("_%04ld%02ld%02ld.%03ld", year, month, day, hour);
}

std::string PeriodStatisticSuffix(int periodStatistic, long year, long month, long day) {
  // 2005 leaves 5, which the formats below pad to "05".
  const long yy = year % 100;
  switch (periodStatistic) {
    case 1: return ".sum";
    case 5: return ".mit";
    case 2: return Printf("_%02ld00.sum", yy);
    case 6: return Printf("_%02ld00.mit", yy);
    case 3: return Printf("_%02ld%02ld.sum", yy, month);
    case 7: return Printf("_%02ld%02ld.mit", yy, month);
    // The daily forms carry the day in the extension: for 7 March 2005, digit 4 gives "_0503.07s"
    // and digit 8 "_0503.07m".
    case 4: return Printf("_%02ld%02ld.%02lds", yy, month, day);
    case 8: return Printf("_%02ld%02ld.%02ldm", yy, month, day);
    default: return "";
  }
}

std::string VegetationPeriodSuffix(bool mean, long year) {
  return Printf(mean ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum", year);
}

std::string TableStackName(std::string_view fileName, long month, long day, long hour) {
  OutputNameParts parts = SplitOutputName(fileName);
  // The precision 4 cuts a longer stem and doesn't pad a shorter one: "temperature" on 7 March,
  // hour 5, becomes "temp0307.005".
  return parts.folder +
         Printf("%.*s%02ld%02ld.%03ld", 4, parts.stem.c_str(), month, day, hour);
}

std::string VegetationLayerOf(std::string_view fileName) {
  constexpr std::string_view kMarker = "_Layer_";
  const std::size_t at = fileName.find(kMarker);
  if (at == std::string_view::npos) return "1";
  std::string_view rest = fileName.substr(at + kMarker.size());
  // "wind_Layer_3.grd" gives "3". A name that ends right after the marker gives an empty text, not
  // "1".
  return std::string(rest.substr(0, rest.find('.')));
}

bool IsGregorianLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool EndsDay(int hour, float minToIntEndHours) {
  // The cast drops the fraction before the sum: hour 23 with an offset of 1.5 ends the day, with
  // 0.5 it doesn't.
  return static_cast<int>(minToIntEndHours) + hour == 24;
}

OutputMoments MomentsOfStep(int hour, int day, int month, int year, int endKey,
                            float minToIntEndHours) {
  static constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  OutputMoments moments;
  // With >= a step past the end key still counts as the run's end, even if no step meets the key
  // exactly.
  moments.runEnd = datekey(year, month, day, hour) >= endKey;
  moments.dayEnd = EndsDay(hour, minToIntEndHours);
  // The month test also keeps the index inside kDaysPerMonth; for a month outside 1 to 12 monthEnd
  // stays false.
  if (moments.dayEnd && month >= 1 && month <= 12) {
    const int monthLength = (month == 2 && IsGregorianLeapYear(year)) ? 29 : kDaysPerMonth[month];
    moments.monthEnd = day == monthLength;
  }
  moments.yearEnd = moments.dayEnd && day == 31 && month == 12;
  return moments;
}

GridMoment GridMomentOf(int writeTiming, const OutputMoments& moments) {
  switch (writeTiming) {
    // Digits 1 and 2 are due whatever the moments say; SubIntervalGridName relies on this when it
    // passes moments that are all false.
    case 1: return {true, false};
    case 2: return {true, true};
    case 3: return {moments.runEnd, false};
    case 4: return {moments.dayEnd, false};
    case 5: return {moments.dayEnd, true};
    case 6: return {moments.monthEnd, true};
    case 7: return {moments.yearEnd, true};
    default: return {};
  }
}

bool PeriodEnds(int periodStatistic, const OutputMoments& moments) {
  switch (periodStatistic) {
    case 1: case 5: return moments.runEnd;
    case 2: case 6: return moments.yearEnd;
    case 3: case 7: return moments.monthEnd;
    case 4: case 8: return moments.dayEnd;
    default: return false;
  }
}

bool WritesNothing(const memorygrid& entry) {
  return entry.write_timing == 0 && entry.period_statistic == 0 && entry.min_flag == 0 &&
         entry.max_flag == 0 && entry.vegper_statistic == 0;
}

EntryOutputs TakeStepOutputs(memorygrid& entry, const StepDate& date, const OutputMoments& moments,
                             bool everyStepGridWritten) {
  EntryOutputs outputs;
  entry.step_count += 1;
  // Must be read before the next line sets the flag, so that only the first step starts the
  // extremes.
  outputs.startsExtremes = entry.minmax_started == 0;
  entry.minmax_started = 1;
  if (entry.vegper_statistic != 0) {
    // A mark waits here until an output call takes it, then is cleared so that it acts once. Write
    // and reset are tested separately, so one step can report both.
    if (entry.vegper_write_mark == 1) {
      entry.vegper_write_mark = 0;
      outputs.vegetationPeriodMean = entry.vegper_statistic == 2;
      outputs.vegetationPeriod = OutputGridName(
          entry.vegper_file_name, VegetationPeriodSuffix(outputs.vegetationPeriodMean, date.year));
    }
    if (entry.vegper_reset_mark == 1) {
      entry.vegper_reset_mark = 0;
      outputs.vegetationPeriodRestarts = true;
    }
  }
  const GridMoment moment = GridMomentOf(entry.write_timing, moments);
  // The run-end grid goes to stateGrid instead of grid, so exactly one of the two is filled when
  // the grid is due.
  if (moment.due && entry.write_timing == 3) {
    outputs.stateGrid = entry.file_name;
  } else if (moment.due && !(everyStepGridWritten && entry.write_timing <= 2)) {
    outputs.grid = moment.stamped ? OutputGridName(entry.file_name,
                                                   DateStampSuffix(date.year, date.month,
                                                                   date.day, date.hour))
                                  : entry.file_name;
  }
  // Comes after step_count was raised, so the step that ends a period is included in its count.
  TakePeriodEnds(entry, date, moments, outputs);
  return outputs;
}

void TakePeriodEnds(memorygrid& entry, const StepDate& date, const OutputMoments& moments,
                    EntryOutputs& outputs) {
  if (moments.runEnd && entry.minmax_started != 0) {
    if (entry.min_flag == 1) outputs.minimum = OutputGridName(entry.min_file_name, ".min");
    if (entry.max_flag == 1) outputs.maximum = OutputGridName(entry.max_file_name, ".max");
  }
  // A period in which no step gave a value has no sum or mean.
  if (!PeriodEnds(entry.period_statistic, moments) || entry.step_count == 0) return;
  outputs.period = OutputGridName(
      entry.sum_file_name,
      PeriodStatisticSuffix(entry.period_statistic, date.year, date.month, date.day));
  // Digits 5 to 8 are the means of the periods that 1 to 4 sum; 9 never gets here because
  // PeriodEnds is false for it.
  outputs.periodMean = entry.period_statistic >= 5;
  outputs.periodSteps = entry.step_count;
  // The count is handed over in periodSteps before it is cleared for the next period.
  entry.step_count = 0;
}

std::optional<std::string> SubIntervalGridName(const memorygrid& entry, const StepDate& date,
                                               int stampHour) {
  // At no output moment only the codes that write every step are due.
  const GridMoment moment = GridMomentOf(entry.write_timing, OutputMoments{});
  if (!moment.due) return std::nullopt;
  return moment.stamped ? OutputGridName(entry.file_name,
                                         DateStampSuffix(date.year, date.month, date.day,
                                                         stampHour))
                        : entry.file_name;
}

void MarkVegetationPeriod(GridTable& table, bool reset) {
  // The bound is tested before the name, so a full table is never read at kFull. Entries are
  // marked whatever their vegper_statistic; TakeStepOutputs ignores the marks where that is 0.
  for (int index = 1; index < GridTable::kFull && table[index].grid_name; ++index) {
    memorygrid& entry = table[index];
    if (reset) {
      entry.vegper_reset_mark = 1;
    } else {
      entry.vegper_write_mark = 1;
    }
  }
}

}  // namespace quellix

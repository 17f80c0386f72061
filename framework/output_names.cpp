#include "framework/output_names.h"

#include "framework/grids/grid_table.h"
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
  parts.stem = std::string(base.substr(0, base.find('.')));
  return parts;
}

std::string OutputGridName(std::string_view fileName, std::string_view suffix) {
  OutputNameParts parts = SplitOutputName(fileName);
  return parts.folder + parts.stem + std::string(suffix);
}

std::string DateStampSuffix(long year, long month, long day, long hour) {
  return Printf("_%04ld%02ld%02ld.%03ld", year, month, day, hour);
}

std::string PeriodStatisticSuffix(int periodStatistic, long year, long month, long day) {
  const long yy = year % 100;
  switch (periodStatistic) {
    case 1: return ".sum";
    case 5: return ".mit";
    case 2: return Printf("_%02ld00.sum", yy);
    case 6: return Printf("_%02ld00.mit", yy);
    case 3: return Printf("_%02ld%02ld.sum", yy, month);
    case 7: return Printf("_%02ld%02ld.mit", yy, month);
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
  return parts.folder +
         Printf("%.*s%02ld%02ld.%03ld", 4, parts.stem.c_str(), month, day, hour);
}

std::string VegetationLayerOf(std::string_view fileName) {
  constexpr std::string_view kMarker = "_Layer_";
  const std::size_t at = fileName.find(kMarker);
  if (at == std::string_view::npos) return "1";
  std::string_view rest = fileName.substr(at + kMarker.size());
  return std::string(rest.substr(0, rest.find('.')));
}

bool IsGregorianLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

OutputMoments MomentsOfStep(int hour, int day, int month, int year, int endKey,
                            float minToIntEndHours) {
  static constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  OutputMoments moments;
  moments.runEnd = datekey(year, month, day, hour) >= endKey;
  moments.dayEnd = static_cast<int>(minToIntEndHours) + hour == 24;
  if (moments.dayEnd && month >= 1 && month <= 12) {
    const int monthLength = (month == 2 && IsGregorianLeapYear(year)) ? 29 : kDaysPerMonth[month];
    moments.monthEnd = day == monthLength;
  }
  moments.yearEnd = moments.dayEnd && day == 31 && month == 12;
  return moments;
}

namespace {

int DaysOfMonth(int month, int year) {
  static constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsGregorianLeapYear(year)) ? 29 : kDaysPerMonth[month];
}

}  // namespace

std::string FirstWrittenInPlace(const memorygrid& entry, const RunSpan& span,
                                const std::set<std::string>& names) {
  if (names.empty()) return {};
  std::string found;
  auto is = [&](const std::string& name) {
    if (names.count(name) != 0) found = name;
    return !found.empty();
  };
  const std::string& grid = entry.file_name;
  if ((entry.write_timing == 1 || entry.write_timing == 4) && is(grid)) return found;
  if ((entry.period_statistic == 1 || entry.period_statistic == 5) &&
      is(OutputGridName(entry.sum_file_name, PeriodStatisticSuffix(entry.period_statistic, 0, 0, 0)))) {
    return found;
  }
  if (entry.min_flag == 1 && is(OutputGridName(entry.min_file_name, ".min"))) return found;
  if (entry.max_flag == 1 && is(OutputGridName(entry.max_file_name, ".max"))) return found;
  if (entry.vegper_statistic != 0) {
    for (int year = span.startYear; year <= span.endYear; ++year) {
      if (is(OutputGridName(entry.vegper_file_name,
                            VegetationPeriodSuffix(entry.vegper_statistic == 2, year)))) {
        return found;
      }
    }
  }
  const bool dated = entry.write_timing == 2 || entry.write_timing >= 5;
  const bool periods = entry.period_statistic >= 2 && entry.period_statistic <= 8 &&
                       entry.period_statistic != 5;
  if (!dated && !periods) return {};
  const int stepHours = span.stepMinutes % 60 == 0 ? span.stepMinutes / 60 : 0;
  const int startKey = datekey(span.startYear, span.startMonth, span.startDay, span.startHour);
  const int endKey = datekey(span.endYear, span.endMonth, span.endDay, span.endHour);
  int year = span.startYear, month = span.startMonth, day = span.startDay;
  if (month < 1 || month > 12 || day < 1 || day > DaysOfMonth(month, year)) return {};
  while (datekey(year, month, day, 0) <= endKey) {
    const bool dayEnds = datekey(year, month, day, 24) <= endKey;
    const bool monthEnds = dayEnds && day == DaysOfMonth(month, year);
    const bool yearEnds = monthEnds && month == 12;
    if (entry.write_timing == 2 && stepHours >= 1 && stepHours <= 24 && 24 % stepHours == 0) {
      for (int hour = stepHours; hour <= 24; hour += stepHours) {
        const int key = datekey(year, month, day, hour);
        if (key >= startKey && key <= endKey &&
            is(OutputGridName(grid, DateStampSuffix(year, month, day, hour)))) {
          return found;
        }
      }
    }
    const bool gridDue = (entry.write_timing == 5 && dayEnds) ||
                         (entry.write_timing == 6 && monthEnds) ||
                         (entry.write_timing == 7 && yearEnds);
    if (gridDue && is(OutputGridName(grid, DateStampSuffix(year, month, day, 24)))) return found;
    const int period = entry.period_statistic;
    const bool periodDue = ((period == 2 || period == 6) && yearEnds) ||
                           ((period == 3 || period == 7) && monthEnds) ||
                           ((period == 4 || period == 8) && dayEnds);
    if (periodDue &&
        is(OutputGridName(entry.sum_file_name, PeriodStatisticSuffix(period, year, month, day)))) {
      return found;
    }
    if (++day > DaysOfMonth(month, year)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  return {};
}

}  // namespace quellix

#include "framework/output_names.h"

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

}  // namespace quellix

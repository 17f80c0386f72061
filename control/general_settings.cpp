// The sections that describe the run as a whole: output interval and list, coordinates, the
// meteorological inputs, the model time and the topography switch.
#include <algorithm>
#include <climits>
#include <ostream>

#include "control/defaultini.h"

namespace quellix {

namespace {

int ClampToInt(long value) {
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Gregorian leap year.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int ClampMonth(int month) { return std::clamp(month, 1, 12); }

int ClampDay(int day, int monthLength) {
  if (day <= 0) return 1;
  return std::min(day, monthLength);
}

}  // namespace

void defaultini::ReadGeneralSettings(const std::string& fileName, generalsettings& settings) {
  controlFile = TextReader::Open(fileName);
  if (!controlFile) {
    console() << "Fehler beim Oeffnen " << fileName << "\n";
    throw 28;
  }
  TextReader& file = *controlFile;
  auto skipLine = [&] { file.ReadRestOfLine(lineBuffer); };
  settings.warningSwitch = 0;

  SeekSection("[output_interval]", true);
  if (file.Scan("%d", {&settings.reportInterval}) != 1) ControlFileError("output control", "");
  RefuseDecimalComma(file, "output control", "");
  skipLine();
  // An unreadable switch keeps its preset 0.
  file.Scan("%d", {&settings.warningSwitch});
  if (static_cast<unsigned>(settings.warningSwitch) >= 2u) settings.warningSwitch = 1;
  skipLine();
  file.Scan("%d", {&settings.unitSwitch});
  if (static_cast<unsigned>(settings.unitSwitch) > 1u) settings.unitSwitch = 0;
  skipLine();
  file.Scan("%f", {&settings.minToIntEnd});
  if (settings.minToIntEnd < 0) settings.minToIntEnd = 0;
  // Its hours are taken as a whole number.
  if (!(settings.minToIntEnd < 2147483648.0f)) {
    console() << "min_to_int_end " << settings.minToIntEnd
              << " in [output_interval] is not a number of minutes\n";
    throw 17;
  }
  skipLine();

  SeekSection("[output_list]", true);
  int count = 0;
  if (file.Scan("%d", {&count}) != 1) ControlFileError("number of subbasins in output list", "");
  skipLine();
  settings.outputListCount = count;
  settings.outputListCodes.clear();
  if (count > 0) {
    // Grows code by code: a count the section cannot hold ends at its first missing code.
    settings.outputListCodes.push_back(count);
    for (int i = 1; i <= count; ++i) {
      int code = 0;
      if (file.Scan("%d", {&code}) != 1) ControlFileError("codes in output-list", "");
      settings.outputListCodes.push_back(code);
      skipLine();
    }
    // The zone statistics walk the listed zones in step with the ranked zones.
    for (int i = 2; i <= count; ++i) {
      if (settings.outputListCodes[static_cast<std::size_t>(i)] <=
          settings.outputListCodes[static_cast<std::size_t>(i) - 1]) {
        console() << "\nError in control file: order of subbasin codes in output_list!\n"
                     "if output should be written for a specified set of subbasins,\n"
                     "(specified by a statcode of 5 for averaging in time or 6 for summing in "
                     "time)\n"
                     "than the codes has to be arranged in ascendend order\n"
                     ".look in [output_list]\n";
        throw 97;
      }
    }
  }

  SeekSection("[coordinates]", true);
  const struct {
    float* value;
    const char* what;
  } coordinates[] = {
      {&settings.latitude, "geographic latitude"},
      {&settings.longitude, "geographic longitude"},
      {&settings.referenceMeridian, "reference meridian"},
      {&settings.timeShift, "time shift of data time to lokal time"},
  };
  for (const auto& coordinate : coordinates) {
    if (file.Scan("%f", {coordinate.value}) != 1) ControlFileError(coordinate.what, "");
    RefuseDecimalComma(file, coordinate.what, "");
    skipLine();
  }

  SeekSection("[meteo_data_count]", true);
  if (file.Scan("%d", {&settings.meteoCount}) != 1) {
    ControlFileError("number of meteorological variables", "");
  }
  skipLine();
  // Every input takes an entry of the grid table for its result grid.
  if (settings.meteoCount >= GridTable::kFull) {
    console() << "no more free grids in memeory, (max. " << GridTable::kFull << ")!\n";
    throw 12;
  }

  SeekSection("[meteo_names]", true);
  const std::size_t names = static_cast<std::size_t>(std::max(settings.meteoCount, 0));
  settings.meteoNames = Allocate<std::string>(names + 1, 1);
  for (std::size_t i = 1; i <= names; ++i) {
    // A name that cannot be read stays empty.
    file.Scan("%s", {&settings.meteoNames[i]});
    skipLine();
  }

  CloseControlFile();
}

void defaultini::ReadModelTime() {
  TextReader& file = *controlFile;
  SeekSection("[model_time]", true);
  static constexpr const char* kWhat[8] = {
      "starting hour in ", "starting day in ", "starting month in ", "starting year in ",
      "end hour in ",      "and day in ",      "end month in ",      "end year in "};
  long values[8] = {};
  for (int i = 0; i < 8; ++i) ReadDateValue(file, &values[i], kWhat[i]);

  StepDate start{ClampToInt(values[0]), ClampToInt(values[1]), ClampToInt(values[2]),
                 ClampToInt(values[3])};
  StepDate end{ClampToInt(values[4]), ClampToInt(values[5]), ClampToInt(values[6]),
               ClampToInt(values[7])};
  // Two- and three-digit years count from 1900.
  if (start.year < 1000) start.year += 1900;
  if (end.year < 1000) end.year += 1900;
  start.month = ClampMonth(start.month);
  end.month = ClampMonth(end.month);
  // February's length follows the end year for both dates.
  daysPerMonth[2] = IsLeapYear(end.year) ? 29 : 28;
  end.day = ClampDay(end.day, daysPerMonth[end.month]);
  start.day = ClampDay(start.day, daysPerMonth[start.month]);
  if (HoursSinceEpoch(start) > HoursSinceEpoch(end)) {
    console() << "error in control file, [model_time]: the start " << start.day << "."
              << start.month << "." << start.year << " " << start.hour << " h is after the end "
              << end.day << "." << end.month << "." << end.year << " " << end.hour << " h\n";
    throw 17;
  }
  startDate = start;
  endDate = end;
}

void defaultini::ReadRadiationCorrection() {
  TextReader& file = *controlFile;
  SeekSection("[radiation_correction]", true);
  // Its flow-control switch; an unreadable value leaves the terrain grids off.
  file.Scan("%d", {&topographySwitch});
  file.ReadRestOfLine(lineBuffer);
}

}  // namespace quellix

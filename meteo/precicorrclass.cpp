/*
 * Corrects measured precipitation, once per call, by factors taken from temperature and wind
 * speed. The constructor reads the constants, finds the three inputs by name and sizes the
 * buffers; CorrectPrecipitation then changes the station values, the regression lines or both
 * inside the precipitation input itself. It therefore has to run after the inputs have moved to
 * the current record and before precipitation is interpolated to the grid.
 */
#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "meteo/meteointerpol.h"

namespace quellix {

namespace {

// Position 1..count of the input named exactly name, 0 when there is none.
int FindInput(const std::vector<std::string>& names, int count, const std::string& name) {
  // Element 0 is skipped because position 0 means "not found". The search also stops at the end of
  // the vector when count is larger.
  for (int i = 1; i <= count && i < static_cast<int>(names.size()); ++i) {
    if (names[i] == name) return i;
  }
  return 0;
}

int FirstStationCount(meteointerpol* input) {
  if (input == nullptr) return 0;
  const StationFile* file = input->StationFileAt(0);
  return file != nullptr ? file->count() : 0;
}

}  // namespace

precicorrclass::precicorrclass(std::ostream& console,
                               std::vector<std::unique_ptr<meteointerpol>>* meteoInputs,
                               const std::vector<std::string>& names,
                               const std::string& controlFileName, int /*unused*/, int inputCount,
                               int regions, std::vector<landuserecord>* landuse,
                               std::vector<multilayerrecord>* multilayer)
    : modelobject(console, controlFileName), inputs(meteoInputs) {
  regionCount = std::max(1, regions);
  landuseTable = landuse;
  multilayerTable = multilayer;
  objectName_ = "precipitation_correction";

  if (!OpenControlFile()) {
    this->console() << "Fehler beim Oeffnen " << controlFileName << "\n";
    throw 28;
  }
  // The values are read one after another from the open control file, so the order of these calls
  // has to match the order of the entries in the section.
  SeekSection("[precipitation_correction]", true);
  ReadValue(*controlFile, "%d", &doIt, "do_it fuer ");
  ReadValue(*controlFile, "%lf", &constants.threshold, "Grenztemperatur fuer ");
  ReadValue(*controlFile, "%lf", &constants.rainConstant, "Konstante Regen fuer ");
  ReadValue(*controlFile, "%lf", &constants.rainSlope, "Anstieg Regen fuer ");
  ReadValue(*controlFile, "%lf", &constants.snowConstant, "Konstante Schnee fuer ");
  ReadValue(*controlFile, "%lf", &constants.snowSlope, "Anstieg Schnee fuer ");
  CloseControlFile();
  if (doIt == 0) return;

  precipitationIndex = FindInput(names, inputCount, "precipitation");
  // Without precipitation the run goes on uncorrected: doIt becomes 0 and the buffers stay
  // unallocated, which CorrectPrecipitation respects by returning first.
  if (precipitationIndex == 0 || Input(precipitationIndex) == nullptr) {
    doIt = 0;
    FileHandle log = OpenFile("modell.log", "a", 61);
    if (!log) {
      this->console() << "error opening log-file modell.log";
      throw 61;
    }
    std::fprintf(log.get(),
                 "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in %s nicht "
                 "gefunden wurde!\n\n",
                 controlFileName.c_str());
    return;
  }
  temperatureIndex = FindInput(names, inputCount, "temperature");
  windIndex = FindInput(names, inputCount, "wind_speed");
  // An input that is named but holds a null pointer counts as missing too, so index 0 covers both
  // cases.
  if (Input(temperatureIndex) == nullptr) temperatureIndex = 0;
  if (Input(windIndex) == nullptr) windIndex = 0;
  temperatureMissing = temperatureIndex == 0 ? 1 : 0;
  windMissing = windIndex == 0 ? 1 : 0;

  meteointerpol* precipitation = Input(precipitationIndex);
  method = precipitation->Method();
  // Method 2 has no station values; method 9 neither (its grids are corrected nowhere).
  stationCount = method == 2 ? 1 : FirstStationCount(precipitation);
  temperatures = Allocate<double>(static_cast<std::size_t>(stationCount) + 1, 1);
  windSpeeds = Allocate<double>(static_cast<std::size_t>(stationCount) + 1, 1);
  // One buffer serves the interpolation of both temperature and wind, so it takes the largest
  // station count: 12, 30 and 8 stations give 31 elements, as stations count from 1.
  const int largest = std::max({stationCount, FirstStationCount(Input(temperatureIndex)),
                                FirstStationCount(Input(windIndex))});
  scratch = Allocate<double>(static_cast<std::size_t>(largest) + 1, 1);
}

meteointerpol* precicorrclass::Input(int index) const {
  if (inputs == nullptr || index < 1 || index >= static_cast<int>(inputs->size())) return nullptr;
  return (*inputs)[static_cast<std::size_t>(index)].get();
}

// The returned function keeps the raw input pointer and this object's scratch buffer. Both must
// outlive it, and two such functions must not run at the same time.
PointInput precicorrclass::PointOf(meteointerpol* input) {
  if (input == nullptr) return PointInput{};
  return PointInput{[this, input](float x, float y, float z) {
                      return input->InterpolateAtPoint(x, y, z, scratch.data());
                    },
                    input->InputNodata()};
}

// Method kMethodIdwRegression needs both steps, since its cells mix station values with the
// regression; pure regression needs only the lines.
void precicorrclass::CorrectPrecipitation() {
  if (doIt == 0 || Input(precipitationIndex) == nullptr) return;
  if (method != kMethodRegression) CorrectStations();
  if (method == kMethodRegression || method == kMethodIdwRegression) RefitRegressions();
}

// The factor of each station from the temperature and wind speed at its place. Different
// stations get different factors, so the record's all-equal flag is taken again from the
// corrected values.
void precicorrclass::CorrectStations() {
  meteointerpol& precipitation = *Input(precipitationIndex);
  StationFile* file = precipitation.StationFileAt(0);
  if (file == nullptr) return;
  const PointInput temperature = PointOf(Input(temperatureIndex));
  const PointInput wind = PointOf(Input(windIndex));
  // InterpolateAtPoint does not check the date, so temperature and wind must already stand at the
  // same record as precipitation.
  CorrectStationValues(constants, temperature, wind, file->count(), file->x(), file->y(),
                       file->altitudes(), precipitation.InputNodata(), file->values(),
                       temperatures.data(), windSpeeds.data());
  const float nodata = precipitation.InputNodata();
  // With a stale flag, StepInputs would hand one station's value to the whole grid: 5.0 and 5.0
  // corrected by 1.1 and 1.3 become 5.5 and 6.5, yet 5.5 would be used everywhere.
  file->SetAllEqual(AllValidValuesEqual(file->values(), file->count(), nodata));
}

// Each region's lines refitted to the corrected precipitation sampled at the centre of the grid.
void precicorrclass::RefitRegressions() {
  meteointerpol& precipitation = *Input(precipitationIndex);
  const PointInput temperature = PointOf(Input(temperatureIndex));
  const PointInput wind = PointOf(Input(windIndex));
  // Corner plus half the width: 1000 with 40 columns of 100 gives 3000.
  const float xc = precipitation.LowerLeftX() +
                   precipitation.CellSize() * static_cast<float>(precipitation.Columns()) * 0.5f;
  const float yc = precipitation.LowerLeftY() +
                   precipitation.CellSize() * static_cast<float>(precipitation.Rows()) * 0.5f;
  // Position is fixed at the centre, so within a step the factor varies with altitude alone.
  auto factor = [&](double z) {
    return FactorAtPoint(constants, temperature, wind, xc, yc, static_cast<float>(z));
  };
  for (int k = 1; k <= precipitation.RegressionRegionCount(); ++k) {
    RegressionLine* line = precipitation.RegressionLineAt(k);
    if (line == nullptr) continue;
    RefitRegression(*line, topElevation, precipitation.InputNodata(), factor);
  }
}

// Clearing doIt and inputs makes a later CorrectPrecipitation return before it reaches the emptied
// buffers. The inputs themselves are not deleted here.
void precicorrclass::FreeMemory() {
  temperatures.clear();
  windSpeeds.clear();
  scratch.clear();
  doIt = 0;
  inputs = nullptr;
  modelobject::FreeMemory();
}

}  // namespace quellix

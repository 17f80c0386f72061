#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "meteo/meteointerpol.h"

namespace quellix {

namespace {

// Position 1..count of the input named exactly name, 0 when there is none.
int FindInput(const std::vector<std::string>& names, int count, const std::string& name) {
  for (int i = 1; i <= count && i < static_cast<int>(names.size()); ++i) {
    if (names[i] == name) return i;
  }
  return 0;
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
  SeekSection("[precipitation_correction]", true);
  ReadValue(*controlFile, "%d", &doIt, "do_it fuer ");
  ReadValue(*controlFile, "%lf", &thresholdTemperature, "Grenztemperatur fuer ");
  ReadValue(*controlFile, "%lf", &rainConstant, "Konstante Regen fuer ");
  ReadValue(*controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ");
  ReadValue(*controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ");
  ReadValue(*controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ");
  CloseControlFile();
  if (doIt == 0) return;

  precipitationIndex = FindInput(names, inputCount, "precipitation");
  if (precipitationIndex == 0) {
    doIt = 0;
    std::FILE* log = std::fopen("modell.log", "a");
    if (log == nullptr) {
      this->console() << "error opening log-file modell.log";
      throw 61;
    }
    std::fprintf(log,
                 "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in %s nicht "
                 "gefunden wurde!\n\n",
                 controlFileName.c_str());
    std::fclose(log);
    return;
  }
  temperatureIndex = FindInput(names, inputCount, "temperature");
  windIndex = FindInput(names, inputCount, "wind_speed");
  temperatureMissing = temperatureIndex == 0 ? 1 : 0;
  windMissing = windIndex == 0 ? 1 : 0;
}

void precicorrclass::CorrectPrecipitation() {
  if (doIt == 0) return;
}

void precicorrclass::FreeMemory() { modelobject::FreeMemory(); }

}  // namespace quellix

// The files a run will write in place, found before its first step: its steps walked over the
// dates its data give, with the output calls DoStep and the tear-down make, on the walk of the
// names (framework/output_walk.h).
#include <cstdint>

#include "app/modappli.h"
#include "control/defaultini.h"
#include "framework/output_walk.h"
#include "meteo/meteointerpol.h"
#include "modules/energy/expokorrklasse.h"
#include "modules/energy/schneemodellklasse.h"
#include "modules/energy/verdunstungsmodellklasse.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "modules/soil/interzeptionsmodellklasse.h"

namespace quellix {

// The first input's dates as far as the data of every input go (EndRunWhenDataEnd); without an
// input one step without a date.
std::vector<StepDate> ModellApplication::StepDatesOfTheRun() const {
  if (meteoCount < 1) return {StepDate{-9999, -9999, -9999, -9999}};
  std::vector<StepDate> dates = meteoInputs[1]->StepDatesAhead(SIZE_MAX);
  for (int k = 2; k <= meteoCount; ++k) {
    const std::size_t reached = meteoInputs[static_cast<std::size_t>(k)]->StepDatesAhead(
        dates.size()).size();
    if (reached < dates.size()) dates.resize(reached);
  }
  return dates;
}

std::vector<std::string> ModellApplication::FilesWrittenInPlace(
    const std::set<std::string>* among) const {
  const std::vector<StepDate> dates = StepDatesOfTheRun();
  // Data that end before the end date move the run's end to their last step
  // (EndWithTheLastRecord).
  int endKey = defaults->EndDate().key();
  if (meteoCount >= 1 && !dates.empty() && dates.back().key() < endKey) {
    endKey = dates.back().key();
  }
  OutputNameWalk walk(*gridTable, moduleSettings.minToIntEnd / 60, among);
  StepDate defaultsDate = defaults->CurrentDate();  // as WriteStepGrids leaves it
  long step = 0;
  try {
    // The order of DoStep.
    for (const StepDate& date : dates) {
      ++step;
      walk.At(date, endKey);
      for (int k = 1; k <= meteoCount; ++k) {
        meteoInputs[static_cast<std::size_t>(k)]->ResultGridOutputs(walk);
      }
      walk.At(defaultsDate, endKey);
      defaults->VegetationUpdateOutputs(walk, date, defaultsDate, soilModule->SoilStorageOld(),
                                        soilModule->SaturatedSoilPartition(),
                                        soilModule->InactiveFieldCapacity(),
                                        soilModule->InactiveSoilMoisture());
      walk.At(date, endKey);
      radiationModule->StepOutputs(walk, date.hour, step);
      evapotranspirationModule->StepGridOutputs(walk, verdunstungsmodellklasse::kPotentialStep);
      snowModule->StepOutputs(walk);
      evapotranspirationModule->StepGridOutputs(walk,
                                                verdunstungsmodellklasse::kSnowEvaporationStep);
      interceptionModule->StepOutputs(walk);
      soilModule->StepOutputs(walk);
      evapotranspirationModule->StepGridOutputs(walk, verdunstungsmodellklasse::kRealStep);
      defaults->StepGridOutputs(walk);
      defaultsDate = date;
    }
    // The tear-down, at the date of the last step.
    soilModule->EndOfRunOutputs(walk);
    defaults->EndOfRunOutputs(walk);
  } catch (int) {
    // A date the daily update cannot take ends the run at that step: so it ends the walk.
  }
  return walk.Names();
}

}  // namespace quellix

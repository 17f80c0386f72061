// Set-up of the evapotranspiration module: the values of [evapotranspiration] and their checks,
// the sunshine threshold, the lake settings, and the release at the end of the run.
#include "modules/energy/verdunstungsmodellklasse.h"

#include <cmath>
#include <ostream>

#include "control/multilayer_table.h"
#include "framework/build_stamp.h"
#include "framework/physical_bounds.h"
#include "modules/energy/penman_monteith.h"

namespace quellix {

namespace {

// Frame of the console error texts: the head ends its line, so the text starts on one of its own.
// ReadSettings carries a longer head with a blank line and takes just the foot from here.
constexpr const char* kErrorHead =
    "\n\n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kErrorFoot =
    "\n\n-----------------------------------------------------------------------\n\n";

}  // namespace

// Set-up runs in the control file's order: settings are read, checked and turned into derived
// values, the file is closed, then grids are looked up and outputs registered. Errors leave as
// thrown int codes after a console text, so a failed set-up yields no object.
verdunstungsmodellklasse::verdunstungsmodellklasse(const ModuleArguments& arguments,
                                                   const std::string& sectionName)
    : teilmodellklasse(arguments, sectionName),
      registry(arguments.registry),
      registrySize(arguments.registrySize) {
  // A module switched off reads nothing and keeps the members' defaults; the grid setters and
  // FreeMemory test the same flag.
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "etpetr");
  // Entry 1 decides the layer count for the whole grid. Without a table, or with entry 0 alone,
  // the count stays 1.
  if (multilayerTable != nullptr && multilayerTable->size() > 1) {
    layerCount = (*multilayerTable)[1].layerCount;
  }
  ReadSettings();
  CheckSettings();
  DeriveSunshineThreshold();
  if (!controlFile) {
    console() << "Steuerdatei " << controlFileName << " laesst sich nicht schliessen\n";
    throw 11;
  }
  CloseControlFile();
  // CheckTransmission reads inputMask to tell which radiation inputs exist, so it has to wait
  // until the inputs are selected.
  SelectInputs();
  CheckTransmission();
  // Minutes become hours here, which turns W into Wh per step: 1440 min give 24 times the
  // constant, 90 min give 1.5 times.
  longwaveFactor = penman::kStefanBoltzmann * timeInterval / 60;
  airMassReferencePressure = 970;
  try {
    RegisterOutputs();
  } catch (...) {
    // No grid-table entry may keep pointing into this object's grids.
    FreeMemory();
    // A constructor that throws never reaches its own class's destructor, hence the release by
    // hand; the rethrow hands the original error on unchanged.
    throw;
  }
  // One record more than there are zones, because zones count from 1. A negative count is raised
  // to 0 before the cast, which would otherwise make it a huge size.
  sunshineDays.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, SunshineDay{});
}

// Fills months 1 to 12 and throws code if fewer can be read. Unlike ReadFreeValues it leaves the
// rest of the last line to the next read.
void verdunstungsmodellklasse::ReadMonthlyFactors(float* factors, int code, const char* parameter,
                                                  const char* method) {
  int read = 0;
  for (int month = 1; month <= 12; ++month) {
    if (controlFile->Scan("%f", {&factors[month]}) != 1) break;
    ++read;
  }
  if (read < 12) {
    console() << kErrorHead << "there have to be 12 (monthly) values for the " << parameter
              << "-parameter for \n"
              << method << "-evaporation in the control file." << kErrorFoot;
    throw code;
  }
  // December is repeated before January and January after December, so a month's neighbours can be
  // taken as month - 1 and month + 1 without a wrap. This is why factors needs 14 elements.
  factors[0] = factors[12];
  factors[13] = factors[1];
}

// Numbers read across line breaks, then the rest of the line skipped. A value that cannot be
// read ends the run with 17 and names the value.
void verdunstungsmodellklasse::ReadFreeValues(float* values, int count, const char* label) {
  for (int i = 0; i < count; ++i) {
    if (controlFile->Scan("%f", {&values[i]}) != 1) ControlFileError(label, objectName_);
  }
  // Skipped once, after the last value: a remark may follow the numbers but not stand between
  // them.
  controlFile->ReadRestOfLine(lineBuffer);
}

// The reads follow the file's sequence without any seeking, so moving, adding or dropping one
// shifts every value after it.
void verdunstungsmodellklasse::ReadSettings() {
  TextReader& file = *controlFile;
  Settings& s = settings;
  ReadValue(file, "%d", &s.method, "Methode fuer ");
  // Methods above 1 are the empirical formulas, which need a single layer and steps of at least
  // 1440 min. Hamon with 60 min steps or with two layers ends with 44.
  if (s.method > kPenmanMonteith) {
    const char* head =
        "\n\n---------------------- error in evapotranspiration model ------------------- \n\n"
        "Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n";
    if (layerCount > 1) {
      console() << head << "for unlayered Vegetation. Actual parameters: method: " << s.method
                << ", number of layers: " << layerCount << kErrorFoot;
      throw 44;
    }
    if (timeInterval < 1440) {
      console() << head
                << "for daily time steps or larger. The actual time step is less than 1440 "
                   "min.\nactual parameters: method: "
                << s.method << ", timestep: " << timeInterval << " minutes" << kErrorFoot;
      throw 44;
    }
  }
  // Both monthly tables are read whichever method is chosen, so the file must hold them even for
  // Penman-Monteith.
  ReadMonthlyFactors(s.hamonFactor, 45, "PEC", "HAMON");
  ReadMonthlyFactors(s.haudeFactor, 45, "fh", "HAUDE");
  ReadValue(file, "%f", &s.coastFactor, "fk - Coastfactor (WENDLING) for");
  ReadOutputLines();
  ReadFreeValues(s.cg, 4, "CG[0..3] (global radiation coefficients) for ");
  ReadFreeValues(s.cs, 4, "CS[0..3] (sunshine duration coefficients) for ");
  float transmission[2] = {};
  ReadFreeValues(transmission, 2, "transmission mean and amplitude for ");
  s.transmissionMean = transmission[0];
  s.transmissionAmplitude = transmission[1];
  ReadFreeValues(&s.amplitudeHeightScale, 1, "height scale of the temperature amplitude for ");
  // The offset puts January at index 1; elements 0 and 13 are then wrapped as for the monthly
  // factors.
  ReadFreeValues(s.temperatureAmplitude + 1, 12, "monthly temperature amplitudes for ");
  s.temperatureAmplitude[0] = s.temperatureAmplitude[12];
  s.temperatureAmplitude[13] = s.temperatureAmplitude[1];
  float share[2] = {};
  int read = 0;
  while (read < 2 && file.Scan("%f", {&share[read]}) == 1) ++read;
  if (read < 2) {
    console() << "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \n"
                 "bzw. des die Jahresschwankung dieses Parameters angebenden deltawertes dtj\n";
    throw 10;
  }
  file.ReadRestOfLine(lineBuffer);
  s.dayShareOfAmplitude = share[0];
  s.dayShareVariation = share[1];
}

void verdunstungsmodellklasse::CheckSettings() {
  Settings& s = settings;
  // The night gets what the day leaves, 0.7 for a day share of 0.3. The range check on the day
  // share thereby bounds both.
  s.nightShareOfAmplitude = 1 - s.dayShareOfAmplitude;
  std::ostream& out = console();
  if (s.dayShareOfAmplitude < 0 || s.dayShareOfAmplitude > 1) {
    out << "\n\n---------------------------- Fehler in Steuerdatei --------------------\n\n"
           "Die Aufteilung der Temperatur-Amplitude zwischen Tag- und Nachttemperatur\n"
           "muss so erfolgen, dass der Anteil fuer den Tag zwischen 0...1 liegt. \n"
           "gelesen: Amplitude_Anteil_Tag: "
        << s.dayShareOfAmplitude
        << "\n\n-----------------------------------------------------------------------\n";
    throw 10;
  }
  // Both limits belong to the permitted range: exactly 0.05 and exactly 0.5 pass.
  if (s.cg[0] < 0.05f) {
    out << "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit " << s.cg[0]
        << " zu klein (0.05 ... 0.5)\n";
    throw 10;
  }
  if (s.cg[0] > 0.5f) {
    out << "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit " << s.cg[0]
        << " zu gross (0.05 ... 0.5)\n";
    throw 10;
  }
  const float sum = s.cg[0] + s.cg[1] + s.cg[2] + s.cg[3];
  // The tolerance absorbs rounded coefficients: a sum of 0.995 passes, 0.98 ends the run.
  if (std::fabs(sum - 1) > 0.01f) {
    out << "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
           "ergeben\n"
        << " derzeitige Summe: " << s.cg[0] << " + " << s.cg[1] << " + " << s.cg[2] << " + "
        << s.cg[3] << " = " << sum << "\n";
    throw 10;
  }
}

void verdunstungsmodellklasse::CheckTransmission() {
  const Settings& s = settings;
  const bool relations = s.method != kHamon && s.method != kHaude;
  const bool bothGiven = (inputMask & kRadiationInput) != 0 && (inputMask & kSunshineInput) != 0;
  // Hamon and Haude use no radiation relations, and with radiation and sunshine both given the
  // transmission is not needed; its values then go unchecked.
  if (!relations || bothGiven) return;
  // The clear-sky radiation raises the transmission of the day to a power: it is a share of the
  // radiation on every day of the year (below 0 the power has no value).
  const std::string section = "[" + objectName_ + "]";
  RequirePhysical(console(), s.transmissionMean, kShare, section, "transmission mean", 17);
  // The amplitude may be negative, which only shifts the season. With mean 0.6 and amplitude -0.2
  // the extremes tested are still 0.8 and 0.4.
  const float swing = std::fabs(s.transmissionAmplitude);
  RequirePhysical(console(), s.transmissionMean + swing, kShare, section,
                  "transmission mean + amplitude", 17);
  RequirePhysical(console(), s.transmissionMean - swing, kShare, section,
                  "transmission mean - amplitude", 17);
}

void verdunstungsmodellklasse::DeriveSunshineThreshold() {
  const float* cs = settings.cs;
  // The namespace is spelled out because the member SunshineThreshold() would otherwise hide the
  // free function. The root found goes straight into the member.
  const ThresholdResult result = quellix::SunshineThreshold(cs, sunshineThreshold);
  if (result == ThresholdResult::Found) return;
  std::ostream& out = console();
  if (result == ThresholdResult::NoLinearRelation) {
    out << "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\n"
           "Es muss mindestens eine lineare Beziehung hergestellt werden\n"
           "zwischen der relativen Strahlung und der Sonnenscheindauer\n"
        << "CS[0]=" << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
        << "\n\n";
  } else {
    out << "\n----------------------------!! Fehler !! -----------------------\n"
           "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\n"
           "Es wurde keine Nullstelle zwischen 0 und 1 gefunden!\n"
        << "CS[0]=" << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
        << "\n\nBesser (z.B.): CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n\n"
           "----------------------------------------------------------------";
  }
  throw 10;
}

void verdunstungsmodellklasse::FindSoilGrids() {
  if (flowControl == 0) return;
  // Only pointers into the table's grids are kept, so later changes of the cells are seen here and
  // the grids must outlive their use.
  soilStorage = (*gridTable)[RequireGrid("soil_storage")].grid_data;
  availableSoilMoisture = (*gridTable)[RequireGrid("available_soil_moisture")].grid_data;
}

void verdunstungsmodellklasse::SetRadiationCorrection(float** factorGrid) {
  if (flowControl != 0) radiationCorrection = factorGrid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(float** storage) {
  if (flowControl != 0) snowStorage = storage;
}

void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
  // A section that does not open leaves the lake members at their defaults and is not closed; one
  // with the switch at 0 is closed without further reads.
  if (!OpenLakeSection(*this, section, lakes)) return;
  if (lakes.lakeSwitch != 0) {
    TextReader& file = *controlFile;
    ReadValue(file, "%d", &lakeInitialization, "initialization method for ");
    ReadValue(file, "%f", &albedoOpenWater, "Albedo_OpenWater for ");
    ReadValue(file, "%f", &z0OpenWater, "z0_OpenWater for ");
    // The line numbers in these messages are written by hand from the reading order and must
    // follow any change to the section's layout.
    RequirePhysical(console(), albedoOpenWater, kShare, "line 3 of " + section,
                    "Albedo_OpenWater", 17);
    RequirePhysical(console(), z0OpenWater, kNotNegative, "line 4 of " + section, "z0_OpenWater",
                    17);
    lakeLeafAreaIndex = 0;
    lakeVegetationCover = 0;
    lakeCanopyResistance = 0;
    FindLakeGrids(*this, lakes);
    if (lakeInitialization != 1 && lakeInitialization != 2) {
      console() << "\n\n=======================================\n"
                << "!!!! ERROR !!!! \n\n "
                << "Error in initialization method for " << section << ".\n"
                << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                << "In either case, theta_soil will be set to saturated, if the cell is marked "
                   "as lake and POND is > 0."
                << "\n\n=======================================\n"
                << "\n";
      throw 211;
    }
  }
  CloseLakeSection(*this, section);
}

// Also called from the constructor when registration fails, so it can meet outputs only partly
// created.
void verdunstungsmodellklasse::FreeMemory() {
  if (flowControl != 0) {
    sunshineDays.clear();
    kept = KeptCells{};
    // These grids are borrowed, so the pointers are dropped and nothing is freed.
    inputs = Inputs{};
    // The statistics are finished while their grids still exist. The slots in stepSums point to
    // both, so they are emptied before the grids are released.
    FinishStatistics();
    for (StepSums& step : stepSums) step = StepSums{};
    sunshineSums = RowZoneSums{};
    zoneLayout = RowZoneLayout{};
    for (LayerOutputs& layer : layerOutputs) ReleaseOutputs(layer.grids);
    layerOutputs.clear();
    ReleaseOutputs(cellGrids);
  }
  // The base class releases its share even when the module is off.
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

// The infiltration part of the soil object: its section, its grids and statistic, the
// infiltration excess of every cell before the soil water balance step, and its tear-down.
#include "modules/soil/infiltrationsmodellklasse.h"

#include <array>
#include <ostream>

#include "control/soil_table.h"
#include "framework/build_stamp.h"
#include "framework/grids/grid_rows.h"
#include "framework/physical_bounds.h"
#include "modules/soil/infiltration_excess.h"

namespace quellix {

namespace {

constexpr int kStatisticDecimals = 5;

// The grids a row of the infiltration pass writes, and those it only reads, by slot.
enum InfiltrationGrid : std::size_t {
  // The slots index passGrids_, which the constructor fills by position, so a slot added or moved
  // here needs the same change in that list.
  kInfExcess,
  kInfSaturation,
  kInfWater,     // what enters the soil
  kInfFillable,  // the fillable porosity
  kInfiltrationGrids
};
// Same rule for passInputs_. The grids a row overwrites belong in InfiltrationGrid instead, even
// when it reads them first.
enum InfiltrationInput : std::size_t {
  kInfSD,
  kInfSUZ,
  kInfSB,
  kInfNFK,
  kInfKsat,
  kInfiltrationInputs
};

}  // namespace

// The infiltration excess of every cell as a stage of the soil's pass (framework/row_stages.h):
// a row's cells, and with summed its sums for the statistic.
class infiltrationsmodellklasse::InfiltrationRows final : public RowStage {
 public:
  InfiltrationRows(infiltrationsmodellklasse& soil, bool summed);
  void Row(int row, Scratch* scratch) override;

 private:
  infiltrationsmodellklasse& soil_;
  bool summed_;
  std::array<float**, kInfiltrationGrids> passGrids_;
  std::array<float**, kInfiltrationInputs> passInputs_;
};

// The base always reads "soil_model", while sectionName names the section read here. The base
// constructor runs first, so subbasins, soil grids and timeInterval exist before the infiltration
// parts are built on them.
infiltrationsmodellklasse::infiltrationsmodellklasse(const ModuleArguments& arguments,
                                                     const std::string& sectionName)
    : bodenmodellklasse(arguments, "soil_model"), infiltrationName(sectionName) {
  SetReady(0);
  std::ostream& out = console();
  out << "initialisieren " << infiltrationName << "\n";
  if (!OpenControlFile()) {
    out << "Fehler beim Oeffnen " << controlFileName << "\n";
    throw 28;
  }
  const std::string header = "[" + infiltrationName + "]";
  SeekSection(header, true);
  ReadOwnValue("%d", &ownFlag,
               "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom " + header);
  // Flag 1 demands the soil module and stops the start with 47. With the soil module off, any
  // other value passes here and builds nothing.
  if (flowControl == 0 && ownFlag == 1) {
    out << "------------ Fehler in der Steuerdatei! ----------------\n"
        << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
        << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
        << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
        << "abgearbeitet werden. Ende...\n";
    throw 47;
  }
  // Without the soil module there are no subbasins to build the infiltration part on.
  if (ownFlag != 0 && flowControl != 0) CreateInfiltrationParts(arguments);
  if (!controlFile) {
    out << "Fehler beim schliessen " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();
}

// Reads the first value of a line and drops the rest, so text behind the value cannot be taken for
// the next one.
void infiltrationsmodellklasse::ReadOwnValue(std::string_view format, ScanTarget destination,
                                             const std::string& label) {
  if (controlFile->Scan(format, {destination}) != 1) ControlFileError(label, infiltrationName);
  controlFile->ReadRestOfLine(lineBuffer);
}

void infiltrationsmodellklasse::CreateInfiltrationParts(const ModuleArguments& arguments) {
  std::ostream& out = console();
  PrintBuildStamp(out, "infilt");
  float interval = 0;
  ReadOwnValue("%f", &interval, "Intervall fuer ");
  ReadOwnValue("%s", &excessFile, "Name des Infiltrations-Ueberschuss-Grids fuer ");
  ReadOwnValue("%d", &excessWriteCode, "Writegrid INFEX in ");
  // Name and code share one line, so both must be scanned before the rest of the line is dropped.
  if (controlFile->Scan("%s%d", {&statisticFile, &statisticCode}) != 2) {
    ControlFileError("Name des INFEXstatfiles fuer ", infiltrationName);
  }
  controlFile->ReadRestOfLine(lineBuffer);
  ReadOwnValue("%s", &saturationFile, "Name des Saettigungs-Merker-Grids fuer ");
  ReadOwnValue("%d", &saturationWriteCode, "Writegrid Satt-Merker in ");
  ReadOwnValue("%f", &macroporeShare, "Durch Makroporen versickernder Anteil P fuer ");
  // Beyond 0..1 the excess left on the surface would be below 0 or more than there is.
  RequirePhysical(out, macroporeShare, kShare, "line 8 of [" + infiltrationName + "]",
                  "macropore share", 17);
  // The soil parameters were converted with the soil module's interval: the step must run
  // with the same one.
  if (interval != timeInterval) {
    out << "the time interval of " << "[" << infiltrationName << "] (" << interval
        << " min) differs from the time interval of [soil_model] (" << timeInterval
        << " min): both must be equal\n";
    throw 47;
  }
  timeInterval = interval;
  // The interval is in minutes: 60 gives 24 steps per day.
  stepsPerDay = 1440 / interval;

  // This grid comes from the grid table and is only borrowed: the pass writes into it, but
  // FreeMemory just drops the pointer.
  fillablePorosity = (*gridTable)[RequireGrid("fillable_porosity")].grid_data;
  // This copy kept one entry in reserve (the last entry counts as taken).
  const int first = FirstFreeEntry(*gridTable, out, 1);
  excessGrid = matrix(1, nrows, 1, ncols);
  saturationGrid = matrix(1, nrows, 1, ncols);
  for (int row = 1; row <= nrows; ++row) {
    for (int col = 1; col <= ncols; ++col) {
      // The pass skips cells of class kNone, so their nodata stays for the whole run. The 0
      // elsewhere makes the first step start with an unsaturated surface.
      const float start = SubbasinOf(row, col) == 0 ? nodata : 0.0f;
      excessGrid[row][col] = start;
      saturationGrid[row][col] = start;
    }
  }
  excessIndex = first;
  RegisterGrid(excessIndex, excessFile, excessGrid.rows(), nullptr, 1, "infiltration_excess",
               excessWriteCode);
  saturationIndex = first + 1;
  RegisterGrid(saturationIndex, saturationFile, saturationGrid.rows(), nullptr, 1,
               "infiltration_saturation", saturationWriteCode);
  excessFile.clear();
  saturationFile.clear();
  // The base class's pointer looks into excessGrid and does not own it, so FreeMemory has to null
  // it when the matrix goes.
  infiltrationExcess = excessGrid.rows();
  // Set before the statistic exists, so FlushStatistics and FreeMemory test the statistic's
  // pointer as well.
  built = true;

  int code = 0;
  const int* listed = outputListCodes != nullptr ? outputListCodes->data() : nullptr;
  excessStatistic = std::make_unique<zonalstatistic>(
      code, out, weightGrid, nrows, ncols, subbasinRecords.data(), subbasinCount, statisticCode,
      kStatisticDecimals, statisticFile, outputListCount, listed);
  if (code != 0) throw code;
  if (arguments.registry != nullptr) {
    excessStatistic->WriteHeader("Infiltrationueberschuss in mm je Zone  ", infiltrationName,
                                 arguments.registry->data(), arguments.registrySize);
  }
}

// Needs TakeKeptCells to have run in the same step, because TakeExcessCells reads the kept cell
// classes. The cells of the statistic are taken only when the step is summed.
void infiltrationsmodellklasse::TakeKeptInfiltration(bool summed) {
  if (keptInfiltration.suctionFrom.Stale()) TakeSuction();
  if (summed && keptInfiltration.excessCellsFrom.Stale()) TakeExcessCells();
}

// Mirrors what Step would take: the soil's blocks alone without infiltration, otherwise also the
// suction and, with an active statistic, its cells. A new kept block has to be added here too.
bool infiltrationsmodellklasse::KeptTermsStale() const {
  const bool infiltration = ownFlag == 1 && built;
  if (!infiltration) return flowControl != 0 && KeptCellsStale();
  return KeptCellsStale() || keptInfiltration.suctionFrom.Stale() ||
         (excessStatistic->IsActive() && keptInfiltration.excessCellsFrom.Stale());
}

void infiltrationsmodellklasse::TakeSuction() {
  const CatchmentCells& cells = *catchmentCells;
  keptInfiltration.suction.resize(cells.Count());
  ForEachCatchmentRow([&](int row) {
    cells.ForEachCell(row, [&](int col, std::size_t cell) {
      const soilrecord* soil = SoilRecordOf(row, col);
      // A cell without a soil record gets suction 0. InfiltrationStep then has S = 0 and a
      // saturation time of 0, and from an unsaturated start the infiltration comes out as exactly
      // K.
      keptInfiltration.suction[cell] = soil != nullptr ? soil->suction : 0.0f;
    });
  });
  keptInfiltration.suctionFrom.Taken(*gridTable, {soilTypes});
}

// Glacier and lake cells have no part in the statistic: the cells as the soil module keeps
// their classes, taken just before.
void infiltrationsmodellklasse::TakeExcessCells() {
  KeptInfiltration& k = keptInfiltration;
  k.excessCells.Build(
      subbasinLayout,
      [&](int row, int col) { return KeptClassOf(row, col) == SoilCellClass::kSoil; },
      [&](int row, int col) { return StatisticWeight(row, col); });
  k.excessSums.Lay(subbasinLayout, {&k.excessCells});
  // The lake and ice grids are listed because the classes depend on them, the weight grid because
  // of StatisticWeight. A write of one of them makes the block stale.
  k.excessCellsFrom.Taken(*gridTable, {weightGrid, lakeCodes, iceFirn});
}

void infiltrationsmodellklasse::InitTracers(int& code, int count,
                                            std::vector<tracerrecord>* records,
                                            std::vector<statisticsentry>* registry,
                                            int registrySize) {
  code = 0;
  teilmodellklasse::InitTracers(code, count, records, registry, registrySize);
}

void infiltrationsmodellklasse::Step(int hour, int day, int month, int year) {
  Step(hour, day, month, year, StageBefore{}, JoinRows{});
}

void infiltrationsmodellklasse::Step(int hour, int day, int month, int year,
                                     const StageBefore& ahead, const JoinRows& join) {
  currentDate = StepDate{hour, day, month, year};
  // Two places are enough: the caller's stage, if there is one, and the infiltration rows behind
  // it.
  std::array<StageBefore, 2> before;
  std::size_t count = 0;
  if (ahead.stage != nullptr) before[count++] = ahead;
  if (!(ownFlag == 1 && built)) {
    SoilStep(hour, day, month, year, std::span<const StageBefore>(before.data(), count), join);
    return;
  }
  // The line follows the serial work of a stage ahead, which may print.
  const bool lineAfterAhead = ahead.stage != nullptr;
  if (!lineAfterAhead) PrintProgressLine(infiltrationName, hour, day, month, year);
  // BeginStep comes before IsActive is asked, and the answer is held in summed for the whole step,
  // so the rows and the closing work agree on it.
  excessStatistic->BeginStep();
  const bool summed = excessStatistic->IsActive();
  // All kept blocks are taken before the pass starts, since the rows read them without checking
  // whether they are stale.
  TakeKeptCells();
  TakeKeptInfiltration(summed);
  // rows and end are locals that the stage refers to. They stay alive because SoilStep finishes
  // the pass before this method returns.
  InfiltrationRows rows(*this, summed);
  auto end = [&] {
    if (lineAfterAhead) PrintProgressLine(infiltrationName, hour, day, month, year);
    // A failure kept from the rows is thrown before their sums reach the statistic.
    rows.failure.Rethrow();
    if (summed) {
      keptInfiltration.excessSums.AddInRowOrder(
          [&](int p, int, const ZoneSum& sums) { excessStatistic->AddSums(p, sums); });
    }
    excessStatistic->EndStep(year, month, day, hour);
    InfiltrationOutputs(*this);
  };
  before[count++] = StageBefore{&rows, end};
  SoilStep(hour, day, month, year, std::span<const StageBefore>(before.data(), count), join);
}

void infiltrationsmodellklasse::InfiltrationOutputs(OutputCalls& calls) const {
  calls.WriteStatisticGrids(excessIndex);
  calls.WriteStatisticGrids(saturationIndex);
}

// Uses the same condition and the same order as Step, infiltration before soil, so a walk over the
// output names meets them as the run writes them.
void infiltrationsmodellklasse::StepOutputs(OutputCalls& calls) const {
  if (ownFlag == 1 && built) InfiltrationOutputs(calls);
  SoilStepOutputs(calls);
}

// waterInput and fillablePorosity are shared grids written in place. The conductivity is already
// in mm per step, because TakeKeptCells ran before this object was made.
infiltrationsmodellklasse::InfiltrationRows::InfiltrationRows(infiltrationsmodellklasse& soil,
                                                                bool summed)
    : soil_(soil),
      summed_(summed),
      passGrids_{soil.excessGrid.rows(), soil.saturationGrid.rows(), soil.waterInput,
                 soil.fillablePorosity},
      passInputs_{soil.Grid(kSaturationDeficit), soil.Grid(kUnsaturatedStorage),
                  soil.soilStorage, soil.usableFieldCapacity, soil.conductivity} {}

void infiltrationsmodellklasse::InfiltrationRows::Row(int row, Scratch*) {
  const WritableRowsOf<kInfiltrationGrids> g = GatherWritableRows(passGrids_, row);
  const RowsOf<kInfiltrationInputs> in = GatherRows(passInputs_, row);
  // The share in the row's own name, which no write of a grid can change.
  const float f = soil_.macroporeShare;
  const KeptCells& kept = soil_.kept;
  const KeptInfiltration& keptInfiltration = soil_.keptInfiltration;
  for (const CatchmentCells::Run& run : soil_.catchmentCells->Runs(row)) {
    // Cell k of the run in every array.
    const WritableRowsOf<kInfiltrationGrids> w = FromColumn(g, run.column);
    const RowsOf<kInfiltrationInputs> r = FromColumn(in, run.column);
    // Grids are offset by the run's column, kept arrays by the number of its first cell. With
    // column 5 and first 40, k = 2 is column 7 in a grid and cell 42 in a kept array.
    const SoilCellClass* const classes = kept.classes.data() + run.first;
    const float* const drainable = kept.drainablePorosity.data() + run.first;
    const RootZoneOfCell* const roots = kept.rootZones.data() + run.first;
    const float* const suction = keptInfiltration.suction.data() + run.first;
    for (int k = 0; k < run.cells; ++k) {
      const SoilCellClass kind = classes[k];
      if (kind == SoilCellClass::kNone) continue;
      // Glacier and lake cells have no part in the statistic.
      if (kind != SoilCellClass::kSoil) {
        // The water input of these cells stays as it is. Clearing the marker means that a cell
        // which later becomes a soil cell starts unsaturated.
        w[kInfExcess][k] = 0;
        w[kInfSaturation][k] = 0;
        continue;
      }
      // Uses the state left by the previous step. With SD 50, SUZ 10, drainable porosity 0.2, SB
      // 0.5, nFK 100 and depth 1 this gives 0.8 * 0.2 + 0.05 = 0.21.
      const float FP = FillablePorosity(r[kInfSD][k], r[kInfSUZ][k], drainable[k], r[kInfSB][k],
                                        r[kInfNFK][k], roots[k].depth);
      w[kInfFillable][k] = FP;
      // The marker must be read here, before it is overwritten below. Example: P 10, K 5, FP 0.2,
      // suction 20 and an unsaturated surface give S = 4, saturation after 0.4 of the step and F
      // of about 8.87. With a macropore share of 0.2, INFEX is about 0.91 and W about 9.09.
      const InfiltrationCell c = InfiltrationStep(w[kInfWater][k], r[kInfKsat][k], FP,
                                                  suction[k], f, w[kInfSaturation][k] >= 0.5f);
      w[kInfExcess][k] = c.INFEX;
      w[kInfSaturation][k] = c.SATT;
      // The soil rows that follow in the same pass find the reduced input here. INFEX and W add up
      // to the original input, so no water is lost between the two grids.
      w[kInfWater][k] = c.W;
    }
  }
  if (summed_) {
    RowZoneSums& excessSums = soil_.keptInfiltration.excessSums;
    excessSums.StartRow(row);
    // Runs after the cell loop because it reads the finished excess row. The 0 picks the first and
    // only cell list laid in TakeExcessCells.
    excessSums.AddRow(row, 0, g[kInfExcess]);
  }
}

void infiltrationsmodellklasse::FlushStatistics() {
  if (built && excessStatistic) excessStatistic->Flush();
  bodenmodellklasse::FlushStatistics();
}

// The infiltration parts go before the base tears down the soil. Clearing built makes a second
// call skip this block, and the statistic is finished before it is destroyed.
void infiltrationsmodellklasse::FreeMemory() {
  if (built) {
    if (excessStatistic) excessStatistic->Finish();
    excessStatistic.reset();
    keptInfiltration = KeptInfiltration{};
    FreeMatrix(excessGrid);
    FreeMatrix(saturationGrid);
    infiltrationExcess = nullptr;
    fillablePorosity = nullptr;
    ReleaseGrid(saturationIndex);
    ReleaseGrid(excessIndex);
    saturationIndex = 0;
    excessIndex = 0;
    statisticFile.clear();
    built = false;
  }
  bodenmodellklasse::FreeMemory();
}

}  // namespace quellix

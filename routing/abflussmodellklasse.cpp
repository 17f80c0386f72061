/*
 * Builds the routing module's state from the control file, keeps it restorable between steps and
 * tears it down at the end. The constructor passes over the description list twice: the first pass
 * counts elements so that the arrays can be sized, the second builds the descriptions, which then
 * hold pointers into those arrays. SetRunoff must follow before routedflow exists. Observed
 * discharge is optional: a null observedtable is the sign by which marking, rollback and the
 * efficiency tables leave the comparison out. With flowControl 0 the constructor returns early and
 * the public methods defined here leave the routing state untouched.
 */
#include "routing/abflussmodellklasse.h"

#include <ostream>

#include "framework/build_stamp.h"
#include "modules/lake_switch.h"

namespace quellix {

namespace {

constexpr unsigned int kObservedBufferBytes = 1000000;
// The code of the routing's time-series tables that cannot be opened (the inflows').
constexpr int kObservedFifoCode = 37;
constexpr int kWindowRows = 21;  // rows 0..20, row 10 the current step
constexpr int kCurrentRow = 10;

}  // namespace

abflussmodellklasse::abflussmodellklasse(const ModuleArguments& arguments,
                                         const std::string& sectionName, int tracerCount,
                                         std::vector<tracerrecord>* tracerRecords)
    : teilmodellklasse(arguments, sectionName) {
  startDate = arguments.date;
  this->tracerCount = tracerCount;
  this->tracerRecords = tracerRecords;
  if (flowControl == 0) return;
  PrintBuildStamp(console(), "abfluss");
  // This records the mode only; SetUpObservedDischarge tries to open the observed file whatever
  // the value, and sets it back to 0 when the file or the start date is not found.
  useobserved = flowControl == 2 ? 1 : 0;
  registry = arguments.registry;
  registrySize = arguments.registrySize;

  const auto subbasins = static_cast<std::size_t>(zoneCount) + 1;
  areaShares.assign(subbasins, 0.0f);
  areaFactors.assign(subbasins, 1.0f);
  if (zoneRecords != nullptr) {
    // Bounded by both sizes: subbasins beyond the end of the zone records keep a share of 0.
    for (std::size_t k = 0; k < subbasins && k < zoneRecords->size(); ++k) {
      areaShares[k] = static_cast<float>((*zoneRecords)[k].rel);
    }
  }
  // Raw pointers into the two vectors, handed out by GetAreas. Resizing either vector after this
  // point would leave them dangling; FreeMemory sets them to null when it clears the vectors.
  areaRows[0] = areaShares.data();
  areaRows[1] = areaFactors.data();
  downstream.assign(subbasins, 0);
  tgdescription.assign(subbasins, 0);
  feedsDescription.assign(subbasins, 0);
  observedcolumn.assign(subbasins, 0);

  // Needs observedcolumn already sized, because it writes gauge columns into it. It also leaves
  // the reader behind the settings, where the counting pass goes on.
  ReadSettings();
  totals = CountDescriptionList(*controlFile, console());
  // Positions count from 1 and a 0 has to follow the last one, hence two extra entries: 3
  // tributaries give 5 entries, with 1..3 used and 4 staying 0 as the end mark.
  tributaries.assign(static_cast<std::size_t>(totals.tributaries()) + 2, 0);
  inflowDescription.assign(static_cast<std::size_t>(totals.zl) + 1, 0);

  int code = 0;
  InitTracers(code, tracerCount, tracerRecords, registry, registrySize);
  if (code != 0) throw code;
  routedTracers = matrix(0, tracerCount, 0, zoneCount);
  inflowTracers = matrix(0, tracerCount, 0, zoneCount);

  InitLakeModel("[lake_model]");

  // Back to the first description line: the section line and k + 7 lines after it.
  TextReader& file = *controlFile;
  SeekSection("[" + objectName_ + "]", true);
  std::string skipped;
  // The count must match the layout that ReadSettings consumed: with k = 2 column descriptors, 9
  // lines are skipped. Running out of lines here ends the set-up with 38.
  for (int line = 0; line < descriptorLines + 7; ++line) {
    if (file.AtEnd() || !file.ReadRestOfLine(skipped)) {
      console() << "error searching the second time for routing descriptions\n"
                   "the first run was ok., but not the second\n";
      throw 38;
    }
  }

  // Sized before SetUpObservedDischarge, which copies these sums, with their shape, into the two
  // mark slots.
  for (auto* sums : {&rsquarelin, &rsquarelog}) {
    for (std::vector<PairSums>& shift : *sums) shift.assign(subbasins, PairSums{});
  }

  BuildDescriptions();
  for (auto& d : descriptions) {
    d->ReadReservoirRules(file);
    d->ReadAbstractionRules(file);
  }
  // A second loop, so that the rules of all descriptions have been read before the first weights
  // are computed or tables written.
  for (auto& d : descriptions) {
    d->ComputeAreaWeights();
    d->WriteWqTables();
    // The descriptions get bare row pointers, so both matrices have to outlive them; FreeMemory
    // releases the descriptions first.
    d->SetTracerArrays(routedTracers.rows(), inflowTracers.rows());
  }

  // The soil module's records, which the step fills; without a soil module there are none.
  zonerecord* records = nullptr;
  // Index n must exist, so n + 1 records are needed: for 5 subbasins a vector of 5 is too short
  // and the module's own zeroed records are used instead.
  if (zoneRecords != nullptr && zoneRecords->size() > static_cast<std::size_t>(zoneCount)) {
    records = zoneRecords->data();
  } else {
    ownRecords.assign(subbasins, zonerecord{});
    records = ownRecords.data();
  }
  int statisticsCode = 0;
  statistics = std::make_unique<routstatistic>(
      statisticsCode, console(), nullptr, 1, 1, records, areaShares.data(), zoneCount, statcode, 5,
      statfilename, outputListCount,
      outputListCodes != nullptr ? outputListCodes->data() : nullptr);

  SeekSection("[output_interval]", true);
  file.ReadRestOfLine(skipped);
  file.ReadRestOfLine(skipped);
  // A missing or unreadable unit falls back to 0, mm. Other numbers are accepted and show up as an
  // unknown measure in the title.
  if (file.Scan("%d", {&dischargeunit}) != 1) dischargeunit = 0;
  file.ReadRestOfLine(skipped);
  // Tested only now, after the unit has been read, but before anything is written through the
  // statistics object.
  if (statisticsCode != 0) throw statisticsCode;

  const char* title = dischargeunit == 0   ? "routed discharge [mm per subbasin] "
                      : dischargeunit == 1 ? "routed discharge [ m3 per sec ] "
                                           : "routed discharge (unknown measure)";
  statistics->WriteHeader(title, objectName_, registry != nullptr ? registry->data() : nullptr,
                          registry != nullptr ? registrySize : 0);

  // Highest flow index, inflows following the subbasins: 12 subbasins and 2 inflows give 14, with
  // 13 for ZL 1.
  const int entries = zoneCount + totals.zl;
  const auto substances = static_cast<std::size_t>(tracerCount) + 1;
  translationbuffer.assign(substances,
                           std::vector<float*>(static_cast<std::size_t>(entries) + 1, nullptr));
  bufferRows.clear();
  // The inner vectors must keep their size from here on, since bufferRows points at their storage.
  for (auto& row : translationbuffer) bufferRows.push_back(row.data());
  subintervalflow.clear();
  subintervalRows.clear();
  for (std::size_t r = 0; r < substances; ++r) {
    subintervalflow.push_back(matrix(0, subintervals, 0, entries));
  }
  // Row pointers are collected in a loop of their own, once the vector has stopped growing and its
  // matrices no longer move.
  for (auto& m : subintervalflow) subintervalRows.push_back(m.rows());

  SetUpObservedDischarge();

  stepcount = 0;
  CloseModuleControlFile();
}

// Reads the values strictly in file order, so a new setting has to be read at its place in the
// section. Numbers checked here that are missing or malformed end the set-up with 17.
void abflussmodellklasse::ReadSettings() {
  TextReader& file = *controlFile;
  if (file.Scan("%f%f%f%d", {&qmin, &qmax, &intervals, &subintervals}) != 4) {
    console() << "values for min/max specific discharge and/or discharge and time interval "
                 "splitting   \nnot found in control file\n";
    throw 17;
  }
  file.ReadRestOfLine(lineBuffer);
  ReadValuePair(file, "%s%d", &statfilename, &statcode, "name of the Qstatfiles for ");
  ReadValue(file, "%s", &observedfilename, "name of spec.discharge files for ");
  ReadValue(file, "%d", &descriptorLines, "number column descriptors for");
  // A negative count would pass the loop below unnoticed and make the constructor's second pass
  // skip too few lines: -1 would give 6 instead of 7.
  if (descriptorLines < 0) {
    console() << "the number of column descriptors " << descriptorLines << " for " << objectName_
              << " is negative\n";
    throw 17;
  }
  for (int k = 0; k < descriptorLines; ++k) {
    int code = 0;
    int column = 0;
    if (file.Scan("%d", {&code}) != 1) {
      console() << "error reading a subbasin index for column indexing in routing model\n";
      throw 17;
    }
    if (file.Scan("%d", {&column}) != 1) {
      console() << "error reading a column number for column indexing in routing model\n";
      throw 17;
    }
    // A code without a subbasin changes nothing; a column of 0 or below means no gauge.
    const int subbasin = SubbasinOf(code);
    // If a subbasin is listed twice the later pair wins, so a later column of 0 removes its gauge
    // again.
    if (subbasin != 0) observedcolumn[static_cast<std::size_t>(subbasin)] = column > 0 ? column : 0;
  }
  // Finishes the line of the last pair. With no pairs there is nothing to finish, and reading here
  // would swallow the line of the offset.
  if (descriptorLines > 0) file.ReadRestOfLine(lineBuffer);
  ReadValue(file, "%d", &rsquareoffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

// An early return leaves lakemodel and readgrids as they were, 0 from their initialisers. The call
// moves the shared reader, so whoever reads on must seek a section again.
void abflussmodellklasse::InitLakeModel(const std::string& section) {
  if (flowControl == 0) return;
  lakegrids lakes;
  // Reopens the control file at the section; the set-up seeks its own section again afterwards.
  if (!OpenLakeSection(*this, section, lakes)) return;
  lakemodel = lakes.lakeSwitch;
  std::string skipped;
  for (int line = 2; line <= 4; ++line) controlFile->ReadRestOfLine(skipped);
  ReadValue(*controlFile, "%d", &readgrids, "readgrids for ");
}

// Opens the observed file, looks for the start date and fills the window around it. The table
// stays in a local pointer until everything has succeeded, so both early returns leave
// observedtable null and the run goes on without comparison.
void abflussmodellklasse::SetUpObservedDischarge() {
  const StepDate& start = startDate;
  auto table = std::make_unique<tablefileclass>(console());
  // A FIFO whose wait a SIGTERM ends ends the run, as the inflow tables do: going on without the
  // comparison would write the state of a run the user ended.
  table->OpenTable(observedfilename, kObservedBufferBytes, kObservedFifoCode);
  auto withoutObservations = [&] {
    observedend = 10;
    useobserved = 0;
    observedwindow.reset();
  };
  if (table->state() == tablefileclass::kOpenFailed) {
    console() << "error opening " << observedfilename
              << "\nRouting will be done without comparison to observed discharge data!\n";
    withoutObservations();
    return;
  }
  observedcolumns = table->columns();
  // A gauge column the file does not have becomes "no gauge": with 4 columns in the file, a
  // setting of 6 turns into 0. Otherwise it would index past the window's last column.
  for (int& column : observedcolumn) {
    if (column > observedcolumns) column = 0;
  }
  observedwindow = matrix(0, kWindowRows - 1, 0, observedcolumns);
  observedend = 0;

  // Placed before the first record, so that the NextRecord at the top of the loop also offers that
  // record for the comparison.
  table->SetRecord(-1);
  observeddate = StepDate{0, 0, 0, 0};
  auto atStart = [&] {
    return observeddate.year == start.year && observeddate.month == start.month &&
           observeddate.day == start.day && observeddate.hour == start.hour;
  };
  // The match is exact down to the hour; a start that falls between two rows is not found.
  // Exhaustion is tested before the date is read, so the search ends at the end of the file.
  while (!atStart()) {
    table->NextRecord();
    if (table->state() == tablefileclass::kExhausted) {
      console() << "start date " << start.day << "." << start.month << "." << start.year << ", "
                << start.hour << ". h not found in " << observedfilename
                << ": routing without comparison to observed discharge\n";
      withoutObservations();
      return;
    }
    table->GetRecordDate(observeddate.year, observeddate.month, observeddate.day,
                         observeddate.hour);
    // The year must be converted before atStart compares it with the run's start year.
    observeddate.year = tablefileclass::FullYear(observeddate.year);
  }
  float** window = observedwindow.rows();
  observedSources.fill(ObservedSource{});
  // Rows 10..20 take the start record and the ten after it. Rows filled once the file has run out
  // are counted: a file ending 7 records after the start fills rows 10..17, and rows 18..20 make
  // observedend 3.
  for (int row = kCurrentRow; row < kWindowRows; ++row) {
    // Taken before NextRecord moves the table on, so that line and date belong to the values
    // stored in this row.
    observedSources[static_cast<std::size_t>(row)] = SourceOf(*table);
    for (int c = 1; c <= observedcolumns; ++c) window[row][c] = table->GetColumnValue(c - 1);
    if (table->state() == tablefileclass::kExhausted) ++observedend;
    table->NextRecord();
  }
  for (int row = 0; row < kCurrentRow; ++row) {
    for (int c = 1; c <= observedcolumns; ++c) window[row][c] = window[kCurrentRow][c];
  }
  observedtable = std::move(table);
  // Room for the marks of the sums, taken as each step begins.
  markedLinear.fill(rsquarelin);
  markedLogarithmic.fill(rsquarelog);
}

// Keeps the pointer, not a copy, so the runoff object must outlive its use here. The size of
// routedflow depends on the inflow count found by the constructor; a second call allocates it anew
// and drops the flows in it.
void abflussmodellklasse::SetRunoff(SubbasinRunoff* subbasinRunoff) {
  if (flowControl == 0) return;
  if (subbasinRunoff == nullptr) {
    console() << "No valid discharges for discharge routing!\n"
                 "You have to run the model including at least precipitation interpolation and "
                 "soil model\nif discharges are wished.\n";
    throw 43;
  }
  subbasinrunoff = subbasinRunoff;
  routedflow = matrix(0, tracerCount, 0, zoneCount + totals.zl);
}

void abflussmodellklasse::AttachRiverflowTable(std::vector<riverflowrecord>* table) {
  if (flowControl == 0) return;
  riverflowTable = table;
  // Descriptions are numbered from 1, and each is told its own number along with the table.
  for (int i = 1; i <= descriptionCount(); ++i) description(i).SetRiverflowTable(table, i);
}

void abflussmodellklasse::AttachZoneRecords(std::vector<zonerecord>* records) {
  if (flowControl == 0) return;
  subbasinRecords = records;
  for (auto& d : descriptions) d->SetZoneRecords(records);
}

void abflussmodellklasse::FlushStatistics() {
  if (flowControl == 0) return;
  if (statistics) statistics->Flush();
  for (tracerstate& state : tracerStates) {
    if (state.statistics) state.statistics->Flush();
  }
  for (auto& d : descriptions) d->FlushOutputs();
}

void abflussmodellklasse::WriteEfficiencyTables() {
  // Requires the observed table to be still open, which is why FreeMemory calls this before it
  // resets observedtable.
  if (flowControl != 0 && observedtable && statistics) {
    statistics->WriteEfficiencies(rsquarelin, rsquarelog);
  }
}

// Only the gauged subbasins' sums change in a step.
void abflussmodellklasse::CopyGaugedSums(const EfficiencySums& linear,
                                         const EfficiencySums& logarithmic,
                                         EfficiencySums& linearInto,
                                         EfficiencySums& logarithmicInto) const {
  // Leaving out ungauged subbasins is sound only because the mark slots began as full copies of
  // the sums; that copy also gives source and target the same sizes.
  for (int i = 1; i <= zoneCount; ++i) {
    if (observedcolumn[static_cast<std::size_t>(i)] <= 0) continue;
    const auto at = static_cast<std::size_t>(i);
    for (std::size_t j = 0; j < linear.size(); ++j) {
      linearInto[j][at] = linear[j][at];
      logarithmicInto[j][at] = logarithmic[j][at];
    }
  }
}

// The slot must be 0 or 1, as there are two sets of marks. The descriptions' outputs are marked
// even when there is no observed discharge, whereas the sums then have no sized copies and are
// left out.
void abflussmodellklasse::MarkStep(int slot) {
  if (flowControl == 0) return;
  for (auto& d : descriptions) d->MarkOutputs(slot);
  if (!observedtable) return;
  const auto s = static_cast<std::size_t>(slot);
  CopyGaugedSums(rsquarelin, rsquarelog, markedLinear[s], markedLogarithmic[s]);
}

void abflussmodellklasse::RollBackStep(int slot) {
  if (flowControl == 0) return;
  for (auto& d : descriptions) d->RollBackOutputs(slot);
  if (!observedtable) return;
  const auto s = static_cast<std::size_t>(slot);
  // The reverse of the copy in MarkStep. The mark itself is kept, so the same slot can be restored
  // again until it is overwritten.
  CopyGaugedSums(markedLinear[s], markedLogarithmic[s], rsquarelin, rsquarelog);
}

// The order matters: storage contents and efficiency tables are written while the state they draw
// on still exists, and objects holding pointers are released before the arrays they point into.
// Without ready, the results of an unfinished run are not written, but the memory is still
// released.
void abflussmodellklasse::FreeMemory() {
  if (flowControl != 0) {
    // The routing section opens the storage content file; the soil module appends after it.
    if (ready != 0) SaveStorageFile();
    // Cleared only after SaveStorageFile, which needs the name.
    storageFileName.clear();
    FreeTracers();
    if (ready != 0) {
      WriteEfficiencyTables();
      // Only a run that was built reports; a failed one ends without its tear-down.
      ReportObservedDischarge();
    }
    observedtable.reset();
    // Finished and released before areaShares and ownRecords are cleared, whose storage was passed
    // to it in the constructor.
    if (statistics) statistics->Finish();
    statistics.reset();
    for (auto& d : descriptions) d->FreeMemory();
    descriptions.clear();
    routedflow.reset();
    subintervalflow.clear();
    subintervalRows.clear();
    translationbuffer.clear();
    bufferRows.clear();
    routedTracers.reset();
    inflowTracers.reset();
    observedwindow.reset();
    for (auto* sums : {&rsquarelin, &rsquarelog}) {
      // The outer container has a fixed number of time shifts, so only the vectors inside it are
      // emptied.
      for (std::vector<PairSums>& shift : *sums) shift.clear();
    }
    for (auto* marked : {&markedLinear, &markedLogarithmic}) {
      for (EfficiencySums& sums : *marked) {
        for (std::vector<PairSums>& shift : sums) shift.clear();
      }
    }
    areaShares.clear();
    areaFactors.clear();
    areaRows[0] = areaRows[1] = nullptr;
    tgdescription.clear();
    tributaries.clear();
    downstream.clear();
    feedsDescription.clear();
    inflowDescription.clear();
    observedcolumn.clear();
    ownRecords.clear();
    subbasinrunoff = nullptr;
  }
  // Runs with the module switched off too, and last, after the routing's own members are gone.
  teilmodellklasse::FreeMemory();
}

}  // namespace quellix

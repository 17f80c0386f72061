// Subbasins of the soil module: ranking of zonegrid_soilmodel, weights and areas, flow-time
// zones and the topographic index with the initial deficit.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>

#include "control/grid_codes.h"
#include "control/zone_ranking.h"
#include "framework/text/model_log.h"
#include "framework/text/text_format.h"
#include "modules/soil/bodenmodellklasse.h"

namespace quellix {

namespace {

// The ranking accepts more codes than the module can run: 9000 codes pass here and end the run
// later in WeighSubbasins, which compares the count with kSubbasinLimit.
constexpr int kRankedCodeLimit = 16000;
constexpr int kSubbasinLimit = 8000;

}  // namespace

// Gives the codes of the zone grid a dense numbering from 1 to subbasinCount. subbasinCodes leads
// from number to code, subbasinIndex from code to number, and cellSubbasins holds the number of
// each cell. The other methods here loop up to subbasinCount, so this has to run first.
void bodenmodellklasse::RankSubbasins() {
  std::ostream& out = console();
  const memorygrid& entry = (*gridTable)[RequireGrid("zonegrid_soilmodel")];
  subbasinGrid = entry.grid_data;
  subbasinGridFile = entry.file_name;
  out << "Reihenfolge der Zonen aus " << subbasinGridFile << " fuer " << objectName_
      << " wird ermittelt\n";

  // One entry more than the limit, because entry 0 is no subbasin. codeMap is indexed by the code
  // itself and so needs a place for 0 as well as for kLargestGridCode.
  std::vector<zonerecord> work = Allocate<zonerecord>(kRankedCodeLimit + 1, 1);
  zoneindex codeMap = Allocate<int>(kLargestGridCode + 1, 1);
  // Entry 0 is kept through the trimming below; WeighSubbasins later stores the area of all
  // subbasins together in its rel.
  work[0] = zonerecord{0, 0, 1, 1, 0};
  std::vector<rowextent> extents = Allocate<rowextent>(static_cast<std::size_t>(nrows) + 1, 1);
  for (int row = 1; row <= nrows; ++row) extents[static_cast<std::size_t>(row)] = RowExtent(row);

  CodeRanking ranking;
  const RankingFault fault =
      RankCodes(subbasinGrid, extents, nrows, nodata, kRankedCodeLimit, work, codeMap, ranking);
  // Nothing has been copied into the members for counts, records and codes at this point, so a
  // fault leaves them as they were. An invalid code ends with 3, too many codes with 4.
  if (fault != RankingFault::kNone) {
    const char* control = controlFileName.c_str();
    const char* module = objectName_.c_str();
    const char* grid = subbasinGridFile.c_str();
    std::string logLine;
    int code = 0;
    if (fault == RankingFault::kInvalidCode) {
      out << "Falscher Zonenwert in " << subbasinGridFile << "!\n Zonen muessen zwischen 0 und "
          << kLargestGridCode << " liegen!\n";
      logLine = Printf(
          "%s: %s: Falscher Zonenwert in %s!\n Zonen muessen zwischen 0 und %ld "
          "liegen!\n",
          control, module, grid, static_cast<long>(kLargestGridCode));
      code = 3;
    } else {
      out << "Zu viele Zonen in " << subbasinGridFile << ", es duerfen maximal " << kRankedCodeLimit
          << " sein!\n";
      logLine = Printf("%s: %s: Zu viele Zonen in %s, es duerfen maximal %d sein!\n", control,
                       module, grid, kRankedCodeLimit);
      code = 4;
    }
    // A log that cannot be written replaces the ranking's own code: the run then ends with 61
    // instead of 3 or 4, though the console already shows the cause.
    if (!AppendToModelLog(logLine, 61)) {
      out << "error opening log file modell.log\n" << std::strerror(errno) << "\n";
      throw 61;
    }
    throw code;
  }

  subbasinCount = ranking.count;
  largestSubbasinCode = ranking.largest;
  // Cuts the work tables to what was found. With 3 subbasins and 40 as the largest code, the
  // records keep 4 entries and the index 41, so subbasinIndex may only be asked for codes up to
  // largestSubbasinCode.
  subbasinRecords.assign(work.begin(), work.begin() + subbasinCount + 1);
  subbasinIndex.assign(codeMap.begin(), codeMap.begin() + largestSubbasinCode + 1);
  subbasinCodes = Allocate<int>(static_cast<std::size_t>(subbasinCount) + 1, 1);
  for (int i = 1; i <= subbasinCount; ++i) {
    subbasinCodes[static_cast<std::size_t>(i)] = static_cast<int>(
        RoundedCode(static_cast<float>(subbasinRecords[static_cast<std::size_t>(i)].zonenwert)));
  }

  // Every later loop takes a cell's subbasin from here, rounded as the ranking rounds.
  const CatchmentCells& cells = *catchmentCells;
  // Sixteen bits suffice for a number, since the ranking stops at 16000 and the type reaches
  // 65535. Raising kRankedCodeLimit beyond that would need a wider type here.
  cellSubbasins = Allocate<std::uint16_t>(cells.Count(), 1);
  for (int row = 1; row <= nrows; ++row) {
    cells.ForEachCell(row, [&](int col, std::size_t cell) {
      const float value = subbasinGrid[row][col];
      if (value == nodata) return;
      cellSubbasins[cell] =
          static_cast<std::uint16_t>(subbasinIndex[static_cast<std::size_t>(RoundedCode(value))]);
    });
  }
}

// Sums the cell weights of each subbasin and derives its share of the total. The sums are added to
// the records as RankSubbasins left them, so a second call without a new ranking would count every
// cell twice.
void bodenmodellklasse::WeighSubbasins() {
  std::ostream& out = console();
  ForEachSubbasinCell([&](int row, int col, int p) {
    zonerecord& record = subbasinRecords[static_cast<std::size_t>(p)];
    const double weight = CellWeight(row, col);
    // n and RelCellSum take the weight, sx counts the cells: two cells with weights 1 and 0.5 give
    // 1.5, 1.5 and 2.
    record.n += weight;
    record.RelCellSum += weight;
    record.sx += 1;
  });
  float total = 0;
  for (int i = 1; i <= subbasinCount; ++i) {
    total = static_cast<float>(total + subbasinRecords[static_cast<std::size_t>(i)].n);
  }
  // Tested before the shares are formed, as total is their divisor.
  if (subbasinCount == 0 || total == 0) {
    out << "Alle Zellen im Zonengrid " << subbasinGridFile << " sind NODATA!\n";
    throw 7;
  }
  // A subbasin without weight has no mean deficit, index level or runoff.
  for (int i = 1; i <= subbasinCount; ++i) {
    const double sum = subbasinRecords[static_cast<std::size_t>(i)].RelCellSum;
    // Written as a negation so that a sum that is not a number is refused along with 0 and
    // negative sums.
    if (!(sum > 0)) {
      out << "the cells of subbasin " << subbasinCodes[static_cast<std::size_t>(i)]
          << " in the zone grid " << subbasinGridFile << " have no weight (sum of RelCellArea "
          << sum << ")!\n";
      throw 7;
    }
  }
  // Keeps the weight sums apart from the records, whose RelCellSum InitialDeficit sets back to 0
  // and builds again.
  weightSum.assign(static_cast<std::size_t>(subbasinCount) + 1, 0.0);
  for (int i = 1; i <= subbasinCount; ++i) {
    zonerecord& record = subbasinRecords[static_cast<std::size_t>(i)];
    // Weights of 30 and 70 give shares of 0.3 and 0.7.
    record.rel = record.n / total;
    weightSum[static_cast<std::size_t>(i)] = record.RelCellSum;
  }
  // km2 from a cell size in metres
  subbasinRecords[0].rel = total * cellsize * cellsize / 1000000.0;
  if (subbasinCount > kSubbasinLimit) {
    out << "Zu viele Teilgebiete (" << subbasinCount << ") im Zonengrid im " << objectName_
        << " (max. " << kSubbasinLimit << "). Ende!\n";
    throw 4;
  }
  // The accumulators get the same indexing as the records, with code and share copied and the sums
  // fresh. InitialDeficit adds its interflow onto the second of them.
  for (std::vector<zonerecord>& accumulator : accumulators) {
    accumulator.assign(subbasinRecords.size(), zonerecord{});
    for (std::size_t i = 0; i < subbasinRecords.size(); ++i) {
      accumulator[i].zonenwert = subbasinRecords[i].zonenwert;
      accumulator[i].rel = subbasinRecords[i].rel;
    }
  }
}

// Builds the flow-time queue of each subbasin in passes: turn seconds into zone numbers and find
// the longest queue, allocate, add the cell weights to their zones, form the shares, then
// accumulate from the back. Without a flow-time grid each queue is a single zone that takes the
// whole runoff.
void bodenmodellklasse::BuildFlowTimeZones() {
  std::ostream& out = console();
  const int flowTimeIndex = FindGrid("flow_times");
  if (flowTimeIndex == 0) {
    out << "\n------------------------------------------------------------------------\n\n"
           "ACHTUNG! Es wurde kein Fliesszeitengrid fuer den Landoberflaechenabfluss\n"
           "einglesen. Es wird nun angenommen, dass aller Landoberflaechenabfluss\n"
           "sofort am Pegel wirksam wird (abgesehen von der Wirkung des Einzel-\n"
           "linearspeichers. Fliesszeitengrid kann mit Geodrim erzeugt werden, wobei\n"
           "die Fliesszeiten jeweils in Sekunden angegeben werden und hier in \n"
           "Intervalle umgerechnet werden\n\n"
           "------------------------------------------------------------------------\n\n";
  }
  out << "looking for longest flow travel time\n";
  const std::size_t count = static_cast<std::size_t>(subbasinCount) + 1;
  maxzeit.assign(count, 0.0f);
  zoneFZT.assign(count, {});

  if (flowTimeIndex == 0) {
    for (int i = 1; i <= subbasinCount; ++i) {
      // One zone with share 1. The queue has two entries because zones count from 1.
      maxzeit[static_cast<std::size_t>(i)] = 1;
      zoneFZT[static_cast<std::size_t>(i)] = Allocate<zonerecord>(2, 1);
      zoneFZT[static_cast<std::size_t>(i)][1].rel = 1;
    }
    if (!AppendToModelLog(
            "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", 5)) {
      out << "logdatei laesst sich nicht oeffnen\n";
      throw 5;
    }
    return;
  }

  const memorygrid& entry = (*gridTable)[flowTimeIndex];
  flowTimes = entry.grid_data;
  const std::string& flowTimeFile = entry.file_name;
  // Seconds to the zone of the cell; a zone must index the queue of its subbasin.
  bool converted = false;
  ForEachSubbasinCell([&](int row, int col, int p) {
    const float seconds = flowTimes[row][col];
    // Missing, negative and non-finite times become -1, which the range test below refuses
    // together with any zone outside 1 to INT_MAX.
    const double zone = std::isfinite(seconds) && seconds >= 0 && seconds != nodata
                            ? FlowTimeZone(seconds, timeInterval)
                            : -1;
    if (!(zone >= 1 && zone <= INT_MAX)) {
      out << "invalid flow travel time " << seconds << " s at row " << row << ", column " << col
          << " of the flow-time grid " << flowTimeFile;
      // The zone grid's nodata value is every grid's: a zone grid with nodata 0 makes the
      // flow time 0 of an outlet a missing value.
      if (seconds == nodata) {
        out << ": the value equals the nodata value " << nodata
            << " of the zone grid, which every grid shares\n";
      } else {
        out << " (a flow time of 0 s or more is needed at every subbasin cell)\n";
      }
      throw 6;
    }
    converted = converted || flowTimes[row][col] != static_cast<float>(zone);
    // The zone number overwrites the seconds in the grid of the grid table itself. The counting
    // pass below relies on this, and a second call on the same grid would take zone numbers for
    // seconds.
    flowTimes[row][col] = static_cast<float>(zone);
    float& largest = maxzeit[static_cast<std::size_t>(p)];
    if (zone > largest) largest = static_cast<float>(zone);
  });
  // The table is told of the change only if at least one cell really got another value.
  if (converted) gridTable->NoteWritten(flowTimes);
  // The queues can be sized only now, as the largest zone of a subbasin is known once all its
  // cells have been converted.
  for (int i = 1; i <= subbasinCount; ++i) {
    zoneFZT[static_cast<std::size_t>(i)] =
        Allocate<zonerecord>(static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(i)]) + 1, 1);
  }
  for (int row = 1; row <= nrows; ++row) {
    out << ".";
    const rowextent extent = RowExtent(row);
    for (int col = extent.first; col <= extent.last; ++col) {
      const int p = SubbasinOf(row, col);
      if (p == 0) continue;
      zonerecord& zone =
          zoneFZT[static_cast<std::size_t>(p)][static_cast<std::size_t>(flowTimes[row][col])];
      const double weight = CellWeight(row, col);
      zone.n += weight;
      zone.RelCellSum += weight;
    }
  }
  out << "\n";

  ModelLog log(5);
  if (!log.IsOpen()) {
    out << "logdatei laesst sich nicht oeffnen\n";
    throw 5;
  }
  log.Write("Fliesszeitverteilung:\n");
  for (int i = 1; i <= subbasinCount; ++i) {
    const int code = subbasinCodes[static_cast<std::size_t>(i)];
    const int zones = static_cast<int>(maxzeit[static_cast<std::size_t>(i)]);
    std::vector<zonerecord>& queue = zoneFZT[static_cast<std::size_t>(i)];
    log.Write(Printf("TG\t%4d\t(%3d\tZonen):", code, zones));
    float sum = 0;
    for (int k = 1; k <= zones; ++k) {
      sum = static_cast<float>(sum + queue[static_cast<std::size_t>(k)].n);
    }
    // Also keeps the division by sum below from meeting 0.
    if (zones < 1 || sum == 0) {
      out << "Alle Zellen im Fliesszeitgrid " << flowTimeFile << ", Gebiet " << code
          << " sind NODATA!\n";
      throw 6;
    }
    for (int k = 1; k <= zones; ++k) {
      zonerecord& zone = queue[static_cast<std::size_t>(k)];
      // The share has to be taken while n still holds the zone's own weight. Weights 2, 3 and 5
      // give 0.2, 0.3 and 0.5.
      zone.rel = zone.n / sum;
      zone.zonenwert = k;
      log.Write(Printf("\t%5.3f", zone.rel));
      // Only the first zone must have weight; a later zone may be empty and keeps a share of 0.
      if (k == 1 && zone.rel <= 0) {
        out << "Error in flow-travel-time grid: the first time zone of subbasin " << i
            << " has no cells!\n";
        throw 61;
      }
    }
    log.Write("\n");
  }

  // Each zone counts its own cells and those of every later zone.
  for (int i = 1; i <= subbasinCount; ++i) {
    std::vector<zonerecord>& queue = zoneFZT[static_cast<std::size_t>(i)];
    // Runs from the last zone to the second so that each step passes on a finished sum: 2, 3 and 5
    // become 10, 8 and 5. In the other direction a zone would gain only its direct successor. rel
    // is left alone.
    for (int k = static_cast<int>(maxzeit[static_cast<std::size_t>(i)]); k >= 2; --k) {
      queue[static_cast<std::size_t>(k) - 1].n += queue[static_cast<std::size_t>(k)].n;
      queue[static_cast<std::size_t>(k) - 1].RelCellSum +=
          queue[static_cast<std::size_t>(k)].RelCellSum;
    }
  }
}

// Every subbasin cell adds weight x index to the sum of its subbasin, and its weight to the
// weight sum; the level is the one by the other.
void bodenmodellklasse::TakeIndexLevels() {
  const std::size_t count = static_cast<std::size_t>(subbasinCount) + 1;
  std::vector<double> sums(count, 0.0);
  std::vector<double> weights(count, 0.0);
  ForEachSubbasinCell([&](int row, int col, int p) {
    const std::size_t at = static_cast<std::size_t>(p);
    const double weight = CellWeight(row, col);
    sums[at] += weight * topographicIndex[row][col];
    weights[at] += weight;
  });
  lambda.assign(count, 0.0);
  for (std::size_t at = 1; at < count; ++at) {
    // The marker -9999 stands in where there is no weight to divide by.
    lambda[at] = weights[at] > 0 ? sums[at] / weights[at] : -9999;
    Q0[at] = quellix::BaseFlowAtSaturation(timeInterval, parameters.Tkorr[at], lambda[at]);
  }
}

// Derives the starting state from the deficit grid: mean deficit and base flow per subbasin, then
// a new deficit for each cell and the interflow sums that InitialRunoff turns into runoff. The
// records' earlier sums are lost; their codes and shares stay.
void bodenmodellklasse::InitialDeficit() {
  const int n = subbasinCount;
  // The index level of a subbasin is the area-weighted mean of its topographic index; TF = (TI
  // - lambda) m, mm, whose area-weighted mean over a subbasin is 0.
  TakeIndexLevels();
  for (zonerecord& record : subbasinRecords) {
    record.n = 0;
    record.sx = 0;
    record.RelCellSum = 0;
  }
  float** deficit = Grid(kSaturationDeficit);
  ForEachSubbasinCell([&](int row, int col, int p) {
    zonerecord& record = subbasinRecords[static_cast<std::size_t>(p)];
    const double weight = CellWeight(row, col);
    // Cells with weights 1 and 0.5 and deficits of 30 and 60 mm give sx 60 and a weight of 1.5,
    // hence a mean of 40 mm.
    record.sx += weight * deficit[row][col];
    record.n += weight;
    record.RelCellSum += weight;
  });
  for (int i = 1; i <= n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const zonerecord& record = subbasinRecords[at];
    SDmean[at] = static_cast<float>(record.sx / record.RelCellSum);
    // A mean of 0 gives the full Q0; a mean of 40 mm with m at 20 mm leaves e^-2, about 0.135 of
    // it.
    QB[at] = Q0[at] * std::exp(-SDmean[at] / parameters.m[at]);
  }
  // A deficit grid read as state: a subbasin is not wetter than saturated on the mean (a mean
  // below 0 would raise the base flow e^(-SD/m) without bound). The mean of a saturated
  // subbasin's cells sums to 0 only within rounding, hence the millimetre.
  if (firstModuleSetting == 1) {
    constexpr float kLowestMeanDeficit = -1;  // mm
    for (int i = 1; i <= n; ++i) {
      const float mean = SDmean[static_cast<std::size_t>(i)];
      // A mean that is not a number fails this comparison too and so ends the load with 22.
      if (mean >= kLowestMeanDeficit) continue;
      console() << "error reading grid " << (*gridTable)[grids[kSaturationDeficit].index].file_name
                << ": mean saturation deficit " << mean << " of subbasin "
                << subbasinCodes[static_cast<std::size_t>(i)] << " is below " << kLowestMeanDeficit
                << "\n";
      throw 22;
    }
  }

  // The deficit of a cell: the subbasin's mean less the cell's index term. The initial
  // interflow is the area-weighted outflow of the interflow storage.
  std::vector<zonerecord>& interflow = accumulators[1];
  float** interflowStorage = Grid(kInterflowStorage);
  ForEachSubbasinCell([&](int row, int col, int p) {
    const std::size_t at = static_cast<std::size_t>(p);
    // Overwrites the grid the mean was formed from, so this loop must come after that one. The
    // cell values read count only through their mean: with a mean of 40 mm, an index term of 15
    // gives 25 mm and one of 50 gives -10 mm.
    deficit[row][col] = SDmean[at] - TopographicTerm(topographicIndex[row][col], at);
    const double weight = CellWeight(row, col);
    // The part of the storage that leaves in one step: with a constant of 0.9 and 20 mm stored, 2
    // mm flow out.
    interflow[at].sx += weight * (1 - parameters.k_ELS_QI[at]) * interflowStorage[row][col];
    interflow[at].n += weight;
    interflow[at].RelCellSum += weight;
  });
}

// Starting runoff of a subbasin: its mean interflow plus its base flow. Both come from
// InitialDeficit, which has to run before.
void bodenmodellklasse::InitialRunoff() {
  const std::vector<zonerecord>& interflow = accumulators[1];
  for (int i = 1; i <= subbasinCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    subbasinrunoff[i] = static_cast<float>(interflow[at].sx / interflow[at].RelCellSum + QB[at]);
  }
}

}  // namespace quellix

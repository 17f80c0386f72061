/*
 * Turns the zone records into one discharge value per subbasin and interval, buffers the values as
 * dated lines, and ends the file with tables of how well the simulated and observed series agree.
 * Beside the inherited arrays for the simulated side the class keeps a parallel set for the
 * observed side, and WriteHeader enters both in the registry. ColumnZones fixes the column order
 * for the header and the tables alike.
 */
#include "framework/statistics/routstatistic.h"

#include <cassert>
#include <ostream>
#include <utility>

#include "framework/run_files/interrupt.h"
#include "framework/statistics/model_efficiency.h"
#include "framework/text/text_format.h"

namespace quellix {

routstatistic::routstatistic(int& code, std::ostream& console, float** weightGrid, int rows,
                             int columns, zonerecord* zones, const float* headerValues,
                             int zoneCount, int statisticsCode, int precision, std::string path,
                             int listLength, const int* listedCodes)
    : zonalstatistic(code, console, weightGrid, rows, columns, zones, zoneCount, statisticsCode,
                     precision, std::move(path), listLength, listedCodes),
      headerValues_(headerValues) {
  if (statisticsCode < 1001 || !active_) return;
  try {
    valueCount_ -= 1;  // no total column
    const int count = (mode_ == 1 || mode_ == 3) ? 1 : EveryZone() ? zoneCount_ : listedCount_;
    const auto size = static_cast<std::size_t>(count) + 2;
    observedValues_.assign(size, 0.0);
    observedSpare_.assign(size, 0.0);
    observedFractions_.assign(size, 0.0);
    observedCodes_.assign(size, 0);
    observedValueCount_ = count;
    observedDescription_ = "observed Runoff";
  } catch (...) {
    *console_ << "no free memory in zonalstatistik::zonalstatistik \n";
    // A failed allocation turns the object off: code reports it to the caller, and active_ makes
    // the later methods return at once.
    ReleaseBuffers();
    ready_ = 0;
    active_ = false;
    code = 1;
  }
}

// Gives zone indices in column order: a list of zones 7 and 9 puts them in columns 1 and 2. Empty
// when the file shows neither every zone nor listed ones.
std::vector<int> routstatistic::ColumnZones() const {
  std::vector<int> zones;
  if (EveryZone()) {
    for (int i = 1; i <= zoneCount_; ++i) zones.push_back(i);
  } else if (ListedZones()) {
    for (int j = 1; j <= listedCount_; ++j) zones.push_back(listedMap_[j]);
  }
  return zones;
}

void routstatistic::EndStep(int year, int month, int day, int hour) {
  if (!active_) return;
  // An interval of several steps adds up through the carried arrays: if the records bring 2, 3 and
  // 4 in turn, the carried sum goes 2, then 5, and the last step makes 9. Without Means() the
  // count and weight stay those of the last step.
  if (interval_ >= 2) {
    for (int i = 1; i <= zoneCount_; ++i) {
      zones_[i].sx += carriedSums_[i];
      if (Means()) {
        zones_[i].n += carriedCounts_[i];
        zones_[i].RelCellSum += carriedWeights_[i];
      }
    }
  }
  if (stepsInInterval_ == interval_) {
    if (linesUsed_ >= capacity_) Flush();
    ++linesUsed_;
    valuesInLine_ = 0;
    lines_[linesUsed_] = LineDate{year, month, day, hour};
    lastDate_ = lines_[linesUsed_];
    observedDate_ = lastDate_;
    for (int i = 1; i <= zoneCount_; ++i) {
      const zonerecord& record = zones_[i];
      // Apart from rounding, n cancels and leaves sx / RelCellSum. With 1 added to both per step,
      // a sum of 9 over three steps gives 9 / 3 = 3 with Means() and 9 / 1 = 9 without. A zone
      // with n of 0 gets 0.0 instead of a division by zero.
      const double value =
          record.n > 0 ? (record.sx / record.n) * (record.n / record.RelCellSum) : 0.0;
      StoreZoneValue(i, value);
    }
    CloseLine();
  } else if (interval_ >= 2) {
    for (int i = 0; i <= zoneCount_; ++i) {
      carriedSums_[i] = zones_[i].sx;
      carriedCounts_[i] = zones_[i].n;
      carriedWeights_[i] = zones_[i].RelCellSum;
    }
  }
}

int routstatistic::WriteHeader(const std::string& description, const std::string& module,
                               statisticsentry* registry, int registrySize) {
  if (!active_) return 0;
  InterruptPause pause;
  Open("wt");
  int result = 0;
  const int entry = FirstFreeEntry(registry, registrySize);
  if (entry >= 0 && !currentValues_.empty()) {
    // The arrays are registered before they have their codes and fractions; the loops below fill
    // them in place, without resizing.
    FillEntry(registry[entry], lastDate_, valueCount_, currentValues_, spareValues_, fractions_,
              description_, codes_);
    // The observed side goes only into the very next entry. If that is taken or past the end, the
    // simulated side stays registered alone and the result is 0.
    const int observed = entry + 1;
    if (observed < registrySize && registry[observed].values == nullptr &&
        !observedValues_.empty()) {
      FillEntry(registry[observed], observedDate_, observedValueCount_, observedValues_,
                observedSpare_, observedFractions_, observedDescription_, observedCodes_);
      result = observed;
    }
  }

  const std::vector<int> columnZones = ColumnZones();
  std::string text = "YY\tMM\tDD\tHH";
  std::size_t column = 0;
  for (int zone : columnZones) {
    ++column;
    currentValues_[column] = 0;
    observedValues_[column] = 0;
    codes_[column] = static_cast<int>(zones_[zone].zonenwert);
    observedCodes_[column] = codes_[column];
    text += Printf("\t\"%.0lf\"", zones_[zone].zonenwert);
  }
  text += "\n";
  description_ = description + "_submodel:" + module;
  text += description_ + "\n";
  text += "--\t--\t--\t--";
  assert(columnZones.empty() || headerValues_ != nullptr);
  column = 0;
  for (int zone : columnZones) {
    ++column;
    const double value = headerValues_[zone];
    fractions_[column] = value;
    observedFractions_[column] = value;
    text += Printf("\t%.7lf", value);
  }
  text += "\n";

  WriteHeaderText(text);
  return result;
}

void routstatistic::WriteEfficiencies(const EfficiencySums& linear,
                                      const EfficiencySums& logarithmic) {
  if (!active_) return;
  for (int i = 0; i < kShifts; ++i) {
    assert(linear[i].size() >= static_cast<std::size_t>(zoneCount_) + 1);
    assert(logarithmic[i].size() >= static_cast<std::size_t>(zoneCount_) + 1);
  }
  // Buffered lines have to reach the file first, or they would land after the tables.
  Flush();
  InterruptPause pause;
  Open("a+");

  struct Block {
    const char* unshiftedLabel;
    const char* shiftedLabel;
    const EfficiencySums* sums;
    double (*efficiency)(const PairSums&);
  };
  // The order matters: the test for b == 2 further down relies on the third block being the
  // variance efficiency of the plain values.
  const Block blocks[4] = {
      {"LIN. R-SQUARE", "lin. R-square", &linear, &RSquareEfficiency},
      {"LOG. R-SQUARE", "log. R-square", &logarithmic, &RSquareEfficiency},
      {"COEFF.VAR.LIN", "coeff.var.lin", &linear, &VarianceEfficiency},
      {"COEFF.VAR.LOG", "coeff.var.log", &logarithmic, &VarianceEfficiency},
  };
  const std::string rule = "----------------------\n";
  const std::vector<int> columnZones = ColumnZones();
  std::string text = rule;
  for (int b = 0; b < 4; ++b) {
    const Block& block = blocks[b];
    for (int i = 0; i < kShifts; ++i) {
      const std::vector<PairSums>& sums = (*block.sums)[i];
      if (i == 10) {
        text += Printf("%s\t%d", block.unshiftedLabel, 0);
      } else {
        text += Printf("%s\t%d", block.shiftedLabel, i - 10);
      }
      for (int zone : columnZones) {
        text += Printf("\t%.*lf", precision_ - 1, block.efficiency(sums[zone]));
      }
      text += "\n";
      // Covers every zone, not just those with a column, and overwrites the step totals in the
      // records, so this has to follow the last EndStep.
      if (b == 2 && i == 10) {
        for (int k = 1; k <= zoneCount_; ++k) {
          zones_[k].n = 1;
          zones_[k].sx = block.efficiency(sums[k]);
        }
      }
    }
    text += rule;
  }
  AppendText(std::move(text));
}

}  // namespace quellix

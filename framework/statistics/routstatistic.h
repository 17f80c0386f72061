// Zone-statistics file of the routed discharge: one column per subbasin, no total, and at the
// end of the run the efficiency tables of simulated against observed discharge.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/statistics/model_efficiency.h"
#include "framework/statistics/zonalstatistic.h"

namespace quellix {

// Running sums per time shift -10..+10 (index shift + 10); subbasin k owns the sums at index k,
// so each array holds at least count + 1 of them.
using EfficiencySums = std::array<std::vector<PairSums>, 21>;

class routstatistic : public zonalstatistic {
 public:
  static constexpr int kShifts = 21;

  // headerValues: indices 1..zoneCount, borrowed; printed in the third header line. The routing
  // module fills the subbasin records itself between BeginStep and EndStep (n and RelCellSum
  // += 1, sx += the routed discharge), so it passes no weight grid, 1 row and 1 column.
  routstatistic(int& code, std::ostream& console, float** weightGrid, int rows, int columns,
                zonerecord* zones, const float* headerValues, int zoneCount, int statisticsCode,
                int precision, std::string path, int listLength, const int* listedCodes);

  void EndStep(int year, int month, int day, int hour) override;
  // Registers the simulated side in the first free entry and the observed side in the entry
  // after it; returns the observed entry's index, 0 when it was not registered or when off.
  int WriteHeader(const std::string& description, const std::string& module,
                  statisticsentry* registry, int registrySize) override;
  // Finish is the inherited one: the observed arrays are registered, so they stay with the
  // object until it is deleted.
  // Appends the R-square and variance-efficiency tables (values, then logarithms) for every
  // shift; each subbasin record keeps n = 1 and sx = its unshifted variance efficiency of the
  // values.
  void WriteEfficiencies(const EfficiencySums& linear, const EfficiencySums& logarithmic);

 private:
  std::vector<int> ColumnZones() const;

  const float* headerValues_ = nullptr;
  LineDate observedDate_;
  int observedValueCount_ = 0;
  std::vector<double> observedValues_;
  std::vector<double> observedSpare_;
  std::vector<double> observedFractions_;
  std::string observedDescription_;
  std::vector<int> observedCodes_;
};

}  // namespace quellix

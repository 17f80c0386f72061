// The files a run will write in place (its grids by write code, their sums, means, extremes and
// vegetation-period statistics, a stack at its end), found before its first step. The objects
// that write grid-table entries make on the walk the output calls their steps make, step by
// step and in the order of the run; the walk takes what each call writes from the writers' own
// functions (TakeStepOutputs, SubIntervalGridName), on copies of the entries' counters, so that
// the names it finds are those the run writes, and only those.
// What it writes: nothing. What it trusts: that the callers make the calls their steps make.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/modelobject.h"
#include "framework/output_calls.h"
#include "framework/output_names.h"

namespace quellix {

class OutputNameWalk final : public OutputCalls {
 public:
  // The entries as the set-up left them. Only names in kept are noted (every name without it).
  OutputNameWalk(const GridTable& table, float minToIntEndHours,
                 const std::set<std::string>* kept = nullptr);

  // The calls that follow are made at date, the caller's current date, in a run that ends at
  // the step whose date key reaches endKey.
  void At(const StepDate& date, int endKey);

  void WriteStatisticGrids(int index, bool everyStepGridWritten = false) override;
  void WriteSubIntervalGrid(int index, int stampHour) override;
  void EndPeriodsWithoutValue(int index) override;
  void MarkVegetationPeriod(bool reset) override;
  void WriteStackGrid(const std::string& path, float*** stack, int topLayer) override;

  // The names written in place, each once, in the order the run first writes them.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  void Note(const std::optional<std::string>& name);
  memorygrid* Entry(int index);

  GridTable table_;  // the codes, names and counters of the entries; no grids
  std::vector<bool> hasGrid_;
  float minToIntEndHours_;
  const std::set<std::string>* kept_;
  StepDate date_;
  OutputMoments moments_;
  std::set<std::string> noted_;
  std::vector<std::string> names_;
};

}  // namespace quellix

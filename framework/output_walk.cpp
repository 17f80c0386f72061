/*
 * Replays the output calls of a run on copied table entries and gathers the names of the files
 * they would write. At sets the date and moments that the other calls read, so it has to come
 * before them at each step. The statistic and sub-interval calls look up their entry, have the
 * shared output functions work out the names due, and hand these to Note, which filters them and
 * drops repeats.
 */
#include "framework/output_walk.h"

namespace quellix {

OutputNameWalk::OutputNameWalk(const GridTable& table, float minToIntEndHours,
                               const std::set<std::string>* kept)
    : hasGrid_(GridTable::kEntries, false), minToIntEndHours_(minToIntEndHours), kept_(kept) {
  // What the output functions read and move; the grids stay with the run.
  for (int index = 1; index < GridTable::kFull; ++index) {
    const memorygrid& from = table[index];
    memorygrid& to = table_[index];
    to.grid_name = from.grid_name;
    to.file_name = from.file_name;
    to.sum_file_name = from.sum_file_name;
    to.min_file_name = from.min_file_name;
    to.max_file_name = from.max_file_name;
    to.vegper_file_name = from.vegper_file_name;
    to.write_timing = from.write_timing;
    to.period_statistic = from.period_statistic;
    to.min_flag = from.min_flag;
    to.max_flag = from.max_flag;
    to.minmax_started = from.minmax_started;
    to.step_count = from.step_count;
    to.vegper_statistic = from.vegper_statistic;
    to.vegper_write_mark = from.vegper_write_mark;
    to.vegper_reset_mark = from.vegper_reset_mark;
    // The grid pointer is not copied, so this flag alone tells Entry whether the run holds a grid
    // here.
    hasGrid_[static_cast<std::size_t>(index)] = from.grid_data != nullptr;
  }
}

void OutputNameWalk::At(const StepDate& date, int endKey) {
  date_ = date;
  moments_ = MomentsOfStep(date.hour, date.day, date.month, date.year, endKey, minToIntEndHours_);
}

memorygrid* OutputNameWalk::Entry(int index) {
  // The range test comes first because it guards the read of hasGrid_.
  if (index < 1 || index >= GridTable::kFull || !hasGrid_[static_cast<std::size_t>(index)]) {
    return nullptr;
  }
  return &table_[index];
}

void OutputNameWalk::Note(const std::optional<std::string>& name) {
  // A null kept_ lets every name through, an empty set none.
  if (!name || (kept_ != nullptr && kept_->count(*name) == 0)) return;
  // The set finds repeats, the vector keeps the order of first writing.
  if (noted_.insert(*name).second) names_.push_back(*name);
}

void OutputNameWalk::WriteStatisticGrids(int index, bool everyStepGridWritten) {
  memorygrid* entry = Entry(index);
  if (entry == nullptr || WritesNothing(*entry)) return;
  // This runs before Note filters by kept_, so the entry's counters move on for dropped names too.
  const EntryOutputs due = TakeStepOutputs(*entry, date_, moments_, everyStepGridWritten);
  for (const std::optional<std::string>* name :
       {&due.vegetationPeriod, &due.grid, &due.minimum, &due.maximum, &due.period}) {
    Note(*name);
  }
}

void OutputNameWalk::WriteSubIntervalGrid(int index, int stampHour) {
  if (const memorygrid* entry = Entry(index)) Note(SubIntervalGridName(*entry, date_, stampHour));
}

void OutputNameWalk::EndPeriodsWithoutValue(int index) {
  memorygrid* entry = Entry(index);
  if (entry == nullptr) return;
  EntryOutputs due;
  TakePeriodEnds(*entry, date_, moments_, due);
  for (const std::optional<std::string>* name : {&due.minimum, &due.maximum, &due.period}) {
    Note(*name);
  }
}

// Without the qualifier the call would find this member instead of the free function.
void OutputNameWalk::MarkVegetationPeriod(bool reset) { quellix::MarkVegetationPeriod(table_, reset); }

void OutputNameWalk::WriteStackGrid(const std::string& path, float***, int) { Note(path); }

}  // namespace quellix

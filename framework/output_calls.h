// The output calls an object makes for the grid-table entries it writes. During the run they go
// to the object itself (modelobject writes the files); before the first step they go to the
// walk that finds the names of the files the run will write (output_walk.h). An object makes
// them from one function for both, so that the walk cannot take other steps than the run.
#pragma once

#include <string>

namespace quellix {

class OutputCalls {
 public:
  // The entry's grid and statistics by its write code at the caller's current date.
  virtual void WriteStatisticGrids(int index, bool everyStepGridWritten = false) = 0;
  // The grid of a code that writes every step, stamped with stampHour (a part of the step).
  virtual void WriteSubIntervalGrid(int index, int stampHour) = 0;
  // A step on which the entry's grid took no value: the periods that end are closed.
  virtual void EndPeriodsWithoutValue(int index) = 0;
  // The daily vegetation update's mark of the balance vegetation period: reset, else write.
  virtual void MarkVegetationPeriod(bool reset) = 0;
  // A layer stack written in place under path.
  virtual void WriteStackGrid(const std::string& path, float*** stack, int topLayer) = 0;

 protected:
  ~OutputCalls() = default;
};

}  // namespace quellix

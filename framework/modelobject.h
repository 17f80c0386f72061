// Base of every model object: dates, control-file reading, the shared grid table, grid files and
// their statistics, output by write code and the error messages with their codes.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/grids/grid_statistic.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "framework/output_calls.h"
#include "framework/statistic_rows.h"
#include "framework/statistics/shared_types.h"
#include "framework/text/text_reader.h"

namespace quellix {

struct EntryOutputs;

struct landuserecord;
struct soilrecord;
struct multilayerrecord;
class OutputWriter;

struct StepDate {
  int hour = 0;
  int day = 0;
  int month = 0;
  int year = 0;
  int key() const { return datekey(year, month, day, hour); }
  friend bool operator==(const StepDate&, const StepDate&) = default;
};

// Hours since 1 January 1970 0:00 on one scale, so that hour 24 of a day is hour 0 of the next.
// Month and day must lie within the calendar; years beyond it only compare the same way.
long long HoursSinceEpoch(const StepDate& date);
// The date lies on the calendar (years 1..9999, hour 0..24).
bool IsCalendarDate(const StepDate& date);
// A date as the console gives it: "01.10.2000 hour 24".
std::string DateText(const StepDate& date);

// Rewinds the file and reads it line by line until a line whose first word is name; the file then
// stands at the start of the next line. False when the file ends first.
bool SeekSectionLine(TextReader& file, std::string_view name);

class modelobject : public memory_handling, public OutputCalls {
 public:
  modelobject(std::ostream& console, std::string controlFileName);

  // Dates
  int SetEndDate(int year, int month, int day, int hour);
  void SetReportInterval(int interval) { reportInterval = interval; }
  int GetReportInterval() const { return reportInterval; }
  float GetMinToIntEnd() const { return minToIntEndHours; }
  void SetReady(int flag) { ready = flag; }
  int IsReady() const { return ready; }
  const StepDate& CurrentDate() const { return currentDate; }
  const StepDate& EndDate() const { return endDate; }

  static double LinearInterpolate(double x1, double y1, double x2, double y2, double x);

  // Errors: the message on the console stream, then the code is thrown.
  [[noreturn]] void ControlFileError(std::string_view first, std::string_view second);
  // A number written with a decimal comma: "error in control file, <first><second>: a decimal
  // comma in the line "<line>"; ...", code 17 as for an unreadable value.
  [[noreturn]] void DecimalCommaError(std::string_view first, std::string_view second,
                                      const std::string& line);
  // A part of a date with a letter in it: "error in control file, <first><second>: a letter in
  // the date value of the line "<line>"; ...", code 17 as for an unreadable value.
  [[noreturn]] void DateLetterError(std::string_view first, std::string_view second,
                                    const std::string& line);
  // After a number read straight from the control file: DecimalCommaError when a comma and a
  // digit follow it.
  void RefuseDecimalComma(TextReader& file, std::string_view first, std::string_view second);
  [[noreturn]] void ReadError(std::string_view name, int code);
  [[noreturn]] void WriteError(std::string_view name, int code);

  // Control-file reading. The rest of the line after a value goes to lineBuffer. A number that
  // goes on with a comma and a digit ("0,5") ends the reading like an unreadable value.
  bool SeekSection(std::string_view name, bool required);
  int ReadValue(TextReader& file, std::string_view format, ScanTarget destination,
                std::string_view what);
  // ReadValue of a year, month, day or hour ("%ld"): a number that goes on with a letter ("20O1",
  // a year that would be read as 20, 1920) ends the reading like an unreadable value too.
  int ReadDateValue(TextReader& file, long* destination, std::string_view what);
  int ReadValuePair(TextReader& file, std::string_view format, ScanTarget first, ScanTarget second,
                    std::string_view what);
  bool OpenControlFile();
  void CloseControlFile() { controlFile.reset(); }
  TextReader* ControlFile() { return controlFile.get(); }
  const std::string& ControlFileName() const { return controlFileName; }
  const std::string& LineBuffer() const { return lineBuffer; }

  // Grid table
  void RegisterGrid(int index, const std::string& fileName, float** grid, float*** stack,
                    int topLayer, const std::string& name, int writeCode);
  int FindGrid(std::string_view name) const;
  int RequireGrid(std::string_view name);
  int RequireOneOf3Grids(std::string_view name1, std::string_view name2, std::string_view name3);
  int RequireOneOf4Grids(std::string_view name1, std::string_view name2, std::string_view name3,
                         std::string_view name4);
  void ReleaseGrid(int index);

  // Grid files and their weighted statistics
  void LogMessage(int, const std::string& message);
  void ResetGridStatistics(double nodataValue);
  void AddGridStatistic(double value, float weight);
  void GridStatistics(float& count, float& minimum, float& maximum, float& sum, float& mean,
                      float& standardDeviation) const;
  int ReadStackGrid(const std::string& path, LayerStack& stack);
  // With allocate the grid is allocated at the model size; otherwise it must hold such a matrix.
  void ReadGridFile(const std::string& path, Matrix<float>& grid, int fillHoles, bool allocate,
                    bool verbose);
  // Into a matrix of the model size that exists already (periodic and coupling grids).
  void ReadGridFile(const std::string& path, float** grid, int fillHoles, bool verbose);
  // A state grid read at start holds what the state can be: every domain cell that is not
  // nodata lies within low..high (a bound of +-infinity leaves that side open); otherwise
  // "error reading grid <path>: value <v> in row <row>, col <col> is below <low>" (or "above
  // <high>") and 22.
  void CheckGridRange(const std::string& path, float** grid, float low, float high);
  void WriteStackGrid(const std::string& path, float*** stack, int topLayer) override;
  void WriteGrid(const std::string& path, float** grid);
  void WriteDoubleGrid(const std::string& path, double** grid);
  // A grid that a later run reads as its state (written at the end of the run): written under a
  // staged name and put into place with the rest of the state at the end of the tear-down.
  void WriteStateGrid(const std::string& path, float** grid);
  // The pause between two open retries of ReadGridFile (200 ms unless set otherwise).
  void SetRetryPause(std::function<void()> pause) { retryPause = std::move(pause); }

  // Output by write code
  void WriteTableGrid(int index);
  // everyStepGridWritten: a grid written every step (units digit 1 or 2) went out already
  // after each part of the step, by WriteSubIntervalGrid; the rest runs as usual.
  void WriteStatisticGrids(int index, bool everyStepGridWritten = false) override;
  // Only the grid of a code that writes every step, stamped with stampHour in place of the hour
  // (a step split into parts); no statistics, no moments.
  void WriteSubIntervalGrid(int index, int stampHour) override;
  // A step on which the grid took no value (a module that computes it every few steps only):
  // the periods that end with this step are closed, their sums and means of the steps that gave
  // values written and reset, and the run's minimum and maximum written at its end. The grid
  // itself is not written, and a period without any value writes nothing.
  void EndPeriodsWithoutValue(int index) override;
  // Marks every entry of the table (from 1 up to the first without a name).
  void MarkVegetationPeriod(bool reset) override;

  // Releases what the object allocated; derived classes call it at the end of their own.
  virtual void FreeMemory();

  void SetGridTable(GridTable* table) { gridTable = table; }
  GridTable* Grids() const { return gridTable; }
  void SetGeometry(int columns, int rows, float xLowerLeft, float yLowerLeft, float cellSize,
                   float nodataValue);

 protected:
  int ready = 0;
  std::vector<int>* outputListCodes = nullptr;  // element 0 holds the count
  int outputListCount = 0;
  float minToIntEnd = 0;       // minutes
  float minToIntEndHours = 0;  // hours
  int daysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string controlFileName;
  std::unique_ptr<TextReader> controlFile;
  std::string lineBuffer;

  GridStatistic gridStatistic;
  float gridHeader[12] = {};

  int ncols = 0;
  int nrows = 0;
  float xll = 0;
  float yll = 0;
  float cellsize = 0;
  float nodata = 0;
  float** weightGrid = nullptr;  // RelCellArea when the object has bound it

  std::vector<zonerecord>* zoneRecords = nullptr;
  zoneindex* zoneIndex = nullptr;
  std::vector<rowextent>* rowExtents = nullptr;  // indexed by row 1..nrows, element 0 unused
  int zoneCount = 0;
  int largestZoneCode = 0;

  StepDate currentDate;
  StepDate startDate;
  StepDate endDate;
  int endKey = 0;

  std::vector<multilayerrecord>* multilayerTable = nullptr;
  std::vector<landuserecord>* landuseTable = nullptr;
  std::vector<soilrecord>* soilTable = nullptr;
  GridTable* gridTable = nullptr;
  int reportInterval = 0;

  // First and last column of a row, within 1..ncols; every column without a row-extent table.
  rowextent RowExtent(int row) const;
  // Entry 1's grid, whose valid cells form the model domain; null before it is read.
  float** ReferenceGrid() const;

 private:
  // The minimum and maximum and the period's sum or mean that are due (the sum then reset).
  void WritePeriodEnds(memorygrid& entry, const EntryOutputs& due);
  // The cells of the statistics, laid out anew when what they come from changed.
  const StatisticCells& StatisticCellsOfStep();
  // The vegetation grids of an entry's vegetation-period statistic, looked up once (33 without).
  void FindVegetationGrids(memorygrid& entry);
  // rowWork(row) for the rows 1..nrows, in parallel.
  template <class RowWork>
  void ForEachStatisticRow(RowWork&& rowWork);
  // ReadValue, and for a date value also a letter after the number refused.
  int ReadValueOrDump(TextReader& file, std::string_view format, ScanTarget destination,
                      std::string_view what, bool dateValue);
  void ReadGrid(const std::string& path, Matrix<float>* target, bool allocate, float** grid,
                int fillHoles, bool verbose);
  // The measures of the file beside the model's, each named, and those that refuse it.
  void RefuseGridMeasures(const std::string& path, const float* fileHeader, bool roundedDown);
  void FillNodataHoles(const std::string& path, float** grid, float fileNodata, bool verbose);
  template <typename T>
  void WriteTwoDimensionalGrid(const std::string& path, T** grid, bool endLines,
                               const std::string& openPath);
  // The grid copied for the run's output writer, which writes it while the model goes on.
  template <typename T>
  void HandGridToWriter(OutputWriter& writer, const std::string& path, T** grid, bool endLines,
                        const std::string& openPath);

  std::function<void()> retryPause;
  StatisticCells statisticCells;
};

}  // namespace quellix

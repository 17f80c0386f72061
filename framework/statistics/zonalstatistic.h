// Zone-statistics file: one tab-separated line per output interval with the area-weighted mean
// (or the summed means) of a grid per zone and the catchment total, buffered in memory.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/statistics/shared_types.h"
#include "framework/run_files/step_outputs.h"
#include "framework/statistics/zone_sums.h"

namespace quellix {

class zonalstatistic : public StepOutput {
 public:
  // Line data the buffer is sized to: 4 bytes per value and 20 per line.
  static constexpr unsigned kBufferBytes = 262143;
  static constexpr unsigned kTotalOnlyLines = 10922;

  // zones: records 0..zoneCount, borrowed and used as the step accumulators (n, sx, RelCellSum).
  // listedCodes: indices 1..listLength (the [output_list] codes, in zone order), may be null
  // when listLength is 0. weightGrid (RelCellArea, rows 1..rows, columns 1..columns) may be null.
  // Never throws: code is 0, or 1 when the object cannot be built.
  zonalstatistic(int& code, std::ostream& console, float** weightGrid, int rows, int columns,
                 zonerecord* zones, int zoneCount, int statisticsCode, int precision,
                 std::string path, int listLength, const int* listedCodes);
  ~zonalstatistic() override;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Codes 15 (cannot open) and 16 (cannot close) are thrown.
  void Open(const char* mode);
  void Close();
  // Appends the buffered lines to the file.
  void Flush();

  void BeginStep();
  // zone: index 0..zoneCount of the cell's zone record. Main thread only.
  void AddCellValue(int row, int column, int zone, double value) {
    if (!active_) return;
    assert(zone >= 0 && zone <= zoneCount_);
    zonerecord& record = zones_[zone];
    record.n += 1;
    const float weight = CellWeight(row, column);
    record.RelCellSum += weight;
    record.sx += value * weight;
  }
  // A value of the whole zone, entered once per step with weight 1. Main thread only.
  void AddZoneValue(int zone, double value) {
    if (!active_) return;
    assert(zone >= 0 && zone <= zoneCount_);
    zonerecord& record = zones_[zone];
    record.n += 1;
    record.RelCellSum += 1;
    record.sx += value;
  }


  // A row's sums of one zone (RowZoneSums), added in row order on the calling thread.
  void AddSums(int zone, const ZoneSum& sums) {
    if (!active_) return;
    assert(zone >= 0 && zone <= zoneCount_);
    zonerecord& record = zones_[zone];
    record.n += sums.n;
    record.RelCellSum += sums.weights;
    record.sx += sums.sum;
  }
  virtual void EndStep(int year, int month, int day, int hour);
  // Creates the file with its three header lines and registers the object in the first free
  // entry of registry[0..registrySize-1]. Returns that index, 0 when none was free, -1 when off.
  virtual int WriteHeader(const std::string& description, const std::string& module,
                          statisticsentry* registry, int registrySize);
  // Writes what is buffered and releases the buffers; the object does nothing afterwards.
  virtual void Finish();

  bool IsActive() const { return active_; }

  // The lines of a step that failed are taken back, also from the file when a full buffer
  // carried them out; the interval under way is dropped with them, as at the end of any run.
  void MarkStep(int slot) override;
  void RollBackStep(int slot) override;

  // The weight of a cell's value: 1 off the weight grid, without one, or where its value is at
  // or below the threshold. Cell loops that sum by rows (AddSums) weight their cells with it.
  float CellWeight(int row, int column) const {
    if (weightGrid_ == nullptr || row < 1 || column < 1 || row > rows_ || column > columns_) {
      return 1;
    }
    const float weight = weightGrid_[row][column];
    return weight <= kWeightThreshold ? 1 : weight;
  }

 protected:
  static constexpr float kWeightThreshold = -9999;

  struct LineDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
  };

  bool TotalOnly() const { return mode_ == 1 || mode_ == 3 || mode_ >= 7; }
  bool EveryZone() const { return mode_ == 2 || mode_ == 4; }
  bool ListedZones() const { return mode_ == 5 || mode_ == 6; }
  bool Means() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
  // Value i (1..) of buffered line l (1..capacity).
  float& LineValue(unsigned line, unsigned i) { return lineValues_[line * lineStride_ + i]; }
  // Stores value as the next value of the current line when zone i has a column.
  void StoreZoneValue(int zone, double value);
  // Ends the current line: carried sums cleared, steps counted anew, flushed when full.
  void CloseLine();
  // The first entry among 0..registrySize-1 whose values pointer is null, -1 when none.
  static int FirstFreeEntry(statisticsentry* registry, int registrySize);
  // Points a registry entry at one object's current values.
  static void FillEntry(statisticsentry& entry, const LineDate& date, int valueCount,
                        const std::vector<double>& values, const std::vector<double>& spareValues,
                        const std::vector<double>& fractions, const std::string& description,
                        const std::vector<int>& codes);
  void WriteText(const std::string& text);
  // Text appended to the file opened for it, which is then closed: on the run's writer when
  // there is one, so that it follows what was handed over before.
  void AppendText(std::string text);
  // The header lines into the file opened for them, which is then closed.
  void WriteHeaderText(const std::string& text);
  // "\t%.*f" of value at the statistic's precision ("\t%.6g" from 99 on), appended to text.
  void AppendValue(std::string& text, double value) const;
  void ReleaseBuffers();

  int ready_ = 0;
  bool active_ = false;
  std::ostream* console_;
  zonerecord* zones_ = nullptr;
  std::vector<LineDate> lines_;      // 1..capacity
  std::vector<float> lineValues_;    // lineStride_ floats per line, values from index 1
  unsigned lineStride_ = 0;
  LineDate lastDate_;
  int valueCount_ = 0;
  std::vector<double> currentValues_;
  std::vector<double> spareValues_;
  std::vector<double> fractions_;
  std::string description_;
  std::vector<int> codes_;
  unsigned capacity_ = 0;
  unsigned linesUsed_ = 0;
  unsigned valuesInLine_ = 0;
  float** weightGrid_ = nullptr;
  int rows_ = 0;
  int columns_ = 0;
  int zoneCount_ = 0;
  int precision_ = 0;
  int mode_ = -1;
  int interval_ = 0;
  int listedCount_ = 0;
  const int* listedCodes_ = nullptr;  // 1..listedCount_
  std::string path_;
  std::FILE* file_ = nullptr;
  int writeError_ = 0;  // the reason of a failed write to file_, for the close's message
  WrittenLines written_;
  int stepsInInterval_ = 0;
  std::vector<double> carriedCounts_;   // 0..zoneCount, interval >= 2 only
  std::vector<double> carriedSums_;
  std::vector<double> carriedWeights_;
  std::vector<int> listedMap_;  // 1..listedCount_: zone index of each listed code
};


}  // namespace quellix

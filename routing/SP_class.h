// One reservoir or lake (SP element) of a routing description.
//
// A reservoir stores water (m3) and releases it by a seasonal rule table of outflow (m3/s) over
// stored volume, never more than it holds. With the lake model on, every reservoir is a lake: its
// volume is the ponding water of the cells whose lake code is its number, levelled to one water
// level through a level/volume table. Each step's balance is buffered and appended to the
// reservoir's output table.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/grids/grid_table.h"
#include "framework/statistics/shared_types.h"
#include "framework/run_files/step_outputs.h"
#include "routing/rule_table.h"

namespace quellix {

struct tracerrecord;
class TextReader;

// The grids a lake works on, looked up by the description.
struct LakeGrids {
  float** lakeCodes = nullptr;       // lake code of every cell
  float** maxPonding = nullptr;      // mm
  float** ponding = nullptr;         // mm, read and written
  float** zoneGrid = nullptr;        // subbasin code of every cell
  float** elevation = nullptr;       // m a.s.l.
  float** evaporation = nullptr;     // real evapotranspiration of layer 1, mm per step
  float*** downwardFlux = nullptr;   // optional, layer 1 used
  float** baseflow = nullptr;        // optional
  float** waterInput = nullptr;      // mm per step
  std::vector<float***> tracers;     // 1..tracer count, layer 1 used
};

// The terms of one balance, each in m3, in mm over the lake area and in m3/s.
enum BalanceTerm { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kBalanceTerms };
struct BalanceValue {
  double m3 = 0;
  double mm = 0;
  double m3s = 0;
};

class SP_class {
 public:
  static constexpr int kValuesPerRow = 30;  // without tracers

  // Keeps what the description hands every reservoir before its element is parsed; cell size
  // and nodata are kept as whole numbers.
  void Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable, int tracerCount,
                  int subbasinCode, GridTable* gridTable, zoneindex* zoneIndex,
                  std::vector<zonerecord>* zoneRecords, std::vector<rowextent>* rowExtents,
                  int subbasinCount, int largestCode, int ncols, int nrows, float xll, float yll,
                  float cellsize, float nodata, int lakeFlag);
  void SetLakeGrids(const LakeGrids& grids) { lake_ = grids; }

  // Reads the text behind "SP n" (the text ends at the next element); code 35.
  void ParseElement(int number, const std::string& text);
  // "[abstraction_rule_reservoir_n]"; code 34.
  void ReadRuleTable(TextReader& file);
  // The outflow (m3/s) by the rule table for the current content and an inflow Q (m3/s);
  // inflowHeld: the content already holds the step's inflow.
  double RuleOutflow(double Q, double dt, int year, int month, int day, int hour,
                     bool inflowHeld);
  // The initial outflow: by rule with no inflow, never more than the content.
  void SetInitialOutflow(double dt);
  // The balance of one step: transfer[0] is the inflow (m3/s); volumes in m3, dt in minutes.
  void ComputeBalance(double dt, double irrigation, double abstractionVolume, float** routedflow,
                      const float* transfer, int year, int month, int day, int hour);
  static double MixConcentration(double a, double b, double c, double d);

  void CreateOutputFile();                              // 37
  void AppendOutputRow(int year, int month, int day, int hour);
  void FlushOutput(int force);                          // 61
  // The rows of a step that failed are taken back (step_outputs.h).
  void MarkStep(int slot) { written_.Mark(slot, rowsFilled_); }
  void RollBackStep(int slot) { rowsFilled_ = written_.RollBack(slot, outputFile_, rowsFilled_); }

  // Lakes; nothing (and 0) for a reservoir.
  void InitLake();                                      // 213, 224, 225
  double VolumeToLevel(double volume) const;
  double LevelToVolume(double level) const;
  double VolumeFromPonding(std::vector<double>& into) const;
  void SetPondingFromLevel(double volume);
  void UpdateLakeVolume();

  int reservoirnumber = 0;  // n of "SP n"
  std::vector<double> content;  // [0] m3, [k] concentration of tracer k
  double outflow = 0;           // m3/s

  const BalanceValue& term(BalanceTerm t) const { return terms_[t]; }
  double lakeArea() const { return lakeArea_; }
  const std::string& outputFileName() const { return outputFile_; }
  unsigned int capacity() const { return capacity_; }
  unsigned int rowsFilled() const { return rowsFilled_; }
  const RuleTable& rules() const { return rules_; }
  bool isLake() const { return lakeFlag_ != 0; }
  const std::vector<double>& levels() const { return levels_; }
  const std::vector<double>& volumes() const { return volumes_; }
  // First column, first row, last column, last row of the lake cells.
  const int* rectangle() const { return rectangle_; }

 private:
  bool IsLakeCell(int row, int column) const;
  // Lake cells of the rectangle, rows first.
  template <typename F>
  void ForLakeCells(F&& f) const;
  double CellArea() const { return static_cast<double>(cellsize_) * cellsize_; }
  // ETR, QGW and PREC of the ponded lake cells, m3.
  void ComputeLakeTerms(double dt);
  // Area of the lake cells that hold water, m2.
  double PondedArea() const;
  [[noreturn]] void LakeSetupFault(const std::string& reason) const;

  std::ostream* console_ = nullptr;
  std::vector<tracerrecord>* tracerTable_ = nullptr;
  int tracerCount_ = 0;
  int subbasinCode_ = 0;
  zoneindex* zoneIndex_ = nullptr;
  std::vector<rowextent>* rowExtents_ = nullptr;
  int ncols_ = 0;
  int nrows_ = 0;
  int cellsize_ = 0;  // m
  int nodata_ = 0;
  int lakeFlag_ = 0;
  int date_[4] = {};
  std::vector<double> previousContent_;
  std::vector<double> pondingContent_;

  RuleTable rules_;
  BalanceValue terms_[kBalanceTerms];
  double lakeArea_ = 0;  // m2

  std::string outputFile_;
  std::vector<double> rows_;
  unsigned int capacity_ = 0;
  unsigned int rowsFilled_ = 0;
  unsigned int valuesPerRow_ = 0;
  WrittenLines written_;

  LakeGrids lake_;
  std::vector<double> levels_;   // m, descending
  std::vector<double> volumes_;  // m3, descending
  int rectangle_[4] = {0, 0, 0, 0};
};

}  // namespace quellix

// One abstraction (AL element) of a routing description: water taken from the description's
// outlet, or handed as a transfer to the inflow of the same number.
//
// Modes: 3 "intern" and 4 "extern" take a fraction of the water above a threshold up to a cap;
// 5 "from_file" takes a discharge read from a time-series table; 6 "intern_with_rule" and
// 7 "extern_with_rule" take the discharge of a seasonal rule table. Modes 4, 5 and 7 write the
// abstracted discharge (m3/s) to an output table; 3 and 6 feed the inflow ZL of the same number.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/run_files/step_outputs.h"
#include "routing/rule_table.h"
#include "routing/tablefileclass.h"

namespace quellix {

struct tracerrecord;
class TextReader;

enum AbstractionMode {
  kAbstractIntern = 3,
  kAbstractExtern = 4,
  kAbstractFromFile = 5,
  kAbstractInternRule = 6,
  kAbstractExternRule = 7,
};

class AL_class {
 public:
  static constexpr unsigned int kInputBufferBytes = 1000000;
  static constexpr unsigned int kOutputBufferBytes = 262143;

  // Keeps what the description hands every abstraction before its element is parsed; the
  // subbasin code is not kept.
  void Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable, int tracerCount,
                  int subbasinCode, float area, float factor, float timeStep);
  // The description's area (km2) and factor once its areas are settled; thresholds and caps
  // given in m3/s are converted to mm per step with it.
  void SetArea(float area, float factor);

  // Reads the text behind "AL m" (the text ends at the next element); codes 44, 35, 37, 38.
  void ParseElement(int number, const std::string& text, int startYear, int startMonth,
                    int startDay, int startHour);
  // Modes 6 and 7: the rule table "[abstraction_rule_abstraction_m]"; code 34.
  void ReadRuleTable(TextReader& file);

  // The abstraction of the step in mm per step, added to stepAbstraction (mm). available: the
  // water of the step at the description's outlet, mm per step; routedflow: the module's flows.
  // A from_file table without the row of the step's date ends the run: 35 at its end, else 36.
  float ComputeAbstraction(float** routedflow, double& stepAbstraction, float available, int year,
                           int month, int day, int hour);
  // The rule abstraction for a discharge q (m3/s), in mm per step.
  float RuleAbstraction(float** routedflow, double q, int year, int month, int day, int hour);
  // Binds an intern abstraction to the flow index, area (km2) and factor of its receiver.
  void SetTransferTarget(int index, float area, float factor);

  // Buffers one output row (values: the abstraction in m3/s, then the tracer concentrations).
  void AppendOutputRow(int year, int month, int day, int hour, const float* values);
  // Writes the buffered output rows (force: also when the buffer is not full); 61.
  void FlushOutput(int force);
  // The rows of a step that failed are taken back (step_outputs.h).
  void MarkStep(int slot) { written_.Mark(slot, rowsFilled_); }
  void RollBackStep(int slot) { rowsFilled_ = written_.RollBack(slot, outputFile_, rowsFilled_); }

  bool WritesOutput() const {
    return mode == kAbstractExtern || mode == kAbstractFromFile || mode == kAbstractExternRule;
  }
  float threshold() const { return threshold_; }
  float fraction() const { return fraction_; }
  float cap() const { return cap_; }
  const std::string& outputFileName() const { return outputFile_; }
  const std::string& inputFileName() const { return inputFile_; }
  unsigned int capacity() const { return capacity_; }
  unsigned int rowsFilled() const { return rowsFilled_; }
  int targetIndex() const { return targetIndex_; }

  int mode = 0;               // 3..7; 0 before the element is parsed
  int abstractionnumber = 0;  // m of "AL m"

 private:
  void ConvertUnits();
  void OpenInputTable(int startYear, int startMonth, int startDay, int startHour);
  void CreateOutputFile();
  double Area() const { return static_cast<double>(area_) / factor_; }

  std::ostream* console_ = nullptr;
  std::vector<tracerrecord>* tracerTable_ = nullptr;
  int tracerCount_ = 0;
  float area_ = 0;      // km2, the description's tgarea
  float factor_ = 1;    // the description's tgfactor
  float timeStep_ = 0;  // minutes
  int date_[4] = {};

  // Modes 3 and 4: as given, and in mm per step.
  float givenThreshold_ = 0;
  float givenCap_ = 0;
  bool inM3s_ = false;
  float threshold_ = 0;
  float fraction_ = 0;
  float cap_ = 0;

  // Mode 5.
  std::string inputFile_;
  int column_ = 0;
  std::unique_ptr<tablefileclass> input_;

  // Modes 6 and 7.
  RuleTable rules_;
  std::vector<float> targetCap_;  // 1..c, m3/s; -1 without a TargetCap line
  int targetIndex_ = -1;
  float targetArea_ = -1.0f;
  float targetFactor_ = 1.0f;

  // Output rows: year, month, day, hour, then the values.
  std::string outputFile_;
  std::vector<float> rows_;
  unsigned int capacity_ = 0;
  unsigned int rowsFilled_ = 0;
  unsigned int valuesPerRow_ = 0;
  WrittenLines written_;
};

}  // namespace quellix

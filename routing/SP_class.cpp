// Reservoirs: the element, the rule table and the output table.
#include "routing/SP_class.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <ostream>

#include "framework/physical_bounds.h"
#include "framework/run_files/interrupt.h"
#include "framework/text/text_reader.h"
#include "framework/tracer_record.h"
#include "routing/element_output.h"
#include "routing/element_text.h"

namespace quellix {

namespace {

// Truncated to a whole number, held to the int range.
int WholeNumber(float value) {
  // Truncation goes towards 0: 24.9 becomes 24 and -9999.7 becomes -9999.
  const double whole = std::trunc(static_cast<double>(value));
  // Written as a negated comparison so that NaN ends here too. Casting NaN or a value outside the
  // int range would be undefined.
  if (!(whole > INT_MIN)) return INT_MIN;
  return whole < INT_MAX ? static_cast<int>(whole) : INT_MAX;
}

// Four date columns, then level, area and volume, then nine balance terms in three units: 3 + 9 x
// 3 = 30, which is kValuesPerRow. The terms stand in the order of BalanceTerm, because
// AppendOutputRow writes terms_ from front to back.
constexpr const char* kColumnHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\t"
    "Qout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\t"
    "ETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\t"
    "Abstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

// Has to run before ParseElement, which writes into content. The tables are kept as pointers and
// must outlive the reservoir.
void SP_class::Initialize(std::ostream& console, std::vector<tracerrecord>* tracerTable,
                          int tracerCount, int subbasinCode, GridTable* /*gridTable*/,
                          zoneindex* zoneIndex, std::vector<zonerecord>* /*zoneRecords*/,
                          std::vector<rowextent>* rowExtents, int /*subbasinCount*/,
                          int /*largestCode*/, int ncols, int nrows, float /*xll*/,
                          float /*yll*/, float cellsize, float nodata, int lakeFlag) {
  console_ = &console;
  tracerTable_ = tracerTable;
  tracerCount_ = tracerCount;
  subbasinCode_ = subbasinCode;
  zoneIndex_ = zoneIndex;
  rowExtents_ = rowExtents;
  ncols_ = ncols;
  nrows_ = nrows;
  cellsize_ = WholeNumber(cellsize);
  nodata_ = WholeNumber(nodata);
  lakeFlag_ = lakeFlag;
  // Entry 0 is the volume and entries 1 to tracerCount the concentrations, so each vector has one
  // entry more than there are tracers.
  content.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  previousContent_.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  pondingContent_.assign(static_cast<std::size_t>(tracerCount) + 1, 0.0);
  lake_.tracers.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
}

void SP_class::ParseElement(int number, const std::string& elementText) {
  std::ostream& console = *console_;
  reservoirnumber = number;
  const std::string_view all = elementText;

  std::string_view text = all;
  if (!BehindKey(text, "file")) {
    console << "for reservoir " << number << ": no \"file =\" found!\n";
    throw 35;
  }
  outputFile_ = ReadWordOf(text, 1200);
  // Each key is sought from the start of the element again, so "file", "V0" and "C0" may stand in
  // any order.
  text = all;
  double v0 = 0;
  if (!BehindKey(text, "V0") || !ReadDoubleOf(text, v0)) {
    console << "for reservoir " << number << ": no \"V0 =\" found!\n";
    throw 35;
  }
  // A volume below 0 would give a lake a water level below its ground.
  RequirePhysical(console, v0, kReservoirVolume, "reservoir " + std::to_string(number), "V0", 35);
  // This key is matched literally, with exactly one blank before the "="; the 4 below is its
  // length.
  const std::size_t c0 = all.find("C0 =");
  if (c0 == std::string_view::npos) {
    console << "for reservoir " << number << ": no \"C0 =\" found!\n";
    throw 35;
  }
  text = all.substr(c0 + 4);
  double concentration[10] = {};
  // Reads up to nine concentrations and stops at the first text that is not a number. "C0 = 1.5 2"
  // with 3 tracers gives 1.5, 2 and 0; tracers above the ninth keep the 0 from Initialize.
  for (int k = 1; k <= 9 && ReadDoubleOf(text, concentration[k]); ++k) {
  }
  content[0] = v0;
  for (int k = 1; k <= tracerCount_ && k <= 9; ++k) content[k] = concentration[k];

  const unsigned int rowBytes = 8u * static_cast<unsigned int>(tracerCount_) + 280u;
  capacity_ = kElementBufferBytes / rowBytes;
  // At least one row, since AppendOutputRow writes a row right after flushing, and since it takes
  // a capacity of 0 as a reservoir not yet parsed.
  if (capacity_ == 0) capacity_ = 1;
  rows_.assign(static_cast<std::size_t>(capacity_) * (4 + kValuesPerRow + tracerCount_), 0.0);
  rowsFilled_ = 0;
  valuesPerRow_ = 0;
}

void SP_class::ReadRuleTable(TextReader& file) {
  const std::string section =
      "[abstraction_rule_reservoir_" + std::to_string(reservoirnumber) + "]";
  SeekRuleSection(*console_, file, section);
  rules_ = ReadRuleTableRows(*console_, file, section);
}

// Looks up the outflow without changing content; the callers limit it to what the reservoir holds.
// Q is in m3/s and dt in minutes, hence the factor 60.
double SP_class::RuleOutflow(double Q, double dt, int year, int month, int day, int hour,
                             bool inflowHeld) {
  date_[0] = year;
  date_[1] = month;
  date_[2] = day;
  date_[3] = hour;
  const int column = rules_.ColumnFor(DayOfYear(month, day));
  const double V = content[0];
  // Above the last row the reservoir passes its inflow on: the content plus one step of inflow,
  // which a balance step has already added (V + Q x dt would count it twice there).
  const double filled = inflowHeld ? V : V + Q * 60 * dt;
  // With a last row at 1000 m3, V = 900, Q = 1 and dt = 60 the filled volume is 900 + 3600 = 4500
  // m3, so the outflow equals the inflow of 1 m3/s.
  if (filled > rules_.argument[rules_.rows]) return Q;
  return rules_.Interpolate(column, V);
}

void SP_class::SetInitialOutflow(double dt) {
  outflow = RuleOutflow(0, dt, 0, 0, 0, 0, false);
  // Limits the outflow to emptying the reservoir within one step: 1800 m3 and dt = 60 allow at
  // most 1800 / 60 / 60 = 0.5 m3/s.
  if (outflow * dt * 60 > content[0]) outflow = content[0] / 60 / dt;
}

// Mean of the concentrations a and b weighted by the sizes of the volumes c and d. For a = 2, b =
// 8, c = 300 and d = 100 it is (600 + 800) / 400 = 3.5. ComputeBalance mixes the content with the
// inflow this way, and two empty volumes give 0 instead of a division by 0.
double SP_class::MixConcentration(double a, double b, double c, double d) {
  const double weight = std::fabs(c) + std::fabs(d);
  return weight == 0 ? 0.0 : (a * std::fabs(c) + b * std::fabs(d)) / weight;
}

void SP_class::CreateOutputFile() {
  std::string names;
  for (int k = 1; k <= tracerCount_; ++k) {
    names += "\t";
    if (tracerTable_ != nullptr && k < static_cast<int>(tracerTable_->size())) {
      names += (*tracerTable_)[static_cast<std::size_t>(k)].name;
    }
  }
  const std::string header = std::string(kColumnHeader) + names;
  // The column header stands above and below the line with the reservoir's name, so the first data
  // row follows three lines.
  const std::string text =
      header + "\nreservoir_" + std::to_string(reservoirnumber) + "\n" + header + "\n";
  if (!WriteNewFile(*console_, outputFile_, text)) {
    *console_ << "error opening " << outputFile_ << " for reservoir " << reservoirnumber << "\n"
               << SystemReason(errno) << "\n";
    throw 37;
  }
  written_.Start(text.size());
}

void SP_class::AppendOutputRow(int year, int month, int day, int hour) {
  // Before ParseElement the capacity is 0 and rows_ is empty, so there is no place for a row.
  if (capacity_ == 0) return;
  if (rowsFilled_ >= capacity_) FlushOutput(1);
  const std::size_t stride = 4 + kValuesPerRow + static_cast<std::size_t>(tracerCount_);
  double* row = rows_.data() + rowsFilled_ * stride;
  std::size_t v = 0;
  row[v++] = year;
  row[v++] = month;
  row[v++] = day;
  row[v++] = hour;
  // For a reservoir without the lake model the level is 0, as VolumeToLevel has no table to read.
  row[v++] = VolumeToLevel(content[0]);
  row[v++] = lakeArea_;
  row[v++] = content[0];
  // The loop follows the enum BalanceTerm. A new term needs its three columns in kColumnHeader and
  // a larger kValuesPerRow, otherwise the row outgrows its stride.
  for (const BalanceValue& t : terms_) {
    row[v++] = t.m3;
    row[v++] = t.mm;
    row[v++] = t.m3s;
  }
  for (int k = 1; k <= tracerCount_; ++k) row[v++] = content[k];
  ++rowsFilled_;
  valuesPerRow_ = kValuesPerRow + static_cast<unsigned int>(tracerCount_);
}

void SP_class::FlushOutput(int force) {
  if (force <= 0 || rowsFilled_ == 0) return;
  // The same stride as in AppendOutputRow and ParseElement; the three must change together.
  const unsigned int stride = 4 + kValuesPerRow + static_cast<unsigned int>(tracerCount_);
  AppendRowsToFile(*console_, outputFile_, rows_.data(), rowsFilled_, stride, valuesPerRow_,
                   written_);
  rowsFilled_ = 0;
  valuesPerRow_ = 0;
}

}  // namespace quellix

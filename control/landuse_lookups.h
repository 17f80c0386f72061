// Land-use parameters for a day, an altitude and a cell: the fix-point days are shifted with the
// altitude, the two fix points around the day found and their values interpolated linearly,
// across the turn of the year where needed. Dynamic-phenology records take their start day,
// sample days and forcing sum per cell and layer. The lookups only read the record and its cell
// grids and keep their work lists per call, so parallel row loops may call them at once.
// Failures: the message (if any) to the console given, then the int code is thrown.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "control/landuse_table.h"

namespace quellix {

// Day of the year by the Gregorian calendar (February of leap years 29 days); a month below 1
// counts as January, above 12 as December. A result above 366 or below 0: code 150.
int JulianDay(const landuserecord& record, int day, int month, int year);

// The fix-point days at the altitude (m) into shiftedDays[0..n]: days shift by AltDep per metre
// above 400 m (truncated toward zero); the start fix point of DynamicPhenology_1/_2 takes the
// start day and the one after it counts from it. shiftedDays needs n+1 elements. A shifted day
// outside -1..366 (-1: start not yet known): code 152.
void FixPointDays(const landuserecord& record, std::ostream& console, float altitude, int startDay,
                  std::span<int> shiftedDays);

// k in 1..n+1: the fix point that ends the interval holding the day (n+1: after the last one).
// A negative shifted day ends the search: the fix points from there on are not yet reached.
int FindFixPoint(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
                 int startDay, std::span<int> shiftedDays);
// The same search among shifted days already made (shiftedDays[0..n]).
int SearchFixPoint(const landuserecord& record, std::ostream& console, int julianDay,
                   std::span<const int> shiftedDays);

float LinearInterpolateValue(double x0, double y0, double x1, double y1, double x);

// Lookups by Julian day. Records without fix points (the header) give 0, and so does a list the
// record does not have (the residue lists of the line form).
float GetAlbedo(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
                int layer, int row, int column);
float GetRootDepth(const landuserecord& record, std::ostream& console, int julianDay,
                   float altitude, int layer, int row, int column);
float GetVCF(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column);
float GetLAI(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column);
float GetZ0(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
            int layer, int row, int column);
float GetSRValue1(const landuserecord& record, std::ostream& console, int julianDay,
                  float altitude, int layer, int row, int column);
float GetSRValue2(const landuserecord& record, std::ostream& console, int julianDay,
                  float altitude, int layer, int row, int column);
// The resistances of a line-form record are monthly values (mid-month rule, see the date
// variants); the Julian day is turned back into day and month (153 when it fits no month).
float GetRsEvaporation(const landuserecord& record, std::ostream& console, int julianDay,
                       float altitude, int layer, int row, int column);
float GetRsInterception(const landuserecord& record, std::ostream& console, int julianDay,
                        float altitude, int layer, int row, int column);
float GetRsc(const landuserecord& record, std::ostream& console, int julianDay, float altitude,
             int layer, int row, int column);

// Vegetation period of the balance: the day on the days that belong to the period
// (StartVegetationPeriodForBalance up to before StopVegetationPeriodForBalance), or on the stop
// fix point's own day for VegetationStopDay; -1 on other days; 0 when the index is 0.
float VegetationStartDay(const landuserecord& record, std::ostream& console, int julianDay,
                         float altitude, int layer, int row, int column);
float VegetationStopDay(const landuserecord& record, std::ostream& console, int julianDay,
                        float altitude, int layer, int row, int column);

// Date variants: JulianDay (150), then the lookup by Julian day. The resistances of a line-form
// record belong to the 15th of each month and are interpolated between the middles of the
// months (a month outside 1..12: code 154).
float GetAlbedoByDate(const landuserecord& record, std::ostream& console, int day, int month,
                      int year, float altitude, int layer, int row, int column);
float GetRootDepthByDate(const landuserecord& record, std::ostream& console, int day, int month,
                         int year, float altitude, int layer, int row, int column);
float GetVCFByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column);
float GetLAIByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column);
float GetZ0ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                  int year, float altitude, int layer, int row, int column);
float GetSRValue1ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                        int year, float altitude, int layer, int row, int column);
float GetSRValue2ByDate(const landuserecord& record, std::ostream& console, int day, int month,
                        int year, float altitude, int layer, int row, int column);
float VegetationStartDayByDate(const landuserecord& record, std::ostream& console, int day,
                               int month, int year, float altitude, int layer, int row,
                               int column);
float VegetationStopDayByDate(const landuserecord& record, std::ostream& console, int day,
                              int month, int year, float altitude, int layer, int row,
                              int column);
float GetRsEvaporationByDate(const landuserecord& record, std::ostream& console, int day,
                             int month, int year, float altitude, int layer, int row, int column);
float GetRsInterceptionByDate(const landuserecord& record, std::ostream& console, int day,
                              int month, int year, float altitude, int layer, int row,
                              int column);
float GetRscByDate(const landuserecord& record, std::ostream& console, int day, int month,
                   int year, float altitude, int layer, int row, int column);

// The fix-point interval of a day at an altitude: k in 1..n, the day (a year earlier before the
// first fix point) and the shifted days of fix points k - 1 and k.
struct FixPointSpan {
  int k = 0;
  int day = 0;
  int fromDay = 0;
  int toDay = 0;
};

// The daily lookups of one cell and layer of a record: the fix-point interval is found once, by
// the first lookup that needs it (with its own failure message), and serves the others; every
// value is the one its single lookup above gives. julianDay must be JulianDay of the date the
// resistances are asked for.
class CellDayLookups {
 public:
  CellDayLookups(const landuserecord& record, std::ostream& console, int julianDay,
                 float altitude, int layer, int row, int column);
  float RootDepth();
  float LAI();
  float VCF();
  float Z0();
  float Rsc(int day, int month, int year);
  float RsInterception(int day, int month, int year);

 private:
  float Value(const std::vector<float>& v, bool reportCell);
  float Resistance(const std::vector<float>& v, int day, int month, int year);

  const landuserecord& record_;
  std::ostream& console_;
  int julianDay_;
  float altitude_;
  int layer_;
  int row_;
  int column_;
  bool located_ = false;
  FixPointSpan span_;
};

// The land-use values of one day for one altitude shift of a record, as the lookups above give
// them for a layer-1 cell (the resistances by date).
struct LanduseDayValues {
  float albedo = 0;
  float rsEvaporation = 0;
  float rootDepth = 0;
  float lai = 0;
  float vcf = 0;
  float z0 = 0;
  float rsc = 0;
  float rsInterception = 0;
  float vegetationStart = 0;
  float vegetationStop = 0;
};

// The altitude shifts first..last of a record's fix points that a day table holds, from offset
// on in its values; none when last < first.
struct LanduseShiftRange {
  double altDep = 0;  // |AltDep| of the record's fix points
  int first = 0;
  int last = -1;
  std::size_t offset = 0;
  friend bool operator==(const LanduseShiftRange&, const LanduseShiftRange&) = default;
};

// The element of the altitude (m) in a table of shifts into index; false when the shift is not
// tabled.
inline bool ShiftElement(const LanduseShiftRange& s, float altitude, std::size_t& index) {
  const double shift = std::trunc((static_cast<double>(altitude) - 400.0) * s.altDep);
  if (!(shift >= s.first && shift <= s.last)) return false;
  index = s.offset + static_cast<std::size_t>(static_cast<int>(shift) - s.first);
  return true;
}

// The lookups of one day for every record whose fix points all shift by one integer with the
// altitude: every AltDep of 1..n of one size, of either sign, or 0. A fix point then moves by
// +-trunc((altitude - 400) |AltDep|) days (the product of a negated factor is the negated
// product), so the day's values depend on the record and that integer only, and the shifts
// that keep every fix point within -1..366 are few (at most 368). Build looks them all up once;
// a cell then takes its shift's values. Records whose fix points shift by different amounts,
// records with per-cell start or sample days (the dynamic phenology) and shifts outside the
// range are not tabled: Find gives null and the cell looks itself up (with its messages and
// codes). Find is safe in parallel loops; Build allocates only when the table grows.
class LanduseDayTable {
 public:
  enum class Values { kAlbedo, kAll };
  // The altitudes (m) of the cells that take a record; none when lowest > highest.
  struct AltitudeRange {
    float lowest = 0;
    float highest = -1;
  };
  // With altitudes (one range per record), only the shifts of the altitudes in a record's range
  // are tabled, and a record without one is not.
  void Build(const std::vector<landuserecord>& records, int day, int month, int year,
             Values values, std::span<const AltitudeRange> altitudes = {});
  const LanduseDayValues* Find(std::size_t record, float altitude) const {
    if (record >= shifts_.size()) return nullptr;
    std::size_t index = 0;
    return ShiftElement(shifts_[record], altitude, index) ? &values_[index] : nullptr;
  }
  // Where Find takes the values of a record at an altitude (the same search), kNotTabled where
  // it gives null. The position of a record and an altitude stays the same from one Build to the
  // next while the layout does: the same records tabled with the same shifts (a record whose day
  // fails, or fails no more, changes it).
  static constexpr std::size_t kNotTabled = static_cast<std::size_t>(-1);
  std::size_t Position(std::size_t record, float altitude) const {
    std::size_t index = 0;
    if (record >= shifts_.size() || !ShiftElement(shifts_[record], altitude, index)) {
      return kNotTabled;
    }
    return index;
  }
  const LanduseDayValues& At(std::size_t position) const { return values_[position]; }
  // Counts the Builds whose layout differs from the one before.
  std::uint64_t Layout() const { return layout_; }

 private:
  std::vector<LanduseShiftRange> shifts_;
  std::vector<LanduseShiftRange> previousShifts_;
  std::uint64_t layout_ = 0;
  std::vector<LanduseDayValues> values_;
};

// The same lookups (all values) by altitude band: a band is one tabled shift of one record.
// Layout numbers the bands of the records once, so that a cell keeps its band from day to day
// while the records, its land use and its altitude stay; Fill looks the day up for the bands
// marked in use only (all when none are marked). A record whose lookups fail on the day leaves
// its bands unknown for the day (DayValues gives null), and its cells look themselves up.
class LanduseBandTable {
 public:
  static constexpr long kNoBand = -1;
  void Layout(const std::vector<landuserecord>& records);
  std::size_t BandCount() const { return values_.size(); }
  // The band of a record at an altitude (m), kNoBand when it is not tabled.
  long Band(std::size_t record, float altitude) const {
    std::size_t band = 0;
    if (record >= shifts_.size() || !ShiftElement(shifts_[record], altitude, band)) return kNoBand;
    return static_cast<long>(band);
  }
  // The record's bands, from FirstBand(record) on; 0 for a record that is not tabled.
  std::size_t BandsOf(std::size_t record) const {
    if (record >= shifts_.size() || shifts_[record].last < shifts_[record].first) return 0;
    return static_cast<std::size_t>(shifts_[record].last - shifts_[record].first) + 1;
  }
  std::size_t FirstBand(std::size_t record) const { return shifts_[record].offset; }
  // records: those of the layout; used: one mark per band, or empty.
  void Fill(const std::vector<landuserecord>& records, int day, int month, int year,
            std::span<const unsigned char> used);
  const LanduseDayValues* DayValues(std::size_t band) const {
    return known_[band] != 0 ? &values_[band] : nullptr;
  }

 private:
  std::vector<LanduseShiftRange> shifts_;
  std::vector<LanduseDayValues> values_;
  std::vector<unsigned char> known_;
};

// Interception capacity in mm per unit leaf area; -1 when the table gives none.
float GetIntercepCap(const landuserecord& record);
const std::string& GetName(const landuserecord& record);
// On record 0 the number of records n.
int GetCode(const landuserecord& record);

// Elements with their out-of-range answers: -1 outside 0..n or when the record is not
// DynamicPhenology_3; 0 outside 0..n; -1 outside 0..n.
float ForcingThresholdAt(const landuserecord& record, int i);
float AltDepAt(const landuserecord& record, int i);
int JulDaysAt(const landuserecord& record, int i);

// For DynamicPhenology_1, _2 and _4: sets forcingSwitch and, when the date lies after
// maxStartJDforDP1, TStart := maxStartJDforDP1 - JulDays[TStartIndex + 1]. Code 150 from
// JulianDay. Other methods are left alone.
void LimitTStart(landuserecord& record, int day, int month, int year);

}  // namespace quellix

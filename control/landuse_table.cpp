/*
 * Turns the section [landuse_table] into a vector of records, with a header record at index 0.
 * ReadLanduseTable fetches the entries one by one, decides from an entry's first line whether it
 * is a single line of words or a keyed block in braces, and hands the text to ParseLanduseLine or
 * ParseLanduseBlock. The line parser consumes words strictly by position, while the block parser
 * looks keys up by name through BlockValues. In a block the day list must come first, because its
 * length sets the size of the other fix-point lists. Faults are printed where they are found and
 * then thrown as an int, which the reader catches to add the entry's text before throwing again.
 */
#include "control/landuse_table.h"

#include <climits>
#include <optional>
#include <ostream>
#include <string>

#include "control/table_text.h"
#include "framework/modelobject.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

// Thrown as a plain int. The handlers in ReadLanduseTable catch int, so an error of another type
// would pass them and the entry's report would be lost.
constexpr int kTableError = 29;

// Tried in this order; the first name found together with "method" and "{" starts a block.
constexpr std::string_view kBlockMethods[] = {"VariableDayCount", "DynamicPhenology_1",
                                              "DynamicPhenology_2", "DynamicPhenology_3",
                                              "DynamicPhenology_4"};

// Day lists may also be separated by commas.
constexpr std::string_view kDayListDelimiters = " \t\n\r\v\f;,";

// The template argument picks the parser: int goes to ToInteger, anything else to ToFloat. First
// and Scalar thus read a key according to the type named for its field.
template <typename T>
std::optional<T> ToNumber(std::string_view token) {
  if constexpr (std::is_same_v<T, int>) {
    return ToInteger(token);
  } else {
    return ToFloat(token);
  }
}

// Ends the text with a line break unless it already has one; an empty text still gets its line
// end. The flush puts the report out before the throw that follows it.
void EndMessage(std::ostream& console, std::string_view text) {
  console << text;
  if (text.empty() || text.back() != '\n') console << '\n';
  console.flush();
}

// The report that closes every failure of an entry.
void ReportEntry(std::ostream& console, int code, std::string_view entryText) {
  console << "landuse table code " << code << ": some values couldn't be read\n";
  EndMessage(console, entryText);
}

// Never returns, so callers may dereference an optional right after the check that leads here.
[[noreturn]] void ValueFault(std::ostream& console, int code, std::string_view key,
                             std::string_view reason) {
  console << "parameter \"" << key << "\" of land use " << code << ": " << reason << std::endl;
  throw kTableError;
}

// With 4 values needed, 0 found gives "no value found" and 2 found gives "2 of 4 values found".
std::string CountReason(std::size_t found, int needed) {
  if (found == 0) return "no value found";
  return Printf("%zu of %d values found", found, needed);
}

std::string NotANumber(std::string_view token) {
  std::string reason(1, '"');
  reason.append(token);
  reason.append("\" is not a number");
  return reason;
}

// A fix-point or tillage day as a whole number, or the reason it is none. Element 0 of a day
// list is its last day less 366, so a day must leave room for that below it.
std::optional<int> ToDay(std::string_view token, std::string& reason) {
  // The lowest day accepted is -2147483282, since 366 less is exactly INT_MIN, -2147483648. Other
  // negative days pass, because ParsePhenologyKeys uses them as markers. A token that is no number
  // leaves the optional empty, and the last return hands that back with the reason set.
  const auto day = ToInteger(token);
  if (!day) {
    reason = NotANumber(token);
  } else if (*day < INT_MIN + 366) {
    reason.assign(1, '"');
    reason.append(token);
    reason.append("\" is not a day number");
    return std::nullopt;
  }
  return day;
}

// Keyed values of a block, searched in its text from the first "{" on.
class BlockValues {
 public:
  // Keeps references and a view and copies nothing, so the record, the console and the searched
  // text must outlive this object.
  BlockValues(landuserecord& record, std::ostream& console, std::string_view keyText)
      : record_(record), console_(console), text_(keyText) {}

  // The text from the first "=" after the first occurrence of the key up to the next ";" or the
  // closing "}" of the block; none when the key does not occur.
  std::optional<std::string_view> Find(std::string_view key) const {
    // A case-sensitive search for a piece of text, not for a whole word; the first occurrence
    // wins, so a repeated key has no effect. Case matters: "TReduWet" doesn't match inside
    // "LimitReduWet", where the t is small.
    const std::size_t at = text_.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t equals = text_.find('=', at + key.size());
    // With no "=" in the rest of the block the key counts as present with an empty value. First
    // then faults with "no value found" instead of letting the fallback step in.
    if (equals == std::string_view::npos) return std::string_view();
    const std::size_t end = text_.find_first_of(";}", equals + 1);
    return text_.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos
                                                                   : end - equals - 1);
  }

  // The first number of a present key's value; numbers after it are ignored.
  template <typename T>
  T First(std::string_view key, std::string_view value) const {
    // An empty value is a fault here, even for a key that has a fallback: the fallback stands for
    // an absent key, not for one left blank.
    const auto words = Words(value);
    if (words.empty()) Fault(key, CountReason(0, 1));
    const auto number = ToNumber<T>(words[0]);
    if (!number) Fault(key, NotANumber(words[0]));
    return *number;
  }

  // A scalar: its value when the key is present, the fallback otherwise; without a fallback an
  // absent key fails (the entry's general report names the entry).
  template <typename T>
  void Scalar(std::string_view key, T& field, std::optional<T> fallback) const {
    const auto value = Find(key);
    if (value) {
      field = First<T>(key, *value);
    } else if (fallback) {
      field = *fallback;
    } else {
      // Prints nothing itself; the handler in ReadLanduseTable catches the throw and prints the
      // report.
      throw kTableError;
    }
  }

  // A scalar that the dynamic-phenology method needs.
  template <typename T>
  void PhenologyScalar(std::string_view key, T& field) const {
    // Differs from a Scalar without fallback in that the missing key is named on the console
    // before the throw.
    const auto value = Find(key);
    if (!value) {
      console_ << "parameter \"" << key << "\" not found for land use " << record_.landuseCode
               << std::endl;
      throw kTableError;
    }
    field = First<T>(key, *value);
  }

  // n numbers of the key into elements 1..n, element 0 := element n. Numbers after the n-th
  // are ignored. False when the key is absent.
  bool List(std::string_view key, std::vector<float>& list, int n) const {
    // An absent key returns false and leaves the list untouched, so the caller can choose between
    // a default and a failure. A present key with too few values or a bad one does not return at
    // all.
    const auto value = Find(key);
    if (!value) return false;
    const auto words = Words(*value);
    if (words.size() < static_cast<std::size_t>(n)) Fault(key, CountReason(words.size(), n));
    // One element more than n, so that fix point i sits at index i and index 0 is free for the
    // wrap-around value. Three values 1, 2, 3 become {3, 1, 2, 3}.
    list.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    for (int i = 1; i <= n; ++i) {
      const auto number = ToFloat(words[static_cast<std::size_t>(i - 1)]);
      if (!number) Fault(key, NotANumber(words[static_cast<std::size_t>(i - 1)]));
      list[static_cast<std::size_t>(i)] = *number;
    }
    list[0] = list[static_cast<std::size_t>(n)];
    return true;
  }

  // Whole-number day lists (JulDays, SoilTillage): elements 1..k, element 0 := element k - 366.
  std::vector<int> DayList(std::string_view key, std::string_view value) const {
    // Items 110, 150, 250 and 280 give {-86, 110, 150, 250, 280}, as 280 - 366 = -86. Without
    // items the result is the single element 0; ParseJulDays rejects that, while for SoilTillage
    // it means no tillage days.
    const auto items = SplitAt(value, kDayListDelimiters);
    std::vector<int> days(items.size() + 1, 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string reason;
      const auto number = ToDay(items[i], reason);
      if (!number) Fault(key, reason);
      days[i + 1] = *number;
    }
    if (!items.empty()) days[0] = days.back() - 366;
    return days;
  }

  // Public so that ParseJulDays can report an empty list in the same wording. The code is read
  // from the record at the moment of the fault, so it is the one parsed from the entry's first
  // word.
  [[noreturn]] void Fault(std::string_view key, std::string_view reason) const {
    ValueFault(console_, record_.landuseCode, key, reason);
  }

 private:
  // Used here only for the land-use code in messages; the values go to the fields that callers
  // pass in.
  landuserecord& record_;
  std::ostream& console_;
  std::string_view text_;
};

// Sets fixPointCount, the n by which ParseLanduseBlock sizes the other lists, and guarantees that
// it is at least 1. It must therefore run before ParsePhenologyKeys and before any list of n
// values is read.
void ParseJulDays(landuserecord& record, std::ostream& console, const BlockValues& values) {
  const auto value = values.Find("JulDays");
  if (!value) throw kTableError;
  record.JulDays = values.DayList("JulDays", *value);
  const int n = static_cast<int>(record.JulDays.size()) - 1;
  if (n < 1) values.Fault("JulDays", CountReason(0, 1));
  record.fixPointCount = n;
  // Method 5 is DynamicPhenology_3, whose days must span the whole year. With a last day of 366,
  // element 0 becomes day 0, directly before the first day 1.
  if (record.landuseMethod == 5) {
    if (record.JulDays[1] != 1) {
      console << "Error in Landuse Table (Code: " << record.landuseCode
              << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and "
                 "not "
              << record.JulDays[1] << std::endl;
      throw kTableError;
    }
    if (record.JulDays[static_cast<std::size_t>(n)] != 366) {
      console << "Error in Landuse Table (Code: " << record.landuseCode
              << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and "
                 "not "
              << record.JulDays[static_cast<std::size_t>(n)] << std::endl;
      throw kTableError;
    }
  }
}

// Which keys are required depends on the method: 2 needs none of these, 3 to 6 share the DP1 group
// with JDReset_TStart and maxStartJDforDP1, all of those but 5 also need "F*", and 4 and 6 add a
// group of their own. Reads JulDays and fixPointCount, so ParseJulDays must have run.
void ParsePhenologyKeys(landuserecord& record, const BlockValues& values) {
  const int method = record.landuseMethod;
  if (method == 2) return;
  const bool startFromForcing = method == 3 || method == 4 || method == 6;
  if (startFromForcing) {
    // Stays -1 unless a marked fix point is found below.
    record.TStartIndex = -1;
    values.PhenologyScalar("F*", record.FStar);
  }
  values.PhenologyScalar("DP1_t1_dorm", record.DP1_t1_dorm);
  values.PhenologyScalar("DP1_T_Bf", record.DP1_T_Bf);
  values.PhenologyScalar("JDReset_TStart", record.JDReset_TStart);
  values.PhenologyScalar("maxStartJDforDP1", record.maxStartJDforDP1);
  const int n = record.fixPointCount;
  // A single fix point is also the last one, so it is not examined. For the days 1, -120, 250,
  // -300 the index becomes 2: the first negative day wins, and -300 is left out as the last.
  if (startFromForcing && n > 1) {
    // A negative day marks the fix point whose day is the start found from the forcing sum; a
    // negative last day is not taken.
    if (record.JulDays[1] < 0) {
      record.TStartIndex = 1;
    } else {
      for (int j = 2; j <= n - 1; ++j) {
        if (record.JulDays[static_cast<std::size_t>(j)] < 0) {
          record.TStartIndex = j;
          break;
        }
      }
    }
  }
  if (method == 4) {
    values.PhenologyScalar("DP2_t0_dorm", record.DP2_t0_dorm);
    values.PhenologyScalar("DP2_t1_dorm", record.DP2_t1_dorm);
    values.PhenologyScalar("DP2_T_Bf", record.DP2_T_Bf);
    values.PhenologyScalar("DP2_T_Bc", record.DP2_T_Bc);
    values.PhenologyScalar("DP2_Par_a", record.DP2_Par_a);
    values.PhenologyScalar("DP2_Par_b", record.DP2_Par_b);
  } else if (method == 6) {
    values.PhenologyScalar("DP4_t0_dorm", record.DP4_t0_dorm);
    values.PhenologyScalar("DP4_t1_dorm", record.DP4_t1_dorm);
    values.PhenologyScalar("DP4_T0", record.DP4_T0);
    values.PhenologyScalar("DP4_T1", record.DP4_T1);
    values.PhenologyScalar("DP4_Par_a", record.DP4_Par_a);
    values.PhenologyScalar("DP4_Par_b", record.DP4_Par_b);
    values.PhenologyScalar("DP4_T_xylstop", record.DP4_T_xylstop);
    values.PhenologyScalar("DP4_t_xs1", record.DP4_t_xs1);
    values.PhenologyScalar("DP4_SPSLF", record.DP4_SPSLF);
  }
}

// Unlike Scalar, a fallback taken here is announced on the console. It is no failure, and parsing
// goes on.
void ParseOffsets(landuserecord& record, std::ostream& console, const BlockValues& values) {
  // The field is a reference into the record, so the loop writes straight to DP2_Offset_1 and
  // DP2_Offset_2.
  struct Offset {
    std::string_view key;
    float& field;
    float fallback;
  };
  const Offset offsets[] = {{"DP2_Offset_1", record.DP2_Offset_1, -3.4f},
                            {"DP2_Offset_2", record.DP2_Offset_2, 12.0f}};
  for (const auto& offset : offsets) {
    const auto value = values.Find(offset.key);
    if (value) {
      offset.field = values.First<float>(offset.key, *value);
    } else {
      offset.field = offset.fallback;
      console << "parameter \"" << offset.key << "\" not found for land use "
              << record.landuseCode << "; Using default of " << offset.fallback << std::endl;
    }
  }
}

// Fix-point values no vegetation can have: an albedo outside 0..1. The leaf area index, cover,
// roughness and root depth of a fix point may lie beyond what a plant has: the vegetation grids
// limit the values of the day (a cover of 1.2 at a fix point holds full cover over a longer part
// of the year).
void RequirePhysicalFixPoints(const landuserecord& record, std::ostream& console) {
  RequirePhysicalList(console, record.Albedo, static_cast<std::size_t>(record.fixPointCount),
                      kShare, "landuse table code " + std::to_string(record.landuseCode),
                      "Albedo", " at fix point ", kTableError);
}

}  // namespace

void ParseLanduseBlock(landuserecord& record, std::ostream& console, std::string_view text,
                       std::string_view methodName) {
  // The number is the position in kBlockMethods plus 2: DynamicPhenology_3 at index 3 gives 5.
  // Reordering that array would change the method numbers, and a name not in it leaves 2.
  int method = 2;
  for (int m = 0; m < 5; ++m) {
    if (methodName == kBlockMethods[m]) method = 2 + m;
  }
  // Must be set before the helpers below run: ParseJulDays and ParsePhenologyKeys read the method
  // from the record.
  record.landuseMethod = method;
  record.forcingSwitch = false;
  record.TStart = -1;

  const auto words = Words(text);
  if (!words.empty()) {
    const auto code = ToInteger(words[0]);
    // The code is not known yet at this point, so the message carries the one the record came
    // with, which ReadLanduseTable sets to the entry's running number.
    if (!code) ValueFault(console, record.landuseCode, "code", NotANumber(words[0]));
    record.landuseCode = *code;
  }
  if (words.size() > 1) record.landuseName = std::string(words[1]);

  // Keys are searched from the brace on, so a land-use name that happens to contain a key such as
  // "LAI" can't be taken for it.
  const std::size_t brace = text.find('{');
  const std::string_view keyText =
      brace == std::string_view::npos ? std::string_view() : text.substr(brace);
  const BlockValues values(record, console, keyText);

  // The type is spelled out because std::nullopt or a bare literal can't be used to deduce T for
  // the optional fallback. Entries with std::nullopt are required keys.
  values.Scalar<float>("RootDist", record.RootDist, std::nullopt);
  values.Scalar<float>("TReduWet", record.TReduWet, std::nullopt);
  values.Scalar<float>("LimitReduWet", record.LimitReduWet, 0.0f);
  values.Scalar<float>("HReduDry", record.HReduDry, std::nullopt);
  values.Scalar<int>("StartVegetationPeriodForBalance", record.StartVegetationPeriodForBalance, 0);
  values.Scalar<int>("StopVegetationPeriodForBalance", record.StopVegetationPeriodForBalance, 0);
  values.Scalar<int>("JDVegetationResetForBalance", record.JDVegetationResetForBalance, -1);
  values.Scalar<int>("JDVegetationWriteForBalance", record.JDVegetationWriteForBalance, -1);
  values.Scalar<float>("IntercepCap", record.IntercepCap, -1.0f);
  values.Scalar<float>("StressFactorDynPhen", record.StressFactorDynPhen, 0.0f);

  ParseJulDays(record, console, values);
  ParsePhenologyKeys(record, values);
  if (method == 4) ParseOffsets(record, console, values);

  const int n = record.fixPointCount;
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  // The key is looked up for method 5 only; for the others the list stays as it was.
  if (method == 5 && !values.List("ForcingThreshold", record.ForcingThreshold, n)) {
    throw kTableError;
  }
  struct RequiredList {
    std::string_view key;
    std::vector<float>& list;
  };
  const RequiredList required[] = {{"Albedo", record.Albedo}, {"rsc", record.rsc},
                                   {"LAI", record.LAI},       {"Z0", record.Z0},
                                   {"VCF", record.VCF},       {"RootDepth", record.RootDepth},
                                   {"AltDep", record.AltDep}};
  for (const auto& entry : required) {
    // A missing required list fails without a message of its own, whereas a short or unreadable
    // one has already been reported by List.
    if (!values.List(entry.key, entry.list, n)) throw kTableError;
  }
  if (!values.List("rs_interception", record.rs_interception, n)) {
    // The default fills element 0 as well, so the list has the same n + 1 layout as one that was
    // read.
    record.rs_interception.assign(size, 20.0f);
  }
  if (!values.List("rs_evaporation", record.rs_evaporation, n)) {
    record.rs_evaporation.assign(size, 200.0f);
  }

  const auto tillage = values.Find("SoilTillage");
  if (tillage) record.SoilTillage = values.DayList("SoilTillage", *tillage);
  // An absent key leaves the record's list empty and a blank value gives one element, so both end
  // up in the other branch: count 0 and the single element -9999.
  if (record.SoilTillage.size() > 1) {
    record.SoilTillageCount = static_cast<int>(record.SoilTillage.size()) - 1;
  } else {
    record.SoilTillageCount = 0;
    record.SoilTillage.assign(1, -9999);
  }

  const auto cultivation = values.Find("SR_cultivation");
  if (!cultivation) {
    record.SR_cultivation = 3;
  } else if (cultivation->find("other") != std::string_view::npos) {
    record.SR_cultivation = 3;
  } else if (cultivation->find("nonconserving") != std::string_view::npos) {
    record.SR_cultivation = 2;
  } else if (cultivation->find("conserving") != std::string_view::npos) {
    record.SR_cultivation = 1;
  } else {
    console << "no valid value for parameter \"SR_cultivation\" for land use "
            << record.landuseCode << std::endl;
    throw kTableError;
  }

  values.Scalar<float>("SR_CropDistX", record.SR_CropDistX, 0.3f);
  values.Scalar<float>("SR_CropDistY", record.SR_CropDistY, 0.3f);
  values.Scalar<float>("SR_K_ST", record.SR_K_ST, 10.0f);
  values.Scalar<float>("SR_C_WR", record.SR_C_WR, 1.5f);
  const std::vector<float> roughDefault = {0.0f, 0.0198f, 0.712f, 0.142f};
  // These lists have 3 coefficients whatever the number of fix points, hence the constant instead
  // of n.
  if (!values.List("SR_rough_coeff1", record.SR_rough_coeff1, 3)) {
    record.SR_rough_coeff1 = roughDefault;
  }
  if (!values.List("SR_rough_coeff2", record.SR_rough_coeff2, 3)) {
    record.SR_rough_coeff2 = roughDefault;
  }
  if (!values.List("SR_StemDiameter", record.SR_StemDiameter, n)) {
    record.SR_StemDiameter.assign(size, 0.01f);
  }
  if (!values.List("SR_ResidCovrg", record.SR_ResidCovrg, n)) {
    record.SR_ResidCovrg.assign(size, 0.01f);
  }
  RequirePhysicalFixPoints(record, console);
}

// The order of the reads below is the line's format. Words 1 to 3 are code, name and albedo, 4 to
// 15 rsc, 16 to 19 JulDays, then four each of LAI, Z0, VCF and RootDepth up to word 35. Mode 2
// needs two more, 37 in all; words beyond those read are ignored.
void ParseLanduseLine(landuserecord& record, std::ostream& console, std::string_view line,
                      int modelMode) {
  const auto words = Words(line);
  // Code, name and albedo: reported here and again by the entry's general report.
  const auto code = words.size() > 0 ? ToInteger(words[0]) : std::nullopt;
  // Stored before the check, so that the report names the entry's own code even when the name or
  // albedo is bad.
  if (code) record.landuseCode = *code;
  const auto albedo = words.size() > 2 ? ToFloat(words[2]) : std::nullopt;
  if (!code || words.size() < 2 || !albedo) {
    ReportEntry(console, record.landuseCode, line);
    throw kTableError;
  }
  record.landuseName = std::string(words[1]);

  std::size_t position = 3;  // index of the next word
  // Takes the next word and moves the shared position on. Messages count from 1: a line that stops
  // after the rsc values reports value 16 as missing.
  auto next = [&](std::string_view key) -> float {
    if (position >= words.size()) {
      ValueFault(console, record.landuseCode, key,
                 Printf("value %zu of the line is missing", position + 1));
    }
    const auto number = ToFloat(words[position]);
    if (!number) {
      ValueFault(console, record.landuseCode, key,
                 Printf("value %zu of the line, ", position + 1) + NotANumber(words[position]));
    }
    ++position;
    return *number;
  };
  // Shares the position with next but checks through ToDay, so that subtracting 366 from the last
  // day below can't overflow.
  auto nextDay = [&](std::string_view key) -> int {
    if (position >= words.size()) {
      ValueFault(console, record.landuseCode, key,
                 Printf("value %zu of the line is missing", position + 1));
    }
    std::string reason;
    const auto number = ToDay(words[position], reason);
    if (!number) {
      ValueFault(console, record.landuseCode, key,
                 Printf("value %zu of the line, ", position + 1) + reason);
    }
    ++position;
    return *number;
  };

  record.landuseMethod = 1;
  record.fixPointCount = 4;
  // The single albedo of the line holds for all four fix points and for element 0.
  record.Albedo.assign(5, *albedo);
  record.rsc.assign(14, 0.0f);
  for (std::size_t month = 1; month <= 12; ++month) record.rsc[month] = next("rsc");
  // December before January and January after December, so a month's neighbours exist at both ends
  // of the year.
  record.rsc[0] = record.rsc[12];
  record.rsc[13] = record.rsc[1];
  record.rs_evaporation = record.rsc;
  // The line form gives no interception resistance; the block form's default stands for it.
  record.rs_interception.assign(14, 20.0f);

  record.JulDays.assign(5, 0);
  for (int i = 1; i <= 4; ++i) record.JulDays[static_cast<std::size_t>(i)] = nextDay("JulDays");
  // Last day 280 gives -86, the same fix point one year earlier.
  record.JulDays[0] = record.JulDays[4] - 366;
  struct FixPointList {
    std::string_view key;
    std::vector<float>& list;
  };
  const FixPointList lists[] = {{"LAI", record.LAI},
                                {"Z0", record.Z0},
                                {"VCF", record.VCF},
                                {"RootDepth", record.RootDepth}};
  for (const auto& entry : lists) {
    entry.list.assign(5, 0.0f);
    for (int i = 1; i <= 4; ++i) entry.list[static_cast<std::size_t>(i)] = next(entry.key);
    entry.list[0] = entry.list[4];
  }
  // In other modes these two words are not looked at, and RootDist and HReduDry keep the 0 they
  // have in a new record.
  if (modelMode == 2) {
    record.RootDist = next("RootDist");
    record.HReduDry = next("HReduDry");
  }
  // The line has no words for these two, so they are constants here; the 0 for LimitReduWet equals
  // the block form's fallback.
  record.TReduWet = 0.95f;
  record.LimitReduWet = 0.0f;
  // Fix points 1 and 2 (spring) come later with altitude, 3 and 4 (autumn) earlier.
  record.AltDep = {-0.025f, 0.025f, 0.025f, -0.025f, -0.025f};
  RequirePhysicalFixPoints(record, console);
}

std::vector<landuserecord> ReadLanduseTable(modelobject& reader, int modelMode) {
  std::ostream& console = reader.console();
  reader.SeekSection("[landuse_table]", true);
  TextReader& file = *reader.ControlFile();

  int count = 0;
  if (file.Scan("%d", {&count}) != 1) {
    console << "landuse table: the number of entries couldn't be read" << std::endl;
    throw kTableError;
  }
  if (count < 0) {
    console << "landuse table: the number of entries is negative (" << count << ")" << std::endl;
    throw kTableError;
  }
  std::string line;
  // Takes what is left of the line with the count, so that the first read in the loop gets entry
  // 1.
  file.ReadRestOfLine(line);

  std::vector<landuserecord> table;
  // Constructs the header with the count as its landuseCode. It has to be in place before the
  // loop, which puts entry i at index i.
  table.emplace_back(count);
  for (int i = 1; i <= count; ++i) {
    // The running number serves as code until the entry's own is read, so an early failure can
    // still be located.
    landuserecord record(i);
    if (!file.ReadRestOfLine(line)) {
      console << "landuse table: the section ends before entry " << i << " of " << count
              << std::endl;
      throw kTableError;
    }
    std::string_view method;
    for (const auto name : kBlockMethods) {
      // All three parts must stand on the entry's first line; otherwise the entry is parsed as the
      // line form.
      if (line.find(name) != std::string::npos && line.find("method") != std::string::npos &&
          line.find('{') != std::string::npos) {
        // A view of the constant name, not of the line, so it stays valid while further lines are
        // read into the same string.
        method = name;
        break;
      }
    }
    if (method.empty()) {
      try {
        ParseLanduseLine(record, console, line, modelMode);
      } catch (int) {
        ReportEntry(console, record.landuseCode, line);
        throw kTableError;
      }
    } else {
      std::string text = line;
      bool complete = text.find('}') != std::string::npos;
      // Lines are appended until one contains "}"; a block closed on its first line skips the
      // loop.
      while (!complete && file.ReadRestOfLine(line)) {
        text += line;
        complete = line.find('}') != std::string::npos;
      }
      // The brace is certain to be found, since the method test required it. The view points into
      // text, which must not change from here on.
      const std::string_view fromBrace = std::string_view(text).substr(text.find('{'));
      try {
        if (!complete) {
          // ParseLanduseBlock is not reached for an unclosed block, so the code is picked out here
          // for the messages.
          const auto words = Words(text);
          if (!words.empty()) {
            if (const auto code = ToInteger(words[0])) record.landuseCode = *code;
          }
          console << "landuse table code " << record.landuseCode
                  << ": the section ends before the closing \"}\" of the entry" << std::endl;
          throw kTableError;
        }
        ParseLanduseBlock(record, console, text, method);
      } catch (int) {
        ReportEntry(console, record.landuseCode, fromBrace);
        throw kTableError;
      }
    }
    table.push_back(std::move(record));
  }

  // The reference is taken after the last push_back, as a reallocation would leave it dangling.
  // With a count of 0 the header is the only record and keeps 1 and 365.
  landuserecord& header = table[0];
  header.JDVegetationResetForBalance = 1;
  header.JDVegetationWriteForBalance = 365;
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Block entries without the key hold -1 and are passed over. Line entries keep the record's
    // initial 1, so the first of them ends the search with day 1.
    if (table[i].JDVegetationResetForBalance > 0) {
      header.JDVegetationResetForBalance = table[i].JDVegetationResetForBalance;
      break;
    }
  }
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Here line entries are passed over too, because their initial value is 0; only a block that
    // gives a positive day replaces 365.
    if (table[i].JDVegetationWriteForBalance > 0) {
      header.JDVegetationWriteForBalance = table[i].JDVegetationWriteForBalance;
      break;
    }
  }
  return table;
}

}  // namespace quellix
